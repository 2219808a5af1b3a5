#include "call_front.hpp"

#include <pthread.h>

#include <atomic>

#include "pipeline_object.hpp"
#include <structmember.h>

namespace osterbrook {

namespace {

struct CallFrontObject {
    PyObject_HEAD
    PyObject* native;  // the native Pipeline (the subclass sets `_native`)
    char plain;        // the subclass keeps `_plain` current
};

// Whether this process is a DataLoader worker, as the package's worker probe
// tells. "Not a worker" is final for the process: a worker learns that it is
// one before it runs any sample, and a forked child (the only way an existing
// process's memory becomes a worker's) starts unknown again.
enum class WorkerState : int { Unknown, NotWorker };
std::atomic<WorkerState> g_worker_state{WorkerState::Unknown};
PyObject* g_worker_probe = nullptr;  // strong reference, set by the package

void forget_worker_state_in_child() { g_worker_state.store(WorkerState::Unknown, std::memory_order_relaxed); }

// -1 on error, 1 when the process is known not to be a worker, else 0.
int known_not_worker() {
    if (g_worker_state.load(std::memory_order_relaxed) == WorkerState::NotWorker) return 1;
    if (g_worker_probe == nullptr) return 0;
    PyObject* worker = PyObject_CallObject(g_worker_probe, nullptr);
    if (worker == nullptr) return -1;
    const bool none = worker == Py_None;
    Py_DECREF(worker);
    if (!none) return 0;
    g_worker_state.store(WorkerState::NotWorker, std::memory_order_relaxed);
    return 1;
}

PyObject* g_key_name = nullptr;  // interned "key"

// The explicit key of a call whose only keyword is a non-None `key`; nullptr
// for a keyless call. Sets `general` when the call is anything else.
PyObject* plain_key(PyObject* kwargs, bool& general) {
    general = false;
    if (kwargs == nullptr || PyDict_Size(kwargs) == 0) return nullptr;
    PyObject* key = PyDict_Size(kwargs) == 1 ? PyDict_GetItem(kwargs, g_key_name) : nullptr;
    if (key == nullptr || key == Py_None) general = true;
    return key;
}

PyObject* front_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto* front = reinterpret_cast<CallFrontObject*>(self);
    if (front->plain && front->native != nullptr && PyObject_TypeCheck(front->native, pipeline_type())) {
        bool general = false;
        PyObject* key = plain_key(kwargs, general);
        if (!general) {
            const int direct = key != nullptr ? 1 : known_not_worker();
            if (direct < 0) return nullptr;
            if (direct == 1) {
                // Another thread may replace `_native` while this call runs without the GIL.
                PyObject* native = front->native;
                Py_INCREF(native);
                PyObject* result = call_pipeline(native, args, key);
                Py_DECREF(native);
                return result;
            }
        }
    }
    PyObject* method = PyObject_GetAttrString(self, "_general_call");
    if (method == nullptr) return nullptr;
    PyObject* result = PyObject_Call(method, args, kwargs);
    Py_DECREF(method);
    return result;
}

PyObject* front_new(PyTypeObject* type, PyObject*, PyObject*) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    return alloc(type, 0);  // zeroed: no pipeline yet, not plain
}

void front_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    Py_CLEAR(reinterpret_cast<CallFrontObject*>(self)->native);
    auto free_object = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_object(self);
    Py_DECREF(type);  // instances of heap types own a reference to their type
}

PyObject* set_worker_probe(PyObject*, PyObject* probe) {
    if (!PyCallable_Check(probe)) {
        PyErr_SetString(PyExc_TypeError, "the worker probe must be callable");
        return nullptr;
    }
    Py_INCREF(probe);
    PyObject* previous = g_worker_probe;
    g_worker_probe = probe;
    Py_XDECREF(previous);
    g_worker_state.store(WorkerState::Unknown, std::memory_order_relaxed);
    Py_RETURN_NONE;
}

PyMemberDef front_members[] = {
    {const_cast<char*>("_native"), T_OBJECT_EX, offsetof(CallFrontObject, native), 0,
     const_cast<char*>("The native Pipeline that plain calls run.")},
    {const_cast<char*>("_plain"), T_BOOL, offsetof(CallFrontObject, plain), 0,
     const_cast<char*>("Whether a call may go straight to the native Pipeline.")},
    {nullptr, 0, 0, 0, nullptr},
};

PyMethodDef front_methods[] = {
    {"_set_worker_probe", set_worker_probe, METH_O | METH_STATIC,
     "_set_worker_probe(probe)\n--\n\n"
     "Sets the function that returns None outside a DataLoader worker (asked once per process)."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot front_slots[] = {
    {Py_tp_doc, const_cast<char*>("Base of osterbrook.Pipeline: runs plain calls natively.")},
    {Py_tp_new, reinterpret_cast<void*>(front_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(front_dealloc)},
    {Py_tp_call, reinterpret_cast<void*>(front_call)},
    {Py_tp_members, front_members},
    {Py_tp_methods, front_methods},
    {0, nullptr},
};

PyType_Spec front_spec = {
    "osterbrook._osterbrook.CallFront",
    static_cast<int>(sizeof(CallFrontObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    front_slots,
};

}  // namespace

bool register_call_front_type(PyObject* module) {
    g_key_name = PyUnicode_InternFromString("key");
    if (g_key_name == nullptr) return false;
    static const bool registered = pthread_atfork(nullptr, nullptr, forget_worker_state_in_child) == 0;
    if (!registered) {
        PyErr_SetString(PyExc_RuntimeError, "cannot register the fork handler");
        return false;
    }
    PyObject* type = PyType_FromSpec(&front_spec);
    if (type == nullptr) return false;
    if (PyModule_AddObject(module, "CallFront", type) < 0) {
        Py_DECREF(type);
        return false;
    }
    return true;
}

}  // namespace osterbrook
