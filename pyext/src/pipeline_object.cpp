/*
 * Implements the Python Pipeline type. Construction parses the target declarations, the execution
 * mode and the transform dictionaries, compiles them into an execution plan, and keeps the plan,
 * the target routes and the seed in a heap PyPipeline that the object owns and its deallocator
 * frees. The type object is built from a spec once and held in a process-wide pointer. Every
 * method reaches the state through pipeline_state and runs the work inside guarded; _call reshapes
 * the per-target result tuples of apply_targets.
 */
#include "pipeline_object.hpp"

#include <array>
#include <utility>

#include "apply_targets.hpp"
#include "argument_binding.hpp"
#include "conversions.hpp"
#include "errors.hpp"
#include "explain_render.hpp"
#include "py_ref.hpp"
#include "snapshot.hpp"
#include "transform_parsing.hpp"
#include "target_parsing.hpp"

namespace osterbrook {

namespace {

// Holds the reference from PyType_FromSpec; it is never released, so the type outlives every
// module that added it.
PyTypeObject* g_pipeline_type = nullptr;  // strong reference held for the process's life

// ---- Construction ---------------------------------------------------------

std::optional<augment::ExecutionMode> parse_mode(const std::string& mode) {
    if (mode == "reference") return augment::ExecutionMode::Reference;
    if (mode == "compiled") return augment::ExecutionMode::Compiled;
    if (mode == "staged-fresh") return augment::ExecutionMode::StagedFresh;
    if (mode == "staged-reuse") return augment::ExecutionMode::StagedReuse;
    return std::nullopt;
}

// The element type of the pipeline's image results is uint8 only when no
// Normalize can run: a terminal Normalize with p 0 never runs.
bool image_output_always_u8(const std::vector<augment::TransformSpec>& transforms) {
    for (const auto& transform : transforms) {
        if (const auto* normalize = std::get_if<augment::spec::Normalize>(&transform)) {
            // Any Normalize whose p is not exactly 0, at any position, makes the result possibly
            // non-uint8; a list holding only Normalize with p 0 counts as always uint8.
            if (normalize->p != 0.0f) return false;
        }
    }
    return true;
}

// Only image-role targets count; an Encode or Write output on another role does not.
bool declares_encoded_image_output(const std::vector<TargetRoute>& routes) {
    for (const auto& route : routes) {
        if (route.role != TargetRole::Image) continue;
        for (const auto& output : route.outputs) {
            if (output.kind == OutputKind::Encode || output.kind == OutputKind::Write) return true;
        }
    }
    return false;
}

// A stable snapshot of a list's items: parsing may run Python code that
// mutates the caller's list.
PyRef list_items(PyObject* list) { return PyRef::steal(PySequence_Tuple(list)); }

}  // namespace

PyObject* build_pipeline(PyTypeObject* type, PyObject* specs, std::uint64_t seed, const std::string& mode,
                         PyObject* targets) {
    // Validation runs in the order targets, mode, specs, compile, encoded-output check, so an
    // empty target list is reported before a bad mode or a bad spec.
    if (targets == nullptr) return raise_value_error("targets are required");
    if (!PyList_Check(targets)) return raise_conversion_error(targets, "PyList");
    PyRef target_items = list_items(targets);
    if (!target_items) return nullptr;
    const Py_ssize_t target_count = PyTuple_Size(target_items.get());
    if (target_count == 0) return raise_value_error("a pipeline requires at least one target");

    std::vector<TargetRoute> routes;
    routes.reserve(static_cast<std::size_t>(target_count));
    for (Py_ssize_t i = 0; i < target_count; ++i) {
        auto route = parse_target(PyTuple_GetItem(target_items.get(), i));
        if (!route) return nullptr;
        routes.push_back(std::move(*route));
    }

    const auto execution_mode = parse_mode(mode);
    if (!execution_mode) {
        return raise_value_error("mode must be 'reference', 'compiled', 'staged-fresh', or 'staged-reuse'");
    }

    if (!PyList_Check(specs)) return raise_conversion_error(specs, "PyList");
    PyRef spec_items = list_items(specs);
    if (!spec_items) return nullptr;
    const Py_ssize_t spec_count = PyTuple_Size(spec_items.get());
    std::vector<augment::TransformSpec> transforms;
    transforms.reserve(static_cast<std::size_t>(spec_count));
    for (Py_ssize_t i = 0; i < spec_count; ++i) {
        PyObject* item = PyTuple_GetItem(spec_items.get(), i);
        if (!PyDict_Check(item)) return raise_conversion_error(item, "PyDict");
        auto transform = parse_spec(item);
        if (!transform) return nullptr;
        transforms.push_back(std::move(*transform));
    }
    const bool always_u8 = image_output_always_u8(transforms);

    std::vector<std::pair<augment::TargetSpec, augment::TargetRequirements>> pairs;
    std::vector<std::optional<std::size_t>> channel_choices;
    pairs.reserve(routes.size());
    channel_choices.reserve(routes.size());
    for (const auto& route : routes) {
        pairs.emplace_back(target_spec(route), target_requirements(route));
        channel_choices.push_back(channel_choice(route));
    }
    auto pipeline_spec = augment::PipelineSpec::with_target_requirements(std::move(transforms), std::move(pairs));
    pipeline_spec.channel_choices = std::move(channel_choices);

    // Compile errors are reported before the encoded-output check, even when both apply.
    auto compiled = augment::ExecutionPlan::compile(std::move(pipeline_spec), *execution_mode);
    if (!compiled.ok()) return raise_core_error(compiled.error());

    if (declares_encoded_image_output(routes) && !always_u8) {
        return raise_value_error("encoded pipeline output requires an always-HWC RGB uint8 result");
    }

    // The state stays in a unique_ptr until the object exists, so a failed allocation frees it.
    auto state = std::make_unique<PyPipeline>();
    state->compiled = compiled.take();
    state->targets = std::move(routes);
    state->seed = seed;

    // The allocation goes through the type's tp_alloc slot, which also works for subclasses of
    // this heap type.
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = alloc(type, 0);
    if (self == nullptr) return nullptr;
    reinterpret_cast<PipelineObject*>(self)->state = state.release();
    return self;
}

namespace {

// ---- Type slots and methods ----------------------------------------------

constexpr std::array<const char*, 4> kNewParameters = {"specs", "seed", "mode", "targets"};
// The trailing 2 gives how many leading parameters are required: specs and seed.
constexpr CallableSignature kNewSignature{"Pipeline.__new__", kNewParameters, 2};

PyObject* pipeline_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, 4> bound{};
        if (!bind_arguments(kNewSignature, args, kwargs, bound)) return nullptr;
        // Parameters not passed stay null in `bound`.
        auto [specs, seed_value, mode_value, targets] = bound;

