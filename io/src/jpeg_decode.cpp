// JPEG decoding with the libjpeg API. TurboJPEG 2 cannot lower its fixed
// progressive scan limit, so the decompressor is driven directly: a progress
// monitor enforces the limit, and warnings fail the decode the way TurboJPEG
// reports them.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include <jpeglib.h>

#include "busy_mark.hpp"
#include "jpeg.hpp"

namespace augment::io::jpeg {

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

struct ProgressManager {
    jpeg_progress_mgr pub;
    int scan_limit;
};

[[noreturn]] void fail_with_message(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void on_error_exit(j_common_ptr cinfo) { fail_with_message(cinfo); }

// A warning (corrupt data, premature end, ...) fails the decode at once; trace
// messages (level >= 0) are ignored.
void on_emit_message(j_common_ptr cinfo, int msg_level) {
    if (msg_level < 0) fail_with_message(cinfo);
}

void on_output_message(j_common_ptr) {}

void on_progress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto* progress = reinterpret_cast<ProgressManager*>(cinfo->progress);
    const auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > progress->scan_limit) {
        auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
        std::snprintf(err->message, sizeof(err->message), "Progressive JPEG image has more than %d scans",
                      progress->scan_limit);
        std::longjmp(err->jump, 1);
    }
}

// The thread's decompression instance; destroyed when the thread ends.
struct DecoderSlot {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    ProgressManager progress{};
    bool created = false;
    bool busy = false;

