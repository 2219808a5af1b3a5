// Point operations: every byte value, block/tail splits and in-place vs out-of-place.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hwy/targets.h"
#include "kernels/point/point.hpp"
#include "kernels/vector_paths.hpp"

namespace {

using namespace augment;
using Bytes = std::vector<std::uint8_t>;

// Deterministic bytes that cover every value.
Bytes pattern(std::size_t size) {
    Bytes data(size);
    // The cast keeps the low 8 bits of (i * 73 + 19) XOR (i >> 3); for example i = 8 gives 603,
    // which truncates to 91, and XOR 1 makes 90.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((i * 73 + 19) ^ (i >> 3));
    return data;
}

// One row per operation: `reference` is the per-byte formula, and `in_place` and `into` wrap the
// kernel's two entry points, so every test can check both forms against the same formula.
struct PointCase {
    std::string name;
    std::function<std::uint8_t(std::uint8_t)> reference;
    std::function<void(std::span<std::uint8_t>)> in_place;
    std::function<void(std::span<const std::uint8_t>, std::span<std::uint8_t>)> into;
};

std::vector<PointCase> point_cases() {
    std::vector<PointCase> cases;
    cases.push_back({"invert", [](std::uint8_t x) { return static_cast<std::uint8_t>(255 - x); },
                     [](auto d) { invert_in_place(d); }, [](auto s, auto d) { invert_into(s, d); }});
    // The thresholds include both extremes: 0 flips every byte and 255 flips only 255.
    for (int t : {0, 1, 128, 200, 255}) {
        const auto threshold = static_cast<std::uint8_t>(t);
        cases.push_back({"solarize " + std::to_string(t),
                         [threshold](std::uint8_t x) { return x >= threshold ? static_cast<std::uint8_t>(255 - x) : x; },
                         [threshold](auto d) { solarize_in_place(d, threshold); },
                         [threshold](auto s, auto d) { solarize_into(s, d, threshold); }});
    }
    for (int b = 1; b <= 8; ++b) {
        const auto bits = static_cast<std::uint8_t>(b);
        // Keep the top `bits` bits: clear the low 8 - bits.
        const auto keep = static_cast<std::uint8_t>(0xFF & ~((1u << (8 - b)) - 1u));
        cases.push_back({"posterize " + std::to_string(b),
                         [keep](std::uint8_t x) { return static_cast<std::uint8_t>(x & keep); },
                         [bits](auto d) { posterize_in_place(d, bits); },
                         [bits](auto s, auto d) { posterize_into(s, d, bits); }});
    }
    return cases;
}

// Feeds all 256 byte values through the in-place form, so the kernel must match the formula on
// every possible input.
TEST(PointOps, EveryByteValue) {
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    for (const PointCase& c : point_cases()) {
        Bytes data = all;
        c.in_place(data);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(data[i], c.reference(static_cast<std::uint8_t>(i))) << c.name << " " << i;
    }
}

TEST(PointOps, BlockAndTailSplitsAgreeWithTheByteFormula) {
    // Sizes around the 64-byte block, so both the block loop and the tail run,
    // on the AVX2 and the baseline build of the loop.
    const std::size_t sizes[] = {0, 1, 3, 63, 64, 65, 127, 128, 129, 1000, 4099};
    // Each case runs once with the vector paths on and once with the scalar baseline, so both
    // builds are compared to the same formula.
    for (const bool vector : {true, false}) {
        kernels::set_vector_paths_enabled(vector);
        for (const PointCase& c : point_cases()) {
            for (std::size_t size : sizes) {
                const Bytes source = pattern(size);
                Bytes expected(size);
                for (std::size_t i = 0; i < size; ++i) expected[i] = c.reference(source[i]);
                Bytes in_place = source;
                c.in_place(in_place);
                EXPECT_EQ(in_place, expected) << c.name << " size " << size << " vector " << vector;
                // The output starts as 0xAB, so a byte the kernel fails to write shows up as a
                // mismatch unless the expected value happens to be 0xAB.
                Bytes out(size, 0xAB);
                c.into(source, out);
                EXPECT_EQ(out, expected) << c.name << " size " << size;
                // `pattern` is deterministic, so regenerating it gives the original bytes and
                // proves `into` did not write through the source.
                EXPECT_EQ(source, pattern(size)) << c.name << ": the source of the out-of-place form is read only";
            }
        }
    }
    // Turns the vector paths back on so later tests do not inherit the scalar setting from the
    // last loop pass.
    kernels::set_vector_paths_enabled(true);
}

TEST(PointOps, NamedEdgeCases) {
    const Bytes source = pattern(300);
    Bytes posterized = source;
    posterize_in_place(posterized, 8);
    EXPECT_EQ(posterized, source) << "8 bits keep every byte";
    // The mask keeps the top n bits: 1 bit gives 0x80, 4 bits give 0xF0, and 8 bits give 0xFF.
    EXPECT_EQ(posterize_mask(1), 0x80);
    EXPECT_EQ(posterize_mask(8), 0xFF);
    EXPECT_EQ(posterize_mask(4), 0xF0);

    Bytes solarized = source, inverted = source;
    solarize_in_place(solarized, 0);
    invert_in_place(inverted);
    EXPECT_EQ(solarized, inverted) << "threshold 0 inverts every byte";

    // 254 sits just under the threshold and 255 appears twice, so the test checks the boundary
    // exactly and catches an off-by-one comparison.
    Bytes top = {0, 1, 254, 255, 255, 128};
    solarize_in_place(top, 255);
    EXPECT_EQ(top, (Bytes{0, 1, 254, 0, 0, 128})) << "threshold 255 only maps 255 to 0";
}

TEST(PointOps, GrayscaleLuma) {
    struct Case {
        std::uint8_t r, g, b, y;
    };
    // Expected luma is (77r + 150g + 29b + 128) >> 8; for example (10, 20, 30) gives 4640 + 128 =
    // 4768, and 4768 >> 8 is 18. The weights sum to 256, so white stays 255.
    const Case cases[] = {
        {255, 255, 255, 255}, {0, 0, 0, 0},  {255, 0, 0, 77}, {0, 255, 0, 149},
        {0, 0, 255, 29},      {10, 20, 30, 18}, {1, 1, 1, 1},  {128, 64, 32, 80},
    };
    Bytes rgb;
    for (const Case& c : cases) rgb.insert(rgb.end(), {c.r, c.g, c.b});
    grayscale_rgb_in_place(rgb);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(rgb[3 * i], cases[i].y) << i;
        EXPECT_EQ(rgb[3 * i + 1], cases[i].y) << i;
        EXPECT_EQ(rgb[3 * i + 2], cases[i].y) << i;
        EXPECT_EQ(luma_q8(cases[i].r, cases[i].g, cases[i].b), cases[i].y) << i;
    }
}

