// Placeholder until the implementation lands.
#include "kernels/pad/crop_pad.hpp"

namespace augment {

Result<Bytes> random_crop_raw_into(std::span<const std::uint8_t>, std::size_t, std::size_t, std::size_t, const CropRect&, Bytes) {
    return CoreError::internal("random_crop_raw_into is not available yet");
}
Result<Bytes> pad_raw(std::span<const std::uint8_t>, std::size_t, std::size_t, std::size_t, const PadGeometry&, std::uint8_t, const Rgb&, Bytes) {
    return CoreError::internal("pad_raw is not available yet");
}
void vertical_flip_into_channels(std::span<const std::uint8_t>, std::span<std::uint8_t>, std::size_t, std::size_t, std::size_t) {}
namespace kernels::pad {
void constant(const std::uint8_t*, std::size_t, std::size_t, std::size_t, std::size_t, std::size_t, std::uint8_t, std::span<std::uint8_t>) {}
}  // namespace kernels::pad

}  // namespace augment
