#include "png_filter.hpp"

#include <cstring>

namespace augment::io::png_codec {

namespace {

// |v| of the byte read as signed: min(v, 256 - v), computed in 8 bits.
inline std::uint8_t magnitude(std::uint8_t v) {
    const auto negated = static_cast<std::uint8_t>(0u - v);
    return v < negated ? v : negated;
}

// 16-bit lanes hold every intermediate (|a + b - 2c| <= 510).
inline std::uint8_t paeth_predict(std::int16_t a, std::int16_t b, std::int16_t c) {
    const std::int16_t pa = static_cast<std::int16_t>(b > c ? b - c : c - b);  // |p - a| with p = a + b - c
    const std::int16_t pb = static_cast<std::int16_t>(a > c ? a - c : c - a);  // |p - b|
    const std::int16_t d = static_cast<std::int16_t>(a + b - 2 * c);
    const std::int16_t pc = static_cast<std::int16_t>(d < 0 ? -d : d);          // |p - c|
    return static_cast<std::uint8_t>((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c));
}

struct Sums {
    std::uint64_t sub = 0, up = 0, avg = 0, paeth = 0;
};

// Bytes per block: 32-bit partial sums cannot overflow (65536 x 128 < 2^32).
constexpr std::size_t kBlock = 65536;

// The part of a row that has a left neighbour: straight-line code over
// distinct buffers, which the compiler turns into vector code.
void filter_block(const std::uint8_t* __restrict cur, const std::uint8_t* __restrict left,
                  const std::uint8_t* __restrict prev, const std::uint8_t* __restrict upleft, std::size_t n,
                  std::uint8_t* __restrict sub, std::uint8_t* __restrict up, std::uint8_t* __restrict avg,
                  std::uint8_t* __restrict paeth, Sums& sums) {
    std::uint32_t s_sub = 0, s_up = 0, s_avg = 0, s_paeth = 0;
    for (std::size_t x = 0; x < n; ++x) {
        const std::int16_t v = cur[x];
        const std::int16_t a = left[x];
        const std::int16_t b = prev[x];
        const std::int16_t c = upleft[x];
        const auto fs = static_cast<std::uint8_t>(v - a);
        const auto fu = static_cast<std::uint8_t>(v - b);
        const auto fa = static_cast<std::uint8_t>(v - ((a + b) >> 1));
        const auto fp = static_cast<std::uint8_t>(v - paeth_predict(a, b, c));
        sub[x] = fs;
        up[x] = fu;
        avg[x] = fa;
        paeth[x] = fp;
        s_sub += magnitude(fs);
        s_up += magnitude(fu);
        s_avg += magnitude(fa);
        s_paeth += magnitude(fp);
    }
    sums.sub += s_sub;
    sums.up += s_up;
    sums.avg += s_avg;
    sums.paeth += s_paeth;
}

}  // namespace

void filter_row(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t row_bytes, std::size_t bpp,
                std::uint8_t* scratch, std::uint8_t* out) {
    std::uint8_t* sub = scratch;
    std::uint8_t* up = scratch + row_bytes;
    std::uint8_t* avg = scratch + 2 * row_bytes;
    std::uint8_t* paeth = scratch + 3 * row_bytes;
    Sums sums;

    const std::size_t head = bpp < row_bytes ? bpp : row_bytes;
    // The first pixel has no left neighbour (a = c = 0); Paeth then predicts b.
    for (std::size_t x = 0; x < head; ++x) {
        const std::uint8_t v = cur[x];
        const std::uint8_t b = prev[x];
        sub[x] = v;
        up[x] = static_cast<std::uint8_t>(v - b);
        avg[x] = static_cast<std::uint8_t>(v - (b >> 1));
        paeth[x] = up[x];
        sums.sub += magnitude(sub[x]);
        sums.up += magnitude(up[x]);
        sums.avg += magnitude(avg[x]);
        sums.paeth += magnitude(paeth[x]);
    }
    for (std::size_t x = head; x < row_bytes; x += kBlock) {
        const std::size_t n = row_bytes - x < kBlock ? row_bytes - x : kBlock;
        filter_block(cur + x, cur + x - bpp, prev + x, prev + x - bpp, n, sub + x, up + x, avg + x, paeth + x, sums);
    }

    std::uint8_t type = kFilterSub;
    const std::uint8_t* best = sub;
    std::uint64_t best_sum = sums.sub;
    if (sums.up < best_sum) {
        type = kFilterUp;
        best = up;
        best_sum = sums.up;
    }
    if (sums.avg < best_sum) {
        type = kFilterAverage;
        best = avg;
        best_sum = sums.avg;
    }
    if (sums.paeth < best_sum) {
        type = kFilterPaeth;
        best = paeth;
    }
    out[0] = type;
    std::memcpy(out + 1, best, row_bytes);
}

}  // namespace augment::io::png_codec
