// In-place horizontal flip of interleaved rasters, the interpreter's own step.
#pragma once

#include <cstddef>
#include <cstdint>

namespace augment::flip_simd {

// Mirrors every row of an H x W raster of `channels` (1 or 3) bytes per pixel:
// pixel x trades places with pixel W-1-x. Whole vectors from both ends of a
// row are swapped with Highway; the pixels left in the middle are swapped one
// by one, which gives the same bytes.
void flip_rows_horizontally(std::uint8_t* raster, std::size_t height, std::size_t width, std::size_t channels);

}  // namespace augment::flip_simd
