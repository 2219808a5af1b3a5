/*
 * Checks MaskPlan::apply_image, which replays a list of MaskSteps on a one-channel byte mask, each
 * step paired by position with the SampledTransform drawn for it, and returns the new mask with
 * its height and width. The helpers build steps, run a plan in a Workspace, and compare the error
 * category and message. The cases cover the pairing rules, padding, rotation, translation and
 * identity warps, per-axis and overflow limits, allocation failure, and recycling the consumed
 * buffer into the workspace. The last test puts an image through the image kernels step by step
 * and requires the mask to stay equal to the image's channel 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kernels/pad/crop_pad.hpp"
#include "kernels/remap/remap.hpp"
#include "kernels/resize/resize.hpp"
#include "mask/mask_plan.hpp"
#include "raster_test_util.hpp"
#include "workspace/workspace.hpp"

using augment::BorderMode;
using augment::Bytes;
using augment::MaskOutput;
using augment::MaskPlan;
using augment::MaskStep;
using augment::MaskStepKind;
using augment::SampledTransform;
using augment::Workspace;
namespace sampled = augment::sampled;

namespace {

// The border mode defaults to Constant; every other field of MaskStep keeps its default value.
MaskStep step(MaskStepKind kind, BorderMode border = BorderMode::Constant) {
    MaskStep s;
    s.kind = kind;
    s.border_mode = border;
    return s;
}

// The two lists are read together: samples[k] is the transform drawn for steps[k].
struct MaskRun {
    std::vector<MaskStep> steps;
    std::vector<SampledTransform> samples;
};

// The mask is taken by value so that a caller can move its buffer in. With reuse set, the
// recycling test shows that the consumed buffer ends up in ws.recycled().
augment::Result<MaskOutput> apply(const MaskRun& run, Bytes mask, std::size_t h, std::size_t w, std::uint8_t fill,
                                  Workspace& ws, bool reuse = true) {
    return MaskPlan::apply_image(run.steps, std::move(mask), h, w, run.samples, fill, ws, reuse);
}

// Each call uses a fresh Workspace. On failure it records the error message and returns an empty
// MaskOutput, so the caller's own comparisons fail as well.
MaskOutput apply_ok(const MaskRun& run, const Bytes& mask, std::size_t h, std::size_t w, std::uint8_t fill = 255) {
    Workspace ws;
    auto r = apply(run, mask, h, w, fill, ws);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? r.take() : MaskOutput{};
}

// invalid states which error category is expected; is_invalid must match it, and the message must
// match exactly.
void expect_error(const augment::Result<MaskOutput>& r, bool invalid, const std::string& message) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().is_invalid(), invalid) << r.error().message;
    EXPECT_EQ(r.error().message, message);
}

// The labels 1..n give every pixel its own value and leave 0 free for fill. They stay distinct
// only while n is at most 255; the tests use 36 and 18.
Bytes labels(std::size_t n) {
    Bytes m(n);
    for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<std::uint8_t>(i + 1);
    return m;
}

// Entry i holds i, so a grid map built from it samples each column or row at its own position.
std::vector<float> identity_map(std::size_t n) {
    std::vector<float> m(n);
    for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<float>(i);
    return m;
}

}  // namespace

// Color jitter, blur and normalize samples on ImageOnly steps must return the mask bytes and its
// 6x5 size unchanged.
TEST(MaskPlan, ImageOnlyStepsLeaveTheMaskUntouched) {
    MaskRun run;
    run.steps = {step(MaskStepKind::ImageOnly), step(MaskStepKind::ImageOnly), step(MaskStepKind::ImageOnly)};
    run.samples = {sampled::ColorJitter{}, sampled::GaussianBlur{0.7f}, sampled::Normalize{}};
    const Bytes mask = testutil::random_bytes(6 * 5, 1);
    const MaskOutput out = apply_ok(run, mask, 6, 5);
    EXPECT_EQ(out.data, mask);
    EXPECT_EQ(out.height, 6u);
    EXPECT_EQ(out.width, 5u);
}

TEST(MaskPlan, PlanAndSamplesMustPair) {
    Workspace ws;
    const Bytes mask(4, 1);
    // All three mismatches report is_invalid false with the same message: one step with no
    // samples, a horizontal flip step paired with a vertical flip sample, and a geometric Affine
    // sample on an ImageOnly step.
    MaskRun count_mismatch{{step(MaskStepKind::HorizontalFlip)}, {}};
    expect_error(apply(count_mismatch, mask, 2, 2, 0, ws), false, "sampled mask plan does not match pipeline");
    MaskRun kind_mismatch{{step(MaskStepKind::HorizontalFlip)}, {sampled::VerticalFlip{}}};
    expect_error(apply(kind_mismatch, mask, 2, 2, 0, ws), false, "sampled mask plan does not match pipeline");
    MaskRun geometric_on_image_only{{step(MaskStepKind::ImageOnly)}, {sampled::Affine{}}};
    expect_error(apply(geometric_on_image_only, mask, 2, 2, 0, ws), false, "sampled mask plan does not match pipeline");
    // A skipped transform pairs with any step.
    MaskRun skipped{{step(MaskStepKind::Affine), step(MaskStepKind::ImageOnly)}, {sampled::Skip{}, sampled::Skip{}}};
    auto r = apply(skipped, mask, 2, 2, 0, ws);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().data, mask);
}

TEST(MaskPlan, PaddingWithFillAndMirror) {
    const Bytes mask{1, 2, 3, 4};
    // On the 2x2 mask this sample places the original one row down and one column right inside a
    // 4x4 output, as the expected bytes show.
    sampled::PadIfNeeded pad{1, 1, 4, 4};
    const MaskOutput constant = apply_ok(MaskRun{{step(MaskStepKind::PadIfNeeded)}, {pad}}, mask, 2, 2, 255);
    // With the Constant border, every added pixel takes the fill value 255.
    EXPECT_EQ(constant.data, (Bytes{255, 255, 255, 255, 255, 1, 2, 255, 255, 3, 4, 255, 255, 255, 255, 255}));
    const MaskOutput mirror =
        apply_ok(MaskRun{{step(MaskStepKind::PadIfNeeded, BorderMode::Reflect101)}, {pad}}, mask, 2, 2, 255);
    // Rows mirror as (1 | 0 1 | 0), columns likewise.
    EXPECT_EQ(mirror.data, (Bytes{4, 3, 4, 3, 2, 1, 2, 1, 4, 3, 4, 3, 2, 1, 2, 1}));
    // Mirroring grows the mask to 4x4 just as constant padding does.
    EXPECT_EQ(mirror.height, 4u);
    // A target equal to the current size does nothing.
    const MaskOutput same = apply_ok(MaskRun{{step(MaskStepKind::PadIfNeeded)}, {sampled::PadIfNeeded{0, 0, 2, 2}}}, mask, 2, 2);
    EXPECT_EQ(same.data, mask);
}

TEST(MaskPlan, RotationsPermuteLabels) {
    const std::size_t n = 6;
    const Bytes mask = labels(n * n);
    MaskRun quarter{{step(MaskStepKind::RandomRotation)}, {sampled::RandomRotation{90.0f}}};
    // A 90-degree turn of a square mask only moves pixels, so the set of labels is unchanged.
    const MaskOutput q = apply_ok(quarter, mask, n, n, 255);
    EXPECT_EQ(std::set<std::uint8_t>(q.data.begin(), q.data.end()), std::set<std::uint8_t>(mask.begin(), mask.end()));
    MaskRun eighth{{step(MaskStepKind::RandomRotation)}, {sampled::RandomRotation{45.0f}}};
    const MaskOutput e = apply_ok(eighth, mask, n, n, 255);
    // At 45 degrees the four corners (indices 0, 5, 30 and 35 for n = 6) take the fill. Every
    // other pixel holds either the fill or one of the source labels 1..36, never a blended value.
    for (std::size_t i : {std::size_t{0}, n - 1, n * (n - 1), n * n - 1}) EXPECT_EQ(e.data[i], 255) << "corner " << i;
    for (std::uint8_t v : e.data) EXPECT_TRUE(v == 255 || (v >= 1 && v <= n * n));
}

TEST(MaskPlan, TranslationMovesLabelsAndFills) {
    const std::size_t h = 3, w = 6;
    const Bytes mask = labels(h * w);
    sampled::Affine a;
    a.translate_x = 2.0f;
    // With translate_x 2, column x takes source column x - 2, and the first two columns take fill
    // 0. For example, y = 1, x = 3 reads mask[7], which is 8.
    const MaskOutput out = apply_ok(MaskRun{{step(MaskStepKind::Affine)}, {a}}, mask, h, w, 0);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            EXPECT_EQ(out.data[y * w + x], x < 2 ? 0 : mask[y * w + x - 2]) << x << "," << y;
        }
    }
}

TEST(MaskPlan, IdentityWarpsLeaveTheMaskUnchanged) {
    const std::size_t h = 7, w = 9;
    const Bytes mask = testutil::random_bytes(h * w, 3);
    // The x map has w entries and the y map h entries. The error cases show that maps of other
    // lengths are rejected.
    sampled::GridDistortion grid{identity_map(w), identity_map(h)};
    for (BorderMode b : {BorderMode::Constant, BorderMode::Reflect101}) {
        // The default Perspective and Affine samples together with the identity grid must leave
        // the mask unchanged under both border modes.
        MaskRun run{{step(MaskStepKind::Perspective, b), step(MaskStepKind::GridDistortion, b), step(MaskStepKind::Affine, b)},
                {sampled::Perspective{}, grid, sampled::Affine{}}};
        EXPECT_EQ(apply_ok(run, mask, h, w).data, mask);
    }
}

TEST(MaskPlan, OversizedAffineMask) {
    Workspace ws;
    MaskRun run{{step(MaskStepKind::Affine)}, {sampled::Affine{}}};
    // 20000000 rows exceed the 16777216-per-axis limit and are reported as invalid. The rotation
    // case hits the same Affine message through the width.
    expect_error(apply(run, Bytes(20000000, 1), 20000000, 1, 0, ws), true,
                 "Affine mask dimensions must not exceed 16777216 per axis");
    MaskRun rotation{{step(MaskStepKind::RandomRotation)}, {sampled::RandomRotation{3.0f}}};
    expect_error(apply(rotation, Bytes(20000000, 1), 1, 20000000, 0, ws), true,
                 "Affine mask dimensions must not exceed 16777216 per axis");
}

TEST(MaskPlan, ErrorsAndTheirMessages) {
    // huge is 2^40, so a huge by huge area is 2^80 and does not fit in size_t.
    const std::size_t huge = std::size_t{1} << 40;
    struct Case {
        MaskStep step;
        SampledTransform sample;
        std::size_t h, w;
        bool invalid;
        const char* message;
    };
    sampled::Affine zero_scale;
    zero_scale.scale = 0.0f;
    // Geometry the mask cannot hold is reported with is_invalid false: a 4-row crop starting at
    // row 1, a 2-wide crop at column 3, a 5-row resized crop, padding that shifts 4 rows down by 1
    // into a 4-row target, and 3 grid entries for width 4. Overflows and a zero affine scale are
    // reported as invalid.
    const Case cases[] = {
        {step(MaskStepKind::RandomCrop), sampled::RandomCrop{1, 0, 4, 4}, 4, 4, false, "sampled crop exceeds mask input"},
        {step(MaskStepKind::CenterCrop), sampled::CenterCrop{0, 3, 1, 2}, 4, 4, false, "sampled crop exceeds mask input"},
        {step(MaskStepKind::RandomResizedCrop), sampled::RandomResizedCrop{2, 2, 0, 0, 5, 1}, 4, 4, false,
         "sampled crop exceeds mask input"},
        {step(MaskStepKind::PadIfNeeded), sampled::PadIfNeeded{1, 0, 4, 6}, 4, 4, false,
         "invalid sampled mask padding geometry"},
        {step(MaskStepKind::PadIfNeeded), sampled::PadIfNeeded{0, 0, huge, huge}, 4, 4, true, "mask dimensions overflow"},
        {step(MaskStepKind::PadIfNeeded, BorderMode::Reflect101), sampled::PadIfNeeded{0, 0, (std::size_t{1} << 63) + 4, 1},
         4, 1, true, "padding dimensions overflow"},
        {step(MaskStepKind::Resize), sampled::Resize{huge, huge}, 4, 4, true, "mask dimensions overflow"},
        {step(MaskStepKind::Affine), zero_scale, 4, 4, true, "Affine parameters produce non-finite coordinates"},
        {step(MaskStepKind::GridDistortion), sampled::GridDistortion{identity_map(3), identity_map(4)}, 4, 4, false,
         "grid maps must match the mask dimensions"},
    };
    for (const auto& k : cases) {
        // A fresh Workspace for each case means no case can leave state behind for the next.
        Workspace ws;
        MaskRun run{{k.step}, {k.sample}};
        expect_error(apply(run, Bytes(k.h * k.w, 7), k.h, k.w, 0, ws), k.invalid, k.message);
    }
}

TEST(MaskPlan, OutputThatCannotBeAllocated) {
    if (!testutil::kAllocationFailuresTestable) GTEST_SKIP() << "sanitizer aborts on impossible allocations";
    // 2^30 squared is 2^60 bytes, which fits in size_t, so the overflow checks pass and the
    // allocation itself must fail. Both reuse settings report the failure as not invalid.
    const std::size_t side = std::size_t{1} << 30;  // 2^60 bytes
    for (bool reuse : {true, false}) {
        Workspace ws;
        MaskRun run{{step(MaskStepKind::PadIfNeeded)}, {sampled::PadIfNeeded{0, 0, side, side}}};
        expect_error(apply(run, Bytes(16, 7), 4, 4, 0, ws, reuse), false, "output allocation failed");
    }
}

TEST(MaskPlan, ResizeProblemsCarryTheirPrefix) {
    Workspace ws;
    MaskRun zero_target{{step(MaskStepKind::Resize)}, {sampled::Resize{0, 3}}};
    auto r = apply(zero_target, Bytes(4, 1), 2, 2, 0, ws);
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().is_invalid());
    // rfind(prefix, 0) == 0 checks only that the message starts with the prefix. A zero target
    // height is not invalid, while an empty 0x5 source is invalid.
    EXPECT_EQ(r.error().message.rfind("invalid mask resize destination: ", 0), 0u) << r.error().message;
    MaskRun empty_source{{step(MaskStepKind::Resize)}, {sampled::Resize{2, 2}}};
    r = apply(empty_source, Bytes{}, 0, 5, 0, ws);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is_invalid());
    EXPECT_EQ(r.error().message.rfind("invalid mask buffer: ", 0), 0u) << r.error().message;
}

// With reuse on, resizing 8x8 to 4x4 hands the consumed input buffer, recognised by its data
// pointer, to ws.recycled(). With reuse off nothing is recycled.
TEST(MaskPlan, ReusedMaskBufferIsRecycledAfterResize) {
    Workspace ws;
    Bytes mask = testutil::random_bytes(8 * 8, 2);
    const std::uint8_t* original = mask.data();
    MaskRun run{{step(MaskStepKind::Resize)}, {sampled::Resize{4, 4}}};
    auto r = apply(run, std::move(mask), 8, 8, 0, ws, true);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(ws.recycled_count(), 1u);
    EXPECT_EQ(ws.recycled()[0].data(), original);
    Workspace fresh;
    auto f = apply(run, testutil::random_bytes(64, 2), 8, 8, 0, fresh, false);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(fresh.recycled_count(), 0u);
}

// A mask equal to channel 0 of an image stays equal to the image's channel 0
// when both go through the same geometric steps with nearest sampling.
TEST(MaskPlan, MaskStaysAlignedWithImageChannel) {
    const std::size_t h0 = 23, w0 = 29;
    // The mask fill is image_fill[0], 77, so areas filled under the Constant border agree with
    // channel 0 of the image.
    const augment::Rgb image_fill{77, 1, 2};
    for (BorderMode border : {BorderMode::Constant, BorderMode::Reflect101}) {
        augment::RemapOptions nearest;
        nearest.interpolation = augment::Interpolation::Nearest;
        nearest.border_mode = border;
        nearest.fill = image_fill;
        sampled::Affine affine;
        affine.angle = 31.0f;
        affine.scale = 0.8f;
        affine.shear_x = 9.0f;
        affine.translate_x = 1.5f;
        affine.translate_y = -2.5f;
        const std::array<float, 9> warp{1.02f, 0.05f, -1.5f, -0.03f, 0.97f, 2.0f, 0.002f, -0.001f, 1.0f};
        // The map lengths 31 and 17 match the 17x31 size the mask has when the GridDistortion step
        // runs.
        std::vector<float> mx(31), my(17);
        for (std::size_t i = 0; i < mx.size(); ++i) mx[i] = static_cast<float>(i) * 1.07f - 1.3f;
        for (std::size_t i = 0; i < my.size(); ++i) my[i] = static_cast<float>(i) * 0.93f + 0.6f;

        MaskRun run;
        // The sizes run 23x29, then 20x24 after the crop, 26x27 after padding, unchanged through
        // the affine warp, 17x31 after the resize and warps, 15x27 after the center crop, and
        // finally 11x19 cropped and resized to 20x9.
        run.steps = {step(MaskStepKind::RandomCrop),  step(MaskStepKind::HorizontalFlip),
                     step(MaskStepKind::PadIfNeeded, border), step(MaskStepKind::Affine, border),
                     step(MaskStepKind::VerticalFlip), step(MaskStepKind::Resize),
                     step(MaskStepKind::Perspective, border), step(MaskStepKind::GridDistortion, border),
                     step(MaskStepKind::CenterCrop), step(MaskStepKind::RandomResizedCrop)};
        run.samples = {sampled::RandomCrop{2, 3, 20, 24}, sampled::HorizontalFlip{}, sampled::PadIfNeeded{3, 1, 26, 27},
                       affine, sampled::VerticalFlip{}, sampled::Resize{17, 31}, sampled::Perspective{warp},
                       sampled::GridDistortion{mx, my}, sampled::CenterCrop{1, 2, 15, 27},
                       sampled::RandomResizedCrop{20, 9, 2, 4, 11, 19}};

        // The image side, one kernel per step.
        Workspace ws;
        Bytes image = testutil::random_bytes(h0 * w0 * 3, 17);
        std::size_t h = h0, w = w0;
        auto take = [](augment::Result<Bytes> r) {
            EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
            return r.ok() ? r.take() : Bytes{};
        };
        // mask0 is taken before any image step, so it is channel 0 of the original image.
        const Bytes mask0 = testutil::channel(image, 3, 0);
        image = take(augment::random_crop_raw_into(image, h, w, 3, {2, 3, 20, 24}, Bytes{}));
        h = 20, w = 24;
        // The horizontal flip is done by hand: for the left half, pixel x swaps its three bytes
        // with pixel w - 1 - x.
        for (std::size_t y = 0; y < h; ++y) {
            for (std::size_t x = 0; x < w / 2; ++x) {
                std::swap_ranges(image.begin() + static_cast<std::ptrdiff_t>((y * w + x) * 3),
                                 image.begin() + static_cast<std::ptrdiff_t>((y * w + x) * 3 + 3),
                                 image.begin() + static_cast<std::ptrdiff_t>((y * w + w - 1 - x) * 3));
            }
        }
        image = take(augment::pad_raw(image, h, w, 3, {3, 1, 26, 27}, static_cast<std::uint8_t>(border), image_fill, Bytes{}));
        h = 26, w = 27;
        // The Affine step runs through rotate_raw with nearest sampling into a preallocated h by w
        // by 3 buffer.
        image = take(augment::rotate_raw(image, h, w, 3, affine, nearest, Bytes(h * w * 3)));
        Bytes flipped(image.size());
        // The vertical flip writes into a separate buffer, which then becomes the input of the
        // resize.
        augment::vertical_flip_into_channels(image, flipped, h, w, 3);
        image = take(augment::resize_raw(flipped, h, w, 17, 31, 3, 0, false, ws, Bytes(17 * 31 * 3)));
        h = 17, w = 31;
        image = take(augment::perspective_raw(image, h, w, 3, warp, nearest, Bytes(h * w * 3)));
        // The grid warp uses the workspace's axis_remap scratch.
        image = take(augment::grid_distortion_raw(image, h, w, 3, mx, my, nearest, Bytes(h * w * 3), ws.axis_remap));
        image = take(augment::random_crop_raw_into(image, h, w, 3, {1, 2, 15, 27}, Bytes{}));
        h = 15, w = 27;
        // RandomResizedCrop on the image side is a crop to 11x19 followed by a resize to 20x9.
        Bytes crop = take(augment::random_crop_raw_into(image, h, w, 3, {2, 4, 11, 19}, Bytes{}));
        image = take(augment::resize_raw(crop, 11, 19, 20, 9, 3, 0, true, ws, Bytes(20 * 9 * 3)));
        h = 20, w = 9;

        // The whole plan runs on the original mask, whose size and bytes must then equal the final
        // image's 20x9 size and channel 0 under each border mode.
        const MaskOutput mask = apply_ok(run, mask0, h0, w0, image_fill[0]);
        ASSERT_EQ(mask.height, h);
        ASSERT_EQ(mask.width, w);
        EXPECT_EQ(mask.data, testutil::channel(image, 3, 0)) << "border " << int(border);
    }
}
