/*
 * Draws the concrete parameters of each transform for one call from a seed. sample_transforms
 * walks the plans in order with one PipelineRng. Each plan first decides whether it runs; then the
 * Sampler visitor draws its parameters against the current height and width. advance updates that
 * size after resizes, crops and pads, so later transforms see the new size. Draws happen in a
 * fixed order, so the same seed, input size and plans give the same samples, and any failing plan
 * ends the call with its error.
 */
#include "sampling.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

#include "../buffers.hpp"
#include "numeric/exp_log.hpp"
#include "validation.hpp"

namespace augment {

namespace {

// Number of random tries before RandomResizedCrop and the perspective sampler fall back to a
// result that needs no draws.
constexpr int kAttempts = 10;

// Half-up division of max_size * side by longest, computed exactly.
Result<std::uint64_t> scaled_side(std::uint64_t max_size, std::uint64_t side, std::uint64_t longest) {
    // Example with max_size 100 and longest 1000: side 333 gives 33300 / 1000 = 33 remainder 300,
    // kept at 33. Side 335 leaves remainder 500, and 2 * 500 >= 1000 rounds up to 34. 128 bits
    // keep the product exact, and results are at least 1.
    const unsigned __int128 numerator = static_cast<unsigned __int128>(max_size) * side;
    unsigned __int128 quotient = numerator / longest;
    const unsigned __int128 remainder = numerator % longest;
    if (2 * remainder >= longest) quotient += 1;
    if (quotient > std::numeric_limits<std::uint64_t>::max()) {
        return CoreError::invalid("resized dimensions overflow");
    }
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(quotient));
}

// Padded length of one axis: at least `minimum`, or the next multiple of `divisor`.
Result<std::uint64_t> padded_side(std::uint64_t side, const std::optional<std::uint64_t>& minimum,
                                  const std::optional<std::uint64_t>& divisor) {
    // A minimum takes priority over a divisor when both are set. As a divisor example, side 100
    // with divisor 32 gives 131 / 32 = 4, so 128, while side 96 stays 96.
    if (minimum) return std::max(*minimum, side);
    // A zero divisor never passes compile; treat it like a missing one rather than divide by it.
    if (!divisor || *divisor == 0) return CoreError::invalid("missing pad divisor");
    std::uint64_t rounded_up;
    if (!checked_add(side, *divisor - 1, rounded_up)) return CoreError::invalid("padded dimensions overflow");
    return (rounded_up / *divisor) * *divisor;
}

// Side of one dropout hole against the current side length.
std::uint64_t hole_side(const DropoutSize& size, std::uint64_t side, PipelineRng& rng) {
    // Pixel ranges are clamped to the side so a hole never exceeds the image. Fractional sizes
    // floor fraction * side and clamp to [1, side], with a NaN product also giving 1. Side 100
    // with fraction 0.25 gives 25.
    if (size.unit == DropoutSize::Unit::Pixels) {
        return draw_inclusive(rng, std::min(size.pixels.low, side), std::min(size.pixels.high, side));
    }
    const float fraction = sample_uniform(size.fraction, rng);
    const float scaled = std::floor(fraction * static_cast<float>(side));
    const double value = static_cast<double>(scaled);
    if (!(value >= 1.0)) return 1;
    if (value >= static_cast<double>(side)) return side;
    return static_cast<std::uint64_t>(value);
}

// Rounds to nearest (ties away from zero) and clamps into [1, limit].
std::uint64_t round_clamped(double value, std::uint64_t limit) {
    // NaN also maps to 1, since the >= test fails for it.
    const double rounded = std::round(value);
    if (!(rounded >= 1.0)) return 1;
    if (rounded >= static_cast<double>(limit)) return limit;
    return static_cast<std::uint64_t>(rounded);
}

// Visitor over TransformPlan, with one operator() per plan kind returning its sample; h_ and w_
// track the image size seen by the plan being sampled. It holds the caller's generator by
// reference, so every draw advances the shared stream.
class Sampler {
public:
    Sampler(PipelineRng& rng, std::uint64_t height, std::uint64_t width) : rng_(rng), h_(height), w_(width) {}