TEST(PointOps, GrayscaleVectorBodyMatchesTheScalarFormulaOnEveryTarget) {
    // Pixel counts around every vector width (8 to 64 pixels per step) so that
    // both the vector body and the scalar tail run.
    const std::size_t counts[] = {0, 1, 7, 8, 9, 15, 16, 17, 21, 31, 32, 33, 63, 64, 65, 127, 128, 129, 1001};
    std::vector<std::int64_t> targets = hwy::SupportedAndGeneratedTargets();
    ASSERT_FALSE(targets.empty());
    // Highway target values are bits, so 0 never matches a real target; here it marks the pass
    // that enables the wide permute body.
    targets.push_back(0);  // 0: the 512-bit permute body (where the CPU has it)
    for (std::int64_t target : targets) {
        kernels::set_wide_vector_paths_enabled(target == 0);
        // Restricts Highway dispatch to this one target, so each pass exercises that target's
        // generated code.
        hwy::SetSupportedTargetsForTest(target);
        for (std::size_t pixels : counts) {
            const Bytes source = pattern(pixels * 3);
            Bytes gray = source;
            grayscale_rgb_in_place(gray);
            Bytes into(pixels * 3, 0xAB);
            grayscale_rgb_into(source, into);
            EXPECT_EQ(into, gray) << hwy::TargetName(target) << " " << pixels << ": in place and out of place";
            for (std::size_t i = 0; i < pixels; ++i) {
                // This is the same rounded formula that `luma_q8` is checked against, written out
                // inline so it does not depend on the kernel.
                const unsigned y =
                    (77u * source[3 * i] + 150u * source[3 * i + 1] + 29u * source[3 * i + 2] + 128u) >> 8;
                ASSERT_EQ(gray[3 * i], y) << hwy::TargetName(target) << " " << pixels << " pixel " << i;
                ASSERT_EQ(gray[3 * i + 1], y);
                ASSERT_EQ(gray[3 * i + 2], y);
            }
        }
    }
    // Passing 0 removes the test override, so Highway goes back to choosing targets from the CPU
    // it runs on.
    hwy::SetSupportedTargetsForTest(0);
    kernels::set_wide_vector_paths_enabled(true);
}

}  // namespace
