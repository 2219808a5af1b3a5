// Whole-image resampling through the workspace's resizer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "../../buffers.hpp"
#include "../../error.hpp"
#include "../pad/crop_pad.hpp"

namespace augment {

class Workspace;

// interpolation: 0 nearest, 1 bilinear (antialias widens the support when shrinking).
Result<Bytes> resize_raw(std::span<const std::uint8_t> src, std::size_t height, std::size_t width,
                         std::size_t out_height, std::size_t out_width, std::size_t channels,
                         std::uint8_t interpolation, bool antialias, Workspace& workspace, Bytes out);

// Resamples `window` of the height x width source as resize_raw resamples a
// copy of it (same bytes), reading the window's rows in place instead.
Result<Bytes> resize_window_raw(std::span<const std::uint8_t> src, std::size_t height, std::size_t width,
                                const CropRect& window, std::size_t out_height, std::size_t out_width,
                                std::size_t channels, std::uint8_t interpolation, bool antialias,
                                Workspace& workspace, Bytes out);

}  // namespace augment
