// The call generator, its derived draws and the per-transform sampling rules.
// Expected values come from an independent reference implementation of the
// published SplitMix64 / Xoshiro256++ algorithms and of the draw rules.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "plan/rng.hpp"
#include "plan/sampling.hpp"

namespace {

using namespace augment;

// Comparing bit patterns tells -0.0 from 0.0 and demands identical floats. EXPECT_EQ on the floats
// themselves would treat -0 and 0 as equal.
std::uint32_t bits_of(float value) { return std::bit_cast<std::uint32_t>(value); }

// The n-th raw output (1-based) of the generator seeded with `seed`.
std::uint64_t nth_output(std::uint64_t seed, int n) {
    // Uses a fresh generator on every call, so the result depends only on `seed` and `n`. With `n`
    // 0 the result is 0 and nothing is drawn.
    PipelineRng rng(seed);
    std::uint64_t value = 0;
    for (int i = 0; i < n; ++i) value = rng.next_u64();
    return value;
}

// A GaussianNoise with constant ranges draws exactly one raw output (its
// seed), so appending it reveals how many outputs the plans before it used.
plan::GaussianNoise probe() { return plan::GaussianNoise{{0.0f, 0.0f}, {0.0f, 0.0f}, true, 1.0f}; }

// `plans` is taken by value, so appending the probe leaves the caller's vector alone. The probe's
// seed is the next raw output after everything the earlier plans drew. Its position in the stream
// of a fresh generator with the same seed is therefore the count of outputs those plans used.
// Returns -1 if sampling fails or no match turns up within 10000 outputs.
int outputs_used(std::vector<TransformPlan> plans, std::uint64_t height, std::uint64_t width, std::uint64_t seed) {
    plans.push_back(probe());
    auto sampled = sample_transforms(plans, height, width, seed);
    EXPECT_TRUE(sampled.ok()) << (sampled.ok() ? "" : sampled.error().message);
    if (!sampled.ok()) return -1;
    const auto& noise = std::get<sampled::GaussianNoise>(sampled.value().back());
    PipelineRng rng(seed);
    for (int used = 0; used < 10000; ++used) {
        // `used` counts the outputs before the current one, so a match on the very first output
        // means the earlier plans drew nothing (0).
        if (rng.next_u64() == noise.seed) return used;
    }
    return -1;
}

// Records a test failure with the error message and returns an empty vector when sampling fails.
// Otherwise it moves the sampled list out of the result.
std::vector<SampledTransform> sample_ok(const std::vector<TransformPlan>& plans, std::uint64_t height,
                                        std::uint64_t width, std::uint64_t seed) {
    auto sampled = sample_transforms(plans, height, width, seed);
    EXPECT_TRUE(sampled.ok()) << (sampled.ok() ? "" : sampled.error().message);
    return sampled.ok() ? sampled.take() : std::vector<SampledTransform>{};
}

// ---------------------------------------------------------------- generator

TEST(PipelineRng, SeedingUsesTheFirstFourSplitMix64Outputs) {
    // SplitMix64 from state 0: the published first four outputs.
    PipelineRng rng(0);
    // std::array equality checks the four state words in order, so a wrong word order fails as
    // well.
    const std::array<std::uint64_t, 4> expected{0xE220A8397B1DCDAFull, 0x6E789E6AA1B965F4ull, 0x06C45D188009454Full,
                                                0xF88BB8A8724C81ECull};
    EXPECT_EQ(rng.state(), expected);
}

TEST(PipelineRng, XoshiroStepMatchesTheReferenceVector) {
    // Reference implementation from the state (1, 2, 3, 4).
    auto rng = PipelineRng::from_state({1, 2, 3, 4});
    // from_state skips the seeding step. These ten outputs therefore test only the step function,
    // compared in sequence.
    const std::uint64_t expected[] = {41943041ull,
                                      58720359ull,
                                      3588806011781223ull,
                                      3591011842654386ull,
                                      9228616714210784205ull,
                                      9973669472204895162ull,
                                      14011001112246962877ull,
                                      12406186145184390807ull,
                                      15849039046786891736ull,
                                      10450023813501588000ull};
    for (std::uint64_t value : expected) EXPECT_EQ(rng.next_u64(), value);
}

// Each case checks the first four raw outputs for a seed. It also checks that next_u32 returns the
// high 32 bits of an output and uses up that whole output.
TEST(PipelineRng, SeededOutputsAndUpperHalfForU32) {
    struct Case {
        std::uint64_t seed;
        std::array<std::uint64_t, 4> outputs;
    };
    const Case cases[] = {
        {0, {0x53175D61490B23DFull, 0x61DA6F3DC380D507ull, 0x5C0FDF91EC9A7BFCull, 0x02EEBF8C3BBE5E1Aull}},
        {42, {0xD0764D4F4476689Full, 0x519E4174576F3791ull, 0xFBE07CFB0C24ED8Cull, 0xB37D9F600CD835B8ull}},
    };
    for (const Case& c : cases) {
        PipelineRng rng(c.seed);
        for (std::uint64_t value : c.outputs) EXPECT_EQ(rng.next_u64(), value) << "seed " << c.seed;
        PipelineRng halves(c.seed);
        EXPECT_EQ(halves.next_u32(), static_cast<std::uint32_t>(c.outputs[0] >> 32));
        // If next_u32 kept the low half for a later call, this would read the first output's
        // leftovers and not the second output.
        EXPECT_EQ(halves.next_u64(), c.outputs[1]) << "next_u32 consumes one whole output";
    }
}

// ---------------------------------------------------------------- derived draws

TEST(DerivedDraws, UnitFloats) {
    struct Case {
        std::uint64_t seed;
        std::uint32_t unit_f32_bits;
        double unit_f64;
    };
    const Case cases[] = {
        {0, 0x3EA62EBAu, 0x1.4c5d7585242c8p-2},
        {42, 0x3F50764Du, 0x1.a0ec9a9e88eccp-1},
    };
    // Each conversion is checked bit for bit and must use exactly one output: the output after it
    // has to equal the seed's second raw output.
    for (const Case& c : cases) {
        PipelineRng a(c.seed);
        EXPECT_EQ(bits_of(unit_f32(a)), c.unit_f32_bits);
        EXPECT_EQ(a.next_u64(), nth_output(c.seed, 2));
        PipelineRng b(c.seed);
        // EXPECT_EQ on doubles here needs exact equality with the hex-float literal.
        EXPECT_EQ(unit_f64(b), c.unit_f64);
        EXPECT_EQ(b.next_u64(), nth_output(c.seed, 2));
    }
}

TEST(DerivedDraws, UniformRange) {
    struct Case {
        std::uint64_t seed;
        float low, high;
        std::uint32_t bits;
        int outputs_used;
    };
    const Case cases[] = {
        {0, -10.0f, 10.0f, 0xC0608B34u, 1},
        {0, 0.5f, 1.5f, 0x3F53175Cu, 1},
        {42, -10.0f, 10.0f, 0x40C927C0u, 1},
        {42, 0.5f, 1.5f, 0x3FA83B26u, 1},
        {0, 1.0f, 1.0f, 0x3F800000u, 0},   // equal ends: the low end, no draw
        {42, -0.0f, 0.0f, 0x80000000u, 0},  // -0 == 0 counts as equal ends
    };
    // `outputs_used` is 1 for a real range and 0 for equal ends. The output read after the draw
    // must be raw output number outputs_used + 1.
    for (const Case& c : cases) {
        PipelineRng rng(c.seed);
        EXPECT_EQ(bits_of(sample_uniform({c.low, c.high}, rng)), c.bits) << c.low << ".." << c.high;
        EXPECT_EQ(rng.next_u64(), nth_output(c.seed, c.outputs_used + 1)) << c.low << ".." << c.high;
    }
}

TEST(DerivedDraws, IntegerDrawWithTheSecondDrawRule) {
    struct Case {
        const char* what;
        std::uint64_t seed, low, high, expected;
        int outputs_used;
    };
    const Case cases[] = {
        {"single value", 0, 0, 0, 0, 1},
        {"small range", 0, 5, 9, 6, 1},
        {"32-bit, one draw", 4, 0, 2999999999ull, 2038717604ull, 1},
        {"32-bit, second draw without carry", 1, 0, 2999999999ull, 2434836476ull, 2},
        {"32-bit, second draw with carry", 0, 0, 2999999999ull, 973725804ull, 2},
        {"32-bit full width minus one, no carry", 1, 1, 4294967295ull, 3485847679ull, 2},
        {"32-bit full width minus one, carry", 0, 1, 4294967295ull, 1394040162ull, 2},
        {"64-bit, one draw", 0, 0, 1ull << 40, 356874281289ull, 1},
        {"64-bit, one draw, offset", 0, 7, (1ull << 63) + 12345, 2993678451015524763ull, 1},
        {"64-bit, second draw without carry", 7, 7, (1ull << 63) + 12345, 510609901762333520ull, 2},
        {"64-bit, second draw with carry", 1, 7, (1ull << 63) + 12345, 7485800891002521715ull, 2},
        {"full 64-bit range returns a raw output", 0, 0, std::numeric_limits<std::uint64_t>::max(),
         5987356902031041503ull, 1},
    };
    // Each case checks the drawn value and also the number of raw outputs used. The case names say
    // which path (one draw, second draw with or without carry, full range) each seed and range
    // reaches. The "single value" case shows that a range of one value still uses an output.
    for (const Case& c : cases) {
        PipelineRng rng(c.seed);
        EXPECT_EQ(draw_inclusive(rng, c.low, c.high), c.expected) << c.what;
        EXPECT_EQ(rng.next_u64(), nth_output(c.seed, c.outputs_used + 1)) << c.what;
    }
}

// Both generators start from the same seed. After the draws their next outputs must match, so the
// two calls use the same number of outputs and give the same value.
TEST(DerivedDraws, BoundedU32DrawIsTheInclusiveDrawBelowTheBound) {
    for (std::uint64_t seed : {0ull, 1ull, 7ull, 1234ull}) {
        PipelineRng a(seed), b(seed);
        EXPECT_EQ(draw_below_u32(a, 3000000000u), draw_inclusive(b, 0, 2999999999ull));
        EXPECT_EQ(a.next_u64(), b.next_u64());
    }
}

TEST(DerivedDraws, ShuffleOfTheFirstThreeOrFourEntries) {
    struct Case {
        std::uint64_t seed;
        std::size_t count;
        std::array<std::uint8_t, 4> order;
        int outputs_used;
    };
    const Case cases[] = {
        {0, 3, {2, 0, 1, 3}, 1}, {0, 4, {3, 0, 1, 2}, 1}, {1, 3, {1, 2, 0, 3}, 1}, {1, 4, {3, 2, 0, 1}, 1},
        {4, 4, {0, 3, 2, 1}, 1}, {5, 3, {2, 0, 1, 3}, 1}, {5, 4, {2, 3, 1, 0}, 1},
        // The chunk draw itself sometimes needs a second output.
        {3, 4, {0, 1, 2, 3}, 2}, {24, 4, {3, 2, 1, 0}, 2},
    };
    // `order` starts as the identity for every case. In the three-entry cases the last entry stays
    // at position 3, so only the prefix is permuted.
    for (const Case& c : cases) {
        std::array<std::uint8_t, 4> order{0, 1, 2, 3};
        PipelineRng rng(c.seed);
        shuffle_prefix(order, c.count, rng);
        EXPECT_EQ(order, c.order) << "seed " << c.seed << " count " << c.count;
        EXPECT_EQ(rng.next_u64(), nth_output(c.seed, c.outputs_used + 1)) << "seed " << c.seed;
    }
}

// ---------------------------------------------------------------- probability and consumption

TEST(Sampling, SameSeedAndSizeGiveIdenticalParameters) {
    // The plans mix random offsets, float ranges, a shuffle and a translate. The whole list is
    // sampled twice per seed at the same size.
    const std::vector<TransformPlan> plans = {
        plan::RandomCrop{50, 40, 0.7f},
        plan::ColorJitter{{0.5f, 1.5f}, {0.8f, 1.2f}, {0.0f, 2.0f}, {-0.1f, 0.1f}, 0.9f},
        plan::Affine{{-30, 30}, {0.1f, 0.2f}, {0.9f, 1.1f}, {{{-5, 5}, {-3, 3}}}, Interpolation::Bilinear,
                     BorderMode::Constant, {}, 0.5f},
        plan::GaussianNoise{{-1, 1}, {0, 5}, false, 0.6f},
    };
    for (std::uint64_t seed : {0ull, 99ull}) {
        auto a = sample_ok(plans, 100, 90, seed);
        auto b = sample_ok(plans, 100, 90, seed);
        ASSERT_EQ(a.size(), plans.size());
        ASSERT_EQ(b.size(), plans.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            // index() compares which alternative each entry holds, so one run skipping a transform
            // while the other applies it would fail here.
            ASSERT_EQ(a[i].index(), b[i].index());
            if (const auto* j = std::get_if<sampled::ColorJitter>(&a[i])) {
                const auto& k = std::get<sampled::ColorJitter>(b[i]);
                EXPECT_EQ(bits_of(j->brightness), bits_of(k.brightness));
                EXPECT_EQ(bits_of(j->hue), bits_of(k.hue));
                EXPECT_EQ(j->order, k.order);
            }
            if (const auto* f = std::get_if<sampled::Affine>(&a[i])) {
                const auto& g = std::get<sampled::Affine>(b[i]);
                EXPECT_EQ(bits_of(f->angle), bits_of(g.angle));
                EXPECT_EQ(bits_of(f->translate_y), bits_of(g.translate_y));
            }
        }
    }
}

TEST(Sampling, ProbabilityOneAndZeroDrawNothing) {
    const std::uint64_t seed = 5;
    const TransformPlan crop = plan::RandomCrop{10, 10, 1.0f};
    // A 10 x 10 crop of 50 x 50 draws top and left, one output each, so it uses 2 outputs on its
    // own.
    const int alone = outputs_used({crop}, 50, 50, seed);
    EXPECT_EQ(alone, 2);
    // Probabilities of exactly 1 and 0 decide without drawing, and Invert and a same-size Resize
    // have no random parameters. The crop's count therefore stays 2 with either in front.
    EXPECT_EQ(outputs_used({plan::Invert{1.0f}, crop}, 50, 50, seed), alone);
    EXPECT_EQ(outputs_used({plan::Invert{0.0f}, crop}, 50, 50, seed), alone);
    EXPECT_EQ(outputs_used({plan::Resize{50, 50, Interpolation::Nearest, false, 1.0f}, crop}, 50, 50, seed), alone);
    // Constant-parameter transforms with p 1 do not shift later draws.
    auto base = sample_ok({crop}, 50, 50, seed);
    // A flip and a solarize with p 1 draw nothing, so the crop at index 2 draws the same outputs
    // as the crop alone.
    auto shifted = sample_ok({plan::HorizontalFlip{1.0f}, plan::Solarize{7, 1.0f}, crop}, 50, 50, seed);
    const auto& a = std::get<sampled::RandomCrop>(base[0]);
    const auto& b = std::get<sampled::RandomCrop>(shifted[2]);
    EXPECT_EQ(a.top, b.top);
    EXPECT_EQ(a.left, b.left);
}

TEST(Sampling, FractionalProbabilityDrawsOneUnitFloat) {
    const float p = 0.5f;
    for (std::uint64_t seed = 0; seed < 16; ++seed) {
        PipelineRng rng(seed);
        // The rule is replayed here: one unit_f32 draw from a fresh generator, and the transform
        // is applied when that draw is strictly below p.
        const bool expected = unit_f32(rng) < p;
        auto sampled = sample_ok({plan::HorizontalFlip{p}}, 4, 4, seed);
        ASSERT_EQ(sampled.size(), 1u);
        EXPECT_EQ(!is_skip(sampled[0]), expected) << "seed " << seed;
        // A fractional p always costs one output, whether or not the transform is applied.
        EXPECT_EQ(outputs_used({plan::HorizontalFlip{p}}, 4, 4, seed), 1);
    }
}

TEST(Sampling, ConstantColorJitterDrawsOnlyItsShuffleChunk) {
    // Every range has equal ends, so no factor draw takes place. The hue range {0, 0} also turns
    // hue off, so only three entries are shuffled.
    const TransformPlan jitter = plan::ColorJitter{{1, 1}, {1.2f, 1.2f}, {0.5f, 0.5f}, {0, 0}, 1.0f};
    // Seed 0 needs one output for the chunk, seed 3 two.
    EXPECT_EQ(outputs_used({jitter}, 8, 8, 0), 1);
    EXPECT_EQ(outputs_used({jitter}, 8, 8, 3), 2);
    auto sampled = sample_ok({jitter}, 8, 8, 0);
    const auto& j = std::get<sampled::ColorJitter>(sampled[0]);
    EXPECT_FALSE(j.hue_enabled);
    // The same order that shuffle_prefix gives for seed 0 with count 3 in the shuffle test above.
    EXPECT_EQ(j.order, (std::array<std::uint8_t, 4>{2, 0, 1, 3}));
    EXPECT_EQ(j.brightness, 1.0f);
    EXPECT_EQ(j.contrast, 1.2f);
    EXPECT_EQ(j.saturation, 0.5f);
    // Bit pattern 0 is +0.0, the low end of the {0, 0} hue range.
    EXPECT_EQ(bits_of(j.hue), 0u);
}

TEST(Sampling, ColorJitterDrawsItsFactorsInOrderThenShufflesFour) {
    const std::uint64_t seed = 8;
    const TransformPlan jitter = plan::ColorJitter{{0.5f, 1.5f}, {0.7f, 1.3f}, {0, 2}, {-0.2f, 0.3f}, 1.0f};
    auto sampled = sample_ok({jitter}, 8, 8, seed);
    const auto& j = std::get<sampled::ColorJitter>(sampled[0]);
    // The same sequence is replayed on a fresh generator: four uniform draws in the order
    // brightness, contrast, saturation, hue, then a shuffle of all four entries because the hue
    // range is not constant.
    PipelineRng rng(seed);
    EXPECT_EQ(bits_of(j.brightness), bits_of(sample_uniform({0.5f, 1.5f}, rng)));
    EXPECT_EQ(bits_of(j.contrast), bits_of(sample_uniform({0.7f, 1.3f}, rng)));
    EXPECT_EQ(bits_of(j.saturation), bits_of(sample_uniform({0, 2}, rng)));
    EXPECT_EQ(bits_of(j.hue), bits_of(sample_uniform({-0.2f, 0.3f}, rng)));
    std::array<std::uint8_t, 4> order{0, 1, 2, 3};
    shuffle_prefix(order, 4, rng);
    EXPECT_TRUE(j.hue_enabled);
    EXPECT_EQ(j.order, order);
}

TEST(Sampling, GaussianNoiseAlwaysDrawsItsSeed) {
    auto sampled = sample_ok({probe()}, 3, 3, 42);
    const auto& noise = std::get<sampled::GaussianNoise>(sampled[0]);
    // The first raw output for seed 42 in the seeded-output test, so the probe uses exactly one
    // output and nothing comes before it.
    EXPECT_EQ(noise.seed, 0xD0764D4F4476689Full);
    EXPECT_TRUE(noise.per_channel);
}

TEST(Sampling, AffineWithZeroTranslateAndConstantRangesDrawsNothing) {
    const TransformPlan fixed = plan::Affine{{10, 10}, {0, 0}, {1, 1}, {{{0, 0}, {0, 0}}}, Interpolation::Bilinear,
                                             BorderMode::Constant, {}, 1.0f};
    // Every range here has equal ends and the translate fractions are zero, so sampling uses no
    // output.
    EXPECT_EQ(outputs_used({fixed}, 20, 30, 1), 0);
    auto sampled = sample_ok({fixed}, 20, 30, 1);
    const auto& a = std::get<sampled::Affine>(sampled[0]);
    EXPECT_EQ(a.angle, 10.0f);
    // The zero translate fraction becomes the range (-0, 0), whose equal ends give the low end,
    // -0.0.
    EXPECT_EQ(bits_of(a.translate_x), bits_of(-0.0f));  // (-0, 0) has equal ends and yields its low end
    // A translate fraction scales with the running size: |tx| <= 0.5 * 30.
    const TransformPlan moving = plan::Affine{{0, 0}, {0.5f, 0.25f}, {1, 1}, {{{0, 0}, {0, 0}}},
                                              Interpolation::Bilinear, BorderMode::Constant, {}, 1.0f};
    // The translate fractions 0.5 and 0.25 are multiplied by width 30 and height 20, giving the
    // ranges ±15 for x and ±5 for y. The other ranges are constant, so the x draw is the first
    // output and the y draw the second.
    auto moved = sample_ok({moving}, 20, 30, 1);
    const auto& m = std::get<sampled::Affine>(moved[0]);
    PipelineRng rng(1);
    EXPECT_EQ(bits_of(m.translate_x), bits_of(sample_uniform({-15.0f, 15.0f}, rng)));
    EXPECT_EQ(bits_of(m.translate_y), bits_of(sample_uniform({-5.0f, 5.0f}, rng)));
}

// ---------------------------------------------------------------- sizes and geometry

TEST(Sampling, LongestMaxSizeRoundsHalfUpAndKeepsOnePixel) {
    // LongestMaxSize scales both sides so that the longer one becomes max_size. Each side is
    // rounded half up and never drops below 1. For example, 333 * 512 / 1000 = 170.496 gives 170,
    // and 2 * 3 / 4 = 1.5 gives 2.
    struct Case {
        std::uint64_t height, width, max_size, out_height, out_width;
    };
    const Case cases[] = {
        {1000, 333, 512, 512, 170},  // 170.496 rounds down
        {3, 1000, 100, 1, 100},      // 0.3 clamps up to 1
        {333, 1000, 512, 170, 512},
        {10, 10, 5, 5, 5},
        {2, 4, 3, 2, 3},  // 1.5 rounds up
    };
    for (const Case& c : cases) {
        auto sampled = sample_ok({plan::LongestMaxSize{c.max_size, Interpolation::Bilinear, true, 1.0f}}, c.height,
                                 c.width, 0);
        const auto& r = std::get<sampled::Resize>(sampled[0]);
        EXPECT_EQ(r.height, c.out_height) << c.height << "x" << c.width;
        EXPECT_EQ(r.width, c.out_width) << c.height << "x" << c.width;
    }
}

TEST(Sampling, RunningSizeFollowsSizeChangingTransforms) {
    // Resize to 50 x 40, then a centred 20 x 10 crop of that.
    auto sampled = sample_ok({plan::Resize{50, 40, Interpolation::Bilinear, true, 1.0f}, plan::CenterCrop{20, 10, 1.0f},
                              plan::PadIfNeeded{30, 30, {}, {}, PadPosition::Center, BorderMode::Constant, {}, 1.0f},
                              plan::CenterCrop{30, 30, 1.0f}},
                             100, 100, 0);
    // The resize makes the image 50 high and 40 wide. The centred 20 x 10 crop then sits at top
    // (50 - 20) / 2 = 15 and left (40 - 10) / 2 = 15.
    const auto& crop = std::get<sampled::CenterCrop>(sampled[1]);
    EXPECT_EQ(crop.top, 15u);
    EXPECT_EQ(crop.left, 15u);
    // The running size is now 20 x 10. Padding to 30 x 30 puts (30 - 20) / 2 = 5 rows above and
    // (30 - 10) / 2 = 10 columns to the left.
    const auto& pad = std::get<sampled::PadIfNeeded>(sampled[2]);
    EXPECT_EQ(pad.height, 30u);
    EXPECT_EQ(pad.width, 30u);
    EXPECT_EQ(pad.top, 5u);
    EXPECT_EQ(pad.left, 10u);
    // After the pad the size is 30 x 30, so a 30 x 30 centre crop starts at 0.
    const auto& last = std::get<sampled::CenterCrop>(sampled[3]);
    EXPECT_EQ(last.top, 0u);
    // A skipped transform leaves the size alone.
    auto skipped = sample_ok({plan::Resize{10, 10, Interpolation::Bilinear, true, 0.0f}, plan::CenterCrop{50, 50, 1.0f}},
                             100, 100, 0);
    EXPECT_TRUE(is_skip(skipped[0]));
    // The skipped resize leaves 100 x 100, so the 50 x 50 crop starts at (100 - 50) / 2 = 25.
    EXPECT_EQ(std::get<sampled::CenterCrop>(skipped[1]).top, 25u);
}

TEST(Sampling, RandomCropAtFullSizeStillDrawsBothOffsets) {
    // The offset ranges are [0, 0], yet each is still drawn, which costs two outputs. A
    // single-value draw_inclusive uses one output.
    auto sampled = sample_ok({plan::RandomCrop{100, 100, 1.0f}}, 100, 100, 3);
    const auto& crop = std::get<sampled::RandomCrop>(sampled[0]);
    EXPECT_EQ(crop.top, 0u);
    EXPECT_EQ(crop.left, 0u);
    EXPECT_EQ(outputs_used({plan::RandomCrop{100, 100, 1.0f}}, 100, 100, 3), 2);
    // Offsets: top first, then left, from [0, H - h] and [0, W - w].
    auto offset = sample_ok({plan::RandomCrop{10, 20, 1.0f}}, 50, 70, 3);
    const auto& o = std::get<sampled::RandomCrop>(offset[0]);
    PipelineRng rng(3);
    // The replay on a fresh generator draws top from [0, 50 - 10] first and left from [0, 70 - 20]
    // second.
    EXPECT_EQ(o.top, draw_inclusive(rng, 0, 40));
    EXPECT_EQ(o.left, draw_inclusive(rng, 0, 50));
    EXPECT_EQ(o.height, 10u);
    EXPECT_EQ(o.width, 20u);
}

TEST(Sampling, RandomResizedCropAttempts) {
    struct Case {
        std::uint64_t seed, top, left, crop_height, crop_width;
        int outputs_used;
    };
    // First attempt succeeds: two unit draws, then top and left.
    const Case cases[] = {{0, 15, 0, 57, 53, 4}, {5, 4, 1, 51, 55, 4}};
    const TransformPlan rrc = plan::RandomResizedCrop{32, 24, {0.08f, 1.0f}, {0.75f, 1.3333334f},
                                                      Interpolation::Bilinear, true, 1.0f};
    // The output size always matches the plan's 32 x 24. The crop window and its offsets vary with
    // the seed. A first attempt that succeeds uses two unit draws plus the top and left draws,
    // four outputs in all.
    for (const Case& c : cases) {
        auto sampled = sample_ok({rrc}, 100, 80, c.seed);
        const auto& s = std::get<sampled::RandomResizedCrop>(sampled[0]);
        EXPECT_EQ(s.height, 32u);
        EXPECT_EQ(s.width, 24u);
        EXPECT_EQ(s.top, c.top);
        EXPECT_EQ(s.left, c.left);
        EXPECT_EQ(s.crop_height, c.crop_height);
        EXPECT_EQ(s.crop_width, c.crop_width);
        EXPECT_EQ(outputs_used({rrc}, 100, 80, c.seed), c.outputs_used);
    }
}

TEST(Sampling, RandomResizedCropFallsBackToACentredCrop) {
    struct Case {
        const char* what;
        std::uint64_t height, width;
        FloatRange scale, ratio;
        std::uint64_t top, left, crop_height, crop_width;
    };
    const Case cases[] = {
        // Every attempt needs a crop at least 8 rows high: a 1 x 1 crop in the middle.
        {"one row", 1, 1000, {0.08f, 1.0f}, {0.75f, 1.33f}, 0, 499, 1, 1},
        // Tall image narrower than the lowest ratio: full width, height W / ratio_low.
        {"one column", 1000, 1, {0.9f, 1.0f}, {2.0f, 3.0f}, 499, 0, 1, 1},
        {"tall", 1000, 10, {0.9f, 1.0f}, {2.0f, 3.0f}, 497, 0, 5, 10},
    };
    // After ten failed attempts a centred crop is used, with offsets found by integer division.
    // "one row" gives (1000 - 1) / 2 = 499 for left. In "tall", the width 10 divided by the lower
    // ratio 2.0 gives a height of 5, so top is (1000 - 5) / 2 = 497.
    for (const Case& c : cases) {
        const TransformPlan rrc = plan::RandomResizedCrop{8, 8, c.scale, c.ratio, Interpolation::Bilinear, true, 1.0f};
        auto sampled = sample_ok({rrc}, c.height, c.width, 0);
        const auto& s = std::get<sampled::RandomResizedCrop>(sampled[0]);
        EXPECT_EQ(s.top, c.top) << c.what;
        EXPECT_EQ(s.left, c.left) << c.what;
        EXPECT_EQ(s.crop_height, c.crop_height) << c.what;
        EXPECT_EQ(s.crop_width, c.crop_width) << c.what;
        // Ten failed attempts use twenty unit draws and nothing else.
        EXPECT_EQ(outputs_used({rrc}, c.height, c.width, 0), 20) << c.what;
    }
}

TEST(Sampling, PadIfNeededPositions) {
    struct Case {
        PadPosition position;
        std::uint64_t top, left;
    };
    // 10 x 10 padded to 15 x 13: ph 5, pw 3.
    const Case cases[] = {{PadPosition::Center, 2, 1},     {PadPosition::TopLeft, 0, 0},
                          {PadPosition::TopRight, 0, 3},   {PadPosition::BottomLeft, 5, 0},
                          {PadPosition::BottomRight, 5, 3}};
    // The padding is 15 - 10 = 5 rows and 13 - 10 = 3 columns. Center puts 5 / 2 = 2 rows on top
    // and 3 / 2 = 1 column on the left, leaving the odd pixel at the bottom and right. The Bottom
    // and Right positions put all of that axis's padding before the image.
    for (const Case& c : cases) {
        auto sampled = sample_ok({plan::PadIfNeeded{15, 13, {}, {}, c.position, BorderMode::Constant, {}, 1.0f}}, 10,
                                 10, 0);
        const auto& pad = std::get<sampled::PadIfNeeded>(sampled[0]);
        EXPECT_EQ(pad.top, c.top);
        EXPECT_EQ(pad.left, c.left);
        EXPECT_EQ(pad.height, 15u);
        EXPECT_EQ(pad.width, 13u);
    }
    // A minimum below the current size keeps the size.
    auto kept = sample_ok({plan::PadIfNeeded{5, 5, {}, {}, PadPosition::Center, BorderMode::Constant, {}, 1.0f}}, 10,
                          10, 0);
    // The size is never reduced: a minimum of 5 on a 10-pixel side keeps 10.
    EXPECT_EQ(std::get<sampled::PadIfNeeded>(kept[0]).height, 10u);
}

TEST(Sampling, PadIfNeededDivisorAndRandomPosition) {
    // Height 64 is already a multiple of 32: no padding and no draw for that axis.
    const TransformPlan pad = plan::PadIfNeeded{{}, 70, 32, {}, PadPosition::Random, BorderMode::Constant, {}, 1.0f};
    // Only the width has a minimum (70) and only the height a divisor (32). Height 64 is already a
    // multiple of 32, so it stays at 64 with top 0 and no draw. Width grows by 6, and left is
    // drawn from [0, 6].
    auto sampled = sample_ok({pad}, 64, 64, 7);
    const auto& p = std::get<sampled::PadIfNeeded>(sampled[0]);
    EXPECT_EQ(p.height, 64u);
    EXPECT_EQ(p.width, 70u);
    EXPECT_EQ(p.top, 0u);
    PipelineRng rng(7);
    EXPECT_EQ(p.left, draw_inclusive(rng, 0, 6));
    EXPECT_EQ(outputs_used({pad}, 64, 64, 7), 1);
    // Divisor rounds up to the next multiple.
    auto rounded = sample_ok({plan::PadIfNeeded{{}, {}, 32, 16, PadPosition::TopLeft, BorderMode::Constant, {}, 1.0f}},
                             65, 17, 0);
    // With divisors only, each side rounds up to the next multiple: 65 becomes 96 and 17 becomes
    // 32.
    EXPECT_EQ(std::get<sampled::PadIfNeeded>(rounded[0]).height, 96u);
    EXPECT_EQ(std::get<sampled::PadIfNeeded>(rounded[0]).width, 32u);
}

TEST(Sampling, CoarseDropoutHoles) {
    struct Case {
        const char* what;
        std::uint64_t height, width;
        FloatRange width_fraction;
        std::vector<sampled::Hole> holes;  // top, left, height, width
    };
    const Case cases[] = {
        {"pixels and fractions", 40, 30, {0.1f, 0.5f}, {{4, 4, 33, 14}, {0, 21, 30, 4}, {8, 6, 17, 11}, {20, 2, 16, 4}}},
        // Pixel sides are capped at the side (3..50 on 2 rows), tiny fractions clamp up to 1.
        {"clamped", 2, 30, {0.01f, 0.02f}, {{0, 7, 2, 1}, {0, 23, 2, 1}, {0, 9, 2, 1}, {0, 2, 2, 1}}},
    };
    // The hole count comes from 2..4, hole heights in pixels from 3..50 and widths as fractions of
    // the image width. Each expected list has four holes, given as top, left, height, width.
    for (const Case& c : cases) {
        DropoutSize height_size{DropoutSize::Unit::Pixels, {}, {3, 50}};
        // In the first case the fractions 0.1..0.5 of width 30 mean widths of 3..15. In the
        // second, 0.01..0.02 of 30 is below 1 and clamps to 1, and the pixel heights cap at the 2
        // rows available.
        DropoutSize width_size{DropoutSize::Unit::Fraction, c.width_fraction, {}};
        const TransformPlan dropout = plan::CoarseDropout{{2, 4}, height_size, width_size, Rgb{1, 2, 3}, 1.0f};
        auto sampled = sample_ok({dropout}, c.height, c.width, 11);
        const auto& d = std::get<sampled::CoarseDropout>(sampled[0]);
        EXPECT_EQ(d.fill, (Rgb{1, 2, 3})) << c.what;
        ASSERT_EQ(d.holes.size(), c.holes.size()) << c.what;
        for (std::size_t i = 0; i < d.holes.size(); ++i) {
            EXPECT_EQ(d.holes[i].top, c.holes[i].top) << c.what << " hole " << i;
            EXPECT_EQ(d.holes[i].left, c.holes[i].left) << c.what << " hole " << i;
            EXPECT_EQ(d.holes[i].height, c.holes[i].height) << c.what << " hole " << i;
            EXPECT_EQ(d.holes[i].width, c.holes[i].width) << c.what << " hole " << i;
        }
    }
}

TEST(Sampling, PerspectiveMatrices) {
    const auto persp = [](FloatRange scale) {
        return plan::Perspective{scale, Interpolation::Bilinear, BorderMode::Constant, {}, 1.0f};
    };
    // Fewer than two rows or columns: identity, no draws.
    for (auto [h, w] : {std::pair<std::uint64_t, std::uint64_t>{1, 50}, {50, 1}, {1, 1}}) {
        // An image with one row or one column gets the identity matrix and draws no output at all.
        auto sampled = sample_ok({persp({0.05f, 0.2f})}, h, w, 9);
        EXPECT_EQ(std::get<sampled::Perspective>(sampled[0]).matrix, (std::array<float, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
        EXPECT_EQ(outputs_used({persp({0.05f, 0.2f})}, h, w, 9), 0);
    }
    // Scale (0, 0): the undisplaced rectangle, after its eight unit draws.
    auto still = sample_ok({persp({0, 0})}, 20, 30, 9);
    // A scale of (0, 0) still uses the eight unit draws but displaces nothing, so the matrix
    // solved from the rectangle is the identity.
    EXPECT_EQ(std::get<sampled::Perspective>(still[0]).matrix, (std::array<float, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(outputs_used({persp({0, 0})}, 20, 30, 9), 8);
    // A displaced quadrilateral: one scale draw, eight unit draws, bit-exact solution.
    auto moved = sample_ok({persp({0.05f, 0.2f})}, 20, 30, 9);
    // A nonzero scale range adds one scale draw to the eight unit draws, nine outputs in all. The
    // nine matrix entries are compared bit for bit.
    const auto& m = std::get<sampled::Perspective>(moved[0]).matrix;
    const std::uint32_t expected[9] = {0x3FAAD00Fu, 0x3D919455u, 0xC0174203u, 0x3CA2610Cu, 0x3FAE4FBBu,
                                       0xBF40DE4Cu, 0x3B5F8839u, 0x3C201A7Au, 0x3F800000u};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(bits_of(m[i]), expected[i]) << "h" << i;
    EXPECT_EQ(outputs_used({persp({0.05f, 0.2f})}, 20, 30, 9), 9);
}

TEST(Sampling, GridMaps) {
    const auto grid = [](std::uint64_t steps, FloatRange limit) {
        return plan::GridDistortion{steps, limit, Interpolation::Bilinear, BorderMode::Constant, {}, 1.0f};
    };
    // Zero limits: identity maps and no draws.
    auto identity = sample_ok({grid(5, {-0.0f, 0.0f})}, 4, 6, 3);
    // Zero limits give maps that are just the pixel indices: 0..5 for a width of 6 and 0..3 for a
    // height of 4. No output is drawn.
    const auto& id = std::get<sampled::GridDistortion>(identity[0]);
    EXPECT_EQ(id.map_x, (std::vector<float>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(id.map_y, (std::vector<float>{0, 1, 2, 3}));
    EXPECT_EQ(outputs_used({grid(5, {0, 0})}, 4, 6, 3), 0);
    // Columns first (7 wide, 3 steps), then rows (4 high, steps reduced from 5 to 3).
    auto distorted = sample_ok({grid(3, {-0.3f, 0.3f})}, 4, 7, 3);
    // Seven columns with 3 steps and four rows with 3 steps use six outputs, one per step. The
    // map_x draws come first, then the map_y draws. Both maps are compared bit for bit.
    const auto& d = std::get<sampled::GridDistortion>(distorted[0]);
    const std::uint32_t x_bits[] = {0x0u,        0x3F38A6C1u, 0x3FB8A6C1u, 0x402117BEu,
                                    0x4065DC1Au, 0x40997707u, 0x40C00000u};
    const std::uint32_t y_bits[] = {0x0u, 0x3F97F725u, 0x400FBAC7u, 0x40400000u};
    ASSERT_EQ(d.map_x.size(), 7u);
    ASSERT_EQ(d.map_y.size(), 4u);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(bits_of(d.map_x[i]), x_bits[i]) << "x " << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bits_of(d.map_y[i]), y_bits[i]) << "y " << i;
    EXPECT_EQ(outputs_used({grid(3, {-0.3f, 0.3f})}, 4, 7, 3), 6);
    // Steps beyond n - 1 are reduced: a 2-wide axis uses one step.
    EXPECT_EQ(outputs_used({grid(100, {-0.3f, 0.3f})}, 1, 2, 3), 1);
    // A one-pixel axis maps onto 0 without drawing.
    PipelineRng rng(0);
    // A one-pixel axis returns {0} without drawing, so the next output is still the first raw
    // output for seed 0.
    auto single = sample_grid_map(1, 5, {-0.5f, 0.5f}, rng);
    ASSERT_TRUE(single.ok());
    EXPECT_EQ(single.value(), std::vector<float>{0.0f});
    EXPECT_EQ(rng.next_u64(), nth_output(0, 1));
}

// ---------------------------------------------------------------- failures

TEST(Sampling, Failures) {
    // Each case must fail with both the given error kind and the exact message. The image size is
    // checked after earlier transforms, as in the LongestMaxSize-then-crop case, where 1000 x 333
    // shrinks to 512 x 170 and a 513-row crop no longer fits.
    struct Case {
        const char* what;
        std::vector<TransformPlan> plans;
        std::uint64_t height, width;
        CoreError::Kind kind;
        std::string message;
    };
    // Builds a pad with minimum width 1 and no width divisor, so each case exercises only the
    // height settings.
    const auto pad = [](std::optional<std::uint64_t> min_h, std::optional<std::uint64_t> div_h) {
        return plan::PadIfNeeded{min_h, 1, div_h, {}, PadPosition::Center, BorderMode::Constant, {}, 1.0f};
    };
    // Every hole is fixed at 1 x 1 pixel, so only the hole count matters.
    const auto dropout = [](std::uint64_t holes) {
        return plan::CoarseDropout{{holes, holes}, {DropoutSize::Unit::Pixels, {}, {1, 1}},
                                   {DropoutSize::Unit::Pixels, {}, {1, 1}}, Rgb{}, 1.0f};
    };
    const std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
    // The size limit is checked on the input side as well: the 2^33 x 1 case fails even though its
    // target side is only 10. Rounding 10 up to a multiple of u64_max overflows, and a pad with
    // neither a minimum nor a divisor is rejected. A hole list of 2^62 entries comes back as an
    // Internal error result.
    const std::vector<Case> cases = {
        {"crop too tall", {plan::RandomCrop{101, 100, 1.0f}}, 100, 100, CoreError::Kind::Invalid,
         "crop larger than input"},
        {"center crop too wide", {plan::CenterCrop{1, 11, 1.0f}}, 10, 10, CoreError::Kind::Invalid,
         "crop larger than input"},
        {"crop after a shrinking resize",
         {plan::LongestMaxSize{512, Interpolation::Bilinear, true, 1.0f}, plan::RandomCrop{513, 1, 1.0f}},
         1000,
         333,
         CoreError::Kind::Invalid,
         "crop larger than input"},
        {"longest side of a huge input", {plan::LongestMaxSize{10, Interpolation::Bilinear, true, 1.0f}}, 1ull << 33,
         1, CoreError::Kind::Invalid, "dimensions exceed the native backend limit"},
        {"padded minimum too large", {pad(1ull << 33, {})}, 10, 10, CoreError::Kind::Invalid,
         "dimensions exceed the native backend limit"},
        {"padded divisor overflow", {pad({}, u64_max)}, 10, 10, CoreError::Kind::Invalid,
         "padded dimensions overflow"},
        {"no minimum and no divisor", {pad({}, {})}, 10, 10, CoreError::Kind::Invalid, "missing pad divisor"},
        {"dropout list too long", {dropout(1ull << 62)}, 10, 10, CoreError::Kind::Internal,
         "dropout sample allocation failed"},
    };
    for (const Case& c : cases) {
        auto sampled = sample_transforms(c.plans, c.height, c.width, 0);
        ASSERT_FALSE(sampled.ok()) << c.what;
        EXPECT_EQ(sampled.error().kind, c.kind) << c.what;
        EXPECT_EQ(sampled.error().message, c.message) << c.what;
    }
    PipelineRng rng(0);
    // A 2^62-pixel axis makes the grid map allocation fail, and this too is returned as an
    // Internal error.
    auto huge = sample_grid_map(1ull << 62, 5, {-0.5f, 0.5f}, rng);
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error().kind, CoreError::Kind::Internal);
    EXPECT_EQ(huge.error().message, "grid map allocation failed");
}

}  // namespace
