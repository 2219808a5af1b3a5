// The self-description of a compiled pipeline, built at compile time.
//
// Every text field of type std::string_view holds a fixed vocabulary word (a
// string literal, a transform name or a lowering label, all of static storage),
// so copying an explanation never dangles. Texts built from configured values
// (policy values) are owned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace augment {

// A configured or fixed behaviour of a transform, rendered as text.
struct PolicyExplanation {
    std::string name;
    std::string value;
};

// How one transform executes.
struct TransformExplanation {
    std::string_view name;
    std::string_view category;
    float probability = 1.0f;
    std::string_view status;
    std::string_view execution;
    std::uint64_t pixel_passes = 0;
    std::string_view allocation;
    std::string_view fallback;
    std::string_view input_materialization;
    std::string_view kernel_form;
    std::string_view output_slot;
    std::vector<std::string_view> scratch_slots;
    std::string_view selection_reason;
    std::vector<PolicyExplanation> policies;
};

// One buffer that exists during a run.
struct BufferExplanation {
    std::string_view name;
    std::string_view dtype;
    std::string_view layout;
    std::string_view lifecycle;
    std::string_view condition;
};

// One copy of pixel data.
struct CopyExplanation {
    std::string_view stage;
    std::string_view count;  // "0", "1" or "0-or-1"
    std::string_view condition;
    std::string_view reason;
};

// What an image buffer looks like at a boundary.
struct ImageContract {
    std::string_view container;
    std::string_view dtype;
    std::string_view layout;
    std::string_view channels;
    std::string_view ownership;
    bool contiguous = true;
};

// What a mask buffer looks like at a boundary; the input side names no owner.
struct MaskContract {
    std::string_view dtype;
    std::string_view layout;
    std::optional<std::string_view> ownership;
};

struct MaskStepExplanation {
    std::string_view name;
    std::string_view classification;  // "image-only" or "geometric"
    std::string_view raster_policy;
    std::uint64_t pixel_passes = 0;
    bool uses_fill = false;
};

struct MaskPlanExplanation {
    std::vector<MaskStepExplanation> steps;
    std::vector<CopyExplanation> copies;
    std::vector<BufferExplanation> buffers;
    MaskContract input;
    MaskContract output;
    std::string_view gil;
    std::string_view resampling;
    std::uint64_t pixel_passes = 0;  // the steps' passes plus the entry pass
};

struct PipelineExplanation {
    std::vector<std::string_view> transforms;
    std::vector<TransformExplanation> steps;
    std::vector<std::string_view> fusions;
    std::vector<std::string_view> unit_specializations;
    std::vector<std::string_view> optimizations;
    std::vector<BufferExplanation> buffers;
    std::vector<CopyExplanation> copies;
    std::vector<std::string_view> fallbacks;
    MaskPlanExplanation mask;
    ImageContract input;
    ImageContract output;
    std::string_view output_dtype;
    std::string_view mode;
    std::string_view sampling;
    std::uint64_t passes = 0;
    std::uint64_t pixel_passes = 0;
};

}  // namespace augment
