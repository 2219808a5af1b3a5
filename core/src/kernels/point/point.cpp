// Placeholder until the implementation lands.
#include "kernels/point/point.hpp"

namespace augment {

void invert_in_place(std::span<std::uint8_t>) {}
void solarize_in_place(std::span<std::uint8_t>, std::uint8_t) {}
void posterize_in_place(std::span<std::uint8_t>, std::uint8_t) {}
void grayscale_rgb_in_place(std::span<std::uint8_t>) {}
void invert_into(std::span<const std::uint8_t>, std::span<std::uint8_t>) {}
void solarize_into(std::span<const std::uint8_t>, std::span<std::uint8_t>, std::uint8_t) {}
void posterize_into(std::span<const std::uint8_t>, std::span<std::uint8_t>, std::uint8_t) {}

}  // namespace augment