    Result<SampledTransform> operator()(const plan::Resize& p) { return SampledTransform(sampled::Resize{p.height, p.width}); }

    Result<SampledTransform> operator()(const plan::LongestMaxSize& p) {
        // The input and max_size are checked before dividing by the longest side. With 1000 x 750
        // and max_size 512, the sizes become 512 and 512 * 750 / 1000 = 384.
        AUGMENT_TRY(validate_dimensions(h_, w_));
        AUGMENT_TRY(validate_dimensions(p.max_size, 1));
        const std::uint64_t longest = std::max(h_, w_);
        auto height = scaled_side(p.max_size, h_, longest);
        if (!height) return height.take_error();
        auto width = scaled_side(p.max_size, w_, longest);
        if (!width) return width.take_error();
        AUGMENT_TRY(validate_dimensions(height.value(), width.value()));
        return SampledTransform(sampled::Resize{height.value(), width.value()});
    }

    Result<SampledTransform> operator()(const plan::RandomCrop& p) {
        // The crop must fit. Top then left are drawn, and a crop equal to the input still consumes
        // one draw for each, both returning 0.
        if (p.height > h_ || p.width > w_) return CoreError::invalid("crop larger than input");
        sampled::RandomCrop out{0, 0, p.height, p.width};
        out.top = draw_inclusive(rng_, 0, h_ - p.height);
        out.left = draw_inclusive(rng_, 0, w_ - p.width);
        return SampledTransform(out);
    }

    Result<SampledTransform> operator()(const plan::CenterCrop& p) {
        if (p.height > h_ || p.width > w_) return CoreError::invalid("crop larger than input");
        // Odd margins are floored, so with h 101 and crop 50, top is 25 and the extra row falls
        // below.
        return SampledTransform(sampled::CenterCrop{(h_ - p.height) / 2, (w_ - p.width) / 2, p.height, p.width});
    }

    Result<SampledTransform> operator()(const plan::RandomResizedCrop& p) {
        sampled::RandomResizedCrop out{};
        out.height = p.height;
        out.width = p.width;
        const double area = static_cast<double>(h_) * static_cast<double>(w_);
        const double ln_low = numeric::log(static_cast<double>(p.ratio.low));
        const double ln_high = numeric::log(static_cast<double>(p.ratio.high));
        const double scale_low = static_cast<double>(p.scale.low);
        const double scale_high = static_cast<double>(p.scale.high);
        // Each attempt draws the target area uniformly within the scale fractions of the area, and
        // the aspect log-uniformly between the ratio bounds. For 100 x 100 with scale 0.5 and
        // aspect 1, the target is 5000 and both sides are round(70.71) = 71. A fitting crop then
        // draws top and left.
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            const double target = area * (scale_low + (scale_high - scale_low) * unit_f64(rng_));
            const double aspect = numeric::exp(ln_low + (ln_high - ln_low) * unit_f64(rng_));
            const double crop_width = std::round(std::sqrt(target * aspect));
            const double crop_height = std::round(std::sqrt(target / aspect));
            if (crop_height >= 1.0 && crop_height <= static_cast<double>(h_) && crop_width >= 1.0 &&
                crop_width <= static_cast<double>(w_)) {
                out.crop_height = static_cast<std::uint64_t>(crop_height);
                out.crop_width = static_cast<std::uint64_t>(crop_width);
                out.top = draw_inclusive(rng_, 0, h_ - out.crop_height);
                out.left = draw_inclusive(rng_, 0, w_ - out.crop_width);
                return SampledTransform(out);
            }
        }
        // After ten misses no more draws are made: the whole image is centre-cropped to the
        // nearest ratio bound. An image 100 high and 400 wide with ratio up to 1.333 has in_ratio
        // 4, so the crop width becomes round(133.3) = 133.
        const double in_ratio = static_cast<double>(w_) / static_cast<double>(h_);
        const double ratio_low = static_cast<double>(p.ratio.low);
        const double ratio_high = static_cast<double>(p.ratio.high);
        out.crop_height = h_;
        out.crop_width = w_;
        if (in_ratio < ratio_low) {
            out.crop_height = round_clamped(static_cast<double>(w_) / ratio_low, h_);
        } else if (in_ratio > ratio_high) {
            out.crop_width = round_clamped(static_cast<double>(h_) * ratio_high, w_);
        }
        out.top = (h_ - out.crop_height) / 2;
        out.left = (w_ - out.crop_width) / 2;
        return SampledTransform(out);
    }

