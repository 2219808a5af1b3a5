// Separable Q8 Gaussian blur of interleaved 8-bit rasters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "../../error.hpp"

namespace augment {

Status gaussian_blur_in_place(std::span<std::uint8_t> raster, std::size_t height, std::size_t width,
                              std::size_t channels, std::span<const std::uint16_t> kernel,
                              std::vector<std::uint16_t>& scratch);

}  // namespace augment
