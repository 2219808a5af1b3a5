// Placeholder until the implementation lands.
#include "kernels/sharpen/sharpen.hpp"

namespace augment {

Result<Bytes> sharpen_raw(std::span<const std::uint8_t>, std::size_t, std::size_t, std::size_t, float, float, Bytes) {
    return CoreError::internal("Sharpen is not available yet");
}

}  // namespace augment
