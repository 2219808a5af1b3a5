// Sharpen: the cross-shaped kernel [0, -L, 0; -L, 4L + 1, -L; 0, -L, 0]
// blended with the image by alpha, in single precision with reflect-101
// neighbours. Reads come from `src`, writes go to the separate `out`.
#include "kernels/sharpen/sharpen.hpp"

#include <algorithm>
#include <vector>

#include "kernels/sharpen/sharpen_simd.hpp"
#include "kernels/simd/scalar_math.hpp"
#include "kernels/simd/vector_switch.hpp"

namespace augment {

namespace {

inline std::uint8_t sharpen_sample(std::uint8_t value, std::uint8_t above, std::uint8_t below, std::uint8_t left,
                                   std::uint8_t right, float alpha, float lightness, float weight) {
    const float v = static_cast<float>(value);
    const float sum = ((static_cast<float>(above) + static_cast<float>(below)) + static_cast<float>(left)) +
                      static_cast<float>(right);
    const float filtered = (weight * v - lightness * sum) - v;
    return simd::round_to_u8(alpha * filtered + v);
}

}  // namespace

Result<Bytes> sharpen_raw(std::span<const std::uint8_t> src, std::size_t height, std::size_t width,
                          std::size_t channels, float alpha, float lightness, Bytes out) {
    std::uint64_t row_length = 0;
    std::uint64_t samples = 0;
    if (!checked_mul(width, channels, row_length) || !checked_mul(row_length, height, samples)) {
        return CoreError::invalid("image dimensions overflow");
    }
    if (channels == 0 || src.size() != samples || out.size() != src.size()) {
        return CoreError::internal("sharpen requires matching RGB buffers");
    }
    if (samples == 0) return out;
    const float weight = lightness * 4.0f + 1.0f;
    bool vector = simd::vector_paths_enabled();
    const std::size_t c = channels;
    // Vector path: rows converted to float once, in a ring of three (row r in
    // slot r mod 3); an output row reads rows y - 1 .. y + 1 (reflected inside).
    std::vector<float> ring;
    if (vector && width >= 2 && !try_resize(ring, 3 * row_length)) vector = false;
    std::size_t converted = 0;  // rows [0, converted) are in the ring
    auto ring_row = [&](std::size_t r) { return ring.data() + (r % 3) * row_length; };
    for (std::size_t y = 0; y < height; ++y) {
        // Reflect-101 rows: -1 maps to 1 and H to H - 2; a single row is its own neighbour.
        const std::size_t up_y = height == 1 ? 0 : (y == 0 ? 1 : y - 1);
        const std::size_t down_y = height == 1 ? 0 : (y + 1 == height ? height - 2 : y + 1);
        const std::uint8_t* row = src.data() + y * row_length;
        const std::uint8_t* above = src.data() + up_y * row_length;
        const std::uint8_t* below = src.data() + down_y * row_length;
        std::uint8_t* dst = out.data() + y * row_length;
        auto column = [&](std::size_t x) {
            const std::size_t left_x = width == 1 ? 0 : (x == 0 ? 1 : x - 1);
            const std::size_t right_x = width == 1 ? 0 : (x + 1 == width ? width - 2 : x + 1);
            for (std::size_t ch = 0; ch < c; ++ch) {
                const std::size_t i = x * c + ch;
                dst[i] = sharpen_sample(row[i], above[i], below[i], row[left_x * c + ch], row[right_x * c + ch],
                                        alpha, lightness, weight);
            }
        };
        column(0);
        if (width < 2) continue;
        // Interior columns read their left and right neighbours directly.
        const std::size_t end = (width - 1) * c;
        std::size_t i = c;
        if (vector) {
            for (const std::size_t need = std::min(height, y + 2); converted < need; ++converted) {
                sharpen_simd::bytes_to_f32(src.data() + converted * row_length, ring_row(converted), row_length);
            }
            i = sharpen_simd::sharpen_row_f32(ring_row(up_y), ring_row(y), ring_row(down_y), dst, c, end, c, alpha,
                                              lightness, weight);
        }
        for (; i < end; ++i) {
            dst[i] = sharpen_sample(row[i], above[i], below[i], row[i - c], row[i + c], alpha, lightness, weight);
        }
        column(width - 1);
    }
    return out;
}

}  // namespace augment