    Result<SampledTransform> operator()(const plan::HorizontalFlip&) { return SampledTransform(sampled::HorizontalFlip{}); }
    Result<SampledTransform> operator()(const plan::VerticalFlip&) { return SampledTransform(sampled::VerticalFlip{}); }

    Result<SampledTransform> operator()(const plan::PadIfNeeded& p) {
        auto height = padded_side(h_, p.min_height, p.pad_height_divisor);
        if (!height) return height.take_error();
        auto width = padded_side(w_, p.min_width, p.pad_width_divisor);
        if (!width) return width.take_error();
        AUGMENT_TRY(validate_dimensions(height.value(), width.value()));
        // padded_side never returns less than the side, so these margins are not negative.
        const std::uint64_t ph = height.value() - h_;
        const std::uint64_t pw = width.value() - w_;
        sampled::PadIfNeeded out{0, 0, height.value(), width.value()};
        switch (p.position) {
            case PadPosition::Center: out.top = ph / 2; out.left = pw / 2; break;
            case PadPosition::TopLeft: break;
            case PadPosition::TopRight: out.left = pw; break;
            case PadPosition::BottomLeft: out.top = ph; break;
            case PadPosition::BottomRight: out.top = ph; out.left = pw; break;
            // Draws only for axes that need padding, so an unpadded axis costs no generator
            // output.
            case PadPosition::Random:
                if (ph > 0) out.top = draw_inclusive(rng_, 0, ph);
                if (pw > 0) out.left = draw_inclusive(rng_, 0, pw);
                break;
        }
        return SampledTransform(out);
    }

    Result<SampledTransform> operator()(const plan::CoarseDropout& p) {
        // Draws the hole count, then the height, width, top and left of each hole in that order; a
        // failed reserve for the count returns an error.
        const std::uint64_t count = draw_inclusive(rng_, p.num_holes_range.low, p.num_holes_range.high);
        sampled::CoarseDropout out{};
        out.fill = p.fill;
        if (!try_reserve(out.holes, count)) return CoreError::internal("dropout sample allocation failed");
        for (std::uint64_t i = 0; i < count; ++i) {
            sampled::Hole hole{};
            hole.height = hole_side(p.hole_height_range, h_, rng_);
            hole.width = hole_side(p.hole_width_range, w_, rng_);
            hole.top = draw_inclusive(rng_, 0, h_ - hole.height);
            hole.left = draw_inclusive(rng_, 0, w_ - hole.width);
            out.holes.push_back(hole);
        }
        return SampledTransform(std::move(out));
    }

    Result<SampledTransform> operator()(const plan::ColorJitter& p) {
        sampled::ColorJitter out{};
        out.brightness = sample_uniform(p.brightness, rng_);
        out.contrast = sample_uniform(p.contrast, rng_);
        out.saturation = sample_uniform(p.saturation, rng_);
        out.hue = sample_uniform(p.hue, rng_);
        // Hue is sampled like the other factors, with no draw when its range is a single point.
        // When the hue range is exactly zero, only the first three factors are shuffled and
        // order[3] stays 3. Either count costs one shuffle draw.
        out.hue_enabled = p.hue.low != 0.0f || p.hue.high != 0.0f;
        out.order = {0, 1, 2, 3};
        shuffle_prefix(out.order, out.hue_enabled ? 4 : 3, rng_);
        return SampledTransform(out);
    }

