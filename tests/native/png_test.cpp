// PNG decoding and encoding: round trips, packed samples, transparency,
// checksums, animation, limits, and the writer's chunk layout and filters.
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "buffer_compare.hpp"
#include "codec.hpp"
#include "png_codec.hpp"
#include "png_filter.hpp"

namespace {

using augment::io::CodecErrorKind;
using augment::io::DecodedImage;
using augment::io::DecodeMode;
using augment::io::DecodeOptions;
using augment::io::ImageFormat;
using augment::io::ImageView;
using augment::io::PixelLayout;
using augment::io::U16Samples;
using augment::io::U8Samples;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Test files written by libpng itself, so the decoder is checked against an
// independent writer (packed depths, palettes, tRNS, interlacing).

struct PngSpec {
    // Size, colour type, depth and interlace map straight to the IHDR fields passed to
    // png_set_IHDR.
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    int color_type = PNG_COLOR_TYPE_GRAY;
    int bit_depth = 8;
    bool interlaced = false;
    // Must hold height rows of exactly png_get_rowbytes bytes each, since libpng_write indexes
    // into it by that stride.
    Bytes rows;  // packed rows as stored in the file (16-bit big-endian)
    std::vector<png_color> palette;
    // One alpha per palette entry from the first; shorter lists leave later entries opaque.
    Bytes trns_alpha;             // palette transparency
    // Only written when has_trns_color is set; used for gray and RGB files.
    png_color_16 trns_color{};    // gray/RGB transparency
    bool has_trns_color = false;
};

// libpng write callback: appends each block to the vector registered as the io pointer.
void write_to_vector(png_structp png, png_bytep data, std::size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Writes spec with libpng into memory; on any libpng error it records a test failure and returns
// an empty vector.
Bytes libpng_write(const PngSpec& spec) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by longjmp back here, so the structs are freed on this branch too.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the test file";
        return {};
    }
    png_set_write_fn(png, &out, write_to_vector, nullptr);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.color_type,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // A palette is written only when entries were given, as colour type 3 requires.
    if (!spec.palette.empty()) {
        png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
    }
    // One tRNS chunk carries either the palette alpha list or the single transparent colour,
    // whichever fields are set.
    if (!spec.trns_alpha.empty() || spec.has_trns_color) {
        png_color_16 color = spec.trns_color;
        png_set_tRNS(png, info, spec.trns_alpha.empty() ? nullptr : spec.trns_alpha.data(),
                     static_cast<int>(spec.trns_alpha.size()), spec.has_trns_color ? &color : nullptr);
    }
    png_write_info(png, info);
    // Taken after png_write_info so it reflects the depth and width just set; e.g. width 13 at
    // depth 2 gives 4 bytes.
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    std::vector<png_bytep> rows(spec.height);
    for (std::uint32_t y = 0; y < spec.height; ++y) {
        // libpng takes non-const row pointers, hence the cast; the rows are only read.
        rows[y] = const_cast<png_bytep>(spec.rows.data() + y * row_bytes);
    }
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Packs one value per sample into rows of `depth` bits, leftmost sample in the
// most significant bits.
Bytes pack(const Bytes& values, std::size_t width, std::size_t height, int depth) {
    // Rows round up to whole bytes, so trailing bits stay zero: width 13 at depth 2 is 26 bits, 4
    // bytes.
    const std::size_t row_bytes = (width * depth + 7) / 8;
    Bytes out(row_bytes * height, 0);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            // For x = 1 at depth 2, bit is 2 and the value is shifted left by 8 - 2 - 2 = 4,
            // landing in bits 5 and 4.
            const std::size_t bit = x * depth;
            out[y * row_bytes + bit / 8] |=
                static_cast<std::uint8_t>(values[y * width + x] << (8 - depth - bit % 8));
        }
    }
    return out;
}

// High byte first, the order PNG stores 16-bit samples.
Bytes be16(const U16Samples& values) {
    Bytes out;
    for (auto v : values) {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Chunk surgery.

struct Chunk {
    std::size_t offset;  // of the length field
    std::uint32_t length;
    std::string type;
};

// Reads a big-endian u32; PNG lengths and CRCs use this order.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Walks chunks from just past the 8-byte signature; each chunk is 4 length, 4 type, data and 4 CRC
// bytes.
std::vector<Chunk> chunks(const Bytes& png) {
    std::vector<Chunk> out;
    std::size_t pos = 8;
    // Stops when fewer than 12 bytes remain, so a trailing partial chunk is not listed.
    while (pos + 12 <= png.size()) {
        const std::uint32_t length = be32(&png[pos]);
        out.push_back({pos, length, std::string(reinterpret_cast<const char*>(&png[pos + 4]), 4)});
        // A declared length past the end of the file still gets its entry, then ends the walk.
        pos += 12 + length;
    }
    return out;
}

std::vector<std::string> chunk_types(const Bytes& png) {
    std::vector<std::string> types;
    for (const auto& c : chunks(png)) types.push_back(c.type);
    return types;
}

// Returns the first chunk of that type.
Chunk find_chunk(const Bytes& png, const std::string& type) {
    for (const auto& c : chunks(png)) {
        if (c.type == type) return c;
    }
    ADD_FAILURE() << "no " << type << " chunk";
    // After recording the failure, a zero chunk is returned so callers keep running.
    return {0, 0, ""};
}

// The CRC covers the type and data, 4 + length bytes from offset + 4, and is stored right after
// the data.
void fix_crc(Bytes& png, const Chunk& chunk) {
    const uLong crc = crc32(0L, &png[chunk.offset + 4], 4 + chunk.length);
    put_be32(&png[chunk.offset + 8 + chunk.length], static_cast<std::uint32_t>(crc));
}

// Builds a whole chunk; good_crc false flips the lowest CRC bit so the chunk fails its checksum.
Bytes make_chunk(const std::string& type, const Bytes& data, bool good_crc = true) {
    Bytes out(12 + data.size());
    put_be32(out.data(), static_cast<std::uint32_t>(data.size()));
    std::memcpy(&out[4], type.data(), 4);
    std::copy(data.begin(), data.end(), out.begin() + 8);
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0L, &out[4], 4 + data.size()));
    if (!good_crc) crc ^= 1;
    put_be32(&out[8 + data.size()], crc);
    return out;
}

