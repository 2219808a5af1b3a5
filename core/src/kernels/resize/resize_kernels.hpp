// Row kernels of the resizer: a scalar reference and its AVX2 twin with
// identical integer arithmetic. Dispatch lives in resizer.cpp.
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

inline std::uint8_t round_to_u8(std::int32_t sum) {
    std::int32_t v = (sum + kRoundingBias) >> kCoefficientBits;
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace augment::resize_detail
