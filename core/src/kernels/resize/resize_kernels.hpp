// Row kernels of the resizer: a scalar reference and its AVX2 and AVX-512
// twins with identical integer arithmetic. Dispatch lives in resizer.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/resize/resizer.hpp"

namespace augment::resize_detail {

// One output row of the horizontal pass (channels 1 or 3).
void horizontal_row_scalar(const std::uint8_t* src, std::uint8_t* dst, const AxisTable& table, std::size_t channels);
// One output row of the vertical pass: `count` source rows starting at `first`
// spaced `stride` bytes, weights `coefficients`, `row_bytes` bytes per row.
void vertical_row_scalar(const std::uint8_t* first, std::size_t stride, const std::int16_t* coefficients,
                         std::uint32_t count, std::size_t row_bytes, std::uint8_t* dst);

// AVX2 forms. The horizontal ones read up to table.vector_reach_rgb (or
// vector_reach_gray) bytes past `src`; the caller guarantees they exist.
void horizontal_row_rgb_avx2(const std::uint8_t* src, std::uint8_t* dst, const AxisTable& table);
void horizontal_row_gray_avx2(const std::uint8_t* src, std::uint8_t* dst, const AxisTable& table);
void vertical_row_avx2(const std::uint8_t* first, std::size_t stride, const std::int16_t* coefficients,
                       std::uint32_t count, std::size_t row_bytes, std::uint8_t* dst);

// AVX-512 (F, BW, VBMI, VNNI) forms. They may run when
// kernels::vnni_vector_paths_active(). The horizontal one needs the table's wide layout (Resizer::prepare_wide,
// a nonzero wide_block) and reads up to table.vector_reach_wide bytes past `src`.
void horizontal_row_avx512(const std::uint8_t* src, std::uint8_t* dst, const AxisTable& table);
void vertical_row_avx512(const std::uint8_t* first, std::size_t stride, const std::int16_t* coefficients,
                         std::uint32_t count, std::size_t row_bytes, std::uint8_t* dst);

inline std::uint8_t round_to_u8(std::int32_t sum) {
    std::int32_t v = (sum + kRoundingBias) >> kCoefficientBits;
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Weights of a vertical output that all share the factor 2^shift (shift >= 7)
// and are not negative: dividing it out leaves i8 weights summing to
// 2^(14 - shift) <= 128, so sum * 2^shift + 2^13 >> 14 equals
// (sum + 2^(13 - shift)) >> (14 - shift) with every partial sum inside i16.
// Exact downscales by two (weights 1 3 3 1 times 2^11) take this path.
struct ReducedWeights {
    int shift = 0;  // 0: not reducible
    std::int8_t w[16] = {};
};

inline ReducedWeights reduced_weights(const std::int16_t* coefficients, std::uint32_t count) {
    ReducedWeights r;
    if (count == 0 || count > 16) return r;
    int common = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        if (coefficients[k] < 0) return r;
        common |= coefficients[k];
    }
    int shift = common == 0 ? 14 : __builtin_ctz(static_cast<unsigned>(common));
    if (shift > 13) shift = 13;
    if (shift < 7) return r;
    for (std::uint32_t k = 0; k < count; ++k) r.w[k] = static_cast<std::int8_t>(coefficients[k] >> shift);
    r.shift = shift;
    return r;
}

}  // namespace augment::resize_detail
