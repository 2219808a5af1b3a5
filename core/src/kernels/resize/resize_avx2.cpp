// AVX2 twins of the resizer's row kernels. Every function carries its own
// target attribute (no file-wide pragma), so nothing shared with the rest of
// the program is compiled for AVX2 and the build still runs on any x86-64.
// The sums are the same exact i32 sums as the scalar reference, so the bytes
// are identical.
#include <cstring>

#include "kernels/resize/resize_kernels.hpp"
#include "kernels/simd/row_vectors.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OSTERBROOK_RESIZE_X86 1
#endif

namespace augment::resize_detail {

#if defined(OSTERBROOK_RESIZE_X86)

// Lane 0 widens pixels 0 and 1 of its 16 bytes to (r0 r1 g0 g1 b0 b1 0 0) as
// i16; with kSpreadHigh lane 1 takes pixels 2 and 3 of the same bytes instead.
#define OSTERBROOK_SPREAD_LOW 0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1
#define OSTERBROOK_SPREAD_HIGH 6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1

// Sum of one output's taps: lane 0 holds taps 4g, 4g+1 and lane 1 taps 4g+2,
// 4g+3 of each group, as (R G B 0) i32 partial sums.
__attribute__((target("avx2"))) static inline __m256i rgb_taps(const std::uint8_t* p, const std::int16_t* c,
                                                               std::uint32_t count, __m256i spread) {
    const std::uint32_t n = (count + 3) / 4;
    __m256i acc0 = _mm256_setzero_si256();
    __m256i acc1 = _mm256_setzero_si256();
    std::uint32_t g = 0;
    for (; g + 2 <= n; g += 2) {
        const __m256i v0 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12 * g)));
        const __m256i v1 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12 * g + 12)));
        const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 16 * g));
        const __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 16 * g + 16));
        acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_shuffle_epi8(v0, spread), c0));
        acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_shuffle_epi8(v1, spread), c1));
    }
    if (g < n) {
        const __m256i v0 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12 * g)));
        const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 16 * g));
        acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_shuffle_epi8(v0, spread), c0));
    }
    return _mm256_add_epi32(acc0, acc1);
}

// Writes the 12 bytes of four pixels from their rounded values ([x0 | x1] and
// [x2 | x3], (R G B 0) i32 each). `wide` allows a 16-byte store.
__attribute__((target("avx2"))) static inline void pack_rgb4(__m256i s01, __m256i s23, std::uint8_t* dst, bool wide) {
    __m256i p = _mm256_packs_epi32(s01, s23);  // lane 0: x0 x2, lane 1: x1 x3 (i16)
    p = _mm256_packus_epi16(p, p);              // bytes, same order
    __m128i px = _mm_unpacklo_epi32(_mm256_castsi256_si128(p), _mm256_extracti128_si256(p, 1));  // x0 x1 x2 x3
    px = _mm_shuffle_epi8(px, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
    if (wide) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), px);
    } else {
        alignas(16) std::uint8_t bytes[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(bytes), px);
        std::memcpy(dst, bytes, 12);
    }
}

// Rounds two pairs of finished sums and writes the four pixels (as pack_rgb4).
__attribute__((target("avx2"))) static inline void store_rgb4(__m256i s01, __m256i s23, std::uint8_t* dst,
                                                              bool wide) {
    const __m256i bias = _mm256_set1_epi32(kRoundingBias);
    pack_rgb4(_mm256_srai_epi32(_mm256_add_epi32(s01, bias), kCoefficientBits),
              _mm256_srai_epi32(_mm256_add_epi32(s23, bias), kCoefficientBits), dst, wide);
}

__attribute__((target("avx2"))) static inline void store_rgb1(__m128i s, std::uint8_t* dst) {
    s = _mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(kRoundingBias)), kCoefficientBits);
    s = _mm_packus_epi16(_mm_packs_epi32(s, s), s);
    const int packed = _mm_cvtsi128_si32(s);
    std::memcpy(dst, &packed, 3);
}

