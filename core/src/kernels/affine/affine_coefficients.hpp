// Inverse affine map of Affine and RandomRotation, shared by the image warp and
// the mask warp so that both sample the same source positions.
#pragma once

#include <cstddef>

#include "../../plan/sampled_transform.hpp"

namespace augment::kernels::affine {

// Largest side the affine warps accept (positions stay exact in f32).
inline constexpr std::size_t kMaxAffineSide = 16777216;

// Output (x, y) reads source column (k2*y + e0) + a*x and row (d*y + f0) + b*x.
struct AffineCoefficients {
    float a = 1.0f, k2 = 0.0f, e0 = 0.0f;
    float b = 0.0f, d = 1.0f, f0 = 0.0f;

    bool finite() const;
    // Evaluated in double precision from the single-precision coefficients.
    double column(double x, double y) const {
        return (static_cast<double>(k2) * y + static_cast<double>(e0)) + static_cast<double>(a) * x;
    }
    double row(double x, double y) const {
        return (static_cast<double>(d) * y + static_cast<double>(f0)) + static_cast<double>(b) * x;
    }
};

// Single-precision coefficients for an H x W raster (angles in degrees,
// translation in pixels, rotation and shear about the raster centre).
AffineCoefficients affine_coefficients(const sampled::Affine& params, std::size_t height, std::size_t width);

}  // namespace augment::kernels::affine
