// Additive Gaussian noise, generated in blocks in the workspace's noise block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "../../error.hpp"
#include "../../plan/sampled_transform.hpp"

namespace augment {

Status apply_gaussian_noise(std::span<std::uint8_t> raster, std::size_t channels,
                            const sampled::GaussianNoise& params, std::vector<float>& noise_block);

}  // namespace augment