// 8 + 25 is the signature plus the IHDR chunk (12 framing bytes and 13 data bytes), which PNG
// requires to come first.
Bytes insert_after_ihdr(Bytes png, const Bytes& chunk) {
    png.insert(png.begin() + 8 + 25, chunk.begin(), chunk.end());
    return png;
}

// A file whose header declares the given size and whose image data is a stub:
// anything past the limit checks would fail on the data.
Bytes header_only_png(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t color_type) {
    // The IHDR bytes left at zero are compression, filter and interlace, so the header is
    // otherwise plain.
    Bytes png(augment::io::png_codec::kSignature, augment::io::png_codec::kSignature + 8);
    Bytes ihdr(13, 0);
    put_be32(&ihdr[0], width);
    put_be32(&ihdr[4], height);
    ihdr[8] = depth;
    ihdr[9] = color_type;
    for (const auto& chunk : {make_chunk("IHDR", ihdr), make_chunk("IDAT", {0x78, 0x9c, 0x03, 0x00}),
                              make_chunk("IEND", {})}) {
        png.insert(png.end(), chunk.begin(), chunk.end());
    }
    return png;
}

// ---------------------------------------------------------------------------

augment::io::CodecResult<DecodedImage> decode(const Bytes& data, DecodeMode mode,
                                              std::optional<std::uint64_t> max_pixels = std::nullopt) {
    DecodeOptions options;
    options.mode = mode;
    options.max_pixels = max_pixels;
    return augment::io::decode_image(data, options);
}

// On failure the message is recorded and an empty image is returned, so the test continues with
// mismatching samples.
DecodedImage decode_ok(const Bytes& data, DecodeMode mode) {
    auto result = decode(data, mode);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? result.take() : DecodedImage{};
}

const U8Samples& u8(const DecodedImage& image) { return std::get<U8Samples>(image.samples); }
const U16Samples& u16(const DecodedImage& image) { return std::get<U16Samples>(image.samples); }

Bytes encode_png(const ImageView& view, std::uint8_t level) {
    auto result = augment::io::encode_image_view(view, ImageFormat::Png, level);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? result.take() : Bytes{};
}

template <class T>
using SamplesOf = std::conditional_t<std::is_same_v<T, std::uint8_t>, U8Samples, U16Samples>;

// Builds a smooth ramp with noise 0 to 8, clamped to the sample maximum, so the filters and
// compression see image-like data while seeds differ per call.
template <class T>
SamplesOf<T> photo_like(std::size_t width, std::size_t height, std::size_t channels, unsigned seed) {
    std::mt19937 rng(seed);
    SamplesOf<T> out(width * height * channels);
    const unsigned max = sizeof(T) == 1 ? 255u : 65535u;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            for (std::size_t c = 0; c < channels; ++c) {
                // For 8-bit samples, x = 10, y = 0, c = 1 gives 120 * 255 / 400 = 76; the modulo
                // wraps the ramp past the maximum.
                const unsigned smooth = static_cast<unsigned>((x * 7 + y * 3 + c * 50) * max / 400) % (max + 1);
                const unsigned noise = rng() % 9;
                out[(y * width + x) * channels + c] = static_cast<T>(std::min(max, smooth + noise));
            }
        }
    }
    return out;
}

// ---------------------------------------------------------------------------

