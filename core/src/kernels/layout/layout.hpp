// Channel-first conversion and normalization to float.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "../../buffers.hpp"
#include "../../error.hpp"

namespace augment {

Result<Bytes> channels_u8_to_chw(std::span<const std::uint8_t> raster, std::size_t height, std::size_t width,
                                 std::size_t channels);

// HWC float result; one channel uses mean[0] and std[0].
Result<Floats> normalize_channels(std::span<const std::uint8_t> raster, std::size_t channels,
                                  const std::array<float, 3>& mean, const std::array<float, 3>& std,
                                  float max_pixel_value);

// Three channels, planar float result (the fused terminal Normalize).
Result<Floats> normalize_channels_to_chw(std::span<const std::uint8_t> raster, std::size_t height, std::size_t width,
                                         const std::array<float, 3>& mean, const std::array<float, 3>& std,
                                         float max_pixel_value);

}  // namespace augment
