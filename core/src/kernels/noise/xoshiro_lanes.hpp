// The noise generator's output stream made eight outputs at a time: eight
// copies of the Xoshiro256++ state in the lanes of 512-bit registers, each
// producing its own stretch of the stream. The one generator's step is a
// serial chain of dependent operations; eight lanes run eight such chains side
// by side.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plan/rng.hpp"

namespace augment::noise {

#if defined(__x86_64__) || defined(__i386__)

// Runs of kRun outputs: within a run, lane j makes outputs j * kLaneRun up to
// (j + 1) * kLaneRun - 1, starting from the state jumped kLaneRun steps ahead
// of lane j - 1's. After a run each lane jumps over the other lanes'
// 7 * kLaneRun outputs to its stretch of the next run (when that run is asked
// for). A jump costs as much as a few hundred steps, hence long runs. Needs
// AVX-512 F (the caller checks).
class XoshiroLanes {
public:
    static constexpr std::size_t kLanes = 8;
    static constexpr std::size_t kLaneRun = 512;
    static constexpr std::size_t kRun = kLanes * kLaneRun;

    // The jump between runs: 256 steps and conditional xors (polynomial), or
    // one 256 x 256 bit matrix applied with GF2P8AFFINEQB, several times
    // faster where the CPU has GFNI and AVX-512 VBMI. Both give the same states.
    enum class Jump { kPolynomial, kMatrix };
    static bool matrix_jump_available();

    // Lanes positioned so that the first run starts with `rng`'s next output
    // (`rng` itself is not advanced).
    explicit XoshiroLanes(const PipelineRng& rng,
                          Jump jump = matrix_jump_available() ? Jump::kMatrix : Jump::kPolynomial);

    // out[0 .. kRun) = the next kRun outputs of the stream, in order.
    void next_run(std::uint64_t* out);

private:
    alignas(64) std::uint64_t state_[4][kLanes];  // word w of lane j at [w][j]
    bool ran_ = false;  // after a run the lanes still have to jump to the next
    bool by_matrix_;
};

#endif

}  // namespace augment::noise
