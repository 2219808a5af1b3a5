/*
 * Turns a run of output pixels of one row into integer source positions for the affine warp:
 * rounded columns and rows for nearest sampling, or floor taps plus 8-bit fractions for bilinear
 * sampling. nearest_positions and bilinear_positions call the AVX2 form when vector_paths_active()
 * reports true and the scalar loop otherwise. The AVX2 loops handle groups of four and pass the
 * remaining pixels to the scalar loop, and builds outside x86 map the AVX2 names onto the scalar
 * loops. Any position outside ±2^30 makes the call return false, possibly after earlier entries
 * were written.
 */
#include "kernels/affine/affine_positions.hpp"

#include "kernels/pad/mirror.hpp"
#include "kernels/vector_paths.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Defined only on x86 targets; it decides whether the intrinsic bodies or the forwarding bodies
// below are compiled.
#define OSTERBROOK_AFFINE_X86 1
#endif

namespace augment::kernels::affine {

namespace {
// Within ±2^30 a rounded or floored value fits int32, and the truncating conversions used below
// are exact.
constexpr double kLimit = 1073741824.0;  // 2^30: rounded values fit int32 with room to spare

// A NaN position fails both comparisons and therefore counts as out of range.
bool in_range(double v) { return v > -kLimit && v < kLimit; }
}  // namespace

bool nearest_positions_scalar(const AffineCoefficients& c, double y, std::size_t x_begin, std::size_t n,
                              std::int32_t* columns, std::int32_t* rows) {
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(x_begin + i);
        const double sc = c.column(x, y);
        const double sr = c.row(x, y);
        if (!in_range(sc) || !in_range(sr)) return false;
        // Per the header contract, a position of 2.5 becomes 3 and -2.5 becomes -3.
        columns[i] = static_cast<std::int32_t>(border::round_index(sc, 1));
        rows[i] = static_cast<std::int32_t>(border::round_index(sr, 1));
    }
    return true;
}

bool bilinear_positions_scalar(const AffineCoefficients& c, double y, std::size_t x_begin, std::size_t n,
                               std::int32_t* x0, std::int32_t* fx, std::int32_t* y0, std::int32_t* fy) {
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(x_begin + i);
        const double sc = c.column(x, y);
        const double sr = c.row(x, y);
        if (!in_range(sc) || !in_range(sr)) return false;
        std::int64_t tx, ty;
        std::uint32_t ux, uy;
        // Per the header, 3.75 splits into tap 3 and fraction 192, and -0.25 into tap -1 and
        // fraction 192.
        border::split_index(sc, 1, tx, ux);
        border::split_index(sr, 1, ty, uy);
        x0[i] = static_cast<std::int32_t>(tx), fx[i] = static_cast<std::int32_t>(ux);
        y0[i] = static_cast<std::int32_t>(ty), fy[i] = static_cast<std::int32_t>(uy);
    }
    return true;
}

#if defined(OSTERBROOK_AFFINE_X86)

namespace {

// Halves away from zero: truncate, then step by one where the exact remainder
// reaches a half (|v| < 2^30, so every step is exact).
__attribute__((target("avx2"))) inline __m128i round4(__m256d v) {
    // Truncation moves toward zero, and the remainder d then decides the step: 2.5 gives t 2 and d
    // 0.5, which becomes 3; -2.5 gives t -2 and d -0.5, which becomes -3; 1.4 stays 1.
    const __m256d t = _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(v));
    const __m256d d = _mm256_sub_pd(v, t);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d up = _mm256_and_pd(_mm256_cmp_pd(d, _mm256_set1_pd(0.5), _CMP_GE_OQ), one);
    const __m256d down = _mm256_and_pd(_mm256_cmp_pd(d, _mm256_set1_pd(-0.5), _CMP_LE_OQ), one);
    return _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_add_pd(t, up), down));
}

// floor(v) as int32 and floor((v - floor(v)) * 256): exact, as in split_index.
__attribute__((target("avx2"))) inline __m128i floor4(__m256d v, __m128i& fraction) {
    __m256d t = _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(v));
    // For a negative non-integer, truncation lands above v, so one is subtracted: -0.25 truncates
    // to 0, which exceeds v, so t becomes -1 and the fraction is 0.75 × 256 = 192.
    t = _mm256_sub_pd(t, _mm256_and_pd(_mm256_cmp_pd(t, v, _CMP_GT_OQ), _mm256_set1_pd(1.0)));
    fraction = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_sub_pd(v, t), _mm256_set1_pd(256.0)));
    return _mm256_cvttpd_epi32(t);
}

__attribute__((target("avx2"))) inline int within(__m256d v) {
    const __m256d lo = _mm256_cmp_pd(v, _mm256_set1_pd(-kLimit), _CMP_GT_OQ);
    const __m256d hi = _mm256_cmp_pd(v, _mm256_set1_pd(kLimit), _CMP_LT_OQ);
    // One mask bit per lane; the ordered compares are false for NaN, so 0xF means all four lanes
    // lie strictly inside the limit.
    return _mm256_movemask_pd(_mm256_and_pd(lo, hi));
}

}  // namespace

