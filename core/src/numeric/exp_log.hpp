// exp and log that give the same bits on every machine.
//
// The C library's exp and log pick code paths by CPU (glibc has separate
// builds for CPUs with and without FMA) and differ between library versions
// in the last bit of a few results in ten thousand. These evaluate in
// double-double arithmetic (about 2^-100 relative error) with plain IEEE
// additions and multiplications, then round once: the result is the
// correctly rounded value except when the exact value lies within that error
// of a rounding midpoint, which no known double does for these functions at
// this precision. Subnormal results of exp are rounded twice.
#pragma once

namespace augment::numeric {

double exp(double x);
// log(x) for x >= 0; NaN below 0, -inf at 0.
double log(double x);

}  // namespace augment::numeric
