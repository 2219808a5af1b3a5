// The self-description of a compiled pipeline, built at compile time.
#pragma once

#include <string>
#include <vector>

namespace augment {

// A configured or sampled constant of a transform, rendered as text.
struct PolicyExplanation {
    std::string name;
    std::string value;
};

// Filled in by the explanation builder; empty until then.
struct PipelineExplanation {};

}  // namespace augment
