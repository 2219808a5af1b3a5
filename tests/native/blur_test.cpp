/*
 * Checks the separable Gaussian blur entries (in place, general in place, and into another raster)
 * against naive_blur, a direct two-pass reference with reflect-101 edges and 8-bit weights summing
 * to 256. Each kernel from kernels() runs over odd sizes, heights around its tap count, one-pixel
 * lines and row lengths around the vector block widths, with 1 and 3 channels. blurred runs an
 * entry on a copy with fresh scratch and reports a failed status, while label names the case in
 * failure messages. Argument checks are read back through the status messages of
 * gaussian_blur_in_place and vertical_5x5.
 */
#include <gtest/gtest.h>

#include <vector>

#include "buffers.hpp"
#include "kernels/blur/gaussian_blur.hpp"
#include "pixel_test_support.hpp"

using augment::Bytes;
using pixel_test::random_bytes;
using Kernel = std::vector<std::uint16_t>;

namespace {

// Reflect-101 by repeated mirroring (independent of the kernel's modulo form).
std::size_t mirror(std::int64_t n, std::int64_t length) {
    // With length 1 the reflection period 2 * length - 2 is zero, and the loop below would bounce
    // between 1 and -1 forever, so every position maps to the single sample.
    if (length == 1) return 0;
    // Each pass folds n back across one edge, for example length 3 and n = -4 becomes 4 and then 2
    // * 3 - 2 - 4 = 0; wide kernels on small images need several folds.
    while (n < 0 || n >= length) {
        if (n < 0) n = -n;
        if (n >= length) n = 2 * length - 2 - n;
    }
    return static_cast<std::size_t>(n);
}

// The two passes written out directly.
Bytes naive_blur(const Bytes& src, std::size_t h, std::size_t w, std::size_t c, const Kernel& k) {
    // r is the radius, so tap j reads offset j - r; the kernel is taken as odd-length and centred.
    const std::int64_t r = static_cast<std::int64_t>(k.size() / 2);
    // Horizontal sums stay unrounded in 32 bits, at most 256 * 255 = 65280 per sample.
    std::vector<std::uint32_t> tmp(src.size());
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            for (std::size_t ch = 0; ch < c; ++ch) {
                std::uint32_t acc = 0;
                for (std::size_t j = 0; j < k.size(); ++j) {
                    // Only columns are reflected in this pass; the row stays fixed.
                    const std::size_t sx = mirror(static_cast<std::int64_t>(x) - r + static_cast<std::int64_t>(j), w);
                    acc += k[j] * src[(y * w + sx) * c + ch];
                }
                tmp[(y * w + x) * c + ch] = acc;
            }
    Bytes out(src.size());
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            for (std::size_t ch = 0; ch < c; ++ch) {
                std::uint32_t acc = 0;
                for (std::size_t j = 0; j < k.size(); ++j) {
                    const std::size_t sy = mirror(static_cast<std::int64_t>(y) - r + static_cast<std::int64_t>(j), h);
                    acc += k[j] * tmp[(sy * w + x) * c + ch];
                }
                // The vertical sum carries both weight scales, 256 * 256 = 65536, so adding 32768
                // and shifting by 16 rounds to nearest: a constant 100 gives (6553600 + 32768) >>
                // 16 = 100. The min keeps the cast within a byte.
                out[(y * w + x) * c + ch] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (acc + 32768) >> 16));
            }
    return out;
}

// Every tap weighs 2 and the centre takes what is left so the weights sum to 256; for 101 taps the
// centre is 256 - 200 = 56.
Kernel wide_kernel(std::size_t taps) {
    Kernel k(taps, 2);
    k[taps / 2] = static_cast<std::uint16_t>(256 - 2 * (taps - 1));
    return k;
}

