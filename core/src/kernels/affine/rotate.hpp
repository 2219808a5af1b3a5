// Building blocks of rotate_raw (declared in kernels/remap/remap.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "../remap/remap.hpp"
#include "affine_coefficients.hpp"

namespace augment {

namespace kernels::affine {

// Columns [lo, hi) of output row y whose four bilinear taps lie inside the
// raster; empty (lo == hi == 0) when there are none.
struct InteriorSpan {
    std::size_t lo = 0, hi = 0;
};
InteriorSpan interior_span(const AffineCoefficients& c, std::size_t y, std::int64_t height, std::int64_t width);

}  // namespace kernels::affine

// Bilinear affine result, positions in double precision, for every pixel
// outside the interior spans (all pixels when interior_done is false; pixels
// whose taps are all inside then use the direct four taps).
void rotate_bilinear_border(std::span<const std::uint8_t> src, std::size_t height, std::size_t width,
                            std::size_t channels, const kernels::affine::AffineCoefficients& coefficients,
                            const RemapOptions& options, std::span<std::uint8_t> out, bool interior_done);

}  // namespace augment
