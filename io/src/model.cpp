/*
 * Checks raster dimensions against the pixel and byte limits, and converts decoded images between
 * pixel layouts. DecodedImage::convert picks a target layout from the decode mode. convert_samples
 * then allocates the output and dispatches the runtime source and target layouts to a template
 * instance. In that instance, read_pixel widens each pixel to 32-bit RGBA and convert_pixels
 * writes it in the target layout. Limit and allocation failures come back as LimitExceeded errors.
 */
#include "model.hpp"

#include <new>
#include <stdexcept>
#include <string>

namespace augment::io {

namespace {

constexpr const char* kTooLarge = "decoded image exceeds the supported memory limit";

// The arguments are widened to 64 bits, so overflow is judged on the 64-bit product.
bool mul_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
    return __builtin_mul_overflow(a, b, &out);
}

// 32-bit channels leave room for the CMYK products below, which reach at most 255 * 255.
struct Rgba32 {
    std::uint32_t r, g, b, a;
};

template <class T, PixelLayout From>
inline Rgba32 read_pixel(const T* p, std::uint32_t max) {
    if constexpr (From == PixelLayout::Gray) {
        // A missing alpha channel reads as fully opaque, at the sample maximum (255 or 65535).
        return {p[0], p[0], p[0], max};
    } else if constexpr (From == PixelLayout::GrayAlpha) {
        return {p[0], p[0], p[0], p[1]};
    } else if constexpr (From == PixelLayout::Rgb) {
        return {p[0], p[1], p[2], max};
    } else if constexpr (From == PixelLayout::Rgba) {
        return {p[0], p[1], p[2], p[3]};
    } else {
        // Subtractive model: the black ink scales what the other inks leave.
        const std::uint32_t k = 255u - p[3];
        // Adding 127 rounds the division by 255 to the nearest value. With no ink (C, M, Y and K
        // all 0), k = 255 and each channel is (65025 + 127) / 255 = 255, which is white. Full
        // black ink gives k = 0, which is black. The constants assume 8-bit samples, which convert
        // ensures by refusing 16-bit CMYK.
        return {(k * (255u - p[0]) + 127u) / 255u, (k * (255u - p[1]) + 127u) / 255u,
                (k * (255u - p[2]) + 127u) / 255u, 255u};
    }
}

// One loop per (source, target) pair so the layout tests leave the pixel loop.
template <class T, PixelLayout From, PixelLayout To>
void convert_pixels(const T* src, T* dst, std::size_t pixels) {
    constexpr std::uint32_t max = sizeof(T) == 1 ? 255u : 65535u;
    constexpr std::size_t in_ch = channels(From);
    constexpr std::size_t out_ch = channels(To);
    for (std::size_t i = 0; i < pixels; ++i, src += in_ch, dst += out_ch) {
        const Rgba32 px = read_pixel<T, From>(src, max);
        if constexpr (To == PixelLayout::Gray) {
            // These are the luma weights 0.299, 0.587 and 0.114, scaled by 1000, with 500 added to
            // round. Pure red 255 gives (76245 + 500) / 1000 = 76. For 16-bit samples the sum
            // stays at most 65535000 + 500, which fits in uint32_t.
            dst[0] = static_cast<T>((299u * px.r + 587u * px.g + 114u * px.b + 500u) / 1000u);
        } else {
            // Rgb and Rgba targets share the colour writes. Alpha is written only for Rgba.
            dst[0] = static_cast<T>(px.r);
            dst[1] = static_cast<T>(px.g);
            dst[2] = static_cast<T>(px.b);
            if constexpr (To == PixelLayout::Rgba) dst[3] = static_cast<T>(px.a);
        }
    }
}

template <class T, PixelLayout From>
void convert_from(const T* src, T* dst, std::size_t pixels, PixelLayout to) {
    switch (to) {
        case PixelLayout::Gray: convert_pixels<T, From, PixelLayout::Gray>(src, dst, pixels); break;
        case PixelLayout::Rgb: convert_pixels<T, From, PixelLayout::Rgb>(src, dst, pixels); break;
        // DecodeMode never asks for GrayAlpha or Cmyk, so the default branch here means Rgba.
        default: convert_pixels<T, From, PixelLayout::Rgba>(src, dst, pixels); break;
    }
}

template <class T, class Alloc>
CodecResult<std::vector<T, Alloc>> convert_samples(const std::vector<T, Alloc>& in, std::size_t pixels,
                                                   PixelLayout from, PixelLayout to) {
    std::vector<T, Alloc> out;
    try {
        // The conversion loop writes every output sample, so U8Samples' default-init allocator can
        // skip zeroing. A size above max_size throws length_error, which is mapped the same way as
        // bad_alloc.
        out.resize(pixels * channels(to));
    } catch (const std::bad_alloc&) {
        return allocation_failed();
    } catch (const std::length_error&) {
        return allocation_failed();
    }
    const T* src = in.data();
    T* dst = out.data();
    switch (from) {
        case PixelLayout::Gray: convert_from<T, PixelLayout::Gray>(src, dst, pixels, to); break;
        case PixelLayout::GrayAlpha: convert_from<T, PixelLayout::GrayAlpha>(src, dst, pixels, to); break;
        case PixelLayout::Rgb: convert_from<T, PixelLayout::Rgb>(src, dst, pixels, to); break;
        case PixelLayout::Rgba: convert_from<T, PixelLayout::Rgba>(src, dst, pixels, to); break;
        case PixelLayout::Cmyk: convert_from<T, PixelLayout::Cmyk>(src, dst, pixels, to); break;
    }
    return out;
}

}  // namespace

