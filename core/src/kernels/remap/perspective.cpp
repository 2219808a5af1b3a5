// Projective warp (Perspective): positions in f32, 32 output pixels at a time.
#include <cmath>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "kernels/remap/bilinear_avx2.hpp"
#include "kernels/remap/bilinear_avx512.hpp"
#include "kernels/remap/remap.hpp"
#include "kernels/remap/remap_common.hpp"
#include "kernels/vector_paths.hpp"

namespace augment {

namespace {

using kernels::remap::Border;
using kernels::remap::Raster;
namespace border = kernels::border;

constexpr std::size_t kBatch = 32;
// Rows up to this width index columns in int32 (vectorisable conversions).
constexpr std::size_t kInt32Columns = 0x7FFFFFFF - kBatch;

// Source positions of output pixels (x0 + i, y), i < kBatch. Invalid where w is
// not finite or below 1e-8 in magnitude (beyond the horizon) or a coordinate is
// not finite; `v - v == 0` is the finiteness test (NaN and infinities fail it).
template <class Index>
[[gnu::always_inline]] inline void positions(const std::array<float, 9>& p, float yf, Index x0, float* __restrict xs,
                                             float* __restrict ys, std::int32_t* __restrict valid) {
    // Row terms once per batch: the grouping (p7*y + p6*x) keeps y first.
    const float p0 = p[0], p3 = p[3], p6 = p[6];
    const float p2 = p[2], p5 = p[5], p8 = p[8];
    const float ry = p[1] * yf, sy_ = p[4] * yf, wy = p[7] * yf;
    for (std::size_t i = 0; i < kBatch; ++i) {
        const float xf = static_cast<float>(x0 + static_cast<Index>(i));  // one rounding, as float(x)
        const float wd = p8 + (wy + p6 * xf);
        const float sx = (p2 + (ry + p0 * xf)) / wd;
        const float sy = (p5 + (sy_ + p3 * xf)) / wd;
        xs[i] = sx;
        ys[i] = sy;
        const bool finite = (wd - wd == 0.0f) & (sx - sx == 0.0f) & (sy - sy == 0.0f);
        valid[i] = finite & !(std::fabs(wd) < 1e-8f);
    }
}

// The same operations compiled for AVX2 (eight lanes per division instead of
// four); IEEE single precision gives the same results at any width, and the
// build forbids contraction into FMA.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void positions_avx2(const std::array<float, 9>& p, float yf, std::int32_t x0,
                                                    float* __restrict xs, float* __restrict ys,
                                                    std::int32_t* __restrict valid) {
    positions<std::int32_t>(p, yf, x0, xs, ys, valid);
}
#define OSTERBROOK_PERSPECTIVE_AVX2 1
#endif

constexpr float kSmall = 1073741824.0f;  // 2^30: rounded positions fit int32

// Rounded positions (halves away from zero) of a batch. ok[i] is 0 where the
// pixel is invalid or a coordinate lies beyond +-2^30; those pixels take the
// general path. Truncation and x - trunc(x) are exact in f32, so the result
// equals round() of the float. SSE2 is part of every x86-64.
void round_batch(const float* xs, const float* ys, const std::int32_t* valid, std::int32_t* xi, std::int32_t* yi,
                 std::int32_t* ok);
// Floors and 8-bit fractions floor((v - floor(v)) * 256) of a batch, exact as above.
void floor_batch(const float* xs, const float* ys, const std::int32_t* valid, std::int32_t* xi, std::int32_t* yi,
                 std::int32_t* fx, std::int32_t* fy, std::int32_t* ok);

#if defined(__SSE2__)

// Lanes whose pixel is valid and whose coordinates are small; the others are zeroed.
inline __m128i small_lanes(__m128& x, __m128& y, const std::int32_t* valid) {
    const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 limit = _mm_set1_ps(kSmall);
    const __m128 small = _mm_and_ps(_mm_cmplt_ps(_mm_and_ps(x, abs_mask), limit),
                                    _mm_cmplt_ps(_mm_and_ps(y, abs_mask), limit));
    const __m128i lanes = _mm_and_si128(_mm_castps_si128(small),
                                        _mm_cmpgt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(valid)),
                                                        _mm_setzero_si128()));
    x = _mm_and_ps(x, _mm_castsi128_ps(lanes));
    y = _mm_and_ps(y, _mm_castsi128_ps(lanes));
    return lanes;
}

