// AVX-512 bilinear warps. Taps are read as the signed values t - 128 in the
// high byte of 16-bit words, so one pmaddwd per row gives 256 (row - 32768)
// and a second one, on the two rows' 16-bit values, (256 - fy) top + fy bottom
// less 256 * 32768: the scalar sum exactly, without a 32-bit multiply.
// Three-channel taps come from one 64-bit load per pixel and row (left and
// right pixel together: half the gathered elements of 32-bit gathers), and
// VBMI byte permutes split them into channels.
#include "kernels/remap/bilinear_avx512.hpp"

#include <cmath>

#include "kernels/vector_paths.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OSTERBROOK_REMAP_AVX512 1
#endif

namespace augment::kernels::remap {

#if defined(OSTERBROOK_REMAP_AVX512)

// Everything below runs only behind kernels::vnni_vector_paths_active().
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512vbmi,avx512vnni")
// GCC 12 flags the deliberately undefined upper lanes inside its own AVX-512
// intrinsics (extracts, conversions) as uninitialized.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace {

// Bytes past the top-left tap that one lane's load reads in the lower row
// (C = 3: eight bytes, both pixels plus two; C = 1: four bytes).
constexpr std::int32_t load_tail(std::size_t channels) { return channels == 3 ? 8 : 4; }

struct ByteTables {
    // Channel c of lane i's left and right tap (bytes 8i + c, 8i + 3 + c of two
    // gathered vectors) into the high bytes of the 16-bit halves of lane i.
    alignas(64) std::uint8_t split[3][64];
    // Bytes 1 and 2 of each lane of two vectors (256 top, 256 bottom, both
    // offset): the 16-bit halves of the second multiply-add's pairs.
    alignas(64) std::uint8_t join[64];
    // Pixels from channel sums (byte 2 of each 32-bit lane): three channels from
    // two vectors (c0, c1 in bytes 2, 3 of the first; c2 in byte 2 of the second),
    // one channel from one vector.
    alignas(64) std::uint8_t pack3[64];
    alignas(64) std::uint8_t pack1[64];
};

constexpr ByteTables make_tables() {
    ByteTables t{};
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 16; ++i) {
            t.split[c][4 * i + 1] = static_cast<std::uint8_t>(8 * i + c);
            t.split[c][4 * i + 3] = static_cast<std::uint8_t>(8 * i + 3 + c);
        }
    }
    for (int i = 0; i < 16; ++i) {
        t.pack3[3 * i] = static_cast<std::uint8_t>(4 * i + 2);
        t.pack3[3 * i + 1] = static_cast<std::uint8_t>(4 * i + 3);
        t.pack3[3 * i + 2] = static_cast<std::uint8_t>(64 + 4 * i + 2);
        t.pack1[i] = static_cast<std::uint8_t>(4 * i + 2);
        t.join[4 * i] = static_cast<std::uint8_t>(4 * i + 1);
        t.join[4 * i + 1] = static_cast<std::uint8_t>(4 * i + 2);
        t.join[4 * i + 2] = static_cast<std::uint8_t>(64 + 4 * i + 1);
        t.join[4 * i + 3] = static_cast<std::uint8_t>(64 + 4 * i + 2);
    }
    return t;
}

constexpr ByteTables kTables = make_tables();
constexpr __mmask64 kOddBytes = 0xAAAAAAAAAAAAAAAAull;  // bytes 4i + 1 and 4i + 3: the high byte of each tap
constexpr __mmask64 kTopBytes = 0x8888888888888888ull;   // byte 4i + 3

// Lanes [0, count), count <= 16.
inline __mmask16 first_lanes(std::size_t count) { return static_cast<__mmask16>((1u << count) - 1); }

inline __m512i lane_index() { return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }

// Unsigned v < n: 0 <= v < n for n > 0.
inline __mmask16 below(__m512i v, std::int32_t n) { return _mm512_cmplt_epu32_mask(v, _mm512_set1_epi32(n)); }

// x * C + y * row_bytes: the byte offset of pixel (x, y).
template <std::size_t C>
inline __m512i offsets(__m512i x, __m512i y, std::int32_t row_bytes) {
    const __m512i rows = _mm512_mullo_epi32(y, _mm512_set1_epi32(row_bytes));
    if constexpr (C == 3) return _mm512_add_epi32(rows, _mm512_add_epi32(x, _mm512_add_epi32(x, x)));
    return _mm512_add_epi32(rows, x);
}

// Per channel, (256 - fy) top + fy bottom + 32768 in each 32-bit lane: the
// scalar sum before its shift, so the channel value is the lane's byte 2.
template <std::size_t C>
struct Sums {
    __m512i c[C];
};

// Taps t as t - 128 in the high byte of each 16-bit word: flips bit 7.
inline __m512i offset_taps(__m512i v) { return _mm512_xor_si512(v, _mm512_set1_epi8(static_cast<char>(0x80))); }

