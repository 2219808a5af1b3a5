// Crop, pad and vertical flip of interleaved 8-bit rasters (C = 1 or 3).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "../../buffers.hpp"
#include "../../error.hpp"
#include "../../plan/transform_plan.hpp"

namespace augment {

struct CropRect {
    std::size_t top = 0, left = 0, height = 0, width = 0;
};

// Placement of the source inside the padded canvas and the canvas size.
struct PadGeometry {
    std::size_t top = 0, left = 0, height = 0, width = 0;
};

// Copies `rect` of the H x W x C source into `out` (resized to the crop size).
Result<Bytes> random_crop_raw_into(std::span<const std::uint8_t> src, std::size_t height, std::size_t width,
                                   std::size_t channels, const CropRect& rect, Bytes out);

// Pads the H x W x C source to geometry.height x geometry.width.
// border_mode: 0 constant (fill; C = 1 uses fill[0]), 1 reflect-101.
Result<Bytes> pad_raw(std::span<const std::uint8_t> src, std::size_t height, std::size_t width, std::size_t channels,
                      const PadGeometry& geometry, std::uint8_t border_mode, const Rgb& fill, Bytes out);

// Writes source row H-1-r to destination row r; both hold exactly H*W*C bytes.
void vertical_flip_into_channels(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::size_t height,
                                 std::size_t width, std::size_t channels);

namespace kernels::pad {

// One-byte-per-pixel constant padding, shared by one-channel images and masks.
void constant(const std::uint8_t* src, std::size_t src_height, std::size_t src_row_bytes, std::size_t top,
              std::size_t left_bytes, std::size_t out_row_bytes, std::uint8_t fill, std::span<std::uint8_t> out);

}  // namespace kernels::pad

}  // namespace augment
