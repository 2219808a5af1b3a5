// AVX2 twins of the resizer's row kernels. Every function carries its own
// target attribute (no file-wide pragma), so nothing shared with the rest of
// the program is compiled for AVX2 and the build still runs on any x86-64.
// The sums are the same exact i32 sums as the scalar reference, so the bytes
// are identical.
#include <cstring>

#include "kernels/resize/resize_kernels.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OSTERBROOK_RESIZE_X86 1
#endif

namespace augment::resize_detail {

#if defined(OSTERBROOK_RESIZE_X86)

bool avx2_available() {
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
}

__attribute__((target("avx2"))) void horizontal_row_rgb_avx2(const std::uint8_t* src, std::uint8_t* dst,
                                                             const AxisTable& table) {
    // Lane 0 widens pixels 0 and 1 to (r0 r1 g0 g1 b0 b1 0 0), lane 1 pixels 2 and 3.
    const __m256i spread = _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1,  //
                                            6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
    const __m128i bias = _mm_set1_epi32(kRoundingBias);
    const std::uint32_t out = table.out_size;
    const std::uint32_t* starts = table.start.data();
    const std::uint32_t* counts = table.count.data();
    const std::int16_t* groups = table.rgb_groups.data();
    const std::size_t group_stride = table.rgb_group_stride;
    for (std::uint32_t x = 0; x < out; ++x) {
        const std::uint8_t* p = src + 3 * static_cast<std::size_t>(starts[x]);
        const std::int16_t* c = groups + x * group_stride;
        const std::uint32_t n = (counts[x] + 3) / 4;
        __m256i acc0 = _mm256_setzero_si256();
        __m256i acc1 = _mm256_setzero_si256();
        std::uint32_t g = 0;
        for (; g + 2 <= n; g += 2) {
            const __m256i v0 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12 * g)));
            const __m256i v1 =
                _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12 * g + 12)));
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
        acc0 = _mm256_add_epi32(acc0, acc1);
        __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc0), _mm256_extracti128_si256(acc0, 1));
        s = _mm_srai_epi32(_mm_add_epi32(s, bias), kCoefficientBits);
        s = _mm_packus_epi16(_mm_packs_epi32(s, s), s);
        const int packed = _mm_cvtsi128_si32(s);
        std::memcpy(dst + 3 * static_cast<std::size_t>(x), &packed, 3);
    }
}

__attribute__((target("avx2"))) void horizontal_row_gray_avx2(const std::uint8_t* src, std::uint8_t* dst,
                                                              const AxisTable& table) {
    const std::uint32_t out = table.out_size;
    const std::uint32_t* starts = table.start.data();
    const std::uint32_t* counts = table.count.data();
    const std::int16_t* groups = table.gray_groups.data();
    const std::size_t group_stride = table.gray_group_stride;
    for (std::uint32_t x = 0; x < out; ++x) {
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

__attribute__((target("avx2"))) void vertical_row_avx2(const std::uint8_t* first, std::size_t stride,
                                                       const std::int16_t* coefficients, std::uint32_t count,
                                                       std::size_t row_bytes, std::uint8_t* dst) {
    const __m256i bias = _mm256_set1_epi32(kRoundingBias);
    const __m256i zero = _mm256_setzero_si256();
    std::size_t j = 0;
    for (; j + 32 <= row_bytes; j += 32) {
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

bool avx2_available() { return false; }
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