        std::uint64_t seed = 0;
        if (!to_u64(seed_value, seed)) return prefix_argument_error("seed");
        std::string mode = "reference";
        if (mode_value != nullptr && !to_string(mode_value, mode)) return prefix_argument_error("mode");
        // targets=None is treated as omitted and so reaches the "targets are required" error in
        // build_pipeline.
        if (targets == Py_None) targets = nullptr;
        return build_pipeline(type, specs, seed, mode, targets);
    });
}

void pipeline_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // Deleting null is harmless, so an object whose state was never set can still be deallocated.
    delete reinterpret_cast<PipelineObject*>(self)->state;
    reinterpret_cast<PipelineObject*>(self)->state = nullptr;
    auto free_object = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_object(self);
    // The type is released only after the memory is freed, since tp_free is looked up through it.
    Py_DECREF(type);  // instances of heap types own a reference to their type
}

constexpr std::array<const char*, 2> kApplyParameters = {"bindings", "key"};
constexpr CallableSignature kApplySignature{"Pipeline.apply_targets", kApplyParameters, 1};

PyObject* pipeline_apply_targets(PyObject* self, PyObject* args, PyObject* kwargs) {
    std::array<PyObject*, 2> bound{};
    // Binding errors are returned directly, outside guarded.
    if (!bind_arguments(kApplySignature, args, kwargs, bound)) return nullptr;
    return guarded([&]() -> PyObject* { return run_apply_targets(pipeline_state(self), bound[0], bound[1]); });
}

// The shape of a call's value in the Python package: per target its single
// output or the tuple of its outputs, and one target's value directly. Takes
// over the reference to `results`.
PyObject* unwrap_results(PyObject* results) {
    // One output becomes its value, several stay a tuple: results ((a,), (b, c)) give (a, (b, c)),
    // and ((a,),) gives a.
    auto per_target = [](PyObject* outputs) -> PyObject* {
        PyObject* value = PyTuple_Size(outputs) == 1 ? PyTuple_GetItem(outputs, 0) : outputs;
        Py_INCREF(value);
        return value;
    };
    const Py_ssize_t targets = PyTuple_Size(results);
    if (targets == 1) {
        PyObject* value = per_target(PyTuple_GetItem(results, 0));
        Py_DECREF(results);
        return value;
    }
    PyObject* values = PyTuple_New(targets);
    if (values != nullptr) {
        // PyTuple_SetItem takes over the new reference returned by per_target.
        for (Py_ssize_t k = 0; k < targets; ++k) PyTuple_SetItem(values, k, per_target(PyTuple_GetItem(results, k)));
    }
    // When PyTuple_New fails, `results` is still released and null returns with the MemoryError
    // set.
    Py_DECREF(results);
    return values;
}