    Result<SampledTransform> operator()(const plan::Affine& p) {
        sampled::Affine out{};
        out.angle = sample_uniform(p.degrees, rng_);
        // Translation bounds are fractions of the current size, made symmetric: translate 0.1 on
        // width 200 samples from [-20, 20). The six draws happen in a fixed order.
        const float tx = p.translate[0] * static_cast<float>(w_);
        out.translate_x = sample_uniform({-tx, tx}, rng_);
        const float ty = p.translate[1] * static_cast<float>(h_);
        out.translate_y = sample_uniform({-ty, ty}, rng_);
        out.scale = sample_uniform(p.scale, rng_);
        out.shear_x = sample_uniform(p.shear[0], rng_);
        out.shear_y = sample_uniform(p.shear[1], rng_);
        return SampledTransform(out);
    }

    Result<SampledTransform> operator()(const plan::RandomRotation& p) {
        return SampledTransform(sampled::RandomRotation{sample_uniform(p.degrees, rng_)});
    }

    Result<SampledTransform> operator()(const plan::GaussianNoise& p) {
        sampled::GaussianNoise out{};
        out.mean = sample_uniform(p.mean, rng_);
        out.std = sample_uniform(p.std, rng_);
        // One raw 64-bit output, taken after mean and std, becomes the sample's seed.
        out.seed = rng_.next_u64();
        out.per_channel = p.per_channel;
        return SampledTransform(out);
    }

    Result<SampledTransform> operator()(const plan::Sharpen& p) {
        sampled::Sharpen out{};
        out.alpha = sample_uniform(p.alpha, rng_);
        out.lightness = sample_uniform(p.lightness, rng_);
        return SampledTransform(out);
    }

    Result<SampledTransform> operator()(const plan::Perspective& p) {
        return SampledTransform(sampled::Perspective{sample_perspective_matrix(p.scale, h_, w_, rng_)});
    }

    Result<SampledTransform> operator()(const plan::GridDistortion& p) {
        auto map_x = sample_grid_map(w_, p.num_steps, p.distort_limit, rng_);
        if (!map_x) return map_x.take_error();
        auto map_y = sample_grid_map(h_, p.num_steps, p.distort_limit, rng_);
        if (!map_y) return map_y.take_error();
        return SampledTransform(sampled::GridDistortion{map_x.take(), map_y.take()});
    }

    Result<SampledTransform> operator()(const plan::GaussianBlur& p) {
        return SampledTransform(sampled::GaussianBlur{sample_uniform(p.sigma, rng_)});
    }

    Result<SampledTransform> operator()(const plan::Grayscale&) { return SampledTransform(sampled::Grayscale{}); }
    Result<SampledTransform> operator()(const plan::Invert&) { return SampledTransform(sampled::Invert{}); }
    Result<SampledTransform> operator()(const plan::Solarize& p) {
        return SampledTransform(sampled::Solarize{p.threshold});
    }
    Result<SampledTransform> operator()(const plan::Posterize& p) { return SampledTransform(sampled::Posterize{p.bits}); }
    Result<SampledTransform> operator()(const plan::Normalize&) { return SampledTransform(sampled::Normalize{}); }

    // The size that later transforms see.
    void advance(const SampledTransform& sample) {
        // Only resizes, crops and pads change the size. Flips, warps and colour transforms leave
        // h_ and w_ as they were, and Skip never reaches here.
        if (const auto* s = std::get_if<sampled::Resize>(&sample)) {
            h_ = s->height, w_ = s->width;
        } else if (const auto* s = std::get_if<sampled::RandomResizedCrop>(&sample)) {
            h_ = s->height, w_ = s->width;
        } else if (const auto* s = std::get_if<sampled::RandomCrop>(&sample)) {
            h_ = s->height, w_ = s->width;
        } else if (const auto* s = std::get_if<sampled::CenterCrop>(&sample)) {
            h_ = s->height, w_ = s->width;
        } else if (const auto* s = std::get_if<sampled::PadIfNeeded>(&sample)) {
            h_ = s->height, w_ = s->width;
        }
    }

private:
    PipelineRng& rng_;
    std::uint64_t h_;
    std::uint64_t w_;
};

