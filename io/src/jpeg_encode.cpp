// JPEG encoding through TurboJPEG: baseline, default Huffman tables, accurate
// DCT, one reusable compression instance per thread.
#include <new>
#include <stdexcept>
#include <string>

#include <turbojpeg.h>

#include "busy_mark.hpp"
#include "jpeg.hpp"

namespace augment::io::jpeg {

namespace {

struct EncoderSlot {
    tjhandle handle = nullptr;
    bool busy = false;

    EncoderSlot() = default;
    EncoderSlot(const EncoderSlot&) = delete;
    EncoderSlot& operator=(const EncoderSlot&) = delete;
    ~EncoderSlot() {
        if (handle != nullptr) tjDestroy(handle);
    }
};

thread_local EncoderSlot t_encoder;

// Frees the library's output buffer on every exit path.
class LibraryBuffer {
public:
    ~LibraryBuffer() {
        if (data != nullptr) tjFree(data);
    }
    unsigned char* data = nullptr;
    unsigned long size = 0;
};

}  // namespace

CodecError map_encode_error(std::string_view library_text) {
    return CodecError::make(CodecErrorKind::Encode, "TurboJPEG error: " + std::string(library_text));
}

CodecResult<std::vector<std::uint8_t>> encode(const ImageView& view, std::uint8_t quality) {
    if (quality == 0 || quality > 100) {
        return CodecError::make(CodecErrorKind::InvalidInput, "JPEG quality must be between 1 and 100");
    }
    if (view.is_u16()) return CodecError::make(CodecErrorKind::InvalidInput, "JPEG encoding requires uint8 pixels");

    int pixel_format = TJPF_RGB;
    int subsampling = TJSAMP_420;
    switch (view.layout) {
        case PixelLayout::Gray:
            pixel_format = TJPF_GRAY;
            subsampling = TJSAMP_GRAY;
            break;
        case PixelLayout::Rgb: break;
        case PixelLayout::Cmyk:
            return CodecError::make(CodecErrorKind::Unsupported, "CMYK JPEG encoding is not supported");
        case PixelLayout::GrayAlpha:
        case PixelLayout::Rgba:
            return CodecError::make(CodecErrorKind::InvalidInput, "JPEG does not support alpha channels");
    }

    EncoderSlot& slot = t_encoder;
    if (slot.busy) return CodecError::make(CodecErrorKind::Encode, "JPEG encoder is already in use");
    BusyMark busy(slot.busy);
    if (slot.handle == nullptr) {
        slot.handle = tjInitCompress();
        if (slot.handle == nullptr) return map_encode_error(tjGetErrorStr2(nullptr));
    }
    if (slot.handle == nullptr) return CodecError::make(CodecErrorKind::Encode, "JPEG encoder initialization failed");

    // A validated view holds at most 2^30 bytes, so every size fits in int.
    const auto& samples = std::get<std::span<const std::uint8_t>>(view.samples);
    const int width = static_cast<int>(view.width);
    const int height = static_cast<int>(view.height);
    const int pitch = static_cast<int>(view.width * channels(view.layout));
    // Quality, subsampling and the flags are passed on every call, so nothing
    // of an earlier call carries over. No progressive flag: baseline;
    // no optimisation: the default Huffman tables.
    LibraryBuffer output;
    if (tjCompress2(slot.handle, samples.data(), width, pitch, height, pixel_format, &output.data, &output.size,
                    subsampling, quality, TJFLAG_ACCURATEDCT) != 0) {
        return map_encode_error(tjGetErrorStr2(slot.handle));
    }
    std::vector<std::uint8_t> bytes;
    try {
        bytes.assign(output.data, output.data + output.size);
    } catch (const std::bad_alloc&) {
        return CodecError::make(CodecErrorKind::Encode, "encoded output allocation failed");
    }
    return bytes;
}

}  // namespace augment::io::jpeg
