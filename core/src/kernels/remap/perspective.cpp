// Projective warp (Perspective): positions in f32, 32 output pixels at a time.
#include <cmath>

#include "kernels/remap/remap.hpp"
#include "kernels/remap/remap_common.hpp"

namespace augment {

namespace {

using kernels::remap::Border;
using kernels::remap::Raster;
namespace border = kernels::border;

constexpr std::size_t kBatch = 32;
// Rows up to this width index columns in int32 (vectorisable conversions).
constexpr std::size_t kInt32Columns = 0x7FFFFFFF - kBatch;

// Source positions of output pixels (x0 + i, y), i < kBatch. Invalid where w is
// not finite or below 1e-8 in magnitude (beyond the horizon) or a coordinate is
// not finite; `v - v == 0` is the finiteness test (NaN and infinities fail it).
template <class Index>
void positions(const std::array<float, 9>& p, float yf, Index x0, float* __restrict xs, float* __restrict ys,
               std::int32_t* __restrict valid) {
    // Row terms once per batch: the grouping (p7*y + p6*x) keeps y first.
    const float p0 = p[0], p3 = p[3], p6 = p[6];
    const float p2 = p[2], p5 = p[5], p8 = p[8];
    const float ry = p[1] * yf, sy_ = p[4] * yf, wy = p[7] * yf;
    for (std::size_t i = 0; i < kBatch; ++i) {
        const float xf = static_cast<float>(x0 + static_cast<Index>(i));  // one rounding, as float(x)
        const float wd = p8 + (wy + p6 * xf);
        const float sx = (p2 + (ry + p0 * xf)) / wd;
        const float sy = (p5 + (sy_ + p3 * xf)) / wd;
        xs[i] = sx;
        ys[i] = sy;
        const bool finite = (wd - wd == 0.0f) & (sx - sx == 0.0f) & (sy - sy == 0.0f);
        valid[i] = finite & !(std::fabs(wd) < 1e-8f);
    }
}

template <std::size_t C>
void perspective_rows(const Raster& r, const std::array<float, 9>& p, Interpolation interpolation, const Border& b,
                      std::uint8_t* out) {
    const auto w = static_cast<std::size_t>(r.width);
    alignas(32) float xs[kBatch];
    alignas(32) float ys[kBatch];
    alignas(32) std::int32_t valid[kBatch];
    for (std::int64_t y = 0; y < r.height; ++y) {
        const auto yf = static_cast<float>(y);
        std::uint8_t* row_out = out + static_cast<std::size_t>(y) * r.row_bytes;
        for (std::size_t x_begin = 0; x_begin < w; x_begin += kBatch) {
            const std::size_t n = w - x_begin < kBatch ? w - x_begin : kBatch;
            // Positions first (f32, grouped as written), a fixed-size batch the
            // compiler vectorises; entries past the row end are never read ...
            if (w <= kInt32Columns) {
                positions<std::int32_t>(p, yf, static_cast<std::int32_t>(x_begin), xs, ys, valid);
            } else {
                positions<std::int64_t>(p, yf, static_cast<std::int64_t>(x_begin), xs, ys, valid);
            }
            // ... then the pixels.
            std::uint8_t* d = row_out + x_begin * C;
            for (std::size_t i = 0; i < n; ++i, d += C) {
                if (!valid[i]) {
                    kernels::remap::fill_pixel<C>(b, d);
                    continue;
                }
                if (interpolation == Interpolation::Nearest) {
                    // Rounding the float and rounding its exact double value agree.
                    const std::int64_t col = border::round_index(xs[i], r.width);
                    const std::int64_t row = border::round_index(ys[i], r.height);
                    kernels::remap::nearest_border<C>(r, col, row, b, d);
                    continue;
                }
                std::int64_t x0, y0;
                std::uint32_t fx, fy;
                border::split_index(xs[i], r.width, x0, fx);
                border::split_index(ys[i], r.height, y0, fy);
                if (x0 >= 0 && y0 >= 0 && x0 + 1 < r.width && y0 + 1 < r.height) {
                    kernels::remap::bilinear_channels<C>(r, x0, y0, fx, fy, d);
                } else {
                    kernels::remap::bilinear_border<C>(r, x0, fx, y0, fy, b, d);
                }
            }
        }
    }
}

}  // namespace

Result<Bytes> perspective_raw(std::span<const std::uint8_t> src, std::size_t height, std::size_t width,
                              std::size_t channels, const std::array<float, 9>& matrix, const RemapOptions& options,
                              Bytes out) {
    std::uint64_t pixels, size;
    if (!checked_mul(height, width, pixels) || !checked_mul(pixels, channels, size)) {
        return CoreError::invalid("image dimensions overflow");
    }
    if ((channels != 1 && channels != 3) || src.size() != size || out.size() != size) {
        return CoreError::internal("remapping requires matching RGB buffers");
    }
    if (size == 0) return out;
    const Raster r{src.data(), static_cast<std::int64_t>(height), static_cast<std::int64_t>(width), width * channels};
    const Border b{options.border_mode, options.fill};
    if (channels == 1) {
        perspective_rows<1>(r, matrix, options.interpolation, b, out.data());
    } else {
        perspective_rows<3>(r, matrix, options.interpolation, b, out.data());
    }
    return out;
}

}  // namespace augment
