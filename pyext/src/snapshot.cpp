#include "snapshot.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "argument_binding.hpp"
#include "conversions.hpp"
#include "errors.hpp"
#include "pipeline_object.hpp"

namespace osterbrook {

namespace {

constexpr CallableSignature kSnapshotSignature{"Pipeline._snapshot_next_key", {}, 0};

constexpr std::array<const char*, 5> kRestoreParameters = {"specs", "seed", "mode", "targets", "next_key"};
constexpr CallableSignature kRestoreSignature{"Pipeline._restore", kRestoreParameters, 5};

// Pickled state must round-trip exactly: only a genuine int (not a bool, not
// an integer-like object such as a NumPy scalar) in [0, 2^64 − 1] is accepted.
bool strict_u64(PyObject* value, const char* name, std::uint64_t& out) {
    if (PyLong_Check(value) && !PyBool_Check(value)) {
        const unsigned long long converted = PyLong_AsUnsignedLongLong(value);
        if (!(converted == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
            out = static_cast<std::uint64_t>(converted);
            return true;
        }
        if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
        PyErr_Clear();
    }
    raise_value_error(std::string(name) + " must be an unsigned 64-bit integer");
    return false;
}

}  // namespace

PyObject* pipeline_snapshot_next_key(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (!bind_arguments(kSnapshotSignature, args, kwargs, {})) return nullptr;
    PyPipeline& state = pipeline_state(self);
    bool poisoned = false;
    std::uint64_t next_key = 0;
    // Never wait for the sequence lock with the interpreter lock held: a keyless
    // call holding the sequence lock may need the interpreter lock to finish.
    Py_BEGIN_ALLOW_THREADS
    {
        auto sequence = state.next_key.lock();
        poisoned = sequence.poisoned();
        if (!poisoned) next_key = sequence.value();
    }
    Py_END_ALLOW_THREADS
    if (poisoned) return raise_runtime_error(kSequencePoisoned);
    return PyLong_FromUnsignedLongLong(next_key);
}

PyObject* pipeline_restore(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, 5> bound{};
        if (!bind_arguments(kRestoreSignature, args, kwargs, bound)) return nullptr;
        auto [specs, seed_value, mode_value, targets, next_key_value] = bound;

        std::string mode;
        if (!to_string(mode_value, mode)) return prefix_argument_error("mode");
        std::uint64_t seed = 0;
        if (!strict_u64(seed_value, "seed", seed)) return nullptr;
        std::uint64_t next_key = 0;
        if (!strict_u64(next_key_value, "next_key", next_key)) return nullptr;

        // Targets are always present here: None fails as a non-list.
        PyObject* restored = build_pipeline(pipeline_type(), specs, seed, mode, targets);
        if (restored == nullptr) return nullptr;
        // Nobody else can see the new object yet, but go through the lock anyway.
        auto sequence = pipeline_state(restored).next_key.lock();
        sequence.value() = next_key;
        return restored;
    });
}

}  // namespace osterbrook
