/*
 * Builds a symmetric integer Gaussian kernel whose taps sum to exactly 256. make_gaussian_kernel
 * evaluates exp(-x²/2) through numeric::exp, then normalises, scales by 256 and rounds each
 * weight, keeping every rounding residual. A surplus or shortfall of one unit lands on the centre.
 * A larger one goes to distribute_gaussian_residual, which moves units in mirrored pairs ranked by
 * residual. The finished taps are checked for symmetry, for each tap being at most 256 and for a
 * total of 256.
 */
#include "gaussian_kernel.hpp"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "../buffers.hpp"
#include "numeric/exp_log.hpp"

namespace augment {

namespace {

constexpr std::int64_t kTapMax = 65535;
constexpr std::uint64_t kMaxWeightBytes = (std::uint64_t{1} << 63) - 8;

CoreError invalid_arguments() {
    return CoreError::invalid("GaussianBlur requires an odd positive kernel_size and finite sigma > 0");
}

CoreError too_large() { return CoreError::invalid("GaussianBlur kernel_size is too large"); }

// Maps a double onto a signed integer whose order is the IEEE 754 total order, so that
// -0.0 ranks below +0.0 and infinities sit at the ends.
std::int64_t total_order_key(double value) {
    // Negative doubles keep their sign bit and flip the rest. So -0.0 (bits 0x8000000000000000)
    // becomes -1, just below +0.0 at 0, and larger negative magnitudes get smaller keys.
    auto bits = std::bit_cast<std::int64_t>(value);
    return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

bool step_in_range(std::uint16_t tap, std::int64_t step) {
    // Summed in 64 bits, so a step below zero or past 65535 is caught rather than wrapping.
    const std::int64_t next = static_cast<std::int64_t>(tap) + step;
    return next >= 0 && next <= kTapMax;
}

}  // namespace

CoreError invalid_gaussian_kernel() { return CoreError::invalid("GaussianBlur kernel could not be quantized safely"); }

Status distribute_gaussian_residual(std::span<std::uint16_t> taps, std::span<double> residuals, std::int64_t delta) {
    if (delta == 0) return ok_status();
    const std::size_t size = taps.size();
    if (size == 0 || residuals.size() != size) return invalid_gaussian_kernel();
    const std::size_t centre = size / 2;
    const std::int64_t step = delta > 0 ? 1 : -1;
    // The magnitude is taken through unsigned negation, so even the most negative delta does not
    // overflow.
    std::uint64_t remaining = delta > 0 ? static_cast<std::uint64_t>(delta) : 0 - static_cast<std::uint64_t>(delta);

    // For example, a delta of 3 moves the centre up by one and leaves 2 for one mirrored pair.
    if (remaining % 2 == 1) {
        // The odd unit can only be absorbed by the one tap without a mirror.
        if (!step_in_range(taps[centre], step)) return invalid_gaussian_kernel();
        taps[centre] = static_cast<std::uint16_t>(taps[centre] + step);
        --remaining;
    }

    while (remaining > 0) {
        bool found = false;
        std::size_t chosen = 0;
        std::int64_t best = 0;
        // Visiting from the centre outwards with ">=" lets the outer tap win ties.
        for (std::size_t j = centre; j-- > 0;) {
            if (step < 0 && taps[j] == 0) continue;
            const std::int64_t key = total_order_key(residuals[j] * static_cast<double>(step));
            if (!found || key >= best) {
                found = true;
                best = key;
                chosen = j;
            }
        }
        // No candidate exists when subtracting from a left half of zeros, or when a single-tap
        // kernel has an even remainder.
        if (!found) return invalid_gaussian_kernel();
        if (!step_in_range(taps[chosen], step)) return invalid_gaussian_kernel();
        const auto updated = static_cast<std::uint16_t>(taps[chosen] + step);
        taps[chosen] = updated;
        taps[size - 1 - chosen] = updated;
        // A tap that moved ranks last from now on.
        residuals[chosen] = step > 0 ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        remaining -= 2;
    }
    return ok_status();
}

Result<std::vector<std::uint16_t>> make_gaussian_kernel(std::uint64_t kernel_size, float sigma) {
    // A kernel_size of 0 is even and so is rejected here.
    if (kernel_size % 2 == 0 || !std::isfinite(sigma) || !(sigma > 0.0f)) return invalid_arguments();

    std::uint64_t weight_bytes = 0;
    // The byte count is checked before reserving, so an oversized kernel_size fails as too large
    // instead of overflowing.
    if (!checked_mul(kernel_size, sizeof(double), weight_bytes) || weight_bytes > kMaxWeightBytes) return too_large();
    std::vector<double> weights;
    if (!try_reserve(weights, static_cast<std::size_t>(kernel_size))) return too_large();

    const std::uint64_t centre = kernel_size / 2;
    const double s = static_cast<double>(sigma);
    double sum = 0.0;
    // For example, sigma 1 and size 3 give weights 0.6065, 1, 0.6065 summing to 2.2131. These
    // scale to 70.16, 115.68, 70.16 and round to 70, 116, 70, totalling 256, so delta is 0.
    for (std::uint64_t i = 0; i < kernel_size; ++i) {
        const std::uint64_t offset = i > centre ? i - centre : centre - i;
        const double x = static_cast<double>(offset) / s;
        const double w = numeric::exp(x * (x * -0.5));
        weights.push_back(w);
        sum += w;
    }

    std::vector<std::uint16_t> taps;
    if (!try_reserve(taps, static_cast<std::size_t>(kernel_size))) return too_large();

    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < kernel_size; ++i) {
        const double v = (weights[i] / sum) * 256.0;
        double q = std::round(v);  // halves away from zero
        if (q > static_cast<double>(kTapMax)) q = static_cast<double>(kTapMax);
        taps.push_back(static_cast<std::uint16_t>(q));
        weights[i] = v - q;  // the residual replaces the weight
        total += static_cast<std::uint64_t>(q);
    }

    const std::int64_t delta = 256 - static_cast<std::int64_t>(total);
    // A delta of -1, 0 or 1 goes straight to the centre, which is its own mirror, without any
    // ranking.
    if (delta > -2 && delta < 2) {
        const std::int64_t adjusted = static_cast<std::int64_t>(taps[centre]) + delta;
        if (adjusted < 0 || adjusted > kTapMax) return invalid_gaussian_kernel();
        taps[centre] = static_cast<std::uint16_t>(adjusted);
    } else {
        AUGMENT_TRY(distribute_gaussian_residual(taps, weights, delta));
    }
    weights = std::vector<double>();

    if (taps.empty()) return invalid_gaussian_kernel();
    std::uint64_t check = 0;
    // i and j walk in from both ends, so each tap is compared with its mirror.
    for (std::size_t i = 0, j = taps.size() - 1; i < taps.size(); ++i, --j) {
        if (taps[i] > 256 || taps[i] != taps[j]) return invalid_gaussian_kernel();
        check += taps[i];
    }
    if (check != 256) return invalid_gaussian_kernel();
    return taps;
}

}  // namespace augment
