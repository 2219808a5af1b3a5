// The shared float-to-byte rounding of the Highway kernels, over a plain
// array: the same lanes every kernel stores, without a kernel around them, so
// the rounding can be checked on any float (the kernels only reach the values
// their arithmetic happens to produce).
#pragma once

#include <cstddef>
#include <cstdint>

namespace augment::simd {

// dst[i] = round_to_u8(src[i]) for i < n, on the vector path when enabled.
void round_floats_to_u8(const float* src, std::uint8_t* dst, std::size_t n);

}  // namespace augment::simd
