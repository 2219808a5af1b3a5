// Shared remap helpers: axis tables and the exported border samplers.
#include "kernels/remap/remap.hpp"

#include <cmath>

#include "kernels/remap/remap_common.hpp"
#include "workspace/workspace.hpp"

namespace augment::kernels::remap {

Status prepare_nearest_axes(std::span<const float> map, std::int64_t length, std::vector<std::int64_t>& table) {
    table.clear();
    if (!try_resize(table, map.size())) return CoreError::internal("axis remap allocation failed");
    for (std::size_t i = 0; i < map.size(); ++i) {
        const float rounded = std::round(map[i]);  // halves away from zero, in f32
        table[i] = border::tap_index(static_cast<double>(rounded), length);
    }
    return ok_status();
}

Status prepare_bilinear_axes(std::span<const float> map, std::int64_t length, std::vector<AxisTap>& table) {
    table.clear();
    if (!try_resize(table, map.size())) return CoreError::internal("axis remap allocation failed");
    for (std::size_t i = 0; i < map.size(); ++i) {
        const float v = map[i];
        const float whole = std::floor(v);
        float f = std::floor((v - whole) * 256.0f);
        if (!(f >= 0.0f)) f = 0.0f;  // also NaN
        if (f > 255.0f) f = 255.0f;
        table[i].index = border::tap_index(static_cast<double>(whole), length);
        table[i].fraction = static_cast<std::uint32_t>(f);
    }
    return ok_status();
}

std::uint8_t bilinear_border_gray(const Raster& r, std::int64_t x0, std::uint32_t fx, std::int64_t y0,
                                  std::uint32_t fy, const Border& border) {
    std::uint8_t out;
    bilinear_border<1>(r, x0, fx, y0, fy, border, &out);
    return out;
}

std::array<std::uint8_t, 3> bilinear_border_rgb(const Raster& r, std::int64_t x0, std::uint32_t fx, std::int64_t y0,
                                                std::uint32_t fy, const Border& border) {
    std::array<std::uint8_t, 3> out{};
    bilinear_border<3>(r, x0, fx, y0, fy, border, out.data());
    return out;
}

}  // namespace augment::kernels::remap
