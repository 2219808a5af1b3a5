// Vocabulary words of the explanation that more than one unit needs.
#pragma once

#include <string_view>

#include "../model.hpp"
#include "../plan/compiled_pipeline.hpp"

namespace augment::vocabulary {

inline constexpr std::string_view kNever = "never";
inline constexpr std::string_view kAlways = "always";
inline constexpr std::string_view kConditional = "conditional";

// Exact comparisons: only 0 reads "never" and only 1 reads "always". Any other probability, such
// as 0.5, and NaN as well, reads "conditional".
inline std::string_view status(float p) {
    if (p == 0.0f) return kNever;
    if (p == 1.0f) return kAlways;
    return kConditional;
}

inline std::string_view mode_name(ExecutionMode mode) {
    switch (mode) {
        case ExecutionMode::Reference: return "reference";
        case ExecutionMode::Compiled: return "compiled";
        case ExecutionMode::StagedFresh: return "staged-fresh";
        case ExecutionMode::StagedReuse: return "staged-reuse";
    }
    // Each of these switches returns a fixed word for a value outside its enumerators, so an
    // invalid value never yields an empty view.
    return "reference";
}

inline std::string_view buffer_name(WorkspaceBuffer buffer) {
    switch (buffer) {
        case WorkspaceBuffer::WorkingU8: return "working-u8";
        case WorkspaceBuffer::ScratchU8: return "scratch-u8";
        case WorkspaceBuffer::BlurTemp: return "blur-temp";
        case WorkspaceBuffer::NoiseF32Block: return "noise-f32-block";
        case WorkspaceBuffer::AxisRemap: return "axis-remap";
        case WorkspaceBuffer::OutputF32Hwc: return "output-f32-hwc";
    }
    return "working-u8";
}

// Output slots share the buffer indices 0 to 5 and add 6.
inline std::string_view output_slot_name(NodeOutput output) {
    // Relies on the first six NodeOutput values sharing their numbers with WorkspaceBuffer. For
    // example index 2 maps to BlurTemp and reads "blur-temp", and index 6 is the one slot with no
    // buffer of its own.
    const auto index = static_cast<std::uint8_t>(output);
    if (index == 6) return "output-f32-hwc-or-working-u8";
    return buffer_name(static_cast<WorkspaceBuffer>(index));
}

inline std::string_view input_name(NodeInput input) {
    switch (input) {
        case NodeInput::BorrowedInput: return "borrowed-input";
        case NodeInput::OwnedInputCopy: return "owned-input-copy";
        case NodeInput::PreviousOutput: return "previous-output";
    }
    return "owned-input-copy";
}

inline std::string_view ownership_name(Ownership ownership) {
    switch (ownership) {
        case Ownership::BorrowedToOwned: return "borrowed-to-owned";
        case Ownership::OwnedToOwned: return "owned-to-owned";
        case Ownership::OwnedInPlace: return "owned-in-place";
    }
    return "owned-in-place";
}

}  // namespace augment::vocabulary
