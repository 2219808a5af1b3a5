/*
 * Turns one transform declaration dictionary into an augment::TransformSpec. parse_spec reads
 * "type" and the optional probability "p", then finds the transform's tag by its position in
 * kTransformNames. parse_keys then reads that transform's keys in a fixed order through the small
 * readers above it. Each reader returns false with a Python exception set, and the && chains stop
 * at the first failure, so the first bad key in reading order is the one reported. Keys a
 * transform does not read are never inspected.
 */
#include "transform_parsing.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "conversions.hpp"
#include "errors.hpp"

namespace osterbrook {

namespace {

namespace spec = augment::spec;

// A required key converted by `convert`; false with an exception set on failure.
template <class T>
bool read(PyObject* dict, const char* key, T& out, bool (*convert)(PyObject*, T&)) {
    // Fails if required_field yields nothing or convert rejects the value; convert runs only on a
    // present value.
    PyRef value = required_field(dict, key);
    return value && convert(value.get(), out);
}

// A required key that must be present but may hold None.
bool read_optional_u64(PyObject* dict, const char* key, std::optional<std::uint64_t>& out) {
    // Unlike the optional keys in target parsing, the key itself must be present; only its value
    // may be None, which leaves out empty.
    PyRef value = required_field(dict, key);
    if (!value) return false;
    if (value.get() == Py_None) {
        out.reset();
        return true;
    }
    std::uint64_t converted = 0;
    if (!to_u64(value.get(), converted)) return false;
    out = converted;
    return true;
}

// Scans the table in order for an exact match to the string; any other text raises the given
// message, which lists the accepted names.
template <class Enum, std::size_t N>
bool read_enum(PyObject* dict, const char* key, Enum& out,
               const std::array<std::pair<std::string_view, Enum>, N>& choices, const char* message) {
    std::string text;
    if (!read(dict, key, text, to_string)) return false;
    for (const auto& [name, value] : choices) {
        if (text == name) {
            out = value;
            return true;
        }
    }
    raise_value_error(message);
    return false;
}

// The array sizes (2, 2 and 6) must match the number of entries, and the error messages in the
// readers below list the same names by hand.
constexpr std::array<std::pair<std::string_view, augment::Interpolation>, 2> kInterpolations = {{
    {"nearest", augment::Interpolation::Nearest},
    {"bilinear", augment::Interpolation::Bilinear},
}};
constexpr std::array<std::pair<std::string_view, augment::BorderMode>, 2> kBorderModes = {{
    {"constant", augment::BorderMode::Constant},
    {"reflect101", augment::BorderMode::Reflect101},
}};
constexpr std::array<std::pair<std::string_view, augment::PadPosition>, 6> kPositions = {{
    {"center", augment::PadPosition::Center},
    {"top_left", augment::PadPosition::TopLeft},
    {"top_right", augment::PadPosition::TopRight},
    {"bottom_left", augment::PadPosition::BottomLeft},
    {"bottom_right", augment::PadPosition::BottomRight},
    {"random", augment::PadPosition::Random},
}};

bool read_interpolation(PyObject* dict, augment::Interpolation& out) {
    return read_enum(dict, "interpolation", out, kInterpolations, "interpolation must be 'nearest' or 'bilinear'");
}

bool read_border_mode(PyObject* dict, augment::BorderMode& out) {
    return read_enum(dict, "border_mode", out, kBorderModes, "border_mode must be 'constant' or 'reflect101'");
}

bool read_position(PyObject* dict, augment::PadPosition& out) {
    return read_enum(dict, "position", out, kPositions,
                     "position must be 'center', 'top_left', 'top_right', 'bottom_left', 'bottom_right', or 'random'");
}

// The unit key decides the form of its range key; an unknown unit leaves the range unread.
bool read_dropout_size(PyObject* dict, const char* unit_key, const char* range_key, augment::DropoutSize& out) {
    // The unit is read and checked before the range, and it chooses the range's form: "pixels"
    // reads a count range into out.pixels, "fraction" a float range into out.fraction.
    std::string unit;
    if (!read(dict, unit_key, unit, to_string)) return false;
    if (unit == "pixels") {
        out.unit = augment::DropoutSize::Unit::Pixels;
        return read(dict, range_key, out.pixels, to_count_range);
    }
    if (unit == "fraction") {
        out.unit = augment::DropoutSize::Unit::Fraction;
        return read(dict, range_key, out.fraction, to_float_range);
    }
    raise_value_error(std::string(unit_key) + " must be 'fraction' or 'pixels'");
    return false;
}

// Geometric transforms share their trailing keys.
template <class Spec>
bool read_warp_tail(PyObject* dict, Spec& out) {
    // Reads interpolation, then border_mode, then fill as a list of bytes; used by Affine,
    // RandomRotation, Perspective and GridDistortion.
    return read_interpolation(dict, out.interpolation) && read_border_mode(dict, out.border_mode) &&
           read(dict, "fill", out.fill, to_u8_list);
}

using Parsed = std::optional<augment::TransformSpec>;

// On failure the partly filled spec is dropped, so no half-read transform escapes.
template <class Spec>
Parsed finish(bool ok, Spec&& spec) {
    if (!ok) return std::nullopt;
    return augment::TransformSpec(std::forward<Spec>(spec));
}

// tag is an index into kTransformNames found by parse_spec and is compared with the augment::k*
// constants. The probability p is stored on each spec before its keys are read.
Parsed parse_keys(std::size_t tag, PyObject* d, float p) {
    switch (tag) {
        case augment::kResize: {
            spec::Resize s;
            s.p = p;
            // With && short-circuiting, a missing "height" stops the chain before "width" is
            // looked up.
            const bool ok = read(d, "height", s.height, to_u64) && read(d, "width", s.width, to_u64) &&
                            read_interpolation(d, s.interpolation) && read(d, "antialias", s.antialias, to_bool);
            return finish(ok, std::move(s));
        }
        case augment::kLongestMaxSize: {
            spec::LongestMaxSize s;
            s.p = p;
            const bool ok = read(d, "max_size", s.max_size, to_u64) && read_interpolation(d, s.interpolation) &&
                            read(d, "antialias", s.antialias, to_bool);
            return finish(ok, std::move(s));
        }
        case augment::kRandomCrop: {
            spec::RandomCrop s;
            s.p = p;
            const bool ok = read(d, "height", s.height, to_u64) && read(d, "width", s.width, to_u64);
            return finish(ok, std::move(s));
        }
        case augment::kRandomResizedCrop: {
            spec::RandomResizedCrop s;
            s.p = p;
            const bool ok = read(d, "height", s.height, to_u64) && read(d, "width", s.width, to_u64) &&
                            read(d, "scale", s.scale, to_float_range) && read(d, "ratio", s.ratio, to_float_range) &&
                            read_interpolation(d, s.interpolation) && read(d, "antialias", s.antialias, to_bool);
            return finish(ok, std::move(s));
        }
        // Flips, Grayscale and Invert read no keys beyond type and p.
        case augment::kHorizontalFlip: {
            spec::HorizontalFlip s;
            s.p = p;
            return finish(true, std::move(s));
        }
        case augment::kVerticalFlip: {
            spec::VerticalFlip s;
            s.p = p;
            return finish(true, std::move(s));
        }
        case augment::kCenterCrop: {
            spec::CenterCrop s;
            s.p = p;
            const bool ok = read(d, "height", s.height, to_u64) && read(d, "width", s.width, to_u64);
            return finish(ok, std::move(s));
        }
        case augment::kPadIfNeeded: {
            spec::PadIfNeeded s;
            s.p = p;
            // All four size keys must be present, but each may be None.
            const bool ok = read_optional_u64(d, "min_height", s.min_height) &&
                            read_optional_u64(d, "min_width", s.min_width) &&
                            read_optional_u64(d, "pad_height_divisor", s.pad_height_divisor) &&
                            read_optional_u64(d, "pad_width_divisor", s.pad_width_divisor) &&
                            read_position(d, s.position) && read_border_mode(d, s.border_mode) &&
                            read(d, "fill", s.fill, to_u8_list);
            return finish(ok, std::move(s));
        }
        case augment::kCoarseDropout: {
            spec::CoarseDropout s;
            s.p = p;
            // Each hole dimension comes as a unit key plus a range key, read through
            // read_dropout_size.
            const bool ok = read(d, "num_holes_range", s.num_holes_range, to_count_range) &&
                            read_dropout_size(d, "hole_height_unit", "hole_height_range", s.hole_height_range) &&
                            read_dropout_size(d, "hole_width_unit", "hole_width_range", s.hole_width_range) &&
                            read(d, "fill", s.fill, to_u8_list);
            return finish(ok, std::move(s));
        }
        case augment::kColorJitter: {
            spec::ColorJitter s;
            s.p = p;
            const bool ok = read(d, "brightness", s.brightness, to_float_range) &&
                            read(d, "contrast", s.contrast, to_float_range) &&
                            read(d, "saturation", s.saturation, to_float_range) &&
                            read(d, "hue", s.hue, to_float_range);
            return finish(ok, std::move(s));
        }
        case augment::kAffine: {
            spec::Affine s;
            s.p = p;
            augment::FloatRange translate;
            bool ok = read(d, "degrees", s.degrees, to_float_range) && read(d, "translate", translate, to_float_range);
            // Copied even when reading failed; finish then discards s.
            s.translate = {translate.low, translate.high};
            ok = ok && read(d, "scale", s.scale, to_float_range);
            if (ok) {
                // Shear is looked up only if every earlier key succeeded, so no new lookup runs
                // while an exception is pending. to_range_pair fills both ends, s.shear[0] and
                // s.shear[1].
                PyRef shear = required_field(d, "shear");
                ok = shear && to_range_pair(shear.get(), s.shear[0], s.shear[1]);
            }
            ok = ok && read_warp_tail(d, s);
            return finish(ok, std::move(s));
        }
        case augment::kRandomRotation: {
            spec::RandomRotation s;
            s.p = p;
            const bool ok = read(d, "degrees", s.degrees, to_float_range) && read_warp_tail(d, s);
            return finish(ok, std::move(s));
        }
        case augment::kGaussianNoise: {
            spec::GaussianNoise s;
            s.p = p;
            const bool ok = read(d, "mean", s.mean, to_float_range) && read(d, "std", s.std, to_float_range) &&
                            read(d, "per_channel", s.per_channel, to_bool);
            return finish(ok, std::move(s));
        }
        case augment::kSharpen: {
            spec::Sharpen s;
            s.p = p;
            const bool ok =
                read(d, "alpha", s.alpha, to_float_range) && read(d, "lightness", s.lightness, to_float_range);
            return finish(ok, std::move(s));
        }
        case augment::kPerspective: {
            spec::Perspective s;
            s.p = p;
            const bool ok = read(d, "scale", s.scale, to_float_range) && read_warp_tail(d, s);
            return finish(ok, std::move(s));
        }
        case augment::kGridDistortion: {
            spec::GridDistortion s;
            s.p = p;
            // num_steps is read before distort_limit, then the shared tail.
            const bool ok = read(d, "num_steps", s.num_steps, to_u64) &&
                            read(d, "distort_limit", s.distort_limit, to_float_range) && read_warp_tail(d, s);
            return finish(ok, std::move(s));
        }
        case augment::kGaussianBlur: {
            spec::GaussianBlur s;
            s.p = p;
            // kernel_size is taken as any unsigned 64-bit value; this reader does not check that
            // it is odd or positive.
            const bool ok = read(d, "kernel_size", s.kernel_size, to_u64) && read(d, "sigma", s.sigma, to_float_range);
            return finish(ok, std::move(s));
        }
        case augment::kGrayscale: {
            spec::Grayscale s;
            s.p = p;
            return finish(true, std::move(s));
        }
        case augment::kInvert: {
            spec::Invert s;
            s.p = p;
            return finish(true, std::move(s));
        }
        case augment::kSolarize: {
            spec::Solarize s;
            s.p = p;
            // Solarize and Posterize each read a single byte-sized key.
            return finish(read(d, "threshold", s.threshold, to_u8), std::move(s));
        }
        case augment::kPosterize: {
            spec::Posterize s;
            s.p = p;
            return finish(read(d, "bits", s.bits, to_u8), std::move(s));
        }
        case augment::kNormalize: {
            spec::Normalize s;
            s.p = p;
            // mean and std are read as lists of floats; the reader does not compare their lengths
            // here.
            bool ok = read(d, "mean", s.mean, to_f32_list) && read(d, "std", s.std, to_f32_list);
            if (ok) {
                // Optional, looked up last; an explicit None is not the default.
                PyRef max_pixel_value = dict_lookup(d, "max_pixel_value");
                // A present key is converted, even if it holds None; a failed lookup fails the
                // parse; an absent key takes the default of 255.
                if (max_pixel_value) {
                    ok = to_f32(max_pixel_value.get(), s.max_pixel_value);
                } else if (PyErr_Occurred()) {
                    ok = false;
                } else {
                    s.max_pixel_value = 255.0f;
                }
            }
            return finish(ok, std::move(s));
        }
        default:
            break;
    }
    // Reached only for a name in kTransformNames whose index has no case above.
    raise_internal_fault("transform tag without a parser");
    return std::nullopt;
}

}  // namespace

std::optional<augment::TransformSpec> parse_spec(PyObject* dict) {
    std::string type;
    if (!read(dict, "type", type, to_string)) return std::nullopt;

    // The probability is read before the type is recognised, so a bad "p" wins
    // over an unknown type.
    float p = type == "HorizontalFlip" ? 0.5f : 1.0f;
    PyRef probability = dict_lookup(dict, "p");
    // A present "p" is converted by to_f32 with no range check here; an absent key keeps the
    // default.
    if (probability) {
        if (!to_f32(probability.get(), p)) return std::nullopt;
    } else if (PyErr_Occurred()) {
        return std::nullopt;
    }

    // Linear search; the matching position becomes the tag passed to parse_keys.
    for (std::size_t tag = 0; tag < augment::kTransformNames.size(); ++tag) {
        if (type == augment::kTransformNames[tag]) return parse_keys(tag, dict, p);
    }
    // The message repeats the unrecognised type text as given.
    raise_value_error("unknown transform type: " + type);
    return std::nullopt;
}

}  // namespace osterbrook
