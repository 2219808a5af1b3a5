// The stand-alone image functions read_image, decode_image, encode_image and
// write_image, and the codec helpers the pipeline's outputs share with them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "codec.hpp"
#include "python_api.hpp"

namespace osterbrook {

PyObject* read_image(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* decode_image(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* encode_image(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* write_image(PyObject* self, PyObject* args, PyObject* kwargs);

// Pixel limit of read_image and decode_image when the argument is omitted.
inline constexpr std::uint64_t kDefaultMaxPixels = 100'000'000;

struct EncodeOptions {
    augment::io::ImageFormat format = augment::io::ImageFormat::Png;
    // JPEG quality or PNG compression; the encoder checks the range.
    std::uint8_t setting = 6;
};

// The helpers below need the interpreter lock. On failure they set a Python
// ValueError and return nothing.

// "jpeg" or "png", exactly.
std::optional<augment::io::ImageFormat> parse_image_format(std::string_view text);

// Defaults: JPEG quality 95, PNG compression 6.
std::optional<EncodeOptions> encode_options(std::string_view format, std::optional<std::uint8_t> quality,
                                            std::optional<std::uint8_t> compression);

// "unchanged", "gray", "rgb" or "rgba"; a max_pixels of 0 is refused first.
std::optional<augment::io::DecodeOptions> decode_options(std::string_view mode,
                                                         std::optional<std::uint64_t> max_pixels);

// Raises the codec error as a ValueError carrying its message; returns nullptr.
PyObject* map_codec_error(const augment::io::CodecError& error);

// Wraps the decoded samples in a new C-contiguous, writeable array without
// copying: (H, W) for Gray, (H, W, C) otherwise; uint8 or uint16.
PyObject* decoded_to_python(augment::io::DecodedImage image);

}  // namespace osterbrook
