#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "plan/gaussian_kernel.hpp"
#include "raster_test_util.hpp"

using augment::distribute_gaussian_residual;
using augment::invalid_gaussian_kernel;
using augment::make_gaussian_kernel;
using Taps = std::vector<std::uint16_t>;

namespace {

constexpr const char* kArguments = "GaussianBlur requires an odd positive kernel_size and finite sigma > 0";
constexpr const char* kTooLarge = "GaussianBlur kernel_size is too large";
constexpr const char* kUnsafe = "GaussianBlur kernel could not be quantized safely";

void expect_kernel_invariants(const Taps& taps) {
    ASSERT_FALSE(taps.empty());
    EXPECT_EQ(std::accumulate(taps.begin(), taps.end(), std::uint64_t{0}), 256u);
    for (std::size_t i = 0; i < taps.size(); ++i) {
        EXPECT_LE(taps[i], 256u);
        EXPECT_EQ(taps[i], taps[taps.size() - 1 - i]) << "asymmetric at " << i;
    }
}

struct KernelCase {
    std::uint64_t size;
    float sigma;
    Taps expected;
};

class GaussianKernelValues : public ::testing::TestWithParam<KernelCase> {};

TEST_P(GaussianKernelValues, QuantizesToExpectedTaps) {
    const KernelCase& c = GetParam();
    auto kernel = make_gaussian_kernel(c.size, c.sigma);
    ASSERT_TRUE(kernel.ok()) << kernel.error().message;
    EXPECT_EQ(kernel.value(), c.expected);
    expect_kernel_invariants(kernel.value());
}

INSTANTIATE_TEST_SUITE_P(
    Examples, GaussianKernelValues,
    ::testing::Values(
        KernelCase{1, 1.0f, {256}}, KernelCase{1, 1e-30f, {256}}, KernelCase{1, 1e30f, {256}},
        // Rounded taps already sum to 256.
        KernelCase{3, 1.0f, {70, 116, 70}},
        // Rounded total 257: the centre gives one up.
        KernelCase{5, 1.0f, {14, 63, 102, 63, 14}},
        // Rounded total 255: the centre gains one and the zero ends stay zero.
        KernelCase{5, 0.5f, {0, 27, 202, 27, 0}},
        // Rounded total 253: the odd unit to the centre, one pair (largest residual, offsets +-2).
        KernelCase{7, 1.5f, {9, 29, 55, 70, 55, 29, 9}},
        // Rounded total 252: two pairs nearest the centre gain one each.
        KernelCase{9, 100.0f, {28, 28, 29, 29, 28, 29, 29, 28, 28}},
        // Positive subnormal sigma.
        KernelCase{3, 1e-40f, {0, 256, 0}},
        KernelCase{3, std::numeric_limits<float>::denorm_min(), {0, 256, 0}}));

TEST(GaussianKernel, WideKernelRemovesOddUnitFromCentreAndSixPairs) {
    auto kernel = make_gaussian_kernel(101, 100.0f);
    ASSERT_TRUE(kernel.ok()) << kernel.error().message;
    const Taps& taps = kernel.value();
    ASSERT_EQ(taps.size(), 101u);
    expect_kernel_invariants(taps);

    // Rounded alone, taps 17..83 would be 3 and the rest 2 (total 269); the centre loses the
    // odd unit and the six pairs at offsets 28..33 that were rounded up the most lose one each.
    Taps expected(101, 2);
    for (std::size_t i = 23; i <= 77; ++i) expected[i] = 3;
    expected[50] = 2;
    EXPECT_EQ(taps, expected);
    EXPECT_EQ(taps[50], 2u);
    EXPECT_EQ(taps[49], 3u);
    EXPECT_EQ(taps[51], 3u);
}

TEST(GaussianKernel, ManySizesAndSigmasSatisfyInvariants) {
    const float sigmas[] = {0.1f, 0.3f, 0.5f, 0.8f, 1.0f, 1.3f, 2.0f, 3.7f, 10.0f, 55.5f, 1000.0f};
    for (std::uint64_t size = 1; size <= 201; size += 2) {
        for (float sigma : sigmas) {
            auto kernel = make_gaussian_kernel(size, sigma);
            ASSERT_TRUE(kernel.ok()) << size << " " << sigma << ": " << kernel.error().message;
            ASSERT_EQ(kernel.value().size(), size);
            expect_kernel_invariants(kernel.value());
        }
    }
}

struct RejectCase {
    std::uint64_t size;
    float sigma;
    const char* message;
};

class GaussianKernelRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(GaussianKernelRejects, WithMessage) {
    const RejectCase& c = GetParam();
    // This size passes the byte bound, so only a failed reservation reports it.
    if (c.size == (std::uint64_t{1} << 59) + 1 && !testutil::kAllocationFailuresTestable) {
        GTEST_SKIP() << "sanitizer aborts on impossible allocations";
    }
    auto kernel = make_gaussian_kernel(c.size, c.sigma);
    ASSERT_FALSE(kernel.ok());
    EXPECT_TRUE(kernel.error().is_invalid());
    EXPECT_EQ(kernel.error().message, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, GaussianKernelRejects,
    ::testing::Values(RejectCase{0, 1.0f, kArguments}, RejectCase{2, 1.0f, kArguments},
                      RejectCase{4, 1.0f, kArguments}, RejectCase{3, 0.0f, kArguments},
                      RejectCase{3, -0.0f, kArguments}, RejectCase{3, -1.0f, kArguments},
                      RejectCase{3, std::numeric_limits<float>::infinity(), kArguments},
                      RejectCase{3, -std::numeric_limits<float>::infinity(), kArguments},
                      RejectCase{3, std::numeric_limits<float>::quiet_NaN(), kArguments},
                      // An even size is reported as an argument error even when huge.
                      RejectCase{std::uint64_t{1} << 62, 1.0f, kArguments},
                      // 8 bytes per tap overflows 64 bits.
                      RejectCase{(std::uint64_t{1} << 61) + 1, 1.0f, kTooLarge},
                      // Just above 2^63 - 8 bytes.
                      RejectCase{(std::uint64_t{1} << 60) + 1, 1.0f, kTooLarge},
                      // Within the byte bound but far beyond what can be reserved.
                      RejectCase{(std::uint64_t{1} << 59) + 1, 1.0f, kTooLarge},
                      RejectCase{std::numeric_limits<std::uint64_t>::max(), 1.0f, kTooLarge}));

TEST(GaussianKernel, InvalidKernelErrorIsInvalidVariant) {
    const auto error = invalid_gaussian_kernel();
    EXPECT_TRUE(error.is_invalid());
    EXPECT_EQ(error.message, kUnsafe);
}

// Direct tests of the residual distribution on hand-made taps and residuals.
struct DistributeCase {
    std::string name;
    Taps taps;
    std::vector<double> residuals;
    std::int64_t delta;
    Taps expected;  // empty: the call must fail with the unsafe-kernel message
};

class DistributeResidual : public ::testing::TestWithParam<DistributeCase> {};

TEST_P(DistributeResidual, MovesDeltaSymmetrically) {
    DistributeCase c = GetParam();
    auto status = distribute_gaussian_residual(c.taps, c.residuals, c.delta);
    if (c.expected.empty()) {
        ASSERT_FALSE(status.ok());
        EXPECT_TRUE(status.error().is_invalid());
        EXPECT_EQ(status.error().message, kUnsafe);
    } else {
        ASSERT_TRUE(status.ok()) << status.error().message;
        EXPECT_EQ(c.taps, c.expected);
    }
}

constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, DistributeResidual,
    ::testing::Values(
        // Adding: the tap rounded down the most (largest residual) wins.
        DistributeCase{"AddPrefersLargestResidual", {1, 1, 1, 1, 1}, {0.1, 0.4, 0, 0.4, 0.1}, 2, {1, 2, 1, 2, 1}},
        // Removing: the tap rounded up the most (most negative residual) wins.
        DistributeCase{"RemovePrefersMostNegative", {3, 3, 3, 3, 3}, {-0.4, -0.1, 0, -0.1, -0.4}, -2, {2, 3, 3, 3, 2}},
        // Equal keys: the tap farther from the centre wins.
        DistributeCase{"TieGoesToOuterTap", {1, 1, 1, 1, 1}, {0.25, 0.25, 0, 0.25, 0.25}, 2, {2, 1, 1, 1, 2}},
        // Total order: +0.0 ranks above -0.0 even though the outer tap would win a plain tie.
        DistributeCase{"PositiveZeroBeatsNegativeZero", {1, 1, 1, 1, 1}, {-0.0, 0.0, 0, 0.0, -0.0}, 2,
                       {1, 2, 1, 2, 1}},
        // Odd delta: the centre takes one unit first, even below its neighbours.
        DistributeCase{"OddRemovalStartsAtCentre", {5, 5, 5, 5, 5}, {-0.1, -0.2, 0.0, -0.2, -0.1}, -3, {5, 4, 4, 4, 5}},
        DistributeCase{"OddAdditionStartsAtCentre", {5, 5, 5}, {0.4, 0.0, 0.4}, 3, {6, 6, 6}},
        // A tap that already moved loses to every other candidate.
        DistributeCase{"EachTapMovesOnceWhileOthersRemain", {1, 1, 1, 1, 1, 1, 1}, {0.1, 0.2, 0.3, 0, 0.3, 0.2, 0.1},
                       6, {2, 2, 2, 1, 2, 2, 2}},
        // After every candidate moved, ties at -inf go to the outermost tap.
        DistributeCase{"SecondRoundStartsOutermost", {1, 1, 1, 1, 1}, {0.1, 0.2, 0, 0.2, 0.1}, 6, {3, 2, 1, 2, 3}},
        // Removing skips taps that are already zero.
        DistributeCase{"RemovalSkipsZeroTaps", {0, 2, 5, 2, 0}, {-0.45, 0.1, 0, 0.1, -0.45}, -2, {0, 1, 5, 1, 0}},
        // Failures: no candidate left of the centre, all candidates at zero, centre out of range.
        DistributeCase{"SingleTapCannotTakePairs", {256}, {0.0}, 2, {}},
        DistributeCase{"SingleTapOddStepThenNoCandidate", {255}, {0.0}, 3, {}},
        DistributeCase{"AllCandidatesZero", {0, 0, 9, 0, 0}, {-0.1, -0.2, 0, -0.2, -0.1}, -2, {}},
        DistributeCase{"CentreUnderflow", {1, 0, 1}, {0.0, 0.0, 0.0}, -3, {}},
        DistributeCase{"CentreOverflow", {0, 65535, 0}, {0.0, 0.0, 0.0}, 3, {}},
        DistributeCase{"PairOverflow", {65535, 1, 65535}, {0.0, 0.0, 0.0}, 2, {}},
        DistributeCase{"AddedTapsRankBelowFreshOnes", {1, 1, 1, 1, 1}, {-kInf, 0.0, 0, 0.0, -kInf}, 2,
                       {1, 2, 1, 2, 1}}),
    [](const ::testing::TestParamInfo<DistributeCase>& info) { return info.param.name; });

}  // namespace
