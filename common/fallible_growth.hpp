// Growing a std::vector with allocation failure reported as a value instead of
// an exception, for code whose errors are values (core and codec library).
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>

namespace augment {

// Runs `grow`; false when it failed to allocate (or exceeded max_size()).
template <class Grow>
inline bool grew(Grow&& grow) {
    try {
        grow();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

// Grows `buffer` to `size` elements. New elements of a vector with
// DefaultInitAllocator are left unwritten.
template <class Vec>
inline bool try_resize(Vec& buffer, std::size_t size) {
    return grew([&] { buffer.resize(size); });
}

// As above, with new elements set to `value`.
template <class Vec>
inline bool try_resize(Vec& buffer, std::size_t size, const typename Vec::value_type& value) {
    return grew([&] { buffer.resize(size, value); });
}

// Replaces the contents with `size` copies of `value`.
template <class Vec>
inline bool try_assign(Vec& buffer, std::size_t size, const typename Vec::value_type& value) {
    return grew([&] { buffer.assign(size, value); });
}

template <class Vec>
inline bool try_reserve(Vec& buffer, std::size_t size) {
    return grew([&] { buffer.reserve(size); });
}

}  // namespace augment
