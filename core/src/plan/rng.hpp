// The call generator and the derived draws every sampled parameter is made of.
// Each draw consumes the generator exactly as documented next to it, so a seed
// reproduces the same parameters bit for bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "../model.hpp"

namespace augment {

// Xoshiro256++ seeded with the first four SplitMix64 outputs of the seed.
class PipelineRng {
public:
    explicit PipelineRng(std::uint64_t seed);
    // A generator resumed from a raw state (reference vectors are given that way).
    static PipelineRng from_state(const std::array<std::uint64_t, 4>& state) {
        PipelineRng rng(0);
        rng.s_ = state;
        return rng;
    }
    std::uint64_t next_u64();
    // Upper half of one 64-bit output.
    std::uint32_t next_u32() { return static_cast<std::uint32_t>(next_u64() >> 32); }

    const std::array<std::uint64_t, 4>& state() const { return s_; }

private:
    std::array<std::uint64_t, 4> s_{};
};

// One output: the top 24 bits scaled into [0, 1).
float unit_f32(PipelineRng& rng);

// Uniform f32 in [low, high): no draw when low == high, else one output whose
// top 23 bits form a mantissa in [1, 2).
float sample_uniform(FloatRange range, PipelineRng& rng);

// One output: the top 52 bits as a mantissa in [1, 2), minus one.
double unit_f64(PipelineRng& rng);

// Uniform integer in [low, high] (inclusive). Works on 32-bit draws when `high`
// fits in 32 bits, else on 64-bit draws; one draw, occasionally two.
std::uint64_t draw_inclusive(PipelineRng& rng, std::uint64_t low, std::uint64_t high);

// Uniform integer in [0, bound) on 32-bit draws; bound must be positive.
std::uint32_t draw_below_u32(PipelineRng& rng, std::uint32_t bound);

// Incremental Fisher-Yates over values[0, count) (count at most 4): position 0
// needs no draw, positions 1 to 3 share one 32-bit chunk.
void shuffle_prefix(std::array<std::uint8_t, 4>& values, std::size_t count, PipelineRng& rng);

}  // namespace augment