// The channel sums from top and bottom tap pairs (offset, left and right in the
// high bytes of the 16-bit halves). wx = 256 - fx | fx << 16, wy likewise.
inline __m512i combine(__m512i top_pair, __m512i bottom_pair, __m512i wx, __m512i wy) {
    // 256 (row - 32768) for rows at most 65280: 16-bit after dropping byte 0.
    const __m512i top = _mm512_madd_epi16(top_pair, wx);
    const __m512i bottom = _mm512_madd_epi16(bottom_pair, wx);
    const __m512i rows = _mm512_permutex2var_epi8(top, _mm512_load_si512(kTables.join), bottom);
    // The offsets' share, 256 * 32768, back, and the rounding half.
    return _mm512_dpwssd_epi32(_mm512_set1_epi32(256 * 32768 + 32768), rows, wy);
}

inline __m512i weight_pairs(__m512i f) {
    return _mm512_or_si512(_mm512_sub_epi32(_mm512_set1_epi32(256), f), _mm512_slli_epi32(f, 16));
}

// wx and wy of the fixed-point walk from its 16.16 positions: byte 1 of each
// lane is the fraction f, so one byte shuffle gives f | f << 16, and one
// masked 16-bit subtraction turns its low half into 256 - f.
inline __m512i walk_weight_pairs(__m512i position) {
    const __m512i twice = _mm512_shuffle_epi8(
        position, _mm512_broadcast_i32x4(_mm_setr_epi8(1, -1, 1, -1, 5, -1, 5, -1, 9, -1, 9, -1, 13, -1, 13, -1)));
    return _mm512_mask_sub_epi16(twice, 0x55555555u, _mm512_set1_epi32(256), twice);
}

// The gathered taps of sixteen lanes, as loaded: C = 3, top and bottom rows
// of lanes 0-7 and 8-15; C = 1, top and bottom rows.
template <std::size_t C>
struct Taps {
    __m512i v[C == 3 ? 4 : 2];
};

template <std::size_t C>
inline Taps<C> gather16_full(const std::uint8_t* base, std::int32_t row_bytes, __m512i off) {
    const std::uint8_t* lower = base + row_bytes;
    Taps<C> t;
    if constexpr (C == 1) {
        t.v[0] = _mm512_i32gather_epi32(off, base, 1);
        t.v[1] = _mm512_i32gather_epi32(off, lower, 1);
    } else {
        const __m256i off_a = _mm512_castsi512_si256(off), off_b = _mm512_extracti64x4_epi64(off, 1);
        t.v[0] = _mm512_i32gather_epi64(off_a, base, 1);
        t.v[1] = _mm512_i32gather_epi64(off_b, base, 1);
        t.v[2] = _mm512_i32gather_epi64(off_a, lower, 1);
        t.v[3] = _mm512_i32gather_epi64(off_b, lower, 1);
    }
    return t;
}

// The taps of the lanes in `m` (the others zero); every tap of those lanes is
// inside.
template <std::size_t C>
inline Taps<C> gather16_masked(const std::uint8_t* base, std::int32_t row_bytes, __m512i off, __mmask16 m) {
    const std::uint8_t* lower = base + row_bytes;
    const __m512i zero = _mm512_setzero_si512();
    Taps<C> t;
    if constexpr (C == 1) {
        t.v[0] = _mm512_mask_i32gather_epi32(zero, m, off, base, 1);
        t.v[1] = _mm512_mask_i32gather_epi32(zero, m, off, lower, 1);
    } else {
        const auto m_lo = static_cast<__mmask8>(m), m_hi = static_cast<__mmask8>(m >> 8);
        const __m256i off_a = _mm512_castsi512_si256(off), off_b = _mm512_extracti64x4_epi64(off, 1);
        t.v[0] = _mm512_mask_i32gather_epi64(zero, m_lo, off_a, base, 1);
        t.v[1] = _mm512_mask_i32gather_epi64(zero, m_hi, off_b, base, 1);
        t.v[2] = _mm512_mask_i32gather_epi64(zero, m_lo, off_a, lower, 1);
        t.v[3] = _mm512_mask_i32gather_epi64(zero, m_hi, off_b, lower, 1);
    }
    return t;
}

template <std::size_t C>
inline Sums<C> sums16(const Taps<C>& t, __m512i wx, __m512i wy) {
    Sums<C> sums;
    if constexpr (C == 1) {
        // Bytes 0 and 1 (left and right tap) into bytes 1 and 3, zero below.
        const __m512i to_high = _mm512_broadcast_i32x4(
            _mm_setr_epi8(-1, 0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13));
        sums.c[0] = combine(_mm512_shuffle_epi8(offset_taps(t.v[0]), to_high),
                            _mm512_shuffle_epi8(offset_taps(t.v[1]), to_high), wx, wy);
    } else {
        const __m512i top_a = offset_taps(t.v[0]), top_b = offset_taps(t.v[1]);
        const __m512i bottom_a = offset_taps(t.v[2]), bottom_b = offset_taps(t.v[3]);
        for (std::size_t c = 0; c < 3; ++c) {
            const __m512i split = _mm512_load_si512(kTables.split[c]);
            const __m512i top = _mm512_maskz_permutex2var_epi8(kOddBytes, top_a, split, top_b);
            const __m512i bottom = _mm512_maskz_permutex2var_epi8(kOddBytes, bottom_a, split, bottom_b);
            sums.c[c] = combine(top, bottom, wx, wy);
        }
    }
    return sums;
}

