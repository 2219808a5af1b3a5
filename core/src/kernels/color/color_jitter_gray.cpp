// ColorJitter on one-channel rasters: only brightness and contrast act. Every
// pass maps each byte through a 256-entry table built from the per-byte
// formula, so the table is exact by construction.
#include <array>
#include <cmath>

#include "buffers.hpp"
#include "kernels/color/color_jitter.hpp"
#include "kernels/color/color_simd.hpp"
#include "kernels/color/color_stages.hpp"
#include "kernels/simd/scalar_math.hpp"
#include "kernels/simd/vector_switch.hpp"

namespace augment {

namespace {

using ByteMap = std::array<std::uint8_t, 256>;

std::array<float, 9> diagonal(float k) { return {k, 0.0f, 0.0f, 0.0f, k, 0.0f, 0.0f, 0.0f, k}; }

// (offset + 8192 + c * x) >> 14 with the wrapping 32-bit accumulation of the RGB pass.
ByteMap q14_map(const Q14Matrix& q) {
    ByteMap map{};
    for (std::uint32_t x = 0; x < 256; ++x) {
        const std::uint32_t acc =
            static_cast<std::uint32_t>(q.offset) + 8192u + static_cast<std::uint32_t>(q.coefficients[0]) * x;
        map[x] = simd::clamp_i32_to_u8(static_cast<std::int32_t>(acc) >> 14);
    }
    return map;
}

// rnd(offset + gain * x) in double precision.
ByteMap float_map(double gain, double offset) {
    ByteMap map{};
    for (int x = 0; x < 256; ++x) map[x] = simd::round_to_u8(offset + gain * static_cast<double>(x));
    return map;
}

void apply_map(std::span<std::uint8_t> gray, const ByteMap& map) {
    for (std::uint8_t& v : gray) v = map[v];
}

std::uint64_t sum_bytes(std::span<const std::uint8_t> gray) {
    std::uint64_t sum = 0;
    std::size_t i = 0;
    if (simd::vector_paths_enabled()) i = color_simd::sum_bytes(gray.data(), gray.size(), &sum);
    for (; i < gray.size(); ++i) sum += gray[i];
    return sum;
}

void brightness_pass(std::span<std::uint8_t> gray, float k) {
    if (auto q = quantize_safe_q14(diagonal(k), 0.0f)) {
        apply_map(gray, q14_map(*q));
    } else {
        apply_map(gray, float_map(static_cast<double>(k), 0.0));
    }
}

// Contrast towards the mean of the current bytes.
void contrast_pass(std::span<std::uint8_t> gray, float c, std::size_t pixels) {
    const std::uint64_t sum = sum_bytes(gray);
    const float mean = static_cast<float>(sum) / static_cast<float>(pixels);
    if (auto q = quantize_safe_q14(diagonal(c), (1.0f - c) * mean)) {
        apply_map(gray, q14_map(*q));
        return;
    }
    const double wide = static_cast<double>(c);
    const double offset = (1.0 - wide) * (static_cast<double>(sum) / static_cast<double>(pixels));
    apply_map(gray, float_map(wide, offset));
}

// Gain a and offset o of the composed jitter; m is the input mean (used only when c != 1).
template <class T>
void compose_gray(const sampled::ColorJitter& p, T m, T& a, T& o) {
    a = T(1);
    o = T(0);
    for (std::uint8_t stage : p.order) {
        if (stage == kStageBrightness && p.brightness != 1.0f) {
            const T k = static_cast<T>(p.brightness);
            a = k * a;
            o = k * o;
        } else if (stage == kStageContrast && p.contrast != 1.0f) {
            const T c = static_cast<T>(p.contrast);
            o = c * o + (T(1) - c) * (o + m * a);
            a = c * a;
        } else if (stage > kStageHue) {
            color_unreachable();
        }
    }
}

}  // namespace

Status color_jitter_gray(std::span<std::uint8_t> gray, std::size_t height, std::size_t width,
                         const sampled::ColorJitter& params) {
    std::uint64_t pixels = 0;
    if (!checked_mul(height, width, pixels)) return CoreError::invalid("image dimensions overflow");
    if (gray.size() != pixels) return CoreError::invalid("invalid raster buffer");
    const float k = params.brightness;
    const float c = params.contrast;
    if ((k == 1.0f && c == 1.0f) || pixels == 0) return ok_status();
    if (params.hue_enabled) {
        // Separate stages keep the byte barrier between brightness and contrast.
        for (std::uint8_t stage : params.order) {
            if (stage == kStageBrightness) {
                if (k != 1.0f) brightness_pass(gray, k);
            } else if (stage == kStageContrast) {
                if (c != 1.0f) contrast_pass(gray, c, pixels);
            } else if (stage > kStageHue) {
                color_unreachable();
            }
        }
        return ok_status();
    }
    const std::uint64_t sum = c != 1.0f ? sum_bytes(gray) : 0;
    float a = 1.0f, o = 0.0f;
    compose_gray<float>(params, static_cast<float>(sum) / static_cast<float>(pixels), a, o);
    if (auto q = quantize_safe_q14(diagonal(a), o)) {
        apply_map(gray, q14_map(*q));
        return ok_status();
    }
    double wide_a = 1.0, wide_o = 0.0;
    compose_gray<double>(params, static_cast<double>(sum) / static_cast<double>(pixels), wide_a, wide_o);
    apply_map(gray, float_map(wide_a, wide_o));
    return ok_status();
}

}  // namespace augment
