#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "buffers.hpp"
#include "kernels/noise/gaussian_noise.hpp"
#include "kernels/noise/wedge_bounds.hpp"
#include "kernels/noise/xoshiro_jump.hpp"
#include "kernels/noise/xoshiro_lanes.hpp"
#include "kernels/noise/ziggurat.hpp"
#include "kernels/vector_paths.hpp"
#include "numeric/exp_log.hpp"
#include "pixel_test_support.hpp"

using augment::Bytes;
using augment::sampled::GaussianNoise;
using pixel_test::random_bytes;

namespace {

GaussianNoise params(float mean, float std, std::uint64_t seed, bool per_channel) {
    GaussianNoise p;
    p.mean = mean;
    p.std = std;
    p.seed = seed;
    p.per_channel = per_channel;
    return p;
}

Bytes noisy(Bytes image, std::size_t channels, const GaussianNoise& p) {
    std::vector<float> block;
    auto status = augment::apply_gaussian_noise(image, channels, p, block);
    EXPECT_TRUE(status.ok()) << (status.ok() ? "" : status.error().message);
    EXPECT_EQ(block.size(), 1024u);
    return image;
}

std::uint8_t round_clamp(float v) {
    const float r = std::round(v);
    return r <= 0.0f ? 0 : (r >= 255.0f ? 255 : static_cast<std::uint8_t>(r));
}

// One draw exactly as defined: the first step, the tail, and exp() in every
// wedge test.
template <class Rng>
double reference_normal(Rng& rng) {
    const auto& t = augment::noise::kZignor;
    const double r = augment::noise::kZignorR;
    const auto open01 = [&rng] {
        return std::bit_cast<double>((rng.next_u64() >> 12) | 0x3FF0000000000000ull) - 0.9999999999999999;
    };
    for (;;) {
        const std::uint64_t b = rng.next_u64();
        const unsigned i = static_cast<unsigned>(b & 0xFF);
        const double u = std::bit_cast<double>((b >> 12) | 0x4000000000000000ull) - 3.0;
        const double x = u * t.x[i];
        if (std::fabs(x) < t.x[i + 1]) return x;
        if (i == 0) {
            double a = 0.0;
            double c = 0.0;
            do {
                a = augment::numeric::log(open01()) / r;
                c = augment::numeric::log(open01());
            } while (!(-2.0 * c >= a * a));
            return u < 0.0 ? a - r : r - a;
        }
        const double uniform = static_cast<double>(rng.next_u64() >> 11) * 0x1.0p-53;
        const double edge = t.f[i + 1] + (t.f[i] - t.f[i + 1]) * uniform;
        if (edge < augment::numeric::exp(-(x * x) / 2.0)) return x;
    }
}

// One unbroken sequence of draws, mapped to bytes or pixels, without blocks.
Bytes naive_noise(Bytes image, std::size_t channels, const GaussianNoise& p) {
    augment::noise::NoiseRng rng(p.seed);
    if (channels == 1 || p.per_channel) {
        for (auto& b : image) {
            const float n = static_cast<float>(reference_normal(rng));
            b = round_clamp((p.mean + static_cast<float>(b)) + p.std * n);
        }
        return image;
    }
    for (std::size_t i = 0; i < image.size(); i += channels) {
        const float n = static_cast<float>(reference_normal(rng));
        const float base = p.mean + p.std * n;
        for (std::size_t c = 0; c < channels; ++c) image[i + c] = round_clamp(base + static_cast<float>(image[i + c]));
    }
    return image;
}

}  // namespace

TEST(NoiseGenerator, SeedsXoshiroFromSplitMix64) {
    // Published SplitMix64 outputs of state 0 feed the state; outputs of the
    // Xoshiro256++ step computed independently.
    augment::noise::NoiseRng rng(0);
    EXPECT_EQ(rng.next_u64(), 0x53175d61490b23dfull);
    EXPECT_EQ(rng.next_u64(), 0x61da6f3dc380d507ull);
    EXPECT_EQ(rng.next_u64(), 0x5c0fdf91ec9a7bfcull);
}

