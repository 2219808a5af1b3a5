// Highway bodies of the blur passes, compiled once per instruction set. The
// arithmetic is integer and exact, so pairing symmetric taps gives the same
// sums as the tap-by-tap scalar reference.
#undef HWY_TARGET_INCLUDE
// foreach_target re-includes this file once per Highway target, giving one HWY_NAMESPACE copy of
// each body.
#define HWY_TARGET_INCLUDE "kernels/blur/blur_simd.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "hwy/highway.h"
#include "kernels/blur/blur_simd.hpp"
#include "kernels/simd/row_vectors.hpp"
#include "kernels/simd/hwy_math-inl.h"

#if !AUGMENT_HWY_VECTOR
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif

HWY_BEFORE_NAMESPACE();
namespace augment::blur_simd {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Runs whole vectors of u16 lanes from begin until next_vector stops, returning where it stopped
// so the scalar reference finishes the rest. The symmetric form loads mirrored taps j and taps - 1
// - j at -(r - j) and +(r - j) strides, adds them and multiplies once by kernel[j]. For taps = 5,
// j = 0 pairs p - 2 * stride with p + 2 * stride and j = 1 pairs the neighbours at one stride.
std::size_t HorizontalInterior(const std::uint8_t* HWY_RESTRICT src, std::uint16_t* HWY_RESTRICT dst,
                               std::size_t begin, std::size_t end, std::size_t stride,
                               const std::uint16_t* kernel, std::size_t taps, bool symmetric) {
#if AUGMENT_HWY_VECTOR
    const hn::ScalableTag<std::uint16_t> d16;
    const hn::Rebind<std::uint8_t, decltype(d16)> d8;
    const std::size_t n = hn::Lanes(d16);
    const std::size_t r = taps / 2;
    std::size_t i = begin;
    if (symmetric) {
        // Pair sums are at most 510 and paired taps at most 128: no u16 overflow.
        const auto centre = hn::Set(d16, kernel[r]);
        for (;; i += n) {
            if (!simd::next_vector(i, begin, end, n)) break;
            const std::uint8_t* p = src + i;
            auto acc = hn::Mul(hn::PromoteTo(d16, hn::LoadU(d8, p)), centre);
            for (std::size_t j = 0; j < r; ++j) {
                const std::size_t off = (r - j) * stride;
                const auto pair = hn::Add(hn::PromoteTo(d16, hn::LoadU(d8, p - off)),
                                          hn::PromoteTo(d16, hn::LoadU(d8, p + off)));
                acc = hn::Add(acc, hn::Mul(pair, hn::Set(d16, kernel[j])));
            }
            hn::StoreU(acc, d16, dst + i);
        }
        return i;
    }
    for (;; i += n) {
        if (!simd::next_vector(i, begin, end, n)) break;
        // Non-symmetric kernels start at the leftmost tap and add each one in turn.
        const std::uint8_t* p = src + i - r * stride;
        auto acc = hn::Zero(d16);
        for (std::size_t j = 0; j < taps; ++j) {
            acc = hn::Add(acc, hn::Mul(hn::PromoteTo(d16, hn::LoadU(d8, p + j * stride)), hn::Set(d16, kernel[j])));
        }
        hn::StoreU(acc, d16, dst + i);
    }
    return i;
#else
    // Without vector support it returns begin, so the caller computes the whole range in scalar
    // code.
    return begin;
#endif
}

// Whole vectors of 32-bit lanes only, so the returned count is a multiple of the lane count and
// the caller handles the tail. The symmetric form weights rows[j] and rows[taps - 1 - j] together
// with kernel[j].
std::size_t VerticalRows(const std::uint16_t* const* rows, const std::uint16_t* kernel, std::size_t taps,
                         bool symmetric, std::uint8_t* HWY_RESTRICT dst, std::size_t length) {
#if AUGMENT_HWY_VECTOR
    const hn::ScalableTag<std::int32_t> d32;
    const hn::Rebind<std::uint16_t, decltype(d32)> d16;
    const hn::Rebind<std::uint8_t, decltype(d32)> d8;
    const std::size_t n = hn::Lanes(d32);
    const std::size_t r = taps / 2;
    // Half of 2^16, so the shift by 16 rounds to nearest: 100 * 65536 + 40000 becomes 101.
    const auto round = hn::Set(d32, 32768);
    const auto max = hn::Set(d32, 255);
    std::size_t i = 0;
    // Sums stay below 2^25, so signed 32-bit lanes are exact.
    for (; i + n <= length; i += n) {
        auto acc = round;
        if (symmetric) {
            acc = hn::Add(acc, hn::Mul(hn::PromoteTo(d32, hn::LoadU(d16, rows[r] + i)), hn::Set(d32, kernel[r])));
            for (std::size_t j = 0; j < r; ++j) {
                const auto pair = hn::Add(hn::PromoteTo(d32, hn::LoadU(d16, rows[j] + i)),
                                          hn::PromoteTo(d32, hn::LoadU(d16, rows[taps - 1 - j] + i)));
                acc = hn::Add(acc, hn::Mul(pair, hn::Set(d32, kernel[j])));
            }
        } else {
            for (std::size_t j = 0; j < taps; ++j) {
                acc = hn::Add(acc, hn::Mul(hn::PromoteTo(d32, hn::LoadU(d16, rows[j] + i)), hn::Set(d32, kernel[j])));
            }
        }
        // Values are clamped to 255, and the sums are never negative, so demoting to u8 loses
        // nothing.
        const auto value = hn::Min(hn::ShiftRight<16>(acc), max);
        hn::StoreU(hn::DemoteTo(d8, value), d8, dst + i);
    }
    return i;
#else
    // Without vector support nothing is processed and the caller computes the whole row.
    return 0;
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace augment::blur_simd
HWY_AFTER_NAMESPACE();

#if !AUGMENT_HWY_VECTOR
#pragma GCC diagnostic pop
#endif

#if HWY_ONCE
namespace augment::blur_simd {

// HWY_EXPORT tables the per-target versions, and HWY_DYNAMIC_DISPATCH below calls the best one the
// running CPU supports.
HWY_EXPORT(HorizontalInterior);
HWY_EXPORT(VerticalRows);

std::size_t horizontal_interior(const std::uint8_t* src, std::uint16_t* dst, std::size_t begin, std::size_t end,
                                std::size_t stride, const std::uint16_t* kernel, std::size_t taps, bool symmetric) {
    return HWY_DYNAMIC_DISPATCH(HorizontalInterior)(src, dst, begin, end, stride, kernel, taps, symmetric);
}
std::size_t vertical_rows(const std::uint16_t* const* rows, const std::uint16_t* kernel, std::size_t taps,
                          bool symmetric, std::uint8_t* dst, std::size_t length) {
    return HWY_DYNAMIC_DISPATCH(VerticalRows)(rows, kernel, taps, symmetric, dst, length);
}

}  // namespace augment::blur_simd
#endif
