/*
 * Builds one dictionary per target for Pipeline.explain(), judging each target by its carrier,
 * role, channel alternatives and output kinds. target_explanation_to_python chooses the
 * explanation that matches a target's channels, wraps it in a TargetView and fills the shared keys
 * through add_common_keys, with copy and buffer lists derived from the same view. For image
 * targets it then adds one nested dictionary per channel alternative, each rebuilt from
 * set.for_channels, so the common keys repeat at that level. The three exported helpers at the end
 * decide whether a terminal Normalize writes CHW directly, and the top-level renderer uses them
 * too.
 */
#include "explain_targets.hpp"

#include <string>
#include <string_view>

#include "explain_objects.hpp"

namespace osterbrook {

namespace {

using augment::BufferExplanation;
using augment::CopyExplanation;
using augment::PipelineExplanation;
using explain_py::DictBuilder;
using explain_py::ListBuilder;

bool is_return(OutputKind kind) { return kind == OutputKind::ReturnArray || kind == OutputKind::ReturnTensor; }
bool is_encoded(OutputKind kind) { return kind == OutputKind::Encode || kind == OutputKind::Write; }
bool is_mask(const TargetRoute& route) { return route.role == TargetRole::Mask; }

// A route with no outputs counts as not all-tensor, so the direct CHW path is never taken for it.
bool all_tensor_outputs(const TargetRoute& route) {
    if (route.outputs.empty()) return false;
    for (const OutputRoute& output : route.outputs) {
        if (output.kind != OutputKind::ReturnTensor) return false;
    }
    return true;
}

// test is one of the predicates above, so the same scan answers "any encoded", "any tensor" or
// "any non-tensor" output.
bool has_output(const TargetRoute& route, bool (*test)(OutputKind)) {
    for (const OutputRoute& output : route.outputs) {
        if (test(output.kind)) return true;
    }
    return false;
}

bool is_tensor(OutputKind kind) { return kind == OutputKind::ReturnTensor; }
bool is_not_tensor(OutputKind kind) { return kind != OutputKind::ReturnTensor; }

// An empty step list is vacuously true, so a pipeline with no steps counts as untouched.
bool every_step_never(const PipelineExplanation& explanation) {
    for (const auto& step : explanation.steps) {
        if (step.status != "never") return false;
    }
    return true;
}

bool some_step_conditional(const PipelineExplanation& explanation) {
    for (const auto& step : explanation.steps) {
        if (step.status == "conditional") return true;
    }
    return false;
}

// What one target's explanation looks like once its own channel facts are known.
struct TargetView {
    // Borrowed references; a view must not outlive the route or the explanation it was built from.
    const TargetRoute& route;
    std::size_t index;
    const PipelineExplanation& explanation;  // E_t
    // Call-wide flag from the renderer: true when any target in the call uses an array carrier,
    // not just this one.
    bool array_flag;

