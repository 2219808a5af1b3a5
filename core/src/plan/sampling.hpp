// Draws every random parameter of a call from one seeded generator.
#pragma once

#include <cstdint>
#include <vector>

#include "../error.hpp"
#include "sampled_transform.hpp"
#include "transform_plan.hpp"

namespace augment {

// Xoshiro256++ seeded through SplitMix64.
class PipelineRng {
public:
    explicit PipelineRng(std::uint64_t seed);
    std::uint64_t next_u64();
    std::uint32_t next_u32() { return static_cast<std::uint32_t>(next_u64() >> 32); }

private:
    std::uint64_t s_[4];
};

Result<std::vector<SampledTransform>> sample_transforms(const std::vector<TransformPlan>& plans, std::uint64_t height,
                                                        std::uint64_t width, std::uint64_t seed);

}  // namespace augment
