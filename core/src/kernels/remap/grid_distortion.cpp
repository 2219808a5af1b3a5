// Axis-separable remap (GridDistortion): each map value is rounded or split
// once per call into the workspace's axis tables.
#include "kernels/remap/remap.hpp"
#include "kernels/remap/remap_common.hpp"
#include "workspace/workspace.hpp"

namespace augment {

namespace {

using kernels::remap::Border;
using kernels::remap::Raster;

template <std::size_t C>
void grid_nearest(const Raster& r, const std::vector<std::int64_t>& columns, const std::vector<std::int64_t>& rows,
                  const Border& b, std::uint8_t* out) {
    const auto w = static_cast<std::size_t>(r.width);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        std::uint8_t* d = out + y * r.row_bytes;
        const std::int64_t sy = rows[y];
        for (std::size_t x = 0; x < w; ++x, d += C) kernels::remap::nearest_border<C>(r, columns[x], sy, b, d);
    }
}

template <std::size_t C>
void grid_bilinear(const Raster& r, const std::vector<AxisTap>& columns, const std::vector<AxisTap>& rows,
                   const Border& b, std::uint8_t* out) {
    const auto w = static_cast<std::size_t>(r.width);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        std::uint8_t* d = out + y * r.row_bytes;
        const AxisTap ty = rows[y];
        const bool rows_inside = ty.index >= 0 && ty.index + 1 < r.height;
        for (std::size_t x = 0; x < w; ++x, d += C) {
            const AxisTap tx = columns[x];
            if (rows_inside && tx.index >= 0 && tx.index + 1 < r.width) {
                kernels::remap::bilinear_channels<C>(r, tx.index, ty.index, tx.fraction, ty.fraction, d);
            } else {
                kernels::remap::bilinear_border<C>(r, tx.index, tx.fraction, ty.index, ty.fraction, b, d);
            }
        }
    }
}

}  // namespace

Result<Bytes> grid_distortion_raw(std::span<const std::uint8_t> src, std::size_t height, std::size_t width,
                                  std::size_t channels, std::span<const float> map_x, std::span<const float> map_y,
                                  const RemapOptions& options, Bytes out, AxisRemapScratch& scratch) {
    if (map_x.size() != width || map_y.size() != height) {
        return CoreError::internal("grid maps must match the image dimensions");
    }
    std::uint64_t pixels, size;
    if (!checked_mul(height, width, pixels) || !checked_mul(pixels, channels, size)) {
        return CoreError::invalid("image dimensions overflow");
    }
    if ((channels != 1 && channels != 3) || src.size() != size || out.size() != size) {
        return CoreError::internal("remapping requires matching RGB buffers");
    }
    if (size == 0) return out;
    const auto h = static_cast<std::int64_t>(height);
    const auto w = static_cast<std::int64_t>(width);
    const Raster r{src.data(), h, w, width * channels};
    const Border b{options.border_mode, options.fill};
    if (options.interpolation == Interpolation::Nearest) {
        AUGMENT_TRY(kernels::remap::prepare_nearest_axes(map_x, w, scratch.nearest_columns));
        AUGMENT_TRY(kernels::remap::prepare_nearest_axes(map_y, h, scratch.nearest_rows));
        if (channels == 1) {
            grid_nearest<1>(r, scratch.nearest_columns, scratch.nearest_rows, b, out.data());
        } else {
            grid_nearest<3>(r, scratch.nearest_columns, scratch.nearest_rows, b, out.data());
        }
        return out;
    }
    AUGMENT_TRY(kernels::remap::prepare_bilinear_axes(map_x, w, scratch.bilinear_columns));
    AUGMENT_TRY(kernels::remap::prepare_bilinear_axes(map_y, h, scratch.bilinear_rows));
    if (channels == 1) {
        grid_bilinear<1>(r, scratch.bilinear_columns, scratch.bilinear_rows, b, out.data());
    } else {
        grid_bilinear<3>(r, scratch.bilinear_columns, scratch.bilinear_rows, b, out.data());
    }
    return out;
}

}  // namespace augment
