// Separable Q8 Gaussian blur. Horizontal sums go to u16 scratch rows (exact:
// at most 255 * 256), kept in a ring of as many rows as the kernel has taps so
// that both passes work on cache-resident rows; the vertical pass rounds the
// 2^16-scaled sums back to bytes. Borders read reflect-101 through precomputed
// index maps; the interior of each pass runs the vector bodies when enabled.
// With the x86 multiply-add bodies the rows are stored in interleaved pairs
// instead (blur_paired), which the vertical pass weights two at a time.
#include "kernels/blur/gaussian_blur.hpp"

#include <algorithm>
#include <cstdint>

#include "buffers.hpp"
#include "kernels/blur/blur_simd.hpp"
#include "kernels/pad/mirror.hpp"
#include "kernels/blur/row_pairs.hpp"
#include "kernels/simd/weighted_rows.hpp"
#include "kernels/simd/vector_switch.hpp"

namespace augment {

namespace {

struct BlurGeometry {
    std::size_t height = 0, width = 0, channels = 0;
    std::size_t row_length = 0;  // width * channels
    std::size_t samples = 0;     // height * row_length
};

// Checks sizes and grows the scratch; `mismatch` is the message for a raster of the wrong length.
Result<BlurGeometry> prepare(std::span<const std::uint8_t> raster, std::size_t height, std::size_t width,
                             std::size_t channels, std::vector<std::uint16_t>& scratch, const char* mismatch) {
    BlurGeometry g{height, width, channels, 0, 0};
    std::uint64_t row_length = 0;
    std::uint64_t samples = 0;
    if (!checked_mul(width, channels, row_length) || !checked_mul(row_length, height, samples)) {
        return CoreError::invalid("image dimensions overflow");
    }
    if (channels == 0 || raster.size() != samples) return CoreError::internal(mismatch);
    g.row_length = row_length;
    g.samples = samples;
    if (scratch.size() < samples && !try_resize(scratch, samples)) {
        return CoreError::internal("blur workspace allocation failed");
    }
    return g;
}

bool valid_kernel(std::span<const std::uint16_t> kernel) {
    if (kernel.empty() || kernel.size() % 2 == 0) return false;
    std::uint64_t sum = 0;
    for (std::uint16_t k : kernel) sum += k;
    return sum == 256;
}

bool is_symmetric(std::span<const std::uint16_t> kernel) {
    for (std::size_t a = 0, b = kernel.size() - 1; a < b; ++a, --b) {
        if (kernel[a] != kernel[b]) return false;
    }
    return true;
}

// Scalar reference of one interior horizontal sum.
inline std::uint16_t horizontal_sum(const std::uint8_t* p, std::size_t stride, const std::uint16_t* kernel,
                                    std::size_t taps) {
    std::uint16_t acc = 0;
    for (std::size_t j = 0; j < taps; ++j) acc = static_cast<std::uint16_t>(acc + kernel[j] * p[j * stride]);
    return acc;
}

inline std::uint8_t vertical_round(std::uint32_t acc) {
    const std::uint32_t v = (acc + 32768u) >> 16;
    return static_cast<std::uint8_t>(v > 255u ? 255u : v);
}

// Interior sums of one row, byte positions [begin, end).
void horizontal_interior(const std::uint8_t* row, std::uint16_t* out, std::size_t begin, std::size_t end,
                         std::size_t stride, std::span<const std::uint16_t> kernel, bool symmetric, bool vector) {
    const std::size_t r = kernel.size() / 2;
    std::size_t i = begin;
    if (vector && end > begin) {
        i = blur_simd::horizontal_interior(row, out, begin, end, stride, kernel.data(), kernel.size(), symmetric);
    }
    for (; i < end; ++i) out[i] = horizontal_sum(row + i - r * stride, stride, kernel.data(), kernel.size());
}

// The part of a row's interior a horizontal pass computes: all of it, or,
// when the middle is summed elsewhere, the positions below `low_end` and
// from `high_begin` on.
struct InteriorPart {
    std::size_t low_end = SIZE_MAX, high_begin = SIZE_MAX;
};

void horizontal_interior_part(const std::uint8_t* row, std::uint16_t* out, std::size_t begin, std::size_t end,
                              std::size_t stride, std::span<const std::uint16_t> kernel, bool symmetric, bool vector,
                              InteriorPart part) {
    if (part.low_end >= part.high_begin) {
        horizontal_interior(row, out, begin, end, stride, kernel, symmetric, vector);
        return;
    }
    horizontal_interior(row, out, begin, std::min(end, part.low_end), stride, kernel, symmetric, vector);
    horizontal_interior(row, out, std::max(begin, part.high_begin), end, stride, kernel, symmetric, vector);
}

void vertical_row(const std::uint16_t* const* rows, std::span<const std::uint16_t> kernel, bool symmetric,
                  std::uint8_t* dst, std::size_t length, bool vector) {
    std::size_t i = 0;
    if (vector) {
        // The weights sum to 256 (checked by blur) and the rows hold horizontal sums.
        i = kernels::weighted_rows_to_bytes(rows, kernel.data(), kernel.size(), dst, length);
        if (i == 0) i = blur_simd::vertical_rows(rows, kernel.data(), kernel.size(), symmetric, dst, length);
    }
    for (; i < length; ++i) {
        std::uint32_t acc = 0;
        for (std::size_t j = 0; j < kernel.size(); ++j) acc += static_cast<std::uint32_t>(kernel[j]) * rows[j][i];
        dst[i] = vertical_round(acc);
    }
}

// Reflect-101 map of positions -r .. length + r - 1 of one axis.
bool reflect_map(std::vector<std::size_t>& map, std::size_t length, std::size_t r) {
    if (!try_resize(map, length + 2 * r)) return false;
    for (std::size_t p = 0; p < map.size(); ++p) {
        // Positions inside the axis map to themselves; only the margins divide.
        map[p] = p >= r && p - r < length ? p - r
                                          : static_cast<std::size_t>(kernels::border::mirror(
                                                static_cast<std::int64_t>(p) - static_cast<std::int64_t>(r),
                                                static_cast<std::int64_t>(length)));
    }
    return true;
}

// Horizontal sums of one row for any kernel length; the border columns read
// through the reflect-101 map of the columns.
struct RowSums {
    const BlurGeometry& g;
    std::span<const std::uint16_t> kernel;
    const std::vector<std::size_t>& columns;
    bool symmetric, vector;

