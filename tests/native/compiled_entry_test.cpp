// Compiled-mode entry shortcuts: when each one is taken, that it gives the bytes
// of the reference path, that the caller's bytes are never written (they live
// in a read-only page, so a write crashes the test), and how the buffers of
// the workspace are used.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/compiled_entry.hpp"
#include "engine/engine.hpp"
#include "kernels/layout/layout.hpp"
#include "kernels/pad/crop_pad.hpp"
#include "kernels/resize/resize.hpp"
#include "plan/sampling.hpp"
#include "planner_specs.hpp"

namespace {

using namespace augment;

// ---------------------------------------------------------------- helpers

// Pixels in a read-only mapping: any write through the borrowed view faults.
class ReadOnlyImage {
public:
    // Allocates whole pages because mmap and mprotect work on page-aligned ranges, fills them with
    // a test pattern while they are still writable, keeps a private copy for later comparison, and
    // only then removes write permission.
    ReadOnlyImage(std::size_t height, std::size_t width, std::size_t channels, unsigned salt)
        : height_(height), width_(width), channels_(channels), size_(height * width * channels) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        // Rounds the byte count up to a whole number of pages. With a 4096-byte page, an 11x13x3
        // image of 429 bytes maps 4096 bytes.
        mapped_ = (size_ + page - 1) / page * page;
        // Anonymous private memory starts zeroed and writable, so the pattern can be written
        // before the page is sealed.
        void* memory = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) throw std::runtime_error("mmap failed");
        data_ = static_cast<std::uint8_t*>(memory);
        for (std::size_t i = 0; i < size_; ++i) {
            // A smooth ramp with some texture, so resampling and blending see real variation.
            const std::size_t pixel = i / channels, y = pixel / width, x = pixel % width, c = i % channels;
            // The sum is truncated to 8 bits by the cast, so large rows and columns wrap around.
            // With y=1, x=2, c=0 and salt 5 the value is 17 + 22 + 0 + 5 + (2 % 7) * 5 = 54. The
            // salt lets each test start from different pixel values.
            data_[i] = static_cast<std::uint8_t>(y * 17 + x * 11 + c * 71 + salt + ((x * y) % 7) * 5);
        }
        // The snapshot must be taken before mprotect, while the pixels can still be read and
        // copied in their final state. unchanged() compares against it.
        copy_.assign(data_, data_ + size_);
        // From here on, a store through data_ raises a segmentation fault. Any kernel that writes
        // into the borrowed input therefore stops the test run instead of passing silently.
        mprotect(memory, mapped_, PROT_READ);
    }
    // Unmaps the full page-rounded length, not just the image bytes.
    ~ReadOnlyImage() { munmap(data_, mapped_); }
    // Copying is deleted because two copies would unmap the same pages twice.
    ReadOnlyImage(const ReadOnlyImage&) = delete;
    ReadOnlyImage& operator=(const ReadOnlyImage&) = delete;

    // The view covers only the image bytes, not the padding up to the end of the last page.
    // Kernels cannot see that tail.
    std::span<const std::uint8_t> view() const { return {data_, size_}; }
    // A write would already have faulted. This compares the bytes with the construction snapshot
    // as a second check after each run.
    bool unchanged() const { return std::memcmp(data_, copy_.data(), size_) == 0; }
    std::size_t height() const { return height_; }
    std::size_t width() const { return width_; }
    std::size_t channels() const { return channels_; }

private:
    // mapped_ is the page-rounded length that was passed to mmap. size_ is the exact
    // height*width*channels byte count.
    std::size_t height_, width_, channels_, size_, mapped_ = 0;
    std::uint8_t* data_ = nullptr;
    Bytes copy_;
};

// Turns a failed compile into an exception, so the test stops with the planner's message instead
// of working on an empty pipeline.
CompiledPipeline compile(std::vector<TransformSpec> transforms, ExecutionMode mode) {
    // Builds the pipeline description through the shared planner test helper and lowers it for the
    // given execution mode.
    auto compiled = ExecutionPlan::compile(planner_test::pipeline(std::move(transforms)), mode);
    if (!compiled) throw std::runtime_error("compile failed: " + compiled.error().message);
    // take() moves the compiled pipeline out of the result wrapper.
    return compiled.take();
}

// Draws the per-call parameters for every plan from the image's height, width and the seed.
// Callers pass this one list to both the compiled and the reference pipeline, so both see the same
// parameters.
std::vector<SampledTransform> sample(const CompiledPipeline& pipeline, const ReadOnlyImage& image,
                                     std::uint64_t seed) {
    auto sampled = sample_transforms(pipeline.plans, image.height(), image.width(), seed);
    if (!sampled) throw std::runtime_error("sampling failed: " + sampled.error().message);
    return sampled.take();
}

// Fixed-size crops do not fit the narrowest test images; those combinations are left out.
bool fits(const std::vector<TransformSpec>& specs, const ReadOnlyImage& image) {
    // Only RandomCrop and CenterCrop set h and w. Every other spec leaves them at 0, and 0 always
    // fits. For example, RandomCrop 5x6 on the 1x7 shape fails because 5 > 1, and on the 6x1 shape
    // because 6 > 1.
    for (const TransformSpec& spec : specs) {
        std::uint64_t h = 0, w = 0;
        if (const auto* crop = std::get_if<spec::RandomCrop>(&spec)) h = crop->height, w = crop->width;
        if (const auto* crop = std::get_if<spec::CenterCrop>(&spec)) h = crop->height, w = crop->width;
        if (h > image.height() || w > image.width()) return false;
    }
    return true;
}