TEST(PngRoundTrip, EveryLayoutDepthAndLevel) {
    const PixelLayout layouts[] = {PixelLayout::Gray, PixelLayout::GrayAlpha, PixelLayout::Rgb, PixelLayout::Rgba};
    // PNG colour types in the same order as layouts: gray 0, gray+alpha 4, RGB 2, RGBA 6.
    const std::uint8_t color_types[] = {0, 4, 2, 6};
    constexpr std::size_t kWidth = 37, kHeight = 23;
    for (std::size_t li = 0; li < 4; ++li) {
        const PixelLayout layout = layouts[li];
        const std::size_t ch = augment::io::channels(layout);
        for (bool wide : {false, true}) {
            for (std::uint8_t level : {0, 1, 6, 9}) {
                SCOPED_TRACE("layout " + std::to_string(li) + " wide " + std::to_string(wide) + " level " +
                             std::to_string(level));
                // Seeds depend on the level, so each level compresses different data.
                U8Samples narrow = photo_like<std::uint8_t>(kWidth, kHeight, ch, 1 + level);
                U16Samples broad = photo_like<std::uint16_t>(kWidth, kHeight, ch, 2 + level);
                ImageView view;
                view.width = kWidth;
                view.height = kHeight;
                view.layout = layout;
                if (wide) {
                    view.samples = std::span<const std::uint16_t>(broad);
                } else {
                    view.samples = std::span<const std::uint8_t>(narrow);
                }
                const Bytes png = encode_png(view, level);
                EXPECT_EQ(chunk_types(png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
                // Offset 24 is the signature, the IHDR length and type, then width and height: the
                // bit depth byte; 25 is colour type, 28 interlace.
                EXPECT_EQ(png[8 + 8 + 8], wide ? 16 : 8);  // bit depth
                EXPECT_EQ(png[8 + 8 + 9], color_types[li]);
                EXPECT_EQ(png[8 + 8 + 12], 0);  // not interlaced

                const DecodedImage back = decode_ok(png, DecodeMode::Unchanged);
                EXPECT_EQ(back.layout, layout);
                EXPECT_EQ(back.width, kWidth);
                EXPECT_EQ(back.height, kHeight);
                // Only layouts with an alpha channel should report transparency after the round
                // trip.
                EXPECT_EQ(back.transparency, layout == PixelLayout::GrayAlpha || layout == PixelLayout::Rgba);
                ASSERT_EQ(back.is_u16(), wide);
                if (wide) {
                    EXPECT_EQ(u16(back), broad);
                } else {
                    EXPECT_EQ(u8(back), narrow);
                }
            }
        }
    }
}

TEST(PngRoundTrip, SinglePixelAndSingleRowImages) {
    const std::pair<std::size_t, std::size_t> sizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}};
    for (const auto& [w, h] : sizes) {
        U8Samples rgb = photo_like<std::uint8_t>(w, h, 3, 5);
        // ImageView takes height before width, so the {1, 9} and {9, 1} pairs give a single column
        // and a single row.
        ImageView view{std::span<const std::uint8_t>(rgb), h, w, PixelLayout::Rgb};
        EXPECT_EQ(u8(decode_ok(encode_png(view, 6), DecodeMode::Unchanged)), rgb);
    }
}

TEST(PngEncode, SixteenBitGrayIsWrittenBigEndian) {
    const U16Samples samples{0x1234};
    ImageView view{std::span<const std::uint16_t>(samples), 1, 1, PixelLayout::Gray};
    const Bytes png = encode_png(view, 6);
    const Chunk ihdr = find_chunk(png, "IHDR");
    // ihdr.offset + 8 is the start of the IHDR data; bytes 8 and 9 there are depth and colour
    // type.
    EXPECT_EQ(png[ihdr.offset + 8 + 8], 16);
    EXPECT_EQ(png[ihdr.offset + 8 + 9], 0);
    const DecodedImage back = decode_ok(png, DecodeMode::Gray);
    ASSERT_TRUE(back.is_u16());
    EXPECT_EQ(u16(back), U16Samples{0x1234});
}

TEST(PngEncode, LevelZeroWritesOnlyStoredBlocks) {
    // 300 * 90 * 4 bytes plus 90 filter bytes is 108090, above the 65535 that one stored block can
    // hold.
    U8Samples rgba = photo_like<std::uint8_t>(300, 90, 4, 3);  // more than one 64 KiB stored block
    ImageView view{std::span<const std::uint8_t>(rgba), 90, 300, PixelLayout::Rgba};
    const Bytes png = encode_png(view, 0);
    const Chunk idat = find_chunk(png, "IDAT");
    const std::uint8_t* z = &png[idat.offset + 8];
    // The first zlib byte's low nibble is the compression method, 8 for deflate.
    ASSERT_EQ(z[0] & 0x0F, 8);  // deflate
    // The two zlib header bytes read as a big-endian number must be a multiple of 31.
    ASSERT_EQ(((z[0] << 8) | z[1]) % 31, 0);
    std::size_t pos = 2;
    int blocks = 0;
    bool final_block = false;
    while (!final_block) {
        // Each stored block header needs 5 bytes; reading past the IDAT data would mean the stream
        // is malformed.
        ASSERT_LT(pos + 5, idat.length);
        // Bit 0 marks the final block and bits 1 and 2 the block type, 0 for stored; stored blocks
        // end byte-aligned, so each header starts on a byte.
        final_block = z[pos] & 1;
        ASSERT_EQ((z[pos] >> 1) & 3, 0) << "block " << blocks << " is not stored";
        // LEN and NLEN are little-endian and NLEN must be the complement of LEN.
        const unsigned len = z[pos + 1] | (z[pos + 2] << 8);
        const unsigned nlen = z[pos + 3] | (z[pos + 4] << 8);
        ASSERT_EQ(len ^ 0xFFFFu, nlen);
        pos += 5 + len;
        ++blocks;
    }
    EXPECT_GT(blocks, 1);
    // After the last block exactly the 4-byte Adler-32 trailer must remain in the chunk.
    EXPECT_EQ(pos + 4, idat.length);  // the Adler-32 trailer ends the stream
    EXPECT_EQ(u8(decode_ok(png, DecodeMode::Unchanged)), rgba);
}

// Level 1 must beat stored output and level 9 must be no larger than level 1 on the smooth ramp.
TEST(PngEncode, HigherLevelsCompressSmoothImagesBetter) {
    U8Samples gray = photo_like<std::uint8_t>(200, 120, 1, 9);
    ImageView view{std::span<const std::uint8_t>(gray), 120, 200, PixelLayout::Gray};
    const std::size_t stored = encode_png(view, 0).size();
    const std::size_t fast = encode_png(view, 1).size();
    const std::size_t best = encode_png(view, 9).size();
    EXPECT_LT(fast, stored);
    EXPECT_LE(best, fast);
}

