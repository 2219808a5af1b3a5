// Vectorised bodies of the layout kernels. Each function handles the longest
// prefix that fits whole vectors and returns how much it processed; the caller
// finishes the tail with the scalar reference (same arithmetic).
#pragma once

#include <cstddef>
#include <cstdint>

namespace augment::layout_simd {

// Pixels processed of an RGB raster split into three planes.
std::size_t rgb_to_planes(const std::uint8_t* src, std::size_t pixels, std::uint8_t* plane0, std::uint8_t* plane1,
                          std::uint8_t* plane2);

// Samples processed of out[i] = scale[i % channels] * in[i] - offset[i % channels]
// (channels 1 or 3).
std::size_t normalize_interleaved(const std::uint8_t* src, std::size_t samples, std::size_t channels,
                                  const float* scale, const float* offset, float* dst);

// Pixels processed of the planar form of the three-channel normalisation.
std::size_t normalize_rgb_to_planes(const std::uint8_t* src, std::size_t pixels, const float* scale,
                                    const float* offset, float* plane0, float* plane1, float* plane2);

}  // namespace augment::layout_simd
