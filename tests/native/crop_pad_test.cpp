/*
 * Tests for the crop, pad, mirror-index and vertical-flip kernels on interleaved HWC byte rasters.
 * Padding results are compared with pad_reference, a per-pixel definition of the same result. That
 * definition reads the source pixel when an output pixel maps inside it, and otherwise takes
 * either the fill colour or the reflect-101 mirrored source pixel. Error tests pin both the exact
 * message and whether the error is classed as invalid input, because callers can branch on either
 * one.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "kernels/pad/crop_pad.hpp"
#include "kernels/pad/mirror.hpp"
#include "raster_test_util.hpp"

using augment::Bytes;
using augment::CropRect;
using augment::PadGeometry;
using augment::Rgb;
namespace border = augment::kernels::border;

namespace {

// Raw mode bytes passed to pad_raw: 0 selects constant fill and 1 selects reflect-101 mirroring,
// the same value the engine wiring test passes for BorderMode::Reflect101.
constexpr std::uint8_t kConstant = 0;
constexpr std::uint8_t kReflect = 1;

// Pads with an empty output buffer and records a non-fatal failure that carries the kernel's
// message. On failure it returns an empty raster, so the caller's equality check reports a size
// mismatch instead of reading a missing value.
Bytes pad_ok(const Bytes& src, std::size_t h, std::size_t w, std::size_t c, PadGeometry g, std::uint8_t mode,
             Rgb fill = {0, 0, 0}) {
    // The trailing empty Bytes is the output buffer handed to the kernel; passing an empty one
    // makes the kernel size the canvas itself.
    auto r = augment::pad_raw(src, h, w, c, g, mode, fill, Bytes{});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? r.take() : Bytes{};
}

// Straightforward per-pixel padding, the definition the kernel must meet.
Bytes pad_reference(const Bytes& src, std::size_t h, std::size_t w, std::size_t c, PadGeometry g, std::uint8_t mode,
                    Rgb fill) {
    // The canvas holds height * width * c bytes in the same interleaved layout as the source.
    Bytes out(g.height * g.width * c);
    for (std::size_t y = 0; y < g.height; ++y) {
        for (std::size_t x = 0; x < g.width; ++x) {
            // Output coordinates are shifted back by the top/left padding in signed 64-bit. Pixels
            // in the top or left band give negative values; for example y = 0 with top = 2 gives
            // sy = -2.
            const auto sy = static_cast<std::int64_t>(y) - static_cast<std::int64_t>(g.top);
            const auto sx = static_cast<std::int64_t>(x) - static_cast<std::int64_t>(g.left);
            // A pixel is inside when both shifted coordinates fall in [0, h) and [0, w). Only
            // pixels outside the source use the fill or the mirror.
            const bool in = sy >= 0 && sx >= 0 && sy < static_cast<std::int64_t>(h) && sx < static_cast<std::int64_t>(w);
            for (std::size_t k = 0; k < c; ++k) {
                std::uint8_t v;
                if (in) {
                    v = src[(static_cast<std::size_t>(sy) * w + static_cast<std::size_t>(sx)) * c + k];
                } else if (mode == kConstant) {
                    v = fill[k];
                } else {
                    // Reflect-101 example with h = 3: sy = -2 mirrors to row 2 and sy = 3 mirrors
                    // to row 1. The edge row is never repeated, which is the same indexing the
                    // Mirror tests below fix.
                    const auto my = static_cast<std::size_t>(border::mirror(sy, static_cast<std::int64_t>(h)));
                    const auto mx = static_cast<std::size_t>(border::mirror(sx, static_cast<std::int64_t>(w)));
                    v = src[(my * w + mx) * c + k];
                }
                out[(y * g.width + x) * c + k] = v;
            }
        }
    }
    return out;
}

}  // namespace

// border::mirror maps any signed index into [0, n) without repeating the edge pixel. For n = 3 the
// pattern repeats every 4 indices as 0 1 2 1.
TEST(Mirror, MirrorsWithoutRepeatingTheEdge) {
    struct Case {
        std::int64_t i, n, expected;
    };
    // Each row is {index, side, expected}. The cases cover a one-pixel side, where every index
    // maps to 0; negative and past-the-end indices for sides 2, 3 and 4; and the most negative
    // int64, which must not overflow while being folded.
    const Case cases[] = {
        {0, 1, 0},  {-5, 1, 0}, {7, 1, 0},                                     // a single pixel is everything
        {-1, 3, 1}, {-2, 3, 2}, {-3, 3, 1}, {-4, 3, 0}, {3, 3, 1}, {4, 3, 0},  // ... 2 1 | 0 1 2 | 1 0 ...
        {5, 3, 1},  {-1, 2, 1}, {-2, 2, 0}, {-3, 2, 1}, {2, 2, 0},  {1, 4, 1},
        {std::numeric_limits<std::int64_t>::min(), 3, 0},
    };
    // The streamed index and side name the failing case in the test output.
    for (const auto& c : cases) EXPECT_EQ(border::mirror(c.i, c.n), c.expected) << c.i << " in " << c.n;
}

// tap_index turns a huge double coordinate into an int64 that stays on the correct side of the
// raster. It also keeps the coordinate's class modulo the mirror period, so mirroring it gives the
// same pixel as mirroring the exact value.
TEST(Mirror, HugeCoordinatesKeepSideAndMirrorClass) {
    const std::int64_t sides[] = {1, 2, 3, 7, 640};
    const double values[] = {1e30, -1e30, 9.3e18, -9.3e18, 4611686018427387904.0 * 3, -4611686018427387904.0 * 5};
    for (std::int64_t n : sides) {
        // p is the reflect-101 period: 2n - 2 pixels. For example, n = 3 gives 4. A one-pixel side
        // has period 1.
        const std::int64_t p = n > 1 ? 2 * n - 2 : 1;
        for (double v : values) {
            // The test checks t and t + 1 because interpolation reads two neighbouring taps, and
            // both must mirror like the exact coordinate.
            const std::int64_t t = border::tap_index(v, n);
            // The residue of the true integer value, computed exactly with fmod.
            double r = std::fmod(v, static_cast<double>(p));
            // fmod keeps the sign of v, so a negative remainder is shifted up by one period into
            // [0, p).
            if (r < 0) r += static_cast<double>(p);
            const auto residue = static_cast<std::int64_t>(r);
            EXPECT_EQ(border::mirror(t, n), border::mirror(residue, n)) << v << " in " << n;
            EXPECT_EQ(border::mirror(t + 1, n), border::mirror(residue + 1, n)) << v << " in " << n;
            // Positive huge values must land right of the raster (t >= n). Negative ones must land
            // far enough left that even the second tap t + 1 is still below 0.
            if (v > 0) {
                EXPECT_GE(t, n);
            } else {
                EXPECT_LT(t + 1, 0);
            }
        }
    }
    // Small whole coordinates pass through unchanged, both left of the raster (-3) and right of it
    // (12 in a side of 5).
    EXPECT_EQ(border::tap_index(-3.0, 5), -3);
    EXPECT_EQ(border::tap_index(12.0, 5), 12);
}

// The crop result must not depend on the output buffer passed in. The whole-raster crop is given a
// 3-byte buffer of 9s, and the single-pixel crop a 100-byte one.
TEST(Crop, WholeRasterAndSinglePixel) {
    for (std::size_t c : {1u, 3u}) {
        const Bytes src = testutil::random_bytes(5 * 7 * c, c);
        // CropRect is {top, left, height, width}, as the single-pixel case below confirms.
        auto whole = augment::random_crop_raw_into(src, 5, 7, c, CropRect{0, 0, 5, 7}, Bytes(3, 9));
        ASSERT_TRUE(whole.ok());
        EXPECT_EQ(whole.value(), src);
        auto one = augment::random_crop_raw_into(src, 5, 7, c, CropRect{4, 6, 1, 1}, Bytes(100, 9));
        ASSERT_TRUE(one.ok());
        // The 1x1 crop at row 4, column 6 of a 5x7 raster is the last pixel, so it equals the
        // final c bytes of the source.
        EXPECT_EQ(one.value(), Bytes(src.end() - static_cast<std::ptrdiff_t>(c), src.end()));
        // An inner rectangle starting at row 1, column 2 with size 3x4 is copied row by row from
        // the middle of the source.
        auto inner = augment::random_crop_raw_into(src, 5, 7, c, CropRect{1, 2, 3, 4}, Bytes{});
        ASSERT_TRUE(inner.ok());
        ASSERT_EQ(inner.value().size(), 3 * 4 * c);
        for (std::size_t y = 0; y < 3; ++y) {
            for (std::size_t x = 0; x < 4 * c; ++x) {
                // Output byte x of row y comes from source row y + 1, starting 2 * c bytes in; for
                // example, the first 3-channel byte reads src[(1 * 7 + 2) * 3].
                EXPECT_EQ(inner.value()[y * 4 * c + x], src[(y + 1) * 7 * c + 2 * c + x]);
            }
        }
    }
}

// A rectangle that does not fit the 4x4 source is reported as a non-invalid error with a fixed
// message, since sampled rectangles are expected to fit.
TEST(Crop, RectangleOutsideTheSourceIsRejected) {
    const Bytes src(4 * 4 * 3, 1);
    const std::size_t huge = std::numeric_limits<std::size_t>::max();
    // The cases are: an offset of 1 with the full side, in either axis; a height of 5; and offsets
    // or sizes at size_t max, where top + height or left + width would wrap to a small number and
    // must still be rejected.
    const CropRect cases[] = {{1, 0, 4, 4}, {0, 1, 4, 4}, {0, 0, 5, 1}, {huge, 0, 2, 1}, {0, 2, 1, huge}};
    for (const auto& rect : cases) {
        auto r = augment::random_crop_raw_into(src, 4, 4, 3, rect, Bytes{});
        ASSERT_FALSE(r.ok());
        EXPECT_FALSE(r.error().is_invalid());
        EXPECT_EQ(r.error().message, "sampled crop exceeds input");
    }
}

TEST(Pad, ConstantAroundOneRgbPixel) {
    // A 1x1 RGB pixel placed at {1, 1} in a 3x3 canvas. Only pixel index 4, the centre, keeps the
    // source colour; the other eight take the fill {1, 2, 3}.
    const Bytes out = pad_ok(Bytes{10, 20, 30}, 1, 1, 3, PadGeometry{1, 1, 3, 3}, kConstant, Rgb{1, 2, 3});
    ASSERT_EQ(out.size(), 27u);
    // Each iteration cuts out one 3-byte pixel so a mismatch names the pixel index.
    for (std::size_t i = 0; i < 9; ++i) {
        const Bytes px(out.begin() + static_cast<std::ptrdiff_t>(3 * i), out.begin() + static_cast<std::ptrdiff_t>(3 * i + 3));
        EXPECT_EQ(px, (i == 4 ? Bytes{10, 20, 30} : Bytes{1, 2, 3})) << i;
    }
}

TEST(Pad, Reflect101RowCases) {
    const std::uint8_t a = 11, b = 22, c = 33;
    // Worked trace with left = 2 and width 7. Columns -2 and -1 mirror to 2 and 1, giving c, b.
    // Then the source a, b, c follows. Columns 3 and 4 mirror to 1 and 0, giving b, a.
    EXPECT_EQ(pad_ok(Bytes{a, b, c}, 1, 3, 1, PadGeometry{0, 2, 1, 7}, kReflect), (Bytes{c, b, a, b, c, b, a}));
    // Padding wider than the side keeps mirroring.
    EXPECT_EQ(pad_ok(Bytes{a, b}, 1, 2, 1, PadGeometry{0, 3, 1, 5}, kReflect), (Bytes{b, a, b, a, b}));
    // A one-pixel-wide source repeats its pixel in every padded column.
    EXPECT_EQ(pad_ok(Bytes{a, b, c}, 1, 1, 3, PadGeometry{0, 2, 1, 4}, kReflect), (Bytes{a, b, c, a, b, c, a, b, c, a, b, c}));
}

// Every geometry is checked against the per-pixel reference, for both modes and both channel
// counts.
TEST(Pad, MatchesPerPixelDefinition) {
    struct Case {
        std::size_t h, w;
        PadGeometry g;
    };
    // The shapes are: no padding; padding on all sides; a 1x1 source; padding only above; padding
    // only left and right; a 40-row canvas much taller than its 4-row source; and a one-column
    // source padded widely.
    const Case cases[] = {
        {3, 4, {0, 0, 3, 4}},   {3, 4, {2, 3, 9, 11}},  {1, 1, {4, 5, 9, 11}}, {2, 3, {7, 0, 9, 3}},
        {5, 2, {0, 9, 5, 17}},  {4, 5, {1, 1, 40, 6}},  {6, 1, {3, 8, 13, 9}},
    };
    const Rgb fill{7, 8, 9};
    for (std::size_t c : {1u, 3u}) {
        for (std::uint8_t mode : {kConstant, kReflect}) {
            for (const auto& k : cases) {
                // The seed depends on the shape, so each case pads different contents.
                const Bytes src = testutil::random_bytes(k.h * k.w * c, k.h * 31 + k.w);
                EXPECT_EQ(pad_ok(src, k.h, k.w, c, k.g, mode, fill), pad_reference(src, k.h, k.w, c, k.g, mode, fill))
                    << "c=" << c << " mode=" << int(mode) << " " << k.h << "x" << k.w << " -> " << k.g.height << "x"
                    << k.g.width;
            }
        }
    }
}

// Error classification for pad_raw. Size overflow of the canvas is an invalid-input error. A
// geometry that cannot hold the source, or a source length other than h * w * 3, is a non-invalid
// error with one shared message.
TEST(Pad, ErrorsAndTheirMessages) {
    const std::size_t huge = std::numeric_limits<std::size_t>::max();
    struct Case {
        std::size_t h, w, src_size;
        PadGeometry g;
        bool invalid;
        const char* message;
    };
    // Rows are {h, w, source bytes, geometry, invalid?, message}. A top or left offset of 1 with
    // an unchanged 2x2 canvas pushes the source out of it. Source lengths 11 and 13 miss the 12
    // bytes a 2x2x3 raster needs. In the last row both h and the canvas height are huge and the
    // length is wrong, yet overflow is reported, so the overflow check runs first.
    const Case cases[] = {
        {2, 2, 12, {0, 0, huge, 2}, true, "image dimensions overflow"},
        {2, 2, 12, {1, 0, 2, 2}, false, "invalid sampled padding geometry"},
        {2, 2, 12, {0, 1, 2, 2}, false, "invalid sampled padding geometry"},
        {2, 2, 12, {huge, 0, 4, 4}, false, "invalid sampled padding geometry"},
        {2, 2, 11, {0, 0, 3, 3}, false, "invalid sampled padding geometry"},
        {2, 2, 13, {0, 0, 3, 3}, false, "invalid sampled padding geometry"},
        {huge, 2, 12, {0, 0, huge, 2}, true, "image dimensions overflow"},
    };
    // Every case must fail with the same classification in both border modes.
    for (std::uint8_t mode : {kConstant, kReflect}) {
        for (const auto& k : cases) {
            const Bytes src(k.src_size, 5);
            auto r = augment::pad_raw(src, k.h, k.w, 3, k.g, mode, Rgb{}, Bytes{});
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().is_invalid(), k.invalid) << k.message;
            EXPECT_EQ(r.error().message, k.message);
        }
    }
}

// A canvas whose byte count fits size_t but cannot be allocated must come back as a non-invalid
// error, not abort the process. The test skips itself where the test utilities report that
// impossible allocations cannot be observed.
TEST(Pad, CanvasThatCannotBeAllocated) {
    if (!testutil::kAllocationFailuresTestable) GTEST_SKIP() << "sanitizer aborts on impossible allocations";
    // 2^30 rows * 2^30 columns * 1 channel = 2^60 bytes.
    const std::size_t side = std::size_t{1} << 30;  // 2^60 bytes: fits the size type, not the machine
    for (std::uint8_t mode : {kConstant, kReflect}) {
        // The 1x1 source at offset {0, 0} fits the geometry, so allocation is the first thing to
        // fail.
        auto r = augment::pad_raw(Bytes{1}, 1, 1, 1, PadGeometry{0, 0, side, side}, mode, Rgb{}, Bytes{});
        ASSERT_FALSE(r.ok());
        EXPECT_FALSE(r.error().is_invalid());
        EXPECT_EQ(r.error().message, "output allocation failed");
    }
}

// Reflect padding works in signed 64-bit coordinates, so a left padding above INT64_MAX must be
// rejected as invalid input before any indexing.
TEST(Pad, ReflectPaddingThatDoesNotFitSigned64Bits) {
    // big = 2^63 + 1, so the left padding big - 1 = 2^63 is one past INT64_MAX, while the 1-pixel
    // source still fits the canvas exactly.
    const std::size_t big = (std::size_t{1} << 63) + 1;
    // Only reflect mode is checked here, since constant fill does not need to mirror coordinates.
    auto r = augment::pad_raw(Bytes{1}, 1, 1, 1, PadGeometry{0, big - 1, 1, big}, kReflect, Rgb{}, Bytes{});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is_invalid());
    EXPECT_EQ(r.error().message, "padding dimensions overflow");
}

// A geometry equal to the source size returns the source byte for byte in both modes.
TEST(Pad, SameSizeIsAnExactCopy) {
    for (std::size_t c : {1u, 3u}) {
        const Bytes src = testutil::random_bytes(6 * 5 * c, 3);
        for (std::uint8_t mode : {kConstant, kReflect}) EXPECT_EQ(pad_ok(src, 6, 5, c, {0, 0, 6, 5}, mode), src);
    }
}

TEST(Pad, ConstantKernelForMasks) {
    const Bytes src{1, 2, 3, 4};
    Bytes out(16, 0);
    // The expected output shows the 2x2 mask placed at row 1, column 1 of a 4x4 canvas, with every
    // other byte set to the fill 255.
    augment::kernels::pad::constant(src.data(), 2, 2, 1, 1, 4, 255, out);
    EXPECT_EQ(out, (Bytes{255, 255, 255, 255, 255, 1, 2, 255, 255, 3, 4, 255, 255, 255, 255, 255}));
    // An 8-byte buffer is smaller than the 16-byte canvas. The kernel throws std::logic_error
    // instead of writing past the buffer.
    Bytes small(8, 0);
    EXPECT_THROW(augment::kernels::pad::constant(src.data(), 2, 2, 1, 1, 4, 255, small), std::logic_error);
}

// Row r of the flipped 3-row raster must equal source row 2 - r, for one and three channels.
TEST(VerticalFlip, IntoNewBuffer) {
    for (std::size_t c : {1u, 3u}) {
        const Bytes src = testutil::random_bytes(3 * 4 * c, 9);
        Bytes dst(src.size());
        augment::vertical_flip_into_channels(src, dst, 3, 4, c);
        const std::size_t row = 4 * c;
        // Each output row is compared as a whole, using row = width * channels bytes.
        for (std::size_t r = 0; r < 3; ++r) {
            EXPECT_TRUE(std::equal(dst.begin() + static_cast<std::ptrdiff_t>(r * row),
                                   dst.begin() + static_cast<std::ptrdiff_t>((r + 1) * row),
                                   src.begin() + static_cast<std::ptrdiff_t>((2 - r) * row)));
        }
    }
    // A destination of 11 bytes for a 2x2x3 source of 12 bytes is a caller error and throws.
    Bytes src(12), dst(11);
    EXPECT_THROW(augment::vertical_flip_into_channels(src, dst, 2, 2, 3), std::logic_error);
    // A zero width with empty buffers also throws instead of being treated as an empty copy.
    Bytes empty;
    EXPECT_THROW(augment::vertical_flip_into_channels(empty, empty, 2, 0, 3), std::logic_error);
}
