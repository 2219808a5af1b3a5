// The image resizer: interleaved 8-bit rasters of one or three bytes per pixel.
// One instance lives in each Workspace so that its coefficient tables and row
// buffers are reused across calls.
//
// Arithmetic: per-axis filter weights are computed once per (input, output)
// size pair in double precision and quantised once to i16 with 14 fraction
// bits, each output's taps summing to exactly 1 << 14 (flat areas stay flat,
// same-size resizes are exact copies). Both passes accumulate exact integer
// sums in i32 and round with (sum + 2^13) >> 14, so the scalar and the vector
// paths, which read the same tables, give identical bytes.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kernels/resize/tap_weights.hpp"

namespace augment {

enum class ResizeAlgorithm : std::uint8_t {
    Nearest = 0,        // the source pixel containing the output centre
    Convolution = 1,    // triangle filter, support widened by the reduction factor (antialiased)
    Interpolation = 2,  // two-tap bilinear, no low-pass filtering when shrinking
};

// The source may be a window of a larger raster: rows start `stride` bytes
// apart (0: packed, width * channels) and `size` counts every byte readable
// from `data`, so vector loads may run past a window row into the rest of the
// raster but never past `size`.
struct ResizeSource {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;  // bytes available at data
    std::size_t width = 0, height = 0;
    std::size_t stride = 0;
};

struct ResizeTarget {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t width = 0, height = 0;
};

enum class ResizeProblem : std::uint8_t { None = 0, Source = 1, Destination = 2, Failure = 3 };

struct ResizeStatus {
    ResizeProblem problem = ResizeProblem::None;
    std::string description;  // what is wrong, for the caller's message

    bool ok() const { return problem == ResizeProblem::None; }
};

namespace resize_detail {

inline constexpr int kCoefficientBits = 14;
inline constexpr std::int32_t kCoefficientOne = 1 << kCoefficientBits;
inline constexpr std::int32_t kRoundingBias = 1 << (kCoefficientBits - 1);
inline constexpr std::uint32_t kUnusedRow = 0xFFFFFFFFu;

// 64 bytes on a cache line of their own, so that 512-bit loads never split.
struct alignas(64) WideIndex {
    std::uint8_t byte[64];
};
struct alignas(64) WideWeights {
    std::int16_t weight[32];
};

// Quantised filter of one axis. Output i reads `count[i]` source pixels from
// `start[i]` with weights coefficients[i * stride ...]; unused slots are 0.
struct AxisTable {
    std::uint32_t in_size = 0, out_size = 0;
    ResizeAlgorithm algorithm = ResizeAlgorithm::Nearest;
    bool valid = false;
    bool narrow_ready = false;  // the AVX2 layouts below are built (Resizer::prepare_narrow)
    bool identity = false;  // every output copies its own source pixel
    std::uint32_t max_count = 0;  // most taps of any output
    // Source indices some output reads get consecutive slots (others kUnusedRow),
    // so a first pass can skip what the second never reads.
    std::vector<std::uint32_t> slot;
    std::uint32_t used_rows = 0;
    std::size_t stride = 0;
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> count;
    std::vector<std::int16_t> coefficients;
    // Three-channel horizontal layout for the vector path: per output, groups of
    // four taps as (w0 w1 w0 w1 w0 w1 0 0 | w2 w3 w2 w3 w2 w3 0 0).
    std::vector<std::int16_t> rgb_groups;
    std::size_t rgb_group_stride = 0;  // i16 values per output
    // Furthest byte a vector horizontal pass reads past a row start.
    std::size_t vector_reach_rgb = 0, vector_reach_gray = 0;
    // Three-channel outputs of at most four non-negative taps that share the
    // factor 2^reduced_shift (shift >= 7, so the reduced weights fit i8 and sum
    // to at most 128): per output 16 i8 (w0 w1 w2 w3 three times, then 0 0 0 0),
    // and reduced[x] = 1. reduced_shift 0: no such output.
    std::vector<std::int8_t> rgb_reduced;
    std::vector<std::uint8_t> reduced;
    int reduced_shift = 0;
    // Every reduced output has the same 16 weights (reduced_uniform), as in the
    // interior of an exact downscale by an integer factor.
    bool reduced_all_uniform = false;
    std::array<std::int8_t, 16> reduced_uniform{};
    // One-channel layout for the vector path: groups of eight taps.
    std::vector<std::int16_t> gray_groups;
    std::size_t gray_group_stride = 0;
    // Layout of the 512-bit horizontal pass, built on demand for one pixel size
    // (wide_channels; 0: not built). Outputs go in blocks of wide_block, one i32
    // lane per output and channel. Per block: the first source pixel any of its
    // outputs reads (wide_start), 64 byte indices into the source bytes from
    // there that spread each lane's two taps into i16 (wide_index), and the
    // number of tap pairs (wide_pairs), each pair with 32 i16 weights (lane
    // order, zero past an output's taps; wide_pair_stride pairs per block).
    // Pair j reads the same indices from 2j pixels further on. wide_narrow: all
    // indices fall in the first 64 bytes, one load per pair.
    std::size_t wide_channels = 0;
    std::uint32_t wide_block = 0;
    bool wide_narrow = false;
    std::vector<std::uint32_t> wide_start;
    std::vector<std::uint32_t> wide_pairs;
    std::vector<WideIndex> wide_index;
    std::vector<WideWeights> wide_weights;
    std::size_t wide_pair_stride = 0;
    std::size_t vector_reach_wide = 0;
};

// Source index per output for nearest neighbour.
struct NearestTable {
    std::uint32_t in_size = 0, out_size = 0;
    bool valid = false;
    std::vector<std::uint32_t> index;
};

}  // namespace resize_detail

class Resizer {
public:
    Resizer() = default;

    // Resamples the whole source (which may be a window, see ResizeSource)
    // into the whole target. channels is 1 or 3. Never writes to the source;
    // on success every target byte up to width * height * channels has been written.
    ResizeStatus resize(const ResizeSource& source, const ResizeTarget& target, std::size_t channels,
                        ResizeAlgorithm algorithm);

    // Row buffers larger than this are released after the call.
    static constexpr std::size_t kMaxRetainedRowBytes = 33554432;

private:
    ResizeStatus resample(const ResizeSource& source, const ResizeTarget& target, std::size_t channels,
                          ResizeAlgorithm algorithm);
    // Weights of one axis: start, count and coefficients of every output, and
    // the slots of the source indices some output reads.
    bool prepare_axis(resize_detail::AxisTable& table, std::uint32_t in, std::uint32_t out,
                      ResizeAlgorithm algorithm);
    // The AVX2 horizontal kernels' layouts of a prepared table (rgb_groups,
    // gray_groups, the reduced weights and the reaches); false when out of memory.
    bool prepare_narrow(resize_detail::AxisTable& table);
    // The 512-bit horizontal layout of horizontal_ for `channels`; false when
    // out of memory. wide_block 0 afterwards: the layout does not pay off.
    bool prepare_wide(std::size_t channels);
    bool prepare_nearest(resize_detail::NearestTable& table, std::uint32_t in, std::uint32_t out);
    // Whether the vertical pass runs first (cheaper when it removes many rows).
    bool vertical_first(std::size_t channels) const;

    resize_detail::AxisTable horizontal_, vertical_;
    resize_detail::TapWeights tap_weights_;  // scratch of prepare_axis
    resize_detail::NearestTable nearest_x_, nearest_y_;
    std::vector<std::uint8_t> rows_;      // output of the first pass
    std::vector<std::uint8_t> edge_row_;  // padded copy of a row whose vector reads would leave the source
};

}  // namespace augment
