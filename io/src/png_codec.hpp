// PNG decoding (libpng) and encoding (own writer: adaptive filtering, one zlib
// stream from libdeflate, chunks IHDR, IDAT, IEND only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "codec_error.hpp"
#include "model.hpp"

namespace augment::io::png_codec {

inline constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// PNG colour types.
inline constexpr std::uint8_t kColorGray = 0;
inline constexpr std::uint8_t kColorRgb = 2;
inline constexpr std::uint8_t kColorIndexed = 3;
inline constexpr std::uint8_t kColorGrayAlpha = 4;
inline constexpr std::uint8_t kColorRgba = 6;

CodecResult<DecodedImage> decode(std::span<const std::uint8_t> data, const DecodeOptions& options);

// Spreads packed rows of 1, 2, 4 or 8 bits per sample into one byte per
// sample (most significant bits hold the leftmost sample); values are not scaled.
CodecResult<U8Samples> unpack_samples(const std::uint8_t* rows, std::size_t length,
                                                      std::size_t width, std::size_t height,
                                                      std::uint8_t bit_depth);

// Writes a complete PNG. `samples` holds the rows, 16-bit samples as big-endian pairs.
CodecResult<std::vector<std::uint8_t>> encode_bytes(std::span<const std::uint8_t> samples, std::size_t width,
                                                    std::size_t height, std::uint8_t color_type,
                                                    std::uint8_t bit_depth, std::uint8_t compression);

CodecError map_decode_error(std::string_view decoder_text);
CodecError map_encode_error(std::string_view encoder_text);

}  // namespace augment::io::png_codec