    void operator()(const std::uint8_t* row, std::uint16_t* out, InteriorPart part = {}) const {
        const std::size_t taps = kernel.size();
        const std::size_t r = taps / 2;
        const std::size_t c = g.channels;
        // Columns whose taps all fall inside the row form the interior.
        const std::size_t interior_begin = std::min(r, g.width);
        const std::size_t interior_end = g.width > r ? std::max(g.width - r, interior_begin) : interior_begin;
        auto border = [&](std::size_t x) {
            for (std::size_t ch = 0; ch < c; ++ch) {
                std::uint16_t acc = 0;
                for (std::size_t j = 0; j < taps; ++j) {
                    acc = static_cast<std::uint16_t>(acc + kernel[j] * row[columns[x + j] * c + ch]);
                }
                out[x * c + ch] = acc;
            }
        };
        // Interior first, as in horizontal_5: the borders then read cached bytes.
        horizontal_interior_part(row, out, interior_begin * c, interior_end * c, c, kernel, symmetric, vector, part);
        for (std::size_t x = 0; x < interior_begin; ++x) border(x);
        for (std::size_t x = interior_end; x < g.width; ++x) border(x);
    }
};

// `src` and `dst` are the same raster (in place) or two rasters of equal size.
Status blur_general(const std::uint8_t* src, std::uint8_t* dst, const BlurGeometry& g,
                    std::span<const std::uint16_t> kernel,
                    std::vector<std::uint16_t>& scratch) {
    const std::size_t taps = kernel.size();
    const std::size_t r = taps / 2;
    const bool vector = simd::vector_paths_enabled();
    const bool symmetric = is_symmetric(kernel);
    // Reflect-101 maps of both axes, and the row pointers of one output row.
    std::vector<std::size_t> columns, rows;
    std::vector<const std::uint16_t*> row_ptrs;
    if (!reflect_map(columns, g.width, r) || !reflect_map(rows, g.height, r) || !try_resize(row_ptrs, taps)) {
        return CoreError::internal("blur workspace allocation failed");
    }
    const RowSums horizontal_sums{g, kernel, columns, symmetric, vector};
    // Horizontal sums live in a ring of `taps` scratch rows (row s in slot
    // s mod taps) while the vertical pass follows r rows behind: an output row
    // reads rows [y - r, y + r] clamped to the raster (one reflection suffices
    // when H > taps), which are distinct slots. Source row y + r is summed
    // before row y is overwritten, and rows below are untouched, so the pass
    // stays in place. Rasters of at most `taps` rows are summed whole first.
    const bool ring = g.height > taps;
    std::uint16_t* tmp = scratch.data();
    auto slot = [&](std::size_t s) { return tmp + (ring ? s % taps : s) * g.row_length; };
    std::size_t summed = 0;  // rows [0, summed) have their horizontal sums
    for (std::size_t y = 0; y < g.height; ++y) {
        const std::size_t need = ring ? std::min(g.height, y + r + 1) : g.height;
        for (; summed < need; ++summed) horizontal_sums(src + summed * g.row_length, slot(summed));
        for (std::size_t j = 0; j < taps; ++j) row_ptrs[j] = slot(rows[y + j]);
        vertical_row(row_ptrs.data(), kernel, symmetric, dst + y * g.row_length, g.row_length, vector);
    }
    return ok_status();
}

// Horizontal pass of the five-tap path for one row, border columns written out.
Status horizontal_5(const std::uint8_t* row, std::uint16_t* out, std::size_t width, std::size_t c,
                    std::span<const std::uint16_t> k, bool symmetric, bool vector, InteriorPart part = {}) {
    if (width < 5 || k.size() != 5) return CoreError::internal("invalid horizontal blur kernel span");
    // The interior first: it streams the row into the cache, where the border
    // columns then find its two ends (read first, they wait for memory).
    horizontal_interior_part(row, out, 2 * c, (width - 2) * c, c, k, symmetric, vector, part);
    const std::uint32_t k0 = k[0], k1 = k[1], k2 = k[2], k3 = k[3], k4 = k[4];
    const std::size_t last = width - 1;
    for (std::size_t ch = 0; ch < c; ++ch) {
        auto p = [&](std::size_t x) -> std::uint32_t { return row[x * c + ch]; };
        out[ch] = static_cast<std::uint16_t>((k0 + k4) * p(2) + (k1 + k3) * p(1) + k2 * p(0));
        out[c + ch] = static_cast<std::uint16_t>(k3 * p(2) + (k0 + k2) * p(1) + k1 * p(0) + k4 * p(3));
        out[(last - 1) * c + ch] =
            static_cast<std::uint16_t>(k1 * p(last - 2) + (k4 + k2) * p(last - 1) + k3 * p(last) + k0 * p(last - 3));
        out[last * c + ch] = static_cast<std::uint16_t>((k0 + k4) * p(last - 2) + (k1 + k3) * p(last - 1) + k2 * p(last));
    }
    return ok_status();
}

// Border rows of the five-tap vertical pass: rows a..e weighted by w0..w4 after folding the reflection
// (the folded weights still sum to 256, so the multiply-add bodies apply).
void vertical_5_border(const std::uint16_t* const* rows, const std::uint16_t* w, std::size_t count,
                       std::uint8_t* dst, std::size_t length, bool vector) {
    const std::size_t done = vector ? kernels::weighted_rows_to_bytes(rows, w, count, dst, length) : 0;
    for (std::size_t i = done; i < length; ++i) {
        std::uint32_t acc = 0;
        for (std::size_t j = 0; j < count; ++j) acc += w[j] * rows[j][i];
        dst[i] = vertical_round(acc);
    }
}

Status blur_5(const std::uint8_t* src, std::uint8_t* dst, const BlurGeometry& g, std::span<const std::uint16_t> k,
              std::vector<std::uint16_t>& scratch) {
    const bool vector = simd::vector_paths_enabled();
    const bool symmetric = is_symmetric(k);
    const std::size_t len = g.row_length;
    // A ring of five scratch rows (row s in slot s mod 5), as in blur_general:
    // row y + 2 is summed just before output row y overwrites row y.
    std::uint16_t* tmp = scratch.data();
    auto row = [&](std::size_t y) -> std::uint16_t* { return tmp + (y % 5) * len; };
    auto horizontal = [&](std::size_t y) {
        return horizontal_5(src + y * len, row(y), g.width, g.channels, k, symmetric, vector);
    };
    for (std::size_t y = 0; y < 4; ++y) AUGMENT_TRY(horizontal(y));
    // Folded weights are at most 256.
    const std::uint16_t k0 = k[0], k1 = k[1], k2 = k[2], k3 = k[3], k4 = k[4];
    const auto sum = [](std::uint16_t a, std::uint16_t b) { return static_cast<std::uint16_t>(a + b); };
    const std::size_t last = g.height - 1;
    {
        const std::uint16_t* r0[3] = {row(2), row(1), row(0)};
        const std::uint16_t w0[3] = {sum(k0, k4), sum(k1, k3), k2};
        vertical_5_border(r0, w0, 3, dst, len, vector);
        const std::uint16_t* r1[4] = {row(2), row(1), row(0), row(3)};
        const std::uint16_t w1[4] = {k3, sum(k0, k2), k1, k4};
        vertical_5_border(r1, w1, 4, dst + len, len, vector);
    }
    for (std::size_t y = 2; y + 2 < g.height; ++y) {
        AUGMENT_TRY(horizontal(y + 2));
        const std::uint16_t* rows[5] = {row(y - 2), row(y - 1), row(y), row(y + 1), row(y + 2)};
        vertical_row(rows, k, symmetric, dst + y * len, len, vector);
    }
    {
        const std::uint16_t* r1[4] = {row(last - 2), row(last - 1), row(last), row(last - 3)};
        const std::uint16_t w1[4] = {k1, sum(k4, k2), k3, k0};
        vertical_5_border(r1, w1, 4, dst + (last - 1) * len, len, vector);
        const std::uint16_t* r0[3] = {row(last - 2), row(last - 1), row(last)};
        const std::uint16_t w0[3] = {sum(k0, k4), sum(k1, k3), k2};
        vertical_5_border(r0, w0, 3, dst + last * len, len, vector);
    }
    return ok_status();
}

// The vector levels with stored row pairs (any kernel length): each pair of
// horizontal-sum rows is interleaved once, and an output row weights the
// pairs covering its taps, the reflection folded into the weights (which
// still sum to 256). Pairs live in a ring of r + 1 slots, pair q in slot
// q mod (r + 1): output row y reads pairs (y - r) / 2 .. (y + r) / 2, and the
// pair that takes a slot next is built only once the row that last read it
// is written. Building pair (y + r) / 2 sums source rows up to y + r + 1,
// below row y, so the pass stays in place. Rasters of at most `taps` rows are
// paired whole first.
Status blur_paired(const std::uint8_t* src, std::uint8_t* dst, const BlurGeometry& g,
                   std::span<const std::uint16_t> kernel, std::vector<std::uint16_t>& scratch, bool allow_five,
                   std::size_t block) {
    const std::size_t taps = kernel.size();
    const std::size_t r = taps / 2;
    const std::size_t len = g.row_length;
    const bool vector = simd::vector_paths_enabled();
    const bool symmetric = is_symmetric(kernel);
    const bool ring = g.height > taps;
    const std::size_t pair_total = (g.height + 1) / 2;
    const std::size_t slots = ring ? r + 1 : pair_total;
    const std::size_t entries = kernels::row_pair_entries(len, block);
    std::uint64_t needed = 0;
    if (!checked_mul(slots, entries, needed) || !checked_add(needed, 2 * std::uint64_t{len}, needed)) {
        return CoreError::invalid("image dimensions overflow");
    }
    std::vector<std::size_t> columns, rows;
    std::vector<std::uint16_t> row_weights;
    std::vector<const std::uint16_t*> pair_ptrs;
    std::vector<std::uint32_t> pair_weights;
    const std::size_t window = ring ? taps : g.height;  // rows one output row can read
    const bool five = allow_five && taps == 5 && g.width > 4;
    if ((scratch.size() < needed && !try_resize(scratch, needed)) || (!five && !reflect_map(columns, g.width, r)) ||
        !reflect_map(rows, g.height, r) || !try_resize(row_weights, window + 1) ||
        !try_resize(pair_ptrs, window / 2 + 2) || !try_resize(pair_weights, window / 2 + 2)) {
        return CoreError::internal("blur workspace allocation failed");
    }
    const RowSums horizontal_sums{g, kernel, columns, symmetric, vector};
    auto horizontal = [&](std::size_t y, std::uint16_t* out, InteriorPart part) -> Status {
        if (five) return horizontal_5(src + y * len, out, g.width, g.channels, kernel, symmetric, vector, part);
        horizontal_sums(src + y * len, out, part);
        return ok_status();
    };
    const std::size_t blocks = kernels::row_pair_blocks(len, block);
    const kernels::PairSums pair_sums(len, g.channels, kernel.data(), taps, block);
    std::uint16_t* sums = scratch.data();  // two rows of horizontal sums
    std::uint16_t* pairs = sums + 2 * len;
    auto slot = [&](std::size_t q) { return pairs + (ring ? q % slots : q) * entries; };
    std::size_t built = 0;  // pairs [0, built) are stored
    auto build_until = [&](std::size_t end) -> Status {
        for (; built < end; ++built) {
            const std::size_t a = 2 * built;
            const bool second = a + 1 < g.height;
            const std::uint8_t* source_b = second ? src + (a + 1) * len : nullptr;
            std::uint16_t* pair = slot(built);
            // The middle blocks straight from the bytes; the blocks that reach
            // the reflected borders from whole sums.
            kernels::PairBlocks middle = pair_sums.blocks();
            pair_sums.store(src + a * len, source_b, pair);
            if (middle.first == 0 && middle.last == blocks) continue;
            InteriorPart part;
            if (middle.first < middle.last) {
                // Spans of at least kSpan sums past the border columns let the
                // edges run the vector bodies.
                constexpr std::size_t kSpan = 32;
                const std::size_t reach = r * g.channels;
                part.low_end = std::max(middle.first * block, reach + kSpan);
                const std::size_t high = kernels::row_pair_block_start(middle.last, len, block);
                part.high_begin = std::min(high, len > reach + kSpan ? len - reach - kSpan : 0);
            } else {
                middle = {blocks, blocks};
            }
            AUGMENT_TRY(horizontal(a, sums, part));
            if (second) AUGMENT_TRY(horizontal(a + 1, sums + len, part));
            const std::uint16_t* sums_b = second ? sums + len : nullptr;
            kernels::store_row_pair(sums, sums_b, pair, len, block, 0, middle.first);
            kernels::store_row_pair(sums, sums_b, pair, len, block, middle.last, blocks);
        }
        return ok_status();
    };
    if (!ring) AUGMENT_TRY(build_until(pair_total));
    // Rows whose taps all fall inside the raster weight the pairs from
    // (y - r) / 2 on with the kernel itself, shifted by one row when y - r is
    // odd: two patterns of pair offsets and weights, computed once.
    struct Pattern {
        std::size_t count = 0;
        std::vector<std::size_t> offsets;
        std::vector<std::uint32_t> weights;
    } patterns[2];
    for (std::size_t parity = 0; parity < 2; ++parity) {
        Pattern& pattern = patterns[parity];
        if (!try_resize(pattern.offsets, r + 2) || !try_resize(pattern.weights, r + 2)) {
            return CoreError::internal("blur workspace allocation failed");
        }
        auto tap = [&](std::size_t row) -> std::uint32_t {  // row relative to y - r - parity
            return row >= parity && row - parity < taps ? kernel[row - parity] : 0u;
        };
        for (std::size_t d = 0; 2 * d < taps + parity; ++d) {
            const std::uint32_t w = tap(2 * d + 1) << 16 | tap(2 * d);
            if (w == 0) continue;  // zero taps of a narrow kernel
            pattern.offsets[pattern.count] = d;
            pattern.weights[pattern.count] = w;
            ++pattern.count;
        }
    }
    // Inner rows y and y + 1 with y - r even read the same r + 1 pairs, from
    // (y - r) / 2 on: y with the kernel's taps paired from the first, y + 1
    // shifted by one row. Both weight lists keep their zero pairs.
    std::vector<std::uint32_t> both[2];
    for (std::size_t parity = 0; parity < 2; ++parity) {
        if (!try_resize(both[parity], r + 1)) return CoreError::internal("blur workspace allocation failed");
        auto tap = [&](std::size_t row) -> std::uint32_t {
            return row >= parity && row - parity < taps ? kernel[row - parity] : 0u;
        };
        for (std::size_t d = 0; d <= r; ++d) both[parity][d] = tap(2 * d + 1) << 16 | tap(2 * d);
    }
    // Slot of the first pair an inner row reads, advanced row by row (no
    // division per row).
    std::size_t first_pair = SIZE_MAX, first_slot = 0;
    for (std::size_t y = 0; y < g.height; ++y) {
        std::uint8_t* out = dst + y * len;
        if (ring && y >= r && y + r < g.height) {
            const Pattern& pattern = patterns[(y - r) % 2];
            const std::size_t first = (y - r) / 2;
            if (first != first_pair) {
                const bool next = first_pair != SIZE_MAX && first_pair + 1 == first;
                first_slot = next ? (first_slot + 1 == slots ? 0 : first_slot + 1) : first % slots;
                first_pair = first;
            }
            AUGMENT_TRY(build_until((y + r) / 2 + 1));
            if ((y - r) % 2 == 0 && y + 1 + r < g.height) {
                for (std::size_t d = 0; d <= r; ++d) {
                    std::size_t index = first_slot + d;  // d is below `slots`
                    if (index >= slots) index -= slots;
                    pair_ptrs[d] = pairs + index * entries;
                }
                kernels::paired_rows_to_bytes_twice(pair_ptrs.data(), both[0].data(), both[1].data(), r + 1, out,
                                                    out + len, len, block);
                ++y;  // written with row y
                continue;
            }
            for (std::size_t p = 0; p < pattern.count; ++p) {
                std::size_t index = first_slot + pattern.offsets[p];  // offsets are below `slots`
                if (index >= slots) index -= slots;
                pair_ptrs[p] = pairs + index * entries;
            }
            kernels::paired_rows_to_bytes(pair_ptrs.data(), pattern.weights.data(), pattern.count, out, len, block);
            continue;
        }
        // Near the top and bottom, the reflection folds taps onto the same rows.
        std::size_t low = g.height, high = 0;
        for (std::size_t j = 0; j < taps; ++j) {
            low = std::min(low, rows[y + j]);
            high = std::max(high, rows[y + j]);
        }
        std::fill(row_weights.begin(), row_weights.begin() + (high - low + 1), std::uint16_t{0});
        for (std::size_t j = 0; j < taps; ++j) {
            row_weights[rows[y + j] - low] = static_cast<std::uint16_t>(row_weights[rows[y + j] - low] + kernel[j]);
        }
        AUGMENT_TRY(build_until(high / 2 + 1));
        auto weight = [&](std::size_t row) -> std::uint32_t {
            return row >= low && row <= high ? row_weights[row - low] : 0u;
        };
        std::size_t count = 0;
        for (std::size_t q = low / 2; q <= high / 2; ++q) {
            const std::uint32_t w = weight(2 * q + 1) << 16 | weight(2 * q);
            if (w == 0) continue;
            pair_ptrs[count] = slot(q);
            pair_weights[count] = w;
            ++count;
        }
        kernels::paired_rows_to_bytes(pair_ptrs.data(), pair_weights.data(), count, out, len, block);
    }
    return ok_status();
}

Status blur(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::size_t height, std::size_t width,
            std::size_t channels, std::span<const std::uint16_t> kernel, std::vector<std::uint16_t>& scratch,
            bool allow_five) {
    if (!valid_kernel(kernel)) return CoreError::internal("invalid blur kernel");
    const bool five = allow_five && kernel.size() == 5 && height > 4 && width > 4;
    const char* mismatch = five ? "5x5 blur requires matching raster buffers and five weights"
                                : "blur requires matching raster buffers";
    auto geometry = prepare(src, height, width, channels, scratch, mismatch);
    if (!geometry.ok()) return geometry.take_error();
    const BlurGeometry& g = geometry.value();
    if (dst.size() != src.size()) return CoreError::internal(mismatch);
    if (g.samples == 0) return ok_status();
    const std::size_t block = simd::vector_paths_enabled() ? kernels::row_pair_block(g.row_length) : 0;
    if (block != 0) {
        return blur_paired(src.data(), dst.data(), g, kernel, scratch, allow_five, block);
    }
    return five ? blur_5(src.data(), dst.data(), g, kernel, scratch)
                : blur_general(src.data(), dst.data(), g, kernel, scratch);
}

}  // namespace

Status gaussian_blur_in_place(std::span<std::uint8_t> raster, std::size_t height, std::size_t width,
                              std::size_t channels, std::span<const std::uint16_t> kernel,
                              std::vector<std::uint16_t>& scratch) {
    return blur(raster, raster, height, width, channels, kernel, scratch, true);
}

Status gaussian_blur_into(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::size_t height,
                          std::size_t width, std::size_t channels, std::span<const std::uint16_t> kernel,
                          std::vector<std::uint16_t>& scratch) {
    return blur(src, dst, height, width, channels, kernel, scratch, true);
}

Status gaussian_blur_general_in_place(std::span<std::uint8_t> raster, std::size_t height, std::size_t width,
                                      std::size_t channels, std::span<const std::uint16_t> kernel,
                                      std::vector<std::uint16_t>& scratch) {
    return blur(raster, raster, height, width, channels, kernel, scratch, false);
}

Status vertical_5x5(std::span<const std::uint16_t> scratch, std::span<std::uint8_t> dst, std::size_t row,
                    std::size_t row_length, std::span<const std::uint16_t> weights) {
    std::uint64_t scratch_end = 0;
    std::uint64_t dst_end = 0;
    if (weights.size() != 5 || row < 2 || !checked_mul(row + 3, row_length, scratch_end) ||
        !checked_mul(row + 1, row_length, dst_end) || scratch_end > scratch.size() || dst_end > dst.size()) {
        return CoreError::internal("invalid vertical blur kernel span");
    }
    const std::uint16_t* rows[5];
    for (std::size_t j = 0; j < 5; ++j) rows[j] = scratch.data() + (row - 2 + j) * row_length;
    vertical_row(rows, weights, is_symmetric(weights), dst.data() + row * row_length, row_length,
                 simd::vector_paths_enabled());
    return ok_status();
}

}  // namespace augment
