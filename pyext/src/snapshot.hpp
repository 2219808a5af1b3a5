// The hooks the Python layer pickles a Pipeline with: read the next key, and
// rebuild a pipeline from its constructor arguments plus that key.
#pragma once

#include "python_api.hpp"

namespace osterbrook {

// Pipeline._snapshot_next_key(self)
PyObject* pipeline_snapshot_next_key(PyObject* self, PyObject* args, PyObject* kwargs);
// Pipeline._restore(specs, seed, mode, targets, next_key), a static method.
PyObject* pipeline_restore(PyObject* unused, PyObject* args, PyObject* kwargs);

}  // namespace osterbrook
