// Weighted rows of 16-bit sums with pairwise multiply-adds (x86). Row sums t
// (at most 65280) are read as the signed values t - 32768, two rows
// interleaved per multiply-add, and the offset's share (32768 times the
// weights' sum, 256) is added back with the rounding constant: the same exact
// integer sums as the 32-bit reference, at half the work per output.
#include "kernels/simd/row_vectors.hpp"
#include "kernels/simd/weighted_rows.hpp"
#include "kernels/vector_paths.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace augment::kernels {

namespace {

constexpr int kBias = 32768 * 256 + 32768;  // offset share + rounding

// GCC 12's AVX-512 headers start some intrinsics from an undefined vector and
// then warn about it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Weight pairs (k[j], k[j + 1]) as the 32-bit lanes of a multiply-add (k[j]
// in the low half); an odd last tap pairs with 0.
constexpr std::size_t kMaxPairs = 64;

std::size_t weight_pairs(const std::uint16_t* kernel, std::size_t taps, int* pairs) {
    const std::size_t count = (taps + 1) / 2;
    for (std::size_t p = 0; p < count; ++p) {
        const unsigned upper = 2 * p + 1 < taps ? kernel[2 * p + 1] : 0u;
        pairs[p] = static_cast<int>(upper << 16 | kernel[2 * p]);
    }
    return count;
}

// kTaps > 0 fixes the tap count at compile time (the pair loop unrolls and
// the weights stay in registers); 0 takes it from `taps`. The row pointers are
// copied first: the byte stores could alias them.
template <std::size_t kTaps>
__attribute__((target("avx512f,avx512bw"))) std::size_t weighted_rows_avx512(const std::uint16_t* const* rows_in,
                                                                         const std::uint16_t* kernel,
                                                                         std::size_t taps_in, std::uint8_t* dst,
                                                                         std::size_t length) {
    const std::size_t taps = kTaps != 0 ? kTaps : taps_in;
    int pairs[kMaxPairs];
    const std::uint16_t* rows[2 * kMaxPairs];
    if (taps == 0 || taps > 2 * kMaxPairs) return 0;
    const std::size_t count = weight_pairs(kernel, taps, pairs);
    for (std::size_t j = 0; j < taps; ++j) rows[j] = rows_in[j];
    const __m512i offset = _mm512_set1_epi16(static_cast<short>(0x8000));
    const __m512i bias = _mm512_set1_epi32(kBias);
    std::size_t i = 0;
    for (;; i += 32) {
        if (!simd::next_vector(i, 0, length, 32)) break;
        __m512i low = bias, high = bias;
        for (std::size_t p = 0; p < count; ++p) {
            const std::size_t j = 2 * p;
            const __m512i a = _mm512_xor_si512(_mm512_loadu_si512(rows[j] + i), offset);
            const __m512i b =
                j + 1 < taps ? _mm512_xor_si512(_mm512_loadu_si512(rows[j + 1] + i), offset) : _mm512_setzero_si512();
            const __m512i w = _mm512_set1_epi32(pairs[p]);
            low = _mm512_add_epi32(low, _mm512_madd_epi16(_mm512_unpacklo_epi16(a, b), w));
            high = _mm512_add_epi32(high, _mm512_madd_epi16(_mm512_unpackhi_epi16(a, b), w));
        }
        // The packs undo the unpacks' order within each 128-bit block.
        const __m512i sums = _mm512_packus_epi32(_mm512_srli_epi32(low, 16), _mm512_srli_epi32(high, 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm512_cvtusepi16_epi8(sums));
    }
    return i;
}

#pragma GCC diagnostic pop

__attribute__((target("avx2"))) std::size_t weighted_rows_avx2(const std::uint16_t* const* rows,
                                                           const std::uint16_t* kernel, std::size_t taps,
                                                           std::uint8_t* dst, std::size_t length) {
    int pairs[kMaxPairs];
    if (taps == 0 || taps > 2 * kMaxPairs) return 0;
    const std::size_t count = weight_pairs(kernel, taps, pairs);
    const __m256i offset = _mm256_set1_epi16(static_cast<short>(0x8000));
    const __m256i bias = _mm256_set1_epi32(kBias);
    std::size_t i = 0;
    for (;; i += 16) {
        if (!simd::next_vector(i, 0, length, 16)) break;
        __m256i low = bias, high = bias;
        for (std::size_t p = 0; p < count; ++p) {
            const std::size_t j = 2 * p;
            const __m256i a =
                _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[j] + i)), offset);
            const __m256i b =
                j + 1 < taps
                    ? _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[j + 1] + i)), offset)
                    : _mm256_setzero_si256();
            const __m256i w = _mm256_set1_epi32(pairs[p]);
            low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w));
            high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w));
        }
        const __m256i sums = _mm256_packus_epi32(_mm256_srli_epi32(low, 16), _mm256_srli_epi32(high, 16));
        // Each 128-bit half now holds 8 outputs in order; pack to bytes and
        // take the low 8 bytes of each half.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(sums, sums), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm256_castsi256_si128(bytes));
    }
    return i;
}

}  // namespace

std::size_t weighted_rows_to_bytes(const std::uint16_t* const* rows, const std::uint16_t* weights, std::size_t taps,
                                   std::uint8_t* dst, std::size_t length) {
    if (wide_vector_paths_active()) {
        switch (taps) {
            case 2: return weighted_rows_avx512<2>(rows, weights, taps, dst, length);
            case 3: return weighted_rows_avx512<3>(rows, weights, taps, dst, length);
            case 4: return weighted_rows_avx512<4>(rows, weights, taps, dst, length);
            case 5: return weighted_rows_avx512<5>(rows, weights, taps, dst, length);
            default: return weighted_rows_avx512<0>(rows, weights, taps, dst, length);
        }
    }
    if (vector_paths_active()) return weighted_rows_avx2(rows, weights, taps, dst, length);
    return 0;
}

}  // namespace augment::kernels

#else

namespace augment::kernels {
std::size_t weighted_rows_to_bytes(const std::uint16_t* const*, const std::uint16_t*, std::size_t, std::uint8_t*,
                                   std::size_t) {
    return 0;
}
}  // namespace augment::kernels

#endif
