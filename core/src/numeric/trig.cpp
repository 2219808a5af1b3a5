#include "numeric/trig.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "numeric/double_double.hpp"

namespace augment::numeric {

namespace {

#include "numeric/trig_tables.inc"

// x = (quadrant + r / (pi / 2)) * pi / 2 with |r| <= pi / 4, r in
// double-double.
struct Reduced {
    int quadrant;  // mod 4
    DoubleDouble r;
};

// Bits [position, position + 64) of a number held as `count` 64-bit words,
// most significant first; bits beyond either end (also at negative
// positions) read as zero.
std::uint64_t bits_at(const std::uint64_t* words, int count, int position) {
    const int word = count - 1 - (position >> 6);  // the word holding bit `position`
    const int offset = position & 63;
    const auto word_at = [&](int i) -> std::uint64_t { return i >= 0 && i < count ? words[i] : 0; };
    if (offset == 0) return word_at(word);
    return (word_at(word) >> offset) | (word_at(word - 1) << (64 - offset));
}

// Payne and Hanek's reduction: x = M * 2^E with an integer M < 2^24, so
// x * 2/pi = M * C * 2^(E - 320) with C = 2/pi * 2^320 to within M * 2^(E -
// 320) <= 2^-192. Its integer part mod 4 is the quadrant; 192 bits of its
// fraction give r. The fraction's distance to an integer is never below
// 2^-30 (0x1.47d0fep+34 comes closest), so r keeps over 160 significant bits.
Reduced reduce(float x) {
    const double xd = x;
    if (std::fabs(xd) <= 0.7853981633974483) return {0, {xd, 0.0}};  // below pi / 4

    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    const int exponent = static_cast<int>((bits >> 23) & 0xFF);  // >= 126 here: |x| > 0.78
    const std::uint64_t mantissa = (bits & 0x7FFFFF) | 0x800000;
    const int shift = 320 - (exponent - 150);  // 320 - E, from 216 to 344

    // M * C in six words, most significant first.
    std::uint64_t product[6] = {};
    unsigned __int128 carry = 0;
    for (int i = 4; i >= 0; --i) {
        carry += static_cast<unsigned __int128>(kTwoOverPi[i]) * mantissa;
        product[i + 1] = static_cast<std::uint64_t>(carry);
        carry >>= 64;
    }
    product[0] = static_cast<std::uint64_t>(carry);

    int quadrant = static_cast<int>(bits_at(product, 6, shift) & 3);
    std::uint64_t fraction[3] = {bits_at(product, 6, shift - 64), bits_at(product, 6, shift - 128),
                                 bits_at(product, 6, shift - 192)};
    // A fraction of one half or more counts from the next quadrant, negated.
    const bool negative = (fraction[0] >> 63) != 0;
    if (negative) {
        quadrant = (quadrant + 1) & 3;
        // 2^192 - fraction, word by word.
        std::uint64_t borrow = 0;
        for (int i = 2; i >= 0; --i) {
            const std::uint64_t v = fraction[i];
            fraction[i] = 0 - v - borrow;
            borrow = (v != 0 || borrow != 0) ? 1 : 0;
        }
    }
    // The fraction (below 1/2) as three doubles of 53 bits each, exactly.
    int leading = 0;
    for (const std::uint64_t word : fraction) {
        leading += std::countl_zero(word);
        if (word != 0) break;
    }
    const auto top_bits = [&](int from) {  // 53 bits starting `from` bits below the top
        return static_cast<double>(bits_at(fraction, 3, 192 - from - 53) & ((1ull << 53) - 1));
    };
    const double f1 = std::ldexp(top_bits(leading), -leading - 53);
    const double f2 = std::ldexp(top_bits(leading + 53), -leading - 106);
    const double f3 = std::ldexp(top_bits(leading + 106), -leading - 159);
    // r = fraction * pi / 2, to about 2^-104 of itself.
    DoubleDouble r = multiply(fast_two_sum(f1, f2), kHalfPi);
    r = add(r, {f3 * kHalfPi.hi, 0.0});
    if (negative) r = {-r.hi, -r.lo};
    if (x < 0.0f) {
        r = {-r.hi, -r.lo};
        quadrant = (4 - quadrant) & 3;
    }
    return {quadrant, r};
}

// sin(r) and cos(r) for |r| <= pi / 4 in double: Taylor polynomials to r^21
// and r^20 (the next terms are below 2^-63), within 2^-51 of the result.
double sin_double(DoubleDouble r) {
    const double x = r.hi;
    const double x2 = x * x;
    const double p = x2 * polynomial_hi(x2, kSinSeries, 1, 11);
    return x + (x * p + r.lo * (1.0 - 0.5 * x2));  // cos(x) * r.lo for the tail
}
double cos_double(DoubleDouble r) {
    const double x = r.hi;
    const double x2 = x * x;
    const double p = x2 * polynomial_hi(x2, kCosSeries, 2, 11);
    return (1.0 - 0.5 * x2) + (x2 * p - x * r.lo);  // - sin(x) * r.lo for the tail
}

// The same to about 2^-100, in double-double (the 14th terms are below
// 2^-102).
DoubleDouble sin_exact(DoubleDouble r) {
    return multiply(r, polynomial(multiply(r, r), kSinSeries, 14, 8));
}
DoubleDouble cos_exact(DoubleDouble r) { return polynomial(multiply(r, r), kCosSeries, 14, 8); }

// A double known to within eps rounded to float, when the bound decides it.
bool float_decided(double y, double eps, float& out) {
    const float low = static_cast<float>(y - eps);
    const float high = static_cast<float>(y + eps);
    out = static_cast<float>(y);
    return low == high;
}

// hi + lo rounded once to float: hi alone rounds the same way unless it lies
// exactly halfway between two floats, where lo decides.
float round_to_float(DoubleDouble y) {
    const float nearest = static_cast<float>(y.hi);
    const double gap = y.hi - static_cast<double>(nearest);
    if (gap == 0.0 || y.lo == 0.0) return nearest;
    const float other = std::nextafter(nearest, gap > 0.0 ? std::numeric_limits<float>::infinity()
                                                          : -std::numeric_limits<float>::infinity());
    if (static_cast<double>(other) - y.hi != gap) return nearest;  // not halfway
    return (y.lo > 0.0) == (gap > 0.0) ? other : nearest;
}

enum class Function { Sin, Cos, Tan };

float evaluate(float x, Function function) {
    if (!std::isfinite(x)) return std::numeric_limits<float>::quiet_NaN();
    if (x == 0.0f) return function == Function::Cos ? 1.0f : x;  // keeps the sign of zero
    const Reduced reduced = reduce(x);
    const int q = function == Function::Cos ? (reduced.quadrant + 1) & 3 : reduced.quadrant;
    // sin(x) = sin r, cos r, -sin r, -cos r for q = 0 .. 3; cos(x) is
    // sin(x + pi / 2); tan(x) = sin r / cos r or -cos r / sin r.
    float out = 0.0f;
    if (function != Function::Tan) {
        const double y = (q & 1) ? cos_double(reduced.r) : sin_double(reduced.r);
        const double signed_y = (q & 2) ? -y : y;
        if (float_decided(signed_y, std::fabs(y) * 0x1p-49, out)) return out;
        DoubleDouble exact = (q & 1) ? cos_exact(reduced.r) : sin_exact(reduced.r);
        if (q & 2) exact = {-exact.hi, -exact.lo};
        return round_to_float(exact);
    }
    const double s = sin_double(reduced.r);
    const double c = cos_double(reduced.r);
    const double t = (q & 1) ? -c / s : s / c;
    if (float_decided(t, std::fabs(t) * 0x1p-47, out)) return out;
    const DoubleDouble se = sin_exact(reduced.r);
    const DoubleDouble ce = cos_exact(reduced.r);
    return round_to_float((q & 1) ? divide({-ce.hi, -ce.lo}, se) : divide(se, ce));
}

}  // namespace

float sin(float x) { return evaluate(x, Function::Sin); }
float cos(float x) { return evaluate(x, Function::Cos); }
float tan(float x) { return evaluate(x, Function::Tan); }

}  // namespace augment::numeric
