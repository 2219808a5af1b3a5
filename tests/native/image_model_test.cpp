// Layout conversion and raster limits of the codec boundary.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "codec.hpp"
#include "model.hpp"

namespace {

using augment::io::CodecErrorKind;
using augment::io::DecodedImage;
using augment::io::DecodeMode;
using augment::io::ImageView;
using augment::io::PixelLayout;
using augment::io::U16Samples;
using augment::io::U8Samples;

// Shared by every byte-limit failure below: validate_dimensions, ImageView::validate and
// output_too_large all report this exact text.
constexpr const char* kTooLarge = "decoded image exceeds the supported memory limit";

// Builds an 8-bit image and derives the height from the sample count, so 16 RGBA samples at width
// 2 give 16 / (2 * 4) = 2 rows. Integer division drops any partial row, and callers always pass a
// positive width.
DecodedImage u8_image(PixelLayout layout, std::size_t width, std::vector<std::uint8_t> samples) {
    DecodedImage image;
    image.width = width;
    image.height = samples.size() / (width * augment::io::channels(layout));
    image.layout = layout;
    image.samples = U8Samples(samples.begin(), samples.end());
    return image;
}

// Wraps one pixel (width 1) so each conversion case can be written as a short sample list, and
// returns the converted samples as a plain vector for direct comparison; it reads the result as
// 8-bit samples.
std::vector<std::uint8_t> convert_u8(PixelLayout from, std::vector<std::uint8_t> pixel, DecodeMode mode) {
    auto result = DecodedImage::convert(u8_image(from, 1, std::move(pixel)), mode);
    EXPECT_TRUE(result.ok()) << result.error().message;
    const auto& samples = std::get<U8Samples>(result.value().samples);
    return {samples.begin(), samples.end()};
}

// The expected grays agree with rounding 0.299 R + 0.587 G + 0.114 B, for example pure green gives
// 255 * 0.587 = 149.7, stored as 150, and (10, 20, 30) gives 18.15, stored as 18.
TEST(ImageModelConvert, RgbToGrayUsesIntegerLuma) {
    struct Case {
        std::vector<std::uint8_t> rgb;
        std::uint8_t gray;
    };
    const Case cases[] = {{{255, 0, 0}, 76}, {{0, 255, 0}, 150}, {{0, 0, 255}, 29}, {{255, 255, 255}, 255},
                          {{10, 20, 30}, 18}, {{0, 0, 0}, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(convert_u8(PixelLayout::Rgb, c.rgb, DecodeMode::Gray), std::vector<std::uint8_t>{c.gray});
    }
}

// The expected RGB agrees with (255 - ink) * (255 - K) / 255 truncated: for (255, 128, 64, 32)
// green is 127 * 223 / 255 = 111.06, giving 111, and blue is 191 * 223 / 255 = 167.03, giving 167.
TEST(ImageModelConvert, CmykToRgbScalesByBlackInk) {
    struct Case {
        std::vector<std::uint8_t> cmyk;
        std::vector<std::uint8_t> rgb;
    };
    const Case cases[] = {{{0, 0, 0, 0}, {255, 255, 255}},
                          {{0, 0, 0, 255}, {0, 0, 0}},
                          {{128, 0, 0, 0}, {127, 255, 255}},
                          {{255, 128, 64, 32}, {0, 111, 167}}};
    for (const auto& c : cases) {
        EXPECT_EQ(convert_u8(PixelLayout::Cmyk, c.cmyk, DecodeMode::Rgb), c.rgb);
        // RGBA output is the same colour with an opaque alpha of 255 appended.
        auto rgba = c.rgb;
        rgba.push_back(255);
        EXPECT_EQ(convert_u8(PixelLayout::Cmyk, c.cmyk, DecodeMode::Rgba), rgba);
    }
}

// The CMYK-to-gray row goes through the ink-scaled RGB (0, 111, 167) from the previous test, whose
// luma 65.2 + 19.0 rounds to 84. The RGBA-to-gray row ignores alpha 0 and gives the same 18 as
// opaque (10, 20, 30).
TEST(ImageModelConvert, EveryLayoutPairOnEightBitSamples) {
    struct Case {
        PixelLayout from;
        std::vector<std::uint8_t> pixel;
        DecodeMode mode;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        {PixelLayout::Gray, {90}, DecodeMode::Rgb, {90, 90, 90}},
        {PixelLayout::Gray, {90}, DecodeMode::Rgba, {90, 90, 90, 255}},
        {PixelLayout::GrayAlpha, {100, 7}, DecodeMode::Rgb, {100, 100, 100}},  // alpha dropped, not blended
        {PixelLayout::GrayAlpha, {100, 7}, DecodeMode::Rgba, {100, 100, 100, 7}},
        {PixelLayout::GrayAlpha, {100, 7}, DecodeMode::Gray, {100}},
        {PixelLayout::Rgb, {1, 2, 3}, DecodeMode::Rgba, {1, 2, 3, 255}},
        {PixelLayout::Rgba, {10, 20, 30, 0}, DecodeMode::Rgb, {10, 20, 30}},
        {PixelLayout::Rgba, {10, 20, 30, 0}, DecodeMode::Gray, {18}},
        {PixelLayout::Cmyk, {255, 128, 64, 32}, DecodeMode::Gray, {84}},
    };
    for (const auto& c : cases) EXPECT_EQ(convert_u8(c.from, c.pixel, c.mode), c.expected);
}

// At 16 bits the added alpha is 65535 rather than 255, and white keeps its full value through
// luma, so the weights never push a maximal input past the top of the range.
TEST(ImageModelConvert, SixteenBitSamplesStaySixteenBit) {
    DecodedImage gray;
    gray.width = 2;
    gray.height = 1;
    gray.layout = PixelLayout::Gray;
    gray.samples = U16Samples{65535, 0x1234};
    auto rgba = DecodedImage::convert(std::move(gray), DecodeMode::Rgba);
    ASSERT_TRUE(rgba.ok());
    ASSERT_TRUE(rgba.value().is_u16());
    EXPECT_EQ(std::get<U16Samples>(rgba.value().samples),
              (U16Samples{65535, 65535, 65535, 65535, 0x1234, 0x1234, 0x1234, 65535}));

    DecodedImage rgb;
    rgb.width = 1;
    rgb.height = 1;
    rgb.layout = PixelLayout::Rgb;
    rgb.samples = U16Samples{65535, 65535, 65535};
    auto luma = DecodedImage::convert(std::move(rgb), DecodeMode::Gray);
    ASSERT_TRUE(luma.ok());
    EXPECT_EQ(std::get<U16Samples>(luma.value().samples), U16Samples{65535});
}

// The transparency flag survives even though the alpha channel is dropped; two rows of two RGB
// pixels leave 12 samples.
TEST(ImageModelConvert, KeepsDimensionsAndTransparency) {
    auto image = u8_image(PixelLayout::Rgba, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    image.transparency = true;
    auto rgb = DecodedImage::convert(std::move(image), DecodeMode::Rgb);
    ASSERT_TRUE(rgb.ok());
    EXPECT_EQ(rgb.value().width, 2u);
    EXPECT_EQ(rgb.value().height, 2u);
    EXPECT_TRUE(rgb.value().transparency);
    EXPECT_EQ(rgb.value().layout, PixelLayout::Rgb);
    EXPECT_EQ(std::get<U8Samples>(rgb.value().samples).size(), 12u);
}

// Converting to the layout the image already has, or with Unchanged, must hand back the same
// buffer. Comparing the data pointer rather than the values is what catches a copy.
TEST(ImageModelConvert, SameLayoutAndUnchangedMoveWithoutCopy) {
    const std::pair<PixelLayout, DecodeMode> cases[] = {{PixelLayout::Gray, DecodeMode::Gray},
                                                        {PixelLayout::Rgb, DecodeMode::Rgb},
                                                        {PixelLayout::Rgba, DecodeMode::Rgba},
                                                        {PixelLayout::Cmyk, DecodeMode::Unchanged},
                                                        {PixelLayout::GrayAlpha, DecodeMode::Unchanged}};
    for (const auto& [layout, mode] : cases) {
        // Three pixels per image, so the derived height is 3 at width 1.
        auto image = u8_image(layout, 1, std::vector<std::uint8_t>(augment::io::channels(layout) * 3, 9));
        const auto* data = std::get<U8Samples>(image.samples).data();
        auto result = DecodedImage::convert(std::move(image), mode);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.value().layout, layout);
        EXPECT_EQ(std::get<U8Samples>(result.value().samples).data(), data);
    }
}

// Sixteen-bit CMYK has no conversion path, so only Unchanged succeeds; every other mode returns
// Unsupported rather than a decode error.
TEST(ImageModelConvert, SixteenBitCmykIsUnsupportedExceptUnchanged) {
    for (auto mode : {DecodeMode::Gray, DecodeMode::Rgb, DecodeMode::Rgba, DecodeMode::Unchanged}) {
        DecodedImage image;
        image.width = 1;
        image.height = 1;
        image.layout = PixelLayout::Cmyk;
        image.samples = U16Samples{1, 2, 3, 4};
        auto result = DecodedImage::convert(std::move(image), mode);
        if (mode == DecodeMode::Unchanged) {
            EXPECT_TRUE(result.ok());
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().kind, CodecErrorKind::Unsupported);
            EXPECT_EQ(result.error().message, "16-bit CMYK conversion is unsupported");
        }
    }
}

// Zero dimensions are reported first, as Decode errors, even when max_pixels would also fail. The
// byte limit is 2^30, so 16384 x 16384 x 4 x 1 passes and one more row fails; two bytes per sample
// halve the allowed rows to 8192. An overflowing product, as with kMax x 2 or (kMax / 4) x 8
// channels, is reported as too large, never as the pixel limit. The pixel limit is inclusive:
// 4000000 pixels pass a limit of 4000000 and fail at 3999999.
TEST(ImageModelLimits, ValidateDimensionsOrderAndMessages) {
    using augment::io::validate_dimensions;
    constexpr auto kMax = std::numeric_limits<std::size_t>::max();
    struct Case {
        std::size_t width, height, channels, bytes;
        std::optional<std::uint64_t> max_pixels;
        bool ok;
        CodecErrorKind kind;
        std::string message;
    };
    const Case cases[] = {
        {16384, 16384, 4, 1, std::nullopt, true, {}, ""},  // exactly 2^30 bytes
        {16384, 16385, 4, 1, std::nullopt, false, CodecErrorKind::LimitExceeded, kTooLarge},
        {16384, 8192, 4, 2, std::nullopt, true, {}, ""},
        {16384, 8193, 4, 2, std::nullopt, false, CodecErrorKind::LimitExceeded, kTooLarge},
        {2000, 2000, 3, 1, 4000000, true, {}, ""},
        {2000, 2000, 3, 1, 3999999, false, CodecErrorKind::LimitExceeded,
         "image has 4000000 pixels, exceeding the configured limit"},
        {2000, 0, 3, 1, 1, false, CodecErrorKind::Decode, "image dimensions must be positive"},
        {0, 5, 1, 1, std::nullopt, false, CodecErrorKind::Decode, "image dimensions must be positive"},
        {kMax, 2, 1, 1, 1, false, CodecErrorKind::LimitExceeded, kTooLarge},  // product overflows first
        {kMax / 4, 1, 8, 1, std::nullopt, false, CodecErrorKind::LimitExceeded, kTooLarge},
        {100000, 100000, 3, 1, std::nullopt, false, CodecErrorKind::LimitExceeded, kTooLarge},
    };
    for (const auto& c : cases) {
        auto status = validate_dimensions(c.width, c.height, c.channels, c.bytes, c.max_pixels);
        EXPECT_EQ(status.ok(), c.ok) << c.width << "x" << c.height;
        if (!status.ok()) {
            EXPECT_EQ(status.error().kind, c.kind);
            EXPECT_EQ(status.error().message, c.message);
        }
    }
    // output_too_large yields the same kind and message as the validation limit, so callers see
    // one error for both paths.
    EXPECT_EQ(augment::io::output_too_large().message, kTooLarge);
    EXPECT_EQ(augment::io::output_too_large().kind, CodecErrorKind::LimitExceeded);
}

// validate() reads only the length of the view, so the large cases borrow a
// span whose extent is never dereferenced.
ImageView view_of_length(std::size_t width, std::size_t height, PixelLayout layout, std::size_t length, bool wide) {
    static const std::uint16_t anchor = 0;
    ImageView view;
    view.width = width;
    view.height = height;
    view.layout = layout;
    if (wide) {
        // For wide views the length counts 16-bit samples, not bytes, so 2^29 samples of RGBA at
        // 16384 x 8192 are 2^30 bytes.
        view.samples = std::span<const std::uint16_t>(&anchor, length);
    } else {
        view.samples = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&anchor), length);
    }
    return view;
}

