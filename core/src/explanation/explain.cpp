/*
 * Hands out explanations of a compiled pipeline: the stored three-channel one, or one rebuilt from
 * the one-channel lowering and rewritten for gray images. In both paths the configured policies
 * are merged last, so a configured record overrides whatever the build or the gray rewrite put in
 * a step's policies.
 */
#include "explain.hpp"

#include <algorithm>
#include <utility>

#include "build.hpp"
#include "vocabulary.hpp"

namespace augment {

// Takes the explanation by value and returns the merged copy. Only indices present in both lists
// are merged, so extra configured entries are dropped. If configured[i] names one policy twice,
// the first record is appended and the second overwrites its value.
PipelineExplanation configured_explanation(PipelineExplanation explanation,
                                           const std::vector<std::vector<PolicyExplanation>>& configured) {
    const std::size_t count = std::min(configured.size(), explanation.steps.size());
    for (std::size_t i = 0; i < count; ++i) {
        auto& policies = explanation.steps[i].policies;
        for (const PolicyExplanation& record : configured[i]) {
            auto found = std::find_if(policies.begin(), policies.end(),
                                      [&](const PolicyExplanation& p) { return p.name == record.name; });
            if (found != policies.end()) {
                found->value = record.value;
            } else {
                policies.push_back(record);
            }
        }
    }
    return explanation;
}

namespace {

bool is_unit_range(FloatRange range) { return range.low == 1.0f && range.high == 1.0f; }

// Unlike the merge above, a name not already present is ignored rather than appended, and only the
// first match changes.
void set_policy(std::vector<PolicyExplanation>& policies, std::string_view name, std::string value) {
    for (PolicyExplanation& policy : policies) {
        if (policy.name == name) {
            policy.value = std::move(value);
            return;
        }
    }
}

}  // namespace

void adjust_for_gray(PipelineExplanation& explanation, const std::vector<TransformPlan>& plans) {
    explanation.input.layout = "HW-or-HWC1";
    explanation.input.channels = "gray";
    explanation.output.channels = "gray";
    const std::size_t count = std::min(plans.size(), explanation.steps.size());
    for (std::size_t i = 0; i < count; ++i) {
        TransformExplanation& step = explanation.steps[i];
        if (step.status == vocabulary::kNever) continue;
        const TransformPlan& plan = plans[i];
        // Skipped steps keep their build-time labels; every step that may run gets a gray fallback
        // name, with Perspective's differing.
        step.fallback = plan.index() == kPerspective ? "runtime-vector-coordinates-or-scalar" : "portable-scalar";
        switch (plan.index()) {
            case kGaussianNoise: set_policy(step.policies, "channels", "one-draw-per-gray-pixel"); break;
            case kGrayscale:
                // One channel is already gray: the step copies nothing and changes nothing.
                step.execution = "identity";
                step.pixel_passes = 0;
                step.fallback = "none";
                step.policies = {PolicyExplanation{"channels", "identity-one-channel"}};
                break;
            case kColorJitter: {
                const auto& jitter = std::get<plan::ColorJitter>(plan);
                // Brightness and contrast both exactly 1..1 make the step an identity with no
                // passes; brightness 0.8..1.2 keeps it running whatever hue and saturation say.
                if (!is_unit_range(jitter.brightness) || !is_unit_range(jitter.contrast)) {
                    step.execution = "gray-brightness-contrast-preserve-numeric-barriers";
                } else {
                    step.execution = "identity";
                    step.pixel_passes = 0;
                    step.fallback = "none";
                }
                step.policies.push_back(
                    PolicyExplanation{"gray-components", "brightness-and-contrast; hue-and-saturation-are-identities"});
                break;
            }
            default: break;
        }
    }
    // The pixel total is summed again because the cases above may zero a step's passes.
    explanation.pixel_passes = 0;
    for (const TransformExplanation& step : explanation.steps) explanation.pixel_passes += step.pixel_passes;
}

PipelineExplanation explain(const CompiledPipeline& compiled) {
    return configured_explanation(compiled.explanation, compiled.configured_policies);
}

// Only the gray path can fail, and only when the gray lowering does not hold one node per plan.
Result<PipelineExplanation> explain_channels(const CompiledPipeline& compiled, std::size_t channels) {
    if (channels != 1) return explain(compiled);
    auto built = build_pipeline_explanation(compiled.plans, compiled.mode, compiled.lowering_gray, compiled.mask_steps);
    if (!built.ok()) return built.take_error();
    PipelineExplanation gray = built.take();
    adjust_for_gray(gray, compiled.plans);
    return configured_explanation(std::move(gray), compiled.configured_policies);
}

}  // namespace augment
