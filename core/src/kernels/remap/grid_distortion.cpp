// Axis-separable remap (GridDistortion): each map value is rounded or split
// once per call into the workspace's axis tables.
#include "kernels/remap/axis_sums.hpp"
#include "kernels/remap/remap.hpp"
#include "kernels/remap/remap_common.hpp"
#include "kernels/simd/vector_switch.hpp"
#include "kernels/simd/weighted_rows.hpp"
#include "workspace/workspace.hpp"

namespace augment {

namespace {

using kernels::remap::Border;
using kernels::remap::Raster;

// Each output pixel (x, y) takes the source pixel at column columns[x] and row rows[y], with
// border rules for positions outside the raster. The output rows use the source stride
// r.row_bytes, because output and source have the same dimensions.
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

// The bilinear weights factor per axis: (256 - fy) ((256 - fx) tl + fx tr) +
// fy ((256 - fx) bl + fx br) is the four-tap sum, exactly. Each source row's
// horizontal sums (at most 65280) are computed once and shared by the output
// rows that read it, and the vertical step is a two-row weighted sum.
template <std::size_t C>
Status grid_bilinear(const Raster& r, const std::vector<AxisTap>& columns, const std::vector<AxisTap>& rows,
                     const Border& b, std::uint8_t* out) {
    const auto w = static_cast<std::size_t>(r.width);
    const std::size_t length = w * C;
    std::vector<std::uint16_t> sums;
    std::vector<std::size_t> border_columns;
    kernels::remap::AxisSumPlan plan;
    // The buffer holds two rows of sums, each width * C entries. border_columns is reserved to
    // width up front, so push_back below never allocates. Any allocation or planning failure ends
    // the call before anything is written.
    if (!try_resize(sums, 2 * length) || !try_reserve(border_columns, w) ||
        !kernels::remap::plan_axis_sums(columns, C, r.width, plan)) {
        return CoreError::internal("axis remap allocation failed");
    }
    // Columns whose taps fall outside the interior are collected once here. They are rewritten
    // with border rules after each row's weighted sum.
    for (std::size_t x = 0; x < w; ++x) {
        if (!kernels::remap::interior_column(columns[x], r.width)) border_columns.push_back(x);
    }
    // Two cached rows of sums and the source rows they hold.
    std::uint16_t* slot[2] = {sums.data(), sums.data() + length};
    // -1 marks an empty slot. It never matches a request, because this path only asks for rows 0
    // .. height - 1.
    std::int64_t held[2] = {-1, -1};
    auto sums_of = [&](std::int64_t y, std::int64_t keep) -> const std::uint16_t* {
        for (int k = 0; k < 2; ++k) {
            if (held[k] == y) return slot[k];
        }
        // A miss overwrites the slot not holding `keep`, the other row of the current pair, so
        // that row is never evicted. Example: held {4, 5}, request 6 with keep 5: held[0] is 4, so
        // slot 0 is refilled. When consecutive output rows advance by one source row, each
        // computes only one new row of sums.
        const int k = held[0] == keep ? 1 : 0;
        kernels::remap::axis_sums(plan, columns, C, r.width, r.data + static_cast<std::size_t>(y) * r.row_bytes,
                                  slot[k]);
        held[k] = y;
        return slot[k];
    };
    const bool vector = simd::vector_paths_enabled();
    for (std::size_t y = 0; y < rows.size(); ++y) {
        std::uint8_t* d = out + y * r.row_bytes;
        const AxisTap ty = rows[y];
        // The lower tap is row index + 1, so rows reaching outside [0, height) bypass the cached
        // sums. Every pixel of such a row goes through bilinear_border.
        if (ty.index < 0 || ty.index + 1 >= r.height) {
            for (std::size_t x = 0; x < w; ++x, d += C) {
                const AxisTap tx = columns[x];
                kernels::remap::bilinear_border<C>(r, tx.index, tx.fraction, ty.index, ty.fraction, b, d);
            }
            continue;
        }
        const std::uint16_t* pair[2];
        // Each call keeps the other row of the pair. The second lookup therefore cannot evict the
        // slot the first one returned.
        pair[0] = sums_of(ty.index, ty.index + 1);
        pair[1] = sums_of(ty.index + 1, ty.index);
        const std::uint16_t weights[2] = {static_cast<std::uint16_t>(256 - ty.fraction),
                                          static_cast<std::uint16_t>(ty.fraction)};
        // The vector routine returns how many bytes it wrote, and the loop finishes the rest. A
        // sum is at most 65280 and the weights add to 256, so the total plus 32768 fits in 32
        // bits. The shift by 16 divides by 256 * 256 and rounds halves up. Example: both weights
        // 128 and both sums 25600 give (6553600 + 32768) >> 16 = 100.
        std::size_t i = vector ? kernels::weighted_rows_to_bytes(pair, weights, 2, d, length) : 0;
        for (; i < length; ++i) {
            d[i] = static_cast<std::uint8_t>((weights[0] * std::uint32_t{pair[0][i]} +
                                              weights[1] * std::uint32_t{pair[1][i]} + 32768u) >> 16);
        }
        // These writes overwrite what the interior formula stored for the border columns, so they
        // must come after the row fill.
        for (const std::size_t x : border_columns) {
            const AxisTap tx = columns[x];
            kernels::remap::bilinear_border<C>(r, tx.index, tx.fraction, ty.index, ty.fraction, b, d + x * C);
        }
    }
    return ok_status();
}

}  // namespace

Result<Bytes> grid_distortion_raw(std::span<const std::uint8_t> src, std::size_t height, std::size_t width,
                                  std::size_t channels, std::span<const float> map_x, std::span<const float> map_y,
                                  const RemapOptions& options, Bytes out, AxisRemapScratch& scratch) {
    // map_x holds one position per output column and map_y one per output row.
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
    // An empty image returns before the axis tables are prepared.
    if (size == 0) return out;
    const auto h = static_cast<std::int64_t>(height);
    const auto w = static_cast<std::int64_t>(width);
    // The source is tightly packed: its stride is width * channels, with no padding.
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
        AUGMENT_TRY(grid_bilinear<1>(r, scratch.bilinear_columns, scratch.bilinear_rows, b, out.data()));
    } else {
        AUGMENT_TRY(grid_bilinear<3>(r, scratch.bilinear_columns, scratch.bilinear_rows, b, out.data()));
    }
    return out;
}

}  // namespace augment
