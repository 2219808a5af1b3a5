// JPEG decoding and encoding: layouts, CMYK, the progressive scan limit,
// library failures, instance reuse and per-thread instances.
#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "buffer_compare.hpp"
#include "codec.hpp"
#include "jpeg.hpp"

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

// Test files written with libjpeg directly: CMYK/YCCK files and progressive
// files with a chosen number of scans, which the encoder under test never makes.
struct JpegSpec {
    // Components must match in_space, and pixels hold width * height * components bytes in
    // row-major order.
    int width = 8;
    int height = 8;
    int components = 1;
    J_COLOR_SPACE in_space = JCS_GRAYSCALE;
    // file_space may differ from in_space, and libjpeg converts between them while compressing,
    // for example CMYK input stored as YCCK.
    J_COLOR_SPACE file_space = JCS_GRAYSCALE;
    Bytes pixels;
    std::vector<jpeg_scan_info> scans;  // empty: baseline
};

// Compresses spec into a malloc'd memory buffer and copies it out. No custom error_exit is
// installed, so a libjpeg error ends the process instead of returning.
Bytes libjpeg_write(const JpegSpec& spec) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(spec.width);
    cinfo.image_height = static_cast<JDIMENSION>(spec.height);
    cinfo.input_components = spec.components;
    cinfo.in_color_space = spec.in_space;
    // jpeg_set_defaults reads in_color_space, so that must be set first; jpeg_set_colorspace then
    // rebuilds the component table, which is why the sampling factors are overwritten only
    // afterwards.
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, spec.file_space);
    for (int c = 0; c < cinfo.num_components; ++c) {  // no chroma subsampling
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    // Quality 100 with baseline forced to TRUE keeps the quantisation tables within 8-bit entries.
    jpeg_set_quality(&cinfo, 100, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    if (!spec.scans.empty()) {
        // scan_info points into spec.scans, which must stay alive until compression finishes.
        cinfo.scan_info = spec.scans.data();
        cinfo.num_scans = static_cast<int>(spec.scans.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(spec.width) * spec.components;
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg's row type is non-const, although rows are only read.
        JSAMPROW row = const_cast<JSAMPROW>(spec.pixels.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// A gray progressive file with exactly `count` scans (count >= 66): the DC
// scan, one first-pass scan per AC coefficient, then refinement scans.
Bytes progressive_gray(int count) {
    JpegSpec spec;
    spec.width = 24;
    spec.height = 16;
    for (int y = 0; y < spec.height; ++y) {
        for (int x = 0; x < spec.width; ++x) spec.pixels.push_back(static_cast<std::uint8_t>(x * 9 + y * 5));
    }
    auto scan = [](int ss, int se, int ah, int al) {
        jpeg_scan_info s{};
        s.comps_in_scan = 1;
        s.component_index[0] = 0;
        s.Ss = ss;
        s.Se = se;
        s.Ah = ah;
        s.Al = al;
        return s;
    };
    spec.scans.push_back(scan(0, 0, 0, 0));
    for (int k = 1; k <= 63; ++k) spec.scans.push_back(scan(k, k, 0, 1));
    // Scans total 1 DC + 63 AC first passes + singles + 1 refinements = count. For count 100,
    // singles is 35: coefficients 1..35 are refined one by one and 36..63 in a final scan. The
    // first passes drop the low bit (Al = 1) and the refinements restore it (Ah = 1).
    const int singles = count - 65;  // refinements of coefficients 1..singles, then one for the rest
    for (int k = 1; k <= singles; ++k) spec.scans.push_back(scan(k, k, 1, 0));
    spec.scans.push_back(scan(singles + 1, 63, 1, 0));
    EXPECT_EQ(static_cast<int>(spec.scans.size()), count);
    return libjpeg_write(spec);
}

// Counts FF followed by the marker byte anywhere in the file. Entropy-coded data stuffs every FF
// with 00, so scan data cannot produce a false SOF or SOS match.
int count_markers(const Bytes& jpeg, std::uint8_t marker) {
    int count = 0;
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) ++count;
    }
    return count;
}

augment::io::CodecResult<DecodedImage> decode(const Bytes& data, DecodeMode mode,
                                              std::optional<std::uint64_t> max_pixels = std::nullopt) {
    DecodeOptions options;
    options.mode = mode;
    options.max_pixels = max_pixels;
    return augment::io::decode_image(data, options);
}

const U8Samples& u8(const DecodedImage& image) { return std::get<U8Samples>(image.samples); }

// On failure the error is recorded and an empty buffer returned, so later comparisons fail instead
// of crashing.
Bytes encode_jpeg(const U8Samples& samples, std::size_t width, std::size_t height, PixelLayout layout,
                  std::uint8_t quality) {
    ImageView view{std::span<const std::uint8_t>(samples), height, width, layout};
    auto result = augment::io::encode_image_view(view, ImageFormat::Jpeg, quality);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? result.take() : Bytes{};
}

// The sample value depends on i / channels, so neighbouring pixels change smoothly while the
// channels of one pixel stay close.
U8Samples gradient(std::size_t width, std::size_t height, std::size_t channels) {
    U8Samples out(width * height * channels);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>((i * 7) / channels);
    return out;
}

TEST(JpegEncode, RgbIsBaselineWithChromaSubsampling) {
    const U8Samples rgb = gradient(2, 2, 3);
    const Bytes jpeg = encode_jpeg(rgb, 2, 2, PixelLayout::Rgb, 95);
    EXPECT_EQ(count_markers(jpeg, 0xC0), 1);  // baseline frame
    EXPECT_EQ(count_markers(jpeg, 0xC2), 0);  // no progressive frame
    EXPECT_EQ(count_markers(jpeg, 0xDA), 1);  // one scan
    // SOF0: length(2) precision(1) height(2) width(2) components(1) then id, sampling, table.
    std::size_t sof = 0;
    // The scan keeps the last SOF0 found; the marker count above has already shown there is
    // exactly one.
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) sof = i + 2;
    }
    ASSERT_EQ(jpeg[sof + 7], 3);
    EXPECT_EQ(jpeg[sof + 9], 0x22);   // luma 2x2
    EXPECT_EQ(jpeg[sof + 12], 0x11);  // chroma 1x1: 4:2:0
    EXPECT_EQ(jpeg[sof + 15], 0x11);

    auto back = decode(jpeg, DecodeMode::Unchanged);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value().layout, PixelLayout::Rgb);
    EXPECT_EQ(back.value().width, 2u);
    EXPECT_FALSE(back.value().transparency);
}

