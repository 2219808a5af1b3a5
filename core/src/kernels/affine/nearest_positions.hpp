// Rounded source positions of a run of output pixels for the nearest affine
// warp, with a scalar form and an AVX2 twin that round identically.
#pragma once

#include <cstddef>
#include <cstdint>

#include "affine_coefficients.hpp"

namespace augment::kernels::affine {

inline constexpr std::size_t kNearestBatch = 64;

// For x in [x_begin, x_begin + n): columns round((k2*y + e0) + a*x) and rows
// round((d*y + f0) + b*x), halves away from zero, n <= kNearestBatch. Returns
// false, with nothing usable written, when a position lies beyond +-2^30; the
// caller then rounds those pixels one by one.
bool nearest_positions(const AffineCoefficients& c, double y, std::size_t x_begin, std::size_t n,
                       std::int32_t* columns, std::int32_t* rows);
bool nearest_positions_scalar(const AffineCoefficients& c, double y, std::size_t x_begin, std::size_t n,
                              std::int32_t* columns, std::int32_t* rows);
bool nearest_positions_avx2(const AffineCoefficients& c, double y, std::size_t x_begin, std::size_t n,
                            std::int32_t* columns, std::int32_t* rows);

}  // namespace augment::kernels::affine