// Every kernel here sums to 256 and has an odd length from 1 to 101, including zero outer taps, an
// asymmetric one and a nearly flat nine-tap one; the function-local static builds the list once.
const std::vector<Kernel>& kernels() {
    static const std::vector<Kernel> all = {
        {256},
        {70, 116, 70},
        {14, 63, 102, 63, 14},
        {0, 27, 202, 27, 0},
        {10, 50, 100, 60, 36},  // not symmetric: the passes must not rely on symmetry
        {9, 29, 55, 70, 55, 29, 9},
        {28, 28, 29, 29, 28, 29, 29, 28, 28},
        {1, 2, 4, 8, 16, 24, 32, 82, 32, 24, 16, 8, 4, 2, 1},
        wide_kernel(101),
    };
    return all;
}

using BlurFn = augment::Status (*)(std::span<std::uint8_t>, std::size_t, std::size_t, std::size_t,
                                   std::span<const std::uint16_t>, std::vector<std::uint16_t>&);

// image is taken by value, so the caller's input is untouched and the same bytes can be blurred by
// several entries; the copy is returned even after a failed status so the comparison still runs.
Bytes blurred(BlurFn fn, Bytes image, std::size_t h, std::size_t w, std::size_t c, const Kernel& k) {
    std::vector<std::uint16_t> scratch;
    auto status = fn(image, h, w, c, k, scratch);
    EXPECT_TRUE(status.ok()) << (status.ok() ? "" : status.error().message);
    return image;
}

std::string label(std::size_t h, std::size_t w, std::size_t c, const Kernel& k) {
    return std::to_string(h) + "x" + std::to_string(w) + "x" + std::to_string(c) + " taps " +
           std::to_string(k.size()) + " centre " + std::to_string(k[k.size() / 2]);
}

}  // namespace

// With weights summing to 256, a constant v sums to 65536 * v and rounds back to v exactly, so any
// change to the edge mapping or the rounding constant shows up here, including at 0 and 255.
TEST(GaussianBlur, ConstantImagesStayConstant) {
    for (const Kernel& k : kernels()) {
        for (const auto& size : pixel_test::odd_sizes()) {
            for (std::size_t c : {1u, 3u}) {
                for (int value : {0, 1, 128, 254, 255}) {
                    const Bytes image(size.height * size.width * c, static_cast<std::uint8_t>(value));
                    EXPECT_EQ(blurred(augment::gaussian_blur_in_place, image, size.height, size.width, c, k), image)
                        << label(size.height, size.width, c, k) << " value " << value;
                }
            }
        }
    }
}

// Both the dispatched in-place entry and the general one must equal the reference byte for byte on
// random input with seed 5.
TEST(GaussianBlur, MatchesTheTwoPassDefinition) {
    for (const Kernel& k : kernels()) {
        for (const auto& size : pixel_test::odd_sizes()) {
            for (std::size_t c : {1u, 3u}) {
                const Bytes image = random_bytes(size.height * size.width * c, 5);
                const Bytes expected = naive_blur(image, size.height, size.width, c, k);
                EXPECT_EQ(blurred(augment::gaussian_blur_in_place, image, size.height, size.width, c, k), expected)
                    << label(size.height, size.width, c, k);
                EXPECT_EQ(blurred(augment::gaussian_blur_general_in_place, image, size.height, size.width, c, k),
                          expected)
                    << label(size.height, size.width, c, k);
            }
        }
    }
}

// Horizontal sums are kept in a ring of K rows: heights around K and 2K decide
// whether the ring is used and when its slots are reused.
TEST(GaussianBlur, HeightsAroundTheRowRingMatchTheDefinition) {
    for (const Kernel& k : kernels()) {
        const std::size_t taps = k.size();
        // Heights just below, at and above the tap count K and around 2K; for the 101-tap kernel
        // that reaches 205 rows.
        for (std::size_t h : {taps - 1, taps, taps + 1, taps + 2, 2 * taps - 1, 2 * taps + 3}) {
            // taps - 1 is 0 for the one-tap kernel, which has no image to blur.
            if (h == 0) continue;
            for (std::size_t c : {1u, 3u}) {
                const std::size_t w = 11;
                const Bytes image = random_bytes(h * w * c, 40 + h);
                const Bytes expected = naive_blur(image, h, w, c, k);
                EXPECT_EQ(blurred(augment::gaussian_blur_in_place, image, h, w, c, k), expected) << label(h, w, c, k);
                EXPECT_EQ(blurred(augment::gaussian_blur_general_in_place, image, h, w, c, k), expected)
                    << label(h, w, c, k);
                // Out of place: the source stays, the destination gets the same bytes.
                Bytes out(image.size(), 0x5A);
                std::vector<std::uint16_t> scratch;
                // The destination is prefilled with 0x5A so any byte left unwritten would differ
                // from the expected output.
                ASSERT_TRUE(augment::gaussian_blur_into(image, out, h, w, c, k, scratch).ok());
                EXPECT_EQ(out, expected) << "into " << label(h, w, c, k);
            }
        }
    }
}

