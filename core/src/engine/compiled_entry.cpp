// Call point for the compiled-mode shortcuts. Until they are implemented every
// call falls through to the general entry copy, which gives the same bytes.
#include "compiled_entry.hpp"

namespace augment {

Result<CompiledEntryOutcome> try_compiled_entry(const CompiledPipeline&, std::span<const std::uint8_t>, std::size_t,
                                                std::size_t, std::size_t, const std::vector<SampledTransform>&,
                                                Workspace&, const TargetRequirements&) {
    return CompiledEntryOutcome(EntryFallThrough{});
}

}  // namespace augment
