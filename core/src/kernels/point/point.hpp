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
void grayscale_rgb_into(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst);

// The byte mask that keeps the top `bits` bits (bits 8 keeps all, bits 1 keeps 0x80).
inline std::uint8_t posterize_mask(std::uint8_t bits) {
    return static_cast<std::uint8_t>((0xFFu << ((8u - bits) % 8u)) & 0xFFu);
}

// BT.601 luma in Q8: (77 R + 150 G + 29 B + 128) >> 8.
inline std::uint8_t luma_q8(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<std::uint8_t>((77u * r + 150u * g + 29u * b + 128u) >> 8);
}

}  // namespace augment
