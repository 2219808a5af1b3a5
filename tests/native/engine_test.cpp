// The call flow (signature checks, call seed, targets) and the image stage
// interpreter. Steps that call kernels of other families are checked against a
// direct call of the same kernel, so the wiring is tested whether or not the
// kernel is implemented yet; tests that need a working kernel skip themselves
// until it is.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/compiled_entry.hpp"
#include "engine/engine.hpp"
#include "engine/result_layout.hpp"
#include "hwy/targets.h"
#include "kernels/blur/gaussian_blur.hpp"
#include "kernels/color/color_jitter.hpp"
#include "kernels/layout/layout.hpp"
#include "kernels/noise/gaussian_noise.hpp"
#include "kernels/pad/crop_pad.hpp"
#include "kernels/remap/remap.hpp"
#include "kernels/resize/resize.hpp"
#include "kernels/sharpen/sharpen.hpp"
#include "mask/mask_plan.hpp"
#include "plan/sampling.hpp"

namespace {

using namespace augment;

// ---------------------------------------------------------------- helpers

Bytes pattern(std::size_t size, unsigned salt = 0) {
    // Deterministic test bytes. The salt gives a different raster for the same size, so several
    // targets in one call can be told apart.
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((i * 37 + 11 + salt) ^ (i >> 2));
    return data;
}

// A compiled pipeline assembled by hand: one image target accepting 1 or 3
// channels unless told otherwise. A ColorJitter with hue (0, 0) names the
// composed kernel in the reference and compiled modes, as the lowering does.
struct PipelineOptions {
    // Defaults describe one image target. The requirement pair is {interleaved, planar}, as the
    // layout tests use it: here only the HWC result is wanted. The target accepts one or three
    // channels, and no RGB-only reason is set.
    ExecutionMode mode = ExecutionMode::Reference;
    std::vector<TargetSpec> targets{TargetSpec::image()};
    std::vector<TargetRequirements> requirements{{true, false}};
    std::vector<std::vector<std::size_t>> alternatives{{1, 3}};
    std::optional<std::string> rgb_requirement;
};

// Builds a CompiledPipeline without the compiler. It pushes one RGB and one gray lowering node and
// one mask step per plan, so index i of nodes, mask_steps and plans always describes the same
// transform.
CompiledPipeline make_pipeline(std::vector<TransformPlan> plans, PipelineOptions options = {}) {
    CompiledPipeline pipeline;
    // Kernel names are attached only in the reference and compiled modes. The ColorJitter wiring
    // test depends on the staged modes leaving the nodes unnamed.
    const bool named = options.mode == ExecutionMode::Reference || options.mode == ExecutionMode::Compiled;
    for (const TransformPlan& plan : plans) {
        LoweringNode rgb, gray;
        if (const auto* jitter = std::get_if<plan::ColorJitter>(&plan)) {
            // Only an exact hue range of (0, 0) names the composed kernels. Any hue range leaves
            // the nodes unnamed.
            if (named && jitter->hue.low == 0.0f && jitter->hue.high == 0.0f) {
                rgb.kernel = "ColorJitter:composed-color-matrix";
                gray.kernel = "ColorJitter:gray-q14-composition";
            }
        }
        pipeline.lowering_rgb.nodes.push_back(rgb);
        pipeline.lowering_gray.nodes.push_back(gray);
        pipeline.mask_steps.push_back(mask_step(plan));
    }
    pipeline.plans = std::move(plans);
    pipeline.mode = options.mode;
    pipeline.targets = options.targets;
    pipeline.requirements = options.requirements;
    pipeline.channel_alternatives = options.alternatives;
    pipeline.rgb_requirement = options.rgb_requirement;
    return pipeline;
}

// Rank 2 describes an H x W gray raster and rank 3 an H x W x C one. The bytes are moved into the
// input, which then owns them.
TargetInput image_input(Bytes data, std::size_t height, std::size_t width, std::size_t channels,
                        std::size_t rank = 3) {
    TargetInput input;
    input.owned = std::move(data);
    input.height = height;
    input.width = width;
    input.channels = channels;
    input.rank = rank;
    return input;
}

// Leaves owned empty and points the span at the caller's bytes. Tests use this to prove the call
// never writes the source.
TargetInput borrowed_image(std::span<const std::uint8_t> data, std::size_t height, std::size_t width,
                           std::size_t channels, std::size_t rank = 3) {
    TargetInput input = image_input({}, height, width, channels, rank);
    input.borrowed = data;
    input.is_borrowed = true;
    return input;
}

// Masks are single-channel rank-2 inputs. role marks the input as a mask, and fill must agree with
// the target's mask spec or the call is rejected as a role mismatch.
TargetInput mask_input(Bytes data, std::size_t height, std::size_t width, std::uint8_t fill) {
    TargetInput input = image_input(std::move(data), height, width, 1, 2);
    input.role = true;
    input.fill = fill;
    return input;
}

// Calls the image interpreter directly with already sampled transforms, bypassing signature checks
// and seeding. By default it asks for the interleaved result only.
Result<ImageBuffer> run(const CompiledPipeline& pipeline, const Bytes& input, std::size_t height, std::size_t width,
                        std::size_t channels, const std::vector<SampledTransform>& sampled, Workspace& workspace,
                        TargetRequirements requirements = {true, false}) {
    return run_image(pipeline, input, height, width, channels, sampled, workspace, requirements);
}

std::string describe(const CoreError& error) {
    // The kind is included in the text, so comparing two descriptions also catches an error of the
    // right message but the wrong kind.
    return std::string(error.is_invalid() ? "Invalid: " : "Internal: ") + error.message;
}

// Reference flips on HWC rasters.
Bytes flipped(const Bytes& src, std::size_t height, std::size_t width, std::size_t channels, bool horizontal) {
    Bytes out(src.size());
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t sy = horizontal ? y : height - 1 - y;
            const std::size_t sx = horizontal ? width - 1 - x : x;
            for (std::size_t c = 0; c < channels; ++c) {
                out[(y * width + x) * channels + c] = src[(sy * width + sx) * channels + c];
            }
        }
    }
    return out;
}

// Availability of the kernels owned by other families.
bool crop_kernel_ready() {
    const Bytes one{7};
    return random_crop_raw_into(one, 1, 1, 1, CropRect{0, 0, 1, 1}, Bytes()).ok();
}
bool resize_kernel_ready() {
    Workspace ws;
    const Bytes one{7};
    // The 0 and false follow the nearest-interpolation convention used by the Resize wiring case.
    return resize_raw(one, 1, 1, 1, 1, 1, 0, false, ws, Bytes(1)).ok();
}
bool rotate_kernel_ready() {
    const Bytes one{7};
    return rotate_raw(one, 1, 1, 1, sampled::Affine{}, RemapOptions{}, Bytes(1)).ok();
}
bool layout_kernel_ready() {
    const Bytes one{7};
    return channels_u8_to_chw(one, 1, 1, 1).ok();
}
bool blur_kernel_ready() {
    Bytes one{7};
    std::vector<std::uint16_t> scratch;
    // A one-tap kernel of 256 leaves the pixel unchanged, so only availability is probed.
    const std::vector<std::uint16_t> kernel{256};
    return gaussian_blur_in_place(one, 1, 1, 1, kernel, scratch).ok();
}
bool mask_plan_ready() {
    Workspace ws;
    // An empty mask plan on a 1x1 mask is the smallest call that reaches MaskPlan::apply_image.
    return MaskPlan::apply_image({}, Bytes{7}, 1, 1, {}, 0, ws, true).ok();
}

// The do/while(0) wrapper makes the macro a single statement. GTEST_SKIP returns from the test
// body, so nothing after the macro runs when the kernel is missing.
#define REQUIRE_KERNEL(ready, name)                                                  \
    do {                                                                             \
        if (!(ready)) GTEST_SKIP() << name << " is not implemented in this build yet"; \
    } while (0)

// ---------------------------------------------------------------- call seed and copies

TEST(CallSeed, SplitMixFinalizerOfSeedAndKey) {
    // Pins call_seed to fixed 64-bit values, so a change to the seed derivation shows up as a
    // failure instead of as silently different augmentations.
    struct Case {
        std::uint64_t seed, key, expected;
    };
    const Case cases[] = {
        {0, 0, 0xE220A8397B1DCDAFull},  // equals the first SplitMix64 output of state 0
        {0, 1, 0x910A2DEC89025CC1ull},
        {42, 7, 0x2C0E0FEDBE2218A8ull},
        {12345, 0, 0xAFE712F39BE88367ull},
        {~0ull, ~0ull, 0x336503C6B835BEC0ull},  // key + golden ratio wraps
    };
    for (const Case& c : cases) EXPECT_EQ(call_seed(c.seed, c.key), c.expected) << c.seed << "/" << c.key;
}

// copy_u8 returns equal bytes in separate storage, and treats an empty input as a successful empty
// copy, not an error.
TEST(CopyU8, CopiesExactly) {
    const Bytes source = pattern(1001);
    auto copy = copy_u8(source);
    ASSERT_TRUE(copy.ok());
    EXPECT_EQ(copy.value(), source);
    EXPECT_NE(copy.value().data(), source.data());
    auto empty = copy_u8({});
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.value().empty());
}

// ---------------------------------------------------------------- signature checks

