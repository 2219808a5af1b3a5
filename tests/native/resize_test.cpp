#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kernels/resize/resize.hpp"
#include "kernels/resize/resize_kernels.hpp"
#include "kernels/resize/resizer.hpp"
#include "kernels/vector_paths.hpp"
#include "raster_test_util.hpp"
#include "workspace/workspace.hpp"

using augment::Bytes;
using augment::ResizeAlgorithm;
using augment::Workspace;

namespace {

constexpr std::uint8_t kNearest = 0;
constexpr std::uint8_t kBilinear = 1;

struct Mode {
    std::uint8_t interpolation;
    bool antialias;
    const char* name;
};
const Mode kModes[] = {{kNearest, false, "nearest"}, {kBilinear, true, "antialiased"}, {kBilinear, false, "bilinear"}};

Bytes resize_ok(Workspace& ws, std::span<const std::uint8_t> src, std::size_t h, std::size_t w, std::size_t oh,
                std::size_t ow, std::size_t c, const Mode& m) {
    auto r = augment::resize_raw(src, h, w, oh, ow, c, m.interpolation, m.antialias, ws, Bytes(oh * ow * c, 0xAB));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? r.take() : Bytes{};
}

// Restores the vector paths whatever a test does.
struct VectorSwitch {
    ~VectorSwitch() {
        augment::kernels::set_vector_paths_enabled(true);
        augment::kernels::set_wide_vector_paths_enabled(true);
    }
};

// The resizer's kernel levels: the scalar reference, the AVX2 bodies and the
// 512-bit ones (the default where the CPU has them).
struct Level {
    const char* name;
    bool vector, wide;
};
const Level kScalar{"scalar", false, false};
const Level kVectorLevels[] = {{"AVX2", true, false}, {"512-bit", true, true}};

// Selects `level`; false when this machine or build cannot run it.
bool select_level(const Level& level) {
    augment::kernels::set_vector_paths_enabled(level.vector);
    augment::kernels::set_wide_vector_paths_enabled(level.wide);
    if (!level.vector) return true;
    if (!augment::kernels::vector_paths_active()) return false;
    return !level.wide || augment::kernels::vnni_vector_paths_active();
}

// Unquantised separable triangle filter, in double precision.
std::vector<std::vector<std::pair<std::size_t, double>>> reference_weights(std::size_t in, std::size_t out,
                                                                          bool antialias) {
    const double scale = static_cast<double>(in) / static_cast<double>(out);
    const double support = antialias && scale > 1.0 ? scale : 1.0;
    std::vector<std::vector<std::pair<std::size_t, double>>> table(out);
    for (std::size_t x = 0; x < out; ++x) {
        const double center = (static_cast<double>(x) + 0.5) * scale - 0.5;
        double sum = 0;
        for (std::size_t i = 0; i < in; ++i) {
            const double w = 1.0 - std::fabs((static_cast<double>(i) - center) / support);
            if (w > 0) {
                table[x].push_back({i, w});
                sum += w;
            }
        }
        for (auto& e : table[x]) e.second /= sum;
    }
    return table;
}

Bytes reference_resize(const Bytes& src, std::size_t h, std::size_t w, std::size_t oh, std::size_t ow, std::size_t c,
                       bool antialias) {
    const auto wx = reference_weights(w, ow, antialias);
    const auto wy = reference_weights(h, oh, antialias);
    Bytes out(oh * ow * c);
    for (std::size_t y = 0; y < oh; ++y) {
        for (std::size_t x = 0; x < ow; ++x) {
            for (std::size_t k = 0; k < c; ++k) {
                double acc = 0;
                for (const auto& [j, vy] : wy[y]) {
                    for (const auto& [i, vx] : wx[x]) acc += vy * vx * src[(j * w + i) * c + k];
                }
                out[(y * ow + x) * c + k] = static_cast<std::uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, acc))));
            }
        }
    }
    return out;
}

}  // namespace

TEST(Resize, ZeroTargetSizeIsRejected) {
    Workspace ws;
    const Bytes src(4 * 4 * 3, 1);
    for (auto [oh, ow] : {std::pair<std::size_t, std::size_t>{0, 4}, {4, 0}}) {
        auto r = augment::resize_raw(src, 4, 4, oh, ow, 3, kBilinear, true, ws, Bytes(48));
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().is_invalid());
        EXPECT_EQ(r.error().message, "resize dimensions must be positive");
    }
}

