// Vectorised bodies of the colour passes. Each handles the longest prefix of
// whole vectors and returns how many pixels (or bytes) it processed; the
// caller finishes with the scalar reference.
#pragma once

#include <cstddef>
#include <cstdint>

namespace augment::color_simd {

// A Q14 matrix or hue stage in plain form for the vector kernels.
struct SimdStage {
    enum Kind : std::uint8_t { Q14 = 0, Hue = 1 };
    Kind kind = Q14;
    bool diagonal = false;        // off-diagonal Q14 coefficients are all zero
    bool narrow = false;          // every coefficient fits in i16
    bool never_negative = false;  // no byte input makes an accumulator negative
    bool never_above = false;     // no byte input makes an output exceed 255
    bool within_i16 = false;      // every output before the clamp fits in i16
    std::int32_t coefficients[9] = {};
    std::int32_t offset = 0;
    float shift = 0.0f;
};

// Applies the stages to each RGB pixel; adds the written bytes to sums[0..2]
// when `sums` is not null. Returns pixels processed.
std::size_t apply_stages_rgb(std::uint8_t* rgb, std::size_t pixels, const SimdStage* stages, std::size_t count,
                             std::uint64_t* sums);

// Sum of `count` bytes; returns bytes processed and adds their total to *sum.
std::size_t sum_bytes(const std::uint8_t* data, std::size_t count, std::uint64_t* sum);

}  // namespace augment::color_simd
