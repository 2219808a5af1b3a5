// The call generator and the derived draws every sampled parameter is made of.
// Each draw consumes the generator exactly as documented next to it, so a seed
// reproduces the same parameters bit for bit.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "../model.hpp"

namespace augment {

// Xoshiro256++ seeded with the first four SplitMix64 outputs of the seed.
class PipelineRng {
public:
    explicit PipelineRng(std::uint64_t seed) {
        for (std::uint64_t i = 1; i <= 4; ++i) {
            std::uint64_t z = seed + i * 0x9E3779B97F4A7C15ull;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            s_[i - 1] = z ^ (z >> 31);
        }
    }
    // A generator resumed from a raw state (reference vectors are given that way).
    static PipelineRng from_state(const std::array<std::uint64_t, 4>& state) {
        PipelineRng rng(0);
        rng.s_ = state;
        return rng;
    }
    // Inline: the noise kernel draws one output per few samples.
    std::uint64_t next_u64() {
        const std::uint64_t result = std::rotl(s_[0] + s_[3], 23) + s_[0];
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = std::rotl(s_[3], 45);
        return result;
    }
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