// Only the three five-tap kernels are used; sizes start at 5 in each dimension, then one more row
// or column, then larger non-square images.
TEST(GaussianBlur, FiveTapPathEqualsGeneralPath) {
    const pixel_test::Size sizes[] = {{5, 5}, {5, 6}, {6, 5}, {7, 9}, {23, 71}, {64, 33}};
    for (const Kernel& k : kernels()) {
        if (k.size() != 5) continue;
        for (const auto& size : sizes) {
            for (std::size_t c : {1u, 3u}) {
                const Bytes image = random_bytes(size.height * size.width * c, 8);
                EXPECT_EQ(blurred(augment::gaussian_blur_in_place, image, size.height, size.width, c, k),
                          blurred(augment::gaussian_blur_general_in_place, image, size.height, size.width, c, k))
                    << label(size.height, size.width, c, k);
            }
        }
    }
}

// All taps on a 1x1 image reflect onto the one pixel, so each channel sums to 65536 * v and comes
// back unchanged.
TEST(GaussianBlur, SinglePixelIsUnchanged) {
    for (const Kernel& k : kernels()) {
        EXPECT_EQ(blurred(augment::gaussian_blur_in_place, Bytes{7, 200, 33}, 1, 1, 3, k), (Bytes{7, 200, 33}));
    }
}

// With one row every vertical tap reads the same row, so the vertical pass multiplies by the
// weight sum 256; hence acc * 256 before the rounding shift.
TEST(GaussianBlur, NineTapsOnAThreePixelRowReadThroughTheReflection) {
    const Kernel k = {28, 28, 29, 29, 28, 29, 29, 28, 28};
    const Bytes row{0, 100, 200};
    // Taps read positions x - 4 .. x + 4 mapped by reflect-101 with period 4.
    Bytes expected(3);
    for (int x = 0; x < 3; ++x) {
        std::uint32_t acc = 0;
        for (int j = 0; j < 9; ++j) {
            // Positions are first made non-negative mod 4; n == 3 then folds back to 4 - 3 = 1, so
            // x = 2, j = 5 reads position 3, which is sample 1.
            const int n = ((x - 4 + j) % 4 + 4) % 4;
            acc += k[j] * row[n < 3 ? n : 4 - n];
        }
        expected[x] = static_cast<std::uint8_t>((acc * 256 + 32768) >> 16);
    }
    EXPECT_EQ(blurred(augment::gaussian_blur_in_place, row, 1, 3, 1, k), expected);
}

// With width 1 the horizontal pass maps every tap to the one column and multiplies by 256, and
// with height 1 the vertical pass does the same, so both layouts reduce to the same 1-D blur with
// one final rounding.
TEST(GaussianBlur, OnePixelWideColumnBlursLikeTheTransposedRow) {
    const Bytes line = random_bytes(37, 14);
    for (const Kernel& k : kernels()) {
        EXPECT_EQ(blurred(augment::gaussian_blur_in_place, line, 37, 1, 1, k),
                  blurred(augment::gaussian_blur_in_place, line, 1, 37, 1, k))
            << "taps " << k.size();
    }
}

