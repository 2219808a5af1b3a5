// Walking a span of a row in whole vectors without a scalar tail.
#pragma once

#include <cstddef>

namespace augment::simd {

// Moves i to the next vector of [begin, end): the next whole one, else the one
// that ends at `end` (its leading values are computed and written again, with
// the same results), so no scalar tail is left when the span holds a vector.
// False when the span is done. Start with i = begin and step by `width`.
inline bool next_vector(std::size_t& i, std::size_t begin, std::size_t end, std::size_t width) {
    if (i + width <= end) return true;
    if (i < end && end - begin >= width) {
        i = end - width;
        return true;
    }
    return false;
}

}  // namespace augment::simd
