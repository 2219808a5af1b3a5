// AVX2 bodies of the bilinear and nearest samplers shared by the affine and
// perspective warps. They handle groups of eight output pixels whose taps all
// lie inside the raster and compute exactly the bytes of bilinear_channels /
// the plain pixel copy (integer arithmetic, same sum); every other pixel is
// left to the scalar code of the caller. Only used when vector_paths_active().
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/remap/remap_common.hpp"

namespace augment::kernels::remap {

// The samplers index the raster with 32-bit byte offsets (gathers) and read up
// to four bytes past a tap, so they run only when this holds.
bool vector_sampling_fits(const Raster& r);

// Bilinear samples of pixels [0, n), n <= 64, at (x0 + fx/256, y0 + fy/256).
// Each group of eight whose pixels have all taps inside (0 <= x0, x0 + 1 < W,
// 0 <= y0, y0 + 1 < H) is written to out (C bytes per pixel); `eligible`
// (bit i for pixel i) excludes pixels beforehand. Returns the mask of pixels written.
std::uint64_t bilinear_groups_avx2(const Raster& r, std::size_t channels, const std::int32_t* x0,
                                   const std::int32_t* y0, const std::int32_t* fx, const std::int32_t* fy,
                                   std::size_t n, std::uint64_t eligible, std::uint8_t* out);

// Nearest samples (a copy of pixel (x, y)) of pixels [0, n), n <= 64, for groups
// of eight whose pixels all lie inside. Returns the mask of pixels written.
std::uint64_t nearest_groups_avx2(const Raster& r, std::size_t channels, const std::int32_t* x,
                                  const std::int32_t* y, std::size_t n, std::uint64_t eligible, std::uint8_t* out);

// The affine fixed-point walk over n pixels from (X, Y) by (dX, dY) whose
// positions all satisfy 0 <= X >> 16 < W and 0 <= Y >> 16 < H (the walk's safe
// case). Groups of eight with every right and lower tap inside run vectorised;
// the others take the walk's scalar formula (taps clamped to W - 1, H - 1).
void walk_bilinear_avx2(const Raster& r, std::size_t channels, std::int64_t X, std::int64_t Y, std::int64_t dX,
                        std::int64_t dY, std::size_t n, std::uint8_t* out);

}  // namespace augment::kernels::remap
