// Adaptive PNG row filtering for the encoder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace augment::io::png_codec {

inline constexpr std::uint8_t kFilterSub = 1;
inline constexpr std::uint8_t kFilterUp = 2;
inline constexpr std::uint8_t kFilterAverage = 3;
inline constexpr std::uint8_t kFilterPaeth = 4;

// Filters one row of `row_bytes` bytes with each of Sub, Up, Average and Paeth
// and writes the filter type byte followed by the candidate whose bytes, read
// as signed, have the least sum of absolute values (ties go to the earlier
// filter in that order). `prev` is the unfiltered previous row (all zero for
// the first row); `scratch` holds 4 × row_bytes bytes.
void filter_row(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t row_bytes, std::size_t bpp,
                std::uint8_t* scratch, std::uint8_t* out);

}  // namespace augment::io::png_codec
