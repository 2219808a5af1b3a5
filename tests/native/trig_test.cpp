// The portable float sin, cos and tan: correctly rounded on reference values
// (computed at 120 digits after an exact reduction), among them the floats
// nearest multiples of pi / 2, the largest floats and arguments where the C
// library's builds disagree; and their special values.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "numeric/trig.hpp"

namespace {

#include "trig_cases.inc"

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

TEST(PortableTrig, MatchTheCorrectlyRoundedReference) {
    for (const auto& c : kTrigCases) {
        EXPECT_EQ(bits(augment::numeric::sin(c[0])), bits(c[1])) << std::hexfloat << "sin(" << c[0] << ")";
        EXPECT_EQ(bits(augment::numeric::cos(c[0])), bits(c[2])) << std::hexfloat << "cos(" << c[0] << ")";
        EXPECT_EQ(bits(augment::numeric::tan(c[0])), bits(c[3])) << std::hexfloat << "tan(" << c[0] << ")";
    }
}

TEST(PortableTrig, SpecialValues) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    for (const float x : {inf, -inf, nan}) {
        EXPECT_TRUE(std::isnan(augment::numeric::sin(x)));
        EXPECT_TRUE(std::isnan(augment::numeric::cos(x)));
        EXPECT_TRUE(std::isnan(augment::numeric::tan(x)));
    }
    EXPECT_EQ(bits(augment::numeric::sin(-0.0f)), bits(-0.0f));
    EXPECT_EQ(bits(augment::numeric::tan(-0.0f)), bits(-0.0f));
    EXPECT_EQ(bits(augment::numeric::sin(0.0f)), bits(0.0f));
    EXPECT_EQ(augment::numeric::cos(-0.0f), 1.0f);
    const float tiny = std::numeric_limits<float>::denorm_min();
    EXPECT_EQ(augment::numeric::sin(-tiny), -tiny);
    EXPECT_EQ(augment::numeric::tan(tiny), tiny);
    EXPECT_EQ(augment::numeric::cos(tiny), 1.0f);
}

// sin and cos are odd and even, tan odd, for every argument.
TEST(PortableTrig, Symmetry) {
    for (const auto& c : kTrigCases) {
        EXPECT_EQ(bits(augment::numeric::sin(-c[0])), bits(-c[1]));
        EXPECT_EQ(bits(augment::numeric::cos(-c[0])), bits(c[2]));
        EXPECT_EQ(bits(augment::numeric::tan(-c[0])), bits(-c[3]));
    }
}

}  // namespace
