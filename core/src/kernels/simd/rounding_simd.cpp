// Highway body of round_floats_to_u8, compiled once per instruction set.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/simd/rounding_simd.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "hwy/highway.h"
#include "kernels/simd/hwy_math-inl.h"
#include "kernels/simd/rounding_simd.hpp"
#include "kernels/simd/scalar_math.hpp"
#include "kernels/simd/vector_switch.hpp"

HWY_BEFORE_NAMESPACE();
namespace augment::simd {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

std::size_t RoundFloatsToU8(const float* HWY_RESTRICT src, std::uint8_t* HWY_RESTRICT dst, std::size_t n) {
    std::size_t i = 0;
#if AUGMENT_HWY_VECTOR
    const hn::ScalableTag<float> df;
    const std::size_t lanes = hn::Lanes(df);
    // Only whole vectors are done here; with 8 lanes and n = 10, it returns 8 and the caller
    // rounds the last 2.
    for (; i + lanes <= n; i += lanes) StoreRoundedU8(df, hn::LoadU(df, src + i), dst + i);
#else
    (void)src, (void)dst, (void)n;
#endif
    return i;
}

}  // namespace HWY_NAMESPACE
}  // namespace augment::simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace augment::simd {

HWY_EXPORT(RoundFloatsToU8);

void round_floats_to_u8(const float* src, std::uint8_t* dst, std::size_t n) {
    // With the switch off nothing is vectorised, and the scalar loop rounds every value.
    std::size_t i = vector_paths_enabled() ? HWY_DYNAMIC_DISPATCH(RoundFloatsToU8)(src, dst, n) : 0;
    for (; i < n; ++i) dst[i] = round_to_u8(src[i]);
}

}  // namespace augment::simd
#endif
