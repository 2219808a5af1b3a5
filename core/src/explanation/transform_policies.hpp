// Per-transform policy lists: the configured parameters and the fixed
// behavioural choices of each transform, as named texts.
#pragma once

#include <string_view>
#include <vector>

#include "../model.hpp"
#include "../plan/transform_plan.hpp"
#include "pipeline_explanation.hpp"

namespace augment {

// Names the normal sampler of GaussianNoise and its generator version (30 characters).
inline constexpr std::string_view kNormalSamplerIdentifier = "ziggurat-zignor256-augment-1.0";

// The policy list of one validated transform, in its fixed order.
std::vector<PolicyExplanation> transform_policies(const TransformPlan& plan);

}  // namespace augment
