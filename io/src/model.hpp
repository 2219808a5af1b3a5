// Values that cross the codec boundary: rasters, layouts, decode options and
// the limits every raster must respect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "codec_error.hpp"
#include "default_init_allocator.hpp"

namespace augment::io {

// Largest decoded sample buffer, and largest raster handed to an encoder.
inline constexpr std::uint64_t kMaxImageBytes = std::uint64_t{1} << 30;

enum class PixelLayout : std::uint8_t { Gray, GrayAlpha, Rgb, Rgba, Cmyk };

constexpr std::size_t channels(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Gray: return 1;
        case PixelLayout::GrayAlpha: return 2;
        case PixelLayout::Rgb: return 3;
        case PixelLayout::Rgba:
        case PixelLayout::Cmyk: return 4;
    }
    return 0;
}

enum class DecodeMode : std::uint8_t { Unchanged, Gray, Rgb, Rgba };

struct DecodeOptions {
    std::optional<std::uint64_t> max_pixels;  // absent: no pixel-count limit
    DecodeMode mode = DecodeMode::Rgb;
};

enum class ImageFormat : std::uint8_t { Jpeg, Png };

// Decoded samples are written completely by the decoders, so growth skips zeroing.
using U8Samples = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;
using U16Samples = std::vector<std::uint16_t>;
// 16-bit samples are numbers; byte order exists only inside the file formats.
using Samples = std::variant<U8Samples, U16Samples>;

struct DecodedImage {
    Samples samples;
    std::size_t height = 0;
    std::size_t width = 0;
    // The source PNG had an alpha channel or a tRNS chunk (never set for JPEG).
    bool transparency = false;
    PixelLayout layout = PixelLayout::Gray;

    bool is_u16() const { return samples.index() == 1; }

    // Returns the image in the layout `mode` asks for. Consumes the image; an
    // image already in the target layout is moved through without copying.
    static CodecResult<DecodedImage> convert(DecodedImage image, DecodeMode mode);
};

using SampleSpan = std::variant<std::span<const std::uint8_t>, std::span<const std::uint16_t>>;

// Borrowed raster handed to the encoders; the caller keeps the samples alive.
struct ImageView {
    SampleSpan samples;
    std::size_t height = 0;
    std::size_t width = 0;
    PixelLayout layout = PixelLayout::Gray;

    bool is_u16() const { return samples.index() == 1; }
    std::size_t sample_count() const;
    CodecStatus validate() const;
};

// Checked by every decoder before its sample buffer is allocated.
CodecStatus validate_dimensions(std::size_t width, std::size_t height, std::size_t channels,
                                std::size_t bytes_per_sample, std::optional<std::uint64_t> max_pixels);

CodecError output_too_large();

// Allocation failure of an output raster.
CodecError allocation_failed();

}  // namespace augment::io
