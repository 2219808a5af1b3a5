/*
 * Builds the policy list of each transform by pairing its configured parameters, formatted through
 * explain_format, with fixed words that name behaviours the transform always uses. One policies_of
 * overload exists per plan alternative, and transform_policies chooses the overload with
 * std::visit on the TransformPlan variant. Each overload fills a PolicyList through chained add
 * calls, so the order of the calls is the order of the entries in the explanation. Every list is
 * moved out at the end.
 */
#include "transform_policies.hpp"

#include <utility>

#include "policy_format.hpp"

namespace augment {

namespace {

namespace fmt = explain_format;

// Accumulator whose add returns itself so that the entries of one transform can be written as a
// single chain.
struct PolicyList {
    std::vector<PolicyExplanation> items;

    // String literal values convert implicitly to std::string here, and the value is moved into
    // the entry, so no copy is kept in the list.
    PolicyList& add(const char* name, std::string value) {
        items.push_back(PolicyExplanation{name, std::move(value)});
        return *this;
    }
};

// A Resize to 224 high and 256 wide reads "224x256"; with nearest sampling the antialias entry
// reads "ignored".
std::vector<PolicyExplanation> policies_of(const plan::Resize& t) {
    PolicyList list;
    list.add("size", fmt::size(t.height, t.width))
        .add("interpolation", fmt::interpolation(t.interpolation))
        .add("antialias", fmt::antialias(t.interpolation, t.antialias));
    return std::move(list.items);
}

std::vector<PolicyExplanation> policies_of(const plan::LongestMaxSize& t) {
    PolicyList list;
    // Only max-size, interpolation and antialias come from the transform; the rounding and
    // upscaling words are fixed.
    list.add("max-size", fmt::integer(t.max_size))
        .add("rounding", "nearest-half-up")
        .add("upscaling", "enabled")
        .add("interpolation", fmt::interpolation(t.interpolation))
        .add("antialias", fmt::antialias(t.interpolation, t.antialias));
    return std::move(list.items);
}

std::vector<PolicyExplanation> policies_of(const plan::RandomCrop& t) {
    PolicyList list;
    list.add("size", fmt::size(t.height, t.width)).add("origin", "uniform-inclusive");
    return std::move(list.items);
}

std::vector<PolicyExplanation> policies_of(const plan::RandomResizedCrop& t) {
    PolicyList list;
    // Scale and ratio are configured ranges, whereas the attempt count "10" and the fallback word
    // are fixed texts that do not read the transform.
    list.add("size", fmt::size(t.height, t.width))
        .add("scale", fmt::range(t.scale))
        .add("ratio", fmt::range(t.ratio))
        .add("sampling-attempts", "10")
        .add("fallback", "centered-ratio-clamp")
        .add("interpolation", fmt::interpolation(t.interpolation))
        .add("antialias", fmt::antialias(t.interpolation, t.antialias));
    return std::move(list.items);
}

std::vector<PolicyExplanation> policies_of(const plan::CenterCrop& t) {
    PolicyList list;
    // The odd-remainder word is fixed: it states the side that takes the extra pixel when the
    // leftover size is odd.
    list.add("size", fmt::size(t.height, t.width)).add("odd-remainder", "bottom-right");
    return std::move(list.items);
}

std::vector<PolicyExplanation> policies_of(const plan::PadIfNeeded& t) {
    PolicyList list;
    // Each axis is rendered by pad_axis, so an axis with both a minimum and a divisor set, or with
    // neither, shows "invalid".
    list.add("height", fmt::pad_axis(t.min_height, t.pad_height_divisor))
        .add("width", fmt::pad_axis(t.min_width, t.pad_width_divisor))
        .add("position", fmt::pad_position(t.position))
        .add("border", fmt::border(t.border_mode))
        .add("fill", fmt::fill(t.fill));
    return std::move(list.items);
}

std::vector<PolicyExplanation> policies_of(const plan::CoarseDropout& t) {
    PolicyList list;
    // Hole height and width each read either as a fraction range or as a pixel range, depending on
    // the unit of that range.
    list.add("holes", fmt::count_range(t.num_holes_range))
        .add("hole-height", fmt::dropout_size(t.hole_height_range))
        .add("hole-width", fmt::dropout_size(t.hole_width_range))
        .add("size-rounding", "floor-clamped-to-at-least-one")
        .add("origin", "uniform-inclusive")
        .add("overlap", "allowed")
        .add("fill", fmt::fill(t.fill));
    return std::move(list.items);
}

std::vector<PolicyExplanation> policies_of(const plan::ColorJitter& t) {
    PolicyList list;
    list.add("brightness", fmt::range(t.brightness))
        .add("contrast", fmt::range(t.contrast))
        .add("saturation", fmt::range(t.saturation))
        .add("hue", fmt::range(t.hue))
        .add("order", "uniform-random-permutation");
    return std::move(list.items);
}

std::vector<PolicyExplanation> policies_of(const plan::Affine& t) {
    // Each translate entry v becomes a symmetric range, so {0.1, 0.2} reads
    // "[-0.1,0.1]x[-0.2,0.2]"; the first axis has no "x" prefix because the string is still empty
    // at that point.
    const std::string tx = fmt::f32(t.translate[0]);
    const std::string ty = fmt::f32(t.translate[1]);
    std::string translate;
    for (const std::string* axis : {&tx, &ty}) {
        translate.append(translate.empty() ? "[-" : "x[-").append(*axis).append(",").append(*axis).append("]");
    }
    // Both shear axes are ranges, joined with "x", e.g. "[-5,5]x[0,0]".
    std::string shear = fmt::range(t.shear[0]);
    shear.append("x").append(fmt::range(t.shear[1]));
    PolicyList list;
    list.add("degrees", fmt::range(t.degrees))
        .add("translate-fraction", std::move(translate))
        .add("scale", fmt::range(t.scale))
        .add("shear-degrees", std::move(shear))
        .add("interpolation", fmt::interpolation(t.interpolation))
        .add("border", fmt::border(t.border_mode))
        .add("fill", fmt::fill(t.fill));
    return std::move(list.items);
}

std::vector<PolicyExplanation> policies_of(const plan::RandomRotation& t) {
    PolicyList list;
    // The kernel entry records that rotation runs on the Affine warp.
    list.add("degrees", fmt::range(t.degrees))
        .add("interpolation", fmt::interpolation(t.interpolation))
        .add("border", fmt::border(t.border_mode))
        .add("fill", fmt::fill(t.fill))
        .add("kernel", "Affine");
    return std::move(list.items);
}

std::vector<PolicyExplanation> policies_of(const plan::GaussianNoise& t) {
    PolicyList list;
    // The identifier is a string_view, which does not convert implicitly to std::string, so it is
    // copied explicitly; per_channel alone selects between the two channel words.
    list.add("mean-uint8", fmt::range(t.mean))
        .add("std-uint8", fmt::range(t.std))
        .add("distribution", std::string(kNormalSamplerIdentifier))
        .add("channels", t.per_channel ? "independent-rgb" : "shared-rgb")
        .add("rounding", "nearest-then-saturate-uint8");
    return std::move(list.items);
}

std::vector<PolicyExplanation> policies_of(const plan::Sharpen& t) {
    PolicyList list;
    // Sharpen's kernel shape, border and rounding are fixed words; only alpha and lightness are
    // configured.
    list.add("alpha", fmt::range(t.alpha))
        .add("lightness", fmt::range(t.lightness))
        .add("kernel", "cross-3x3-sum-one")
        .add("border", "reflect101")
        .add("rounding", "nearest-then-saturate-uint8");
    return std::move(list.items);
}

std::vector<PolicyExplanation> policies_of(const plan::Perspective& t) {
    PolicyList list;
    // Only the scale range, interpolation, border and fill are configured; the displacement, retry
    // and sampler words are fixed.
    list.add("scale", fmt::range(t.scale))
        .add("corner-displacement", "inward-bounded-fraction")
        .add("degenerate-attempts", "10-then-identity")
        .add("interpolation", fmt::interpolation(t.interpolation))
        .add("border", fmt::border(t.border_mode))
        .add("fill", fmt::fill(t.fill))
        .add("sampler", "shared-inverse-q8");
    return std::move(list.items);
}

std::vector<PolicyExplanation> policies_of(const plan::GridDistortion& t) {
    PolicyList list;
    // The step count is shown as configured; the small-axis word states that a side too short for
    // it gets fewer steps.
    list.add("steps", fmt::integer(t.num_steps))
        .add("distort-limit", fmt::range(t.distort_limit))
        .add("maps", "positive-monotonic-anchored")
        .add("small-axis", "reduce-steps-to-axis-minus-one")
        .add("interpolation", fmt::interpolation(t.interpolation))
        .add("border", fmt::border(t.border_mode))
        .add("fill", fmt::fill(t.fill))
        .add("sampler", "shared-inverse-q8");
    return std::move(list.items);
}

std::vector<PolicyExplanation> policies_of(const plan::GaussianBlur& t) {
    PolicyList list;
    list.add("kernel-size", fmt::integer(t.kernel_size))
        .add("sigma", fmt::range(t.sigma))
        .add("border", "reflect101");
    return std::move(list.items);
}

std::vector<PolicyExplanation> policies_of(const plan::Grayscale&) {
    PolicyList list;
    // Grayscale has no parameters, so both entries are fixed words.
    list.add("coefficients", "bt601-q8").add("channels", "replicate-rgb");
    return std::move(list.items);
}

std::vector<PolicyExplanation> policies_of(const plan::Solarize& t) {
    PolicyList list;
    // The comparison word states that a value equal to the threshold is also inverted.
    list.add("threshold", fmt::integer(t.threshold)).add("comparison", "at-or-above");
    return std::move(list.items);
}

std::vector<PolicyExplanation> policies_of(const plan::Posterize& t) {
    PolicyList list;
    list.add("bits", fmt::integer(t.bits));
    return std::move(list.items);
}

std::vector<PolicyExplanation> policies_of(const plan::Normalize& t) {
    PolicyList list;
    list.add("max-pixel-value", fmt::f32(t.max_pixel_value));
    return std::move(list.items);
}

// Flips and Invert have no parameters and no choices worth naming.
std::vector<PolicyExplanation> policies_of(const plan::HorizontalFlip&) { return {}; }
// Flips and Invert return empty lists, so their steps show no policies.
std::vector<PolicyExplanation> policies_of(const plan::VerticalFlip&) { return {}; }
std::vector<PolicyExplanation> policies_of(const plan::Invert&) { return {}; }

}  // namespace

std::vector<PolicyExplanation> transform_policies(const TransformPlan& plan) {
    // The generic lambda calls policies_of for whichever alternative the plan holds, so a new
    // alternative compiles only once some policies_of overload accepts it.
    return std::visit([](const auto& t) { return policies_of(t); }, plan);
}

}  // namespace augment
