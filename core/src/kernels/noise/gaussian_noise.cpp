// Placeholder until the implementation lands.
#include "kernels/noise/gaussian_noise.hpp"

namespace augment {

Status apply_gaussian_noise(std::span<std::uint8_t>, std::size_t, const sampled::GaussianNoise&, std::vector<float>&) {
    return CoreError::internal("GaussianNoise is not available yet");
}

}  // namespace augment