TEST(ApplyTargets, SignatureChecksInOrder) {
    // Each case triggers one signature check. Cases with two problems show which check runs first,
    // since only the earlier message may appear.
    struct Case {
        const char* what;
        PipelineOptions options;
        std::function<std::vector<TargetInput>()> inputs;
        CoreError::Kind kind;
        std::string message;
    };
    // One {interleaved only} requirement per target, kept in step with the target list.
    const auto image_options = [](std::vector<TargetSpec> targets, std::vector<std::vector<std::size_t>> alts) {
        PipelineOptions o;
        o.targets = targets;
        o.requirements.assign(targets.size(), TargetRequirements{true, false});
        o.alternatives = alts;
        return o;
    };
    const PipelineOptions one_image = image_options({TargetSpec::image()}, {{1, 3}});
    const PipelineOptions image_and_mask = image_options({TargetSpec::image(), TargetSpec::mask(0)}, {{1, 3}, {1}});
    PipelineOptions missing_requirements = one_image;
    missing_requirements.requirements.clear();
    PipelineOptions no_targets = image_options({}, {});
    PipelineOptions no_layout = one_image;
    no_layout.requirements[0] = {false, false};
    PipelineOptions rgb_only = image_options({TargetSpec::image()}, {{3}});
    // The configured reason replaces the generic grayscale message when a gray raster reaches an
    // RGB-only target.
    rgb_only.rgb_requirement = "Normalize mean has three values and requires RGB";
    const PipelineOptions gray_only = image_options({TargetSpec::image()}, {{1}});
    const PipelineOptions rgb_without_reason = image_options({TargetSpec::image()}, {{3}});
    const auto rgb = [](std::size_t h, std::size_t w) { return image_input(pattern(h * w * 3), h, w, 3); };
    const auto mask = [](std::size_t h, std::size_t w, std::uint8_t fill) {
        return mask_input(pattern(h * w), h, w, fill);
    };
    // Turns input factories into a generator that builds fresh inputs only when the case runs.
    // TargetInput owns its bytes, and apply_targets takes the vector by value.
    const auto list = [](auto... items) {
        return [=]() {
            std::vector<TargetInput> out;
            (out.push_back(items()), ...);
            return out;
        };
    };
    const auto invalid = CoreError::Kind::Invalid;
    // Order as fixed by these cases: the input count comes first. Requirements out of step with
    // the targets is an internal error, not bad input. With no targets and no inputs the counts
    // agree, so the at-least-one-target check reports. Zero rows on target 0 is reported although
    // target 1 is also wrong. A mask with fill 255 against TargetSpec::mask(0) is a role error
    // even though its 3x3 size also differs. 2^32 x 2^32 pixels wrap size_t and are reported as
    // overflow before the short buffer is noticed.
    const std::vector<Case> cases = {
        {"no inputs for one target", one_image, list(), invalid,
         "target input count does not match the pipeline signature"},
        {"requirements out of step", missing_requirements, list([&] { return rgb(2, 2); }), CoreError::Kind::Internal,
         "target requirements do not match the pipeline signature"},
        {"no targets at all", no_targets, list(), invalid, "a pipeline call requires at least one target"},
        {"zero rows before any per-target check", image_and_mask,
         list([&] { return rgb(0, 4); }, [&] { return mask(3, 3, 9); }), invalid, "target dimensions must be positive"},
        {"zero columns", one_image, list([&] { return rgb(4, 0); }), invalid, "target dimensions must be positive"},
        {"image given for a mask target", image_and_mask, list([&] { return rgb(2, 2); }, [&] { return rgb(2, 2); }),
         invalid, "target 1 role does not match the pipeline signature"},
        {"mask given for an image target", image_and_mask,
         list([&] { return mask(2, 2, 0); }, [&] { return mask(2, 2, 0); }), invalid,
         "target 0 role does not match the pipeline signature"},
        {"mask fill differs (role wins over size)", image_and_mask,
         list([&] { return rgb(2, 2); }, [&] { return mask(3, 3, 255); }), invalid,
         "target 1 role does not match the pipeline signature"},
        {"size differs from the first target", image_and_mask,
         list([&] { return rgb(2, 2); }, [&] { return mask(2, 3, 0); }), invalid,
         "target 1 dimensions do not match the initial coordinate frame"},
        {"three channels with rank 2", one_image, list([&] { return image_input(pattern(12), 2, 2, 3, 2); }), invalid,
         "target 0 has incompatible channels and rank"},
        {"two channels", one_image, list([&] { return image_input(pattern(8), 2, 2, 2, 3); }), invalid,
         "target 0 has incompatible channels and rank"},
        {"mask with rank 3", image_and_mask,
         list([&] { return rgb(2, 2); },
              [&] {
                  // One channel is fine for a mask, but rank 3 is not. Masks must be rank 2.
                  TargetInput m = mask(2, 2, 0);
                  m.rank = 3;
                  return m;
              }),
         invalid, "target 1 has incompatible channels and rank"},
        {"RGB on a gray-only target", gray_only, list([&] { return rgb(2, 2); }), invalid,
         "target 0: image requires one or three supported channels"},
        {"gray on an RGB-only target", rgb_only, list([&] { return image_input(pattern(4), 2, 2, 1, 2); }), invalid,
         "target 0: Normalize mean has three values and requires RGB"},
        {"gray without a configured reason", rgb_without_reason,
         list([&] { return image_input(pattern(4), 2, 2, 1, 2); }), invalid,
         "target 0: grayscale is not configured for this target"},
        {"image byte count overflows", one_image,
         list([&] { return image_input(Bytes(3), 1ull << 32, 1ull << 32, 3); }), invalid, "image dimensions overflow"},
        {"mask byte count overflows", image_options({TargetSpec::mask(0)}, {{1}}),
         list([&] { return mask_input(Bytes(1), 1ull << 32, 1ull << 32, 0); }), invalid, "mask dimensions overflow"},
        {"image buffer too short", one_image, list([&] { return image_input(pattern(11), 2, 2, 3); }), invalid,
         "target 0 buffer does not match its role and shape"},
        {"mask buffer too long", image_and_mask,
         list([&] { return rgb(2, 2); }, [&] { return mask_input(pattern(5), 2, 2, 0); }), invalid,
         "target 1 buffer does not match its role and shape"},
        {"image without any layout", no_layout, list([&] { return rgb(2, 2); }), invalid,
         "target 0 requires at least one image layout"},
    };
    // Every case fails before sampling, so the Invert plan and the seed 1, key 2 only need to be
    // valid.
    for (const Case& c : cases) {
        const CompiledPipeline pipeline = make_pipeline({plan::Invert{1.0f}}, c.options);
        Workspace ws;
        auto result = apply_targets(pipeline, c.inputs(), 1, 2, ws);
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.error().kind, c.kind) << c.what;
        EXPECT_EQ(result.error().message, c.message) << c.what;
    }
}

// Channel validation per target. A target accepts only the counts in its alternatives list. A gray
// request on a target without 1 in its list gets the grayscale message, and any other unsupported
// count gets the generic one.
TEST(ValidateImageChannels, AcceptedCountsAndReasons) {
    PipelineOptions options;
    options.targets = {TargetSpec::image(), TargetSpec::image()};
    options.alternatives = {{1, 3}, {3}};
    const CompiledPipeline plain = make_pipeline({}, options);
    EXPECT_TRUE(validate_image_channels(plain, 0, 1).ok());
    EXPECT_TRUE(validate_image_channels(plain, 0, 3).ok());
    EXPECT_TRUE(validate_image_channels(plain, 1, 3).ok());
    struct Case {
        std::size_t target, channels;
        std::string message;
    };
    const Case cases[] = {
        {1, 1, "target 1: grayscale is not configured for this target"},
        {0, 2, "target 0: image requires one or three supported channels"},
        {0, 4, "target 0: image requires one or three supported channels"},
        {5, 3, "target 5: image requires one or three supported channels"},  // beyond the list
        {5, 1, "target 5: grayscale is not configured for this target"},
    };
    for (const Case& c : cases) {
        auto status = validate_image_channels(plain, c.target, c.channels);
        ASSERT_FALSE(status.ok());
        EXPECT_TRUE(status.error().is_invalid());
        EXPECT_EQ(status.error().message, c.message);
    }
    // The RGB reason is prefixed with the target index, in the same way as the built-in messages.
    options.rgb_requirement = "Affine fill has three values and requires RGB";
    const CompiledPipeline rgb = make_pipeline({}, options);
    auto status = validate_image_channels(rgb, 1, 1);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "target 1: Affine fill has three values and requires RGB");
}

// ---------------------------------------------------------------- call flow

TEST(ApplyTargets, RunsTheSampledParametersOfTheCallSeed) {
    // Four transforms at p = 0.5 across 12 keys. A wrong seed derivation would almost surely
    // change at least one output.
    const std::vector<TransformPlan> plans = {plan::HorizontalFlip{0.5f}, plan::VerticalFlip{0.5f},
                                              plan::Invert{0.5f}, plan::Solarize{100, 0.5f}};
    const CompiledPipeline pipeline = make_pipeline(plans);
    const std::size_t h = 5, w = 7;
    const Bytes source = pattern(h * w * 3);
    std::vector<Bytes> by_key;
    for (std::uint64_t key = 0; key < 12; ++key) {
        Workspace ws;
        std::vector<TargetInput> inputs;
        // The source is borrowed, so the final equality check proves the call read the caller's
        // bytes without writing them.
        inputs.push_back(borrowed_image(source, h, w, 3));
        auto outputs = apply_targets(pipeline, std::move(inputs), 99, key, ws);
        ASSERT_TRUE(outputs.ok()) << describe(outputs.error());
        ASSERT_EQ(outputs.value().size(), 1u);
        const auto& image = std::get<ImageOutput>(outputs.value()[0]);
        ASSERT_TRUE(image.hwc.has_value());
        // Only the interleaved layout was requested, so no planar copy is produced.
        EXPECT_FALSE(image.chw.has_value());
        // Same bytes as running the interpreter on the call's own draw.
        auto sampled = sample_transforms(plans, h, w, call_seed(99, key));
        ASSERT_TRUE(sampled.ok());
        Workspace ws2;
        auto expected = run(pipeline, source, h, w, 3, sampled.value(), ws2);
        ASSERT_TRUE(expected.ok());
        EXPECT_EQ(image.hwc->u8, expected.value().u8) << "key " << key;
        by_key.push_back(image.hwc->u8);
    }
    EXPECT_EQ(source, pattern(h * w * 3)) << "the caller's pixels are never written";
    bool any_difference = false;
    // Compared with the first key's output, at least one other key must differ; otherwise the key
    // would not be reaching the sampler.
    for (const Bytes& bytes : by_key) any_difference |= bytes != by_key[0];
    EXPECT_TRUE(any_difference) << "changing the key changes the draw";
}

