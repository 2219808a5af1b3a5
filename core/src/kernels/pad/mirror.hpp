// Reflect-101 index arithmetic shared by padding, remaps and mask warps.
#pragma once

#include <cmath>
#include <cstdint>

#include "../simd/scalar_math.hpp"

namespace augment::kernels::border {

// Mirror about the edge pixels without repeating them: ... 2 1 | 0 1 .. n-1 | n-2 ...
// Keeps mirroring when `i` lies more than one side length away. n >= 1.
inline std::int64_t mirror(std::int64_t i, std::int64_t n) {
    if (n <= 1) return 0;
    const std::int64_t period = 2 * n - 2;
    std::int64_t k = i % period;
    if (k < 0) k += period;
    return k < n ? k : period - k;
}

// Largest magnitude of an integral coordinate that converts to int64 directly.
inline constexpr double kDirectIndexLimit = 4611686018427387904.0;  // 2^62

// Converts an integral-valued double coordinate to an int64 tap index for a side
// of length n. Coordinates too large for int64 are replaced by a representative
// that keeps what matters to every border mode: it lies on the same side outside
// [0, n) (also for the neighbouring tap i + 1) and has the same mirror index, so
// huge but finite coordinates neither overflow nor change the result. NaN is
// treated as the coordinate -1 (never produced from finite parameters).
inline std::int64_t tap_index(double v, std::int64_t n) {
    if (v > -kDirectIndexLimit && v < kDirectIndexLimit) return static_cast<std::int64_t>(v);
    if (std::isnan(v)) return -1;
    if (n <= 1) return v > 0 ? 2 : -2;
    const std::int64_t period = 2 * n - 2;
    // fmod is exact, so the residue is the true residue of the integral value.
    double r = std::fmod(v, static_cast<double>(period));
    if (r < 0) r += static_cast<double>(period);
    const auto residue = static_cast<std::int64_t>(r);  // [0, period)
    if (v > 0) {
        // Smallest value >= n in the class of `residue`.
        std::int64_t rep = n + ((residue - n % period + period) % period);
        return rep;
    }
    return residue - 2 * period;  // in [-2p, -p): this tap and the next are outside
}

// round(v) (halves away from zero) as a tap index, without a libm call.
inline std::int64_t round_index(double v, std::int64_t n) {
    if (v > -kDirectIndexLimit && v < kDirectIndexLimit) return simd::round_to_int(v);
    return tap_index(std::round(v), n);
}

// floor(v) as a tap index, exact as above.
inline std::int64_t floor_index(double v, std::int64_t n) {
    if (v > -kDirectIndexLimit && v < kDirectIndexLimit) return simd::floor_to_int(v);
    return tap_index(std::floor(v), n);
}

// Splits v into the tap index floor(v) and the 8-bit fraction
// floor((v - floor(v)) * 256) in [0, 255]. v - floor(v) and the scaling are
// exact, so for a float v this equals the single-precision formula too.
inline void split_index(double v, std::int64_t n, std::int64_t& index, std::uint32_t& fraction) {
    if (v > -kDirectIndexLimit && v < kDirectIndexLimit) {
        auto t = static_cast<std::int64_t>(v);
        if (static_cast<double>(t) > v) --t;
        index = t;
        fraction = static_cast<std::uint32_t>((v - static_cast<double>(t)) * 256.0);
        return;
    }
    // Huge magnitudes are integers (fraction 0); NaN maps like tap_index.
    index = tap_index(std::floor(v), n);
    fraction = 0;
}

}  // namespace augment::kernels::border
