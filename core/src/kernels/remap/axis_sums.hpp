// Horizontal interpolation sums of the axis-separable remap: for every sample
// of an output row, (256 - fx) * left + fx * right of its column's two source
// taps (at most 65280). The columns are the same for every row, so the taps'
// byte positions are laid out once per call as permute indices and each row
// then costs two 128-byte window permutes per 32 samples (AVX-512 VBMI).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "workspace/workspace.hpp"

namespace augment::kernels::remap {

// 32 samples starting at `start`, read from the 128 source bytes at `base`.
struct alignas(64) AxisSumGroup {
    std::uint8_t left[64];   // byte 2k: left tap of sample k, relative to base
    std::uint8_t right[64];  // byte 2k: right tap
    std::uint16_t left_weight[32];
    std::uint16_t right_weight[32];
    std::size_t start = 0;
    std::size_t base = 0;
};

struct AxisSumPlan {
    std::vector<AxisSumGroup> groups;
    // Samples the groups do not cover, computed one by one.
    std::vector<std::size_t> scalar_samples;
};

// True when a column's taps both lie inside a row of `width` pixels.
inline bool interior_column(const AxisTap& t, std::int64_t width) { return t.index >= 0 && t.index + 1 < width; }

// Lays out the groups for rows of `width` pixels of `channels` bytes; empty
// (everything scalar) when the vector body cannot run or a row is shorter
// than one window. Samples of border columns get zero weights.
bool plan_axis_sums(const std::vector<AxisTap>& columns, std::size_t channels, std::int64_t width,
                    AxisSumPlan& plan);

// Sums of one source row into out[0 .. columns * channels).
void axis_sums(const AxisSumPlan& plan, const std::vector<AxisTap>& columns, std::size_t channels,
               std::int64_t width, const std::uint8_t* row, std::uint16_t* out);

}  // namespace augment::kernels::remap