// A workspace whose recycled buffers hold stale bytes, as after earlier calls:
// a kernel that leaves bytes of its output unwritten shows up as a difference.
Workspace dirty_workspace(std::size_t size) {
    // The two buffers are filled with different byte values, so stale bytes from either one are
    // easy to tell apart. For an 11x13x3 input they are 429 and 4*429+64 = 1780 bytes, which
    // covers outputs larger than the input.
    Workspace workspace;
    workspace.recycle_u8(Bytes(size, 0xAB));
    workspace.recycle_u8(Bytes(size * 4 + 64, 0x5C));
    return workspace;
}

// Maps the outcome variant to the names the tests compare against. Any alternative other than
// fall-through or a finished ImageBuffer is reported as "working".
const char* outcome_name(const CompiledEntryOutcome& outcome) {
    if (std::holds_alternative<EntryFallThrough>(outcome)) return "fall-through";
    if (std::holds_alternative<ImageBuffer>(outcome)) return "finished";
    return "working";
}

// The outcome of the shortcuts alone, on a workspace of its own.
std::string entry_outcome(const CompiledPipeline& pipeline, const ReadOnlyImage& image,
                          const std::vector<SampledTransform>& sampled, TargetRequirements requirements) {
    // Uses its own fresh workspace so that probing the shortcut does not consume the buffers of
    // the dirty workspace used in the full comparison. The probe's result is then discarded.
    Workspace workspace;
    auto outcome = try_compiled_entry(pipeline, image.view(), image.height(), image.width(), image.channels(),
                                      sampled, workspace, requirements);
    // An error becomes a string, so an EXPECT_EQ against an outcome name fails and shows the error
    // message.
    if (!outcome) return "error: " + outcome.error().message;
    return outcome_name(outcome.value());
}

// Both layouts are optional. The first assertion returns from this helper only, so a missing
// buffer on one side is reported once and the field checks are skipped.
void expect_same_buffer(const std::optional<ImageBuffer>& got, const std::optional<ImageBuffer>& want,
                        const std::string& label) {
    ASSERT_EQ(got.has_value(), want.has_value()) << label;
    if (!got) return;
    EXPECT_EQ(got->kind, want->kind) << label;
    EXPECT_EQ(got->channels, want->channels) << label;
    EXPECT_EQ(got->height, want->height) << label;
    EXPECT_EQ(got->width, want->width) << label;
    // The byte vectors are compared with ==, while the float data below is compared with memcmp.
    // memcmp makes the float check bitwise, so NaN payloads and the sign of zero must match too,
    // which == on floats would not require.
    EXPECT_TRUE(got->u8 == want->u8) << label;
    // Asserting equal sizes first keeps memcmp inside both vectors.
    ASSERT_EQ(got->f32.size(), want->f32.size()) << label;
    // memcmp must not see the null data() of empty vectors, even for 0 bytes.
    EXPECT_TRUE(got->f32.empty() ||
                std::memcmp(got->f32.data(), want->f32.data(), got->f32.size() * sizeof(float)) == 0)
        << label;
}

// Runs the image through both pipelines (compiled on a dirty workspace) and
// compares both layouts byte for byte.
void expect_matches_reference(const CompiledPipeline& compiled, const CompiledPipeline& reference,
                              const ReadOnlyImage& image, const std::vector<SampledTransform>& sampled,
                              TargetRequirements requirements, const std::string& label) {
    // The dirty buffers are sized from the input byte count, so the compiled run finds recycled
    // storage it can take for outputs of that size.
    Workspace dirty = dirty_workspace(image.view().size());
    Workspace fresh;
    // The compiled pipeline runs on the dirty workspace and the reference pipeline on a fresh one.
    // Bytes the compiled kernels leave unwritten would keep 0xAB or 0x5C and then differ from the
    // reference.
    auto got = run_selected_image(compiled, image.view(), image.height(), image.width(), sampled, dirty, requirements,
                                  image.channels());
    auto want = run_selected_image(reference, image.view(), image.height(), image.width(), sampled, fresh,
                                   requirements, image.channels());
    // The reference result is checked first, so a failure in the reference path is reported as
    // such rather than as a compiled mismatch.
    ASSERT_TRUE(want.ok()) << label << ": " << want.error().message;
    ASSERT_TRUE(got.ok()) << label << ": " << got.error().message;
    expect_same_buffer(got.value().hwc, want.value().hwc, label + " hwc");
    expect_same_buffer(got.value().chw, want.value().chw, label + " chw");
    // Checked after both runs, so a write by either path into the caller's bytes would be caught
    // here if it had not already faulted.
    EXPECT_TRUE(image.unchanged()) << label;
}

// These three layout requests are the ones the tests loop over. kLayouts runs every combination
// through all three.
constexpr TargetRequirements kHwc{true, false};
constexpr TargetRequirements kChw{false, true};
constexpr TargetRequirements kBoth{true, true};
constexpr TargetRequirements kLayouts[] = {kHwc, kChw, kBoth};

// Builds a label fragment only. Requesting both layouts gives "hwcchw".
std::string layouts(TargetRequirements r) { return std::string(r.needs_hwc ? "hwc" : "") + (r.needs_chw ? "chw" : ""); }

// ---------------------------------------------------------------- transform specs

