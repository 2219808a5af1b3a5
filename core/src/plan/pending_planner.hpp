// TEMPORARY: stand-ins for validate_dimensions and make_gaussian_kernel until
// the planner's validation.hpp and gaussian_kernel.hpp are merged into this
// branch. Kept in their own namespace so they can never clash with the real
// definitions; delete this file once those headers are available.
#pragma once

#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <vector>

#include "../error.hpp"

namespace augment::pending_planner {

// Rejects zero sides, either side above 4294967295, and an area above the fixed bound. The area is
// multiplied in 128 bits, so the product of two large sides cannot wrap before the comparison.
inline Status validate_dimensions(std::uint64_t height, std::uint64_t width) {
    if (height == 0 || width == 0) return CoreError::invalid("dimensions must be positive");
    if (height > 4294967295ull || width > 4294967295ull) {
        return CoreError::invalid("dimensions exceed the native backend limit");
    }
    unsigned __int128 area = static_cast<unsigned __int128>(height) * width;
    if (area > 6148914691236517205ull) return CoreError::invalid("image dimensions overflow");
    return ok_status();
}

inline CoreError invalid_gaussian_kernel() {
    return CoreError::invalid("GaussianBlur kernel could not be quantized safely");
}

// Builds a symmetric integer blur kernel whose taps sum to exactly 256. Gaussian weights are
// normalised, scaled by 256 and rounded, with each rounding residual kept in weights. The leftover
// delta from 256 is then paid back by stepping taps. For example, size 3 with sigma 1 gives 70.16,
// 115.68, 70.16, rounded to 70, 116, 70, total 256, so delta is 0.
inline Result<std::vector<std::uint16_t>> make_gaussian_kernel(std::uint64_t kernel_size, float sigma) {
    if (kernel_size % 2 == 0 || !std::isfinite(sigma) || !(sigma > 0.0f)) {
        return CoreError::invalid("GaussianBlur requires an odd positive kernel_size and finite sigma > 0");
    }
    if (kernel_size > (std::numeric_limits<std::uint64_t>::max() / 2 - 8) / 8) {
        return CoreError::invalid("GaussianBlur kernel_size is too large");
    }
    std::vector<double> weights;
    std::vector<std::uint16_t> taps;
    try {
        weights.resize(kernel_size);
        taps.resize(kernel_size);
    } catch (...) {
        return CoreError::invalid("GaussianBlur kernel_size is too large");
    }
    const std::uint64_t r = kernel_size / 2;
    const double s = static_cast<double>(sigma);
    double sum = 0.0;
    for (std::uint64_t i = 0; i < kernel_size; ++i) {
        const double d = static_cast<double>(i > r ? i - r : r - i);
        const double x = d / s;
        weights[i] = std::exp(x * (x * -0.5));
        sum += weights[i];
    }
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < kernel_size; ++i) {
        const double v = (weights[i] / sum) * 256.0;
        double q = std::round(v);
        if (q > 65535.0) q = 65535.0;
        taps[i] = static_cast<std::uint16_t>(q);
        weights[i] = v - q;
        total += taps[i];
    }
    std::int64_t delta = 256 - static_cast<std::int64_t>(total);
    // Sets tap j and its mirror to the same value so the kernel stays symmetric. At the centre r
    // the mirror is j itself, so one step changes the total by step; elsewhere it changes by twice
    // step. Fails rather than leave the 0 to 65535 range.
    auto step_tap = [&](std::uint64_t j, std::int64_t step) -> bool {
        const std::int64_t value = static_cast<std::int64_t>(taps[j]) + step;
        if (value < 0 || value > 65535) return false;
        taps[j] = static_cast<std::uint16_t>(value);
        taps[kernel_size - 1 - j] = static_cast<std::uint16_t>(value);
        return true;
    };
    // A delta of -1, 0 or 1 is absorbed by the centre tap alone.
    if (delta > -2 && delta < 2) {
        if (!step_tap(r, delta)) return invalid_gaussian_kernel();
    } else {
        const std::int64_t step = delta > 0 ? 1 : -1;
        std::int64_t n = delta > 0 ? delta : -delta;
        // An odd remainder goes to the centre first so the rest can be paid in mirrored pairs,
        // each pair lowering n by 2.
        if (n % 2 == 1) {
            if (!step_tap(r, step)) return invalid_gaussian_kernel();
            n -= 1;
        }
        // Reinterprets a double's bits as an integer whose signed order matches numeric order,
        // negatives and infinities included.
        auto total_order_key = [](double v) {
            std::int64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
        };
        while (n > 0) {
            bool found = false;
            std::uint64_t best = 0;
            std::int64_t best_key = 0;
            // Scans the left half from the centre outward; the tap whose residual points furthest
            // in the direction of step wins, and with >= a tie goes to the outer tap. When
            // lowering, zero taps are skipped. The winner's residual is then set to an infinity
            // that loses every later comparison.
            for (std::uint64_t j = r; j-- > 0;) {
                if (step < 0 && taps[j] == 0) continue;
                const std::int64_t key = total_order_key(weights[j] * static_cast<double>(step));
                if (!found || key >= best_key) {
                    found = true;
                    best = j;
                    best_key = key;
                }
            }
            if (!found) return invalid_gaussian_kernel();
            if (!step_tap(best, step)) return invalid_gaussian_kernel();
            weights[best] = step > 0 ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
            n -= 2;
        }
    }
    // Final guard: every tap at most 256, mirrored, and summing to exactly 256.
    std::uint64_t check = 0;
    for (std::uint64_t i = 0; i < kernel_size; ++i) {
        if (taps[i] > 256 || taps[i] != taps[kernel_size - 1 - i]) return invalid_gaussian_kernel();
        check += taps[i];
    }
    if (taps.empty() || check != 256) return invalid_gaussian_kernel();
    return taps;
}

}  // namespace augment::pending_planner