TEST(JpegEncode, GrayRoundTripIsCloseAndSingleComponent) {
    const U8Samples gray = gradient(33, 17, 1);
    const Bytes jpeg = encode_jpeg(gray, 33, 17, PixelLayout::Gray, 100);
    auto back = decode(jpeg, DecodeMode::Unchanged);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value().layout, PixelLayout::Gray);
    ASSERT_EQ(u8(back.value()).size(), gray.size());
    // Quality 100 keeps every gray sample within 2 of the input.
    for (std::size_t i = 0; i < gray.size(); ++i) EXPECT_NEAR(u8(back.value())[i], gray[i], 2) << i;
}

// The order of checks is quality first, then sample width, then alpha, then CMYK. The first row
// fails on quality 0 even though it is also 16-bit RGBA, and 101 is refused on a CMYK view before
// CMYK is reached.
TEST(JpegEncode, RefusedInputsInOrder) {
    const U8Samples rgba(4, 0), gray_alpha(2, 0), cmyk(4, 0);
    const U16Samples wide_rgba(4, 0);
    struct Case {
        ImageView view;
        std::uint8_t quality;
        CodecErrorKind kind;
        const char* message;
    };
    const char* kQuality = "JPEG quality must be between 1 and 100";
    const Case cases[] = {
        {{std::span<const std::uint16_t>(wide_rgba), 1, 1, PixelLayout::Rgba}, 0, CodecErrorKind::InvalidInput,
         kQuality},
        {{std::span<const std::uint8_t>(cmyk), 1, 1, PixelLayout::Cmyk}, 101, CodecErrorKind::InvalidInput, kQuality},
        {{std::span<const std::uint16_t>(wide_rgba), 1, 1, PixelLayout::Rgba}, 95, CodecErrorKind::InvalidInput,
         "JPEG encoding requires uint8 pixels"},
        {{std::span<const std::uint8_t>(rgba), 1, 1, PixelLayout::Rgba}, 95, CodecErrorKind::InvalidInput,
         "JPEG does not support alpha channels"},
        {{std::span<const std::uint8_t>(gray_alpha), 1, 1, PixelLayout::GrayAlpha}, 95,
         CodecErrorKind::InvalidInput, "JPEG does not support alpha channels"},
        {{std::span<const std::uint8_t>(cmyk), 1, 1, PixelLayout::Cmyk}, 95, CodecErrorKind::Unsupported,
         "CMYK JPEG encoding is not supported"},
    };
    for (const auto& c : cases) {
        auto result = augment::io::encode_image_view(c.view, ImageFormat::Jpeg, c.quality);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, c.kind);
        EXPECT_EQ(result.error().message, c.message);
    }
}

