#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kernels/resize/resize.hpp"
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
    ~VectorSwitch() { augment::kernels::set_vector_paths_enabled(true); }
};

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

TEST(Resize, VectorPathIsByteIdenticalToScalar) {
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
                          {1, 42, 1, 4}, {2, 65, 2, 4}, {3, 129, 3, 4}, {5, 130, 5, 8}, {13, 48, 13, 5}};
    for (std::size_t c : {1u, 3u}) {
        for (const auto& m : kModes) {
            for (const auto& k : cases) {
                const Bytes bytes = testutil::random_bytes(k.h * k.w * c, k.w * 131 + k.h + c);
                // The source ends at an inaccessible page: an over-read crashes the test.
                testutil::GuardedBuffer guarded(bytes);
                Workspace vec_ws, scalar_ws;
                augment::kernels::set_vector_paths_enabled(true);
                const Bytes v = resize_ok(vec_ws, guarded.span(), k.h, k.w, k.oh, k.ow, c, m);
                augment::kernels::set_vector_paths_enabled(false);
                const Bytes s = resize_ok(scalar_ws, guarded.span(), k.h, k.w, k.oh, k.ow, c, m);
                augment::kernels::set_vector_paths_enabled(true);
                EXPECT_EQ(v, s) << m.name << " c=" << c << " " << k.h << "x" << k.w << " -> " << k.oh << "x" << k.ow;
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
