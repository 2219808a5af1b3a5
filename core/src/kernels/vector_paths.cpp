/*
 * Gates the hand-vectorised kernels at run time by combining two atomic switches with CPU feature
 * probes. Each probe runs once, in a function-local static, and returns false on non-x86 builds.
 * The gates nest. vector_paths_active needs the first switch and AVX2, and is false outright under
 * OSTERBROOK_FORCE_SCALAR. wide_vector_paths_active adds the second switch and AVX-512 F, BW and
 * VBMI, and vnni_vector_paths_active adds VNNI. The GFNI probe belongs to no gate.
 */
#include "kernels/vector_paths.hpp"

#include <atomic>

namespace augment::kernels {

namespace {
// Both switches start on; relaxed loads and stores give no ordering with other memory, and each
// flag is read on its own.
std::atomic<bool> g_vector_enabled{true};
std::atomic<bool> g_wide_enabled{true};
}

void set_vector_paths_enabled(bool enabled) { g_vector_enabled.store(enabled, std::memory_order_relaxed); }
void set_wide_vector_paths_enabled(bool enabled) { g_wide_enabled.store(enabled, std::memory_order_relaxed); }

bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
    // C++ runs this initialiser once and makes it thread-safe, so later calls only read the cached
    // answer.
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
#else
    return false;
#endif
}

bool vector_paths_active() {
#if defined(OSTERBROOK_FORCE_SCALAR)
    return false;
#else
    // The switch is read first, so the CPU probe is skipped while the switch is off.
    return g_vector_enabled.load(std::memory_order_relaxed) && cpu_has_avx2();
#endif
}

bool cpu_has_avx512_vbmi() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
               __builtin_cpu_supports("avx512vbmi") != 0;
    }();
    return available;
#else
    return false;
#endif
}

bool cpu_has_avx512_vnni() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512vnni") != 0;
    }();
    return available;
#else
    return false;
#endif
}

bool cpu_has_gfni() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("gfni") != 0;
    }();
    return available;
#else
    return false;
#endif
}

bool wide_vector_paths_active() {
    return vector_paths_active() && g_wide_enabled.load(std::memory_order_relaxed) && cpu_has_avx512_vbmi();
}

bool vnni_vector_paths_active() { return wide_vector_paths_active() && cpu_has_avx512_vnni(); }

}  // namespace augment::kernels