inline __m128i round4(__m128 v) {
    const __m128i t = _mm_cvttps_epi32(v);
    const __m128 d = _mm_sub_ps(v, _mm_cvtepi32_ps(t));
    // Comparison masks are -1 where true: subtract to add one, add to subtract one.
    const __m128i up = _mm_castps_si128(_mm_cmpge_ps(d, _mm_set1_ps(0.5f)));
    const __m128i down = _mm_castps_si128(_mm_cmple_ps(d, _mm_set1_ps(-0.5f)));
    return _mm_add_epi32(_mm_sub_epi32(t, up), down);
}

inline __m128i floor4(__m128 v, __m128i& fraction) {
    __m128i t = _mm_cvttps_epi32(v);
    t = _mm_add_epi32(t, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(t), v)));
    fraction = _mm_cvttps_epi32(_mm_mul_ps(_mm_sub_ps(v, _mm_cvtepi32_ps(t)), _mm_set1_ps(256.0f)));
    return t;
}

void round_batch(const float* xs, const float* ys, const std::int32_t* valid, std::int32_t* xi, std::int32_t* yi,
                 std::int32_t* ok) {
    for (std::size_t i = 0; i < kBatch; i += 4) {
        __m128 x = _mm_loadu_ps(xs + i), y = _mm_loadu_ps(ys + i);
        const __m128i lanes = small_lanes(x, y, valid + i);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(xi + i), round4(x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(yi + i), round4(y));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ok + i), lanes);
    }
}

void floor_batch(const float* xs, const float* ys, const std::int32_t* valid, std::int32_t* xi, std::int32_t* yi,
                 std::int32_t* fx, std::int32_t* fy, std::int32_t* ok) {
    for (std::size_t i = 0; i < kBatch; i += 4) {
        __m128 x = _mm_loadu_ps(xs + i), y = _mm_loadu_ps(ys + i);
        const __m128i lanes = small_lanes(x, y, valid + i);
        __m128i fraction_x, fraction_y;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(xi + i), floor4(x, fraction_x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(yi + i), floor4(y, fraction_y));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(fx + i), fraction_x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(fy + i), fraction_y);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ok + i), lanes);
    }
}

// Eight-lane forms of the two batches above: the same operations per lane.
#define AVX2 __attribute__((target("avx2")))

AVX2 inline __m256i small_lanes8(__m256& x, __m256& y, const std::int32_t* valid) {
    const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 limit = _mm256_set1_ps(kSmall);
    const __m256 small = _mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(x, abs_mask), limit, _CMP_LT_OQ),
                                       _mm256_cmp_ps(_mm256_and_ps(y, abs_mask), limit, _CMP_LT_OQ));
    const __m256i lanes = _mm256_and_si256(
        _mm256_castps_si256(small),
        _mm256_cmpgt_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(valid)), _mm256_setzero_si256()));
    x = _mm256_and_ps(x, _mm256_castsi256_ps(lanes));
    y = _mm256_and_ps(y, _mm256_castsi256_ps(lanes));
    return lanes;
}

AVX2 inline __m256i round8(__m256 v) {
    const __m256i t = _mm256_cvttps_epi32(v);
    const __m256 d = _mm256_sub_ps(v, _mm256_cvtepi32_ps(t));
    const __m256i up = _mm256_castps_si256(_mm256_cmp_ps(d, _mm256_set1_ps(0.5f), _CMP_GE_OQ));
    const __m256i down = _mm256_castps_si256(_mm256_cmp_ps(d, _mm256_set1_ps(-0.5f), _CMP_LE_OQ));
    return _mm256_add_epi32(_mm256_sub_epi32(t, up), down);
}

AVX2 inline __m256i floor8(__m256 v, __m256i& fraction) {
    __m256i t = _mm256_cvttps_epi32(v);
    t = _mm256_add_epi32(t, _mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(t), v, _CMP_GT_OQ)));
    fraction = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(v, _mm256_cvtepi32_ps(t)), _mm256_set1_ps(256.0f)));
    return t;
}

// Both return the lanes of `ok` as a bit mask (bit i: pixel i).
AVX2 std::uint32_t round_batch_avx2(const float* xs, const float* ys, const std::int32_t* valid, std::int32_t* xi,
                                    std::int32_t* yi, std::int32_t* ok) {
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < kBatch; i += 8) {
        __m256 x = _mm256_loadu_ps(xs + i), y = _mm256_loadu_ps(ys + i);
        const __m256i lanes = small_lanes8(x, y, valid + i);
        mask |= static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(lanes))) << i;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(xi + i), round8(x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(yi + i), round8(y));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ok + i), lanes);
    }
    return mask;
}

