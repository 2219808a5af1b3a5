// Grayscale of RGB pixels with 512-bit byte permutes: 64 pixels per step are
// split into R, G and B planes, the Q8 luma is computed in 16-bit lanes and
// the result is spread back to three channels. Same bytes as the scalar
// formula (77 R + 150 G + 29 B + 128) >> 8.
#include "kernels/point/grayscale_vbmi.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <array>

namespace augment::point_vbmi {

namespace {

#define AVX512_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// The masked permute with every lane set: GCC's unmasked form warns about an
// undefined pass-through vector.
constexpr __mmask64 kAll = ~__mmask64{0};

struct Tables {
    // Channel c of pixel i sits at byte 3i + c of the 192-byte block: first
    // from the first 128 bytes (two-source permute), then from the third
    // vector (one-source permute under a mask).
    std::array<std::array<std::uint8_t, 64>, 3> from_first_two{};
    std::array<std::array<std::uint8_t, 64>, 3> from_third{};
    std::array<std::uint64_t, 3> third_mask{};
    // Output vector k holds bytes 64k .. 64k + 63 = pixel (64k + j) / 3.
    std::array<std::array<std::uint8_t, 64>, 3> spread{};
};

Tables make_tables() {
    Tables t;
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 64; ++i) {
            const int byte = 3 * i + c;
            if (byte < 128) {
                t.from_first_two[c][i] = static_cast<std::uint8_t>(byte);
            } else {
                t.from_third[c][i] = static_cast<std::uint8_t>(byte - 128);
                t.third_mask[c] |= std::uint64_t{1} << i;
            }
        }
    }
    for (int k = 0; k < 3; ++k) {
        for (int j = 0; j < 64; ++j) t.spread[k][j] = static_cast<std::uint8_t>((64 * k + j) / 3);
    }
    return t;
}

const Tables& tables() {
    static const Tables t = make_tables();
    return t;
}

AVX512_VBMI inline __m512i load(const std::array<std::uint8_t, 64>& bytes) { return _mm512_loadu_si512(bytes.data()); }

}  // namespace

AVX512_VBMI std::size_t grayscale_rgb(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
    const Tables& t = tables();
    const __m512i r01 = load(t.from_first_two[0]), g01 = load(t.from_first_two[1]), b01 = load(t.from_first_two[2]);
    const __m512i r2 = load(t.from_third[0]), g2 = load(t.from_third[1]), b2 = load(t.from_third[2]);
    const __mmask64 rm = t.third_mask[0], gm = t.third_mask[1], bm = t.third_mask[2];
    const __m512i s0 = load(t.spread[0]), s1 = load(t.spread[1]), s2 = load(t.spread[2]);
    const __m512i low_bytes = _mm512_set1_epi16(0x00FF);
    const __m512i high_bytes = _mm512_set1_epi16(static_cast<short>(0xFF00));
    const __m512i wr = _mm512_set1_epi16(77), wg = _mm512_set1_epi16(150), wb = _mm512_set1_epi16(29);
    const __m512i half = _mm512_set1_epi16(128);
    std::size_t i = 0;
    for (; i + 64 <= pixels; i += 64) {
        const std::uint8_t* s = src + 3 * i;
        const __m512i a = _mm512_loadu_si512(s), b = _mm512_loadu_si512(s + 64), c = _mm512_loadu_si512(s + 128);
        const __m512i r = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(a, r01, b), rm, r2, c);
        const __m512i g = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(a, g01, b), gm, g2, c);
        const __m512i bl = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(a, b01, b), bm, b2, c);
        // Even pixels in the low byte of each 16-bit lane, odd pixels in the
        // high byte; every sum is at most 256 * 255 + 128 and fits 16 bits.
        __m512i even = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_and_si512(r, low_bytes), wr),
                                        _mm512_mullo_epi16(_mm512_and_si512(g, low_bytes), wg));
        even = _mm512_add_epi16(_mm512_add_epi16(even, _mm512_mullo_epi16(_mm512_and_si512(bl, low_bytes), wb)), half);
        __m512i odd = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_srli_epi16(r, 8), wr),
                                       _mm512_mullo_epi16(_mm512_srli_epi16(g, 8), wg));
        odd = _mm512_add_epi16(_mm512_add_epi16(odd, _mm512_mullo_epi16(_mm512_srli_epi16(bl, 8), wb)), half);
        // (sum >> 8) of the even pixel stays in the low byte; the odd pixel's
        // luma already is the high byte of its sum.
        const __m512i y = _mm512_or_si512(_mm512_srli_epi16(even, 8), _mm512_and_si512(odd, high_bytes));
        std::uint8_t* d = dst + 3 * i;
        _mm512_storeu_si512(d, _mm512_maskz_permutexvar_epi8(kAll, s0, y));
        _mm512_storeu_si512(d + 64, _mm512_maskz_permutexvar_epi8(kAll, s1, y));
        _mm512_storeu_si512(d + 128, _mm512_maskz_permutexvar_epi8(kAll, s2, y));
    }
    return i;
}

}  // namespace augment::point_vbmi

#else

namespace augment::point_vbmi {
std::size_t grayscale_rgb(const std::uint8_t*, std::uint8_t*, std::size_t) { return 0; }
}  // namespace augment::point_vbmi

#endif
