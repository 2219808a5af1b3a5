// Sixteen-lane (AVX-512 F/BW/VBMI/VNNI) forms of the bilinear warps:
// positions, tap classification, gathers and interpolation stay in registers,
// and only the pixels whose taps straddle the raster edge (or need the mirror)
// go back to the scalar code. Every byte equals the scalar path's. Only used
// when kernels::vnni_vector_paths_active() and vector_sampling_fits().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kernels/affine/affine_coefficients.hpp"
#include "kernels/remap/remap_common.hpp"

namespace augment::kernels::remap {

// Positions of pixels the projective warp leaves to its scalar code, in the
// layout of its batches (see perspective.cpp). Entries are only meaningful for
// the pixels of the returned mask.
struct PerspectiveLanes {
    float* xs;
    float* ys;
    std::int32_t* valid;  // position finite and w not beyond the horizon
    std::int32_t* ok;     // valid and both coordinates within +-2^30 (x0, y0, fx, fy hold them)
    std::int32_t* x0;
    std::int32_t* y0;
    std::int32_t* fx;
    std::int32_t* fy;
};

// Bilinear projective warp of the pixels (x_begin + i, y), i < n <= 64, with
// the f32 positions of perspective.cpp. Pixels whose four taps are inside, and
// pixels that are the fill (beyond the horizon; with a constant border also
// those with every tap outside), are written to out; the rest are returned as
// a mask with their positions in `lanes`.
std::uint64_t perspective_bilinear_avx512(const Raster& r, std::size_t channels, const std::array<float, 9>& p,
                                          float yf, std::int32_t x_begin, std::size_t n, const Border& border,
                                          std::uint8_t* out, const PerspectiveLanes& lanes);

// Bilinear affine warp with border handling of the pixels (x, y), x in
// [x_begin, x_begin + n), from the double-precision positions of
// bilinear_positions() (affine_positions.hpp), with the bytes of the scalar
// per-pixel code. Returns false when a position lies beyond +-2^30; pixels may
// have been written then, and the caller's per-pixel path redoes them all.
bool affine_bilinear_avx512(const Raster& r, std::size_t channels, const affine::AffineCoefficients& c, double y,
                            std::size_t x_begin, std::size_t n, const Border& border, std::uint8_t* out);

// The affine fixed-point walk (see walk_bilinear_avx2), sixteen pixels at a time.
void walk_bilinear_avx512(const Raster& r, std::size_t channels, std::int64_t X, std::int64_t Y, std::int64_t dX,
                          std::int64_t dY, std::size_t n, std::uint8_t* out);

}  // namespace augment::kernels::remap
