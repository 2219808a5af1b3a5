// AVX-512 twins of the resizer's row kernels (F, BW, VBMI and VNNI), run
// where kernels::vnni_vector_paths_active(); every function carries its own
// target attribute so the rest of the build stays baseline x86-64. The sums
// are the exact i32 sums of the scalar reference, so the bytes are identical
// (vpdpwssd is pmaddwd and an add, without saturation).
//
// Horizontal: one i32 lane per output and channel (five RGB or sixteen gray
// outputs per vector). A VBMI byte permute takes two neighbouring taps of
// every lane from one window of the source row, widened to i16, and vpdpwssd
// adds their products; the next pair of taps is the same permute of a window
// two pixels further on. Fewer shuffles and no idle fourth channel, compared
// with the AVX2 form that puts one output in each 128-bit lane.
//
// Vertical: the AVX2 scheme at twice the width. (One two-source byte permute
// per vector instead of the unpacks is slower: vpermt2b takes two cycles.)
#include "kernels/resize/resize_kernels.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OSTERBROOK_RESIZE_AVX512 1
#endif

#define OSTERBROOK_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vnni")))

namespace augment::resize_detail {

#if defined(OSTERBROOK_RESIZE_AVX512)

// GCC 12 flags the deliberately undefined lanes inside its own AVX-512
// intrinsics (set1, conversions) as uninitialized.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace {

constexpr __mmask64 kEvenBytes = 0x5555555555555555ull;  // low byte of every i16

inline __mmask64 first_bytes(std::size_t n) { return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1; }

// Rounds sixteen i32 sums and writes the first `bytes` of them as bytes, or
// all sixteen when `room` (the extra ones are rewritten later).
OSTERBROOK_AVX512 inline void store_sums(__m512i acc, std::uint8_t* dst, std::size_t bytes, bool room) {
    // Every weight is non-negative and an output's weights sum to exactly one,
    // so the rounded sums lie in 0..255: the low byte of each lane is the
    // result, picked with one byte permute.
    const __m512i low_bytes = _mm512_setr_epi32(0x0C080400, 0x1C181410, 0x2C282420, 0x3C383430, 0, 0, 0, 0, 0, 0, 0,
                                                0, 0, 0, 0, 0);
    const __m128i packed =
        _mm512_castsi512_si128(_mm512_permutexvar_epi8(low_bytes, _mm512_srai_epi32(acc, kCoefficientBits)));
    // Masked stores are slow when they touch two cache lines.
    if (room) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), packed);
    } else {
        _mm512_mask_storeu_epi8(dst, first_bytes(bytes), _mm512_castsi128_si512(packed));
    }
}

template <std::size_t C, bool Narrow>
OSTERBROOK_AVX512 void horizontal_blocks(const std::uint8_t* src, std::uint8_t* dst, const AxisTable& t) {
    const std::uint32_t out = t.out_size;
    const std::uint32_t block = t.wide_block;
    const std::uint32_t* starts = t.wide_start.data();
    const std::uint32_t* pairs = t.wide_pairs.data();
    const WideIndex* index = t.wide_index.data();
    const WideWeights* weights = t.wide_weights.data();
    const std::size_t weight_stride = t.wide_pair_stride;
    const __m512i bias = _mm512_set1_epi32(kRoundingBias);
    std::uint32_t b = 0;
    for (std::uint32_t x = 0; x < out; x += block, ++b) {
        const std::uint8_t* p = src + C * std::size_t{starts[b]};
        const __m512i spread = _mm512_load_si512(index[b].byte);
        const WideWeights* w = weights + b * weight_stride;
        __m512i acc = bias;
        for (std::uint32_t j = 0; j < pairs[b]; ++j, p += 2 * C, ++w) {
            __m512i v;
            if constexpr (Narrow) {
                v = _mm512_maskz_permutexvar_epi8(kEvenBytes, spread, _mm512_loadu_si512(p));
            } else {
                v = _mm512_maskz_permutex2var_epi8(kEvenBytes, _mm512_loadu_si512(p), spread,
                                                   _mm512_loadu_si512(p + 64));
            }
            acc = _mm512_dpwssd_epi32(acc, v, _mm512_load_si512(w->weight));
        }
        const std::uint32_t n = out - x < block ? out - x : block;
        // Blocks further on rewrite whatever a whole store puts past this one.
        store_sums(acc, dst + C * std::size_t{x}, C * n, C * std::size_t{x} + 16 <= C * std::size_t{out});
    }
}

template <bool Masked>
OSTERBROOK_AVX512 inline __m512i load_row(const std::uint8_t* p, __mmask64 mask) {
    if constexpr (Masked) return _mm512_maskz_loadu_epi8(mask, p);
    return _mm512_loadu_si512(p);
}

