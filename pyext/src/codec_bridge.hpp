// The pipeline's use of the codec library: decoding sources, encoding sinks,
// reading source files and writing destinations atomically. No Python here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "buffers.hpp"
#include "call_error.hpp"
#include "routes.hpp"

namespace osterbrook {

struct DecodedRaster {
    augment::Bytes data;
    std::size_t height = 0, width = 0, channels = 1;
};

// Image target: gray (1 channel) or RGB (3 channels), 8-bit.
CallResult<DecodedRaster> decode_image_source(const augment::Bytes& encoded, DecodeChannels mode,
                                              std::optional<std::uint64_t> max_pixels);
// Mask target: gray or indexed PNG without alpha, values as stored.
CallResult<DecodedRaster> decode_mask_source(const augment::Bytes& encoded, std::optional<std::uint64_t> max_pixels);

// 1 channel encodes as gray, 3 as RGB.
CallResult<augment::Bytes> encode_raster(std::span<const std::uint8_t> pixels, std::size_t height, std::size_t width,
                                         std::size_t channels, EncodedFormat format, std::uint8_t option);

// Reads a source file whole, or at most limit + 1 bytes.
CallResult<augment::Bytes> read_source(const std::string& path, const std::string& display,
                                            std::optional<std::uint64_t> max_encoded_bytes);

// Replaces `destination` with `bytes` through a temporary sibling and a rename.
CallResult<std::monostate> write_destination(const std::string& destination, const std::string& display,
                                             std::span<const std::uint8_t> bytes);

}  // namespace osterbrook