// The sums of the lanes in `m` from weight pairs (weight_pairs); `off` is the
// byte offset of the top-left tap and every tap of those lanes is inside.
// Other lanes hold garbage.
template <std::size_t C>
inline Sums<C> bilinear16_weighted(const std::uint8_t* base, std::int32_t row_bytes, __m512i off, __m512i wx,
                                   __m512i wy, __mmask16 m) {
    return sums16<C>(gather16_masked<C>(base, row_bytes, off, m), wx, wy);
}

// bilinear16_weighted for sixteen lanes that are all inside.
template <std::size_t C>
inline Sums<C> bilinear16_full(const std::uint8_t* base, std::int32_t row_bytes, __m512i off, __m512i wx,
                               __m512i wy) {
    return sums16<C>(gather16_full<C>(base, row_bytes, off), wx, wy);
}

template <std::size_t C>
inline Sums<C> bilinear16(const std::uint8_t* base, std::int32_t row_bytes, __m512i off, __m512i fx, __m512i fy,
                          __mmask16 m) {
    return bilinear16_weighted<C>(base, row_bytes, off, weight_pairs(fx), weight_pairs(fy), m);
}

// Rows of taps a window group may span: its top taps on four rows at most.
constexpr std::int32_t kWindowRows = 2;

// Widest column span of a window group: the right taps' last byte stays in
// the 64-byte row window.
template <std::size_t C>
constexpr std::int32_t window_columns() { return C == 3 ? 19 : 62; }

// bilinear16 for lanes whose top-left taps lie in columns [x_min, x_min +
// window_columns()] and rows [y_min, y_min + rows - 1], rows <= kWindowRows,
// every tap inside: one 64-byte load per source row and byte permutes in place
// of the gathers. Pairs of rows are permuted together (bit 6 of the index),
// bit 7 picks the pair.
template <std::size_t C>
inline Sums<C> window16(const std::uint8_t* base, std::int32_t row_bytes, std::int32_t x_min, std::int32_t y_min,
                        std::int32_t rows, __m512i x0, __m512i y0, __m512i wx, __m512i wy) {
    const std::int32_t skip = x_min * static_cast<std::int32_t>(C);
    const std::int32_t avail = row_bytes - skip;
    const __mmask64 span = avail >= 64 ? ~__mmask64{0} : (__mmask64{1} << avail) - 1;
    const std::uint8_t* first = base + static_cast<std::ptrdiff_t>(y_min) * row_bytes + skip;
    __m512i win[kWindowRows + 1];
    for (std::int32_t k = 0; k <= kWindowRows; ++k) {
        win[k] = k <= rows ? offset_taps(_mm512_maskz_loadu_epi8(span, first + static_cast<std::ptrdiff_t>(k) * row_bytes))
                           : _mm512_setzero_si512();
    }
    // Byte (x0 - x_min) C + 64 (y0 - y_min) for the left tap in byte 1, the
    // right one in byte 3.
    __m512i rel = _mm512_sub_epi32(x0, _mm512_set1_epi32(x_min));
    if constexpr (C == 3) rel = _mm512_add_epi32(rel, _mm512_add_epi32(rel, rel));
    rel = _mm512_add_epi32(rel, _mm512_slli_epi32(_mm512_sub_epi32(y0, _mm512_set1_epi32(y_min)), 6));
    const __m512i index = _mm512_or_si512(_mm512_slli_epi32(rel, 8),
                                          _mm512_slli_epi32(_mm512_add_epi32(rel, _mm512_set1_epi32(C)), 24));
    const bool two_pairs = rows > 2;
    Sums<C> sums;
    for (std::size_t c = 0; c < C; ++c) {
        const __m512i idx = _mm512_add_epi32(index, _mm512_set1_epi32(static_cast<std::int32_t>(c * 0x01000100u)));
        __m512i top = _mm512_maskz_permutex2var_epi8(kOddBytes, win[0], idx, win[1]);
        __m512i bottom = _mm512_maskz_permutex2var_epi8(kOddBytes, win[1], idx, win[2]);
        if (two_pairs) {
            const __mmask64 second = _mm512_movepi8_mask(idx);
            top = _mm512_mask_blend_epi8(second, top, _mm512_maskz_permutex2var_epi8(kOddBytes, win[2], idx, win[3]));
            bottom = _mm512_mask_blend_epi8(second, bottom,
                                            _mm512_maskz_permutex2var_epi8(kOddBytes, win[3], idx, win[4]));
        }
        sums.c[c] = combine(top, bottom, wx, wy);
    }
    return sums;
}

// Writes the first `count` lanes as pixels, the fill in the lanes of `filled`.
template <std::size_t C>
inline void store16(Sums<C> s, __mmask16 filled, const Border& b, std::size_t count, std::uint8_t* out) {
    if (filled != 0) {
        for (std::size_t c = 0; c < C; ++c) {
            s.c[c] = _mm512_mask_blend_epi32(filled, s.c[c], _mm512_set1_epi32(std::int32_t{b.fill[c]} << 16));
        }
    }
    if constexpr (C == 3) {
        const __m512i pair = _mm512_mask_blend_epi8(kTopBytes, s.c[0], _mm512_slli_epi32(s.c[1], 8));
        const __m512i packed = _mm512_permutex2var_epi8(pair, _mm512_load_si512(kTables.pack3), s.c[2]);
        _mm512_mask_storeu_epi8(out, (std::uint64_t{1} << (3 * count)) - 1, packed);
    } else {
        const __m512i packed = _mm512_permutexvar_epi8(_mm512_load_si512(kTables.pack1), s.c[0]);
        _mm512_mask_storeu_epi8(out, first_lanes(count), packed);
    }
}