// A new thread encodes first with fresh per-thread state, giving the reference bytes. The main
// thread then encodes with a different layout and quality before each compared call, so any
// setting left over from a previous call would change the output bytes.
TEST(JpegEncode, SettingsDoNotCarryOverBetweenCalls) {
    const U8Samples rgb = gradient(40, 24, 3);
    const U8Samples gray = gradient(40, 24, 1);
    Bytes fresh_rgb, fresh_gray;
    std::thread([&] {
        fresh_rgb = encode_jpeg(rgb, 40, 24, PixelLayout::Rgb, 90);
        fresh_gray = encode_jpeg(gray, 40, 24, PixelLayout::Gray, 90);
    }).join();
    // The same thread instance, used with other settings first.
    encode_jpeg(rgb, 40, 24, PixelLayout::Rgb, 10);
    EXPECT_EQ(encode_jpeg(gray, 40, 24, PixelLayout::Gray, 90), fresh_gray);
    encode_jpeg(gray, 40, 24, PixelLayout::Gray, 20);
    EXPECT_EQ(encode_jpeg(rgb, 40, 24, PixelLayout::Rgb, 90), fresh_rgb);
}

// Four threads each encode and decode 20 times at once. Every thread's last output must equal the
// bytes encoded on the main thread, so concurrent use neither corrupts nor changes the output.
TEST(JpegEncode, ThreadsEncodeAndDecodeAtTheSameTime) {
    const U8Samples rgb = gradient(64, 48, 3);
    const Bytes expected = encode_jpeg(rgb, 64, 48, PixelLayout::Rgb, 95);
    constexpr int kThreads = 4;
    std::vector<Bytes> encoded(kThreads);
    std::vector<bool> decoded(kThreads, false);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                encoded[t] = encode_jpeg(rgb, 64, 48, PixelLayout::Rgb, 95);
                decoded[t] = decode(encoded[t], DecodeMode::Rgb).ok();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(encoded[t], expected);
        EXPECT_TRUE(decoded[t]);
    }
}

// Flat 8x8 blocks survive quality 100 exactly, so the stored values can be compared.
TEST(JpegDecode, CmykIsDeliveredAsInkAndConvertsToRgb) {
    const std::uint8_t inks[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 255}, {128, 0, 0, 0}, {255, 128, 64, 32}};
    const std::uint8_t rgb[4][3] = {{255, 255, 255}, {0, 0, 0}, {127, 255, 255}, {0, 111, 167}};
    JpegSpec spec;
    spec.width = 32;
    spec.height = 8;
    spec.components = 4;
    spec.in_space = JCS_CMYK;
    spec.file_space = JCS_CMYK;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 32; ++x) {
            // Stored inverted, as Adobe applications write CMYK.
            for (int c = 0; c < 4; ++c) spec.pixels.push_back(static_cast<std::uint8_t>(255 - inks[x / 8][c]));
        }
    }
    const Bytes cmyk_file = libjpeg_write(spec);
    spec.file_space = JCS_YCCK;
    const Bytes ycck_file = libjpeg_write(spec);

    // The plain CMYK file must match exactly because the blocks are flat, while YCCK adds a colour
    // transform and is allowed 2 levels.
    for (const Bytes* file : {&cmyk_file, &ycck_file}) {
        const int tolerance = file == &cmyk_file ? 0 : 2;
        // Unchanged hands back the ink values un-inverted, equal to inks, and RGB gives the same
        // ink-scaled values as DecodedImage::convert.
        auto ink = decode(*file, DecodeMode::Unchanged);
        ASSERT_TRUE(ink.ok()) << ink.error().message;
        EXPECT_EQ(ink.value().layout, PixelLayout::Cmyk);
        EXPECT_FALSE(ink.value().transparency);
        auto colour = decode(*file, DecodeMode::Rgb);
        ASSERT_TRUE(colour.ok());
        EXPECT_EQ(colour.value().layout, PixelLayout::Rgb);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 32; ++x) {
                const std::size_t p = static_cast<std::size_t>(y) * 32 + x;
                for (int c = 0; c < 4; ++c) EXPECT_NEAR(u8(ink.value())[p * 4 + c], inks[x / 8][c], tolerance);
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(u8(colour.value())[p * 3 + c], rgb[x / 8][c], tolerance);
            }
        }
    }
}

