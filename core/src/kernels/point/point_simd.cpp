// Highway bodies of the point operations, compiled once per instruction set.
#undef HWY_TARGET_INCLUDE
// Highway's foreach_target.h re-includes the file named here once per enabled target, so the code
// between HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE is compiled into a separate HWY_NAMESPACE
// for each instruction set.
#define HWY_TARGET_INCLUDE "kernels/point/point_simd.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "hwy/highway.h"
#include "kernels/point/point_simd.hpp"

HWY_BEFORE_NAMESPACE();
namespace augment::point_simd {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Works only in whole vectors of Lanes(d16) pixels, because d8 has the same lane count as d16. For
// example, with 16 lanes and 100 pixels it returns 96 and leaves 4 for the caller.
std::size_t GrayscaleRgb(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
    // 77 + 150 + 29 = 256, so every sum (at most 256 * 255 + 128) is exact in u16.
    const hn::ScalableTag<std::uint16_t> d16;
    const hn::RebindToSigned<decltype(d16)> di16;
    const hn::Rebind<std::uint8_t, decltype(d16)> d8;
    const std::size_t lanes = hn::Lanes(d16);
    const auto wr = hn::Set(d16, 77);
    const auto wg = hn::Set(d16, 150);
    const auto wb = hn::Set(d16, 29);
    const auto half = hn::Set(d16, 128);
    std::size_t i = 0;
    for (; i + lanes <= pixels; i += lanes) {
        hn::Vec<decltype(d8)> r, g, b;
        hn::LoadInterleaved3(d8, src + 3 * i, r, g, b);
        auto sum = hn::Add(hn::Mul(hn::PromoteTo(d16, r), wr), hn::Mul(hn::PromoteTo(d16, g), wg));
        sum = hn::Add(hn::Add(sum, hn::Mul(hn::PromoteTo(d16, b), wb)), half);
        // DemoteTo takes the signed i16 view here, and because the value is at most 255, its
        // saturation to u8 changes nothing.
        const auto y = hn::DemoteTo(d8, hn::BitCast(di16, hn::ShiftRight<8>(sum)));  // at most 255
        hn::StoreInterleaved3(y, y, y, d8, dst + 3 * i);
    }
    return i;
}

}  // namespace HWY_NAMESPACE
}  // namespace augment::point_simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace augment::point_simd {

HWY_EXPORT(GrayscaleRgb);

std::size_t grayscale_rgb(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
    // HWY_DYNAMIC_DISPATCH calls the GrayscaleRgb built for the best target the running CPU
    // supports, taken from the table that HWY_EXPORT builds.
    return HWY_DYNAMIC_DISPATCH(GrayscaleRgb)(src, dst, pixels);
}

}  // namespace augment::point_simd
#endif
