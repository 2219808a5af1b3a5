// Valid transform specifications, one per kind, shared by the planner tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "model.hpp"

namespace planner_test {

using namespace augment;

// Optional sizes are passed through as given, so a caller can leave either dimension unset.
inline spec::PadIfNeeded pad_spec(std::optional<std::uint64_t> min_height, std::optional<std::uint64_t> min_width,
                                  std::vector<std::uint8_t> fill, float p = 1.0f) {
    spec::PadIfNeeded s;
    s.min_height = min_height;
    s.min_width = min_width;
    s.fill = std::move(fill);
    s.p = p;
    return s;
}

// Returns one accepted spec per transform tag; any tag the switch does not name falls to the
// Normalize default, with one-element mean and std.
inline TransformSpec valid_spec(std::size_t tag) {
    switch (tag) {
        case kResize: return spec::Resize{.height = 10, .width = 12};
        case kLongestMaxSize: return spec::LongestMaxSize{.max_size = 10};
        case kRandomCrop: return spec::RandomCrop{.height = 5, .width = 6};
        case kRandomResizedCrop: return spec::RandomResizedCrop{.height = 8, .width = 8};
        case kHorizontalFlip: return spec::HorizontalFlip{};
        case kVerticalFlip: return spec::VerticalFlip{};
        case kCenterCrop: return spec::CenterCrop{.height = 4, .width = 4};
        // Pads to at least 8 by 8 with a single fill value and p left at 1.
        case kPadIfNeeded: return pad_spec(8, 8, {0});
        // Hole ranges are set in pixels, and at most two holes of up to 4 by 4 are requested.
        case kCoarseDropout: {
            spec::CoarseDropout s;
            s.num_holes_range = {1, 2};
            s.hole_height_range.pixels = {1, 4};
            s.hole_width_range.pixels = {1, 4};
            s.fill = {0};
            return s;
        }
        case kColorJitter: return spec::ColorJitter{.brightness = {0.8f, 1.2f}, .hue = {-0.1f, 0.1f}};
        case kAffine: return spec::Affine{.degrees = {-10.0f, 10.0f}, .fill = {0}};
        case kRandomRotation: return spec::RandomRotation{.degrees = {-10.0f, 10.0f}, .fill = {0}};
        case kGaussianNoise: return spec::GaussianNoise{.std = {0.0f, 10.0f}};
        case kSharpen: return spec::Sharpen{.alpha = {0.2f, 0.5f}, .lightness = {0.5f, 1.0f}};
        case kPerspective: return spec::Perspective{.scale = {0.05f, 0.1f}, .fill = {0}};
        case kGridDistortion: return spec::GridDistortion{.distort_limit = {-0.3f, 0.3f}, .fill = {0}};
        case kGaussianBlur: return spec::GaussianBlur{.kernel_size = 3, .sigma = {1.0f, 1.0f}};
        case kGrayscale: return spec::Grayscale{};
        case kInvert: return spec::Invert{};
        case kSolarize: return spec::Solarize{};
        case kPosterize: return spec::Posterize{};
        default: return spec::Normalize{.mean = {0.5f}, .std = {0.25f}};
    }
}

// std::visit sets p on whichever alternative the spec holds, so every alternative must have a p
// field for this to compile.
inline TransformSpec with_p(TransformSpec spec, float p) {
    std::visit([p](auto& s) { s.p = p; }, spec);
    return spec;
}

// Defaults to one image target and no channel choices.
inline PipelineSpec pipeline(std::vector<TransformSpec> transforms, std::vector<TargetSpec> targets = {TargetSpec::image()},
                             std::vector<std::optional<std::size_t>> choices = {}) {
    std::vector<std::pair<TargetSpec, TargetRequirements>> pairs;
    for (const TargetSpec& target : targets) {
        TargetRequirements requirements;
        // Every target other than a mask asks for channel-first layout.
        requirements.needs_chw = !target.is_mask();
        pairs.emplace_back(target, requirements);
    }
    // Channel choices are set after construction, one optional entry per position as given by the
    // caller.
    PipelineSpec out = PipelineSpec::with_target_requirements(std::move(transforms), std::move(pairs));
    out.channel_choices = std::move(choices);
    return out;
}

}  // namespace planner_test
