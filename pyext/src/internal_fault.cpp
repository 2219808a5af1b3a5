// Placeholder until the module defines its internal-fault exception.
#include "call_error.hpp"

namespace osterbrook {

PyObject* internal_fault_exception() { return PyExc_RuntimeError; }

}  // namespace osterbrook
