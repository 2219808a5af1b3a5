// Errors raised while a call runs without the interpreter lock, carried as
// values until the lock is held again.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "error.hpp"
#include "errors.hpp"
#include "python_api.hpp"

namespace osterbrook {

// Carries an exception kind and its text as a plain value, so it can be built and copied without
// the interpreter lock and raised later.
struct CallError {
    enum class Type : std::uint8_t { Value, Type, OS, Runtime, Fault, Memory };
    Type type = Type::Value;
    std::string message;

    static CallError value(std::string text) { return {Type::Value, std::move(text)}; }
    static CallError type_error(std::string text) { return {Type::Type, std::move(text)}; }
    static CallError os(std::string text) { return {Type::OS, std::move(text)}; }
    static CallError runtime(std::string text) { return {Type::Runtime, std::move(text)}; }
    // A broken invariant inside native code.
    static CallError fault(std::string text) { return {Type::Fault, std::move(text)}; }
    static CallError out_of_memory() { return {Type::Memory, {}}; }
    // A core error flagged invalid becomes ValueError and any other becomes RuntimeError; the
    // core's message is kept.
    static CallError from_core(const augment::CoreError& error) {
        return {error.is_invalid() ? Type::Value : Type::Runtime, error.message};
    }
    // "LABEL: " in front of the message, keeping the type.
    CallError labelled(const std::string& label) const { return {type, label + ": " + message}; }

    // Sets the Python exception; always returns nullptr.
    PyObject* raise() const {
        // Fault and Memory leave through their own raising helpers; the other kinds share
        // PyErr_SetString with the mapped exception class.
        PyObject* kind = PyExc_ValueError;
        switch (type) {
            case Type::Value: kind = PyExc_ValueError; break;
            case Type::Type: kind = PyExc_TypeError; break;
            case Type::OS: kind = PyExc_OSError; break;
            case Type::Runtime: kind = PyExc_RuntimeError; break;
            case Type::Fault: return raise_internal_fault(message);
            case Type::Memory: return PyErr_NoMemory();
        }
        PyErr_SetString(kind, message.c_str());
        return nullptr;
    }
};

// Holds either a T at index 0 or a CallError at index 1. Check ok() first, because value(), take()
// and error() throw std::bad_variant_access on the other alternative; take() moves the value out.
template <class T>
class [[nodiscard]] CallResult {
public:
    CallResult(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    CallResult(CallError error) : data_(std::in_place_index<1>, std::move(error)) {}
    bool ok() const { return data_.index() == 0; }
    T& value() { return std::get<0>(data_); }
    T take() { return std::get<0>(std::move(data_)); }
    const CallError& error() const { return std::get<1>(data_); }

private:
    std::variant<T, CallError> data_;
};

}  // namespace osterbrook
