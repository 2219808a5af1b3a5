// Pipeline.apply_targets: preflight, acquisition, the core call, delivery and
// conversion of the results to Python.
#pragma once

#include <cstdint>
#include <vector>

#include "call_state.hpp"
#include "plan/compiled_pipeline.hpp"
#include "python_api.hpp"
#include "routes.hpp"

namespace osterbrook {

struct PipelineCallContext {
    const augment::CompiledPipeline& compiled;
    const std::vector<TargetRoute>& routes;
    std::uint64_t seed;
    KeySequence& sequence;
    WorkspacePool& pool;
};

// `key` is nullptr or Py_None for a keyless call. Returns a new tuple of tuples,
// or nullptr with a Python exception set.
PyObject* run_apply_targets(const PipelineCallContext& context, PyObject* bindings, PyObject* key);

}  // namespace osterbrook
