// The vector float-to-byte rounding against std::round on the floats where a
// shortcut could go wrong: around every integer and half-integer of the byte
// range, the whole interval [0.25, 1] bit by bit, the values outside the
// range and the non-finite ones.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "kernels/simd/rounding_simd.hpp"
#include "kernels/simd/scalar_math.hpp"
#include "pixel_test_support.hpp"

namespace {

std::uint8_t expected_byte(float x) {
    if (std::isnan(x)) return 0;
    const float r = std::round(x);
    return r <= 0.0f ? 0 : (r >= 255.0f ? 255 : static_cast<std::uint8_t>(r));
}

std::vector<float> awkward_floats() {
    std::vector<float> values;
    // Pushes the centre plus `ulps` neighbours on each side, so each call adds 2 * ulps + 1
    // values. `below` and `above` each move one representable float per step.
    auto around = [&](float centre, int ulps) {
        float below = centre, above = centre;
        values.push_back(centre);
        for (int k = 0; k < ulps; ++k) {
            below = std::nextafter(below, -std::numeric_limits<float>::infinity());
            above = std::nextafter(above, std::numeric_limits<float>::infinity());
            values.push_back(below);
            values.push_back(above);
        }
    };
    // The range -4..260 reaches past both ends of the byte range, so the clamps at 0 and 255 and
    // the half-integers next to them are probed too. This loop adds 265 * 2 * 97 values.
    for (int k = -4; k <= 260; ++k) {
        around(static_cast<float>(k), 48);
        around(static_cast<float>(k) + 0.5f, 48);
    }
    // Below one half the addition of the offset rounds: every float there.
    for (std::uint32_t bits = std::bit_cast<std::uint32_t>(0.25f); bits <= std::bit_cast<std::uint32_t>(1.0f); ++bits) {
        // For positive floats the bit pattern grows with the value, so stepping `bits` by one
        // visits every float from 0.25 to 1.0 in order. That is two binades, about 16.8 million
        // values.
        values.push_back(std::bit_cast<float>(bits));
    }
    // A fixed seed makes the random part of the list the same on every run, so a failure can be
    // reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> wide(-600.0f, 600.0f);
    for (int k = 0; k < 200000; ++k) values.push_back(wide(rng));
    const float inf = std::numeric_limits<float>::infinity();
    // The list also holds both zeros, the smallest subnormal and normal, huge magnitudes, 2^23
    // (from there on floats have no fractional bits), an integer that float cannot hold, both
    // infinities and NaNs of both signs.
    for (float special : {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::min(), 1e30f, -1e30f, 8388608.0f, 16777217.0f, inf, -inf,
                          std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN()}) {
        values.push_back(special);
    }
    return values;
}

// The reference bytes are computed once, before the vector routine runs.
TEST(FloatRounding, EveryVectorTargetMatchesStdRound) {
    const std::vector<float> values = awkward_floats();
    std::vector<std::uint8_t> expected(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) expected[i] = expected_byte(values[i]);
    // Uses the shared helper with the routine run over the whole list under the label "float
    // rounding".
    pixel_test::expect_vector_matches_scalar<std::vector<std::uint8_t>>(
        [&] {
            std::vector<std::uint8_t> out(values.size());
            augment::simd::round_floats_to_u8(values.data(), out.data(), values.size());
            return out;
        },
        "float rounding");
    // Runs the routine once more and compares it directly with the std::round reference.
    std::vector<std::uint8_t> out(values.size());
    augment::simd::round_floats_to_u8(values.data(), out.data(), values.size());
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // `++mismatches` runs only when the bytes differ. The `<= 5` test logs the first five
        // mismatches and only counts the rest, which keeps the output short when many values fail.
        if (out[i] != expected[i] && ++mismatches <= 5) {
            ADD_FAILURE() << "round(" << values[i] << ") gave " << int(out[i]) << ", expected " << int(expected[i]);
        }
    }
    // One final assertion on the count, so a single failure still shows up as a mismatch total.
    EXPECT_EQ(mismatches, 0u);
}

}  // namespace

namespace {

// The inline floor, ceil and round-half-away against the library's on values
// around every integer and half-integer in a range, fractions just below one
// half, and magnitudes up to 2^52.
TEST(IntegerRounding, InlineFormsMatchTheLibrary) {
    // Each integer and half-integer in -300..300 gets four neighbouring doubles on each side.
    // Those are the points where a floor, ceil or round built from casts and offsets can be off by
    // one.
    std::vector<double> values;
    const double inf = std::numeric_limits<double>::infinity();
    for (int k = -300; k <= 300; ++k) {
        for (const double centre : {k * 1.0, k + 0.5}) {
            double below = centre, above = centre;
            values.push_back(centre);
            for (int step = 0; step < 4; ++step) {
                below = std::nextafter(below, -inf);
                above = std::nextafter(above, inf);
                values.push_back(below);
                values.push_back(above);
            }
        }
    }
    // 0.49999999999999994 is the largest double below 0.5, and in double arithmetic
    // 0.49999999999999994 + 0.5 rounds to 1.0, so a plain floor(x + 0.5) would give 1 where
    // std::round gives 0. The ±4503599627370495.5 entries sit just below 2^52, the largest
    // magnitude at which a double still carries a .5 fraction.
    for (const double v : {0.49999999999999994, -0.49999999999999994, 4503599627370495.5, -4503599627370495.5,
                           4503599627370495.0, 1e15 + 0.25, -1e15 - 0.75, 0.0, -0.0, 1e-300, -1e-300}) {
        values.push_back(v);
    }
    // The fixed seed keeps the sample reproducible.
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> wide(-1e6, 1e6);
    for (int k = 0; k < 100000; ++k) values.push_back(wide(rng));
    for (const double v : values) {
        // ASSERT stops at the first mismatch and streams the offending value. The library result
        // is cast to int64 so the comparison is exact on integers.
        ASSERT_EQ(augment::simd::floor_to_int(v), static_cast<std::int64_t>(std::floor(v))) << v;
        ASSERT_EQ(augment::simd::ceil_to_int(v), static_cast<std::int64_t>(std::ceil(v))) << v;
        ASSERT_EQ(augment::simd::round_to_int(v), static_cast<std::int64_t>(std::round(v))) << v;
    }
}

}  // namespace