TEST(PngEncode, RefusedInputs) {
    const U8Samples cmyk(4, 0);
    ImageView view{std::span<const std::uint8_t>(cmyk), 1, 1, PixelLayout::Cmyk};
    auto result = augment::io::encode_image_view(view, ImageFormat::Png, 6);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, CodecErrorKind::InvalidInput);
    // The layout is refused before any pixel work.
    EXPECT_EQ(result.error().message, "PNG does not support CMYK pixels");

    const U8Samples gray(4, 0);
    ImageView ok_view{std::span<const std::uint8_t>(gray), 2, 2, PixelLayout::Gray};
    // Level 10 is one past the accepted 0 to 9 range.
    result = augment::io::encode_image_view(ok_view, ImageFormat::Png, 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, CodecErrorKind::InvalidInput);
    EXPECT_EQ(result.error().message, "PNG compression must be between 0 and 9");

    using augment::io::png_codec::encode_bytes;
    // 2^32 is one past the largest u32, the size limit the messages name.
    const std::size_t huge = std::size_t{1} << 32;
    struct Case {
        std::size_t width, height;
        std::uint8_t level;
        CodecErrorKind kind;
        const char* message;
    };
    const Case cases[] = {{huge, 1, 6, CodecErrorKind::Encode, "PNG width exceeds u32"},
                          {1, huge, 6, CodecErrorKind::Encode, "PNG height exceeds u32"},
                          {huge, huge, 10, CodecErrorKind::InvalidInput, "PNG compression must be between 0 and 9"}};
    for (const auto& c : cases) {
        auto bytes = encode_bytes(gray, c.width, c.height, 0, 8, c.level);
        ASSERT_FALSE(bytes.ok());
        EXPECT_EQ(bytes.error().kind, c.kind);
        EXPECT_EQ(bytes.error().message, c.message);
    }
    // A 3 by 3 request over only 4 samples is refused as an encode error.
    auto mismatch = encode_bytes(gray, 3, 3, 0, 8, 6);
    ASSERT_FALSE(mismatch.ok());
    EXPECT_EQ(mismatch.error().kind, CodecErrorKind::Encode);
}

// ---------------------------------------------------------------------------
// Filters: the candidate loop must match a plain per-byte reference exactly,
// on row lengths that are not multiples of any vector width.

int reference_paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

// Tries filter types 1 to 4 (Sub, Up, Average, Paeth) per byte and keeps the row with the smallest
// sum of bytes read as signed; type 0 is never a candidate here.
Bytes reference_filter(const Bytes& cur, const Bytes& prev, std::size_t bpp) {
    Bytes best;
    long best_sum = -1;
    for (int type = 1; type <= 4; ++type) {
        Bytes row(cur.size() + 1);
        row[0] = static_cast<std::uint8_t>(type);
        long sum = 0;
        for (std::size_t x = 0; x < cur.size(); ++x) {
            // Bytes left of the first pixel predict from zero, both in the current and previous
            // row.
            const int a = x >= bpp ? cur[x - bpp] : 0;
            const int b = prev[x];
            const int c = x >= bpp ? prev[x - bpp] : 0;
            // Average rounds down: a = 10, b = 0 predicts 5.
            const int pred = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : reference_paeth(a, b, c);
            const auto v = static_cast<std::uint8_t>(cur[x] - pred);
            row[x + 1] = v;
            // Bytes are summed as signed values, so 0xFF counts as 1, not 255.
            sum += std::abs(static_cast<int>(static_cast<std::int8_t>(v)));
        }
        // Strict less-than keeps the earlier type on a tie.
        if (best_sum < 0 || sum < best_sum) {
            best_sum = sum;
            best = row;
        }
    }
    return best;
}

TEST(PngFilter, MatchesScalarReferenceOnOddLengths) {
    std::mt19937 rng(42);
    for (std::size_t bpp : {1u, 2u, 3u, 4u, 6u, 8u}) {
        for (std::size_t pixels : {1u, 2u, 5u, 15u, 17u, 31u, 33u, 67u, 129u}) {
            const std::size_t n = pixels * bpp;
            for (int trial = 0; trial < 6; ++trial) {
                Bytes cur(n), prev(n);
                // Mix noisy and smooth rows so that every filter gets chosen.
                for (std::size_t x = 0; x < n; ++x) {
                    // Odd trials use noise; even trials use a ramp, and prev is either noise or
                    // cur + 1, so each filter type wins somewhere.
                    cur[x] = static_cast<std::uint8_t>(trial % 2 ? rng() : x * (trial + 1) + (rng() % 3));
                    prev[x] = static_cast<std::uint8_t>(trial % 3 ? rng() : cur[x] + 1);
                }
                // filter_row gets 4 * n scratch bytes, one candidate row per type, and writes the
                // type byte plus n filtered bytes.
                Bytes scratch(4 * n), out(n + 1);
                augment::io::png_codec::filter_row(cur.data(), prev.data(), n, bpp, scratch.data(), out.data());
                ASSERT_EQ(out, reference_filter(cur, prev, bpp)) << "bpp " << bpp << " n " << n;
            }
        }
    }
}

TEST(PngFilter, PicksTheSmallestCandidateWithTiesToTheEarlier) {
    struct Case {
        Bytes cur, prev;
        std::uint8_t type;
    };
    const Case cases[] = {
        {{10, 20, 30, 40}, {0, 0, 0, 0}, augment::io::png_codec::kFilterSub},  // Sub, Paeth tie at zero
        {{10, 20, 30, 40}, {7, 20, 30, 40}, augment::io::png_codec::kFilterUp},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, augment::io::png_codec::kFilterSub},  // all equal
        {{100, 150, 125, 138}, {200, 100, 150, 112}, augment::io::png_codec::kFilterAverage},
    };
    for (const auto& c : cases) {
        Bytes scratch(4 * c.cur.size()), out(c.cur.size() + 1);
        augment::io::png_codec::filter_row(c.cur.data(), c.prev.data(), c.cur.size(), 1, scratch.data(),
                                           out.data());
        EXPECT_EQ(out[0], c.type);
        EXPECT_EQ(out, reference_filter(c.cur, c.prev, 1));
    }
}

