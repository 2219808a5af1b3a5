// The preflight of apply_targets: validates every binding and takes what the
// call needs from Python objects, with the interpreter lock held.
#pragma once

#include <vector>

#include "prepared_call.hpp"
#include "python_api.hpp"
#include "routes.hpp"

namespace osterbrook {

// Owns the prepared targets and the array references they hold; destroy with the lock held.
struct PreparedCall {
    std::vector<PreparedTarget> targets;
    bool holds_lock = false;

    PreparedCall() = default;
    PreparedCall(const PreparedCall&) = delete;
    PreparedCall& operator=(const PreparedCall&) = delete;
    ~PreparedCall();
};

// Returns false with a Python exception set.
bool preflight(const std::vector<TargetRoute>& routes, PyObject* bindings, PreparedCall& call);

}  // namespace osterbrook
