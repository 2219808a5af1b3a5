// Placeholder until the codec functions land.
#include "image_functions.hpp"

namespace osterbrook {

namespace {
PyObject* not_available(PyObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_NotImplementedError, "image functions are not available yet");
    return nullptr;
}
}  // namespace

PyObject* read_image(PyObject* s, PyObject* a, PyObject* k) { return not_available(s, a, k); }
PyObject* decode_image(PyObject* s, PyObject* a, PyObject* k) { return not_available(s, a, k); }
PyObject* encode_image(PyObject* s, PyObject* a, PyObject* k) { return not_available(s, a, k); }
PyObject* write_image(PyObject* s, PyObject* a, PyObject* k) { return not_available(s, a, k); }

}  // namespace osterbrook