TEST(JpegDecode, ProgressiveScanLimit) {
    // At exactly kScanLimit scans (100 SOS markers) the file still decodes.
    const Bytes at_limit = progressive_gray(augment::io::jpeg::kScanLimit);
    EXPECT_EQ(count_markers(at_limit, 0xDA), 100);
    auto ok = decode(at_limit, DecodeMode::Gray);
    ASSERT_TRUE(ok.ok()) << ok.error().message;
    EXPECT_EQ(ok.value().width, 24u);

    // Both 101 and 120 scans are refused with the same Decode error, whether the file is decoded
    // Unchanged or converted to RGB.
    for (int scans : {101, 120}) {
        const Bytes over = progressive_gray(scans);
        EXPECT_EQ(count_markers(over, 0xDA), scans);
        for (auto mode : {DecodeMode::Unchanged, DecodeMode::Rgb}) {
            auto result = decode(over, mode);
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().kind, CodecErrorKind::Decode);
            EXPECT_EQ(result.error().message, "TurboJPEG error: Progressive JPEG image has more than 100 scans");
        }
    }
    // The instance stays usable after the refusal.
    EXPECT_TRUE(decode(at_limit, DecodeMode::Rgb).ok());
}

TEST(JpegDecode, CorruptDataFailsAndTheInstanceRecovers) {
    const U8Samples rgb = gradient(48, 32, 3);
    const Bytes good = encode_jpeg(rgb, 48, 32, PixelLayout::Rgb, 90);
    // Three failures: bytes after a valid SOI that form no marker, a lone SOI, and the first two
    // thirds of a good file. After each, the good file must decode again on the same thread.
    const Bytes garbage{0xFF, 0xD8, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    const Bytes soi_only{0xFF, 0xD8};
    const Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() * 2 / 3));
    for (const Bytes* file : {&garbage, &soi_only, &truncated}) {
        auto result = decode(*file, DecodeMode::Rgb);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, CodecErrorKind::Decode);
        // Library failures carry the "TurboJPEG error: " prefix followed by a non-empty library
        // message.
        EXPECT_EQ(result.error().message.rfind("TurboJPEG error: ", 0), 0u) << result.error().message;
        EXPECT_GT(result.error().message.size(), std::string("TurboJPEG error: ").size());
        auto again = decode(good, DecodeMode::Rgb);
        ASSERT_TRUE(again.ok()) << again.error().message;
        EXPECT_EQ(again.value().width, 48u);
    }
}

// The file has 64 * 32 = 2048 pixels, so the limit is inclusive. A limit of 2047 is refused as
// LimitExceeded before decoding begins.
TEST(JpegDecode, LimitsComeBeforeDecoding) {
    const U8Samples rgb = gradient(64, 32, 3);
    const Bytes jpeg = encode_jpeg(rgb, 64, 32, PixelLayout::Rgb, 90);
    EXPECT_TRUE(decode(jpeg, DecodeMode::Rgb, 2048).ok());
    auto result = decode(jpeg, DecodeMode::Rgb, 2047);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, CodecErrorKind::LimitExceeded);
    EXPECT_EQ(result.error().message, "image has 2048 pixels, exceeding the configured limit");
    EXPECT_TRUE(decode(jpeg, DecodeMode::Rgb).ok());  // the instance was left usable
}

// Decoding straight into each mode must give the same bytes as decoding to RGB and then
// converting, and Unchanged keeps an RGB file as Rgb.
TEST(JpegDecode, ModesOfAnRgbFile) {
    const U8Samples rgb = gradient(16, 16, 3);
    const Bytes jpeg = encode_jpeg(rgb, 16, 16, PixelLayout::Rgb, 95);
    auto colour = decode(jpeg, DecodeMode::Rgb);
    ASSERT_TRUE(colour.ok());
    const struct {
        DecodeMode mode;
        PixelLayout layout;
    } cases[] = {{DecodeMode::Gray, PixelLayout::Gray},
                 {DecodeMode::Rgba, PixelLayout::Rgba},
                 {DecodeMode::Unchanged, PixelLayout::Rgb}};
    for (const auto& c : cases) {
        auto image = decode(jpeg, c.mode);
        ASSERT_TRUE(image.ok());
        EXPECT_EQ(image.value().layout, c.layout);
        auto expected = DecodedImage::convert(colour.value(), c.mode);
        ASSERT_TRUE(expected.ok());
        EXPECT_EQ(u8(image.value()), u8(expected.value()));
    }
}

}  // namespace
