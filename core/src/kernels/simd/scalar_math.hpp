// Scalar rounding and saturation shared by the pixel kernels. The vectorised
// twins in hwy_math-inl.h reproduce these bit for bit.
#pragma once

#include <cmath>
#include <cstdint>

namespace augment::simd {

// Saturates an already rounded value to a byte; NaN becomes 0.
inline std::uint8_t saturate_u8(float rounded) {
    if (!(rounded > 0.0f)) return 0;
    if (rounded > 255.0f) return 255;
    return static_cast<std::uint8_t>(rounded);
}
inline std::uint8_t saturate_u8(double rounded) {
    if (!(rounded > 0.0)) return 0;
    if (rounded > 255.0) return 255;
    return static_cast<std::uint8_t>(rounded);
}

// clamp8(rnd(x)): round half away from zero, then saturate.
inline std::uint8_t round_to_u8(float x) { return saturate_u8(std::round(x)); }
inline std::uint8_t round_to_u8(double x) { return saturate_u8(std::round(x)); }

// std::floor, std::ceil and std::round (half away from zero) to an integer,
// for |x| < 2^62, inline: without SSE4.1 in the baseline the library calls
// dominate loops that build tables or indices. The truncating conversion is
// exact there, and so is x - trunc(x) (0 from 2^52 on, where every double is
// an integer).
inline std::int64_t floor_to_int(double x) {
    const auto t = static_cast<std::int64_t>(x);
    return static_cast<double>(t) > x ? t - 1 : t;
}
inline std::int64_t ceil_to_int(double x) {
    const auto t = static_cast<std::int64_t>(x);
    return static_cast<double>(t) < x ? t + 1 : t;
}
inline std::int64_t round_to_int(double x) {
    const auto t = static_cast<std::int64_t>(x);
    const double fraction = x - static_cast<double>(t);
    // Without branches: which way a table's values round is unpredictable.
    return t + static_cast<std::int64_t>(fraction >= 0.5) - static_cast<std::int64_t>(fraction <= -0.5);
}

inline std::uint8_t clamp_i32_to_u8(std::int32_t v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace augment::simd