template <std::size_t C>
inline Sums<C> no_sums() {
    Sums<C> s;
    for (std::size_t c = 0; c < C; ++c) s.c[c] = _mm512_setzero_si512();
    return s;
}

template <std::size_t C>
std::uint64_t perspective_bilinear(const Raster& r, const std::array<float, 9>& p, float yf, std::int32_t x_begin,
                                   std::size_t n, const Border& b, std::uint8_t* out, const PerspectiveLanes& lanes) {
    // The operations and their grouping of positions() in perspective.cpp.
    const __m512 p0 = _mm512_set1_ps(p[0]), p3 = _mm512_set1_ps(p[3]), p6 = _mm512_set1_ps(p[6]);
    const __m512 p2 = _mm512_set1_ps(p[2]), p5 = _mm512_set1_ps(p[5]), p8 = _mm512_set1_ps(p[8]);
    const __m512 ry = _mm512_set1_ps(p[1] * yf), sy_ = _mm512_set1_ps(p[4] * yf), wy = _mm512_set1_ps(p[7] * yf);
    const __m512 zero = _mm512_setzero_ps();
    const __m512 small = _mm512_set1_ps(1073741824.0f);  // 2^30, as kSmall
    const __m512 infinity = _mm512_set1_ps(__builtin_inff());
    const auto row = static_cast<std::int32_t>(r.row_bytes);
    const auto limit = static_cast<std::int32_t>(static_cast<std::int64_t>(r.height) * row - row - load_tail(C));
    const auto w = static_cast<std::int32_t>(r.width), h = static_cast<std::int32_t>(r.height);
    const bool constant = b.mode == BorderMode::Constant;
    const bool short_rows = row <= 32767;
    const __m512i row_and_c = _mm512_set1_epi32(row | static_cast<std::int32_t>(C << 16));
    constexpr int kFloor = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
    std::uint64_t rest = 0;
    // Columns as floats, stepped by 16 (exact: columns stay below 2^24).
    __m512 xf = _mm512_cvtepi32_ps(_mm512_add_epi32(_mm512_set1_epi32(x_begin), lane_index()));
    const __m512 tiny = _mm512_set1_ps(1e-8f), k256 = _mm512_set1_ps(256.0f);
    const __m512i w1 = _mm512_set1_epi32(w - 1), h1 = _mm512_set1_epi32(h - 1);
    const __m512i last = _mm512_set1_epi32(limit);
    std::size_t g = 0;
    while (g < n) {
        // Whole groups whose taps are all inside, in a loop of their own. A lane
        // with 0 <= x0 < W - 1 and 0 <= y0 < H - 1 has small coordinates, so of
        // the validity tests only those of w remain.
        // The next group's positions and gathers go out before this group's sums.
        struct Group {
            __m512i off, wx, wy;
            bool inside;
        };
        const auto group_at = [&](__m512 x) {
            const __m512 wd = _mm512_add_ps(p8, _mm512_add_ps(wy, _mm512_mul_ps(p6, x)));
            const __m512 sx = _mm512_div_ps(_mm512_add_ps(p2, _mm512_add_ps(ry, _mm512_mul_ps(p0, x))), wd);
            const __m512 sy = _mm512_div_ps(_mm512_add_ps(p5, _mm512_add_ps(sy_, _mm512_mul_ps(p3, x))), wd);
            const __m512 aw = _mm512_abs_ps(wd);
            const __m512 floor_x = _mm512_roundscale_ps(sx, kFloor), floor_y = _mm512_roundscale_ps(sy, kFloor);
            const __m512i x0 = _mm512_cvttps_epi32(floor_x), y0 = _mm512_cvttps_epi32(floor_y);
            Group q;
            q.off = _mm512_madd_epi16(_mm512_mask_mov_epi16(y0, 0xAAAAAAAAu, _mm512_slli_epi32(x0, 16)), row_and_c);
            q.inside = (_mm512_cmp_ps_mask(aw, tiny, _CMP_GE_OQ) & _mm512_cmp_ps_mask(aw, infinity, _CMP_LT_OQ) &
                        _mm512_cmplt_epu32_mask(x0, w1) & _mm512_cmplt_epu32_mask(y0, h1) &
                        _mm512_cmple_epi32_mask(q.off, last)) == 0xFFFF;
            q.wx = weight_pairs(_mm512_cvttps_epi32(_mm512_mul_ps(_mm512_sub_ps(sx, floor_x), k256)));
            q.wy = weight_pairs(_mm512_cvttps_epi32(_mm512_mul_ps(_mm512_sub_ps(sy, floor_y), k256)));
            return q;
        };
        if (short_rows && n - g >= 16) {
            Group current = group_at(xf);
            if (current.inside) {
                Taps<C> taps = gather16_full<C>(r.data, row, current.off);
                for (;;) {
                    const Taps<C> these = taps;
                    const Group now = current;
                    g += 16, xf = _mm512_add_ps(xf, _mm512_set1_ps(16.0f));
                    bool more = n - g >= 16;
                    if (more) {
                        current = group_at(xf);
                        more = current.inside;
                        if (more) taps = gather16_full<C>(r.data, row, current.off);
                    }
                    store16<C>(sums16<C>(these, now.wx, now.wy), 0, b, 16, out + (g - 16) * C);
                    if (!more) break;
                }
            }
        }
        if (g >= n) break;
        // Other groups one at a time (all of them with long rows).
        for (const std::size_t first = g; g < n; g += 16, xf = _mm512_add_ps(xf, _mm512_set1_ps(16.0f))) {
            if (short_rows && g > first) break;
            const std::size_t count = n - g < 16 ? n - g : 16;
            const __mmask16 active = first_lanes(count);
            const __m512 wd = _mm512_add_ps(p8, _mm512_add_ps(wy, _mm512_mul_ps(p6, xf)));
            const __m512 sx = _mm512_div_ps(_mm512_add_ps(p2, _mm512_add_ps(ry, _mm512_mul_ps(p0, xf))), wd);
            const __m512 sy = _mm512_div_ps(_mm512_add_ps(p5, _mm512_add_ps(sy_, _mm512_mul_ps(p3, xf))), wd);
            // Valid (w finite and not below 1e-8 in magnitude, coordinates finite)
            // with small coordinates; the ordered compares fail on NaN.
            const __m512 aw = _mm512_abs_ps(wd);
            const __mmask16 ok = _mm512_cmp_ps_mask(aw, _mm512_set1_ps(1e-8f), _CMP_GE_OQ) &
                                 _mm512_cmp_ps_mask(aw, infinity, _CMP_LT_OQ) &
                                 _mm512_cmp_ps_mask(_mm512_abs_ps(sx), small, _CMP_LT_OQ) &
                                 _mm512_cmp_ps_mask(_mm512_abs_ps(sy), small, _CMP_LT_OQ);
            // floor(v) - v is exact, and floor(v) is the floor8 of perspective.cpp.
            const __m512 floor_x = _mm512_roundscale_ps(sx, kFloor), floor_y = _mm512_roundscale_ps(sy, kFloor);
            const __m512i x0 = _mm512_cvttps_epi32(floor_x), y0 = _mm512_cvttps_epi32(floor_y);
            const __m512i fx = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_sub_ps(sx, floor_x), k256));
            const __m512i fy = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_sub_ps(sy, floor_y), k256));
            // Offsets of inside lanes (0 <= x0, y0 < 2^15) from one multiply-add when rows are short.
            const __m512i off = short_rows
                                    ? _mm512_madd_epi16(_mm512_mask_mov_epi16(y0, 0xAAAAAAAAu, _mm512_slli_epi32(x0, 16)),
                                                        row_and_c)
                                    : offsets<C>(x0, y0, row);
            const __mmask16 inside = active & ok & below(x0, w - 1) & below(y0, h - 1) &
                                     _mm512_cmple_epi32_mask(off, _mm512_set1_epi32(limit));
            std::uint8_t* const d = out + g * C;
            if (inside == active) {
                if (count == 16) {
                    store16<C>(bilinear16_full<C>(r.data, row, off, weight_pairs(fx), weight_pairs(fy)), 0, b, 16, d);
                } else {
                    store16<C>(bilinear16<C>(r.data, row, off, fx, fy, inside), 0, b, count, d);
                }
                continue;
            }
            const __mmask16 valid = _mm512_cmp_ps_mask(_mm512_sub_ps(wd, wd), zero, _CMP_EQ_OQ) &
                                    _mm512_cmp_ps_mask(_mm512_sub_ps(sx, sx), zero, _CMP_EQ_OQ) &
                                    _mm512_cmp_ps_mask(_mm512_sub_ps(sy, sy), zero, _CMP_EQ_OQ) &
                                    ~_mm512_cmp_ps_mask(aw, _mm512_set1_ps(1e-8f), _CMP_LT_OQ);
            // The fill: beyond the horizon; with a constant border also every tap
            // outside (bilinear_border's shortcut, taken by far-out positions too).
            __mmask16 filled = active & ~valid;
            if (constant) {
                const __mmask16 near = ok & below(_mm512_add_epi32(x0, _mm512_set1_epi32(1)), w + 1) &
                                       below(_mm512_add_epi32(y0, _mm512_set1_epi32(1)), h + 1);
                filled |= active & ~inside & ~near;
            }
            const __mmask16 scalar = active & ~inside & ~filled;
            if (scalar != 0) {
                const __m512i one = _mm512_set1_epi32(1);
                _mm512_storeu_ps(lanes.xs + g, sx);
                _mm512_storeu_ps(lanes.ys + g, sy);
                _mm512_storeu_si512(lanes.valid + g, _mm512_maskz_mov_epi32(valid, one));
                _mm512_storeu_si512(lanes.ok + g, _mm512_maskz_mov_epi32(ok, one));
                _mm512_storeu_si512(lanes.x0 + g, x0);
                _mm512_storeu_si512(lanes.y0 + g, y0);
                _mm512_storeu_si512(lanes.fx + g, fx);
                _mm512_storeu_si512(lanes.fy + g, fy);
                rest |= std::uint64_t{scalar} << g;
            }
            const Sums<C> sums = inside != 0 ? bilinear16<C>(r.data, row, off, fx, fy, inside) : no_sums<C>();
            store16<C>(sums, filled, b, count, d);
        }
    }
    return rest;
}

