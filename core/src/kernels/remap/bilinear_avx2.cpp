// AVX2 samplers of the warps: 32-bit gathers of the taps, the bilinear sum in
// exact integer arithmetic, and a byte shuffle back to interleaved pixels.
//
// The scalar sum ((256-fx)(256-fy)TL + fx(256-fy)TR + (256-fx)fy BL + fx fy BR
// + 32768) >> 16 is regrouped without changing its value:
//   top = (256-fx) TL + fx TR,  bottom = (256-fx) BL + fx BR   (pmaddwd, < 2^16)
//   sum = 256 top + fy (bottom - top) + 32768                  (< 2^25)
// which is the same integer, so the bytes equal the scalar path's.
#include "kernels/remap/bilinear_avx2.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OSTERBROOK_REMAP_X86 1
#endif

namespace augment::kernels::remap {

// A raster qualifies when it has at least one pixel with a right and a lower neighbour and each
// side keeps Q16 positions inside int32. Its total bytes must also stay within kMaxBytes, which is
// below 2^31, so every byte offset is a non-negative int32 gather index.
bool vector_sampling_fits(const Raster& r) {
    constexpr std::int64_t kMaxSide = 32767;  // walk positions W * 2^16 fit int32
    constexpr std::uint64_t kMaxBytes = 0x7FFFFF00;
    if (r.width < 2 || r.height < 2 || r.width > kMaxSide || r.height > kMaxSide) return false;
    return static_cast<std::uint64_t>(r.height) * r.row_bytes <= kMaxBytes;
}

#if defined(OSTERBROOK_REMAP_X86)

// Everything in this namespace, lambdas included, is compiled for AVX2; it
// runs only behind vector_paths_active().
#pragma GCC push_options
#pragma GCC target("avx2")

namespace {

#define AVX2 __attribute__((target("avx2")))

// Bytes past the last tap read by a 32-bit gather (C = 3: the right tap's
// gather starts 3 bytes in; C = 1: one gather covers both taps).
constexpr std::int32_t gather_tail(std::size_t channels) { return channels == 3 ? 7 : 4; }

// Byte C of every 32-bit lane moved to bit 0 (High false) or bit 16 (High true).
template <int C, bool High>
AVX2 inline __m256i byte_mask() {
    // A control byte of -128 has its top bit set, so the byte shuffle writes zero there. Each
    // 32-bit lane takes source byte C into bits 0..7 (High false) or bits 16..23 (High true), and
    // both 128-bit halves use the same in-half indices.
    constexpr std::int8_t z = -128;
    constexpr std::int8_t a = High ? z : C, b = High ? z : 4 + C, c = High ? z : 8 + C, d = High ? z : 12 + C;
    constexpr std::int8_t e = High ? C : z, f = High ? 4 + C : z, g = High ? 8 + C : z, h = High ? 12 + C : z;
    return _mm256_setr_epi8(a, z, e, z, b, z, f, z, c, z, g, z, d, z, h, z,  //
                            a, z, e, z, b, z, f, z, c, z, g, z, d, z, h, z);
}

// Stores the low 3 (C = 3) or 1 (C = 1) bytes of each 32-bit lane of v as 8
// consecutive pixels, writing exactly 8 * C bytes.
template <std::size_t C>
AVX2 inline void store_pixels(__m256i v, std::uint8_t* out) {
    if constexpr (C == 3) {
        // The byte shuffle packs the 12 pixel bytes of each 128-bit half into that half's first
        // three dwords. The dword permute 0, 1, 2, 4, 5, 6 then joins both halves into 24
        // contiguous bytes, stored as 16 plus 8.
        const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                              0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
        const __m256i packed =
            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, pack), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(packed, 1));
    } else {
        // Here each half's 4 pixel bytes land in its dword 0, and the permute makes dwords 0 and 4
        // the first 8 bytes.
        const __m256i pack = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                              0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        const __m256i packed =
            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, pack), _mm256_setr_epi32(0, 4, 1, 2, 3, 5, 6, 7));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    }
}