    bool mask() const { return is_mask(route); }
    bool gray() const { return explanation.input.channels == "gray"; }
    bool compiled_mode() const { return explanation.mode == "compiled"; }
    // Masks report HW whatever the image explanation says.
    std::string_view input_layout() const { return mask() ? std::string_view("HW") : explanation.input.layout; }
};

// Array carriers return right after the type, because mode, formats and size limits apply only to
// decoded inputs.
PyRef carrier_to_python(const TargetRoute& route) {
    DictBuilder d;
    switch (route.carrier) {
        case Carrier::Array: d.str("type", "array"); return d.finish();
        case Carrier::Encoded: d.str("type", "encoded"); break;
        case Carrier::Path: d.str("type", "path"); break;
    }
    if (is_mask(route)) {
        d.str("mode", "unchanged")
            .set_with("formats", [] { return explain_py::str_list(std::vector<std::string_view>{"png"}); })
            .str("sample_policy", "preserve-grayscale-samples-or-palette-indices");
    } else {
        d.str("mode", route.decode_mode == DecodeChannels::Gray ? "gray" : "rgb")
            .set_with("formats", [] { return explain_py::str_list(std::vector<std::string_view>{"jpeg", "png"}); });
    }
    // An unset limit renders as None rather than being left out.
    const auto limit = [](const std::optional<std::uint64_t>& value) {
        return value ? explain_py::integer(*value) : explain_py::none();
    };
    d.set_with("max_pixels", [&] { return limit(route.max_pixels); })
        .set_with("max_encoded_bytes", [&] { return limit(route.max_encoded_bytes); });
    return d.finish();
}

std::string_view output_type_name(OutputKind kind) {
    switch (kind) {
        case OutputKind::ReturnArray: return "return_array";
        case OutputKind::ReturnTensor: return "return_tensor";
        case OutputKind::Encode: return "encode";
        case OutputKind::Write: return "write";
    }
    return "return_array";
}

// Any format other than Jpeg renders as png.
std::string_view format_name(EncodedFormat format) { return format == EncodedFormat::Jpeg ? "jpeg" : "png"; }

// Checks run in priority order: mask, then tensor, then gray, then the explanation's own layout.
// Example: a gray array target returning an ndarray gives HW-or-HWC1, while the same target from a
// path gives HW.
std::string_view output_layout(const TargetView& t, const OutputRoute& output) {
    if (t.mask()) return "HW";
    if (output.kind == OutputKind::ReturnTensor) return "CHW";
    if (t.gray()) return t.route.carrier == Carrier::Array ? "HW-or-HWC1" : "HW";
    if (t.explanation.input.layout == "HW-or-HWC") return "HW-or-HWC";
    return "HWC";
}

std::string_view output_dtype(const TargetView& t) { return t.mask() ? std::string_view("uint8") : t.explanation.output_dtype; }

// Tensor outputs are resolved last: a route that also has non-tensor outputs shares one HWC
// raster, so its tensor is labelled from-shared-HWC-raster before any Normalize status is looked
// at.
std::string_view terminal_layout(const TargetView& t, const OutputRoute& output) {
    if (t.mask()) return "semantic-HW-raster";
    if (output.kind != OutputKind::ReturnTensor) return "semantic-HWC-raster";
    if (has_output(t.route, is_not_tensor)) return "from-shared-HWC-raster";
    const TerminalNormalize status = effective_terminal_normalize_status(t.explanation.steps);
    // A gray tensor needs no planar conversion when compiled or when no Normalize ends the steps.
    if (t.gray() && (t.compiled_mode() || status == TerminalNormalize::None)) return "single-channel-owned-layout";
    if (!t.compiled_mode()) return "terminal-HWC-to-CHW-copy";
    // An untouched input is converted to the planar layout straight from the caller's bytes.
    switch (status) {
        case TerminalNormalize::Always: return "direct-CHW";
        case TerminalNormalize::Conditional: return "sample-dependent-direct-CHW-or-terminal-copy";
        case TerminalNormalize::None: break;
    }
    // With no terminal Normalize the input layout decides: if no step ever runs, the caller's
    // bytes go straight to CHW; if one might run, the result depends on the sample.
    if (every_step_never(t.explanation)) return "direct-CHW";
    if (some_step_conditional(t.explanation)) return "sample-dependent-direct-CHW-or-terminal-copy";
    return "terminal-HWC-to-CHW-copy";
}

std::string_view delivery_name(OutputKind kind) {
    switch (kind) {
        case OutputKind::ReturnArray: return "numpy";
        case OutputKind::ReturnTensor: return "torch-from-numpy";
        case OutputKind::Encode: return "python-bytes";
        case OutputKind::Write: return "atomic-file-replace";
    }
    return "numpy";
}

std::string_view container_name(OutputKind kind) {
    switch (kind) {
        case OutputKind::ReturnArray: return "NumPy ndarray";
        case OutputKind::ReturnTensor: return "Torch CPU Tensor";
        case OutputKind::Encode: return "bytes";
        case OutputKind::Write: return "pathlib.Path";
    }
    return "NumPy ndarray";
}

// The last return output that uses a buffer takes it; earlier ones get copies.
// Image outputs of one kind share a buffer; a mask has a single one.
bool later_output_takes_buffer(const TargetView& t, std::size_t position) {
    const OutputKind kind = t.route.outputs[position].kind;
    for (std::size_t later = position + 1; later < t.route.outputs.size(); ++later) {
        const OutputKind other = t.route.outputs[later].kind;
        if (t.mask() ? is_return(other) : other == kind) return true;
    }
    return false;
}

// Return outputs get one copy when a later sibling takes the buffer and none when they take it
// themselves; encode outputs always copy into bytes, and write outputs return an empty list.
std::vector<CopyExplanation> output_copies(const TargetView& t, std::size_t position) {
    const OutputKind kind = t.route.outputs[position].kind;
    if (is_return(kind)) {
        if (later_output_takes_buffer(t, position)) {
            return {{"output-delivery", "1", "always", "isolate-returned-sibling-storage"}};
        }
        return {{"output-delivery", "0", "always", "transfer-owned-terminal-artifact"}};
    }
    if (kind == OutputKind::Encode) {
        return {{"output-delivery", "1", "always", "copy-compressed-buffer-into-Python-bytes"}};
    }
    return {};
}

std::vector<BufferExplanation> output_buffers(const TargetView& t, const OutputRoute& output) {
    std::vector<BufferExplanation> buffers;
    // The terminal raster is listed for every output kind; return outputs get it handed over or
    // isolated, while encode and write outputs only borrow it while encoding.
    buffers.push_back({"terminal-raster", output_dtype(t), output_layout(t, output),
                       is_return(output.kind) ? "transferred-or-isolated" : "borrowed-during-encoding", "always"});
    if (is_encoded(output.kind)) buffers.push_back({"encoded-output", "uint8", "encoded", "owned-per-output", "always"});
    return buffers;
}

PyRef output_to_python(const TargetView& t, std::size_t position) {
    const OutputRoute& output = t.route.outputs[position];
    const auto optional_int = [](const std::optional<std::uint8_t>& value) {
        return value ? explain_py::integer(*value) : explain_py::none();
    };
    DictBuilder d;
    d.str("type", output_type_name(output.kind));
    if (output.kind == OutputKind::Encode) {
        // Encode options are validated at construction, defaults included.
        const EncodedFormat format = output.format.value_or(EncodedFormat::Png);
        d.str("format", format_name(format));
        if (format == EncodedFormat::Jpeg) {
            d.integer("quality", output.quality.value_or(95));
        } else {
            d.integer("compression", output.compression.value_or(6));
        }
    } else if (output.kind == OutputKind::Write) {
        // A mask is always written as PNG; an image reports None when its format is left to
        // inference.
        d.set_with("format", [&] {
            if (t.mask()) return explain_py::str("png");
            return output.format ? explain_py::str(format_name(*output.format)) : explain_py::none();
        });
        d.set_with("quality", [&] { return optional_int(output.quality); })
            .set_with("compression", [&] { return optional_int(output.compression); })
            .boolean("format_inference", !output.format.has_value());
    }
    d.optional_str("name", output.name)
        .str("container", container_name(output.kind))
        .str("layout", output_layout(t, output))
        .str("dtype", output_dtype(t))
        .boolean("contiguous", true)
        .str("ownership", "independent-result")
        .str("terminal_layout", terminal_layout(t, output))
        .str("delivery", delivery_name(output.kind))
        .set_with("copies", [&] { return explain_py::copies_to_python(output_copies(t, position)); })
        .set_with("buffers", [&] { return explain_py::buffers_to_python(output_buffers(t, output)); });
    return d.finish();
}

// The list has a fixed order: acquisition by carrier, then native entry for masks or the
// explanation's own copies for images, then one entry per output in route order.
std::vector<CopyExplanation> target_copies(const TargetView& t) {
    std::vector<CopyExplanation> copies;
    switch (t.route.carrier) {
        case Carrier::Array:
            copies.push_back({"target-acquisition", "0-or-1", "non-contiguous-input",
                              "normalize-array-into-call-owned-storage"});
            break;
        case Carrier::Encoded:
            copies.push_back(
                {"target-acquisition", "1", "always", "snapshot-compressed-input-into-call-owned-storage"});
            break;
        case Carrier::Path:
            copies.push_back({"target-acquisition", "0", "always", "read-file-directly-into-call-owned-storage"});
            break;
    }
    if (t.mask()) {
        if (t.route.carrier == Carrier::Array) {
            copies.push_back({"target-native-entry", "0-or-1", "contiguous-array-input", "establish-owned-mask-result"});
        } else {
            copies.push_back({"target-native-entry", "0", "always", "adopt-call-owned-mask-storage"});
        }
    } else {
        // The terminal CHW copy is added after the explanation's copies, and only when
        // terminal_chw_copy_explanation finds one is needed.
        copies.insert(copies.end(), t.explanation.copies.begin(), t.explanation.copies.end());
        if (auto terminal = terminal_chw_copy_explanation(t.route, t.explanation)) copies.push_back(*terminal);
    }
    // Each output adds one entry, so a target with two return outputs lists two
    // target-python-output copies.
    for (const OutputRoute& output : t.route.outputs) {
        switch (output.kind) {
            case OutputKind::ReturnArray:
            case OutputKind::ReturnTensor:
                if (t.mask()) {
                    copies.push_back(
                        {"target-python-output", "1", "per-return-output", "isolate-returned-mask-storage"});
                } else {
                    copies.push_back({"target-python-output", "0-or-1", "sibling-return-isolation",
                                      "transfer-or-isolate-returned-storage"});
                }
                break;
            case OutputKind::Encode:
                copies.push_back({"target-python-output", "1", "per-encoded-output",
                                  "copy-compressed-buffer-into-Python-bytes"});
                break;
            case OutputKind::Write:
                copies.push_back({"target-python-output", "0", "per-written-output", "no-Python-raster-transfer"});
                break;
        }
    }
    return copies;
}

// Input buffers are listed first by carrier: an array input has one, while encoded and path inputs
// have both a compressed buffer and a decoded one.
std::vector<BufferExplanation> target_buffers(const TargetView& t) {
    std::vector<BufferExplanation> buffers;
    const std::string_view layout = t.input_layout();
    switch (t.route.carrier) {
        case Carrier::Array:
            buffers.push_back({"target-array-input", "uint8", layout, "borrowed-or-normalized-for-call", "always"});
            break;
        case Carrier::Encoded:
            buffers.push_back({"target-encoded-input", "uint8", "encoded", "call-owned-snapshot", "always"});
            buffers.push_back({"target-decoded-input", "uint8", layout, "call-owned", "always"});
            break;
        case Carrier::Path:
            buffers.push_back({"target-encoded-input", "uint8", "encoded", "call-owned-file-read", "always"});
            buffers.push_back({"target-decoded-input", "uint8", layout, "call-owned", "always"});
            break;
    }
    if (!t.mask()) {
        // A compiled pipeline in which no step ever runs never needs the working-u8 buffer.
        const bool untouched_compiled = t.compiled_mode() && every_step_never(t.explanation);
        const bool direct = uses_direct_normalize_chw(t.route, t.explanation);
        // Each buffer is taken by value, so the adjustments change only this target's list and not
        // the shared explanation.
        for (BufferExplanation buffer : t.explanation.buffers) {
            if (buffer.name == "working-u8" && untouched_compiled) buffer.condition = "not-required";
            if (buffer.name == "output-f32" && direct) buffer.layout = "CHW";
            buffers.push_back(buffer);
        }
    }
    // Image results are labelled per-output because their layout depends on each output's kind.
    buffers.push_back({"target-result", output_dtype(t), t.mask() ? "HW" : "per-output", "owned-per-run", "always"});
    // A single entry covers all encode and write outputs of the target.
    if (has_output(t.route, is_encoded)) {
        buffers.push_back({"target-encoded-output", "uint8", "encoded", "call-owned", "always"});
    }
    return buffers;
}

PyRef mask_step_to_python(const augment::MaskStepExplanation& step, std::uint8_t fill) {
    DictBuilder d;
    d.str("name", step.name)
        .str("classification", step.classification)
        .str("raster_policy", step.raster_policy)
        .integer("pixel_passes", step.pixel_passes)
        .set_with("fill", [&] { return step.uses_fill ? explain_py::integer(fill) : explain_py::none(); });
    return d.finish();
}

std::uint64_t mask_pixel_passes(const PipelineExplanation& explanation) {
    // Same rule as the top-level pixel count: one pass fewer than the mask explanation reports,
    // clamped at zero.
    return explanation.mask.pixel_passes > 0 ? explanation.mask.pixel_passes - 1 : 0;
}

// Keys 1 to 14 of a target dictionary.
void add_common_keys(DictBuilder& d, const TargetView& t) {
    const TargetRoute& route = t.route;
    d.integer("index", t.index)
        .optional_str("name", route.name)
        .str("role", t.mask() ? "mask" : "image")
        .set_with("fill", [&] { return t.mask() ? explain_py::integer(route.fill) : explain_py::none(); })
        .set_with("carrier", [&] { return carrier_to_python(route); })
        .set_with("outputs", [&] {
            ListBuilder outputs;
            for (std::size_t i = 0; i < route.outputs.size(); ++i) {
                outputs.append_with([&] { return output_to_python(t, i); });
            }
            return outputs.finish();
        })
        .str("input_dtype", t.mask() ? std::string_view("uint8") : t.explanation.input.dtype)
        .str("input_layout", t.input_layout())
        .str("ownership", "owned-contiguous-result")
        .str("gil", t.array_flag ? "held-during-aggregate-array-call" : "released-during-native-work")
        .integer("pixel_passes", t.mask() ? mask_pixel_passes(t.explanation) : t.explanation.pixel_passes);
    // Only masks get steps here; image steps are listed under each channel alternative.
    if (t.mask()) {
        d.set_with("steps", [&] {
            return explain_py::list_of(t.explanation.mask.steps,
                                       [&](const auto& step) { return mask_step_to_python(step, route.fill); });
        });
    }
    d.set_with("copies", [&] { return explain_py::copies_to_python(target_copies(t)); })
        .set_with("buffers", [&] { return explain_py::buffers_to_python(target_buffers(t)); });
}

bool exactly(const std::vector<std::size_t>& alternatives, std::size_t channels) {
    return alternatives.size() == 1 && alternatives[0] == channels;
}

// The explanation is a copy, so setting the layout below leaves the shared set untouched.
PyRef channel_alternative_to_python(const TargetRoute& route, std::size_t index, const ExplanationSet& set,
                                    std::size_t channels, bool array_flag) {
    PipelineExplanation explanation = set.for_channels(channels);
    // A single-channel alternative from a decoder is HW; array inputs keep the layout given by the
    // set.
    if (channels == 1 && route.carrier != Carrier::Array) explanation.input.layout = "HW";
    const TargetView view{route, index, explanation, array_flag};
    DictBuilder d;
    add_common_keys(d, view);
    // For 3 channels this yields H*W*3.
    std::string raster = "H*W*";
    raster.append(std::to_string(channels));
    d.integer("channels", channels)
        .set_with("steps", [&] { return explain_py::steps_to_python(explanation.steps); })
        .set_with("unit_specializations", [&] { return explain_py::str_list(explanation.unit_specializations); })
        .str("raster_elements", raster);
    return d.finish();
}

}  // namespace

// Walks backwards past steps whose status is never, and the first remaining step decides. Example:
// [Resize always, Normalize conditional, Flip never] skips Flip and returns Conditional. If the
// last step that can run is not Normalize, or no step can run, the result is None.
TerminalNormalize effective_terminal_normalize_status(const std::vector<augment::TransformExplanation>& steps) {
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        if (step->status == "never") continue;
        if (step->name != "Normalize") return TerminalNormalize::None;
        return step->status == "always" ? TerminalNormalize::Always : TerminalNormalize::Conditional;
    }
    return TerminalNormalize::None;
}