// |v| < limit (false for NaN).
inline __mmask8 below(__m512d v, __m512d limit) { return _mm512_cmp_pd_mask(_mm512_abs_pd(v), limit, _CMP_LT_OQ); }

// floor(v) and floor((v - floor(v)) * 256) of eight lanes, exact for |v| < 2^30.
inline __m256i split(__m512d v, __m256i& fraction) {
    const __m512d t = _mm512_roundscale_pd(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    fraction = _mm512_cvttpd_epi32(_mm512_mul_pd(_mm512_sub_pd(v, t), _mm512_set1_pd(256.0)));
    return _mm512_cvttpd_epi32(t);
}

inline __m512i join(__m256i lo, __m256i hi) { return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1); }

template <std::size_t C>
bool affine_bilinear(const Raster& r, const affine::AffineCoefficients& c, double y, std::size_t x_begin,
                     std::size_t n, const Border& b, std::uint8_t* out) {
    // The double operations of AffineCoefficients::column and row, in order.
    const __m512d R = _mm512_set1_pd(static_cast<double>(c.k2) * y + static_cast<double>(c.e0));
    const __m512d U = _mm512_set1_pd(static_cast<double>(c.d) * y + static_cast<double>(c.f0));
    const __m512d A = _mm512_set1_pd(static_cast<double>(c.a));
    const __m512d B = _mm512_set1_pd(static_cast<double>(c.b));
    const __m512d step = _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7);
    const __m512d limit_pd = _mm512_set1_pd(1073741824.0);  // 2^30, as in affine_positions.cpp
    const __m512d minus_one = _mm512_set1_pd(-1.0);
    const __m512d width_pd = _mm512_set1_pd(static_cast<double>(r.width));
    const __m512d height_pd = _mm512_set1_pd(static_cast<double>(r.height));
    const auto row = static_cast<std::int32_t>(r.row_bytes);
    const auto limit = static_cast<std::int32_t>(static_cast<std::int64_t>(r.height) * row - row - load_tail(C));
    const auto w = static_cast<std::int32_t>(r.width), h = static_cast<std::int32_t>(r.height);
    const bool constant = b.mode == BorderMode::Constant;
    for (std::size_t g = 0; g < n; g += 16) {
        const std::size_t count = n - g < 16 ? n - g : 16;
        const __mmask16 active = first_lanes(count);
        const __m512d xa = _mm512_add_pd(_mm512_set1_pd(static_cast<double>(x_begin + g)), step);
        const __m512d xb = _mm512_add_pd(xa, _mm512_set1_pd(8.0));
        const __m512d sc_a = _mm512_add_pd(R, _mm512_mul_pd(A, xa)), sc_b = _mm512_add_pd(R, _mm512_mul_pd(A, xb));
        const __m512d sr_a = _mm512_add_pd(U, _mm512_mul_pd(B, xa)), sr_b = _mm512_add_pd(U, _mm512_mul_pd(B, xb));
        if (constant) {
            // Every tap outside (floor(column) < -1 or >= W, or the same for the
            // row; also for positions too far out for the split) is the fill.
            const auto outside = [&](__m512d sc, __m512d sr) {
                return static_cast<unsigned>(_mm512_cmp_pd_mask(sc, minus_one, _CMP_LT_OQ) |
                                             _mm512_cmp_pd_mask(sc, width_pd, _CMP_GE_OQ) |
                                             _mm512_cmp_pd_mask(sr, minus_one, _CMP_LT_OQ) |
                                             _mm512_cmp_pd_mask(sr, height_pd, _CMP_GE_OQ));
            };
            if (((outside(sc_a, sr_a) | outside(sc_b, sr_b) << 8) & active) == active) {
                store16<C>(no_sums<C>(), active, b, count, out + g * C);
                continue;
            }
        }
        const auto in_range = static_cast<__mmask16>((below(sc_a, limit_pd) & below(sr_a, limit_pd)) |
                                                     ((below(sc_b, limit_pd) & below(sr_b, limit_pd)) << 8));
        if ((in_range & active) != active) return false;
        __m256i fx_a, fx_b, fy_a, fy_b;
        const __m256i x0_a = split(sc_a, fx_a), x0_b = split(sc_b, fx_b);
        const __m256i y0_a = split(sr_a, fy_a), y0_b = split(sr_b, fy_b);
        const __m512i x0 = join(x0_a, x0_b), y0 = join(y0_a, y0_b);
        const __m512i fx = join(fx_a, fx_b), fy = join(fy_a, fy_b);
        const __m512i off = offsets<C>(x0, y0, row);
        const __mmask16 inside =
            active & below(x0, w - 1) & below(y0, h - 1) & _mm512_cmple_epi32_mask(off, _mm512_set1_epi32(limit));
        std::uint8_t* const d = out + g * C;
        if (inside == active) {
            store16<C>(bilinear16<C>(r.data, row, off, fx, fy, inside), 0, b, count, d);
            continue;
        }
        // With a constant border, every tap outside is the fill (bilinear_border's shortcut).
        __mmask16 filled = 0;
        if (constant) {
            filled = active & ~inside &
                     ~(below(_mm512_add_epi32(x0, _mm512_set1_epi32(1)), w + 1) &
                       below(_mm512_add_epi32(y0, _mm512_set1_epi32(1)), h + 1));
        }
        const Sums<C> sums = inside != 0 ? bilinear16<C>(r.data, row, off, fx, fy, inside) : no_sums<C>();
        store16<C>(sums, filled, b, count, d);
        const unsigned scalar = active & ~inside & ~filled;
        if (scalar == 0) continue;
        alignas(64) std::int32_t xs[16], ys[16], fxs[16], fys[16];
        _mm512_store_si512(xs, x0);
        _mm512_store_si512(ys, y0);
        _mm512_store_si512(fxs, fx);
        _mm512_store_si512(fys, fy);
        for (unsigned left = scalar; left != 0; left &= left - 1) {
            const auto k = static_cast<std::size_t>(__builtin_ctz(left));
            const auto ufx = static_cast<std::uint32_t>(fxs[k]), ufy = static_cast<std::uint32_t>(fys[k]);
            if (xs[k] >= 0 && ys[k] >= 0 && xs[k] + 1 < r.width && ys[k] + 1 < r.height) {
                bilinear_channels<C>(r, xs[k], ys[k], ufx, ufy, d + k * C);
            } else {
                bilinear_border<C>(r, xs[k], ufx, ys[k], ufy, b, d + k * C);
            }
        }
    }
    return true;
}

