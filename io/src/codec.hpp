// Entry points of the codec library: whole-file decoding and encoding in memory.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec_error.hpp"
#include "model.hpp"

namespace augment::io {

// Recognises JPEG (FF D8) or PNG by signature, enforces the pixel and memory
// limits before allocating, and returns the image in the layout `options.mode` asks for.
CodecResult<DecodedImage> decode_image(std::span<const std::uint8_t> data, const DecodeOptions& options);

// `setting` is the JPEG quality (1..100) or the PNG compression level (0..9).
CodecResult<std::vector<std::uint8_t>> encode_image_view(const ImageView& view, ImageFormat format,
                                                         std::uint8_t setting);

}  // namespace augment::io
