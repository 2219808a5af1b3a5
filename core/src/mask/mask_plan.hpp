// Masks follow the image geometry: nearest sampling and the mask fill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../buffers.hpp"
#include "../engine/target_io.hpp"
#include "../error.hpp"
#include "../plan/compiled_pipeline.hpp"
#include "../plan/sampled_transform.hpp"

namespace augment {

class Workspace;

struct MaskPlan {
    // Applies every geometric step to the H x W mask; image-only steps are skipped.
    static Result<MaskOutput> apply_image(const std::vector<MaskStep>& steps, Bytes data, std::size_t height,
                                          std::size_t width, const std::vector<SampledTransform>& sampled,
                                          std::uint8_t fill, Workspace& workspace, bool reuse);
};

}  // namespace augment
