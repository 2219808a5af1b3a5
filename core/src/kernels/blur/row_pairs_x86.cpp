// Stored row pairs and their vertical weighting (x86). A pair holds, per
// block of sums, the 16-bit unpacks of its two rows, each sum t read as the
// signed t - 32768. An output block is then one multiply-add per pair and
// vector, plus the offset's share (32768 times the weights' sum, 256) and
// the rounding constant: the exact integer sums of the 32-bit reference,
// below 2^24, so the result is the third byte of each 32-bit sum.
#include "kernels/blur/row_pairs.hpp"

#include <algorithm>
#include <type_traits>

#include "kernels/pad/mirror.hpp"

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

// GCC 12's AVX-512 headers start some intrinsics from an undefined vector and
// then warn about it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#define AUGMENT_PAIRS_512 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vnni")))

// The 512-bit layout works on blocks of 64 sums. Within each 128-bit lane l,
// the byte unpacks give the sums 16l + 0..7 ("low") and 16l + 8..15
// ("high") of a block; the 16-bit unpacks of two rows then give four vectors
// of pairs, vector v holding sums 16l + 4v + 0..3 in lane l.
constexpr std::size_t kBlock512 = 64;

// The four vectors of a pair from the low and high sums of its two rows.
AUGMENT_PAIRS_512 inline void store_quarters_512(std::uint16_t* out, __m512i low_a, __m512i high_a, __m512i low_b,
                                                 __m512i high_b) {
    _mm512_storeu_si512(out, _mm512_unpacklo_epi16(low_a, low_b));
    _mm512_storeu_si512(out + 32, _mm512_unpackhi_epi16(low_a, low_b));
    _mm512_storeu_si512(out + 64, _mm512_unpacklo_epi16(high_a, high_b));
    _mm512_storeu_si512(out + 96, _mm512_unpackhi_epi16(high_a, high_b));
}

// Horizontal sums of a symmetric kernel of radius R for 64 bytes, offset to
// signed; tap(o) gives the 64 bytes o pixels away. The centre bytes are
// widened with a high byte h such that h * centre = 128 (mod 256): their
// product then carries the offset 32768 (mod 2^16) at no cost. With
// kBytePairs the mirrored taps (weights at most 64, so the byte multiply-add
// cannot saturate: 255 * 128 < 2^15) are weighted as byte pairs; otherwise
// both are widened, added and multiplied in 16 bits (pair sums at most 510,
// weights at most 128: no overflow either way). The 16-bit sums wrap, and
// the true sum is at most 65280.
template <std::size_t R, bool kBytePairs>
struct SymmetricTaps512 {
    __m512i centre, centre_high;
    __m512i weight[R + 1];  // weight[j]: the taps j strides from the centre (bytes twice with kBytePairs)
    AUGMENT_PAIRS_512 SymmetricTaps512(const std::uint16_t* kernel, std::uint8_t high) {
        centre = _mm512_set1_epi16(static_cast<short>(kernel[R]));
        centre_high = _mm512_set1_epi8(static_cast<char>(high));
        for (std::size_t j = 1; j <= R; ++j) {
            const unsigned k = kernel[R - j];
            weight[j] = _mm512_set1_epi16(static_cast<short>(kBytePairs ? (k << 8 | k) : k));
        }
    }
    template <class Tap>
    AUGMENT_PAIRS_512 void sums(const Tap& tap, __m512i& low, __m512i& high) const {
        const __m512i c = tap(0);
        low = _mm512_mullo_epi16(_mm512_unpacklo_epi8(c, centre_high), centre);
        high = _mm512_mullo_epi16(_mm512_unpackhi_epi8(c, centre_high), centre);
        for (std::size_t j = 1; j <= R; ++j) {
            const __m512i before = tap(-static_cast<std::ptrdiff_t>(j));
            const __m512i after = tap(static_cast<std::ptrdiff_t>(j));
            if constexpr (kBytePairs) {
                low = _mm512_add_epi16(low, _mm512_maddubs_epi16(_mm512_unpacklo_epi8(before, after), weight[j]));
                high = _mm512_add_epi16(high, _mm512_maddubs_epi16(_mm512_unpackhi_epi8(before, after), weight[j]));
            } else {
                const __m512i zero = _mm512_setzero_si512();
                const __m512i pair_low =
                    _mm512_add_epi16(_mm512_unpacklo_epi8(before, zero), _mm512_unpacklo_epi8(after, zero));
                const __m512i pair_high =
                    _mm512_add_epi16(_mm512_unpackhi_epi8(before, zero), _mm512_unpackhi_epi8(after, zero));
                low = _mm512_add_epi16(low, _mm512_mullo_epi16(pair_low, weight[j]));
                high = _mm512_add_epi16(high, _mm512_mullo_epi16(pair_high, weight[j]));
            }
        }
    }
};

