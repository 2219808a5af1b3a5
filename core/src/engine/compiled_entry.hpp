// Compiled-mode entry shortcuts, tried by run_image before its entry copy:
// the planar form of an untouched input, a lone Normalize straight from the
// caller's bytes, and a first step that reads the caller's bytes directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "../buffers.hpp"
#include "../error.hpp"
#include "../plan/compiled_pipeline.hpp"
#include "../plan/sampled_transform.hpp"
#include "../workspace/workspace.hpp"
#include "target_io.hpp"

namespace augment {

// No shortcut applies: run_image makes its entry copy and starts at step 0.
struct EntryFallThrough {};

// The first step already ran from the caller's bytes into `data`; run_image
// continues with this working raster at step 1.
struct EntryWorking {
    Bytes data;
    std::size_t height = 0;
    std::size_t width = 0;
};

// A finished result (ImageBuffer), a working raster, or fall-through.
using CompiledEntryOutcome = std::variant<EntryFallThrough, ImageBuffer, EntryWorking>;

// Called by run_image only in Compiled mode, with run_image's own arguments.
Result<CompiledEntryOutcome> try_compiled_entry(const CompiledPipeline& pipeline, std::span<const std::uint8_t> input,
                                                std::size_t height, std::size_t width, std::size_t channels,
                                                const std::vector<SampledTransform>& sampled, Workspace& workspace,
                                                const TargetRequirements& requirements);

}  // namespace augment
