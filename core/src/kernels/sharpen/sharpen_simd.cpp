// Highway body of the sharpen filter, compiled once per instruction set; the
// float operations and their grouping are those of the scalar reference.
#undef HWY_TARGET_INCLUDE
// foreach_target includes this source again once per instruction set Highway builds, so everything
// between HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE is compiled for each target, while the
// HWY_ONCE block is built a single time.
#define HWY_TARGET_INCLUDE "kernels/sharpen/sharpen_simd.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "hwy/highway.h"
#include "kernels/sharpen/sharpen_simd.hpp"
#include "kernels/simd/hwy_math-inl.h"
#include "kernels/simd/row_vectors.hpp"

#if !AUGMENT_HWY_VECTOR
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif

HWY_BEFORE_NAMESPACE();
namespace augment::sharpen_simd {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace sm = simd::HWY_NAMESPACE;

// The loop walks [begin, end) with next_vector, so a last vector may overlap outputs already
// written and rewrite the same bytes. The neighbour loads need begin >= stride and end + stride
// within the row; the caller passes begin = c and end = (width - 1) * c. With begin 3, end 9 and 4
// lanes, it covers 3..6, then 5..8, and returns 9. With begin 3 and end 5 no vector fits, so it
// returns 3.
std::size_t SharpenRowF32(const float* HWY_RESTRICT above, const float* HWY_RESTRICT row,
                          const float* HWY_RESTRICT below, std::uint8_t* HWY_RESTRICT out, std::size_t begin,
                          std::size_t end, std::size_t stride, float alpha, float lightness, float weight) {
#if AUGMENT_HWY_VECTOR
    const hn::ScalableTag<float> df;
    const std::size_t n = hn::Lanes(df);
    const auto va = hn::Set(df, alpha);
    const auto vl = hn::Set(df, lightness);
    const auto vw = hn::Set(df, weight);
    std::size_t i = begin;
    for (;; i += n) {
        if (!simd::next_vector(i, begin, end, n)) break;
        const auto v = hn::LoadU(df, row + i);
        const auto up = hn::LoadU(df, above + i);
        const auto down = hn::LoadU(df, below + i);
        const auto left = hn::LoadU(df, row + i - stride);
        const auto right = hn::LoadU(df, row + i + stride);
        // The sum and the filter are grouped exactly as in the scalar sharpen_sample, so both
        // paths round the same floats.
        const auto sum = hn::Add(hn::Add(hn::Add(up, down), left), right);
        const auto filtered = hn::Sub(hn::Sub(hn::Mul(vw, v), hn::Mul(vl, sum)), v);
        const auto blended = hn::Add(hn::Mul(va, filtered), v);
        // Rounds half away from zero and clamps to [0, 255], NaN to 0, matching round_to_u8.
        sm::StoreRoundedU8(df, blended, out + i);
    }
    return i;
#else
    // The one-lane target writes nothing; returning begin leaves the whole span to the caller's
    // scalar loop.
    return begin;
#endif
}

void BytesToF32(const std::uint8_t* HWY_RESTRICT src, float* HWY_RESTRICT dst, std::size_t count) {
    std::size_t i = 0;
#if AUGMENT_HWY_VECTOR
    const hn::ScalableTag<float> df;
    const std::size_t n = hn::Lanes(df);
    // Each step reads only n bytes (a quarter-width load), so whole vectors stay inside count; the
    // loop below converts the remainder. Byte to float is exact either way.
    for (; i + n <= count; i += n) hn::StoreU(sm::LoadU8AsF32(df, src + i), df, dst + i);
#endif
    for (; i < count; ++i) dst[i] = static_cast<float>(src[i]);
}

}  // namespace HWY_NAMESPACE
}  // namespace augment::sharpen_simd
HWY_AFTER_NAMESPACE();

#if !AUGMENT_HWY_VECTOR
#pragma GCC diagnostic pop
#endif

#if HWY_ONCE
namespace augment::sharpen_simd {

HWY_EXPORT(SharpenRowF32);
HWY_EXPORT(BytesToF32);

std::size_t sharpen_row_f32(const float* above, const float* row, const float* below, std::uint8_t* out,
                            std::size_t begin, std::size_t end, std::size_t stride, float alpha, float lightness,
                            float weight) {
    // Runs the best compiled target for the CPU at hand.
    return HWY_DYNAMIC_DISPATCH(SharpenRowF32)(above, row, below, out, begin, end, stride, alpha, lightness, weight);
}

void bytes_to_f32(const std::uint8_t* src, float* dst, std::size_t n) { HWY_DYNAMIC_DISPATCH(BytesToF32)(src, dst, n); }

}  // namespace augment::sharpen_simd
#endif