// Whether a transform with probability p runs on this call (p 0 and 1 draw nothing).
bool applies(float p, PipelineRng& rng) {
    if (p == 1.0f) return true;
    if (p == 0.0f) return false;
    // One unit_f32 draw per uncertain plan, made before any of its parameter draws; at p 0.5 the
    // plan runs when the draw is below 0.5.
    return unit_f32(rng) < p;
}

// Gauss-Jordan elimination with partial pivoting on the 8 x 9 system; false
// when a pivot vanishes.
bool solve_homography(double (&a)[8][9]) {
    // Each pivot row is scaled to 1 and its column cleared from every other row, so column 8 of
    // row i ends up holding unknown i. Columns left of k are already zero in the pivot row, so
    // updates start at k.
    for (int k = 0; k < 8; ++k) {
        int pivot = k;
        double largest = std::fabs(a[k][k]);
        for (int r = k + 1; r < 8; ++r) {
            const double magnitude = std::fabs(a[r][k]);
            if (magnitude >= largest) {  // on equal magnitudes the later row wins
                largest = magnitude;
                pivot = r;
            }
        }
        // Pivots below 1e-10 count as singular, and the caller retries with new corners.
        if (largest < 1e-10) return false;
        if (pivot != k) std::swap(a[pivot], a[k]);
        const double divisor = a[k][k];
        for (int c = k; c < 9; ++c) a[k][c] /= divisor;
        for (int r = 0; r < 8; ++r) {
            if (r == k) continue;
            const double factor = a[r][k];
            for (int c = k; c < 9; ++c) a[r][c] -= factor * a[k][c];
        }
    }
    return true;
}

}  // namespace

std::array<float, 9> sample_perspective_matrix(FloatRange scale, std::uint64_t height, std::uint64_t width,
                                               PipelineRng& rng) {
    const std::array<float, 9> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Images under 2 pixels on a side return the identity without drawing.
    if (height < 2 || width < 2) return identity;
    const double a_side = static_cast<double>(width - 1);
    const double b_side = static_cast<double>(height - 1);
    // Each attempt draws the scale and eight unit values and moves each corner inward by draw *
    // scale of its side. It then solves the 8 x 9 system for the homography taking the displaced
    // corners to the frame corners, with the last entry fixed at 1. Ten failed or non-finite
    // attempts give the identity.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const double s = static_cast<double>(sample_uniform(scale, rng));
        double u[8];
        for (double& value : u) value = unit_f64(rng);
        auto shift = [s](double draw, double side) { return (draw * s + 0.0) * side; };
        // Displaced corners in the order top-left, top-right, bottom-right, bottom-left.
        const double xs[4] = {shift(u[0], a_side), a_side - shift(u[2], a_side), a_side - shift(u[4], a_side),
                              shift(u[6], a_side)};
        const double ys[4] = {shift(u[1], b_side), shift(u[3], b_side), b_side - shift(u[5], b_side),
                              b_side - shift(u[7], b_side)};
        const double dst_x[4] = {0.0, a_side, a_side, 0.0};
        const double dst_y[4] = {0.0, 0.0, b_side, b_side};
        double system[8][9];
        for (int c = 0; c < 4; ++c) {
            const double x = xs[c], y = ys[c], tx = dst_x[c], ty = dst_y[c];
            double* row_x = system[2 * c];
            double* row_y = system[2 * c + 1];
            // Each corner gives two linear equations from tx = (h0 x + h1 y + h2) / (h6 x + h7 y +
            // 1), and likewise ty with h3 to h5. Both are multiplied out, with tx or ty in the
            // right-hand column.
            const double ex[9] = {x, y, 1.0, 0.0, 0.0, 0.0, x * -tx, y * -tx, tx};
            const double ey[9] = {0.0, 0.0, 0.0, x, y, 1.0, x * -ty, y * -ty, ty};
            std::copy(ex, ex + 9, row_x);
            std::copy(ey, ey + 9, row_y);
        }
        if (!solve_homography(system)) continue;
        std::array<float, 9> matrix{};
        bool finite = true;
        for (int i = 0; i < 8; ++i) {
            matrix[i] = static_cast<float>(system[i][8]);
            if (!std::isfinite(matrix[i])) finite = false;
        }
        if (!finite) continue;
        matrix[8] = 1.0f;
        return matrix;
    }
    return identity;
}