// Two calls with the same seed and key share one Workspace. Whatever the first call leaves in the
// workspace must not change the second result.
TEST(ApplyTargets, SameSeedAndKeyGiveIdenticalOutputs) {
    const CompiledPipeline pipeline = make_pipeline({plan::HorizontalFlip{0.5f}, plan::Invert{0.5f}});
    const Bytes source = pattern(4 * 6);
    Workspace ws;
    std::vector<Bytes> results;
    for (int i = 0; i < 2; ++i) {
        std::vector<TargetInput> inputs;
        inputs.push_back(image_input(source, 4, 6, 1, 2));
        auto outputs = apply_targets(pipeline, std::move(inputs), 5, 17, ws);
        ASSERT_TRUE(outputs.ok());
        results.push_back(std::get<ImageOutput>(outputs.value()[0]).hwc->u8);
    }
    EXPECT_EQ(results[0], results[1]);
}

// The result keeps the input's rank: gray given as rank 2 stays rank 2, and gray given as H x W x
// 1 stays rank 3. Each target is inverted independently of its salted contents.
TEST(ApplyTargets, ChannelLastResultKeepsTheInputRank) {
    PipelineOptions options;
    options.targets = {TargetSpec::image(), TargetSpec::image(), TargetSpec::image()};
    options.requirements.assign(3, {true, false});
    options.alternatives.assign(3, {1, 3});
    const CompiledPipeline pipeline = make_pipeline({plan::Invert{1.0f}}, options);
    Workspace ws;
    std::vector<TargetInput> inputs;
    inputs.push_back(image_input(pattern(6), 2, 3, 1, 2));
    inputs.push_back(image_input(pattern(6, 1), 2, 3, 1, 3));
    inputs.push_back(image_input(pattern(18, 2), 2, 3, 3, 3));
    auto outputs = apply_targets(pipeline, std::move(inputs), 0, 0, ws);
    ASSERT_TRUE(outputs.ok()) << describe(outputs.error());
    const std::size_t ranks[] = {2, 3, 3};
    const std::size_t channels[] = {1, 1, 3};
    for (std::size_t k = 0; k < 3; ++k) {
        const auto& image = std::get<ImageOutput>(outputs.value()[k]);
        ASSERT_TRUE(image.hwc.has_value());
        EXPECT_EQ(image.hwc->rank, ranks[k]);
        EXPECT_EQ(image.hwc->channels, channels[k]);
        EXPECT_EQ(image.hwc->kind, ImageBufferKind::U8Hwc);
        EXPECT_EQ(image.hwc->height, 2u);
        EXPECT_EQ(image.hwc->width, 3u);
        Bytes expected = pattern(6 * channels[k], static_cast<unsigned>(k));
        // Invert with p = 1 always fires, so the expected bytes are 255 - b.
        for (auto& b : expected) b = static_cast<std::uint8_t>(255 - b);
        EXPECT_EQ(image.hwc->u8, expected);
    }
}

// An error from sampling (a 5x5 crop of a 2x2 raster) and an error from the interpreter both end
// the call with that error.
TEST(ApplyTargets, SamplingAndKernelErrorsEndTheCall) {
    Workspace ws;
    const CompiledPipeline crop = make_pipeline({plan::RandomCrop{5, 5, 1.0f}});
    std::vector<TargetInput> inputs;
    inputs.push_back(image_input(pattern(12), 2, 2, 3));
    auto result = apply_targets(crop, std::move(inputs), 0, 0, ws);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "crop larger than input");

    // An out-of-bounds dropout hole cannot come from the sampler; a mismatched plan can.
    const CompiledPipeline mismatch = make_pipeline({plan::Invert{1.0f}});
    Workspace ws2;
    // Calling the interpreter directly with a HorizontalFlip sample for an Invert plan bypasses
    // the sampler. The mismatch is classed as internal, since a sampled list built from the
    // pipeline would pair correctly.
    auto direct = run(mismatch, pattern(12), 2, 2, 3, {SampledTransform(sampled::HorizontalFlip{})}, ws2);
    ASSERT_FALSE(direct.ok());
    EXPECT_EQ(direct.error().kind, CoreError::Kind::Internal);
    EXPECT_EQ(direct.error().message, "sampled plan does not match pipeline");
}

// Requesting both layouts yields two buffers holding the same bytes. Plane c, pixel i of the
// planar buffer equals byte 3i + c of the interleaved one.
TEST(ApplyTargets, BothLayoutsHoldTheSameBytes) {
    REQUIRE_KERNEL(layout_kernel_ready(), "channels_u8_to_chw");
    PipelineOptions options;
    options.requirements = {{true, true}};
    const CompiledPipeline pipeline = make_pipeline({plan::Invert{1.0f}}, options);
    const std::size_t h = 3, w = 5;
    Workspace ws;
    std::vector<TargetInput> inputs;
    inputs.push_back(image_input(pattern(h * w * 3), h, w, 3));
    auto outputs = apply_targets(pipeline, std::move(inputs), 0, 0, ws);
    ASSERT_TRUE(outputs.ok()) << describe(outputs.error());
    const auto& image = std::get<ImageOutput>(outputs.value()[0]);
    ASSERT_TRUE(image.hwc && image.chw);
    EXPECT_EQ(image.hwc->kind, ImageBufferKind::U8Hwc);
    EXPECT_EQ(image.chw->kind, ImageBufferKind::U8Chw);
    EXPECT_EQ(image.chw->rank, 3u);
    for (std::size_t i = 0; i < h * w; ++i) {
        for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(image.chw->u8[c * h * w + i], image.hwc->u8[3 * i + c]);
    }
}

// The same labels go in as a gray image and as a mask. Undoing the invert on the image must give
// the mask for every key. That holds only if the flip decision reaches both targets and the invert
// reaches the image alone.
TEST(ApplyTargets, ImageAndMaskShareTheFlip) {
    REQUIRE_KERNEL(mask_plan_ready(), "MaskPlan::apply_image");
    PipelineOptions options;
    options.targets = {TargetSpec::image(), TargetSpec::mask(0)};
    options.requirements = {{true, false}, {true, false}};
    options.alternatives = {{1, 3}, {1}};
    const CompiledPipeline pipeline = make_pipeline({plan::HorizontalFlip{0.5f}, plan::Invert{1.0f}}, options);
    const std::size_t h = 3, w = 4;
    for (std::uint64_t key = 0; key < 8; ++key) {
        const Bytes labels = pattern(h * w, 3);
        Workspace ws;
        std::vector<TargetInput> inputs;
        inputs.push_back(image_input(labels, h, w, 1, 2));
        inputs.push_back(mask_input(labels, h, w, 0));
        auto outputs = apply_targets(pipeline, std::move(inputs), 1, key, ws);
        ASSERT_TRUE(outputs.ok()) << describe(outputs.error());
        const auto& image = std::get<ImageOutput>(outputs.value()[0]);
        const auto& mask = std::get<MaskOutput>(outputs.value()[1]);
        Bytes inverted_back = image.hwc->u8;
        for (auto& b : inverted_back) b = static_cast<std::uint8_t>(255 - b);
        EXPECT_EQ(inverted_back, mask.data) << "key " << key;
    }
}

TEST(ApplyTargets, CompiledPipelineEndToEnd) {
    // Through the real compile: channel alternatives, RGB requirement, lowering.
    const auto compile = [](std::vector<TransformSpec> transforms, std::vector<std::optional<std::size_t>> choices,
                            ExecutionMode mode) {
        auto spec = PipelineSpec::with_target_requirements(std::move(transforms),
                                                           {{TargetSpec::image(), TargetRequirements{true, false}}});
        spec.channel_choices = std::move(choices);
        return ExecutionPlan::compile(std::move(spec), mode);
    };
    std::vector<TransformSpec> transforms;
    transforms.push_back(spec::VerticalFlip{.p = 1.0f});
    transforms.push_back(spec::Posterize{.bits = 2, .p = 1.0f});
    // With p = 0 the grayscale step never fires. Posterize to 2 bits keeps the top two bits (mask
    // 0xC0) after the always-on vertical flip.
    transforms.push_back(spec::Grayscale{.p = 0.0f});
    for (auto mode : {ExecutionMode::Reference, ExecutionMode::Compiled, ExecutionMode::StagedFresh}) {
        auto compiled = compile(transforms, {}, mode);
        ASSERT_TRUE(compiled.ok()) << describe(compiled.error());
        const Bytes source = pattern(3 * 4 * 3);
        Bytes expected = flipped(source, 3, 4, 3, false);
        for (auto& b : expected) b &= 0xC0;
        Workspace ws;
        std::vector<TargetInput> inputs;
        inputs.push_back(borrowed_image(source, 3, 4, 3));
        // Seed 3, key 4 are arbitrary: every transform here has p of 0 or 1, so the draw cannot
        // change the result.
        auto outputs = apply_targets(compiled.value(), std::move(inputs), 3, 4, ws);
        ASSERT_TRUE(outputs.ok()) << describe(outputs.error());
        EXPECT_EQ(std::get<ImageOutput>(outputs.value()[0]).hwc->u8, expected);
    }
    // A three-value Normalize mean makes the target RGB-only.
    std::vector<TransformSpec> normalize;
    normalize.push_back(spec::Normalize{.mean = {0.5f, 0.4f, 0.3f}, .std = {0.2f}});
    auto rgb_only = compile(std::move(normalize), {}, ExecutionMode::Reference);
    ASSERT_TRUE(rgb_only.ok()) << describe(rgb_only.error());
    Workspace ws;
    std::vector<TargetInput> gray;
    gray.push_back(image_input(pattern(6), 2, 3, 1, 2));
    auto result = apply_targets(rgb_only.value(), std::move(gray), 0, 0, ws);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "target 0: Normalize mean has three values and requires RGB");
}

