/*
 * Checks the affine, perspective and grid-distortion remap kernels in two ways: against per-pixel
 * definitions built here from the shared border samplers, and across kernel paths, where the
 * scalar output is the reference that every available eight- and sixteen-lane path must match byte
 * for byte. Thin wrappers call each raw entry point with a same-sized prefilled output buffer and
 * return the result's bytes, or an empty buffer after a recorded failure. The vector-path switches
 * are process-wide, so helpers and tests that change them switch the affected paths back on when
 * they finish. Sources come from seeded generators so failures reproduce, and several tests place
 * them against an inaccessible page so any read past the raster crashes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kernels/affine/affine_coefficients.hpp"
#include "kernels/affine/rotate.hpp"
#include "kernels/remap/remap.hpp"
#include "kernels/remap/remap_common.hpp"
#include "kernels/vector_paths.hpp"
#include "pixel_test_support.hpp"
#include "raster_test_util.hpp"
#include "workspace/workspace.hpp"

using augment::BorderMode;
using augment::Bytes;
using augment::Interpolation;
using augment::RemapOptions;
using augment::Rgb;
namespace sampled = augment::sampled;

namespace {

// Bundles one interpolation, border mode and fill colour; the default fill has three distinct
// channel values, so a channel mix-up in filled pixels changes the bytes.
RemapOptions options(Interpolation i, BorderMode b, Rgb fill = {200, 201, 202}) {
    RemapOptions o;
    o.interpolation = i;
    o.border_mode = b;
    o.fill = fill;
    return o;
}

// The two interpolations and two border modes most tests cross, so each geometry runs four ways.
const Interpolation kInterpolations[] = {Interpolation::Nearest, Interpolation::Bilinear};
const BorderMode kBorders[] = {BorderMode::Constant, BorderMode::Reflect101};

// Runs the affine kernel and returns its output; a failure is recorded with the kernel's message
// and yields an empty buffer, so the caller's comparison fails instead of touching a missing
// result. Taking a span lets tests pass a guarded source directly.
Bytes rotate_ok(std::span<const std::uint8_t> src, std::size_t h, std::size_t w, std::size_t c,
                const sampled::Affine& a, const RemapOptions& o) {
    // The output buffer has the source's size and starts filled with a non-zero byte rather than
    // zeros.
    auto r = augment::rotate_raw(src, h, w, c, a, o, Bytes(src.size(), 0x5A));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? r.take() : Bytes{};
}

// Same pattern for the projective warp; it takes a Bytes, so a guarded source cannot go through
// it.
Bytes perspective_ok(const Bytes& src, std::size_t h, std::size_t w, std::size_t c, const std::array<float, 9>& m,
                     const RemapOptions& o) {
    auto r = augment::perspective_raw(src, h, w, c, m, o, Bytes(src.size(), 0x5A));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? r.take() : Bytes{};
}

// Same pattern for grid distortion; the caller's scratch is passed through, so one scratch can
// serve many calls in a row.
Bytes grid_ok(const Bytes& src, std::size_t h, std::size_t w, std::size_t c, const std::vector<float>& mx,
              const std::vector<float>& my, const RemapOptions& o, augment::AxisRemapScratch& scratch) {
    auto r = augment::grid_distortion_raw(src, h, w, c, mx, my, o, Bytes(src.size(), 0x5A), scratch);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? r.take() : Bytes{};
}

// Reads channel k of pixel (x, y) in an interleaved raster of width w with c channels: for w = 10
// and c = 3, pixel (2, 1) channel 1 sits at (1 * 10 + 2) * 3 + 1 = 37.
std::uint8_t at(const Bytes& b, std::size_t w, std::size_t c, std::size_t x, std::size_t y, std::size_t k) {
    return b[(y * w + x) * c + k];
}

// A pure translation; the other fields keep their defaults, which the identity test requires to
// leave the image unchanged.
sampled::Affine shift(float tx, float ty) {
    sampled::Affine a;
    a.translate_x = tx;
    a.translate_y = ty;
    return a;
}

// A map whose entry i is i, so every output pixel reads its own column or row.
std::vector<float> identity_map(std::size_t n) {
    std::vector<float> m(n);
    for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<float>(i);
    return m;
}

// Asserts that a result failed with the expected error kind and exact message; invalid selects
// which of the two kinds is expected.
void expect_error(const augment::Result<Bytes>& r, bool invalid, const std::string& message) {
    // When the result is ok, ASSERT_FALSE returns from this helper, so error() is only read from a
    // failed result.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().is_invalid(), invalid) << r.error().message;
    EXPECT_EQ(r.error().message, message);
}

// The kernel paths this build and CPU can run besides the scalar code: the
// eight-lane forms and, where the CPU has AVX-512, the sixteen-lane forms.
struct KernelPath {
    // Label printed next to a mismatch.
    const char* name;
    // True for the sixteen-lane forms; false keeps the wide forms off so only the eight-lane code
    // runs.
    bool wide;
};

// Lists the vector paths that can run here, eight-lane first and at most two entries; it switches
// both paths on before asking and leaves them on.
std::vector<KernelPath> vector_paths_here() {
    namespace k = augment::kernels;
    k::set_vector_paths_enabled(true);
    k::set_wide_vector_paths_enabled(true);
    std::vector<KernelPath> paths;
    if (k::vector_paths_active()) paths.push_back({"avx2", false});
    if (k::wide_vector_paths_active()) paths.push_back({"avx512", true});
    return paths;
}

// run() on the scalar path is the reference; every vector path must give the
// same bytes. Leaves all paths switched on.
template <class Run>
void expect_paths_agree(const Run& run, const std::string& context) {
    namespace k = augment::kernels;
    // Queried before the scalar run; the query itself turns every path on.
    const auto paths = vector_paths_here();
    // With the vector switch off, run() takes the scalar code and its bytes become the reference.
    k::set_vector_paths_enabled(false);
    const Bytes reference = run();
    for (const auto& path : paths) {
        // Each pass enables the vector paths and sets the wide switch from the entry, so the avx2
        // entry runs with the sixteen-lane forms off and the avx512 entry with them on. With no
        // entries only the reference is computed.
        k::set_vector_paths_enabled(true);
        k::set_wide_vector_paths_enabled(path.wide);
        EXPECT_EQ(run(), reference) << path.name << " " << context;
    }
    // Restores both switches for the tests that follow, whatever the last entry was.
    k::set_vector_paths_enabled(true);
    k::set_wide_vector_paths_enabled(true);
}

// Deterministic uniform floats in [lo, hi).
class Uniform {
public:
    // Seeds the state the same way as testutil::random_bytes.
    explicit Uniform(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    float operator()(float lo, float hi) {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 7;
        s_ ^= s_ << 17;
        // The top 24 bits of the xorshift state divided by 2^24 give a fraction in [0, 1) that a
        // float holds exactly; it is then scaled into the requested range.
        return lo + (hi - lo) * static_cast<float>(s_ >> 40) / 16777216.0f;
    }

private:
    std::uint64_t s_;
};

}  // namespace

TEST(Affine, IdentityReproducesTheInput) {
    for (std::size_t c : {1u, 3u}) {
        // Sizes include a single pixel, a single row and a single column, where every tap sits on
        // an edge; all four interpolation and border pairs must return the source unchanged.
        for (auto [h, w] : {std::pair<std::size_t, std::size_t>{1, 1}, {1, 9}, {7, 1}, {13, 17}}) {
            const Bytes src = testutil::random_bytes(h * w * c, h + w);
            for (auto i : kInterpolations) {
                for (auto b : kBorders) {
                    EXPECT_EQ(rotate_ok(src, h, w, c, sampled::Affine{}, options(i, b)), src)
                        << "c=" << c << " " << h << "x" << w << " interp=" << int(i) << " border=" << int(b);
                }
            }
        }
    }
}

TEST(Affine, NearestRoundsHalvesAwayFromZero) {
    // A shift of half a pixel puts every position on a tie: column x reads
    // round(x - 0.5), which is x for x >= 1 and -1 (outside) for x = 0.
    const std::size_t h = 3, w = 70;
    const Bytes src = testutil::random_bytes(h * w * 3, 2);
    // The tie rule must hold with the vector paths on and with them off.
    for (bool vector : {true, false}) {
        augment::kernels::set_vector_paths_enabled(vector);
        const Bytes out = rotate_ok(src, h, w, 3, shift(0.5f, 0.0f), options(Interpolation::Nearest, BorderMode::Constant, {9, 9, 9}));
        for (std::size_t y = 0; y < h; ++y) {
            for (std::size_t x = 0; x < w; ++x) {
                for (std::size_t k = 0; k < 3; ++k) {
                    ASSERT_EQ(at(out, w, 3, x, y, k), x == 0 ? 9 : at(src, w, 3, x, y, k)) << x << "," << y;
                }
            }
        }
    }
    // Leaves the vector paths on for later tests, since the switch is process-wide.
    augment::kernels::set_vector_paths_enabled(true);
}

TEST(Affine, VectorPositionsMatchScalar) {
    // Without a vector path there is nothing to compare, so the test reports a skip.
    if (!augment::kernels::vector_paths_active()) GTEST_SKIP() << "no vector path on this machine or build";
    struct Case {
        float angle, scale, shear_x, shear_y, tx, ty;
    };
    // Fixed warps: general turns with scale, shear and shift, an exact quarter turn, a scale of
    // 1e-7, the identity, pure sub-pixel shifts and a slight turn.
    const Case cases[] = {{17.0f, 1.1f, 0.0f, 0.0f, 12.0f, -3.5f}, {-133.0f, 0.7f, 12.0f, -5.0f, 0.5f, 0.5f},
                          {90.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f},    {3.0f, 1e-7f, 0.0f, 0.0f, 0.0f, 0.0f},
                          {45.0f, 2.5f, 30.0f, 20.0f, -7.25f, 9.0f}, {0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                          {0.0f, 1.0f, 0.0f, 0.0f, 0.5f, 0.25f},    {-4.0f, 0.95f, 0.0f, 0.0f, -1.5f, 2.0f}};
    // All widths are odd and none is a multiple of eight, so each row ends in a partial group on
    // every vector path.
    const std::pair<std::size_t, std::size_t> sizes[] = {{1, 1}, {5, 3}, {2, 17}, {37, 67}, {66, 129}};
    for (std::size_t c : {1u, 3u}) {
        for (auto [h, w] : sizes) {
            const Bytes src = testutil::random_bytes(h * w * c, h * 3 + w);
            for (const auto& k : cases) {
                sampled::Affine a;
                a.angle = k.angle, a.scale = k.scale, a.shear_x = k.shear_x, a.shear_y = k.shear_y;
                a.translate_x = k.tx, a.translate_y = k.ty;
                for (auto i : kInterpolations) {
                    for (auto b : kBorders) {
                        const RemapOptions o = options(i, b);
                        expect_paths_agree([&] { return rotate_ok(src, h, w, c, a, o); },
                                           "c=" + std::to_string(c) + " " + std::to_string(h) + "x" +
                                               std::to_string(w) + " angle=" + std::to_string(k.angle) +
                                               " interp=" + std::to_string(int(i)) + " border=" + std::to_string(int(b)));
                    }
                }
            }
        }
    }
}

// Random rotations, scales, shears and shifts on odd sizes with the source
// ending at an inaccessible page; the bilinear constant-border cases run the
// fixed-point walk, the others the per-pixel positions.
TEST(Affine, RandomParametersAgreeOnEveryPath) {
    if (vector_paths_here().empty()) GTEST_SKIP() << "no vector path on this machine or build";
    const std::pair<std::size_t, std::size_t> sizes[] = {{2, 2}, {3, 5}, {17, 16}, {29, 33}, {45, 101}};
    // One generator serves every size and channel count, so each trial's parameters depend on the
    // loop order; changing the loops changes the cases.
    Uniform u(5);
    for (std::size_t c : {1u, 3u}) {
        for (auto [h, w] : sizes) {
            const Bytes bytes = testutil::random_bytes(h * w * c, h * 11 + w + c);
            const testutil::GuardedBuffer src(bytes);
            // Trials from 10 on stay near the axes (half turns included), where a
            // group of the interior walk spans few source rows and columns.
            for (int trial = 0; trial < 20; ++trial) {
                const bool near_axis = trial >= 10;
                sampled::Affine a;
                // Near the axes the angle stays within 4 degrees of 0 on even trials and of 180 on
                // odd ones; earlier trials turn anywhere.
                a.angle = near_axis ? u(-4, 4) + (trial % 2 == 0 ? 0.0f : 180.0f) : u(-180, 180);
                a.scale = near_axis ? u(0.2f, 1.3f) : u(0.5f, 2.0f);
                a.shear_x = near_axis ? 0.0f : u(-20, 20), a.shear_y = near_axis ? 0.0f : u(-20, 20);
                // Shifts reach 30 percent of each side in either direction.
                a.translate_x = u(-0.3f, 0.3f) * static_cast<float>(w);
                a.translate_y = u(-0.3f, 0.3f) * static_cast<float>(h);
                // A random first fill channel makes filled pixels differ from trial to trial.
                const Rgb fill{static_cast<std::uint8_t>(u(0, 256)), 3, 250};
                for (auto i : kInterpolations) {
                    for (auto b : kBorders) {
                        const RemapOptions o = options(i, b, fill);
                        expect_paths_agree(
                            [&] { return rotate_ok(src.span(), h, w, c, a, o); },
                            "c=" + std::to_string(c) + " " + std::to_string(h) + "x" + std::to_string(w) +
                                " trial=" + std::to_string(trial) + " interp=" + std::to_string(int(i)) +
                                " border=" + std::to_string(int(b)));
                    }
                }
            }
        }
    }
}

// Larger rasters, where the interior walk runs whole groups of sixteen pixels
// without per-pixel tests: steep rotations (gathers), turns near the axes
// (window groups), shifts that push the spans against the last columns and
// rows, and wide rows. The source ends at an inaccessible page.
TEST(Affine, InteriorRunsAgreeOnEveryPath) {
    if (vector_paths_here().empty()) GTEST_SKIP() << "no vector path on this machine or build";
    struct Size {
        std::size_t h, w, c;
    };
    // Widths reach 301 and 2731, with tall and wide shapes and both channel counts.
    const Size sizes[] = {{23, 301, 1}, {64, 70, 3}, {97, 131, 3}, {131, 97, 1}, {40, 2731, 3}};
    Uniform u(17);
    for (const auto& [h, w, c] : sizes) {
        const Bytes bytes = testutil::random_bytes(h * w * c, static_cast<std::uint32_t>(h * 13 + w + c));
        const testutil::GuardedBuffer src(bytes);
        for (int trial = 0; trial < 12; ++trial) {
            sampled::Affine a;
            const float sign = trial % 2 == 0 ? 1.0f : -1.0f;
            // Trials cycle three kinds: trial % 3 == 0 turns anywhere; 1 turns 8 to 40 degrees,
            // the sign alternating; 2 stays within 5 degrees of 180 on even trials and of 0 on odd
            // ones, since (sign + 1) * 90 is 180 or 0.
            a.angle = trial % 3 == 0 ? u(-180, 180) : (trial % 3 == 1 ? sign * u(8, 40) : u(-5, 5) + (sign + 1) * 90);
            a.scale = u(0.6f, 1.6f);
            // Shear appears only on trials 1, 5 and 9.
            a.shear_x = trial % 4 == 1 ? u(-15, 15) : 0.0f;
            // Shifts towards the right and lower edges put the last columns
            // and rows inside the spans.
            a.translate_x = u(-0.05f, 0.25f) * static_cast<float>(w);
            a.translate_y = u(-0.05f, 0.25f) * static_cast<float>(h);
            const Rgb fill{9, static_cast<std::uint8_t>(u(0, 256)), 130};
            // Only bilinear runs here, under both borders.
            for (auto b : kBorders) {
                const RemapOptions o = options(Interpolation::Bilinear, b, fill);
                expect_paths_agree(
                    [&] { return rotate_ok(src.span(), h, w, c, a, o); },
                    "c=" + std::to_string(c) + " " + std::to_string(h) + "x" + std::to_string(w) +
                        " trial=" + std::to_string(trial) + " border=" + std::to_string(int(b)));
            }
        }
    }
}

// Turns near the axes and steeper ones on narrow rasters, so that the
// interior runs hold one to four whole groups with and without a tail: the
// loop gathers each next group ahead and must stop at the run's end (its last
// group, the span's end or a group that leaves the raster). The source ends
// at an inaccessible page.
TEST(Affine, WholeGroupRunsOfEveryLengthAgreeOnEveryPath) {
    if (vector_paths_here().empty()) GTEST_SKIP() << "no vector path on this machine or build";
    // Widths sit at and just around multiples of sixteen up to 80, so runs end exactly on a group
    // boundary or one or more pixels past it.
    const std::size_t widths[] = {16, 17, 31, 32, 33, 47, 48, 49, 64, 65, 80};
    const float angles[] = {-40.0f, -25.0f, -12.0f, -4.0f, 0.0f, 3.0f, 12.0f, 25.0f, 40.0f};
    for (const std::size_t c : {std::size_t{1}, std::size_t{3}}) {
        for (const std::size_t w : widths) {
            const std::size_t h = 36;
            const Bytes bytes = testutil::random_bytes(h * w * c, static_cast<std::uint32_t>(w * 7 + c));
            const testutil::GuardedBuffer src(bytes);
            for (const float angle : angles) {
                for (const float scale : {0.55f, 0.9f, 1.0f}) {
                    sampled::Affine a;
                    a.angle = angle;
                    a.scale = scale;
                    const RemapOptions o = options(Interpolation::Bilinear, BorderMode::Constant, {3, 250, 77});
                    expect_paths_agree(
                        [&] { return rotate_ok(src.span(), h, w, c, a, o); },
                        "c=" + std::to_string(c) + " w=" + std::to_string(w) + " angle=" + std::to_string(angle) +
                            " scale=" + std::to_string(scale));
                }
            }
        }
    }
}

namespace {

// The span from its definition with the library's ceil, fmin and fmax.
augment::kernels::affine::InteriorSpan span_by_definition(const augment::kernels::affine::AffineCoefficients& c,
                                                          std::size_t y, std::int64_t height, std::int64_t width) {
    // R and U are the source column and row at x = 0 for row y; across the row they grow by a and
    // b per output column, so pixel x samples column R + a x and row U + b x.
    const double yd = static_cast<double>(y);
    const double R = static_cast<double>(c.k2) * yd + static_cast<double>(c.e0);
    const double U = static_cast<double>(c.d) * yd + static_cast<double>(c.f0);
    const double a = c.a, b = c.b, w = static_cast<double>(width);
    // The limits are width - 1 and height - 1 with strict comparisons, so inside the span the
    // floor of a position plus one is still a valid column or row for the second bilinear tap.
    const double w1 = static_cast<double>(width - 1), h1 = static_cast<double>(height - 1);
    double lo = 0.0, hi = w;
    // A slope this small counts as zero: along that axis the whole row is inside or the span is
    // empty, decided by R alone.
    if (std::fabs(a) < 1e-12) {
        if (!(0.0 <= R && R < w1)) return {};
    } else {
        // Otherwise each bound is the ceil of where the position crosses 0 or the limit: with a =
        // 1, R = -2.5 and width 10, lo = ceil(2.5) = 3 and hi = ceil(11.5) = 12, clamped to 10.
        // For a < 0 the two crossings swap roles.
        const double q = (w1 - R) / a;
        hi = std::fmin(std::ceil(a > 0 ? q : -R / a), w);
        lo = std::fmax(std::ceil(a > 0 ? -R / a : q), 0.0);
    }
    if (std::fabs(b) < 1e-12) {
        if (!(0.0 <= U && U < h1)) return {};
    } else {
        const double v = (h1 - U) / b;
        // The row bounds narrow the same interval, and the extra clamps keep it within [0, width].
        lo = std::fmax(std::fmax(lo, std::ceil(b > 0 ? -U / b : v)), 0.0);
        hi = std::fmin(std::fmin(hi, std::ceil(b > 0 ? v : -U / b)), w);
    }
    // An empty or inverted interval returns a default span.
    if (!(lo < hi)) return {};
    return {static_cast<std::size_t>(lo), static_cast<std::size_t>(hi)};
}

}  // namespace

// Compares the kernel's span with the double-precision definition exactly, on sizes up to 16777216
// rows, at the first, second, middle and last rows.
TEST(Affine, InteriorSpanMatchesItsDefinition) {
    Uniform u(23);
    const std::pair<std::int64_t, std::int64_t> sizes[] = {{1, 1}, {2, 2}, {7, 300}, {375, 500}, {16777216, 3}};
    for (auto [h, w] : sizes) {
        for (int trial = 0; trial < 400; ++trial) {
            augment::kernels::affine::AffineCoefficients c;
            // Ordinary warps, slopes near zero and huge offsets.
            const float reach = trial % 4 == 0 ? 1e30f : 2.0f * static_cast<float>(w + h);
            // Every fifth trial draws a column slope within 1e-11 of zero, on both sides of the
            // definition's 1e-12 cutoff; every seventh does the same for the row slope.
            c.a = trial % 5 == 0 ? u(-1e-11f, 1e-11f) : u(-3, 3);
            c.b = trial % 7 == 0 ? u(-1e-11f, 1e-11f) : u(-3, 3);
            c.k2 = u(-3, 3), c.d = u(-3, 3);
            // Every fourth trial draws offsets up to 1e30, far beyond any pixel index.
            c.e0 = u(-reach, reach), c.f0 = u(-reach, reach);
            if (trial % 11 == 0) c.a = 0.0f, c.b = 1.0f;  // exact axis-aligned rows
            for (std::size_t y : {std::size_t{0}, std::size_t{1}, static_cast<std::size_t>(h / 2),
                                  static_cast<std::size_t>(h - 1)}) {
                // Both ends must match exactly, not within one column.
                const auto got = augment::kernels::affine::interior_span(c, y, h, w);
                const auto want = span_by_definition(c, y, h, w);
                ASSERT_EQ(got.lo, want.lo) << "trial " << trial << " y " << y;
                ASSERT_EQ(got.hi, want.hi) << "trial " << trial << " y " << y;
            }
        }
    }
}

TEST(Affine, HalfTurnWithOddSidesMirrorsBothAxes) {
    const std::size_t h = 9, w = 13;
    for (std::size_t c : {1u, 3u}) {
        const Bytes src = testutil::random_bytes(h * w * c, 77);
        sampled::Affine a;
        a.angle = 180.0f;
        for (auto b : kBorders) {
            // Every output pixel must equal the source pixel mirrored in both axes, for both
            // border modes.
            const Bytes out = rotate_ok(src, h, w, c, a, options(Interpolation::Nearest, b));
            for (std::size_t y = 0; y < h; ++y) {
                for (std::size_t x = 0; x < w; ++x) {
                    for (std::size_t k = 0; k < c; ++k) {
                        ASSERT_EQ(at(out, w, c, w - 1 - x, h - 1 - y, k), at(src, w, c, x, y, k)) << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(Affine, ShiftOfTwoAndAHalfGivesFractionOneHalf) {
    const std::size_t h = 5, w = 11;
    const Rgb fill{200, 201, 202};
    for (std::size_t c : {1u, 3u}) {
        const Bytes src = testutil::random_bytes(h * w * c, 12);
        const Bytes out = rotate_ok(src, h, w, c, shift(2.5f, 0.0f), options(Interpolation::Bilinear, BorderMode::Constant, fill));
        for (std::size_t y = 0; y < h; ++y) {
            for (std::size_t x = 0; x < w; ++x) {
                for (std::size_t k = 0; k < c; ++k) {
                    // Source column x - 2.5: taps x - 3 and x - 2 with fx = 128 and fy = 0,
                    // the fill standing in for taps left of the image.
                    const auto x0 = static_cast<std::int64_t>(x) - 3;
                    // Left taps take the fill for x < 3 and right taps for x < 2, so at x = 2 the
                    // pixel mixes the fill with source column 0.
                    const std::uint32_t left = x0 >= 0 ? at(src, w, c, static_cast<std::size_t>(x0), y, k) : fill[k];
                    const std::uint32_t right = x0 + 1 >= 0 ? at(src, w, c, static_cast<std::size_t>(x0 + 1), y, k) : fill[k];
                    // With fx = 128 both taps weigh 128 * 256 out of 65536, and adding 32768
                    // rounds halves up: left 10 and right 11 give (128 * 256 * 21 + 32768) >> 16 =
                    // 11.
                    const std::uint32_t want = (128u * 256u * left + 128u * 256u * right + 32768u) >> 16;
                    ASSERT_EQ(at(out, w, c, x, y, k), want) << "x=" << x << " y=" << y << " c=" << c;
                }
            }
        }
    }
}

TEST(Affine, Reflect101ShiftMirrorsWithoutTheFill) {
    const std::size_t h = 4, w = 8;
    for (std::size_t c : {1u, 3u}) {
        const Bytes src = testutil::random_bytes(h * w * c, 21);
        const Bytes out = rotate_ok(src, h, w, c, shift(3.0f, 0.0f), options(Interpolation::Nearest, BorderMode::Reflect101));
        // Reflect101 mirrors about the edge pixel without repeating it, so source columns -3, -2
        // and -1 read 3, 2 and 1.
        const std::size_t mirrored[3] = {3, 2, 1};
        for (std::size_t y = 0; y < h; ++y) {
            for (std::size_t k = 0; k < c; ++k) {
                for (std::size_t x = 0; x < 3; ++x) EXPECT_EQ(at(out, w, c, x, y, k), at(src, w, c, mirrored[x], y, k));
                for (std::size_t x = 3; x < w; ++x) EXPECT_EQ(at(out, w, c, x, y, k), at(src, w, c, x - 3, y, k));
            }
        }
    }
}

TEST(Affine, InteriorWalkAgreesWithPerPixelPositions) {
    // The 16.16 walk and the double-precision border path may differ only by
    // the last bit of a fraction: at most one level per pixel.
    const std::size_t h = 37, w = 53;
    for (std::size_t c : {1u, 3u}) {
        const Bytes src = testutil::random_bytes(h * w * c, 5);
        sampled::Affine a;
        a.angle = 23.0f;
        a.scale = 1.3f;
        a.shear_x = 7.0f;
        a.translate_x = -3.25f;
        a.translate_y = 4.5f;
        // The coefficients the kernel builds from these parameters; the per-pixel path and
        // interior_span below both read them.
        const auto coefficients = augment::kernels::affine::affine_coefficients(a, h, w);
        const RemapOptions o = options(Interpolation::Bilinear, BorderMode::Constant);
        const Bytes walked = rotate_ok(src, h, w, c, a, o);
        Bytes direct(src.size(), 0);
        // Fills direct by the per-pixel bilinear path across the whole raster, the reference for
        // the walked output.
        augment::rotate_bilinear_border(src, h, w, c, coefficients, o, direct, false);
        std::size_t interior = 0;
        for (std::size_t y = 0; y < h; ++y) {
            const auto span = augment::kernels::affine::interior_span(coefficients, y, h, w);
            interior += span.hi - span.lo;
            for (std::size_t x = 0; x < w; ++x) {
                for (std::size_t k = 0; k < c; ++k) {
                    const int d = std::abs(int(at(walked, w, c, x, y, k)) - int(at(direct, w, c, x, y, k)));
                    ASSERT_LE(d, 1) << x << "," << y;
                    // Outside the row's interior span both outputs come from the same per-pixel
                    // code, so they must agree exactly.
                    if (x < span.lo || x >= span.hi) {
                        ASSERT_EQ(d, 0) << "border pixel " << x << "," << y;
                    }
                }
            }
        }
        EXPECT_GT(interior, h * w / 3);  // the walk really ran
    }
}

TEST(Affine, MirroredBilinearMatchesPerPixelDefinition) {
    // With Reflect101 every pixel samples at its double-precision position.
    namespace remap = augment::kernels::remap;
    const std::size_t h = 19, w = 150;
    sampled::Affine a;
    a.angle = -38.0f;
    a.scale = 0.6f;
    a.shear_y = 11.0f;
    a.translate_x = 5.5f;
    for (std::size_t c : {1u, 3u}) {
        const Bytes src = testutil::random_bytes(h * w * c, 31);
        const auto coefficients = augment::kernels::affine::affine_coefficients(a, h, w);
        const Bytes out = rotate_ok(src, h, w, c, a, options(Interpolation::Bilinear, BorderMode::Reflect101));
        // A view of the source with a row stride of w * c bytes, as the shared samplers take it.
        const remap::Raster r{src.data(), static_cast<std::int64_t>(h), static_cast<std::int64_t>(w), w * c};
        const remap::Border border{BorderMode::Reflect101, {}};
        for (std::size_t y = 0; y < h; ++y) {
            for (std::size_t x = 0; x < w; ++x) {
                // Double-precision source column and row for output (x, y), split below into
                // integer taps and 8-bit fractions: sc = 4.3 gives tap 4 and fx = floor(0.3 * 256)
                // = 76.
                const double sc = coefficients.column(static_cast<double>(x), static_cast<double>(y));
                const double sr = coefficients.row(static_cast<double>(x), static_cast<double>(y));
                const double x0 = std::floor(sc), y0 = std::floor(sr);
                const auto fx = static_cast<std::uint32_t>(std::floor((sc - x0) * 256.0));
                const auto fy = static_cast<std::uint32_t>(std::floor((sr - y0) * 256.0));
                const auto ix = static_cast<std::int64_t>(x0), iy = static_cast<std::int64_t>(y0);
                for (std::size_t k = 0; k < c; ++k) {
                    const std::uint32_t want = c == 1 ? remap::bilinear_border_gray(r, ix, fx, iy, fy, border)
                                                      : remap::bilinear_border_rgb(r, ix, fx, iy, fy, border)[k];
                    ASSERT_EQ(at(out, w, c, x, y, k), want) << x << "," << y;
                }
            }
        }
    }
}

TEST(Affine, OnePixelWideImageHasNoInteriorSpan) {
    const std::size_t h = 6, w = 1;
    const Bytes src = testutil::random_bytes(h * w * 3, 3);
    sampled::Affine a;
    a.angle = 10.0f;
    const auto coefficients = augment::kernels::affine::affine_coefficients(a, h, w);
    for (std::size_t y = 0; y < h; ++y) {
        // With width 1 no column position can be at least 0 and below width - 1 = 0, so every
        // row's span is empty.
        const auto span = augment::kernels::affine::interior_span(coefficients, y, h, w);
        EXPECT_EQ(span.lo, span.hi);
    }
    const RemapOptions o = options(Interpolation::Bilinear, BorderMode::Constant);
    Bytes direct(src.size(), 0);
    augment::rotate_bilinear_border(src, h, w, 3, coefficients, o, direct, false);
    // With no interior the kernel's whole output must equal the per-pixel path's.
    EXPECT_EQ(rotate_ok(src, h, w, 3, a, o), direct);
}

TEST(Affine, ErrorsAndTheirMessages) {
    const Bytes small(12, 1);
    sampled::Affine zero_scale;
    zero_scale.scale = 0.0f;
    sampled::Affine huge_scale;
    huge_scale.scale = 1e-30f;  // g = 1e30: finite, but beyond 16.16 range
    const RemapOptions bc = options(Interpolation::Bilinear, BorderMode::Constant);
    for (std::size_t c : {1u, 3u}) {
        for (auto i : kInterpolations) {
            for (auto b : kBorders) {
                // 16777217 is one past the per-axis limit in the message; the dimension error wins
                // over the mismatched 12-byte buffers, for both channel counts and all four option
                // pairs.
                expect_error(augment::rotate_raw(small, 16777217, 1, c, sampled::Affine{}, options(i, b), Bytes(12)), true,
                             "Affine image dimensions must not exceed 16777216 per axis");
                expect_error(augment::rotate_raw(small, 1, 16777217, c, sampled::Affine{}, options(i, b), Bytes(12)), true,
                             "Affine image dimensions must not exceed 16777216 per axis");
                const Bytes src(2 * 2 * c, 1);
                // A zero scale gives the non-finite error under every interpolation and border.
                expect_error(augment::rotate_raw(src, 2, 2, c, zero_scale, options(i, b), Bytes(src.size())), true,
                             "Affine parameters produce non-finite coordinates");
            }
        }
        const Bytes src(4 * 4 * c, 9);
        // Only bilinear with a constant border fails on the fixed-point range; nearest below and
        // bilinear Reflect101 in the next test succeed with the same scale.
        expect_error(augment::rotate_raw(src, 4, 4, c, huge_scale, bc, Bytes(src.size())), true,
                     "Affine Q16 coordinate overflow");
        // Nearest needs no fixed point: everything maps outside and takes the fill.
        const Bytes filled = rotate_ok(src, 4, 4, c, huge_scale, options(Interpolation::Nearest, BorderMode::Constant, {3, 3, 3}));
        EXPECT_TRUE(filled.size() == src.size() && filled.front() == 3 && filled.back() == 3);
        // A short output buffer is the other error kind, with is_invalid() false.
        expect_error(augment::rotate_raw(src, 4, 4, c, sampled::Affine{}, bc, Bytes(src.size() - 1)), false,
                     "affine kernel requires matching non-empty RGB buffers");
        // Zero height with empty buffers is rejected with the same message rather than returning
        // an empty image.
        expect_error(augment::rotate_raw(Bytes{}, 0, 4, c, sampled::Affine{}, bc, Bytes{}), false,
                     "affine kernel requires matching non-empty RGB buffers");
    }
}

TEST(Affine, HugeReflectedCoordinatesStayInBounds) {
    // Positions far beyond int64 must still mirror into the raster, not crash.
    sampled::Affine a;
    a.scale = 1e-30f;
    a.angle = 33.0f;
    const Bytes src = testutil::random_bytes(5 * 6 * 3, 4);
    for (auto i : kInterpolations) {
        const Bytes out = rotate_ok(src, 5, 6, 3, a, options(i, BorderMode::Reflect101));
        // Only the size is checked; the test requires both interpolations to succeed with
        // positions this far out.
        EXPECT_EQ(out.size(), src.size());
    }
}

TEST(Perspective, IdentityReproducesTheInput) {
    // Row-major 3x3 matrix: m[0..2] give the source column numerator, m[3..5] the row numerator
    // and m[6..8] the divisor, as the per-pixel reference below spells out.
    const std::array<float, 9> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (std::size_t c : {1u, 3u}) {
        const Bytes src = testutil::random_bytes(11 * 70 * c, 8);  // rows span three coordinate batches
        for (auto i : kInterpolations) {
            for (auto b : kBorders) EXPECT_EQ(perspective_ok(src, 11, 70, c, identity, options(i, b)), src);
        }
    }
}

TEST(Perspective, HorizonIsFillEvenWithReflect101) {
    // w = 1 - x / 8 vanishes at column 8.
    const std::array<float, 9> m{1, 0, 0, 0, 1, 0, -0.125f, 0, 1};
    const std::size_t h = 4, w = 12;
    const Rgb fill{9, 99, 199};
    for (std::size_t c : {1u, 3u}) {
        const Bytes src = testutil::random_bytes(h * w * c, 6);
        for (auto i : kInterpolations) {
            for (auto b : kBorders) {
                const Bytes out = perspective_ok(src, h, w, c, m, options(i, b, fill));
                for (std::size_t y = 0; y < h; ++y) {
                    // Column 8 must be the fill in every row, for both interpolations and for
                    // Reflect101 too, because the divisor there is exactly zero.
                    for (std::size_t k = 0; k < c; ++k) EXPECT_EQ(at(out, w, c, 8, y, k), fill[k]) << "row " << y;
                }
            }
        }
    }
}

// The projective warp written out per pixel, from the shared samplers.
static Bytes perspective_reference(const Bytes& src, std::size_t h, std::size_t w, std::size_t c,
                            const std::array<float, 9>& m, Interpolation interpolation, BorderMode mode, Rgb fill) {
    namespace remap = augment::kernels::remap;
    const remap::Raster r{src.data(), static_cast<std::int64_t>(h), static_cast<std::int64_t>(w), w * c};
    const remap::Border border{mode, fill};
    Bytes out(src.size());
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const float xf = static_cast<float>(x), yf = static_cast<float>(y);
            // The kernel's output is compared byte for byte, so the order of these float
            // operations is part of the definition.
            const float wd = m[8] + (m[7] * yf + m[6] * xf);
            const float sx = (m[2] + (m[1] * yf + m[0] * xf)) / wd;
            const float sy = (m[5] + (m[4] * yf + m[3] * xf)) / wd;
            std::uint8_t* d = out.data() + (y * w + x) * c;
            // Non-finite or near-zero divisors and non-finite positions take the fill whatever the
            // border mode; |wd| below 1e-8 counts as the horizon.
            if (!std::isfinite(wd) || std::fabs(wd) < 1e-8f || !std::isfinite(sx) || !std::isfinite(sy)) {
                std::copy(fill.begin(), fill.begin() + static_cast<std::ptrdiff_t>(c), d);
            } else if (interpolation == Interpolation::Nearest) {
                if (c == 1) {
                    // llround rounds halves away from zero, the tie rule the affine test checks
                    // for nearest sampling.
                    remap::nearest_border<1>(r, std::llround(sx), std::llround(sy), border, d);
                } else {
                    remap::nearest_border<3>(r, std::llround(sx), std::llround(sy), border, d);
                }
            } else {
                const float x0 = std::floor(sx), y0 = std::floor(sy);
                // 8-bit fraction of the position: sx = 3.75 gives tap 3 and fx = 192, and sx =
                // -0.25 gives tap -1 and fx = 192.
                const auto fx = static_cast<std::uint32_t>(std::floor((sx - x0) * 256.0f));
                const auto fy = static_cast<std::uint32_t>(std::floor((sy - y0) * 256.0f));
                const auto ix = static_cast<std::int64_t>(x0), iy = static_cast<std::int64_t>(y0);
                if (c == 1) {
                    d[0] = remap::bilinear_border_gray(r, ix, fx, iy, fy, border);
                } else {
                    const auto v = remap::bilinear_border_rgb(r, ix, fx, iy, fy, border);
                    std::copy(v.begin(), v.end(), d);
                }
            }
        }
    }
    return out;
}

TEST(Perspective, TinyWIsFillEvenWhenThePositionIsInside) {
    // Every entry scaled by 1e-9: positions (x + 1, y + 1) lie inside, but
    // |w| < 1e-8 makes every pixel the fill, on every path.
    const float s = 1e-9f;
    const std::array<float, 9> m{s, 0, s, 0, s, s, 0, 0, s};
    const std::size_t h = 21, w = 53;
    const Rgb fill{9, 99, 199};
    for (std::size_t c : {1u, 3u}) {
        const Bytes src = testutil::random_bytes(h * w * c, 8);
        for (auto i : kInterpolations) {
            for (auto b : kBorders) {
                const RemapOptions o = options(i, b, fill);
                expect_paths_agree([&] { return perspective_ok(src, h, w, c, m, o); },
                                   "c=" + std::to_string(c) + " interp=" + std::to_string(int(i)));
                // A second run checks the bytes themselves: every pixel must be the fill, channel
                // by channel.
                const Bytes out = perspective_ok(src, h, w, c, m, o);
                for (std::size_t k = 0; k < out.size(); ++k) ASSERT_EQ(out[k], fill[k % c]) << k;
            }
        }
    }
}

TEST(Perspective, MatchesPerPixelDefinition) {
    // A gentle warp, and one whose columns run far beyond 32-bit positions;
    // 71 columns span three position batches.
    const std::array<float, 9> matrices[] = {{0.93f, 0.11f, 2.5f, -0.07f, 1.08f, -1.75f, 0.0013f, -0.0021f, 1.0f},
                                             {1e9f, 0.0f, -5.0f, 0.0f, 1.0f, 0.25f, 0.0f, 0.0f, 1.0f}};
    const std::size_t h = 23, w = 71;
    const Rgb fill{1, 2, 3};
    // The vector and scalar settings must each match the reference exactly; the switch is turned
    // back on afterwards.
    for (bool vector : {true, false}) {
        augment::kernels::set_vector_paths_enabled(vector);
        for (std::size_t c : {1u, 3u}) {
            const Bytes src = testutil::random_bytes(h * w * c, 16);
            for (const auto& m : matrices) {
                for (auto i : kInterpolations) {
                    for (auto b : kBorders) {
                        EXPECT_EQ(perspective_ok(src, h, w, c, m, options(i, b, fill)),
                                  perspective_reference(src, h, w, c, m, i, b, fill))
                            << "vector=" << vector << " c=" << c << " m0=" << m[0] << " interp=" << int(i)
                            << " border=" << int(b);
                    }
                }
            }
        }
    }
    augment::kernels::set_vector_paths_enabled(true);
}

// The vector samplers take groups of eight pixels whose taps are inside, up to
// the last pixel of the raster; the rest of each batch runs the scalar code.
TEST(Perspective, VectorSamplersMatchScalar) {
    if (!augment::kernels::vector_paths_active()) GTEST_SKIP() << "no vector path on this machine or build";
    // The identity, a pure sub-pixel shift, the gentle warp and a stronger one with cross terms
    // and a row-dependent divisor.
    const std::array<float, 9> matrices[] = {{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f},
                                             {1.0f, 0.0f, 0.5f, 0.0f, 1.0f, 0.75f, 0.0f, 0.0f, 1.0f},
                                             {0.93f, 0.11f, 2.5f, -0.07f, 1.08f, -1.75f, 0.0013f, -0.0021f, 1.0f},
                                             {0.5f, -0.3f, 20.0f, 0.4f, 0.6f, -3.0f, 0.0f, 0.004f, 1.0f}};
    // Widths 2, 8, 33 and 67 give rows shorter than one group of eight, exactly one group, and
    // several groups with a tail.
    const std::pair<std::size_t, std::size_t> sizes[] = {{2, 2}, {9, 8}, {17, 33}, {40, 67}};
    for (std::size_t c : {1u, 3u}) {
        for (auto [h, w] : sizes) {
            const Bytes src = testutil::random_bytes(h * w * c, h * 5 + w);
            for (const auto& m : matrices) {
                for (auto i : kInterpolations) {
                    for (auto b : kBorders) {
                        const RemapOptions o = options(i, b, {4, 5, 6});
                        expect_paths_agree([&] { return perspective_ok(src, h, w, c, m, o); },
                                           "c=" + std::to_string(c) + " " + std::to_string(h) + "x" +
                                               std::to_string(w) + " m2=" + std::to_string(m[2]) +
                                               " interp=" + std::to_string(int(i)) + " border=" + std::to_string(int(b)));
                    }
                }
            }
        }
    }
}

// Random matrices of three kinds on odd sizes, the source ending at an
// inaccessible page so that a vector load past the raster crashes: gentle
// warps (mostly interior pixels), warps whose horizon (w = 0) crosses the
// image, and strong ones that throw most positions far outside.
TEST(Perspective, RandomMatricesAgreeOnEveryPath) {
    if (vector_paths_here().empty()) GTEST_SKIP() << "no vector path on this machine or build";
    const std::pair<std::size_t, std::size_t> sizes[] = {{1, 1}, {2, 3}, {3, 2}, {7, 16}, {16, 17}, {19, 33}, {33, 95}};
    Uniform u(11);
    for (std::size_t c : {1u, 3u}) {
        for (auto [h, w] : sizes) {
            const Bytes bytes = testutil::random_bytes(h * w * c, h * 7 + w + c);
            const testutil::GuardedBuffer src(bytes);
            const auto fw = static_cast<float>(w), fh = static_cast<float>(h);
            for (int kind = 0; kind < 3; ++kind) {
                for (int trial = 0; trial < 4; ++trial) {
                    std::array<float, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};
                    // Kind 2 widens the linear terms to plus or minus 3 around the identity; kinds
                    // 0 and 1 keep them within 0.2.
                    const float spread = kind == 2 ? 3.0f : 0.2f;
                    m[0] = u(1 - spread, 1 + spread), m[1] = u(-spread, spread), m[2] = u(-0.2f, 0.2f) * fw;
                    m[3] = u(-spread, spread), m[4] = u(1 - spread, 1 + spread), m[5] = u(-0.2f, 0.2f) * fh;
                    // Small divisor slopes keep kind 0 gentle; kind 1 replaces them below.
                    m[6] = u(-0.002f, 0.002f), m[7] = u(-0.002f, 0.002f);
                    if (kind == 1) {
                        // w = 1 + m6 x + m7 y vanishes on a line through the image.
                        m[6] = -1.0f / u(0.3f * fw, fw + 1);
                        m[7] = u(-1.0f, 1.0f) / (fh + 1);
                    }
                    const Rgb fill{static_cast<std::uint8_t>(u(0, 256)), 77, static_cast<std::uint8_t>(u(0, 256))};
                    for (auto i : kInterpolations) {
                        for (auto b : kBorders) {
                            const RemapOptions o = options(i, b, fill);
                            expect_paths_agree(
                                [&] {
                                    // perspective_ok takes a Bytes, so the guarded span is passed
                                    // to the kernel here directly, keeping the source's end
                                    // against the inaccessible page.
                                    auto r = augment::perspective_raw(src.span(), h, w, c, m, o, Bytes(h * w * c, 0x5A));
                                    EXPECT_TRUE(r.ok());
                                    return r.ok() ? r.take() : Bytes{};
                                },
                                "c=" + std::to_string(c) + " " + std::to_string(h) + "x" + std::to_string(w) +
                                    " kind=" + std::to_string(kind) + " trial=" + std::to_string(trial) +
                                    " interp=" + std::to_string(int(i)) + " border=" + std::to_string(int(b)));
                        }
                    }
                }
            }
        }
    }
}

TEST(Perspective, ErrorsAndTheirMessages) {
    const std::array<float, 9> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    const RemapOptions o = options(Interpolation::Bilinear, BorderMode::Constant);
    const std::size_t big = std::size_t{1} << 33;
    // 2^33 squared already exceeds 64 bits, so the byte count cannot be formed; this is an
    // invalid-input error, reported ahead of the empty buffers.
    expect_error(augment::perspective_raw(Bytes{}, big, big, 3, identity, o, Bytes{}), true, "image dimensions overflow");
    // Source and output must both hold h * w * c = 12 bytes; a source one byte short or an output
    // one byte long gives the other error kind.
    expect_error(augment::perspective_raw(Bytes(11), 2, 2, 3, identity, o, Bytes(12)), false,
                 "remapping requires matching RGB buffers");
    expect_error(augment::perspective_raw(Bytes(12), 2, 2, 3, identity, o, Bytes(13)), false,
                 "remapping requires matching RGB buffers");
}

TEST(GridDistortion, IdentityMapsLeaveTheImageUnchanged) {
    augment::AxisRemapScratch scratch;
    for (std::size_t c : {1u, 3u}) {
        for (auto [h, w] : {std::pair<std::size_t, std::size_t>{1, 1}, {9, 14}, {31, 3}}) {
            const Bytes src = testutil::random_bytes(h * w * c, 44);
            for (auto i : kInterpolations) {
                for (auto b : kBorders) {
                    // Identity maps must reproduce the source for every option pair, with one
                    // scratch reused across all sizes and channel counts.
                    EXPECT_EQ(grid_ok(src, h, w, c, identity_map(w), identity_map(h), options(i, b), scratch), src);
                }
            }
        }
    }
}

TEST(GridDistortion, MatchesPerPixelDefinition) {
    augment::AxisRemapScratch scratch;
    const std::size_t h = 7, w = 10;
    // Column map values include positions left and right of the raster, integers, halves and a
    // value just below an integer: 2.999 rounds to 3 for nearest but floors to 2 with fx = 255 for
    // bilinear.
    const std::vector<float> mx{-2.6f, -0.5f, 0.25f, 1.5f, 2.999f, 4.0f, 6.75f, 8.5f, 9.2f, 12.5f};
    // 1.4999 rounds and floors to 1 with fx = 127, while -1.5 rounds to -2, outside the raster.
    const std::vector<float> my{-1.5f, 0.0f, 1.4999f, 2.5f, 5.9f, 6.0f, 8.25f};
    const Rgb fill{5, 6, 7};
    for (std::size_t c : {1u, 3u}) {
        const Bytes src = testutil::random_bytes(h * w * c, 90);
        const augment::kernels::remap::Raster r{src.data(), static_cast<std::int64_t>(h), static_cast<std::int64_t>(w), w * c};
        for (auto b : kBorders) {
            const augment::kernels::remap::Border border{b, fill};
            const Bytes near = grid_ok(src, h, w, c, mx, my, options(Interpolation::Nearest, b, fill), scratch);
            const Bytes bil = grid_ok(src, h, w, c, mx, my, options(Interpolation::Bilinear, b, fill), scratch);
            for (std::size_t y = 0; y < h; ++y) {
                for (std::size_t x = 0; x < w; ++x) {
                    // std::round sends halves away from zero, so -0.5 reads column -1 and 8.5
                    // reads column 9.
                    const auto cx = static_cast<std::int64_t>(std::round(mx[x]));
                    const auto cy = static_cast<std::int64_t>(std::round(my[y]));
                    const auto x0 = static_cast<std::int64_t>(std::floor(mx[x]));
                    const auto y0 = static_cast<std::int64_t>(std::floor(my[y]));
                    const auto fx = static_cast<std::uint32_t>(std::floor((mx[x] - std::floor(mx[x])) * 256.0f));
                    const auto fy = static_cast<std::uint32_t>(std::floor((my[y] - std::floor(my[y])) * 256.0f));
                    for (std::size_t k = 0; k < c; ++k) {
                        std::uint32_t nv, bv;
                        if (c == 1) {
                            nv = augment::kernels::remap::border_sample<1>(r, cx, cy, k, border);
                            bv = augment::kernels::remap::bilinear_border_gray(r, x0, fx, y0, fy, border);
                        } else {
                            nv = augment::kernels::remap::border_sample<3>(r, cx, cy, k, border);
                            bv = augment::kernels::remap::bilinear_border_rgb(r, x0, fx, y0, fy, border)[k];
                        }
                        ASSERT_EQ(at(near, w, c, x, y, k), nv) << x << "," << y;
                        ASSERT_EQ(at(bil, w, c, x, y, k), bv) << x << "," << y;
                    }
                }
            }
        }
    }
    // Tables keep their capacity and hold one entry per map value.
    EXPECT_EQ(scratch.nearest_columns.size(), w);
    EXPECT_EQ(scratch.bilinear_rows.size(), h);
}

// Maps of every shape the row-sum windows meet: smooth stretches (what the
// transform samples), steep compressions whose taps overflow one window, and
// random positions around and outside the raster (border columns anywhere).
std::vector<float> grid_map(const std::string& kind, std::size_t n, std::uint32_t seed) {
    std::vector<float> m(n);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // The last valid index; smooth and steep values are capped there.
    const float last = static_cast<float>(n - 1);
    for (std::size_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i);
        if (kind == "smooth") {
            // The bump is zero at t = 0 and t = last, so the map starts at 0 and ends at the last
            // index.
            m[i] = std::min(last, t + 0.3f * t * (1.0f - t / last) * std::sin(t / 5.0f) / 4.0f);
        } else if (kind == "steep") {
            // About 2.3 source steps per output step plus noise: from t near last / 2.3 on, every
            // value is the cap, so many outputs share the last tap.
            m[i] = std::min(last, 2.3f * t + unit(rng));
        } else {
            // Uniform in [-3, last + 3), reaching three units past each edge.
            m[i] = -3.0f + (last + 6.0f) * unit(rng);
        }
    }
    return m;
}

TEST(GridDistortion, SeparableRowSumsMatchPerPixelDefinition) {
    struct Case {
        std::size_t h, w, c;
        const char* columns;
        const char* rows;
    };
    // Each case pairs a column map kind with a row map kind, on widths from 40 to 257 with both
    // channel counts.
    const Case cases[] = {
        {23, 61, 3, "smooth", "smooth"}, {9, 150, 1, "smooth", "steep"}, {31, 257, 3, "steep", "smooth"},
        {12, 70, 3, "wild", "smooth"},   {14, 130, 1, "wild", "wild"},   {17, 40, 3, "smooth", "wild"},
        {5, 43, 3, "smooth", "smooth"},
    };
    const Rgb fill{9, 99, 199};
    for (const Case& k : cases) {
        const Bytes src = testutil::random_bytes(k.h * k.w * k.c, static_cast<std::uint32_t>(k.h * 1000 + k.w));
        const std::vector<float> mx = grid_map(k.columns, k.w, 11), my = grid_map(k.rows, k.h, 12);
        const augment::kernels::remap::Raster r{src.data(), static_cast<std::int64_t>(k.h),
                                                static_cast<std::int64_t>(k.w), k.w * k.c};
        for (auto b : kBorders) {
            const std::string what = std::to_string(k.h) + "x" + std::to_string(k.w) + "x" + std::to_string(k.c) +
                                     " " + k.columns + "/" + k.rows;
            // A new scratch for each case and border, reused by every run below.
            augment::AxisRemapScratch scratch;
            const auto run = [&] { return grid_ok(src, k.h, k.w, k.c, mx, my, options(Interpolation::Bilinear, b, fill), scratch); };
            // The output is compared across kernel paths first, then against the per-pixel
            // definition below.
            pixel_test::expect_vector_matches_scalar<Bytes>(run, what);
            const Bytes got = run();
            const augment::kernels::remap::Border border{b, fill};
            for (std::size_t y = 0; y < k.h; ++y) {
                for (std::size_t x = 0; x < k.w; ++x) {
                    std::int64_t x0, y0;
                    std::uint32_t fx, fy;
                    // split_index turns a map value and its axis length into the integer tap and
                    // fraction fed to the shared bilinear samplers.
                    augment::kernels::border::split_index(mx[x], static_cast<std::int64_t>(k.w), x0, fx);
                    augment::kernels::border::split_index(my[y], static_cast<std::int64_t>(k.h), y0, fy);
                    for (std::size_t ch = 0; ch < k.c; ++ch) {
                        const std::uint32_t want = k.c == 1
                                                       ? augment::kernels::remap::bilinear_border_gray(r, x0, fx, y0, fy, border)
                                                       : augment::kernels::remap::bilinear_border_rgb(r, x0, fx, y0, fy, border)[ch];
                        ASSERT_EQ(at(got, k.w, k.c, x, y, ch), want) << what << " at " << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(GridDistortion, ErrorsAndTheirMessages) {
    augment::AxisRemapScratch scratch;
    const RemapOptions o = options(Interpolation::Bilinear, BorderMode::Constant);
    // Map lengths must equal w and h exactly: three column entries for width 2, or one row entry
    // for height 2, are rejected.
    expect_error(augment::grid_distortion_raw(Bytes(12), 2, 2, 3, identity_map(3), identity_map(2), o, Bytes(12), scratch),
                 false, "grid maps must match the image dimensions");
    expect_error(augment::grid_distortion_raw(Bytes(12), 2, 2, 3, identity_map(2), identity_map(1), o, Bytes(12), scratch),
                 false, "grid maps must match the image dimensions");
    // With valid maps, a source or output size other than 12 bytes gives the shared remapping
    // message.
    expect_error(augment::grid_distortion_raw(Bytes(12), 2, 2, 3, identity_map(2), identity_map(2), o, Bytes(11), scratch),
                 false, "remapping requires matching RGB buffers");
    expect_error(augment::grid_distortion_raw(Bytes(11), 2, 2, 3, identity_map(2), identity_map(2), o, Bytes(12), scratch),
                 false, "remapping requires matching RGB buffers");
}