// Outputs i and i + 1 of a table with at most two taps: one output per
// 128-bit lane, so the sums need no cross-lane step. Result [x_i | x_i+1].
__attribute__((target("avx2"))) static inline __m256i rgb_pair_short(const std::uint8_t* src, const AxisTable& t,
                                                                     std::uint32_t i, __m256i spread_low) {
    const std::int16_t* groups = t.rgb_groups.data();
    const std::size_t gs = t.rgb_group_stride;
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 3 * std::size_t{t.start[i]}))),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 3 * std::size_t{t.start[i + 1]})), 1);
    const __m256i c = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(groups + i * gs))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(groups + (i + 1) * gs)), 1);
    return _mm256_madd_epi16(_mm256_shuffle_epi8(v, spread_low), c);
}

// Outputs i and i + 1 of any table, one per 128-bit lane: each group of four
// taps is split into taps (0, 1) and (2, 3) by two shuffles of the same bytes.
// The shorter output's extra group has zero weights. Result [x_i | x_i+1].
template <bool SingleGroup>
__attribute__((target("avx2"))) static inline __m256i rgb_pair(const std::uint8_t* src, const AxisTable& t,
                                                               std::uint32_t i, __m256i spread_low,
                                                               __m256i spread_high) {
    const std::int16_t* ca = t.rgb_groups.data() + i * t.rgb_group_stride;
    const std::int16_t* cb = ca + t.rgb_group_stride;
    const std::uint8_t* pa = src + 3 * std::size_t{t.start[i]};
    const std::uint8_t* pb = src + 3 * std::size_t{t.start[i + 1]};
    std::uint32_t n = 1;
    if constexpr (!SingleGroup) {
        const std::uint32_t na = (t.count[i] + 3) / 4, nb = (t.count[i + 1] + 3) / 4;
        n = na > nb ? na : nb;
    }
    __m256i acc0 = _mm256_setzero_si256();
    __m256i acc1 = _mm256_setzero_si256();
    for (std::uint32_t g = 0; g < n; ++g) {
        const __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + 12 * g))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + 12 * g)), 1);
        const __m256i c01 = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ca + 16 * g))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + 16 * g)), 1);
        const __m256i c23 = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ca + 16 * g + 8))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + 16 * g + 8)), 1);
        acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_shuffle_epi8(v, spread_low), c01));
        acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_shuffle_epi8(v, spread_high), c23));
    }
    return _mm256_add_epi32(acc0, acc1);
}

// Outputs i and i + 1 whose weights are reduced (AxisTable::rgb_reduced): the
// four taps' bytes regrouped as (r0 r1 r2 r3 g0 .. b3 0 0 0 0), multiplied by
// the i8 weights w (both outputs' 16 bytes) in pairs (pmaddubsw, exact in i16)
// and the pairs added (pmaddwd by one). Result [x_i | x_i+1] as (R G B 0) i32
// sums in the reduced scale.
__attribute__((target("avx2"))) static inline __m256i rgb_pair_reduced(const std::uint8_t* src, const AxisTable& t,
                                                                       std::uint32_t i, __m256i regroup, __m256i w) {
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * std::size_t{t.start[i]}))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * std::size_t{t.start[i + 1]})), 1);
    const __m256i pairs = _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, regroup), w);
    return _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
}

// store_rgb4 for sums S in the reduced scale 2^-shift: (S * 2^shift + 2^13) >> 14
// equals (S + 2^(13 - shift)) >> (14 - shift) for S >= 0.
__attribute__((target("avx2"))) static inline void store_rgb4_reduced(__m256i s01, __m256i s23, std::uint8_t* dst,
                                                                      bool wide, __m256i bias, __m128i shift) {
    pack_rgb4(_mm256_sra_epi32(_mm256_add_epi32(s01, bias), shift),
              _mm256_sra_epi32(_mm256_add_epi32(s23, bias), shift), dst, wide);
}

