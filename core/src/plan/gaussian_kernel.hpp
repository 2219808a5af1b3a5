// Quantization of a Gaussian into symmetric Q8 taps that sum to exactly 256.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "../error.hpp"

namespace augment {

// Builds the kernel of `kernel_size` (odd) taps for `sigma`. Every error is Invalid.
Result<std::vector<std::uint16_t>> make_gaussian_kernel(std::uint64_t kernel_size, float sigma);

// Moves `delta` units (256 minus the total of the rounded taps) onto the taps, keeping the
// kernel symmetric: an odd unit goes to or comes from the centre, the rest goes pairwise to
// the taps with the largest rounding residual. `residuals` is consumed as working state.
Status distribute_gaussian_residual(std::span<std::uint16_t> taps, std::span<double> residuals, std::int64_t delta);

// The single error through which every quantization failure is reported.
CoreError invalid_gaussian_kernel();

}  // namespace augment