// ---------------------------------------------------------------- run_selected_image

TEST(RunSelectedImage, RejectsOtherChannelCounts) {
    // Channel counts other than 1 and 3 are rejected by both entry points with the same message.
    // Unlike validate_image_channels, it carries no target prefix.
    const CompiledPipeline pipeline = make_pipeline({});
    Workspace ws;
    for (std::size_t channels : {0u, 2u, 4u}) {
        // With 0 channels the buffer is empty, so the channel check must come before any length
        // check to produce this message.
        auto result = run_selected_image(pipeline, pattern(8 * channels), 2, 4, {}, ws, {true, false}, channels);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, "image requires one or three channels");
        auto direct = run(pipeline, pattern(8 * channels), 2, 4, channels, {}, ws);
        ASSERT_FALSE(direct.ok());
        EXPECT_EQ(direct.error().message, "image requires one or three channels");
    }
}

// Float planar conversion: planar[ch * pixels + i] equals hwc[i * C + ch]. The values 0.25 * i - 1
// are exact in float, so equality can be strict.
TEST(RunSelectedImage, FloatPlanarCopy) {
    struct Case {
        std::size_t channels, height, width;
    };
    // A height of 0 gives zero pixels and must convert to an empty result, not fail.
    for (const Case& c : {Case{1, 2, 3}, Case{3, 2, 3}, Case{3, 1, 1}, Case{3, 0, 4}}) {
        ImageBuffer hwc;
        hwc.kind = ImageBufferKind::F32Hwc;
        hwc.channels = c.channels;
        hwc.height = c.height;
        hwc.width = c.width;
        const std::size_t pixels = c.height * c.width;
        for (std::size_t i = 0; i < pixels * c.channels; ++i) hwc.f32.push_back(0.25f * static_cast<float>(i) - 1.0f);
        auto planar = float_hwc_to_chw(hwc);
        ASSERT_TRUE(planar.ok());
        ASSERT_EQ(planar.value().size(), hwc.f32.size());
        for (std::size_t i = 0; i < pixels; ++i) {
            for (std::size_t ch = 0; ch < c.channels; ++ch) {
                EXPECT_EQ(planar.value()[ch * pixels + i], hwc.f32[i * c.channels + ch]);
            }
        }
    }
    ImageBuffer short_buffer;
    short_buffer.channels = 1;
    short_buffer.height = 2;
    short_buffer.width = 2;
    // 3 floats for a 2x2x1 raster is one short of 4.
    short_buffer.f32.assign(3, 0.0f);
    auto bad = float_hwc_to_chw(short_buffer);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "invalid raster buffer");
    short_buffer.channels = 3;
    short_buffer.f32.assign(11, 0.0f);
    EXPECT_FALSE(float_hwc_to_chw(short_buffer).ok());
    // 2^40 x 2^40 pixels overflow size_t. Overflow is reported instead of a length mismatch, so
    // the size is checked for overflow first.
    short_buffer.height = 1ull << 40;
    short_buffer.width = 1ull << 40;
    auto overflow = float_hwc_to_chw(short_buffer);
    ASSERT_FALSE(overflow.ok());
    EXPECT_EQ(overflow.error().message, "image dimensions overflow");
}

// ---------------------------------------------------------------- interpreter: entry and result

TEST(Interpreter, AllSkippedReturnsACopyInEveryMode) {
    const std::vector<TransformPlan> plans = {plan::HorizontalFlip{0.0f}, plan::Invert{0.0f},
                                              plan::RandomCrop{1, 1, 0.0f}};
    const std::vector<SampledTransform> skipped(3, SampledTransform(sampled::Skip{}));
    for (auto mode : {ExecutionMode::Reference, ExecutionMode::Compiled, ExecutionMode::StagedFresh,
                      ExecutionMode::StagedReuse}) {
        for (std::size_t channels : {1u, 3u}) {
            PipelineOptions options;
            options.mode = mode;
            const CompiledPipeline pipeline = make_pipeline(plans, options);
            const Bytes source = pattern(4 * 5 * channels);
            Workspace ws;
            auto result = run(pipeline, source, 4, 5, channels, skipped, ws);
            ASSERT_TRUE(result.ok()) << describe(result.error());
            EXPECT_EQ(result.value().kind, ImageBufferKind::U8Hwc);
            EXPECT_EQ(result.value().rank, 3u);
            EXPECT_EQ(result.value().channels, channels);
            EXPECT_EQ(result.value().height, 4u);
            EXPECT_EQ(result.value().width, 5u);
            EXPECT_EQ(result.value().u8, source);
            EXPECT_NE(result.value().u8.data(), source.data());
            EXPECT_EQ(ws.recycled_count(), 0u);
        }
    }
    // No transforms at all behaves the same.
    const CompiledPipeline empty = make_pipeline({});
    Workspace ws;
    auto result = run(empty, pattern(6), 2, 3, 1, {}, ws);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value().u8, pattern(6));
}

// A planar-only request converts the final raster with channels_u8_to_chw. If that kernel fails on
// this input, the interpreter must fail with the same message.
TEST(Interpreter, PlanarOnlyResultIsTheConvertedRaster) {
    const CompiledPipeline pipeline = make_pipeline({plan::Invert{0.0f}});
    const Bytes source = pattern(2 * 3 * 3);
    Workspace ws;
    auto result = run(pipeline, source, 2, 3, 3, {SampledTransform(sampled::Skip{})}, ws, {false, true});
    auto expected = channels_u8_to_chw(source, 2, 3, 3);
    if (!expected.ok()) {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, expected.error().message);
        return;
    }
    ASSERT_TRUE(result.ok()) << describe(result.error());
    EXPECT_EQ(result.value().kind, ImageBufferKind::U8Chw);
    EXPECT_EQ(result.value().u8, expected.value());
}

// A 2x2x3 raster needs 12 bytes; 11 is rejected before any step runs.
TEST(Interpreter, InputLengthMustMatchTheShape) {
    const CompiledPipeline pipeline = make_pipeline({plan::HorizontalFlip{1.0f}});
    Workspace ws;
    auto result = run(pipeline, pattern(11), 2, 2, 3, {SampledTransform(sampled::HorizontalFlip{})}, ws);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "invalid raster buffer");
}

// Two plans but one sample: only the first Invert is applied, so the result is inverted once, not
// restored.
TEST(Interpreter, LoopStopsAtTheShorterList) {
    const CompiledPipeline pipeline = make_pipeline({plan::Invert{1.0f}, plan::Invert{1.0f}});
    const Bytes source = pattern(6);
    Workspace ws;
    auto result = run(pipeline, source, 2, 3, 1, {SampledTransform(sampled::Invert{})}, ws);
    ASSERT_TRUE(result.ok());
    Bytes expected = source;
    for (auto& b : expected) b = static_cast<std::uint8_t>(255 - b);
    EXPECT_EQ(result.value().u8, expected);
}

// A Skip sample pairs with any plan, even Normalize. Any other sample must be the same kind as its
// plan, or the step fails with an internal mismatch error.
TEST(Interpreter, SkipNeverInspectsThePlanButOtherKindsMustPair) {
    struct Case {
        TransformPlan plan;
        SampledTransform sample;
        bool pairs;
    };
    const Case cases[] = {
        {plan::Invert{1.0f}, sampled::Skip{}, true},
        {plan::Normalize{}, sampled::Skip{}, true},
        {plan::Invert{1.0f}, sampled::Invert{}, true},
        {plan::Invert{1.0f}, sampled::Solarize{3}, false},
        {plan::HorizontalFlip{1.0f}, sampled::VerticalFlip{}, false},
        {plan::Grayscale{1.0f}, sampled::Normalize{}, false},
        {plan::RandomCrop{1, 1, 1.0f}, sampled::CenterCrop{0, 0, 1, 1}, false},
        {plan::Resize{1, 1, Interpolation::Nearest, false, 1.0f}, sampled::RandomCrop{0, 0, 1, 1}, false},
        {plan::Posterize{4, 1.0f}, sampled::Resize{1, 1}, false},
    };
    for (const Case& c : cases) {
        const CompiledPipeline pipeline = make_pipeline({c.plan});
        Workspace ws;
        auto result = run(pipeline, pattern(12), 2, 2, 3, {c.sample}, ws);
        if (c.pairs) {
            EXPECT_TRUE(result.ok()) << plan_name(c.plan);
        } else {
            ASSERT_FALSE(result.ok()) << plan_name(c.plan);
            EXPECT_EQ(result.error().kind, CoreError::Kind::Internal);
            EXPECT_EQ(result.error().message, "sampled plan does not match pipeline");
        }
    }
}

// ---------------------------------------------------------------- interpreter: in-place steps

