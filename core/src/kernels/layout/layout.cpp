// Placeholder until the implementation lands.
#include "kernels/layout/layout.hpp"

namespace augment {

Result<Bytes> channels_u8_to_chw(std::span<const std::uint8_t>, std::size_t, std::size_t, std::size_t) {
    return CoreError::internal("channels_u8_to_chw is not available yet");
}
Result<Floats> normalize_channels(std::span<const std::uint8_t>, std::size_t, const std::array<float, 3>&, const std::array<float, 3>&, float) {
    return CoreError::internal("Normalize is not available yet");
}
Result<Floats> normalize_channels_to_chw(std::span<const std::uint8_t>, std::size_t, std::size_t, const std::array<float, 3>&, const std::array<float, 3>&, float) {
    return CoreError::internal("Normalize is not available yet");
}

}  // namespace augment