// Block k of a pair from byte rows a and b (b null: a again), tap(row, o)
// giving a row's 64 bytes for tap offset o.
template <std::size_t R, bool kBytePairs, class Tap>
AUGMENT_PAIRS_512 inline void pair_block_512(const SymmetricTaps512<R, kBytePairs>& taps, const std::uint8_t* a,
                                             const std::uint8_t* b, std::uint16_t* out, const Tap& tap) {
    __m512i low_a, high_a, low_b, high_b;
    taps.sums([&](std::ptrdiff_t o) AUGMENT_PAIRS_512 { return tap(a, o); }, low_a, high_a);
    if (b != nullptr) {
        taps.sums([&](std::ptrdiff_t o) AUGMENT_PAIRS_512 { return tap(b, o); }, low_b, high_b);
    } else {
        low_b = low_a;
        high_b = high_a;
    }
    store_quarters_512(out, low_a, high_a, low_b, high_b);
}

template <std::size_t R, bool kBytePairs>
AUGMENT_PAIRS_512 void pair_sums_512(const std::uint8_t* a, const std::uint8_t* b, std::uint16_t* pair,
                                     std::size_t stride, const std::uint16_t* kernel, PairBlocks inner,
                                     const PairSums::Edge* edges, std::size_t edge_count, std::size_t length,
                                     std::uint8_t centre_high) {
    const SymmetricTaps512<R, kBytePairs> taps(kernel, centre_high);
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(stride);
    for (std::size_t k = inner.first; k < inner.last; ++k) {
        const std::size_t start = kBlock512 * k;
        // The next pair of rows of the raster, while these are summed
        // (prefetches never fault).
        _mm_prefetch(reinterpret_cast<const char*>(a + 2 * length + start), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(a + 3 * length + start), _MM_HINT_T0);
        pair_block_512(taps, a, b, pair + 2 * kBlock512 * k, [&](const std::uint8_t* row, std::ptrdiff_t o) AUGMENT_PAIRS_512 {
            return _mm512_loadu_si512(row + start + o * step);
        });
    }
    for (std::size_t e = 0; e < edge_count; ++e) {
        const PairSums::Edge& edge = edges[e];
        pair_block_512(taps, a, b, pair + 2 * kBlock512 * edge.block, [&](const std::uint8_t* row, std::ptrdiff_t o) AUGMENT_PAIRS_512 {
            const std::uint8_t* window = row + edge.window;
            const __m512i picks = _mm512_loadu_si512(edge.picks[static_cast<std::ptrdiff_t>(R) + o]);
            return _mm512_permutex2var_epi8(_mm512_loadu_si512(window), picks, _mm512_loadu_si512(window + 64));
        });
    }
}