TEST(Interpreter, Flips) {
    struct Case {
        std::size_t height, width;
    };
    // Odd and even sides, one-pixel sides.
    const Case shapes[] = {{3, 5}, {4, 6}, {1, 1}, {1, 7}, {7, 1}, {2, 2}, {5, 4}};
    for (const Case& s : shapes) {
        for (std::size_t channels : {1u, 3u}) {
            const Bytes source = pattern(s.height * s.width * channels);
            for (bool horizontal : {true, false}) {
                const TransformPlan plan =
                    horizontal ? TransformPlan(plan::HorizontalFlip{1.0f}) : TransformPlan(plan::VerticalFlip{1.0f});
                const SampledTransform sample = horizontal ? SampledTransform(sampled::HorizontalFlip{})
                                                           : SampledTransform(sampled::VerticalFlip{});
                const CompiledPipeline pipeline = make_pipeline({plan});
                Workspace ws;
                auto result = run(pipeline, source, s.height, s.width, channels, {sample}, ws);
                ASSERT_TRUE(result.ok());
                EXPECT_EQ(result.value().u8, flipped(source, s.height, s.width, channels, horizontal))
                    << (horizontal ? "horizontal " : "vertical ") << s.height << "x" << s.width << "x" << channels;
                // The interpreter works on its own copy, so the caller's source is unchanged after
                // every flip.
                EXPECT_EQ(source, pattern(s.height * s.width * channels));
            }
        }
    }
    // Spot checks: the middle column of an odd width stays; one-pixel sides do nothing.
    const Bytes row{1, 2, 3, 4, 5};
    EXPECT_EQ(flipped(row, 1, 5, 1, true), (Bytes{5, 4, 3, 2, 1}));
    const CompiledPipeline both = make_pipeline({plan::HorizontalFlip{1.0f}, plan::VerticalFlip{1.0f}});
    Workspace ws;
    // Column is 5 rows by 1 column: the horizontal flip has nothing to mirror and the vertical
    // flip is skipped.
    auto column = run(both, row, 5, 1, 1, {sampled::HorizontalFlip{}, sampled::Skip{}}, ws);
    ASSERT_TRUE(column.ok());
    EXPECT_EQ(column.value().u8, row) << "a one-pixel-wide image has nothing to mirror";
    auto one_row = run(both, row, 1, 5, 1, {sampled::Skip{}, sampled::VerticalFlip{}}, ws);
    ASSERT_TRUE(one_row.ok());
    EXPECT_EQ(one_row.value().u8, row) << "a one-row image has nothing to swap";
}

// Forces dispatch to each Highway target in turn so every vector implementation of the horizontal
// flip is compared with the reference flip.
TEST(Interpreter, HorizontalFlipVectorBodyOnEveryTarget) {
    // Widths around every vector width (16 to 64 bytes), even and odd, so the
    // vector blocks from both ends and the pixel-wise middle all run.
    std::vector<std::size_t> widths;
    // Widths 1 to 140 and 257, times 1 or 3 channels, give rows of 1 to 771 bytes. This exercises
    // rows shorter than one vector, exact multiples, and remainders.
    for (std::size_t w = 1; w <= 140; ++w) widths.push_back(w);
    widths.push_back(257);
    const CompiledPipeline pipeline = make_pipeline({plan::HorizontalFlip{1.0f}});
    for (std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        for (std::size_t channels : {1u, 3u}) {
            for (std::size_t width : widths) {
                const std::size_t height = 2;
                const Bytes source = pattern(height * width * channels, static_cast<unsigned>(width));
                Workspace ws;
                auto result = run(pipeline, source, height, width, channels, {sampled::HorizontalFlip{}}, ws);
                ASSERT_TRUE(result.ok());
                ASSERT_EQ(result.value().u8, flipped(source, height, width, channels, true))
                    << hwy::TargetName(target) << " width " << width << " channels " << channels;
            }
        }
    }
    // Passing 0 ends the override, so later tests dispatch normally.
    hwy::SetSupportedTargetsForTest(0);
}

// Dropout holes are {top, left, height, width}. The expected raster is painted hole by hole, so
// pixels covered by two holes simply get the same fill twice.
TEST(Interpreter, CoarseDropoutOverwritesEveryHolePixelOnce) {
    const std::size_t h = 6, w = 7;
    for (std::size_t channels : {1u, 3u}) {
        const Bytes source = pattern(h * w * channels);
        sampled::CoarseDropout dropout{Rgb{200, 100, 50}, {}};
        // Overlapping holes, a hole on the last row and column, a full-width one.
        dropout.holes = {{1, 1, 3, 3}, {2, 2, 3, 3}, {5, 6, 1, 1}, {0, 0, 1, 7}};
        Bytes expected = source;
        for (const auto& hole : dropout.holes) {
            for (std::size_t y = hole.top; y < hole.top + hole.height; ++y) {
                for (std::size_t x = hole.left; x < hole.left + hole.width; ++x) {
                    for (std::size_t c = 0; c < channels; ++c) expected[(y * w + x) * channels + c] = dropout.fill[c];
                }
            }
        }
        const CompiledPipeline pipeline = make_pipeline(
            {plan::CoarseDropout{{1, 4}, {DropoutSize::Unit::Pixels, {}, {1, 3}}, {DropoutSize::Unit::Pixels, {}, {1, 3}},
                                 Rgb{200, 100, 50}, 1.0f}});
        Workspace ws;
        auto result = run(pipeline, source, h, w, channels, {SampledTransform(dropout)}, ws);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.value().u8, expected) << channels << " channels";
        // The same holes without the overlap give the same pixels.
        sampled::CoarseDropout disjoint{Rgb{200, 100, 50}, {{1, 1, 3, 3}, {2, 4, 3, 1}, {4, 2, 1, 2}, {5, 6, 1, 1}, {0, 0, 1, 7}}};
        auto again = run(pipeline, source, h, w, channels, {SampledTransform(disjoint)}, ws);
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(again.value().u8, expected);
    }
}

// Holes that reach past a 4x4 raster are rejected as internal errors, since the sampler only
// produces holes that fit. Each hole overshoots by one row or column, or has a huge top or width
// whose sum with the other coordinate would wrap.
TEST(Interpreter, DropoutHoleOutsideTheRasterIsAnInternalError) {
    const CompiledPipeline pipeline = make_pipeline(
        {plan::CoarseDropout{{1, 1}, {DropoutSize::Unit::Pixels, {}, {1, 1}}, {DropoutSize::Unit::Pixels, {}, {1, 1}},
                             Rgb{}, 1.0f}});
    const std::uint64_t huge = ~0ull;
    const sampled::Hole holes[] = {{3, 0, 2, 1}, {0, 3, 1, 2}, {huge, 0, 2, 1}, {0, 1, 1, huge}};
    for (const auto& hole : holes) {
        Workspace ws;
        auto result = run(pipeline, pattern(16), 4, 4, 1, {SampledTransform(sampled::CoarseDropout{Rgb{}, {hole}})}, ws);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, CoreError::Kind::Internal);
        EXPECT_EQ(result.error().message, "sampled dropout hole exceeds input");
    }
}

// Four point operations in sequence. For RGB, grayscale uses the weights 77/150/29, which sum to
// 256, with +128 rounding before >> 8. Gray input skips that step.
TEST(Interpreter, PointOperations) {
    const std::vector<TransformPlan> plans = {plan::Grayscale{1.0f}, plan::Invert{1.0f}, plan::Solarize{128, 1.0f},
                                              plan::Posterize{3, 1.0f}};
    const std::vector<SampledTransform> sampled = {sampled::Grayscale{}, sampled::Invert{}, sampled::Solarize{100},
                                                   sampled::Posterize{3}};
    const std::size_t h = 5, w = 13;
    for (std::size_t channels : {1u, 3u}) {
        const Bytes source = pattern(h * w * channels);
        Bytes expected = source;
        if (channels == 3) {
            for (std::size_t i = 0; i < h * w; ++i) {
                const auto y = static_cast<std::uint8_t>(
                    (77u * expected[3 * i] + 150u * expected[3 * i + 1] + 29u * expected[3 * i + 2] + 128u) >> 8);
                expected[3 * i] = expected[3 * i + 1] = expected[3 * i + 2] = y;
            }
        }
        // Trace for b = 10: invert gives 245, which is >= 100, so solarize turns it back to 10;
        // posterize to 3 bits (mask 0xE0) gives 0.
        for (auto& b : expected) {
            b = static_cast<std::uint8_t>(255 - b);
            if (b >= 100) b = static_cast<std::uint8_t>(255 - b);  // the sampled threshold, not the plan's
            b &= 0xE0;
        }
        const CompiledPipeline pipeline = make_pipeline(plans);
        Workspace ws;
        auto result = run(pipeline, source, h, w, channels, sampled, ws);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.value().u8, expected) << channels << " channels (gray ignores Grayscale)";
    }
}

// A point operation that fires first writes the entry copy itself.
TEST(Interpreter, OpeningPointOperationWritesTheEntryCopy) {
    struct Case {
        const char* name;
        TransformPlan plan;
        SampledTransform sample;
        std::uint8_t (*expected)(std::uint8_t);
    };
    // Posterize with 8 bits keeps every bit, so the expected function is the identity.
    const Case cases[] = {
        {"Invert", plan::Invert{1.0f}, sampled::Invert{}, [](std::uint8_t b) { return std::uint8_t(255 - b); }},
        {"Solarize 100", plan::Solarize{128, 1.0f}, sampled::Solarize{100},
         [](std::uint8_t b) { return b >= 100 ? std::uint8_t(255 - b) : b; }},
        {"Posterize 3", plan::Posterize{3, 1.0f}, sampled::Posterize{3},
         [](std::uint8_t b) { return std::uint8_t(b & 0xE0); }},
        {"Posterize 8", plan::Posterize{8, 1.0f}, sampled::Posterize{8}, [](std::uint8_t b) { return b; }},
    };
    // A width of 67 gives row lengths that are not multiples of common vector widths for both
    // channel counts.
    const std::size_t h = 7, w = 67;
    for (const Case& c : cases) {
        for (std::size_t channels : {1u, 3u}) {
            const Bytes source = pattern(h * w * channels);
            Bytes expected = source;
            for (auto& b : expected) b = c.expected(b);
            // Skipped steps around it: the first step that fires is the one fused with the entry.
            const CompiledPipeline pipeline = make_pipeline({plan::VerticalFlip{1.0f}, c.plan, plan::Invert{1.0f}});
            Workspace ws;
            auto result = run(pipeline, source, h, w, channels, {sampled::Skip{}, c.sample, sampled::Skip{}}, ws);
            ASSERT_TRUE(result.ok());
            EXPECT_EQ(result.value().u8, expected) << c.name << " C=" << channels;
            EXPECT_EQ(source, pattern(h * w * channels)) << c.name;
        }
    }
}

