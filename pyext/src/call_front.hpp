// The base class of the package's Pipeline: its call runs the common case
// (no tensor outputs, no key stream of the wrapper's own) straight into the
// native pipeline, without a Python frame; every other call goes to the
// subclass's `_general_call`.
#pragma once

#include "python_api.hpp"

namespace osterbrook {

// Creates the CallFront type and adds it to the module. False with an exception set.
bool register_call_front_type(PyObject* module);

}  // namespace osterbrook
