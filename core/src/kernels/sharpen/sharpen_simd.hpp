// Vectorised interior of the sharpen filter; returns the end reached (`end`
// when the span holds a vector, the last one ending there; else `begin`), the
// caller finishes with the scalar form.
#pragma once

#include <cstddef>
#include <cstdint>

namespace augment::sharpen_simd {

// For positions i in [begin, end) of one row: v = row[i], neighbours above[i],
// below[i], row[i - stride], row[i + stride]. The rows are bytes already
// converted to float (exact), so each byte is converted once instead of once
// per neighbour it serves.
std::size_t sharpen_row_f32(const float* above, const float* row, const float* below, std::uint8_t* out,
                            std::size_t begin, std::size_t end, std::size_t stride, float alpha, float lightness,
                            float weight);

// dst[i] = float(src[i]) for i < n.
void bytes_to_f32(const std::uint8_t* src, float* dst, std::size_t n);

}  // namespace augment::sharpen_simd