// Unlike validate_dimensions, zero dimensions here are InvalidInput. The over-limit rows pass the
// exact shape length, so the byte limit is what fails them rather than the length check, and kMax
// x 3 overflows before the one-sample length is compared.
TEST(ImageModelLimits, ImageViewValidate) {
    struct Case {
        std::size_t width, height;
        PixelLayout layout;
        std::size_t length;
        bool wide;
        bool ok;
        CodecErrorKind kind;
        std::string message;
    };
    const Case cases[] = {
        {3, 2, PixelLayout::Rgb, 18, false, true, {}, ""},
        {3, 2, PixelLayout::Rgb, 17, false, false, CodecErrorKind::InvalidInput,
         "pixel buffer length does not match image shape"},
        {0, 2, PixelLayout::Gray, 0, false, false, CodecErrorKind::InvalidInput, "image dimensions must be positive"},
        {2, 0, PixelLayout::Gray, 0, false, false, CodecErrorKind::InvalidInput, "image dimensions must be positive"},
        {16384, 16384, PixelLayout::Rgba, std::size_t{1} << 30, false, true, {}, ""},
        {16384, 16385, PixelLayout::Rgba, 16384u * 16385u * 4u, false, false, CodecErrorKind::LimitExceeded,
         kTooLarge},
        {16384, 8192, PixelLayout::Rgba, std::size_t{1} << 29, true, true, {}, ""},
        {16384, 8193, PixelLayout::Rgba, 16384u * 8193u * 4u, true, false, CodecErrorKind::LimitExceeded, kTooLarge},
        {std::numeric_limits<std::size_t>::max(), 3, PixelLayout::Gray, 1, false, false,
         CodecErrorKind::LimitExceeded, kTooLarge},
    };
    for (const auto& c : cases) {
        auto status = view_of_length(c.width, c.height, c.layout, c.length, c.wide).validate();
        EXPECT_EQ(status.ok(), c.ok) << c.width << "x" << c.height;
        if (!status.ok()) {
            EXPECT_EQ(status.error().kind, c.kind);
            EXPECT_EQ(status.error().message, c.message);
        }
    }
}