// Unlike the status above, a conditional Normalize also counts: only the name of the last step
// that can run matters. Masks, non-compiled modes and routes with any non-tensor output are
// excluded first.
bool uses_direct_normalize_chw(const TargetRoute& route, const PipelineExplanation& explanation) {
    if (is_mask(route) || explanation.mode != "compiled" || !all_tensor_outputs(route)) return false;
    for (auto step = explanation.steps.rbegin(); step != explanation.steps.rend(); ++step) {
        if (step->status != "never") return step->name == "Normalize";
    }
    return false;
}

std::optional<CopyExplanation> terminal_chw_copy_explanation(const TargetRoute& route,
                                                             const PipelineExplanation& target) {
    // Gray targets that return only tensors need no copy when compiled or with no terminal
    // Normalize. A direct path copies only when Normalize might be skipped, and every other case
    // copies once.
    if (is_mask(route) || !has_output(route, is_tensor)) return std::nullopt;
    const TerminalNormalize status = effective_terminal_normalize_status(target.steps);
    const bool gray = target.input.channels == "gray";
    if (gray && all_tensor_outputs(route) && (target.mode == "compiled" || status == TerminalNormalize::None)) {
        return std::nullopt;
    }
    if (uses_direct_normalize_chw(route, target)) {
        if (status == TerminalNormalize::Always) return std::nullopt;
        return CopyExplanation{"terminal-layout", "0-or-1", "sample-dependent",
                               "materialize-contiguous-CHW-when-Normalize-is-skipped"};
    }
    return CopyExplanation{"terminal-layout", "1", "always", "materialize-contiguous-CHW-raster"};
}

