// PNG decoding with libpng: critical-chunk CRCs verified, bad ancillary chunks
// dropped, the zlib Adler-32 not verified, animated files refused.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include <png.h>
#include <zlib.h>

#include "fallible_growth.hpp"
#include "png_codec.hpp"

namespace augment::io::png_codec {

namespace {

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
    char message[256];
    // Rows that carry data in the frame, and those libpng has delivered.
    std::uint64_t data_rows = 0;
    std::uint64_t rows_seen = 0;
    // Input read after the last row: libpng inflates the rest of the image
    // data to its end before returning the last row, however long it is.
    std::size_t read_after_image = 0;
    bool stopped_after_image = false;
};

// Input libpng may read after the last row to finish the zlib stream and the
// chunk (normally a few bytes). Past it the rest is skipped: a small image
// followed by megabytes of compressed zeros would otherwise cost a thousand
// times its size in inflation work.
constexpr std::size_t kTrailingReadBudget = 64 * 1024;

void on_error(png_structp png, png_const_charp text) {
    auto* reader = static_cast<Reader*>(png_get_error_ptr(png));
    std::snprintf(reader->message, sizeof(reader->message), "%s", text != nullptr ? text : "PNG decoding failed");
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, std::size_t count) {
    auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
    if (reader->data_rows != 0 && reader->rows_seen == reader->data_rows) {
        reader->read_after_image += count;
        if (reader->read_after_image > kTrailingReadBudget) {
            reader->stopped_after_image = true;
            png_longjmp(png, 1);  // every row is already in the caller's buffer
        }
    }
    if (reader->size - reader->pos < count) png_error(png, "PNG data is truncated");
    std::memcpy(out, reader->data + reader->pos, count);
    reader->pos += count;
}

class ReadSession {
public:
    ReadSession(std::span<const std::uint8_t> data) : reader_{data.data(), data.size(), 0, {}} {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader_, on_error, on_warning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
    }
    ~ReadSession() {
        if (png_ != nullptr) png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
    }
    ReadSession(const ReadSession&) = delete;
    ReadSession& operator=(const ReadSession&) = delete;

    bool created() const { return png_ != nullptr && info_ != nullptr; }
    png_structp png() { return png_; }
    png_infop info() { return info_; }
    Reader& reader() { return reader_; }
    std::string message() const { return reader_.message; }

private:
    Reader reader_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// Every ancillary chunk libpng knows except tRNS, as 5-byte entries (name and
// NUL). None of them changes the decoded samples without a transformation we
// never request (gamma, background, shift).
constexpr png_byte kIgnoredChunks[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0"
                                      "sCAL\0sPLT\0sRGB\0sTER\0tEXt\0tIME\0zTXt";

struct FileHeader {
    png_uint_32 width;
    png_uint_32 height;
    int bit_depth;
    int color_type;
    bool has_trns;
};

struct FrameFormat {
    int color_type;
    int bit_depth;
    std::size_t row_bytes;
    int passes;
};

// The functions taking a session run libpng under setjmp; they hold no C++
// objects with destructors across a possible longjmp.

bool read_header(ReadSession& session, FileHeader& header) {
    png_structp png = session.png();
    png_infop info = session.info();
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &session.reader(), on_read);
    // Critical chunks: a CRC error fails; ancillary chunks: dropped quietly.
    png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_WARN_DISCARD);
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    // The pixel and memory limits are enforced by the caller, not libpng's defaults.
    png_set_user_limits(png, 0x7fffffffu, 0x7fffffffu);
    // Ancillary chunks that do not affect the samples are skipped unread.
    // libpng would otherwise allocate the size a text, ICC or other chunk
    // declares (up to 2 GiB, a too-large chunk is only a warning) before
    // finding out that the data is missing.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks,
                                static_cast<int>(sizeof(kIgnoredChunks) / 5));
    png_read_info(png, info);
    png_get_IHDR(png, info, &header.width, &header.height, &header.bit_depth, &header.color_type, nullptr,
                 nullptr, nullptr);
    header.has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    return true;
}

// Called by libpng for every row that carries data, after its samples are
// complete and before they are copied out; changes nothing.
void on_row_decoded(png_structp png, png_row_infop, png_bytep) {
    ++static_cast<Reader*>(png_get_io_ptr(png))->rows_seen;
}

// Rows with data in the frame: the height, or for Adam7 the rows of every
// pass that has pixels at all.
std::uint64_t data_rows(png_uint_32 width, png_uint_32 height, bool interlaced) {
    if (!interlaced) return height;
    static constexpr std::uint32_t kPass[7][4] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                                                  {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};  // x0, dx, y0, dy
    std::uint64_t rows = 0;
    for (const auto& p : kPass) {
        if (width > p[0] && height > p[2]) rows += (std::uint64_t{height} - p[2] + p[3] - 1) / p[3];
    }
    return rows;
}

