// Separable Q8 Gaussian blur of interleaved 8-bit rasters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "../../error.hpp"

namespace augment {

// Blurs `raster` (height x width x channels) in place with the odd, symmetric
// Q8 kernel whose taps sum to 256, reading reflect-101 beyond the borders.
// `scratch` holds the u16 horizontal sums and is grown to the raster length.
// A five-tap kernel on an image larger than 4 x 4 takes the specialised path.
Status gaussian_blur_in_place(std::span<std::uint8_t> raster, std::size_t height, std::size_t width,
                              std::size_t channels, std::span<const std::uint16_t> kernel,
                              std::vector<std::uint16_t>& scratch);

// The same blur from `src` into `dst` (equal lengths, not overlapping), so
// that a first step can read the caller's pixels instead of a copy of them.
Status gaussian_blur_into(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::size_t height,
                          std::size_t width, std::size_t channels, std::span<const std::uint16_t> kernel,
                          std::vector<std::uint16_t>& scratch);

// The general path alone (any kernel length), for comparison with the
// specialised five-tap path.
Status gaussian_blur_general_in_place(std::span<std::uint8_t> raster, std::size_t height, std::size_t width,
                                      std::size_t channels, std::span<const std::uint16_t> kernel,
                                      std::vector<std::uint16_t>& scratch);

// Vertical pass of the five-tap path for one interior row: reads scratch rows
// row - 2 .. row + 2 (each `row_length` entries) and writes row `row` of `dst`.
Status vertical_5x5(std::span<const std::uint16_t> scratch, std::span<std::uint8_t> dst, std::size_t row,
                    std::size_t row_length, std::span<const std::uint16_t> weights);

}  // namespace augment
