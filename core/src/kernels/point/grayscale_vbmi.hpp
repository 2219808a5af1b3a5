// Grayscale body for CPUs with AVX-512 VBMI (callers check
// kernels::wide_vector_paths_active() first).
#pragma once

#include <cstddef>
#include <cstdint>

namespace augment::point_vbmi {

// Writes the Q8 luma of each of the first pixels of src to all three channels
// of dst (src == dst allowed) in steps of 64 pixels; returns how many pixels
// were done.
std::size_t grayscale_rgb(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels);

}  // namespace augment::point_vbmi
