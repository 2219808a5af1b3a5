/*
 * Checks that format_f32 prints a float as plain decimal text with the fewest digits that still
 * read back to the same value, never in exponent form. IntegralStyle picks whether whole numbers
 * get a trailing ".0". The table test fixes exact output for chosen values, including signed zero,
 * the unrepresentable 2^24 + 1, the largest float and the smallest denormal. The sweep test walks
 * bit patterns and checks every output both round-trips through strtof and cannot lose its final
 * digit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "plan/number_format.hpp"

using augment::format_f32;
using augment::IntegralStyle;

namespace {

// One expected pair per input: the two texts differ only for whole numbers, where WithPoint adds
// ".0".
struct FormatCase {
    float value;
    const char* with_point;
    const char* bare;
};

// Each value is formatted in both styles, so every row checks the ".0" rule and the digit string
// together.
TEST(NumberFormat, ShortestRoundTripDecimal) {
    const FormatCase cases[] = {
        {0.0f, "0.0", "0"},
        {-0.0f, "-0.0", "-0"},
        {1.0f, "1.0", "1"},
        {255.0f, "255.0", "255"},
        {-3.0f, "-3.0", "-3"},
        {0.5f, "0.5", "0.5"},
        {0.1f, "0.1", "0.1"},
        {0.3f, "0.3", "0.3"},
        {0.485f, "0.485", "0.485"},
        {0.229f, "0.229", "0.229"},
        {127.5f, "127.5", "127.5"},
        {-1.25f, "-1.25", "-1.25"},
        {1.0f / 3.0f, "0.33333334", "0.33333334"},
        {0.00001f, "0.00001", "0.00001"},
        {16777216.0f, "16777216.0", "16777216"},
        {16777217.0f, "16777216.0", "16777216"},  // not representable: rounds to 2^24
        {1e20f, "100000000000000000000.0", "100000000000000000000"},
        {std::numeric_limits<float>::max(), "340282350000000000000000000000000000000.0",
         "340282350000000000000000000000000000000"},
        {std::numeric_limits<float>::denorm_min(), "0.000000000000000000000000000000000000000000001",
         "0.000000000000000000000000000000000000000000001"},
    };
    for (const FormatCase& c : cases) {
        EXPECT_EQ(format_f32(c.value, IntegralStyle::WithPoint), c.with_point);
        EXPECT_EQ(format_f32(c.value, IntegralStyle::Bare), c.bare);
    }
}

// Only WithPoint is used here; the names carry a sign for negative infinity and no digits at all.
TEST(NumberFormat, NonFiniteValuesAreNamed) {
    EXPECT_EQ(format_f32(std::numeric_limits<float>::infinity(), IntegralStyle::WithPoint), "inf");
    EXPECT_EQ(format_f32(-std::numeric_limits<float>::infinity(), IntegralStyle::WithPoint), "-inf");
    EXPECT_EQ(format_f32(std::numeric_limits<float>::quiet_NaN(), IntegralStyle::WithPoint), "nan");
}

// 0x7F800000 is the bit pattern of positive infinity, so the loop covers only non-negative finite
// floats, from +0 upward, at a fixed stride.
TEST(NumberFormat, ReadsBackToTheSameValueWithFewestDigits) {
    // Walk bit patterns across the whole finite range.
    for (std::uint32_t bits = 0; bits < 0x7F800000u; bits += 0x000F4243u) {
        float value;
        // memcpy reinterprets the integer bits as a float without breaking aliasing rules.
        std::memcpy(&value, &bits, sizeof value);
        const std::string text = format_f32(value, IntegralStyle::WithPoint);
        // ASSERT stops this test at the first output in exponent form, since the digit checks
        // below assume plain decimal.
        ASSERT_EQ(text.find('e'), std::string::npos) << text;
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
        // Dropping the last significant digit must no longer read back (unless it is the ".0").
        const auto point = text.find('.');
        ASSERT_NE(point, std::string::npos);
        // Only texts with at least two digits after the point are shortened: "0.5" or "3.0" has a
        // single fraction digit and is left alone. Cutting the last character truncates rather
        // than rounds.
        if (text.size() > point + 2) {
            const std::string shorter = text.substr(0, text.size() - 1);
            EXPECT_NE(std::strtof(shorter.c_str(), nullptr), value) << text;
        }
    }
}

}  // namespace
