// Placeholder until the implementation lands.
#include "mask/mask_plan.hpp"

namespace augment {

Result<MaskOutput> MaskPlan::apply_image(const std::vector<MaskStep>&, Bytes, std::size_t, std::size_t, const std::vector<SampledTransform>&, std::uint8_t, Workspace&, bool) {
    return CoreError::internal("mask plan is not available yet");
}

}  // namespace augment
