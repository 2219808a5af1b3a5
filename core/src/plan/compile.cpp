// ExecutionPlan::compile: validates a pipeline once and fixes everything that does not
// depend on a call (channel alternatives, mask steps, lowering plans).
#include <new>
#include <string>
#include <utility>

#include "../buffers.hpp"
#include "../explanation/build.hpp"
#include "compiled_pipeline.hpp"
#include "number_format.hpp"
#include "validation.hpp"

namespace augment {

namespace {

// Appended to a label from three_value_colour, so "Affine fill" becomes "Affine fill has three
// values and requires RGB". The same text later ends a target's channel error.
constexpr std::string_view kRgbRequirementTail = " has three values and requires RGB";

template <class T>
std::optional<std::string_view> three_value_fill(const TransformSpec& spec, std::string_view label) {
    const T& s = std::get<T>(spec);
    if (s.p > 0.0f && s.fill.size() == 3) return label;
    return std::nullopt;
}

// The label of the first three-value colour parameter of a transform that can run.
std::optional<std::string_view> three_value_colour(const TransformSpec& spec) {
    // Dispatches on which alternative the variant holds. Transforms without a colour parameter
    // fall to the default and never set a requirement.
    switch (spec.index()) {
        case kPadIfNeeded: return three_value_fill<spec::PadIfNeeded>(spec, "PadIfNeeded fill");
        case kCoarseDropout: return three_value_fill<spec::CoarseDropout>(spec, "CoarseDropout fill");
        case kAffine: return three_value_fill<spec::Affine>(spec, "Affine fill");
        case kRandomRotation: return three_value_fill<spec::RandomRotation>(spec, "RandomRotation fill");
        case kPerspective: return three_value_fill<spec::Perspective>(spec, "Perspective fill");
        case kGridDistortion: return three_value_fill<spec::GridDistortion>(spec, "GridDistortion fill");
        case kNormalize: {
            const auto& s = std::get<spec::Normalize>(spec);
            if (!(s.p > 0.0f)) return std::nullopt;
            // The mean is checked first, so when both mean and std have three values the label
            // names the mean.
            if (s.mean.size() == 3) return "Normalize mean";
            if (s.std.size() == 3) return "Normalize std";
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

// Only the first matching transform in pipeline order is reported, and the result is the whole
// message rather than just the label.
std::optional<std::string> find_rgb_requirement(const std::vector<TransformSpec>& transforms) {
    for (const TransformSpec& spec : transforms) {
        if (const auto label = three_value_colour(spec)) {
            std::string text(*label);
            text.append(kRgbRequirementTail);
            return text;
        }
    }
    return std::nullopt;
}

// Numbers are joined by a bare comma, e.g. {0, 128, 255} gives "[0,128,255]". Each byte prints as
// a decimal number, and an empty fill gives "[]".
std::string bracketed_fill(const std::vector<std::uint8_t>& fill) {
    std::string text = "[";
    for (std::size_t i = 0; i < fill.size(); ++i) {
        if (i > 0) text += ',';
        text += std::to_string(fill[i]);
    }
    text += ']';
    return text;
}

// Unlike the fill, entries are separated by a comma and a space, and each is formatted by
// format_f32 with IntegralStyle::WithPoint.
std::string bracketed_floats(const std::vector<float>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ", ";
        text += format_f32(values[i], IntegralStyle::WithPoint);
    }
    text += ']';
    return text;
}

// The constants as the user wrote them, before validation expands them.
std::vector<PolicyExplanation> configured_policies(const TransformSpec& spec) {
    // Normalize reports mean and std, and any other type with a fill member reports fill, which
    // the requires-expression detects at compile time. Every other transform gets an empty list.
    return std::visit(
        [](const auto& s) -> std::vector<PolicyExplanation> {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, spec::Normalize>) {
                return {{"mean", bracketed_floats(s.mean)}, {"std", bracketed_floats(s.std)}};
            } else if constexpr (requires { s.fill; }) {
                return {{"fill", bracketed_fill(s.fill)}};
            } else {
                return {};
            }
        },
        spec);
}

Result<std::vector<MaskStep>> build_mask_steps(const std::vector<TransformPlan>& plans) {
    std::vector<MaskStep> steps;
    // Allocation failure is reported as an internal error rather than thrown. The steps come out
    // one per plan, in plan order.
    if (!try_reserve(steps, plans.size())) return CoreError::internal("mask plan allocation failed");
    for (const TransformPlan& plan : plans) steps.push_back(mask_step(plan));
    return steps;
}

// For target 2 the text reads "target 2: " followed by the RGB requirement message if there is
// one, else "unsupported image channels".
CoreError target_channel_error(std::size_t index, const std::optional<std::string>& rgb_requirement) {
    std::string text = "target " + std::to_string(index) + ": ";
    text.append(rgb_requirement ? std::string_view(*rgb_requirement) : std::string_view("unsupported image channels"));
    return CoreError::invalid(std::move(text));
}

// Gives the allowed channel counts per target. A mask always gets {1}. An unchosen image gets {3}
// under an RGB requirement and {1, 3} otherwise. A choice of 3 gets {3}, and a choice of 1 is
// allowed only without a requirement. Anything else, such as 4, fails.
Result<std::vector<std::vector<std::size_t>>> build_channel_alternatives(
    const std::vector<TargetSpec>& targets, const std::vector<std::optional<std::size_t>>& choices,
    const std::optional<std::string>& rgb_requirement) {
    std::vector<std::vector<std::size_t>> alternatives;
    alternatives.reserve(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (targets[i].is_mask()) {
            alternatives.push_back({1});
            continue;
        }
        // Targets past the end of choices read as unchosen. compile only lets that happen when
        // choices is empty.
        const std::optional<std::size_t> choice = i < choices.size() ? choices[i] : std::nullopt;
        if (!choice) {
            alternatives.push_back(rgb_requirement ? std::vector<std::size_t>{3} : std::vector<std::size_t>{1, 3});
        } else if (*choice == 3) {
            alternatives.push_back({3});
        } else if (*choice == 1 && !rgb_requirement) {
            alternatives.push_back({1});
        } else {
            return target_channel_error(i, rgb_requirement);
        }
    }
    return alternatives;
}

}  // namespace

MaskStepKind mask_step_kind(const TransformPlan& plan) {
    switch (plan.index()) {
        // Resize and LongestMaxSize share one kind, and every plan not listed maps to ImageOnly.
        case kResize: case kLongestMaxSize: return MaskStepKind::Resize;
        case kRandomCrop: return MaskStepKind::RandomCrop;
        case kRandomResizedCrop: return MaskStepKind::RandomResizedCrop;
        case kHorizontalFlip: return MaskStepKind::HorizontalFlip;
        case kVerticalFlip: return MaskStepKind::VerticalFlip;
        case kCenterCrop: return MaskStepKind::CenterCrop;
        case kPadIfNeeded: return MaskStepKind::PadIfNeeded;
        case kAffine: return MaskStepKind::Affine;
        case kRandomRotation: return MaskStepKind::RandomRotation;
        case kPerspective: return MaskStepKind::Perspective;
        case kGridDistortion: return MaskStepKind::GridDistortion;
        default: return MaskStepKind::ImageOnly;
    }
}

MaskStep mask_step(const TransformPlan& plan) {
    MaskStep step;
    step.name = plan_name(plan);
    step.p = plan_probability(plan);
    step.kind = mask_step_kind(plan);
    std::visit(
        [&step](const auto& t) {
            // Only plans with a border_mode member set it; the rest keep MaskStep's default of
            // Constant.
            if constexpr (requires { t.border_mode; }) step.border_mode = t.border_mode;
        },
        plan);
    return step;
}

// The order of steps matters. The requirement and policies are read before the transforms are
// moved into plans. The RGB lowering exists before the explanation that reads it. Targets are
// moved out only after every check has passed, and the first failure ends compilation.
Result<CompiledPipeline> ExecutionPlan::compile(PipelineSpec spec, ExecutionMode mode) {
    CompiledPipeline compiled;
    compiled.mode = mode;

    // Read from the raw transforms: a gray-decoded target must be refused even when a
    // later rule would reject the transform anyway.
    compiled.rgb_requirement = find_rgb_requirement(spec.transforms);

    // Collected before compile_one consumes the specs, so the values are as the user wrote them.
    // The list is index-aligned with the transforms.
    compiled.configured_policies.reserve(spec.transforms.size());
    for (const TransformSpec& transform : spec.transforms) {
        compiled.configured_policies.push_back(configured_policies(transform));
    }

    if (spec.targets.empty()) return CoreError::invalid("a pipeline requires at least one target");
    // The i + 1 bound skips the last transform, where Normalize is allowed, and cannot underflow
    // when there are no transforms.
    for (std::size_t i = 0; i + 1 < spec.transforms.size(); ++i) {
        if (spec.transforms[i].index() == kNormalize) return CoreError::invalid("Normalize must be terminal");
    }

    compiled.plans.reserve(spec.transforms.size());
    // Each spec is moved out here, so spec.transforms holds moved-from values and is cleared once
    // all have compiled.
    for (TransformSpec& transform : spec.transforms) {
        auto plan = compile_one(std::move(transform));
        if (!plan.ok()) return plan.take_error();
        compiled.plans.push_back(plan.take());
    }
    spec.transforms.clear();

    auto mask_steps = build_mask_steps(compiled.plans);
    if (!mask_steps.ok()) return mask_steps.take_error();
    compiled.mask_steps = mask_steps.take();

    auto rgb = LoweringPlan::compile_channels(compiled.plans, mode, 3);
    if (!rgb.ok()) return rgb.take_error();
    compiled.lowering_rgb = rgb.take();

    // The explanation is built from the three-channel lowering only; the one-channel lowering is
    // compiled after it.
    auto explanation = build_pipeline_explanation(compiled.plans, mode, compiled.lowering_rgb, compiled.mask_steps);
    if (!explanation.ok()) return explanation.take_error();
    compiled.explanation = explanation.take();

    auto gray = LoweringPlan::compile_channels(compiled.plans, mode, 1);
    if (!gray.ok()) return gray.take_error();
    compiled.lowering_gray = gray.take();

    // An empty choices list is allowed and gives every image target the default alternatives.
    if (!spec.channel_choices.empty() && spec.channel_choices.size() != spec.targets.size()) {
        return CoreError::invalid("channel choices must match targets");
    }
    auto alternatives = build_channel_alternatives(spec.targets, spec.channel_choices, compiled.rgb_requirement);
    if (!alternatives.ok()) return alternatives.take_error();
    compiled.channel_alternatives = alternatives.take();

    compiled.targets = std::move(spec.targets);
    compiled.requirements = std::move(spec.requirements);
    return compiled;
}

}  // namespace augment