// ---------------------------------------------------------------------------

TEST(PngUnpack, SpreadsPackedRowsWithoutScaling) {
    using augment::io::png_codec::unpack_samples;
    struct Case {
        Bytes rows;
        std::size_t width, height;
        std::uint8_t depth;
        U8Samples expected;
    };
    // Samples are spread one per byte with their raw values: a 2-bit 3 stays 3, not 255.
    const Case cases[] = {
        {{0b10110000}, 4, 1, 1, {1, 0, 1, 1}},
        {{0b10100000, 0b01000000}, 3, 2, 1, {1, 0, 1, 0, 1, 0}},  // padding bits skipped
        {{0b11100100, 0b10000000}, 5, 1, 2, {3, 2, 1, 0, 2}},
        {{0xAB, 0xC0}, 3, 1, 4, {0xA, 0xB, 0xC}},
        {{1, 2, 3, 4}, 2, 2, 8, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        auto result = unpack_samples(c.rows.data(), c.rows.size(), c.width, c.height, c.depth);
        ASSERT_TRUE(result.ok()) << result.error().message;
        EXPECT_EQ(result.value(), c.expected);
    }
}

TEST(PngUnpack, RejectsInconsistentSizes) {
    using augment::io::png_codec::unpack_samples;
    const Bytes rows(4, 0);
    struct Case {
        std::size_t length, width, height;
        std::uint8_t depth;
        const char* message;
    };
    const Case cases[] = {
        {3, 4, 1, 8, "decoded PNG buffer has an invalid length"},
        {4, 9, 4, 1, "decoded PNG buffer has an invalid length"},
        {4, std::numeric_limits<std::size_t>::max(), 1, 1, "PNG row size overflow"},
        {4, std::numeric_limits<std::size_t>::max() / 2, 8, 4, "PNG buffer size overflow"},
    };
    for (const auto& c : cases) {
        auto result = unpack_samples(rows.data(), c.length, c.width, c.height, c.depth);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, CodecErrorKind::Decode);
        EXPECT_EQ(result.error().message, c.message);
    }
}

// ---------------------------------------------------------------------------

TEST(PngDecode, PackedGrayRawAndExpanded) {
    // 13 samples at depths 1, 2 or 4 never fill whole bytes, so each row ends in padding bits.
    constexpr std::uint32_t kWidth = 13, kHeight = 3;  // rows end in padding bits
    for (int depth : {1, 2, 4}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        // Values cycle through the full range of the depth; at depth 2, max is 3.
        const int max = (1 << depth) - 1;
        Bytes values(kWidth * kHeight);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint8_t>((i * 5 + 1) % (max + 1));
        for (bool interlaced : {false, true}) {
            PngSpec spec;
            spec.width = kWidth;
            spec.height = kHeight;
            spec.bit_depth = depth;
            spec.interlaced = interlaced;
            // The same rows are written both plain and Adam7-interlaced; the decoder must give
            // identical samples either way.
            spec.rows = pack(values, kWidth, kHeight, depth);
            const Bytes png = libpng_write(spec);

            // Unchanged returns raw sample values, not scaled to 8 bits.
            const DecodedImage raw = decode_ok(png, DecodeMode::Unchanged);
            EXPECT_EQ(raw.layout, PixelLayout::Gray);
            EXPECT_FALSE(raw.transparency);
            EXPECT_EQ(u8(raw), values);

            Bytes scaled(values.size());
            // Gray mode scales to the full 8-bit range: at depth 2 a value of 2 becomes 2 * 255 /
            // 3 = 170.
            for (std::size_t i = 0; i < values.size(); ++i) scaled[i] = static_cast<std::uint8_t>(values[i] * 255 / max);
            EXPECT_EQ(u8(decode_ok(png, DecodeMode::Gray)), scaled);
            Bytes rgb;
            for (auto v : scaled) rgb.insert(rgb.end(), {v, v, v});
            EXPECT_EQ(u8(decode_ok(png, DecodeMode::Rgb)), rgb);
        }
    }
}

