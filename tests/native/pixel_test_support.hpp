// Helpers shared by the pixel kernel tests: deterministic random rasters and
// running a kernel on its scalar reference and on every compiled vector target.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "buffers.hpp"
#include "hwy/targets.h"
#include "kernels/simd/vector_switch.hpp"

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

// Runs `produce` once with the scalar references, then once per vector target
// the CPU supports, and expects identical output every time.
template <class T>
void expect_vector_matches_scalar(const std::function<T()>& produce, const std::string& what) {
    T reference;
    {
        ScopedVectorPaths scalar(false);
        reference = produce();
    }
    ScopedVectorPaths vector(true);
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        const T got = produce();
        EXPECT_TRUE(got == reference) << what << " differs from the scalar reference on " << hwy::TargetName(target);
    }
    hwy::SetSupportedTargetsForTest(0);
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