// Padding to the current size must return the source bytes and recycle nothing, so no padded
// canvas replaces the working buffer.
TEST(Interpreter, PadToTheCurrentSizeTouchesNothing) {
    const TransformPlan pad = plan::PadIfNeeded{4, 5, {}, {}, PadPosition::Center, BorderMode::Constant, Rgb{1, 2, 3}, 1.0f};
    for (auto mode : {ExecutionMode::Reference, ExecutionMode::StagedFresh}) {
        PipelineOptions options;
        options.mode = mode;
        const CompiledPipeline pipeline = make_pipeline({pad}, options);
        const Bytes source = pattern(4 * 5 * 3);
        Workspace ws;
        auto result = run(pipeline, source, 4, 5, 3, {SampledTransform(sampled::PadIfNeeded{0, 0, 4, 5})}, ws);
        ASSERT_TRUE(result.ok()) << describe(result.error());
        EXPECT_EQ(result.value().u8, source);
        EXPECT_EQ(ws.recycled_count(), 0u);
    }
}

// A terminal Normalize that is skipped leaves the result as bytes; no float conversion happens.
TEST(Interpreter, TerminalNormalizeSkippedGivesBytes) {
    const CompiledPipeline pipeline = make_pipeline({plan::Invert{1.0f}, plan::Normalize{{0, 0, 0}, {1, 1, 1}, 255, 0.5f}});
    const Bytes source = pattern(12);
    Workspace ws;
    auto result = run(pipeline, source, 2, 2, 3, {sampled::Invert{}, sampled::Skip{}}, ws);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value().kind, ImageBufferKind::U8Hwc);
    EXPECT_FALSE(result.value().is_float());
}

// ---------------------------------------------------------------- interpreter: kernel wiring

// Runs one step through the interpreter and the same kernel directly and
// requires the same outcome: equal bytes and size, or the same error.
struct WiringCase {
    std::string name;
    TransformPlan plan;
    SampledTransform sample;
    std::size_t out_height, out_width;
    // Expected result computed straight from the kernels.
    std::function<Result<Bytes>(const Bytes& src, std::size_t channels)> direct;
    ExecutionMode mode = ExecutionMode::Reference;
};

// Every wiring case uses a 5x7 source, so the direct lambdas can hard-code the shape.
constexpr std::size_t kH = 5, kW = 7;

std::vector<WiringCase> wiring_cases() {
    std::vector<WiringCase> cases;
    const Rgb fill{9, 8, 7};
    cases.push_back({"Resize", plan::Resize{3, 4, Interpolation::Nearest, false, 1.0f}, sampled::Resize{3, 4}, 3, 4,
                     [](const Bytes& src, std::size_t c) {
                         Workspace ws;
                         // Interpolation code 0 is paired with Interpolation::Nearest and code 1
                         // with Bilinear throughout these cases; the flag mirrors the plan's bool.
                         return resize_raw(src, kH, kW, 3, 4, c, 0, false, ws, Bytes(3 * 4 * c));
                     }});
    cases.push_back({"LongestMaxSize", plan::LongestMaxSize{6, Interpolation::Bilinear, true, 1.0f},
                     sampled::Resize{4, 6}, 4, 6, [](const Bytes& src, std::size_t c) {
                         Workspace ws;
                         return resize_raw(src, kH, kW, 4, 6, c, 1, true, ws, Bytes(4 * 6 * c));
                     }});
    cases.push_back({"RandomCrop", plan::RandomCrop{3, 4, 1.0f}, sampled::RandomCrop{1, 2, 3, 4}, 3, 4,
                     [](const Bytes& src, std::size_t c) {
                         return random_crop_raw_into(src, kH, kW, c, CropRect{1, 2, 3, 4}, Bytes());
                     }});
    cases.push_back({"CenterCrop", plan::CenterCrop{3, 5, 1.0f}, sampled::CenterCrop{1, 1, 3, 5}, 3, 5,
                     [](const Bytes& src, std::size_t c) {
                         return random_crop_raw_into(src, kH, kW, c, CropRect{1, 1, 3, 5}, Bytes());
                     }});
    // A resized crop is the sampled crop {1, 2, 3, 4} followed by a resize of that 3x4 crop to
    // 8x6. An error from the crop is passed through unchanged.
    cases.push_back(
        {"RandomResizedCrop",
         plan::RandomResizedCrop{8, 6, {0.08f, 1.0f}, {0.75f, 1.3333334f}, Interpolation::Bilinear, false, 1.0f},
         sampled::RandomResizedCrop{8, 6, 1, 2, 3, 4}, 8, 6, [](const Bytes& src, std::size_t c) -> Result<Bytes> {
             auto crop = random_crop_raw_into(src, kH, kW, c, CropRect{1, 2, 3, 4}, Bytes());
             if (!crop.ok()) return crop.take_error();
             Workspace ws;
             return resize_raw(crop.value(), 3, 4, 8, 6, c, 1, false, ws, Bytes(8 * 6 * c));
         }});
    cases.push_back({"PadIfNeeded", plan::PadIfNeeded{8, 10, {}, {}, PadPosition::Random, BorderMode::Reflect101, fill, 1.0f},
                     sampled::PadIfNeeded{1, 2, 8, 10}, 8, 10, [fill](const Bytes& src, std::size_t c) {
                         // Reflect101 maps to pad mode byte 1. The sampled {1, 2, 8, 10} places
                         // the 5x7 source at row 1, column 2 of an 8x10 canvas.
                         return pad_raw(src, kH, kW, c, PadGeometry{1, 2, 8, 10}, 1, fill, Bytes());
                     }});
    const sampled::Affine affine{10.0f, 1.0f, -1.0f, 1.1f, 2.0f, 3.0f};
    cases.push_back({"Affine",
                     plan::Affine{{-10, 10}, {0.2f, 0.2f}, {1, 1.2f}, {{{-5, 5}, {-5, 5}}}, Interpolation::Nearest,
                                  BorderMode::Constant, fill, 1.0f},
                     affine, kH, kW, [affine, fill](const Bytes& src, std::size_t c) {
                         return rotate_raw(src, kH, kW, c, affine,
                                           RemapOptions{Interpolation::Nearest, BorderMode::Constant, fill},
                                           Bytes(kH * kW * c));
                     }});
    cases.push_back({"RandomRotation",
                     plan::RandomRotation{{-30, 30}, Interpolation::Bilinear, BorderMode::Reflect101, fill, 1.0f},
                     sampled::RandomRotation{30.0f}, kH, kW, [fill](const Bytes& src, std::size_t c) {
                         // A sampled rotation is expected to act as an affine transform with only
                         // its angle set and every other field left at zero.
                         sampled::Affine rotation{};
                         rotation.angle = 30.0f;
                         return rotate_raw(src, kH, kW, c, rotation,
                                           RemapOptions{Interpolation::Bilinear, BorderMode::Reflect101, fill},
                                           Bytes(kH * kW * c));
                     }});
    const sampled::GaussianNoise noise{1.0f, 3.0f, 77, false};
    cases.push_back({"GaussianNoise", plan::GaussianNoise{{1, 1}, {0, 5}, false, 1.0f}, noise, kH, kW,
                     [noise](const Bytes& src, std::size_t c) -> Result<Bytes> {
                         Bytes copy = src;
                         std::vector<float> block;
                         // Noise is applied in place to a copy. The float block is the kernel's
                         // scratch, and AUGMENT_TRY returns its error as the expected outcome.
                         AUGMENT_TRY(apply_gaussian_noise(copy, c, noise, block));
                         return copy;
                     }});
    cases.push_back({"Sharpen", plan::Sharpen{{0, 1}, {0.5f, 2}, 1.0f}, sampled::Sharpen{0.5f, 1.25f}, kH, kW,
                     [](const Bytes& src, std::size_t c) {
                         return sharpen_raw(src, kH, kW, c, 0.5f, 1.25f, Bytes(kH * kW * c));
                     }});
    const std::array<float, 9> matrix{1.1f, 0.05f, -0.5f, 0.02f, 0.95f, 0.3f, 0.001f, -0.002f, 1.0f};
    cases.push_back({"Perspective",
                     plan::Perspective{{0.05f, 0.1f}, Interpolation::Nearest, BorderMode::Reflect101, fill, 1.0f},
                     sampled::Perspective{matrix}, kH, kW, [matrix, fill](const Bytes& src, std::size_t c) {
                         return perspective_raw(src, kH, kW, c, matrix,
                                                RemapOptions{Interpolation::Nearest, BorderMode::Reflect101, fill},
                                                Bytes(kH * kW * c));
                     }});
    // One source coordinate per output column (7 = kW) and per output row (5 = kH).
    const std::vector<float> map_x{0, 0.7f, 1.9f, 3.2f, 4.1f, 5.5f, 6};
    const std::vector<float> map_y{0, 1.2f, 2.5f, 3.1f, 4};
    cases.push_back({"GridDistortion",
                     plan::GridDistortion{3, {-0.3f, 0.3f}, Interpolation::Bilinear, BorderMode::Constant, fill, 1.0f},
                     sampled::GridDistortion{map_x, map_y}, kH, kW,
                     [map_x, map_y, fill](const Bytes& src, std::size_t c) {
                         Workspace ws;
                         return grid_distortion_raw(src, kH, kW, c, map_x, map_y,
                                                    RemapOptions{Interpolation::Bilinear, BorderMode::Constant, fill},
                                                    Bytes(kH * kW * c), ws.axis_remap);
                     }});
    // Blurs a copy in place with the given integer kernel and a fresh scratch buffer.
    const auto blur_with = [](std::vector<std::uint16_t> kernel) {
        return [kernel](const Bytes& src, std::size_t c) -> Result<Bytes> {
            Bytes copy = src;
            std::vector<std::uint16_t> scratch;
            AUGMENT_TRY(gaussian_blur_in_place(copy, kH, kW, c, kernel, scratch));
            return copy;
        };
    };
    // When the plan fixes the kernel, its taps {70, 116, 70} are used; they sum to 256.
    cases.push_back({"GaussianBlur with the plan's kernel",
                     plan::GaussianBlur{3, {1, 1}, std::vector<std::uint16_t>{70, 116, 70}, 1.0f},
                     sampled::GaussianBlur{1.0f}, kH, kW, blur_with({70, 116, 70})});
    // Sigma range with distinct ends: the kernel comes from the sampled sigma (5 taps, sigma 1).
    cases.push_back({"GaussianBlur with a sampled sigma", plan::GaussianBlur{5, {0.5f, 2.0f}, std::nullopt, 1.0f},
                     sampled::GaussianBlur{1.0f}, kH, kW, blur_with({14, 63, 102, 63, 14})});
    // The sampled-sigma blur is repeated in both staged modes, so their own buffer handling for
    // the blur is also compared with a direct call.
    for (auto mode : {ExecutionMode::StagedFresh, ExecutionMode::StagedReuse}) {
        WiringCase staged_blur = cases.back();
        staged_blur.name += mode == ExecutionMode::StagedFresh ? " (staged-fresh)" : " (staged-reuse)";
        staged_blur.mode = mode;
        cases.push_back(staged_blur);
    }
    return cases;
}

