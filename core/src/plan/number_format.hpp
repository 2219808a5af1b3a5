// Shortest round-trip decimal text of single-precision values.
#pragma once

#include <string>

namespace augment {

enum class IntegralStyle : unsigned char {
    Bare,       // 255.0 is written "255"
    WithPoint,  // 255.0 is written "255.0"
};

// The fewest decimal digits that read back to the same f32, in plain positional
// notation (never an exponent). Non-finite values are written "nan", "inf", "-inf".
std::string format_f32(float value, IntegralStyle style);

}  // namespace augment
