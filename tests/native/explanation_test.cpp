/*
 * Tests for the pipeline explanation: how it formats values, lists each transform's policies,
 * describes steps, buffers, copies and the mask plan, merges configured policies and adjusts for
 * one-channel input. A local `lower` mimics the compiler's ownership, output and kernel selection,
 * so `build` feeds `build_pipeline_explanation` the same kind of lowering plus one mask step per
 * transform. `compiled_of` assembles a `CompiledPipeline` with RGB and gray lowerings and a stored
 * explanation, which `explain`, `explain_channels` and `configured_explanation` then read. Most
 * tests build one or a few plans and compare named string fields against expected literals.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "explanation/build.hpp"
#include "explanation/explain.hpp"
#include "explanation/policy_format.hpp"
#include "explanation/transform_policies.hpp"
#include "plan/compiled_pipeline.hpp"

namespace {

using namespace augment;

// ---------------------------------------------------------------------------
// Fixtures: a lowering that follows the compiler's selection rules, so the
// explanation is exercised with the plans the compiler produces.

enum class Catalog { BorrowedOrOwned, BorrowedOrInPlace, InPlace };

// Sorts transforms into three ownership catalogs by plan index. Any transform not listed, such as
// Resize, the crops, Affine or Normalize, falls to BorrowedOrOwned.
Catalog catalog_of(const TransformPlan& plan) {
    switch (plan.index()) {
        case kVerticalFlip:
        case kInvert:
        case kSolarize:
        case kPosterize: return Catalog::BorrowedOrInPlace;
        case kHorizontalFlip:
        case kCoarseDropout:
        case kGaussianNoise:
        case kGaussianBlur:
        case kGrayscale:
        case kColorJitter: return Catalog::InPlace;
        default: return Catalog::BorrowedOrOwned;
    }
}

// Produces one node per plan, in plan order. Ownership comes first, and input, output, policy and
// workspaces follow from it. The entry-copy fields are filled at the end, and only in Compiled
// mode.
LoweringPlan lower(const std::vector<TransformPlan>& plans, ExecutionMode mode, std::size_t channels) {
    LoweringPlan out;
    for (std::size_t k = 0; k < plans.size(); ++k) {
        const TransformPlan& plan = plans[k];
        const Catalog catalog = catalog_of(plan);
        // Affine and RandomRotation are treated apart from their catalog: they never borrow the
        // entry and always get OwnedToOwned.
        const bool affine_like = plan.index() == kAffine || plan.index() == kRandomRotation;
        LoweringNode node;
        std::optional<std::string_view> name;
        // A named ColorJitter kernel is chosen only when hue is exactly [0,0]. The name depends on
        // channel count, so the RGB and gray lowerings of one pipeline can differ here.
        if (plan.index() == kColorJitter) {
            const auto& jitter = std::get<plan::ColorJitter>(plan);
            if (jitter.hue.low == 0.0f && jitter.hue.high == 0.0f) {
                name = channels == 3 ? "ColorJitter:composed-color-matrix" : "ColorJitter:gray-q14-composition";
            }
        }
        if (plan.index() == kNormalize && channels == 1) name = "single-channel-normalize";
        // Only the first step of a Compiled pipeline can read the caller's buffer directly, and
        // only if it is not an in-place-only transform. For example, Invert or Resize first in
        // Compiled gives BorrowedToOwned, while HorizontalFlip first stays OwnedInPlace.
        if (mode == ExecutionMode::Compiled && k == 0 && catalog != Catalog::InPlace && !affine_like) {
            node.ownership = Ownership::BorrowedToOwned;
        } else if (affine_like || catalog == Catalog::BorrowedOrOwned) {
            node.ownership = Ownership::OwnedToOwned;
        } else {
            node.ownership = Ownership::OwnedInPlace;
        }
        // A borrowing node reads the input itself. Any other first node reads an owned copy, and
        // every later node reads the previous node's output.
        node.input = node.ownership == Ownership::BorrowedToOwned ? NodeInput::BorrowedInput
                     : k == 0                                      ? NodeInput::OwnedInputCopy
                                                                   : NodeInput::PreviousOutput;
        const float p = plan_probability(plan);
        // Normalize's output depends on its probability: p=1 always writes float32, p=0 leaves the
        // uint8 working buffer, and anything else may do either. The comparisons are exact, so
        // 0.999f counts as the mixed case.
        if (plan.index() == kNormalize) {
            node.output = p == 1.0f   ? NodeOutput::OutputF32Hwc
                          : p == 0.0f ? NodeOutput::WorkingU8
                                      : NodeOutput::OutputF32HwcOrWorkingU8;
        } else {
            // Only OwnedToOwned nodes write to the scratch raster. BorrowedToOwned writes straight
            // into the working buffer, which is why a compiled pipeline starting with Invert lists
            // no scratch-u8.
            node.output = node.ownership == Ownership::OwnedToOwned ? NodeOutput::ScratchU8 : NodeOutput::WorkingU8;
        }
        const bool staged = mode == ExecutionMode::StagedFresh || mode == ExecutionMode::StagedReuse;
        // Staged modes record no kernel name, but `name` still decides the policy below. That is
        // why staged ColorJitter keeps the composed-color-matrix reason with no unit
        // specialization.
        if (!staged) node.kernel = name;
        // Policies are tested in this order, so the affine rule wins first, then any named kernel,
        // then entry-copy elision. Because affine-like nodes are always OwnedToOwned, the first
        // branch catches every Affine and RandomRotation.
        if (affine_like && node.ownership == Ownership::OwnedToOwned) {
            node.policy = "benchmark-policy:affine-copy-then-transform";
        } else if (name) {
            node.policy = "benchmark-policy:composed-color-matrix";
        } else if (node.ownership == Ownership::BorrowedToOwned) {
            node.policy = "benchmark-policy:elide-entry-copy";
        } else if (node.ownership == Ownership::OwnedToOwned) {
            node.policy = "semantic-legality:owned-to-owned";
        } else {
            node.policy = "semantic-legality:owned-in-place";
        }
        // Only these four transforms ask for a dedicated workspace. Each gets one buffer kind; all
        // others get none.
        switch (plan.index()) {
            case kRandomResizedCrop: node.workspaces = {WorkspaceBuffer::ScratchU8}; break;
            case kGaussianNoise: node.workspaces = {WorkspaceBuffer::NoiseF32Block}; break;
            case kGridDistortion: node.workspaces = {WorkspaceBuffer::AxisRemap}; break;
            case kGaussianBlur: node.workspaces = {WorkspaceBuffer::BlurTemp}; break;
            default: break;
        }
        out.nodes.push_back(node);
    }
    // The entry is borrowed exactly when the first node reads the caller's buffer; an empty plan
    // list never borrows.
    out.borrowed_entry = !out.nodes.empty() && out.nodes[0].ownership == Ownership::BorrowedToOwned;
    // Only a borrowing Compiled entry with p != 0 changes the entry-copy fields. At p=0 they keep
    // their defaults, which the NormalizeOnly case reports as one copy, always.
    if (mode == ExecutionMode::Compiled && out.borrowed_entry) {
        const float p = plan_probability(plans[0]);
        if (p == 1.0f) {
            // The comma operator sets three fields in one statement. At p=1 the first step always
            // runs, so the copy is never needed.
            out.entry_copy = "always-elided", out.entry_copies = "0", out.entry_copy_elidable = true;
        } else if (p != 0.0f) {
            out.entry_copy = "sample-dependent", out.entry_copies = "0-or-1", out.entry_copy_elidable = true;
        }
    }
    return out;
}

// One mask step per plan, in the same order, so mask steps line up with lowering nodes by index.
std::vector<MaskStep> mask_steps_of(const std::vector<TransformPlan>& plans) {
    std::vector<MaskStep> steps;
    for (const auto& plan : plans) steps.push_back(mask_step(plan));
    return steps;
}

// Defaults to Reference mode and three channels. A failed build is flagged through EXPECT_TRUE,
// but the result is still taken.
PipelineExplanation build(const std::vector<TransformPlan>& plans, ExecutionMode mode = ExecutionMode::Reference,
                          std::size_t channels = 3) {
    auto result = build_pipeline_explanation(plans, mode, lower(plans, mode, channels), mask_steps_of(plans));
    EXPECT_TRUE(result.ok());
    return result.take();
}

// A compiled pipeline assembled by hand, with the explanation built the way compile does.
CompiledPipeline compiled_of(std::vector<TransformPlan> plans, ExecutionMode mode,
                             std::vector<std::vector<PolicyExplanation>> configured = {}) {
    // Mirrors compile: both channel lowerings, mask steps, configured lists and an explanation
    // built from the RGB lowering, which `explain_channels(…, 3)` returns.
    CompiledPipeline out;
    out.mode = mode;
    out.lowering_rgb = lower(plans, mode, 3);
    out.lowering_gray = lower(plans, mode, 1);
    out.mask_steps = mask_steps_of(plans);
    // With no configured lists given, each transform gets an empty one, keeping the lists
    // index-aligned with plans.
    if (configured.empty()) configured.resize(plans.size());
    out.configured_policies = std::move(configured);
    // The plans are moved only after the lowerings and mask steps have read them. The explanation
    // below must therefore use `out.plans`, not the moved-from parameter.
    out.plans = std::move(plans);
    auto built = build_pipeline_explanation(out.plans, mode, out.lowering_rgb, out.mask_steps);
    EXPECT_TRUE(built.ok());
    out.explanation = built.take();
    return out;
}

// Builds a ColorJitter with saturation fixed at [1,1]. Only brightness, contrast, hue and
// probability vary between cases.
plan::ColorJitter jitter(FloatRange brightness, FloatRange contrast, FloatRange hue, float p = 1.0f) {
    plan::ColorJitter t;
    t.brightness = brightness;
    t.contrast = contrast;
    t.saturation = {1.0f, 1.0f};
    t.hue = hue;
    t.p = p;
    return t;
}

// Builds a Normalize with fixed three-channel mean and std; only its probability varies.
plan::Normalize normalize(float p) {
    plan::Normalize t;
    t.mean = {0.485f, 0.456f, 0.406f};
    t.std = {0.229f, 0.224f, 0.225f};
    t.p = p;
    return t;
}

// Builds a GaussianBlur with a fixed kernel size of 5, so tests vary only sigma and probability.
plan::GaussianBlur blur(FloatRange sigma, float p = 1.0f) {
    plan::GaussianBlur t;
    t.kernel_size = 5;
    t.sigma = sigma;
    t.p = p;
    return t;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Flattens policies into ordered (name, value) pairs so whole lists, including their order, can be
// compared in one assertion.
Pairs pairs_of(const std::vector<PolicyExplanation>& policies) {
    Pairs out;
    for (const auto& p : policies) out.emplace_back(p.name, p.value);
    return out;
}

std::vector<std::string> names_of(const std::vector<BufferExplanation>& buffers) {
    std::vector<std::string> out;
    for (const auto& b : buffers) out.emplace_back(b.name);
    return out;
}

// Returns the first buffer whose name matches, or nullptr when none does. The tests compare the
// pointer against nullptr to check that a buffer is absent.
const BufferExplanation* find_buffer(const std::vector<BufferExplanation>& buffers, std::string_view name) {
    for (const auto& b : buffers) {
        if (b.name == name) return &b;
    }
    return nullptr;
}

// Builds std::string from each element so vectors of views can be compared with literal string
// vectors.
template <class T>
std::vector<std::string> strings(const std::vector<T>& values) {
    return std::vector<std::string>(values.begin(), values.end());
}

// ---------------------------------------------------------------------------
// Value formats

TEST(ExplanationFormat, SinglePrecisionDecimals) {
    // Each value prints as the shortest decimal that reads back, in plain notation with no
    // exponent. For example, 1e20f prints as 1 followed by twenty zeros, 1.5e-45f as the full
    // fraction, and -0.0f keeps its sign.
    const std::vector<std::pair<float, std::string>> cases = {
        {1.0f, "1"},          {255.0f, "255"},        {0.8f, "0.8"},      {1.2f, "1.2"},
        {0.3f, "0.3"},        {-0.5f, "-0.5"},        {0.0f, "0"},        {-0.0f, "-0"},
        {1e-7f, "0.0000001"}, {1e20f, "100000000000000000000"}, {3e10f, "30000000000"},
        {16777216.0f, "16777216"}, {0.1f, "0.1"}, {1.3333334f, "1.3333334"}, {123.456f, "123.456"},
        {0.00012345f, "0.00012345"}, {1.5e-45f, "0.000000000000000000000000000000000000000000001"},
        {3.4028235e38f, "340282350000000000000000000000000000000"}, {-12.5f, "-12.5"},
    };
    // Checks the formatting and the round trip through strtof for every case.
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(explain_format::f32(value), text) << text;
        // The text reads back to the same value.
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
    }
}

TEST(ExplanationFormat, CompositeValues) {
    // Sizes join height and width with an x. Ranges and fills are bracketed, with commas and no
    // spaces.
    EXPECT_EQ(explain_format::size(224, 320), "224x320");
    EXPECT_EQ(explain_format::range({0.8f, 1.2f}), "[0.8,1.2]");
    EXPECT_EQ(explain_format::count_range({1, 8}), "[1,8]");
    EXPECT_EQ(explain_format::fill({0, 128, 255}), "[0,128,255]");
}

// ---------------------------------------------------------------------------
// Policy lists

struct PolicyCase {
    const char* label;
    TransformPlan plan;
    // Expected policies in emitted order; the comparison is of whole vectors, so order matters.
    Pairs expected;
};

// One case per transform kind, plus variants where a single field changes the emitted values.
std::vector<PolicyCase> policy_cases() {
    std::vector<PolicyCase> cases;
    {
        plan::Resize t;
        // The comma operator sets several fields in one statement. With nearest interpolation,
        // antialias reports "ignored" even though it is set to true.
        t.height = 224, t.width = 320, t.interpolation = Interpolation::Nearest, t.antialias = true;
        cases.push_back({"Resize nearest", t, {{"size", "224x320"}, {"interpolation", "nearest"}, {"antialias", "ignored"}}});
        // The same plan is reused, so only interpolation and antialias change between the two
        // Resize cases.
        t.interpolation = Interpolation::Bilinear, t.antialias = false;
        cases.push_back({"Resize bilinear", t, {{"size", "224x320"}, {"interpolation", "bilinear"}, {"antialias", "false"}}});
    }
    {
        plan::LongestMaxSize t;
        t.max_size = 512;
        // Only max-size is set. Rounding, upscaling, interpolation and antialias are what a
        // default LongestMaxSize reports.
        cases.push_back({"LongestMaxSize", t,
                         {{"max-size", "512"}, {"rounding", "nearest-half-up"}, {"upscaling", "enabled"},
                          {"interpolation", "bilinear"}, {"antialias", "true"}}});
    }
    {
        plan::RandomCrop t;
        t.height = 64, t.width = 32;
        cases.push_back({"RandomCrop", t, {{"size", "64x32"}, {"origin", "uniform-inclusive"}}});
    }
    {
        plan::RandomResizedCrop t;
        t.height = 224, t.width = 224;
        // Default scale and ratio ranges. 1.3333334 is the shortest text that reads back to the
        // float nearest 4/3.
        cases.push_back({"RandomResizedCrop", t,
                         {{"size", "224x224"}, {"scale", "[0.08,1]"}, {"ratio", "[0.75,1.3333334]"},
                          {"sampling-attempts", "10"}, {"fallback", "centered-ratio-clamp"},
                          {"interpolation", "bilinear"}, {"antialias", "true"}}});
    }
    // Flips and Invert take no parameters and list no policies.
    cases.push_back({"HorizontalFlip", plan::HorizontalFlip{}, {}});
    cases.push_back({"VerticalFlip", plan::VerticalFlip{}, {}});
    cases.push_back({"Invert", plan::Invert{}, {}});
    {
        plan::CenterCrop t;
        t.height = 10, t.width = 11;
        cases.push_back({"CenterCrop", t, {{"size", "10x11"}, {"odd-remainder", "bottom-right"}}});
    }
    {
        plan::PadIfNeeded t;
        // A minimum height paired with a width divisor reports each axis by its own rule: height
        // as minimum-100 and width as multiple-of-32.
        t.min_height = 100, t.pad_width_divisor = 32, t.position = PadPosition::BottomLeft;
        t.border_mode = BorderMode::Reflect101, t.fill = {1, 2, 3};
        cases.push_back({"PadIfNeeded", t,
                         {{"height", "minimum-100"}, {"width", "multiple-of-32"}, {"position", "bottom_left"},
                          {"border", "reflect101"}, {"fill", "[1,2,3]"}}});
        t.pad_height_divisor = 8;  // both set: a combination validation never lets through
        // Clearing both width settings while adding a height divisor leaves height with two rules
        // and width with none, so both axes report "invalid".
        t.min_width.reset(), t.pad_width_divisor.reset();
        t.position = PadPosition::Random, t.border_mode = BorderMode::Constant;
        cases.push_back({"PadIfNeeded invalid axes", t,
                         {{"height", "invalid"}, {"width", "invalid"}, {"position", "random"},
                          {"border", "constant"}, {"fill", "[1,2,3]"}}});
    }
    {
        plan::CoarseDropout t;
        // Each hole dimension is reported with its unit as a prefix, fraction or pixels, followed
        // by its range.
        t.num_holes_range = {1, 8};
        t.hole_height_range.unit = DropoutSize::Unit::Fraction;
        t.hole_height_range.fraction = {0.1f, 0.25f};
        t.hole_width_range.unit = DropoutSize::Unit::Pixels;
        t.hole_width_range.pixels = {4, 16};
        t.fill = {9, 9, 9};
        cases.push_back({"CoarseDropout", t,
                         {{"holes", "[1,8]"}, {"hole-height", "fraction-[0.1,0.25]"}, {"hole-width", "pixels-[4,16]"},
                          {"size-rounding", "floor-clamped-to-at-least-one"}, {"origin", "uniform-inclusive"},
                          {"overlap", "allowed"}, {"fill", "[9,9,9]"}}});
    }
    cases.push_back({"ColorJitter", jitter({0.8f, 1.2f}, {1.0f, 1.0f}, {0.0f, 0.0f}),
                     {{"brightness", "[0.8,1.2]"}, {"contrast", "[1,1]"}, {"saturation", "[1,1]"}, {"hue", "[0,0]"},
                      {"order", "uniform-random-permutation"}}});
    {
        plan::Affine t;
        // Translate 0.1 and 0.2 are reported as the symmetric ranges [-0.1,0.1]x[-0.2,0.2]. Shear
        // is reported as its two ranges joined by x.
        t.degrees = {-15.0f, 15.0f}, t.translate = {0.1f, 0.2f}, t.scale = {0.9f, 1.1f};
        t.shear = {FloatRange{-5.0f, 5.0f}, FloatRange{0.0f, 2.5f}};
        t.interpolation = Interpolation::Nearest, t.fill = {0, 0, 0};
        cases.push_back({"Affine", t,
                         {{"degrees", "[-15,15]"}, {"translate-fraction", "[-0.1,0.1]x[-0.2,0.2]"},
                          {"scale", "[0.9,1.1]"}, {"shear-degrees", "[-5,5]x[0,2.5]"}, {"interpolation", "nearest"},
                          {"border", "constant"}, {"fill", "[0,0,0]"}}});
    }
    {
        plan::RandomRotation t;
        t.degrees = {-30.0f, 30.0f}, t.border_mode = BorderMode::Reflect101, t.fill = {255, 255, 255};
        // Interpolation bilinear and kernel Affine come from the defaults and the policy list, not
        // from any field set here.
        cases.push_back({"RandomRotation", t,
                         {{"degrees", "[-30,30]"}, {"interpolation", "bilinear"}, {"border", "reflect101"},
                          {"fill", "[255,255,255]"}, {"kernel", "Affine"}}});
    }
    {
        plan::GaussianNoise t;
        t.mean = {-2.5f, 2.5f}, t.std = {0.0f, 10.0f};
        t.per_channel = true;
        // The sampler identifier is taken from the constant rather than spelled out, so only its
        // length is pinned, by the test below.
        const std::string sampler(kNormalSamplerIdentifier);
        cases.push_back({"GaussianNoise per channel", t,
                         {{"mean-uint8", "[-2.5,2.5]"}, {"std-uint8", "[0,10]"}, {"distribution", sampler},
                          {"channels", "independent-rgb"}, {"rounding", "nearest-then-saturate-uint8"}}});
        t.per_channel = false;
        cases.push_back({"GaussianNoise shared", t,
                         {{"mean-uint8", "[-2.5,2.5]"}, {"std-uint8", "[0,10]"}, {"distribution", sampler},
                          {"channels", "shared-rgb"}, {"rounding", "nearest-then-saturate-uint8"}}});
    }
    {
        plan::Sharpen t;
        t.alpha = {0.2f, 0.5f}, t.lightness = {0.5f, 1.0f};
        // Only alpha and lightness are configurable; kernel, border and rounding are fixed
        // entries.
        cases.push_back({"Sharpen", t,
                         {{"alpha", "[0.2,0.5]"}, {"lightness", "[0.5,1]"}, {"kernel", "cross-3x3-sum-one"},
                          {"border", "reflect101"}, {"rounding", "nearest-then-saturate-uint8"}}});
    }
    {
        plan::Perspective t;
        t.scale = {0.05f, 0.1f}, t.fill = {0, 0, 0};
        // Corner displacement, degenerate-attempt handling and the sampler are fixed entries
        // appended around the configured scale and fill.
        cases.push_back({"Perspective", t,
                         {{"scale", "[0.05,0.1]"}, {"corner-displacement", "inward-bounded-fraction"},
                          {"degenerate-attempts", "10-then-identity"}, {"interpolation", "bilinear"},
                          {"border", "constant"}, {"fill", "[0,0,0]"}, {"sampler", "shared-inverse-q8"}}});
    }
    {
        plan::GridDistortion t;
        t.num_steps = 5, t.distort_limit = {-0.3f, 0.3f}, t.fill = {0, 0, 0};
        // Besides steps, limit and fill, GridDistortion lists fixed rules for the maps and for
        // axes too small for the step count.
        cases.push_back({"GridDistortion", t,
                         {{"steps", "5"}, {"distort-limit", "[-0.3,0.3]"}, {"maps", "positive-monotonic-anchored"},
                          {"small-axis", "reduce-steps-to-axis-minus-one"}, {"interpolation", "bilinear"},
                          {"border", "constant"}, {"fill", "[0,0,0]"}, {"sampler", "shared-inverse-q8"}}});
    }
    cases.push_back({"GaussianBlur", blur({0.5f, 2.0f}),
                     {{"kernel-size", "5"}, {"sigma", "[0.5,2]"}, {"border", "reflect101"}}});
    cases.push_back({"Grayscale", plan::Grayscale{}, {{"coefficients", "bt601-q8"}, {"channels", "replicate-rgb"}}});
    {
        plan::Solarize t;
        t.threshold = 128;
        // The threshold comparison is inclusive, so a pixel equal to 128 is solarized.
        cases.push_back({"Solarize", t, {{"threshold", "128"}, {"comparison", "at-or-above"}}});
    }
    {
        plan::Posterize t;
        t.bits = 3;
        cases.push_back({"Posterize", t, {{"bits", "3"}}});
    }
    // Normalize lists only max-pixel-value; mean and std come in through configured policies, as
    // ReplacesByNameOrAppends shows.
    cases.push_back({"Normalize", normalize(1.0f), {{"max-pixel-value", "255"}}});
    return cases;
}

TEST(TransformPolicies, ListsPerTransform) {
    // Every case's full ordered list must match; the label names the failing case.
    for (const PolicyCase& c : policy_cases()) {
        EXPECT_EQ(pairs_of(transform_policies(c.plan)), c.expected) << c.label;
    }
}

TEST(TransformPolicies, SamplerIdentifierHasThirtyCharacters) { EXPECT_EQ(kNormalSamplerIdentifier.size(), 30u); }

// ---------------------------------------------------------------------------
// Steps

TEST(ExplanationBuild, NeverStepIsSkippedAndNotCounted) {
    // Resize and GaussianNoise both have p=0, and only the final HorizontalFlip can run.
    plan::Resize resize;
    resize.height = resize.width = 8;
    resize.p = 0.0f;
    plan::GaussianNoise noise;
    noise.p = 0.0f;
    const auto e = build({resize, noise, plan::HorizontalFlip{1.0f}}, ExecutionMode::Compiled);
    // Checks only the two never-run steps; each takes the fixed skipped description.
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& s = e.steps[i];
        EXPECT_EQ(s.status, "never");
        EXPECT_EQ(s.execution, "skipped");
        EXPECT_EQ(s.allocation, "none");
        EXPECT_EQ(s.fallback, "none");
        EXPECT_EQ(s.input_materialization, "not-required");
        EXPECT_EQ(s.kernel_form, "skipped");
        EXPECT_EQ(s.output_slot, "unchanged-u8");
        EXPECT_TRUE(s.scratch_slots.empty());
        EXPECT_EQ(s.selection_reason, "probability-zero");
        EXPECT_EQ(s.pixel_passes, 0u);
        EXPECT_FALSE(s.policies.empty());  // what is configured is still described
    }
    // Only the flip is counted, in both steps and pixel passes.
    EXPECT_EQ(e.passes, 1u);
    EXPECT_EQ(e.pixel_passes, 1u);
    // A never-run step asks for no buffer.
    EXPECT_EQ(find_buffer(e.buffers, "scratch-u8"), nullptr);
    EXPECT_EQ(find_buffer(e.buffers, "noise-f32-block"), nullptr);
    // Skipped steps report fallback "none", which is left out, so only the flip's fallback
    // remains.
    EXPECT_EQ(strings(e.fallbacks), (std::vector<std::string>{"portable-scalar"}));
}

struct FixedFieldsCase {
    const char* label;
    TransformPlan plan;
    std::string execution, category, allocation, fallback;
    std::uint64_t pixel_passes;
};

// A single step in Reference mode per case. Compound allocations are joined with +, and some
// transforms count two pixel passes.
TEST(ExplanationBuild, FixedFieldsPerTransform) {
    plan::Resize resize;
    resize.height = resize.width = 8;
    plan::Perspective perspective;
    perspective.scale = {0.0f, 0.1f};
    plan::GridDistortion grid;
    plan::CoarseDropout dropout;
    // p=0.5 keeps CoarseDropout conditional, so its running description is checked rather than the
    // skipped one.
    dropout.p = 0.5f;
    const std::vector<FixedFieldsCase> cases = {
        {"Resize", resize, "out-of-place", "geometry", "workspace-u8", "portable", 1},
        {"RandomResizedCrop", plan::RandomResizedCrop{}, "out-of-place", "geometry", "workspace-u8", "portable", 2},
        {"CenterCrop", plan::CenterCrop{}, "out-of-place", "geometry", "workspace-u8", "portable-scalar", 1},
        {"Perspective", perspective, "out-of-place", "geometry", "sampled-homography+workspace-u8",
         "portable-scalar", 1},
        {"GridDistortion", grid, "out-of-place", "geometry",
         "sampled-coordinate-maps+workspace-axis-remap+workspace-u8", "portable-scalar", 1},
        {"HorizontalFlip", plan::HorizontalFlip{1.0f}, "in-place", "geometry", "none", "portable-scalar", 1},
        {"CoarseDropout", dropout, "in-place", "dropout", "sampled-rectangles", "portable-scalar", 1},
        {"ColorJitter contrast fixed", jitter({0.8f, 1.2f}, {1, 1}, {0, 0}), "in-place", "color", "none",
         "portable-or-numeric-safety-scalar", 1},
        {"ColorJitter contrast", jitter({1, 1}, {0.8f, 1.2f}, {-0.1f, 0.1f}), "in-place", "color", "none",
         "hue-portable-scalar", 2},
        {"GaussianNoise", plan::GaussianNoise{}, "in-place", "noise", "sampled-rng-substream+workspace-f32-block",
         "portable-scalar", 1},
        {"Sharpen", plan::Sharpen{}, "out-of-place", "filter", "workspace-u8", "portable-scalar", 1},
        {"GaussianBlur fixed sigma", blur({1.0f, 1.0f}), "in-place", "filter", "workspace-u16", "portable-scalar", 2},
        {"GaussianBlur sigma range", blur({0.5f, 2.0f}), "in-place", "filter", "workspace-u16+sampled-kernel",
         "portable-scalar", 2},
        {"Posterize", plan::Posterize{}, "in-place", "color", "none", "portable-scalar", 1},
        {"Normalize", normalize(1.0f), "terminal", "dtype", "owned-f32-output", "portable-scalar", 1},
    };
    for (const auto& c : cases) {
        // With a single step, the pipeline's pixel_passes must equal the step's.
        const auto e = build({c.plan});
        ASSERT_EQ(e.steps.size(), 1u);
        const auto& s = e.steps[0];
        EXPECT_EQ(s.name, kTransformNames[c.plan.index()]) << c.label;
        EXPECT_EQ(s.execution, c.execution) << c.label;
        EXPECT_EQ(s.category, c.category) << c.label;
        EXPECT_EQ(s.allocation, c.allocation) << c.label;
        EXPECT_EQ(s.fallback, c.fallback) << c.label;
        EXPECT_EQ(s.pixel_passes, c.pixel_passes) << c.label;
        EXPECT_EQ(e.pixel_passes, c.pixel_passes) << c.label;
    }
}

TEST(ExplanationBuild, ColorJitterPassesDoubleInStagedModes) {
    // Staged modes double the two passes of a contrast-range jitter to 4. A jitter with contrast
    // fixed at [1,1] stays at 1 pass even in StagedReuse.
    const std::vector<std::tuple<ExecutionMode, FloatRange, std::uint64_t>> cases = {
        {ExecutionMode::Reference, {1, 1}, 1},      {ExecutionMode::Reference, {0.5f, 1.5f}, 2},
        {ExecutionMode::Compiled, {0.5f, 1.5f}, 2}, {ExecutionMode::StagedFresh, {0.5f, 1.5f}, 4},
        {ExecutionMode::StagedReuse, {0.5f, 1.5f}, 4}, {ExecutionMode::StagedReuse, {1, 1}, 1},
    };
    for (const auto& [mode, contrast, passes] : cases) {
        const auto e = build({jitter({1, 1}, contrast, {0, 0})}, mode);
        EXPECT_EQ(e.steps[0].pixel_passes, passes);
        EXPECT_EQ(e.pixel_passes, passes);
    }
}

TEST(ExplanationBuild, StatusFollowsProbability) {
    // Only exactly 0 and exactly 1 are "never" and "always"; any other probability is
    // "conditional".
    const std::vector<std::pair<float, std::string>> cases = {
        {0.0f, "never"}, {1.0f, "always"}, {0.5f, "conditional"}, {0.3f, "conditional"}};
    for (const auto& [p, status] : cases) {
        const auto e = build({plan::Invert{p}});
        EXPECT_EQ(e.steps[0].status, status);
        EXPECT_EQ(e.steps[0].probability, p);
        // passes counts steps that can run, so p=0 gives 0 and every other probability gives 1.
        EXPECT_EQ(e.passes, p == 0.0f ? 0u : 1u);
    }
}

TEST(ExplanationBuild, LoweringFieldsAreNamed) {
    plan::Resize resize;
    resize.height = resize.width = 8;
    plan::Affine affine;
    // In Compiled mode, Resize first borrows the entry, per `lower`. Noise then works in place on
    // the previous output, Affine copies then transforms, and the blur gets its temp buffer.
    const auto compiled = build({resize, plan::GaussianNoise{}, affine, blur({1, 1})}, ExecutionMode::Compiled);
    const auto& s = compiled.steps;
    EXPECT_EQ(s[0].input_materialization, "borrowed-input");
    EXPECT_EQ(s[0].kernel_form, "borrowed-to-owned");
    EXPECT_EQ(s[0].output_slot, "working-u8");
    EXPECT_EQ(s[0].selection_reason, "benchmark-policy:elide-entry-copy");
    EXPECT_EQ(s[1].input_materialization, "previous-output");
    EXPECT_EQ(s[1].kernel_form, "owned-in-place");
    EXPECT_EQ(s[1].output_slot, "working-u8");
    EXPECT_EQ(strings(s[1].scratch_slots), (std::vector<std::string>{"noise-f32-block"}));
    EXPECT_EQ(s[1].selection_reason, "semantic-legality:owned-in-place");
    EXPECT_EQ(s[2].kernel_form, "owned-to-owned");
    EXPECT_EQ(s[2].selection_reason, "benchmark-policy:affine-copy-then-transform");
    EXPECT_EQ(strings(s[3].scratch_slots), (std::vector<std::string>{"blur-temp"}));

    // In Reference mode nothing borrows: the first step reads an owned copy and Resize is plain
    // owned-to-owned.
    const auto reference = build({plan::HorizontalFlip{1.0f}, resize}, ExecutionMode::Reference);
    EXPECT_EQ(reference.steps[0].input_materialization, "owned-input-copy");
    EXPECT_EQ(reference.steps[1].kernel_form, "owned-to-owned");
    EXPECT_EQ(reference.steps[1].selection_reason, "semantic-legality:owned-to-owned");
}

TEST(ExplanationBuild, NormalizeOutputSlotFollowsProbability) {
    // Follows the three-way output rule in `lower`; p=0.5 may leave the uint8 working buffer as
    // the output.
    const std::vector<std::pair<float, std::string>> cases = {
        {1.0f, "output-f32-hwc"}, {0.5f, "output-f32-hwc-or-working-u8"}};
    for (const auto& [p, slot] : cases) {
        const auto e = build({plan::Invert{1.0f}, normalize(p)});
        EXPECT_EQ(e.steps[1].output_slot, slot);
    }
}

TEST(ExplanationBuild, UnitSpecializationsOnlyForRunningNamedKernels) {
    // The second jitter has p=0. Its kernel name is not listed because specializations come only
    // from steps that can run.
    const auto e = build({jitter({0.8f, 1.2f}, {1, 1}, {0, 0}), jitter({0.8f, 1.2f}, {1, 1}, {0, 0}, 0.0f)},
                         ExecutionMode::Reference);
    EXPECT_EQ(strings(e.unit_specializations), (std::vector<std::string>{"ColorJitter:composed-color-matrix"}));
    EXPECT_EQ(e.steps[0].selection_reason, "benchmark-policy:composed-color-matrix");
    const auto staged = build({jitter({0.8f, 1.2f}, {1, 1}, {0, 0})}, ExecutionMode::StagedFresh);
    EXPECT_TRUE(staged.unit_specializations.empty());
    EXPECT_EQ(staged.steps[0].selection_reason, "benchmark-policy:composed-color-matrix");
}

// Fallbacks from all running steps are deduplicated and sorted by byte order. For example,
// portable sorts before portable-or-numeric-safety-scalar, which sorts before portable-scalar.
TEST(ExplanationBuild, FallbacksAreDistinctSortedWithoutNone) {
    plan::Resize resize;
    resize.height = resize.width = 8;
    plan::Perspective perspective;
    const auto e = build({plan::Invert{1.0f}, resize, jitter({0.5f, 1.5f}, {1, 1}, {-0.1f, 0.1f}), plan::Invert{1.0f},
                          resize, perspective, jitter({1, 1}, {1, 1}, {0, 0}), plan::Solarize{}});
    EXPECT_EQ(strings(e.fallbacks), (std::vector<std::string>{"hue-portable-scalar", "portable",
                                                              "portable-or-numeric-safety-scalar",
                                                              "portable-scalar"}));
    // A never-run step's "none" is dropped, leaving the list empty, as for an empty pipeline.
    EXPECT_TRUE(build({plan::Invert{0.0f}}).fallbacks.empty());
    EXPECT_TRUE(build({}).fallbacks.empty());
}

// ---------------------------------------------------------------------------
// Pipeline-level records

TEST(ExplanationBuild, EmptyPipeline) {
    // With no transforms, the pipeline still lists the input and working buffers and one
    // unconditional entry copy. The mask plan counts one pixel pass with no steps.
    const auto e = build({}, ExecutionMode::Compiled);
    EXPECT_TRUE(e.transforms.empty());
    EXPECT_TRUE(e.steps.empty());
    EXPECT_TRUE(e.fusions.empty());
    EXPECT_TRUE(e.optimizations.empty());
    EXPECT_EQ(e.passes, 0u);
    EXPECT_EQ(e.pixel_passes, 0u);
    EXPECT_EQ(names_of(e.buffers), (std::vector<std::string>{"input", "working-u8"}));
    ASSERT_EQ(e.copies.size(), 1u);
    EXPECT_EQ(e.copies[0].stage, "native-entry");
    EXPECT_EQ(e.copies[0].count, "1");
    EXPECT_EQ(e.copies[0].condition, "always");
    EXPECT_EQ(e.copies[0].reason, "establish-owned-working-buffer");
    EXPECT_EQ(e.output_dtype, "uint8");
    EXPECT_EQ(e.mode, "compiled");
    EXPECT_EQ(e.sampling, "native-plan-before-execution");
    EXPECT_EQ(e.mask.pixel_passes, 1u);
    EXPECT_TRUE(e.mask.steps.empty());
}

TEST(ExplanationBuild, ContractsAndModes) {
    const std::vector<std::pair<ExecutionMode, std::string>> modes = {
        {ExecutionMode::Reference, "reference"},
        {ExecutionMode::Compiled, "compiled"},
        {ExecutionMode::StagedFresh, "staged-fresh"},
        {ExecutionMode::StagedReuse, "staged-reuse"}};
    // The input and output contracts do not depend on the mode. The output dtype is mixed here
    // because Normalize has p=0.5.
    for (const auto& [mode, name] : modes) {
        const auto e = build({plan::Invert{1.0f}, normalize(0.5f)}, mode);
        EXPECT_EQ(e.mode, name);
        EXPECT_EQ(e.transforms, (std::vector<std::string_view>{"Invert", "Normalize"}));
        EXPECT_EQ(e.input.container, "borrowed-buffer");
        EXPECT_EQ(e.input.dtype, "uint8");
        EXPECT_EQ(e.input.layout, "HWC");
        EXPECT_EQ(e.input.channels, "RGB");
        EXPECT_EQ(e.input.ownership, "caller");
        EXPECT_TRUE(e.input.contiguous);
        EXPECT_EQ(e.output.container, "owned-buffer");
        EXPECT_EQ(e.output.dtype, "uint8-or-float32");
        EXPECT_EQ(e.output.layout, "HWC");
        EXPECT_EQ(e.output.channels, "RGB");
        EXPECT_EQ(e.output.ownership, "result");
        EXPECT_TRUE(e.output.contiguous);
    }
}

struct NormalizeOnlyCase {
    ExecutionMode mode;
    float p;
    std::string dtype, working_condition, entry_count, entry_condition;
    bool elision;
    bool output_buffer;
};

// The entry-copy and working-buffer records depend on the mode and Normalize's probability. Only
// Compiled with p>0 elides the copy, and p=0 drops the float32 output buffer.
TEST(ExplanationBuild, NormalizeOnlyPipelines) {
    const std::vector<NormalizeOnlyCase> cases = {
        {ExecutionMode::Compiled, 1.0f, "float32", "not-required", "0", "always-elided", true, true},
        {ExecutionMode::Compiled, 0.5f, "uint8-or-float32", "sample-dependent", "0-or-1", "sample-dependent", true, true},
        {ExecutionMode::Compiled, 0.0f, "uint8", "always", "1", "always", false, false},
        {ExecutionMode::Reference, 1.0f, "float32", "always", "1", "always", false, true},
        {ExecutionMode::StagedFresh, 0.5f, "uint8-or-float32", "always", "1", "always", false, true},
    };
    for (const auto& c : cases) {
        const auto e = build({normalize(c.p)}, c.mode);
        EXPECT_EQ(e.output_dtype, c.dtype);
        EXPECT_EQ(e.output.dtype, c.dtype);
        // Dereferenced directly: every case here expects the working buffer to be listed.
        EXPECT_EQ(find_buffer(e.buffers, "working-u8")->condition, c.working_condition);
        EXPECT_EQ(e.copies[0].count, c.entry_count);
        EXPECT_EQ(e.copies[0].condition, c.entry_condition);
        EXPECT_EQ(strings(e.optimizations),
                  c.elision ? std::vector<std::string>{"input-copy-elision"} : std::vector<std::string>{});
        const auto* out = find_buffer(e.buffers, "output-f32");
        ASSERT_EQ(out != nullptr, c.output_buffer);
        if (out) {
            EXPECT_EQ(out->dtype, "float32");
            EXPECT_EQ(out->layout, "HWC");
            EXPECT_EQ(out->lifecycle, "owned-output");
            EXPECT_EQ(out->condition, "Normalize-applied");
        }
    }
    // Not the only transform: the working buffer always exists.
    plan::Resize resize;
    resize.height = resize.width = 8;
    // Resize borrows the entry here, but writes the working buffer, so that buffer is always
    // required.
    const auto e = build({resize, normalize(1.0f)}, ExecutionMode::Compiled);
    EXPECT_EQ(find_buffer(e.buffers, "working-u8")->condition, "always");
}

TEST(ExplanationBuild, BuffersInOrderForRunningSteps) {
    plan::RandomResizedCrop rrc;
    plan::GridDistortion grid;
    // A conditional Normalize adds output-f32 after the two base buffers.
    const auto e = build({normalize(0.5f)}, ExecutionMode::Reference);
    EXPECT_EQ(names_of(e.buffers), (std::vector<std::string>{"input", "working-u8", "output-f32"}));
    // Listed in the fixed order, whatever the step order; each once.
    const auto all = build({grid, plan::GaussianNoise{}, blur({1, 1}), rrc, rrc, normalize(1.0f)});
    EXPECT_EQ(names_of(all.buffers), (std::vector<std::string>{"input", "working-u8", "scratch-u8", "blur-temp",
                                                               "noise-f32-block", "axis-remap", "output-f32"}));
    const auto* blur_temp = find_buffer(all.buffers, "blur-temp");
    EXPECT_EQ(blur_temp->dtype, "uint16");
    EXPECT_EQ(blur_temp->layout, "HWC");
    EXPECT_EQ(blur_temp->lifecycle, "owned-per-run-workspace-reusable");
    EXPECT_EQ(blur_temp->condition, "GaussianBlur-applied");
    const auto* noise = find_buffer(all.buffers, "noise-f32-block");
    EXPECT_EQ(noise->dtype, "float32");
    EXPECT_EQ(noise->layout, "block");
    const auto* axes = find_buffer(all.buffers, "axis-remap");
    EXPECT_EQ(axes->layout, "axes");
    EXPECT_EQ(axes->condition, "GridDistortion-applied");
    EXPECT_EQ(find_buffer(all.buffers, "scratch-u8")->condition, "out-of-place-step-applied");
    const auto* input = find_buffer(all.buffers, "input");
    EXPECT_EQ(input->lifecycle, "borrowed-for-call");
    EXPECT_EQ(input->condition, "always");
    // In-place only pipelines need no scratch raster.
    EXPECT_EQ(names_of(build({plan::Invert{1.0f}, plan::HorizontalFlip{0.5f}}).buffers),
              (std::vector<std::string>{"input", "working-u8"}));
    // The first step of a compiled pipeline writes an owned buffer from the borrowed input.
    EXPECT_EQ(names_of(build({plan::Invert{1.0f}}, ExecutionMode::Compiled).buffers),
              (std::vector<std::string>{"input", "working-u8"}));
}

// ---------------------------------------------------------------------------
// Mask plan

struct MaskCase {
    const char* label;
    TransformPlan plan;
    std::string classification, raster_policy;
    std::uint64_t passes;
    bool fill, scratch;
};

// One mask step per transform kind. The pipeline's mask pixel passes are the step's passes plus
// one, and mask-scratch appears only for steps that resample, crop or pad while able to run.
TEST(ExplanationBuild, MaskStepsPerKind) {
    plan::Resize resize;
    resize.height = resize.width = 8;
    plan::PadIfNeeded pad_constant;
    // Chained assignment sets both minimums to 4; the reflect case copies this plan and changes
    // only the border.
    pad_constant.min_height = pad_constant.min_width = 4;
    plan::PadIfNeeded pad_reflect = pad_constant;
    pad_reflect.border_mode = BorderMode::Reflect101;
    plan::Affine affine;
    plan::RandomRotation rotation;
    rotation.border_mode = BorderMode::Reflect101;
    plan::Perspective perspective;
    plan::GridDistortion grid;
    grid.border_mode = BorderMode::Reflect101;
    plan::RandomResizedCrop rrc_never;
    // A never-run RandomResizedCrop reports 0 passes and no scratch, although its classification
    // and raster policy are still described.
    rrc_never.p = 0.0f;
    plan::LongestMaxSize longest;
    longest.max_size = 8;
    const std::vector<MaskCase> cases = {
        {"Resize", resize, "geometric", "nearest-no-antialias", 1, false, true},
        {"LongestMaxSize", longest, "geometric", "nearest-no-antialias", 1, false, true},
        {"RandomResizedCrop", plan::RandomResizedCrop{}, "geometric", "nearest-no-antialias", 2, false, true},
        {"RandomResizedCrop never", rrc_never, "geometric", "nearest-no-antialias", 0, false, false},
        {"RandomCrop", plan::RandomCrop{}, "geometric", "shared-crop", 1, false, true},
        {"CenterCrop", plan::CenterCrop{}, "geometric", "shared-crop", 1, false, true},
        {"HorizontalFlip", plan::HorizontalFlip{1.0f}, "geometric", "shared-flip", 1, false, false},
        {"VerticalFlip", plan::VerticalFlip{0.5f}, "geometric", "shared-flip", 1, false, false},
        {"PadIfNeeded constant", pad_constant, "geometric", "shared-offsets-constant-scalar-fill", 1, true, true},
        {"PadIfNeeded reflect", pad_reflect, "geometric", "shared-offsets-reflect101", 1, true, true},
        {"Affine", affine, "geometric", "shared-geometry-nearest-constant-scalar-fill", 1, true, true},
        {"RandomRotation", rotation, "geometric", "shared-geometry-nearest-reflect101", 1, true, true},
        {"Perspective", perspective, "geometric", "shared-geometry-nearest-constant-scalar-fill", 1, true, true},
        {"GridDistortion", grid, "geometric", "shared-geometry-nearest-reflect101", 1, true, true},
        {"Invert", plan::Invert{1.0f}, "image-only", "not-applied", 0, false, false},
        {"Normalize", normalize(1.0f), "image-only", "not-applied", 0, false, false},
    };
    for (const auto& c : cases) {
        const auto e = build({c.plan});
        ASSERT_EQ(e.mask.steps.size(), 1u);
        const auto& s = e.mask.steps[0];
        EXPECT_EQ(s.name, kTransformNames[c.plan.index()]) << c.label;
        EXPECT_EQ(s.classification, c.classification) << c.label;
        EXPECT_EQ(s.raster_policy, c.raster_policy) << c.label;
        EXPECT_EQ(s.pixel_passes, c.passes) << c.label;
        EXPECT_EQ(s.uses_fill, c.fill) << c.label;
        EXPECT_EQ(e.mask.pixel_passes, c.passes + 1) << c.label;
        EXPECT_EQ(find_buffer(e.mask.buffers, "mask-scratch") != nullptr, c.scratch) << c.label;
    }
}

TEST(ExplanationBuild, MaskPlanRecords) {
    plan::RandomResizedCrop rrc;
    // Pixel passes: flip 1 + RandomResizedCrop 2 + Invert 0, plus the one extra mask pass, giving
    // 4.
    const auto e = build({plan::HorizontalFlip{1.0f}, rrc, plan::Invert{1.0f}});
    EXPECT_EQ(e.mask.pixel_passes, 1u + 2u + 1u);
    ASSERT_EQ(e.mask.copies.size(), 1u);
    EXPECT_EQ(e.mask.copies[0].stage, "mask-native-entry");
    EXPECT_EQ(e.mask.copies[0].count, "1");
    EXPECT_EQ(e.mask.copies[0].condition, "mask-present");
    EXPECT_EQ(e.mask.copies[0].reason, "establish-owned-mask-output");
    // The three mask buffers are in fixed order. Scratch appears because at least one geometric
    // step can run.
    EXPECT_EQ(names_of(e.mask.buffers), (std::vector<std::string>{"mask-input", "mask-working-output", "mask-scratch"}));
    EXPECT_EQ(e.mask.buffers[0].lifecycle, "borrowed-for-call");
    EXPECT_EQ(e.mask.buffers[1].lifecycle, "owned-output");
    EXPECT_EQ(e.mask.buffers[2].lifecycle, "owned-per-run-workspace-reusable");
    EXPECT_EQ(e.mask.buffers[2].condition, "geometric-step-applied");
    EXPECT_EQ(e.mask.input.dtype, "uint8");
    EXPECT_EQ(e.mask.input.layout, "HW");
    EXPECT_EQ(e.mask.output.layout, "HW");
    EXPECT_EQ(e.mask.output.ownership, std::optional<std::string_view>("result"));
    EXPECT_EQ(e.mask.gil, "held-during-augmentation");
    EXPECT_EQ(e.mask.resampling, "portable-scalar+nearest-resizer");
}

TEST(ExplanationBuild, MismatchedLoweringIsAnInternalError) {
    LoweringPlan empty;
    // An empty lowering cannot match one plan. The failure is an internal error, not an
    // invalid-argument error.
    auto result = build_pipeline_explanation({plan::Invert{1.0f}}, ExecutionMode::Reference, empty, {});
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().is_invalid());
}

// ---------------------------------------------------------------------------
// Configured policies and the one-channel explanation

TEST(ConfiguredExplanation, ReplacesByNameOrAppends) {
    plan::PadIfNeeded pad;
    pad.min_height = pad.min_width = 4;
    pad.fill = {5, 5, 5};
    // One configured list per transform. The fill list replaces Pad's built fill, and mean and std
    // are new names for Normalize.
    auto compiled = compiled_of({pad, normalize(1.0f)}, ExecutionMode::Reference,
                                {{{"fill", "[5]"}}, {{"mean", "[0.485, 0.456, 0.406]"}, {"std", "[1.0]"}}});
    const auto e = explain(compiled);
    // A replaced entry keeps its original position, here last, with the configured value.
    EXPECT_EQ(pairs_of(e.steps[0].policies),
              (Pairs{{"height", "minimum-4"}, {"width", "minimum-4"}, {"position", "center"}, {"border", "constant"},
                     {"fill", "[5]"}}));
    // Names not already present are appended after the built list, in configured order.
    EXPECT_EQ(pairs_of(e.steps[1].policies),
              (Pairs{{"max-pixel-value", "255"}, {"mean", "[0.485, 0.456, 0.406]"}, {"std", "[1.0]"}}));
    // The stored explanation is left as built.
    EXPECT_EQ(compiled.explanation.steps[0].policies.back().value, "[5,5,5]");
}

TEST(ConfiguredExplanation, VisitsOnlyTransformsWithBothAListAndAStep) {
    // Lists are matched to steps by index. The second list has no step and is ignored, and
    // Invert's empty list simply receives the appended entry.
    PipelineExplanation explanation = build({plan::Invert{1.0f}});
    auto merged = configured_explanation(explanation, {{{"extra", "a"}}, {{"ignored", "b"}}});
    EXPECT_EQ(pairs_of(merged.steps[0].policies), (Pairs{{"extra", "a"}}));
    // With no configured lists, steps keep their built policies, which for Invert are none.
    auto none = configured_explanation(build({plan::Invert{1.0f}, plan::Invert{1.0f}}), {});
    EXPECT_TRUE(none.steps[0].policies.empty());
}

TEST(ChannelExplanation, ThreeChannelsIsTheStoredExplanation) {
    // With three channels, the stored RGB description is returned, so Grayscale stays an in-place
    // RGB step.
    auto compiled = compiled_of({plan::Grayscale{}}, ExecutionMode::Compiled);
    auto three = explain_channels(compiled, 3);
    ASSERT_TRUE(three.ok());
    EXPECT_EQ(three.value().steps[0].execution, "in-place");
    EXPECT_EQ(three.value().input.channels, "RGB");
    EXPECT_EQ(pairs_of(three.value().steps[0].policies),
              (Pairs{{"coefficients", "bt601-q8"}, {"channels", "replicate-rgb"}}));
}

TEST(ChannelExplanation, GrayAdjustments) {
    plan::GaussianNoise noise;
    plan::Perspective perspective;
    plan::Resize resize;
    resize.height = resize.width = 8;
    // Configured lists: a fill for Perspective at index 2 and mean/std for Normalize at index 7;
    // the rest are empty. Grayscale{0.0f} at index 6 never runs.
    auto compiled = compiled_of({plan::Grayscale{}, noise, perspective, resize, jitter({1, 1}, {1, 1}, {-0.1f, 0.1f}),
                                 jitter({0.8f, 1.2f}, {1, 1}, {0, 0}), plan::Grayscale{0.0f}, normalize(0.5f)},
                                ExecutionMode::Reference,
                                {{}, {}, {{"fill", "[0]"}}, {}, {}, {}, {}, {{"mean", "[0.5]"}, {"std", "[0.25]"}}});
    // One channel uses the gray lowering built by `compiled_of`, where the hue-free jitter and
    // Normalize get gray kernel names.
    auto result = explain_channels(compiled, 1);
    ASSERT_TRUE(result.ok());
    const auto& e = result.value();
    EXPECT_EQ(e.input.layout, "HW-or-HWC1");
    EXPECT_EQ(e.input.channels, "gray");
    EXPECT_EQ(e.output.channels, "gray");
    EXPECT_EQ(e.output.layout, "HWC");

    // Grayscale on one channel does nothing: it becomes identity, has no passes and gets a
    // one-channel policy in place of the RGB ones.
    const auto& gray = e.steps[0];
    EXPECT_EQ(gray.execution, "identity");
    EXPECT_EQ(gray.pixel_passes, 0u);
    EXPECT_EQ(gray.fallback, "none");
    EXPECT_EQ(pairs_of(gray.policies), (Pairs{{"channels", "identity-one-channel"}}));

    // Index 3 is GaussianNoise's "channels" entry, rewritten for gray pixels.
    EXPECT_EQ(e.steps[1].policies[3].value, "one-draw-per-gray-pixel");
    EXPECT_EQ(e.steps[1].fallback, "portable-scalar");
    EXPECT_EQ(e.steps[2].fallback, "runtime-vector-coordinates-or-scalar");
    // Index 5 is Perspective's "fill" entry, replaced by the configured "[0]" after the gray
    // adjustment.
    EXPECT_EQ(e.steps[2].policies[5].value, "[0]");  // configured fill merged after the adjustment
    EXPECT_EQ(e.steps[3].fallback, "portable-scalar");

    const Pairs gray_components = {{"gray-components", "brightness-and-contrast; hue-and-saturation-are-identities"}};
    // With brightness and contrast fixed at 1, only hue varies, and hue has no effect on gray, so
    // the step becomes identity. Its five built policies gain the gray-components entry, giving
    // six.
    const auto& identity_jitter = e.steps[4];
    EXPECT_EQ(identity_jitter.execution, "identity");
    EXPECT_EQ(identity_jitter.pixel_passes, 0u);
    EXPECT_EQ(identity_jitter.fallback, "none");
    EXPECT_EQ(pairs_of(identity_jitter.policies).back(), gray_components.back());
    EXPECT_EQ(identity_jitter.policies.size(), 6u);
    // Brightness does act on gray, so this step keeps one pass with a gray-specific execution.
    const auto& bright_jitter = e.steps[5];
    EXPECT_EQ(bright_jitter.execution, "gray-brightness-contrast-preserve-numeric-barriers");
    EXPECT_EQ(bright_jitter.pixel_passes, 1u);
    EXPECT_EQ(bright_jitter.fallback, "portable-scalar");
    EXPECT_EQ(pairs_of(bright_jitter.policies).back(), gray_components.back());

    // A step that never runs keeps its skipped description.
    const auto& never = e.steps[6];
    EXPECT_EQ(never.execution, "skipped");
    EXPECT_EQ(never.fallback, "none");
    EXPECT_EQ(pairs_of(never.policies), (Pairs{{"coefficients", "bt601-q8"}, {"channels", "replicate-rgb"}}));

    EXPECT_EQ(pairs_of(e.steps[7].policies),
              (Pairs{{"max-pixel-value", "255"}, {"mean", "[0.5]"}, {"std", "[0.25]"}}));
    // noise 1 + perspective 1 + resize 1 + bright jitter 1 + normalize 1
    EXPECT_EQ(e.pixel_passes, 5u);
    // Seven of the eight steps can run; only Grayscale{0.0f} is excluded.
    EXPECT_EQ(e.passes, 7u);
    // Specializations come from the gray lowering: the hue-free jitter and the one-channel
    // Normalize.
    EXPECT_EQ(strings(e.unit_specializations),
              (std::vector<std::string>{"ColorJitter:gray-q14-composition", "single-channel-normalize"}));
}

TEST(ChannelExplanation, GrayScaleContrastJitterKeepsTwoPasses) {
    // In StagedReuse the contrast range gives 4 pixel passes, and the gray rewrite does not reduce
    // them.
    auto compiled = compiled_of({jitter({1, 1}, {0.5f, 1.5f}, {0, 0})}, ExecutionMode::StagedReuse);
    auto e = explain_channels(compiled, 1).take();
    EXPECT_EQ(e.steps[0].execution, "gray-brightness-contrast-preserve-numeric-barriers");
    EXPECT_EQ(e.steps[0].pixel_passes, 4u);
    EXPECT_EQ(e.pixel_passes, 4u);
    EXPECT_FALSE(e.steps[0].policies.empty());
}

TEST(ChannelExplanation, ReturnsIndependentCopies) {
    auto compiled = compiled_of({plan::Grayscale{}}, ExecutionMode::Reference);
    // Clearing the first result's policies and transforms must not affect a later call, so each
    // `explain` builds its own copy.
    auto first = explain(compiled);
    first.steps[0].policies.clear();
    first.transforms.clear();
    auto second = explain(compiled);
    EXPECT_EQ(second.steps[0].policies.size(), 2u);
    EXPECT_EQ(second.transforms.size(), 1u);
}

}  // namespace
