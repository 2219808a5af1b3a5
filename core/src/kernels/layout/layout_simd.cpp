// Highway bodies of the layout kernels, compiled once per instruction set.
#undef HWY_TARGET_INCLUDE
// HWY_TARGET_INCLUDE names this same file, so foreach_target.h includes it again once per enabled
// instruction set, and each pass compiles the bodies below into that target's HWY_NAMESPACE.
#define HWY_TARGET_INCLUDE "kernels/layout/layout_simd.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "hwy/highway.h"
#include "kernels/layout/layout_simd.hpp"
#include "kernels/simd/hwy_math-inl.h"

#if !AUGMENT_HWY_VECTOR
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif

HWY_BEFORE_NAMESPACE();
namespace augment::layout_simd {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Splits interleaved RGB into three byte planes, n pixels per iteration, and returns a multiple of
// n: for 100 pixels with n = 32 it returns 96, and the caller copies the last 4. A build without
// AUGMENT_HWY_VECTOR returns 0, which leaves every pixel to the caller.
std::size_t RgbToPlanes(const std::uint8_t* HWY_RESTRICT src, std::size_t pixels, std::uint8_t* HWY_RESTRICT p0,
                        std::uint8_t* HWY_RESTRICT p1, std::uint8_t* HWY_RESTRICT p2) {
#if AUGMENT_HWY_VECTOR
    const hn::ScalableTag<std::uint8_t> d8;
    const std::size_t n = hn::Lanes(d8);
    std::size_t i = 0;
    for (; i + n <= pixels; i += n) {
        hn::Vec<decltype(d8)> r, g, b;
        // This loads 3n bytes starting at pixel i and deinterleaves every third byte into r, g and
        // b. The bound i + n <= pixels keeps the read within the 3 * pixels source bytes.
        hn::LoadInterleaved3(d8, src + 3 * i, r, g, b);
        hn::StoreU(r, d8, p0 + i);
        hn::StoreU(g, d8, p1 + i);
        hn::StoreU(b, d8, p2 + i);
    }
    return i;
#else
    return 0;
#endif
}

// scale * f32(x) - offset: a multiply and a separate subtraction.
template <class DF>
HWY_INLINE hn::Vec<DF> Affine(DF df, const std::uint8_t* HWY_RESTRICT p, hn::Vec<DF> scale, hn::Vec<DF> offset) {
    // These are two separately rounded operations. A fused multiply-add rounds once and could
    // differ in the last bit from the scalar scale * x - offset that finishes the tail.
    return hn::Sub(hn::Mul(scale, simd::HWY_NAMESPACE::LoadU8AsF32(df, p)), offset);
}

std::size_t NormalizeInterleaved(const std::uint8_t* HWY_RESTRICT src, std::size_t samples, std::size_t channels,
                                 const float* scale, const float* offset, float* HWY_RESTRICT dst) {
#if AUGMENT_HWY_VECTOR
    const hn::ScalableTag<float> df;
    const std::size_t n = hn::Lanes(df);
    std::size_t i = 0;
    // With one channel every sample uses scale[0] and offset[0], so broadcast vectors suffice and
    // the loop steps by n.
    if (channels == 1) {
        const auto s = hn::Set(df, scale[0]);
        const auto o = hn::Set(df, offset[0]);
        for (; i + n <= samples; i += n) hn::StoreU(Affine(df, src + i, s, o), df, dst + i);
        return i;
    }
    // Three consecutive vectors cover 3n samples whose channel pattern repeats.
    constexpr std::size_t kMaxLanes = HWY_MAX_BYTES / sizeof(float);
    // This fills 3n lanes with c0, c1, c2, c0 and so on. With n = 4, vector 0 holds channels
    // 0,1,2,0, vector 1 holds 1,2,0,1 and vector 2 holds 2,0,1,2; after 12 samples the pattern
    // repeats. kMaxLanes bounds n on any target, and HWY_ALIGN allows the aligned Load.
    HWY_ALIGN float scale_pattern[3 * kMaxLanes];
    HWY_ALIGN float offset_pattern[3 * kMaxLanes];
    for (std::size_t l = 0; l < 3 * n; ++l) {
        scale_pattern[l] = scale[l % 3];
        offset_pattern[l] = offset[l % 3];
    }
    const auto s0 = hn::Load(df, scale_pattern), s1 = hn::Load(df, scale_pattern + n),
               s2 = hn::Load(df, scale_pattern + 2 * n);
    const auto o0 = hn::Load(df, offset_pattern), o1 = hn::Load(df, offset_pattern + n),
               o2 = hn::Load(df, offset_pattern + 2 * n);
    // Each block is 3n long, a multiple of 3, so every block and the returned tail start at
    // channel 0 and s0..s2 stay lined up. For example, 30 samples with n = 4 return 24 and leave 6
    // for the scalar tail.
    for (; i + 3 * n <= samples; i += 3 * n) {
        hn::StoreU(Affine(df, src + i, s0, o0), df, dst + i);
        hn::StoreU(Affine(df, src + i + n, s1, o1), df, dst + i + n);
        hn::StoreU(Affine(df, src + i + 2 * n, s2, o2), df, dst + i + 2 * n);
    }
    return i;
#else
    return 0;
#endif
}

// One interleaved load of n8 pixels yields a u8 vector per channel. Each vector is widened to four
// i32 quarters, converted to float, scaled and offset, then stored to that channel's plane at i +
// k * nf. The result is a multiple of n8.
std::size_t NormalizeRgbToPlanes(const std::uint8_t* HWY_RESTRICT src, std::size_t pixels, const float* scale,
                                 const float* offset, float* HWY_RESTRICT p0, float* HWY_RESTRICT p1,
                                 float* HWY_RESTRICT p2) {
#if AUGMENT_HWY_VECTOR
    const hn::ScalableTag<std::uint8_t> d8;
    // Repartitioning to float keeps the vector byte size, so nf = n8 / 4. On 512-bit vectors that
    // is 64 byte lanes and 16 float lanes.
    const hn::Repartition<float, decltype(d8)> df;
    const std::size_t n8 = hn::Lanes(d8);
    const std::size_t nf = hn::Lanes(df);
    const hn::Vec<decltype(df)> s[3] = {hn::Set(df, scale[0]), hn::Set(df, scale[1]), hn::Set(df, scale[2])};
    const hn::Vec<decltype(df)> o[3] = {hn::Set(df, offset[0]), hn::Set(df, offset[1]), hn::Set(df, offset[2])};
    float* HWY_RESTRICT planes[3] = {p0, p1, p2};
    std::size_t i = 0;
    for (; i + n8 <= pixels; i += n8) {
        hn::Vec<decltype(d8)> ch[3];
        hn::LoadInterleaved3(d8, src + 3 * i, ch[0], ch[1], ch[2]);
        for (int c = 0; c < 3; ++c) {
            hn::Vec<hn::Repartition<std::int32_t, decltype(d8)>> q[4];
            simd::HWY_NAMESPACE::U8ToI32Quarters(d8, ch[c], q);
            // Storing q[k] at pixel i + k * nf assumes quarter k holds the channel's lanes k * nf
            // onward, in order. The same Mul then Sub as Affine keeps the results equal to the
            // scalar tail.
            for (int k = 0; k < 4; ++k) {
                const auto f = hn::ConvertTo(df, q[k]);
                hn::StoreU(hn::Sub(hn::Mul(s[c], f), o[c]), df, planes[c] + i + k * nf);
            }
        }
    }
    return i;
#else
    return 0;
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace augment::layout_simd
HWY_AFTER_NAMESPACE();

#if !AUGMENT_HWY_VECTOR
#pragma GCC diagnostic pop
#endif

#if HWY_ONCE
namespace augment::layout_simd {

// HWY_EXPORT tables each target's compiled version. HWY_DYNAMIC_DISPATCH in the wrappers below
// picks the best one the running CPU supports.
HWY_EXPORT(RgbToPlanes);
HWY_EXPORT(NormalizeInterleaved);
HWY_EXPORT(NormalizeRgbToPlanes);

std::size_t rgb_to_planes(const std::uint8_t* src, std::size_t pixels, std::uint8_t* plane0, std::uint8_t* plane1,
                          std::uint8_t* plane2) {
    return HWY_DYNAMIC_DISPATCH(RgbToPlanes)(src, pixels, plane0, plane1, plane2);
}
std::size_t normalize_interleaved(const std::uint8_t* src, std::size_t samples, std::size_t channels,
                                  const float* scale, const float* offset, float* dst) {
    return HWY_DYNAMIC_DISPATCH(NormalizeInterleaved)(src, samples, channels, scale, offset, dst);
}
std::size_t normalize_rgb_to_planes(const std::uint8_t* src, std::size_t pixels, const float* scale,
                                    const float* offset, float* plane0, float* plane1, float* plane2) {
    return HWY_DYNAMIC_DISPATCH(NormalizeRgbToPlanes)(src, pixels, scale, offset, plane0, plane1, plane2);
}

}  // namespace augment::layout_simd
#endif
