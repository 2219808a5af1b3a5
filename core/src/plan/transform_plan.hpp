// Validated transform parameters, produced by compile_one. Same variants and
// tag order as TransformSpec.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "../model.hpp"

namespace augment {

using Rgb = std::array<std::uint8_t, 3>;

namespace plan {

using Resize = spec::Resize;
using LongestMaxSize = spec::LongestMaxSize;
using RandomCrop = spec::RandomCrop;
using RandomResizedCrop = spec::RandomResizedCrop;
using HorizontalFlip = spec::HorizontalFlip;
using VerticalFlip = spec::VerticalFlip;
using CenterCrop = spec::CenterCrop;
// Fill is stored as a fixed RGB triple, built from a one- or three-value list. For each axis,
// exactly one of the minimum and the divisor is set, and it is positive; validate_pad_axis
// enforces this before the plan exists.
struct PadIfNeeded {
    std::optional<std::uint64_t> min_height, min_width;
    std::optional<std::uint64_t> pad_height_divisor, pad_width_divisor;
    PadPosition position = PadPosition::Center;
    BorderMode border_mode = BorderMode::Constant;
    Rgb fill{};
    float p = 1.0f;
};
// num_holes_range starts at 1. Each hole size is either a positive fraction range at most 1 or a
// pixel range starting at 1, depending on its unit.
struct CoarseDropout {
    CountRange num_holes_range{};
    DropoutSize hole_height_range{};
    DropoutSize hole_width_range{};
    Rgb fill{};
    float p = 0.5f;
};
using ColorJitter = spec::ColorJitter;
// Both translate components lie in [0, 1], and the scale ends are strictly positive. Each of the
// two shear ranges stays strictly inside (-90, 90).
struct Affine {
    FloatRange degrees{};
    std::array<float, 2> translate{0.0f, 0.0f};
    FloatRange scale{1.0f, 1.0f};
    std::array<FloatRange, 2> shear{};
    Interpolation interpolation = Interpolation::Bilinear;
    BorderMode border_mode = BorderMode::Constant;
    Rgb fill{};
    float p = 1.0f;
};
// Fill here comes from the same one-or-three-value expansion as the other geometric plans; degrees
// only needs to be finite and ordered, so negative angles are allowed.
struct RandomRotation {
    FloatRange degrees{};
    Interpolation interpolation = Interpolation::Bilinear;
    BorderMode border_mode = BorderMode::Constant;
    Rgb fill{};
    float p = 1.0f;
};
using GaussianNoise = spec::GaussianNoise;
using Sharpen = spec::Sharpen;
// The scale range lies in [0, 0.5), both ends included in the check.
struct Perspective {
    FloatRange scale{};
    Interpolation interpolation = Interpolation::Bilinear;
    BorderMode border_mode = BorderMode::Constant;
    Rgb fill{};
    float p = 1.0f;
};
// num_steps is at least 1, and both ends of distort_limit lie strictly inside (-1, 1), so -1 and 1
// themselves are excluded.
struct GridDistortion {
    std::uint64_t num_steps = 5;
    FloatRange distort_limit{};
    Interpolation interpolation = Interpolation::Bilinear;
    BorderMode border_mode = BorderMode::Constant;
    Rgb fill{};
    float p = 1.0f;
};
struct GaussianBlur {
    std::uint64_t kernel_size = 3;
    FloatRange sigma{};
    // Quantized Q8 taps, present when the sigma range has equal ends.
    std::optional<std::vector<std::uint16_t>> kernel;
    float p = 1.0f;
};
using Grayscale = spec::Grayscale;
using Invert = spec::Invert;
using Solarize = spec::Solarize;
using Posterize = spec::Posterize;
// mean and std are always three values; a single value from the spec is repeated across all three
// channels.
struct Normalize {
    std::array<float, 3> mean{}, std{};
    float max_pixel_value = 255.0f;
    float p = 1.0f;
};

}  // namespace plan

using TransformPlan = std::variant<plan::Resize, plan::LongestMaxSize, plan::RandomCrop, plan::RandomResizedCrop,
                                   plan::HorizontalFlip, plan::VerticalFlip, plan::CenterCrop, plan::PadIfNeeded,
                                   plan::CoarseDropout, plan::ColorJitter, plan::Affine, plan::RandomRotation,
                                   plan::GaussianNoise, plan::Sharpen, plan::Perspective, plan::GridDistortion,
                                   plan::GaussianBlur, plan::Grayscale, plan::Invert, plan::Solarize,
                                   plan::Posterize, plan::Normalize>;

// The visit compiles only because every alternative has a member p, so each transform carries its
// own apply probability.
inline float plan_probability(const TransformPlan& plan) {
    return std::visit([](const auto& t) { return t.p; }, plan);
}

// Indexes kTransformNames by the active alternative's position, so that table must list names in
// the same order as the TransformPlan alternatives.
inline std::string_view plan_name(const TransformPlan& plan) { return kTransformNames[plan.index()]; }

}  // namespace augment