TEST(NoiseGenerator, JumpAheadEqualsSteppingOneByOne) {
    // Around the polynomial's degree (256), the vector lanes' jumps (multiples
    // of 512) and a long one.
    const std::uint64_t step_counts[] = {0, 1, 2, 63, 64, 255, 256, 257, 512, 3584, 4096, 100003};
    for (std::uint64_t seed : {0ull, 1ull, 0x9E3779B97F4A7C15ull}) {
        for (std::uint64_t steps : step_counts) {
            augment::PipelineRng stepped(seed);
            const augment::PipelineRng jumped =
                augment::noise::jumped(stepped, augment::noise::jump_polynomial(steps));
            for (std::uint64_t i = 0; i < steps; ++i) stepped.next_u64();
            EXPECT_EQ(jumped.state(), stepped.state()) << "seed " << seed << ", " << steps << " steps";
        }
    }
}

TEST(NoiseGenerator, VectorLanesMakeTheGeneratorStreamInOrder) {
#if defined(__x86_64__) || defined(__i386__)
    if (!__builtin_cpu_supports("avx512f")) GTEST_SKIP() << "no AVX-512";
    using augment::noise::XoshiroLanes;
    std::vector<XoshiroLanes::Jump> jumps = {XoshiroLanes::Jump::kPolynomial};
    if (XoshiroLanes::matrix_jump_available()) jumps.push_back(XoshiroLanes::Jump::kMatrix);
    std::vector<std::uint64_t> run(XoshiroLanes::kRun);
    for (XoshiroLanes::Jump jump : jumps) {
        for (std::uint64_t seed : {0ull, 5ull, 0xDEADBEEFull}) {
            // Lanes started anywhere in the stream continue it from there.
            for (int skipped : {0, 1, 1000}) {
                augment::PipelineRng rng(seed);
                for (int i = 0; i < skipped; ++i) rng.next_u64();
                XoshiroLanes lanes(rng, jump);
                for (int r = 0; r < 4; ++r) {
                    lanes.next_run(run.data());
                    std::size_t mismatches = 0;
                    for (std::uint64_t value : run) mismatches += value != rng.next_u64();
                    EXPECT_EQ(mismatches, 0u) << "seed " << seed << ", skipped " << skipped << ", run " << r
                                              << ", matrix jump " << (jump == XoshiroLanes::Jump::kMatrix);
                }
            }
        }
    }
#else
    GTEST_SKIP() << "x86 only";
#endif
}

TEST(NoiseGenerator, ReferenceTablesFollowTheZignorRecurrence) {
    const auto& t = augment::noise::kZignor;
    const double r = augment::noise::kZignorR;
    const double v = 0.00492867323399;
    auto f = [](double x) { return std::exp(-x * x / 2.0); };
    EXPECT_EQ(t.x[1], r);
    EXPECT_EQ(t.x[256], 0.0);
    EXPECT_NEAR(t.x[0], v / f(r), 1e-12);
    for (int i = 1; i < 255; ++i) {
        EXPECT_NEAR(t.x[i + 1], std::sqrt(-2.0 * std::log(v / t.x[i] + f(t.x[i]))), 1e-12) << i;
    }
    // F[1..256] feed the wedge test and agree with f(X) to one ulp; F[0] is never
    // read (layer 0 goes to the tail) and only agrees closely.
    EXPECT_NEAR(t.f[0], f(t.x[0]), 1e-14 * t.f[0]);
    for (int i = 1; i <= 256; ++i) {
        EXPECT_LE(std::fabs(t.f[i] - f(t.x[i])), std::nextafter(t.f[i], 2.0) - t.f[i]) << i;
    }
    for (int i = 0; i < 256; ++i) EXPECT_GT(t.x[i], t.x[i + 1]) << i;
}

TEST(NoiseGenerator, DrawsLookStandardNormalIncludingTheTail) {
    augment::noise::NoiseRng rng(12345);
    const int count = 400000;
    double sum = 0.0, squares = 0.0;
    int beyond_low = 0, beyond_high = 0;
    for (int i = 0; i < count; ++i) {
        const double x = augment::noise::zignor_normal(rng);
        sum += x;
        squares += x * x;
        if (x < -augment::noise::kZignorR) ++beyond_low;
        if (x > augment::noise::kZignorR) ++beyond_high;
    }
    const double mean = sum / count;
    EXPECT_NEAR(mean, 0.0, 0.01);
    EXPECT_NEAR(squares / count - mean * mean, 1.0, 0.015);
    // About 52 draws on each side are expected beyond R.
    EXPECT_GT(beyond_low, 20);
    EXPECT_GT(beyond_high, 20);
}

