// The parameters drawn for one transform on one call.
#pragma once

#include <array>
#include <cstdint>
#include <variant>
#include <vector>

#include "transform_plan.hpp"

namespace augment {

namespace sampled {

struct Skip {};
struct Resize {
    std::uint64_t height = 0, width = 0;
};
struct RandomCrop {
    std::uint64_t top = 0, left = 0, height = 0, width = 0;
};
struct RandomResizedCrop {
    std::uint64_t height = 0, width = 0;  // output size
    std::uint64_t top = 0, left = 0, crop_height = 0, crop_width = 0;
};
struct HorizontalFlip {};
struct VerticalFlip {};
struct CenterCrop {
    std::uint64_t top = 0, left = 0, height = 0, width = 0;
};
struct PadIfNeeded {
    std::uint64_t top = 0, left = 0, height = 0, width = 0;  // height/width: padded size
};
struct Hole {
    std::uint64_t top = 0, left = 0, height = 0, width = 0;
};
struct CoarseDropout {
    Rgb fill{};
    std::vector<Hole> holes;
};
struct ColorJitter {
    float brightness = 1.0f, contrast = 1.0f, saturation = 1.0f, hue = 0.0f;
    std::array<std::uint8_t, 4> order{0, 1, 2, 3};  // 0 brightness, 1 contrast, 2 saturation, 3 hue
    bool hue_enabled = false;
};
struct Affine {
    float angle = 0.0f, translate_x = 0.0f, translate_y = 0.0f, scale = 1.0f, shear_x = 0.0f, shear_y = 0.0f;
};
struct RandomRotation {
    float angle = 0.0f;
};
struct GaussianNoise {
    float mean = 0.0f, std = 0.0f;
    std::uint64_t seed = 0;
    bool per_channel = true;
};
struct Sharpen {
    float alpha = 0.0f, lightness = 1.0f;
};
struct Perspective {
    std::array<float, 9> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};  // row-major 3x3, last entry 1
};
struct GridDistortion {
    std::vector<float> map_x;  // one source column per output column
    std::vector<float> map_y;  // one source row per output row
};
struct GaussianBlur {
    float sigma = 0.0f;
};
struct Grayscale {};
struct Invert {};
struct Solarize {
    std::uint8_t threshold = 128;
};
struct Posterize {
    std::uint8_t bits = 8;
};
struct Normalize {};

}  // namespace sampled

// Tags: 0 Skip, 1 Resize (from Resize and LongestMaxSize), then one per transform kind
// in the order below (2 RandomCrop ... 21 Normalize).
using SampledTransform =
    std::variant<sampled::Skip, sampled::Resize, sampled::RandomCrop, sampled::RandomResizedCrop,
                 sampled::HorizontalFlip, sampled::VerticalFlip, sampled::CenterCrop, sampled::PadIfNeeded,
                 sampled::CoarseDropout, sampled::ColorJitter, sampled::Affine, sampled::RandomRotation,
                 sampled::GaussianNoise, sampled::Sharpen, sampled::Perspective, sampled::GridDistortion,
                 sampled::GaussianBlur, sampled::Grayscale, sampled::Invert, sampled::Solarize, sampled::Posterize,
                 sampled::Normalize>;

inline bool is_skip(const SampledTransform& s) { return s.index() == 0; }

}  // namespace augment
