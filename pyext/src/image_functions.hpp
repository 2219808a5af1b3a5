// The stand-alone image functions: read_image, decode_image, encode_image, write_image.
#pragma once

#include "python_api.hpp"

namespace osterbrook {

PyObject* read_image(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* decode_image(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* encode_image(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* write_image(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace osterbrook