bool prepare_frame(ReadSession& session, bool expand, FrameFormat& format) {
    png_structp png = session.png();
    png_infop info = session.info();
    if (setjmp(png_jmpbuf(png))) return false;
    if (expand) png_set_expand(png);
    png_set_read_user_transform_fn(png, on_row_decoded);
    session.reader().data_rows = data_rows(png_get_image_width(png, info), png_get_image_height(png, info),
                                           png_get_interlace_type(png, info) != PNG_INTERLACE_NONE);
    format.passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    format.color_type = png_get_color_type(png, info);
    format.bit_depth = png_get_bit_depth(png, info);
    format.row_bytes = png_get_rowbytes(png, info);
    return true;
}

// `buffer` comes with the whole frame reserved but empty. Rows are zeroed as
// the first pass reaches them (growing inside the reserved capacity, so no
// allocation happens here): a file whose data ends early never commits the
// memory its header declared.
bool read_frame(ReadSession& session, U8Samples& buffer, std::size_t row_bytes, png_uint_32 height, int passes) {
    png_structp png = session.png();
    if (setjmp(png_jmpbuf(png))) return session.reader().stopped_after_image;
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            const std::size_t offset = static_cast<std::size_t>(y) * row_bytes;
            if (buffer.size() < offset + row_bytes) buffer.resize(offset + row_bytes);
            png_read_row(png, buffer.data() + offset, nullptr);
        }
    }
    return true;
}

std::uint32_t read_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Looks for an intact animation control chunk before the first image data.
bool has_animation_control(std::span<const std::uint8_t> data) {
    std::size_t pos = sizeof(kSignature);
    while (data.size() - pos >= 12) {
        const std::uint32_t length = read_be32(data.data() + pos);
        const std::uint8_t* type = data.data() + pos + 4;
        if (std::memcmp(type, "IDAT", 4) == 0) return false;
        if (data.size() - pos - 12 < length) return false;
        if (std::memcmp(type, "acTL", 4) == 0) {
            const uLong crc = crc32(0L, type, 4 + length);
            if (crc == read_be32(type + 4 + length)) return true;
        }
        pos += std::size_t{12} + length;
    }
    return false;
}

CodecError decoder_failure(const ReadSession& session) { return map_decode_error(session.message()); }

std::size_t channels_of(int color_type) {
    switch (color_type) {
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        default: return 1;
    }
}

// Channels and bytes per sample the frame will have, known from the header
// alone so that the limits are checked before libpng sizes its row buffers.
void expected_frame(const FileHeader& header, bool expand, std::size_t& channel_count, std::size_t& sample_bytes) {
    sample_bytes = header.bit_depth == 16 ? 2 : 1;
    if (!expand) {
        channel_count = channels_of(header.color_type);
        return;
    }
    switch (header.color_type) {
        case PNG_COLOR_TYPE_GRAY: channel_count = header.has_trns ? 2 : 1; break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: channel_count = 2; break;
        case PNG_COLOR_TYPE_RGB_ALPHA: channel_count = 4; break;
        default: channel_count = header.has_trns ? 4 : 3; break;  // RGB and indexed
    }
}

}  // namespace

CodecError map_decode_error(std::string_view decoder_text) {
    return CodecError::make(CodecErrorKind::Decode, std::string(decoder_text));
}

CodecResult<U8Samples> unpack_samples(const std::uint8_t* rows, std::size_t length,
                                                      std::size_t width, std::size_t height,
                                                      std::uint8_t bit_depth) {
    const std::size_t per_byte = 8u / bit_depth;
    std::size_t row_bytes = 0;
    if (__builtin_add_overflow(width, per_byte - 1, &row_bytes)) {
        return CodecError::make(CodecErrorKind::Decode, "PNG row size overflow");
    }
    row_bytes /= per_byte;
    std::size_t total = 0;
    if (__builtin_mul_overflow(row_bytes, height, &total)) {
        return CodecError::make(CodecErrorKind::Decode, "PNG buffer size overflow");
    }
    if (length != total) return CodecError::make(CodecErrorKind::Decode, "decoded PNG buffer has an invalid length");
    U8Samples out;
    if (bit_depth == 8) {
        try {
            out.assign(rows, rows + length);
        } catch (const std::bad_alloc&) {
            return allocation_failed();
        }
        return out;
    }
    if (!augment::try_assign(out, width * height, 0)) return allocation_failed();
    const unsigned mask = (1u << bit_depth) - 1u;
    std::uint8_t* dst = out.data();
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = rows + y * row_bytes;
        for (std::size_t x = 0; x < width; ++x) {
            const unsigned k = static_cast<unsigned>(x % per_byte);
            *dst++ = static_cast<std::uint8_t>((row[x / per_byte] >> (8u - bit_depth * (k + 1u))) & mask);
        }
    }
    return out;
}