// Scratch arrives holding 5000 entries of 0xBEEF, more than the 9 * 11 * 3 = 297 samples; the
// result must ignore them and the vector must keep its size.
TEST(GaussianBlur, StaleScratchContentsDoNotMatter) {
    const Bytes image = random_bytes(9 * 11 * 3, 15);
    const Kernel k = {14, 63, 102, 63, 14};
    std::vector<std::uint16_t> scratch(5000, 0xBEEF);
    Bytes out = image;
    ASSERT_TRUE(augment::gaussian_blur_in_place(out, 9, 11, 3, k, scratch).ok());
    EXPECT_EQ(out, naive_blur(image, 9, 11, 3, k));
    EXPECT_EQ(scratch.size(), 5000u);
}

// Each case breaks one argument: 74 bytes for a 5x5x3 image (75), 8 for 3x3x1 (9), an even tap
// count, weights summing to 257, no weights, and a height of 2^62 whose product with 8 * 3
// overflows size_t. Only the overflow is expected to report is_invalid().
TEST(GaussianBlur, RejectsInconsistentArguments) {
    struct Case {
        std::size_t size, height, width, channels;
        Kernel kernel;
        bool invalid;
        const char* message;
    };
    const Case cases[] = {
        {74, 5, 5, 3, {14, 63, 102, 63, 14}, false, "5x5 blur requires matching raster buffers and five weights"},
        {8, 3, 3, 1, {70, 116, 70}, false, "blur requires matching raster buffers"},
        {9, 3, 3, 1, {70, 116, 70, 0}, false, "invalid blur kernel"},
        {9, 3, 3, 1, {70, 117, 70}, false, "invalid blur kernel"},
        {9, 3, 3, 1, {}, false, "invalid blur kernel"},
        {9, std::size_t{1} << 62, 8, 3, {70, 116, 70}, true, "image dimensions overflow"},
    };
    for (const Case& c : cases) {
        Bytes image(c.size);
        std::vector<std::uint16_t> scratch;
        auto status = augment::gaussian_blur_in_place(image, c.height, c.width, c.channels, c.kernel, scratch);
        ASSERT_FALSE(status.ok()) << c.message;
        EXPECT_EQ(status.error().is_invalid(), c.invalid) << c.message;
        EXPECT_EQ(status.error().message, c.message);
    }
}

// scratch holds 6 rows of 4 sums, each 256. Rows 2 and 3 are the only rows with two rows on each
// side and both are accepted; rows 1 and 4, a length of 7 (42 sums against 24), three weights and
// a row of 2^62 are all rejected with one message.
TEST(Vertical5x5, ChecksTheRowSpan) {
    const std::vector<std::uint16_t> scratch(6 * 4, 256);
    Bytes dst(6 * 4);
    const Kernel k = {14, 63, 102, 63, 14};
    EXPECT_TRUE(augment::vertical_5x5(scratch, dst, 2, 4, k).ok());
    EXPECT_TRUE(augment::vertical_5x5(scratch, dst, 3, 4, k).ok());
    EXPECT_EQ(dst[3 * 4], 1);  // (256 * 256 + 32768) >> 16
    struct Case {
        std::size_t row, length;
        Kernel weights;
    };
    const Case bad[] = {{1, 4, k}, {4, 4, k}, {2, 7, k}, {2, 4, {70, 116, 70}}, {std::size_t{1} << 62, 8, k}};
    for (const Case& c : bad) {
        auto status = augment::vertical_5x5(scratch, dst, c.row, c.length, c.weights);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message, "invalid vertical blur kernel span");
    }
}

// Every kernel and odd size goes through the vector-against-scalar helper; the closure blurs a
// fresh copy of image so each run starts from the same bytes.
TEST(GaussianBlurVectorPaths, MatchScalarReference) {
    for (const Kernel& k : kernels()) {
        for (const auto& size : pixel_test::odd_sizes()) {
            for (std::size_t c : {1u, 3u}) {
                const Bytes image = random_bytes(size.height * size.width * c, 17);
                pixel_test::expect_vector_matches_scalar<Bytes>(
                    [&] { return blurred(augment::gaussian_blur_in_place, image, size.height, size.width, c, k); },
                    label(size.height, size.width, c, k));
                pixel_test::expect_vector_matches_scalar<Bytes>(
                    [&] {
                        return blurred(augment::gaussian_blur_general_in_place, image, size.height, size.width, c, k);
                    },
                    "general " + label(size.height, size.width, c, k));
            }
        }
    }
}

