// Draws every random parameter of a call from one seeded generator.
#pragma once

#include <cstdint>
#include <vector>

#include "../error.hpp"
#include "rng.hpp"
#include "sampled_transform.hpp"
#include "transform_plan.hpp"

namespace augment {

// TransformPlan::sample: one SampledTransform per plan, in order, for targets of
// height x width. The running size follows the size-changing transforms.
Result<std::vector<SampledTransform>> sample_transforms(const std::vector<TransformPlan>& plans, std::uint64_t height,
                                                        std::uint64_t width, std::uint64_t seed);

// Source coordinate of every output index along one axis of `length` pixels.
Result<std::vector<float>> sample_grid_map(std::uint64_t length, std::uint64_t num_steps, FloatRange distort_limit,
                                           PipelineRng& rng);

// The homography that maps the four displaced corners onto the rectangle of
// the given size (identity when a side is below 2 pixels or every attempt is
// degenerate).
std::array<float, 9> sample_perspective_matrix(FloatRange scale, std::uint64_t height, std::uint64_t width,
                                               PipelineRng& rng);

}  // namespace augment