template <std::size_t C>
void walk_bilinear(const Raster& r, std::int64_t X, std::int64_t Y, std::int64_t dX, std::int64_t dY, std::size_t n,
                   std::uint8_t* out) {
    const auto row = static_cast<std::int32_t>(r.row_bytes);
    const auto limit = static_cast<std::int32_t>(static_cast<std::int64_t>(r.height) * row - row - load_tail(C));
    const auto w1 = static_cast<std::int32_t>(r.width - 1), h1 = static_cast<std::int32_t>(r.height - 1);
    // Positions fit int32 (see walk_bilinear_avx2), so wrapping lanes are exact.
    const auto wrap = [](std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); };
    const __m512i step_x = _mm512_mullo_epi32(lane_index(), _mm512_set1_epi32(wrap(dX)));
    const __m512i step_y = _mm512_mullo_epi32(lane_index(), _mm512_set1_epi32(wrap(dY)));
    // Inside lanes have 0 <= x0, y0 < 32767: with a row under 2^15 bytes, one
    // pmaddwd on (y0, x0) and (row, C) gives the offset y0 row + x0 C.
    const bool short_rows = row <= 32767;
    const __m512i row_and_c = _mm512_set1_epi32(row | static_cast<std::int32_t>(C << 16));
    // A full group whose positions move two rows or more than window_columns()
    // columns cannot take the windows: skip that test. (Runs of whole inside
    // groups take the gathers below even when they could: with the next
    // group's gathers in flight they are faster.)
    const double span_x = std::fabs(static_cast<double>(dX)) * 15.0, span_y = std::fabs(static_cast<double>(dY)) * 15.0;
    const bool windows = span_y < 2.0 * 65536.0 && span_x < (window_columns<C>() + 1) * 65536.0;
    // Positions below these have their right and lower taps inside and loads
    // that end before the raster does (rows up to H - 3; see limit).
    const auto x_inside = static_cast<std::uint64_t>(r.width - 1) * 65536;
    const auto y_inside = static_cast<std::uint64_t>(r.height - 2) * 65536;
    // The walk is linear: the first and last lanes of a group bound all its
    // lanes (unsigned compares also reject negative positions).
    const auto group_inside = [&](std::int64_t x, std::int64_t y) {
        const auto x_first = static_cast<std::uint64_t>(x), x_last = static_cast<std::uint64_t>(x + 15 * dX);
        const auto y_first = static_cast<std::uint64_t>(y), y_last = static_cast<std::uint64_t>(y + 15 * dY);
        return static_cast<bool>(static_cast<int>(x_first < x_inside) & static_cast<int>(x_last < x_inside) &
                                 static_cast<int>(y_first < y_inside) & static_cast<int>(y_last < y_inside));
    };
    for (std::size_t i = 0; i < n; i += 16, X += 16 * dX, Y += 16 * dY, out += 16 * C) {
        if (short_rows && n - i >= 16 && group_inside(X, Y)) {
            // Runs of whole groups with every tap inside: no per-lane tests.
            __m512i xs = _mm512_add_epi32(_mm512_set1_epi32(wrap(X)), step_x);
            __m512i ys = _mm512_add_epi32(_mm512_set1_epi32(wrap(Y)), step_y);
            const __m512i next_x = _mm512_set1_epi32(wrap(16 * dX)), next_y = _mm512_set1_epi32(wrap(16 * dY));
            // y0 row + x0 C from the positions' high halves, one multiply-add each.
            const __m512i row_high = _mm512_set1_epi32(row << 16);
            const __m512i c_high = _mm512_set1_epi32(static_cast<std::int32_t>(C << 16));
            // The next group's gathers go out before this group's sums.
            Taps<C> taps =
                gather16_full<C>(r.data, row, _mm512_dpwssd_epi32(_mm512_madd_epi16(ys, row_high), xs, c_high));
            for (;;) {
                const __m512i wx = walk_weight_pairs(xs), wy = walk_weight_pairs(ys);
                const Taps<C> current = taps;
                xs = _mm512_add_epi32(xs, next_x);
                ys = _mm512_add_epi32(ys, next_y);
                i += 16, X += 16 * dX, Y += 16 * dY;
                const bool more = n - i >= 16 && group_inside(X, Y);
                if (more) {
                    taps = gather16_full<C>(r.data, row,
                                            _mm512_dpwssd_epi32(_mm512_madd_epi16(ys, row_high), xs, c_high));
                }
                store16<C>(sums16<C>(current, wx, wy), 0, Border{}, 16, out);
                out += 16 * C;
                if (!more) break;
            }
            if (i >= n) break;
        }
        const std::size_t count = n - i < 16 ? n - i : 16;
        const __mmask16 active = first_lanes(count);
        const __m512i xs = _mm512_add_epi32(_mm512_set1_epi32(wrap(X)), step_x);
        const __m512i ys = _mm512_add_epi32(_mm512_set1_epi32(wrap(Y)), step_y);
        const __m512i x0 = _mm512_srai_epi32(xs, 16), y0 = _mm512_srai_epi32(ys, 16);
        __mmask16 inside = 0;
        // The load bound matters only for the gathers' over-read: checked there.
        const __mmask16 taps_inside = active & below(x0, w1) & below(y0, h1);
        if (taps_inside != 0) {
            const __m512i wx = walk_weight_pairs(xs), wy = walk_weight_pairs(ys);
            const Border none{};
            if (windows || count < 16) {
                // The walk is linear: its first and last lanes bound the taps.
                const auto last = static_cast<std::int64_t>(count - 1);
                const std::int64_t xa = X >> 16, xb = (X + last * dX) >> 16;
                const std::int64_t ya = Y >> 16, yb = (Y + last * dY) >> 16;
                const std::int64_t x_min = xa < xb ? xa : xb, y_min = ya < yb ? ya : yb;
                const std::int64_t rows = (ya < yb ? yb - ya : ya - yb) + 1;
                if (taps_inside == active && (xa < xb ? xb - xa : xa - xb) <= window_columns<C>() &&
                    rows <= kWindowRows) {
                    store16<C>(window16<C>(r.data, row, static_cast<std::int32_t>(x_min),
                                           static_cast<std::int32_t>(y_min), static_cast<std::int32_t>(rows), x0, y0,
                                           wx, wy),
                               0, none, count, out);
                    continue;
                }
            }
            const __m512i off =
                short_rows ? _mm512_madd_epi16(_mm512_mask_mov_epi16(_mm512_srli_epi32(ys, 16), 0xAAAAAAAAu, xs),
                                               row_and_c)
                           : offsets<C>(x0, y0, row);
            inside = taps_inside & _mm512_cmple_epi32_mask(off, _mm512_set1_epi32(limit));
            if (inside != 0) store16<C>(bilinear16_weighted<C>(r.data, row, off, wx, wy, inside), 0, none, count, out);
        }
        // Pixels on the last column or row (taps clamped), or whose load would
        // pass the end, take the scalar formula.
        for (unsigned left = active & ~inside; left != 0; left &= left - 1) {
            const auto k = static_cast<std::int64_t>(__builtin_ctz(left));
            walk_pixel<C>(r, X + k * dX, Y + k * dY, out + k * C);
        }
    }
}

}  // namespace

