/*
 * Converts single Python objects into native numbers, strings, booleans, pairs and lists,
 * reporting failure as false with a Python exception set. Compound forms build on the scalar ones:
 * a pair reads exactly two sequence items and converts each, a pair of pairs nests that, and a
 * list converts every item in order. The dictionary helpers fetch transform fields without running
 * __missing__ and tell absence apart from lookup errors.
 */
#include "conversions.hpp"

#include <string_view>

#include "errors.hpp"

namespace osterbrook {

PyRef dict_lookup(PyObject* dict, const char* key) {
    PyRef name = PyRef::steal(PyUnicode_FromString(key));
    if (!name) return {};
    // Borrowed from the dict: take our own reference before any conversion can
    // run Python code that mutates the dict.
    return PyRef::borrow(PyDict_GetItemWithError(dict, name.get()));
}

PyRef required_field(PyObject* dict, const char* key) {
    PyRef value = dict_lookup(dict, key);
    // A null result with no pending exception means the key is absent; an exception raised by the
    // lookup itself is left as it is.
    if (!value && !PyErr_Occurred()) raise_value_error(std::string("missing transform field: ") + key);
    return value;
}

bool to_u64(PyObject* value, std::uint64_t& out) {
    PyRef index = PyRef::steal(PyNumber_Index(value));
    if (!index) return false;
    const unsigned long long converted = PyLong_AsUnsignedLongLong(index.get());
    // -1 is both the error sentinel and the valid value 2^64 − 1, so only a pending exception
    // marks failure; negative ints raise OverflowError here.
    if (converted == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = static_cast<std::uint64_t>(converted);
    return true;
}

bool to_u8(PyObject* value, std::uint8_t& out) {
    PyRef index = PyRef::steal(PyNumber_Index(value));
    if (!index) return false;
    // Values outside the long range raise the interpreter's own OverflowError here; the checks
    // below give the module's texts, e.g. 256 gives 'greater than maximum'.
    const long converted = PyLong_AsLong(index.get());
    if (converted == -1 && PyErr_Occurred()) return false;
    if (converted < 0) {
        PyErr_SetString(PyExc_OverflowError, "unsigned byte integer is less than minimum");
        return false;
    }
    if (converted > 255) {
        PyErr_SetString(PyExc_OverflowError, "unsigned byte integer is greater than maximum");
        return false;
    }
    out = static_cast<std::uint8_t>(converted);
    return true;
}

bool to_f32(PyObject* value, float& out) {
    const double converted = PyFloat_AsDouble(value);
    // -1.0 is a valid number, so only a pending exception means the value had no float conversion.
    if (converted == -1.0 && PyErr_Occurred()) return false;
    out = static_cast<float>(converted);  // round to nearest f32
    return true;
}

bool to_string(PyObject* value, std::string& out) {
    if (!PyUnicode_Check(value)) {
        raise_conversion_error(value, "PyString");
        return false;
    }
    // Going through a bytes object with its size keeps embedded NUL characters; a str holding lone
    // surrogates fails to encode and returns false.
    PyRef utf8 = PyRef::steal(PyUnicode_AsUTF8String(value));
    if (!utf8) return false;
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(utf8.get(), &data, &size) < 0) return false;
    out.assign(data, static_cast<std::size_t>(size));
    return true;
}

namespace {

// A str attribute of an object compared with an expected text; false on any failure.
bool attribute_equals(PyObject* object, const char* attribute, std::string_view expected) {
    PyRef text = PyRef::steal(PyObject_GetAttrString(object, attribute));
    if (!text) {
        // Errors are cleared on every false path, so a false result never leaves an exception
        // pending.
        PyErr_Clear();
        return false;
    }
    if (!PyUnicode_Check(text.get())) return false;
    PyRef expected_text = PyRef::steal(
        PyUnicode_FromStringAndSize(expected.data(), static_cast<Py_ssize_t>(expected.size())));
    if (!expected_text) {
        PyErr_Clear();
        return false;
    }
    const int equal = PyObject_RichCompareBool(text.get(), expected_text.get(), Py_EQ);
    if (equal < 0) {
        PyErr_Clear();
        return false;
    }
    return equal == 1;
}

// NumPy's boolean scalar type is numpy.bool_ (NumPy 1) or numpy.bool (NumPy 2).
bool is_numpy_bool(PyObject* value) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
    // Both the module and the name must match, so a class named bool from another module is
    // rejected.
    if (!attribute_equals(type, "__module__", "numpy")) return false;
    return attribute_equals(type, "__name__", "bool_") || attribute_equals(type, "__name__", "bool");
}

// Sequence check shared by the pair and list forms.
bool sequence_length(PyObject* value, Py_ssize_t& length) {
    if (!PySequence_Check(value)) {
        raise_conversion_error(value, "Sequence");
        return false;
    }
    length = PySequence_Size(value);
    return length >= 0;
}

bool pair_items(PyObject* value, PyRef& first, PyRef& second) {
    Py_ssize_t length = 0;
    if (!sequence_length(value, length)) return false;
    if (length != 2) {
        // For example [1, 2, 3] fails with 'expected a sequence of length 2 (got 3)'.
        PyErr_Format(PyExc_ValueError, "expected a sequence of length 2 (got %zd)", length);
        return false;
    }
    first = PyRef::steal(PySequence_GetItem(value, 0));
    if (!first) return false;
    second = PyRef::steal(PySequence_GetItem(value, 1));
    return static_cast<bool>(second);
}

template <class T, class Convert>
bool to_list(PyObject* value, std::vector<T>& out, Convert convert) {
    // A str is itself a sequence of one-character strs, so it is refused up front instead of being
    // read item by item.
    if (PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
        return false;
    }
    Py_ssize_t length = 0;
    if (!sequence_length(value, length)) return false;
    // On a failing item, out keeps the items converted before it.
    out.clear();
    for (Py_ssize_t i = 0; i < length; ++i) {
        PyRef item = PyRef::steal(PySequence_GetItem(value, i));
        if (!item) return false;
        T converted{};
        if (!convert(item.get(), converted)) return false;
        out.push_back(converted);
    }
    return true;
}

}  // namespace

