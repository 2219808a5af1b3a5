// The per-target dictionaries of Pipeline.explain(): how a target's source is
// taken, what each output delivers, the copies and buffers of the target, and
// for images the explanation of every channel count the target accepts.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "explanation/pipeline_explanation.hpp"
#include "py_ref.hpp"
#include "routes.hpp"

namespace osterbrook {

// The explanations a rendering needs, computed once per explain() call.
struct ExplanationSet {
    augment::PipelineExplanation rgb;   // the stored (three-channel) explanation, configured
    augment::PipelineExplanation gray;  // the one-channel explanation, configured

    const augment::PipelineExplanation& for_channels(std::size_t channels) const {
        return channels == 1 ? gray : rgb;
    }
};

// The status of the Normalize that ends a run: the last step that can run, if
// it is a Normalize.
enum class TerminalNormalize { None, Always, Conditional };
TerminalNormalize effective_terminal_normalize_status(const std::vector<augment::TransformExplanation>& steps);

// An image target whose outputs are all tensors, on a compiled pipeline whose
// last running step is Normalize: Normalize writes the planar result directly.
bool uses_direct_normalize_chw(const TargetRoute& route, const augment::PipelineExplanation& explanation);

// The copy that turns the HWC raster into the planar tensor layout, when one is made.
std::optional<augment::CopyExplanation> terminal_chw_copy_explanation(const TargetRoute& route,
                                                                      const augment::PipelineExplanation& target);

// The dictionary of target `index`: the common keys, and for an image target its
// channel section. `pipeline` is the pipeline-level explanation, `alternatives`
// the channel counts the target accepts, `array_flag` whether any declared
// target is array-backed. Empty with a Python exception set on failure.
PyRef target_explanation_to_python(const TargetRoute& route, std::size_t index,
                                   const augment::PipelineExplanation& pipeline, const ExplanationSet& set,
                                   const std::vector<std::size_t>& alternatives, bool array_flag);

}  // namespace osterbrook