TransformSpec resize(std::uint64_t h, std::uint64_t w, Interpolation interpolation, bool antialias, float p = 1.0f) {
    // p defaults to 1, so the resize always fires unless a test passes a lower probability.
    return spec::Resize{.height = h, .width = w, .interpolation = interpolation, .antialias = antialias, .p = p};
}
// The fill of 77 and the Random position apply to every pad built here. Only the minimum size and
// the border mode vary.
TransformSpec pad(std::uint64_t h, std::uint64_t w, BorderMode border, PadPosition position = PadPosition::Random) {
    return spec::PadIfNeeded{.min_height = h, .min_width = w, .position = position, .border_mode = border,
                             .fill = {77}};
}
// The fill values here and in grid() differ from each other, so constant-border pixels from
// different kernels do not coincide by chance.
TransformSpec perspective(Interpolation interpolation, BorderMode border) {
    return spec::Perspective{.scale = {0.05f, 0.2f}, .interpolation = interpolation, .border_mode = border,
                             .fill = {9}};
}
TransformSpec grid(Interpolation interpolation, BorderMode border) {
    return spec::GridDistortion{.num_steps = 4, .distort_limit = {-0.4f, 0.4f}, .interpolation = interpolation,
                                .border_mode = border, .fill = {200}};
}
TransformSpec affine() {
    return spec::Affine{.degrees = {-30.0f, 30.0f}, .translate = {0.1f, 0.1f}, .scale = {0.8f, 1.2f}, .fill = {3}};
}

// Pairs a readable label with the spec, for failure messages.
struct FirstStep {
    std::string name;
    TransformSpec spec;
};

// Every transform whose first node is borrowed-to-owned in Compiled mode.
std::vector<FirstStep> borrowed_firsts() {
    // The sizes go both below and above the 11x13 shapes: Resize 5x9 shrinks and 19x23 enlarges.
    // PadIfNeeded 3x3 leaves the 11x13 images alone but still pads the 1x7 and 6x1 shapes.
    return {
        {"Resize down antialiased", resize(5, 9, Interpolation::Bilinear, true)},
        {"Resize up bilinear", resize(19, 23, Interpolation::Bilinear, false)},
        {"Resize nearest", resize(7, 20, Interpolation::Nearest, false)},
        {"LongestMaxSize", spec::LongestMaxSize{.max_size = 9}},
        {"RandomCrop", spec::RandomCrop{.height = 5, .width = 6}},
        {"CenterCrop", spec::CenterCrop{.height = 4, .width = 7}},
        {"RandomResizedCrop", spec::RandomResizedCrop{.height = 8, .width = 10}},
        {"RandomResizedCrop nearest",
         spec::RandomResizedCrop{.height = 15, .width = 6, .interpolation = Interpolation::Nearest}},
        {"PadIfNeeded constant", pad(16, 18, BorderMode::Constant)},
        {"PadIfNeeded reflect", pad(20, 15, BorderMode::Reflect101)},
        {"PadIfNeeded small minimum", pad(3, 3, BorderMode::Constant)},
        {"VerticalFlip", spec::VerticalFlip{.p = 1.0f}},
        {"Invert", spec::Invert{}},
        {"Solarize", spec::Solarize{.threshold = 100}},
        {"Posterize", spec::Posterize{.bits = 3}},
        {"Sharpen", spec::Sharpen{.alpha = {0.2f, 0.9f}, .lightness = {0.5f, 1.5f}}},
        {"Perspective bilinear constant", perspective(Interpolation::Bilinear, BorderMode::Constant)},
        {"Perspective nearest reflect", perspective(Interpolation::Nearest, BorderMode::Reflect101)},
        {"GridDistortion bilinear constant", grid(Interpolation::Bilinear, BorderMode::Constant)},
        {"GridDistortion nearest reflect", grid(Interpolation::Nearest, BorderMode::Reflect101)},
    };
}

// What follows the first step: nothing, in-place steps, an out-of-place step.
std::vector<std::vector<TransformSpec>> tails() {
    // Each of the three tails is appended after each first step, so a borrowed first step is
    // tested alone, followed by in-place work, and followed by an out-of-place step.
    return {
        {},
        {spec::HorizontalFlip{.p = 1.0f}, spec::Invert{}},
        {affine(), spec::GaussianBlur{.kernel_size = 3, .sigma = {0.8f, 1.2f}}},
    };
}

struct Shape {
    std::size_t height, width, channels;
};
// Covers three-channel and one-channel lowerings, a single row (1x7) and a single column (6x1),
// where edge handling and resampling are at their tightest.
constexpr Shape kShapes[] = {{11, 13, 3}, {11, 13, 1}, {1, 7, 3}, {6, 1, 1}};

// ---------------------------------------------------------------- borrowed entry

TEST(BorrowedEntry, FirstStepReadsTheCallersBytesAndMatchesReference) {
    // Crosses every first step with every tail, shape, seed and layout request. Crop combinations
    // that do not fit the image are skipped.
    for (const FirstStep& first : borrowed_firsts()) {
        for (const auto& tail : tails()) {
            std::vector<TransformSpec> specs{first.spec};
            specs.insert(specs.end(), tail.begin(), tail.end());
            const CompiledPipeline compiled = compile(specs, ExecutionMode::Compiled);
            const CompiledPipeline reference = compile(specs, ExecutionMode::Reference);
            for (const Shape& shape : kShapes) {
                ReadOnlyImage image(shape.height, shape.width, shape.channels, 5);
                if (!fits(specs, image)) continue;
                // The lowering depends on the channel count, so the borrowed-entry flag and the
                // first node's ownership are checked for each shape.
                const LoweringPlan& lowering = compiled.lowering(shape.channels);
                ASSERT_TRUE(lowering.borrowed_entry) << first.name;
                ASSERT_EQ(lowering.nodes[0].ownership, Ownership::BorrowedToOwned) << first.name;
                for (std::uint64_t seed : {1u, 2u, 3u}) {
                    const auto sampled = sample(compiled, image, seed);
                    for (TargetRequirements requirements : kLayouts) {
                        const std::string label = first.name + " +" + std::to_string(tail.size()) + " steps, " +
                                                  std::to_string(shape.height) + "x" + std::to_string(shape.width) +
                                                  "x" + std::to_string(shape.channels) + ", seed " +
                                                  std::to_string(seed) + ", " + layouts(requirements);
                        // In every combination the shortcut must stop at "working", meaning it
                        // hands an owned raster on for the remaining steps. It must never finish
                        // or fall through.
                        EXPECT_EQ(entry_outcome(compiled, image, sampled, requirements), "working") << label;
                        expect_matches_reference(compiled, reference, image, sampled, requirements, label);
                    }
                }
            }
        }
    }
}

