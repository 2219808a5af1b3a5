// ColorJitter procedures on interleaved rasters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "../../error.hpp"
#include "../../plan/sampled_transform.hpp"

namespace augment {

// Three channels, one stage after another in the sampled order.
Status color_jitter_staged(std::span<std::uint8_t> rgb, std::size_t height, std::size_t width,
                           const sampled::ColorJitter& params);
// Three channels, hue range [0, 0]: the stages composed into one colour matrix.
Status color_jitter_composed(std::span<std::uint8_t> rgb, std::size_t height, std::size_t width,
                             const sampled::ColorJitter& params);
// One channel: brightness and contrast only.
Status color_jitter_gray(std::span<std::uint8_t> gray, std::size_t height, std::size_t width,
                         const sampled::ColorJitter& params);

}  // namespace augment