TEST(Resize, BufferProblemsCarryTheirPrefix) {
    Workspace ws;
    const std::size_t huge = std::size_t{1} << 33;
    struct Case {
        std::size_t src_size, h, w, out_size, c;
        bool invalid;
        const char* prefix;
    };
    const Case cases[] = {
        {47, 4, 4, 12, 3, true, "invalid RGB buffer: "},           // source one byte short
        {15, 4, 4, 4, 1, true, "invalid RGB buffer: "},            // one-channel form, same prefix
        {48, 0, 4, 12, 3, true, "invalid RGB buffer: "},           // empty source
        {48, 1, huge, 12, 3, true, "invalid RGB buffer: "},        // side beyond 32 bits
        {48, 4, 4, 11, 3, false, "invalid resize destination: "},  // destination one byte short
        {48, 4, 4, 12, 2, false, "resize failed: "},               // no such pixel type
    };
    for (const auto& k : cases) {
        const Bytes src(k.src_size, 1);
        auto r = augment::resize_raw(src, k.h, k.w, 2, 2, k.c, kBilinear, true, ws, Bytes(k.out_size));
        ASSERT_FALSE(r.ok()) << k.prefix;
        EXPECT_EQ(r.error().is_invalid(), k.invalid) << r.error().message;
        EXPECT_EQ(r.error().message.rfind(k.prefix, 0), 0u) << r.error().message;
        EXPECT_GT(r.error().message.size(), std::string(k.prefix).size());
    }
}

TEST(Resize, NearestTakesThePixelContainingEachCentre) {
    Workspace ws;
    const Bytes src = testutil::coordinate_raster(4, 4, 3);
    const Bytes out = resize_ok(ws, src, 4, 4, 2, 2, 3, kModes[0]);
    const std::size_t picks[2] = {1, 3};
    for (std::size_t y = 0; y < 2; ++y) {
        for (std::size_t x = 0; x < 2; ++x) {
            for (std::size_t k = 0; k < 3; ++k) {
                EXPECT_EQ(out[(y * 2 + x) * 3 + k], src[(picks[y] * 4 + picks[x]) * 3 + k]);
            }
        }
    }
    // Upscaling repeats each source pixel: 3 -> 7 picks floor((x + 0.5) * 3 / 7).
    const Bytes row{10, 20, 30};
    EXPECT_EQ(resize_ok(ws, row, 1, 3, 1, 7, 1, kModes[0]), (Bytes{10, 10, 20, 20, 20, 30, 30}));
}

TEST(Resize, SupportOfEachFilter) {
    // An impulse at every source column in turn: does it reach the output?
    Workspace ws;
    const std::size_t in = 8, out = 2;
    for (std::size_t i = 0; i < in; ++i) {
        Bytes src(in, 0);
        src[i] = 255;
        const Bytes aa = resize_ok(ws, src, 1, in, 1, out, 1, kModes[1]);
        const Bytes plain = resize_ok(ws, src, 1, in, 1, out, 1, kModes[2]);
        const Bytes near = resize_ok(ws, src, 1, in, 1, out, 1, kModes[0]);
        EXPECT_GT(aa[0] + aa[1], 0) << "antialiased filter misses source column " << i;
        // Centres at 1.5 and 5.5: the two-tap filter reads only columns 1, 2, 5, 6.
        const bool tapped = i == 1 || i == 2 || i == 5 || i == 6;
        EXPECT_EQ(plain[0] + plain[1] > 0, tapped) << i;
        // Nearest takes columns 2 and 6.
        EXPECT_EQ(near[0] + near[1] > 0, i == 2 || i == 6) << i;
    }
}

