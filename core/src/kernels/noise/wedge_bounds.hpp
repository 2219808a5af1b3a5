// Deciding the Ziggurat's wedge test, edge < exp(-x * x / 2), mostly without
// exp(): on each layer the density is within a known distance of a quadratic.
#pragma once

#include <array>
#include <cmath>

#include "numeric/exp_log.hpp"

namespace augment::noise {

// Layer i's density exp(-a * a / 2) for a in [X[i + 1], X[i]], a = mid + d:
// c0 + d * (c1 + d * c2) (the Taylor polynomial at the layer's midpoint), off
// by at most `error`: the Lagrange remainder's bound max |f'''| / 6 * (width /
// 2)^3 plus a margin of 2^-40, far above the rounding of the quadratic (a few
// units in the last place of values up to 1) and of exp(-(x * x) / 2) against
// the true density (below 2^-45).
struct WedgeQuadratic {
    double mid;
    double c0;
    double c1;
    double c2;
    double error;
};

// Entries 1 to 255 (layer 0 has the tail instead of a wedge).
extern const std::array<WedgeQuadratic, 256> kWedgeQuadratics;

// The wedge test of layer i (1 to 255) for a first step x that failed
// (X[i + 1] <= |x| < X[i]): edge < exp(-(x * x) / 2). The quadratic decides
// all but about a percent of the cases; exp() decides those, so the answer is
// always exp()'s.
inline bool wedge_accepts(unsigned i, double x, double edge) {
    const WedgeQuadratic& q = kWedgeQuadratics[i];
    const double d = std::fabs(x) - q.mid;
    const double density = q.c0 + d * (q.c1 + d * q.c2);
    const bool below = edge < density - q.error;
    const bool above = edge >= density + q.error;
    if (!below && !above) [[unlikely]] {
        return edge < numeric::exp(-(x * x) / 2.0);
    }
    return below;
}

}  // namespace augment::noise
