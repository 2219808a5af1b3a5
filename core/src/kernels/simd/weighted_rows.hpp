// Weighted sums of rows of 16-bit sums back to bytes, the second step of the
// separable filters (the blur's vertical pass, the grid remap's vertical
// interpolation): dst[i] = min(255, (sum_j weights[j] * rows[j][i] + 32768) >> 16).
#pragma once

#include <cstddef>
#include <cstdint>

namespace augment::kernels {

// Vector bodies with 16-bit pairwise multiply-adds on x86 CPUs with AVX2
// (AVX-512 BW where the wide paths run). The weights must sum to 256 and the
// rows hold sums of bytes weighted by 256 in total (at most 65280). Returns
// the count processed (whole vectors, the last one ending at `length`), 0 when
// no such body can run or `length` is shorter than a vector.
std::size_t weighted_rows_to_bytes(const std::uint16_t* const* rows, const std::uint16_t* weights, std::size_t taps,
                                   std::uint8_t* dst, std::size_t length);

}  // namespace augment::kernels
