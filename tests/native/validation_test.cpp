/*
 * Tests the rules `compile_one` applies to each transform spec and the plans it builds from
 * accepted specs. Every rule case starts from `planner_test::valid_spec(tag)` and changes a few
 * fields through `edit`. A case that breaks two rules at once pins which message wins, so the
 * table records both the rules and the order in which they are checked. The cases run as one
 * parameterized suite, followed by tests of the spec-to-plan conversions and of each shared
 * validator (dimensions, probability, ranges, value counts, fill expansion, pad axes) called
 * directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "plan/gaussian_kernel.hpp"
#include "plan/validation.hpp"
#include "planner_specs.hpp"

using namespace augment;
using planner_test::valid_spec;

namespace {

// NaN and infinity are used to show that every float check also rejects non-finite input.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The largest side that passes the backend limit; `kU32Max + 1` is the smallest side that fails
// it.
constexpr std::uint64_t kU32Max = 4294967295ULL;

const std::string kProbability = "probability must be in [0, 1]";
const std::string kPositive = "dimensions must be positive";
const std::string kBackend = "dimensions exceed the native backend limit";
const std::string kOverflow = "image dimensions overflow";
const std::string kFill = "fill requires one or three values";
// Default-constructed; `expect_status` and the rule test treat an empty expected message as "must
// be accepted".
const std::string kOk;

// A failure must be of the "invalid" kind and carry exactly the expected text. `ASSERT_FALSE`
// returns only from this helper, so the calling loop keeps running the remaining cases.
void expect_status(const Status& status, const std::string& expected) {
    if (expected.empty()) {
        EXPECT_TRUE(status.ok()) << status.error().message;
    } else {
        ASSERT_FALSE(status.ok()) << "expected: " << expected;
        EXPECT_TRUE(status.error().is_invalid());
        EXPECT_EQ(status.error().message, expected);
    }
}

// ---------------------------------------------------------------------------------------------
// compile_one: every rule and the order in which rules are tested.

template <class T>
TransformSpec edit(std::size_t tag, std::function<void(T&)> change) {
    // `std::get<T>` throws `bad_variant_access` unless `valid_spec(tag)` holds the alternative
    // `T`, so each tag must be paired with its own spec type.
    TransformSpec spec = valid_spec(tag);
    change(std::get<T>(spec));
    return spec;
}

struct RuleCase {
    std::string name;
    TransformSpec spec;
    std::string expected;  // empty: accepted
};

// Case names become gtest test names through the instantiation's name generator, so each must be
// unique and made only of letters, digits and underscores.
std::vector<RuleCase> rule_cases() {
    using namespace spec;
    std::vector<RuleCase> cases;
    auto add = [&cases](std::string name, TransformSpec spec, std::string expected) {
        cases.push_back({std::move(name), std::move(spec), std::move(expected)});
    };

    // Every transform gets the same probability cases. The bounds are inclusive, -0.0 counts as
    // zero, and the float just above 1, negatives, NaN and infinity are all rejected.
    for (std::size_t tag = 0; tag < kTransformCount; ++tag) {
        const std::string name(kTransformNames[tag]);
        add(name + "Valid", valid_spec(tag), kOk);
        add(name + "ProbabilityZero", planner_test::with_p(valid_spec(tag), 0.0f), kOk);
        add(name + "ProbabilityNegativeZero", planner_test::with_p(valid_spec(tag), -0.0f), kOk);
        add(name + "ProbabilityOne", planner_test::with_p(valid_spec(tag), 1.0f), kOk);
        add(name + "ProbabilityAboveOne", planner_test::with_p(valid_spec(tag), std::nextafter(1.0f, 2.0f)),
            kProbability);
        add(name + "ProbabilityNegative", planner_test::with_p(valid_spec(tag), -0.1f), kProbability);
        add(name + "ProbabilityNaN", planner_test::with_p(valid_spec(tag), kNaN), kProbability);
        add(name + "ProbabilityInfinite", planner_test::with_p(valid_spec(tag), kInf), kProbability);
    }

    // Resize: dimensions before probability.
    add("ResizeHeightZeroBeforeProbability", edit<Resize>(kResize, [](auto& s) { s.height = 0; s.p = 2.0f; }),
        kPositive);
    // Dimension checks run in this order: positive sides, then the backend side limit, then
    // overflow of the image size, then probability.
    add("ResizeWidthZero", edit<Resize>(kResize, [](auto& s) { s.width = 0; }), kPositive);
    add("ResizeHeightBeyondBackend", edit<Resize>(kResize, [](auto& s) { s.height = kU32Max + 1; }), kBackend);
    // A zero width is reported even though the height also exceeds the backend limit, so
    // positivity is checked before the limit.
    add("ResizeZeroBeforeBackendLimit",
        edit<Resize>(kResize, [](auto& s) { s.height = kU32Max + 1; s.width = 0; }), kPositive);
    // kU32Max squared still fits in 64 bits, but multiplied by three it does not, so two maximal
    // sides are rejected as overflow. The exact boundary is pinned in the `ValidateDimensions`
    // test.
    add("ResizeLargestSides", edit<Resize>(kResize, [](auto& s) { s.height = kU32Max; s.width = kU32Max; }),
        kOverflow);
    add("ResizeOverflowBeforeProbability",
        edit<Resize>(kResize, [](auto& s) { s.height = kU32Max; s.width = kU32Max; s.p = kNaN; }), kOverflow);

    // A zero `max_size` wins over the bad probability.
    add("LongestMaxSizeZero", edit<LongestMaxSize>(kLongestMaxSize, [](auto& s) { s.max_size = 0; s.p = 2.0f; }),
        kPositive);
    add("LongestMaxSizeBackendLimit",
        edit<LongestMaxSize>(kLongestMaxSize, [](auto& s) { s.max_size = kU32Max + 1; }), kBackend);
    // A single side of `kU32Max` has no product to overflow, so it is accepted.
    add("LongestMaxSizeLargestAccepted", edit<LongestMaxSize>(kLongestMaxSize, [](auto& s) { s.max_size = kU32Max; }),
        kOk);

    // Crop sizes follow the same dimension rules as `Resize`, and they too are checked before the
    // probability.
    add("RandomCropZeroBeforeProbability",
        edit<RandomCrop>(kRandomCrop, [](auto& s) { s.width = 0; s.p = -1.0f; }), kPositive);
    add("CenterCropBackendLimit", edit<CenterCrop>(kCenterCrop, [](auto& s) { s.width = kU32Max + 1; }), kBackend);
    add("CenterCropZeroBeforeProbability",
        edit<CenterCrop>(kCenterCrop, [](auto& s) { s.height = 0; s.p = 3.0f; }), kPositive);

    // RandomResizedCrop: dimensions, scale, ratio, probability.
    const std::string scale_msg = "scale must be an ordered finite positive range at most 1";
    const std::string ratio_msg = "ratio must be an ordered finite positive range";
    // A zero height wins over the out-of-range scale, so dimensions come first for this transform.
    add("RandomResizedCropDimensionsFirst", edit<RandomResizedCrop>(kRandomResizedCrop, [](auto& s) {
            s.height = 0; s.scale = {0.5f, 1.5f};
        }), kPositive);
    // Scale ranges are capped at 1 and must be strictly positive, so both 1.5 and a zero low end
    // fail.
    add("RandomResizedCropScaleAboveOne",
        edit<RandomResizedCrop>(kRandomResizedCrop, [](auto& s) { s.scale = {0.5f, 1.5f}; }), scale_msg);
    add("RandomResizedCropScaleZero",
        edit<RandomResizedCrop>(kRandomResizedCrop, [](auto& s) { s.scale = {0.0f, 1.0f}; }), scale_msg);
    add("RandomResizedCropScaleUnordered",
        edit<RandomResizedCrop>(kRandomResizedCrop, [](auto& s) { s.scale = {0.5f, 0.4f}; }), scale_msg);
    // A positive subnormal low end counts as positive.
    add("RandomResizedCropScaleSubnormalLow",
        edit<RandomResizedCrop>(kRandomResizedCrop, [](auto& s) { s.scale = {1e-40f, 1.0f}; }), kOk);
    // With scale and ratio both broken, the scale message wins.
    add("RandomResizedCropScaleBeforeRatio", edit<RandomResizedCrop>(kRandomResizedCrop, [](auto& s) {
            s.scale = {0.5f, 1.5f}; s.ratio = {2.0f, 1.0f};
        }), scale_msg);
    add("RandomResizedCropRatioUnordered",
        edit<RandomResizedCrop>(kRandomResizedCrop, [](auto& s) { s.ratio = {0.75f, 0.5f}; }), ratio_msg);
    // Ratio ranges must be finite but have no upper bound, as the accepted {2, 5} case shows.
    add("RandomResizedCropRatioInfinite",
        edit<RandomResizedCrop>(kRandomResizedCrop, [](auto& s) { s.ratio = {0.5f, kInf}; }), ratio_msg);
    add("RandomResizedCropRatioAboveOne",
        edit<RandomResizedCrop>(kRandomResizedCrop, [](auto& s) { s.ratio = {2.0f, 5.0f}; }), kOk);
    // A NaN ratio is reported even though the probability is also out of range.
    add("RandomResizedCropRatioBeforeProbability",
        edit<RandomResizedCrop>(kRandomResizedCrop, [](auto& s) { s.ratio = {kNaN, 1.0f}; s.p = 2.0f; }),
        ratio_msg);

    // Both ends of the byte range are valid thresholds.
    add("SolarizeThresholdZero", edit<Solarize>(kSolarize, [](auto& s) { s.threshold = 0; }), kOk);
    add("SolarizeThresholdMax", edit<Solarize>(kSolarize, [](auto& s) { s.threshold = 255; }), kOk);

    // PadIfNeeded: height axis, width axis, probability, fill.
    const std::string pad_height = "PadIfNeeded height requires exactly one positive minimum or divisor";
    const std::string pad_width = "PadIfNeeded width requires exactly one positive minimum or divisor";
    // The baseline spec already sets `min_height`, so adding a divisor gives the height axis both
    // settings and breaks the "exactly one" rule.
    add("PadIfNeededHeightBoth",
        edit<PadIfNeeded>(kPadIfNeeded, [](auto& s) { s.pad_height_divisor = 32; }), pad_height);
    add("PadIfNeededHeightNeither", edit<PadIfNeeded>(kPadIfNeeded, [](auto& s) { s.min_height.reset(); }),
        pad_height);
    // A minimum of zero fails the same rule as a missing or duplicated setting, and so does a zero
    // divisor.
    add("PadIfNeededHeightMinimumZero", edit<PadIfNeeded>(kPadIfNeeded, [](auto& s) { s.min_height = 0; }),
        pad_height);
    add("PadIfNeededHeightDivisorZero", edit<PadIfNeeded>(kPadIfNeeded, [](auto& s) {
            s.min_height.reset(); s.pad_height_divisor = 0;
        }), pad_height);
    // Each axis can use a divisor instead of a minimum.
    add("PadIfNeededWidthDivisorOnly", edit<PadIfNeeded>(kPadIfNeeded, [](auto& s) {
            s.min_width.reset(); s.pad_width_divisor = 32;
        }), kOk);
    add("PadIfNeededWidthBoth", edit<PadIfNeeded>(kPadIfNeeded, [](auto& s) { s.pad_width_divisor = 2; }),
        pad_width);
    // With neither axis set, the height message wins, so height is checked before width.
    add("PadIfNeededHeightBeforeWidth", edit<PadIfNeeded>(kPadIfNeeded, [](auto& s) {
            s.min_height.reset(); s.min_width.reset();
        }), pad_height);
    // Both axes come before the probability.
    add("PadIfNeededWidthBeforeProbability",
        edit<PadIfNeeded>(kPadIfNeeded, [](auto& s) { s.min_width = 0; s.p = 2.0f; }), pad_width);
    // For every transform with a fill, the probability is checked before the fill, so the cleared
    // fill goes unreported here.
    add("PadIfNeededProbabilityBeforeFill",
        edit<PadIfNeeded>(kPadIfNeeded, [](auto& s) { s.fill.clear(); s.p = 2.0f; }), kProbability);
    // The fill must hold one value or three; zero, two or four values are rejected.
    add("PadIfNeededFillEmpty", edit<PadIfNeeded>(kPadIfNeeded, [](auto& s) { s.fill.clear(); }), kFill);
    add("PadIfNeededFillTwo", edit<PadIfNeeded>(kPadIfNeeded, [](auto& s) { s.fill = {1, 2}; }), kFill);
    add("PadIfNeededFillFour", edit<PadIfNeeded>(kPadIfNeeded, [](auto& s) { s.fill = {1, 2, 3, 4}; }), kFill);
    add("PadIfNeededFillThree", edit<PadIfNeeded>(kPadIfNeeded, [](auto& s) { s.fill = {1, 2, 3}; }), kOk);

    // CoarseDropout: holes, hole height, hole width, probability, fill.
    const std::string holes = "CoarseDropout num_holes_range must be an ordered positive range";
    const std::string height_count = "CoarseDropout hole_height_range must be an ordered positive range";
    const std::string height_fraction =
        "CoarseDropout hole_height_range must be an ordered finite positive range at most 1";
    const std::string width_count = "CoarseDropout hole_width_range must be an ordered positive range";
    const std::string width_fraction =
        "CoarseDropout hole_width_range must be an ordered finite positive range at most 1";
    // Each helper sets the unit and fills only the matching member of `DropoutSize`, leaving the
    // other at its default.
    auto fraction = [](float low, float high) {
        DropoutSize size;
        size.unit = DropoutSize::Unit::Fraction;
        size.fraction = {low, high};
        return size;
    };
    auto pixels = [](std::uint64_t low, std::uint64_t high) {
        DropoutSize size;
        size.unit = DropoutSize::Unit::Pixels;
        size.pixels = {low, high};
        return size;
    };
    // The hole count must be at least 1 and ordered; {1, 1} is a valid single-hole range.
    add("CoarseDropoutHolesZero",
        edit<CoarseDropout>(kCoarseDropout, [](auto& s) { s.num_holes_range = {0, 2}; }), holes);
    add("CoarseDropoutHolesUnordered",
        edit<CoarseDropout>(kCoarseDropout, [](auto& s) { s.num_holes_range = {3, 2}; }), holes);
    add("CoarseDropoutHolesSingle",
        edit<CoarseDropout>(kCoarseDropout, [](auto& s) { s.num_holes_range = {1, 1}; }), kOk);
    // Zero holes win over the zero-pixel height, so the hole count is checked first.
    add("CoarseDropoutHolesBeforeHeight", edit<CoarseDropout>(kCoarseDropout, [&](auto& s) {
            s.num_holes_range = {0, 0}; s.hole_height_range = pixels(0, 4);
        }), holes);
    // The message depends on the unit. Pixel ranges get the "ordered positive range" wording, and
    // fraction ranges get the "finite positive at most 1" wording.
    add("CoarseDropoutPixelHeightZero",
        edit<CoarseDropout>(kCoarseDropout, [&](auto& s) { s.hole_height_range = pixels(0, 4); }), height_count);
    add("CoarseDropoutFractionHeight",
        edit<CoarseDropout>(kCoarseDropout, [&](auto& s) { s.hole_height_range = fraction(0.1f, 1.0f); }), kOk);
    add("CoarseDropoutFractionHeightAboveOne",
        edit<CoarseDropout>(kCoarseDropout, [&](auto& s) { s.hole_height_range = fraction(0.2f, 1.2f); }),
        height_fraction);
    // A broken height is reported before a broken width.
    add("CoarseDropoutHeightBeforeWidth", edit<CoarseDropout>(kCoarseDropout, [&](auto& s) {
            s.hole_height_range = fraction(0.0f, 0.5f); s.hole_width_range = pixels(0, 0);
        }), height_fraction);
    add("CoarseDropoutFractionWidthZero",
        edit<CoarseDropout>(kCoarseDropout, [&](auto& s) { s.hole_width_range = fraction(0.0f, 0.5f); }),
        width_fraction);
    // Pixel ranges must be ordered; {5, 4} fails.
    add("CoarseDropoutPixelWidthUnordered",
        edit<CoarseDropout>(kCoarseDropout, [&](auto& s) { s.hole_width_range = pixels(5, 4); }), width_count);
    // The NaN probability is masked by the unordered width.
    add("CoarseDropoutWidthBeforeProbability", edit<CoarseDropout>(kCoarseDropout, [&](auto& s) {
            s.hole_width_range = pixels(5, 4); s.p = kNaN;
        }), width_count);
    // Probability is checked before fill, as for `PadIfNeeded`.
    add("CoarseDropoutProbabilityBeforeFill",
        edit<CoarseDropout>(kCoarseDropout, [](auto& s) { s.fill = {}; s.p = 2.0f; }), kProbability);
    add("CoarseDropoutFillTwo", edit<CoarseDropout>(kCoarseDropout, [](auto& s) { s.fill = {1, 2}; }), kFill);

    // ColorJitter: brightness, contrast, saturation, hue, probability.
    const std::string hue = "ColorJitter hue must be an ordered finite range in [-0.5, 0.5]";
    // The brightness, contrast and saturation ranges must be non-negative, finite and ordered;
    // each has its own message.
    add("ColorJitterBrightnessNegative",
        edit<ColorJitter>(kColorJitter, [](auto& s) { s.brightness = {-0.1f, 1.0f}; }),
        "ColorJitter brightness must be an ordered finite non-negative range");
    // -0.0 passes as a non-negative low end.
    add("ColorJitterBrightnessNegativeZero",
        edit<ColorJitter>(kColorJitter, [](auto& s) { s.brightness = {-0.0f, 1.0f}; }), kOk);
    // The unordered brightness masks the negative contrast, so brightness is checked before
    // contrast.
    add("ColorJitterBrightnessBeforeContrast", edit<ColorJitter>(kColorJitter, [](auto& s) {
            s.brightness = {1.0f, 0.0f}; s.contrast = {-1.0f, 0.0f};
        }), "ColorJitter brightness must be an ordered finite non-negative range");
    add("ColorJitterContrastUnordered",
        edit<ColorJitter>(kColorJitter, [](auto& s) { s.contrast = {1.0f, 0.5f}; }),
        "ColorJitter contrast must be an ordered finite non-negative range");
    add("ColorJitterSaturationInfinite",
        edit<ColorJitter>(kColorJitter, [](auto& s) { s.saturation = {0.0f, kInf}; }),
        "ColorJitter saturation must be an ordered finite non-negative range");
    // A NaN saturation is reported before the hue that lies outside its interval.
    add("ColorJitterSaturationBeforeHue", edit<ColorJitter>(kColorJitter, [](auto& s) {
            s.saturation = {kNaN, 0.0f}; s.hue = {1.0f, 2.0f};
        }), "ColorJitter saturation must be an ordered finite non-negative range");
    // The hue bounds -0.5 and 0.5 are inclusive; the float just above 0.5 is rejected.
    add("ColorJitterHueFullRange", edit<ColorJitter>(kColorJitter, [](auto& s) { s.hue = {-0.5f, 0.5f}; }), kOk);
    add("ColorJitterHueBelow", edit<ColorJitter>(kColorJitter, [](auto& s) { s.hue = {-0.6f, 0.0f}; }), hue);
    add("ColorJitterHueAbove",
        edit<ColorJitter>(kColorJitter, [](auto& s) { s.hue = {0.0f, std::nextafter(0.5f, 1.0f)}; }), hue);
    add("ColorJitterHueUnordered", edit<ColorJitter>(kColorJitter, [](auto& s) { s.hue = {0.2f, 0.1f}; }), hue);
    add("ColorJitterHueNaN", edit<ColorJitter>(kColorJitter, [](auto& s) { s.hue = {kNaN, 0.1f}; }), hue);
    // The hue is checked before the probability.
    add("ColorJitterHueBeforeProbability",
        edit<ColorJitter>(kColorJitter, [](auto& s) { s.hue = {0.0f, 1.0f}; s.p = 2.0f; }), hue);

    // Affine: degrees, translate, scale, shear, probability, fill.
    const std::string degrees = "Affine degrees must be a finite ordered range";
    const std::string translate = "Affine translate values must be finite and in [0, 1]";
    const std::string scale = "Affine scale must be a finite ordered positive range";
    const std::string shear = "Affine shear must contain finite ordered ranges within (-90, 90)";
    // Degrees must be finite and ordered but have no bounds.
    add("AffineDegreesUnordered", edit<Affine>(kAffine, [](auto& s) { s.degrees = {10.0f, -10.0f}; }), degrees);
    add("AffineDegreesInfinite", edit<Affine>(kAffine, [](auto& s) { s.degrees = {0.0f, kInf}; }), degrees);
    add("AffineDegreesBeforeTranslate", edit<Affine>(kAffine, [](auto& s) {
            s.degrees = {kNaN, 0.0f}; s.translate = {2.0f, 0.0f};
        }), degrees);
    // The translate values are two separate fractions rather than a low/high pair, so their order
    // does not matter; each must be finite and lie in [0, 1].
    add("AffineTranslateUnorderedIsFine", edit<Affine>(kAffine, [](auto& s) { s.translate = {0.3f, 0.1f}; }), kOk);
    add("AffineTranslateBounds", edit<Affine>(kAffine, [](auto& s) { s.translate = {0.0f, 1.0f}; }), kOk);
    add("AffineTranslateAboveOne", edit<Affine>(kAffine, [](auto& s) { s.translate = {1.1f, 0.0f}; }), translate);
    add("AffineTranslateNegative", edit<Affine>(kAffine, [](auto& s) { s.translate = {0.0f, -0.1f}; }), translate);
    add("AffineTranslateNaN", edit<Affine>(kAffine, [](auto& s) { s.translate = {kNaN, 0.0f}; }), translate);
    // An infinite translate masks the zero scale, so translate is checked before scale.
    add("AffineTranslateBeforeScale", edit<Affine>(kAffine, [](auto& s) {
            s.translate = {kInf, 0.0f}; s.scale = {0.0f, 1.0f};
        }), translate);
    // The scale must be strictly positive and ordered, with no upper limit.
    add("AffineScaleZero", edit<Affine>(kAffine, [](auto& s) { s.scale = {0.0f, 1.0f}; }), scale);
    add("AffineScaleUnordered", edit<Affine>(kAffine, [](auto& s) { s.scale = {2.0f, 1.0f}; }), scale);
    add("AffineScaleAboveOne", edit<Affine>(kAffine, [](auto& s) { s.scale = {0.5f, 3.0f}; }), kOk);
    // The negative scale masks the shear that touches -90, so scale is checked before shear.
    add("AffineScaleBeforeShear", edit<Affine>(kAffine, [](auto& s) {
            s.scale = {-1.0f, 1.0f}; s.shear[0] = {-90.0f, 0.0f};
        }), scale);
    // The shear bounds are exclusive: -90 fails while -89.9 passes. The message covers both shear
    // ranges, so a fault in either axis produces it.
    add("AffineShearNinetyExcluded", edit<Affine>(kAffine, [](auto& s) { s.shear[0] = {-90.0f, 0.0f}; }), shear);
    add("AffineShearYUnordered", edit<Affine>(kAffine, [](auto& s) { s.shear[1] = {10.0f, 5.0f}; }), shear);
    add("AffineShearYNaN", edit<Affine>(kAffine, [](auto& s) { s.shear[1] = {0.0f, kNaN}; }), shear);
    add("AffineShearNearNinety", edit<Affine>(kAffine, [](auto& s) { s.shear[0] = {-89.9f, 89.9f}; }), kOk);
    // The shear is checked before the probability, which comes before the fill.
    add("AffineShearBeforeProbability",
        edit<Affine>(kAffine, [](auto& s) { s.shear[1] = {0.0f, 90.0f}; s.p = 2.0f; }), shear);
    add("AffineProbabilityBeforeFill", edit<Affine>(kAffine, [](auto& s) { s.fill = {}; s.p = 2.0f; }),
        kProbability);
    add("AffineFillTwo", edit<Affine>(kAffine, [](auto& s) { s.fill = {0, 0}; }), kFill);

    // Rotation degrees follow the same finite-ordered rule as the `Affine` degrees. After them
    // come probability, then fill.
    const std::string rotation = "RandomRotation degrees must be a finite ordered range";
    add("RandomRotationDegreesUnordered",
        edit<RandomRotation>(kRandomRotation, [](auto& s) { s.degrees = {5.0f, 1.0f}; }), rotation);
    add("RandomRotationDegreesBeforeProbability",
        edit<RandomRotation>(kRandomRotation, [](auto& s) { s.degrees = {kNaN, 1.0f}; s.p = 2.0f; }), rotation);
    add("RandomRotationProbabilityBeforeFill",
        edit<RandomRotation>(kRandomRotation, [](auto& s) { s.fill = {}; s.p = -1.0f; }), kProbability);
    add("RandomRotationFillEmpty", edit<RandomRotation>(kRandomRotation, [](auto& s) { s.fill = {}; }), kFill);

    // The mean may be negative but must be ordered and finite.
    add("GaussianNoiseMeanUnordered",
        edit<GaussianNoise>(kGaussianNoise, [](auto& s) { s.mean = {1.0f, 0.0f}; }),
        "GaussianNoise mean must be an ordered finite range");
    add("GaussianNoiseMeanNegative",
        edit<GaussianNoise>(kGaussianNoise, [](auto& s) { s.mean = {-5.0f, 5.0f}; }), kOk);
    // An infinite mean masks the negative std, so the mean is checked first.
    add("GaussianNoiseMeanBeforeStd",
        edit<GaussianNoise>(kGaussianNoise, [](auto& s) { s.mean = {kInf, kInf}; s.std = {-1.0f, 0.0f}; }),
        "GaussianNoise mean must be an ordered finite range");
    // The std must be non-negative; an unordered std is reported before the probability.
    add("GaussianNoiseStdNegative",
        edit<GaussianNoise>(kGaussianNoise, [](auto& s) { s.std = {-1.0f, 1.0f}; }),
        "GaussianNoise std must be an ordered finite non-negative range");
    add("GaussianNoiseStdBeforeProbability",
        edit<GaussianNoise>(kGaussianNoise, [](auto& s) { s.std = {2.0f, 1.0f}; s.p = 2.0f; }),
        "GaussianNoise std must be an ordered finite non-negative range");

    // Alpha goes through two checks. The range check (ordered, finite, non-negative) reports a
    // negative end, and a second check with `alpha_values` reports values above 1.
    const std::string alpha_values = "Sharpen alpha values must be in [0, 1]";
    add("SharpenAlphaNegative", edit<Sharpen>(kSharpen, [](auto& s) { s.alpha = {-0.1f, 0.5f}; }),
        "Sharpen alpha must be an ordered finite non-negative range");
    add("SharpenAlphaAboveOne", edit<Sharpen>(kSharpen, [](auto& s) { s.alpha = {0.5f, 1.5f}; }), alpha_values);
    add("SharpenAlphaFull", edit<Sharpen>(kSharpen, [](auto& s) { s.alpha = {0.0f, 1.0f}; }), kOk);
    // An alpha above 1 masks the unordered lightness, so alpha is checked first.
    add("SharpenAlphaBeforeLightness",
        edit<Sharpen>(kSharpen, [](auto& s) { s.alpha = {0.5f, 1.5f}; s.lightness = {2.0f, 1.0f}; }), alpha_values);
    add("SharpenLightnessUnordered", edit<Sharpen>(kSharpen, [](auto& s) { s.lightness = {2.0f, 1.0f}; }),
        "Sharpen lightness must be an ordered finite non-negative range");
    // Lightness has no upper limit.
    add("SharpenLightnessLarge", edit<Sharpen>(kSharpen, [](auto& s) { s.lightness = {0.0f, 50.0f}; }), kOk);
    add("SharpenLightnessBeforeProbability",
        edit<Sharpen>(kSharpen, [](auto& s) { s.lightness = {kNaN, 1.0f}; s.p = 2.0f; }),
        "Sharpen lightness must be an ordered finite non-negative range");

    // The upper bound 0.5 is excluded, and the range check runs before this value check: a
    // negative end gets the range message.
    const std::string perspective = "Perspective scale values must be in [0, 0.5)";
    add("PerspectiveScaleHalf", edit<Perspective>(kPerspective, [](auto& s) { s.scale = {0.0f, 0.5f}; }),
        perspective);
    add("PerspectiveScaleJustBelowHalf",
        edit<Perspective>(kPerspective, [](auto& s) { s.scale = {0.0f, 0.49f}; }), kOk);
    add("PerspectiveScaleNegative", edit<Perspective>(kPerspective, [](auto& s) { s.scale = {-0.1f, 0.2f}; }),
        "Perspective scale must be an ordered finite non-negative range");
    // 0.7 is ordered and finite, so it fails the value check, which still comes before the
    // probability.
    add("PerspectiveScaleBeforeProbability",
        edit<Perspective>(kPerspective, [](auto& s) { s.scale = {0.0f, 0.7f}; s.p = 2.0f; }), perspective);
    add("PerspectiveFillTwo", edit<Perspective>(kPerspective, [](auto& s) { s.fill = {9, 9}; }), kFill);

    const std::string steps = "GridDistortion num_steps must be positive";
    const std::string limit_range = "GridDistortion distort_limit must be an ordered finite range";
    const std::string limit_values = "GridDistortion distort_limit values must be within (-1, 1)";
    // A zero step count masks the unordered limit, so `num_steps` is checked first.
    add("GridDistortionStepsZero", edit<GridDistortion>(kGridDistortion, [](auto& s) {
            s.num_steps = 0; s.distort_limit = {1.0f, 0.0f};
        }), steps);
    // For `distort_limit`, the order and finiteness check runs before the interval check.
    add("GridDistortionLimitUnordered",
        edit<GridDistortion>(kGridDistortion, [](auto& s) { s.distort_limit = {0.3f, -0.3f}; }), limit_range);
    // The interval (-1, 1) is open at both ends: -1 and 1 fail, and ±0.99 passes.
    add("GridDistortionLimitMinusOne",
        edit<GridDistortion>(kGridDistortion, [](auto& s) { s.distort_limit = {-1.0f, 0.3f}; }), limit_values);
    add("GridDistortionLimitOne",
        edit<GridDistortion>(kGridDistortion, [](auto& s) { s.distort_limit = {0.0f, 1.0f}; }), limit_values);
    add("GridDistortionLimitInside",
        edit<GridDistortion>(kGridDistortion, [](auto& s) { s.distort_limit = {-0.99f, 0.99f}; }), kOk);
    // {-2, 0} is ordered and finite, so it reaches the interval check, and that check still
    // precedes the probability.
    add("GridDistortionLimitBeforeProbability", edit<GridDistortion>(kGridDistortion, [](auto& s) {
            s.distort_limit = {-2.0f, 0.0f}; s.p = 2.0f;
        }), limit_values);
    // A four-value fill is rejected here as well.
    add("GridDistortionFillFour",
        edit<GridDistortion>(kGridDistortion, [](auto& s) { s.fill = {1, 2, 3, 4}; }), kFill);

    // GaussianBlur: probability first, then sigma, then the kernel.
    const std::string sigma = "GaussianBlur sigma must be an ordered finite positive range";
    const std::string kernel_args = "GaussianBlur requires an odd positive kernel_size and finite sigma > 0";
    // `GaussianBlur` checks the probability first, unlike the transforms above. The bad sigma and
    // the even kernel size go unreported in this case.
    add("GaussianBlurProbabilityFirst",
        edit<GaussianBlur>(kGaussianBlur, [](auto& s) { s.p = 2.0f; s.sigma = {0.0f, 0.0f}; s.kernel_size = 2; }),
        kProbability);
    // Sigma must be strictly positive and ordered.
    add("GaussianBlurSigmaZero", edit<GaussianBlur>(kGaussianBlur, [](auto& s) { s.sigma = {0.0f, 1.0f}; }), sigma);
    add("GaussianBlurSigmaUnordered",
        edit<GaussianBlur>(kGaussianBlur, [](auto& s) { s.sigma = {2.0f, 1.0f}; }), sigma);
    // An infinite sigma masks the even kernel, so sigma is checked before the kernel size.
    add("GaussianBlurSigmaBeforeKernel",
        edit<GaussianBlur>(kGaussianBlur, [](auto& s) { s.sigma = {kInf, kInf}; s.kernel_size = 4; }), sigma);
    // The kernel size must be odd and positive.
    add("GaussianBlurEvenKernel", edit<GaussianBlur>(kGaussianBlur, [](auto& s) { s.kernel_size = 4; }),
        kernel_args);
    // A zero kernel size is rejected even when sigma is a real range.
    add("GaussianBlurZeroKernelWithRange",
        edit<GaussianBlur>(kGaussianBlur, [](auto& s) { s.kernel_size = 0; s.sigma = {1.0f, 2.0f}; }),
        kernel_args);
    // 2^61 + 1 is odd and positive but still rejected, with its own message, whether sigma is
    // fixed or a range.
    add("GaussianBlurHugeKernel", edit<GaussianBlur>(kGaussianBlur, [](auto& s) {
            s.kernel_size = (std::uint64_t{1} << 61) + 1;
        }), "GaussianBlur kernel_size is too large");
    add("GaussianBlurHugeKernelWithRange", edit<GaussianBlur>(kGaussianBlur, [](auto& s) {
            s.kernel_size = (std::uint64_t{1} << 61) + 1; s.sigma = {1.0f, 2.0f};
        }), "GaussianBlur kernel_size is too large");
    // A positive subnormal sigma is accepted.
    add("GaussianBlurSubnormalSigma",
        edit<GaussianBlur>(kGaussianBlur, [](auto& s) { s.sigma = {1e-40f, 1e-40f}; }), kOk);
    add("GaussianBlurSigmaRange",
        edit<GaussianBlur>(kGaussianBlur, [](auto& s) { s.kernel_size = 7; s.sigma = {0.1f, 50.0f}; }), kOk);

    const std::string bits = "Posterize bits must be in [1, 8]";
    // Bits outside [1, 8] are reported before the bad probability.
    add("PosterizeBitsZero", edit<Posterize>(kPosterize, [](auto& s) { s.bits = 0; s.p = 2.0f; }), bits);
    add("PosterizeBitsNine", edit<Posterize>(kPosterize, [](auto& s) { s.bits = 9; }), bits);
    add("PosterizeBitsOne", edit<Posterize>(kPosterize, [](auto& s) { s.bits = 1; }), kOk);
    add("PosterizeBitsEight", edit<Posterize>(kPosterize, [](auto& s) { s.bits = 8; }), kOk);

    // Normalize: value checks, probability, then the mean and std lists.
    const std::string values = "Normalize mean must be finite; std and max_pixel_value must be finite and positive";
    // For `Normalize`, the value checks come first: mean must be finite, and every std and
    // `max_pixel_value` must be finite and positive. A negative mean is allowed.
    add("NormalizeMeanNaN", edit<Normalize>(kNormalize, [](auto& s) { s.mean = {kNaN}; }), values);
    add("NormalizeMeanNegative", edit<Normalize>(kNormalize, [](auto& s) { s.mean = {-3.0f}; }), kOk);
    add("NormalizeStdZero", edit<Normalize>(kNormalize, [](auto& s) { s.std = {1.0f, 0.0f, 1.0f}; }), values);
    add("NormalizeStdNegative", edit<Normalize>(kNormalize, [](auto& s) { s.std = {-1.0f}; }), values);
    add("NormalizeMaxPixelZero", edit<Normalize>(kNormalize, [](auto& s) { s.max_pixel_value = 0.0f; }), values);
    add("NormalizeMaxPixelInfinite",
        edit<Normalize>(kNormalize, [](auto& s) { s.max_pixel_value = kInf; }), values);
    add("NormalizeValuesBeforeProbability",
        edit<Normalize>(kNormalize, [](auto& s) { s.std = {kNaN}; s.p = 2.0f; }), values);
    // The infinite std masks the two-value mean, so the value checks run before the count checks.
    add("NormalizeValuesBeforeMeanCount",
        edit<Normalize>(kNormalize, [](auto& s) { s.mean = {1.0f, 2.0f}; s.std = {kInf}; }), values);
    // The probability comes between the value checks and the count checks.
    add("NormalizeProbabilityBeforeMeanCount",
        edit<Normalize>(kNormalize, [](auto& s) { s.mean = {1.0f, 2.0f}; s.p = 2.0f; }), kProbability);
    add("NormalizeMeanTwo", edit<Normalize>(kNormalize, [](auto& s) { s.mean = {1.0f, 2.0f}; }),
        "mean requires one or three values");
    // With both lists empty the mean message wins, so the mean count is checked before the std
    // count.
    add("NormalizeMeanBeforeStdCount",
        edit<Normalize>(kNormalize, [](auto& s) { s.mean = {}; s.std = {}; }), "mean requires one or three values");
    add("NormalizeStdEmpty", edit<Normalize>(kNormalize, [](auto& s) { s.std = {}; }),
        "std requires one or three values");
    // The mean and std counts are checked independently, so three means with one std is valid.
    add("NormalizeThreeMeanOneStd", edit<Normalize>(kNormalize, [](auto& s) { s.mean = {0.4f, 0.5f, 0.6f}; }), kOk);
    return cases;
}

class CompileOneRules : public ::testing::TestWithParam<RuleCase> {};

// An accepted spec must also give a plan whose variant index equals the spec's, so the spec and
// plan alternatives have to stay in the same order.
TEST_P(CompileOneRules, FirstViolatedRuleIsReported) {
    const RuleCase& c = GetParam();
    auto plan = compile_one(c.spec);
    if (c.expected.empty()) {
        ASSERT_TRUE(plan.ok()) << plan.error().message;
        EXPECT_EQ(plan.value().index(), c.spec.index());
    } else {
        ASSERT_FALSE(plan.ok()) << "expected: " << c.expected;
        EXPECT_TRUE(plan.error().is_invalid());
        EXPECT_EQ(plan.error().message, c.expected);
    }
}

// The name generator uses each case's name as the test name.
INSTANTIATE_TEST_SUITE_P(Table, CompileOneRules, ::testing::ValuesIn(rule_cases()),
                         [](const ::testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// compile_one: conversions into the plan.

TEST(CompileOneConversion, KeepsNameProbabilityAndTag) {
    // For every transform, the plan keeps the tag, the name reported by `plan_name` and the
    // probability exactly.
    for (std::size_t tag = 0; tag < kTransformCount; ++tag) {
        auto plan = compile_one(planner_test::with_p(valid_spec(tag), 0.25f));
        ASSERT_TRUE(plan.ok()) << kTransformNames[tag] << ": " << plan.error().message;
        EXPECT_EQ(plan.value().index(), tag);
        EXPECT_EQ(plan_name(plan.value()), kTransformNames[tag]);
        EXPECT_EQ(plan_probability(plan.value()), 0.25f);
    }
}

// `Spec` and `Plan` must be the spec and plan types for `tag`, or `std::get` throws.
template <class Spec, class Plan>
void expect_fill_expansion(std::size_t tag) {
    struct FillCase {
        std::vector<std::uint8_t> fill;
        Rgb expected;
    };
    // A single fill value is copied to all three channels; a three-value fill keeps its order, and
    // the end values 0 and 255 pass unchanged.
    const FillCase cases[] = {{{7}, {7, 7, 7}}, {{1, 2, 255}, {1, 2, 255}}, {{0}, {0, 0, 0}}};
    for (const FillCase& c : cases) {
        TransformSpec spec = valid_spec(tag);
        std::get<Spec>(spec).fill = c.fill;
        auto plan = compile_one(std::move(spec));
        ASSERT_TRUE(plan.ok()) << plan.error().message;
        EXPECT_EQ(std::get<Plan>(plan.value()).fill, c.expected) << kTransformNames[tag];
    }
}

TEST(CompileOneConversion, FillBecomesRgbTriple) {
    expect_fill_expansion<spec::PadIfNeeded, plan::PadIfNeeded>(kPadIfNeeded);
    expect_fill_expansion<spec::CoarseDropout, plan::CoarseDropout>(kCoarseDropout);
    expect_fill_expansion<spec::Affine, plan::Affine>(kAffine);
    expect_fill_expansion<spec::RandomRotation, plan::RandomRotation>(kRandomRotation);
    expect_fill_expansion<spec::Perspective, plan::Perspective>(kPerspective);
    expect_fill_expansion<spec::GridDistortion, plan::GridDistortion>(kGridDistortion);
}

// The arguments to `pad_spec` produce a spec with no minimum height and a minimum width of 9, as
// the expectations confirm. Adding a height divisor gives each axis exactly one setting.
TEST(CompileOneConversion, CarriesConfiguredFields) {
    spec::PadIfNeeded pad = planner_test::pad_spec(std::nullopt, 9, {4}, 0.5f);
    pad.pad_height_divisor = 32;
    pad.position = PadPosition::Random;
    pad.border_mode = BorderMode::Reflect101;
    auto pad_plan = compile_one(pad);
    ASSERT_TRUE(pad_plan.ok()) << pad_plan.error().message;
    const auto& p = std::get<plan::PadIfNeeded>(pad_plan.value());
    EXPECT_FALSE(p.min_height.has_value());
    EXPECT_EQ(p.min_width, std::optional<std::uint64_t>(9));
    EXPECT_EQ(p.pad_height_divisor, std::optional<std::uint64_t>(32));
    EXPECT_FALSE(p.pad_width_divisor.has_value());
    EXPECT_EQ(p.position, PadPosition::Random);
    EXPECT_EQ(p.border_mode, BorderMode::Reflect101);

    // Every field gets a value other than its default, so each one checked afterwards must really
    // have been copied.
    spec::Affine affine{.degrees = {-5.0f, 7.0f}, .translate = {0.3f, 0.1f}, .scale = {0.5f, 2.0f},
                        .shear = {FloatRange{-1.0f, 2.0f}, FloatRange{-3.0f, 4.0f}},
                        .interpolation = Interpolation::Nearest, .border_mode = BorderMode::Reflect101,
                        .fill = {1, 2, 3}, .p = 0.75f};
    auto affine_plan = compile_one(affine);
    ASSERT_TRUE(affine_plan.ok()) << affine_plan.error().message;
    const auto& a = std::get<plan::Affine>(affine_plan.value());
    EXPECT_EQ(a.degrees.low, -5.0f);
    EXPECT_EQ(a.degrees.high, 7.0f);
    EXPECT_EQ(a.translate[0], 0.3f);
    EXPECT_EQ(a.translate[1], 0.1f);
    EXPECT_EQ(a.scale.high, 2.0f);
    EXPECT_EQ(a.shear[1].low, -3.0f);
    EXPECT_EQ(a.interpolation, Interpolation::Nearest);
    EXPECT_EQ(a.border_mode, BorderMode::Reflect101);
    EXPECT_EQ(a.p, 0.75f);

    // The width range sets only `pixels` and keeps its default unit. The later expectation relies
    // on that default being `Pixels`.
    spec::CoarseDropout dropout;
    dropout.num_holes_range = {2, 5};
    dropout.hole_height_range.unit = DropoutSize::Unit::Fraction;
    dropout.hole_height_range.fraction = {0.1f, 0.2f};
    dropout.hole_width_range.pixels = {3, 4};
    dropout.fill = {9};
    auto dropout_plan = compile_one(dropout);
    ASSERT_TRUE(dropout_plan.ok()) << dropout_plan.error().message;
    const auto& d = std::get<plan::CoarseDropout>(dropout_plan.value());
    EXPECT_EQ(d.num_holes_range.high, 5u);
    EXPECT_EQ(d.hole_height_range.unit, DropoutSize::Unit::Fraction);
    EXPECT_EQ(d.hole_height_range.fraction.high, 0.2f);
    EXPECT_EQ(d.hole_width_range.unit, DropoutSize::Unit::Pixels);
    EXPECT_EQ(d.hole_width_range.pixels.low, 3u);
}

// One value is copied to all three channels; three values are kept in order. Mean and std are
// expanded independently.
TEST(CompileOneConversion, NormalizeValuesBecomeTriples) {
    struct NormalizeCase {
        std::vector<float> mean, std;
        std::array<float, 3> expected_mean, expected_std;
    };
    const NormalizeCase cases[] = {
        {{0.5f}, {0.25f}, {0.5f, 0.5f, 0.5f}, {0.25f, 0.25f, 0.25f}},
        {{0.485f, 0.456f, 0.406f}, {0.229f, 0.224f, 0.225f}, {0.485f, 0.456f, 0.406f}, {0.229f, 0.224f, 0.225f}},
        {{-1.0f, 0.0f, 2.0f}, {3.0f}, {-1.0f, 0.0f, 2.0f}, {3.0f, 3.0f, 3.0f}},
    };
    for (const NormalizeCase& c : cases) {
        auto plan = compile_one(spec::Normalize{.mean = c.mean, .std = c.std, .max_pixel_value = 1.5f, .p = 0.5f});
        ASSERT_TRUE(plan.ok()) << plan.error().message;
        const auto& n = std::get<plan::Normalize>(plan.value());
        EXPECT_EQ(n.mean, c.expected_mean);
        EXPECT_EQ(n.std, c.expected_std);
        EXPECT_EQ(n.max_pixel_value, 1.5f);
        EXPECT_EQ(n.p, 0.5f);
    }
}

// A fixed sigma (low equals high) gets a precomputed integer kernel whose five weights sum to 256.
// A ranged sigma keeps only the range and leaves the kernel unset.
TEST(CompileOneConversion, GaussianBlurKernelOnlyForConstantSigma) {
    auto fixed = compile_one(spec::GaussianBlur{.kernel_size = 5, .sigma = {1.0f, 1.0f}});
    ASSERT_TRUE(fixed.ok()) << fixed.error().message;
    const auto& f = std::get<plan::GaussianBlur>(fixed.value());
    ASSERT_TRUE(f.kernel.has_value());
    EXPECT_EQ(*f.kernel, (std::vector<std::uint16_t>{14, 63, 102, 63, 14}));
    EXPECT_EQ(f.kernel_size, 5u);

    auto ranged = compile_one(spec::GaussianBlur{.kernel_size = 5, .sigma = {0.5f, 1.0f}});
    ASSERT_TRUE(ranged.ok()) << ranged.error().message;
    const auto& r = std::get<plan::GaussianBlur>(ranged.value());
    EXPECT_FALSE(r.kernel.has_value());
    EXPECT_EQ(r.sigma.low, 0.5f);
    EXPECT_EQ(r.sigma.high, 1.0f);
}

// ---------------------------------------------------------------------------------------------
// The building-block rules.

struct DimensionCase {
    std::uint64_t height, width;
    std::string expected;
};

// `a * b` is exactly (2^64 - 1) / 3, the largest area that still fits in 64 bits once multiplied
// by three channels. Adding one to `b` increases the area by `a`, which pushes it past that bound.
TEST(ValidateDimensions, OrderAndBounds) {
    // (2^64 - 1) / 3 = 5 * 17 * 257 * 641 * 65537 * 6700417, split into two 32-bit sides.
    constexpr std::uint64_t a = 6700417ULL * 257ULL;
    constexpr std::uint64_t b = 5ULL * 17ULL * 641ULL * 65537ULL;
    static_assert(a * b == 6148914691236517205ULL && a <= kU32Max && b <= kU32Max);
    // The order of checks is pinned by these cases: a zero side wins over an oversized side, and
    // the backend limit wins over overflow, even when both sides are the 64-bit maximum.
    const DimensionCase cases[] = {
        {1, 1, kOk},
        {0, 1, kPositive},
        {1, 0, kPositive},
        {0, kU32Max + 1, kPositive},
        {kU32Max + 1, 1, kBackend},
        {1, kU32Max + 1, kBackend},
        {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(), kBackend},
        {kU32Max, 1, kOk},
        {a, b, kOk},
        {b, a, kOk},
        {a, b + 1, kOverflow},
        {kU32Max, kU32Max, kOverflow},
    };
    for (const DimensionCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + " x " + std::to_string(c.width));
        expect_status(validate_dimensions(c.height, c.width), c.expected);
    }
}

// The bounds are inclusive: the smallest positive subnormal passes while its negative fails, and
// NaN, both infinities and the float just above 1 all fail.
TEST(ValidateProbability, Bounds) {
    const std::pair<float, bool> cases[] = {
        {0.0f, true},  {-0.0f, true}, {0.5f, true},  {1.0f, true},   {std::nextafter(1.0f, 2.0f), false},
        {-1e-45f, false}, {kNaN, false}, {kInf, false}, {-kInf, false}, {1e-45f, true},
    };
    for (const auto& [p, ok] : cases) {
        SCOPED_TRACE(p);
        expect_status(validate_probability(p), ok ? kOk : kProbability);
    }
}

struct PositiveRangeCase {
    FloatRange range;
    bool at_most_one;
    bool ok;
};

// Both ends must be strictly positive, so 0 and -0.0 fail and a subnormal passes. `at_most_one`
// adds an upper bound of 1 and changes the message suffix.
TEST(ValidatePositiveRange, EndsOrderAndUpperBound) {
    const PositiveRangeCase cases[] = {
        {{0.5f, 1.0f}, true, true},
        {{1e-45f, 1e-45f}, true, true},  // positive subnormals pass
        {{0.5f, std::nextafter(1.0f, 2.0f)}, true, false},
        {{0.5f, 2.0f}, false, true},
        {{0.0f, 1.0f}, false, false},
        {{-0.0f, 1.0f}, false, false},
        {{1.0f, 0.0f}, false, false},
        {{2.0f, 1.0f}, false, false},
        {{kNaN, 1.0f}, false, false},
        {{1.0f, kNaN}, false, false},
        {{1.0f, kInf}, false, false},
        {{-1.0f, -0.5f}, false, false},
    };
    for (const PositiveRangeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.range.low) + ", " + std::to_string(c.range.high));
        const std::string expected = c.ok ? kOk
                                     : c.at_most_one
                                         ? "label must be an ordered finite positive range at most 1"
                                         : "label must be an ordered finite positive range";
        expect_status(validate_positive_range("label", c.range, c.at_most_one), expected);
    }
}

// The non-negative check accepts -0.0 but not -1e-45, and rejects infinity. The finite check
// allows any ordered finite pair, including equal ends. A count range needs a low end of at least
// 1 and low ≤ high.
TEST(RangeRules, NonNegativeFiniteAndCount) {
    const std::string non_negative = "x must be an ordered finite non-negative range";
    const std::string finite = "x must be an ordered finite range";
    const std::pair<FloatRange, std::string> non_negative_cases[] = {
        {{0.0f, 0.0f}, kOk},       {{-0.0f, 0.0f}, kOk},          {{0.0f, 1e30f}, kOk},
        {{-1e-45f, 0.0f}, non_negative}, {{1.0f, 0.5f}, non_negative}, {{0.0f, kInf}, non_negative},
        {{kNaN, 0.0f}, non_negative},
    };
    for (const auto& [range, expected] : non_negative_cases) expect_status(validate_non_negative_range("x", range), expected);

    const std::pair<FloatRange, std::string> finite_cases[] = {
        {{-5.0f, 5.0f}, kOk}, {{3.0f, 3.0f}, kOk},     {{1.0f, -1.0f}, finite},
        {{-kInf, 0.0f}, finite}, {{0.0f, kNaN}, finite},
    };
    for (const auto& [range, expected] : finite_cases) expect_status(validate_finite_range("x", range), expected);

    const std::string count = "x must be an ordered positive range";
    const std::pair<CountRange, std::string> count_cases[] = {
        {{1, 1}, kOk}, {{1, 100}, kOk}, {{0, 1}, count}, {{0, 0}, count}, {{3, 2}, count},
    };
    for (const auto& [range, expected] : count_cases) expect_status(validate_count_range("x", range), expected);
}

TEST(ValueRules, CountsFillAndPadAxis) {
    // Among counts 0 to 5, only 1 and 3 are accepted.
    for (std::size_t count = 0; count <= 5; ++count) {
        expect_status(validate_value_count("mean", count),
                      count == 1 || count == 3 ? kOk : "mean requires one or three values");
    }

    // `expand_channels` turns one value into three copies, keeps three values, and rejects any
    // other count with the fill message.
    const std::pair<std::vector<std::uint8_t>, std::optional<Rgb>> fills[] = {
        {{}, std::nullopt},           {{5}, Rgb{5, 5, 5}},       {{5, 6}, std::nullopt},
        {{5, 6, 7}, Rgb{5, 6, 7}},    {{1, 2, 3, 4}, std::nullopt},
    };
    for (const auto& [fill, expected] : fills) {
        auto rgb = expand_channels(fill);
        if (expected) {
            ASSERT_TRUE(rgb.ok());
            EXPECT_EQ(rgb.value(), *expected);
        } else {
            ASSERT_FALSE(rgb.ok());
            EXPECT_TRUE(rgb.error().is_invalid());
            EXPECT_EQ(rgb.error().message, kFill);
        }
    }

    using Opt = std::optional<std::uint64_t>;
    const std::string axis = "PadIfNeeded width requires exactly one positive minimum or divisor";
    // An axis needs exactly one setting, and that setting must be non-zero.
    const std::tuple<Opt, Opt, std::string> pads[] = {
        {Opt(8), std::nullopt, kOk}, {std::nullopt, Opt(32), kOk}, {Opt(8), Opt(32), axis},
        {std::nullopt, std::nullopt, axis}, {Opt(0), std::nullopt, axis}, {std::nullopt, Opt(0), axis},
        {Opt(0), Opt(0), axis},
    };
    for (const auto& [minimum, divisor, expected] : pads) {
        expect_status(validate_pad_axis("width", minimum, divisor), expected);
    }
}

}  // namespace
