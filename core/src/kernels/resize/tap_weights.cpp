/*
 * Builds, for each output pixel of one axis, the triangle-filter taps over the source pixels
 * within `support` of its centre, and quantises their normalised weights to integers summing
 * exactly to `one`. compute_tap_weights sizes the TapWeights buffers, then either runs eight
 * outputs at a time in AVX-512 double lanes or one output at a time in scalar code. Both paths
 * store each output's first tap, its tap count and a tap-major quantised table where tap k of
 * output x sits at k * padded + x. The rounding remainder goes to the largest weight (the earliest
 * on ties), so each output's integers total `one`.
 */
#include "kernels/resize/tap_weights.hpp"

#include <algorithm>
#include <cmath>

#include "buffers.hpp"
#include "kernels/simd/scalar_math.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Only marks that the AVX-512 path is compiled on x86; whether it runs is decided by the caller's
// `wide` flag.
#define OSTERBROOK_TAP_WEIGHTS_AVX512 1
#endif

namespace augment::resize_detail {

namespace {

// Example with scale 2, support 2, filterscale 2, one 16384, x 0: centre 0.5, first floor(-1.5) +
// 1 = -1 clamped to 0, last ceil(2.5) - 1 = 2, weights 0.75 0.75 0.25 (sum 1.75) quantise to 7022
// 7022 2341, total 16385, and tap 0 absorbs -1, giving 7021.
void output_weights_scalar(TapWeights& t, std::uint32_t x, std::uint32_t in, double scale, double filterscale,
                           double support, std::int32_t one) {
    const double center = (static_cast<double>(x) + 0.5) * scale - 0.5;
    auto first = simd::floor_to_int(center - support) + 1;
    auto last = simd::ceil_to_int(center + support) - 1;
    // Clamping drops taps outside the source; normalising by the remaining sum keeps edge outputs
    // at full weight.
    if (first < 0) first = 0;
    if (last > static_cast<std::int64_t>(in) - 1) last = static_cast<std::int64_t>(in) - 1;
    const auto taps = static_cast<std::uint32_t>(last - first + 1);
    double* weights = t.scratch.data();
    double sum = 0.0;
    for (std::uint32_t k = 0; k < taps; ++k) {
        const double d = (static_cast<double>(first + k) - center) / filterscale;
        const double w = 1.0 - std::fabs(d);
        weights[k] = w > 0.0 ? w : 0.0;
        sum += weights[k];
    }
    std::int32_t total = 0;
    std::uint32_t largest = 0;
    std::int32_t* q = t.quantised.data() + x;
    for (std::uint32_t k = 0; k < taps; ++k) {
        q[k * t.padded] = static_cast<std::int32_t>(simd::round_to_int(weights[k] / sum * one));
        total += q[k * t.padded];
        // Strictly greater keeps the earliest of equal weights, the same choice the vector path
        // makes.
        if (weights[k] > weights[largest]) largest = k;
    }
    // Adding the rounding error to one tap makes the output's integer weights sum to exactly
    // `one`.
    q[largest * t.padded] += one - total;
    t.first[x] = static_cast<std::int32_t>(first);
    t.taps[x] = static_cast<std::int32_t>(taps);
}

#if defined(OSTERBROOK_TAP_WEIGHTS_AVX512)

// Enables AVX-512F for single functions only, so the rest of the file builds for the baseline
// target.
#define OSTERBROOK_AVX512F __attribute__((target("avx512f")))

// GCC 12 flags the deliberately undefined lanes inside its own AVX-512
// intrinsics (set1, conversions) as uninitialized.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// Outputs x0 .. x0 + 7, one per double lane; lanes past the last output
// compute values nobody reads. Returns nothing: the residue goes on after.
OSTERBROOK_AVX512F void eight_outputs_avx512(TapWeights& t, std::uint32_t x0, std::uint32_t in, double scale,
                                             double filterscale, double support, std::int32_t one,
                                             std::int32_t* total_out, std::int32_t* largest_out) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m512d x = _mm512_cvtepi32_pd(_mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(x0)), lane));
    const __m512d half = _mm512_set1_pd(0.5);
    const __m512d center = _mm512_sub_pd(_mm512_mul_pd(_mm512_add_pd(x, half), _mm512_set1_pd(scale)), half);
    const __m512d reach = _mm512_set1_pd(support);
    // Floor and ceiling here, then the +1 and -1 below, reproduce the scalar first and last;
    // truncating already integral values is exact.
    const __m512d low = _mm512_roundscale_pd(_mm512_sub_pd(center, reach), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512d high = _mm512_roundscale_pd(_mm512_add_pd(center, reach), _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
    const __m256i ones = _mm256_set1_epi32(1);
    const __m256i first = _mm256_max_epi32(_mm256_add_epi32(_mm512_cvttpd_epi32(low), ones), _mm256_setzero_si256());
    const __m256i last = _mm256_min_epi32(_mm256_sub_epi32(_mm512_cvttpd_epi32(high), ones),
                                          _mm256_set1_epi32(static_cast<int>(in) - 1));
    // All eight lanes are stored; lanes past `out` land in the padding because padded is a
    // multiple of eight.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(t.first.data() + x0), first);
    const __m256i taps = _mm256_add_epi32(_mm256_sub_epi32(last, first), ones);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(t.taps.data() + x0), taps);
    // Divisions bound this loop: run only as many taps as the eight outputs have.
    alignas(32) std::int32_t lane_taps[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lane_taps), taps);
    std::uint32_t rounds = 1;
    for (const std::int32_t n : lane_taps) rounds = std::max<std::uint32_t>(rounds, static_cast<std::uint32_t>(n));
    // The cap keeps writes within scratch (8 * max_taps doubles) and quantised (max_taps rows).
    rounds = std::min(rounds, t.max_taps);

    const __m512d first_d = _mm512_cvtepi32_pd(first);
    const __m512d last_d = _mm512_cvtepi32_pd(last);
    const __m512d unit = _mm512_set1_pd(1.0);
    const __m512d zero = _mm512_setzero_pd();
    const __m512d scale_d = _mm512_set1_pd(filterscale);
    double* weights = t.scratch.data();
    __m512d sum = zero;
    for (std::uint32_t k = 0; k < rounds; ++k) {
        // first + k is exact in double, as the scalar form's integer index.
        const __m512d index = _mm512_add_pd(first_d, _mm512_set1_pd(static_cast<double>(k)));
        const __mmask8 valid = _mm512_cmp_pd_mask(index, last_d, _CMP_LE_OQ);
        const __m512d d = _mm512_div_pd(_mm512_sub_pd(index, center), scale_d);
        // max(w, 0) is (w > 0 ? w : 0), the scalar form's choice.
        const __m512d w = _mm512_max_pd(_mm512_sub_pd(unit, _mm512_abs_pd(d)), zero);
        // Scratch is lane-interleaved: tap k of lane j sits at 8 * k + j.
        _mm512_storeu_pd(weights + 8 * k, w);
        sum = _mm512_mask_add_pd(sum, valid, sum, w);
    }
    const __m512d one_d = _mm512_set1_pd(static_cast<double>(one));
    // best starts at tap 0's weights and largest at index 0, as in the scalar loop.
    __m512d total = zero, best = _mm512_loadu_pd(weights), largest = zero;
    for (std::uint32_t k = 0; k < rounds; ++k) {
        const __m512d index = _mm512_add_pd(first_d, _mm512_set1_pd(static_cast<double>(k)));
        const __mmask8 valid = _mm512_cmp_pd_mask(index, last_d, _CMP_LE_OQ);
        const __m512d w = _mm512_loadu_pd(weights + 8 * k);
        // Round half away from zero (the values are not negative): truncate,
        // then step up where the exact fraction reaches one half.
        const __m512d scaled = _mm512_mul_pd(_mm512_div_pd(w, sum), one_d);
        const __m512d whole = _mm512_roundscale_pd(scaled, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __mmask8 up = _mm512_cmp_pd_mask(_mm512_sub_pd(scaled, whole), half, _CMP_GE_OQ);
        // Lanes past their last tap get 0 in this row, so their quantised slots are zero up to
        // `rounds`.
        const __m512d q = _mm512_maskz_mov_pd(valid, _mm512_mask_add_pd(whole, up, whole, unit));
        total = _mm512_add_pd(total, q);
        const __mmask8 larger = valid & _mm512_cmp_pd_mask(w, best, _CMP_GT_OQ);
        best = _mm512_mask_mov_pd(best, larger, w);
        largest = _mm512_mask_mov_pd(largest, larger, _mm512_set1_pd(static_cast<double>(k)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(t.quantised.data() + k * t.padded + x0),
                            _mm512_cvttpd_epi32(q));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(total_out), _mm512_cvttpd_epi32(total));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(largest_out), _mm512_cvttpd_epi32(largest));
}

