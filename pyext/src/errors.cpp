/*
 * Creates the module's InternalFault exception class once per process and provides helpers that
 * set Python exceptions from native messages and return nullptr. Messages are decoded as UTF-8
 * with replacement, so invalid bytes in quoted user text do not stop the error being raised. The
 * argument-prefixing helper rewrites a pending TypeError while chaining the original as its cause.
 */
#include "errors.hpp"

#include "py_ref.hpp"

namespace osterbrook {

namespace {
PyObject* g_internal_fault = nullptr;  // strong reference held for the process's life
}  // namespace

bool register_internal_fault(PyObject* module) {
    // The class is created once and reused if the module is initialised again, so every module
    // object exposes the same class.
    if (g_internal_fault == nullptr) {
        g_internal_fault = PyErr_NewExceptionWithDoc(
            "osterbrook._osterbrook.InternalFault",
            "A broken invariant inside the native engine. Derives from BaseException so that\n"
            "ordinary `except Exception` handlers do not swallow it.",
            PyExc_BaseException, nullptr);
        if (g_internal_fault == nullptr) return false;
    }
    // PyModule_AddObject steals the reference only on success, so the extra reference is dropped
    // again on failure while the global keeps its own.
    Py_INCREF(g_internal_fault);
    if (PyModule_AddObject(module, "InternalFault", g_internal_fault) < 0) {
        Py_DECREF(g_internal_fault);
        return false;
    }
    return true;
}

PyObject* internal_fault_type() { return g_internal_fault; }

namespace {
// Messages may quote user text, which can hold NUL characters: pass the length.
PyObject* raise_with(PyObject* type, const std::string& message) {
    PyRef text = PyRef::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    // If building the text fails, that failure's exception is the one left pending.
    if (text) PyErr_SetObject(type, text.get());
    return nullptr;
}
}  // namespace

PyObject* raise_value_error(const std::string& message) { return raise_with(PyExc_ValueError, message); }

PyObject* raise_runtime_error(const std::string& message) { return raise_with(PyExc_RuntimeError, message); }

PyObject* raise_core_error(const augment::CoreError& error) {
    // Core errors whose is_invalid() holds become ValueError, all others RuntimeError.
    return raise_with(error.is_invalid() ? PyExc_ValueError : PyExc_RuntimeError, error.display());
}

PyObject* raise_internal_fault(const std::string& message) {
    // Before module init there is no class yet; a RuntimeError still reports the fault.
    return raise_with(g_internal_fault != nullptr ? g_internal_fault : PyExc_RuntimeError, message);
}

std::string type_name(PyObject* value) {
    PyRef name = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__name__"));
    if (!name || !PyUnicode_Check(name.get())) {
        PyErr_Clear();
        return "?";
    }
    PyRef utf8 = PyRef::steal(PyUnicode_AsUTF8String(name.get()));
    if (!utf8) {
        PyErr_Clear();
        return "?";
    }
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(utf8.get(), &data, &size) < 0) {
        PyErr_Clear();
        return "?";
    }
    return std::string(data, static_cast<std::size_t>(size));
}

PyObject* raise_conversion_error(PyObject* value, const char* expected) {
    std::string message = "'";
    message.append(type_name(value)).append("' object cannot be converted to '").append(expected).append("'");
    return raise_with(PyExc_TypeError, message);
}

PyObject* prefix_argument_error(const char* name) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return nullptr;
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    // Normalising turns the fetched value into an exception instance, so its str and traceback can
    // be used below.
    PyErr_NormalizeException(&type, &value, &traceback);
    PyRef owned_type = PyRef::steal(type);
    PyRef owned_value = PyRef::steal(value);
    PyRef owned_traceback = PyRef::steal(traceback);

    PyRef text = PyRef::steal(owned_value ? PyObject_Str(owned_value.get()) : PyUnicode_FromString(""));
    // If any step from here fails, its own exception is pending and the fetched TypeError is
    // dropped.
    if (!text) return nullptr;
    PyRef message = PyRef::steal(PyUnicode_FromFormat("argument '%s': %U", name, text.get()));
    if (!message) return nullptr;
    PyRef replacement = PyRef::steal(PyObject_CallFunctionObjArgs(PyExc_TypeError, message.get(), nullptr));
    if (!replacement) return nullptr;
    if (owned_value) {
        if (owned_traceback) PyException_SetTraceback(owned_value.get(), owned_traceback.get());
        // The original exception becomes __cause__ of the new TypeError; release hands over the
        // reference that PyException_SetCause steals.
        PyException_SetCause(replacement.get(), owned_value.release());  // steals
    }
    PyErr_SetObject(PyExc_TypeError, replacement.get());
    return nullptr;
}

}  // namespace osterbrook
