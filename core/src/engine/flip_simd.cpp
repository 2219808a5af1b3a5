// Horizontal flip: a scalar row reverse and its byte-shuffle twins (AVX2, and
// AVX-512 VBMI where the CPU has it).
#include "engine/flip_simd.hpp"

#include <array>
#include <cstring>
#include <memory>

#include "kernels/vector_paths.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OSTERBROOK_FLIP_X86 1
#endif

namespace augment::flip_simd {

namespace {

// Pixels [from, W) of one row, scalar, with the channel count fixed.
template <std::size_t C>
inline void reverse_tail(const std::uint8_t* src, std::uint8_t* dst, std::size_t width, std::size_t from) {
    for (std::size_t x = from; x < width; ++x) {
        const std::uint8_t* s = src + (width - 1 - x) * C;
        for (std::size_t c = 0; c < C; ++c) dst[x * C + c] = s[c];
    }
}

}  // namespace

void reverse_row_scalar(const std::uint8_t* src, std::uint8_t* dst, std::size_t width, std::size_t channels,
                        std::size_t from) {
    if (channels == 1) {
        reverse_tail<1>(src, dst, width, from);
    } else if (channels == 3) {
        reverse_tail<3>(src, dst, width, from);
    } else {
        for (std::size_t x = from; x < width; ++x) {
            const std::uint8_t* s = src + (width - 1 - x) * channels;
            for (std::size_t c = 0; c < channels; ++c) dst[x * channels + c] = s[c];
        }
    }
}

#if defined(OSTERBROOK_FLIP_X86)

namespace {

// Rows are read from their end backwards, which the hardware prefetchers pick
// up late at every row start; asking for the next row ahead of time saves
// about 5-10% when the source is not in the nearest caches. Prefetches never
// fault, so the row after the last one needs no special case.
inline void prefetch_next_row(const std::uint8_t* row, std::size_t row_bytes) {
    for (std::size_t offset = 0; offset < row_bytes; offset += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(row + row_bytes + offset), _MM_HINT_T0);
    }
}

// One channel: 32 bytes reversed per step (in-lane byte reverse, then swap lanes).
__attribute__((target("avx2"))) void reverse_gray_rows_avx2(const std::uint8_t* src, std::uint8_t* dst,
                                                            std::size_t rows, std::size_t width) {
    const __m256i reverse = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,  //
                                             15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    for (std::size_t y = 0; y < rows; ++y, src += width, dst += width) {
        prefetch_next_row(src, width);
        std::size_t x = 0;
        for (; x + 32 <= width; x += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + width - x - 32));
            const __m256i r = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, reverse), 0x4E);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), r);
        }
        reverse_tail<1>(src, dst, width, x);
    }
}

// Three channels: groups of five pixels (15 bytes). Destination pixels
// [x, x + 5) come from source pixels [W - x - 5, W - x), loaded as the 16
// bytes that end with them; the store's 16th byte is rewritten by the next
// group or by the scalar tail, so a group runs only while a pixel follows it.
__attribute__((target("avx2"))) void reverse_rgb_rows_avx2(const std::uint8_t* src, std::uint8_t* dst,
                                                           std::size_t rows, std::size_t width) {
    const __m128i reverse = _mm_setr_epi8(13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3, -128);
    const std::size_t row_bytes = 3 * width;
    for (std::size_t y = 0; y < rows; ++y, src += row_bytes, dst += row_bytes) {
        prefetch_next_row(src, row_bytes);
        std::size_t x = 0;
        for (; x + 6 <= width; x += 5) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * (width - x - 5) - 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * x), _mm_shuffle_epi8(v, reverse));
        }
        reverse_tail<3>(src, dst, width, x);
    }
}

// All 64 lanes (the masked form of the permute keeps GCC's headers from
// warning about an undefined pass-through vector).
constexpr __mmask64 kAllBytes = ~__mmask64{0};

// Byte j of a 21-pixel group comes from byte 1 + 3 (20 - j / 3) + j % 3 of the
// 64 bytes that end with the group's source pixels (byte 63 is rewritten later).
alignas(64) constexpr std::array<std::uint8_t, 64> kRgbReverse = [] {
    std::array<std::uint8_t, 64> order{};
    for (int j = 0; j < 63; ++j) order[j] = static_cast<std::uint8_t>(1 + 3 * (20 - j / 3) + j % 3);
    return order;
}();
alignas(64) constexpr std::array<std::uint8_t, 64> kGrayReverse = [] {
    std::array<std::uint8_t, 64> order{};
    for (int j = 0; j < 64; ++j) order[j] = static_cast<std::uint8_t>(63 - j);
    return order;
}();

