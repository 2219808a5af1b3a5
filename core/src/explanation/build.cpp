/*
 * Turns validated transform plans, a lowering plan and mask steps into the report a pipeline hands
 * out, pairing plan i with lowering node i throughout. traits_of supplies the fixed facts of a
 * transform kind, explain_step overlays the node's names, and explain_buffers lists the buffers
 * that running steps touch. explain_mask describes the mask path on its own.
 * build_pipeline_explanation stitches these together with totals for passes, fallbacks and the
 * output element type.
 */
#include "build.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "transform_policies.hpp"
#include "vocabulary.hpp"

namespace augment {

namespace {

// The fixed execution facts of one transform kind.
struct StepTraits {
    std::string_view execution;
    std::string_view category;
    std::string_view allocation;
    std::string_view fallback;
    // Full-raster passes counted for one application of the kind; explain_step may raise this for
    // staged colour jitter.
    std::uint64_t pixel_passes = 1;
};

// Comparisons are exact, so only a range pinned at exactly 1 (or 0) on both ends counts, and
// 0.99..1 is not a unit range.
bool is_unit_range(FloatRange range) { return range.low == 1.0f && range.high == 1.0f; }
bool is_zero_range(FloatRange range) { return range.low == 0.0f && range.high == 0.0f; }

// Chooses traits by the plan's variant index. Only ColorJitter and GaussianBlur look at their
// parameters, and every kind not listed falls to the in-place colour default.
StepTraits traits_of(const TransformPlan& plan) {
    constexpr std::string_view workspace_u8 = "workspace-u8";
    switch (plan.index()) {
        case kResize:
        case kLongestMaxSize: return {"out-of-place", "geometry", workspace_u8, "portable", 1};
        case kRandomResizedCrop: return {"out-of-place", "geometry", workspace_u8, "portable", 2};
        case kRandomCrop:
        case kCenterCrop:
        case kPadIfNeeded:
        case kAffine:
        case kRandomRotation: return {"out-of-place", "geometry", workspace_u8, "portable-scalar", 1};
        case kPerspective:
            return {"out-of-place", "geometry", "sampled-homography+workspace-u8", "portable-scalar", 1};
        case kGridDistortion:
            return {"out-of-place", "geometry", "sampled-coordinate-maps+workspace-axis-remap+workspace-u8",
                    "portable-scalar", 1};
        case kHorizontalFlip:
        case kVerticalFlip: return {"in-place", "geometry", "none", "portable-scalar", 1};
        case kCoarseDropout: return {"in-place", "dropout", "sampled-rectangles", "portable-scalar", 1};
        // A hue range of exactly 0..0 selects the fallback name without the hue prefix. Any
        // contrast range other than exactly 1..1 adds a second pass, so contrast 0.8..1.2 reports
        // 2.
        case kColorJitter: {
            const auto& jitter = std::get<plan::ColorJitter>(plan);
            return {"in-place", "color", "none",
                    is_zero_range(jitter.hue) ? "portable-or-numeric-safety-scalar" : "hue-portable-scalar",
                    is_unit_range(jitter.contrast) ? 1u : 2u};
        }
        case kGaussianNoise:
            return {"in-place", "noise", "sampled-rng-substream+workspace-f32-block", "portable-scalar", 1};
        case kSharpen: return {"out-of-place", "filter", workspace_u8, "portable-scalar", 1};
        // A fixed sigma (low equal to high) needs no per-sample kernel, so only the sampled case
        // adds it to the allocation label; both cases count two passes.
        case kGaussianBlur: {
            const auto& blur = std::get<plan::GaussianBlur>(plan);
            return {"in-place", "filter",
                    blur.sigma.low == blur.sigma.high ? "workspace-u16" : "workspace-u16+sampled-kernel",
                    "portable-scalar", 2};
        }
        case kNormalize: return {"terminal", "dtype", "owned-f32-output", "portable-scalar", 1};
        default:  // Grayscale, Invert, Solarize, Posterize
            return {"in-place", "color", "none", "portable-scalar", 1};
    }
}

bool is_staged(ExecutionMode mode) { return mode == ExecutionMode::StagedFresh || mode == ExecutionMode::StagedReuse; }

// A step whose probability reports as never is described without consulting the node, with zero
// passes and fixed labels. Any other step takes execution, allocation and fallback from traits,
// and its input, ownership, output slot, scratch slots and selection reason from the lowering
// node.
TransformExplanation explain_step(const TransformPlan& plan, const LoweringNode& node, ExecutionMode mode) {
    const StepTraits traits = traits_of(plan);
    TransformExplanation step;
    step.name = plan_name(plan);
    step.category = traits.category;
    step.probability = plan_probability(plan);
    step.status = vocabulary::status(step.probability);
    step.policies = transform_policies(plan);
    if (step.status == vocabulary::kNever) {
        step.execution = "skipped";
        step.pixel_passes = 0;
        step.allocation = "none";
        step.fallback = "none";
        step.input_materialization = "not-required";
        step.kernel_form = "skipped";
        step.output_slot = "unchanged-u8";
        step.selection_reason = "probability-zero";
        return step;
    }
    step.execution = traits.execution;
    step.pixel_passes = traits.pixel_passes;
    // The staged interpreter materialises each colour stage separately.
    if (plan.index() == kColorJitter && is_staged(mode) && step.pixel_passes == 2) step.pixel_passes = 4;
    step.allocation = traits.allocation;
    step.fallback = traits.fallback;
    step.input_materialization = vocabulary::input_name(node.input);
    step.kernel_form = vocabulary::ownership_name(node.ownership);
    step.output_slot = vocabulary::output_slot_name(node.output);
    step.scratch_slots.reserve(node.workspaces.size());
    for (const WorkspaceBuffer buffer : node.workspaces) step.scratch_slots.push_back(vocabulary::buffer_name(buffer));
    step.selection_reason = node.policy;
    return step;
}

constexpr std::string_view kWorkspaceReusable = "owned-per-run-workspace-reusable";

// Workspace buffers that exist only when a running step asks for them, in report order.
struct OptionalBuffer {
    WorkspaceBuffer slot;
    BufferExplanation record;
};
// Array order fixes the report order of these buffers, whatever order the steps use them in.
constexpr std::array<OptionalBuffer, 4> kOptionalBuffers = {{
    {WorkspaceBuffer::ScratchU8, {"scratch-u8", "uint8", "HWC", kWorkspaceReusable, "out-of-place-step-applied"}},
    {WorkspaceBuffer::BlurTemp, {"blur-temp", "uint16", "HWC", kWorkspaceReusable, "GaussianBlur-applied"}},
    {WorkspaceBuffer::NoiseF32Block,
     {"noise-f32-block", "float32", "block", kWorkspaceReusable, "GaussianNoise-applied"}},
    {WorkspaceBuffer::AxisRemap, {"axis-remap", "float32", "axes", kWorkspaceReusable, "GridDistortion-applied"}},
}};

// An output slot counts as the buffer when the two enums' underlying values are equal; otherwise
// the node's workspace list is searched.
bool node_uses(const LoweringNode& node, WorkspaceBuffer slot) {
    if (static_cast<std::uint8_t>(node.output) == static_cast<std::uint8_t>(slot)) return true;
    return std::find(node.workspaces.begin(), node.workspaces.end(), slot) != node.workspaces.end();
}

// Input and working-u8 are always listed first, with only the working condition text varying. Each
// optional buffer then appears at most once, and output-f32 comes last.
std::vector<BufferExplanation> explain_buffers(const std::vector<TransformPlan>& plans, const LoweringPlan& lowering,
                                               const std::optional<float>& normalize_p) {
    std::vector<BufferExplanation> buffers;
    buffers.push_back({"input", "uint8", "HWC", "borrowed-for-call", "always"});

    std::string_view working_condition = "always";
    const bool only_normalize = plans.size() == 1 && normalize_p.has_value();
    // Both special cases need Normalize as the only plan. With p of exactly 1 and an elidable
    // entry copy the working buffer is not required, and with entry copies of 0-or-1 it is
    // sample-dependent; Resize then Normalize stays at always.
    if (only_normalize && *normalize_p == 1.0f && lowering.entry_copy_elidable) {
        working_condition = "not-required";
    } else if (only_normalize && lowering.entry_copies == "0-or-1") {
        working_condition = "sample-dependent";
    }
    buffers.push_back({"working-u8", "uint8", "HWC", kWorkspaceReusable, working_condition});

    for (const OptionalBuffer& candidate : kOptionalBuffers) {
        // The first running step that uses the slot adds the record, and the break keeps a later
        // step from listing it again; a step with probability 0 never adds one.
        for (std::size_t i = 0; i < plans.size(); ++i) {
            if (plan_probability(plans[i]) > 0.0f && node_uses(lowering.nodes[i], candidate.slot)) {
                buffers.push_back(candidate.record);
                break;
            }
        }
    }
    // Listed whenever Normalize can run, including a probability below 1.
    if (normalize_p.has_value() && *normalize_p > 0.0f) {
        buffers.push_back({"output-f32", "float32", "HWC", "owned-output", "Normalize-applied"});
    }
    return buffers;
}

// Only padding and the warping steps distinguish Reflect101 from the constant-fill border in their
// label.
std::string_view raster_policy(const MaskStep& step) {
    const bool reflect = step.border_mode == BorderMode::Reflect101;
    switch (step.kind) {
        case MaskStepKind::Resize:
        case MaskStepKind::RandomResizedCrop: return "nearest-no-antialias";
        case MaskStepKind::RandomCrop:
        case MaskStepKind::CenterCrop: return "shared-crop";
        case MaskStepKind::HorizontalFlip:
        case MaskStepKind::VerticalFlip: return "shared-flip";
        case MaskStepKind::PadIfNeeded:
            return reflect ? "shared-offsets-reflect101" : "shared-offsets-constant-scalar-fill";
        case MaskStepKind::Affine:
        case MaskStepKind::RandomRotation:
        case MaskStepKind::Perspective:
        case MaskStepKind::GridDistortion:
            return reflect ? "shared-geometry-nearest-reflect101" : "shared-geometry-nearest-constant-scalar-fill";
        case MaskStepKind::ImageOnly: return "not-applied";
    }
    return "not-applied";
}

bool uses_mask_fill(MaskStepKind kind) {
    return kind == MaskStepKind::PadIfNeeded || kind == MaskStepKind::Affine || kind == MaskStepKind::RandomRotation ||
           kind == MaskStepKind::Perspective || kind == MaskStepKind::GridDistortion;
}

MaskPlanExplanation explain_mask(const std::vector<MaskStep>& mask_steps) {
    MaskPlanExplanation mask;
    mask.steps.reserve(mask_steps.size());
    bool needs_scratch = false;
    std::uint64_t passes = 0;
    for (const MaskStep& step : mask_steps) {
        const bool image_only = step.kind == MaskStepKind::ImageOnly;
        MaskStepExplanation record;
        record.name = step.name;
        record.classification = image_only ? "image-only" : "geometric";
        record.raster_policy = raster_policy(step);
        // A zero probability or an image-only step costs no passes; RandomResizedCrop counts two
        // and each other running step one.
        if (step.p == 0.0f || image_only) {
            record.pixel_passes = 0;
        } else {
            record.pixel_passes = step.kind == MaskStepKind::RandomResizedCrop ? 2 : 1;
        }
        record.uses_fill = uses_mask_fill(step.kind);
        passes += record.pixel_passes;
        // Flips work in place; every other geometric step writes a second raster.
        const bool flip = step.kind == MaskStepKind::HorizontalFlip || step.kind == MaskStepKind::VerticalFlip;
        if (step.p > 0.0f && !image_only && !flip) needs_scratch = true;
        mask.steps.push_back(record);
    }
    // The entry copy and the mask input and output buffers are recorded unconditionally; their
    // condition text ties them to a mask being present.
    mask.copies.push_back({"mask-native-entry", "1", "mask-present", "establish-owned-mask-output"});
    mask.buffers.push_back({"mask-input", "uint8", "HW", "borrowed-for-call", "mask-present"});
    mask.buffers.push_back({"mask-working-output", "uint8", "HW", "owned-output", "mask-present"});
    if (needs_scratch) {
        mask.buffers.push_back({"mask-scratch", "uint8", "HW", kWorkspaceReusable, "geometric-step-applied"});
    }
    mask.input = MaskContract{"uint8", "HW", std::nullopt};
    mask.output = MaskContract{"uint8", "HW", "result"};
    mask.gil = "held-during-augmentation";
    mask.resampling = "portable-scalar+nearest-resizer";
    // The total is one more than the sum of step passes: running Resize and RandomResizedCrop
    // gives 1 + 2 + 1 = 4, and an empty step list gives 1.
    mask.pixel_passes = passes + 1;
    return mask;
}

// Exact comparisons on the Normalize probability: absent or 0 gives uint8, exactly 1 gives
// float32, and 0.5 gives uint8-or-float32.
std::string_view output_element_type(const std::optional<float>& normalize_p) {
    if (!normalize_p.has_value() || *normalize_p == 0.0f) return "uint8";
    if (*normalize_p == 1.0f) return "float32";
    return "uint8-or-float32";
}

}  // namespace

Result<PipelineExplanation> build_pipeline_explanation(const std::vector<TransformPlan>& plans, ExecutionMode mode,
                                                       const LoweringPlan& lowering,
                                                       const std::vector<MaskStep>& mask_steps) {
    // This check lets the loop below and explain_buffers index lowering.nodes by plan position.
    if (lowering.nodes.size() != plans.size()) {
        return CoreError::internal("lowering plan does not match the transform list");
    }
    PipelineExplanation out;
    std::optional<float> normalize_p;
    out.transforms.reserve(plans.size());
    out.steps.reserve(plans.size());
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const TransformPlan& plan = plans[i];
        // With several Normalize plans, the last one's probability decides the buffers and output
        // type.
        if (plan.index() == kNormalize) normalize_p = plan_probability(plan);
        out.transforms.push_back(plan_name(plan));
        out.steps.push_back(explain_step(plan, lowering.nodes[i], mode));
        const TransformExplanation& step = out.steps.back();
        // passes counts steps that may run, while pixel_passes sums reported passes, so a skipped
        // step adds to neither.
        if (step.status != vocabulary::kNever) ++out.passes;
        out.pixel_passes += step.pixel_passes;
        // Kernels are collected in plan order for steps that can run, with duplicates kept, unlike
        // the fallbacks below.
        if (plan_probability(plan) > 0.0f && lowering.nodes[i].kernel.has_value()) {
            out.unit_specializations.push_back(*lowering.nodes[i].kernel);
        }
        if (step.fallback != "none") out.fallbacks.push_back(step.fallback);
    }
    // Sort then unique leaves each fallback name once, in lexicographic rather than plan order.
    std::sort(out.fallbacks.begin(), out.fallbacks.end());
    out.fallbacks.erase(std::unique(out.fallbacks.begin(), out.fallbacks.end()), out.fallbacks.end());
    if (lowering.entry_copy_elidable) out.optimizations.push_back("input-copy-elision");

    out.buffers = explain_buffers(plans, lowering, normalize_p);
    out.copies.push_back({"native-entry", lowering.entry_copies, lowering.entry_copy, "establish-owned-working-buffer"});
    out.mask = explain_mask(mask_steps);

    out.output_dtype = output_element_type(normalize_p);
    // The contracts describe three-channel RGB; adjust_for_gray rewrites the channel and layout
    // fields for gray explanations.
    out.input = ImageContract{"borrowed-buffer", "uint8", "HWC", "RGB", "caller", true};
    out.output = ImageContract{"owned-buffer", out.output_dtype, "HWC", "RGB", "result", true};
    out.mode = vocabulary::mode_name(mode);
    out.sampling = "native-plan-before-execution";
    return out;
}

}  // namespace augment
