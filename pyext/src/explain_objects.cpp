/*
 * Turns explanation records into Python objects: small factories wrap each C value in a new str,
 * int, bool or None, and DictBuilder and ListBuilder chain insertions into a dict or a list. The
 * record renderers below pass each field through these builders in a fixed key order, which the
 * dict keeps as insertion order. Nested lists are built with the same builders, and an empty
 * result from one of them marks the enclosing builder failed, so one error anywhere empties the
 * whole result.
 */
#include "explain_objects.hpp"

namespace osterbrook::explain_py {

PyRef str(std::string_view text) {
    // The length is passed explicitly, so no terminator is needed and embedded zero bytes are
    // kept; text that is not valid UTF-8 makes the call fail and yields an empty reference.
    return PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

PyRef integer(std::uint64_t value) { return PyRef::steal(PyLong_FromUnsignedLongLong(value)); }

PyRef boolean(bool value) { return PyRef::steal(PyBool_FromLong(value ? 1 : 0)); }

// Py_None is a shared singleton, so it is taken with borrow instead of steal like the newly
// created objects above.
PyRef none() { return PyRef::borrow(Py_None); }

// ok_ starts false when PyDict_New fails, so every later call is skipped and finish() returns
// empty.
DictBuilder::DictBuilder() : dict_(PyRef::steal(PyDict_New())), ok_(static_cast<bool>(dict_)) {}

DictBuilder& DictBuilder::set(const char* key, PyRef value) {
    if (!ok_) return *this;
    // An empty value means its construction already failed with an exception set, so it is counted
    // as a failure without touching the dictionary.
    if (!value || PyDict_SetItemString(dict_.get(), key, value.get()) < 0) ok_ = false;
    return *this;
}

DictBuilder& DictBuilder::str(const char* key, std::string_view text) {
    // Going through set_with keeps str() from running once the builder has failed; the lambda's
    // reference to text is used only within this call.
    return set_with(key, [&] { return explain_py::str(text); });
}

DictBuilder& DictBuilder::integer(const char* key, std::uint64_t value) {
    return set_with(key, [&] { return explain_py::integer(value); });
}

DictBuilder& DictBuilder::boolean(const char* key, bool value) {
    return set_with(key, [&] { return explain_py::boolean(value); });
}

DictBuilder& DictBuilder::optional_str(const char* key, const std::optional<std::string>& text) {
    // An empty optional renders as None, so the key is always present.
    return set_with(key, [&] { return text ? explain_py::str(*text) : explain_py::none(); });
}

DictBuilder& DictBuilder::none(const char* key) { return set(key, explain_py::none()); }

PyRef DictBuilder::finish() {
    if (!ok_) return PyRef();
    // Moving out hands the built dictionary to the caller.
    return std::move(dict_);
}

ListBuilder::ListBuilder() : list_(PyRef::steal(PyList_New(0))), ok_(static_cast<bool>(list_)) {}

ListBuilder& ListBuilder::append(PyRef value) {
    if (!ok_) return *this;
    if (!value || PyList_Append(list_.get(), value.get()) < 0) ok_ = false;
    return *this;
}

PyRef ListBuilder::finish() {
    if (!ok_) return PyRef();
    return std::move(list_);
}

PyRef policy_to_python(const augment::PolicyExplanation& policy) {
    DictBuilder d;
    d.str("name", policy.name).str("value", policy.value);
    return d.finish();
}

PyRef transform_explanation_to_python(const augment::TransformExplanation& step) {
    DictBuilder d;
    // Keys go in this order and the dict keeps it; scratch_slots and policies become nested lists,
    // and a failure in either marks this builder failed.
    d.str("name", step.name)
        .str("category", step.category)
        // Widened exactly: a p of 0.3f reads 0.30000001192092896.
        .set_with("probability", [&] { return PyRef::steal(PyFloat_FromDouble(static_cast<double>(step.probability))); })
        .str("status", step.status)
        .str("execution", step.execution)
        .integer("pixel_passes", step.pixel_passes)
        .str("allocation", step.allocation)
        .str("fallback", step.fallback)
        .str("input_materialization", step.input_materialization)
        .str("kernel_form", step.kernel_form)
        .str("output_slot", step.output_slot)
        .set_with("scratch_slots", [&] { return str_list(step.scratch_slots); })
        .str("selection_reason", step.selection_reason)
        .set_with("policies", [&] { return list_of(step.policies, policy_to_python); });
    return d.finish();
}

PyRef image_contract_to_python(const augment::ImageContract& contract) {
    DictBuilder d;
    d.str("container", contract.container)
        .str("dtype", contract.dtype)
        .str("layout", contract.layout)
        .str("channels", contract.channels)
        .boolean("contiguous", contract.contiguous)
        .str("ownership", contract.ownership);
    return d.finish();
}

PyRef buffer_explanation_to_python(const augment::BufferExplanation& buffer) {
    DictBuilder d;
    d.str("name", buffer.name)
        .str("dtype", buffer.dtype)
        .str("layout", buffer.layout)
        .str("lifecycle", buffer.lifecycle)
        .str("condition", buffer.condition);
    return d.finish();
}

PyRef copy_explanation_to_python(const augment::CopyExplanation& copy) {
    DictBuilder d;
    // count is a string because it can be a range such as 0-or-1 instead of a single number.
    d.str("stage", copy.stage).str("count", copy.count).str("condition", copy.condition).str("reason", copy.reason);
    return d.finish();
}

}  // namespace osterbrook::explain_py