// When the direct call fails, the interpreter must fail with the same kind and message. Otherwise
// it must give interleaved bytes of the expected shape and content.
void expect_same_outcome(const Result<ImageBuffer>& got, const Result<Bytes>& expected, std::size_t height,
                         std::size_t width, std::size_t channels, const std::string& what) {
    if (!expected.ok()) {
        ASSERT_FALSE(got.ok()) << what << " should fail with " << describe(expected.error());
        EXPECT_EQ(describe(got.error()), describe(expected.error())) << what;
        return;
    }
    ASSERT_TRUE(got.ok()) << what << ": " << describe(got.error());
    EXPECT_EQ(got.value().kind, ImageBufferKind::U8Hwc) << what;
    EXPECT_EQ(got.value().height, height) << what;
    EXPECT_EQ(got.value().width, width) << what;
    EXPECT_EQ(got.value().channels, channels) << what;
    EXPECT_EQ(got.value().u8, expected.value()) << what;
}

TEST(InterpreterWiring, EveryKernelStepMatchesADirectKernelCall) {
    for (const WiringCase& c : wiring_cases()) {
        for (std::size_t channels : {1u, 3u}) {
            PipelineOptions options;
            options.mode = c.mode;
            const CompiledPipeline pipeline = make_pipeline({c.plan}, options);
            const Bytes source = pattern(kH * kW * channels);
            Workspace ws;
            auto got = run(pipeline, source, kH, kW, channels, {c.sample}, ws);
            expect_same_outcome(got, c.direct(source, channels), c.out_height, c.out_width, channels,
                                c.name + " C=" + std::to_string(channels));
            // The interpreter must leave the caller's source untouched for every kernel step.
            EXPECT_EQ(source, pattern(kH * kW * channels)) << c.name;
        }
    }
}

// Which color-jitter procedure runs follows the lowering node. The named composed kernel is used
// only in reference and compiled modes with hue (0, 0). Unnamed RGB nodes run the staged
// procedure, and gray input runs the gray one.
TEST(InterpreterWiring, ColorJitterProcedureFollowsTheLoweringNode) {
    const sampled::ColorJitter params{1.3f, 0.8f, 1.4f, 0.0f, {2, 0, 1, 3}, false};
    struct Case {
        const char* what;
        ExecutionMode mode;
        FloatRange hue;
        std::size_t channels;
        Status (*procedure)(std::span<std::uint8_t>, std::size_t, std::size_t, const sampled::ColorJitter&);
    };
    const Case cases[] = {
        {"composed: reference, hue (0, 0)", ExecutionMode::Reference, {0, 0}, 3, color_jitter_composed},
        {"composed: compiled, hue (0, 0)", ExecutionMode::Compiled, {0, 0}, 3, color_jitter_composed},
        {"staged: staged-reuse drops the name", ExecutionMode::StagedReuse, {0, 0}, 3, color_jitter_staged},
        {"staged: staged-fresh drops the name", ExecutionMode::StagedFresh, {0, 0}, 3, color_jitter_staged},
        {"staged: a hue range", ExecutionMode::Reference, {-0.1f, 0.1f}, 3, color_jitter_staged},
        {"gray", ExecutionMode::Reference, {0, 0}, 1, color_jitter_gray},
    };
    for (const Case& c : cases) {
        PipelineOptions options;
        options.mode = c.mode;
        const CompiledPipeline pipeline =
            make_pipeline({plan::Invert{0.0f}, plan::ColorJitter{{1, 2}, {0.5f, 1}, {1, 2}, c.hue, 1.0f}}, options);
        const Bytes source = pattern(kH * kW * c.channels);
        Workspace ws;
        auto got = run(pipeline, source, kH, kW, c.channels, {sampled::Skip{}, params}, ws);
        Bytes copy = source;
        auto status = c.procedure(copy, kH, kW, params);
        // A failing direct procedure becomes the expected error, so a kernel that rejects these
        // parameters is compared by outcome too.
        Result<Bytes> expected = status.ok() ? Result<Bytes>(copy) : Result<Bytes>(status.error());
        expect_same_outcome(got, expected, kH, kW, c.channels, c.what);
    }
}

// A final Normalize yields floats. Per the cases, only compiled mode with a planar-only RGB
// request uses the planar normalize kernel; every other case normalizes interleaved.
TEST(InterpreterWiring, TerminalNormalizeLayouts) {
    const plan::Normalize params{{0.5f, 0.4f, 0.3f}, {0.2f, 0.25f, 0.3f}, 255.0f, 1.0f};
    struct Case {
        const char* what;
        ExecutionMode mode;
        TargetRequirements requirements;
        std::size_t channels;
        ImageBufferKind kind;
        bool planar_kernel;
    };
    const Case cases[] = {
        {"reference, planar only", ExecutionMode::Reference, {false, true}, 3, ImageBufferKind::F32Hwc, false},
        {"compiled, both layouts", ExecutionMode::Compiled, {true, true}, 3, ImageBufferKind::F32Hwc, false},
        {"compiled, planar only", ExecutionMode::Compiled, {false, true}, 3, ImageBufferKind::F32Chw, true},
        {"compiled, planar only, gray", ExecutionMode::Compiled, {false, true}, 1, ImageBufferKind::F32Chw, false},
        {"staged-fresh, gray", ExecutionMode::StagedFresh, {true, false}, 1, ImageBufferKind::F32Hwc, false},
    };
    for (const Case& c : cases) {
        PipelineOptions options;
        options.mode = c.mode;
        // A skipped first step keeps the compiled shortcuts out of the way.
        const CompiledPipeline pipeline = make_pipeline({plan::Invert{0.5f}, params}, options);
        const Bytes source = pattern(kH * kW * c.channels);
        Workspace ws;
        auto got = run(pipeline, source, kH, kW, c.channels, {sampled::Skip{}, sampled::Normalize{}}, ws,
                       c.requirements);
        auto expected = c.planar_kernel
                            ? normalize_channels_to_chw(source, kH, kW, params.mean, params.std, params.max_pixel_value)
                            : normalize_channels(source, c.channels, params.mean, params.std, params.max_pixel_value);
        if (!expected.ok()) {
            ASSERT_FALSE(got.ok()) << c.what;
            EXPECT_EQ(got.error().message, expected.error().message) << c.what;
            continue;
        }
        ASSERT_TRUE(got.ok()) << c.what << ": " << describe(got.error());
        EXPECT_EQ(got.value().kind, c.kind) << c.what;
        EXPECT_EQ(got.value().f32, expected.value()) << c.what;
        EXPECT_EQ(got.value().channels, c.channels) << c.what;
        EXPECT_EQ(got.value().height, kH) << c.what;
        // The byte raster is recycled after an interleaved result (except in staged-fresh).
        const bool recycled = c.kind == ImageBufferKind::F32Hwc && c.mode != ExecutionMode::StagedFresh;
        EXPECT_EQ(ws.recycled_count(), recycled ? 1u : 0u) << c.what;
    }
}

// ---------------------------------------------------------------- interpreter: buffers