// One vector of a vertical output: `bytes` (<= 64) columns from j on.
template <bool Masked>
OSTERBROOK_AVX512 inline void vertical_vector(const std::uint8_t* first, std::size_t stride,
                                              const std::int16_t* coefficients, std::uint32_t count, std::size_t j,
                                              std::size_t bytes, std::uint8_t* dst) {
    const __mmask64 mask = first_bytes(bytes);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i bias = _mm512_set1_epi32(kRoundingBias);
    __m512i acc0 = bias, acc1 = bias, acc2 = bias, acc3 = bias;
    for (std::uint32_t k = 0; k < count; k += 2) {
        // Row pairs as i16 (a, b) per column; a lone last row pairs with zeros.
        const __m512i a = load_row<Masked>(first + k * stride + j, mask);
        __m512i b = zero;
        std::uint32_t w1 = 0;
        if (k + 1 < count) {
            b = load_row<Masked>(first + (k + 1) * stride + j, mask);
            w1 = static_cast<std::uint16_t>(coefficients[k + 1]);
        }
        const __m512i w =
            _mm512_set1_epi32(static_cast<int>(static_cast<std::uint16_t>(coefficients[k]) | (w1 << 16)));
        const __m512i lo = _mm512_unpacklo_epi8(a, b);
        const __m512i hi = _mm512_unpackhi_epi8(a, b);
        acc0 = _mm512_dpwssd_epi32(acc0, _mm512_unpacklo_epi8(lo, zero), w);
        acc1 = _mm512_dpwssd_epi32(acc1, _mm512_unpackhi_epi8(lo, zero), w);
        acc2 = _mm512_dpwssd_epi32(acc2, _mm512_unpacklo_epi8(hi, zero), w);
        acc3 = _mm512_dpwssd_epi32(acc3, _mm512_unpackhi_epi8(hi, zero), w);
    }
    acc0 = _mm512_srai_epi32(acc0, kCoefficientBits);
    acc1 = _mm512_srai_epi32(acc1, kCoefficientBits);
    acc2 = _mm512_srai_epi32(acc2, kCoefficientBits);
    acc3 = _mm512_srai_epi32(acc3, kCoefficientBits);
    // The in-lane unpacks and packs cancel out: bytes come back in order.
    const __m512i packed = _mm512_packus_epi16(_mm512_packs_epi32(acc0, acc1), _mm512_packs_epi32(acc2, acc3));
    if constexpr (Masked) {
        _mm512_mask_storeu_epi8(dst + j, mask, packed);
    } else {
        _mm512_storeu_si512(dst + j, packed);
    }
}

// vertical_row_reduced of the AVX2 file at twice the width (its unpacks and
// pack stay within 128-bit lanes, so the bytes come back in order).
OSTERBROOK_AVX512 std::size_t vertical_reduced(const std::uint8_t* first, std::size_t stride, const ReducedWeights& r,
                                               std::uint32_t count, std::size_t row_bytes, std::uint8_t* dst) {
    const __m512i bias = _mm512_set1_epi16(static_cast<std::int16_t>(1 << (13 - r.shift)));
    const __m128i shift = _mm_cvtsi32_si128(14 - r.shift);
    const __m512i zero = _mm512_setzero_si512();
    std::size_t j = 0;
    for (; j + 64 <= row_bytes; j += 64) {
        __m512i lo = bias, hi = bias;
        for (std::uint32_t k = 0; k < count; k += 2) {
            const __m512i a = _mm512_loadu_si512(first + k * stride + j);
            __m512i b = zero;
            std::uint8_t w1 = 0;
            if (k + 1 < count) {
                b = _mm512_loadu_si512(first + (k + 1) * stride + j);
                w1 = static_cast<std::uint8_t>(r.w[k + 1]);
            }
            const __m512i w = _mm512_set1_epi16(
                static_cast<std::int16_t>(static_cast<std::uint8_t>(r.w[k]) | (static_cast<unsigned>(w1) << 8)));
            lo = _mm512_add_epi16(lo, _mm512_maddubs_epi16(_mm512_unpacklo_epi8(a, b), w));
            hi = _mm512_add_epi16(hi, _mm512_maddubs_epi16(_mm512_unpackhi_epi8(a, b), w));
        }
        _mm512_storeu_si512(dst + j, _mm512_packus_epi16(_mm512_sra_epi16(lo, shift), _mm512_sra_epi16(hi, shift)));
    }
    return j;
}

}  // namespace

void horizontal_row_avx512(const std::uint8_t* src, std::uint8_t* dst, const AxisTable& table) {
    if (table.wide_channels == 3) {
        if (table.wide_narrow) {
            horizontal_blocks<3, true>(src, dst, table);
        } else {
            horizontal_blocks<3, false>(src, dst, table);
        }
    } else if (table.wide_narrow) {
        horizontal_blocks<1, true>(src, dst, table);
    } else {
        horizontal_blocks<1, false>(src, dst, table);
    }
}

OSTERBROOK_AVX512 void vertical_row_avx512(const std::uint8_t* first, std::size_t stride,
                                           const std::int16_t* coefficients, std::uint32_t count,
                                           std::size_t row_bytes, std::uint8_t* dst) {
    std::size_t j = 0;
    if (const ReducedWeights reduced = reduced_weights(coefficients, count); reduced.shift != 0) {
        j = vertical_reduced(first, stride, reduced, count, row_bytes, dst);
    }
    if (count == 2 && coefficients[0] == kCoefficientOne / 2 && coefficients[1] == kCoefficientOne / 2) {
        // Two equal halves: the rounded byte average (see vertical_row_avx2).
        for (; j + 64 <= row_bytes; j += 64) {
            const __m512i a = _mm512_loadu_si512(first + j);
            const __m512i b = _mm512_loadu_si512(first + stride + j);
            _mm512_storeu_si512(dst + j, _mm512_avg_epu8(a, b));
        }
    }
    for (; j + 64 <= row_bytes; j += 64) vertical_vector<false>(first, stride, coefficients, count, j, 64, dst);
    // The tail: masked loads never touch bytes past the row.
    if (j < row_bytes) vertical_vector<true>(first, stride, coefficients, count, j, row_bytes - j, dst);
}

#pragma GCC diagnostic pop

#else

void horizontal_row_avx512(const std::uint8_t* src, std::uint8_t* dst, const AxisTable& table) {
    horizontal_row_scalar(src, dst, table, table.wide_channels);
}
void vertical_row_avx512(const std::uint8_t* first, std::size_t stride, const std::int16_t* coefficients,
                         std::uint32_t count, std::size_t row_bytes, std::uint8_t* dst) {
    vertical_row_scalar(first, stride, coefficients, count, row_bytes, dst);
}

#endif

}  // namespace augment::resize_detail
