// Per-byte and per-pixel point operations.
#pragma once

#include <cstdint>
#include <span>

namespace augment {

void invert_in_place(std::span<std::uint8_t> data);
void solarize_in_place(std::span<std::uint8_t> data, std::uint8_t threshold);
void posterize_in_place(std::span<std::uint8_t> data, std::uint8_t bits);
// Luma written to all three channels of an RGB raster.
void grayscale_rgb_in_place(std::span<std::uint8_t> rgb);

// Out-of-place forms with identical arithmetic; src and dst have equal length.
void invert_into(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst);
void solarize_into(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::uint8_t threshold);
void posterize_into(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::uint8_t bits);

}  // namespace augment
