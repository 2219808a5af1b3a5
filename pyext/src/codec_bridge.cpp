/*
 * Connects pipeline calls to the codec library: source files are read under a byte limit, decoded
 * into 8-bit rasters for images or masks, and results are encoded and written atomically. Every
 * failure comes back as a CallError value instead of a Python exception, so no Python state is
 * touched here. Decoding passes the pixel limit through to the codec, then rejects layouts and
 * sample depths the raster cannot hold before moving the samples out.
 */
#include "codec_bridge.hpp"

#include <algorithm>

#include "atomic_write.hpp"
#include "codec.hpp"
#include "source_read.hpp"

namespace osterbrook {

namespace io = augment::io;

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Callers must reject 16-bit images first: std::get throws std::bad_variant_access when the
// samples are not the 8-bit alternative.
CallResult<DecodedRaster> to_raster(io::DecodedImage image) {
    DecodedRaster raster;
    raster.data = std::move(std::get<io::U8Samples>(image.samples));
    raster.height = image.height;
    raster.width = image.width;
    raster.channels = io::channels(image.layout);
    return raster;
}

}  // namespace

CallResult<DecodedRaster> decode_image_source(const augment::Bytes& encoded, DecodeChannels mode,
                                              std::optional<std::uint64_t> max_pixels) {
    io::DecodeOptions options;
    options.max_pixels = max_pixels;
    options.mode = mode == DecodeChannels::Gray ? io::DecodeMode::Gray : io::DecodeMode::Rgb;
    auto decoded = io::decode_image(encoded, options);
    // Codec failures surface as value errors carrying the codec's own message.
    if (!decoded.ok()) return CallError::value(decoded.error().message);
    io::DecodedImage image = decoded.take();
    // The requested mode is not trusted: dimensions and layout of the decoded result are checked
    // again before the samples are taken.
    if (image.height == 0 || image.width == 0 ||
        (image.layout != io::PixelLayout::Gray && image.layout != io::PixelLayout::Rgb)) {
        return CallError::type_error("decoded pipeline input must be non-empty RGB or grayscale");
    }
    if (image.is_u16()) return CallError::type_error("decoded pipeline input dtype must be uint8");
    return to_raster(std::move(image));
}

CallResult<DecodedRaster> decode_mask_source(const augment::Bytes& encoded, std::optional<std::uint64_t> max_pixels) {
    // Inputs starting with these two bytes get a message naming PNG as the only mask format,
    // instead of the generic message below.
    if (encoded.size() >= 2 && encoded[0] == 0xFF && encoded[1] == 0xD8) {
        return CallError::value("semantic masks must use PNG input");
    }
    if (encoded.size() < 8 || !std::equal(std::begin(kPngSignature), std::end(kPngSignature), encoded.begin())) {
        return CallError::value("input is not a supported JPEG or PNG image");
    }
    io::DecodeOptions options;
    options.max_pixels = max_pixels;
    options.mode = io::DecodeMode::Unchanged;  // gray values and palette indices as stored
    auto decoded = io::decode_image(encoded, options);
    if (!decoded.ok()) return CallError::value(decoded.error().message);
    io::DecodedImage image = decoded.take();
    // Unchanged mode can yield any stored layout; only single-channel data without transparency
    // counts as a mask, so RGB, alpha or a transparent palette are refused.
    if (image.layout != io::PixelLayout::Gray || image.transparency) {
        return CallError::value("semantic masks must use grayscale or indexed PNG without alpha");
    }
    if (image.is_u16()) return CallError::value("semantic masks must use 1, 2, 4, or 8-bit samples");
    return to_raster(std::move(image));
}

CallResult<augment::Bytes> encode_raster(std::span<const std::uint8_t> pixels, std::size_t height, std::size_t width,
                                         std::size_t channels, EncodedFormat format, std::uint8_t option) {
    io::ImageView view;
    view.samples = pixels;
    view.height = height;
    view.width = width;
    // Any channel count other than 1 is described as RGB, so callers pass only 1 or 3.
    view.layout = channels == 1 ? io::PixelLayout::Gray : io::PixelLayout::Rgb;
    auto encoded = io::encode_image_view(view, format == EncodedFormat::Jpeg ? io::ImageFormat::Jpeg : io::ImageFormat::Png,
                                         option);
    if (!encoded.ok()) return CallError::value(encoded.error().message);
    // Encoded files are small next to the raster: one copy into the output type.
    const std::vector<std::uint8_t> file = encoded.take();
    return augment::Bytes(file.begin(), file.end());
}

CallResult<augment::Bytes> read_source(const std::string& path, const std::string& display,
                                       std::optional<std::uint64_t> max_encoded_bytes) {
    SourceRead read = read_source_file(path, max_encoded_bytes);
    if (read.error) return CallError::os("failed to read source '" + display + "': " + *read.error);
    if (read.over_limit) {
        // With a limit of 1000 the read stops at 1001 bytes, so the message reports 1001 against
        // the limit of 1000.
        return CallError::value("encoded image has " + std::to_string(read.bytes.size()) +
                                " bytes, exceeding the configured limit of " + std::to_string(*max_encoded_bytes));
    }
    return std::move(read.bytes);
}

CallResult<std::monostate> write_destination(const std::string& destination, const std::string& display,
                                             std::span<const std::uint8_t> bytes) {
    // atomic_write returns an error text on failure and nothing on success.
    if (auto error = atomic_write(destination, bytes)) {
        return CallError::os("failed to write destination '" + display + "': " + *error);
    }
    return std::monostate{};
}

}  // namespace osterbrook
