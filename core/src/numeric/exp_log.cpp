#include "numeric/exp_log.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "numeric/double_double.hpp"

namespace augment::numeric {

namespace {

#include "numeric/exp_log_tables.inc"

// log(1 + r) = r * sum (-1)^(n + 1) r^(n - 1) / n over `terms` terms.
inline DoubleDouble log1p_series(DoubleDouble r, int terms, int exact_terms) {
    return multiply(r, polynomial(r, kLogSeries, terms, exact_terms));
}

// y * 2^power rounded once to a multiple of 2^-1074, for power <= -1022:
// y < 2, so the result is below 2^-1021, where doubles are the multiples of
// 2^-1074. y * 2^(power + 1074) < 2^53 is rounded to an integer, ties to even.
double subnormal(DoubleDouble y, int power) {
    const int shift = power + 1074;
    if (shift < -2) return 0.0;  // below a quarter of the smallest subnormal
    const double hi = std::ldexp(y.hi, shift);
    const double lo = std::ldexp(y.lo, shift);
    double q = std::nearbyint(hi);
    const double rest = (hi - q) + lo;  // hi - q is exact
    const bool odd = std::fmod(q, 2.0) != 0.0;
    if (rest > 0.5 || (rest == 0.5 && odd)) q += 1.0;
    if (rest < -0.5 || (rest == -0.5 && odd)) q -= 1.0;
    return std::ldexp(q, -1074);
}

// Whether hi + lo, a result known to within eps, rounds to hi whatever its
// error: both ends of the interval round to the same double.
inline bool rounding_decided(double hi, double lo, double eps) { return hi + (lo + eps) == hi + (lo - eps); }

// m = c * (1 + r) with c from the table: r = m / c - 1, exact in
// double-double (hi - 1 is exact by Sterbenz), |r| < 2^-7.4.
struct TableReduction {
    int bucket;
    DoubleDouble r;
};
TableReduction reduce_by_table(double m) {
    const int bucket = static_cast<int>((m - 0.703125) * 128.0);
    const DoubleDouble scaled = two_product(m, kLogInverse[bucket]);
    return {bucket, fast_two_sum(scaled.hi - 1.0, scaled.lo)};
}

// log(2^e * m), m in [sqrt(1/2), sqrt(2)], in double with an error below
// 2^-73.5 (the cubic part's rounding and truncation, the small terms' sum),
// for results of at least 2^-7.1. NaN when that does not decide the rounding.
double log_from_table(double m, int e) {
    const auto [bucket, r] = reduce_by_table(m);
    const DoubleDouble square = two_product(r.hi, r.hi);
    const double cubic = r.hi * square.hi * polynomial_hi(r.hi, kLogSeries, 2, 9);
    const DoubleDouble table = kLogOfInverseNegated[bucket];
    const double ed = static_cast<double>(e);
    // The large terms exactly, the small ones (each below 2^-31) in double.
    const DoubleDouble s1 = two_sum(ed * kLn2Part1, table.hi);
    const DoubleDouble s2 = two_sum(s1.hi, r.hi);
    const DoubleDouble s3 = two_sum(s2.hi, -0.5 * square.hi);
    const double small = s1.lo + s2.lo + s3.lo + ed * kLn2Part2 + table.lo + r.lo - 0.5 * square.lo -
                         r.hi * r.lo + cubic + ed * kLn2Part3;
    const DoubleDouble y = fast_two_sum(s3.hi, small);
    if (rounding_decided(y.hi, y.lo, std::fabs(y.hi) * 0x1p-64)) return y.hi;
    return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

double exp(double x) {
    if (std::isnan(x)) return x + x;
    // Beyond these, exp overflows or rounds to zero (log(2^1024) = 709.78...,
    // log(2^-1075) = -745.13...).
    if (x > 709.8) return std::numeric_limits<double>::infinity();
    if (x < -745.2) return 0.0;

    // x = k * ln2 / 128 + r, |r| <= ln2 / 256 (slightly more from rounding k).
    const double kd = std::nearbyint(x * kInvStep);
    const auto k = static_cast<std::int64_t>(kd);
    // x - k * step1 is exact (Sterbenz), so is k * step2; the rest is far
    // below the precision kept.
    DoubleDouble r = two_sum(x - kd * kStep1, -(kd * kStep2));
    r = add(r, {-(kd * kStep3), 0.0});

    const int fraction = static_cast<int>(k & 127);
    const int power = static_cast<int>((k - fraction) / 128);
    const DoubleDouble table = kExp2Fraction[fraction];

    if (power > -1022) {
        // First in double with an error below 2^-68 of the result (the
        // rounding of q and of r.lo + q; q's truncation is below 2^-80).
        // When that decides the rounding, it is the answer; otherwise (about
        // one call in 4000) the double-double evaluation below decides.
        const double q = r.hi * r.hi * polynomial_hi(r.hi, kInvFactorial, 2, 8) + r.hi * r.lo;
        const DoubleDouble p = fast_two_sum(r.hi, r.lo + q);  // exp(r) - 1
        const DoubleDouble head = two_product(table.hi, p.hi);
        const DoubleDouble sum = fast_two_sum(table.hi, head.hi);
        const DoubleDouble y = fast_two_sum(sum.hi, sum.lo + head.lo + table.hi * p.lo + table.lo + table.lo * p.hi);
        // y > 0.99 and power >= -1021: the result is normal, the scaling exact.
        if (rounding_decided(y.hi, y.lo, y.hi * 0x1p-65)) return std::ldexp(y.hi, power);
    }

    // exp(r) by its Taylor series: the 14th term is below 2^-130, the 7th
    // (r^6 / 6!) below 2^-59.
    const DoubleDouble y = multiply(table, polynomial(r, kInvFactorial, 14, 6));
    // y.hi is y rounded to a double.
    if (power > -1022) return std::ldexp(y.hi, power);
    return subnormal(y, power);
}

double log(double x) {
    if (std::isnan(x)) return x + x;
    if (x < 0.0) return std::numeric_limits<double>::quiet_NaN();
    if (x == 0.0) return -std::numeric_limits<double>::infinity();
    if (std::isinf(x)) return x;

    int e = 0;
    double m = x;
    if (m < 0x1p-1022) {  // subnormal: make it normal first
        m *= 0x1p52;
        e = -52;
    }
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(m);
    e += static_cast<int>((bits >> 52) & 0x7FF) - 1023;
    m = std::bit_cast<double>((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);  // [1, 2)
    if (m > 1.4142135623730951) {  // to [sqrt(1/2), sqrt(2)]
        m *= 0.5;
        e += 1;
    }

    // Each path first evaluates in double with a known error bound; when that
    // decides the rounding it is the answer, otherwise (about one call in
    // 2000) the double-double evaluation decides.
    if (e == 0 && std::fabs(m - 1.0) < 0x1p-5) {
        const double r = m - 1.0;  // exact
        if (std::fabs(r) < 0x1p-7) {
            // r - r^2 / 2 + r^3 * (1/3 - r / 4 + ...): the cubic part is
            // below 2^-15.6 of r and within 2^-51 of itself, the next term
            // below 2^-77 of r.
            const DoubleDouble square = two_product(r, r);
            const double cubic = r * square.hi * polynomial_hi(r, kLogSeries, 2, 11);
            const DoubleDouble head = fast_two_sum(r, -0.5 * square.hi);
            const DoubleDouble y = fast_two_sum(head.hi, head.lo - 0.5 * square.lo + cubic);
            if (rounding_decided(y.hi, y.lo, std::fabs(y.hi) * 0x1p-64)) return y.hi;
        } else if (const double y = log_from_table(m, 0); !std::isnan(y)) {
            return y;
        }
        // r is exact, and the series keeps log's relative precision (2^-5 ^
        // 23 is below 2^-115; r^10 / 11 below 2^-53).
        return log1p_series({r, 0.0}, 24, 10).hi;
    }
    if (const double y = log_from_table(m, e); !std::isnan(y)) return y;

    const auto [bucket, r] = reduce_by_table(m);
    // 16 terms leave less than 2^-118; r^7 / 8 is below 2^-54.
    DoubleDouble sum = add(kLogOfInverseNegated[bucket], log1p_series(r, 16, 7));
    const double ed = static_cast<double>(e);
    sum = add(sum, {ed * kLn2Part3, 0.0});
    sum = add(sum, two_sum(ed * kLn2Part1, ed * kLn2Part2));  // both products exact
    return sum.hi;
}

}  // namespace augment::numeric
