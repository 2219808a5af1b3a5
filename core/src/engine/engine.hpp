// One call of a compiled pipeline over all its targets.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "../error.hpp"
#include "../plan/compiled_pipeline.hpp"
#include "../plan/sampled_transform.hpp"
#include "../workspace/workspace.hpp"
#include "target_io.hpp"

namespace augment {

// Checks the inputs against the pipeline signature, samples once and runs every target.
Result<std::vector<TargetOutput>> apply_targets(const CompiledPipeline& pipeline, std::vector<TargetInput> inputs,
                                                std::uint64_t seed, std::uint64_t key, Workspace& workspace);

// Checks that image target `target` accepts `channels`.
Status validate_image_channels(const CompiledPipeline& pipeline, std::size_t target, std::size_t channels);

Result<ImageOutput> run_selected_image(const CompiledPipeline& pipeline, std::span<const std::uint8_t> data,
                                       std::size_t height, std::size_t width,
                                       const std::vector<SampledTransform>& sampled, Workspace& workspace,
                                       const TargetRequirements& requirements, std::size_t channels);

// The stage interpreter for one image (C = 1 or 3).
Result<ImageBuffer> run_image(const CompiledPipeline& pipeline, std::span<const std::uint8_t> input,
                              std::size_t height, std::size_t width, std::size_t channels,
                              const std::vector<SampledTransform>& sampled, Workspace& workspace,
                              const TargetRequirements& requirements);

Result<Bytes> copy_u8(std::span<const std::uint8_t> data);

// SplitMix64 finalizer over seed XOR (key + golden ratio).
std::uint64_t call_seed(std::uint64_t seed, std::uint64_t key);

}  // namespace augment