TEST(BorrowedEntry, WorkingRasterIsTheFirstStepAlone) {
    // The raster handed to the loop has the first step's size and bytes.
    for (const FirstStep& first : borrowed_firsts()) {
        // Appending Invert keeps the entry from finishing, so the outcome is EntryWorking. The
        // one-step reference pipeline gives the bytes that raster should hold.
        const CompiledPipeline compiled = compile({first.spec, spec::Invert{}}, ExecutionMode::Compiled);
        const CompiledPipeline alone = compile({first.spec}, ExecutionMode::Reference);
        for (const Shape& shape : kShapes) {
            ReadOnlyImage image(shape.height, shape.width, shape.channels, 9);
            if (!fits({first.spec}, image)) continue;
            const auto sampled = sample(compiled, image, 4);
            // The dirty workspace makes any byte the first step leaves unwritten show up as 0xAB
            // or 0x5C in working->data.
            Workspace workspace = dirty_workspace(image.view().size());
            auto outcome = try_compiled_entry(compiled, image.view(), image.height(), image.width(), image.channels(),
                                              sampled, workspace, kHwc);
            ASSERT_TRUE(outcome.ok()) << first.name << ": " << outcome.error().message;
            const auto* working = std::get_if<EntryWorking>(&outcome.value());
            ASSERT_NE(working, nullptr) << first.name;
            Workspace fresh;
            // Only the first sampled entry is passed to the one-step pipeline, so both runs use
            // the same parameters for that step.
            const std::vector<SampledTransform> first_only{sampled[0]};
            auto want = run_image(alone, image.view(), image.height(), image.width(), image.channels(), first_only,
                                  fresh, kHwc);
            ASSERT_TRUE(want.ok()) << first.name << ": " << want.error().message;
            EXPECT_EQ(working->height, want.value().height) << first.name;
            EXPECT_EQ(working->width, want.value().width) << first.name;
            EXPECT_TRUE(working->data == want.value().u8) << first.name;
        }
    }
}

// Each case is ruled out either by its lowering (the first node is not borrowed-to-owned, or the
// first step is skipped) or by its execution mode. Every case must fall through and still match
// the reference.
TEST(BorrowedEntry, NotTakenWhereTheLoweringOrTheCallRulesItOut) {
    struct Case {
        std::string name;
        std::vector<TransformSpec> specs;
        ExecutionMode mode;
    };
    const Case cases[] = {
        {"Affine first (owned-to-owned)", {affine(), spec::Invert{}}, ExecutionMode::Compiled},
        {"RandomRotation first", {spec::RandomRotation{.degrees = {-40.0f, 40.0f}, .fill = {1}}},
         ExecutionMode::Compiled},
        {"HorizontalFlip first (in place)", {spec::HorizontalFlip{.p = 1.0f}, resize(5, 5, Interpolation::Bilinear, true)},
         ExecutionMode::Compiled},
        {"GaussianBlur first", {spec::GaussianBlur{.kernel_size = 5, .sigma = {1.0f, 1.0f}}}, ExecutionMode::Compiled},
        {"ColorJitter first", {spec::ColorJitter{.brightness = {0.5f, 1.5f}}}, ExecutionMode::Compiled},
        {"GaussianNoise first", {spec::GaussianNoise{.std = {1.0f, 9.0f}}}, ExecutionMode::Compiled},
        {"CoarseDropout first",
         {spec::CoarseDropout{.num_holes_range = {1, 3},
                              .hole_height_range = {.pixels = {1, 3}},
                              .hole_width_range = {.pixels = {1, 3}},
                              .fill = {0},
                              .p = 1.0f}},
         ExecutionMode::Compiled},
        {"Grayscale first", {spec::Grayscale{}, spec::Invert{}}, ExecutionMode::Compiled},
        {"first step skipped", {resize(5, 5, Interpolation::Bilinear, true, 0.0f), spec::Invert{}},
         ExecutionMode::Compiled},
        {"Invert after a skipped Invert", {spec::Invert{.p = 0.0f}, spec::Invert{}}, ExecutionMode::Compiled},
        {"Normalize skipped", {spec::Normalize{.mean = {0.5f}, .std = {0.25f}, .p = 0.0f}}, ExecutionMode::Compiled},
        {"reference mode", {resize(5, 5, Interpolation::Bilinear, true)}, ExecutionMode::Reference},
        {"staged-reuse mode", {spec::Invert{}}, ExecutionMode::StagedReuse},
        {"staged-fresh mode", {spec::RandomCrop{.height = 3, .width = 3}}, ExecutionMode::StagedFresh},
    };
    for (const Case& c : cases) {
        const CompiledPipeline pipeline = compile(c.specs, c.mode);
        const CompiledPipeline reference = compile(c.specs, ExecutionMode::Reference);
        for (const Shape& shape : kShapes) {
            ReadOnlyImage image(shape.height, shape.width, shape.channels, 3);
            if (!fits(c.specs, image)) continue;
            const auto sampled = sample(pipeline, image, 7);
            // kChw alone is left out because, with every step skipped as in the skipped-Normalize
            // case, the planar shortcut would finish instead of falling through.
            for (TargetRequirements requirements : {kHwc, kBoth}) {
                const std::string label = c.name + ", " + std::to_string(shape.channels) + " channels";
                EXPECT_EQ(entry_outcome(pipeline, image, sampled, requirements), "fall-through") << label;
                expect_matches_reference(pipeline, reference, image, sampled, requirements, label);
            }
        }
    }
}

