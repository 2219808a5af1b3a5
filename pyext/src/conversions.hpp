// Conversions of single Python values into native values, shared by the
// transform and target declaration parsers and the argument handling.
// Every function returns false (or an empty result) with a Python exception set
// on failure; messages are the module's fixed texts or the interpreter's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model.hpp"
#include "py_ref.hpp"
#include "python_api.hpp"

namespace osterbrook {

// Dictionary lookup without invoking __missing__: a new reference to the value,
// or an empty PyRef when the key is absent (check PyErr_Occurred() to tell a
// lookup failure from absence).
PyRef dict_lookup(PyObject* dict, const char* key);

// A present key's value; absent → ValueError "missing transform field: KEY".
PyRef required_field(PyObject* dict, const char* key);

// int: any integer or __index__ object in [0, 2^64 − 1]; TypeError for other
// types, OverflowError for negative or too large values.
bool to_u64(PyObject* value, std::uint64_t& out);
// byte: an integer in [0, 255]; TypeError / OverflowError as to_u64.
bool to_u8(PyObject* value, std::uint8_t& out);
// number: anything float() accepts, rounded to f32.
bool to_f32(PyObject* value, float& out);
// str: a str (subclasses accepted), as UTF-8; "PyString" conversion TypeError otherwise.
bool to_string(PyObject* value, std::string& out);
// bool: a Python bool or a NumPy boolean scalar; "PyBool" conversion TypeError otherwise.
bool to_bool(PyObject* value, bool& out);
// pair: a sequence of exactly two numbers.
bool to_float_range(PyObject* value, augment::FloatRange& out);
// int pair: a sequence of exactly two ints.
bool to_count_range(PyObject* value, augment::CountRange& out);
// pair of pairs.
bool to_range_pair(PyObject* value, augment::FloatRange& first, augment::FloatRange& second);
// number list: any sequence but a str.
bool to_f32_list(PyObject* value, std::vector<float>& out);
// byte list: any sequence but a str (bytes count as a sequence of ints).
bool to_u8_list(PyObject* value, std::vector<std::uint8_t>& out);

}  // namespace osterbrook
