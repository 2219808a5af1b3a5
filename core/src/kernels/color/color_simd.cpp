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

// x * c for lanes x in [0, 255] and a coefficient c that fits in i16: the
// upper half of every lane is zero, so the pairwise i16 multiply-add is the
// product itself, in one instruction instead of the two of a 32-bit multiply.
template <class DI, class VI = hn::Vec<DI>>
HWY_INLINE VI MulByteLanes(DI di, VI x, VI c) {
#if HWY_ARCH_X86
    if constexpr (sizeof(VI) == 64) {
#if HWY_TARGET <= HWY_AVX3
        return VI{_mm512_madd_epi16(x.raw, c.raw)};
#endif
    } else if constexpr (sizeof(VI) == 32) {
#if HWY_TARGET <= HWY_AVX2
        return VI{_mm256_madd_epi16(x.raw, c.raw)};
#endif
    } else if constexpr (sizeof(VI) == 16) {
        return VI{_mm_madd_epi16(x.raw, c.raw)};
    }
#endif
    (void)di;
    return hn::Mul(x, c);
}

// Whether MulByteLanes is the pairwise multiply-add (x86), which also takes
// two bytes per lane, one in each i16 half.
constexpr bool kPairwiseProducts = HWY_ARCH_X86 != 0;

template <bool kNarrow, class DI, class VI = hn::Vec<DI>>
HWY_INLINE VI Q14Mul(DI di, VI x, VI c) {
    if constexpr (kNarrow) return MulByteLanes(di, x, c);
    return hn::Mul(x, c);
}

// One Q14 stage over kQ vectors of i32 lanes. Coefficients
// are broadcast once per stage (for MulByteLanes only their low i16 halves:
// the upper halves multiply zero), and of the byte clamp only the bounds the
// stage's accumulators can cross are applied.
template <int kQ, bool kNarrow, class DI, class VI = hn::Vec<DI>>
HWY_INLINE void Q14Stage(DI di, const SimdStage& s, bool clamp, VI* r, VI* g, VI* b) {
    const VI base = hn::Set(di, static_cast<std::int32_t>(static_cast<std::uint32_t>(s.offset) + 8192u));
    const auto coefficient = [&](int i) {
        const std::int32_t c = s.coefficients[i];
        return hn::Set(di, kNarrow ? static_cast<std::int32_t>(static_cast<std::uint16_t>(c)) : c);
    };
    VI* channels[3] = {r, g, b};
    if (s.diagonal) {
        for (int i = 0; i < 3; ++i) {
            const VI c = coefficient(4 * i);
            VI* v = channels[i];
            for (int k = 0; k < kQ; ++k) v[k] = hn::ShiftRight<14>(hn::Add(base, Q14Mul<kNarrow>(di, v[k], c)));
        }
    } else if (kNarrow && kPairwiseProducts) {
        // (r, g) and (b, 1) as i16 pairs: two multiply-adds per output, with
        // the rounding base in the second when it fits in i16.
        const std::int64_t wide_base = std::int64_t{s.offset} + 8192;
        const bool base_in_pair = wide_base >= -32768 && wide_base <= 32767;
        const auto pair = [&](std::int32_t low, std::int32_t high) {
            return hn::Set(di, static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(low)) |
                                                         (static_cast<std::uint32_t>(high) << 16)));
        };
        VI rg_c[3], b_c[3];
        for (int i = 0; i < 3; ++i) {
            rg_c[i] = pair(s.coefficients[3 * i], s.coefficients[3 * i + 1]);
            b_c[i] = pair(s.coefficients[3 * i + 2], base_in_pair ? static_cast<std::int32_t>(wide_base) : 0);
        }
        const VI one_high = hn::Set(di, 0x10000);
        for (int k = 0; k < kQ; ++k) {
            const VI rg = hn::Or(r[k], hn::ShiftLeft<16>(g[k]));
            const VI b1 = hn::Or(b[k], one_high);
            VI out[3];
            for (int i = 0; i < 3; ++i) {
                VI acc = hn::Add(MulByteLanes(di, rg, rg_c[i]), MulByteLanes(di, b1, b_c[i]));
                if (!base_in_pair) acc = hn::Add(acc, base);
                out[i] = hn::ShiftRight<14>(acc);
            }
            r[k] = out[0];
            g[k] = out[1];
            b[k] = out[2];
        }
    } else {
        VI c[9];
        for (int i = 0; i < 9; ++i) c[i] = coefficient(i);
        for (int k = 0; k < kQ; ++k) {
            VI out[3];
            for (int i = 0; i < 3; ++i) {
                VI acc = hn::Add(base, Q14Mul<kNarrow>(di, r[k], c[3 * i]));
                acc = hn::Add(acc, Q14Mul<kNarrow>(di, g[k], c[3 * i + 1]));
                acc = hn::Add(acc, Q14Mul<kNarrow>(di, b[k], c[3 * i + 2]));
                out[i] = hn::ShiftRight<14>(acc);
            }
            r[k] = out[0];
            g[k] = out[1];
            b[k] = out[2];
        }
    }
    if (!clamp) return;
    if (!s.never_negative) {
        for (VI* v : channels) {
            for (int k = 0; k < kQ; ++k) v[k] = hn::Max(v[k], hn::Zero(di));
        }
    }
    if (!s.never_above) {
        for (VI* v : channels) {
            for (int k = 0; k < kQ; ++k) v[k] = hn::Min(v[k], hn::Set(di, 255));
        }
    }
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

