// The explanations a compiled pipeline hands out: copies of the stored one,
// with the configured policies merged in, for three or one channel.
#pragma once

#include <cstddef>
#include <vector>

#include "../error.hpp"
#include "../plan/compiled_pipeline.hpp"
#include "pipeline_explanation.hpp"

namespace augment {

// Merges the configured policies into the steps: for transform i, a record
// replaces the value of the step policy with the same name, or is appended.
PipelineExplanation configured_explanation(PipelineExplanation explanation,
                                           const std::vector<std::vector<PolicyExplanation>>& configured);

// Rewrites an explanation built from the one-channel lowering for gray images.
void adjust_for_gray(PipelineExplanation& explanation, const std::vector<TransformPlan>& plans);

// The stored (three-channel) explanation with the configured policies.
PipelineExplanation explain(const CompiledPipeline& compiled);

// explain() for 3; for 1, the one-channel explanation. Any other count is
// answered like 3, the channel count the stored explanation describes.
Result<PipelineExplanation> explain_channels(const CompiledPipeline& compiled, std::size_t channels);

}  // namespace augment
