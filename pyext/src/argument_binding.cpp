/*
 * Binds a call's positional tuple and keyword dict to a fixed list of positional-or-keyword
 * parameters, as the interpreter does for a plain Python function, and reports failures as
 * TypeError in the interpreter's wording. bind_arguments first fills slots by position, then
 * places each keyword by name. Only after that does it judge excess positional arguments and
 * missing required ones; the helpers only build the messages.
 */
#include "argument_binding.hpp"

#include <string>
#include <vector>

#include "py_ref.hpp"

namespace osterbrook {

namespace {

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'" like the interpreter's list of missing names.
std::string quoted_list(const std::vector<const char*>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            if (names.size() == 2) {
                out += " and ";
            } else {
                out += (i + 1 == names.size()) ? ", and " : ", ";
            }
        }
        out += "'";
        out += names[i];
        out += "'";
    }
    return out;
}

// The wording depends on whether optional parameters exist. With 1 of 3 required and 4 given it
// reads "takes from 1 to 3 positional arguments but 4 were given"; with 1 of 1 and 2 given it
// reads "takes 1 positional argument but 2 were given".
bool too_many_positional(const CallableSignature& signature, std::size_t given) {
    const std::size_t total = signature.parameters.size();
    std::string takes;
    bool plural = true;
    if (signature.required < total) {
        takes = "from " + std::to_string(signature.required) + " to " + std::to_string(total);
    } else {
        takes = std::to_string(total);
        plural = total != 1;
    }
    const std::string message = std::string(signature.qualified_name) + "() takes " + takes + " positional argument" +
                                (plural ? "s" : "") + " but " + std::to_string(given) +
                                (given == 1 ? " was" : " were") + " given";
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return false;
}

bool keyword_error(const CallableSignature& signature, const char* what, PyObject* key) {
    PyErr_Format(PyExc_TypeError, "%s() %s '%U'", signature.qualified_name, what, key);
    return false;
}

}  // namespace

bool bind_arguments(const CallableSignature& signature, PyObject* args, PyObject* kwargs, std::span<PyObject*> out) {
    const std::size_t total = signature.parameters.size();
    // Every slot starts null, so a null slot later means "not yet bound" for both the duplicate
    // check and the missing check.
    for (auto& slot : out) slot = nullptr;

    const Py_ssize_t positional = args != nullptr ? PyTuple_Size(args) : 0;
    if (positional < 0) return false;
    const std::size_t given = static_cast<std::size_t>(positional);
    // Positional arguments beyond the parameter count are not stored, only counted.
    for (std::size_t i = 0; i < given && i < total; ++i) {
        out[i] = PyTuple_GetItem(args, static_cast<Py_ssize_t>(i));
    }

    // Keywords are matched before the positional count is judged, as the interpreter does.
    if (kwargs != nullptr) {
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(kwargs, &position, &key, &value)) {
            if (!PyUnicode_Check(key)) {
                PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", signature.qualified_name);
                return false;
            }
            std::size_t index = total;
            // A linear search by exact ASCII comparison against each parameter name; a name that
            // matches none leaves index == total.
            for (std::size_t i = 0; i < total; ++i) {
                const int equal = PyUnicode_CompareWithASCIIString(key, signature.parameters[i]);
                if (equal == 0) {
                    index = i;
                    break;
                }
            }
            if (index == total) return keyword_error(signature, "got an unexpected keyword argument", key);
            // A keyword that names a slot already filled by position is a duplicate: f(1, a=2),
            // where 'a' is the first parameter, reports multiple values for 'a'.
            if (out[index] != nullptr) return keyword_error(signature, "got multiple values for argument", key);
            out[index] = value;
        }
    }

    if (given > total) return too_many_positional(signature, given);

    std::vector<const char*> missing;
    // Only required parameters past the positional ones can be missing. For example, with required
    // a, b and c, f(1, c=3) lists just 'b'.
    for (std::size_t i = given; i < signature.required; ++i) {
        if (out[i] == nullptr) missing.push_back(signature.parameters[i]);
    }
    if (!missing.empty()) {
        const std::string message = std::string(signature.qualified_name) + "() missing " +
                                    std::to_string(missing.size()) + " required positional argument" +
                                    (missing.size() == 1 ? "" : "s") + ": " + quoted_list(missing);
        PyErr_SetString(PyExc_TypeError, message.c_str());
        return false;
    }
    return true;
}

}  // namespace osterbrook
