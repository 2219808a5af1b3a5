// JPEG decoding through libjpeg (for the scan limit and CMYK) and encoding
// through TurboJPEG. Each thread keeps one reusable instance of each.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "codec_error.hpp"
#include "model.hpp"

namespace augment::io::jpeg {

// Progressive files with more scans than this are refused.
inline constexpr int kScanLimit = 100;

CodecResult<DecodedImage> decode(std::span<const std::uint8_t> data, const DecodeOptions& options);

// `view` must already be validated; checks quality, sample width and layout.
CodecResult<std::vector<std::uint8_t>> encode(const ImageView& view, std::uint8_t quality);

// Library failures, as "TurboJPEG error: " + the library's text.
CodecError map_decode_error(std::string_view library_text);
CodecError map_encode_error(std::string_view library_text);

}  // namespace augment::io::jpeg
