// PNG writer: signature, IHDR, the zlib stream of the filtered rows in IDAT
// (split only past 2^31 - 1 bytes), IEND. No other chunk is written.
//
// DEFLATE comes from libdeflate rather than zlib: on photo-like images it is
// 2-3x faster at every level and its output is smaller. It needs the whole
// filtered image in one buffer, which costs one extra image-sized buffer.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>

#include <libdeflate.h>

#include "png_codec.hpp"
#include "png_filter.hpp"

namespace augment::io::png_codec {

namespace {

// The largest data length a PNG chunk may declare, 2^31 - 1. A longer compressed stream is cut
// into several IDAT chunks of at most this size.
constexpr std::size_t kMaxChunkData = 0x7fffffffu;

// One compressor per thread, kept for the last level used.
struct CompressorSlot {
    libdeflate_compressor* compressor = nullptr;
    // A level of -1 means no compressor is held, so it never matches a requested level of 0 to 9.
    int level = -1;

    CompressorSlot() = default;
    CompressorSlot(const CompressorSlot&) = delete;
    CompressorSlot& operator=(const CompressorSlot&) = delete;
    ~CompressorSlot() {
        if (compressor != nullptr) libdeflate_free_compressor(compressor);
    }

    // Returns the cached compressor when the level matches. Otherwise it frees the old one and
    // allocates one for the wanted level. If allocation fails, it resets the level to -1 and
    // returns null, so the next call tries again. For example, calls with levels 6, 6, 9 allocate
    // twice.
    libdeflate_compressor* get(int wanted) {
        if (compressor != nullptr && level == wanted) return compressor;
        if (compressor != nullptr) libdeflate_free_compressor(compressor);
        compressor = libdeflate_alloc_compressor(wanted);
        level = compressor != nullptr ? wanted : -1;
        return compressor;
    }
};

// Each thread gets its own slot, so encoders on different threads share no compressor and need no
// lock. The destructor frees the compressor when the thread exits.
thread_local CompressorSlot t_compressor;

void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// The CRC covers the type and data bytes but not the length field, starting from a CRC of 0.
std::uint32_t chunk_crc(const std::uint8_t* type_and_data, std::size_t length) {
    return libdeflate_crc32(0, type_and_data, length);
}

// Appends a complete chunk (length, type, data, CRC).
void append_chunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data, std::size_t length) {
    const std::size_t start = out.size();
    // The extra 12 bytes hold the length, the type and the CRC. A failed resize throws, and
    // encode_bytes turns that into an error.
    out.resize(start + 12 + length);
    std::uint8_t* p = out.data() + start;
    put_be32(p, static_cast<std::uint32_t>(length));
    std::memcpy(p + 4, type, 4);
    if (length > 0) std::memcpy(p + 8, data, length);
    put_be32(p + 8 + length, chunk_crc(p + 4, 4 + length));
}

// Indexed and unknown colour types give 0, which write_png rejects.
std::size_t channels_of_color_type(std::uint8_t color_type) {
    switch (color_type) {
        case kColorGray: return 1;
        case kColorGrayAlpha: return 2;
        case kColorRgb: return 3;
        case kColorRgba: return 4;
        default: return 0;
    }
}

CodecResult<std::vector<std::uint8_t>> write_png(std::span<const std::uint8_t> samples, std::size_t width,
                                                 std::size_t height, std::uint8_t color_type,
                                                 std::uint8_t bit_depth, std::uint8_t compression) {
    const std::size_t channel_count = channels_of_color_type(color_type);
    if (channel_count == 0) return map_encode_error("unsupported PNG color type");
    if (bit_depth != 8 && bit_depth != 16) return map_encode_error("unsupported PNG bit depth");
    if (width == 0 || height == 0) return map_encode_error("PNG dimensions must be positive");
    // The bit depth is 8 or 16 here, so each pixel is a whole number of bytes. For example, 16-bit
    // RGBA gives 4 * 16 / 8 = 8.
    const std::size_t bpp = channel_count * bit_depth / 8;
    std::size_t row_bytes = 0;
    std::size_t total = 0;
    // For example, a 3-pixel-wide 8-bit RGB image of height 2 has 9-byte rows and needs exactly 18
    // sample bytes.
    if (__builtin_mul_overflow(width, bpp, &row_bytes) || __builtin_mul_overflow(row_bytes, height, &total) ||
        total != samples.size()) {
        return map_encode_error("PNG sample buffer does not match the image size");
    }
    std::size_t filtered_size = 0;
    // Each filtered row starts with its filter-type byte. The example above gives (9 + 1) * 2 = 20
    // bytes.
    if (__builtin_mul_overflow(row_bytes + 1, height, &filtered_size)) {
        return map_encode_error("PNG image is too large");
    }

    std::vector<std::uint8_t> filtered(filtered_size);
    // The first four rows hold filter_row's candidate outputs. The fifth stays zero-initialised
    // and serves as the row above row 0.
    std::vector<std::uint8_t> scratch(5 * row_bytes);
    std::uint8_t* zero_row = scratch.data() + 4 * row_bytes;  // the row above the first row
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* cur = samples.data() + y * row_bytes;
        const std::uint8_t* prev = y == 0 ? zero_row : cur - row_bytes;
        filter_row(cur, prev, row_bytes, bpp, scratch.data(), filtered.data() + y * (row_bytes + 1));
    }
    // Releasing scratch before compression lowers peak memory. The same is done for `filtered`
    // once it has been compressed.
    scratch = std::vector<std::uint8_t>();

