/*
 * Tests the compile step that turns a pipeline spec into a CompiledPipeline. The checks cover the
 * order of compile errors, per-target channel alternatives, RGB requirements, configured policy
 * text, mask steps, and the RGB and gray lowering plans. Helpers build specs and compile them,
 * reporting a failed compile through a non-fatal EXPECT. Table-driven suites feed case structs
 * into TEST_P bodies and name each instance from the case. Several checks repeat across all four
 * execution modes, because the lowering fields differ between Compiled, Reference and the staged
 * modes.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "plan/compiled_pipeline.hpp"
#include "plan/validation.hpp"
#include "planner_specs.hpp"

using namespace augment;
using planner_test::pipeline;
using planner_test::valid_spec;
using planner_test::with_p;

namespace {

using Alternatives = std::vector<std::vector<std::size_t>>;
using Choices = std::vector<std::optional<std::size_t>>;

// lowering_param_name casts a mode to int and indexes a four-entry name table, so each mode listed
// here must convert to 0 through 3 in this same order.
constexpr ExecutionMode kModes[] = {ExecutionMode::Reference, ExecutionMode::Compiled, ExecutionMode::StagedFresh,
                                    ExecutionMode::StagedReuse};

// Compiles under the given mode. On failure it records a non-fatal failure carrying the error
// message and returns a default-constructed CompiledPipeline, so the caller's later checks run
// against empty fields instead of calling take() on an error.
CompiledPipeline compile_ok(PipelineSpec spec, ExecutionMode mode = ExecutionMode::Reference) {
    auto compiled = ExecutionPlan::compile(std::move(spec), mode);
    EXPECT_TRUE(compiled.ok()) << compiled.error().message;
    if (!compiled.ok()) return {};
    return compiled.take();
}

// Wraps planner_test::pad_spec with its two leading arguments fixed at 8, so cases vary only the
// fill and the probability; a three-value fill with nonzero p is what triggers the RGB requirement
// below.
TransformSpec pad_fill(std::vector<std::uint8_t> fill, float p) {
    return planner_test::pad_spec(8, 8, std::move(fill), p);
}

// p defaults to 1, so the Normalize is applied unless a case lowers it; p decides both whether a
// three-value mean or std imposes the RGB requirement and what output kind the lowered node gets.
TransformSpec normalize(std::vector<float> mean, std::vector<float> std, float p = 1.0f) {
    return spec::Normalize{.mean = std::move(mean), .std = std::move(std), .p = p};
}

// Compiles one valid transform on its own so the lowering tests can call
// LoweringPlan::compile_channels directly on hand-built plan lists.
TransformPlan compile_one_for_test(std::size_t tag) {
    auto plan = compile_one(valid_spec(tag));
    EXPECT_TRUE(plan.ok()) << plan.error().message;
    return plan.take();
}

// The brightness range is fixed and only hue varies: a zero hue range lowers to the named
// color-matrix kernels, while any nonzero hue lowers to the plain in-place kernel.
TransformSpec color_jitter(FloatRange hue) { return spec::ColorJitter{.brightness = {0.5f, 1.5f}, .hue = hue}; }

// ---------------------------------------------------------------------------------------------
// Compile errors and the order of the pipeline-level steps.

struct ErrorCase {
    std::string name;
    std::vector<TransformSpec> transforms;
    std::vector<TargetSpec> targets;
    // One optional decode channel count per target; nullopt records no choice, as used for masks
    // and array images.
    Choices choices;
    // Exact error message text, compared whole, including any "target N: " prefix.
    std::string expected;
};

// Cases whose names contain "Before" break two rules at once, which pins the order of the checks:
// targets present, Normalize terminal, per-transform rules in list order, choice count, then
// per-target channel rules.
std::vector<ErrorCase> error_cases() {
    const auto image = TargetSpec::image();
    const auto mask = TargetSpec::mask(0);
    const std::string rgb_pad = "PadIfNeeded fill has three values and requires RGB";
    std::vector<ErrorCase> cases;
    cases.push_back({"NoTargets", {}, {}, {}, "a pipeline requires at least one target"});
    cases.push_back({"NoTargetsBeforeTransformRules", {spec::Resize{}}, {}, {},
                     "a pipeline requires at least one target"});
    cases.push_back({"NoTargetsBeforeNormalizeRule", {normalize({0.5f}, {0.5f}), spec::Invert{}}, {}, {},
                     "a pipeline requires at least one target"});
    // Normalize followed by Invert, so Normalize is not the last transform.
    cases.push_back({"NormalizeNotTerminal", {normalize({0.5f}, {0.5f}), spec::Invert{}}, {image}, {},
                     "Normalize must be terminal"});
    cases.push_back({"NormalizeNotTerminalBeforeTransformRules",
                     {spec::Resize{}, normalize({0.5f}, {0.5f}), valid_spec(kInvert)}, {image}, {},
                     "Normalize must be terminal"});
    // The first Normalize has empty mean and std but is not last, and the terminal-placement error
    // wins over any complaint about its own values.
    cases.push_back({"InvalidNormalizeNotTerminal", {normalize({}, {}), normalize({0.5f}, {0.5f})}, {image}, {},
                     "Normalize must be terminal"});
    // Invert is valid, default Resize fails on dimensions and Posterize bits 0 is also invalid, so
    // only the earliest invalid transform in list order is reported.
    cases.push_back({"FirstInvalidTransformWins", {valid_spec(kInvert), spec::Resize{}, spec::Posterize{.bits = 0}},
                     {image}, {}, "dimensions must be positive"});
    // Posterize bits 9 is out of range and the one choice for two targets is also wrong; the
    // transform rule is reported first.
    cases.push_back({"TransformRuleBeforeChoiceLength", {spec::Posterize{.bits = 9}}, {image, image}, {1},
                     "Posterize bits must be in [1, 8]"});
    // Choices must have exactly one entry per target; both too few (one for two targets) and too
    // many (two for one target) are rejected.
    cases.push_back({"ChoicesShorter", {}, {image, image}, {3}, "channel choices must match targets"});
    cases.push_back({"ChoicesLonger", {}, {image}, {3, 3}, "channel choices must match targets"});
    // The three-value pad fill would also clash with the gray choice, but the count mismatch of
    // one choice for two targets is reported first.
    cases.push_back({"ChoiceLengthBeforeChannelRules", {pad_fill({0, 0, 255}, 0.5f)}, {image, image}, {1},
                     "channel choices must match targets"});
    // Choice 1 decodes gray, which conflicts with the RGB-only pad fill; the message carries the
    // offending target's index.
    cases.push_back({"GrayChoiceWithRgbPipeline", {pad_fill({0, 0, 255}, 0.5f)}, {image}, {1},
                     "target 0: " + rgb_pad});
    // Target 0 decodes RGB and satisfies the requirement, so the error names target 1.
    cases.push_back({"GrayChoiceOnSecondTarget", {pad_fill({0, 0, 255}, 1.0f)}, {image, image}, {3, 1},
                     "target 1: " + rgb_pad});
    // 2 is neither of the supported counts 1 and 3.
    cases.push_back({"UnsupportedChoice", {}, {image}, {2}, "target 0: unsupported image channels"});
    // The mask carries no choice; the image's 0 is unsupported and is reported as target 1.
    cases.push_back({"UnsupportedChoiceZero", {}, {mask, image}, {std::nullopt, 0},
                     "target 1: unsupported image channels"});
    // Any unsupported choice reports the requirement text when one exists.
    cases.push_back({"UnsupportedChoiceWithRequirement", {normalize({0.1f, 0.2f, 0.3f}, {1.0f})}, {image}, {4},
                     "target 0: Normalize mean has three values and requires RGB"});
    return cases;
}

class CompileErrors : public ::testing::TestWithParam<ErrorCase> {};

// Every case compiles in Reference mode and must fail as an invalid-input error with exactly the
// expected message.
TEST_P(CompileErrors, ReportsFirstFailure) {
    const ErrorCase& c = GetParam();
    auto compiled = ExecutionPlan::compile(pipeline(c.transforms, c.targets, c.choices), ExecutionMode::Reference);
    ASSERT_FALSE(compiled.ok()) << "expected: " << c.expected;
    EXPECT_TRUE(compiled.error().is_invalid());
    EXPECT_EQ(compiled.error().message, c.expected);
}

// Instance names come from each case's name field, so those names must be unique gtest
// identifiers.
INSTANTIATE_TEST_SUITE_P(Table, CompileErrors, ::testing::ValuesIn(error_cases()),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// With no transforms, every mode yields no nodes and a non-elidable entry copy ("always", count
// "1"), with no node borrowing the caller's buffer.
TEST(Compile, EmptyPipelineWithOneTarget) {
    for (ExecutionMode mode : kModes) {
        CompiledPipeline compiled = compile_ok(pipeline({}), mode);
        EXPECT_TRUE(compiled.plans.empty());
        EXPECT_TRUE(compiled.mask_steps.empty());
        EXPECT_TRUE(compiled.configured_policies.empty());
        for (const LoweringPlan* lowering : {&compiled.lowering_rgb, &compiled.lowering_gray}) {
            EXPECT_TRUE(lowering->nodes.empty());
            EXPECT_EQ(lowering->entry_copy, "always");
            EXPECT_EQ(lowering->entry_copies, "1");
            EXPECT_FALSE(lowering->entry_copy_elidable);
            EXPECT_FALSE(lowering->borrowed_entry);
        }
        // The single target gets both 1 and 3, matching an image target with no recorded choice in
        // the ChannelAlternatives table.
        EXPECT_EQ(compiled.channel_alternatives, (Alternatives{{1, 3}}));
        EXPECT_FALSE(compiled.rgb_requirement.has_value());
        EXPECT_EQ(compiled.mode, mode);
    }
}

// One valid spec per tag in tag order, with an image target and a mask target with fill 7.
TEST(Compile, KeepsTargetsRequirementsAndPlans) {
    std::vector<TransformSpec> transforms;
    for (std::size_t tag = 0; tag < kTransformCount; ++tag) transforms.push_back(valid_spec(tag));
    CompiledPipeline compiled =
        compile_ok(pipeline(std::move(transforms), {TargetSpec::image(), TargetSpec::mask(7)}));
    ASSERT_EQ(compiled.plans.size(), kTransformCount);
    // The compiled plan's variant index equals its tag, so tag numbering follows the TransformPlan
    // alternative order.
    for (std::size_t tag = 0; tag < kTransformCount; ++tag) EXPECT_EQ(compiled.plans[tag].index(), tag);
    ASSERT_EQ(compiled.targets.size(), 2u);
    EXPECT_FALSE(compiled.targets[0].is_mask());
    EXPECT_TRUE(compiled.targets[1].is_mask());
    EXPECT_EQ(compiled.targets[1].fill, 7);
    ASSERT_EQ(compiled.requirements.size(), 2u);
    // Only the image target needs CHW; the mask does not.
    EXPECT_TRUE(compiled.requirements[0].needs_chw);
    EXPECT_FALSE(compiled.requirements[1].needs_chw);
    // Both lowerings have one node per transform, whatever the channel count.
    EXPECT_EQ(compiled.lowering_rgb.nodes.size(), kTransformCount);
    EXPECT_EQ(compiled.lowering_gray.nodes.size(), kTransformCount);
}

// ---------------------------------------------------------------------------------------------
// RGB requirement and channel alternatives.

struct RequirementCase {
    std::string name;
    std::vector<TransformSpec> transforms;
    // nullopt means no transform in the case imposes the RGB requirement.
    std::optional<std::string> expected;
};

// Each case checks which enabled transform first sets rgb_requirement: one with a three-value
// fill, or a Normalize with a three-value mean or std.
std::vector<RequirementCase> requirement_cases() {
    const std::string tail = " has three values and requires RGB";
    // Sets p, then overwrites fill only on spec alternatives that have a fill member; the
    // requires-expression leaves every other alternative unchanged.
    auto with_fill = [](std::size_t tag, std::vector<std::uint8_t> fill, float p) {
        TransformSpec spec = with_p(valid_spec(tag), p);
        std::visit(
            [&fill](auto& s) {
                if constexpr (requires { s.fill; }) s.fill = fill;
            },
            spec);
        return spec;
    };
    std::vector<RequirementCase> cases;
    cases.push_back({"None", {valid_spec(kResize), valid_spec(kInvert)}, std::nullopt});
    // A one-value fill applies to any channel count, so there is no requirement.
    cases.push_back({"OneValueFill", {pad_fill({9}, 1.0f)}, std::nullopt});
    cases.push_back({"PadFill", {pad_fill({0, 0, 255}, 0.5f)}, "PadIfNeeded fill" + tail});
    // p 0 disables the transform, and its three-value fill is ignored.
    cases.push_back({"DisabledTransformIgnored", {pad_fill({0, 0, 255}, 0.0f)}, std::nullopt});
    cases.push_back({"CoarseDropoutFill", {with_fill(kCoarseDropout, {1, 2, 3}, 0.5f)}, "CoarseDropout fill" + tail});
    cases.push_back({"AffineFill", {with_fill(kAffine, {1, 2, 3}, 1.0f)}, "Affine fill" + tail});
    cases.push_back({"RandomRotationFill", {with_fill(kRandomRotation, {1, 2, 3}, 1.0f)},
                     "RandomRotation fill" + tail});
    cases.push_back({"PerspectiveFill", {with_fill(kPerspective, {1, 2, 3}, 1.0f)}, "Perspective fill" + tail});
    cases.push_back({"GridDistortionFill", {with_fill(kGridDistortion, {1, 2, 3}, 1.0f)},
                     "GridDistortion fill" + tail});
    // Affine has p 0 and is skipped, so Perspective at p 0.1 is the first enabled one;
    // GridDistortion also qualifies but comes later and is not named.
    cases.push_back({"FirstEnabledWins",
                     {with_fill(kAffine, {1, 2, 3}, 0.0f), with_fill(kPerspective, {1, 2, 3}, 0.1f),
                      with_fill(kGridDistortion, {1, 2, 3}, 1.0f)},
                     "Perspective fill" + tail});
    cases.push_back({"NormalizeMean", {normalize({0.1f, 0.2f, 0.3f}, {0.5f, 0.5f, 0.5f})}, "Normalize mean" + tail});
    // A scalar mean with a three-value std still requires RGB, and the message names std.
    cases.push_back({"NormalizeStd", {normalize({0.1f}, {0.5f, 0.5f, 0.5f})}, "Normalize std" + tail});
    // A three-value mean is ignored when Normalize has p 0.
    cases.push_back({"NormalizeDisabled", {normalize({0.1f, 0.2f, 0.3f}, {0.5f}, 0.0f)}, std::nullopt});
    cases.push_back({"NormalizeScalar", {normalize({0.1f}, {0.5f})}, std::nullopt});
    return cases;
}

class RgbRequirement : public ::testing::TestWithParam<RequirementCase> {};

// The targets are image, mask, image. With a requirement both images narrow to {3}; the mask stays
// {1} either way.
TEST_P(RgbRequirement, SetsRequirementAndAlternatives) {
    const RequirementCase& c = GetParam();
    CompiledPipeline compiled = compile_ok(
        pipeline(c.transforms, {TargetSpec::image(), TargetSpec::mask(0), TargetSpec::image()}));
    EXPECT_EQ(compiled.rgb_requirement, c.expected);
    const Alternatives expected = c.expected ? Alternatives{{3}, {1}, {3}} : Alternatives{{1, 3}, {1}, {1, 3}};
    EXPECT_EQ(compiled.channel_alternatives, expected);

    // A gray-decoded first target is refused exactly when the requirement exists.
    auto gray = ExecutionPlan::compile(pipeline(c.transforms, {TargetSpec::image()}, {1}), ExecutionMode::Compiled);
    if (c.expected) {
        ASSERT_FALSE(gray.ok());
        EXPECT_EQ(gray.error().message, "target 0: " + *c.expected);
    } else {
        ASSERT_TRUE(gray.ok()) << gray.error().message;
        // Without a requirement the gray choice is accepted and leaves only {1}.
        EXPECT_EQ(gray.value().channel_alternatives, (Alternatives{{1}}));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RgbRequirement, ::testing::ValuesIn(requirement_cases()),
                         [](const ::testing::TestParamInfo<RequirementCase>& info) { return info.param.name; });

struct AlternativeCase {
    std::string name;
    std::vector<TargetSpec> targets;
    Choices choices;
    Alternatives expected;
};

class ChannelAlternatives : public ::testing::TestWithParam<AlternativeCase> {};

// A single valid Resize sets no RGB requirement, so the alternatives come only from target kinds
// and recorded choices.
TEST_P(ChannelAlternatives, PerTarget) {
    const AlternativeCase& c = GetParam();
    CompiledPipeline compiled = compile_ok(pipeline({valid_spec(kResize)}, c.targets, c.choices));
    EXPECT_EQ(compiled.channel_alternatives, c.expected);
}

// For example, in Mixed: nullopt gives {1, 3}, choice 1 gives {1}, the mask gives {1} and choice 3
// gives {3}.
INSTANTIATE_TEST_SUITE_P(
    Table, ChannelAlternatives,
    ::testing::Values(
        AlternativeCase{"ArrayImage", {TargetSpec::image()}, {}, {{1, 3}}},
        AlternativeCase{"RgbDecode", {TargetSpec::image()}, {3}, {{3}}},
        AlternativeCase{"GrayDecode", {TargetSpec::image()}, {1}, {{1}}},
        AlternativeCase{"Mask", {TargetSpec::mask(3)}, {}, {{1}}},
        // A mask ignores whatever choice is recorded for it.
        AlternativeCase{"MaskWithChoices", {TargetSpec::mask(0), TargetSpec::mask(1), TargetSpec::mask(2)},
                        {1, 3, 5}, {{1}, {1}, {1}}},
        AlternativeCase{"Mixed", {TargetSpec::image(), TargetSpec::image(), TargetSpec::mask(0), TargetSpec::image()},
                        {std::nullopt, 1, std::nullopt, 3}, {{1, 3}, {1}, {1}, {3}}}),
    [](const ::testing::TestParamInfo<AlternativeCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Configured policies.

TEST(Compile, ConfiguredPolicies) {
    // Builds every tag except the last, then appends a Normalize. The indexing below by tag and
    // the policy count of kTransformCount rely on Normalize being the final tag.
    std::vector<TransformSpec> transforms;
    for (std::size_t tag = 0; tag + 1 < kTransformCount; ++tag) transforms.push_back(valid_spec(tag));
    std::get<spec::PadIfNeeded>(transforms[kPadIfNeeded]).fill = {0, 0, 255};
    std::get<spec::Affine>(transforms[kAffine]).fill = {17};
    transforms.push_back(normalize({0.485f, 0.456f, 0.406f}, {0.229f, 0.224f, 0.225f}));
    CompiledPipeline compiled = compile_ok(pipeline(std::move(transforms)));
    // There is one policy list per transform, including empty lists for transforms with no policy.
    ASSERT_EQ(compiled.configured_policies.size(), kTransformCount);

    for (std::size_t tag = 0; tag < kTransformCount; ++tag) {
        SCOPED_TRACE(std::string(kTransformNames[tag]));
        const auto& policies = compiled.configured_policies[tag];
        // Only fill-bearing transforms and Normalize report policies. Integer fills render without
        // spaces, for example "[0,0,255]", and a default fill renders as "[0]". Float lists use a
        // comma and a space.
        switch (tag) {
            case kPadIfNeeded:
                ASSERT_EQ(policies.size(), 1u);
                EXPECT_EQ(policies[0].name, "fill");
                EXPECT_EQ(policies[0].value, "[0,0,255]");
                break;
            case kAffine:
                ASSERT_EQ(policies.size(), 1u);
                EXPECT_EQ(policies[0].name, "fill");
                EXPECT_EQ(policies[0].value, "[17]");
                break;
            case kCoarseDropout: case kRandomRotation: case kPerspective: case kGridDistortion:
                ASSERT_EQ(policies.size(), 1u);
                EXPECT_EQ(policies[0].name, "fill");
                EXPECT_EQ(policies[0].value, "[0]");
                break;
            case kNormalize:
                ASSERT_EQ(policies.size(), 2u);
                EXPECT_EQ(policies[0].name, "mean");
                EXPECT_EQ(policies[0].value, "[0.485, 0.456, 0.406]");
                EXPECT_EQ(policies[1].name, "std");
                EXPECT_EQ(policies[1].value, "[0.229, 0.224, 0.225]");
                break;
            default:
                EXPECT_TRUE(policies.empty());
        }
    }
}

// Float policy text, traced from the cases: 0.0f gives "0.0", -0.0f keeps its sign as "-0.0", 1/3
// as float gives "0.33333334", 0.00001 stays in fixed notation, and 16777216 keeps a trailing
// ".0".
TEST(Compile, NormalizePolicyNumbers) {
    struct Case {
        std::vector<float> mean, std;
        std::string mean_text, std_text;
    };
    const Case cases[] = {
        {{0.0f}, {1.0f}, "[0.0]", "[1.0]"},
        {{127.5f, -0.0f, 0.1f}, {255.0f}, "[127.5, -0.0, 0.1]", "[255.0]"},
        {{1.0f / 3.0f}, {0.00001f, 2.5f, 16777216.0f}, "[0.33333334]", "[0.00001, 2.5, 16777216.0]"},
    };
    for (const Case& c : cases) {
        CompiledPipeline compiled = compile_ok(pipeline({normalize(c.mean, c.std)}));
        ASSERT_EQ(compiled.configured_policies.size(), 1u);
        ASSERT_EQ(compiled.configured_policies[0].size(), 2u);
        EXPECT_EQ(compiled.configured_policies[0][0].value, c.mean_text);
        EXPECT_EQ(compiled.configured_policies[0][1].value, c.std_text);
    }
}

// ---------------------------------------------------------------------------------------------
// Mask steps.

TEST(Compile, MaskStepsFollowEveryTransform) {
    // Step kind per transform, in tag order.
    const int kinds[kTransformCount] = {0, 0, 1, 2, 3, 4, 5, 6, 11, 11, 7, 8, 11, 11, 9, 10, 11, 11, 11, 11, 11, 11};
    // Each transform gets a distinct p of 0.5 + 0.01 * tag, so each step's p identifies its
    // position. border_mode is set to Reflect101 on every spec alternative that has one.
    std::vector<TransformSpec> transforms;
    for (std::size_t tag = 0; tag < kTransformCount; ++tag) {
        TransformSpec spec = with_p(valid_spec(tag), 0.5f + 0.01f * static_cast<float>(tag));
        std::visit(
            [](auto& s) {
                if constexpr (requires { s.border_mode; }) s.border_mode = BorderMode::Reflect101;
            },
            spec);
        transforms.push_back(std::move(spec));
    }
    CompiledPipeline compiled = compile_ok(pipeline(std::move(transforms)));
    // There is exactly one mask step per transform, in pipeline order, named after its transform.
    ASSERT_EQ(compiled.mask_steps.size(), kTransformCount);
    for (std::size_t tag = 0; tag < kTransformCount; ++tag) {
        const MaskStep& step = compiled.mask_steps[tag];
        SCOPED_TRACE(std::string(kTransformNames[tag]));
        EXPECT_EQ(step.name, kTransformNames[tag]);
        // Compared against the same float expression that set it.
        EXPECT_EQ(step.p, 0.5f + 0.01f * static_cast<float>(tag));
        const int kind = static_cast<int>(step.kind);
        EXPECT_EQ(kind, kinds[tag]);
        // Border mode is checked only on step kinds 6 through 10.
        if (kind >= 6 && kind <= 10) {
            EXPECT_EQ(step.border_mode, BorderMode::Reflect101);
        }
    }
    // Constant border modes are carried too.
    CompiledPipeline constant = compile_ok(pipeline({valid_spec(kAffine)}));
    ASSERT_EQ(constant.mask_steps.size(), 1u);
    EXPECT_EQ(constant.mask_steps[0].border_mode, BorderMode::Constant);
}

// ---------------------------------------------------------------------------------------------
// Lowering plans.

std::string_view ownership_name(Ownership o) {
    // Maps ownership to text so failure output shows names instead of integers; "?" covers a value
    // outside the three listed enumerators.
    switch (o) {
        case Ownership::BorrowedToOwned: return "borrowed-to-owned";
        case Ownership::OwnedToOwned: return "owned-to-owned";
        case Ownership::OwnedInPlace: return "owned-in-place";
    }
    return "?";
}

// Expected lowering of each transform: the ownership when it is the first node of a
// Compiled-mode plan, the ownership anywhere else, its class code and scratch buffers.
struct LoweringRow {
    std::size_t tag;
    Ownership compiled_first;
    Ownership otherwise;
    std::uint8_t class_code;
    std::vector<WorkspaceBuffer> workspaces;
};

const std::vector<LoweringRow>& lowering_rows() {
    using O = Ownership;
    using W = WorkspaceBuffer;
    // Built once on first call. compiled_first differs from otherwise only where a transform may
    // read the caller's buffer directly when it comes first in Compiled mode, for example
    // VerticalFlip or Invert. Affine and RandomRotation stay owned-to-owned in every position.
    static const std::vector<LoweringRow> rows = {
        {kResize, O::BorrowedToOwned, O::OwnedToOwned, 1, {}},
        {kLongestMaxSize, O::BorrowedToOwned, O::OwnedToOwned, 1, {}},
        {kRandomCrop, O::BorrowedToOwned, O::OwnedToOwned, 0, {}},
        {kRandomResizedCrop, O::BorrowedToOwned, O::OwnedToOwned, 1, {W::ScratchU8}},
        {kHorizontalFlip, O::OwnedInPlace, O::OwnedInPlace, 0, {}},
        {kVerticalFlip, O::BorrowedToOwned, O::OwnedInPlace, 0, {}},
        {kCenterCrop, O::BorrowedToOwned, O::OwnedToOwned, 0, {}},
        {kPadIfNeeded, O::BorrowedToOwned, O::OwnedToOwned, 0, {}},
        {kCoarseDropout, O::OwnedInPlace, O::OwnedInPlace, 0, {}},
        {kColorJitter, O::OwnedInPlace, O::OwnedInPlace, 3, {}},
        {kAffine, O::OwnedToOwned, O::OwnedToOwned, 2, {}},
        {kRandomRotation, O::OwnedToOwned, O::OwnedToOwned, 2, {}},
        {kGaussianNoise, O::OwnedInPlace, O::OwnedInPlace, 0, {W::NoiseF32Block}},
        {kSharpen, O::BorrowedToOwned, O::OwnedToOwned, 1, {}},
        {kPerspective, O::BorrowedToOwned, O::OwnedToOwned, 2, {}},
        {kGridDistortion, O::BorrowedToOwned, O::OwnedToOwned, 2, {W::AxisRemap}},
        {kGaussianBlur, O::OwnedInPlace, O::OwnedInPlace, 1, {W::BlurTemp}},
        {kGrayscale, O::OwnedInPlace, O::OwnedInPlace, 0, {}},
        {kInvert, O::BorrowedToOwned, O::OwnedInPlace, 0, {}},
        {kSolarize, O::BorrowedToOwned, O::OwnedInPlace, 0, {}},
        {kPosterize, O::BorrowedToOwned, O::OwnedInPlace, 0, {}},
        {kNormalize, O::BorrowedToOwned, O::OwnedToOwned, 0, {}},
    };
    return rows;
}

// Rebuilds the expected policy label. The affine copy label wins for Affine and RandomRotation
// when owned-to-owned; next a named kernel; otherwise the label follows ownership. Example:
// single-channel Normalize gets composed-color-matrix even in staged modes, where its kernel name
// is dropped.
std::string_view policy_for(std::size_t tag, Ownership ownership, bool named) {
    if ((tag == kAffine || tag == kRandomRotation) && ownership == Ownership::OwnedToOwned) {
        return "benchmark-policy:affine-copy-then-transform";
    }
    if (named) return "benchmark-policy:composed-color-matrix";
    switch (ownership) {
        case Ownership::BorrowedToOwned: return "benchmark-policy:elide-entry-copy";
        case Ownership::OwnedToOwned: return "semantic-legality:owned-to-owned";
        case Ownership::OwnedInPlace: return "semantic-legality:owned-in-place";
    }
    return "";
}

struct LoweringParam {
    LoweringRow row;
    ExecutionMode mode;
};

class LoweringPerTransform : public ::testing::TestWithParam<LoweringParam> {};

// For both channel counts and both positions, lowers a one- or two-plan list and checks only the
// last node, which is the transform under test.
TEST_P(LoweringPerTransform, FirstAndLaterNodes) {
    const LoweringRow& row = GetParam().row;
    const ExecutionMode mode = GetParam().mode;
    const bool gray_normalize = row.tag == kNormalize;
    for (std::size_t channels : {std::size_t{3}, std::size_t{1}}) {
        for (bool first : {true, false}) {
            SCOPED_TRACE(std::string(kTransformNames[row.tag]) + " channels " + std::to_string(channels) +
                         (first ? " first" : " later"));
            std::vector<TransformPlan> plans;
            // A leading HorizontalFlip, which is in-place in every row, makes the tested transform
            // the second node, so it must read the previous output.
            if (!first) plans.push_back(plan::HorizontalFlip{});
            auto compiled_one = compile_one_for_test(row.tag);
            plans.push_back(std::move(compiled_one));
            auto lowering = LoweringPlan::compile_channels(plans, mode, channels);
            ASSERT_TRUE(lowering.ok()) << lowering.error().message;
            const LoweringNode& node = lowering.value().nodes.back();

            // Only a first node in Compiled mode uses compiled_first. Example: VerticalFlip first
            // in Compiled mode is borrowed-to-owned, but owned-in-place when second or in any
            // other mode.
            const Ownership expected =
                first && mode == ExecutionMode::Compiled ? row.compiled_first : row.otherwise;
            EXPECT_EQ(ownership_name(node.ownership), ownership_name(expected));
            // A borrowed node reads the caller's buffer; otherwise the first node reads an owned
            // copy of the input and any later node reads the previous node's output.
            const NodeInput input = expected == Ownership::BorrowedToOwned ? NodeInput::BorrowedInput
                                    : first                                ? NodeInput::OwnedInputCopy
                                                                           : NodeInput::PreviousOutput;
            EXPECT_EQ(node.input, input);
            if (row.tag == kNormalize) {
                EXPECT_EQ(node.output, NodeOutput::OutputF32Hwc);  // p is 1
            } else {
                // Owned-to-owned nodes write to scratch; in-place and borrowed-to-owned nodes
                // write the working buffer.
                EXPECT_EQ(node.output,
                          expected == Ownership::OwnedToOwned ? NodeOutput::ScratchU8 : NodeOutput::WorkingU8);
            }
            // Only single-channel Normalize gets a named kernel, and the name survives only in
            // Reference and Compiled modes.
            const bool named = gray_normalize && channels == 1;
            const bool names_kept = mode == ExecutionMode::Reference || mode == ExecutionMode::Compiled;
            if (named && names_kept) {
                EXPECT_EQ(node.kernel, std::optional<std::string_view>("single-channel-normalize"));
            } else {
                EXPECT_FALSE(node.kernel.has_value());
            }
            EXPECT_EQ(node.policy, policy_for(row.tag, expected, named));
            EXPECT_EQ(node.class_code, row.class_code);
            EXPECT_EQ(node.workspaces, row.workspaces);
        }
    }
}

// Crosses every lowering row with each of the four modes.
std::vector<LoweringParam> lowering_params() {
    std::vector<LoweringParam> params;
    for (const LoweringRow& row : lowering_rows()) {
        for (ExecutionMode mode : kModes) params.push_back({row, mode});
    }
    return params;
}

// Joins the transform name and the mode name without a separator, giving gtest a unique identifier
// per row and mode.
std::string lowering_param_name(const ::testing::TestParamInfo<LoweringParam>& info) {
    static const char* const modes[] = {"Reference", "Compiled", "StagedFresh", "StagedReuse"};
    return std::string(kTransformNames[info.param.row.tag]) + modes[static_cast<int>(info.param.mode)];
}

INSTANTIATE_TEST_SUITE_P(AllModes, LoweringPerTransform, ::testing::ValuesIn(lowering_params()), lowering_param_name);

// ColorJitter with a zero hue range gets separate RGB and gray kernel names in Reference and
// Compiled modes and none in the staged modes. Policy, in-place ownership and class code 3 are the
// same in every mode and position.
TEST(Lowering, ColorMatrixKernelNames) {
    struct Case {
        ExecutionMode mode;
        std::optional<std::string_view> rgb, gray;
    };
    const Case cases[] = {
        {ExecutionMode::Reference, "ColorJitter:composed-color-matrix", "ColorJitter:gray-q14-composition"},
        {ExecutionMode::Compiled, "ColorJitter:composed-color-matrix", "ColorJitter:gray-q14-composition"},
        {ExecutionMode::StagedFresh, std::nullopt, std::nullopt},
        {ExecutionMode::StagedReuse, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        for (bool first : {true, false}) {
            std::vector<TransformSpec> transforms;
            // A preceding Resize makes ColorJitter the second node.
            if (!first) transforms.push_back(valid_spec(kResize));
            transforms.push_back(color_jitter({0.0f, 0.0f}));
            CompiledPipeline compiled = compile_ok(pipeline(std::move(transforms)), c.mode);
            // Pairs each lowering with the kernel name expected for it in this mode.
            for (const auto& [lowering, name] : {std::pair{&compiled.lowering_rgb, c.rgb},
                                                 std::pair{&compiled.lowering_gray, c.gray}}) {
                const LoweringNode& node = lowering->nodes.back();
                EXPECT_EQ(node.kernel, name);
                EXPECT_EQ(node.policy, "benchmark-policy:composed-color-matrix");
                EXPECT_EQ(node.ownership, Ownership::OwnedInPlace);
                EXPECT_EQ(node.class_code, 3);
            }
        }
    }
    // Any hue shift falls back to the plain in-place kernel.
    for (FloatRange hue : {FloatRange{-0.1f, 0.0f}, FloatRange{0.0f, 0.1f}}) {
        CompiledPipeline compiled = compile_ok(pipeline({color_jitter(hue)}));
        for (const LoweringPlan* lowering : {&compiled.lowering_rgb, &compiled.lowering_gray}) {
            EXPECT_FALSE(lowering->nodes[0].kernel.has_value());
            EXPECT_EQ(lowering->nodes[0].policy, "semantic-legality:owned-in-place");
        }
    }
}

// Normalize output kind follows p alone: p 1 always gives float output and p 0 never does. Any
// other p, even 1e-30, gives the sample-dependent kind, and this holds in every mode and position.
TEST(Lowering, NormalizeOutputFollowsProbability) {
    struct Case {
        float p;
        NodeOutput output;
    };
    const Case cases[] = {{1.0f, NodeOutput::OutputF32Hwc},
                          {0.0f, NodeOutput::WorkingU8},
                          {0.5f, NodeOutput::OutputF32HwcOrWorkingU8},
                          {1e-30f, NodeOutput::OutputF32HwcOrWorkingU8}};
    for (const Case& c : cases) {
        for (ExecutionMode mode : kModes) {
            for (bool first : {true, false}) {
                std::vector<TransformSpec> transforms;
                if (!first) transforms.push_back(valid_spec(kInvert));
                transforms.push_back(normalize({0.5f}, {0.5f}, c.p));
                CompiledPipeline compiled = compile_ok(pipeline(std::move(transforms)), mode);
                EXPECT_EQ(compiled.lowering_rgb.nodes.back().output, c.output);
                EXPECT_EQ(compiled.lowering_gray.nodes.back().output, c.output);
            }
        }
    }
}

struct EntryCase {
    std::string name;
    ExecutionMode mode;
    TransformSpec first;
    bool borrowed;
    std::string_view entry_copy, entry_copies;
    bool elidable;
};

class LoweringEntryCopy : public ::testing::TestWithParam<EntryCase> {};

// Checks the plan-level entry fields of a two-node pipeline, the case's first transform followed
// by Invert, in both lowerings.
TEST_P(LoweringEntryCopy, PlanLevelFields) {
    const EntryCase& c = GetParam();
    CompiledPipeline compiled = compile_ok(pipeline({c.first, valid_spec(kInvert)}), c.mode);
    for (const LoweringPlan* lowering : {&compiled.lowering_rgb, &compiled.lowering_gray}) {
        EXPECT_EQ(lowering->borrowed_entry, c.borrowed);
        EXPECT_EQ(lowering->entry_copy, c.entry_copy);
        EXPECT_EQ(lowering->entry_copies, c.entry_copies);
        EXPECT_EQ(lowering->entry_copy_elidable, c.elidable);
        // borrowed_entry must agree with whether the first node is borrowed-to-owned.
        EXPECT_EQ(lowering->borrowed_entry, lowering->nodes[0].ownership == Ownership::BorrowedToOwned);
        // Only the first node may read the caller's buffer.
        EXPECT_EQ(lowering->nodes[1].input, NodeInput::PreviousOutput);
    }
}

// Only Compiled mode with a borrowable first node sets borrowed_entry. The entry copy then follows
// that node's p: p 1 gives "always-elided" with 0 copies, p 0.5 gives "sample-dependent" with
// "0-or-1", and p 0 still borrows but copies "always" and is not elidable.
INSTANTIATE_TEST_SUITE_P(
    Table, LoweringEntryCopy,
    ::testing::Values(
        EntryCase{"CompiledResizeAlways", ExecutionMode::Compiled, valid_spec(kResize), true, "always-elided", "0",
                  true},
        EntryCase{"CompiledResizeSometimes", ExecutionMode::Compiled, with_p(valid_spec(kResize), 0.5f), true,
                  "sample-dependent", "0-or-1", true},
        EntryCase{"CompiledResizeNever", ExecutionMode::Compiled, with_p(valid_spec(kResize), 0.0f), true, "always",
                  "1", false},
        EntryCase{"CompiledInvertAlways", ExecutionMode::Compiled, valid_spec(kInvert), true, "always-elided", "0",
                  true},
        EntryCase{"CompiledHorizontalFlip", ExecutionMode::Compiled, valid_spec(kHorizontalFlip), false, "always",
                  "1", false},
        EntryCase{"CompiledAffine", ExecutionMode::Compiled, valid_spec(kAffine), false, "always", "1", false},
        EntryCase{"CompiledRandomRotation", ExecutionMode::Compiled, valid_spec(kRandomRotation), false, "always",
                  "1", false},
        EntryCase{"ReferenceResize", ExecutionMode::Reference, valid_spec(kResize), false, "always", "1", false},
        EntryCase{"StagedFreshResize", ExecutionMode::StagedFresh, valid_spec(kResize), false, "always", "1", false},
        EntryCase{"StagedReuseResize", ExecutionMode::StagedReuse, with_p(valid_spec(kResize), 0.5f), false,
                  "always", "1", false}),
    [](const ::testing::TestParamInfo<EntryCase>& info) { return info.param.name; });

// Three first-node shapes in Compiled mode: borrowed (Resize), in-place on an owned copy
// (HorizontalFlip), and owned-to-owned with the affine copy policy (Affine).
TEST(Lowering, FirstNodeExamplesInCompiledMode) {
    struct Case {
        std::size_t tag;
        std::string_view ownership, policy;
        NodeInput input;
    };
    const Case cases[] = {
        {kResize, "borrowed-to-owned", "benchmark-policy:elide-entry-copy", NodeInput::BorrowedInput},
        {kHorizontalFlip, "owned-in-place", "semantic-legality:owned-in-place", NodeInput::OwnedInputCopy},
        {kAffine, "owned-to-owned", "benchmark-policy:affine-copy-then-transform", NodeInput::OwnedInputCopy},
    };
    for (const Case& c : cases) {
        CompiledPipeline compiled = compile_ok(pipeline({valid_spec(c.tag)}), ExecutionMode::Compiled);
        const LoweringNode& node = compiled.lowering_rgb.nodes[0];
        EXPECT_EQ(ownership_name(node.ownership), c.ownership);
        EXPECT_EQ(node.policy, c.policy);
        EXPECT_EQ(node.input, c.input);
    }
}

// Outside Compiled mode, no transform at either channel count is lowered as a borrowed first node,
// and borrowed_entry stays false.
TEST(Lowering, NoBorrowedNodeOutsideCompiledMode) {
    std::vector<TransformPlan> plans;
    for (std::size_t tag = 0; tag < kTransformCount; ++tag) {
        plans.push_back(compile_one_for_test(tag));
    }
    for (ExecutionMode mode : {ExecutionMode::Reference, ExecutionMode::StagedFresh, ExecutionMode::StagedReuse}) {
        for (std::size_t channels : {std::size_t{1}, std::size_t{3}}) {
            // Every transform once as the first node.
            for (std::size_t tag = 0; tag < kTransformCount; ++tag) {
                // Each transform is lowered alone so that it is the first and only node.
                std::vector<TransformPlan> single{plans[tag]};
                auto lowering = LoweringPlan::compile_channels(single, mode, channels);
                ASSERT_TRUE(lowering.ok());
                EXPECT_NE(lowering.value().nodes[0].ownership, Ownership::BorrowedToOwned);
                EXPECT_FALSE(lowering.value().borrowed_entry);
            }
        }
    }
}

}  // namespace
