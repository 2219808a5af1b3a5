// Highway bodies of the noise application, compiled once per instruction set.
#undef HWY_TARGET_INCLUDE
// The file names itself so foreach_target.h recompiles these bodies once per instruction set.
#define HWY_TARGET_INCLUDE "kernels/noise/noise_simd.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "hwy/highway.h"
#include "kernels/noise/noise_simd.hpp"
#include "kernels/simd/hwy_math-inl.h"

#if !AUGMENT_HWY_VECTOR
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif

HWY_BEFORE_NAMESPACE();
namespace augment::noise_simd {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace sm = simd::HWY_NAMESPACE;

// Each iteration widens n bytes to float, adds mean, then adds std * noise, and stores the result
// back in place rounded to u8. It returns a multiple of n: with count 1000 and n = 16 that is 992,
// and the caller finishes the rest.
std::size_t ApplyIndependent(std::uint8_t* HWY_RESTRICT bytes, const float* HWY_RESTRICT noise, std::size_t count,
                             float mean, float std) {
#if AUGMENT_HWY_VECTOR
    const hn::ScalableTag<float> df;
    const std::size_t n = hn::Lanes(df);
    const auto vmean = hn::Set(df, mean);
    const auto vstd = hn::Set(df, std);
    std::size_t i = 0;
    for (; i + n <= count; i += n) {
        // Adding mean to the byte before the noise term matches the scalar loop in
        // gaussian_noise.cpp, so the prefix and tail round alike.
        const auto shifted = hn::Add(vmean, sm::LoadU8AsF32(df, bytes + i));
        const auto value = hn::Add(shifted, hn::Mul(vstd, hn::LoadU(df, noise + i)));
        sm::StoreRoundedU8(df, value, bytes + i);
    }
    return i;
#else
    return 0;
#endif
}

// Each iteration covers n8 pixels. Their noise is read as four float vectors of nf lanes, so
// base[k] covers pixels i + k * nf, lining up with quarter k of each widened channel vector.
std::size_t ApplySharedRgb(std::uint8_t* HWY_RESTRICT rgb, const float* HWY_RESTRICT noise, std::size_t pixels,
                           float mean, float std) {
#if AUGMENT_HWY_VECTOR
    const hn::ScalableTag<std::uint8_t> d8;
    const hn::Repartition<float, decltype(d8)> df;
    const std::size_t n8 = hn::Lanes(d8);
    const std::size_t nf = hn::Lanes(df);
    const auto vmean = hn::Set(df, mean);
    const auto vstd = hn::Set(df, std);
    std::size_t i = 0;
    for (; i + n8 <= pixels; i += n8) {
        hn::Vec<decltype(df)> base[4];
        for (std::size_t k = 0; k < 4; ++k) {
            // base = mean + std * noise is computed once per pixel and reused by all three
            // channels, as in the scalar apply_shared.
            base[k] = hn::Add(vmean, hn::Mul(vstd, hn::LoadU(df, noise + i + k * nf)));
        }
        hn::Vec<decltype(d8)> ch[3];
        hn::LoadInterleaved3(d8, rgb + 3 * i, ch[0], ch[1], ch[2]);
        for (int c = 0; c < 3; ++c) {
            hn::Vec<hn::Repartition<std::int32_t, decltype(d8)>> q[4];
            sm::U8ToI32Quarters(d8, ch[c], q);
            for (std::size_t k = 0; k < 4; ++k) {
                // Rounded values stay in i32 lanes so that I32QuartersToU8 can pack the four
                // quarters back into one byte vector for the channel.
                q[k] = sm::RoundToU8Lanes(df, hn::Add(base[k], hn::ConvertTo(df, q[k])));
            }
            ch[c] = sm::I32QuartersToU8(d8, q);
        }
        // Results are written back interleaved over the same 3 * n8 bytes that were loaded at the
        // start of this iteration.
        hn::StoreInterleaved3(ch[0], ch[1], ch[2], d8, rgb + 3 * i);
    }
    return i;
#else
    return 0;
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace augment::noise_simd
HWY_AFTER_NAMESPACE();

#if !AUGMENT_HWY_VECTOR
#pragma GCC diagnostic pop
#endif

#if HWY_ONCE
namespace augment::noise_simd {

// These tables feed HWY_DYNAMIC_DISPATCH in the wrappers, which select the version matching the
// running CPU.
HWY_EXPORT(ApplyIndependent);
HWY_EXPORT(ApplySharedRgb);

std::size_t apply_independent(std::uint8_t* bytes, const float* noise, std::size_t count, float mean, float std) {
    return HWY_DYNAMIC_DISPATCH(ApplyIndependent)(bytes, noise, count, mean, std);
}
std::size_t apply_shared_rgb(std::uint8_t* rgb, const float* noise, std::size_t pixels, float mean, float std) {
    return HWY_DYNAMIC_DISPATCH(ApplySharedRgb)(rgb, noise, pixels, mean, std);
}

}  // namespace augment::noise_simd
#endif
