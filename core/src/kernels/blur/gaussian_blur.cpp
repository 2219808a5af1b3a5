// Separable Q8 Gaussian blur. Horizontal sums go to u16 scratch rows (exact:
// at most 255 * 256), kept in a ring of as many rows as the kernel has taps so
// that both passes work on cache-resident rows; the vertical pass rounds the
// 2^16-scaled sums back to bytes. Borders read reflect-101 through precomputed index maps; the
// interior of each pass runs the vector bodies when enabled.
#include "kernels/blur/gaussian_blur.hpp"

#include <algorithm>

#include "buffers.hpp"
#include "kernels/blur/blur_simd.hpp"
#include "kernels/simd/weighted_rows.hpp"
#include "kernels/simd/vector_switch.hpp"

namespace augment {

namespace {

// refl(n, L) for the reflect-101 border.
std::size_t reflect101(std::int64_t n, std::int64_t length) {
    if (length == 1) return 0;
    const std::int64_t period = 2 * length - 2;
    std::int64_t m = n % period;
    if (m < 0) m += period;
    return static_cast<std::size_t>(m < length ? m : period - m);
}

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

// `src` and `dst` are the same raster (in place) or two rasters of equal size.
Status blur_general(const std::uint8_t* src, std::uint8_t* dst, const BlurGeometry& g,
                    std::span<const std::uint16_t> kernel,
                    std::vector<std::uint16_t>& scratch) {
    const std::size_t taps = kernel.size();
    const std::size_t r = taps / 2;
    const std::size_t c = g.channels;
    const bool vector = simd::vector_paths_enabled();
    const bool symmetric = is_symmetric(kernel);
    // Reflect-101 maps for positions -r .. L + r - 1 of each axis, and the row pointers of one output row.
    std::vector<std::size_t> columns, rows;
    std::vector<const std::uint16_t*> row_ptrs;
    if (!try_resize(columns, g.width + 2 * r) || !try_resize(rows, g.height + 2 * r) ||
        !try_resize(row_ptrs, taps)) {
        return CoreError::internal("blur workspace allocation failed");
    }
    for (std::size_t p = 0; p < columns.size(); ++p) {
        columns[p] = reflect101(static_cast<std::int64_t>(p) - static_cast<std::int64_t>(r), g.width);
    }
    for (std::size_t p = 0; p < rows.size(); ++p) {
        rows[p] = reflect101(static_cast<std::int64_t>(p) - static_cast<std::int64_t>(r), g.height);
    }
    // Columns whose taps all fall inside the row form the interior.
    const std::size_t interior_begin = std::min(r, g.width);
    const std::size_t interior_end = g.width > r ? std::max(g.width - r, interior_begin) : interior_begin;
    // Horizontal sums live in a ring of `taps` scratch rows (row s in slot
    // s mod taps) while the vertical pass follows r rows behind: an output row
    // reads rows [y - r, y + r] clamped to the raster (one reflection suffices
    // when H > taps), which are distinct slots. Source row y + r is summed
    // before row y is overwritten, and rows below are untouched, so the pass
    // stays in place. Rasters of at most `taps` rows are summed whole first.
    const bool ring = g.height > taps;
    std::uint16_t* tmp = scratch.data();
    auto slot = [&](std::size_t s) { return tmp + (ring ? s % taps : s) * g.row_length; };
    auto horizontal = [&](std::size_t y) {
        const std::uint8_t* row = src + y * g.row_length;
        std::uint16_t* out = slot(y);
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
        horizontal_interior(row, out, interior_begin * c, interior_end * c, c, kernel, symmetric, vector);
        for (std::size_t x = 0; x < interior_begin; ++x) border(x);
        for (std::size_t x = interior_end; x < g.width; ++x) border(x);
    };
    std::size_t summed = 0;  // rows [0, summed) have their horizontal sums
    for (std::size_t y = 0; y < g.height; ++y) {
        const std::size_t need = ring ? std::min(g.height, y + r + 1) : g.height;
        for (; summed < need; ++summed) horizontal(summed);
        for (std::size_t j = 0; j < taps; ++j) row_ptrs[j] = slot(rows[y + j]);
        vertical_row(row_ptrs.data(), kernel, symmetric, dst + y * g.row_length, g.row_length, vector);
    }
    return ok_status();
}

// Horizontal pass of the five-tap path for one row, border columns written out.
Status horizontal_5(const std::uint8_t* row, std::uint16_t* out, std::size_t width, std::size_t c,
                    std::span<const std::uint16_t> k, bool symmetric, bool vector) {
    if (width < 5 || k.size() != 5) return CoreError::internal("invalid horizontal blur kernel span");
    // The interior first: it streams the row into the cache, where the border
    // columns then find its two ends (read first, they wait for memory).
    horizontal_interior(row, out, 2 * c, (width - 2) * c, c, k, symmetric, vector);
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
