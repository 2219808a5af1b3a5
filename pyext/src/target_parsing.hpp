// Target and output declaration dictionaries → TargetRoute / OutputRoute, and
// the core records derived from a route.
#pragma once

#include <optional>

#include "model.hpp"
#include "python_api.hpp"
#include "routes.hpp"

namespace osterbrook {

// One target declaration (any object: a non-dict fails with the "PyDict"
// conversion TypeError). Returns nothing with a Python exception set on failure.
std::optional<TargetRoute> parse_target(PyObject* declaration);

// The core's view of a route.
augment::TargetSpec target_spec(const TargetRoute& route);
augment::TargetRequirements target_requirements(const TargetRoute& route);
// 1 (gray) or 3 (rgb) for decoded image targets; nothing for arrays and masks.
std::optional<std::size_t> channel_choice(const TargetRoute& route);

}  // namespace osterbrook
