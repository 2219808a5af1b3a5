#include "kernels/vector_paths.hpp"

#include <atomic>

namespace augment::kernels {

namespace {
std::atomic<bool> g_vector_enabled{true};
std::atomic<bool> g_wide_enabled{true};
}

void set_vector_paths_enabled(bool enabled) { g_vector_enabled.store(enabled, std::memory_order_relaxed); }

bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
#else
    return false;
#endif
}

void set_wide_vector_paths_enabled(bool enabled) { g_wide_enabled.store(enabled, std::memory_order_relaxed); }

bool cpu_has_avx512() {
#if defined(__x86_64__) || defined(__i386__)
    // The checks include the OS saving the wide registers (XCR0).
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") && cpu_has_avx2();
    }();
    return available;
#else
    return false;
#endif
}

bool wide_vector_paths_active() {
    return vector_paths_active() && g_wide_enabled.load(std::memory_order_relaxed) && cpu_has_avx512();
}

bool vector_paths_active() {
#if defined(OSTERBROOK_FORCE_SCALAR)
    return false;
#else
    return g_vector_enabled.load(std::memory_order_relaxed) && cpu_has_avx2();
#endif
}

}  // namespace augment::kernels
