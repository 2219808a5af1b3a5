// Vector twins of scalar_math.hpp for the Highway kernel translation units.
// The one-lane HWY_SCALAR target gains nothing over the scalar references, so
// kernels compile their vector bodies only when AUGMENT_HWY_VECTOR is 1 and
// otherwise report that they processed nothing.
#if defined(AUGMENT_HWY_MATH_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef AUGMENT_HWY_MATH_INL_H_
#undef AUGMENT_HWY_MATH_INL_H_
#else
#define AUGMENT_HWY_MATH_INL_H_
#endif

#include "hwy/highway.h"

#undef AUGMENT_HWY_VECTOR
#define AUGMENT_HWY_VECTOR (HWY_TARGET != HWY_SCALAR)

HWY_BEFORE_NAMESPACE();
namespace augment::simd {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// round_to_u8 of float lanes as floats whose bits are 0x4B000000 + the byte
// (2^23 plus the rounded value). Clamping first changes nothing (rounding is
// monotonic and 0 and 255 are integers), and on [0, 255] rounding half away
// from zero is floor(x + h) with h the float just below 0.5: a fraction below
// one half stays below the next integer after the addition, however it
// rounds, while a fraction of one half or more reaches it (with 0.5 itself,
// 0.5 + h ties to 1.0). The floored value is an integer in [0, 255], so adding
// 2^23 leaves it in the low mantissa bits, read back without a conversion.
template <class DF, class VF = hn::Vec<DF>>
HWY_INLINE VF RoundedInRangeByteBits(DF df, VF clamped) {
    const VF shift = hn::Set(df, 0.49999997f);
    const VF bias = hn::Set(df, 8388608.0f);
#if HWY_TARGET <= HWY_AVX3 && HWY_ARCH_X86
    if constexpr (sizeof(VF) == 64) {
        const __m512 shifted = _mm512_add_ps(clamped.raw, shift.raw);
        // The bias added with rounding down floors the sum on the way.
        return VF{_mm512_add_round_ps(shifted, bias.raw, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)};
    }
#endif
    return hn::Add(hn::Floor(hn::Add(clamped, shift)), bias);
}

template <class DF, class VF = hn::Vec<DF>>
HWY_INLINE VF RoundedByteBits(DF df, VF x) {
#if HWY_TARGET <= HWY_AVX3 && HWY_ARCH_X86
    if constexpr (sizeof(VF) == 64) {
        // vmaxps returns its second operand when either is NaN: NaN becomes 0.
        const __m512 positive = _mm512_max_ps(x.raw, _mm512_setzero_ps());
        return RoundedInRangeByteBits(df, VF{_mm512_min_ps(positive, _mm512_set1_ps(255.0f))});
    }
#endif
    const VF positive = hn::IfThenElseZero(hn::Gt(x, hn::Zero(df)), x);  // NaN becomes 0
    return RoundedInRangeByteBits(df, hn::Min(positive, hn::Set(df, 255.0f)));
}

// round_to_u8 as i32 lanes.
template <class DF, class VF = hn::Vec<DF>>
HWY_INLINE hn::Vec<hn::RebindToSigned<DF>> RoundToU8Lanes(DF df, VF x) {
    const hn::RebindToSigned<DF> di;
    return hn::Sub(hn::BitCast(di, RoundedByteBits(df, x)), hn::Set(di, 0x4B000000));
}

// round_to_u8 as i32 lanes of values already in [0, 255] (so neither NaN nor
// out of range: the clamp would change nothing).
template <class DF, class VF = hn::Vec<DF>>
HWY_INLINE hn::Vec<hn::RebindToSigned<DF>> RoundInRangeToU8Lanes(DF df, VF x) {
    const hn::RebindToSigned<DF> di;
    return hn::Sub(hn::BitCast(di, RoundedInRangeByteBits(df, x)), hn::Set(di, 0x4B000000));
}

// u8 lanes (quarter width of DF) to float.
template <class DF>
HWY_INLINE hn::Vec<DF> LoadU8AsF32(DF df, const std::uint8_t* HWY_RESTRICT p) {
    const hn::RebindToSigned<DF> di;
    const hn::Rebind<std::uint8_t, DF> d8;
    return hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(d8, p)));
}

