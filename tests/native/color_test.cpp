/*
 * Exercises colour jitter: Q14 quantisation and its accumulator bound, how color_stage builds each
 * stage (0 brightness, 1 contrast, 2 saturation, 3 hue) as a Q14 matrix, a double-precision matrix
 * or a hue shift, and the staged, composed and gray procedures on RGB and single-channel rasters.
 * Expected bytes are worked out by hand for saturation at 255, contrast means taken at different
 * points of the order, and hue turns. apply_color_stages is checked for its optional per-channel
 * sums. The vector-path tests rerun procedures and stage lists through the scalar-comparison
 * helper, some on all 2^24 colours.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "buffers.hpp"
#include "kernels/color/color_jitter.hpp"
#include "kernels/color/color_stages.hpp"
#include "kernels/color/hue_shift.hpp"
#include "pixel_test_support.hpp"

using augment::Bytes;
using augment::ColorStage;
using augment::ColorSums;
using augment::sampled::ColorJitter;
using pixel_test::random_bytes;

namespace {

// order lists the stage indices in the order they apply, so {2, 1, 0, 3} runs saturation before
// contrast and brightness.
ColorJitter jitter(float brightness, float contrast, float saturation, float hue, std::array<std::uint8_t, 4> order,
                   bool hue_enabled) {
    ColorJitter p;
    p.brightness = brightness;
    p.contrast = contrast;
    p.saturation = saturation;
    p.hue = hue;
    p.order = order;
    p.hue_enabled = hue_enabled;
    return p;
}

using Procedure = augment::Status (*)(std::span<std::uint8_t>, std::size_t, std::size_t, const ColorJitter&);

// The image is taken by value and returned after the procedure writes it, so one input serves
// several procedures; a failed status is reported with its message.
Bytes run(Procedure procedure, Bytes image, std::size_t height, std::size_t width, const ColorJitter& p) {
    auto status = procedure(image, height, width, p);
    EXPECT_TRUE(status.ok()) << (status.ok() ? "" : status.error().message);
    return image;
}

Bytes rgb_pixel(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Bytes{r, g, b}; }

// A uniform scale by k of all three channels as a 3x3 matrix, k on the diagonal.
std::array<float, 9> diag(float k) { return {k, 0, 0, 0, k, 0, 0, 0, k}; }

}  // namespace

// Coefficients and offset are both scaled by 16384 (2^14) and rounded half away from zero: -0.5 /
// 16384 becomes -0.5 and then -1, and 2.5 / 16384 becomes 2.5 and then 3.
TEST(Q14, QuantizesScaledRoundedValues) {
    auto identity = augment::quantize_safe_q14(diag(1.0f), 0.0f);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->coefficients, (std::array<std::int32_t, 9>{16384, 0, 0, 0, 16384, 0, 0, 0, 16384}));
    auto doubled = augment::quantize_safe_q14(diag(2.0f), -0.5f / 16384.0f);
    ASSERT_TRUE(doubled.has_value());
    EXPECT_EQ(doubled->coefficients[0], 32768);
    EXPECT_EQ(doubled->offset, -1);  // -0.5 rounds away from zero
    auto half_up = augment::quantize_safe_q14(diag(1.0f), 2.5f / 16384.0f);
    ASSERT_TRUE(half_up.has_value());
    EXPECT_EQ(half_up->offset, 3);
}

TEST(Q14, RejectsUnrepresentableMaps) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::array<float, 9> matrix;
        float offset;
    };
    // 600 * 16384 = 9830400, and 255 times that is about 2.5e9, past 2^31; 2e5 * 16384 is about
    // 3.3e9, past the i32 range; non-finite entries in matrix or offset are refused as well.
    const Case cases[] = {
        {diag(600.0f), 0.0f},        // accumulator could overflow
        {diag(1.0f), 2.0e5f},        // offset beyond the i32 range after scaling
        {diag(1.0f), inf},
        {diag(nan), 0.0f},
        {{1, 0, 0, 0, 1, 0, 0, 0, -inf}, 0.0f},
    };
    for (const Case& c : cases) EXPECT_FALSE(augment::quantize_safe_q14(c.matrix, c.offset).has_value());
}

TEST(Q14, AccumulatorGuardBoundary) {
    // 255 * S + |offset| + 8192 < 2^31, checked per row.
    const std::int32_t limit_offset = 2147483647 - 8192 - 255 * 16384;  // exactly 2^31 - 1 in total
    // limit_offset is 2143297535; one more fails whether the 16384 sits in the first row or the
    // last, and a negative coefficient with a negative offset counts by absolute value.
    EXPECT_TRUE(augment::q14_accumulator_fits({16384, 0, 0, 0, 0, 0, 0, 0, 0}, limit_offset));
    EXPECT_FALSE(augment::q14_accumulator_fits({16384, 0, 0, 0, 0, 0, 0, 0, 0}, limit_offset + 1));
    EXPECT_FALSE(augment::q14_accumulator_fits({0, 0, 0, 0, 0, 0, 0, 0, 16384}, limit_offset + 1));
    EXPECT_TRUE(augment::q14_accumulator_fits({-16384, 0, 0, 0, 0, 0, 0, 0, 0}, -limit_offset));
    // |-2^31| counts as 2^31.
    EXPECT_FALSE(augment::q14_accumulator_fits({std::numeric_limits<std::int32_t>::min(), 0, 0, 0, 0, 0, 0, 0, 0}, 0));
    // An offset of INT32_MIN is refused even with a zero matrix.
    EXPECT_FALSE(augment::q14_accumulator_fits({0, 0, 0, 0, 0, 0, 0, 0, 0}, std::numeric_limits<std::int32_t>::min()));
    // A row sum of 8000000 gives 255 * 8000000 + 8192 = 2040008192, which fits; 8500000 gives
    // 2167508192, which does not.
    EXPECT_TRUE(augment::q14_accumulator_fits({5000000, 1000000, 2000000, 0, 0, 0, 0, 0, 0}, 0));
    EXPECT_FALSE(augment::q14_accumulator_fits({5000000, 1000000, 2500000, 0, 0, 0, 0, 0, 0}, 0));
}

// Indices 0 and 2 give Q14 matrices and 3 a hue shift; contrast needs a mean, and contrast 0.5 on
// mean 100 gives offset (1 - 0.5) * 100 = 50 in Q14. Factors 600 and 700 fail the accumulator
// bound and fall back to FloatMatrix, whose contrast offset is built from the mean's second value:
// (1 - 700) * 10.25.
TEST(ColorStageBuild, PicksQ14OrDoubleAndNeedsTheMeanOnlyForContrast) {
    const ColorJitter normal = jitter(1.5f, 0.5f, 0.3f, 0.1f, {0, 1, 2, 3}, true);
    EXPECT_TRUE(std::holds_alternative<augment::Q14Matrix>(augment::color_stage(0, normal, std::nullopt)));
    EXPECT_TRUE(std::holds_alternative<augment::Q14Matrix>(augment::color_stage(2, normal, std::nullopt)));
    EXPECT_TRUE(std::holds_alternative<augment::HueShift>(augment::color_stage(3, normal, std::nullopt)));
    const auto contrast = augment::color_stage(1, normal, augment::ContrastMean{100.0f, 100.0});
    ASSERT_TRUE(std::holds_alternative<augment::Q14Matrix>(contrast));
    EXPECT_EQ(std::get<augment::Q14Matrix>(contrast).offset, 50 * 16384);
    const ColorJitter extreme = jitter(600.0f, 700.0f, 1.0f, 0.0f, {0, 1, 2, 3}, false);
    const auto bright = augment::color_stage(0, extreme, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<augment::FloatMatrix>(bright));
    EXPECT_EQ(std::get<augment::FloatMatrix>(bright).coefficients[0], 600.0);
    const auto wide = augment::color_stage(1, extreme, augment::ContrastMean{10.0f, 10.25});
    ASSERT_TRUE(std::holds_alternative<augment::FloatMatrix>(wide));
    EXPECT_EQ(std::get<augment::FloatMatrix>(wide).offset, (1.0 - 700.0) * 10.25);
}

// A stage index of 4, and contrast without a mean, must both end the process with the
// unreachable-code message.
TEST(ColorStageBuildDeathTest, BrokenInvariantsAbort) {
    const ColorJitter p = jitter(1.5f, 0.5f, 0.3f, 0.1f, {0, 1, 2, 3}, true);
    EXPECT_DEATH(augment::color_stage(4, p, std::nullopt), "internal error: entered unreachable code");
    EXPECT_DEATH(augment::color_stage(1, p, std::nullopt), "internal error: entered unreachable code");
}

// Brightness 2 is a diagonal of 32768: 200 becomes 400 and saturates, 127 becomes 254, and 128
// becomes 256 and saturates. The gray procedure reads the same six bytes as a 2x3 single-channel
// raster.
TEST(ColorJitterBrightness, DoublingSaturatesAt255InEveryProcedure) {
    const ColorJitter p = jitter(2.0f, 1.0f, 1.0f, 0.0f, {0, 1, 2, 3}, false);
    const Bytes image{200, 100, 0, 127, 128, 255};
    const Bytes expected{255, 200, 0, 254, 255, 255};
    EXPECT_EQ(run(augment::color_jitter_staged, image, 1, 2, p), expected);
    EXPECT_EQ(run(augment::color_jitter_composed, image, 1, 2, p), expected);
    EXPECT_EQ(run(augment::color_jitter_gray, image, 2, 3, p), expected);
}

// Because 600 fails quantisation, brightness runs in double precision: 1 and 2 become 600 and
// 1200, both saturating, while 0 stays 0. With hue enabled the gray procedure still gives the same
// bytes.
TEST(ColorJitterBrightness, Factor600TakesTheDoublePathAndSaturates) {
    const ColorJitter p = jitter(600.0f, 1.0f, 1.0f, 0.0f, {2, 0, 1, 3}, false);
    EXPECT_FALSE(augment::quantize_safe_q14(diag(600.0f), 0.0f).has_value());
    const Bytes image{0, 1, 2, 0, 128, 255};
    const Bytes expected{0, 255, 255, 0, 255, 255};
    EXPECT_EQ(run(augment::color_jitter_staged, image, 1, 2, p), expected);
    EXPECT_EQ(run(augment::color_jitter_composed, image, 1, 2, p), expected);
    EXPECT_EQ(run(augment::color_jitter_gray, image, 2, 3, p), expected);
    ColorJitter with_hue = p;
    with_hue.hue_enabled = true;
    EXPECT_EQ(run(augment::color_jitter_gray, image, 2, 3, with_hue), expected);
}

// Unit factors with hue 0, in reversed order, must reproduce every byte exactly; 13 x 51 gray
// covers the same 663 bytes as 13 x 17 RGB.
TEST(ColorJitterIdentity, LeavesBytesUnchangedInEveryProcedure) {
    const Bytes image = random_bytes(13 * 17 * 3, 3);
    for (bool hue_enabled : {false, true}) {
        const ColorJitter p = jitter(1.0f, 1.0f, 1.0f, 0.0f, {3, 2, 1, 0}, hue_enabled);
        EXPECT_EQ(run(augment::color_jitter_staged, image, 13, 17, p), image);
        EXPECT_EQ(run(augment::color_jitter_composed, image, 13, 17, p), image);
        EXPECT_EQ(run(augment::color_jitter_gray, image, 13, 51, p), image);
    }
}

// A shift of 0.5 is half a turn and swaps red and cyan in both directions; a third of a turn takes
// pure red to pure green.
TEST(ColorJitterHue, HalfTurnTurnsRedIntoCyan) {
    const ColorJitter p = jitter(1.0f, 1.0f, 1.0f, 0.5f, {3, 0, 1, 2}, true);
    EXPECT_EQ(run(augment::color_jitter_staged, rgb_pixel(255, 0, 0), 1, 1, p), rgb_pixel(0, 255, 255));
    EXPECT_EQ(run(augment::color_jitter_staged, rgb_pixel(0, 255, 255), 1, 1, p), rgb_pixel(255, 0, 0));
    const ColorJitter third = jitter(1.0f, 1.0f, 1.0f, 1.0f / 3.0f, {3, 0, 1, 2}, true);
    EXPECT_EQ(run(augment::color_jitter_staged, rgb_pixel(255, 0, 0), 1, 1, third), rgb_pixel(0, 255, 0));
}

// All 256 grays as a 16x16 RGB image; shifts include both half turns, tiny ones on either side of
// zero and one just below a half.
TEST(ColorJitterHue, GrayPixelsSurviveAnyShift) {
    Bytes grays;
    for (int v = 0; v < 256; ++v) grays.insert(grays.end(), {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)});
    for (float shift : {-0.5f, -0.3f, -1e-7f, 1e-7f, 0.25f, 0.4999f, 0.5f}) {
        const ColorJitter p = jitter(1.0f, 1.0f, 1.0f, shift, {0, 1, 2, 3}, true);
        EXPECT_EQ(run(augment::color_jitter_staged, grays, 16, 16, p), grays) << "shift " << shift;
    }
}

// A lone HueShift{0} stage with no sums pointer must leave random bytes unchanged.
TEST(ColorJitterHue, ZeroShiftHueOnlyPassLeavesRasterUntouched) {
    Bytes image = random_bytes(9 * 3, 5);
    const Bytes before = image;
    const ColorStage stage = augment::HueShift{0.0f};
    augment::apply_color_stages(image, std::span<const ColorStage>(&stage, 1), nullptr);
    EXPECT_EQ(image, before);
}

TEST(ColorJitterContrast, PullsTowardsTheMeanMeasuredWhereContrastRuns) {
    // Two gray pixels 100 and 200; brightness 2 then contrast 0 (everything becomes the mean).
    const Bytes image{100, 100, 100, 200, 200, 200};
    // Mirrors the float luma mean of a gray image whose per-channel sums all equal each over n
    // pixels, in the same order of operations, so the expected byte matches exactly.
    auto mean_of = [](std::uint64_t each, std::size_t n) {
        const float s = static_cast<float>(each);
        const float count = static_cast<float>(n);
        return ((s * 0.299f) / count + (s * 0.587f) / count) + (s * 0.114f) / count;
    };
    // Contrast 0 leaves only the offset, the mean in Q14; (offset + 8192) >> 14 rounds it to a
    // byte, so a mean of about 227.5 gives 228.
    auto contrast_zero = [](float mean) {
        const std::int32_t offset = static_cast<std::int32_t>(std::round(mean * 16384.0f));
        return static_cast<std::uint8_t>(std::min(255, (offset + 8192) >> 14));
    };
    // Staged, brightness first: the mean of the brightened, saturated image (200 and 255).
    const ColorJitter bright_first = jitter(2.0f, 0.0f, 1.0f, 0.0f, {0, 1, 2, 3}, false);
    const std::uint8_t measured = contrast_zero(mean_of(455, 2));
    EXPECT_EQ(measured, 228);
    EXPECT_EQ(run(augment::color_jitter_staged, image, 1, 2, bright_first), Bytes(6, measured));
    // Staged, contrast first: the mean of the input (150), then doubled.
    const ColorJitter contrast_first = jitter(2.0f, 0.0f, 1.0f, 0.0f, {1, 0, 2, 3}, false);
    // Contrast first turns every pixel into 150, then brightness doubles it to 300, which
    // saturates at 255.
    EXPECT_EQ(run(augment::color_jitter_staged, image, 1, 2, contrast_first), Bytes(6, 255));
    const ColorJitter contrast_only = jitter(1.0f, 0.0f, 1.0f, 0.0f, {1, 0, 2, 3}, false);
    // Contrast alone gives the input mean 150.
    EXPECT_EQ(run(augment::color_jitter_staged, image, 1, 2, contrast_only), Bytes(6, 150));
    // Composed, brightness first: the mean is predicted (2 * 150 = 300) without saturation.
    EXPECT_EQ(run(augment::color_jitter_composed, image, 1, 2, bright_first), Bytes(6, 255));
}

TEST(ColorJitterContrast, StagedMeanFollowsSaturationBeforeIt) {
    // Saturation 0 turns (255, 0, 0) into its luma (76) before contrast 0 measures it.
    const ColorJitter p = jitter(1.0f, 0.0f, 0.0f, 0.0f, {2, 1, 0, 3}, false);
    // Both pixels are pure red, so after saturation 0 every pixel is the same luma and contrast 0
    // keeps it.
    const Bytes image{255, 0, 0, 255, 0, 0};
    const Bytes out = run(augment::color_jitter_staged, image, 1, 2, p);
    EXPECT_EQ(out, Bytes(6, 76));
}

TEST(ColorJitterGray, BarriersOnlyWhenHueIsEnabled) {
    const Bytes image{200, 100};
    // Separate stages: brightness saturates 200 to 255 before contrast measures the mean (227.5).
    const ColorJitter staged = jitter(2.0f, 0.5f, 0.7f, 0.2f, {0, 1, 2, 3}, true);
    // 0.5 * 255 + 0.5 * 227.5 = 241.25 and 0.5 * 200 + 113.75 = 213.75, rounded to 241 and 214;
    // saturation leaves gray unchanged.
    EXPECT_EQ(run(augment::color_jitter_gray, image, 1, 2, staged), (Bytes{241, 214}));
    // Composed gain 1 and offset 150 from the input mean, no intermediate saturation.
    const ColorJitter composed = jitter(2.0f, 0.5f, 0.7f, 0.0f, {0, 1, 2, 3}, false);
    // 200 + 150 = 350 saturates to 255, and 100 + 150 = 250.
    EXPECT_EQ(run(augment::color_jitter_gray, image, 1, 2, composed), (Bytes{255, 250}));
}

// On a single channel, saturation 0 and hue 0.4 leave every byte as it was, with hue enabled or
// not.
TEST(ColorJitterGray, SaturationAndHueAloneDoNothing) {
    const Bytes image = random_bytes(40, 9);
    for (bool hue_enabled : {false, true}) {
        const ColorJitter p = jitter(1.0f, 1.0f, 0.0f, 0.4f, {3, 2, 1, 0}, hue_enabled);
        EXPECT_EQ(run(augment::color_jitter_gray, image, 5, 8, p), image);
    }
}

// 10 bytes match neither 1x3 RGB (9) nor 3x3 gray (9); a height of 2^62 reports overflow rather
// than a mismatch; empty buffers with a zero dimension succeed.
TEST(ColorJitterShapes, RejectMismatchedBuffers) {
    const ColorJitter p = jitter(2.0f, 1.0f, 1.0f, 0.0f, {0, 1, 2, 3}, false);
    Bytes image(10);
    auto rgb = augment::color_jitter_staged(image, 1, 3, p);
    ASSERT_FALSE(rgb.ok());
    EXPECT_EQ(rgb.error().message, "invalid RGB buffer");
    auto composed = augment::color_jitter_composed(image, std::size_t{1} << 62, 8, p);
    ASSERT_FALSE(composed.ok());
    EXPECT_EQ(composed.error().message, "image dimensions overflow");
    auto gray = augment::color_jitter_gray(image, 3, 3, p);
    ASSERT_FALSE(gray.ok());
    EXPECT_EQ(gray.error().message, "invalid raster buffer");
    Bytes empty;
    EXPECT_TRUE(augment::color_jitter_staged(empty, 0, 4, p).ok());
    EXPECT_TRUE(augment::color_jitter_gray(empty, 4, 0, p).ok());
}

// With no stages the pass only reads: each byte is added to the sum of channel i % 3 and the image
// stays unchanged.
TEST(ColorStagesPass, EmptyListWithSumsOnlySums) {
    Bytes image = random_bytes(11 * 3, 21);
    const Bytes before = image;
    ColorSums sums{0, 0, 0};
    augment::apply_color_stages(image, {}, &sums);
    EXPECT_EQ(image, before);
    ColorSums expected{0, 0, 0};
    for (std::size_t i = 0; i < image.size(); ++i) expected[i % 3] += image[i];
    EXPECT_EQ(sums, expected);
}

// The expected sums are taken from the image after the call, so the pass must sum the bytes it
// wrote with the 1.7 scale and -20 offset applied, not the input bytes.
TEST(ColorStagesPass, SumsAreOfTheWrittenBytes) {
    Bytes image = random_bytes(37 * 3, 22);
    const ColorStage stage = augment::quantize_safe_q14(diag(1.7f), -20.0f).value();
    ColorSums sums{0, 0, 0};
    augment::apply_color_stages(image, std::span<const ColorStage>(&stage, 1), &sums);
    ColorSums expected{0, 0, 0};
    for (std::size_t i = 0; i < image.size(); ++i) expected[i % 3] += image[i];
    EXPECT_EQ(sums, expected);
}

namespace {

// One set of jitter parameters for the vector-path comparisons.
struct JitterCase {
    float brightness, contrast, saturation, hue;
    std::array<std::uint8_t, 4> order;
    bool hue_enabled;
};

const JitterCase kJitterCases[] = {
    {1.3f, 0.8f, 1.4f, 0.0f, {0, 1, 2, 3}, false},
    {0.6f, 1.5f, 0.2f, 0.0f, {2, 1, 0, 3}, false},
    {1.0f, 0.0f, 1.0f, 0.0f, {1, 2, 0, 3}, false},
    {1.2f, 0.9f, 1.1f, 0.07f, {3, 1, 0, 2}, true},
    {0.8f, 1.2f, 0.5f, -0.31f, {1, 3, 2, 0}, true},
    {1.0f, 1.0f, 1.0f, 0.45f, {0, 1, 2, 3}, true},
    {1.0f, 1.0f, 3.0f, -0.5f, {2, 3, 1, 0}, true},
    {600.0f, 0.5f, 1.5f, 0.1f, {0, 1, 2, 3}, true},   // double-precision stage in the list
    {1.0f, 300.0f, 0.0f, 0.0f, {1, 0, 2, 3}, false},  // double-precision contrast and composition
};

}  // namespace

// Every odd size with RGB and gray random inputs, each case through all three procedures; labels
// carry only size, brightness and hue.
TEST(ColorVectorPaths, ProceduresMatchScalarReference) {
    for (const auto& size : pixel_test::odd_sizes()) {
        const Bytes rgb = random_bytes(size.height * size.width * 3, 31);
        const Bytes gray = random_bytes(size.height * size.width, 32);
        for (const JitterCase& c : kJitterCases) {
            const ColorJitter p = jitter(c.brightness, c.contrast, c.saturation, c.hue, c.order, c.hue_enabled);
            const std::string label = std::to_string(size.height) + "x" + std::to_string(size.width) +
                                      " b" + std::to_string(c.brightness) + " h" + std::to_string(c.hue);
            pixel_test::expect_vector_matches_scalar<Bytes>(
                [&] { return run(augment::color_jitter_staged, rgb, size.height, size.width, p); }, "staged " + label);
            pixel_test::expect_vector_matches_scalar<Bytes>(
                [&] { return run(augment::color_jitter_composed, rgb, size.height, size.width, p); },
                "composed " + label);
            pixel_test::expect_vector_matches_scalar<Bytes>(
                [&] { return run(augment::color_jitter_gray, gray, size.height, size.width, p); }, "gray " + label);
        }
    }
}

TEST(ColorVectorPaths, StageListsWithSumsMatchScalarReference) {
    const Bytes rgb = random_bytes(101 * 3, 41);
    const std::vector<ColorStage> stages = {
        augment::quantize_safe_q14(augment::saturation_matrix(1.8f), 3.0f).value(),
        augment::HueShift{0.2f},
        augment::quantize_safe_q14(diag(0.9f), 12.0f).value(),
    };
    using Result = std::pair<Bytes, ColorSums>;
    // Prefixes of 0 to 3 stages: saturation 1.8 with offset 3, a hue shift, and a uniform 0.9
    // scale with offset 12, with sums collected alongside the bytes.
    for (std::size_t count = 0; count <= stages.size(); ++count) {
        pixel_test::expect_vector_matches_scalar<Result>(
            [&] {
                Result r{rgb, {0, 0, 0}};
                augment::apply_color_stages(r.first, std::span<const ColorStage>(stages.data(), count), &r.second);
                return r;
            },
            "stage list of " + std::to_string(count));
    }
}

TEST(ColorVectorPaths, HueShiftMatchesScalarOnEveryColour) {
    // All 2^24 colours for one shift, so every rounding corner of the hue arithmetic
    // is visited; every other colour level for further shifts.
    auto colours = [](unsigned step) {
        Bytes out;
        for (unsigned r = 0; r < 256; r += step) {
            for (unsigned g = 0; g < 256; g += step) {
                for (unsigned b = 0; b < 256; b += step) {
                    out.insert(out.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
                }
            }
        }
        return out;
    };
    const Bytes all = colours(1);
    const Bytes half = colours(3);
    // Every colour for shift 0.37; the two half turns and -0.1 on the reduced set.
    const std::pair<float, const Bytes*> cases[] = {{0.37f, &all}, {-0.5f, &half}, {0.5f, &half}, {-0.1f, &half}};
    for (const auto& [shift, input] : cases) {
        const ColorStage stage = augment::HueShift{shift};
        pixel_test::expect_vector_matches_scalar<Bytes>(
            [&] {
                Bytes out = *input;
                augment::apply_color_stages(out, std::span<const ColorStage>(&stage, 1), nullptr);
                return out;
            },
            "hue " + std::to_string(shift));
    }
}

TEST(ColorVectorPaths, Q14StagesMatchScalarOnEveryColour) {
    // Maps whose coefficients fit in i16 or not (the edges -32768 and 32767
    // included), diagonal or full, with offset + 8192 in i16 or not, and whose outputs do or do not reach below
    // 0 and above 255 (and past the i16 range, which the final packs to bytes
    // would not saturate correctly): alone on all 2^24 colours, and before a
    // hue stage (which reads the clamped lanes directly) on every third colour
    // level.
    Bytes all, third;
    // 3 bytes for each of the 2^24 colours.
    all.reserve(3u << 24);
    // The top, middle and low bytes of v give r, g and b, so all holds every colour once; third
    // keeps those whose channels are all multiples of 3.
    for (unsigned v = 0; v < (1u << 24); ++v) {
        const std::uint8_t r = std::uint8_t(v >> 16), g = std::uint8_t(v >> 8), b = std::uint8_t(v);
        all.insert(all.end(), {r, g, b});
        if (r % 3 == 0 && g % 3 == 0 && b % 3 == 0) third.insert(third.end(), {r, g, b});
    }
    // Builds a Q14 matrix directly so exact coefficients and offsets, including ones past the i16
    // range, can be set.
    auto matrix = [](std::array<std::int32_t, 9> c, std::int32_t offset) {
        augment::Q14Matrix q;
        q.coefficients = c;
        q.offset = offset;
        return q;
    };
    // The rounded-offset pairs sit on the i16 edges of offset + 8192: 24575 + 8192 = 32767 against
    // 24576 + 8192 = 32768, and -40960 + 8192 = -32768 against -40961 + 8192 = -32769.
    const std::pair<const char*, augment::Q14Matrix> cases[] = {
        {"diagonal within bytes", matrix({13107, 0, 0, 0, 13107, 0, 0, 0, 13107}, 0)},
        {"diagonal above 255", matrix({19661, 0, 0, 0, 19661, 0, 0, 0, 19661}, 0)},
        {"diagonal below 0", matrix({13107, 0, 0, 0, 13107, 0, 0, 0, 13107}, -400000)},
        {"diagonal both ways", matrix({19661, 0, 0, 0, 19661, 0, 0, 0, 19661}, -500000)},
        {"diagonal at the i16 edges", matrix({32767, 0, 0, 0, -32768, 0, 0, 0, 32767}, 3000000)},
        {"diagonal past i16", matrix({32768, 0, 0, 0, 40000, 0, 0, 0, -32769}, 100)},
        {"diagonal just past i16", matrix({32768, 0, 0, 0, 32768, 0, 0, 0, 32768}, -1000000)},
        {"saturation", augment::quantize_safe_q14(augment::saturation_matrix(1.2f), 0.0f).value()},
        {"desaturation", augment::quantize_safe_q14(augment::saturation_matrix(0.8f), 0.0f).value()},
        {"full at the i16 edges", matrix({32767, -32768, 100, -5, 32767, -32768, 0, 1, -1}, 12345)},
        {"full past i16", matrix({40000, -20000, 3, 0, 16384, 0, -33000, 0, 60000}, -77)},
        {"full just past i16", matrix({-32769, 20000, 16384, 0, 16384, 0, 0, 0, 16384}, 4000000)},
        {"full within bytes", matrix({5000, 5000, 5000, 1, 2, 3, 0, 0, 16000}, 2000)},
        {"full, rounded offset at i16 max", matrix({8000, 8000, 400, -3000, 16384, 0, 100, 200, 300}, 24575)},
        {"full, rounded offset past i16 max", matrix({8000, 8000, 400, -3000, 16384, 0, 100, 200, 300}, 24576)},
        {"full, rounded offset at i16 min", matrix({20000, 8000, 400, -3000, 30000, 0, 100, 200, 32000}, -40960)},
        {"full, rounded offset past i16 min", matrix({20000, 8000, 400, -3000, 30000, 0, 100, 200, 32000}, -40961)},
        {"full, large rounded offset", matrix({20000, -8000, 400, -3000, 30000, 0, 100, -200, 32000}, -3000000)},
        {"diagonal beyond i16 outputs", matrix({4000000, 0, 0, 0, -4000000, 0, 0, 0, 4000000}, 0)},
        {"full beyond i16 outputs", matrix({3000000, -3000000, 2000000, 0, 0, 8000000, -8000000, 1, 0}, 0)},
    };
    for (const auto& [name, q] : cases) {
        // Every hand-built map must still pass the accumulator bound, so only maps a Q14 stage can
        // hold are exercised.
        ASSERT_TRUE(augment::q14_accumulator_fits(q.coefficients, q.offset)) << name;
        for (const bool with_hue : {false, true}) {
            // Each map runs alone on every colour, then followed by HueShift{0.13} on the reduced
            // set.
            std::vector<ColorStage> stages = {q};
            if (with_hue) stages.push_back(augment::HueShift{0.13f});
            pixel_test::expect_vector_matches_scalar<Bytes>(
                [&] {
                    Bytes out = with_hue ? third : all;
                    augment::apply_color_stages(out, stages, nullptr);
                    return out;
                },
                std::string(name) + (with_hue ? " then hue" : ""));
        }
    }
}
