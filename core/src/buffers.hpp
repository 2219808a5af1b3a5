// Owned pixel storage shared by the engine, the kernels and the binding.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "default_init_allocator.hpp"
#include "fallible_growth.hpp"
#include "error.hpp"

namespace augment {

// Pixel buffers: their contents are undefined after growth until written.
using Bytes = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;
using Floats = std::vector<float, DefaultInitAllocator<float>>;

// Overflow-checked size arithmetic.
inline bool checked_mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
    return !__builtin_mul_overflow(a, b, &out);
}
inline bool checked_add(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
    return !__builtin_add_overflow(a, b, &out);
}

}  // namespace augment