// Whether the resize fires depends on the sampled parameters, so the outcome is checked seed by
// seed.
TEST(BorrowedEntry, SampleDependentFirstStep) {
    // [Resize p 0.5, Invert]: the entry copy is made only on calls that skip the resize.
    const std::vector<TransformSpec> specs{resize(6, 8, Interpolation::Bilinear, true, 0.5f), spec::Invert{}};
    const CompiledPipeline compiled = compile(specs, ExecutionMode::Compiled);
    const CompiledPipeline reference = compile(specs, ExecutionMode::Reference);
    // The lowering records that the entry copy depends on the sample.
    EXPECT_EQ(compiled.lowering_rgb.entry_copy, "sample-dependent");
    ReadOnlyImage image(11, 13, 3, 1);
    bool saw_skip = false, saw_fire = false;
    for (std::uint64_t seed = 0; seed < 32; ++seed) {
        const auto sampled = sample(compiled, image, seed);
        // is_skip on the first sampled entry tells whether the resize fired for this seed. A fired
        // resize reads the borrowed input and gives "working", while a skip falls through.
        const bool fired = !is_skip(sampled[0]);
        (fired ? saw_fire : saw_skip) = true;
        const std::string label = "seed " + std::to_string(seed);
        EXPECT_EQ(entry_outcome(compiled, image, sampled, kHwc), fired ? "working" : "fall-through") << label;
        expect_matches_reference(compiled, reference, image, sampled, kHwc, label);
    }
    // With p = 0.5 and 32 seeds, this requires that both branches were actually exercised.
    EXPECT_TRUE(saw_skip && saw_fire);
}

TEST(BorrowedEntry, PadToTheInputSizeIsAnExactCopy) {
    for (const Shape& shape : kShapes) {
        // Every shape is at least 1x1, so padding to a 1x1 minimum adds nothing. The borrowed pad
        // must then give the input bytes exactly, with no reflected border rows.
        const CompiledPipeline compiled = compile({pad(1, 1, BorderMode::Reflect101)}, ExecutionMode::Compiled);
        ReadOnlyImage image(shape.height, shape.width, shape.channels, 2);
        const auto sampled = sample(compiled, image, 0);
        // Stale workspace bytes would show up if the no-op pad left any part of its output
        // unwritten.
        Workspace workspace = dirty_workspace(image.view().size());
        auto result = run_image(compiled, image.view(), image.height(), image.width(), image.channels(), sampled,
                                workspace, kHwc);
        ASSERT_TRUE(result.ok()) << result.error().message;
        EXPECT_EQ(result.value().height, image.height());
        EXPECT_EQ(result.value().width, image.width());
        EXPECT_TRUE(std::equal(image.view().begin(), image.view().end(), result.value().u8.begin(),
                               result.value().u8.end()));
    }
}

// A hand-made sampled list that the lowering did not plan for.
TEST(BorrowedEntry, PairsOutsideTheTableAndOversizedOutputs) {
    // A 4x5x3 input is used. The sampled entries are written by hand, so the entry code sees
    // parameters that do not belong to the plan, or sizes the sampler would not produce.
    ReadOnlyImage image(4, 5, 3, 0);
    struct Case {
        std::string name;
        TransformSpec spec;
        SampledTransform sample;
        bool invalid;
        std::string message;
    };
    const std::string mismatch = "selected borrowed-to-owned lowering does not match sampled plan";
    // 2^33 squared is 2^66, which does not fit in 64 bits, so height*width*channels overflows
    // before any allocation.
    const std::uint64_t huge = std::uint64_t{1} << 33;
    // The invalid flag separates the kinds of error. Plan and sample mismatches, and a crop past
    // the input, are not flagged invalid. Overflowing sizes and a zero-row resize are flagged
    // invalid.
    const Case cases[] = {
        {"Resize plan, Invert sample", resize(2, 2, Interpolation::Bilinear, true), sampled::Invert{}, false, mismatch},
        {"RandomCrop plan, CenterCrop sample", spec::RandomCrop{.height = 2, .width = 2},
         sampled::CenterCrop{0, 0, 2, 2}, false, mismatch},
        {"CenterCrop plan, RandomCrop sample", spec::CenterCrop{.height = 2, .width = 2},
         sampled::RandomCrop{0, 0, 2, 2}, false, mismatch},
        {"Invert plan, Solarize sample", spec::Invert{}, sampled::Solarize{3}, false, mismatch},
        {"Sharpen plan, Perspective sample", spec::Sharpen{.alpha = {0.1f, 0.2f}, .lightness = {1.0f, 1.0f}},
         sampled::Perspective{}, false, mismatch},
        {"Resize to an overflowing size", resize(2, 2, Interpolation::Bilinear, true), sampled::Resize{huge, huge},
         true, "image dimensions overflow"},
        {"RandomResizedCrop to an overflowing size", spec::RandomResizedCrop{.height = 2, .width = 2},
         sampled::RandomResizedCrop{huge, huge, 0, 0, 2, 2}, true, "image dimensions overflow"},
        {"PadIfNeeded to an overflowing size", pad(8, 8, BorderMode::Constant), sampled::PadIfNeeded{0, 0, huge, huge},
         true, "image dimensions overflow"},
        {"crop outside the input", spec::RandomCrop{.height = 2, .width = 2}, sampled::RandomCrop{3, 4, 2, 2}, false,
         "sampled crop exceeds input"},
        {"resize to zero rows", resize(2, 2, Interpolation::Bilinear, true), sampled::Resize{0, 3}, true,
         "resize dimensions must be positive"},
    };
    for (const Case& c : cases) {
        const CompiledPipeline compiled = compile({c.spec}, ExecutionMode::Compiled);
        const std::vector<SampledTransform> sampled{c.sample};
        Workspace workspace = dirty_workspace(image.view().size());
        // Each case compiles a one-step pipeline, so the hand-made sample is the only entry and
        // the borrowed first step meets it directly.
        auto result = run_image(compiled, image.view(), image.height(), image.width(), 3, sampled, workspace, kHwc);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error().is_invalid(), c.invalid) << c.name;
        EXPECT_EQ(result.error().message, c.message) << c.name;
        // Even a failing call must not have written into the read-only input.
        EXPECT_TRUE(image.unchanged()) << c.name;
    }
}

