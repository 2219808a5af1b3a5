/*
 * Keeps the vector switch in one atomic flag, which starts true unless OSTERBROOK_FORCE_SCALAR is
 * defined nonzero.
 */
#include "kernels/simd/vector_switch.hpp"

#include <atomic>

namespace augment::simd {

namespace {
#if defined(OSTERBROOK_FORCE_SCALAR) && OSTERBROOK_FORCE_SCALAR
constexpr bool kVectorDefault = false;
#else
constexpr bool kVectorDefault = true;
#endif
std::atomic<bool> g_vector_enabled{kVectorDefault};
}  // namespace

// Relaxed access orders no other memory; each kernel call reads the flag anew.
bool vector_paths_enabled() { return g_vector_enabled.load(std::memory_order_relaxed); }
void set_vector_paths_enabled(bool enabled) { g_vector_enabled.store(enabled, std::memory_order_relaxed); }

}  // namespace augment::simd
