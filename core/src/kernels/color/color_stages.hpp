// Prepared colour operations of ColorJitter and the one-pass interpreter that
// applies a list of them to an RGB raster.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "../../plan/sampled_transform.hpp"

namespace augment {

// Stage identifiers as stored in the sampled order.
inline constexpr std::uint8_t kStageBrightness = 0;
inline constexpr std::uint8_t kStageContrast = 1;
inline constexpr std::uint8_t kStageSaturation = 2;
inline constexpr std::uint8_t kStageHue = 3;

inline constexpr float kLumaRf = 0.299f, kLumaGf = 0.587f, kLumaBf = 0.114f;
inline constexpr double kLumaR = 0.299, kLumaG = 0.587, kLumaB = 0.114;

// Row-major 3 x 3 map (row = output channel) plus one offset shared by all outputs, scaled by 2^14.
struct Q14Matrix {
    std::array<std::int32_t, 9> coefficients{};
    std::int32_t offset = 0;
};
// The double-precision fallback of the same map.
struct FloatMatrix {
    std::array<double, 9> coefficients{};
    double offset = 0.0;
};
// Rotation of the HSV hue by `shift` turns.
struct HueShift {
    float shift = 0.0f;
};
using ColorStage = std::variant<Q14Matrix, FloatMatrix, HueShift>;

// Mean gray level a contrast stage pulls towards, for the Q14 and the double form.
struct ContrastMean {
    float single = 0.0f;
    double precise = 0.0;
};

// Per-channel totals of the bytes written by a pass.
using ColorSums = std::array<std::uint64_t, 3>;

// Scales a single-precision map to Q14; nothing when a value leaves the i32
// range or 32-bit accumulation could overflow (callers then use FloatMatrix).
std::optional<Q14Matrix> quantize_safe_q14(const std::array<float, 9>& matrix, float offset);

// True when 255 * sum|row| + |offset| + 8192 < 2^31 for every row.
bool q14_accumulator_fits(const std::array<std::int32_t, 9>& coefficients, std::int32_t offset);

// The saturation matrix for factor k: k * I + (1 - k) * luma rows.
std::array<float, 9> saturation_matrix(float k);
std::array<double, 9> saturation_matrix(double k);

// Builds one stage of the staged procedure. A contrast stage needs `mean`.
ColorStage color_stage(std::uint8_t stage, const sampled::ColorJitter& params, std::optional<ContrastMean> mean);

// Applies `stages` to every RGB triple in one pass, each stage reading the
// bytes the previous one wrote; adds the final bytes to `sums` when given.
void apply_color_stages(std::span<std::uint8_t> rgb, std::span<const ColorStage> stages, ColorSums* sums);

// Broken internal invariant (unknown stage identifier, contrast without mean).
[[noreturn]] void color_unreachable();

}  // namespace augment
