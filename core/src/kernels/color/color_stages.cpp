// Q14 quantization, stage construction and the one-pass stage interpreter.
#include "kernels/color/color_stages.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kernels/color/color_simd.hpp"
#include "kernels/color/hue_shift.hpp"
#include "kernels/simd/scalar_math.hpp"
#include "kernels/simd/vector_switch.hpp"

namespace augment {

// Prints to stderr, then aborts; it never returns, as the [[noreturn]] declaration states, so
// color_stage needs no value after calling it.
void color_unreachable() {
    std::fputs("internal error: entered unreachable code\n", stderr);
    std::abort();
}

// For byte inputs a row's true accumulator lies within 255 * sum|c| + |offset| + 8192 of zero, so
// below 2^31 the wrapping u32 sum in q14_channel is exact. Example: row (16384, 0, 0) with offset
// 0 gives 255 * 16384 + 8192 = 4186112, which fits.
bool q14_accumulator_fits(const std::array<std::int32_t, 9>& coefficients, std::int32_t offset) {
    // Negating in unsigned arithmetic makes INT32_MIN yield 2^31 instead of overflowing a signed
    // negation.
    auto magnitude = [](std::int32_t v) -> std::uint64_t {
        const std::uint32_t u = static_cast<std::uint32_t>(v);
        return v < 0 ? static_cast<std::uint32_t>(0u - u) : u;
    };
    const std::uint64_t offset_magnitude = magnitude(offset);
    for (int row = 0; row < 3; ++row) {
        const std::uint64_t sum = magnitude(coefficients[3 * row]) + magnitude(coefficients[3 * row + 1]) +
                                  magnitude(coefficients[3 * row + 2]);
        if (255u * sum + offset_magnitude + 8192u >= (std::uint64_t{1} << 31)) return false;
    }
    return true;
}

std::optional<Q14Matrix> quantize_safe_q14(const std::array<float, 9>& matrix, float offset) {
    auto quantize = [](float v, std::int32_t& out) {
        // Q14 is the value times 2^14, rounded half away from zero; brightness 1.2 becomes
        // round(19660.8) = 19661.
        const float r = std::round(v * 16384.0f);
        const double wide = static_cast<double>(r);
        // Non-finite or out-of-range values are rejected before the cast, which is undefined
        // outside the i32 range; both bounds are exact in double.
        if (!std::isfinite(r) || wide < -2147483648.0 || wide > 2147483647.0) return false;
        out = static_cast<std::int32_t>(r);
        return true;
    };
    Q14Matrix q;
    for (int i = 0; i < 9; ++i) {
        if (!quantize(matrix[i], q.coefficients[i])) return std::nullopt;
    }
    if (!quantize(offset, q.offset)) return std::nullopt;
    if (!q14_accumulator_fits(q.coefficients, q.offset)) return std::nullopt;
    return q;
}

// Each row is k on the diagonal plus (1 - k) times the luma weights; the weights add to 1, so k =
// 1 gives the identity and k = 0 maps every channel to the pixel's luma.
std::array<float, 9> saturation_matrix(float k) {
    const float w0 = (1.0f - k) * kLumaRf;
    const float w1 = (1.0f - k) * kLumaGf;
    const float w2 = (1.0f - k) * kLumaBf;
    return {k + w0, w1, w2, w0, k + w1, w2, w0, w1, k + w2};
}

std::array<double, 9> saturation_matrix(double k) {
    const double w0 = (1.0 - k) * kLumaR;
    const double w1 = (1.0 - k) * kLumaG;
    const double w2 = (1.0 - k) * kLumaB;
    return {k + w0, w1, w2, w0, k + w1, w2, w0, w1, k + w2};
}

namespace {

std::array<float, 9> diagonal(float k) { return {k, 0.0f, 0.0f, 0.0f, k, 0.0f, 0.0f, 0.0f, k}; }

// Q14 when representable, else the same single-precision values widened.
ColorStage matrix_stage(const std::array<float, 9>& matrix, float offset) {
    // The fallback widens the single-precision values instead of recomputing them in double, so
    // both forms describe the same map.
    if (auto q = quantize_safe_q14(matrix, offset)) return *q;
    FloatMatrix f;
    for (int i = 0; i < 9; ++i) f.coefficients[i] = static_cast<double>(matrix[i]);
    f.offset = static_cast<double>(offset);
    return f;
}

// Starting at offset + 8192, half of 2^14, makes the flooring arithmetic shift round to nearest
// before the byte clamp. Example: coefficient 19661, r = 100, others 0: 1966100 + 8192 = 1974292,
// and shifting right by 14 gives 120.
inline std::uint8_t q14_channel(const std::int32_t* row, std::int32_t offset, std::uint8_t r, std::uint8_t g,
                                std::uint8_t b) {
    // Wrapping 32-bit accumulation (the guard keeps it exact), then an arithmetic shift.
    std::uint32_t acc = static_cast<std::uint32_t>(offset) + 8192u;
    acc += static_cast<std::uint32_t>(row[0]) * r;
    acc += static_cast<std::uint32_t>(row[1]) * g;
    acc += static_cast<std::uint32_t>(row[2]) * b;
    return simd::clamp_i32_to_u8(static_cast<std::int32_t>(acc) >> 14);
}

inline std::uint8_t float_channel(const double* row, double offset, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const double mixed = (row[0] * r + row[1] * g) + row[2] * b;
    return simd::round_to_u8(offset + mixed);
}

void apply_stage_pixel(const ColorStage& stage, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
    if (const auto* q = std::get_if<Q14Matrix>(&stage)) {
        const std::int32_t* c = q->coefficients.data();
        const std::uint8_t nr = q14_channel(c, q->offset, r, g, b);
        const std::uint8_t ng = q14_channel(c + 3, q->offset, r, g, b);
        const std::uint8_t nb = q14_channel(c + 6, q->offset, r, g, b);
        // All three rows must read the old r, g and b, so results are assigned only after every
        // channel is computed; assigning r first would feed the new red into the green and blue
        // rows.
        r = nr;
        g = ng;
        b = nb;
    } else if (const auto* f = std::get_if<FloatMatrix>(&stage)) {
        const double* c = f->coefficients.data();
        const std::uint8_t nr = float_channel(c, f->offset, r, g, b);
        const std::uint8_t ng = float_channel(c + 3, f->offset, r, g, b);
        const std::uint8_t nb = float_channel(c + 6, f->offset, r, g, b);
        r = nr;
        g = ng;
        b = nb;
    } else {
        hue_shift_pixel(std::get<HueShift>(stage).shift, r, g, b);
    }
}

// Scalar reference over pixels [0, count).
void apply_scalar(std::uint8_t* rgb, std::size_t count, std::span<const ColorStage> stages, ColorSums* sums) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* p = rgb + 3 * i;
        std::uint8_t r = p[0], g = p[1], b = p[2];
        for (const ColorStage& stage : stages) apply_stage_pixel(stage, r, g, b);
        p[0] = r;
        p[1] = g;
        p[2] = b;
        if (sums != nullptr) {
            (*sums)[0] += r;
            (*sums)[1] += g;
            (*sums)[2] += b;
        }
    }
}