// i32 lanes already in [0, 255] stored as bytes.
template <class DI>
HWY_INLINE void StoreI32AsU8(DI di, hn::Vec<DI> v, std::uint8_t* HWY_RESTRICT p) {
#if HWY_TARGET <= HWY_AVX3 && HWY_ARCH_X86
    if constexpr (sizeof(hn::Vec<DI>) == 64) {
        // One truncating move instead of the generic two packs and a permute.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm512_cvtepi32_epi8(v.raw));
        return;
    }
#endif
    const hn::Rebind<std::uint8_t, DI> d8;
    hn::StoreU(hn::DemoteTo(d8, v), d8, p);
}

// round_to_u8 of float lanes stored as bytes.
template <class DF, class VF = hn::Vec<DF>>
HWY_INLINE void StoreRoundedU8(DF df, VF x, std::uint8_t* HWY_RESTRICT p) {
#if HWY_TARGET <= HWY_AVX3 && HWY_ARCH_X86
    if constexpr (sizeof(VF) == 64) {
        // The truncating move keeps each lane's low byte: the value itself.
        const __m512i bits = _mm512_castps_si512(RoundedByteBits(df, x).raw);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm512_cvtepi32_epi8(bits));
        return;
    }
#endif
    const hn::RebindToSigned<DF> di;
    StoreI32AsU8(di, RoundToU8Lanes(df, x), p);
}

#if HWY_TARGET != HWY_SCALAR
// Splits a full u8 vector into four i32 vectors (lanes in order).
template <class D8>
HWY_INLINE void U8ToI32Quarters(D8 d8, hn::Vec<D8> v, hn::Vec<hn::Repartition<std::int32_t, D8>>* out) {
    const hn::Repartition<std::int32_t, D8> di;
    const hn::Half<D8> dh;
    const hn::Half<decltype(dh)> dq;
    const auto lo = hn::LowerHalf(dh, v);
    const auto hi = hn::UpperHalf(dh, v);
    out[0] = hn::PromoteTo(di, hn::LowerHalf(dq, lo));
    out[1] = hn::PromoteTo(di, hn::UpperHalf(dq, lo));
    out[2] = hn::PromoteTo(di, hn::LowerHalf(dq, hi));
    out[3] = hn::PromoteTo(di, hn::UpperHalf(dq, hi));
}

// Inverse of U8ToI32Quarters for lanes in [0, 255]; lanes anywhere in the i16
// range are clamped to it (every path saturates).
template <class D8>
HWY_INLINE hn::Vec<D8> I32QuartersToU8(D8 d8, const hn::Vec<hn::Repartition<std::int32_t, D8>>* in) {
#if HWY_TARGET <= HWY_AVX3 && HWY_ARCH_X86
    if constexpr (sizeof(hn::Vec<D8>) == 64) {
        // Two packs leave, in 128-bit block j, the four-byte groups of lanes
        // 4j .. 4j + 3 of in[0] .. in[3]; one dword permute puts them in order.
        const __m512i low = _mm512_packus_epi32(in[0].raw, in[1].raw);
        const __m512i high = _mm512_packus_epi32(in[2].raw, in[3].raw);
        const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
        return hn::Vec<D8>{_mm512_permutexvar_epi32(order, _mm512_packus_epi16(low, high))};
    }
#endif
#if HWY_TARGET <= HWY_AVX2 && HWY_ARCH_X86
    if constexpr (sizeof(hn::Vec<D8>) == 32) {
        const __m256i low = _mm256_packus_epi32(in[0].raw, in[1].raw);
        const __m256i high = _mm256_packus_epi32(in[2].raw, in[3].raw);
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        return hn::Vec<D8>{_mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high), order)};
    }
#endif
    const hn::Half<D8> dh;
    const hn::Half<decltype(dh)> dq;
    const auto q0 = hn::DemoteTo(dq, in[0]);
    const auto q1 = hn::DemoteTo(dq, in[1]);
    const auto q2 = hn::DemoteTo(dq, in[2]);
    const auto q3 = hn::DemoteTo(dq, in[3]);
    return hn::Combine(d8, hn::Combine(dh, q3, q2), hn::Combine(dh, q1, q0));
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace augment::simd
HWY_AFTER_NAMESPACE();

#endif  // include guard
