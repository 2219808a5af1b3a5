// Owned pixel storage shared by the engine, the kernels and the binding.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "default_init_allocator.hpp"
#include "error.hpp"

namespace augment {

// Pixel buffers: their contents are undefined after growth until written.
using Bytes = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;
using Floats = std::vector<float, DefaultInitAllocator<float>>;

// Grows `buffer` to `size` elements, reporting allocation failure as a value.
// New elements of Bytes are left unwritten (see DefaultInitAllocator).
template <class Vec>
inline bool try_resize(Vec& buffer, std::size_t size) {
    try {
        buffer.resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

// As above, with new elements set to `value`.
template <class Vec>
inline bool try_resize(Vec& buffer, std::size_t size, const typename Vec::value_type& value) {
    try {
        buffer.resize(size, value);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

template <class Vec>
inline bool try_reserve(Vec& buffer, std::size_t size) {
    try {
        buffer.reserve(size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

// Overflow-checked size arithmetic.
inline bool checked_mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
    return !__builtin_mul_overflow(a, b, &out);
}
inline bool checked_add(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
    return !__builtin_add_overflow(a, b, &out);
}

}  // namespace augment
