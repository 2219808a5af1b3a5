// Resizer: validation, coefficient tables, pass orchestration and dispatch.
#include "kernels/resize/resizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "buffers.hpp"
#include "kernels/resize/resize_kernels.hpp"
#include "kernels/resize/tap_weights.hpp"
#include "kernels/simd/scalar_math.hpp"
#include "kernels/vector_paths.hpp"

namespace augment {

using resize_detail::AxisTable;
using resize_detail::kCoefficientOne;
using resize_detail::NearestTable;

namespace {

// Every table and row buffer is sized through this wrapper; callers treat a false result as an
// allocation failure and pass it up as a false return or a Failure status.
template <class Vec>
bool grow(Vec& v, std::size_t size) {
    return try_resize(v, size);
}

// Formats a size for the messages below, e.g. 640 and 480 give "640x480".
std::string dims(std::size_t w, std::size_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// Checks one image description; empty string when usable. stride 0 means
// packed rows; a wider stride needs only the last row's own bytes.
std::string check_image(std::size_t width, std::size_t height, std::size_t size, std::size_t channels,
                        const void* data, const char* what, std::size_t stride = 0) {
    // The empty check comes first, which also keeps the height - 1 below from wrapping to a huge
    // value.
    if (width == 0 || height == 0) return std::string(what) + " image " + dims(width, height) + " is empty";
    // Sizes above this are refused so that resample can later cast widths and heights to uint32
    // without losing bits.
    constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
    if (width > kMax || height > kMax) {
        return std::string(what) + " image " + dims(width, height) + " exceeds the 32-bit size limit";
    }
    // The bytes needed are stride * (height - 1) + row: the last row needs only its own bytes. For
    // example, width 10, three channels, stride 32 and height 4 give row 30 and 32 * 3 + 30 = 126
    // bytes. Each multiply and add is overflow-checked, so a wrapped size is reported rather than
    // accepted.
    std::size_t row, bytes;
    if (__builtin_mul_overflow(width, channels, &row) ||
        __builtin_mul_overflow(stride == 0 ? row : stride, height - 1, &bytes) ||
        __builtin_add_overflow(bytes, row, &bytes)) {
        return std::string(what) + " image " + dims(width, height) + " is too large to address";
    }
    // A stride shorter than a row would make consecutive rows share bytes.
    if (stride != 0 && stride < row) {
        return std::string(what) + " row stride of " + std::to_string(stride) + " bytes is shorter than a row of " +
               std::to_string(row);
    }
    // A null pointer is refused even when the stated size is large enough.
    if (size < bytes || data == nullptr) {
        return std::string(what) + " buffer holds " + std::to_string(size) + " bytes but " + dims(width, height) +
               " with " + std::to_string(channels) + " byte(s) per pixel needs " + std::to_string(bytes);
    }
    // An empty string means usable; resample tests problem.empty().
    return {};
}

// Nearest source index: the pixel containing (x + 0.5) * in / out, exactly.
std::uint32_t nearest_index(std::uint32_t x, std::uint32_t in, std::uint32_t out) {
    // Computes floor((2x + 1) * in / (2 * out)) entirely in integers, so no floating-point
    // rounding can move a pixel. The 128-bit type is needed because (2x + 1) * in can exceed 64
    // bits for 32-bit sizes. For example, in 4 and out 3 give 4 / 6 = 0, 12 / 6 = 2 and 20 / 6 =
    // 3.
    const unsigned __int128 num = (static_cast<unsigned __int128>(2) * x + 1) * in;
    return static_cast<std::uint32_t>(num / (static_cast<unsigned __int128>(2) * out));
}

}  // namespace


bool Resizer::prepare_nearest(NearestTable& table, std::uint32_t in, std::uint32_t out) {
    // The table is reused unchanged when both sizes match the last build.
    if (table.valid && table.in_size == in && table.out_size == out) return true;
    // The table is marked invalid before growing it, so a failed allocation leaves it to be
    // rebuilt on the next call instead of being half-used.
    table.valid = false;
    if (!grow(table.index, out)) return false;
    for (std::uint32_t x = 0; x < out; ++x) table.index[x] = nearest_index(x, in, out);
    table.in_size = in;
    table.out_size = out;
    table.valid = true;
    return true;
}

bool Resizer::prepare_axis(AxisTable& t, std::uint32_t in, std::uint32_t out, ResizeAlgorithm algorithm) {
    // The cache key also includes the algorithm, since the algorithm changes the filter width and
    // the weights.
    if (t.valid && t.in_size == in && t.out_size == out && t.algorithm == algorithm) return true;
    t.valid = false;
    // These flags invalidate the layouts that prepare_wide and prepare_narrow derive from the old
    // coefficients, so those layouts are rebuilt on demand.
    t.wide_channels = 0;
    t.narrow_ready = false;

    // A scale above 1 means the axis shrinks.
    const double scale = static_cast<double>(in) / static_cast<double>(out);
    // Shrinking widens the triangle by the reduction factor (low-pass); the
    // two-tap form keeps the unit support whatever the factor.
    const double filterscale = (algorithm == ResizeAlgorithm::Convolution && scale > 1.0) ? scale : 1.0;
    const double support = filterscale;
    // The largest tap count per output is 2 * ceil(support) + 1. A convolution at scale 2.5 gives
    // 2 * 3 + 1 = 7; enlarging, or the two-tap form, gives 3.
    const auto max_taps = static_cast<std::size_t>(std::ceil(support)) * 2 + 1;
    // Each output owns `stride` int16 slots in t.coefficients; slots past its count stay zero
    // because of the fill below.
    const std::size_t stride = max_taps;

    // The slot array is indexed by source position, so it is sized by `in`, not `out`.
    if (!grow(t.start, out) || !grow(t.count, out) || !grow(t.coefficients, out * stride) || !grow(t.slot, in)) {
        return false;
    }
    // Pixel-centre alignment: output centre x + 0.5 maps to source
    // (x + 0.5) * in / out; the taps lie strictly inside the support, clipped
    // to the image, and are quantised once so that they sum to exactly one.
    if (!resize_detail::compute_tap_weights(tap_weights_, in, out, scale, filterscale, support,
                                            static_cast<std::uint32_t>(max_taps), kCoefficientOne,
                                            kernels::vector_paths_active() && kernels::wide_vector_paths_active())) {
        // A failure in the weight computation is reported like an allocation failure.
        return false;
    }
    // kUnusedRow marks source positions that no output reads; the loop below clears the marks of
    // the positions that are read.
    std::fill(t.slot.begin(), t.slot.end(), resize_detail::kUnusedRow);
    t.stride = stride;
    std::fill(t.coefficients.begin(), t.coefficients.end(), 0);

    bool identity = in == out;
    std::uint32_t max_count = 0;
    const std::int32_t* quantised_taps = tap_weights_.quantised.data();
    const std::size_t tap_step = tap_weights_.padded;
    for (std::uint32_t x = 0; x < out; ++x) {
        // tap_weights_ stores tap k of output x at k * padded + x, so each tap index forms one
        // contiguous run across all outputs.
        const std::int64_t first = tap_weights_.first[x];
        const std::size_t n = static_cast<std::size_t>(tap_weights_.taps[x]);
        const auto quantised = [&](std::size_t k) { return quantised_taps[k * tap_step + x]; };
        // Drop zero taps at both ends.
        std::size_t lo = 0, hi = n;
        while (lo < hi && quantised(lo) == 0) ++lo;
        while (hi > lo && quantised(hi - 1) == 0) --hi;
        // Leading zero taps move the start right. For example, first 5 with taps 0, a, b, 0 gives
        // lo 1, hi 3, start 6 and count 2.
        const auto start = static_cast<std::uint32_t>(first + static_cast<std::int64_t>(lo));
        const auto count = static_cast<std::uint32_t>(hi - lo);
        t.start[x] = start;
        t.count[x] = count;
        std::int16_t* c = t.coefficients.data() + x * stride;
        for (std::uint32_t k = 0; k < count; ++k) c[k] = static_cast<std::int16_t>(quantised(lo + k));
        // Identity needs equal sizes and every output to be a single tap on its own index; one
        // exception anywhere clears it.
        if (count != 1 || start != x) identity = false;
        if (count > max_count) max_count = count;
        // A placeholder 0 marks the row as used. Since an output's rows run from start to start +
        // count with no gaps, numbering the marked rows in order keeps each output's rows adjacent
        // in the compacted buffer.
        for (std::uint32_t k = 0; k < count; ++k) t.slot[start + k] = 0;  // used; numbered below
    }
    std::uint32_t used = 0;
    for (auto& slot : t.slot) {
        // For example, used rows 2, 3, 4, 7 and 8 become slots 0 to 4.
        if (slot != resize_detail::kUnusedRow) slot = used++;
    }
    // used_rows sizes the compacted buffer in resample and enters the cost estimate in
    // vertical_first.
    t.used_rows = used;
    t.identity = identity;
    t.max_count = max_count;
    t.in_size = in;
    t.out_size = out;
    t.algorithm = algorithm;
    // valid is set only once every field above is written.
    t.valid = true;
    return true;
}

// Built lazily, only when the AVX2 horizontal kernels will run. prepare_axis clears narrow_ready
// whenever the coefficients change.
bool Resizer::prepare_narrow(AxisTable& t) {
    if (t.narrow_ready) return true;
    const std::uint32_t out = t.out_size;
    const std::size_t stride = t.stride;
    // RGB taps go in groups of four, each group taking 16 int16 values. A group has two halves of
    // eight, and each half repeats one tap pair for the three channels in its first six values.
    // For example, stride 7 gives two groups, or 32 values.
    const std::size_t rgb_stride = 16 * ((stride + 3) / 4);
    // Gray taps are padded to a multiple of eight, e.g. stride 7 gives 8 and stride 9 gives 16.
    const std::size_t gray_stride = 8 * ((stride + 7) / 8);
    if (!grow(t.rgb_groups, out * rgb_stride) || !grow(t.gray_groups, out * gray_stride)) return false;
    t.rgb_group_stride = rgb_stride;
    t.gray_group_stride = gray_stride;
    // Zeroing first leaves the two spare values of each half, and every group past an output's
    // taps, with zero weight.
    std::fill(t.rgb_groups.begin(), t.rgb_groups.end(), 0);
    std::fill(t.gray_groups.begin(), t.gray_groups.end(), 0);
    for (std::uint32_t x = 0; x < out; ++x) {
        const std::int16_t* c = t.coefficients.data() + x * stride;
        const std::uint32_t count = t.count[x];
        std::int16_t* rgb = t.rgb_groups.data() + x * rgb_stride;
        const std::size_t rgb_groups = (count + 3) / 4;
        for (std::size_t g = 0; g < rgb_groups; ++g) {
            for (std::size_t half = 0; half < 2; ++half) {
                const std::size_t k0 = 4 * g + 2 * half;
                // Taps past the count get weight 0, so a group that is only partly filled adds
                // nothing for its empty slots.
                const std::int16_t w0 = k0 < count ? c[k0] : 0;
                const std::int16_t w1 = k0 + 1 < count ? c[k0 + 1] : 0;
                std::int16_t* lane = rgb + 16 * g + 8 * half;
                for (int ch = 0; ch < 3; ++ch) {
                    lane[2 * ch] = w0;
                    lane[2 * ch + 1] = w1;
                }
            }
        }
        std::int16_t* gray = t.gray_groups.data() + x * gray_stride;
        for (std::uint32_t k = 0; k < count; ++k) gray[k] = c[k];
    }
    std::size_t reach_rgb = 0, reach_gray = 0;
    // Bytes the vector kernels may read from a row. They run outputs in pairs
    // (x, x + 1) and give both the larger of the two group counts, the shorter
    // output reading zero-weight groups past its own taps, so an output's
    // reach takes its neighbours' group counts.
    for (std::uint32_t x = 0; x < out; ++x) {
        std::size_t rgb_groups = 0, gray_groups = 0;
        for (std::uint32_t y = x > 0 ? x - 1 : 0; y <= x + 1 && y < out; ++y) {
            rgb_groups = std::max<std::size_t>(rgb_groups, (t.count[y] + 3) / 4);
            gray_groups = std::max<std::size_t>(gray_groups, (t.count[y] + 7) / 8);
        }
        // For example, start 10 with two RGB groups reaches 3 * (10 + 8) + 4 = 58 bytes; a gray
        // start of 10 with one group reaches 18.
        const std::size_t r3 = 3 * (static_cast<std::size_t>(t.start[x]) + 4 * rgb_groups) + 4;
        const std::size_t r1 = static_cast<std::size_t>(t.start[x]) + 8 * gray_groups;
        if (r3 > reach_rgb) reach_rgb = r3;
        if (r1 > reach_gray) reach_gray = r1;
    }
    // Outputs whose weights share a power-of-two factor; the table uses the
    // smallest such factor among them (any larger one is a multiple of it).
    if (!grow(t.rgb_reduced, static_cast<std::size_t>(out) * 16) || !grow(t.reduced, out)) return false;
    std::fill(t.reduced.begin(), t.reduced.end(), 0);
    std::fill(t.rgb_reduced.begin(), t.rgb_reduced.end(), 0);
    int shift = 0;
    for (std::uint32_t x = 0; x < out; ++x) {
        const std::int16_t* c = t.coefficients.data() + x * stride;
        // Only outputs with at most four taps fit the four i8 slots each channel has.
        if (t.count[x] > 4) continue;
        int common = 0;
        bool negative = false;
        for (std::uint32_t k = 0; k < t.count[x]; ++k) {
            negative = negative || c[k] < 0;
            common |= c[k];
        }
        // An output whose weights are all zero has no factor to share and is skipped.
        if (negative || common == 0) continue;
        // The trailing zeros of the OR of all weights give the largest power of two that divides
        // every weight. For example, 2048 and 6144 OR to 6144, whose trailing zero count is 11.
        const int s = __builtin_ctz(static_cast<unsigned>(common));
        // This uses the same threshold of 7 as reduced_weights, which keeps every divided weight
        // within i8.
        if (s < 7) continue;
        t.reduced[x] = 1;
        // Dividing by the smallest shift found stays exact for every reduced output, because each
        // of their weights is a multiple of its own, larger or equal, power of two.
        if (shift == 0 || s < shift) shift = s;
    }
    for (std::uint32_t x = 0; x < out && shift != 0; ++x) {
        if (!t.reduced[x]) continue;
        const std::int16_t* c = t.coefficients.data() + x * stride;
        std::int8_t* w = t.rgb_reduced.data() + static_cast<std::size_t>(x) * 16;
        for (std::uint32_t k = 0; k < t.count[x]; ++k) {
            for (int ch = 0; ch < 3; ++ch) w[4 * ch + k] = static_cast<std::int8_t>(c[k] >> shift);
        }
    }
    t.reduced_shift = shift;
    // reduced_all_uniform ends true only when at least one output is reduced and every reduced
    // output has exactly the same 16 weights. The first reduced output is copied as the pattern,
    // and the first mismatch clears the flag and stops the loop.
    t.reduced_all_uniform = false;
    t.reduced_uniform.fill(0);
    bool first_reduced = true;
    for (std::uint32_t x = 0; x < out && shift != 0; ++x) {
        if (!t.reduced[x]) continue;
        const std::int8_t* w = t.rgb_reduced.data() + static_cast<std::size_t>(x) * 16;
        if (first_reduced) {
            std::copy(w, w + 16, t.reduced_uniform.begin());
            t.reduced_all_uniform = true;
            first_reduced = false;
        } else if (!std::equal(w, w + 16, t.reduced_uniform.begin())) {
            t.reduced_all_uniform = false;
            break;
        }
    }
    t.vector_reach_rgb = reach_rgb;
    t.vector_reach_gray = reach_gray;
    t.narrow_ready = true;
    return true;
}

// Lays out the horizontal table for horizontal_row_avx512. The result is cached per channel count,
// and prepare_axis resets wide_channels when the coefficients change.
bool Resizer::prepare_wide(std::size_t channels) {
    AxisTable& t = horizontal_;
    if (t.wide_channels == channels) return true;
    t.wide_channels = 0;
    const std::size_t c = channels;
    const std::uint32_t out = t.out_size;
    // Largest byte index a block of outputs [x0, x0 + n) needs: each lane reads
    // two neighbouring pixels from its output's first tap on.
    auto block_base = [&](std::uint32_t x0, std::uint32_t n) {
        // The block's window starts at the smallest first tap among its outputs.
        std::uint32_t base = t.start[x0];
        for (std::uint32_t x = x0; x < x0 + n && x < out; ++x) base = std::min(base, t.start[x]);
        return base;
    };
    auto block_reach = [&](std::uint32_t x0, std::uint32_t n) {
        const std::uint32_t base = block_base(x0, n);
        std::size_t far = 0;
        for (std::uint32_t x = x0; x < x0 + n && x < out; ++x) far = std::max<std::size_t>(far, t.start[x] - base);
        // This is the last byte index a block touches, counted from its base: the farthest lane
        // reads two pixels. For example, c 3 and far 10 give 3 * 12 - 1 = 35.
        return c * (far + 2) - 1;
    };
    // The block starts at 16 / c outputs, i.e. five RGB outputs (15 lanes) or sixteen gray ones.
    std::uint32_t block = static_cast<std::uint32_t>(16 / c);
    auto fits = [&](std::uint32_t n, std::size_t limit) {
        for (std::uint32_t x0 = 0; x0 < out; x0 += n) {
            if (block_reach(x0, n) >= limit) return false;
        }
        return true;
    };
    while (block > 1 && !fits(block, 128)) --block;
    // With fewer than half the lanes busy the AVX2 layout (taps along the
    // lanes) does better.
    if (block * c < 8) {
        // wide_block 0 tells resample to take the AVX2 kernels instead. wide_channels is still
        // recorded so this decision is cached. For example, an RGB block of 2 fills only 6 lanes.
        t.wide_block = 0;
        t.wide_channels = channels;
        return true;
    }
    const std::uint32_t blocks = (out + block - 1) / block;
    std::size_t pair_stride = 0;
    if (!grow(t.wide_start, blocks) || !grow(t.wide_pairs, blocks)) return false;
    for (std::uint32_t b = 0; b < blocks; ++b) {
        std::uint32_t pairs = 0;
        // Every lane of a block runs the same number of pairs, the largest ceil(count / 2) in the
        // block; shorter outputs meet the zero weights filled in below.
        for (std::uint32_t x = b * block; x < (b + 1) * block && x < out; ++x) pairs = std::max(pairs, (t.count[x] + 1) / 2);
        t.wide_pairs[b] = pairs;
        t.wide_start[b] = block_base(b * block, block);
        pair_stride = std::max<std::size_t>(pair_stride, pairs);
    }
    // Weights are stored as one run of pair_stride entries per block, so the kernel steps to block
    // b with b * pair_stride.
    if (!grow(t.wide_index, blocks) || !grow(t.wide_weights, std::size_t{blocks} * pair_stride)) return false;
    std::fill(t.wide_index.begin(), t.wide_index.end(), resize_detail::WideIndex{});
    std::fill(t.wide_weights.begin(), t.wide_weights.end(), resize_detail::WideWeights{});
    // When every window fits in 64 bytes, one register and a one-source permute are enough.
    t.wide_narrow = fits(block, 64);
    const std::size_t load = t.wide_narrow ? 64 : 128;
    std::size_t reach = 0;
    for (std::uint32_t b = 0; b < blocks; ++b) {
        std::uint8_t* index = t.wide_index[b].byte;
        resize_detail::WideWeights* weights = t.wide_weights.data() + std::size_t{b} * pair_stride;
        for (std::uint32_t o = 0; o < block && b * block + o < out; ++o) {
            const std::uint32_t x = b * block + o;
            const std::size_t d = t.start[x] - t.wide_start[b];
            const std::int16_t* taps = t.coefficients.data() + x * t.stride;
            for (std::size_t ch = 0; ch < c; ++ch) {
                const std::size_t lane = c * o + ch;
                // Byte 4 * lane picks the lane's channel in its first pixel and byte 4 * lane + 2
                // picks it in the next pixel. The odd bytes stay zero, and the kernel's kEvenBytes
                // mask zeroes them, widening each byte to i16. For example, c 3, d 2 and ch 1 give
                // 7 and 10.
                index[4 * lane] = static_cast<std::uint8_t>(c * d + ch);
                index[4 * lane + 2] = static_cast<std::uint8_t>(c * (d + 1) + ch);
            }
            // Each lane's two weights of a pair, written as one 32-bit value per channel.
            const std::uint32_t count = t.count[x];
            for (std::uint32_t k = 0; k < count; k += 2) {
                // An odd tap count pairs its last tap with weight 0.
                const std::int16_t pair[2] = {taps[k], k + 1 < count ? taps[k + 1] : std::int16_t{0}};
                for (std::size_t ch = 0; ch < c; ++ch) {
                    // Both i16 weights sit in the lane's 32-bit slot, in the same order as the two
                    // pixels the index picks, which is the pair that vpdpwssd multiplies and adds.
                    std::memcpy(&weights[k / 2].weight[2 * (c * o + ch)], pair, sizeof pair);
                }
            }
        }
        // The last pair loads 2 * (pairs - 1) pixels past the block start, and each load covers 64
        // or 128 bytes. For example, c 1, start 100, three pairs and the narrow form give 100 + 4
        // + 64 = 168.
        reach = std::max(reach, c * (t.wide_start[b] + 2 * std::size_t{t.wide_pairs[b] - 1}) + load);
    }
    t.wide_pair_stride = pair_stride;
    t.vector_reach_wide = reach;
    // wide_block and wide_channels are written last, so the cache reads as ready only after every
    // array is filled.
    t.wide_block = block;
    t.wide_channels = channels;
    return true;
}

ResizeStatus Resizer::resize(const ResizeSource& source, const ResizeTarget& target, std::size_t channels,
                             ResizeAlgorithm algorithm) {
    ResizeStatus status = resample(source, target, channels, algorithm);
    // Row buffers are kept for the next call of similar size, but a workspace
    // that lives in a pool must not hold on to the rows of one huge image.
    if (rows_.capacity() > kMaxRetainedRowBytes) std::vector<std::uint8_t>().swap(rows_);
    if (edge_row_.capacity() > kMaxRetainedRowBytes) std::vector<std::uint8_t>().swap(edge_row_);
    return status;
}

ResizeStatus Resizer::resample(const ResizeSource& source, const ResizeTarget& target, std::size_t channels,
                               ResizeAlgorithm algorithm) {
    using resize_detail::horizontal_row_scalar;
    using resize_detail::vertical_row_scalar;
    // Only packed gray or RGB bytes are handled; each gets its own problem category below.
    if (channels != 1 && channels != 3) {
        return {ResizeProblem::Failure, "unsupported pixel size of " + std::to_string(channels) + " bytes"};
    }
    std::string problem =
        check_image(source.width, source.height, source.size, channels, source.data, "source", source.stride);
    if (!problem.empty()) return {ResizeProblem::Source, std::move(problem)};
    // The destination is checked without a stride, so its rows must be packed.
    problem = check_image(target.width, target.height, target.size, channels, target.data, "destination");
    if (!problem.empty()) return {ResizeProblem::Destination, std::move(problem)};

    // These casts are lossless because check_image refused anything above the uint32 range.
    const auto in_w = static_cast<std::uint32_t>(source.width);
    const auto in_h = static_cast<std::uint32_t>(source.height);
    const auto out_w = static_cast<std::uint32_t>(target.width);
    const auto out_h = static_cast<std::uint32_t>(target.height);
    const std::size_t in_row = source.width * channels;
    const std::size_t out_row = target.width * channels;
    // Source rows are read where they lie; only in_row bytes of each belong to the image.
    const std::size_t src_stride = source.stride != 0 ? source.stride : in_row;

    if (algorithm == ResizeAlgorithm::Nearest) {
        if (!prepare_nearest(nearest_x_, in_w, out_w) || !prepare_nearest(nearest_y_, in_h, out_h)) {
            return {ResizeProblem::Failure, "nearest index table allocation failed"};
        }
        const std::uint32_t* xs = nearest_x_.index.data();
        for (std::uint32_t y = 0; y < out_h; ++y) {
            std::uint8_t* d = target.data + y * out_row;
            const std::uint32_t sy = nearest_y_.index[y];
            // When consecutive outputs take the same source row, the row just written is copied
            // instead of being sampled again, as happens when the height grows.
            if (y > 0 && sy == nearest_y_.index[y - 1]) {
                std::memcpy(d, d - out_row, out_row);
                continue;
            }
            const std::uint8_t* s = source.data + sy * src_stride;
            // With equal widths, nearest_index(x) equals x, so the whole row is one copy.
            if (in_w == out_w) {
                std::memcpy(d, s, out_row);
            } else if (channels == 1) {
                for (std::uint32_t x = 0; x < out_w; ++x) d[x] = s[xs[x]];
            } else {
                for (std::uint32_t x = 0; x < out_w; ++x) {
                    const std::uint8_t* p = s + 3 * static_cast<std::size_t>(xs[x]);
                    d[3 * x] = p[0];
                    d[3 * x + 1] = p[1];
                    d[3 * x + 2] = p[2];
                }
            }
        }
        return {};
    }

    if (!prepare_axis(horizontal_, in_w, out_w, algorithm) || !prepare_axis(vertical_, in_h, out_h, algorithm)) {
        return {ResizeProblem::Failure, "coefficient table allocation failed"};
    }
    const bool vector = kernels::vector_paths_active();
    const bool wide = vector && kernels::vnni_vector_paths_active();
    // A horizontal identity never runs the horizontal pass, so the wide layout is not built for
    // it.
    if (wide && !horizontal_.identity && !prepare_wide(channels)) {
        return {ResizeProblem::Failure, "coefficient table allocation failed"};
    }
    // A zero wide_block means prepare_wide judged the AVX2 layout better.
    const bool wide_horizontal = wide && !horizontal_.identity && horizontal_.wide_block != 0;
    // The AVX2 horizontal kernels' layouts, only when they run.
    if (vector && !wide_horizontal && !prepare_narrow(horizontal_)) {
        return {ResizeProblem::Failure, "coefficient table allocation failed"};
    }
    // reach is how many bytes the chosen horizontal kernel may read from a row's start; rows that
    // have fewer bytes left in their buffer go through the edge copy.
    const std::size_t reach = wide_horizontal ? horizontal_.vector_reach_wide
                              : channels == 3 ? horizontal_.vector_reach_rgb
                                              : horizontal_.vector_reach_gray;
    // This is used only when `vector` is set, so AVX2 is the form for vector paths without VNNI.
    auto vertical_row = wide ? resize_detail::vertical_row_avx512 : resize_detail::vertical_row_avx2;

    // Horizontal pass: `rows` rows of `src` (row i at src + i * src_stride, the
    // buffer ending at src_end) into rows of `dst` spaced out_row bytes. With
    // `slots`, only rows with a slot run, each into its slot.
    auto horizontal = [&](const std::uint8_t* src, const std::uint8_t* src_end, std::size_t src_stride,
                          std::size_t rows, std::uint8_t* dst, const std::uint32_t* slots) -> bool {
        for (std::size_t r = 0; r < rows; ++r) {
            std::size_t slot = r;
            if (slots != nullptr) {
                // Rows that no vertical output reads are skipped, and the others are written to
                // their compacted slot.
                if (slots[r] == resize_detail::kUnusedRow) continue;
                slot = slots[r];
            }
            const std::uint8_t* row = src + r * src_stride;
            std::uint8_t* out = dst + slot * out_row;
            if (!vector) {
                horizontal_row_scalar(row, out, horizontal_, channels);
                continue;
            }
            // src_end - row is what the buffer holds from this row on, so the last rows of a
            // tightly sized source take the copy.
            if (reach > static_cast<std::size_t>(src_end - row)) {
                // The vector loads would run past the buffer: use a padded copy.
                const std::size_t padded = reach > in_row ? reach : in_row;
                // edge_row_ only grows; resize drops it after the call if it is oversized.
                if (edge_row_.size() < padded && !grow(edge_row_, padded)) return false;
                std::memcpy(edge_row_.data(), row, in_row);
                // The tail past the row is zeroed so the extra bytes that vector loads pick up
                // have defined values.
                std::memset(edge_row_.data() + in_row, 0, edge_row_.size() - in_row);
                row = edge_row_.data();
            }
            if (wide_horizontal) {
                resize_detail::horizontal_row_avx512(row, out, horizontal_);
            } else if (channels == 3) {
                resize_detail::horizontal_row_rgb_avx2(row, out, horizontal_);
            } else {
                resize_detail::horizontal_row_gray_avx2(row, out, horizontal_);
            }
        }
        return true;
    };
    // Vertical pass: every output row from rows of `src` spaced `stride` bytes,
    // `row_bytes` wide; source row r is row r of `src`, or row slots[r].
    auto vertical = [&](const std::uint8_t* src, std::size_t stride, const std::uint32_t* slots, std::size_t row_bytes,
                        std::uint8_t* dst) {
        for (std::uint32_t y = 0; y < out_h; ++y) {
            const std::uint32_t r = vertical_.start[y];
            // Compacted slots are consecutive for an output's rows, so stepping by `stride` from
            // slots[r] finds every tap row.
            const std::uint8_t* first = src + static_cast<std::size_t>(slots != nullptr ? slots[r] : r) * stride;
            const std::int16_t* c = vertical_.coefficients.data() + y * vertical_.stride;
            std::uint8_t* d = dst + y * row_bytes;
            if (vector) {
                vertical_row(first, stride, c, vertical_.count[y], row_bytes, d);
            } else {
                vertical_row_scalar(first, stride, c, vertical_.count[y], row_bytes, d);
            }
        }
    };
    const std::uint8_t* source_end = source.data + source.size;
    const ResizeStatus no_memory{ResizeProblem::Failure, "row buffer allocation failed"};

    // With both axes identity, only the rows are copied, which drops the source's stride padding.
    if (horizontal_.identity && vertical_.identity) {
        for (std::uint32_t y = 0; y < out_h; ++y) {
            std::memcpy(target.data + y * out_row, source.data + y * src_stride, in_row);
        }
        return {};
    }
    // The height is unchanged, so each source row is resampled straight into its target row.
    if (vertical_.identity) {
        if (!horizontal(source.data, source_end, src_stride, in_h, target.data, nullptr)) return no_memory;
        return {};
    }
    // Here the vertical pass reads the source rows in place, at the source stride.
    if (horizontal_.identity) {
        vertical(source.data, src_stride, nullptr, out_row, target.data);
        return {};
    }
    if (vertical_first(channels)) {
        // One output row at a time: its vertical sums go to a single padded row
        // (ours, so vector loads never need the edge copy) that the horizontal
        // pass reads while it is still in the cache.
        const std::size_t needed = in_row + reach + 32;
        if (rows_.size() < needed && !grow(rows_, needed)) return no_memory;
        std::uint8_t* row = rows_.data();
        for (std::uint32_t y = 0; y < out_h; ++y) {
            const std::uint8_t* first = source.data + static_cast<std::size_t>(vertical_.start[y]) * src_stride;
            const std::int16_t* c = vertical_.coefficients.data() + y * vertical_.stride;
            if (vector) {
                vertical_row(first, src_stride, c, vertical_.count[y], in_row, row);
            } else {
                vertical_row_scalar(first, src_stride, c, vertical_.count[y], in_row, row);
            }
            // The single vertical row is passed as a one-row source whose buffer ends at the end
            // of rows_.
            if (!horizontal(row, rows_.data() + rows_.size(), in_row, 1, target.data + y * out_row, nullptr)) {
                return no_memory;
            }
        }
        return {};
    }
    // Only the source rows some output row reads go through the horizontal pass;
    // consecutive taps stay consecutive in the compacted rows.
    const std::size_t needed = static_cast<std::size_t>(vertical_.used_rows) * out_row;
    if (rows_.size() < needed && !grow(rows_, needed)) return no_memory;
    if (!horizontal(source.data, source_end, src_stride, in_h, rows_.data(), vertical_.slot.data())) return no_memory;
    // The vertical pass then reads those compacted rows at a stride of out_row, mapping source
    // rows through the slots.
    vertical(rows_.data(), out_row, vertical_.slot.data(), out_row, target.data);
    return {};
}

bool Resizer::vertical_first(std::size_t channels) const {
    // Pass order by estimated cost (from the tables only, never from the CPU,
    // so every path computes the same bytes): a horizontal output costs about
    // 1.1 + 0.17 * taps units, a vertical byte 0.05 * taps.
    auto mean_taps = [](const AxisTable& t) {
        double total = 0.0;
        for (std::uint32_t i = 0; i < t.out_size; ++i) total += t.count[i];
        // out_size is never zero here, because check_image refused empty images.
        return total / static_cast<double>(t.out_size);
    };
    const double h_unit = 1.1 + 0.17 * mean_taps(horizontal_);
    const double v_unit = 0.05 * mean_taps(vertical_);
    const double out_w = horizontal_.out_size, out_h = vertical_.out_size;
    const double in_w = horizontal_.in_size;
    const double c = static_cast<double>(channels);
    const double h_first = vertical_.used_rows * out_w * h_unit + out_h * out_w * c * v_unit;
    const double v_first = out_h * in_w * c * v_unit + out_h * out_w * h_unit;
    return v_first < h_first;
}

namespace resize_detail {

// The reference sums: each product is a byte times an int16, so the i32 sums of the vector kernels
// must equal these exactly for the output bytes to match. round_to_u8 then adds the bias, shifts
// and clamps to 0..255.
void horizontal_row_scalar(const std::uint8_t* src, std::uint8_t* dst, const AxisTable& table, std::size_t channels) {
    const std::uint32_t out = table.out_size;
    if (channels == 3) {
        for (std::uint32_t x = 0; x < out; ++x) {
            const std::uint8_t* p = src + 3 * static_cast<std::size_t>(table.start[x]);
            const std::int16_t* c = table.coefficients.data() + x * table.stride;
            std::int32_t s0 = 0, s1 = 0, s2 = 0;
            for (std::uint32_t k = 0; k < table.count[x]; ++k) {
                s0 += p[3 * k] * c[k];
                s1 += p[3 * k + 1] * c[k];
                s2 += p[3 * k + 2] * c[k];
            }
            dst[3 * x] = round_to_u8(s0);
            dst[3 * x + 1] = round_to_u8(s1);
            dst[3 * x + 2] = round_to_u8(s2);
        }
        return;
    }
    for (std::uint32_t x = 0; x < out; ++x) {
        const std::uint8_t* p = src + table.start[x];
        const std::int16_t* c = table.coefficients.data() + x * table.stride;
        std::int32_t s = 0;
        for (std::uint32_t k = 0; k < table.count[x]; ++k) s += p[k] * c[k];
        dst[x] = round_to_u8(s);
    }
}

void vertical_row_scalar(const std::uint8_t* first, std::size_t stride, const std::int16_t* coefficients,
                         std::uint32_t count, std::size_t row_bytes, std::uint8_t* dst) {
    // Each column j is summed over `count` rows spaced `stride` bytes apart, using one weight per
    // row.
    for (std::size_t j = 0; j < row_bytes; ++j) {
        std::int32_t s = 0;
        const std::uint8_t* p = first + j;
        for (std::uint32_t k = 0; k < count; ++k) s += p[k * stride] * coefficients[k];
        dst[j] = round_to_u8(s);
    }
}

}  // namespace resize_detail

}  // namespace augment