TEST(Resize, FlatStaysFlatAndSameSizeIsExact) {
    Workspace ws;
    const std::pair<std::size_t, std::size_t> sizes[] = {{1, 1}, {3, 7}, {17, 5}, {64, 33}, {9, 200}};
    for (const auto& m : kModes) {
        for (std::size_t c : {1u, 3u}) {
            const Bytes flat(37 * 23 * c, 173);
            for (auto [oh, ow] : sizes) {
                const Bytes out = resize_ok(ws, flat, 37, 23, oh, ow, c, m);
                EXPECT_EQ(out, Bytes(oh * ow * c, 173)) << m.name << " " << oh << "x" << ow;
            }
            const Bytes src = testutil::random_bytes(37 * 23 * c, 5);
            EXPECT_EQ(resize_ok(ws, src, 37, 23, 37, 23, c, m), src) << m.name;
        }
    }
}

TEST(Resize, CloseToDoublePrecisionTriangleFilter) {
    Workspace ws;
    struct Case {
        std::size_t h, w, oh, ow;
    };
    const Case cases[] = {{40, 52, 9, 13}, {31, 17, 31, 50}, {50, 64, 25, 32}, {7, 9, 20, 3}, {97, 61, 11, 29}};
    for (std::size_t c : {1u, 3u}) {
        for (bool antialias : {true, false}) {
            const Mode m{kBilinear, antialias, antialias ? "antialiased" : "bilinear"};
            for (const auto& k : cases) {
                const Bytes src = testutil::random_bytes(k.h * k.w * c, k.h * 7 + k.w);
                const Bytes got = resize_ok(ws, src, k.h, k.w, k.oh, k.ow, c, m);
                const Bytes want = reference_resize(src, k.h, k.w, k.oh, k.ow, c, antialias);
                ASSERT_EQ(got.size(), want.size());
                int worst = 0;
                for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
                // Fixed-point weights and the 8-bit intermediate row cost at most one level.
                EXPECT_LE(worst, 1) << m.name << " c=" << c << " " << k.h << "x" << k.w << " -> " << k.oh << "x" << k.ow;
            }
        }
    }
}

TEST(Resize, VectorPathsAreByteIdenticalToScalar) {
    if (!augment::kernels::vector_paths_active()) GTEST_SKIP() << "no vector path on this machine or build";
    VectorSwitch restore;
    struct Case {
        std::size_t h, w, oh, ow;
    };
    // Odd sizes, none a multiple of the vector widths; both directions and
    // reductions with wide supports.
    const Case cases[] = {{1, 1, 3, 5},     {5, 3, 1, 1},     {37, 61, 11, 13},  {61, 37, 97, 83},
                          {100, 333, 27, 41}, {250, 97, 33, 225}, {19, 517, 19, 45}, {301, 35, 29, 35},
                          {45, 1000, 7, 999}, {122, 74, 61, 37},
                          // Exact halvings and quarterings: weights with a common power-of-two factor.
                          {90, 134, 45, 67},  {108, 260, 27, 65}, {66, 2, 33, 1},   {4, 700, 2, 350},
                          // Regression (found by fuzzing): the kernels give both outputs of a pair the
                          // larger group count, and near the row end the shorter one read past it.
                          {1, 42, 1, 4}, {2, 65, 2, 4}, {3, 129, 3, 4}, {5, 130, 5, 8}, {13, 48, 13, 5},
                          // 512-bit horizontal layouts: windows of 64 and of 128 bytes, blocks cut
                          // short so that their windows fit, too few outputs per block to use it.
                          {3, 500, 4, 224}, {5, 1920, 3, 224}, {2, 1030, 3, 60}, {4, 2000, 2, 37},
                          {3, 95, 2, 16}, {2, 641, 2, 319},
                          // Vertical rows of many vectors with a tail, of exactly one vector, and
                          // outputs of many taps.
                          {200, 43, 27, 43}, {9, 64, 3, 64}, {375, 21, 30, 22}, {16, 33, 65, 17}};
    for (std::size_t c : {1u, 3u}) {
        for (const auto& m : kModes) {
            for (const auto& k : cases) {
                const Bytes bytes = testutil::random_bytes(k.h * k.w * c, k.w * 131 + k.h + c);
                // The source ends at an inaccessible page: an over-read crashes the test.
                testutil::GuardedBuffer guarded(bytes);
                select_level(kScalar);
                Workspace scalar_ws;
                const Bytes s = resize_ok(scalar_ws, guarded.span(), k.h, k.w, k.oh, k.ow, c, m);
                for (const Level& level : kVectorLevels) {
                    if (!select_level(level)) continue;
                    Workspace vec_ws;
                    const Bytes v = resize_ok(vec_ws, guarded.span(), k.h, k.w, k.oh, k.ow, c, m);
                    EXPECT_EQ(v, s) << level.name << " " << m.name << " c=" << c << " " << k.h << "x" << k.w
                                    << " -> " << k.oh << "x" << k.ow;
                }
            }
        }
    }
}

