// Placeholder until the planner lands: compiles nothing but the targets.
#include "compiled_pipeline.hpp"

namespace augment {

Result<CompiledPipeline> ExecutionPlan::compile(PipelineSpec spec, ExecutionMode mode) {
    if (spec.targets.empty()) return CoreError::invalid("a pipeline requires at least one target");
    CompiledPipeline out;
    out.targets = std::move(spec.targets);
    out.requirements = std::move(spec.requirements);
    out.mode = mode;
    return out;
}

}  // namespace augment
