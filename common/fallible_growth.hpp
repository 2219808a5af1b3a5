// Growing a std::vector with allocation failure reported as a value instead of
// an exception, for code whose errors are values (core and codec library).
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>

namespace augment {

// Grows `buffer` to `size` elements. New elements of a vector with
// DefaultInitAllocator are left unwritten.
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

// Replaces the contents with `size` copies of `value`.
template <class Vec>
inline bool try_assign(Vec& buffer, std::size_t size, const typename Vec::value_type& value) {
    try {
        buffer.assign(size, value);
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

}  // namespace augment
