// exp and log that give the same bits on every machine.
//
// The C library's exp and log pick code by CPU (glibc has builds for CPUs
// with and without FMA) and change between library versions; the builds
// differ in the last bit of up to about one result in a thousand. These use
// only IEEE additions, multiplications and exact scalings, so their bits
// depend on the input alone. Each first evaluates in double with a known
// error bound and returns that when the bound decides the rounding; otherwise
// it evaluates in double-double (about 2^-100 relative error). The result is
// the correctly rounded value unless the exact value lies within that error
// of a rounding midpoint, which is far rarer than anything a sampler meets.
#pragma once

namespace augment::numeric {

double exp(double x);
// log(x) for x >= 0; NaN below 0, -inf at 0.
double log(double x);

}  // namespace augment::numeric
