// Builds the explanation of a pipeline from its validated plans, the mode, a
// lowering plan and the mask steps.
#pragma once

#include <vector>

#include "../error.hpp"
#include "../model.hpp"
#include "../plan/compiled_pipeline.hpp"
#include "pipeline_explanation.hpp"

namespace augment {

// Describes the pipeline as lowered by `lowering` (the three-channel plan at
// compile time; the one-channel plan when explaining gray images). Fails only
// when the lowering does not hold one node per plan.
Result<PipelineExplanation> build_pipeline_explanation(const std::vector<TransformPlan>& plans, ExecutionMode mode,
                                                       const LoweringPlan& lowering,
                                                       const std::vector<MaskStep>& mask_steps);

}  // namespace augment