PyRef target_explanation_to_python(const TargetRoute& route, std::size_t index, const PipelineExplanation& pipeline,
                                   const ExplanationSet& set, const std::vector<std::size_t>& alternatives,
                                   bool array_flag) {
    // Masks use the call-level explanation unchanged, as they have no channel alternatives.
    if (is_mask(route)) {
        const TargetView view{route, index, pipeline, array_flag};
        DictBuilder d;
        add_common_keys(d, view);
        return d.finish();
    }
    // The gray explanation applies only when 1 is the only alternative. The layout then follows
    // the alternatives: {3} gives HWC, and otherwise an array carrier gives HW-or-HWC and a
    // decoder gives HW.
    PipelineExplanation explanation = exactly(alternatives, 1) ? set.gray : pipeline;
    if (exactly(alternatives, 3)) {
        explanation.input.layout = "HWC";
    } else if (route.carrier == Carrier::Array) {
        explanation.input.layout = "HW-or-HWC";
    } else {
        explanation.input.layout = "HW";
    }
    const TargetView view{route, index, explanation, array_flag};
    DictBuilder d;
    add_common_keys(d, view);
    d.set_with("channels",
               [&] {
                   ListBuilder list;
                   // The alternatives are listed in the order the compiled pipeline gives them.
                   for (std::size_t c : alternatives) list.append_with([&] { return explain_py::integer(c); });
                   return list.finish();
               })
        .str("channel_selection", route.carrier == Carrier::Array ? "validated-array-shape-before-sampling"
                                                                   : "decoder-mode-at-compilation")
        .set_with("channel_alternatives", [&] {
            ListBuilder list;
            for (std::size_t c : alternatives) {
                list.append_with([&] { return channel_alternative_to_python(route, index, set, c, array_flag); });
            }
            return list.finish();
        });
    return d.finish();
}

}  // namespace osterbrook