TEST(InterpreterBuffers, AKernelErrorRecyclesNothing) {
    // The sampled rectangle lies outside the raster: the crop kernel refuses it
    // (or is not there yet); either way the working buffer is released.
    for (auto mode : {ExecutionMode::Reference, ExecutionMode::StagedReuse}) {
        PipelineOptions options;
        options.mode = mode;
        // The sampled crop {1, 1, 2, 2} does not fit the 2x2 raster, so the step after the Invert
        // fails.
        const CompiledPipeline pipeline = make_pipeline({plan::Invert{1.0f}, plan::RandomCrop{2, 2, 1.0f}}, options);
        Workspace ws;
        auto result = run(pipeline, pattern(12), 2, 2, 3, {sampled::Invert{}, sampled::RandomCrop{1, 1, 2, 2}}, ws);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, CoreError::Kind::Internal);
        // After a kernel error the working buffer is not returned to the workspace's recycled
        // list.
        EXPECT_EQ(ws.recycled_count(), 0u);
    }
}

// Sampled sizes of 2^40 x 2^40 pixels overflow the byte count. Each size-changing step must report
// that as invalid input, with a fixed message, before allocating.
TEST(InterpreterBuffers, OverflowingSizesAreRejectedBeforeAllocating) {
    const std::uint64_t huge = 1ull << 40;
    struct Case {
        const char* what;
        TransformPlan plan;
        SampledTransform sample;
    };
    const Case cases[] = {
        {"resize", plan::Resize{1, 1, Interpolation::Nearest, false, 1.0f}, sampled::Resize{huge, huge}},
        {"crop", plan::RandomCrop{1, 1, 1.0f}, sampled::RandomCrop{0, 0, huge, huge}},
        {"pad", plan::PadIfNeeded{1, 1, {}, {}, PadPosition::Center, BorderMode::Constant, Rgb{}, 1.0f},
         sampled::PadIfNeeded{0, 0, huge, huge}},
        {"resized crop output",
         plan::RandomResizedCrop{1, 1, {0.5f, 1}, {1, 1}, Interpolation::Nearest, false, 1.0f},
         sampled::RandomResizedCrop{huge, huge, 0, 0, 1, 1}},
        {"resized crop rectangle",
         plan::RandomResizedCrop{1, 1, {0.5f, 1}, {1, 1}, Interpolation::Nearest, false, 1.0f},
         sampled::RandomResizedCrop{1, 1, 0, 0, huge, huge}},
    };
    for (const Case& c : cases) {
        const CompiledPipeline pipeline = make_pipeline({c.plan});
        Workspace ws;
        auto result = run(pipeline, pattern(12), 2, 2, 3, {c.sample}, ws);
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_TRUE(result.error().is_invalid()) << c.what;
        EXPECT_EQ(result.error().message, "image dimensions overflow") << c.what;
    }
}

TEST(InterpreterBuffers, StagedFreshLeavesTheRecycledListEmpty) {
    REQUIRE_KERNEL(crop_kernel_ready(), "random_crop_raw_into");
    PipelineOptions options;
    options.mode = ExecutionMode::StagedFresh;
    const CompiledPipeline pipeline = make_pipeline(
        {plan::RandomCrop{3, 4, 1.0f}, plan::HorizontalFlip{1.0f}, plan::CenterCrop{2, 2, 1.0f}, plan::Invert{1.0f}},
        options);
    Workspace ws;
    // Two calls reuse one workspace; staged-fresh must leave its recycled list empty after each.
    for (int call = 0; call < 2; ++call) {
        auto result = run(pipeline, pattern(5 * 6 * 3), 5, 6, 3,
                          {sampled::RandomCrop{1, 1, 3, 4}, sampled::HorizontalFlip{}, sampled::CenterCrop{0, 1, 2, 2},
                           sampled::Invert{}},
                          ws);
        ASSERT_TRUE(result.ok()) << describe(result.error());
        EXPECT_EQ(result.value().height, 2u);
        EXPECT_EQ(result.value().width, 2u);
        EXPECT_EQ(ws.recycled_count(), 0u);
    }
    // The same pipeline outside staged-fresh hands the replaced buffers back.
    const CompiledPipeline reference = make_pipeline(pipeline.plans);
    Workspace reused;
    auto result = run(reference, pattern(5 * 6 * 3), 5, 6, 3,
                      {sampled::RandomCrop{1, 1, 3, 4}, sampled::HorizontalFlip{}, sampled::CenterCrop{0, 1, 2, 2},
                       sampled::Invert{}},
                      reused);
    ASSERT_TRUE(result.ok());
    EXPECT_GT(reused.recycled_count(), 0u);
}

TEST(InterpreterBuffers, StagedFreshBlursWithAFreshScratch) {
    REQUIRE_KERNEL(blur_kernel_ready(), "gaussian_blur_in_place");
    for (auto mode : {ExecutionMode::StagedFresh, ExecutionMode::StagedReuse}) {
        PipelineOptions options;
        options.mode = mode;
        const CompiledPipeline pipeline =
            make_pipeline({plan::GaussianBlur{3, {1, 1}, std::vector<std::uint16_t>{70, 116, 70}, 1.0f}}, options);
        Workspace ws;
        auto result = run(pipeline, pattern(6 * 7 * 3), 6, 7, 3, {sampled::GaussianBlur{1.0f}}, ws);
        ASSERT_TRUE(result.ok()) << describe(result.error());
        // Staged-fresh blurs with its own scratch and leaves the workspace's blur scratch
        // unallocated; staged-reuse grows and keeps it.
        if (mode == ExecutionMode::StagedFresh) {
            EXPECT_EQ(ws.blur_scratch.capacity(), 0u);
        } else {
            EXPECT_GT(ws.blur_scratch.capacity(), 0u);
        }
    }
}

TEST(InterpreterBuffers, StagedReuseRecyclesTheEntryCopy) {
    REQUIRE_KERNEL(resize_kernel_ready(), "resize_raw");
    REQUIRE_KERNEL(rotate_kernel_ready(), "rotate_raw");
    struct Case {
        const char* what;
        std::size_t out_height, out_width, recycled;
    };
    // Smaller: Affine takes the entry copy back as its output and recycles the
    // resize output. Larger: the entry copy is too small, both stay recycled.
    const Case cases[] = {{"resize to a smaller size", 4, 5, 1}, {"resize to a larger size", 12, 15, 2}};
    // When resizing 8x10x3 to 4x5, the 240-byte entry copy can hold the 60-byte Affine output, so
    // only the resize output is recycled. When resizing to 12x15, the 540-byte output does not fit
    // the entry copy, and both buffers end up recycled.
    const std::size_t h = 8, w = 10, c = 3;
    for (const Case& tc : cases) {
        PipelineOptions options;
        options.mode = ExecutionMode::StagedReuse;
        const CompiledPipeline pipeline =
            make_pipeline({plan::Resize{tc.out_height, tc.out_width, Interpolation::Bilinear, true, 1.0f},
                           plan::Affine{{0, 0}, {0, 0}, {1, 1}, {{{0, 0}, {0, 0}}}, Interpolation::Bilinear,
                                        BorderMode::Constant, Rgb{}, 1.0f}},
                          options);
        Workspace ws;
        sampled::Affine identity{};
        auto result = run(pipeline, pattern(h * w * c), h, w, c,
                          {sampled::Resize{tc.out_height, tc.out_width}, identity}, ws);
        ASSERT_TRUE(result.ok()) << describe(result.error());
        EXPECT_EQ(result.value().u8.size(), tc.out_height * tc.out_width * c) << tc.what;
        EXPECT_EQ(ws.recycled_count(), tc.recycled) << tc.what;
        if (tc.recycled == 1) {
            // A capacity of at least the entry copy's 240 bytes shows the result reuses that
            // storage.
            EXPECT_GE(result.value().u8.capacity(), h * w * c) << "the result lives in the entry copy's storage";
            EXPECT_EQ(ws.recycled()[0].size(), tc.out_height * tc.out_width * c) << "the resize output is recycled";
        }
    }
}

// A 2x3 crop from a 4x6 raster, then a resize to 8x8: the output takes the resize's shape for both
// channel counts.
TEST(InterpreterBuffers, CropThenResize) {
    REQUIRE_KERNEL(crop_kernel_ready(), "random_crop_raw_into");
    REQUIRE_KERNEL(resize_kernel_ready(), "resize_raw");
    for (std::size_t channels : {1u, 3u}) {
        const CompiledPipeline pipeline =
            make_pipeline({plan::RandomCrop{2, 3, 1.0f}, plan::Resize{8, 8, Interpolation::Bilinear, true, 1.0f}});
        Workspace ws;
        auto result = run(pipeline, pattern(4 * 6 * channels), 4, 6, channels,
                          {sampled::RandomCrop{1, 2, 2, 3}, sampled::Resize{8, 8}}, ws);
        ASSERT_TRUE(result.ok()) << describe(result.error());
        EXPECT_EQ(result.value().height, 8u);
        EXPECT_EQ(result.value().width, 8u);
        EXPECT_EQ(result.value().u8.size(), 8u * 8u * channels);
    }
}

// Compiled mode may take shortcuts, but its bytes must match the reference mode for the same plans
// and samples.
TEST(InterpreterBuffers, CompiledModeFallsThroughToTheSameBytes) {
    const std::vector<TransformPlan> plans = {plan::VerticalFlip{1.0f}, plan::Invert{1.0f}, plan::HorizontalFlip{1.0f}};
    const std::vector<SampledTransform> sampled = {sampled::VerticalFlip{}, sampled::Invert{}, sampled::HorizontalFlip{}};
    PipelineOptions compiled;
    compiled.mode = ExecutionMode::Compiled;
    const Bytes source = pattern(3 * 4 * 3);
    Workspace a, b;
    auto reference = run(make_pipeline(plans), source, 3, 4, 3, sampled, a);
    auto shortcut = run(make_pipeline(plans, compiled), source, 3, 4, 3, sampled, b);
    ASSERT_TRUE(reference.ok());
    ASSERT_TRUE(shortcut.ok());
    EXPECT_EQ(reference.value().u8, shortcut.value().u8);
}

}  // namespace
