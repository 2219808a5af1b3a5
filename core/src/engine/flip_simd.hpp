// Horizontal flip of interleaved rasters, the interpreter's own step.
#pragma once

#include <cstddef>
#include <cstdint>

namespace augment::flip_simd {

// dst pixel x = src pixel W-1-x for one row of W pixels of `channels` (1 or 3)
// bytes; src and dst do not overlap. Uses the AVX2 byte-shuffle body when the
// vector paths are active (kernels/vector_paths.hpp), the scalar loop otherwise;
// both give the same bytes.
void reverse_row(const std::uint8_t* src, std::uint8_t* dst, std::size_t width, std::size_t channels);

// reverse_row for `rows` consecutive rows of W pixels in each buffer.
void reverse_rows(const std::uint8_t* src, std::uint8_t* dst, std::size_t rows, std::size_t width,
                  std::size_t channels);

// The scalar reference for destination pixels [from, W).
void reverse_row_scalar(const std::uint8_t* src, std::uint8_t* dst, std::size_t width, std::size_t channels,
                        std::size_t from = 0);

// Mirrors every row of an H x W raster in place: pixel x trades places with
// pixel W-1-x (the middle pixel of an odd row stays).
void flip_rows_horizontally(std::uint8_t* raster, std::size_t height, std::size_t width, std::size_t channels);

// The mirrored raster written to a separate buffer of the same size.
void flip_rows_horizontally_into(const std::uint8_t* src, std::uint8_t* dst, std::size_t height, std::size_t width,
                                 std::size_t channels);

}  // namespace augment::flip_simd