// Three channels with a 64-byte byte permute: 21 pixels (63 bytes) per step,
// loaded as the 64 bytes that end with them; as above, the store's last byte
// belongs to the next group or the scalar tail.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void reverse_rgb_rows_vbmi(const std::uint8_t* src,
                                                                                  std::uint8_t* dst,
                                                                                  std::size_t rows,
                                                                                  std::size_t width) {
    const __m512i reverse = _mm512_load_si512(kRgbReverse.data());
    const std::size_t row_bytes = 3 * width;
    for (std::size_t y = 0; y < rows; ++y, src += row_bytes, dst += row_bytes) {
        prefetch_next_row(src, row_bytes);
        std::size_t x = 0;
        for (; x + 22 <= width; x += 21) {
            const __m512i v = _mm512_loadu_si512(src + 3 * (width - x - 21) - 1);
            _mm512_storeu_si512(dst + 3 * x, _mm512_maskz_permutexvar_epi8(kAllBytes, reverse, v));
        }
        if (width < 21) {
            reverse_tail<3>(src, dst, width, x);
            continue;
        }
        // The row's last 21 pixels (the first 21 of the source) as one more
        // group, overlapping the previous one: the byte before the row is
        // masked out of the load and the 64th byte out of the store.
        const __m512i v = _mm512_maskz_loadu_epi8(kAllBytes << 1, src - 1);
        _mm512_mask_storeu_epi8(dst + 3 * (width - 21), kAllBytes >> 1,
                                _mm512_maskz_permutexvar_epi8(kAllBytes, reverse, v));
    }
}

// One channel: 64 bytes reversed per step.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void reverse_gray_rows_vbmi(const std::uint8_t* src,
                                                                                   std::uint8_t* dst,
                                                                                   std::size_t rows,
                                                                                   std::size_t width) {
    const __m512i reverse = _mm512_load_si512(kGrayReverse.data());
    for (std::size_t y = 0; y < rows; ++y, src += width, dst += width) {
        prefetch_next_row(src, width);
        std::size_t x = 0;
        for (; x + 64 <= width; x += 64) {
            const __m512i v = _mm512_loadu_si512(src + width - x - 64);
            _mm512_storeu_si512(dst + x, _mm512_maskz_permutexvar_epi8(kAllBytes, reverse, v));
        }
        if (x == width) continue;
        if (width < 64) {
            reverse_tail<1>(src, dst, width, x);
            continue;
        }
        // The row's last 64 bytes as one more step, overlapping the previous one.
        _mm512_storeu_si512(dst + width - 64, _mm512_maskz_permutexvar_epi8(kAllBytes, reverse, _mm512_loadu_si512(src)));
    }
}

}  // namespace

#endif

void reverse_rows(const std::uint8_t* src, std::uint8_t* dst, std::size_t rows, std::size_t width,
                  std::size_t channels) {
#if defined(OSTERBROOK_FLIP_X86)
    if ((channels == 1 || channels == 3) && kernels::vector_paths_active()) {
        const bool wide = kernels::wide_vector_paths_active();
        if (channels == 1) {
            (wide ? reverse_gray_rows_vbmi : reverse_gray_rows_avx2)(src, dst, rows, width);
        } else {
            (wide ? reverse_rgb_rows_vbmi : reverse_rgb_rows_avx2)(src, dst, rows, width);
        }
        return;
    }
#endif
    const std::size_t row_bytes = width * channels;
    for (std::size_t y = 0; y < rows; ++y) reverse_row_scalar(src + y * row_bytes, dst + y * row_bytes, width, channels);
}

void reverse_row(const std::uint8_t* src, std::uint8_t* dst, std::size_t width, std::size_t channels) {
    reverse_rows(src, dst, 1, width, channels);
}

void flip_rows_horizontally_into(const std::uint8_t* src, std::uint8_t* dst, std::size_t height, std::size_t width,
                                 std::size_t channels) {
    reverse_rows(src, dst, height, width, channels);
}

void flip_rows_horizontally(std::uint8_t* raster, std::size_t height, std::size_t width, std::size_t channels) {
    if (width < 2 || height == 0) return;
    // Blocks of rows are reversed into a buffer of about 16 KiB and copied
    // back: the buffer stays in the L1 cache, so this costs little over an
    // out-of-place flip.
    const std::size_t row_bytes = width * channels;
    const std::size_t block_rows = row_bytes >= 16384 ? 1 : 16384 / row_bytes;
    const std::size_t rows = block_rows < height ? block_rows : height;
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[rows * row_bytes]);
    for (std::size_t y = 0; y < height; y += rows) {
        const std::size_t n = height - y < rows ? height - y : rows;
        std::uint8_t* block = raster + y * row_bytes;
        reverse_rows(block, buffer.get(), n, width, channels);
        std::memcpy(block, buffer.get(), n * row_bytes);
    }
}

}  // namespace augment::flip_simd
