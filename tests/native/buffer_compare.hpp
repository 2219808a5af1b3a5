// Equality between byte vectors that differ only in their allocator (the
// codec's decoded samples and the tests' plain vectors), found by argument-
// dependent lookup through DefaultInitAllocator.
#pragma once

#include <algorithm>
#include <type_traits>
#include <vector>

#include "default_init_allocator.hpp"

namespace augment {

template <class T, class Other>
    requires(!std::is_same_v<Other, DefaultInitAllocator<T>>)
bool operator==(const std::vector<T, DefaultInitAllocator<T>>& a, const std::vector<T, Other>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace augment