__attribute__((target("avx2"))) bool nearest_positions_avx2(const AffineCoefficients& c, double y,
                                                            std::size_t x_begin, std::size_t n,
                                                            std::int32_t* columns, std::int32_t* rows) {
    // The same double operations in the same order as AffineCoefficients::column/row.
    const __m256d R = _mm256_set1_pd(static_cast<double>(c.k2) * y + static_cast<double>(c.e0));
    const __m256d U = _mm256_set1_pd(static_cast<double>(c.d) * y + static_cast<double>(c.f0));
    const __m256d A = _mm256_set1_pd(static_cast<double>(c.a));
    const __m256d B = _mm256_set1_pd(static_cast<double>(c.b));
    const __m256d step = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // Lane j holds x_begin + i + j; these small integers are exact in double.
        const __m256d x = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(x_begin + i)), step);
        const __m256d sc = _mm256_add_pd(R, _mm256_mul_pd(A, x));
        const __m256d sr = _mm256_add_pd(U, _mm256_mul_pd(B, x));
        // Returns as soon as any lane of either coordinate is out of range; groups stored before
        // this point stay written.
        if ((within(sc) & within(sr)) != 0xF) return false;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(columns + i), round4(sc));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows + i), round4(sr));
    }
    // The leftover n mod 4 pixels, or all of them when n is below 4, go through the scalar loop,
    // which applies the same range check.
    return nearest_positions_scalar(c, y, x_begin + i, n - i, columns + i, rows + i);
}

__attribute__((target("avx2"))) bool bilinear_positions_avx2(const AffineCoefficients& c, double y,
                                                             std::size_t x_begin, std::size_t n, std::int32_t* x0,
                                                             std::int32_t* fx, std::int32_t* y0, std::int32_t* fy) {
    const __m256d R = _mm256_set1_pd(static_cast<double>(c.k2) * y + static_cast<double>(c.e0));
    const __m256d U = _mm256_set1_pd(static_cast<double>(c.d) * y + static_cast<double>(c.f0));
    const __m256d A = _mm256_set1_pd(static_cast<double>(c.a));
    const __m256d B = _mm256_set1_pd(static_cast<double>(c.b));
    const __m256d step = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(x_begin + i)), step);
        const __m256d sc = _mm256_add_pd(R, _mm256_mul_pd(A, x));
        const __m256d sr = _mm256_add_pd(U, _mm256_mul_pd(B, x));
        // The same all-four-lanes test as the nearest loop guards the floor conversions against
        // out-of-range or NaN input.
        if ((within(sc) & within(sr)) != 0xF) return false;
        __m128i fraction_x, fraction_y;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(x0 + i), floor4(sc, fraction_x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + i), floor4(sr, fraction_y));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(fx + i), fraction_x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(fy + i), fraction_y);
    }
    // The remainder is finished by the scalar loop at offset i in all four output arrays.
    return bilinear_positions_scalar(c, y, x_begin + i, n - i, x0 + i, fx + i, y0 + i, fy + i);
}

#else

bool bilinear_positions_avx2(const AffineCoefficients& c, double y, std::size_t x_begin, std::size_t n,
                             std::int32_t* x0, std::int32_t* fx, std::int32_t* y0, std::int32_t* fy) {
    // Without x86 intrinsics the AVX2 names exist only so that callers and tests can name them;
    // they run the scalar loop.
    return bilinear_positions_scalar(c, y, x_begin, n, x0, fx, y0, fy);
}

bool nearest_positions_avx2(const AffineCoefficients& c, double y, std::size_t x_begin, std::size_t n,
                            std::int32_t* columns, std::int32_t* rows) {
    return nearest_positions_scalar(c, y, x_begin, n, columns, rows);
}

#endif

bool nearest_positions(const AffineCoefficients& c, double y, std::size_t x_begin, std::size_t n,
                       std::int32_t* columns, std::int32_t* rows) {
    // Both branches produce the same integers by contract, so the check affects only speed.
    if (vector_paths_active()) return nearest_positions_avx2(c, y, x_begin, n, columns, rows);
    return nearest_positions_scalar(c, y, x_begin, n, columns, rows);
}

bool bilinear_positions(const AffineCoefficients& c, double y, std::size_t x_begin, std::size_t n, std::int32_t* x0,
                        std::int32_t* fx, std::int32_t* y0, std::int32_t* fy) {
    if (vector_paths_active()) return bilinear_positions_avx2(c, y, x_begin, n, x0, fx, y0, fy);
    return bilinear_positions_scalar(c, y, x_begin, n, x0, fx, y0, fy);
}

}  // namespace augment::kernels::affine
