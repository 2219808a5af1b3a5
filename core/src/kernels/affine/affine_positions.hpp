// Source positions of a run of output pixels of the affine warp, rounded for
// nearest sampling or split into taps and 8-bit fractions for bilinear
// sampling, with scalar forms and AVX2 twins that compute identical integers.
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

// For x in [x_begin, x_begin + n): x0 = floor(column), fx = floor((column - x0) * 256)
// and likewise y0, fy for the row; same limits and fallback as above.
bool bilinear_positions(const AffineCoefficients& c, double y, std::size_t x_begin, std::size_t n, std::int32_t* x0,
                        std::int32_t* fx, std::int32_t* y0, std::int32_t* fy);
bool bilinear_positions_scalar(const AffineCoefficients& c, double y, std::size_t x_begin, std::size_t n,
                               std::int32_t* x0, std::int32_t* fx, std::int32_t* y0, std::int32_t* fy);
bool bilinear_positions_avx2(const AffineCoefficients& c, double y, std::size_t x_begin, std::size_t n,
                             std::int32_t* x0, std::int32_t* fx, std::int32_t* y0, std::int32_t* fy);

}  // namespace augment::kernels::affine
