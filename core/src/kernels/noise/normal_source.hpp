// Standard normal draws (ZIGNOR Ziggurat) from one noise generator, filled into
// blocks. The generator's outputs are consumed strictly in order, one draw
// after another, whichever body runs: the vector body generates a run of
// outputs ahead into a buffer (on long streams eight at a time, see
// xoshiro_lanes.hpp), tests the first step of several draws at once straight
// from it, makes the wedge test of a draw that fails it on the spot and leaves
// a draw in the tail layer to the scalar draw, which reads the same buffer
// first, so every body gives the same values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "kernels/noise/xoshiro_lanes.hpp"
#include "kernels/noise/ziggurat.hpp"

namespace augment::noise {

class NormalSource {
public:
    // `expected_draws`: about how many draws the caller will take; long
    // streams are worth the vector generator's start-up.
    NormalSource(std::uint64_t seed, std::size_t expected_draws);

    // The next generator output: first those buffered ahead, then new ones.
    std::uint64_t next_u64() {
        if (buffered_ != 0) {
            --buffered_;
            return buffer_[head_++];
        }
        return next_unbuffered();
    }

    // out[k] = f32 of the next `count` draws.
    void fill(float* out, std::size_t count);

    // Vector bodies: the outputs buffered ahead (the next ones of the stream,
    // in order) and topping the buffer up (to its capacity, or by a run of the
    // vector generator).
    static constexpr std::size_t kScalarRefill = 512;
#if defined(__x86_64__) || defined(__i386__)
    // A run after at most 8 outputs left over.
    static constexpr std::size_t kBufferCapacity = XoshiroLanes::kRun + 8;
#else
    static constexpr std::size_t kBufferCapacity = kScalarRefill;
#endif
    const std::uint64_t* buffered() const { return buffer_.get() + head_; }
    std::size_t buffered_count() const { return buffered_; }
    void skip_buffered(std::size_t n) {
        head_ += n;
        buffered_ -= n;
    }
    void top_up();

private:
    std::uint64_t next_unbuffered();

    NoiseRng rng_;
#if defined(__x86_64__) || defined(__i386__)
    // Makes the stream instead of rng_ when present.
    std::optional<XoshiroLanes> lanes_;
#endif
    // On the heap: about 33 KB, too much for the stacks of small threads.
    std::unique_ptr<std::uint64_t[]> buffer_{new std::uint64_t[kBufferCapacity]};
    std::size_t head_ = 0;
    std::size_t buffered_ = 0;
};

}  // namespace augment::noise
