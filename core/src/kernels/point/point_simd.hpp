// Vector bodies of the point operations (Highway, dispatched at run time).
#pragma once

#include <cstddef>
#include <cstdint>

namespace augment::point_simd {

// Replaces every RGB pixel of the first pixels by its Q8 luma, vector by
// vector; returns how many pixels were done (the caller finishes the rest
// with the scalar formula, which gives the same bytes).
std::size_t grayscale_rgb(std::uint8_t* rgb, std::size_t pixels);

}  // namespace augment::point_simd