// Eight bilinear pixels whose four taps are inside; `off` holds the byte
// offsets of the top-left taps.
template <std::size_t C>
AVX2 inline void bilinear8(const std::uint8_t* base, std::int32_t row_bytes, __m256i off, __m256i fx, __m256i fy,
                           std::uint8_t* out) {
    const int* b = reinterpret_cast<const int*>(base);
    const __m256i k256 = _mm256_set1_epi32(256);
    // wx holds 256 - fx in the low 16 bits and fx in the high 16 bits of each lane. A multiply-add
    // with a (left, right) word pair therefore gives (256 - fx) left + fx right, and with fx from
    // 0 to 255 both weights fit a signed word.
    const __m256i wx = _mm256_or_si256(_mm256_sub_epi32(k256, fx), _mm256_slli_epi32(fx, 16));
    const __m256i half = _mm256_set1_epi32(32768);
    const __m256i off_low = _mm256_add_epi32(off, _mm256_set1_epi32(row_bytes));
    auto combine = [&](__m256i top_pair, __m256i bottom_pair) {
        const __m256i top = _mm256_madd_epi16(top_pair, wx);
        const __m256i bottom = _mm256_madd_epi16(bottom_pair, wx);
        // bottom - top may be negative, but the signed multiply is exact and the total equals the
        // non-negative scalar sum, so the logical shift is exact. Example: fx = fy = 128, top taps
        // 0, bottom taps 255 gives top = 0, bottom = 65280, sum = 128 * 65280 + 32768 = 8388608,
        // and >> 16 gives 128.
        const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(top, 8),
                                                              _mm256_mullo_epi32(_mm256_sub_epi32(bottom, top), fy)),
                                             half);
        return _mm256_srli_epi32(sum, 16);
    };
    // One 32-bit gather at the top-left offset brings the left tap in byte 0 and the right tap in
    // byte 1. The masks move them into the low and high words that the multiply-add pairs with wx.
    if constexpr (C == 1) {
        const __m256i tl = _mm256_i32gather_epi32(b, off, 1);
        const __m256i bl = _mm256_i32gather_epi32(b, off_low, 1);
        const __m256i m0 = byte_mask<0, false>(), m1 = byte_mask<1, true>();
        const __m256i top = _mm256_or_si256(_mm256_shuffle_epi8(tl, m0), _mm256_shuffle_epi8(tl, m1));
        const __m256i bottom = _mm256_or_si256(_mm256_shuffle_epi8(bl, m0), _mm256_shuffle_epi8(bl, m1));
        store_pixels<1>(combine(top, bottom), out);
    } else {
        const __m256i three = _mm256_set1_epi32(3);
        // The right tap starts C bytes later, so a second gather at off + 3 brings its channel c
        // into the same byte c as the left tap's channel c.
        const __m256i tl = _mm256_i32gather_epi32(b, off, 1);
        const __m256i tr = _mm256_i32gather_epi32(b, _mm256_add_epi32(off, three), 1);
        const __m256i bl = _mm256_i32gather_epi32(b, off_low, 1);
        const __m256i br = _mm256_i32gather_epi32(b, _mm256_add_epi32(off_low, three), 1);
        auto channel = [&](auto lo, auto hi) {
            const __m256i top = _mm256_or_si256(_mm256_shuffle_epi8(tl, lo), _mm256_shuffle_epi8(tr, hi));
            const __m256i bottom = _mm256_or_si256(_mm256_shuffle_epi8(bl, lo), _mm256_shuffle_epi8(br, hi));
            return combine(top, bottom);
        };
        const __m256i c0 = channel(byte_mask<0, false>(), byte_mask<0, true>());
        const __m256i c1 = channel(byte_mask<1, false>(), byte_mask<1, true>());
        const __m256i c2 = channel(byte_mask<2, false>(), byte_mask<2, true>());
        // Each channel result is at most 255, so shifting channels 1 and 2 by 8 and 16 bits
        // rebuilds the pixel in the low three bytes of each lane.
        const __m256i result =
            _mm256_or_si256(_mm256_or_si256(c0, _mm256_slli_epi32(c1, 8)), _mm256_slli_epi32(c2, 16));
        store_pixels<3>(result, out);
    }
}

AVX2 inline __m256i load8(const std::int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Lanes with lo <= v < hi (signed).
AVX2 inline __m256i in_range(__m256i v, std::int32_t lo, std::int32_t hi) {
    return _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(lo), v),
                               _mm256_cmpgt_epi32(_mm256_set1_epi32(hi), v));
}

