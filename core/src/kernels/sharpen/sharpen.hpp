// Sharpen: blend of the image with its 3x3 sharpened version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "../../buffers.hpp"
#include "../../error.hpp"

namespace augment {

Result<Bytes> sharpen_raw(std::span<const std::uint8_t> src, std::size_t height, std::size_t width,
                          std::size_t channels, float alpha, float lightness, Bytes out);

}  // namespace augment
