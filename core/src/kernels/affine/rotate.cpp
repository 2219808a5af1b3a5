// Affine warp of images (Affine, RandomRotation): nearest, and bilinear with a
// 16.16 fixed-point walk over each row's interior plus a border path.
#include <cmath>
#include <limits>

#include "kernels/affine/affine_coefficients.hpp"
#include "kernels/affine/affine_positions.hpp"
#include "kernels/affine/rotate.hpp"
#include "kernels/remap/bilinear_avx2.hpp"
#include "kernels/remap/bilinear_avx512.hpp"
#include "kernels/remap/remap.hpp"
#include "kernels/remap/remap_common.hpp"
#include "kernels/simd/scalar_math.hpp"
#include "kernels/vector_paths.hpp"

namespace augment {

namespace {

using kernels::affine::AffineCoefficients;
using kernels::remap::Border;
using kernels::remap::Raster;
namespace border = kernels::border;

// 2^63 as a double: the first value past the int64 range, while -2^63 itself still converts, hence
// the mixed >= and < bounds below.
constexpr double kTwo63 = 9223372036854775808.0;

// Finite and convertible to int64 by truncation.
bool fits_q16(double v) { return std::isfinite(v) && v >= -kTwo63 && v < kTwo63; }

// Returned whenever a 16.16 position, step or walk end does not fit in int64.
CoreError q16_overflow() { return CoreError::invalid("Affine Q16 coordinate overflow"); }

// One bilinear output pixel computed from its double-precision position.
template <std::size_t C>
void border_pixel(const Raster& r, const AffineCoefficients& c, double x, double y, const Border& b,
                  std::uint8_t* out) {
    // Source column and row of output pixel (x, y) in double precision; the same coordinates
    // interior_span solves against.
    const double sc = c.column(x, y);
    const double sr = c.row(x, y);
    std::int64_t x0, y0;
    std::uint32_t fx, fy;
    border::split_index(sc, r.width, x0, fx);
    border::split_index(sr, r.height, y0, fy);
    // All four taps, (x0, y0) to (x0 + 1, y0 + 1), lie inside the raster, so they are read
    // directly; otherwise the border mode b supplies the outside taps.
    if (x0 >= 0 && y0 >= 0 && x0 + 1 < r.width && y0 + 1 < r.height) {
        kernels::remap::bilinear_channels<C>(r, x0, y0, fx, fy, out);
    } else {
        kernels::remap::bilinear_border<C>(r, x0, fx, y0, fy, b, out);
    }
}

// Bilinear pixels [x_begin, x_end) of output row y, in batches of kNearestBatch columns. Each
// batch tries the AVX-512 body first, then 32-bit tap positions with AVX2 groups, and then the
// scalar loop for whatever the groups left. Positions that do not fit 32 bits drop the whole batch
// to border_pixel.
template <std::size_t C>
void border_pixels(const Raster& r, const AffineCoefficients& c, std::size_t y, std::size_t x_begin,
                   std::size_t x_end, const Border& b, std::uint8_t* row_out) {
    using kernels::affine::kNearestBatch;
    // One batch of taps and weights, filled by bilinear_positions.
    std::int32_t x0[kNearestBatch], fx[kNearestBatch], y0[kNearestBatch], fy[kNearestBatch];
    const auto yd = static_cast<double>(y);
    const bool vector = kernels::vector_paths_active() && kernels::remap::vector_sampling_fits(r);
    const bool wide = vector && kernels::vnni_vector_paths_active();
    for (std::size_t begin = x_begin; begin < x_end; begin += kNearestBatch) {
        // n = min(remaining, 64); for example x_begin 0 and x_end 150 give batches of 64, 64 and
        // 22.
        const std::size_t n = x_end - begin < kNearestBatch ? x_end - begin : kNearestBatch;
        std::uint8_t* d = row_out + begin * C;
        // A false return means the AVX-512 body did not write this batch, so the paths below still
        // do.
        if (wide && kernels::remap::affine_bilinear_avx512(r, C, c, yd, begin, n, b, d)) continue;
        if (!kernels::affine::bilinear_positions(c, yd, begin, n, x0, fx, y0, fy)) {
            // Positions too far out for 32-bit taps: one pixel at a time.
            for (std::size_t i = 0; i < n; ++i, d += C) border_pixel<C>(r, c, static_cast<double>(begin + i), yd, b, d);
            continue;
        }
        // Groups of eight inside pixels run vectorised; the loop does the rest.
        const std::uint64_t all = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
        // Bit i set in done means pixel i was written by the AVX2 groups; without vectors nothing
        // is.
        const std::uint64_t done = vector ? kernels::remap::bilinear_groups_avx2(r, C, x0, y0, fx, fy, n, all, d) : 0;
        // Visits each remaining set bit once: ctz gives the lowest index, and rest &= rest - 1
        // clears it.
        for (std::uint64_t rest = all & ~done; rest != 0; rest &= rest - 1) {
            const auto i = static_cast<std::size_t>(__builtin_ctzll(rest));
            std::uint8_t* const p = d + i * C;
            // The weights come back as int32 and are reinterpreted as the uint32 weights
            // bilinear_channels takes.
            const auto ufx = static_cast<std::uint32_t>(fx[i]);
            const auto ufy = static_cast<std::uint32_t>(fy[i]);
            if (x0[i] >= 0 && y0[i] >= 0 && x0[i] + 1 < r.width && y0[i] + 1 < r.height) {
                kernels::remap::bilinear_channels<C>(r, x0[i], y0[i], ufx, ufy, p);
            } else {
                kernels::remap::bilinear_border<C>(r, x0[i], ufx, y0[i], ufy, b, p);
            }
        }
    }
}

// Nearest-neighbour warp of the whole output, row by row in batches of 64 columns. Rounded
// positions come from nearest_positions; a failed batch is rounded per pixel in double through
// round_index.
template <std::size_t C>
void rotate_nearest(const Raster& r, const AffineCoefficients& c, const Border& b, std::uint8_t* out) {
    using kernels::affine::kNearestBatch;
    const auto w = static_cast<std::size_t>(r.width);
    // Unsigned bounds let one comparison reject negatives too: column -1 becomes 4294967295, which
    // is never below uw.
    const auto uw = static_cast<std::uint32_t>(r.width);
    const auto uh = static_cast<std::uint32_t>(r.height);
    std::int32_t columns[kNearestBatch], rows[kNearestBatch];
    const bool vector = kernels::vector_paths_active() && kernels::remap::vector_sampling_fits(r);
    for (std::int64_t y = 0; y < r.height; ++y) {
        // Output rows use the source's row_bytes, so both rasters share one layout.
        std::uint8_t* row_out = out + static_cast<std::size_t>(y) * r.row_bytes;
        const auto yd = static_cast<double>(y);
        for (std::size_t x_begin = 0; x_begin < w; x_begin += kNearestBatch) {
            const std::size_t n = w - x_begin < kNearestBatch ? w - x_begin : kNearestBatch;
            std::uint8_t* d = row_out + x_begin * C;
            if (!kernels::affine::nearest_positions(c, yd, x_begin, n, columns, rows)) {
                // Positions too far out for 32-bit indices: one pixel at a time.
                for (std::size_t i = 0; i < n; ++i, d += C) {
                    const auto x = static_cast<double>(x_begin + i);
                    const std::int64_t col = border::round_index(c.column(x, yd), r.width);
                    const std::int64_t row = border::round_index(c.row(x, yd), r.height);
                    kernels::remap::nearest_border<C>(r, col, row, b, d);
                }
                continue;
            }
            const std::uint64_t all = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
            const std::uint64_t done =
                vector ? kernels::remap::nearest_groups_avx2(r, C, columns, rows, n, all, d) : 0;
            for (std::uint64_t rest = all & ~done; rest != 0; rest &= rest - 1) {
                const auto i = static_cast<std::size_t>(__builtin_ctzll(rest));
                std::uint8_t* const p = d + i * C;
                const auto col = static_cast<std::uint32_t>(columns[i]);
                const auto row = static_cast<std::uint32_t>(rows[i]);
                // Inside pixels are copied channel by channel; anything else follows the border
                // mode.
                if (col < uw && row < uh) {
                    const std::uint8_t* q = r.data + row * r.row_bytes + std::size_t{col} * C;
                    for (std::size_t k = 0; k < C; ++k) p[k] = q[k];
                } else {
                    kernels::remap::nearest_border<C>(r, columns[i], rows[i], b, p);
                }
            }
        }
    }
}

// Fixed-point walk over [0, n) pixels starting at (X, Y). `clamp` guards rows
// whose accumulated truncation drift would step off the raster.
template <std::size_t C, bool Clamp>
void walk_interior(const Raster& r, std::int64_t X, std::int64_t Y, std::int64_t dX, std::int64_t dY, std::size_t n,
                   std::uint8_t* out) {
    // Reads every pixel of the span along a 16.16 fixed-point path: the integer part is the
    // top-left tap and bits 8..15 are an 8-bit weight. For example X = 98304 (1.5) gives x0 = 1
    // and fx = 128.
    const std::int64_t last_x = r.width - 1;
    const std::int64_t last_y = r.height - 1;
    const std::size_t row = r.row_bytes;
    for (std::size_t i = 0; i < n; ++i) {
        std::int64_t x0 = X >> 16;
        std::int64_t y0 = Y >> 16;
        // The Clamp variant pins the top-left tap into the raster when the truncated path strays
        // past an edge.
        if constexpr (Clamp) {
            x0 = x0 < 0 ? 0 : (x0 > last_x ? last_x : x0);
            y0 = y0 < 0 ? 0 : (y0 > last_y ? last_y : y0);
        }
        const auto fx = static_cast<std::uint32_t>((X >> 8) & 255);
        const auto fy = static_cast<std::uint32_t>((Y >> 8) & 255);
        // At the last column or row the second tap repeats the first, so no read goes past the
        // raster.
        const std::size_t dx = x0 < last_x ? C : 0;  // right tap clamped to W - 1
        const std::size_t dy = y0 < last_y ? row : 0;  // lower tap clamped to H - 1
        const std::uint8_t* p = r.data + static_cast<std::size_t>(y0) * row + static_cast<std::size_t>(x0) * C;
        const std::uint8_t* q = p + dy;
        for (std::size_t c = 0; c < C; ++c) {
            out[c] = kernels::remap::bilinear_value(p[c], p[dx + c], q[c], q[dx + c], fx, fy);
        }
        out += C;
        // Positions advance by the per-column step, accumulating Q16 truncation error along the
        // row.
        X += dX;
        Y += dY;
    }
}

// Bilinear warp with a constant border. Each row writes its left border pixels, the interior span
// by a fixed-point walk, and then its right border pixels. Any Q16 value outside int64 returns an
// error.
template <std::size_t C>
Status rotate_bilinear_constant(const Raster& r, const AffineCoefficients& c, const Border& b, std::uint8_t* out) {
    const double A = static_cast<double>(c.a) * 65536.0;
    const double B = static_cast<double>(c.b) * 65536.0;
    if (!fits_q16(A) || !fits_q16(B)) return q16_overflow();
    const auto dX = static_cast<std::int64_t>(A);
    const auto dY = static_cast<std::int64_t>(B);
    const auto w = static_cast<std::size_t>(r.width);
    const bool vector = kernels::vector_paths_active() && kernels::remap::vector_sampling_fits(r);
    const bool wide = vector && kernels::vnni_vector_paths_active();
    for (std::int64_t y = 0; y < r.height; ++y) {
        std::uint8_t* row_out = out + static_cast<std::size_t>(y) * r.row_bytes;
        const auto span = kernels::affine::interior_span(c, static_cast<std::size_t>(y), r.height, r.width);
        border_pixels<C>(r, c, static_cast<std::size_t>(y), 0, span.lo, b, row_out);
        if (span.lo < span.hi) {
            const double yd = static_cast<double>(y);
            // R and U are the source column and row at x = 0 for this row, as in interior_span.
            const double R = static_cast<double>(c.k2) * yd + static_cast<double>(c.e0);
            const double U = static_cast<double>(c.d) * yd + static_cast<double>(c.f0);
            const double lo = static_cast<double>(span.lo);
            // Q16 position of the first interior column; for example R = 10.25, a = 0.5 and lo = 4
            // give 12.25 * 65536 = 802816.
            const double Xd = (R + static_cast<double>(c.a) * lo) * 65536.0;
            const double Yd = (U + static_cast<double>(c.b) * lo) * 65536.0;
            if (!fits_q16(Xd) || !fits_q16(Yd)) return q16_overflow();
            const auto X = static_cast<std::int64_t>(Xd);
            const auto Y = static_cast<std::int64_t>(Yd);
            // n is at least one here because lo < hi.
            const auto n = static_cast<std::int64_t>(span.hi - span.lo);
            // The walk is linear, so checking its final sums covers every step.
            std::int64_t stepX, stepY, endX, endY;
            if (__builtin_mul_overflow(n, dX, &stepX) || __builtin_add_overflow(X, stepX, &endX) ||
                __builtin_mul_overflow(n, dY, &stepY) || __builtin_add_overflow(Y, stepY, &endY)) {
                return q16_overflow();
            }
            // endX lies one step past the span, so lastX is the position of its final pixel.
            const std::int64_t lastX = endX - dX;
            const std::int64_t lastY = endY - dY;
            // The walk is linear, so when both its first and last integer taps lie inside the
            // raster, every step between them does too and no clamping is needed. Otherwise
            // truncation has pushed it past an edge and the clamped walk runs.
            const bool safe = X >= 0 && lastX >= 0 && Y >= 0 && lastY >= 0 && (X >> 16) < r.width &&
                              (lastX >> 16) < r.width && (Y >> 16) < r.height && (lastY >> 16) < r.height;
            std::uint8_t* span_out = row_out + span.lo * C;
            const auto count = static_cast<std::size_t>(n);
            // The widest available body runs first: AVX-512 with VNNI, then AVX2, then scalar.
            if (safe && wide) {
                kernels::remap::walk_bilinear_avx512(r, C, X, Y, dX, dY, count, span_out);
            } else if (safe && vector) {
                kernels::remap::walk_bilinear_avx2(r, C, X, Y, dX, dY, count, span_out);
            } else if (safe) {
                walk_interior<C, false>(r, X, Y, dX, dY, count, span_out);
            } else {
                walk_interior<C, true>(r, X, Y, dX, dY, count, span_out);
            }
        }
        border_pixels<C>(r, c, static_cast<std::size_t>(y), span.hi, w, b, row_out);
    }
    return ok_status();
}

// Border pass of the bilinear warp. With interior_done false it computes every pixel of each row
// through border_pixels; otherwise it computes only the columns outside each row's interior span.
template <std::size_t C>
void bilinear_border_rows(const Raster& r, const AffineCoefficients& c, const Border& b, std::uint8_t* out,
                          bool interior_done) {
    const auto w = static_cast<std::size_t>(r.width);
    for (std::int64_t y = 0; y < r.height; ++y) {
        std::uint8_t* row_out = out + static_cast<std::size_t>(y) * r.row_bytes;
        const auto yy = static_cast<std::size_t>(y);
        if (!interior_done) {
            border_pixels<C>(r, c, yy, 0, w, b, row_out);
            continue;
        }
        const auto span = kernels::affine::interior_span(c, yy, r.height, r.width);
        border_pixels<C>(r, c, yy, 0, span.lo, b, row_out);
        // An empty span (lo == hi == 0) makes the first call cover nothing and this one cover [0,
        // w), the whole row.
        border_pixels<C>(r, c, yy, span.hi > span.lo ? span.hi : span.lo, w, b, row_out);
    }
}

Border border_of(const RemapOptions& options) { return Border{options.border_mode, options.fill}; }

}  // namespace

namespace kernels::affine {

namespace {

// ceil(v) clamped to [0, w], inline (no library ceil, fmin and fmax per row).
// Clamping every bound first leaves the span below unchanged; v is never NaN.
double ceil_within(double v, double w) {
    // Values at or past either end clamp before ceil_to_int, so it only sees v in (0, w); for
    // example v = 3.2 gives 4.
    if (v <= 0.0) return 0.0;
    if (v >= w) return w;
    return static_cast<double>(simd::ceil_to_int(v));
}

}  // namespace

// Solves the linear bounds per axis. Lower bounds round up to the first column that meets them,
// and upper bounds round up to an exclusive end; the two axes then intersect. For example R =
// -2.5, a = 0.5 and W = 10 give -R/a = 5 and q = 23, so the columns are [5, 10).
InteriorSpan interior_span(const AffineCoefficients& c, std::size_t y, std::int64_t height, std::int64_t width) {
    const double yd = static_cast<double>(y);
    const double R = static_cast<double>(c.k2) * yd + static_cast<double>(c.e0);
    const double U = static_cast<double>(c.d) * yd + static_cast<double>(c.f0);
    const double a = c.a;
    const double b = c.b;
    const double w = static_cast<double>(width);
    const double w1 = static_cast<double>(width - 1);
    const double h1 = static_cast<double>(height - 1);
    // Columns whose four taps are inside: 0 <= R + a*x < W - 1.
    double lo = 0.0, hi = w;
    // A slope this small is taken as constant along the row, so either every column or none
    // qualifies.
    if (std::fabs(a) < 1e-12) {
        if (!(0.0 <= R && R < w1)) return {};
    } else {
        const double q = (w1 - R) / a;
        hi = ceil_within(a > 0 ? q : -R / a, w);
        lo = ceil_within(a > 0 ? -R / a : q, w);
    }
    // Rows: 0 <= U + b*x < H - 1.
    if (std::fabs(b) < 1e-12) {
        if (!(0.0 <= U && U < h1)) return {};
    } else {
        const double v = (h1 - U) / b;
        const double row_lo = ceil_within(b > 0 ? -U / b : v, w);
        const double row_hi = ceil_within(b > 0 ? v : -U / b, w);
        lo = lo > row_lo ? lo : row_lo;
        hi = hi < row_hi ? hi : row_hi;
    }
    // No column meets both axes' ranges.
    if (!(lo < hi)) return {};
    return {static_cast<std::size_t>(lo), static_cast<std::size_t>(hi)};
}

}  // namespace kernels::affine

void rotate_bilinear_border(std::span<const std::uint8_t> src, std::size_t height, std::size_t width,
                            std::size_t channels, const kernels::affine::AffineCoefficients& coefficients,
                            const RemapOptions& options, std::span<std::uint8_t> out, bool interior_done) {
    // A tightly packed source: row_bytes is width * channels.
    const Raster r{src.data(), static_cast<std::int64_t>(height), static_cast<std::int64_t>(width), width * channels};
    // Channel counts other than 1 take the three-channel path; rotate_raw admits only 1 or 3.
    if (channels == 1) {
        bilinear_border_rows<1>(r, coefficients, border_of(options), out.data(), interior_done);
    } else {
        bilinear_border_rows<3>(r, coefficients, border_of(options), out.data(), interior_done);
    }
}

// Checks sizes and coefficients, then picks a path. Nearest uses rotate_nearest, and bilinear with
// a non-constant border computes every pixel in double. Bilinear with a constant border walks each
// row's interior in fixed point and computes only the border pixels in double.
Result<Bytes> rotate_raw(std::span<const std::uint8_t> src, std::size_t height, std::size_t width,
                         std::size_t channels, const sampled::Affine& affine, const RemapOptions& options, Bytes out) {
    using kernels::affine::kMaxAffineSide;
    if (height > kMaxAffineSide || width > kMaxAffineSide) {
        return CoreError::invalid("Affine image dimensions must not exceed " + std::to_string(kMaxAffineSide) +
                                  " per axis");
    }
    const auto coefficients = kernels::affine::affine_coefficients(affine, height, width);
    if (!coefficients.finite()) return CoreError::invalid("Affine parameters produce non-finite coordinates");
    // Sides are at most 2^24, so the size cannot overflow.
    const std::size_t size = height * width * channels;
    const bool bilinear = options.interpolation == Interpolation::Bilinear;
    const bool constant = options.border_mode == BorderMode::Constant;
    if ((channels != 1 && channels != 3) || src.size() != size || out.size() != size ||
        (bilinear && constant && size == 0)) {
        return CoreError::internal("affine kernel requires matching non-empty RGB buffers");
    }
    if (size == 0) return out;
    const Raster r{src.data(), static_cast<std::int64_t>(height), static_cast<std::int64_t>(width), width * channels};
    const Border b = border_of(options);
    if (!bilinear) {
        if (channels == 1) {
            rotate_nearest<1>(r, coefficients, b, out.data());
        } else {
            rotate_nearest<3>(r, coefficients, b, out.data());
        }
        return out;
    }
    if (!constant) {
        rotate_bilinear_border(src, height, width, channels, coefficients, options, out, false);
        return out;
    }
    Status status = channels == 1 ? rotate_bilinear_constant<1>(r, coefficients, b, out.data())
                                  : rotate_bilinear_constant<3>(r, coefficients, b, out.data());
    // A Q16 overflow inside the walk reaches the caller as an error instead of the buffer.
    if (!status.ok()) return status.take_error();
    return out;
}

}  // namespace augment
