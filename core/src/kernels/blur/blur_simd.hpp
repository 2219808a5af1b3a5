// Vectorised bodies of the blur passes. Each returns how far it got (a whole
// number of vectors); the caller finishes with the scalar reference.
#pragma once

#include <cstddef>
#include <cstdint>

namespace augment::blur_simd {

// dst[i] = sum_j kernel[j] * src[i + (j - taps / 2) * stride] in u16 for i in
// [begin, end); every read must lie inside the row. Returns the end reached.
std::size_t horizontal_interior(const std::uint8_t* src, std::uint16_t* dst, std::size_t begin, std::size_t end,
                                std::size_t stride, const std::uint16_t* kernel, std::size_t taps, bool symmetric);

// dst[i] = min(255, (sum_j kernel[j] * rows[j][i] + 32768) >> 16) in 32 bits,
// i from 0. Returns the count processed.
std::size_t vertical_rows(const std::uint16_t* const* rows, const std::uint16_t* kernel, std::size_t taps,
                          bool symmetric, std::uint8_t* dst, std::size_t length);

}  // namespace augment::blur_simd