TEST(Resize, CachedTablesFollowSizeChanges) {
    // One workspace alternating between size pairs must match fresh workspaces.
    Workspace shared;
    const Bytes a = testutil::random_bytes(30 * 40 * 3, 1);
    const Bytes b = testutil::random_bytes(23 * 19 * 3, 2);
    for (const auto& m : kModes) {
        for (int round = 0; round < 2; ++round) {
            Workspace fresh_a, fresh_b;
            EXPECT_EQ(resize_ok(shared, a, 30, 40, 12, 17, 3, m), resize_ok(fresh_a, a, 30, 40, 12, 17, 3, m));
            EXPECT_EQ(resize_ok(shared, b, 23, 19, 12, 17, 3, m), resize_ok(fresh_b, b, 23, 19, 12, 17, 3, m));
            EXPECT_EQ(resize_ok(shared, b, 23, 19, 40, 5, 3, m), resize_ok(fresh_b, b, 23, 19, 40, 5, 3, m));
        }
    }
}

TEST(Resize, NearestMaskStaysAlignedWithImageChannel) {
    Workspace ws;
    const Bytes rgb = testutil::random_bytes(29 * 31 * 3, 4);
    const Bytes gray = testutil::channel(rgb, 3, 0);
    for (auto [oh, ow] : {std::pair<std::size_t, std::size_t>{7, 11}, {64, 45}, {29, 31}, {1, 90}}) {
        const Bytes image = resize_ok(ws, rgb, 29, 31, oh, ow, 3, kModes[0]);
        const Bytes mask = resize_ok(ws, gray, 29, 31, oh, ow, 1, kModes[0]);
        EXPECT_EQ(testutil::channel(image, 3, 0), mask);
    }
}

TEST(Resize, LargerOutputBufferIsTrimmedAndSourceUntouched) {
    Workspace ws;
    const Bytes src = testutil::random_bytes(10 * 10 * 3, 8);
    const Bytes copy = src;
    auto r = augment::resize_raw(src, 10, 10, 4, 5, 3, kBilinear, true, ws, Bytes(500, 1));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().size(), 4u * 5u * 3u);
    EXPECT_EQ(src, copy);
}

// ---------------------------------------------------------------- windows of a larger raster

namespace {

Bytes copy_window(std::span<const std::uint8_t> src, std::size_t width, std::size_t c, const augment::CropRect& r) {
    Bytes out(r.height * r.width * c);
    for (std::size_t y = 0; y < r.height; ++y) {
        std::memcpy(out.data() + y * r.width * c, src.data() + ((r.top + y) * width + r.left) * c, r.width * c);
    }
    return out;
}

}  // namespace