TEST(PngDecode, PackedIndexedRawAndExpanded) {
    constexpr std::uint32_t kWidth = 11, kHeight = 2;
    for (int depth : {1, 2, 4, 8}) {
        for (bool with_trns : {false, true}) {
            SCOPED_TRACE("depth " + std::to_string(depth) + " tRNS " + std::to_string(with_trns));
            // Entries are 2, 4, 8 and 8 for depths 1, 2, 4 and 8, so every index fits the depth
            // and the palette.
            const int entries = 1 << std::min(depth, 3);
            PngSpec spec;
            spec.width = kWidth;
            spec.height = kHeight;
            spec.color_type = PNG_COLOR_TYPE_PALETTE;
            spec.bit_depth = depth;
            for (int i = 0; i < entries; ++i) {
                spec.palette.push_back(png_color{static_cast<png_byte>(30 * i), static_cast<png_byte>(200 - 20 * i),
                                                 static_cast<png_byte>(7 * i + 1)});
            }
            // Index 0 gets alpha 0 and index 1 alpha 128; higher indices keep 255.
            if (with_trns) spec.trns_alpha = {0, 128};  // entries past the list stay opaque
            Bytes indices(kWidth * kHeight);
            for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>((i * 3) % entries);
            // Depth 8 needs no packing: one index per byte is already the row format.
            spec.rows = depth == 8 ? indices : pack(indices, kWidth, kHeight, depth);
            const Bytes png = libpng_write(spec);

            // Unchanged keeps palette indices as one gray channel, and tRNS sets the transparency
            // flag without adding alpha.
            const DecodedImage raw = decode_ok(png, DecodeMode::Unchanged);
            EXPECT_EQ(raw.layout, PixelLayout::Gray);
            EXPECT_EQ(raw.transparency, with_trns);
            EXPECT_EQ(u8(raw), indices);

            Bytes rgb, rgba;
            for (auto i : indices) {
                const auto& c = spec.palette[i];
                rgb.insert(rgb.end(), {c.red, c.green, c.blue});
                // Mirrors the rule for short tRNS lists: indices past its end stay fully opaque.
                const std::uint8_t alpha = with_trns && i < spec.trns_alpha.size() ? spec.trns_alpha[i] : 255;
                rgba.insert(rgba.end(), {c.red, c.green, c.blue, alpha});
            }
            const DecodedImage colours = decode_ok(png, DecodeMode::Rgb);
            EXPECT_EQ(colours.layout, PixelLayout::Rgb);
            EXPECT_EQ(colours.transparency, with_trns);
            EXPECT_EQ(u8(colours), rgb);
            EXPECT_EQ(u8(decode_ok(png, DecodeMode::Rgba)), rgba);
        }
    }
}

TEST(PngDecode, GrayTransparencyBecomesAlpha) {
    for (int depth : {2, 8, 16}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        // With the transparent gray of 1, depth 2 scales 3 to 255 and 1 to 85, and 1 gets alpha 0
        // at every depth.
        const unsigned max = (1u << depth) - 1;
        const U16Samples values{0, 1, 2, 1, 3, 1};
        const std::uint16_t transparent = 1;
        PngSpec spec;
        spec.width = 3;
        spec.height = 2;
        spec.bit_depth = depth;
        spec.has_trns_color = true;
        spec.trns_color.gray = transparent;
        if (depth == 16) {
            spec.rows = be16(values);
        } else {
            Bytes narrow(values.begin(), values.end());
            // The six values fit in 2 bits, so depth 2 packs them and depth 8 stores them one per
            // byte.
            spec.rows = depth == 8 ? narrow : pack(narrow, 3, 2, depth);
        }
        const Bytes png = libpng_write(spec);
        const DecodedImage rgba = decode_ok(png, DecodeMode::Rgba);
        EXPECT_TRUE(rgba.transparency);
        ASSERT_EQ(rgba.is_u16(), depth == 16);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const unsigned full = depth == 16 ? 65535u : 255u;
            // Only 16-bit files keep their values in RGBA mode; narrower ones are scaled to 8
            // bits.
            const unsigned gray = depth == 16 ? values[i] : values[i] * 255u / max;
            const unsigned alpha = values[i] == transparent ? 0u : full;
            const unsigned got_gray = depth == 16 ? u16(rgba)[4 * i] : u8(rgba)[4 * i];
            const unsigned got_alpha = depth == 16 ? u16(rgba)[4 * i + 3] : u8(rgba)[4 * i + 3];
            EXPECT_EQ(got_gray, gray) << i;
            EXPECT_EQ(got_alpha, alpha) << i;
        }
        // Unchanged keeps one channel and reports the transparency.
        const DecodedImage raw = decode_ok(png, DecodeMode::Unchanged);
        EXPECT_EQ(raw.layout, PixelLayout::Gray);
        EXPECT_TRUE(raw.transparency);
    }
}

TEST(PngDecode, SixteenBitRgbKeepsFileValues) {
    // Values differ in high and low bytes, so a swapped byte order would show up.
    const U16Samples values{0x0102, 0xA0B0, 0xFFFF, 0, 0x8000, 0x1234};
    PngSpec spec;
    spec.width = 2;
    spec.height = 1;
    spec.color_type = PNG_COLOR_TYPE_RGB;
    spec.bit_depth = 16;
    spec.rows = be16(values);
    const Bytes png = libpng_write(spec);
    // Both RGB and Unchanged keep 16-bit samples in the file's order and value.
    for (auto mode : {DecodeMode::Rgb, DecodeMode::Unchanged}) {
        const DecodedImage image = decode_ok(png, mode);
        EXPECT_EQ(image.layout, PixelLayout::Rgb);
        ASSERT_TRUE(image.is_u16());
        EXPECT_EQ(u16(image), values);
    }
}

TEST(PngDecode, RgbTransparencyIsReportedAndExpanded) {
    PngSpec spec;
    spec.width = 2;
    spec.height = 1;
    spec.color_type = PNG_COLOR_TYPE_RGB;
    // The second pixel equals the tRNS colour, so only it becomes transparent in RGBA mode.
    spec.rows = {1, 2, 3, 9, 9, 9};
    spec.has_trns_color = true;
    spec.trns_color.red = 9;
    spec.trns_color.green = 9;
    spec.trns_color.blue = 9;
    const Bytes png = libpng_write(spec);
    const DecodedImage raw = decode_ok(png, DecodeMode::Unchanged);
    EXPECT_EQ(raw.layout, PixelLayout::Rgb);
    EXPECT_TRUE(raw.transparency);
    EXPECT_EQ(u8(decode_ok(png, DecodeMode::Rgba)), (Bytes{1, 2, 3, 255, 9, 9, 9, 0}));
}

