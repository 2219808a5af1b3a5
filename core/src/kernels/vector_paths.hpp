// One switch for the hand-vectorised kernel paths. They are used when the CPU
// supports them (runtime detection; the build targets baseline x86-64), unless
// the build defines OSTERBROOK_FORCE_SCALAR (e.g. CMAKE_CXX_FLAGS=
// -DOSTERBROOK_FORCE_SCALAR) or they are switched off here, which tests use to
// compare both paths byte for byte.
#pragma once

namespace augment::kernels {

void set_vector_paths_enabled(bool enabled);
// AVX2 paths may run now.
bool vector_paths_active();
// The CPU supports AVX2 (independent of the switch).
bool cpu_has_avx2();

// The 512-bit byte-permute paths (AVX-512 F, BW and VBMI) may run now: the
// vector switch is on, the CPU has them and the second switch is on. Tests
// turn the second switch off to reach the AVX2 paths on such CPUs.
void set_wide_vector_paths_enabled(bool enabled);
bool wide_vector_paths_active();
bool cpu_has_avx512_vbmi();
// The CPU has AVX-512 VNNI (independent of the switches).
bool cpu_has_avx512_vnni();
// The 512-bit paths that also use VNNI may run now: wide_vector_paths_active()
// and the CPU has VNNI.
bool vnni_vector_paths_active();
// The CPU has GFNI (independent of the switches).
bool cpu_has_gfni();

}  // namespace augment::kernels
