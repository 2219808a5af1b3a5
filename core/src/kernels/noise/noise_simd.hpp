// Vectorised application of a block of normal draws; each function handles the
// longest whole-vector prefix and returns how much it processed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace augment::noise_simd {

// bytes[k] = clamp8(rnd((mean + bytes[k]) + std * noise[k])); returns bytes processed.
std::size_t apply_independent(std::uint8_t* bytes, const float* noise, std::size_t count, float mean, float std);

// RGB pixel k: base = mean + std * noise[k]; each byte = clamp8(rnd(base + byte)).
// Returns pixels processed.
std::size_t apply_shared_rgb(std::uint8_t* rgb, const float* noise, std::size_t pixels, float mean, float std);

}  // namespace augment::noise_simd
