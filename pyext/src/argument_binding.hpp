// Binding of positional and keyword arguments to named parameters, with the
// interpreter's own wording for binding errors (the limited API offers no
// vectorcall argument parser that names the callable the way a Python-level
// function would).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>

#include "python_api.hpp"

namespace osterbrook {

struct CallableSignature {
    // Shown in messages, e.g. "Pipeline.__new__" → "Pipeline.__new__() missing ...".
    const char* qualified_name;
    // Parameter names, all positional-or-keyword, self/cls not included.
    std::span<const char* const> parameters;
    // The first `required` parameters have no default.
    std::size_t required;
};

// Binds `args` (a tuple) and `kwargs` (a dict or nullptr) to the parameters.
// On success returns true and stores borrowed references in `out` (nullptr for
// an omitted optional parameter; `out` must have one slot per parameter).
// On failure returns false with a TypeError set.
bool bind_arguments(const CallableSignature& signature, PyObject* args, PyObject* kwargs, std::span<PyObject*> out);

}  // namespace osterbrook