// Shares the parameter list of apply_targets; only the name shown in errors differs.
constexpr CallableSignature kCallSignature{"Pipeline._call", kApplyParameters, 1};

PyObject* pipeline_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    std::array<PyObject*, 2> bound{};
    if (!bind_arguments(kCallSignature, args, kwargs, bound)) return nullptr;
    return call_pipeline(self, bound[0], bound[1]);
}

constexpr CallableSignature kExplainSignature{"Pipeline.explain", {}, 0};

PyObject* pipeline_explain(PyObject* self, PyObject* args, PyObject* kwargs) {
    // An empty signature, so any positional or keyword argument is refused.
    if (!bind_arguments(kExplainSignature, args, kwargs, {})) return nullptr;
    return guarded([&]() -> PyObject* {
        const PyPipeline& state = pipeline_state(self);
        return render_explanation(state.compiled, state.targets);
    });
}

template <class F>
PyCFunction as_method(F* function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// _restore is static and receives no instance.
PyMethodDef pipeline_methods[] = {
    {"apply_targets", as_method(pipeline_apply_targets), METH_VARARGS | METH_KEYWORDS,
     "apply_targets($self, bindings, key=None)\n--\n\n"
     "Runs the pipeline once over one binding per declared target and returns, per target,\n"
     "a tuple with one result per declared output."},
    {"_call", as_method(pipeline_call), METH_VARARGS | METH_KEYWORDS,
     "_call($self, bindings, key=None)\n--\n\n"
     "apply_targets with the results shaped as the Python package returns them: per target its\n"
     "single output or the tuple of its outputs; one target's value directly."},
    {"explain", as_method(pipeline_explain), METH_VARARGS | METH_KEYWORDS,
     "explain($self)\n--\n\nDescribes how the compiled pipeline executes, as a dictionary."},
    {"_restore", as_method(pipeline_restore), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "_restore(specs, seed, mode, targets, next_key)\n--\n\n"
     "Builds a pipeline from its constructor arguments and sets the key of its next keyless call."},
    {"_snapshot_next_key", as_method(pipeline_snapshot_next_key), METH_VARARGS | METH_KEYWORDS,
     "_snapshot_next_key($self)\n--\n\nThe key that the next apply_targets call without a key will use."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot pipeline_slots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "Pipeline(specs, seed, mode=\"reference\", targets=None)\n--\n\n"
                    "A compiled augmentation pipeline: transform dictionaries, a 64-bit seed, an execution\n"
                    "mode and the declarations of the targets every call carries.")},
    {Py_tp_new, reinterpret_cast<void*>(pipeline_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(pipeline_dealloc)},
    {Py_tp_methods, pipeline_methods},
    {0, nullptr},
};

PyType_Spec pipeline_spec = {
    "osterbrook._osterbrook.Pipeline",
    static_cast<int>(sizeof(PipelineObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    pipeline_slots,
};

}  // namespace

bool register_pipeline_type(PyObject* module) {
    // The type is created only on the first registration and reused by later module
    // initialisations.
    if (g_pipeline_type == nullptr) {
        g_pipeline_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&pipeline_spec));
        if (g_pipeline_type == nullptr) return false;
    }
    // PyModule_AddObject takes over a reference only on success, so the extra reference is dropped
    // by hand when it fails.
    Py_INCREF(g_pipeline_type);
    if (PyModule_AddObject(module, "Pipeline", reinterpret_cast<PyObject*>(g_pipeline_type)) < 0) {
        Py_DECREF(g_pipeline_type);
        return false;
    }
    return true;
}

PyTypeObject* pipeline_type() { return g_pipeline_type; }

PyObject* call_pipeline(PyObject* pipeline, PyObject* bindings, PyObject* key) {
    return guarded([&]() -> PyObject* {
        PyObject* results = run_apply_targets(pipeline_state(pipeline), bindings, key);
        // A null result from run_apply_targets leaves its error set and is returned as is.
        return results == nullptr ? nullptr : unwrap_results(results);
    });
}

}  // namespace osterbrook