// From rows of sums: the low and high sums are 128-bit lanes 0 and 2, and 1
// and 3, of each 32 sums.
AUGMENT_PAIRS_512 void store_pair_512(const std::uint16_t* a, const std::uint16_t* b, std::uint16_t* pair,
                                      std::size_t length, std::size_t first, std::size_t last) {
    const __m512i offset = _mm512_set1_epi16(static_cast<short>(0x8000));
    for (std::size_t k = first; k < last; ++k) {
        const std::size_t i = block_start(k, length, kBlock512);
        auto split = [&](const std::uint16_t* row, __m512i& low, __m512i& high) AUGMENT_PAIRS_512 {
            if (row == nullptr) {
                low = high = offset;
                return;
            }
            const __m512i first_half = _mm512_xor_si512(_mm512_loadu_si512(row + i), offset);
            const __m512i second_half = _mm512_xor_si512(_mm512_loadu_si512(row + i + 32), offset);
            low = _mm512_shuffle_i64x2(first_half, second_half, 0x88);
            high = _mm512_shuffle_i64x2(first_half, second_half, 0xDD);
        };
        __m512i low_a, high_a, low_b, high_b;
        split(a, low_a, high_a);
        split(b, low_b, high_b);
        store_quarters_512(pair + 2 * kBlock512 * k, low_a, high_a, low_b, high_b);
    }
}

// Output byte 16l + m of a block is sum 16l + m: the third byte of 32-bit
// element 4l + m % 4 of vector m / 4. One permute gathers vectors 0 and 1
// into the low eight bytes of each lane, another 2 and 3 into the high.
struct alignas(64) SumBytes512 {
    std::uint8_t bytes[64];
};
constexpr SumBytes512 kSumBytes512 = [] {
    SumBytes512 picks{};
    for (int j = 0; j < 64; ++j) {
        const int lane = j / 16, m = j % 16;
        picks.bytes[j] = static_cast<std::uint8_t>((m % 8 < 4 ? 0 : 64) + lane * 16 + (m % 4) * 4 + 2);
    }
    return picks;
}();

// kPairs > 0 fixes the pair count at compile time (the loop unrolls, the
// pointers and weights stay in registers: copied first, since the byte stores
// could alias them); 0 reads them from memory for any `count`.
template <std::size_t kPairs>
AUGMENT_PAIRS_512 void paired_rows_512(const std::uint16_t* const* pairs_in, const std::uint32_t* weights,
                                       std::size_t count, std::uint8_t* dst, std::size_t length) {
    constexpr std::size_t kCopies = kPairs != 0 ? kPairs : 1;
    const std::uint16_t* pairs[kCopies];
    __m512i w[kCopies];
    for (std::size_t p = 0; p < kPairs; ++p) {
        pairs[p] = pairs_in[p];
        w[p] = _mm512_set1_epi32(static_cast<int>(weights[p]));
    }
    const __m512i pick = _mm512_load_si512(kSumBytes512.bytes);
    const __m512i bias = _mm512_set1_epi32(kBias);
    for (std::size_t k = 0, i = 0;; ++k, i += kBlock512) {
        if (!simd::next_vector(i, 0, length, kBlock512)) break;
        __m512i acc[4] = {bias, bias, bias, bias};
        auto add_pair = [&](const std::uint16_t* q, __m512i weight) AUGMENT_PAIRS_512 {
            for (std::size_t v = 0; v < 4; ++v) acc[v] = _mm512_dpwssd_epi32(acc[v], _mm512_loadu_si512(q + 32 * v), weight);
        };
        if constexpr (kPairs != 0) {
            for (std::size_t p = 0; p < kPairs; ++p) add_pair(pairs[p] + 2 * kBlock512 * k, w[p]);
        } else {
            for (std::size_t p = 0; p < count; ++p) {
                add_pair(pairs_in[p] + 2 * kBlock512 * k, _mm512_set1_epi32(static_cast<int>(weights[p])));
            }
        }
        const __m512i low = _mm512_permutex2var_epi8(acc[0], pick, acc[1]);
        const __m512i high = _mm512_permutex2var_epi8(acc[2], pick, acc[3]);
        _mm512_storeu_si512(dst + i, _mm512_mask_blend_epi64(0xAA, low, high));
    }
}

