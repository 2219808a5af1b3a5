// The deterministic normal generator of GaussianNoise: Xoshiro256++ seeded by
// SplitMix64 from the sampled noise seed, and the 256-layer ZIGNOR Ziggurat
// driven by the committed reference tables (exact bits, see zignor_tables.inc).
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "kernels/noise/wedge_bounds.hpp"
#include "numeric/exp_log.hpp"
#include "plan/rng.hpp"

namespace augment::noise {

#include "kernels/noise/zignor_tables.inc"

inline constexpr double kZignorR = 3.654152885361009;

// The same Xoshiro256++ generator as the call's, seeded by the sampled noise seed.
using NoiseRng = PipelineRng;

struct ZignorTables {
    double x[257];
    double f[257];
};

inline constexpr ZignorTables make_zignor_tables() {
    ZignorTables t{};
    for (int i = 0; i < 257; ++i) {
        t.x[i] = std::bit_cast<double>(kZignorXBits[i]);
        t.f[i] = std::bit_cast<double>(kZignorFBits[i]);
    }
    return t;
}

inline constexpr ZignorTables kZignor = make_zignor_tables();

// A value strictly inside (0, 1).
template <class Rng>
inline double open01(Rng& rng) {
    const std::uint64_t t = rng.next_u64();
    return std::bit_cast<double>((t >> 12) | 0x3FF0000000000000ull) - 0.9999999999999999;
}

// The first step's candidate from output b: layer i = b & 0xFF, u in [-1, 1)
// from the top 52 bits, x = u * X[i].
inline double zignor_candidate(std::uint64_t b) {
    const unsigned i = static_cast<unsigned>(b & 0xFF);
    const double u = std::bit_cast<double>((b >> 12) | 0x4000000000000000ull) - 3.0;
    return u * kZignor.x[i];
}

// The height drawn from output t for the wedge test of layer i (1 to 255).
inline double zignor_wedge_edge(unsigned i, std::uint64_t t) {
    const double uniform = static_cast<double>(t >> 11) * 0x1.0p-53;
    const double f_lo = kZignor.f[i + 1];
    return f_lo + (kZignor.f[i] - f_lo) * uniform;
}

// One standard normal variate. Rng is any source of the generator's 64-bit
// outputs in order (the generator itself or a buffer of its outputs).
template <class Rng>
inline double zignor_normal(Rng& rng) {
    for (;;) {
        const std::uint64_t b = rng.next_u64();
        const unsigned i = static_cast<unsigned>(b & 0xFF);
        const double x = zignor_candidate(b);
        if (std::fabs(x) < kZignor.x[i + 1]) return x;
        if (i == 0) {
            double a = 0.0;
            double c = 0.0;
            do {
                a = numeric::log(open01(rng)) / kZignorR;
                c = numeric::log(open01(rng));
            } while (!(-2.0 * c >= a * a));
            // x has u's sign (u * X[0], never a negative zero).
            return x < 0.0 ? a - kZignorR : kZignorR - a;
        }
        if (wedge_accepts(i, x, zignor_wedge_edge(i, rng.next_u64()))) return x;
    }
}

}  // namespace augment::noise