AVX2 std::uint32_t floor_batch_avx2(const float* xs, const float* ys, const std::int32_t* valid, std::int32_t* xi,
                                    std::int32_t* yi, std::int32_t* fx, std::int32_t* fy, std::int32_t* ok) {
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < kBatch; i += 8) {
        __m256 x = _mm256_loadu_ps(xs + i), y = _mm256_loadu_ps(ys + i);
        const __m256i lanes = small_lanes8(x, y, valid + i);
        mask |= static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(lanes))) << i;
        __m256i fraction_x, fraction_y;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(xi + i), floor8(x, fraction_x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(yi + i), floor8(y, fraction_y));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(fx + i), fraction_x);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(fy + i), fraction_y);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ok + i), lanes);
    }
    return mask;
}

#undef AVX2
#define OSTERBROOK_PERSPECTIVE_BATCH_AVX2 1

#else

void round_batch(const float* xs, const float* ys, const std::int32_t* valid, std::int32_t* xi, std::int32_t* yi,
                 std::int32_t* ok) {
    for (std::size_t i = 0; i < kBatch; ++i) {
        ok[i] = valid[i] && std::fabs(xs[i]) < kSmall && std::fabs(ys[i]) < kSmall;
        xi[i] = ok[i] ? static_cast<std::int32_t>(border::round_index(xs[i], 1)) : 0;
        yi[i] = ok[i] ? static_cast<std::int32_t>(border::round_index(ys[i], 1)) : 0;
    }
}

void floor_batch(const float* xs, const float* ys, const std::int32_t* valid, std::int32_t* xi, std::int32_t* yi,
                 std::int32_t* fx, std::int32_t* fy, std::int32_t* ok) {
    for (std::size_t i = 0; i < kBatch; ++i) {
        ok[i] = valid[i] && std::fabs(xs[i]) < kSmall && std::fabs(ys[i]) < kSmall;
        std::int64_t x0 = 0, y0 = 0;
        std::uint32_t ffx = 0, ffy = 0;
        if (ok[i]) {
            border::split_index(xs[i], 1, x0, ffx);
            border::split_index(ys[i], 1, y0, ffy);
        }
        xi[i] = static_cast<std::int32_t>(x0), yi[i] = static_cast<std::int32_t>(y0);
        fx[i] = static_cast<std::int32_t>(ffx), fy[i] = static_cast<std::int32_t>(ffy);
    }
}

#endif