// Two output rows over the same pairs (weights_a for dst_a, weights_b for
// dst_b): each pair vector is loaded once for both.
template <std::size_t kPairs>
AUGMENT_PAIRS_512 void paired_rows_twice_512(const std::uint16_t* const* pairs_in, const std::uint32_t* weights_a,
                                             const std::uint32_t* weights_b, std::uint8_t* dst_a,
                                             std::uint8_t* dst_b, std::size_t length) {
    const std::uint16_t* pairs[kPairs];
    __m512i wa[kPairs], wb[kPairs];
    for (std::size_t p = 0; p < kPairs; ++p) {
        pairs[p] = pairs_in[p];
        wa[p] = _mm512_set1_epi32(static_cast<int>(weights_a[p]));
        wb[p] = _mm512_set1_epi32(static_cast<int>(weights_b[p]));
    }
    const __m512i pick = _mm512_load_si512(kSumBytes512.bytes);
    const __m512i bias = _mm512_set1_epi32(kBias);
    for (std::size_t k = 0, i = 0;; ++k, i += kBlock512) {
        if (!simd::next_vector(i, 0, length, kBlock512)) break;
        __m512i acc_a[4] = {bias, bias, bias, bias};
        __m512i acc_b[4] = {bias, bias, bias, bias};
        for (std::size_t p = 0; p < kPairs; ++p) {
            const std::uint16_t* q = pairs[p] + 2 * kBlock512 * k;
            for (std::size_t v = 0; v < 4; ++v) {
                const __m512i sums = _mm512_loadu_si512(q + 32 * v);
                acc_a[v] = _mm512_dpwssd_epi32(acc_a[v], sums, wa[p]);
                acc_b[v] = _mm512_dpwssd_epi32(acc_b[v], sums, wb[p]);
            }
        }
        auto store = [&](const __m512i* acc, std::uint8_t* dst) AUGMENT_PAIRS_512 {
            const __m512i low = _mm512_permutex2var_epi8(acc[0], pick, acc[1]);
            const __m512i high = _mm512_permutex2var_epi8(acc[2], pick, acc[3]);
            _mm512_storeu_si512(dst + i, _mm512_mask_blend_epi64(0xAA, low, high));
        };
        store(acc_a, dst_a);
        store(acc_b, dst_b);
    }
}

#pragma GCC diagnostic pop

// The AVX2 layout works on blocks of 16 sums: the 16-bit unpacks of two rows
// of 16 sums (low, then high half of each 128-bit lane).
constexpr std::size_t kBlock256 = 16;

__attribute__((target("avx2"))) inline __m256i widen_256(const std::uint8_t* q) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
}

// Horizontal sums of a symmetric kernel of radius R for the 16 bytes at p,
// offset to signed (pair sums at most 510, weights at most 128: no overflow).
template <std::size_t R>
struct SymmetricTaps256 {
    __m256i weight[R + 1];  // weight[j]: the taps j strides from the centre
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
__attribute__((target("avx2"))) void pair_sums_256(const std::uint8_t* a, const std::uint8_t* b, std::uint16_t* pair,
                                                   std::size_t stride, const std::uint16_t* kernel, PairBlocks blocks) {
    const SymmetricTaps256<R> taps(kernel);
    for (std::size_t k = blocks.first; k < blocks.last; ++k) {
        const __m256i ta = taps.sums(a + kBlock256 * k, stride);
        const __m256i tb = b != nullptr ? taps.sums(b + kBlock256 * k, stride) : ta;
        std::uint16_t* out = pair + 2 * kBlock256 * k;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_unpacklo_epi16(ta, tb));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), _mm256_unpackhi_epi16(ta, tb));
    }
}

