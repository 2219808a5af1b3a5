// Standard normal draws (ZIGNOR Ziggurat) from one noise generator, filled into
// blocks. The generator's outputs are consumed strictly in order, one draw
// after another, whichever body runs: vector bodies test the first step of
// several draws at once and hand the outputs they did not use back to the
// scalar draw, so every body gives the same values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/noise/ziggurat.hpp"

namespace augment::noise {

class NormalSource {
public:
    explicit NormalSource(std::uint64_t seed) : rng_(seed) {}

    // The next generator output: first those handed back, then new ones.
    std::uint64_t next_u64() {
        if (pending_count_ != 0) {
            --pending_count_;
            return pending_[pending_head_++];
        }
        return rng_.next_u64();
    }

    // out[k] = f32 of the next `count` draws.
    void fill(float* out, std::size_t count);

    // Vector bodies: outputs generated ahead but not used yet, in stream order
    // (at most kMaxPending; only while nothing else is pending).
    static constexpr std::size_t kMaxPending = 16;
    void hand_back(const std::uint64_t* first, std::size_t n, const std::uint64_t* second, std::size_t m);
    bool has_pending() const { return pending_count_ != 0; }
    NoiseRng& generator() { return rng_; }

private:
    NoiseRng rng_;
    std::uint64_t pending_[kMaxPending];
    std::size_t pending_head_ = 0;
    std::size_t pending_count_ = 0;
};

}  // namespace augment::noise
