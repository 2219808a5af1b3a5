/*
 * Computes the six single-precision coefficients of the inverse affine map from one sampled Affine
 * draw and a raster size. rotation, shear, scale and translation are folded into the coefficients
 * about the raster centre, and finite() lets a caller reject a set in which any coefficient became
 * infinite or NaN.
 */
#include "kernels/affine/affine_coefficients.hpp"

#include <cmath>

#include "numeric/trig.hpp"

namespace augment::kernels::affine {

bool AffineCoefficients::finite() const {
    return std::isfinite(a) && std::isfinite(k2) && std::isfinite(e0) && std::isfinite(b) && std::isfinite(d) &&
           std::isfinite(f0);
}

AffineCoefficients affine_coefficients(const sampled::Affine& params, std::size_t height, std::size_t width) {
    // Every step in f32, grouped exactly as written: the mask and image warps
    // and every platform must agree to the bit.
    const float k = 0.017453292f;  // degrees to radians
    // Both angles are converted to radians first; the trigonometry goes through numeric::
    // functions, not <cmath>.
    const float alpha = params.angle * k;
    const float sigma = params.shear_y * k;
    const float c_sigma = numeric::cos(sigma);
    const float s1 = numeric::sin(alpha - sigma);
    const float c1 = numeric::cos(alpha - sigma);
    const float s_alpha = numeric::sin(alpha);
    const float c_alpha = numeric::cos(alpha);
    const float t_x = numeric::tan(params.shear_x * k);
    // A scale of zero makes g infinite, which carries into the coefficients and makes finite()
    // return false.
    const float g = 1.0f / params.scale;
    // The centre lies at (W - 1) / 2; a width of 5 gives half_cx 2.
    const float cx = static_cast<float>(width) - 1.0f;
    const float cy = static_cast<float>(height) - 1.0f;
    const float half_cx = cx * 0.5f;
    const float half_cy = cy * 0.5f;
    const float tx = params.translate_x;
    const float ty = params.translate_y;

    AffineCoefficients c;
    // A zero c_sigma, meaning a shear angle whose cosine is zero, also yields non-finite
    // coefficients through these divisions.
    c.a = g * (c_alpha - (t_x * s1) / c_sigma);
    c.k2 = -(((-(c1 * t_x)) / c_sigma - s_alpha) * g);
    // With angle, shear and translation at 0 and scale at 1, a is 1 and k2 is 0, so e0 = half_cx -
    // half_cx = 0 and column(x, y) is just x.
    c.e0 = half_cx + ((-half_cx - tx) * c.a + (-half_cy - ty) * c.k2);
    c.b = ((-s1) / c_sigma) * g;
    c.d = (c1 / c_sigma) * g;
    c.f0 = half_cy + (c.b * (-half_cx - tx) + c.d * (-half_cy - ty));
    return c;
}

}  // namespace augment::kernels::affine
