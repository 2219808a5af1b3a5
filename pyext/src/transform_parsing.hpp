// Transform dictionaries ({"type": "Resize", "height": ..., ...}) → TransformSpec.
// Only the form of each value is checked here (presence, Python type, sequence
// length, enumerated strings); value ranges are validated by compile.
#pragma once

#include <optional>

#include "model.hpp"
#include "python_api.hpp"

namespace osterbrook {

// `dict` must already be known to be a dict (or subclass). Returns the spec,
// or nothing with a Python exception set.
std::optional<augment::TransformSpec> parse_spec(PyObject* dict);

}  // namespace osterbrook