    libdeflate_compressor* compressor = t_compressor.get(compression);
    if (compressor == nullptr) return map_encode_error("PNG compressor initialization failed");
    // The worst-case output size for this input. Compressing into this much room fails only if
    // libdeflate itself fails.
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor, filtered.size());

    // IHDR data: width and height big-endian, then bit depth, colour type, compression, filter and
    // interlace methods. encode_bytes has already checked that width and height fit in 32 bits.
    std::uint8_t header[13];
    put_be32(header, static_cast<std::uint32_t>(width));
    put_be32(header + 4, static_cast<std::uint32_t>(height));
    header[8] = bit_depth;
    header[9] = color_type;
    header[10] = 0;  // deflate
    header[11] = 0;  // adaptive filtering
    header[12] = 0;  // not interlaced

    std::vector<std::uint8_t> out;
    // The reservation covers the signature (8), the IHDR chunk (12 + 13), the IDAT framing (12),
    // the bound and IEND (12). Because of it, the single-chunk path never reallocates.
    out.reserve(sizeof(kSignature) + 25 + 12 + bound + 12);
    out.insert(out.end(), std::begin(kSignature), std::end(kSignature));
    append_chunk(out, "IHDR", header, sizeof(header));

    // Compress straight into the IDAT payload position.
    const std::size_t idat_start = out.size();
    // Room is left for the IDAT length and type in front of the payload, so the stream is written
    // in place without a copy.
    out.resize(idat_start + 8 + bound);
    const std::size_t compressed =
        libdeflate_zlib_compress(compressor, filtered.data(), filtered.size(), out.data() + idat_start + 8, bound);
    // libdeflate reports 0 bytes when the output did not fit.
    if (compressed == 0) return map_encode_error("PNG compression failed");
    filtered = std::vector<std::uint8_t>();

    if (compressed <= kMaxChunkData) {
        // The buffer shrinks to the actual stream length. The CRC is then computed over the type
        // and the stream and appended.
        out.resize(idat_start + 8 + compressed);
        std::uint8_t* p = out.data() + idat_start;
        put_be32(p, static_cast<std::uint32_t>(compressed));
        std::memcpy(p + 4, "IDAT", 4);
        std::uint8_t crc[4];
        put_be32(crc, chunk_crc(p + 4, 4 + compressed));
        out.insert(out.end(), crc, crc + 4);
    } else {
        // Too long for one chunk: lay the stream out again as several IDATs.
        std::vector<std::uint8_t> stream(out.begin() + static_cast<std::ptrdiff_t>(idat_start + 8),
                                         out.begin() + static_cast<std::ptrdiff_t>(idat_start + 8 + compressed));
        // The stream was copied out first because `out` is cut back and rewritten. For example, a
        // stream of 5,000,000,000 bytes becomes chunks of 2,147,483,647, 2,147,483,647 and
        // 705,032,706 bytes.
        out.resize(idat_start);
        for (std::size_t pos = 0; pos < stream.size(); pos += kMaxChunkData) {
            const std::size_t length = std::min(kMaxChunkData, stream.size() - pos);
            append_chunk(out, "IDAT", stream.data() + pos, length);
        }
    }
    // IEND has no data, so its CRC covers only the four type bytes.
    append_chunk(out, "IEND", nullptr, 0);
    return out;
}

}  // namespace

CodecError map_encode_error(std::string_view encoder_text) {
    return CodecError::make(CodecErrorKind::Encode, std::string(encoder_text));
}

CodecResult<std::vector<std::uint8_t>> encode_bytes(std::span<const std::uint8_t> samples, std::size_t width,
                                                    std::size_t height, std::uint8_t color_type,
                                                    std::uint8_t bit_depth, std::uint8_t compression) {
    // Only levels 0 to 9 ever reach the compressor slot.
    if (compression > 9) {
        return CodecError::make(CodecErrorKind::InvalidInput, "PNG compression must be between 0 and 9");
    }
    // IHDR stores these as 32-bit fields, and put_be32 would silently truncate larger values.
    if (width > 0xffffffffu) return CodecError::make(CodecErrorKind::Encode, "PNG width exceeds u32");
    if (height > 0xffffffffu) return CodecError::make(CodecErrorKind::Encode, "PNG height exceeds u32");
    // Vector growth failures, including length_error when a size exceeds the vector limit, are
    // returned as Encode errors instead of propagating.
    try {
        return write_png(samples, width, height, color_type, bit_depth, compression);
    } catch (const std::bad_alloc&) {
        return map_encode_error("PNG encoder allocation failed");
    } catch (const std::length_error&) {
        return map_encode_error("PNG encoder allocation failed");
    }
}

}  // namespace augment::io::png_codec
