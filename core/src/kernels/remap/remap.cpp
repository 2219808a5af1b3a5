// Placeholder until the implementation lands.
#include "kernels/remap/remap.hpp"

namespace augment {

Result<Bytes> rotate_raw(std::span<const std::uint8_t>, std::size_t, std::size_t, std::size_t, const sampled::Affine&, const RemapOptions&, Bytes) {
    return CoreError::internal("rotate_raw is not available yet");
}
Result<Bytes> perspective_raw(std::span<const std::uint8_t>, std::size_t, std::size_t, std::size_t, const std::array<float, 9>&, const RemapOptions&, Bytes) {
    return CoreError::internal("perspective_raw is not available yet");
}
Result<Bytes> grid_distortion_raw(std::span<const std::uint8_t>, std::size_t, std::size_t, std::size_t, std::span<const float>, std::span<const float>, const RemapOptions&, Bytes, AxisRemapScratch&) {
    return CoreError::internal("grid_distortion_raw is not available yet");
}

}  // namespace augment
