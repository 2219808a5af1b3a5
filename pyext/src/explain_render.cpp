// Pipeline.explain(): the top-level dictionary. Built afresh on every call from
// the compiled pipeline and the routes, both immutable, so nothing is cached
// and every returned object is new.
#include "explain_render.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "errors.hpp"
#include "explain_objects.hpp"
#include "explain_targets.hpp"
#include "explanation/explain.hpp"

namespace osterbrook {

namespace {

using augment::PipelineExplanation;
using explain_py::DictBuilder;
using explain_py::ListBuilder;

// Reported as schema_version in the top-level dictionary.
constexpr std::uint64_t kSchemaVersion = 5;

// A route index past channel_alternatives gets this empty static vector, so that route adds no
// alternatives; because it is static, the returned reference stays valid.
const std::vector<std::size_t>& alternatives_of(const augment::CompiledPipeline& compiled, std::size_t index) {
    static const std::vector<std::size_t> none;
    return index < compiled.channel_alternatives.size() ? compiled.channel_alternatives[index] : none;
}

// True when every image route allows only one channel. Masks are skipped, so a call with no image
// routes also counts. Example: alternatives {1} and {1} give true, while {1,3} gives false.
bool only_one_channel(const augment::CompiledPipeline& compiled, const std::vector<TargetRoute>& routes) {
    for (std::size_t i = 0; i < routes.size(); ++i) {
        if (routes[i].role == TargetRole::Mask) continue;
        const auto& alternatives = alternatives_of(compiled, i);
        if (!(alternatives.size() == 1 && alternatives[0] == 1)) return false;
    }
    return true;
}

// Passes over the pixels of one call, over all its targets: an image target
// counts its most expensive channel alternative, a mask target its mask steps.
std::uint64_t call_pixel_passes(const augment::CompiledPipeline& compiled, const std::vector<TargetRoute>& routes,
                                const PipelineExplanation& pipeline, const ExplanationSet& set) {
    // Each mask target adds one pass fewer than the mask explanation reports, clamped at zero: 4
    // gives 3, 0 gives 0.
    const std::uint64_t mask_passes = pipeline.mask.pixel_passes > 0 ? pipeline.mask.pixel_passes - 1 : 0;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < routes.size(); ++i) {
        if (routes[i].role == TargetRole::Mask) {
            total += mask_passes;
            continue;
        }
        std::uint64_t largest = 0;
        // An image target is charged its most expensive alternative: alternatives {1,3} costing 2
        // and 5 passes add 5, and a route with no alternatives adds 0.
        for (std::size_t c : alternatives_of(compiled, i)) largest = std::max(largest, set.for_channels(c).pixel_passes);
        total += largest;
    }
    return total;
}

PyRef python_boundary(bool array_flag) {
    DictBuilder d;
    d.integer("crossings_per_call", 1)
        .str("gil", array_flag ? "held-during-aggregate-array-call"
                               : "released-during-acquisition-augmentation-and-delivery")
        .str("binding_validation", "before-acquisition-and-sampling")
        .str("augmentation", array_flag ? "held" : "released");
    return d.finish();
}

PyRef render(const augment::CompiledPipeline& compiled, const std::vector<TargetRoute>& routes,
             const ExplanationSet& set) {
    // The gray explanation describes the call only when every image route is gray-only; otherwise
    // the RGB one supplies the top-level keys and is passed down to each target.
    const PipelineExplanation& pipeline = only_one_channel(compiled, routes) ? set.gray : set.rgb;
    const bool array_flag = std::any_of(routes.begin(), routes.end(),
                                        [](const TargetRoute& route) { return route.carrier == Carrier::Array; });
    // True if any route writes Normalize output straight to CHW; in that case the fusions list
    // below is replaced.
    const bool direct = std::any_of(routes.begin(), routes.end(), [&](const TargetRoute& route) {
        return uses_direct_normalize_chw(route, pipeline);
    });

    // A copy, so the per-target overrides leave the shared explanation as it is.
    augment::ImageContract input = pipeline.input;
    input.layout = "per-target";
    input.channels = "per-target-channel-alternatives";

    DictBuilder d;
    d.str("channel_scope", "per-target-immutable-alternatives")
        .integer("schema_version", kSchemaVersion)
        .str("mode", pipeline.mode)
        .str("sampling", pipeline.sampling)
        .set_with("transforms", [&] { return explain_py::str_list(pipeline.transforms); })
        .set_with("steps", [&] { return explain_py::steps_to_python(pipeline.steps); })
        .set_with("fusions",
                  [&] {
                      // Replaces pipeline.fusions entirely instead of adding to it.
                      if (direct) return explain_py::str_list(std::vector<std::string_view>{
                          "Normalize+terminal-layout:direct-CHW"});
                      return explain_py::str_list(pipeline.fusions);
                  })
        .set_with("unit_specializations", [&] { return explain_py::str_list(pipeline.unit_specializations); })
        .set_with("optimizations", [&] { return explain_py::str_list(pipeline.optimizations); })
        .integer("passes", pipeline.passes)
        .integer("pixel_passes", call_pixel_passes(compiled, routes, pipeline, set))
        .set_with("input", [&] { return explain_py::image_contract_to_python(input); })
        .set_with("targets",
                  [&] {
                      ListBuilder targets;
                      // One dictionary per route, in route order; the loop index becomes the
                      // target's index key.
                      for (std::size_t i = 0; i < routes.size(); ++i) {
                          targets.append_with([&] {
                              return target_explanation_to_python(routes[i], i, pipeline, set,
                                                                  alternatives_of(compiled, i), array_flag);
                          });
                      }
                      return targets.finish();
                  })
        .set_with("fallbacks", [&] { return explain_py::str_list(pipeline.fallbacks); })
        .set_with("python_boundary", [&] { return python_boundary(array_flag); });
    return d.finish();
}

}  // namespace

// The gray explanation is computed first because it is the step here that can fail; its error is
// raised as a Python exception and null is returned.
PyObject* render_explanation(const augment::CompiledPipeline& compiled, const std::vector<TargetRoute>& routes) {
    auto gray = augment::explain_channels(compiled, 1);
    if (!gray.ok()) return raise_core_error(gray.error());
    const ExplanationSet set{augment::explain(compiled), gray.take()};
    // release hands the new reference to the caller.
    return render(compiled, routes, set).release();
}

}  // namespace osterbrook