// Bit i of eligible and of the returned mask stands for sample i. Only groups of 8 with all bits
// set are tried. A group is written only when every top-left tap lies in [0, width-1) x [0,
// height-1), so its right and lower taps exist. Samples whose bits come back clear, including the
// last n % 8, are left unwritten.
template <std::size_t C>
AVX2 std::uint64_t bilinear_groups(const Raster& r, const std::int32_t* x0, const std::int32_t* y0,
                                   const std::int32_t* fx, const std::int32_t* fy, std::size_t n,
                                   std::uint64_t eligible, std::uint8_t* out) {
    const auto row = static_cast<std::int32_t>(r.row_bytes);
    // Every gather reads 4 bytes, some of them past the tap. off <= limit keeps the farthest read
    // inside height * row_bytes; for C = 3, the lower-right gather reads bytes off + row + 3 to
    // off + row + 6.
    const auto limit = static_cast<std::int32_t>(static_cast<std::int64_t>(r.height) * row - row - gather_tail(C));
    const auto w1 = static_cast<std::int32_t>(r.width - 1), h1 = static_cast<std::int32_t>(r.height - 1);
    std::uint64_t done = 0;
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        if (((eligible >> i) & 0xFF) != 0xFF) continue;
        const __m256i x = load8(x0 + i), y = load8(y0 + i);
        const __m256i inside = _mm256_and_si256(in_range(x, 0, w1), in_range(y, 0, h1));
        if (_mm256_movemask_ps(_mm256_castsi256_ps(inside)) != 0xFF) continue;
        const __m256i off = _mm256_add_epi32(_mm256_mullo_epi32(y, _mm256_set1_epi32(row)),
                                             _mm256_mullo_epi32(x, _mm256_set1_epi32(static_cast<std::int32_t>(C))));
        if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(off, _mm256_set1_epi32(limit)))) != 0) continue;
        bilinear8<C>(r.data, row, off, load8(fx + i), load8(fy + i), out + i * C);
        done |= std::uint64_t{0xFF} << i;
    }
    return done;
}

// A nearest pixel needs only its own tap, so x and y may reach width-1 and height-1. limit leaves
// room for the single 4-byte gather at off, whose low C bytes are stored.
template <std::size_t C>
AVX2 std::uint64_t nearest_groups(const Raster& r, const std::int32_t* xs, const std::int32_t* ys, std::size_t n,
                                  std::uint64_t eligible, std::uint8_t* out) {
    const auto row = static_cast<std::int32_t>(r.row_bytes);
    const auto limit = static_cast<std::int32_t>(static_cast<std::int64_t>(r.height) * row - 4);
    const auto w = static_cast<std::int32_t>(r.width), h = static_cast<std::int32_t>(r.height);
    const int* base = reinterpret_cast<const int*>(r.data);
    std::uint64_t done = 0;
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        if (((eligible >> i) & 0xFF) != 0xFF) continue;
        const __m256i x = load8(xs + i), y = load8(ys + i);
        const __m256i inside = _mm256_and_si256(in_range(x, 0, w), in_range(y, 0, h));
        if (_mm256_movemask_ps(_mm256_castsi256_ps(inside)) != 0xFF) continue;
        const __m256i off = _mm256_add_epi32(_mm256_mullo_epi32(y, _mm256_set1_epi32(row)),
                                             _mm256_mullo_epi32(x, _mm256_set1_epi32(static_cast<std::int32_t>(C))));
        if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(off, _mm256_set1_epi32(limit)))) != 0) continue;
        store_pixels<C>(_mm256_i32gather_epi32(base, off, 1), out + i * C);
        done |= std::uint64_t{0xFF} << i;
    }
    return done;
}