// The row-pair bodies: blocks of 64 sums (512-bit) and of 16 (AVX2), end
// blocks read through byte permutes or from whole sums, mirrored taps as byte
// pairs or widened (outer weights above 64), an odd last row without partner,
// rows shorter than a block, and both in place and into another raster.
TEST(GaussianBlurVectorPaths, RowPairLayoutsMatchScalarReference) {
    // {64, 128, 64} sits on the outer-weight boundary of 64 and {70, 116, 70} just past it;
    // kernels with zero outer taps keep all weight on the inner ones.
    const std::vector<Kernel> pair_kernels = {
        {0, 256, 0},
        {70, 116, 70},
        {64, 128, 64},
        {0, 0, 256, 0, 0},
        {14, 63, 102, 63, 14},
        {0, 27, 202, 27, 0},
        {10, 70, 96, 70, 10},
        {10, 50, 100, 60, 36},
        {2, 20, 70, 72, 70, 20, 2},
        {9, 29, 55, 70, 55, 29, 9},
        {28, 28, 29, 29, 28, 29, 29, 28, 28},
    };
    // Widths put the row lengths (x 1 and x 3 channels) around 16, 64 and 128.
    const std::size_t widths[] = {5, 15, 16, 17, 21, 22, 42, 43, 44, 63, 64, 65, 66, 127, 128, 129, 130, 500};
    // Height 1 is a single row with no partner, and the odd heights leave an odd last row.
    const std::size_t heights[] = {1, 2, 3, 5, 8, 9, 16};
    for (const Kernel& k : pair_kernels) {
        for (std::size_t w : widths) {
            for (std::size_t h : heights) {
                for (std::size_t c : {1u, 3u}) {
                    // The seed depends on h, w and c so each layout gets different random bytes.
                    const Bytes image = random_bytes(h * w * c, static_cast<std::uint32_t>(1000 * h + w + c));
                    pixel_test::expect_vector_matches_scalar<std::pair<Bytes, Bytes>>(
                        [&] {
                            // Prefilled with 0x5A so any destination byte left unwritten shows up
                            // in the pair.
                            Bytes into(image.size(), 0x5A);
                            std::vector<std::uint16_t> scratch;
                            EXPECT_TRUE(augment::gaussian_blur_into(image, into, h, w, c, k, scratch).ok());
                            return std::pair{blurred(augment::gaussian_blur_in_place, image, h, w, c, k), into};
                        },
                        label(h, w, c, k));
                }
            }
        }
    }
}

// Extreme sums: checkerboards of 0 and 255 give horizontal sums of 0 and
// 65280 next to each other, the largest magnitudes the pairs hold.
TEST(GaussianBlurVectorPaths, ExtremeSumsMatchScalarReference) {
    for (const Kernel& k : std::vector<Kernel>{{0, 0, 256, 0, 0}, {14, 63, 102, 63, 14}, {64, 128, 64}}) {
        for (std::size_t c : {1u, 3u}) {
            const std::size_t h = 9, w = 150;
            Bytes image(h * w * c);
            // i / c is the pixel index and i / (w * c) the row index; the parity of their sum
            // flips between neighbouring pixels and, since w = 150 is even, also between rows.
            for (std::size_t i = 0; i < image.size(); ++i) image[i] = ((i / c + i / (w * c)) % 2) != 0 ? 255 : 0;
            pixel_test::expect_vector_matches_scalar<Bytes>(
                [&] { return blurred(augment::gaussian_blur_in_place, image, h, w, c, k); }, label(h, w, c, k));
        }
    }
}
