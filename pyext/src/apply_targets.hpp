// Pipeline.apply_targets: preflight, acquisition, the core call, delivery and
// conversion of the results to Python.
#pragma once

#include <cstdint>
#include <vector>

#include "pipeline_object.hpp"
#include "plan/compiled_pipeline.hpp"
#include "python_api.hpp"
#include "routes.hpp"

namespace osterbrook {

// `key` is nullptr or Py_None for a keyless call. Returns a new tuple of tuples,
// or nullptr with a Python exception set.
PyObject* run_apply_targets(PyPipeline& pipeline, PyObject* bindings, PyObject* key);

}  // namespace osterbrook
