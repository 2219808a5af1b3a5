// Builders for the explanation dictionaries and the renderers of the records
// shared by every level (steps, policies, contracts, buffers, copies).
//
// Builders are fail-sticky: after the first failed Python call they skip every
// further call (so no Python API runs with an exception pending) and finish()
// returns an empty reference, releasing what was built.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "explanation/pipeline_explanation.hpp"
#include "py_ref.hpp"
#include "python_api.hpp"

namespace osterbrook::explain_py {

PyRef str(std::string_view text);
PyRef integer(std::uint64_t value);
PyRef boolean(bool value);
PyRef none();

class DictBuilder {
public:
    DictBuilder();

    DictBuilder& set(const char* key, PyRef value);
    // Builds the value only while nothing has failed.
    template <class F>
    DictBuilder& set_with(const char* key, F&& make) {
        if (ok_) set(key, make());
        return *this;
    }
    DictBuilder& str(const char* key, std::string_view text);
    DictBuilder& integer(const char* key, std::uint64_t value);
    DictBuilder& boolean(const char* key, bool value);
    DictBuilder& optional_str(const char* key, const std::optional<std::string>& text);
    DictBuilder& none(const char* key);

    bool ok() const { return ok_; }
    PyRef finish();

private:
    PyRef dict_;
    bool ok_;
};

class ListBuilder {
public:
    ListBuilder();

    ListBuilder& append(PyRef value);
    template <class F>
    ListBuilder& append_with(F&& make) {
        if (ok_) append(make());
        return *this;
    }

    bool ok() const { return ok_; }
    PyRef finish();

private:
    PyRef list_;
    bool ok_;
};

// A list of str from any range of string-like values.
template <class Range>
PyRef str_list(const Range& values) {
    ListBuilder list;
    for (const auto& value : values) list.append_with([&] { return str(std::string_view(value)); });
    return list.finish();
}

// A list with one rendered element per record.
template <class Range, class Render>
PyRef list_of(const Range& records, Render&& render) {
    ListBuilder list;
    for (const auto& record : records) list.append_with([&] { return render(record); });
    return list.finish();
}

PyRef policy_to_python(const augment::PolicyExplanation& policy);
PyRef transform_explanation_to_python(const augment::TransformExplanation& step);
PyRef image_contract_to_python(const augment::ImageContract& contract);
PyRef buffer_explanation_to_python(const augment::BufferExplanation& buffer);
PyRef copy_explanation_to_python(const augment::CopyExplanation& copy);

inline PyRef steps_to_python(const std::vector<augment::TransformExplanation>& steps) {
    return list_of(steps, transform_explanation_to_python);
}
inline PyRef buffers_to_python(const std::vector<augment::BufferExplanation>& buffers) {
    return list_of(buffers, buffer_explanation_to_python);
}
inline PyRef copies_to_python(const std::vector<augment::CopyExplanation>& copies) {
    return list_of(copies, copy_explanation_to_python);
}

}  // namespace osterbrook::explain_py
