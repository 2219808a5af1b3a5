// Shared remap helpers: axis tables and the exported border samplers.
#include "kernels/remap/remap.hpp"

#include <cmath>

#include "kernels/remap/remap_common.hpp"
#include "workspace/workspace.hpp"

namespace augment::kernels::remap {

// Builds one rounded source index per map value. The table is cleared and resized to map.size()
// first, so an empty map gives an empty table, and a failed allocation returns an internal error
// instead of throwing.
Status prepare_nearest_axes(std::span<const float> map, std::int64_t length, std::vector<std::int64_t>& table) {
    table.clear();
    if (!try_resize(table, map.size())) return CoreError::internal("axis remap allocation failed");
    for (std::size_t i = 0; i < map.size(); ++i) {
        // round() of the float, halves away from zero (exact in double).
        table[i] = border::round_index(map[i], length);
    }
    return ok_status();
}

Status prepare_bilinear_axes(std::span<const float> map, std::int64_t length, std::vector<AxisTap>& table) {
    table.clear();
    if (!try_resize(table, map.size())) return CoreError::internal("axis remap allocation failed");
    for (std::size_t i = 0; i < map.size(); ++i) {
        // Each map value is split by border::split_index, against length, into the tap's index and
        // fraction.
        border::split_index(map[i], length, table[i].index, table[i].fraction);
    }
    return ok_status();
}

std::uint8_t bilinear_border_gray(const Raster& r, std::int64_t x0, std::uint32_t fx, std::int64_t y0,
                                  std::uint32_t fy, const Border& border) {
    std::uint8_t out;
    // This is the non-template entry for one-channel rasters. With a constant border and x0 or y0
    // out of range, it yields fill[0] directly.
    bilinear_border<1>(r, x0, fx, y0, fy, border, &out);
    return out;
}

std::array<std::uint8_t, 3> bilinear_border_rgb(const Raster& r, std::int64_t x0, std::uint32_t fx, std::int64_t y0,
                                                std::uint32_t fy, const Border& border) {
    std::array<std::uint8_t, 3> out{};
    // All three bytes are written by bilinear_border<3>.
    bilinear_border<3>(r, x0, fx, y0, fy, border, out.data());
    return out;
}

}  // namespace augment::kernels::remap
