// The Pipeline class: the native state one Pipeline object owns for its whole
// life, its construction from Python arguments, and its type object.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plan/compiled_pipeline.hpp"
#include "poisonable_mutex.hpp"
#include "python_api.hpp"
#include "routes.hpp"
#include "workspace_pool.hpp"

namespace osterbrook {

struct PyPipeline {
    // Read-only after construction.
    augment::CompiledPipeline compiled;
    std::vector<TargetRoute> targets;
    std::uint64_t seed = 0;
    // The key of the next keyless call; a keyless call holds this lock from
    // taking its key to the end of its delivery.
    PoisonableMutex<std::uint64_t> next_key{0};
    // Scratch memory reused across calls. Lock order: next_key before
    // workspace_pool.
    WorkspacePool workspace_pool;
};

inline constexpr const char* kSequencePoisoned = "pipeline sequence lock is poisoned";
inline constexpr const char* kPoolPoisoned = "workspace pool poisoned";

// The Python object behind a Pipeline instance.
struct PipelineObject {
    PyObject_HEAD
    PyPipeline* state;
};

inline PyPipeline& pipeline_state(PyObject* self) { return *reinterpret_cast<PipelineObject*>(self)->state; }

// Creates the Pipeline type and adds it to the module. False with an exception set.
bool register_pipeline_type(PyObject* module);
// The Pipeline class itself (borrowed).
PyTypeObject* pipeline_type();

// One call shaped as the Python package returns it: per target its single
// output or the tuple of its outputs, one target's value directly. `pipeline`
// must be an instance of the Pipeline class; `key` may be nullptr or None.
PyObject* call_pipeline(PyObject* pipeline, PyObject* bindings, PyObject* key);

// Construction after argument conversion, shared by Pipeline.__new__ and
// Pipeline._restore: parses targets, mode and transform dictionaries, compiles,
// and allocates an instance of `type`. `targets` is nullptr when absent.
// Returns a new reference, or nullptr with an exception set.
PyObject* build_pipeline(PyTypeObject* type, PyObject* specs, std::uint64_t seed, const std::string& mode,
                         PyObject* targets);

}  // namespace osterbrook
