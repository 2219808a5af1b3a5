// Header-only pieces shared by the core and the codec library.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace augment {

// An allocator whose value-less construct() default-initialises: resize(n) and
// vector(n) leave trivial elements unwritten instead of zeroing them, so a
// buffer that a kernel overwrites completely is written once, not twice.
// Explicit values (resize(n, v), vector(n, v), assign) still fill.
// Building with -DOSTERBROOK_POISON_BUFFERS writes 0xA5 into new bytes instead,
// so that tests expose any code that relies on growth zeroing a buffer.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() noexcept = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
#ifdef OSTERBROOK_POISON_BUFFERS
        if constexpr (std::is_same_v<U, std::uint8_t>) *p = 0xA5;
#endif
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        std::allocator_traits<std::allocator<T>>::construct(static_cast<std::allocator<T>&>(*this), p,
                                                            std::forward<Args>(args)...);
    }
};

}  // namespace augment