#pragma GCC diagnostic pop
#pragma GCC pop_options

std::uint64_t perspective_bilinear_avx512(const Raster& r, std::size_t channels, const std::array<float, 9>& p,
                                          float yf, std::int32_t x_begin, std::size_t n, const Border& border,
                                          std::uint8_t* out, const PerspectiveLanes& lanes) {
    return channels == 3 ? perspective_bilinear<3>(r, p, yf, x_begin, n, border, out, lanes)
                         : perspective_bilinear<1>(r, p, yf, x_begin, n, border, out, lanes);
}

bool affine_bilinear_avx512(const Raster& r, std::size_t channels, const affine::AffineCoefficients& c, double y,
                            std::size_t x_begin, std::size_t n, const Border& border, std::uint8_t* out) {
    return channels == 3 ? affine_bilinear<3>(r, c, y, x_begin, n, border, out)
                         : affine_bilinear<1>(r, c, y, x_begin, n, border, out);
}

void walk_bilinear_avx512(const Raster& r, std::size_t channels, std::int64_t X, std::int64_t Y, std::int64_t dX,
                          std::int64_t dY, std::size_t n, std::uint8_t* out) {
    if (channels == 3) {
        walk_bilinear<3>(r, X, Y, dX, dY, n, out);
    } else {
        walk_bilinear<1>(r, X, Y, dX, dY, n, out);
    }
}

#else

// Never called: kernels::vnni_vector_paths_active() is false off x86.
std::uint64_t perspective_bilinear_avx512(const Raster&, std::size_t, const std::array<float, 9>&, float,
                                          std::int32_t, std::size_t, const Border&, std::uint8_t*,
                                          const PerspectiveLanes&) {
    return 0;
}

bool affine_bilinear_avx512(const Raster&, std::size_t, const affine::AffineCoefficients&, double, std::size_t,
                            std::size_t, const Border&, std::uint8_t*) {
    return false;
}

void walk_bilinear_avx512(const Raster&, std::size_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                          std::size_t, std::uint8_t*) {}

#endif

}  // namespace augment::kernels::remap
