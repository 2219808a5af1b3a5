// Stored row pairs and their vertical weighting (x86). A pair holds, per
// block of sums, the 16-bit unpack of its two rows (low then high half of
// each 128-bit lane), each sum t read as the signed t - 32768. An output
// block is then one multiply-add per pair and half, plus the offset's share
// (32768 times the weights' sum, 256) and the rounding constant: the exact
// integer sums of the 32-bit reference, below 2^24, so the result is the
// third byte of each 32-bit sum.
#include "kernels/blur/row_pairs.hpp"

#include <algorithm>

#include "kernels/simd/row_vectors.hpp"
#include "kernels/vector_paths.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace augment::kernels {

namespace {

constexpr int kBias = 32768 * 256 + 32768;  // offset share + rounding

// Block k covers sums [k * block, +block), the last one ending at the row's end.
inline std::size_t block_start(std::size_t k, std::size_t length, std::size_t block) {
    return std::min(k * block, length - block);
}

inline std::size_t block_count(std::size_t length, std::size_t block) { return (length + block - 1) / block; }

// Blocks whose horizontal taps (`reach` bytes either side) stay inside a row:
// whole blocks only (the last one, which ends at the row's end, never is).
PairBlocks inner_blocks(std::size_t length, std::size_t reach, std::size_t block) {
    if (length < reach + block) return {};
    const std::size_t first = (reach + block - 1) / block;
    const std::size_t last = std::min(block_count(length, block) - 1, (length - reach - block) / block + 1);
    return first < last ? PairBlocks{first, last} : PairBlocks{};
}

// Horizontal sums of a symmetric kernel of radius R, offset to signed.
__attribute__((target("avx512f,avx512bw"))) inline __m512i widen_512(const std::uint8_t* q) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)));
}

__attribute__((target("avx2"))) inline __m256i widen_256(const std::uint8_t* q) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
}

template <std::size_t R>
struct SymmetricTaps512 {
    __m512i weight[R + 1];  // weight[j] for the taps j bytes-strides from the centre
    __attribute__((target("avx512f,avx512bw"))) explicit SymmetricTaps512(const std::uint16_t* kernel) {
        for (std::size_t j = 0; j <= R; ++j) weight[j] = _mm512_set1_epi16(static_cast<short>(kernel[R - j]));
    }
    __attribute__((target("avx512f,avx512bw"))) __m512i sums(const std::uint8_t* p, std::size_t stride) const {
        // Pair sums are at most 510 and paired taps at most 128: no 16-bit overflow.
        __m512i acc = _mm512_mullo_epi16(widen_512(p), weight[0]);
        for (std::size_t j = 1; j <= R; ++j) {
            const __m512i pair = _mm512_add_epi16(widen_512(p - j * stride), widen_512(p + j * stride));
            acc = _mm512_add_epi16(acc, _mm512_mullo_epi16(pair, weight[j]));
        }
        return _mm512_xor_si512(acc, _mm512_set1_epi16(static_cast<short>(0x8000)));
    }
};

template <std::size_t R>
__attribute__((target("avx512f,avx512bw"))) PairBlocks pair_sums_512(const std::uint8_t* a, const std::uint8_t* b,
                                                                      std::uint16_t* pair, std::size_t length,
                                                                      std::size_t stride,
                                                                      const std::uint16_t* kernel) {
    const PairBlocks blocks = inner_blocks(length, R * stride, 32);
    const SymmetricTaps512<R> taps(kernel);
    for (std::size_t k = blocks.first; k < blocks.last; ++k) {
        const __m512i ta = taps.sums(a + 32 * k, stride);
        const __m512i tb = b != nullptr ? taps.sums(b + 32 * k, stride) : ta;
        _mm512_storeu_si512(pair + 64 * k, _mm512_unpacklo_epi16(ta, tb));
        _mm512_storeu_si512(pair + 64 * k + 32, _mm512_unpackhi_epi16(ta, tb));
    }
    return blocks;
}

template <std::size_t R>
struct SymmetricTaps256 {
    __m256i weight[R + 1];
    __attribute__((target("avx2"))) explicit SymmetricTaps256(const std::uint16_t* kernel) {
        for (std::size_t j = 0; j <= R; ++j) weight[j] = _mm256_set1_epi16(static_cast<short>(kernel[R - j]));
    }
    __attribute__((target("avx2"))) __m256i sums(const std::uint8_t* p, std::size_t stride) const {
        __m256i acc = _mm256_mullo_epi16(widen_256(p), weight[0]);
        for (std::size_t j = 1; j <= R; ++j) {
            const __m256i pair = _mm256_add_epi16(widen_256(p - j * stride), widen_256(p + j * stride));
            acc = _mm256_add_epi16(acc, _mm256_mullo_epi16(pair, weight[j]));
        }
        return _mm256_xor_si256(acc, _mm256_set1_epi16(static_cast<short>(0x8000)));
    }
};

