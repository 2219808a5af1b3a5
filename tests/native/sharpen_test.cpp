/*
 * Checks the sharpen kernel against a per-sample single-precision reference. `naive_sharpen`
 * applies a four-neighbour filter with mirrored borders. `sharpened` runs `augment::sharpen_raw`
 * into an output buffer prefilled with a marker byte, so any sample the kernel fails to write
 * shows up as a mismatch. The tests cover the cases where the filter reduces to a copy, exact byte
 * equality with the reference over `kParams`, rejection of inconsistent buffer sizes, and
 * agreement between the vector and scalar code paths.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "buffers.hpp"
#include "kernels/sharpen/sharpen.hpp"
#include "pixel_test_support.hpp"

using augment::Bytes;
using pixel_test::random_bytes;

namespace {

// Reflects an index that lies one step outside `[0, length)` back inside without repeating the
// edge sample: -1 maps to 1 and `length` maps to `length - 2`. Any negative index gives 1 and any
// index past the end gives `length - 2`, so only the one-step offsets the filter uses are handled.
// A single-sample axis maps everything to 0.
std::size_t mirror(std::int64_t n, std::size_t length) {
    if (length == 1) return 0;
    if (n < 0) return 1;
    if (n >= static_cast<std::int64_t>(length)) return length - 2;
    return static_cast<std::size_t>(n);
}

// The filter written out per sample in single precision.
Bytes naive_sharpen(const Bytes& src, std::size_t h, std::size_t w, std::size_t c, float alpha, float lightness) {
    // The output has the same size and layout as the source: rows of `w` pixels, each with `c`
    // interleaved channels.
    Bytes out(src.size());
    auto at = [&](std::size_t y, std::size_t x, std::size_t ch) { return static_cast<float>(src[(y * w + x) * c + ch]); };
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            for (std::size_t ch = 0; ch < c; ++ch) {
                const auto iy = static_cast<std::int64_t>(y), ix = static_cast<std::int64_t>(x);
                const float v = at(y, x, ch);
                // Sums the up, down, left and right neighbours of the same channel. The explicit
                // grouping fixes the order of the float additions, because the test compares bytes
                // exactly and a different order can round differently.
                const float s = ((at(mirror(iy - 1, h), x, ch) + at(mirror(iy + 1, h), x, ch)) +
                                 at(y, mirror(ix - 1, w), ch)) +
                                at(y, mirror(ix + 1, w), ch);
                // `filtered` works out to `lightness * (4v - s)`. For example, v = 100, neighbour
                // sum 360 and lightness 1 give weight 5 and 500 - 360 - 100 = 40. With alpha 0.5
                // the result is round(20 + 100) = 120.
                const float weight = lightness * 4.0f + 1.0f;
                const float filtered = (weight * v - lightness * s) - v;
                // Blends the filtered difference back onto the original sample with weight
                // `alpha`, rounds it, then clamps it to the byte range.
                const float value = std::round(alpha * filtered + v);
                out[(y * w + x) * c + ch] = value <= 0.0f ? 0 : (value >= 255.0f ? 255 : static_cast<std::uint8_t>(value));
            }
    return out;
}

Bytes sharpened(const Bytes& image, std::size_t h, std::size_t w, std::size_t c, float alpha, float lightness) {
    // The output buffer starts filled with 0xAA, so a kernel that skips a sample leaves a visible
    // marker instead of a zero that might match by chance.
    auto out = augment::sharpen_raw(image, h, w, c, alpha, lightness, Bytes(image.size(), 0xAA));
    // `EXPECT_TRUE` records the failure without stopping the test. Returning an empty buffer then
    // makes the caller's comparison fail instead of reading an error result.
    EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().message);
    return out.ok() ? out.take() : Bytes{};
}

// Each pair is (alpha, lightness). Lightness 100 drives most samples into the 0 or 255 clamp, and
// the fractional alphas exercise rounding.
const std::pair<float, float> kParams[] = {{1.0f, 1.0f}, {0.5f, 0.7f}, {0.2f, 3.5f}, {1.0f, 0.3f}, {0.77f, 100.0f}};

}  // namespace

// With alpha 0 the blend adds nothing, so round(v) = v. With lightness 0 the weight is 1 and
// `filtered` is 0. Either way every byte must come back unchanged. In the lightness-0 case alpha
// is kept at or below 1.
TEST(Sharpen, IdentityWhenAlphaOrLightnessIsZero) {
    for (const auto& size : pixel_test::odd_sizes()) {
        for (std::size_t c : {1u, 3u}) {
            const Bytes image = random_bytes(size.height * size.width * c, 3);
            for (float other : {0.0f, 0.5f, 1.0f, 7.0f}) {
                EXPECT_EQ(sharpened(image, size.height, size.width, c, 0.0f, other), image) << "alpha 0";
                EXPECT_EQ(sharpened(image, size.height, size.width, c, std::min(other, 1.0f), 0.0f), image)
                    << "lightness 0";
            }
        }
    }
}

// The kernel must reproduce `naive_sharpen` byte for byte on odd image sizes, for one and three
// channels and every `kParams` pair.
TEST(Sharpen, MatchesTheFilterDefinition) {
    for (const auto& size : pixel_test::odd_sizes()) {
        for (std::size_t c : {1u, 3u}) {
            const Bytes image = random_bytes(size.height * size.width * c, 4);
            for (const auto& [alpha, lightness] : kParams) {
                EXPECT_EQ(sharpened(image, size.height, size.width, c, alpha, lightness),
                          naive_sharpen(image, size.height, size.width, c, alpha, lightness))
                    << size.height << "x" << size.width << "x" << c << " alpha " << alpha << " lightness "
                    << lightness;
            }
        }
    }
}

// The first three cases expect a non-"invalid" error with the matching-buffers message: a 12-byte
// source for a 2x2 single-channel image, an 11-byte output against a 12-byte source, and zero
// channels. The last case expects an "invalid" error: 2^62 * 8 * 3 does not fit in 64 bits, so the
// size check has to detect the overflow rather than wrap.
TEST(Sharpen, RejectsMismatchedBuffers) {
    struct Case {
        std::size_t src, out, height, width, channels;
        bool invalid;
        const char* message;
    };
    const Case cases[] = {
        {12, 12, 2, 2, 1, false, "sharpen requires matching RGB buffers"},
        {12, 11, 2, 2, 3, false, "sharpen requires matching RGB buffers"},
        {4, 4, 2, 2, 0, false, "sharpen requires matching RGB buffers"},
        {12, 12, std::size_t{1} << 62, 8, 3, true, "image dimensions overflow"},
    };
    for (const Case& c : cases) {
        // `Bytes(n)` builds zeroed buffers of the listed sizes. Only their lengths matter here,
        // and alpha and lightness are held at valid values.
        auto out = augment::sharpen_raw(Bytes(c.src), c.height, c.width, c.channels, 1.0f, 1.0f, Bytes(c.out));
        ASSERT_FALSE(out.ok()) << c.message;
        EXPECT_EQ(out.error().is_invalid(), c.invalid);
        EXPECT_EQ(out.error().message, c.message);
    }
}

// `expect_vector_matches_scalar` runs the lambda under each available code path and compares the
// results. The label names the image shape for failure messages.
TEST(SharpenVectorPaths, MatchScalarReference) {
    for (const auto& size : pixel_test::odd_sizes()) {
        for (std::size_t c : {1u, 3u}) {
            const Bytes image = random_bytes(size.height * size.width * c, 6);
            for (const auto& [alpha, lightness] : kParams) {
                pixel_test::expect_vector_matches_scalar<Bytes>(
                    [&] { return sharpened(image, size.height, size.width, c, alpha, lightness); },
                    std::to_string(size.height) + "x" + std::to_string(size.width) + "x" + std::to_string(c));
            }
        }
    }
}
