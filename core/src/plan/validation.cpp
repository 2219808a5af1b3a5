/*
 * Validates one TransformSpec and converts it to a TransformPlan. The spec's active variant is
 * dispatched to a per-type check overload, which applies its rules in a fixed order and returns
 * the first failure as CoreError::invalid. The shared rules (probability, dimensions, ranges,
 * value counts, pad axes) are exported, while anonymous-namespace helpers build labelled messages
 * and turn variable-length lists into fixed triples. Conversions run only after the matching count
 * rule has passed, so their unchecked indexing stays in bounds. GaussianBlur also builds, or
 * trial-builds, its quantized kernel here.
 */
#include "validation.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "gaussian_kernel.hpp"

namespace augment {

namespace {

// Rejecting any side above this cap guarantees both sides fit in 32 bits, so their product cannot
// overflow 64 bits.
constexpr std::uint64_t kBackendDimensionLimit = 4294967295ULL;       // largest u32
// This is the largest pixel count whose three-channel byte count still fits in uint64_t. For
// example, 4294967295 x 4294967295 is about 1.8e19 pixels and is rejected.
constexpr std::uint64_t kMaxPixelCount = 6148914691236517205ULL;     // largest u64 / 3

// The label and tail are concatenated into one message. For example, label "ColorJitter
// brightness" with tail " must be an ordered finite non-negative range" gives the full sentence;
// the reserve call means the string allocates at most once.
CoreError invalid(std::string_view label, std::string_view tail) {
    std::string text;
    text.reserve(label.size() + tail.size());
    text.append(label).append(tail);
    return CoreError::invalid(std::move(text));
}

// isfinite is needed because +inf would otherwise pass v > 0 or v >= 0; NaN fails both parts.
bool finite_positive(float v) { return std::isfinite(v) && v > 0.0f; }
bool finite_non_negative(float v) { return std::isfinite(v) && v >= 0.0f; }

// Fill length must be 1 or 3. Each caller runs this before to_rgb, which indexes the list without
// checking its size.
Status fill_value_list(const std::vector<std::uint8_t>& fill) { return validate_value_count("fill", fill.size()); }

// Converts after the value-list rule has passed; the length is known to be 1 or 3.
Rgb to_rgb(const std::vector<std::uint8_t>& fill) {
    return fill.size() == 3 ? Rgb{fill[0], fill[1], fill[2]} : Rgb{fill[0], fill[0], fill[0]};
}

// Like to_rgb, this relies on a passed count check. For example, {0.5} becomes {0.5, 0.5, 0.5}.
std::array<float, 3> to_triple(const std::vector<float>& values) {
    return values.size() == 3 ? std::array<float, 3>{values[0], values[1], values[2]}
                              : std::array<float, 3>{values[0], values[0], values[0]};
}

Result<TransformPlan> check(spec::Resize s) {
    AUGMENT_TRY(validate_dimensions(s.height, s.width));
    AUGMENT_TRY(validate_probability(s.p));
    return TransformPlan(std::in_place_type<plan::Resize>, s);
}

Result<TransformPlan> check(spec::LongestMaxSize s) {
    // With only one side to check, this repeats the zero and backend-cap parts of
    // validate_dimensions with the same messages, but has no pixel-count check.
    if (s.max_size == 0) return CoreError::invalid("dimensions must be positive");
    if (s.max_size > kBackendDimensionLimit) return CoreError::invalid("dimensions exceed the native backend limit");
    AUGMENT_TRY(validate_probability(s.p));
    return TransformPlan(std::in_place_type<plan::LongestMaxSize>, s);
}

Result<TransformPlan> check(spec::RandomCrop s) {
    AUGMENT_TRY(validate_dimensions(s.height, s.width));
    AUGMENT_TRY(validate_probability(s.p));
    return TransformPlan(std::in_place_type<plan::RandomCrop>, s);
}

Result<TransformPlan> check(spec::RandomResizedCrop s) {
    AUGMENT_TRY(validate_dimensions(s.height, s.width));
    // scale must lie in (0, 1], while ratio only needs to be positive and ordered, so it may
    // exceed 1.
    AUGMENT_TRY(validate_positive_range("scale", s.scale, true));
    AUGMENT_TRY(validate_positive_range("ratio", s.ratio, false));
    AUGMENT_TRY(validate_probability(s.p));
    return TransformPlan(std::in_place_type<plan::RandomResizedCrop>, s);
}

Result<TransformPlan> check(spec::HorizontalFlip s) {
    AUGMENT_TRY(validate_probability(s.p));
    return TransformPlan(std::in_place_type<plan::HorizontalFlip>, s);
}

Result<TransformPlan> check(spec::VerticalFlip s) {
    AUGMENT_TRY(validate_probability(s.p));
    return TransformPlan(std::in_place_type<plan::VerticalFlip>, s);
}

Result<TransformPlan> check(spec::CenterCrop s) {
    AUGMENT_TRY(validate_dimensions(s.height, s.width));
    AUGMENT_TRY(validate_probability(s.p));
    return TransformPlan(std::in_place_type<plan::CenterCrop>, s);
}

// Checks run height axis, width axis, probability, then fill. A spec with both a bad probability
// and a bad fill therefore reports the probability.
Result<TransformPlan> check(spec::PadIfNeeded s) {
    AUGMENT_TRY(validate_pad_axis("height", s.min_height, s.pad_height_divisor));
    AUGMENT_TRY(validate_pad_axis("width", s.min_width, s.pad_width_divisor));
    AUGMENT_TRY(validate_probability(s.p));
    AUGMENT_TRY(fill_value_list(s.fill));
    return TransformPlan(std::in_place_type<plan::PadIfNeeded>,
                         plan::PadIfNeeded{s.min_height, s.min_width, s.pad_height_divisor, s.pad_width_divisor,
                                           s.position, s.border_mode, to_rgb(s.fill), s.p});
}

// The unit decides which member is checked, and the other member is ignored. A fraction size such
// as {0.1, 0.3} must be positive and at most 1; a pixel size such as {8, 16} must start at 1.
Status check_dropout_size(std::string_view label, const DropoutSize& size) {
    if (size.unit == DropoutSize::Unit::Fraction) return validate_positive_range(label, size.fraction, true);
    return validate_count_range(label, size.pixels);
}

Result<TransformPlan> check(spec::CoarseDropout s) {
    AUGMENT_TRY(validate_count_range("CoarseDropout num_holes_range", s.num_holes_range));
    AUGMENT_TRY(check_dropout_size("CoarseDropout hole_height_range", s.hole_height_range));
    AUGMENT_TRY(check_dropout_size("CoarseDropout hole_width_range", s.hole_width_range));
    AUGMENT_TRY(validate_probability(s.p));
    AUGMENT_TRY(fill_value_list(s.fill));
    return TransformPlan(std::in_place_type<plan::CoarseDropout>,
                         plan::CoarseDropout{s.num_holes_range, s.hole_height_range, s.hole_width_range,
                                             to_rgb(s.fill), s.p});
}

Result<TransformPlan> check(spec::ColorJitter s) {
    AUGMENT_TRY(validate_non_negative_range("ColorJitter brightness", s.brightness));
    AUGMENT_TRY(validate_non_negative_range("ColorJitter contrast", s.contrast));
    AUGMENT_TRY(validate_non_negative_range("ColorJitter saturation", s.saturation));
    // Hue is the only ColorJitter range allowed to go negative. For example, {-0.1, 0.2} passes,
    // {-0.6, 0} fails the lower bound, and NaN fails isfinite.
    const bool hue_ok = std::isfinite(s.hue.low) && std::isfinite(s.hue.high) && s.hue.low >= -0.5f &&
                        s.hue.high <= 0.5f && s.hue.low <= s.hue.high;
    if (!hue_ok) return CoreError::invalid("ColorJitter hue must be an ordered finite range in [-0.5, 0.5]");
    AUGMENT_TRY(validate_probability(s.p));
    return TransformPlan(std::in_place_type<plan::ColorJitter>, s);
}

// No sign constraint is applied, so negative rotation angles are accepted.
bool finite_ordered(FloatRange r) { return std::isfinite(r.low) && std::isfinite(r.high) && r.low <= r.high; }

Result<TransformPlan> check(spec::Affine s) {
    if (!finite_ordered(s.degrees)) return CoreError::invalid("Affine degrees must be a finite ordered range");
    // The bounds are inclusive, so 0 and 1 pass; NaN fails through isfinite.
    for (float t : s.translate) {
        if (!(std::isfinite(t) && t >= 0.0f && t <= 1.0f)) {
            return CoreError::invalid("Affine translate values must be finite and in [0, 1]");
        }
    }
    if (!(finite_positive(s.scale.low) && finite_positive(s.scale.high) && s.scale.low <= s.scale.high)) {
        return CoreError::invalid("Affine scale must be a finite ordered positive range");
    }
    // Each end must satisfy |x| < 90, so exactly 90 or -90 is rejected, and each range must be
    // ordered.
    for (const FloatRange& shear : s.shear) {
        const bool ok = std::isfinite(shear.low) && std::isfinite(shear.high) && std::fabs(shear.low) < 90.0f &&
                        std::fabs(shear.high) < 90.0f && shear.low <= shear.high;
        if (!ok) return CoreError::invalid("Affine shear must contain finite ordered ranges within (-90, 90)");
    }
    AUGMENT_TRY(validate_probability(s.p));
    // Does in one step what fill_value_list plus to_rgb do elsewhere, with the same rule and the
    // same message for lengths other than 1 and 3.
    auto fill = expand_channels(s.fill);
    if (!fill.ok()) return fill.take_error();
    return TransformPlan(std::in_place_type<plan::Affine>,
                         plan::Affine{s.degrees, s.translate, s.scale, s.shear, s.interpolation, s.border_mode,
                                      fill.value(), s.p});
}

Result<TransformPlan> check(spec::RandomRotation s) {
    if (!finite_ordered(s.degrees)) return CoreError::invalid("RandomRotation degrees must be a finite ordered range");
    AUGMENT_TRY(validate_probability(s.p));
    AUGMENT_TRY(fill_value_list(s.fill));
    return TransformPlan(std::in_place_type<plan::RandomRotation>,
                         plan::RandomRotation{s.degrees, s.interpolation, s.border_mode, to_rgb(s.fill), s.p});
}

Result<TransformPlan> check(spec::GaussianNoise s) {
    AUGMENT_TRY(validate_finite_range("GaussianNoise mean", s.mean));
    AUGMENT_TRY(validate_non_negative_range("GaussianNoise std", s.std));
    AUGMENT_TRY(validate_probability(s.p));
    return TransformPlan(std::in_place_type<plan::GaussianNoise>, s);
}

Result<TransformPlan> check(spec::Sharpen s) {
    AUGMENT_TRY(validate_non_negative_range("Sharpen alpha", s.alpha));
    // The non-negative check has already rejected NaN and low > high, so bounding high alone keeps
    // both ends in [0, 1].
    if (!(s.alpha.high <= 1.0f)) return CoreError::invalid("Sharpen alpha values must be in [0, 1]");
    AUGMENT_TRY(validate_non_negative_range("Sharpen lightness", s.lightness));
    AUGMENT_TRY(validate_probability(s.p));
    return TransformPlan(std::in_place_type<plan::Sharpen>, s);
}

Result<TransformPlan> check(spec::Perspective s) {
    AUGMENT_TRY(validate_non_negative_range("Perspective scale", s.scale));
    // With low <= high already proven, high < 0.5 puts both ends in [0, 0.5).
    if (!(s.scale.high < 0.5f)) return CoreError::invalid("Perspective scale values must be in [0, 0.5)");
    AUGMENT_TRY(validate_probability(s.p));
    AUGMENT_TRY(fill_value_list(s.fill));
    return TransformPlan(std::in_place_type<plan::Perspective>,
                         plan::Perspective{s.scale, s.interpolation, s.border_mode, to_rgb(s.fill), s.p});
}

Result<TransformPlan> check(spec::GridDistortion s) {
    if (s.num_steps == 0) return CoreError::invalid("GridDistortion num_steps must be positive");
    AUGMENT_TRY(validate_finite_range("GridDistortion distort_limit", s.distort_limit));
    // The comparisons are strict, so distort_limit {-1, 0.5} fails while {-0.99, 0.5} passes.
    if (!(s.distort_limit.low > -1.0f && s.distort_limit.high < 1.0f)) {
        return CoreError::invalid("GridDistortion distort_limit values must be within (-1, 1)");
    }
    AUGMENT_TRY(validate_probability(s.p));
    AUGMENT_TRY(fill_value_list(s.fill));
    return TransformPlan(std::in_place_type<plan::GridDistortion>,
                         plan::GridDistortion{s.num_steps, s.distort_limit, s.interpolation, s.border_mode,
                                              to_rgb(s.fill), s.p});
}

Result<TransformPlan> check(spec::GaussianBlur s) {
    AUGMENT_TRY(validate_probability(s.p));
    AUGMENT_TRY(validate_positive_range("GaussianBlur sigma", s.sigma, false));
    // The kernel stays empty unless sigma has equal ends. For example, {1.5, 1.5} stores the taps
    // for kernel_size and 1.5, while {0.5, 2.0} stores none.
    std::optional<std::vector<std::uint16_t>> kernel;
    if (s.sigma.low == s.sigma.high) {
        auto built = make_gaussian_kernel(s.kernel_size, s.sigma.low);
        if (!built.ok()) return built.take_error();
        kernel = built.take();
    } else {
        // Both ends must quantize; the per-call kernel is built from the sampled sigma.
        AUGMENT_TRY(make_gaussian_kernel(s.kernel_size, s.sigma.low));
        AUGMENT_TRY(make_gaussian_kernel(s.kernel_size, s.sigma.high));
    }
    return TransformPlan(std::in_place_type<plan::GaussianBlur>,
                         plan::GaussianBlur{s.kernel_size, s.sigma, std::move(kernel), s.p});
}

Result<TransformPlan> check(spec::Grayscale s) {
    AUGMENT_TRY(validate_probability(s.p));
    return TransformPlan(std::in_place_type<plan::Grayscale>, s);
}

Result<TransformPlan> check(spec::Invert s) {
    AUGMENT_TRY(validate_probability(s.p));
    return TransformPlan(std::in_place_type<plan::Invert>, s);
}

Result<TransformPlan> check(spec::Solarize s) {
    AUGMENT_TRY(validate_probability(s.p));
    return TransformPlan(std::in_place_type<plan::Solarize>, s);
}

Result<TransformPlan> check(spec::Posterize s) {
    // bits is checked before the probability, so when both are invalid the bits message is
    // returned.
    if (s.bits < 1 || s.bits > 8) return CoreError::invalid("Posterize bits must be in [1, 8]");
    AUGMENT_TRY(validate_probability(s.p));
    return TransformPlan(std::in_place_type<plan::Posterize>, s);
}

Result<TransformPlan> check(spec::Normalize s) {
    // All values fold into one flag, so any bad value yields the single combined message. An empty
    // mean or std passes these loops and is rejected by the count checks below, before to_triple
    // runs.
    bool ok = finite_positive(s.max_pixel_value);
    for (float m : s.mean) ok = ok && std::isfinite(m);
    for (float d : s.std) ok = ok && finite_positive(d);
    if (!ok) {
        return CoreError::invalid("Normalize mean must be finite; std and max_pixel_value must be finite and positive");
    }
    AUGMENT_TRY(validate_probability(s.p));
    AUGMENT_TRY(validate_value_count("mean", s.mean.size()));
    AUGMENT_TRY(validate_value_count("std", s.std.size()));
    return TransformPlan(std::in_place_type<plan::Normalize>,
                         plan::Normalize{to_triple(s.mean), to_triple(s.std), s.max_pixel_value, s.p});
}

}  // namespace

// Both ends are inclusive, so 0 and 1 pass; NaN fails through isfinite.
Status validate_probability(float p) {
    if (std::isfinite(p) && p >= 0.0f && p <= 1.0f) return ok_status();
    return CoreError::invalid("probability must be in [0, 1]");
}

// The checks run in the order zero, 32-bit cap, then pixel count. For example, 4294967295 x
// 4294967295 passes the first two and fails the count.
Status validate_dimensions(std::uint64_t height, std::uint64_t width) {
    if (height == 0 || width == 0) return CoreError::invalid("dimensions must be positive");
    if (height > kBackendDimensionLimit || width > kBackendDimensionLimit) {
        return CoreError::invalid("dimensions exceed the native backend limit");
    }
    // Both sides fit in 32 bits here, so the product cannot wrap.
    if (height * width > kMaxPixelCount) return CoreError::invalid("image dimensions overflow");
    return ok_status();
}

// at_most_one adds an inclusive upper bound of 1 on top of the positive, ordered rule, and the
// message tail names whichever rule applied.
Status validate_positive_range(std::string_view label, FloatRange range, bool at_most_one) {
    const bool ok = finite_positive(range.low) && finite_positive(range.high) && range.low <= range.high &&
                    (!at_most_one || range.high <= 1.0f);
    if (ok) return ok_status();
    return invalid(label, at_most_one ? " must be an ordered finite positive range at most 1"
                                      : " must be an ordered finite positive range");
}

// A two-value or empty span is rejected rather than padded.
Result<Rgb> expand_channels(std::span<const std::uint8_t> values) {
    if (values.size() == 3) return Rgb{values[0], values[1], values[2]};
    if (values.size() == 1) return Rgb{values[0], values[0], values[0]};
    return CoreError::invalid("fill requires one or three values");
}

Status validate_non_negative_range(std::string_view label, FloatRange range) {
    if (finite_non_negative(range.low) && finite_non_negative(range.high) && range.low <= range.high) {
        return ok_status();
    }
    return invalid(label, " must be an ordered finite non-negative range");
}

Status validate_finite_range(std::string_view label, FloatRange range) {
    if (finite_ordered(range)) return ok_status();
    return invalid(label, " must be an ordered finite range");
}

// low must be at least 1 and low <= high; there is no upper bound. For example, {0, 3} fails and
// {2, 2} passes.
Status validate_count_range(std::string_view label, CountRange range) {
    if (range.low >= 1 && range.low <= range.high) return ok_status();
    return invalid(label, " must be an ordered positive range");
}

Status validate_value_count(std::string_view label, std::size_t count) {
    if (count == 1 || count == 3) return ok_status();
    return invalid(label, " requires one or three values");
}

Status validate_pad_axis(std::string_view axis, std::optional<std::uint64_t> minimum,
                         std::optional<std::uint64_t> divisor) {
    // given refers to whichever of the two is set, preferring minimum. The short-circuit reads
    // *given only when exactly one is set, so it is never empty there. For example, minimum 32
    // with no divisor passes, while both set, neither set, or a zero value fail.
    const std::optional<std::uint64_t>& given = minimum ? minimum : divisor;
    if (minimum.has_value() != divisor.has_value() && *given > 0) return ok_status();
    std::string text = "PadIfNeeded ";
    text.append(axis).append(" requires exactly one positive minimum or divisor");
    return CoreError::invalid(std::move(text));
}

// Moves the spec into the visitor, where overload resolution picks the check taking the active
// alternative's type, so every TransformSpec alternative needs a matching check overload.
Result<TransformPlan> compile_one(TransformSpec spec) {
    return std::visit([](auto&& s) { return check(std::move(s)); }, std::move(spec));
}

}  // namespace augment
