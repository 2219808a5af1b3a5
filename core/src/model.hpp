// The records with which a caller describes a pipeline. Nothing here validates
// values: compile does that.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace augment {

// Each enumerator has an explicit value and the enums are one byte wide.
enum class Interpolation : std::uint8_t { Nearest = 0, Bilinear = 1 };
enum class BorderMode : std::uint8_t { Constant = 0, Reflect101 = 1 };
enum class PadPosition : std::uint8_t {
    Center = 0,
    TopLeft = 1,
    TopRight = 2,
    BottomLeft = 3,
    BottomRight = 4,
    Random = 5,
};
enum class ExecutionMode : std::uint8_t { Reference = 0, Compiled = 1, StagedFresh = 2, StagedReuse = 3 };

// Nothing here checks that low <= high; both ends default to zero.
struct FloatRange {
    float low = 0.0f;
    float high = 0.0f;
};

struct CountRange {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
};

// Rectangle side of CoarseDropout: a fraction of the current side, or pixels.
struct DropoutSize {
    // unit says whether the side is given as a fraction of the current side or in pixels; the
    // default is Pixels with a range of 0 to 0.
    enum class Unit : std::uint8_t { Fraction, Pixels };
    Unit unit = Unit::Pixels;
    FloatRange fraction{};
    CountRange pixels{};
};

// One struct per transform kind; the variant index of TransformSpec is the tag.
namespace spec {

struct Resize {
    std::uint64_t height = 0, width = 0;
    Interpolation interpolation = Interpolation::Bilinear;
    bool antialias = true;
    float p = 1.0f;
};
struct LongestMaxSize {
    std::uint64_t max_size = 0;
    Interpolation interpolation = Interpolation::Bilinear;
    bool antialias = true;
    float p = 1.0f;
};
struct RandomCrop {
    std::uint64_t height = 0, width = 0;
    float p = 1.0f;
};
struct RandomResizedCrop {
    std::uint64_t height = 0, width = 0;
    // Defaults: scale from 0.08 to 1 and ratio from 0.75 to 1.3333334, the float nearest 4/3.
    FloatRange scale{0.08f, 1.0f};
    FloatRange ratio{0.75f, 1.3333334f};
    Interpolation interpolation = Interpolation::Bilinear;
    bool antialias = true;
    float p = 1.0f;
};
struct HorizontalFlip {
    float p = 0.5f;
};
struct VerticalFlip {
    float p = 0.5f;
};
struct CenterCrop {
    std::uint64_t height = 0, width = 0;
    float p = 1.0f;
};
struct PadIfNeeded {
    // Each bound and divisor is optional, with std::nullopt meaning the caller gave none; what
    // that implies is decided at compile.
    std::optional<std::uint64_t> min_height, min_width;
    std::optional<std::uint64_t> pad_height_divisor, pad_width_divisor;
    PadPosition position = PadPosition::Center;
    BorderMode border_mode = BorderMode::Constant;
    // Fill bytes as the caller gave them, empty by default; their count is not checked here.
    std::vector<std::uint8_t> fill;
    float p = 1.0f;
};
struct CoarseDropout {
    CountRange num_holes_range{};
    DropoutSize hole_height_range{};
    DropoutSize hole_width_range{};
    std::vector<std::uint8_t> fill;
    float p = 0.5f;
};
struct ColorJitter {
    FloatRange brightness{}, contrast{}, saturation{}, hue{};
    float p = 1.0f;
};
struct Affine {
    FloatRange degrees{};
    std::array<float, 2> translate{0.0f, 0.0f};
    FloatRange scale{1.0f, 1.0f};
    // One FloatRange per shear axis, both 0 to 0 by default, while scale defaults to 1 to 1 and
    // translate to zero.
    std::array<FloatRange, 2> shear{};
    Interpolation interpolation = Interpolation::Bilinear;
    BorderMode border_mode = BorderMode::Constant;
    std::vector<std::uint8_t> fill;
    float p = 1.0f;
};
struct RandomRotation {
    FloatRange degrees{};
    Interpolation interpolation = Interpolation::Bilinear;
    BorderMode border_mode = BorderMode::Constant;
    std::vector<std::uint8_t> fill;
    float p = 1.0f;
};
struct GaussianNoise {
    FloatRange mean{}, std{};
    bool per_channel = true;
    float p = 1.0f;
};
struct Sharpen {
    FloatRange alpha{}, lightness{};
    float p = 1.0f;
};
struct Perspective {
    FloatRange scale{};
    Interpolation interpolation = Interpolation::Bilinear;
    BorderMode border_mode = BorderMode::Constant;
    std::vector<std::uint8_t> fill;
    float p = 1.0f;
};
struct GridDistortion {
    // Defaults: 5 steps and a distort_limit of 0 to 0.
    std::uint64_t num_steps = 5;
    FloatRange distort_limit{};
    Interpolation interpolation = Interpolation::Bilinear;
    BorderMode border_mode = BorderMode::Constant;
    std::vector<std::uint8_t> fill;
    float p = 1.0f;
};
struct GaussianBlur {
    // Defaults: kernel_size 3 and sigma 0 to 0.
    std::uint64_t kernel_size = 3;
    FloatRange sigma{};
    float p = 1.0f;
};
struct Grayscale {
    float p = 1.0f;
};
struct Invert {
    float p = 1.0f;
};
struct Solarize {
    // Default threshold 128 on the uint8 scale.
    std::uint8_t threshold = 128;
    float p = 1.0f;
};
struct Posterize {
    // Default of 4 bits.
    std::uint8_t bits = 4;
    float p = 1.0f;
};
struct Normalize {
    // Per-channel mean and std lists, empty by default; their lengths are not checked here.
    std::vector<float> mean, std;
    float max_pixel_value = 255.0f;
    float p = 1.0f;
};

}  // namespace spec

