// The quantised triangle weights of every output of one resize axis, before
// the zero taps at the ends are dropped. A scalar form and a 512-bit form that
// runs eight outputs per vector with the same double operations in the same
// order (including the running sum), so both give identical tables.
#pragma once

#include <cstdint>
#include <vector>

namespace augment::resize_detail {

struct TapWeights {
    std::uint32_t outputs = 0;
    std::uint32_t padded = 0;  // outputs rounded up to a multiple of 8
    std::uint32_t max_taps = 0;
    std::vector<std::int32_t> first;      // first source index of each output
    std::vector<std::int32_t> taps;       // taps of each output (at least one)
    std::vector<std::int32_t> quantised;  // tap-major: tap k of output x at k * padded + x
    std::vector<double> scratch;          // unquantised weights while they are computed
};

// Fills `weights` for `out` outputs from `in` source pixels: output x centres
// on (x + 0.5) * scale - 0.5 and takes the taps strictly inside `support`,
// clipped to the image, each weighing max(0, 1 - |i - centre| / filterscale)
// scaled so that they sum to exactly `one` (the largest tap absorbs the
// rounding residue). `wide` selects the 512-bit form where the CPU has it.
// False when memory runs out.
bool compute_tap_weights(TapWeights& weights, std::uint32_t in, std::uint32_t out, double scale, double filterscale,
                         double support, std::uint32_t max_taps, std::int32_t one, bool wide);

}  // namespace augment::resize_detail