    DecoderSlot() = default;
    DecoderSlot(const DecoderSlot&) = delete;
    DecoderSlot& operator=(const DecoderSlot&) = delete;
    ~DecoderSlot() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

thread_local DecoderSlot t_decoder;

// The functions below hold no C++ objects with destructors between setjmp and
// a possible longjmp.

bool create_instance(DecoderSlot& slot) {
    slot.cinfo.err = jpeg_std_error(&slot.err.pub);
    slot.err.pub.error_exit = on_error_exit;
    slot.err.pub.emit_message = on_emit_message;
    slot.err.pub.output_message = on_output_message;
    if (setjmp(slot.err.jump)) {
        jpeg_destroy_decompress(&slot.cinfo);
        return false;
    }
    jpeg_create_decompress(&slot.cinfo);
    slot.progress.pub.progress_monitor = on_progress;
    slot.created = true;
    return true;
}

struct Header {
    JDIMENSION width;
    JDIMENSION height;
    J_COLOR_SPACE color_space;
};

bool read_header(DecoderSlot& slot, const std::uint8_t* data, std::size_t size, Header& header) {
    j_decompress_ptr cinfo = &slot.cinfo;
    if (setjmp(slot.err.jump)) {
        jpeg_abort_decompress(cinfo);
        return false;
    }
    slot.progress.scan_limit = kScanLimit;
    cinfo->progress = &slot.progress.pub;
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(cinfo, TRUE);
    header.width = cinfo->image_width;
    header.height = cinfo->image_height;
    header.color_space = cinfo->jpeg_color_space;
    return true;
}

// `buffer` comes with the whole image reserved but empty; rows are zeroed as
// the decoder reaches them (inside the reserved capacity, no allocation), so a
// file whose data ends early never commits the memory its header declared.
bool decompress(DecoderSlot& slot, J_COLOR_SPACE out_space, U8Samples& buffer, std::size_t pitch) {
    j_decompress_ptr cinfo = &slot.cinfo;
    if (setjmp(slot.err.jump)) {
        jpeg_abort_decompress(cinfo);
        return false;
    }
    cinfo->out_color_space = out_space;
    cinfo->scale_num = 1;
    cinfo->scale_denom = 1;
    cinfo->dct_method = JDCT_ISLOW;
    jpeg_start_decompress(cinfo);
    constexpr JDIMENSION kBatch = 16;
    JSAMPROW rows[kBatch];
    while (cinfo->output_scanline < cinfo->output_height) {
        const JDIMENSION first = cinfo->output_scanline;
        JDIMENSION count = cinfo->output_height - first;
        if (count > kBatch) count = kBatch;
        const std::size_t end = static_cast<std::size_t>(first + count) * pitch;
        if (buffer.size() < end) buffer.resize(end);
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = buffer.data() + static_cast<std::size_t>(first + i) * pitch;
        jpeg_read_scanlines(cinfo, rows, count);
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

void abort_instance(DecoderSlot& slot) {
    if (setjmp(slot.err.jump)) return;
    jpeg_abort_decompress(&slot.cinfo);
}

}  // namespace

CodecError map_decode_error(std::string_view library_text) {
    return CodecError::make(CodecErrorKind::Decode, "TurboJPEG error: " + std::string(library_text));
}

CodecResult<DecodedImage> decode(std::span<const std::uint8_t> data, const DecodeOptions& options) {
    DecoderSlot& slot = t_decoder;
    if (slot.busy) return CodecError::make(CodecErrorKind::Decode, "JPEG decoder is already in use");
    BusyMark busy(slot.busy);

    // libjpeg keeps the quantization and Huffman tables a file defined in the
    // instance, for abbreviated streams; a later file that lacks its own would
    // decode with them, so the result would depend on what the thread decoded
    // before. Every decode therefore starts from fresh libjpeg state (a few
    // small allocations); the slot keeps its managers and busy mark.
    if (slot.created) {
        jpeg_destroy_decompress(&slot.cinfo);
        slot.created = false;
    }
    if (!create_instance(slot)) return map_decode_error(slot.err.message);

    Header header{};
    if (!read_header(slot, data.data(), data.size(), header)) return map_decode_error(slot.err.message);

    PixelLayout layout = PixelLayout::Rgb;
    J_COLOR_SPACE out_space = JCS_EXT_RGB;
    switch (header.color_space) {
        case JCS_CMYK:
        case JCS_YCCK:
            layout = PixelLayout::Cmyk;
            out_space = JCS_CMYK;
            break;
        case JCS_GRAYSCALE:
            layout = PixelLayout::Gray;
            out_space = JCS_GRAYSCALE;
            break;
        case JCS_RGB:
        case JCS_YCbCr:
            break;
        default:
            abort_instance(slot);
            return map_decode_error("Could not determine colorspace of JPEG image");
    }
    const std::size_t bytes_per_pixel = channels(layout);

    if (auto status = validate_dimensions(header.width, header.height, bytes_per_pixel, 1, options.max_pixels);
        !status) {
        abort_instance(slot);
        return status.take_error();
    }
    std::size_t pitch = 0;
    std::size_t total = 0;
    if (__builtin_mul_overflow(static_cast<std::size_t>(header.width), bytes_per_pixel, &pitch) ||
        __builtin_mul_overflow(pitch, static_cast<std::size_t>(header.height), &total)) {
        abort_instance(slot);
        return CodecError::make(CodecErrorKind::Decode, "JPEG dimensions overflow");
    }
    U8Samples samples;
    try {
        samples.reserve(total);
    } catch (const std::bad_alloc&) {
        abort_instance(slot);
        return allocation_failed();
    } catch (const std::length_error&) {
        abort_instance(slot);
        return allocation_failed();
    }

    if (!decompress(slot, out_space, samples, pitch)) return map_decode_error(slot.err.message);

    if (layout == PixelLayout::Cmyk) {
        // These files store inverted ink; the model holds 0 = no ink.
        for (auto& v : samples) v = static_cast<std::uint8_t>(255u - v);
    }

    DecodedImage image;
    image.samples = std::move(samples);
    image.height = header.height;
    image.width = header.width;
    image.transparency = false;
    image.layout = layout;
    return DecodedImage::convert(std::move(image), options.mode);
}

}  // namespace augment::io::jpeg
