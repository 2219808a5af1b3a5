// Parameter validation of single transforms: compile_one and the rules it is made of.
// Every failure is CoreError::Invalid with a message naming the offending parameter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "../error.hpp"
#include "../model.hpp"
#include "transform_plan.hpp"

namespace augment {

// Validates one transform (rules in a fixed order, first failure returned) and converts
// it to its plan: fills become RGB triples, Normalize mean/std become triples, and a
// GaussianBlur with a constant sigma gets its quantized kernel.
Result<TransformPlan> compile_one(TransformSpec spec);

// Finite and within [0, 1].
Status validate_probability(float p);

// Both sides positive, within the 32-bit backend limit, and a pixel count that leaves
// room for three channels in 64 bits. Also used by sampling on computed sizes.
Status validate_dimensions(std::uint64_t height, std::uint64_t width);

// Both ends finite and > 0 (positive subnormals pass), ordered, and at most 1 when asked.
Status validate_positive_range(std::string_view label, FloatRange range, bool at_most_one);

// A one-value fill replicated to three channels, or a three-value fill as R, G, B.
Result<Rgb> expand_channels(std::span<const std::uint8_t> values);

// The labelled rules compile_one writes inline.
Status validate_non_negative_range(std::string_view label, FloatRange range);
Status validate_finite_range(std::string_view label, FloatRange range);
Status validate_count_range(std::string_view label, CountRange range);
Status validate_value_count(std::string_view label, std::size_t count);
Status validate_pad_axis(std::string_view axis, std::optional<std::uint64_t> minimum,
                         std::optional<std::uint64_t> divisor);

}  // namespace augment
