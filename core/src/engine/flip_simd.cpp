// Highway body of the horizontal flip, compiled once per instruction set.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/flip_simd.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include <algorithm>

#include "engine/flip_simd.hpp"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace augment::flip_simd {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Swaps pixel x with pixel W-1-x for x in [from, W/2), one pixel at a time.
HWY_INLINE void SwapMiddle(std::uint8_t* row, std::size_t from, std::size_t width, std::size_t channels) {
    for (std::size_t x = from; x < width / 2; ++x) {
        std::swap_ranges(row + x * channels, row + (x + 1) * channels, row + (width - 1 - x) * channels);
    }
}

#if HWY_TARGET != HWY_SCALAR
// Byte order of a whole vector reversed: reverse the 16-bit lanes, then the
// two bytes inside each lane.
template <class D8>
HWY_INLINE hn::Vec<D8> ReverseBytes(D8 d8, hn::Vec<D8> v) {
    const hn::Repartition<std::uint16_t, D8> d16;
    const auto r16 = hn::Reverse(d16, hn::BitCast(d16, v));
    return hn::BitCast(d8, hn::Or(hn::ShiftLeft<8>(r16), hn::ShiftRight<8>(r16)));
}
#endif

void FlipRows(std::uint8_t* HWY_RESTRICT raster, std::size_t height, std::size_t width, std::size_t channels) {
    const std::size_t row_bytes = width * channels;
#if HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<std::uint8_t> d8;
    const std::size_t n = hn::Lanes(d8);
#endif
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* row = raster + y * row_bytes;
        std::size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
        // Blocks of n pixels taken from both ends until they would meet.
        if (channels == 1) {
            for (; 2 * (x + n) <= width; x += n) {
                std::uint8_t* left = row + x;
                std::uint8_t* right = row + (width - x - n);
                const auto a = hn::LoadU(d8, left);
                const auto b = hn::LoadU(d8, right);
                hn::StoreU(ReverseBytes(d8, b), d8, left);
                hn::StoreU(ReverseBytes(d8, a), d8, right);
            }
        } else if (channels == 3) {
            for (; 2 * (x + n) <= width; x += n) {
                std::uint8_t* left = row + 3 * x;
                std::uint8_t* right = row + 3 * (width - x - n);
                hn::Vec<decltype(d8)> lr, lg, lb, rr, rg, rb;
                hn::LoadInterleaved3(d8, left, lr, lg, lb);
                hn::LoadInterleaved3(d8, right, rr, rg, rb);
                hn::StoreInterleaved3(ReverseBytes(d8, rr), ReverseBytes(d8, rg), ReverseBytes(d8, rb), d8, left);
                hn::StoreInterleaved3(ReverseBytes(d8, lr), ReverseBytes(d8, lg), ReverseBytes(d8, lb), d8, right);
            }
        }
#endif
        SwapMiddle(row, x, width, channels);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace augment::flip_simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace augment::flip_simd {

HWY_EXPORT(FlipRows);

void flip_rows_horizontally(std::uint8_t* raster, std::size_t height, std::size_t width, std::size_t channels) {
    if (width < 2 || height == 0) return;
    HWY_DYNAMIC_DISPATCH(FlipRows)(raster, height, width, channels);
}

}  // namespace augment::flip_simd
#endif