Result<std::vector<float>> sample_grid_map(std::uint64_t length, std::uint64_t num_steps, FloatRange distort_limit,
                                           PipelineRng& rng) {
    std::vector<float> map;
    if (!try_resize(map, length)) return CoreError::internal("grid map allocation failed");
    if (length <= 1) return map;  // a single index maps onto itself
    // Segments are capped at length - 1.
    const std::uint64_t steps = std::min(num_steps, length - 1);
    // A zero step count never passes compile; it keeps the identity instead of dividing by zero.
    if ((distort_limit.low == 0.0f && distort_limit.high == 0.0f) || steps == 0) {
        for (std::uint64_t i = 0; i < length; ++i) map[i] = static_cast<float>(i);
        return map;
    }
    std::vector<float> control;
    if (!try_resize(control, steps + 1)) return CoreError::internal("grid control allocation failed");
    control[0] = 0.0f;
    // Control points are running sums of 1 + d, so each segment's width is its sampled distortion
    // plus one; each step costs one draw.
    for (std::uint64_t i = 1; i <= steps; ++i) {
        const float d = sample_uniform(distort_limit, rng);
        control[i] = (d + 1.0f) + control[i - 1];
    }
    const float total = control[steps];
    const float last = static_cast<float>(length - 1);
    const float steps_f = static_cast<float>(steps);
    // Each index maps to a fractional control position h, is interpolated within its segment and
    // is rescaled by total so the map spans 0 to last. With length 5, steps 2 and draws 0.5 and
    // -0.5, the control points are 0, 1.5 and 2, and indices 0 to 4 map to 0, 1.5, 3, 3.5 and 4.
    for (std::uint64_t i = 0; i < length; ++i) {
        const float h = (steps_f * static_cast<float>(i)) / last;
        // min keeps the last index, where h equals steps, inside the final segment.
        const std::uint64_t j = std::min<std::uint64_t>(steps - 1, static_cast<std::uint64_t>(std::floor(h)));
        const float start = control[j];
        const float offset = (h - static_cast<float>(j)) * (control[j + 1] - start);
        map[i] = ((start + offset) / total) * last;
    }
    // Pins the last entry exactly to last, whatever rounding the division left.
    map[length - 1] = last;
    return map;
}

Result<std::vector<SampledTransform>> sample_transforms(const std::vector<TransformPlan>& plans, std::uint64_t height,
                                                        std::uint64_t width, std::uint64_t seed) {
    std::vector<SampledTransform> out;
    if (!try_reserve(out, plans.size())) return CoreError::internal("sampled plan allocation failed");
    PipelineRng rng(seed);
    Sampler sampler(rng, height, width);
    for (const TransformPlan& plan : plans) {
        // A skipped plan records Skip so positions stay aligned with plans, and it leaves the size
        // unchanged.
        if (!applies(plan_probability(plan), rng)) {
            out.emplace_back(sampled::Skip{});
            continue;
        }
        auto sample = std::visit(sampler, plan);
        if (!sample) return sample.take_error();
        sampler.advance(sample.value());
        out.push_back(sample.take());
    }
    return out;
}

}  // namespace augment
