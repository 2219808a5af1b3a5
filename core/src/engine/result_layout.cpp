/*
 * Produces a planar copy of an interleaved float image with one or three channels, after checking
 * that height times width times channels neither overflows nor differs from the float count. One
 * channel is copied as is, and three channels are split into consecutive planes.
 */
#include "result_layout.hpp"

#include <algorithm>

namespace augment {

Result<Floats> float_hwc_to_chw(const ImageBuffer& hwc) {
    std::uint64_t pixels = 0;
    if (!checked_mul(hwc.height, hwc.width, pixels)) return CoreError::invalid("image dimensions overflow");
    std::uint64_t expected = 0;
    if (!checked_mul(pixels, hwc.channels, expected)) return CoreError::invalid("image dimensions overflow");
    // Also checked for three channels, so the rearrangement stays inside the buffer.
    if ((hwc.channels != 1 && hwc.channels != 3) || hwc.f32.size() != expected) {
        return CoreError::invalid("invalid raster buffer");
    }
    Floats planar;
    if (!try_resize(planar, hwc.f32.size())) return CoreError::internal("output allocation failed");
    if (hwc.channels == 1) {
        std::copy(hwc.f32.begin(), hwc.f32.end(), planar.begin());
        return planar;
    }
    // Pixel i's values at 3i, 3i+1 and 3i+2 go to i, pixels+i and 2·pixels+i. For a 2×2 image,
    // index 7 (pixel 2, channel 1) lands at 6.
    for (std::size_t i = 0; i < pixels; ++i) {
        planar[i] = hwc.f32[3 * i];
        planar[pixels + i] = hwc.f32[3 * i + 1];
        planar[2 * pixels + i] = hwc.f32[3 * i + 2];
    }
    return planar;
}

}  // namespace augment