TEST(PngDecode, InterlacedColourImages) {
    constexpr std::uint32_t kWidth = 19, kHeight = 11;
    for (int depth : {8, 16}) {
        U16Samples values = photo_like<std::uint16_t>(kWidth, kHeight, 4, 8);
        PngSpec spec;
        spec.width = kWidth;
        spec.height = kHeight;
        spec.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
        spec.bit_depth = depth;
        spec.interlaced = true;
        if (depth == 16) {
            spec.rows = be16(values);
        } else {
            // The 8-bit file takes the high byte of each generated sample, and its decoded samples
            // must equal these rows.
            for (auto v : values) spec.rows.push_back(static_cast<std::uint8_t>(v >> 8));
        }
        const DecodedImage image = decode_ok(libpng_write(spec), DecodeMode::Unchanged);
        EXPECT_EQ(image.layout, PixelLayout::Rgba);
        if (depth == 16) {
            EXPECT_EQ(u16(image), values);
        } else {
            EXPECT_EQ(u8(image), spec.rows);
        }
    }
}

Bytes small_rgb_png() {
    U8Samples rgb = photo_like<std::uint8_t>(16, 8, 3, 11);
    ImageView view{std::span<const std::uint8_t>(rgb), 8, 16, PixelLayout::Rgb};
    return encode_png(view, 6);
}

TEST(PngDecode, ChecksumsOfCriticalAndAncillaryChunks) {
    const Bytes good = small_rgb_png();
    // Reference pixels come from the intact file; each variant below must decode to them or fail.
    const U8Samples expected = u8(decode_ok(good, DecodeMode::Rgb));

    // Wrong Adler-32 in an otherwise intact stream (IDAT CRC kept valid).
    Bytes adler = good;
    const Chunk idat = find_chunk(adler, "IDAT");
    // The last IDAT data byte belongs to the Adler-32 trailer of the zlib stream.
    adler[idat.offset + 8 + idat.length - 1] ^= 0x5A;
    // The chunk CRC is recomputed so only the Adler-32 is wrong; the decode still matches.
    fix_crc(adler, idat);
    EXPECT_EQ(u8(decode_ok(adler, DecodeMode::Rgb)), expected);

    // A damaged ancillary chunk is skipped.
    const Bytes text = insert_after_ihdr(good, make_chunk("tEXt", {'k', 0, 'v'}, false));
    EXPECT_EQ(u8(decode_ok(text, DecodeMode::Rgb)), expected);

    // Damaged critical chunks fail with the decoder's CRC error.
    for (const char* type : {"IHDR", "IDAT"}) {
        Bytes bad = good;
        const Chunk chunk = find_chunk(bad, type);
        // offset + 8 + length is the first CRC byte; one flipped bit breaks the checksum of a
        // critical chunk.
        bad[chunk.offset + 8 + chunk.length] ^= 0x01;
        for (auto mode : {DecodeMode::Unchanged, DecodeMode::Rgb}) {
            auto result = decode(bad, mode);
            ASSERT_FALSE(result.ok()) << type;
            EXPECT_EQ(result.error().kind, CodecErrorKind::Decode);
            EXPECT_NE(result.error().message.find("CRC"), std::string::npos) << result.error().message;
        }
    }
}

// An acTL chunk is inserted both into an encoded RGB file and a 1-bit gray file from libpng.
TEST(PngDecode, AnimatedFilesFailInEveryMode) {
    const Bytes actl{0, 0, 0, 1, 0, 0, 0, 0};
    const Bytes apng = insert_after_ihdr(small_rgb_png(), make_chunk("acTL", actl));
    PngSpec gray;
    gray.width = 8;
    gray.height = 1;
    gray.bit_depth = 1;
    gray.rows = {0xAA};
    const Bytes apng_gray = insert_after_ihdr(libpng_write(gray), make_chunk("acTL", actl));
    for (const Bytes* file : {&apng, &apng_gray}) {
        for (auto mode : {DecodeMode::Unchanged, DecodeMode::Gray, DecodeMode::Rgb, DecodeMode::Rgba}) {
            auto result = decode(*file, mode);
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().kind, CodecErrorKind::Unsupported);
            // The same error and message come back in all four modes, including Unchanged.
            EXPECT_EQ(result.error().message, "animated PNG is not supported");
        }
    }
    // A damaged animation chunk is an ancillary chunk with a bad CRC: skipped.
    const Bytes damaged = insert_after_ihdr(small_rgb_png(), make_chunk("acTL", actl, false));
    // With a bad CRC the acTL chunk is dropped like any ancillary chunk, so the file is a plain
    // image.
    EXPECT_TRUE(decode(damaged, DecodeMode::Rgb).ok());
}