CodecError output_too_large() { return CodecError::make(CodecErrorKind::LimitExceeded, kTooLarge); }

CodecError allocation_failed() { return CodecError::make(CodecErrorKind::LimitExceeded, "image allocation failed"); }

CodecStatus validate_dimensions(std::size_t width, std::size_t height, std::size_t channel_count,
                                std::size_t bytes_per_sample, std::optional<std::uint64_t> max_pixels) {
    // Zero dimensions count as a Decode error here, unlike ImageView::validate, which reports
    // InvalidInput.
    if (width == 0 || height == 0) {
        return CodecError::make(CodecErrorKind::Decode, "image dimensions must be positive");
    }
    std::uint64_t pixels = 0;
    if (mul_overflows(width, height, pixels)) return output_too_large();
    // The pixel limit is tested before the byte limit: 10000 x 10000 against a limit of 50000000
    // reports 100000000 pixels. A 20000 x 20000 8-bit RGB image passes when there is no limit, but
    // it needs 1200000000 bytes, which is above kMaxImageBytes (1073741824).
    if (max_pixels && pixels > *max_pixels) {
        return CodecError::make(CodecErrorKind::LimitExceeded,
                                "image has " + std::to_string(pixels) + " pixels, exceeding the configured limit");
    }
    std::uint64_t samples = 0;
    std::uint64_t bytes = 0;
    if (mul_overflows(pixels, channel_count, samples) || mul_overflows(samples, bytes_per_sample, bytes) ||
        bytes > kMaxImageBytes) {
        return output_too_large();
    }
    return codec_ok();
}

std::size_t ImageView::sample_count() const {
    return std::visit([](const auto& span) { return span.size(); }, samples);
}

CodecStatus ImageView::validate() const {
    if (height == 0 || width == 0) {
        return CodecError::make(CodecErrorKind::InvalidInput, "image dimensions must be positive");
    }
    std::uint64_t pixels = 0;
    std::uint64_t expected = 0;
    if (mul_overflows(height, width, pixels) || mul_overflows(pixels, channels(layout), expected)) {
        return output_too_large();
    }
    // The span must hold exactly height * width * channels samples, so a 2 x 2 Rgb view needs 12.
    if (sample_count() != expected) {
        return CodecError::make(CodecErrorKind::InvalidInput, "pixel buffer length does not match image shape");
    }
    std::uint64_t bytes = 0;
    if (mul_overflows(expected, is_u16() ? 2 : 1, bytes) || bytes > kMaxImageBytes) return output_too_large();
    return codec_ok();
}

CodecResult<DecodedImage> DecodedImage::convert(DecodedImage image, DecodeMode mode) {
    PixelLayout target = PixelLayout::Gray;
    switch (mode) {
        // Unchanged returns the image as decoded, whatever its layout.
        case DecodeMode::Unchanged: return image;
        case DecodeMode::Gray: target = PixelLayout::Gray; break;
        case DecodeMode::Rgb: target = PixelLayout::Rgb; break;
        case DecodeMode::Rgba: target = PixelLayout::Rgba; break;
    }
    if (image.layout == target) return image;
    // read_pixel's CMYK formula works only on the 8-bit scale.
    if (image.is_u16() && image.layout == PixelLayout::Cmyk) {
        return CodecError::make(CodecErrorKind::Unsupported, "16-bit CMYK conversion is unsupported");
    }
    const std::size_t pixels = image.height * image.width;
    DecodedImage out;
    out.height = image.height;
    out.width = image.width;
    out.transparency = image.transparency;
    out.layout = target;
    if (image.is_u16()) {
        auto converted = convert_samples(std::get<U16Samples>(image.samples), pixels, image.layout, target);
        if (!converted) return converted.take_error();
        out.samples = converted.take();
    } else {
        auto converted = convert_samples(std::get<U8Samples>(image.samples), pixels, image.layout, target);
        if (!converted) return converted.take_error();
        out.samples = converted.take();
    }
    return out;
}

}  // namespace augment::io
