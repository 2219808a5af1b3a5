// The reflect-101 border of the blur: coordinate n of an axis of `length`
// positions, mirrored about the end positions without repeating them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace augment {

inline std::size_t reflect101(std::int64_t n, std::int64_t length) {
    if (length == 1) return 0;
    const std::int64_t period = 2 * length - 2;
    std::int64_t m = n % period;
    if (m < 0) m += period;
    return static_cast<std::size_t>(m < length ? m : period - m);
}

}  // namespace augment
