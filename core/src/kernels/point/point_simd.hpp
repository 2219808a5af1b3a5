// Vector bodies of the point operations (Highway, dispatched at run time).
#pragma once

#include <cstddef>
#include <cstdint>

namespace augment::point_simd {

// Writes the Q8 luma of each of the first pixels of src to all three channels
// of dst (src == dst is allowed: each vector is read before it is written),
// vector by vector; returns how many pixels were done (the caller finishes the
// rest with the scalar formula, which gives the same bytes).
std::size_t grayscale_rgb(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels);

}  // namespace augment::point_simd