// Five samples cannot fill a 2 x 1 RGB view, which needs 6, so both formats report the shape
// mismatch.
TEST(ImageModelLimits, EncodeValidatesTheViewFirst) {
    const std::vector<std::uint8_t> samples(5, 0);
    ImageView view;
    view.width = 2;
    view.height = 1;
    view.layout = PixelLayout::Rgb;
    view.samples = std::span<const std::uint8_t>(samples);
    for (auto format : {augment::io::ImageFormat::Jpeg, augment::io::ImageFormat::Png}) {
        auto result = augment::io::encode_image_view(view, format, 0);  // the bad setting is not reached
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, "pixel buffer length does not match image shape");
    }
}

// The inputs are empty, a single byte, a GIF header and only the first seven bytes of the PNG
// signature. All are refused as Unsupported with one message, so a partial signature is not enough
// to be recognised.
TEST(ImageModelDecode, UnrecognisedInputIsUnsupported) {
    const std::vector<std::vector<std::uint8_t>> inputs = {
        {}, {0xFF}, {'G', 'I', 'F', '8', '9', 'a', 1, 0}, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}};
    for (const auto& input : inputs) {
        auto result = augment::io::decode_image(input, {});
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, CodecErrorKind::Unsupported);
        EXPECT_EQ(result.error().message, "input is not a supported JPEG or PNG image");
    }
}

}  // namespace

