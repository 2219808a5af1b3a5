// Process-wide switch between the vectorised kernels and their scalar
// references. Both compute identical bytes; the switch exists so that the two
// can be compared on real data. Building with -DOSTERBROOK_FORCE_SCALAR=ON
// (CMake option) makes the scalar references the default.
#pragma once

namespace augment::simd {

// True when kernels may take their vectorised paths.
bool vector_paths_enabled();
// Tests and benchmarks flip this to compare both paths in one process.
void set_vector_paths_enabled(bool enabled);

}  // namespace augment::simd