// ---------------------------------------------------------------- untouched planar input

TEST(UntouchedPlanar, AllSkippedPlanarOnlyConvertsTheCallersBytes) {
    // The shortcut finishes only in Compiled mode, with the planar layout requested alone, and
    // with every step skipped or no steps at all. Changing any one of these conditions makes it
    // fall through.
    struct Case {
        std::string name;
        std::vector<TransformSpec> specs;
        TargetRequirements requirements;
        ExecutionMode mode;
        const char* expected;
    };
    const std::vector<TransformSpec> skipped{spec::HorizontalFlip{.p = 0.0f},
                                             resize(3, 3, Interpolation::Bilinear, true, 0.0f),
                                             spec::Normalize{.mean = {0.5f}, .std = {0.2f}, .p = 0.0f}};
    const Case cases[] = {
        {"empty pipeline", {}, kChw, ExecutionMode::Compiled, "finished"},
        {"every step skipped", skipped, kChw, ExecutionMode::Compiled, "finished"},
        {"both layouts wanted", skipped, kBoth, ExecutionMode::Compiled, "fall-through"},
        {"channel-last wanted", {}, kHwc, ExecutionMode::Compiled, "fall-through"},
        {"one step fires", {spec::HorizontalFlip{.p = 0.0f}, spec::Invert{}}, kChw, ExecutionMode::Compiled,
         "fall-through"},
        {"reference mode", skipped, kChw, ExecutionMode::Reference, "fall-through"},
        {"staged-fresh mode", {}, kChw, ExecutionMode::StagedFresh, "fall-through"},
    };
    for (const Case& c : cases) {
        const CompiledPipeline pipeline = compile(c.specs, c.mode);
        const CompiledPipeline reference = compile(c.specs, ExecutionMode::Reference);
        for (const Shape& shape : kShapes) {
            ReadOnlyImage image(shape.height, shape.width, shape.channels, 8);
            const auto sampled = sample(pipeline, image, 11);
            const std::string label = c.name + ", " + std::to_string(shape.channels) + " channels";
            EXPECT_EQ(entry_outcome(pipeline, image, sampled, c.requirements), c.expected) << label;
            expect_matches_reference(pipeline, reference, image, sampled, c.requirements, label);
        }
    }
    // The finished result is the planar conversion itself, with the input's size.
    ReadOnlyImage image(5, 7, 3, 4);
    const CompiledPipeline pipeline = compile(skipped, ExecutionMode::Compiled);
    Workspace workspace;
    // The shortcut is called directly, so its finished buffer can be inspected rather than the
    // result of a full run.
    auto outcome = try_compiled_entry(pipeline, image.view(), 5, 7, 3, sample(pipeline, image, 0), workspace, kChw);
    ASSERT_TRUE(outcome.ok());
    const auto& result = std::get<ImageBuffer>(outcome.value());
    EXPECT_EQ(result.kind, ImageBufferKind::U8Chw);
    EXPECT_EQ(result.channels, 3u);
    EXPECT_EQ(result.rank, 3u);
    EXPECT_EQ(result.height, 5u);
    EXPECT_EQ(result.width, 7u);
    // The finished buffer must equal a plain interleaved-to-planar conversion of the caller's
    // bytes, with no other transform applied.
    EXPECT_TRUE(result.u8 == channels_u8_to_chw(image.view(), 5, 7, 3).value());
    // Nothing was taken from or handed back to the workspace, so it stays empty.
    EXPECT_EQ(workspace.recycled_count(), 0u);
}

// HorizontalFlip is not a borrowed first step, so firing calls fall through rather than returning
// "working".
TEST(UntouchedPlanar, FlipWithHalfProbability) {
    // Skipped calls return the planar input directly; firing calls take the general path.
    const std::vector<TransformSpec> specs{spec::HorizontalFlip{.p = 0.5f}};
    const CompiledPipeline compiled = compile(specs, ExecutionMode::Compiled);
    const CompiledPipeline reference = compile(specs, ExecutionMode::Reference);
    ReadOnlyImage image(9, 10, 3, 6);
    bool saw_skip = false, saw_fire = false;
    for (std::uint64_t seed = 0; seed < 16; ++seed) {
        const auto sampled = sample(compiled, image, seed);
        const bool fired = !is_skip(sampled[0]);
        (fired ? saw_fire : saw_skip) = true;
        const std::string label = "seed " + std::to_string(seed);
        // A skipped flip leaves the input untouched, so the planar shortcut finishes. A fired flip
        // falls through to the general path.
        EXPECT_EQ(entry_outcome(compiled, image, sampled, kChw), fired ? "fall-through" : "finished") << label;
        expect_matches_reference(compiled, reference, image, sampled, kChw, label);
    }
    EXPECT_TRUE(saw_skip && saw_fire);
}

// ---------------------------------------------------------------- single Normalize

