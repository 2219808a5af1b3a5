// The immutable result of ExecutionPlan::compile, shared read-only by every call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../error.hpp"
#include "../explanation/pipeline_explanation.hpp"
#include "../model.hpp"
#include "transform_plan.hpp"

namespace augment {

// Vocabulary indices used by lowering nodes and the explanation.
enum class Ownership : std::uint8_t { BorrowedToOwned = 0, OwnedToOwned = 1, OwnedInPlace = 2 };
enum class NodeInput : std::uint8_t { BorrowedInput = 0, OwnedInputCopy = 1, PreviousOutput = 2 };
// NodeOutput uses the same numbers as WorkspaceBuffer for WorkingU8, ScratchU8 and OutputF32Hwc.
enum class NodeOutput : std::uint8_t {
    WorkingU8 = 0,
    ScratchU8 = 1,
    OutputF32Hwc = 5,
    OutputF32HwcOrWorkingU8 = 6,
};
// BlurTemp, NoiseF32Block and AxisRemap take 2 to 4, numbers that NodeOutput leaves unused.
enum class WorkspaceBuffer : std::uint8_t {
    WorkingU8 = 0,
    ScratchU8 = 1,
    BlurTemp = 2,
    NoiseF32Block = 3,
    AxisRemap = 4,
    OutputF32Hwc = 5,
};

// policy and kernel are string_views, so the text they view must outlive the node. The defaults
// describe an owned input copy processed in place into WorkingU8.
struct LoweringNode {
    std::vector<WorkspaceBuffer> workspaces;
    NodeInput input = NodeInput::OwnedInputCopy;
    Ownership ownership = Ownership::OwnedInPlace;
    NodeOutput output = NodeOutput::WorkingU8;
    std::string_view policy;
    std::optional<std::string_view> kernel;
    std::uint8_t class_code = 0;
};

struct LoweringPlan {
    std::vector<LoweringNode> nodes;
    std::string_view entry_copies = "1";     // "1", "0" or "0-or-1"
    std::string_view entry_copy = "always";  // "always", "always-elided" or "sample-dependent"
    bool entry_copy_elidable = false;
    bool borrowed_entry = false;

    // compile calls this twice on the same plans, once with 3 channels and once with 1.
    static Result<LoweringPlan> compile_channels(const std::vector<TransformPlan>& plans, ExecutionMode mode,
                                                 std::size_t channels);
};

// Step kinds of the mask plan.
enum class MaskStepKind : std::uint8_t {
    Resize = 0,  // Resize and LongestMaxSize
    RandomCrop = 1,
    RandomResizedCrop = 2,
    HorizontalFlip = 3,
    VerticalFlip = 4,
    CenterCrop = 5,
    PadIfNeeded = 6,
    Affine = 7,
    RandomRotation = 8,
    Perspective = 9,
    GridDistortion = 10,
    ImageOnly = 11,
};

struct MaskStep {
    std::string_view name;
    float p = 1.0f;
    MaskStepKind kind = MaskStepKind::ImageOnly;
    BorderMode border_mode = BorderMode::Constant;  // meaningful for kinds 6 to 10
};

// The mask plan's step for one transform: its kind, probability and border.
MaskStepKind mask_step_kind(const TransformPlan& plan);
MaskStep mask_step(const TransformPlan& plan);

// compile fills configured_policies and mask_steps with one entry per transform, in order, and
// channel_alternatives with one entry per target.
struct CompiledPipeline {
    std::vector<TransformPlan> plans;
    LoweringPlan lowering_rgb;   // three channels
    LoweringPlan lowering_gray;  // one channel
    std::vector<std::vector<std::size_t>> channel_alternatives;
    std::vector<std::vector<PolicyExplanation>> configured_policies;
    std::vector<MaskStep> mask_steps;
    std::vector<TargetSpec> targets;
    std::vector<TargetRequirements> requirements;
    PipelineExplanation explanation;
    std::optional<std::string> rgb_requirement;
    ExecutionMode mode = ExecutionMode::Reference;

    // Any count other than 1 selects the RGB plan; for example, 4 channels yields lowering_rgb.
    const LoweringPlan& lowering(std::size_t channels) const { return channels == 1 ? lowering_gray : lowering_rgb; }
};

struct ExecutionPlan {
    // Takes the spec by value and consumes its transforms while compiling.
    static Result<CompiledPipeline> compile(PipelineSpec spec, ExecutionMode mode);
};

}  // namespace augment