template <std::size_t R>
__attribute__((target("avx2"))) PairBlocks pair_sums_256(const std::uint8_t* a, const std::uint8_t* b,
                                                         std::uint16_t* pair, std::size_t length, std::size_t stride,
                                                         const std::uint16_t* kernel) {
    const PairBlocks blocks = inner_blocks(length, R * stride, 16);
    const SymmetricTaps256<R> taps(kernel);
    for (std::size_t k = blocks.first; k < blocks.last; ++k) {
        const __m256i ta = taps.sums(a + 16 * k, stride);
        const __m256i tb = b != nullptr ? taps.sums(b + 16 * k, stride) : ta;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pair + 32 * k), _mm256_unpacklo_epi16(ta, tb));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pair + 32 * k + 16), _mm256_unpackhi_epi16(ta, tb));
    }
    return blocks;
}

// GCC 12's AVX-512 headers start some intrinsics from an undefined vector and
// then warn about it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

__attribute__((target("avx512f,avx512bw"))) void store_pair_512(const std::uint16_t* a, const std::uint16_t* b,
                                                                 std::uint16_t* pair, std::size_t length,
                                                                 std::size_t first, std::size_t last) {
    const __m512i offset = _mm512_set1_epi16(static_cast<short>(0x8000));
    for (std::size_t k = first; k < last; ++k) {
        const std::size_t i = block_start(k, length, 32);
        std::uint16_t* out = pair + 64 * k;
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
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vnni"))) void paired_rows_512(const std::uint16_t* const* pairs_in,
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
                low = _mm512_dpwssd_epi32(low, _mm512_loadu_si512(q), w[p]);
                high = _mm512_dpwssd_epi32(high, _mm512_loadu_si512(q + 32), w[p]);
            }
        } else {
            for (std::size_t p = 0; p < count; ++p) {
                const std::uint16_t* q = pairs_in[p] + block;
                const __m512i wp = _mm512_set1_epi32(static_cast<int>(weights[p]));
                low = _mm512_dpwssd_epi32(low, _mm512_loadu_si512(q), wp);
                high = _mm512_dpwssd_epi32(high, _mm512_loadu_si512(q + 32), wp);
            }
        }
        const __m512i bytes = _mm512_permutex2var_epi8(low, pick, high);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm512_castsi512_si256(bytes));
    }
}

#pragma GCC diagnostic pop

__attribute__((target("avx2"))) void store_pair_256(const std::uint16_t* a, const std::uint16_t* b,
                                                    std::uint16_t* pair, std::size_t length, std::size_t first,
                                                    std::size_t last) {
    const __m256i offset = _mm256_set1_epi16(static_cast<short>(0x8000));
    for (std::size_t k = first; k < last; ++k) {
        const std::size_t i = block_start(k, length, 16);
        std::uint16_t* out = pair + 32 * k;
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
    if (wide_vector_paths_active() && cpu_has_avx512_vnni()) return 32;
    if (vector_paths_active()) return 16;
    return 0;
}

std::size_t row_pair_entries(std::size_t length, std::size_t block) {
    return block == 0 ? 0 : 2 * block * block_count(length, block);
}

std::size_t row_pair_blocks(std::size_t length, std::size_t block) {
    return block == 0 ? 0 : block_count(length, block);
}

std::size_t row_pair_block_start(std::size_t k, std::size_t length, std::size_t block) {
    return block_start(k, length, block);
}

void store_row_pair(const std::uint16_t* a, const std::uint16_t* b, std::uint16_t* pair, std::size_t length,
                    std::size_t block, std::size_t first, std::size_t last) {
    if (block == 32) store_pair_512(a, b, pair, length, first, last);
    if (block == 16) store_pair_256(a, b, pair, length, first, last);
}

PairBlocks store_row_pair_sums(const std::uint8_t* a, const std::uint8_t* b, std::uint16_t* pair, std::size_t length,
                               std::size_t stride, const std::uint16_t* kernel, std::size_t taps, std::size_t block) {
    if (block == 32) {
        switch (taps) {
            case 3: return pair_sums_512<1>(a, b, pair, length, stride, kernel);
            case 5: return pair_sums_512<2>(a, b, pair, length, stride, kernel);
            case 7: return pair_sums_512<3>(a, b, pair, length, stride, kernel);
            default: return {};
        }
    }
    if (block == 16) {
        switch (taps) {
            case 3: return pair_sums_256<1>(a, b, pair, length, stride, kernel);
            case 5: return pair_sums_256<2>(a, b, pair, length, stride, kernel);
            case 7: return pair_sums_256<3>(a, b, pair, length, stride, kernel);
            default: return {};
        }
    }
    return {};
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
std::size_t row_pair_blocks(std::size_t, std::size_t) { return 0; }
std::size_t row_pair_block_start(std::size_t, std::size_t, std::size_t) { return 0; }
void store_row_pair(const std::uint16_t*, const std::uint16_t*, std::uint16_t*, std::size_t, std::size_t, std::size_t,
                    std::size_t) {}
PairBlocks store_row_pair_sums(const std::uint8_t*, const std::uint8_t*, std::uint16_t*, std::size_t, std::size_t,
                               const std::uint16_t*, std::size_t, std::size_t) {
    return {};
}
void paired_rows_to_bytes(const std::uint16_t* const*, const std::uint32_t*, std::size_t, std::uint8_t*, std::size_t,
                          std::size_t) {}
}  // namespace augment::kernels

#endif