using TransformSpec = std::variant<spec::Resize, spec::LongestMaxSize, spec::RandomCrop, spec::RandomResizedCrop,
                                   spec::HorizontalFlip, spec::VerticalFlip, spec::CenterCrop, spec::PadIfNeeded,
                                   spec::CoarseDropout, spec::ColorJitter, spec::Affine, spec::RandomRotation,
                                   spec::GaussianNoise, spec::Sharpen, spec::Perspective, spec::GridDistortion,
                                   spec::GaussianBlur, spec::Grayscale, spec::Invert, spec::Solarize,
                                   spec::Posterize, spec::Normalize>;

// Must equal the number of TransformSpec alternatives, 22 as listed above. Nothing here checks it
// at compile time, and kTransformNames takes its length from it.
inline constexpr std::size_t kTransformCount = 22;

// Transform type names in tag order (also the order of registered_transform_names()).
inline constexpr std::array<std::string_view, kTransformCount> kTransformNames = {
    "Resize",        "LongestMaxSize", "RandomCrop",    "RandomResizedCrop", "HorizontalFlip", "VerticalFlip",
    "CenterCrop",    "PadIfNeeded",    "CoarseDropout", "ColorJitter",       "Affine",         "RandomRotation",
    "GaussianNoise", "Sharpen",        "Perspective",   "GridDistortion",    "GaussianBlur",   "Grayscale",
    "Invert",        "Solarize",       "Posterize",     "Normalize",
};

// Tag indices, usable with std::variant::index() of TransformSpec, TransformPlan and SampledTransform
// (SampledTransform has Skip at 0, so its tags are shifted; see plan/sampled_transform.hpp).
enum TransformTag : std::size_t {
    // Enumerators count up from kResize = 0, so kAffine is 10 and kNormalize 21, matching each
    // kind's position in TransformSpec and kTransformNames.
    kResize = 0, kLongestMaxSize, kRandomCrop, kRandomResizedCrop, kHorizontalFlip, kVerticalFlip,
    kCenterCrop, kPadIfNeeded, kCoarseDropout, kColorJitter, kAffine, kRandomRotation, kGaussianNoise,
    kSharpen, kPerspective, kGridDistortion, kGaussianBlur, kGrayscale, kInvert, kSolarize, kPosterize,
    kNormalize,
};

struct TargetSpec {
    // Says whether the target is an image or a label mask.
    enum class Role : std::uint8_t { Image, Mask };
    Role role = Role::Image;
    std::uint8_t fill = 0;  // mask fill; unused for images

    // An image target always carries fill 0.
    static TargetSpec image() { return {Role::Image, 0}; }
    static TargetSpec mask(std::uint8_t fill) { return {Role::Mask, fill}; }
    bool is_mask() const { return role == Role::Mask; }
};

// Defaults ask for the HWC layout only.
struct TargetRequirements {
    bool needs_hwc = true;
    bool needs_chw = false;
};

// targets[i] and requirements[i] describe the same target, so the two vectors are kept the same
// length.
struct PipelineSpec {
    std::vector<std::optional<std::size_t>> channel_choices;
    std::vector<TransformSpec> transforms;
    std::vector<TargetSpec> targets;
    std::vector<TargetRequirements> requirements;

    // Splits the pairs into targets and requirements in their given order, reserving both first;
    // transforms is moved in and channel_choices stays empty.
    static PipelineSpec with_target_requirements(std::vector<TransformSpec> transforms,
                                                 std::vector<std::pair<TargetSpec, TargetRequirements>> pairs) {
        PipelineSpec out;
        out.transforms = std::move(transforms);
        out.targets.reserve(pairs.size());
        out.requirements.reserve(pairs.size());
        for (auto& [target, requirements] : pairs) {
            out.targets.push_back(target);
            out.requirements.push_back(requirements);
        }
        return out;
    }
};

}  // namespace augment
