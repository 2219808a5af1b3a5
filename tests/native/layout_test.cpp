/*
 * Checks the layout kernels: normalize_channels turns an interleaved byte raster into floats
 * channel by channel, normalize_channels_to_chw gives the same floats in planar order, and
 * channels_u8_to_chw rearranges bytes into planes. Float results must equal a single-precision
 * formula written out here exactly, and the planar form must match a rearranged interleaved result
 * bit for bit. Bad shapes are checked by their exact error messages. The last test runs each
 * kernel through expect_vector_matches_scalar so that any vector path has to agree with the scalar
 * one.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "kernels/layout/layout.hpp"
#include "pixel_test_support.hpp"

using augment::Bytes;
using augment::Floats;
using pixel_test::random_bytes;

namespace {

// Channel c of a three-channel raster uses entry c, while a one-channel raster uses entry 0 for
// every sample, as the gray check below expects.
const std::array<float, 3> kImagenetMean{0.485f, 0.456f, 0.406f};
const std::array<float, 3> kImagenetStd{0.229f, 0.224f, 0.225f};

// The single-precision formula written out: scale = 1 / (std * max), offset = mean / std.
float expected_sample(std::uint8_t x, float mean, float std, float max_pixel_value) {
    // The steps are kept separate because results are compared with EXPECT_EQ: each intermediate
    // is rounded to float in this order (std times max, its reciprocal, times x, minus mean over
    // std), and a rearranged formula may round differently in the last bit.
    const float denominator = std * max_pixel_value;
    const float scale = 1.0f / denominator;
    const float offset = mean / std;
    const float scaled = scale * static_cast<float>(x);
    return scaled - offset;
}

bool same_bits(const Floats& a, const Floats& b) {
    // Compares raw bytes rather than using float ==, so -0.0 and +0.0 count as different. The
    // empty check keeps memcmp away from the data pointers of empty vectors.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

}  // namespace

// With mean 0 and std 1 the formula reduces to x times 1/255, so byte 0 must give exactly 0 and
// byte 255 exactly 1 at indices 1 and 5.
TEST(Normalize, FullScaleMapsToExactlyOneAndZeroToZero) {
    const Bytes pixels{0, 255, 255, 0, 128, 255};
    const std::array<float, 3> zero{0, 0, 0}, one{1, 1, 1};
    // Six bytes are whole pixels for both one and three channels, and equal per-channel parameters
    // make the result independent of the channel count.
    for (std::size_t channels : {1u, 3u}) {
        auto out = augment::normalize_channels(pixels, channels, zero, one, 255.0f);
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(out.value()[0], 0.0f);
        EXPECT_EQ(out.value()[1], 1.0f);
        EXPECT_EQ(out.value()[5], 1.0f);
    }
}

TEST(Normalize, MatchesTheSinglePrecisionFormulaForEveryByte) {
    // Each byte value appears three times in a row, so with three channels every value meets every
    // channel once. For example, i = 5 holds value 1 and falls in channel 2.
    Bytes all(256 * 3);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i / 3);
    // Besides 255, a max of 1 and a max of 65535 check that the scale really comes from
    // max_pixel_value and not from a fixed 1/255.
    const float max_values[] = {255.0f, 1.0f, 65535.0f};
    for (float max_pixel_value : max_values) {
        auto rgb = augment::normalize_channels(all, 3, kImagenetMean, kImagenetStd, max_pixel_value);
        ASSERT_TRUE(rgb.ok());
        for (std::size_t i = 0; i < all.size(); ++i) {
            const std::size_t c = i % 3;
            EXPECT_EQ(rgb.value()[i], expected_sample(all[i], kImagenetMean[c], kImagenetStd[c], max_pixel_value))
                << "sample " << i;
        }
        // The same buffer is read as one channel, so every sample must use mean[0] and std[0],
        // whatever its position.
        auto gray = augment::normalize_channels(all, 1, kImagenetMean, kImagenetStd, max_pixel_value);
        ASSERT_TRUE(gray.ok());
        for (std::size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(gray.value()[i], expected_sample(all[i], kImagenetMean[0], kImagenetStd[0], max_pixel_value));
        }
    }
}

// For each odd size, the planar output at c * pixels + i must equal the interleaved output at 3 *
// i + c. With 4 pixels, channel 1 of pixel 2 moves from index 7 to index 6.
TEST(Normalize, PlanarFormHoldsTheInterleavedValuesRearranged) {
    for (const auto& size : pixel_test::odd_sizes()) {
        const std::size_t pixels = size.height * size.width;
        const Bytes rgb = random_bytes(pixels * 3, 7);
        auto hwc = augment::normalize_channels(rgb, 3, kImagenetMean, kImagenetStd, 255.0f);
        auto chw = augment::normalize_channels_to_chw(rgb, size.height, size.width, kImagenetMean, kImagenetStd,
                                                      255.0f);
        ASSERT_TRUE(hwc.ok());
        ASSERT_TRUE(chw.ok());
        Floats rearranged(rgb.size());
        for (std::size_t i = 0; i < pixels; ++i) {
            for (std::size_t c = 0; c < 3; ++c) rearranged[c * pixels + i] = hwc.value()[3 * i + c];
        }
        EXPECT_TRUE(same_bits(rearranged, chw.value())) << size.height << "x" << size.width;
    }
}

// Zero pixels are not an error. Height 0 with width 5 still gives an empty result in both forms.
TEST(Normalize, EmptyRasterGivesEmptyOutput) {
    auto hwc = augment::normalize_channels({}, 3, kImagenetMean, kImagenetStd, 255.0f);
    ASSERT_TRUE(hwc.ok());
    EXPECT_TRUE(hwc.value().empty());
    auto chw = augment::normalize_channels_to_chw({}, 0, 5, kImagenetMean, kImagenetStd, 255.0f);
    ASSERT_TRUE(chw.ok());
    EXPECT_TRUE(chw.value().empty());
}

TEST(Normalize, PlanarFormRejectsBadShapes) {
    // A 2x3 raster with three channels needs 18 bytes; this buffer holds 17, so the size check
    // fails with an invalid error.
    const Bytes rgb(2 * 3 * 3 - 1);
    auto wrong = augment::normalize_channels_to_chw(rgb, 2, 3, kImagenetMean, kImagenetStd, 255.0f);
    ASSERT_FALSE(wrong.ok());
    EXPECT_TRUE(wrong.error().is_invalid());
    EXPECT_EQ(wrong.error().message, "invalid RGB buffer");
    // 2^32 by 2^31 gives 2^63 pixels, and times three channels that no longer fits in size_t. The
    // overflow message is reported rather than the buffer-size message.
    auto overflow = augment::normalize_channels_to_chw(rgb, std::size_t{1} << 32, std::size_t{1} << 31,
                                                       kImagenetMean, kImagenetStd, 255.0f);
    ASSERT_FALSE(overflow.ok());
    EXPECT_EQ(overflow.error().message, "image dimensions overflow");
}

// With one channel the planar and interleaved layouts are the same, so the bytes come back
// unchanged.
TEST(ChannelsToChw, OneChannelIsReturnedByteForByte) {
    const Bytes gray{1, 2, 3, 4, 5, 6};
    auto out = augment::channels_u8_to_chw(gray, 2, 3, 1);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value(), gray);
}

TEST(ChannelsToChw, ThreeChannelsArePlanar) {
    // A 1x3 raster: the three first-channel bytes 10, 11, 12 come first, then the second
    // channel's, then the third's.
    const Bytes rgb{10, 20, 30, 11, 21, 31, 12, 22, 32};
    auto out = augment::channels_u8_to_chw(rgb, 1, 3, 3);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value(), (Bytes{10, 11, 12, 20, 21, 22, 30, 31, 32}));
}

TEST(ChannelsToChw, RejectsBadShapes) {
    struct Case {
        std::size_t size, height, width, channels;
        const char* message;
    };
    // The messages depend on the channel count: three channels give "invalid RGB buffer" and one
    // channel "invalid raster buffer". A buffer that is too long (4 bytes for 3) is rejected as
    // well. 2^63 times 4 overflows the pixel count, while 2^62 times 2 fits but overflows once
    // multiplied by 3 channels.
    const Case cases[] = {
        {8, 3, 1, 3, "invalid RGB buffer"},
        {4, 1, 3, 1, "invalid raster buffer"},
        {0, std::size_t{1} << 63, 4, 1, "image dimensions overflow"},
        {0, std::size_t{1} << 62, 2, 3, "image dimensions overflow"},
    };
    for (const Case& c : cases) {
        auto out = augment::channels_u8_to_chw(Bytes(c.size), c.height, c.width, c.channels);
        ASSERT_FALSE(out.ok()) << c.message;
        EXPECT_TRUE(out.error().is_invalid());
        EXPECT_EQ(out.error().message, c.message);
    }
}

TEST(LayoutVectorPaths, MatchScalarReference) {
    // A negative mean and a small std such as 0.017 give large scales and offsets, so the vector
    // paths are exercised away from the default parameters.
    const std::array<float, 3> odd_mean{0.5f, -1.25f, 3.0f}, odd_std{0.3f, 2.0f, 0.017f};
    for (const auto& size : pixel_test::odd_sizes()) {
        const std::size_t pixels = size.height * size.width;
        const Bytes rgb = random_bytes(pixels * 3, 11);
        const Bytes gray = random_bytes(pixels, 12);
        const std::string label = std::to_string(size.height) + "x" + std::to_string(size.width);
        // Each lambda reruns the kernel and takes its value, so the helper can compare separate
        // runs; the label names the kernel and size in failure messages.
        pixel_test::expect_vector_matches_scalar<Bytes>(
            [&] { return augment::channels_u8_to_chw(rgb, size.height, size.width, 3).take(); }, "chw " + label);
        pixel_test::expect_vector_matches_scalar<Floats>(
            [&] { return augment::normalize_channels(rgb, 3, odd_mean, odd_std, 255.0f).take(); }, "rgb " + label);
        pixel_test::expect_vector_matches_scalar<Floats>(
            [&] { return augment::normalize_channels(gray, 1, odd_mean, odd_std, 255.0f).take(); }, "gray " + label);
        pixel_test::expect_vector_matches_scalar<Floats>(
            [&] {
                return augment::normalize_channels_to_chw(rgb, size.height, size.width, odd_mean, odd_std, 255.0f)
                    .take();
            },
            "planar " + label);
    }
}