// X and Y are Q16 source positions of output pixel 0, advancing by dX and dY per pixel. Lane k
// gets X + k dX, with its integer part from >> 16 and its 8-bit fraction from bits 8..15. Example:
// X = 0x18000 gives x0 = 1 and fx = 128.
template <std::size_t C>
AVX2 void walk_bilinear(const Raster& r, std::int64_t X, std::int64_t Y, std::int64_t dX, std::int64_t dY,
                        std::size_t n, std::uint8_t* out) {
    const auto row = static_cast<std::int32_t>(r.row_bytes);
    const auto limit = static_cast<std::int32_t>(static_cast<std::int64_t>(r.height) * row - row - gather_tail(C));
    const auto w1 = static_cast<std::int32_t>(r.width - 1), h1 = static_cast<std::int32_t>(r.height - 1);
    // Positions fit int32 (0 <= X < W * 2^16 <= 2^31 - 2^16), so lanes computed
    // with wrapping 32-bit arithmetic hold the exact values.
    const auto wrap = [](std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); };
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i step_x = _mm256_mullo_epi32(lane, _mm256_set1_epi32(wrap(dX)));
    const __m256i step_y = _mm256_mullo_epi32(lane, _mm256_set1_epi32(wrap(dY)));
    const __m256i byte = _mm256_set1_epi32(255);
    std::size_t i = 0;
    // X, Y and out advance in exact 64-bit arithmetic once per group of 8; only the per-lane sums
    // are formed in 32 bits.
    for (; i + 8 <= n; i += 8, X += 8 * dX, Y += 8 * dY, out += 8 * C) {
        const __m256i xs = _mm256_add_epi32(_mm256_set1_epi32(wrap(X)), step_x);
        const __m256i ys = _mm256_add_epi32(_mm256_set1_epi32(wrap(Y)), step_y);
        const __m256i x0 = _mm256_srai_epi32(xs, 16), y0 = _mm256_srai_epi32(ys, 16);
        const __m256i inside = _mm256_and_si256(in_range(x0, 0, w1), in_range(y0, 0, h1));
        const __m256i off = _mm256_add_epi32(_mm256_mullo_epi32(y0, _mm256_set1_epi32(row)),
                                             _mm256_mullo_epi32(x0, _mm256_set1_epi32(static_cast<std::int32_t>(C))));
        const bool fits = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(off, _mm256_set1_epi32(limit)))) == 0;
        // Unlike bilinear_groups, a group that fails the inside or bounds test is not skipped. Its
        // eight pixels go through walk_pixel one by one, as do the last n % 8, so all n output
        // pixels are written.
        if (_mm256_movemask_ps(_mm256_castsi256_ps(inside)) == 0xFF && fits) {
            bilinear8<C>(r.data, row, off, _mm256_and_si256(_mm256_srai_epi32(xs, 8), byte),
                         _mm256_and_si256(_mm256_srai_epi32(ys, 8), byte), out);
            continue;
        }
        for (std::size_t k = 0; k < 8; ++k) walk_pixel<C>(r, X + static_cast<std::int64_t>(k) * dX,
                                                           Y + static_cast<std::int64_t>(k) * dY, out + k * C);
    }
    for (; i < n; ++i, X += dX, Y += dY, out += C) walk_pixel<C>(r, X, Y, out);
}

#undef AVX2

}  // namespace

#pragma GCC pop_options

// Any channels value other than 3 takes the single-byte body.
std::uint64_t bilinear_groups_avx2(const Raster& r, std::size_t channels, const std::int32_t* x0,
                                   const std::int32_t* y0, const std::int32_t* fx, const std::int32_t* fy,
                                   std::size_t n, std::uint64_t eligible, std::uint8_t* out) {
    return channels == 3 ? bilinear_groups<3>(r, x0, y0, fx, fy, n, eligible, out)
                         : bilinear_groups<1>(r, x0, y0, fx, fy, n, eligible, out);
}

std::uint64_t nearest_groups_avx2(const Raster& r, std::size_t channels, const std::int32_t* x,
                                  const std::int32_t* y, std::size_t n, std::uint64_t eligible, std::uint8_t* out) {
    return channels == 3 ? nearest_groups<3>(r, x, y, n, eligible, out) : nearest_groups<1>(r, x, y, n, eligible, out);
}

void walk_bilinear_avx2(const Raster& r, std::size_t channels, std::int64_t X, std::int64_t Y, std::int64_t dX,
                        std::int64_t dY, std::size_t n, std::uint8_t* out) {
    if (channels == 3) {
        walk_bilinear<3>(r, X, Y, dX, dY, n, out);
    } else {
        walk_bilinear<1>(r, X, Y, dX, dY, n, out);
    }
}

#else

// Without x86, nothing runs in vectors: the group functions return an empty mask and the walk
// writes nothing.
std::uint64_t bilinear_groups_avx2(const Raster&, std::size_t, const std::int32_t*, const std::int32_t*,
                                   const std::int32_t*, const std::int32_t*, std::size_t, std::uint64_t,
                                   std::uint8_t*) {
    return 0;
}

std::uint64_t nearest_groups_avx2(const Raster&, std::size_t, const std::int32_t*, const std::int32_t*, std::size_t,
                                  std::uint64_t, std::uint8_t*) {
    return 0;
}

void walk_bilinear_avx2(const Raster&, std::size_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                        std::size_t, std::uint8_t*) {}

#endif

}  // namespace augment::kernels::remap
