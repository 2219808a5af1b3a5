// Placeholder until the implementation lands.
#include "kernels/color/color_jitter.hpp"

namespace augment {

Status color_jitter_staged(std::span<std::uint8_t>, std::size_t, std::size_t, const sampled::ColorJitter&) {
    return CoreError::internal("ColorJitter is not available yet");
}
Status color_jitter_composed(std::span<std::uint8_t>, std::size_t, std::size_t, const sampled::ColorJitter&) {
    return CoreError::internal("ColorJitter is not available yet");
}
Status color_jitter_gray(std::span<std::uint8_t>, std::size_t, std::size_t, const sampled::ColorJitter&) {
    return CoreError::internal("ColorJitter is not available yet");
}

}  // namespace augment
