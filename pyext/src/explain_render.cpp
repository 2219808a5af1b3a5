// Placeholder until the explanation renderer lands.
#include "explain_render.hpp"

namespace osterbrook {

PyObject* render_explanation(const augment::CompiledPipeline&, const std::vector<TargetRoute>&) {
    return PyDict_New();
}

}  // namespace osterbrook