TEST(PngDecode, LimitsAreCheckedBeforeAnyPixelData) {
    struct Case {
        std::uint32_t width, height;
        std::uint8_t depth, color_type;
        DecodeMode mode;
        std::optional<std::uint64_t> max_pixels;
        CodecErrorKind kind;
        std::string message;
    };
    // Used where no pixel limit is configured and only the memory-based refusal can apply.
    const std::string too_large = "decoded image exceeds the supported memory limit";
    const Case cases[] = {
        {5000, 5000, 8, 2, DecodeMode::Rgb, 10000000, CodecErrorKind::LimitExceeded,
         "image has 25000000 pixels, exceeding the configured limit"},
        {5000, 5000, 1, 0, DecodeMode::Unchanged, 10000000, CodecErrorKind::LimitExceeded,
         "image has 25000000 pixels, exceeding the configured limit"},
        {100000, 100000, 8, 2, DecodeMode::Rgb, std::nullopt, CodecErrorKind::LimitExceeded, too_large},
        {100000, 100000, 1, 0, DecodeMode::Unchanged, std::nullopt, CodecErrorKind::LimitExceeded, too_large},
        {100000, 100000, 8, 3, DecodeMode::Gray, std::nullopt, CodecErrorKind::LimitExceeded, too_large},
        {0x7fffffff, 1, 16, 6, DecodeMode::Unchanged, std::nullopt, CodecErrorKind::LimitExceeded, too_large},
        {16384, 16385, 8, 6, DecodeMode::Unchanged, std::nullopt, CodecErrorKind::LimitExceeded, too_large},
    };
    for (const auto& c : cases) {
        // The stub image data cannot decode to these sizes, so the expected limit messages show
        // the checks run first.
        Bytes png = header_only_png(c.width, c.height, c.depth, c.color_type);
        // An indexed header needs a PLTE chunk before the image data, so one black entry is added.
        if (c.color_type == 3) {
            png = insert_after_ihdr(png, make_chunk("PLTE", {0, 0, 0}));
        }
        auto result = decode(png, c.mode, c.max_pixels);
        ASSERT_FALSE(result.ok()) << c.width;
        EXPECT_EQ(result.error().kind, c.kind);
        EXPECT_EQ(result.error().message, c.message);
    }
}

TEST(PngDecode, BrokenFilesFailWithTheDecoderMessage) {
    const Bytes good = small_rgb_png();
    const Chunk idat = find_chunk(good, "IDAT");
    // Cuts the file in the middle of the IDAT data, so the zlib stream and the chunk both end
    // early.
    const Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(idat.offset + 8 + idat.length / 2));
    Bytes garbage(augment::io::png_codec::kSignature, augment::io::png_codec::kSignature + 8);
    // After the signature, bytes of 0x33 read as a chunk with a nonsense length and type.
    garbage.insert(garbage.end(), 40, 0x33);
    for (const Bytes* file : {&truncated, static_cast<const Bytes*>(&garbage)}) {
        auto result = decode(*file, DecodeMode::Rgb);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, CodecErrorKind::Decode);
        EXPECT_FALSE(result.error().message.empty());
    }
}

// Regression: a few bytes announcing a huge text chunk made libpng allocate
// the announced size (1 GiB) before finding the data missing. Such chunks are
// now skipped unread: present ones, however large, leave the samples alone;
// missing data fails as a truncated file.
TEST(PngDecode, AncillaryChunksAreSkippedUnread) {
    const Bytes good = small_rgb_png();
    const U8Samples expected = u8(decode_ok(good, DecodeMode::Rgb));

    Bytes text{'k', 0};
    // A present 9,000,000-byte text chunk is skipped and leaves the pixels unchanged.
    text.resize(9'000'000, 'v');
    EXPECT_EQ(u8(decode_ok(insert_after_ihdr(good, make_chunk("tEXt", text)), DecodeMode::Rgb)), expected);
    // A known ancillary chunk with zero data also leaves the pixels unchanged.
    EXPECT_EQ(u8(decode_ok(insert_after_ihdr(good, make_chunk("gAMA", {0, 0, 0, 0})), DecodeMode::Rgb)), expected);

    for (const char* type : {"tEXt", "iTXt", "zTXt", "iCCP", "sPLT", "pCAL", "sCAL", "eXIf"}) {
        // Only the declared length is large; the data itself is absent.
        Bytes huge = make_chunk(type, {'k', 0});
        // Only the length field is patched, after the CRC, so the declared length covers far more
        // than the file holds.
        put_be32(huge.data(), 0x3fffffffu);
        // The file ends after the signature, IHDR and this chunk, so its data and any image data
        // are missing.
        Bytes bomb(good.begin(), good.begin() + 8 + 25);
        bomb.insert(bomb.end(), huge.begin(), huge.end());
        auto result = decode(bomb, DecodeMode::Rgb);
        ASSERT_FALSE(result.ok()) << type;
        EXPECT_EQ(result.error().kind, CodecErrorKind::Decode);
        EXPECT_EQ(result.error().message, "PNG data is truncated") << type;
    }
}

TEST(PngDecode, ManyImageDataChunks) {
    U16Samples values = photo_like<std::uint16_t>(40, 30, 3, 4);
    PngSpec spec;
    spec.width = 40;
    spec.height = 30;
    spec.color_type = PNG_COLOR_TYPE_RGB;
    spec.bit_depth = 16;
    spec.rows = be16(values);
    Bytes png = libpng_write(spec);
    // Split the stream into many small IDAT chunks.
    const Chunk idat = find_chunk(png, "IDAT");
    // Copies the zlib stream out of the single IDAT chunk written by libpng.
    const Bytes stream(png.begin() + static_cast<std::ptrdiff_t>(idat.offset + 8),
                       png.begin() + static_cast<std::ptrdiff_t>(idat.offset + 8 + idat.length));
    // Keeps every byte before the IDAT chunk, then appends the stream as 100-byte IDAT chunks; the
    // last one may be shorter.
    Bytes split(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(idat.offset));
    for (std::size_t pos = 0; pos < stream.size(); pos += 100) {
        const Bytes part(stream.begin() + static_cast<std::ptrdiff_t>(pos),
                         stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), pos + 100)));
        const Bytes chunk = make_chunk("IDAT", part);
        split.insert(split.end(), chunk.begin(), chunk.end());
    }
    // offset + 12 + length is the first byte after the original IDAT chunk, so the remaining
    // chunks follow unchanged.
    split.insert(split.end(), png.begin() + static_cast<std::ptrdiff_t>(idat.offset + 12 + idat.length), png.end());
    EXPECT_EQ(u16(decode_ok(split, DecodeMode::Rgb)), values);
}

}  // namespace
