// Stored row pairs and their vertical weighting (x86). A pair holds, per
// block of sums, the 16-bit unpack of its two rows (low then high half of
// each 128-bit lane), each sum t read as the signed t - 32768. An output
// block is then one multiply-add per pair and half, plus the offset's share
// (32768 times the weights' sum, 256) and the rounding constant: the exact
// integer sums of the 32-bit reference, below 2^24, so the result is the
// third byte of each 32-bit sum.
#include "kernels/blur/row_pairs.hpp"

#include "kernels/simd/row_vectors.hpp"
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

__attribute__((target("avx512f,avx512bw"))) void store_pair_512(const std::uint16_t* a, const std::uint16_t* b,
                                                                 std::uint16_t* pair, std::size_t length) {
    const __m512i offset = _mm512_set1_epi16(static_cast<short>(0x8000));
    std::uint16_t* out = pair;
    for (std::size_t i = 0;; i += 32, out += 64) {
        if (!simd::next_vector(i, 0, length, 32)) break;
        const __m512i va = _mm512_xor_si512(_mm512_loadu_si512(a + i), offset);
        const __m512i vb = b != nullptr ? _mm512_xor_si512(_mm512_loadu_si512(b + i), offset) : offset;
        _mm512_storeu_si512(out, _mm512_unpacklo_epi16(va, vb));
        _mm512_storeu_si512(out + 32, _mm512_unpackhi_epi16(va, vb));
    }
}

// kPairs > 0 fixes the pair count at compile time (the loop unrolls, the
// pointers and weights stay in registers: copied first, since the byte stores
// could alias them); 0 reads them from memory for any `count`.
template <std::size_t kPairs>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void paired_rows_512(const std::uint16_t* const* pairs_in,
                                                                            const std::uint32_t* weights,
                                                                            std::size_t count, std::uint8_t* dst,
                                                                            std::size_t length) {
    constexpr std::size_t kCopies = kPairs != 0 ? kPairs : 1;
    const std::uint16_t* pairs[kCopies];
    __m512i w[kCopies];
    for (std::size_t p = 0; p < kPairs; ++p) {
        pairs[p] = pairs_in[p];
        w[p] = _mm512_set1_epi32(static_cast<int>(weights[p]));
    }
    // Output byte i of a block: lane i / 8 of the sums, the low or the high
    // unpack by (i / 4) % 2, third byte of 32-bit element i % 4 there.
    alignas(64) std::uint8_t picks[64];
    for (int i = 0; i < 64; ++i) {
        const int lane = (i % 32) / 8, half = (i / 4) % 2, element = i % 4;
        picks[i] = static_cast<std::uint8_t>(half * 64 + lane * 16 + element * 4 + 2);
    }
    const __m512i pick = _mm512_load_si512(picks);
    const __m512i bias = _mm512_set1_epi32(kBias);
    std::size_t block = 0;
    for (std::size_t i = 0;; i += 32, block += 64) {
        if (!simd::next_vector(i, 0, length, 32)) break;
        __m512i low = bias, high = bias;
        if constexpr (kPairs != 0) {
            for (std::size_t p = 0; p < kPairs; ++p) {
                const std::uint16_t* q = pairs[p] + block;
                low = _mm512_add_epi32(low, _mm512_madd_epi16(_mm512_loadu_si512(q), w[p]));
                high = _mm512_add_epi32(high, _mm512_madd_epi16(_mm512_loadu_si512(q + 32), w[p]));
            }
        } else {
            for (std::size_t p = 0; p < count; ++p) {
                const std::uint16_t* q = pairs_in[p] + block;
                const __m512i wp = _mm512_set1_epi32(static_cast<int>(weights[p]));
                low = _mm512_add_epi32(low, _mm512_madd_epi16(_mm512_loadu_si512(q), wp));
                high = _mm512_add_epi32(high, _mm512_madd_epi16(_mm512_loadu_si512(q + 32), wp));
            }
        }
        const __m512i bytes = _mm512_permutex2var_epi8(low, pick, high);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm512_castsi512_si256(bytes));
    }
}

#pragma GCC diagnostic pop

__attribute__((target("avx2"))) void store_pair_256(const std::uint16_t* a, const std::uint16_t* b,
                                                    std::uint16_t* pair, std::size_t length) {
    const __m256i offset = _mm256_set1_epi16(static_cast<short>(0x8000));
    std::uint16_t* out = pair;
    for (std::size_t i = 0;; i += 16, out += 32) {
        if (!simd::next_vector(i, 0, length, 16)) break;
        const __m256i va = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)), offset);
        const __m256i vb =
            b != nullptr ? _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)), offset)
                         : offset;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_unpacklo_epi16(va, vb));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), _mm256_unpackhi_epi16(va, vb));
    }
}

__attribute__((target("avx2"))) void paired_rows_256(const std::uint16_t* const* pairs, const std::uint32_t* weights,
                                                     std::size_t count, std::uint8_t* dst, std::size_t length) {
    const __m256i bias = _mm256_set1_epi32(kBias);
    std::size_t block = 0;
    for (std::size_t i = 0;; i += 16, block += 32) {
        if (!simd::next_vector(i, 0, length, 16)) break;
        __m256i low = bias, high = bias;
        for (std::size_t p = 0; p < count; ++p) {
            const std::uint16_t* q = pairs[p] + block;
            const __m256i w = _mm256_set1_epi32(static_cast<int>(weights[p]));
            low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), w));
            high = _mm256_add_epi32(
                high, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 16)), w));
        }
        // The packs undo the unpacks' order within each 128-bit lane.
        const __m256i sums = _mm256_packus_epi32(_mm256_srli_epi32(low, 16), _mm256_srli_epi32(high, 16));
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(sums, sums), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm256_castsi256_si128(bytes));
    }
}

}  // namespace

std::size_t row_pair_block() {
    if (wide_vector_paths_active()) return 32;
    if (vector_paths_active()) return 16;
    return 0;
}

std::size_t row_pair_entries(std::size_t length, std::size_t block) {
    return block == 0 ? 0 : 2 * block * ((length + block - 1) / block);
}

void store_row_pair(const std::uint16_t* a, const std::uint16_t* b, std::uint16_t* pair, std::size_t length,
                    std::size_t block) {
    if (block == 32) store_pair_512(a, b, pair, length);
    if (block == 16) store_pair_256(a, b, pair, length);
}

void paired_rows_to_bytes(const std::uint16_t* const* pairs, const std::uint32_t* weights, std::size_t count,
                          std::uint8_t* dst, std::size_t length, std::size_t block) {
    if (block == 32) {
        switch (count) {
            case 1: return paired_rows_512<1>(pairs, weights, count, dst, length);
            case 2: return paired_rows_512<2>(pairs, weights, count, dst, length);
            case 3: return paired_rows_512<3>(pairs, weights, count, dst, length);
            case 4: return paired_rows_512<4>(pairs, weights, count, dst, length);
            default: return paired_rows_512<0>(pairs, weights, count, dst, length);
        }
    }
    if (block == 16) paired_rows_256(pairs, weights, count, dst, length);
}

}  // namespace augment::kernels

#else

namespace augment::kernels {
std::size_t row_pair_block() { return 0; }
std::size_t row_pair_entries(std::size_t, std::size_t) { return 0; }
void store_row_pair(const std::uint16_t*, const std::uint16_t*, std::uint16_t*, std::size_t, std::size_t) {}
void paired_rows_to_bytes(const std::uint16_t* const*, const std::uint32_t*, std::size_t, std::uint8_t*, std::size_t,
                          std::size_t) {}
}  // namespace augment::kernels

#endif