TEST(SingleNormalize, NormalizesStraightFromTheCallersBytes) {
    struct Case {
        std::string name;
        std::vector<float> mean, std;
        std::size_t channels;
    };
    const Case cases[] = {
        {"one value, rgb", {0.5f}, {0.25f}, 3},
        {"three values, rgb", {0.485f, 0.456f, 0.406f}, {0.229f, 0.224f, 0.225f}, 3},
        {"one value, gray", {0.3f}, {0.7f}, 1},
    };
    for (const Case& c : cases) {
        // max_pixel_value is 200 rather than the default used elsewhere, so the scaling factor is
        // exercised. Only mean and std vary per case.
        const std::vector<TransformSpec> specs{spec::Normalize{.mean = c.mean, .std = c.std, .max_pixel_value = 200.0f}};
        const CompiledPipeline compiled = compile(specs, ExecutionMode::Compiled);
        const CompiledPipeline reference = compile(specs, ExecutionMode::Reference);
        // The shapes include a single pixel and a single row of 17.
        for (auto [height, width] : {std::pair<std::size_t, std::size_t>{11, 13}, {1, 1}, {3, 17}}) {
            ReadOnlyImage image(height, width, c.channels, 12);
            const auto sampled = sample(compiled, image, 0);
            for (TargetRequirements requirements : kLayouts) {
                const std::string label = c.name + " " + std::to_string(height) + "x" + std::to_string(width) + ", " +
                                          layouts(requirements);
                Workspace workspace;
                auto outcome = try_compiled_entry(compiled, image.view(), height, width, c.channels, sampled,
                                                  workspace, requirements);
                ASSERT_TRUE(outcome.ok()) << label;
                const auto* result = std::get_if<ImageBuffer>(&outcome.value());
                ASSERT_NE(result, nullptr) << label;
                // The float output is planar only when the planar layout is requested alone. Any
                // request that includes the channel-last layout gets F32Hwc, and both layouts are
                // then compared against the reference.
                const bool planar = requirements.needs_chw && !requirements.needs_hwc;
                EXPECT_EQ(result->kind, planar ? ImageBufferKind::F32Chw : ImageBufferKind::F32Hwc) << label;
                EXPECT_EQ(result->channels, c.channels) << label;
                EXPECT_EQ(result->height, height) << label;
                EXPECT_EQ(result->width, width) << label;
                EXPECT_EQ(workspace.recycled_count(), 0u) << label;  // nothing was copied, nothing to hand back
                expect_matches_reference(compiled, reference, image, sampled, requirements, label);
            }
        }
    }
}

// A Normalize that is not the first fired step, or is skipped, does not take the Normalize
// shortcut.
TEST(SingleNormalize, OnlyForALoneBorrowedNormalize) {
    const auto normalize = [](float p) { return spec::Normalize{.mean = {0.5f}, .std = {0.5f}, .p = p}; };
    struct Case {
        std::string name;
        std::vector<TransformSpec> specs;
        const char* expected;
    };
    // After Invert the borrowed entry runs Invert and returns "working". After a skipped flip, the
    // first node is not borrowed, so the call falls through.
    const Case cases[] = {
        {"after Invert (the borrowed entry runs Invert)", {spec::Invert{}, normalize(1.0f)}, "working"},
        {"after a skipped flip", {spec::HorizontalFlip{.p = 0.0f}, normalize(1.0f)}, "fall-through"},
        {"skipped", {normalize(0.0f)}, "fall-through"},
    };
    for (const Case& c : cases) {
        const CompiledPipeline compiled = compile(c.specs, ExecutionMode::Compiled);
        const CompiledPipeline reference = compile(c.specs, ExecutionMode::Reference);
        for (const Shape& shape : kShapes) {
            ReadOnlyImage image(shape.height, shape.width, shape.channels, 1);
            const auto sampled = sample(compiled, image, 2);
            // kChw alone is left out because the skipped-Normalize case would finish through the
            // planar shortcut.
            for (TargetRequirements requirements : {kHwc, kBoth}) {
                const std::string label = c.name + ", " + std::to_string(shape.channels) + " channels";
                EXPECT_EQ(entry_outcome(compiled, image, sampled, requirements), c.expected) << label;
                expect_matches_reference(compiled, reference, image, sampled, requirements, label);
            }
        }
    }
}

// ---------------------------------------------------------------- workspace buffers

TEST(EntryBuffers, FirstStepWritesIntoAWorkspaceBuffer) {
    // Compiled: the output of the first step is the recycled buffer, and no
    // entry copy is made. Reference: the entry copy is a new buffer and the
    // in-place Invert leaves the recycled buffer where it was.
    ReadOnlyImage image(11, 13, 3, 0);
    // The same one-step Invert pipeline is compiled in both modes to compare how each uses the
    // single recycled buffer.
    for (ExecutionMode mode : {ExecutionMode::Compiled, ExecutionMode::Reference}) {
        const CompiledPipeline pipeline = compile({spec::Invert{}}, mode);
        Workspace workspace;
        // The recycled buffer is 10 bytes larger than needed. It is still taken, and the result is
        // cut to the image size, as the final check confirms.
        workspace.recycle_u8(Bytes(image.view().size() + 10, 0xAB));
        // The pointer is captured before the run, so the result can be identified as the same
        // storage.
        const std::uint8_t* recycled = workspace.recycled()[0].data();
        const auto sampled = sample(pipeline, image, 0);
        auto result = run_image(pipeline, image.view(), 11, 13, 3, sampled, workspace, kHwc);
        ASSERT_TRUE(result.ok());
        if (mode == ExecutionMode::Compiled) {
            // In Compiled mode the borrowed Invert writes straight into the recycled buffer, and
            // the result leaves with it, so the workspace ends up empty.
            EXPECT_EQ(result.value().u8.data(), recycled);
            EXPECT_EQ(workspace.recycled_count(), 0u);
        } else {
            // In Reference mode the entry copy is a new buffer and Invert works on it in place, so
            // the recycled buffer stays in the workspace.
            EXPECT_NE(result.value().u8.data(), recycled);
            EXPECT_EQ(workspace.recycled_count(), 1u);
        }
        EXPECT_EQ(result.value().u8.size(), image.view().size());
    }
}

