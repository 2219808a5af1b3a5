// Sampling helpers shared by the affine, perspective and grid remaps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "../../error.hpp"
#include "../../model.hpp"
#include "../../plan/transform_plan.hpp"
#include "../pad/mirror.hpp"

namespace augment {
struct AxisTap;
}

namespace augment::kernels::remap {

// Border handling of taps that fall outside the raster.
struct Border {
    BorderMode mode = BorderMode::Constant;
    Rgb fill{};  // one-channel rasters use fill[0]
};

// Source raster viewed by the samplers: H rows of W pixels of C bytes.
struct Raster {
    const std::uint8_t* data = nullptr;
    std::int64_t height = 0, width = 0;
    std::size_t row_bytes = 0;
};

inline std::uint8_t bilinear_value(std::uint32_t tl, std::uint32_t tr, std::uint32_t bl, std::uint32_t br,
                                   std::uint32_t fx, std::uint32_t fy) {
    const std::uint32_t sum = (256 - fx) * (256 - fy) * tl + fx * (256 - fy) * tr + (256 - fx) * fy * bl +
                              fx * fy * br + 32768;
    return static_cast<std::uint8_t>(sum >> 16);
}

inline bool inside(const Raster& r, std::int64_t x, std::int64_t y) {
    return x >= 0 && y >= 0 && x < r.width && y < r.height;
}

// One channel of one tap with border handling.
template <std::size_t C>
inline std::uint32_t border_sample(const Raster& r, std::int64_t x, std::int64_t y, std::size_t c,
                                   const Border& border) {
    if (inside(r, x, y)) return r.data[static_cast<std::size_t>(y) * r.row_bytes + static_cast<std::size_t>(x) * C + c];
    if (border.mode == BorderMode::Constant) return border.fill[c];
    const auto my = static_cast<std::size_t>(border::mirror(y, r.height));
    const auto mx = static_cast<std::size_t>(border::mirror(x, r.width));
    return r.data[my * r.row_bytes + mx * C + c];
}

// Four-tap sample of all C channels whose taps are all inside: (x0 + 1, y0 + 1) < (W, H).
template <std::size_t C>
inline void bilinear_channels(const Raster& r, std::int64_t x0, std::int64_t y0, std::uint32_t fx, std::uint32_t fy,
                              std::uint8_t* out) {
    const std::uint8_t* p = r.data + static_cast<std::size_t>(y0) * r.row_bytes + static_cast<std::size_t>(x0) * C;
    const std::uint8_t* q = p + r.row_bytes;
    for (std::size_t c = 0; c < C; ++c) out[c] = bilinear_value(p[c], p[C + c], q[c], q[C + c], fx, fy);
}

// The C bytes one tap reads: the pixel, the fill pixel or the mirrored pixel
// (border_sample for every channel at once).
template <std::size_t C>
inline const std::uint8_t* border_tap(const Raster& r, std::int64_t x, std::int64_t y, const Border& border) {
    if (inside(r, x, y)) return r.data + static_cast<std::size_t>(y) * r.row_bytes + static_cast<std::size_t>(x) * C;
    if (border.mode == BorderMode::Constant) return border.fill.data();
    return r.data + static_cast<std::size_t>(border::mirror(y, r.height)) * r.row_bytes +
           static_cast<std::size_t>(border::mirror(x, r.width)) * C;
}

// Bilinear sample at (x0 + fx/256, y0 + fy/256) with border handling of each tap.
// With a constant border and all four taps outside, every tap is the fill and
// the weights sum to 2^16, so the sample is the fill itself.
template <std::size_t C>
inline void bilinear_border(const Raster& r, std::int64_t x0, std::uint32_t fx, std::int64_t y0, std::uint32_t fy,
                            const Border& border, std::uint8_t* out) {
    if (border.mode == BorderMode::Constant && (x0 < -1 || x0 >= r.width || y0 < -1 || y0 >= r.height)) {
        for (std::size_t c = 0; c < C; ++c) out[c] = border.fill[c];
        return;
    }
    const std::uint8_t* tl = border_tap<C>(r, x0, y0, border);
    const std::uint8_t* tr = border_tap<C>(r, x0 + 1, y0, border);
    const std::uint8_t* bl = border_tap<C>(r, x0, y0 + 1, border);
    const std::uint8_t* br = border_tap<C>(r, x0 + 1, y0 + 1, border);
    for (std::size_t c = 0; c < C; ++c) out[c] = bilinear_value(tl[c], tr[c], bl[c], br[c], fx, fy);
}

// Nearest sample with border handling: the pixel, the fill pixel or the mirrored pixel.
template <std::size_t C>
inline void nearest_border(const Raster& r, std::int64_t x, std::int64_t y, const Border& border, std::uint8_t* out) {
    const std::uint8_t* p;
    if (inside(r, x, y)) {
        p = r.data + static_cast<std::size_t>(y) * r.row_bytes + static_cast<std::size_t>(x) * C;
    } else if (border.mode == BorderMode::Constant) {
        p = border.fill.data();
    } else {
        p = r.data + static_cast<std::size_t>(border::mirror(y, r.height)) * r.row_bytes +
            static_cast<std::size_t>(border::mirror(x, r.width)) * C;
    }
    for (std::size_t c = 0; c < C; ++c) out[c] = p[c];
}

// One pixel of the affine fixed-point walk (16.16 position X, Y) with the right
// and lower taps clamped to W - 1, H - 1; the walk's vector forms take this for
// the pixels they do not vectorise.
template <std::size_t C>
inline void walk_pixel(const Raster& r, std::int64_t X, std::int64_t Y, std::uint8_t* out) {
    const std::int64_t x0 = X >> 16, y0 = Y >> 16;
    const auto fx = static_cast<std::uint32_t>((X >> 8) & 255);
    const auto fy = static_cast<std::uint32_t>((Y >> 8) & 255);
    const std::size_t dx = x0 < r.width - 1 ? C : 0;
    const std::size_t dy = y0 < r.height - 1 ? r.row_bytes : 0;
    const std::uint8_t* p = r.data + static_cast<std::size_t>(y0) * r.row_bytes + static_cast<std::size_t>(x0) * C;
    const std::uint8_t* q = p + dy;
    for (std::size_t c = 0; c < C; ++c) out[c] = bilinear_value(p[c], p[dx + c], q[c], q[dx + c], fx, fy);
}

template <std::size_t C>
inline void fill_pixel(const Border& border, std::uint8_t* out) {
    for (std::size_t c = 0; c < C; ++c) out[c] = border.fill[c];
}

// Axis tables of the grid remap, one entry per map value. `length` is the
// side the indices address (their huge values are reduced, see tap_index).
Status prepare_nearest_axes(std::span<const float> map, std::int64_t length, std::vector<std::int64_t>& table);
Status prepare_bilinear_axes(std::span<const float> map, std::int64_t length, std::vector<AxisTap>& table);

// One-channel and three-channel bilinear border samples (the byte or bytes of one output pixel).
std::uint8_t bilinear_border_gray(const Raster& r, std::int64_t x0, std::uint32_t fx, std::int64_t y0,
                                  std::uint32_t fy, const Border& border);
std::array<std::uint8_t, 3> bilinear_border_rgb(const Raster& r, std::int64_t x0, std::uint32_t fx, std::int64_t y0,
                                                std::uint32_t fy, const Border& border);

}  // namespace augment::kernels::remap
