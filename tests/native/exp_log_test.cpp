// The portable exp and log: correctly rounded on reference values computed at
// 60 digits, their special values, and never farther from the true value than
// the C library over millions of inputs in the ranges the sampler and the
// kernels use.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "numeric/exp_log.hpp"

namespace {

#include "exp_log_cases.inc"

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

TEST(PortableExpLog, MatchTheCorrectlyRoundedReference) {
    for (const auto& c : kExpCases) {
        EXPECT_EQ(bits(augment::numeric::exp(c[0])), bits(c[1])) << std::hexfloat << "exp(" << c[0] << ")";
    }
    for (const auto& c : kLogCases) {
        EXPECT_EQ(bits(augment::numeric::log(c[0])), bits(c[1])) << std::hexfloat << "log(" << c[0] << ")";
    }
}

TEST(PortableExpLog, SpecialValues) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    using augment::numeric::exp;
    using augment::numeric::log;
    EXPECT_TRUE(std::isnan(exp(nan)));
    EXPECT_EQ(exp(inf), inf);
    EXPECT_EQ(bits(exp(-inf)), bits(0.0));
    EXPECT_EQ(exp(709.79), inf);  // overflows
    EXPECT_EQ(exp(1000.0), inf);
    EXPECT_EQ(bits(exp(-746.0)), bits(0.0));
    EXPECT_EQ(exp(-745.0), std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(exp(0.0), 1.0);
    EXPECT_TRUE(std::isnan(log(nan)));
    EXPECT_TRUE(std::isnan(log(-1.0)));
    EXPECT_TRUE(std::isnan(log(-inf)));
    EXPECT_EQ(log(0.0), -inf);
    EXPECT_EQ(log(-0.0), -inf);
    EXPECT_EQ(log(inf), inf);
    EXPECT_EQ(bits(log(1.0)), bits(0.0));
}

// Where the two differ, ours must be the one nearer the long double value
// (64-bit significand), unless that value is too close to the midpoint
// between them to tell.
void expect_never_worse(double x, double ours, double library, long double reference, const char* name) {
    if (bits(ours) == bits(library)) return;
    ASSERT_EQ(std::fabs(std::nextafter(ours, library) - library), 0.0)
        << name << std::hexfloat << "(" << x << "): more than one unit apart: " << ours << " " << library;
    const long double ours_off = std::fabs(static_cast<long double>(ours) - reference);
    const long double library_off = std::fabs(static_cast<long double>(library) - reference);
    const long double gap = std::fabs(static_cast<long double>(ours) - static_cast<long double>(library));
    if (std::fabs(ours_off - library_off) < gap * 0x1p-8L) return;  // too close to call
    EXPECT_LT(ours_off, library_off) << name << std::hexfloat << "(" << x << ")";
}

TEST(PortableExpLog, NeverFartherFromTheTrueValueThanTheCLibrary) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> gaussian_exponent(-60.0, 0.0);
    std::uniform_real_distribution<double> aspect_exponent(-1.5, 1.5);
    std::uniform_real_distribution<double> wide(-745.0, 709.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_real_distribution<double> decades(-300.0, 300.0);
    for (int i = 0; i < 1'000'000; ++i) {
        for (const double x : {gaussian_exponent(rng), aspect_exponent(rng), wide(rng)}) {
            expect_never_worse(x, augment::numeric::exp(x), std::exp(x), std::exp(static_cast<long double>(x)),
                               "exp");
        }
        for (const double x : {unit(rng), 1.0 + (unit(rng) - 0.5) * 0x1p-6, std::pow(10.0, decades(rng))}) {
            if (!(x > 0.0)) continue;
            expect_never_worse(x, augment::numeric::log(x), std::log(x), std::log(static_cast<long double>(x)),
                               "log");
        }
        if (HasFatalFailure() || HasFailure()) return;
    }
}

}  // namespace