TEST(ResizeWindow, SameBytesAsResizingACopyOnEveryPath) {
    VectorSwitch restore;
    struct Case {
        const char* what;
        std::size_t h, w;
        augment::CropRect window;
        std::size_t oh, ow;
    };
    // Sources end at an inaccessible page, so a read past the last byte crashes:
    // windows on the right and bottom edges show that the vector loads allowed
    // past a window row stay inside the source.
    const Case cases[] = {
        {"odd offsets, downscale", 41, 67, {3, 5, 29, 47}, 11, 13},
        {"odd offsets, upscale", 41, 67, {7, 9, 9, 11}, 30, 37},
        {"right edge", 41, 67, {1, 20, 30, 47}, 12, 19},
        {"bottom edge", 41, 67, {11, 3, 30, 31}, 50, 10},
        {"bottom-right corner, downscale", 41, 67, {22, 40, 19, 27}, 8, 9},
        {"bottom-right corner, upscale", 41, 67, {30, 50, 11, 17}, 23, 40},
        {"last pixel alone", 41, 67, {40, 66, 1, 1}, 5, 3},
        {"rows kept, columns resampled", 41, 67, {2, 1, 20, 66}, 20, 7},
        {"columns kept, rows resampled", 41, 67, {0, 3, 41, 64}, 9, 64},
        {"window at its own size", 41, 67, {5, 6, 10, 12}, 10, 12},
        {"whole source", 41, 67, {0, 0, 41, 67}, 17, 90},
        // Strong vertical reduction: the vertical pass runs first.
        {"tall window, vertical first", 260, 90, {7, 9, 250, 81}, 5, 75},
        // Short outputs of wide rows pair taps of unequal length near the row end.
        {"wide rows at the bottom-right corner", 6, 140, {1, 10, 5, 130}, 5, 8},
        {"single row on the bottom edge", 9, 129, {8, 0, 1, 129}, 1, 4},
        // The 512-bit horizontal pass loads 64 or 128 bytes from each block's first tap.
        {"strong reduction at the bottom-right corner", 40, 700, {10, 300, 30, 400}, 7, 40},
        {"upscale of the last columns", 12, 300, {2, 280, 10, 20}, 9, 53},
        {"vertical first at the right edge", 300, 230, {20, 100, 280, 130}, 6, 61},
    };
    const Level levels[] = {kScalar, kVectorLevels[0], kVectorLevels[1]};
    for (std::size_t c : {1u, 3u}) {
        for (const auto& m : kModes) {
            for (const auto& k : cases) {
                const std::string label = std::string(k.what) + " " + m.name + " c=" + std::to_string(c);
                const Bytes bytes = testutil::random_bytes(k.h * k.w * c, k.w * 31 + k.h + c);
                testutil::GuardedBuffer guarded(bytes);
                const Bytes copy = copy_window(bytes, k.w, c, k.window);
                std::vector<Bytes> results;
                for (const Level& level : levels) {
                    if (!select_level(level)) continue;
                    Workspace window_ws, copy_ws;
                    auto got = augment::resize_window_raw(guarded.span(), k.h, k.w, k.window, k.oh, k.ow, c,
                                                          m.interpolation, m.antialias, window_ws,
                                                          Bytes(k.oh * k.ow * c, 0xAB));
                    ASSERT_TRUE(got.ok()) << label << ": " << got.error().message;
                    EXPECT_EQ(got.value(), resize_ok(copy_ws, copy, k.window.height, k.window.width, k.oh, k.ow, c, m))
                        << label << " (" << level.name << ")";
                    results.push_back(got.take());
                }
                for (std::size_t i = 1; i < results.size(); ++i) {
                    EXPECT_EQ(results[i], results[0]) << label << ": " << levels[i].name << " and scalar differ";
                }
            }
        }
    }
}

TEST(ResizeWindow, RectangleOutsideTheSourceIsAnEngineFault) {
    Workspace ws;
    const Bytes src = testutil::random_bytes(5 * 7 * 3, 3);
    const std::size_t huge = ~std::size_t{0};
    const augment::CropRect outside[] = {
        {1, 0, 5, 7},     // one row past the bottom
        {0, 4, 5, 4},     // one column past the right
        {5, 0, 1, 1},     // starts below the source
        {huge, 0, 2, 2},  // top + height wraps around
        {0, 2, huge, 3},  // height wraps
    };
    for (const auto& r : outside) {
        auto got = augment::resize_window_raw(src, 5, 7, r, 2, 2, 3, kBilinear, true, ws, Bytes(12));
        ASSERT_FALSE(got.ok()) << r.top << "," << r.left << " " << r.height << "x" << r.width;
        EXPECT_EQ(got.error().kind, augment::CoreError::Kind::Internal);
        EXPECT_EQ(got.error().message, "sampled crop exceeds input");
    }
    // A source buffer shorter than its stated size is no place to read a window from.
    auto short_source = augment::resize_window_raw(std::span(src).first(src.size() - 1), 5, 7, {0, 0, 1, 1}, 2, 2, 3,
                                                   kBilinear, true, ws, Bytes(12));
    ASSERT_FALSE(short_source.ok());
    EXPECT_EQ(short_source.error().message, "sampled crop exceeds input");
    // An empty window inside the source is an empty image, as a copy of it would be.
    auto empty = augment::resize_window_raw(src, 5, 7, {5, 7, 0, 0}, 2, 2, 3, kBilinear, true, ws, Bytes(12));
    ASSERT_FALSE(empty.ok());
    EXPECT_TRUE(empty.error().is_invalid());
    EXPECT_EQ(empty.error().message, "invalid RGB buffer: source image 0x0 is empty");
}

