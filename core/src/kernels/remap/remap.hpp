// Affine, perspective and grid remaps of interleaved 8-bit rasters (C = 1 or 3).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "../../buffers.hpp"
#include "../../error.hpp"
#include "../../plan/sampled_transform.hpp"

namespace augment {

// Only declared here. grid_distortion_raw takes it by non-const reference, so the caller owns the
// scratch it passes.
struct AxisRemapScratch;

// The defaults are bilinear sampling with a constant border whose colour is the value-initialised
// fill.
struct RemapOptions {
    Interpolation interpolation = Interpolation::Bilinear;
    BorderMode border_mode = BorderMode::Constant;
    Rgb fill{};  // C = 1 (and masks) use fill[0]
};

// Each entry reads src as height rows of width pixels of channels bytes. It takes the output
// buffer by value and hands it back inside the Result.
Result<Bytes> rotate_raw(std::span<const std::uint8_t> src, std::size_t height, std::size_t width,
                         std::size_t channels, const sampled::Affine& affine, const RemapOptions& options, Bytes out);

Result<Bytes> perspective_raw(std::span<const std::uint8_t> src, std::size_t height, std::size_t width,
                              std::size_t channels, const std::array<float, 9>& matrix, const RemapOptions& options,
                              Bytes out);

Result<Bytes> grid_distortion_raw(std::span<const std::uint8_t> src, std::size_t height, std::size_t width,
                                  std::size_t channels, std::span<const float> map_x, std::span<const float> map_y,
                                  const RemapOptions& options, Bytes out, AxisRemapScratch& scratch);

}  // namespace augment
