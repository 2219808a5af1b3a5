#include "kernels/noise/wedge_bounds.hpp"

#include <algorithm>

#include "kernels/noise/ziggurat.hpp"

namespace augment::noise {

namespace {

std::array<WedgeQuadratic, 256> make_wedge_quadratics() {
    std::array<WedgeQuadratic, 256> table{};
    for (std::size_t i = 1; i < 256; ++i) {
        const double lo = kZignor.x[i + 1];
        const double hi = kZignor.x[i];
        const double mid = (lo + hi) / 2.0;
        const double f_mid = numeric::exp(-(mid * mid) / 2.0);
        // f''' = (3a - a^3) f: 3a - a^3 rises to 2 at a = 1 and falls after,
        // and f falls, so its ends (and 2 when the layer holds 1) bound it.
        const auto cubic = [](double a) { return std::fabs(3.0 * a - a * a * a); };
        const double cubic_max = std::max({cubic(lo), cubic(hi), lo <= 1.0 && 1.0 <= hi ? 2.0 : 0.0});
        const double third_max = cubic_max * numeric::exp(-(lo * lo) / 2.0);
        const double half_width = (hi - lo) / 2.0;
        table[i] = {mid, f_mid, -mid * f_mid, (mid * mid - 1.0) * f_mid / 2.0,
                    third_max / 6.0 * half_width * half_width * half_width + 0x1p-40};
    }
    return table;
}

}  // namespace

const std::array<WedgeQuadratic, 256> kWedgeQuadratics = make_wedge_quadratics();

}  // namespace augment::noise