TEST(NoiseGenerator, DrawsEqualTheDefinitionWithExpInEveryWedgeTest) {
    // Some 4500 wedge tests and 80 tails per seed.
    for (std::uint64_t seed : {3ull, 77ull, 0xC0FFEEull}) {
        augment::noise::NoiseRng a(seed);
        augment::noise::NoiseRng b(seed);
        std::size_t mismatches = 0;
        for (int k = 0; k < 300000; ++k) mismatches += augment::noise::zignor_normal(a) != reference_normal(b);
        EXPECT_EQ(mismatches, 0u) << "seed " << seed;
        EXPECT_EQ(a.state(), b.state()) << "seed " << seed;
    }
}

TEST(NoiseGenerator, WedgeQuadraticBoundsTheDensityAndDecidesAsExpDoes) {
    const auto& t = augment::noise::kZignor;
    for (unsigned i = 1; i < 256; ++i) {
        const auto& q = augment::noise::kWedgeQuadratics[i];
        for (int s = 0; s <= 64; ++s) {
            // Across the layer, from X[i + 1] to just below X[i], both signs.
            const double a = s == 64 ? std::nextafter(t.x[i], 0.0) : t.x[i + 1] + (t.x[i] - t.x[i + 1]) * s / 64.0;
            for (double x : {a, -a}) {
                const double e = augment::numeric::exp(-(x * x) / 2.0);
                const double d = std::fabs(x) - q.mid;
                const double density = q.c0 + d * (q.c1 + d * q.c2);
                // The quadratic is within its error bound less the margin.
                EXPECT_LE(std::fabs(e - density), q.error - 0x1p-41) << "layer " << i << ", x " << x;
                // Heights at exp()'s value and at the ends of the band left to
                // exp(), each with its neighbours.
                for (double edge : {e, density - q.error, density + q.error, t.f[i], t.f[i + 1]}) {
                    for (double near : {std::nextafter(edge, 0.0), edge, std::nextafter(edge, 2.0)}) {
                        EXPECT_EQ(augment::noise::wedge_accepts(i, x, near), near < e)
                            << "layer " << i << ", x " << x << ", edge " << near;
                    }
                }
            }
        }
    }
}

TEST(GaussianNoise, ZeroStdAndMeanLeaveTheImageUnchanged) {
    const Bytes image = random_bytes(19 * 23 * 3, 1);
    for (bool per_channel : {true, false}) {
        EXPECT_EQ(noisy(image, 3, params(0.0f, 0.0f, 77, per_channel)), image);
        EXPECT_EQ(noisy(image, 1, params(0.0f, 0.0f, 77, per_channel)), image);
    }
}

TEST(GaussianNoise, MatchesOneUnbrokenSequenceOfDraws) {
    // Sizes around and across the 1024-draw blocks; the draws' first step runs
    // one or eight at a time (a failing lane hands over to the scalar draw,
    // which may take more outputs: the larger images have hundreds of those).
    // From 4096 draws on, the wide path makes the generator's outputs in
    // vector runs of 4096, so the larger images cross many runs.
    const std::size_t pixel_counts[] = {1, 341, 1023, 1024, 1025, 1365, 37 * 41, 3000, 4096, 40000};
    for (const auto& [vector, wide] : {std::pair{false, false}, std::pair{true, false}, std::pair{true, true}}) {
        augment::kernels::set_vector_paths_enabled(vector);
        augment::kernels::set_wide_vector_paths_enabled(wide);
        for (std::size_t pixels : pixel_counts) {
            for (std::size_t channels : {1u, 3u}) {
                for (bool per_channel : {true, false}) {
                    const Bytes image = random_bytes(pixels * channels, 2);
                    const GaussianNoise p = params(3.5f, 21.0f, 0xDEADBEEFull + pixels, per_channel);
                    EXPECT_EQ(noisy(image, channels, p), naive_noise(image, channels, p))
                        << pixels << " pixels, " << channels << " channels, per_channel " << per_channel
                        << ", vector " << vector << ", wide " << wide;
                }
            }
        }
    }
    augment::kernels::set_vector_paths_enabled(true);
    augment::kernels::set_wide_vector_paths_enabled(true);
}

