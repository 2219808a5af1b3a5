// ColorJitter on RGB rasters: the staged procedure (a numeric barrier after
// every stage, contrast measured where it runs) and the composed procedure
// (one affine map, contrast mean predicted from the input).
#include "kernels/color/color_jitter.hpp"

#include <array>

#include "buffers.hpp"
#include "kernels/color/color_stages.hpp"

namespace augment {

namespace {

// Applies a sampled ColorJitter in place to an interleaved 8-bit RGB raster, either stage by stage
// or as one colour matrix. Both entry points first check height*width*3 for overflow and require
// the buffer length to match it exactly, then return early when there are zero pixels. The staged
// path drops identity stages, runs the stages before contrast while collecting channel sums, turns
// those sums into the contrast mean, and then runs contrast and the stages after it. The composed
// path sums the input only when contrast acts and folds brightness, contrast and saturation into M
// x + b. It tries a Q14 fixed-point stage first and otherwise falls back to a matrix built in
// double.
Result<std::size_t> rgb_pixels(std::span<const std::uint8_t> rgb, std::size_t height, std::size_t width) {
    std::uint64_t pixels = 0;
    std::uint64_t samples = 0;
    if (!checked_mul(height, width, pixels) || !checked_mul(pixels, 3, samples)) {
        return CoreError::invalid("image dimensions overflow");
    }
    if (rgb.size() != samples) return CoreError::invalid("invalid RGB buffer");
    return static_cast<std::size_t>(pixels);
}

// The comparison is exact, so a sampled factor that is merely close to 1 still counts as active.
bool is_identity(std::uint8_t stage, const sampled::ColorJitter& p) {
    switch (stage) {
        case kStageBrightness: return p.brightness == 1.0f;
        case kStageContrast: return p.contrast == 1.0f;
        case kStageSaturation: return p.saturation == 1.0f;
        case kStageHue: return p.hue == 0.0f;
        default: color_unreachable();
    }
}

// single divides each luma-weighted channel total by n before adding the three terms, while
// precise adds in double and divides once.
ContrastMean contrast_mean(const ColorSums& sums, std::size_t pixels) {
    const float n = static_cast<float>(pixels);
    const float r = static_cast<float>(sums[0]);
    const float g = static_cast<float>(sums[1]);
    const float b = static_cast<float>(sums[2]);
    ContrastMean mean;
    mean.single = ((r * kLumaRf) / n + (g * kLumaGf) / n) + (b * kLumaBf) / n;
    mean.precise = ((static_cast<double>(sums[0]) * kLumaR + static_cast<double>(sums[1]) * kLumaG) +
                    static_cast<double>(sums[2]) * kLumaB) /
                   static_cast<double>(pixels);
    return mean;
}

// The whole jitter folded into M x + b, in float or double with the same groupings.
template <class T>
struct Composition {
    std::array<T, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::array<T, 3> b{0, 0, 0};
};

template <class T>
Composition<T> compose(const sampled::ColorJitter& p, const ColorSums& sums, std::size_t pixels) {
    // When T is float, the float luma constants are used, so the grouping matches contrast_mean's
    // single value.
    constexpr bool kSingle = sizeof(T) == sizeof(float);
    const T luma_r = kSingle ? T(kLumaRf) : T(kLumaR);
    const T luma_g = kSingle ? T(kLumaGf) : T(kLumaG);
    const T luma_b = kSingle ? T(kLumaBf) : T(kLumaB);
    const T n = static_cast<T>(pixels);
    const T mean_r = static_cast<T>(sums[0]) / n;
    const T mean_g = static_cast<T>(sums[1]) / n;
    const T mean_b = static_cast<T>(sums[2]) / n;
    Composition<T> k;
    auto& m = k.m;
    auto& b = k.b;
    // Each active stage is applied on top of the map built so far, so the result follows the
    // sampled order.
    for (std::uint8_t stage : p.order) {
        switch (stage) {
            case kStageBrightness: {
                if (p.brightness == 1.0f) break;
                const T f = static_cast<T>(p.brightness);
                for (T& v : m) v = f * v;
                for (T& v : b) v = f * v;
                break;
            }
            case kStageContrast: {
                if (p.contrast == 1.0f) break;
                const T c = static_cast<T>(p.contrast);
                T predicted[3];
                for (int i = 0; i < 3; ++i) {
                    // The mean output of the stages so far is predicted from the input means
                    // instead of being measured. For example, with brightness 2 first and input
                    // means (50, 50, 50), predicted is (100, 100, 100).
                    predicted[i] = b[i] + ((mean_r * m[3 * i] + mean_g * m[3 * i + 1]) + mean_b * m[3 * i + 2]);
                }
                const T gray = (luma_r * predicted[0] + luma_g * predicted[1]) + luma_b * predicted[2];
                // For c = 0.5 and gray = 100, u = 50, so every channel becomes 0.5 times its
                // mapped value plus 50.
                const T u = (T(1) - c) * gray;
                for (T& v : m) v = c * v;
                for (T& v : b) v = c * v + u;
                break;
            }
            case kStageSaturation: {
                if (p.saturation == 1.0f) break;
                const std::array<T, 9> s = saturation_matrix(static_cast<T>(p.saturation));
                std::array<T, 9> next{};
                std::array<T, 3> next_b{};
                for (int i = 0; i < 3; ++i) {
                    for (int j = 0; j < 3; ++j) {
                        // next = S times M and next_b = S times b, so saturation acts on the
                        // output of the earlier stages.
                        next[3 * i + j] = (s[3 * i] * m[j] + s[3 * i + 1] * m[3 + j]) + s[3 * i + 2] * m[6 + j];
                    }
                    next_b[i] = (s[3 * i] * b[0] + s[3 * i + 1] * b[1]) + s[3 * i + 2] * b[2];
                }
                m = next;
                b = next_b;
                break;
            }
            // Hue is not folded into the composition.
            case kStageHue:
                break;
            default:
                color_unreachable();
        }
    }
    return k;
}

}  // namespace

Status color_jitter_staged(std::span<std::uint8_t> rgb, std::size_t height, std::size_t width,
                           const sampled::ColorJitter& params) {
    auto counted = rgb_pixels(rgb, height, width);
    if (!counted.ok()) return counted.take_error();
    const std::size_t pixels = counted.value();
    std::array<std::uint8_t, 4> active{};
    std::size_t count = 0;
    // When hue is disabled, only the first three entries of order are considered.
    const std::size_t walk = params.hue_enabled ? 4 : 3;
    for (std::size_t k = 0; k < walk; ++k) {
        if (!is_identity(params.order[k], params)) active[count++] = params.order[k];
    }
    if (count == 0 || pixels == 0) return ok_status();
    // A value equal to count means no active contrast stage; when several entries match, the last
    // one wins.
    std::size_t contrast_at = count;
    for (std::size_t k = 0; k < count; ++k) {
        if (active[k] == kStageContrast) contrast_at = k;
    }
    std::array<ColorStage, 4> stages;
    if (contrast_at == count) {
        for (std::size_t k = 0; k < count; ++k) stages[k] = color_stage(active[k], params, std::nullopt);
        apply_color_stages(rgb, std::span<const ColorStage>(stages.data(), count), nullptr);
        return ok_status();
    }
    // Contrast pulls towards the mean gray measured after the stages before it.
    for (std::size_t k = 0; k < contrast_at; ++k) stages[k] = color_stage(active[k], params, std::nullopt);
    ColorSums sums{0, 0, 0};
    // This first pass outputs the stages before contrast and totals each channel of their result.
    // With contrast_at = 0 the span is empty, and the sums are those of the input.
    apply_color_stages(rgb, std::span<const ColorStage>(stages.data(), contrast_at), &sums);
    const ContrastMean mean = contrast_mean(sums, pixels);
    std::size_t rest = 0;
    // The stages array is reused from index 0 for the second pass: contrast first, then the stages
    // that follow it.
    stages[rest++] = color_stage(kStageContrast, params, mean);
    for (std::size_t k = contrast_at + 1; k < count; ++k) stages[rest++] = color_stage(active[k], params, std::nullopt);
    apply_color_stages(rgb, std::span<const ColorStage>(stages.data(), rest), nullptr);
    return ok_status();
}

Status color_jitter_composed(std::span<std::uint8_t> rgb, std::size_t height, std::size_t width,
                             const sampled::ColorJitter& params) {
    auto counted = rgb_pixels(rgb, height, width);
    if (!counted.ok()) return counted.take_error();
    const std::size_t pixels = counted.value();
    if (pixels == 0) return ok_status();
    ColorSums sums{0, 0, 0};
    // The stage list is empty, so this pass serves to fill sums, which only contrast needs.
    if (params.contrast != 1.0f) apply_color_stages(rgb, {}, &sums);
    const Composition<float> single = compose<float>(params, sums, pixels);
    if (auto q = quantize_safe_q14(single.m, single.b[0])) {
        const ColorStage stage = *q;
        apply_color_stages(rgb, std::span<const ColorStage>(&stage, 1), nullptr);
        return ok_status();
    }
    // When quantize_safe_q14 declines, the composition is rebuilt in double rather than widened
    // from the float result.
    const Composition<double> wide = compose<double>(params, sums, pixels);
    FloatMatrix f;
    f.coefficients = wide.m;
    f.offset = wide.b[0];
    const ColorStage stage = f;
    apply_color_stages(rgb, std::span<const ColorStage>(&stage, 1), nullptr);
    return ok_status();
}

}  // namespace augment