__attribute__((target("avx2"))) void horizontal_row_rgb_avx2(const std::uint8_t* src, std::uint8_t* dst,
                                                             const AxisTable& table) {
    const __m256i spread = _mm256_setr_epi8(OSTERBROOK_SPREAD_LOW, OSTERBROOK_SPREAD_HIGH);
    const __m256i spread_low = _mm256_setr_epi8(OSTERBROOK_SPREAD_LOW, OSTERBROOK_SPREAD_LOW);
    const __m256i spread_high = _mm256_setr_epi8(OSTERBROOK_SPREAD_HIGH, OSTERBROOK_SPREAD_HIGH);
    const std::uint32_t out = table.out_size;
    std::uint32_t x = 0;
    if (table.max_count <= 2) {
        for (; x + 4 <= out; x += 4) {
            store_rgb4(rgb_pair_short(src, table, x, spread_low), rgb_pair_short(src, table, x + 2, spread_low),
                       dst + 3 * std::size_t{x}, x + 6 <= out);
        }
    } else if (table.max_count <= 4) {
        const __m256i regroup = _mm256_setr_epi8(0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11, -1, -1, -1, -1,  //
                                                 0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11, -1, -1, -1, -1);
        const std::uint8_t* reduced = table.reduced.data();
        const int shift = table.reduced_shift;
        const __m256i bias = _mm256_set1_epi32(shift != 0 ? 1 << (13 - shift) : 0);
        const __m128i down = _mm_cvtsi32_si128(14 - shift);
        const __m256i uniform = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.reduced_uniform.data())));
        for (; x + 4 <= out; x += 4) {
            std::uint32_t flags;
            std::memcpy(&flags, reduced + x, sizeof flags);
            if (shift != 0 && flags == 0x01010101u) {
                std::uint8_t* const o = dst + 3 * std::size_t{x};
                if (table.reduced_all_uniform) {
                    store_rgb4_reduced(rgb_pair_reduced(src, table, x, regroup, uniform),
                                       rgb_pair_reduced(src, table, x + 2, regroup, uniform), o,
                                       x + 6 <= out, bias, down);
                    continue;
                }
                const auto* w = reinterpret_cast<const __m256i*>(table.rgb_reduced.data() + std::size_t{x} * 16);
                store_rgb4_reduced(rgb_pair_reduced(src, table, x, regroup, _mm256_loadu_si256(w)),
                                   rgb_pair_reduced(src, table, x + 2, regroup, _mm256_loadu_si256(w + 1)),
                                   o, x + 6 <= out, bias, down);
                continue;
            }
            store_rgb4(rgb_pair<true>(src, table, x, spread_low, spread_high),
                       rgb_pair<true>(src, table, x + 2, spread_low, spread_high), dst + 3 * std::size_t{x},
                       x + 6 <= out);
        }
    } else {
        for (; x + 4 <= out; x += 4) {
            store_rgb4(rgb_pair<false>(src, table, x, spread_low, spread_high),
                       rgb_pair<false>(src, table, x + 2, spread_low, spread_high), dst + 3 * std::size_t{x},
                       x + 6 <= out);
        }
    }
    const std::int16_t* groups = table.rgb_groups.data();
    for (; x < out; ++x) {
        const __m256i acc = rgb_taps(src + 3 * std::size_t{table.start[x]}, groups + x * table.rgb_group_stride,
                                     table.count[x], spread);
        store_rgb1(_mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1)),
                   dst + 3 * std::size_t{x});
    }
}

