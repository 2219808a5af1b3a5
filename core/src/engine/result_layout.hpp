// The second layout of an image result, derived by the call flow when a target
// needs both the interleaved and the planar form.
#pragma once

#include "../buffers.hpp"
#include "../error.hpp"
#include "target_io.hpp"

namespace augment {

// Planar copy of an interleaved float result (1 or 3 channels; for one channel
// both layouts hold the same values).
Result<Floats> float_hwc_to_chw(const ImageBuffer& hwc);

}  // namespace augment