CodecResult<DecodedImage> decode(std::span<const std::uint8_t> data, const DecodeOptions& options) {
    ReadSession session(data);
    if (!session.created()) return map_decode_error("PNG decoder initialization failed");

    FileHeader header{};
    if (!read_header(session, header)) return decoder_failure(session);
    if (has_animation_control(data)) {
        return CodecError::make(CodecErrorKind::Unsupported, "animated PNG is not supported");
    }
    const bool transparency = header.color_type == PNG_COLOR_TYPE_GRAY_ALPHA ||
                              header.color_type == PNG_COLOR_TYPE_RGB_ALPHA || header.has_trns;
    const bool unchanged = options.mode == DecodeMode::Unchanged;

    // Raw path: stored gray values or palette indices, one byte per sample.
    if (unchanged && (header.color_type == PNG_COLOR_TYPE_GRAY || header.color_type == PNG_COLOR_TYPE_PALETTE) &&
        header.bit_depth != 16) {
        AUGMENT_IO_TRY(validate_dimensions(header.width, header.height, 1, 1, options.max_pixels));
        FrameFormat format{};
        if (!prepare_frame(session, false, format)) return decoder_failure(session);
        std::size_t frame = 0;
        if (__builtin_mul_overflow(format.row_bytes, static_cast<std::size_t>(header.height), &frame)) {
            return CodecError::make(CodecErrorKind::Decode, "PNG dimensions overflow");
        }
        if (frame > kMaxImageBytes) return output_too_large();
        U8Samples buffer;
        if (!augment::try_reserve(buffer, frame)) return allocation_failed();
        if (!read_frame(session, buffer, format.row_bytes, header.height, format.passes)) {
            return decoder_failure(session);
        }
        DecodedImage image;
        image.height = header.height;
        image.width = header.width;
        image.transparency = transparency;
        image.layout = PixelLayout::Gray;
        if (header.bit_depth == 8) {
            // One byte per sample already: only the length check of unpack_samples applies.
            if (format.row_bytes != header.width) {
                return CodecError::make(CodecErrorKind::Decode, "decoded PNG buffer has an invalid length");
            }
            image.samples = std::move(buffer);
        } else {
            auto unpacked = unpack_samples(buffer.data(), frame, header.width, header.height,
                                           static_cast<std::uint8_t>(header.bit_depth));
            if (!unpacked) return unpacked.take_error();
            image.samples = unpacked.take();
        }
        return image;
    }

    // Expanded path. The limits are checked first from the header alone.
    std::size_t expected_channels = 0;
    std::size_t expected_bytes = 0;
    expected_frame(header, !unchanged, expected_channels, expected_bytes);
    AUGMENT_IO_TRY(validate_dimensions(header.width, header.height, expected_channels, expected_bytes,
                                       options.max_pixels));

    FrameFormat format{};
    if (!prepare_frame(session, !unchanged, format)) return decoder_failure(session);
    PixelLayout layout = PixelLayout::Gray;
    switch (format.color_type) {
        case PNG_COLOR_TYPE_PALETTE:
            return CodecError::make(CodecErrorKind::Decode, "PNG decoder did not expand the color palette");
        case PNG_COLOR_TYPE_GRAY: layout = PixelLayout::Gray; break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: layout = PixelLayout::GrayAlpha; break;
        case PNG_COLOR_TYPE_RGB: layout = PixelLayout::Rgb; break;
        case PNG_COLOR_TYPE_RGB_ALPHA: layout = PixelLayout::Rgba; break;
        default: return CodecError::make(CodecErrorKind::Decode, "PNG decoder returned an unsupported color type");
    }
    if (format.bit_depth != 8 && format.bit_depth != 16) {
        return CodecError::make(CodecErrorKind::Decode, "PNG decoder did not expand packed samples");
    }
    const std::size_t channel_count = channels(layout);
    const std::size_t sample_bytes = static_cast<std::size_t>(format.bit_depth) / 8;
    AUGMENT_IO_TRY(validate_dimensions(header.width, header.height, channel_count, sample_bytes, options.max_pixels));

    std::size_t line = 0;
    std::size_t frame = 0;
    if (__builtin_mul_overflow(channel_count * sample_bytes, static_cast<std::size_t>(header.width), &line) ||
        __builtin_mul_overflow(line, static_cast<std::size_t>(header.height), &frame)) {
        return CodecError::make(CodecErrorKind::Decode, "PNG dimensions overflow");
    }
    if (frame > kMaxImageBytes) return output_too_large();
    if (format.row_bytes != line) {
        return CodecError::make(CodecErrorKind::Decode, "decoded PNG buffer has an invalid length");
    }
    U8Samples buffer;
    if (!augment::try_reserve(buffer, frame)) return allocation_failed();
    if (!read_frame(session, buffer, line, header.height, format.passes)) return decoder_failure(session);

    DecodedImage image;
    image.height = header.height;
    image.width = header.width;
    image.transparency = transparency;
    image.layout = layout;
    if (format.bit_depth == 8) {
        image.samples = std::move(buffer);
    } else {
        U16Samples wide;
        if (!augment::try_assign(wide, frame / 2, 0)) return allocation_failed();
        const std::uint8_t* src = buffer.data();
        for (std::size_t i = 0; i < wide.size(); ++i) {
            wide[i] = static_cast<std::uint16_t>((src[2 * i] << 8) | src[2 * i + 1]);
        }
        buffer = U8Samples();
        image.samples = std::move(wide);
    }
    return DecodedImage::convert(std::move(image), options.mode);
}

}  // namespace augment::io::png_codec
