// The label naming a target in messages: target 0, or target 1 ("left eye").
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace osterbrook {

std::string target_label(std::size_t index, const std::optional<std::string>& name);

}  // namespace osterbrook
