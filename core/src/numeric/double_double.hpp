// Double-double arithmetic: a value as hi + lo, two doubles, for about 106
// bits of precision from plain IEEE additions and multiplications.
#pragma once

namespace augment::numeric {

// hi + lo with |lo| <= ulp(hi) / 2.
struct DoubleDouble {
    double hi;
    double lo;
};

// Error-free transformations (Knuth, Dekker). Exact under round-to-nearest
// without contraction, which the build guarantees.
inline DoubleDouble two_sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}
inline DoubleDouble fast_two_sum(double a, double b) {  // |a| >= |b|
    const double s = a + b;
    return {s, b - (s - a)};
}
inline DoubleDouble split(double a) {
    const double c = 134217729.0 * a;  // 2^27 + 1
    const double hi = c - (c - a);
    return {hi, a - hi};
}
inline DoubleDouble two_product(double a, double b) {
    const double p = a * b;
    const DoubleDouble x = split(a);
    const DoubleDouble y = split(b);
    return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

inline DoubleDouble add(DoubleDouble a, DoubleDouble b) {
    DoubleDouble s = two_sum(a.hi, b.hi);
    const DoubleDouble t = two_sum(a.lo, b.lo);
    s.lo += t.hi;
    s = fast_two_sum(s.hi, s.lo);
    s.lo += t.lo;
    return fast_two_sum(s.hi, s.lo);
}
inline DoubleDouble multiply(DoubleDouble a, DoubleDouble b) {
    DoubleDouble p = two_product(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return fast_two_sum(p.hi, p.lo);
}

inline DoubleDouble divide(DoubleDouble a, DoubleDouble b) {
    const double q1 = a.hi / b.hi;
    const DoubleDouble r1 = add(a, multiply({-q1, 0.0}, b));
    const double q2 = r1.hi / b.hi;
    const DoubleDouble r2 = add(r1, multiply({-q2, 0.0}, b));
    const double q3 = r2.hi / b.hi;
    return add(fast_two_sum(q1, q2), {q3, 0.0});
}

// Horner's rule in plain double over the high parts of coefficients[first ..
// end - 1]: sum of coefficients[n].hi * x^(n - first).
inline double polynomial_hi(double x, const DoubleDouble* coefficients, int first, int end) {
    double sum = coefficients[end - 1].hi;
    for (int n = end - 2; n >= first; --n) sum = sum * x + coefficients[n].hi;
    return sum;
}

// Horner's rule over coefficients[0 .. count - 1]. The terms from
// `exact_terms` on are summed in plain double: callers choose it so that
// these terms are below 2^-50 of the sum, where a double's rounding is
// below the double-double's.
inline DoubleDouble polynomial(DoubleDouble x, const DoubleDouble* coefficients, int count, int exact_terms) {
    DoubleDouble sum{polynomial_hi(x.hi, coefficients, exact_terms, count), 0.0};
    for (int n = exact_terms - 1; n >= 0; --n) sum = add(multiply(sum, x), coefficients[n]);
    return sum;
}

}  // namespace augment::numeric