// Longest stage list the vector path takes (a jitter has at most four stages).
constexpr std::size_t kMaxSimdStages = 8;

// What the kernels may skip for a Q14 stage: the accumulator of each row
// spans base + the sum of min(0, 255 c) .. base + the sum of max(0, 255 c)
// over byte inputs (exact, the accumulator guard holds).
void describe_q14_range(const Q14Matrix& q, color_simd::SimdStage& s) {
    // The rounding base is held in i64 so the range sums cannot overflow; each flag starts true
    // and any row can clear it.
    const std::int64_t base = std::int64_t{q.offset} + 8192;
    s.narrow = true;
    s.never_negative = true;
    s.never_above = true;
    s.within_i16 = true;
    for (int row = 0; row < 3; ++row) {
        std::int64_t low = base, high = base;
        for (int col = 0; col < 3; ++col) {
            const std::int64_t c = q.coefficients[3 * row + col];
            if (c < -32768 || c > 32767) s.narrow = false;
            (c < 0 ? low : high) += 255 * c;
        }
        if (low < 0) s.never_negative = false;
        // An output reaches 256 once high >= 256 * 2^14. Identity row 16384 with offset 0: high =
        // 8192 + 255 * 16384 = 4186112 < 4194304 and low = 8192 >= 0, so neither clamp bound is
        // needed.
        if (high >= (std::int64_t{256} << 14)) s.never_above = false;
        // The shifted bounds are the smallest and largest outputs before clamping; both must fit
        // in i16.
        if ((low >> 14) < -32768 || (high >> 14) > 32767) s.within_i16 = false;
    }
}