// A byte b over 255 rounded to float, as b / 256 + b * f32(1 / 65280): the
// first term is exact and the second small enough that the one rounding of
// the sum lands on the correctly rounded quotient for each of the 256 bytes
// (checked exhaustively by the colour tests).
template <class DF, class VI>
HWY_INLINE hn::Vec<DF> ByteOver255(DF df, VI x) {
    const hn::Vec<DF> f = hn::ConvertTo(df, x);
    return hn::Add(hn::Mul(f, hn::Set(df, 0.00390625f)), hn::Mul(f, hn::Set(df, 1.0f / 65280.0f)));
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
        r[k] = ByteOver255(df, red[k]);
        g[k] = ByteOver255(df, green[k]);
        b[k] = ByteOver255(df, blue[k]);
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
        // v, s and f lie in [0, 1], so do p, q and t (rounding is monotonic and
        // 0 and 1 are floats): the products with 255 need no clamp.
        red[k] = sm::RoundInRangeToU8Lanes(df, hn::Mul(ro, c255));
        green[k] = sm::RoundInRangeToU8Lanes(df, hn::Mul(go, c255));
        blue[k] = sm::RoundInRangeToU8Lanes(df, hn::Mul(bo, c255));
    }
}

#endif  // AUGMENT_HWY_VECTOR

#if AUGMENT_HWY_VECTOR
// kVectors whole vectors of pixels at p through every stage, the bytes written
// added to the totals when `sums` is set. Two vectors at once give the hue
// stage eight independent chains to interleave.
template <int kVectors, class D8, class V64>
HWY_INLINE void ApplyBlock(D8 d8, std::uint8_t* HWY_RESTRICT p, const SimdStage* stages, std::size_t count,
                           bool sums, V64* totals) {
    const hn::Repartition<std::int32_t, D8> di;
    using VI = hn::Vec<decltype(di)>;
    constexpr int kQ = 4 * kVectors;
    const std::size_t n = hn::Lanes(d8);
    hn::Vec<D8> r8[kVectors], g8[kVectors], b8[kVectors];
    for (int v = 0; v < kVectors; ++v) hn::LoadInterleaved3(d8, p + 3 * n * v, r8[v], g8[v], b8[v]);
    if (count > 0) {
        VI r[kQ], g[kQ], b[kQ];
        for (int v = 0; v < kVectors; ++v) {
            sm::U8ToI32Quarters(d8, r8[v], r + 4 * v);
            sm::U8ToI32Quarters(d8, g8[v], g + 4 * v);
            sm::U8ToI32Quarters(d8, b8[v], b + 4 * v);
        }
        for (std::size_t s = 0; s < count; ++s) {
            const SimdStage& stage = stages[s];
            if (stage.kind == SimdStage::Q14) {
                // The saturating packs to bytes clamp the last stage's
                // outputs when these fit in i16.
                const bool clamp = s + 1 < count || !stage.within_i16;
                if (stage.narrow) {
                    Q14Stage<kQ, true>(di, stage, clamp, r, g, b);
                } else {
                    Q14Stage<kQ, false>(di, stage, clamp, r, g, b);
                }
            } else {
                HueStage<kQ>(di, stage.shift, r, g, b);
            }
        }
        for (int v = 0; v < kVectors; ++v) {
            r8[v] = sm::I32QuartersToU8(d8, r + 4 * v);
            g8[v] = sm::I32QuartersToU8(d8, g + 4 * v);
            b8[v] = sm::I32QuartersToU8(d8, b + 4 * v);
            hn::StoreInterleaved3(r8[v], g8[v], b8[v], d8, p + 3 * n * v);
        }
    }
    if (sums) {
        for (int v = 0; v < kVectors; ++v) {
            totals[0] = hn::Add(totals[0], hn::SumsOf8(r8[v]));
            totals[1] = hn::Add(totals[1], hn::SumsOf8(g8[v]));
            totals[2] = hn::Add(totals[2], hn::SumsOf8(b8[v]));
        }
    }
}
#endif  // AUGMENT_HWY_VECTOR

std::size_t ApplyStagesRgb(std::uint8_t* HWY_RESTRICT rgb, std::size_t pixels, const SimdStage* stages,
                           std::size_t count, std::uint64_t* sums) {
#if AUGMENT_HWY_VECTOR
    const hn::ScalableTag<std::uint8_t> d8;
    const hn::Repartition<std::uint64_t, decltype(d8)> d64;
    const std::size_t n = hn::Lanes(d8);
    hn::Vec<decltype(d64)> totals[3] = {hn::Zero(d64), hn::Zero(d64), hn::Zero(d64)};
    const bool summing = sums != nullptr;
    std::size_t i = 0;
    for (; i + 2 * n <= pixels; i += 2 * n) ApplyBlock<2>(d8, rgb + 3 * i, stages, count, summing, totals);
    for (; i + n <= pixels; i += n) ApplyBlock<1>(d8, rgb + 3 * i, stages, count, summing, totals);
    if (summing) {
        for (int c = 0; c < 3; ++c) sums[c] += hn::GetLane(hn::SumOfLanes(d64, totals[c]));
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