// Outputs i and i + 1 of a one-channel table, one per 128-bit lane, groups of
// eight taps (the shorter output's extra group has zero weights). Result: four
// partial i32 sums per output, [x_i | x_i+1].
template <bool SingleGroup>
__attribute__((target("avx2"))) static inline __m256i gray_pair(const std::uint8_t* src, const AxisTable& t,
                                                                std::uint32_t i) {
    const std::int16_t* ca = t.gray_groups.data() + i * t.gray_group_stride;
    const std::int16_t* cb = ca + t.gray_group_stride;
    const std::uint8_t* pa = src + t.start[i];
    const std::uint8_t* pb = src + t.start[i + 1];
    std::uint32_t n = 1;
    if constexpr (!SingleGroup) {
        const std::uint32_t na = (t.count[i] + 7) / 8, nb = (t.count[i + 1] + 7) / 8;
        n = na > nb ? na : nb;
    }
    __m256i acc = _mm256_setzero_si256();
    for (std::uint32_t g = 0; g < n; ++g) {
        const __m128i bytes = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pa + 8 * g)),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pb + 8 * g)));
        const __m256i c = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ca + 8 * g))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + 8 * g)), 1);
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_cvtepu8_epi16(bytes), c));
    }
    return acc;
}

// Eight outputs from four lane pairs: horizontal adds finish the sums, lane 0
// ending with x0 x2 x4 x6 and lane 1 with x1 x3 x5 x7.
template <bool SingleGroup>
__attribute__((target("avx2"))) static inline void gray_eight(const std::uint8_t* src, const AxisTable& t,
                                                              std::uint32_t x, std::uint8_t* dst) {
    const __m256i h0 = _mm256_hadd_epi32(gray_pair<SingleGroup>(src, t, x), gray_pair<SingleGroup>(src, t, x + 2));
    const __m256i h1 = _mm256_hadd_epi32(gray_pair<SingleGroup>(src, t, x + 4), gray_pair<SingleGroup>(src, t, x + 6));
    __m256i s = _mm256_hadd_epi32(h0, h1);
    s = _mm256_srai_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(kRoundingBias)), kCoefficientBits);
    s = _mm256_packus_epi16(_mm256_packs_epi32(s, s), s);
    const __m128i px = _mm_unpacklo_epi8(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x), px);
}

__attribute__((target("avx2"))) void horizontal_row_gray_avx2(const std::uint8_t* src, std::uint8_t* dst,
                                                              const AxisTable& table) {
    const std::uint32_t out = table.out_size;
    std::uint32_t x = 0;
    if (table.max_count <= 8) {
        for (; x + 8 <= out; x += 8) gray_eight<true>(src, table, x, dst);
    } else {
        for (; x + 8 <= out; x += 8) gray_eight<false>(src, table, x, dst);
    }
    const std::uint32_t* starts = table.start.data();
    const std::uint32_t* counts = table.count.data();
    const std::int16_t* groups = table.gray_groups.data();
    const std::size_t group_stride = table.gray_group_stride;
    for (; x < out; ++x) {
        const std::uint8_t* p = src + starts[x];
        const std::int16_t* c = groups + x * group_stride;
        const std::uint32_t n = (counts[x] + 7) / 8;
        __m128i acc = _mm_setzero_si128();
        for (std::uint32_t g = 0; g < n; ++g) {
            const __m128i v = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * g)));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8 * g))));
        }
        acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
        acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));
        dst[x] = round_to_u8(_mm_cvtsi128_si32(acc));
    }
}

__attribute__((target("avx2"))) static std::size_t vertical_row_reduced(const std::uint8_t* first, std::size_t stride,
                                                                        const ReducedWeights& r, std::uint32_t count,
                                                                        std::size_t row_bytes, std::uint8_t* dst) {
    const __m256i bias = _mm256_set1_epi16(static_cast<std::int16_t>(1 << (13 - r.shift)));
    const __m128i shift = _mm_cvtsi32_si128(14 - r.shift);
    const __m256i zero = _mm256_setzero_si256();
    std::size_t j = 0;
    for (; j + 32 <= row_bytes; j += 32) {
        __m256i lo = bias, hi = bias;
        for (std::uint32_t k = 0; k < count; k += 2) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + k * stride + j));
            __m256i b = zero;
            std::uint8_t w1 = 0;
            if (k + 1 < count) {
                b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + (k + 1) * stride + j));
                w1 = static_cast<std::uint8_t>(r.w[k + 1]);
            }
            const __m256i w = _mm256_set1_epi16(
                static_cast<std::int16_t>(static_cast<std::uint8_t>(r.w[k]) | (static_cast<unsigned>(w1) << 8)));
            lo = _mm256_add_epi16(lo, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), w));
            hi = _mm256_add_epi16(hi, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), w));
        }
        lo = _mm256_sra_epi16(lo, shift);
        hi = _mm256_sra_epi16(hi, shift);
        // The in-lane unpacks and the pack cancel out: bytes come back in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + j), _mm256_packus_epi16(lo, hi));
    }
    return j;
}