__attribute__((target("avx2"))) void store_pair_256(const std::uint16_t* a, const std::uint16_t* b,
                                                    std::uint16_t* pair, std::size_t length, std::size_t first,
                                                    std::size_t last) {
    const __m256i offset = _mm256_set1_epi16(static_cast<short>(0x8000));
    for (std::size_t k = first; k < last; ++k) {
        const std::size_t i = block_start(k, length, kBlock256);
        std::uint16_t* out = pair + 2 * kBlock256 * k;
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
    for (std::size_t i = 0;; i += kBlock256, block += 2 * kBlock256) {
        if (!simd::next_vector(i, 0, length, kBlock256)) break;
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

std::size_t row_pair_block(std::size_t length) {
    if (vnni_vector_paths_active() && length >= kBlock512) return kBlock512;
    if (vector_paths_active() && length >= kBlock256) return kBlock256;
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
    if (block == kBlock512) store_pair_512(a, b, pair, length, first, last);
    if (block == kBlock256) store_pair_256(a, b, pair, length, first, last);
}

PairSums::PairSums(std::size_t length, std::size_t stride, const std::uint16_t* kernel, std::size_t taps,
                   std::size_t block)
    : length_(length), stride_(stride), taps_(taps), block_(block), kernel_(kernel) {
    if ((block != kBlock512 && block != kBlock256) || (taps != 3 && taps != 5 && taps != 7) || stride == 0) return;
    const std::size_t r = taps / 2;
    for (std::size_t j = 0; j < r; ++j) {
        if (kernel[j] != kernel[taps - 1 - j]) return;
    }
    // The centre's high byte for the offset (none for a centre of 256, the
    // identity kernel, which takes the general path).
    bool found = false;
    for (unsigned h = 0; h < 256 && !found; ++h) {
        if ((h * kernel[r]) % 256 == 128) {
            centre_high_ = static_cast<std::uint8_t>(h);
            found = true;
        }
    }
    if (!found) return;
    inner_ = inner_blocks(length, r * stride, block);
    blocks_ = inner_;
    byte_pairs_ = true;
    for (std::size_t j = 0; j < r; ++j) byte_pairs_ = byte_pairs_ && kernel[j] <= 64;
    if (block != kBlock512 || length < 2 * kBlock512 || inner_.first >= inner_.last) return;
    // The end blocks, each read from the first or the last 128 bytes.
    const std::size_t count = block_count(length, block);
    const std::size_t width = length / stride;
    std::size_t edge_count = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (k >= inner_.first && k < inner_.last) continue;
        if (edge_count == kMaxEdges) return;
        Edge& edge = edges_[edge_count++];
        edge.block = k;
        const std::size_t start = block_start(k, length, block);
        edge.window = k < inner_.first ? 0 : length - 2 * kBlock512;
        for (std::size_t t = 0; t < taps; ++t) {
            std::size_t pixel = start / stride, channel = start % stride;
            for (std::size_t i = 0; i < kBlock512; ++i) {
                const std::int64_t n = static_cast<std::int64_t>(pixel + t) - static_cast<std::int64_t>(r);
                const std::size_t column = n >= 0 && n < static_cast<std::int64_t>(width)
                                               ? static_cast<std::size_t>(n)
                                               : static_cast<std::size_t>(border::mirror(n, static_cast<std::int64_t>(width)));
                const std::size_t byte = column * stride + channel;
                if (byte < edge.window || byte - edge.window >= 2 * kBlock512) return;
                edge.picks[t][i] = static_cast<std::uint8_t>(byte - edge.window);
                if (++channel == stride) {
                    channel = 0;
                    ++pixel;
                }
            }
        }
    }
    edge_count_ = edge_count;
    blocks_ = {0, count};
}

void PairSums::store(const std::uint8_t* a, const std::uint8_t* b, std::uint16_t* pair) const {
    if (blocks_.first >= blocks_.last) return;
    if (block_ == kBlock512) {
        auto run = [&](auto radius, auto byte_pairs) {
            pair_sums_512<decltype(radius)::value, decltype(byte_pairs)::value>(a, b, pair, stride_, kernel_, inner_,
                                                                               edges_, edge_count_, length_,
                                                                               centre_high_);
        };
        auto with_radius = [&](auto byte_pairs) {
            switch (taps_) {
                case 3: return run(std::integral_constant<std::size_t, 1>{}, byte_pairs);
                case 5: return run(std::integral_constant<std::size_t, 2>{}, byte_pairs);
                default: return run(std::integral_constant<std::size_t, 3>{}, byte_pairs);
            }
        };
        if (byte_pairs_) {
            with_radius(std::true_type{});
        } else {
            with_radius(std::false_type{});
        }
        return;
    }
    switch (taps_) {
        case 3: return pair_sums_256<1>(a, b, pair, stride_, kernel_, inner_);
        case 5: return pair_sums_256<2>(a, b, pair, stride_, kernel_, inner_);
        default: return pair_sums_256<3>(a, b, pair, stride_, kernel_, inner_);
    }
}

void paired_rows_to_bytes(const std::uint16_t* const* pairs, const std::uint32_t* weights, std::size_t count,
                          std::uint8_t* dst, std::size_t length, std::size_t block) {
    if (block == kBlock512) {
        switch (count) {
            case 1: return paired_rows_512<1>(pairs, weights, count, dst, length);
            case 2: return paired_rows_512<2>(pairs, weights, count, dst, length);
            case 3: return paired_rows_512<3>(pairs, weights, count, dst, length);
            case 4: return paired_rows_512<4>(pairs, weights, count, dst, length);
            default: return paired_rows_512<0>(pairs, weights, count, dst, length);
        }
    }
    if (block == kBlock256) paired_rows_256(pairs, weights, count, dst, length);
}

void paired_rows_to_bytes_twice(const std::uint16_t* const* pairs, const std::uint32_t* weights_a,
                                const std::uint32_t* weights_b, std::size_t count, std::uint8_t* dst_a,
                                std::uint8_t* dst_b, std::size_t length, std::size_t block) {
    if (block == kBlock512) {
        switch (count) {
            case 2: return paired_rows_twice_512<2>(pairs, weights_a, weights_b, dst_a, dst_b, length);
            case 3: return paired_rows_twice_512<3>(pairs, weights_a, weights_b, dst_a, dst_b, length);
            case 4: return paired_rows_twice_512<4>(pairs, weights_a, weights_b, dst_a, dst_b, length);
            default: break;
        }
    }
    paired_rows_to_bytes(pairs, weights_a, count, dst_a, length, block);
    paired_rows_to_bytes(pairs, weights_b, count, dst_b, length, block);
}

}  // namespace augment::kernels

#else

namespace augment::kernels {
std::size_t row_pair_block(std::size_t) { return 0; }
std::size_t row_pair_entries(std::size_t, std::size_t) { return 0; }
std::size_t row_pair_blocks(std::size_t, std::size_t) { return 0; }
std::size_t row_pair_block_start(std::size_t, std::size_t, std::size_t) { return 0; }
void store_row_pair(const std::uint16_t*, const std::uint16_t*, std::uint16_t*, std::size_t, std::size_t, std::size_t,
                    std::size_t) {}
PairSums::PairSums(std::size_t length, std::size_t stride, const std::uint16_t* kernel, std::size_t taps,
                   std::size_t block)
    : length_(length), stride_(stride), taps_(taps), block_(block), kernel_(kernel) {}
void PairSums::store(const std::uint8_t*, const std::uint8_t*, std::uint16_t*) const {}
void paired_rows_to_bytes(const std::uint16_t* const*, const std::uint32_t*, std::size_t, std::uint8_t*, std::size_t,
                          std::size_t) {}
void paired_rows_to_bytes_twice(const std::uint16_t* const*, const std::uint32_t*, const std::uint32_t*, std::size_t,
                                std::uint8_t*, std::uint8_t*, std::size_t, std::size_t) {}
}  // namespace augment::kernels

#endif