// The vector kernels take Q14 and hue stages; a FloatMatrix keeps the whole list scalar.
bool to_simd_stages(std::span<const ColorStage> stages, color_simd::SimdStage* out) {
    if (stages.size() > kMaxSimdStages) return false;
    for (std::size_t k = 0; k < stages.size(); ++k) {
        const ColorStage& stage = stages[k];
        color_simd::SimdStage s;
        if (const auto* q = std::get_if<Q14Matrix>(&stage)) {
            s.kind = color_simd::SimdStage::Q14;
            for (int i = 0; i < 9; ++i) s.coefficients[i] = q->coefficients[i];
            s.offset = q->offset;
            const auto& c = q->coefficients;
            s.diagonal = c[1] == 0 && c[2] == 0 && c[3] == 0 && c[5] == 0 && c[6] == 0 && c[7] == 0;
            describe_q14_range(*q, s);
        } else if (const auto* h = std::get_if<HueShift>(&stage)) {
            s.kind = color_simd::SimdStage::Hue;
            s.shift = h->shift;
        } else {
            return false;
        }
        out[k] = s;
    }
    return true;
}

}  // namespace

// Brightness is a diagonal scale with zero offset, contrast is c * x + (1 - c) * mean, saturation
// the luma mix; hue passes its shift through.
ColorStage color_stage(std::uint8_t stage, const sampled::ColorJitter& params, std::optional<ContrastMean> mean) {
    switch (stage) {
        case kStageBrightness:
            return matrix_stage(diagonal(params.brightness), 0.0f);
        case kStageContrast: {
            if (!mean) color_unreachable();
            const float c = params.contrast;
            if (auto q = quantize_safe_q14(diagonal(c), (1.0f - c) * mean->single)) return *q;
            // The fallback recomputes the offset in double from the precise mean, not from the
            // single mean the Q14 attempt used.
            const double wide = static_cast<double>(c);
            FloatMatrix f;
            f.coefficients = {wide, 0.0, 0.0, 0.0, wide, 0.0, 0.0, 0.0, wide};
            f.offset = (1.0 - wide) * mean->precise;
            return f;
        }
        case kStageSaturation:
            return matrix_stage(saturation_matrix(params.saturation), 0.0f);
        case kStageHue:
            return HueShift{params.hue};
        default:
            color_unreachable();
    }
}

void apply_color_stages(std::span<std::uint8_t> rgb, std::span<const ColorStage> stages, ColorSums* sums) {
    const std::size_t pixels = rgb.size() / 3;
    // pixels drops any trailing bytes short of a whole triple; with no stages the pass still runs
    // when sums are wanted.
    if (pixels == 0 || (stages.empty() && sums == nullptr)) return;
    if (stages.size() == 1 && sums == nullptr) {
        // The hue-only pass: a zero shift leaves the raster untouched.
        if (const auto* h = std::get_if<HueShift>(&stages[0]); h != nullptr && h->shift == 0.0f) return;
    }
    std::size_t done = 0;
    // The vector kernels take only whole vectors and report how many pixels they finished; both
    // paths add to the same totals.
    if (simd::vector_paths_enabled()) {
        color_simd::SimdStage plain[kMaxSimdStages];
        if (to_simd_stages(stages, plain)) {
            done = color_simd::apply_stages_rgb(rgb.data(), pixels, plain, stages.size(),
                                                sums != nullptr ? sums->data() : nullptr);
        }
    }
    // The scalar reference continues from the first unprocessed pixel; when the vector path is off
    // or refused, done is 0 and it covers the whole raster.
    apply_scalar(rgb.data() + 3 * done, pixels - done, stages, sums);
}

}  // namespace augment
