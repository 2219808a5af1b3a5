// Placeholder until the implementation lands.
#include "kernels/blur/gaussian_blur.hpp"

namespace augment {

Status gaussian_blur_in_place(std::span<std::uint8_t>, std::size_t, std::size_t, std::size_t, std::span<const std::uint16_t>, std::vector<std::uint16_t>&) {
    return CoreError::internal("GaussianBlur is not available yet");
}

}  // namespace augment
