// Standard normal draws (ZIGNOR Ziggurat) from one noise generator, filled into
// blocks. The generator's outputs are consumed strictly in order, one draw
// after another, whichever body runs: the vector body generates a run of
// outputs ahead into a buffer, tests the first step of several draws at once
// straight from it and leaves a draw that needs more than its first step to
// the scalar draw, which reads the same buffer first, so every body gives the
// same values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/noise/ziggurat.hpp"

namespace augment::noise {

class NormalSource {
public:
    explicit NormalSource(std::uint64_t seed) : rng_(seed) {}

    // The next generator output: first those buffered ahead, then new ones.
    std::uint64_t next_u64() {
        if (buffered_ != 0) {
            --buffered_;
            return buffer_[head_++];
        }
        return rng_.next_u64();
    }

    // out[k] = f32 of the next `count` draws.
    void fill(float* out, std::size_t count);

    // Vector bodies: the outputs buffered ahead (the next ones of the stream,
    // in order) and topping the buffer up to its capacity.
    static constexpr std::size_t kBufferCapacity = 512;
    const std::uint64_t* buffered() const { return buffer_ + head_; }
    std::size_t buffered_count() const { return buffered_; }
    void skip_buffered(std::size_t n) {
        head_ += n;
        buffered_ -= n;
    }
    void top_up();

private:
    NoiseRng rng_;
    std::uint64_t buffer_[kBufferCapacity];
    std::size_t head_ = 0;
    std::size_t buffered_ = 0;
};

}  // namespace augment::noise