#pragma GCC diagnostic pop

#endif

}  // namespace

bool compute_tap_weights(TapWeights& t, std::uint32_t in, std::uint32_t out, double scale, double filterscale,
                         double support, std::uint32_t max_taps, std::int32_t one, bool wide) {
    t.outputs = out;
    // Rounds the output count up to a multiple of eight, e.g. 10 to 16, so eight-lane stores never
    // leave the arrays.
    t.padded = (out + 7) / 8 * 8;
    t.max_taps = max_taps;
    const std::size_t cells = static_cast<std::size_t>(t.padded) * max_taps;
    if (!try_resize(t.first, t.padded) || !try_resize(t.taps, t.padded) || !try_resize(t.quantised, cells) ||
        !try_resize(t.scratch, static_cast<std::size_t>(max_taps) * 8)) {
        return false;
    }
#if defined(OSTERBROOK_TAP_WEIGHTS_AVX512)
    // The AVX-512F function is called whenever wide is set, so the caller must pass true only on a
    // CPU that has it.
    if (wide) {
        alignas(32) std::int32_t total[8], largest[8];
        for (std::uint32_t x0 = 0; x0 < out; x0 += 8) {
            eight_outputs_avx512(t, x0, in, scale, filterscale, support, one, total, largest);
            // The remainder is applied only to real outputs, each to the row of its own largest
            // tap.
            for (std::uint32_t lane = 0; lane < 8 && x0 + lane < out; ++lane) {
                t.quantised[static_cast<std::size_t>(largest[lane]) * t.padded + x0 + lane] += one - total[lane];
            }
        }
        return true;
    }
#else
    (void)wide;
#endif
    // The scalar path computes one output at a time and leaves unused slots past each output's
    // taps untouched.
    for (std::uint32_t x = 0; x < out; ++x) output_weights_scalar(t, x, in, scale, filterscale, support, one);
    return true;
}

}  // namespace augment::resize_detail