bool to_bool(PyObject* value, bool& out) {
    if (PyBool_Check(value)) {
        // Ints such as 1 are not accepted: only the two bool singletons and NumPy boolean scalars
        // pass.
        out = value == Py_True;
        return true;
    }
    if (is_numpy_bool(value)) {
        const int truth = PyObject_IsTrue(value);
        if (truth < 0) return false;
        out = truth == 1;
        return true;
    }
    raise_conversion_error(value, "PyBool");
    return false;
}

bool to_float_range(PyObject* value, augment::FloatRange& out) {
    PyRef first;
    PyRef second;
    if (!pair_items(value, first, second)) return false;
    // The && stops at the first failure, but out.low may already hold the converted first value.
    return to_f32(first.get(), out.low) && to_f32(second.get(), out.high);
}

bool to_count_range(PyObject* value, augment::CountRange& out) {
    PyRef first;
    PyRef second;
    if (!pair_items(value, first, second)) return false;
    return to_u64(first.get(), out.low) && to_u64(second.get(), out.high);
}

bool to_range_pair(PyObject* value, augment::FloatRange& first, augment::FloatRange& second) {
    PyRef first_item;
    PyRef second_item;
    if (!pair_items(value, first_item, second_item)) return false;
    return to_float_range(first_item.get(), first) && to_float_range(second_item.get(), second);
}

bool to_f32_list(PyObject* value, std::vector<float>& out) { return to_list(value, out, to_f32); }

bool to_u8_list(PyObject* value, std::vector<std::uint8_t>& out) { return to_list(value, out, to_u8); }

}  // namespace osterbrook
