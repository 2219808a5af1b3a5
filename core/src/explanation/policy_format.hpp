// Text forms of configured values used by policy entries.
#pragma once

#include <cstdint>
#include <string>

#include "../model.hpp"
#include "../plan/transform_plan.hpp"

namespace augment::explain_format {

// Shortest decimal that reads back to the same f32, never with an exponent;
// integral values carry no fraction ("1", "0.8", "-0").
std::string f32(float value);
std::string integer(std::uint64_t value);

// "[low,high]" with f32 ends.
std::string range(FloatRange value);
// "[low,high]" with integer ends.
std::string count_range(CountRange value);
// "HxW".
std::string size(std::uint64_t height, std::uint64_t width);
// "[r,g,b]".
std::string fill(const Rgb& value);

const char* interpolation(Interpolation value);
const char* border(BorderMode value);
// "true"/"false" with bilinear sampling; nearest sampling ignores the flag.
const char* antialias(Interpolation interpolation, bool antialias);
const char* pad_position(PadPosition value);
// "minimum-N", "multiple-of-N" or "invalid".
std::string pad_axis(const std::optional<std::uint64_t>& minimum, const std::optional<std::uint64_t>& divisor);
// "fraction-[a,b]" or "pixels-[a,b]".
std::string dropout_size(const DropoutSize& value);

}  // namespace augment::explain_format
