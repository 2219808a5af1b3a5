// Helpers shared by the pixel kernel tests: deterministic random rasters and
// running a kernel on its scalar reference and on every compiled vector target.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "buffers.hpp"
#include "hwy/targets.h"
#include "kernels/simd/vector_switch.hpp"
#include "kernels/vector_paths.hpp"

namespace pixel_test {

using Bytes = augment::Bytes;

inline Bytes random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng() & 0xFF);
    return out;
}

// Restores the vector switch on scope exit.
class ScopedVectorPaths {
public:
    explicit ScopedVectorPaths(bool enabled) : previous_(augment::simd::vector_paths_enabled()) {
        augment::simd::set_vector_paths_enabled(enabled);
    }
    ~ScopedVectorPaths() { augment::simd::set_vector_paths_enabled(previous_); }

private:
    bool previous_;
};

// Selects the hand-written x86 bodies: none, AVX2 only, or AVX2 and the
// 512-bit ones; restores both switches on scope exit.
class ScopedX86Paths {
public:
    ScopedX86Paths(bool vector, bool wide) {
        augment::kernels::set_vector_paths_enabled(vector);
        augment::kernels::set_wide_vector_paths_enabled(wide);
    }
    ~ScopedX86Paths() {
        augment::kernels::set_vector_paths_enabled(true);
        augment::kernels::set_wide_vector_paths_enabled(true);
    }
};

// Runs `produce` once with the scalar references, then once per vector target
// the CPU supports and once per hand-written x86 level, and expects identical
// output every time.
template <class T>
void expect_vector_matches_scalar(const std::function<T()>& produce, const std::string& what) {
    T reference;
    {
        ScopedVectorPaths scalar(false);
        ScopedX86Paths no_x86(false, false);
        reference = produce();
    }
    ScopedVectorPaths vector(true);
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        const T got = produce();
        EXPECT_TRUE(got == reference) << what << " differs from the scalar reference on " << hwy::TargetName(target);
    }
    hwy::SetSupportedTargetsForTest(0);
    for (const auto& [x86, wide, name] : {std::tuple{false, false, "Highway only"}, std::tuple{true, false, "AVX2"}}) {
        ScopedX86Paths paths(x86, wide);
        const T got = produce();
        EXPECT_TRUE(got == reference) << what << " differs from the scalar reference with the " << name << " bodies";
    }
}

// Sizes that are not multiples of any vector width, plus degenerate ones.
struct Size {
    std::size_t height, width;
};
inline const std::vector<Size>& odd_sizes() {
    static const std::vector<Size> sizes = {{1, 1}, {1, 2}, {2, 1}, {3, 7}, {5, 5}, {7, 3},
                                            {13, 17}, {6, 67}, {31, 129}, {65, 33}};
    return sizes;
}

}  // namespace pixel_test
