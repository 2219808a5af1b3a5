// Single-precision HSV hue rotation of one RGB pixel: the scalar reference
// that the vectorised hue path reproduces bit for bit.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kernels/simd/scalar_math.hpp"

namespace augment {

// Channels are scaled to [0, 1]; h is the hue in sixths of a turn, 0 for gray pixels (d = 0), and
// a negative quotient for a red maximum is moved up by 6. After the division by 6 and the added
// shift, fmod and the sign fix bring h2 into [0, 1]; saturation is 0 for black.
inline void hue_shift_pixel(float shift, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) {
    const float r = static_cast<float>(red) / 255.0f;
    const float g = static_cast<float>(green) / 255.0f;
    const float b = static_cast<float>(blue) / 255.0f;
    const float mx = std::max(std::max(r, g), b);
    const float mn = std::min(std::min(r, g), b);
    const float d = mx - mn;
    float h = 0.0f;
    if (d != 0.0f) {
        if (mx == r) {
            h = std::fmod((g - b) / d, 6.0f);
            if (h < 0.0f) h += 6.0f;
        } else if (mx == g) {
            h = (b - r) / d + 2.0f;
        } else {
            h = (r - g) / d + 4.0f;
        }
    }
    h = h / 6.0f;
    float h2 = std::fmod(h + shift, 1.0f);
    if (h2 < 0.0f) h2 += 1.0f;
    const float s = mx == 0.0f ? 0.0f : d / mx;
    const float v = mx;
    const float h6 = h2 * 6.0f;
    const float fl = std::floor(h6);
    // Saturating conversion to an unsigned sector, then modulo 6.
    const unsigned sector = (!(fl >= 0.0f) ? 0u : (fl > 255.0f ? 255u : static_cast<unsigned>(fl))) % 6u;
    // f is the position inside the sector, from which p, q and t interpolate between v and the
    // minimum.
    const float f = h6 - fl;
    const float p = v * (1.0f - s);
    const float q = v * (1.0f - s * f);
    const float t = v * (1.0f - s * (1.0f - f));
    // These starting values are always replaced, because the switch covers every sector, with 5 in
    // default.
    float ro = v, go = p, bo = q;
    switch (sector) {
        case 0: ro = v; go = t; bo = p; break;
        case 1: ro = q; go = v; bo = p; break;
        case 2: ro = p; go = v; bo = t; break;
        case 3: ro = p; go = q; bo = v; break;
        case 4: ro = t; go = p; bo = v; break;
        default: ro = v; go = p; bo = q; break;
    }
    red = simd::round_to_u8(ro * 255.0f);
    green = simd::round_to_u8(go * 255.0f);
    blue = simd::round_to_u8(bo * 255.0f);
}

}  // namespace augment