namespace {

// Counts the generator outputs a draw takes.
struct CountingRng {
    augment::noise::NoiseRng rng;
    std::uint64_t taken = 0;
    std::uint64_t next_u64() {
        ++taken;
        return rng.next_u64();
    }
};

// Whether one of the first `draws` draws of the seed's stream takes outputs on
// both sides of a multiple of `run` outputs.
bool a_draw_spans_runs(std::uint64_t seed, std::size_t draws, std::uint64_t run) {
    CountingRng counting{augment::noise::NoiseRng(seed)};
    for (std::size_t d = 0; d < draws; ++d) {
        const std::uint64_t first = counting.taken;
        reference_normal(counting);
        if (first / run != (counting.taken - 1) / run) return true;
    }
    return false;
}

}  // namespace

TEST(GaussianNoise, DrawsSpanningTheVectorGeneratorsRuns) {
#if defined(__x86_64__) || defined(__i386__)
    // The wide path makes the outputs in runs; a draw whose first step fails
    // on a run's last output takes its next output from the next run. Seeds
    // whose streams have such draws, against the unbroken sequence.
    constexpr std::size_t kPixels = 5 * augment::noise::XoshiroLanes::kRun;
    std::vector<std::uint64_t> seeds;
    for (std::uint64_t seed = 1; seeds.size() < 4 && seed < 1000; ++seed) {
        if (a_draw_spans_runs(seed, kPixels, augment::noise::XoshiroLanes::kRun)) seeds.push_back(seed);
    }
    ASSERT_EQ(seeds.size(), 4u);
    const Bytes image = random_bytes(kPixels, 4);
    for (const auto& [vector, wide] : {std::pair{false, false}, std::pair{true, false}, std::pair{true, true}}) {
        augment::kernels::set_vector_paths_enabled(vector);
        augment::kernels::set_wide_vector_paths_enabled(wide);
        for (std::uint64_t seed : seeds) {
            const GaussianNoise p = params(-1.5f, 33.0f, seed, true);
            EXPECT_EQ(noisy(image, 1, p), naive_noise(image, 1, p)) << "seed " << seed << ", wide " << wide;
        }
    }
    augment::kernels::set_vector_paths_enabled(true);
    augment::kernels::set_wide_vector_paths_enabled(true);
#else
    GTEST_SKIP() << "the vector generator is x86 only";
#endif
}

TEST(GaussianNoise, SeedAndDrawMappingDecideTheResult) {
    const Bytes image = random_bytes(20 * 30 * 3, 3);
    const Bytes a = noisy(image, 3, params(0.0f, 15.0f, 1, true));
    EXPECT_EQ(a, noisy(image, 3, params(0.0f, 15.0f, 1, true)));
    EXPECT_NE(a, noisy(image, 3, params(0.0f, 15.0f, 2, true)));
    EXPECT_NE(a, noisy(image, 3, params(0.0f, 15.0f, 1, false)));
    // One channel draws per byte whatever the flag says.
    EXPECT_EQ(noisy(image, 1, params(0.0f, 15.0f, 1, true)), noisy(image, 1, params(0.0f, 15.0f, 1, false)));
}

TEST(GaussianNoise, RejectsARasterThatIsNotWholePixels) {
    Bytes image(10);
    std::vector<float> block;
    auto status = augment::apply_gaussian_noise(image, 3, params(0.0f, 1.0f, 1, false), block);
    ASSERT_FALSE(status.ok());
    EXPECT_FALSE(status.error().is_invalid());
}

TEST(GaussianNoiseVectorPaths, MatchScalarReference) {
    for (const auto& size : pixel_test::odd_sizes()) {
        for (std::size_t channels : {1u, 3u}) {
            const Bytes image = random_bytes(size.height * size.width * channels, 9);
            for (bool per_channel : {true, false}) {
                for (const auto& [mean, std] : {std::pair{0.0f, 30.0f}, std::pair{-12.5f, 4.0f}, std::pair{200.0f, 80.0f}}) {
                    const GaussianNoise p = params(mean, std, 99, per_channel);
                    pixel_test::expect_vector_matches_scalar<Bytes>(
                        [&] { return noisy(image, channels, p); },
                        std::to_string(size.height) + "x" + std::to_string(size.width) + "x" +
                            std::to_string(channels));
                }
            }
        }
    }
}