TEST(EntryBuffers, RandomResizedCropTakesOnlyItsOutput) {
    // The resizer reads the crop window in place. Compiled: the output is the
    // recycled buffer and nothing is handed back (no crop copy, no entry copy).
    // Reference: only the entry copy is handed back. Both give the bytes of
    // resizing a copy of the window.
    const std::vector<TransformSpec> specs{spec::RandomResizedCrop{.height = 6, .width = 6, .scale = {0.5f, 0.5f},
                                                                   .ratio = {1.0f, 1.0f}}};
    ReadOnlyImage image(20, 20, 3, 0);
    const CompiledPipeline compiled = compile(specs, ExecutionMode::Compiled);
    const CompiledPipeline reference = compile(specs, ExecutionMode::Reference);
    const auto sampled = sample(compiled, image, 5);
    // The crop window is read back from the sampled parameters, so the expected bytes are built
    // from the same window the pipeline uses.
    const auto& rrc = std::get<sampled::RandomResizedCrop>(sampled[0]);
    const CropRect window{rrc.top, rrc.left, rrc.crop_height, rrc.crop_width};
    // The expected result is built in two steps, a copy of the crop window and then a resize of
    // that copy into 6x6. The pipeline must give the same bytes while reading the window in place.
    auto crop = random_crop_raw_into(image.view(), 20, 20, 3, window, Bytes());
    ASSERT_TRUE(crop.ok());
    Workspace scratch;
    auto expected = resize_raw(crop.value(), window.height, window.width, 6, 6, 3, 1, true, scratch, Bytes(6 * 6 * 3));
    ASSERT_TRUE(expected.ok());

    Workspace workspace;
    workspace.recycle_u8(Bytes(6 * 6 * 3, 0xAB));
    const std::uint8_t* recycled = workspace.recycled()[0].data();
    // The first call takes the one recycled buffer and returns it with the result. The second call
    // finds an empty workspace and allocates, so its pointer is not checked.
    for (int call = 0; call < 2; ++call) {
        auto result = run_image(compiled, image.view(), 20, 20, 3, sampled, workspace, kHwc);
        ASSERT_TRUE(result.ok());
        // After each call nothing is handed back, because no crop copy or entry copy was made.
        EXPECT_EQ(workspace.recycled_count(), 0u) << call;
        if (call == 0) {
            EXPECT_EQ(result.value().u8.data(), recycled);
        }
        EXPECT_TRUE(result.value().u8 == expected.value()) << call;
    }
    EXPECT_TRUE(image.unchanged());

    Workspace reference_workspace;
    auto want = run_image(reference, image.view(), 20, 20, 3, sampled, reference_workspace, kHwc);
    ASSERT_TRUE(want.ok());
    // The reference path hands back only its entry copy.
    EXPECT_EQ(reference_workspace.recycled_count(), 1u);
    EXPECT_TRUE(want.value().u8 == expected.value());
}

TEST(EntryBuffers, KernelErrorReleasesTheTakenBuffer) {
    // The failing step's buffer came from the workspace and is not handed back.
    ReadOnlyImage image(4, 5, 1, 0);
    const CompiledPipeline compiled = compile({spec::RandomCrop{.height = 2, .width = 2}}, ExecutionMode::Compiled);
    Workspace workspace;
    workspace.recycle_u8(Bytes(64, 1));
    // The hand-made window runs past the 4-row input, so the crop kernel fails after the step has
    // already taken the 64-byte recycled buffer.
    const std::vector<SampledTransform> sampled{sampled::RandomCrop{3, 0, 2, 2}};
    auto result = run_image(compiled, image.view(), 4, 5, 1, sampled, workspace, kHwc);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "sampled crop exceeds input");
    // The taken buffer is released with the error instead of being returned, so the workspace is
    // left empty.
    EXPECT_EQ(workspace.recycled_count(), 0u);
}

// Shows that repeated calls settle into a steady state with the same single buffer cycling through
// the workspace.
TEST(EntryBuffers, SteadyStateReusesTheSameStorage) {
    // [Resize, Affine]: the resize writes a workspace buffer and Affine hands it
    // back, so every later resize finds that same storage in the workspace (the
    // Affine output leaves with the result).
    const std::vector<TransformSpec> specs{resize(9, 9, Interpolation::Bilinear, true), affine()};
    const CompiledPipeline compiled = compile(specs, ExecutionMode::Compiled);
    ReadOnlyImage image(16, 16, 3, 0);
    const auto sampled = sample(compiled, image, 1);
    Workspace workspace;
    // After the first call, the resize output that Affine handed back is the one buffer left in
    // the workspace.
    auto first = run_image(compiled, image.view(), 16, 16, 3, sampled, workspace, kHwc);
    ASSERT_TRUE(first.ok());
    ASSERT_EQ(workspace.recycled_count(), 1u);
    // The pointer is kept to check that the next call's resize reuses this storage.
    const std::uint8_t* kept = workspace.recycled()[0].data();
    auto second = run_image(compiled, image.view(), 16, 16, 3, sampled, workspace, kHwc);
    ASSERT_TRUE(second.ok());
    ASSERT_EQ(workspace.recycled_count(), 1u);
    // The resize took the kept buffer, Affine needed a new one and handed the kept one back.
    EXPECT_EQ(workspace.recycled()[0].data(), kept);
    // Both calls used the same sampled parameters on the same input, so reusing storage must not
    // change the bytes.
    EXPECT_TRUE(first.value().u8 == second.value().u8);
}

}  // namespace