namespace {

// Damaged files must fail cleanly (or decode) in every mode, never crash, and
// leave the per-thread instances usable.
TEST(ImageModelDecode, MutatedFilesFailCleanly) {
    // A fixed, non-uniform pattern (i * 13 / 7 wrapped to 8 bits) gives the encoders real content
    // to compress.
    std::vector<std::uint8_t> rgb(23 * 17 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 13 / 7);
    // The aggregate order is samples, height, width, layout, so this view is 23 pixels wide and 17
    // tall, matching the 23 * 17 * 3 samples.
    ImageView view{std::span<const std::uint8_t>(rgb), 17, 23, PixelLayout::Rgb};
    std::vector<std::vector<std::uint8_t>> files;
    for (auto format : {augment::io::ImageFormat::Jpeg, augment::io::ImageFormat::Png}) {
        // JPEG gets quality 90 and PNG level 6; any encode failure stops the test before fuzzing.
        auto encoded = augment::io::encode_image_view(view, format, format == augment::io::ImageFormat::Jpeg ? 90 : 6);
        ASSERT_TRUE(encoded.ok());
        files.push_back(encoded.take());
    }
    // A fixed-seed linear congruential generator makes every damaged file the same on each run.
    // Shifting out the low 8 bits discards the bits with the shortest periods in a power-of-two
    // modulus generator.
    std::uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const DecodeMode modes[] = {DecodeMode::Unchanged, DecodeMode::Gray, DecodeMode::Rgb, DecodeMode::Rgba};
    for (const auto& original : files) {
        for (int trial = 0; trial < 400; ++trial) {
            auto damaged = original;
            // Each trial overwrites 1 to 4 bytes at positions 2 through size - 1.
            const int edits = 1 + static_cast<int>(next() % 4);
            for (int e = 0; e < edits; ++e) {
                const std::size_t at = 2 + next() % (damaged.size() - 2);  // keep the signature's first bytes
                damaged[at] = static_cast<std::uint8_t>(next());
            }
            // Every fifth trial also truncates after editing, to a length between 2 and size - 1.
            // Because 5 and 4 share no factor, the truncated trials cycle through all four modes.
            if (trial % 5 == 0) damaged.resize(2 + next() % (damaged.size() - 2));
            augment::io::DecodeOptions options;
            options.mode = modes[trial % 4];
            auto result = augment::io::decode_image(damaged, options);
            // Either outcome is acceptable, but a failure must carry a message and a success must
            // report a real width.
            if (!result.ok()) {
                EXPECT_FALSE(result.error().message.empty());
            } else {
                EXPECT_GT(result.value().width, 0u);
            }
        }
        // After 400 damaged inputs the intact file must still decode, showing the decoder instance
        // was not left in a broken state.
        EXPECT_TRUE(augment::io::decode_image(original, {}).ok());
    }
}

}  // namespace
