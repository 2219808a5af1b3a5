// Turning native failures into Python exceptions, in one place.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "error.hpp"
#include "python_api.hpp"

namespace osterbrook {

// A broken invariant inside native code. Thrown as a C++ exception so that
// lock guards on the way out can poison their locks; the module boundary
// turns it into the Python InternalFault exception.
class InternalFaultError : public std::exception {
public:
    explicit InternalFaultError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

// Creates the InternalFault exception class (deriving directly from
// BaseException) and adds it to the module. Returns false with an exception set.
bool register_internal_fault(PyObject* module);
// The InternalFault class (borrowed), or nullptr before registration.
PyObject* internal_fault_type();

// All of these set a Python exception and return nullptr, so that callers can
// write `return raise_...(...)`.
PyObject* raise_core_error(const augment::CoreError& error);
PyObject* raise_value_error(const std::string& message);
PyObject* raise_runtime_error(const std::string& message);
PyObject* raise_internal_fault(const std::string& message);
// "'<type name>' object cannot be converted to '<expected>'" as a TypeError.
PyObject* raise_conversion_error(PyObject* value, const char* expected);

// The __name__ of the value's type ("?" when it cannot be read).
std::string type_name(PyObject* value);

// When the pending exception is a TypeError, replaces it by a TypeError
// reading "argument '<name>': <original message>"; other exceptions stay.
// Always returns nullptr.
PyObject* prefix_argument_error(const char* name);

// Runs a native entry point body, translating C++ exceptions that escape it:
// an internal fault becomes InternalFault, an allocation failure MemoryError,
// anything else InternalFault with its description.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const InternalFaultError& fault) {
        return raise_internal_fault(fault.message());
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& error) {
        return raise_internal_fault(error.what());
    } catch (...) {
        return raise_internal_fault("unknown native exception");
    }
}

}  // namespace osterbrook