TEST(ResizeWindow, StridedSourceNeedsRowsUpToTheLastRowsOwnBytes) {
    // Four rows of three RGB pixels, ten bytes apart: 3 * 10 + 9 bytes.
    const Bytes src = testutil::random_bytes(64, 9);
    struct Case {
        std::size_t size, stride;
        bool ok;
        const char* message;
    };
    const Case cases[] = {
        {39, 10, true, ""},
        {38, 10, false, "source buffer holds 38 bytes but 3x4 with 3 byte(s) per pixel needs 39"},
        {64, 8, false, "source row stride of 8 bytes is shorter than a row of 9"},
        {36, 9, true, ""},  // a stride of exactly one row is the packed layout
    };
    for (const auto& k : cases) {
        augment::Resizer resizer;
        Bytes out(2 * 2 * 3);
        const augment::ResizeStatus status =
            resizer.resize({src.data(), k.size, 3, 4, k.stride}, {out.data(), out.size(), 2, 2}, 3,
                           ResizeAlgorithm::Convolution);
        EXPECT_EQ(status.ok(), k.ok) << k.size << " " << k.stride << ": " << status.description;
        if (!k.ok) {
            EXPECT_EQ(status.problem, augment::ResizeProblem::Source);
            EXPECT_EQ(status.description, k.message);
        }
    }
}

// The 512-bit table builder runs eight outputs at once with the scalar
// builder's double operations; every size pair must give the same taps, none
// negative, summing to exactly one.
TEST(ResizeTapWeights, WideFormMatchesScalarForEverySizePair) {
    if (!augment::kernels::cpu_has_avx512_vbmi()) GTEST_SKIP() << "no 512-bit paths on this CPU";
    using augment::resize_detail::TapWeights;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (std::uint32_t in = 1; in <= 130; ++in) {
        for (std::uint32_t out = 1; out <= 130; ++out) pairs.emplace_back(in, out);
    }
    for (auto pair : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {1920, 224}, {224, 1920}, {1, 500}, {500, 1}, {4000, 3}, {3, 4000}, {1000, 999}, {999, 1000},
             {1080, 540}, {375, 224}, {333, 224}, {4095, 17}}) {
        pairs.push_back(pair);
    }
    TapWeights scalar, wide;
    for (const auto& [in, out] : pairs) {
        for (const bool widened : {true, false}) {  // the antialiased triangle, and the two-tap form
            const double scale = static_cast<double>(in) / static_cast<double>(out);
            const double filterscale = widened && scale > 1.0 ? scale : 1.0;
            const auto max_taps = static_cast<std::uint32_t>(std::ceil(filterscale)) * 2 + 1;
            const std::int32_t one = augment::resize_detail::kCoefficientOne;
            ASSERT_TRUE(compute_tap_weights(scalar, in, out, scale, filterscale, filterscale, max_taps, one, false));
            ASSERT_TRUE(compute_tap_weights(wide, in, out, scale, filterscale, filterscale, max_taps, one, true));
            for (std::uint32_t x = 0; x < out; ++x) {
                ASSERT_EQ(scalar.first[x], wide.first[x]) << in << "->" << out << " output " << x;
                ASSERT_EQ(scalar.taps[x], wide.taps[x]) << in << "->" << out << " output " << x;
                std::int32_t sum = 0;
                for (std::int32_t k = 0; k < scalar.taps[x]; ++k) {
                    const std::size_t cell = static_cast<std::size_t>(k) * scalar.padded + x;
                    ASSERT_EQ(scalar.quantised[cell], wide.quantised[cell]) << in << "->" << out << " output " << x;
                    // The 512-bit horizontal pass relies on weights that are never negative.
                    ASSERT_GE(scalar.quantised[cell], 0) << in << "->" << out << " output " << x;
                    sum += scalar.quantised[cell];
                }
                ASSERT_EQ(sum, one) << in << "->" << out << " output " << x;
            }
        }
    }
}
