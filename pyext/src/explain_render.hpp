// Renders the explanation of a compiled pipeline as the dictionary of Pipeline.explain().
#pragma once

#include <vector>

#include "plan/compiled_pipeline.hpp"
#include "python_api.hpp"
#include "routes.hpp"

namespace osterbrook {

// A new dictionary, or nullptr with a Python exception set.
PyObject* render_explanation(const augment::CompiledPipeline& compiled, const std::vector<TargetRoute>& routes);

}  // namespace osterbrook
