// Placeholder until the implementation lands.
#include "kernels/resize/resize.hpp"

namespace augment {

Result<Bytes> resize_raw(std::span<const std::uint8_t>, std::size_t, std::size_t, std::size_t, std::size_t, std::size_t, std::uint8_t, bool, Workspace&, Bytes) {
    return CoreError::internal("resize_raw is not available yet");
}

}  // namespace augment
