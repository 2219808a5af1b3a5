#include "png_filter.hpp"

#include <cstring>

namespace augment::io::png_codec {

namespace {

inline std::uint32_t magnitude(std::uint8_t v) { return v < 128 ? v : 256u - v; }

inline std::uint8_t paeth_predict(int a, int b, int c) {
    const int pa = b > c ? b - c : c - b;              // |p - a| with p = a + b - c
    const int pb = a > c ? a - c : c - a;              // |p - b|
    const int pc = (a + b - 2 * c) < 0 ? 2 * c - a - b : a + b - 2 * c;  // |p - c|
    const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    return static_cast<std::uint8_t>(pred);
}

}  // namespace

void filter_row(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t row_bytes, std::size_t bpp,
                std::uint8_t* scratch, std::uint8_t* out) {
    std::uint8_t* sub = scratch;
    std::uint8_t* up = scratch + row_bytes;
    std::uint8_t* avg = scratch + 2 * row_bytes;
    std::uint8_t* paeth = scratch + 3 * row_bytes;
    std::uint64_t sum_sub = 0, sum_up = 0, sum_avg = 0, sum_paeth = 0;

    const std::size_t head = bpp < row_bytes ? bpp : row_bytes;
    // The first pixel has no left neighbour (a = c = 0).
    for (std::size_t x = 0; x < head; ++x) {
        const std::uint8_t v = cur[x];
        const std::uint8_t b = prev[x];
        sub[x] = v;
        up[x] = static_cast<std::uint8_t>(v - b);
        avg[x] = static_cast<std::uint8_t>(v - (b >> 1));
        paeth[x] = static_cast<std::uint8_t>(v - b);  // the predictor is b when a = c = 0
        sum_sub += magnitude(sub[x]);
        sum_up += magnitude(up[x]);
        sum_avg += magnitude(avg[x]);
        sum_paeth += magnitude(paeth[x]);
    }
    // Straight-line body the compiler turns into vector code.
    for (std::size_t x = head; x < row_bytes; ++x) {
        const int v = cur[x];
        const int a = cur[x - bpp];
        const int b = prev[x];
        const int c = prev[x - bpp];
        const auto s = static_cast<std::uint8_t>(v - a);
        const auto u = static_cast<std::uint8_t>(v - b);
        const auto g = static_cast<std::uint8_t>(v - ((a + b) >> 1));
        const auto p = static_cast<std::uint8_t>(v - paeth_predict(a, b, c));
        sub[x] = s;
        up[x] = u;
        avg[x] = g;
        paeth[x] = p;
        sum_sub += magnitude(s);
        sum_up += magnitude(u);
        sum_avg += magnitude(g);
        sum_paeth += magnitude(p);
    }

    std::uint8_t type = kFilterSub;
    const std::uint8_t* best = sub;
    std::uint64_t best_sum = sum_sub;
    if (sum_up < best_sum) { type = kFilterUp; best = up; best_sum = sum_up; }
    if (sum_avg < best_sum) { type = kFilterAverage; best = avg; best_sum = sum_avg; }
    if (sum_paeth < best_sum) { type = kFilterPaeth; best = paeth; }
    out[0] = type;
    std::memcpy(out + 1, best, row_bytes);
}

}  // namespace augment::io::png_codec
