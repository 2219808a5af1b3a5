// Highway bodies of the colour passes, compiled once per instruction set.
// Pixels are deinterleaved into i32 lanes, run through every stage with the
// scalar reference's integer and single-precision operations (each stage ends
// in lanes clamped to 0..255, the byte barrier), and interleaved back.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/color/color_simd.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "hwy/highway.h"
#include "kernels/color/color_simd.hpp"
#include "kernels/simd/hwy_math-inl.h"

#if !AUGMENT_HWY_VECTOR
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif

HWY_BEFORE_NAMESPACE();
namespace augment::color_simd {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace sm = simd::HWY_NAMESPACE;

#if AUGMENT_HWY_VECTOR

template <class DI, class VI = hn::Vec<DI>>
HWY_INLINE VI Q14Output(DI di, VI acc) {
    return hn::Min(hn::Max(hn::ShiftRight<14>(acc), hn::Zero(di)), hn::Set(di, 255));
}

template <class DI, class VI = hn::Vec<DI>>
HWY_INLINE void Q14Stage(DI di, const SimdStage& s, VI& r, VI& g, VI& b) {
    const VI base = hn::Set(di, static_cast<std::int32_t>(static_cast<std::uint32_t>(s.offset) + 8192u));
    const std::int32_t* c = s.coefficients;
    if (s.diagonal) {
        r = Q14Output(di, hn::Add(base, hn::Mul(r, hn::Set(di, c[0]))));
        g = Q14Output(di, hn::Add(base, hn::Mul(g, hn::Set(di, c[4]))));
        b = Q14Output(di, hn::Add(base, hn::Mul(b, hn::Set(di, c[8]))));
        return;
    }
    VI out[3];
    for (int i = 0; i < 3; ++i) {
        VI acc = hn::Add(base, hn::Mul(r, hn::Set(di, c[3 * i])));
        acc = hn::Add(acc, hn::Mul(g, hn::Set(di, c[3 * i + 1])));
        acc = hn::Add(acc, hn::Mul(b, hn::Set(di, c[3 * i + 2])));
        out[i] = Q14Output(di, acc);
    }
    r = out[0];
    g = out[1];
    b = out[2];
}

// x / m rounded to float, for float or integer lanes x and m = 255 or 6, as a product
// with 1 / m in double precision (faster than a float division of every lane).
// The exact quotient has a remainder of k / m ulp below its last float bit
// with 2k != m, so it lies at least 1 / (2m) ulp away from any halfway point,
// while the double product is within a few 2^-29 ulp of it: both round to the
// same float.
template <class DF, class V>
HWY_INLINE hn::Vec<DF> DivideByFew(DF df, V x, double reciprocal) {
    const hn::Half<DF> dh;
    const hn::Half<hn::DFromV<V>> dxh;  // float or integer lanes: both widen exactly
    const hn::Rebind<double, decltype(dh)> dd;
    const auto r = hn::Set(dd, reciprocal);
    const auto lo = hn::DemoteTo(dh, hn::Mul(hn::PromoteTo(dd, hn::LowerHalf(dxh, x)), r));
    const auto hi = hn::DemoteTo(dh, hn::Mul(hn::PromoteTo(dd, hn::UpperHalf(dxh, x)), r));
    return hn::Combine(df, hi, lo);
}

// The hue rotation of hue_shift.hpp. fmod((g - b) / d, 6) is the quotient
// itself (|quotient| <= 1) and fmod(x, 1) is x - trunc(x) up to the sign of
// zero, which no later step can observe. Of the three hue quotients a pixel
// uses one, so its numerator is chosen first and divided once. N vectors go
// through it together, step by step, so that the long dependent chain of one
// vector has the others' independent work beside it.
template <int N, class DI, class VI = hn::Vec<DI>>
HWY_INLINE void HueStage(DI, float shift, VI* red, VI* green, VI* blue) {
    const hn::Rebind<float, DI> df;
    using VF = hn::Vec<decltype(df)>;
    using MF = hn::Mask<decltype(df)>;
    const VF zero = hn::Zero(df);
    const VF one = hn::Set(df, 1.0f);
    const VF c255 = hn::Set(df, 255.0f);
    const VF six = hn::Set(df, 6.0f);
    VF r[N], g[N], b[N], mx[N], d[N], h[N];
    MF red_max[N], green_max[N], flat[N];
    for (int k = 0; k < N; ++k) {
        r[k] = DivideByFew(df, red[k], 1.0 / 255.0);
        g[k] = DivideByFew(df, green[k], 1.0 / 255.0);
        b[k] = DivideByFew(df, blue[k], 1.0 / 255.0);
    }
    for (int k = 0; k < N; ++k) {
        mx[k] = hn::Max(hn::Max(r[k], g[k]), b[k]);
        d[k] = hn::Sub(mx[k], hn::Min(hn::Min(r[k], g[k]), b[k]));
        flat[k] = hn::Eq(d[k], zero);
        red_max[k] = hn::Eq(mx[k], r[k]);
        green_max[k] = hn::AndNot(red_max[k], hn::Eq(mx[k], g[k]));
    }
    for (int k = 0; k < N; ++k) {
        const VF numerator = hn::IfThenElse(red_max[k], hn::Sub(g[k], b[k]),
                                            hn::IfThenElse(green_max[k], hn::Sub(b[k], r[k]), hn::Sub(r[k], g[k])));
        h[k] = hn::Div(numerator, hn::IfThenElse(flat[k], one, d[k]));
    }
    for (int k = 0; k < N; ++k) {
        const VF quotient = h[k];
        const VF hr = hn::IfThenElse(hn::Lt(quotient, zero), hn::Add(quotient, six), quotient);
        const VF hg = hn::Add(quotient, hn::Set(df, 2.0f));
        const VF hb = hn::Add(quotient, hn::Set(df, 4.0f));
        h[k] = hn::IfThenZeroElse(flat[k], hn::IfThenElse(red_max[k], hr, hn::IfThenElse(green_max[k], hg, hb)));
    }
    for (int k = 0; k < N; ++k) h[k] = DivideByFew(df, h[k], 1.0 / 6.0);
    // h2 lies in [0, 1] (a negative fraction plus one may round to 1), so the
    // floor of h2 * 6 is a whole float in 0 .. 6 and its sector (modulo 6) is
    // read with float comparisons; a NaN would take sector 0, as the
    // saturating conversion gives it.
    VF sat[N], frac[N], whole[N];
    for (int k = 0; k < N; ++k) {
        const VF x = hn::Add(h[k], hn::Set(df, shift));
        VF h2 = hn::Sub(x, hn::Trunc(x));
        h2 = hn::IfThenElse(hn::Lt(h2, zero), hn::Add(h2, one), h2);
        const auto dark = hn::Eq(mx[k], zero);
        sat[k] = hn::IfThenZeroElse(dark, hn::Div(d[k], hn::IfThenElse(dark, one, mx[k])));
        const VF h6 = hn::Mul(h2, six);
        whole[k] = hn::Floor(h6);
        frac[k] = hn::Sub(h6, whole[k]);
    }
    for (int k = 0; k < N; ++k) {
        const VF v = mx[k], s = sat[k], f = frac[k];
        const VF p = hn::Mul(v, hn::Sub(one, s));
        const VF q = hn::Mul(v, hn::Sub(one, hn::Mul(s, f)));
        const VF t = hn::Mul(v, hn::Sub(one, hn::Mul(s, hn::Sub(one, f))));
        const auto is = [&](float j) { return hn::Eq(whole[k], hn::Set(df, j)); };
        const auto s1 = is(1.0f), s2 = is(2.0f), s3 = is(3.0f), s4 = is(4.0f);
        const auto s0 = hn::Not(hn::Or(hn::Or(hn::Or(s1, s2), hn::Or(s3, s4)), is(5.0f)));
        // Sectors: 0 (v,t,p) 1 (q,v,p) 2 (p,v,t) 3 (p,q,v) 4 (t,p,v) 5 (v,p,q).
        const VF ro = hn::IfThenElse(s1, q, hn::IfThenElse(hn::Or(s2, s3), p, hn::IfThenElse(s4, t, v)));
        const VF go = hn::IfThenElse(s0, t, hn::IfThenElse(hn::Or(s1, s2), v, hn::IfThenElse(s3, q, p)));
        const VF bo = hn::IfThenElse(hn::Or(s0, s1), p, hn::IfThenElse(s2, t, hn::IfThenElse(hn::Or(s3, s4), v, q)));
        red[k] = sm::RoundToU8Lanes(df, hn::Mul(ro, c255));
        green[k] = sm::RoundToU8Lanes(df, hn::Mul(go, c255));
        blue[k] = sm::RoundToU8Lanes(df, hn::Mul(bo, c255));
    }
}

#endif  // AUGMENT_HWY_VECTOR

std::size_t ApplyStagesRgb(std::uint8_t* HWY_RESTRICT rgb, std::size_t pixels, const SimdStage* stages,
                           std::size_t count, std::uint64_t* sums) {
#if AUGMENT_HWY_VECTOR
    const hn::ScalableTag<std::uint8_t> d8;
    const hn::Repartition<std::int32_t, decltype(d8)> di;
    const hn::Repartition<std::uint64_t, decltype(d8)> d64;
    using VI = hn::Vec<decltype(di)>;
    const std::size_t n = hn::Lanes(d8);
    auto total_r = hn::Zero(d64), total_g = hn::Zero(d64), total_b = hn::Zero(d64);
    std::size_t i = 0;
    for (; i + n <= pixels; i += n) {
        std::uint8_t* p = rgb + 3 * i;
        hn::Vec<decltype(d8)> r8, g8, b8;
        hn::LoadInterleaved3(d8, p, r8, g8, b8);
        if (count > 0) {
            VI r[4], g[4], b[4];
            sm::U8ToI32Quarters(d8, r8, r);
            sm::U8ToI32Quarters(d8, g8, g);
            sm::U8ToI32Quarters(d8, b8, b);
            for (std::size_t s = 0; s < count; ++s) {
                const SimdStage& stage = stages[s];
                if (stage.kind == SimdStage::Q14) {
                    for (int k = 0; k < 4; ++k) Q14Stage(di, stage, r[k], g[k], b[k]);
                } else {
                    HueStage<4>(di, stage.shift, r, g, b);
                }
            }
            r8 = sm::I32QuartersToU8(d8, r);
            g8 = sm::I32QuartersToU8(d8, g);
            b8 = sm::I32QuartersToU8(d8, b);
            hn::StoreInterleaved3(r8, g8, b8, d8, p);
        }
        if (sums != nullptr) {
            total_r = hn::Add(total_r, hn::SumsOf8(r8));
            total_g = hn::Add(total_g, hn::SumsOf8(g8));
            total_b = hn::Add(total_b, hn::SumsOf8(b8));
        }
    }
    if (sums != nullptr) {
        sums[0] += hn::GetLane(hn::SumOfLanes(d64, total_r));
        sums[1] += hn::GetLane(hn::SumOfLanes(d64, total_g));
        sums[2] += hn::GetLane(hn::SumOfLanes(d64, total_b));
    }
    return i;
#else
    return 0;
#endif
}

std::size_t SumBytes(const std::uint8_t* HWY_RESTRICT data, std::size_t count, std::uint64_t* sum) {
#if AUGMENT_HWY_VECTOR
    const hn::ScalableTag<std::uint8_t> d8;
    const hn::Repartition<std::uint64_t, decltype(d8)> d64;
    const std::size_t n = hn::Lanes(d8);
    auto total = hn::Zero(d64);
    std::size_t i = 0;
    for (; i + n <= count; i += n) total = hn::Add(total, hn::SumsOf8(hn::LoadU(d8, data + i)));
    *sum += hn::GetLane(hn::SumOfLanes(d64, total));
    return i;
#else
    return 0;
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace augment::color_simd
HWY_AFTER_NAMESPACE();

#if !AUGMENT_HWY_VECTOR
#pragma GCC diagnostic pop
#endif

#if HWY_ONCE
namespace augment::color_simd {

HWY_EXPORT(ApplyStagesRgb);
HWY_EXPORT(SumBytes);

std::size_t apply_stages_rgb(std::uint8_t* rgb, std::size_t pixels, const SimdStage* stages, std::size_t count,
                             std::uint64_t* sums) {
    return HWY_DYNAMIC_DISPATCH(ApplyStagesRgb)(rgb, pixels, stages, count, sums);
}
std::size_t sum_bytes(const std::uint8_t* data, std::size_t count, std::uint64_t* sum) {
    return HWY_DYNAMIC_DISPATCH(SumBytes)(data, count, sum);
}

}  // namespace augment::color_simd
#endif
