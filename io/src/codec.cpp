/*
 * Whole-file entry points of the codec library. decode_image picks the JPEG or PNG decoder from
 * the leading bytes. encode_image_view validates a borrowed raster, then sends it to the PNG path
 * or the JPEG encoder. std::bad_alloc thrown inside the decoders or the JPEG encoder is turned
 * into a CodecError value.
 */
#include "codec.hpp"

#include <cstring>
#include <new>
#include <stdexcept>

#include "jpeg.hpp"
#include "png_codec.hpp"

namespace augment::io {

namespace {

// Cmyk would also land in the default branch, but encode_png rejects it before calling this.
std::uint8_t png_color_type(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Gray: return png_codec::kColorGray;
        case PixelLayout::GrayAlpha: return png_codec::kColorGrayAlpha;
        case PixelLayout::Rgb: return png_codec::kColorRgb;
        default: return png_codec::kColorRgba;
    }
}

CodecResult<std::vector<std::uint8_t>> encode_png(const ImageView& view, std::uint8_t compression) {
    if (view.layout == PixelLayout::Cmyk) {
        return CodecError::make(CodecErrorKind::InvalidInput, "PNG does not support CMYK pixels");
    }
    const std::uint8_t color_type = png_color_type(view.layout);
    if (!view.is_u16()) {
        return png_codec::encode_bytes(std::get<0>(view.samples), view.width, view.height, color_type, 8,
                                       compression);
    }
    // PNG stores 16-bit samples most significant byte first, so each sample becomes two bytes:
    // 0x1234 is written as 0x12, then 0x34.
    const auto& wide = std::get<1>(view.samples);
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(wide.size() * 2);
    } catch (const std::bad_alloc&) {
        return png_codec::map_encode_error("PNG encoder allocation failed");
    }
    for (std::size_t i = 0; i < wide.size(); ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(wide[i] >> 8);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(wide[i]);
    }
    return png_codec::encode_bytes(bytes, view.width, view.height, color_type, 16, compression);
}

}  // namespace

CodecResult<DecodedImage> decode_image(std::span<const std::uint8_t> data, const DecodeOptions& options) {
    try {
        // The JPEG start-of-image marker is tested first. Input shorter than two bytes, or input
        // matching neither signature, is reported as Unsupported.
        if (data.size() >= 2 && data[0] == 0xFF && data[1] == 0xD8) return jpeg::decode(data, options);
        if (data.size() >= sizeof(png_codec::kSignature) &&
            std::memcmp(data.data(), png_codec::kSignature, sizeof(png_codec::kSignature)) == 0) {
            return png_codec::decode(data, options);
        }
        return CodecError::make(CodecErrorKind::Unsupported, "input is not a supported JPEG or PNG image");
    } catch (const std::bad_alloc&) {
        return allocation_failed();
    }
}

CodecResult<std::vector<std::uint8_t>> encode_image_view(const ImageView& view, ImageFormat format,
                                                         std::uint8_t setting) {
    // Validating first gives jpeg::encode the precondition it requires and bounds the raster at
    // kMaxImageBytes.
    AUGMENT_IO_TRY(view.validate());
    if (format == ImageFormat::Png) return encode_png(view, setting);
    try {
        return jpeg::encode(view, setting);
    } catch (const std::bad_alloc&) {
        return jpeg::map_encode_error("encoder allocation failed");
    }
}

}  // namespace augment::io