__attribute__((target("avx2"))) void vertical_row_avx2(const std::uint8_t* first, std::size_t stride,
                                                       const std::int16_t* coefficients, std::uint32_t count,
                                                       std::size_t row_bytes, std::uint8_t* dst) {
    const __m256i bias = _mm256_set1_epi32(kRoundingBias);
    const __m256i zero = _mm256_setzero_si256();
    std::size_t j = 0;
    if (const ReducedWeights reduced = reduced_weights(coefficients, count); reduced.shift != 0) {
        j = vertical_row_reduced(first, stride, reduced, count, row_bytes, dst);
    }
    if (count == 2 && coefficients[0] == kCoefficientOne / 2 && coefficients[1] == kCoefficientOne / 2) {
        // Two equal halves (exact 2:1 bilinear): (a * 2^13 + b * 2^13 + 2^13) >> 14
        // is (a + b + 1) >> 1, the byte average.
        for (; j + 32 <= row_bytes; j += 32) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + j));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + stride + j));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + j), _mm256_avg_epu8(a, b));
        }
    }
    // Only a row shorter than a vector takes the scalar loop below.
    for (;; j += 32) {
        if (!simd::next_vector(j, 0, row_bytes, 32)) break;
        __m256i acc0 = bias, acc1 = bias, acc2 = bias, acc3 = bias;
        std::uint32_t k = 0;
        for (; k < count; k += 2) {
            // Interleave two source rows so that madd multiplies each byte pair
            // by the pair of row weights; a lone last row pairs with zeros.
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + k * stride + j));
            __m256i b = zero;
            std::uint32_t w1 = 0;
            if (k + 1 < count) {
                b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + (k + 1) * stride + j));
                w1 = static_cast<std::uint16_t>(coefficients[k + 1]);
            }
            const __m256i w =
                _mm256_set1_epi32(static_cast<int>(static_cast<std::uint16_t>(coefficients[k]) | (w1 << 16)));
            const __m256i lo = _mm256_unpacklo_epi8(a, b);
            const __m256i hi = _mm256_unpackhi_epi8(a, b);
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w));
            acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w));
            acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w));
            acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w));
        }
        acc0 = _mm256_srai_epi32(acc0, kCoefficientBits);
        acc1 = _mm256_srai_epi32(acc1, kCoefficientBits);
        acc2 = _mm256_srai_epi32(acc2, kCoefficientBits);
        acc3 = _mm256_srai_epi32(acc3, kCoefficientBits);
        // The in-lane unpacks and packs cancel out: bytes come back in order.
        const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(acc0, acc1), _mm256_packs_epi32(acc2, acc3));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + j), packed);
    }
    if (j < row_bytes) vertical_row_scalar(first + j, stride, coefficients, count, row_bytes - j, dst + j);
}

#else

void horizontal_row_rgb_avx2(const std::uint8_t* src, std::uint8_t* dst, const AxisTable& table) {
    horizontal_row_scalar(src, dst, table, 3);
}
void horizontal_row_gray_avx2(const std::uint8_t* src, std::uint8_t* dst, const AxisTable& table) {
    horizontal_row_scalar(src, dst, table, 1);
}
void vertical_row_avx2(const std::uint8_t* first, std::size_t stride, const std::int16_t* coefficients,
                       std::uint32_t count, std::size_t row_bytes, std::uint8_t* dst) {
    vertical_row_scalar(first, stride, coefficients, count, row_bytes, dst);
}

#endif

}  // namespace augment::resize_detail