template <std::size_t C>
void perspective_rows(const Raster& r, const std::array<float, 9>& p, Interpolation interpolation, const Border& b,
                      std::uint8_t* out) {
    const auto w = static_cast<std::size_t>(r.width);
    // The AVX-512 kernel takes 64 pixels a call (one bit each in its mask), the other paths kBatch.
    constexpr std::size_t kWideBatch = 64;
    static_assert(kWideBatch >= kBatch);
    alignas(64) float xs[kWideBatch];
    alignas(64) float ys[kWideBatch];
    alignas(64) std::int32_t valid[kWideBatch];
    alignas(64) std::int32_t xi[kWideBatch], yi[kWideBatch], fxs[kWideBatch], fys[kWideBatch], ok[kWideBatch];
    const bool nearest = interpolation == Interpolation::Nearest;
    const bool vector = kernels::vector_paths_active() && kernels::remap::vector_sampling_fits(r);
    // Bilinear batches on AVX-512 keep positions in registers; see bilinear_avx512.hpp.
    const bool wide = vector && !nearest && w <= kInt32Columns && kernels::vnni_vector_paths_active();
    const kernels::remap::PerspectiveLanes lanes{xs, ys, valid, ok, xi, yi, fxs, fys};
    // Pixel i of the current batch from its entries in the arrays above.
    const auto general_pixel = [&](std::size_t i, std::uint8_t* d) {
        if (!valid[i]) {
            kernels::remap::fill_pixel<C>(b, d);
            return;
        }
        if (nearest) {
            std::int64_t col = xi[i], row = yi[i];
            if (!ok[i]) {
                // Rounding the float and rounding its exact double value agree.
                col = border::round_index(xs[i], r.width);
                row = border::round_index(ys[i], r.height);
            }
            kernels::remap::nearest_border<C>(r, col, row, b, d);
            return;
        }
        std::int64_t x0 = xi[i], y0 = yi[i];
        auto fx = static_cast<std::uint32_t>(fxs[i]);
        auto fy = static_cast<std::uint32_t>(fys[i]);
        if (!ok[i]) {
            border::split_index(xs[i], r.width, x0, fx);
            border::split_index(ys[i], r.height, y0, fy);
        }
        if (x0 >= 0 && y0 >= 0 && x0 + 1 < r.width && y0 + 1 < r.height) {
            kernels::remap::bilinear_channels<C>(r, x0, y0, fx, fy, d);
        } else {
            kernels::remap::bilinear_border<C>(r, x0, fx, y0, fy, b, d);
        }
    };
    for (std::int64_t y = 0; y < r.height; ++y) {
        const auto yf = static_cast<float>(y);
        std::uint8_t* row_out = out + static_cast<std::size_t>(y) * r.row_bytes;
        if (wide) {
            for (std::size_t x_begin = 0; x_begin < w; x_begin += kWideBatch) {
                const std::size_t n = w - x_begin < kWideBatch ? w - x_begin : kWideBatch;
                std::uint8_t* const batch_out = row_out + x_begin * C;
                const std::uint64_t rest = kernels::remap::perspective_bilinear_avx512(
                    r, C, p, yf, static_cast<std::int32_t>(x_begin), n, b, batch_out, lanes);
                for (std::uint64_t left = rest; left != 0; left &= left - 1) {
                    const auto i = static_cast<std::size_t>(__builtin_ctzll(left));
                    general_pixel(i, batch_out + i * C);
                }
            }
            continue;
        }
        for (std::size_t x_begin = 0; x_begin < w; x_begin += kBatch) {
            const std::size_t n = w - x_begin < kBatch ? w - x_begin : kBatch;
            // Positions first (f32, grouped as written), a fixed-size batch the
            // compiler vectorises; entries past the row end are never read ...
            if (w <= kInt32Columns) {
#if defined(OSTERBROOK_PERSPECTIVE_AVX2)
                if (vector) {
                    positions_avx2(p, yf, static_cast<std::int32_t>(x_begin), xs, ys, valid);
                } else {
                    positions<std::int32_t>(p, yf, static_cast<std::int32_t>(x_begin), xs, ys, valid);
                }
#else
                positions<std::int32_t>(p, yf, static_cast<std::int32_t>(x_begin), xs, ys, valid);
#endif
            } else {
                positions<std::int64_t>(p, yf, static_cast<std::int64_t>(x_begin), xs, ys, valid);
            }
            std::uint32_t eligible = 0;  // valid pixels with small coordinates (vector paths only)
#if defined(OSTERBROOK_PERSPECTIVE_BATCH_AVX2)
            if (vector) {
                eligible = nearest ? round_batch_avx2(xs, ys, valid, xi, yi, ok)
                                   : floor_batch_avx2(xs, ys, valid, xi, yi, fxs, fys, ok);
            } else
#endif
            if (nearest) {
                round_batch(xs, ys, valid, xi, yi, ok);
            } else {
                floor_batch(xs, ys, valid, xi, yi, fxs, fys, ok);
            }
            // ... then the pixels: groups of eight inside pixels vectorised, the rest one by one.
            std::uint8_t* const batch_out = row_out + x_begin * C;
            const std::uint64_t all = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
            std::uint64_t done = 0;
            if (vector) {
                done = nearest ? kernels::remap::nearest_groups_avx2(r, C, xi, yi, n, eligible, batch_out)
                               : kernels::remap::bilinear_groups_avx2(r, C, xi, yi, fxs, fys, n, eligible, batch_out);
            }
            // The pixels the groups did not take, in order.
            for (std::uint64_t rest = all & ~done; rest != 0; rest &= rest - 1) {
                const auto i = static_cast<std::size_t>(__builtin_ctzll(rest));
                general_pixel(i, batch_out + i * C);
            }
        }
    }
}
}  // namespace

Result<Bytes> perspective_raw(std::span<const std::uint8_t> src, std::size_t height, std::size_t width,
                              std::size_t channels, const std::array<float, 9>& matrix, const RemapOptions& options,
                              Bytes out) {
    std::uint64_t pixels, size;
    if (!checked_mul(height, width, pixels) || !checked_mul(pixels, channels, size)) {
        return CoreError::invalid("image dimensions overflow");
    }
    if ((channels != 1 && channels != 3) || src.size() != size || out.size() != size) {
        return CoreError::internal("remapping requires matching RGB buffers");
    }
    if (size == 0) return out;
    const Raster r{src.data(), static_cast<std::int64_t>(height), static_cast<std::int64_t>(width), width * channels};
    const Border b{options.border_mode, options.fill};
    if (channels == 1) {
        perspective_rows<1>(r, matrix, options.interpolation, b, out.data());
    } else {
        perspective_rows<3>(r, matrix, options.interpolation, b, out.data());
    }
    return out;
}

}  // namespace augment
