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

template <std::size_t C>
void perspective_rows(const Raster& r, const std::array<float, 9>& p, Interpolation interpolation, const Border& b,
                      std::uint8_t* out) {
    const auto w = static_cast<std::size_t>(r.width);
    float xs[kBatch], ys[kBatch];
    bool valid[kBatch];
    for (std::int64_t y = 0; y < r.height; ++y) {
        const auto yf = static_cast<float>(y);
        std::uint8_t* row_out = out + static_cast<std::size_t>(y) * r.row_bytes;
        for (std::size_t x_begin = 0; x_begin < w; x_begin += kBatch) {
            const std::size_t n = w - x_begin < kBatch ? w - x_begin : kBatch;
            // Positions first (f32, grouped as written) ...
            for (std::size_t i = 0; i < n; ++i) {
                const auto xf = static_cast<float>(x_begin + i);
                const float wd = p[8] + (p[7] * yf + p[6] * xf);
                const float sx = (p[2] + (p[1] * yf + p[0] * xf)) / wd;
                const float sy = (p[5] + (p[4] * yf + p[3] * xf)) / wd;
                xs[i] = sx;
                ys[i] = sy;
                // Beyond the horizon the position means nothing: fill, whatever the border.
                valid[i] = std::isfinite(wd) && !(std::fabs(wd) < 1e-8f) && std::isfinite(sx) && std::isfinite(sy);
            }
            // ... then the pixels.
            std::uint8_t* d = row_out + x_begin * C;
            for (std::size_t i = 0; i < n; ++i, d += C) {
                if (!valid[i]) {
                    kernels::remap::fill_pixel<C>(b, d);
                    continue;
                }
                if (interpolation == Interpolation::Nearest) {
                    const std::int64_t col = border::tap_index(static_cast<double>(std::round(xs[i])), r.width);
                    const std::int64_t row = border::tap_index(static_cast<double>(std::round(ys[i])), r.height);
                    kernels::remap::nearest_border<C>(r, col, row, b, d);
                    continue;
                }
                const float fx0 = std::floor(xs[i]);
                const float fy0 = std::floor(ys[i]);
                float fxf = std::floor((xs[i] - fx0) * 256.0f);
                float fyf = std::floor((ys[i] - fy0) * 256.0f);
                fxf = fxf < 0.0f ? 0.0f : (fxf > 255.0f ? 255.0f : fxf);
                fyf = fyf < 0.0f ? 0.0f : (fyf > 255.0f ? 255.0f : fyf);
                const auto fx = static_cast<std::uint32_t>(fxf);
                const auto fy = static_cast<std::uint32_t>(fyf);
                const std::int64_t x0 = border::tap_index(static_cast<double>(fx0), r.width);
                const std::int64_t y0 = border::tap_index(static_cast<double>(fy0), r.height);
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
