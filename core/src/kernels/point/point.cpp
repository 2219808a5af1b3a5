// Point operations run in blocks of 64 bytes (a fixed trip count the compiler
// vectorises) followed by a byte-wise tail; block and tail apply the same
// per-byte formula, so the results never depend on the split (the loop is also
// built for AVX2 and chosen at run time). Grayscale runs its 512-bit permute
// body or its Highway body over whole vectors and the scalar formula over the rest.
#include "kernels/point/point.hpp"

#include "kernels/point/grayscale_vbmi.hpp"
#include "kernels/point/point_simd.hpp"
#include "kernels/vector_paths.hpp"

#include <cassert>
#include <cstddef>

namespace augment {

namespace {

constexpr std::size_t kBlock = 64;

template <class Op>
[[gnu::always_inline]] inline void map_bytes_body(const std::uint8_t* src, std::uint8_t* dst, std::size_t size,
                                                  Op op) {
    std::size_t i = 0;
    for (; i + kBlock <= size; i += kBlock) {
        for (std::size_t j = 0; j < kBlock; ++j) dst[i + j] = op(src[i + j]);
    }
    for (; i < size; ++i) dst[i] = op(src[i]);
}

// The same loop compiled for AVX2 (32-byte lanes); chosen at run time.
#if defined(__x86_64__) || defined(__i386__)
template <class Op>
__attribute__((target("avx2"))) void map_bytes_avx2(const std::uint8_t* src, std::uint8_t* dst, std::size_t size,
                                                    Op op) {
    map_bytes_body(src, dst, size, op);
}
#endif

template <class Op>
void map_bytes(const std::uint8_t* src, std::uint8_t* dst, std::size_t size, Op op) {
#if defined(__x86_64__) || defined(__i386__)
    if (kernels::vector_paths_active()) {
        map_bytes_avx2(src, dst, size, op);
        return;
    }
#endif
    map_bytes_body(src, dst, size, op);
}

struct InvertOp {
    std::uint8_t operator()(std::uint8_t x) const { return static_cast<std::uint8_t>(~x); }
};
struct SolarizeOp {
    std::uint8_t threshold;
    std::uint8_t operator()(std::uint8_t x) const {
        return x >= threshold ? static_cast<std::uint8_t>(255 - x) : x;
    }
};
struct PosterizeOp {
    std::uint8_t mask;
    std::uint8_t operator()(std::uint8_t x) const { return static_cast<std::uint8_t>(x & mask); }
};

}  // namespace

void invert_in_place(std::span<std::uint8_t> data) { map_bytes(data.data(), data.data(), data.size(), InvertOp{}); }

void solarize_in_place(std::span<std::uint8_t> data, std::uint8_t threshold) {
    map_bytes(data.data(), data.data(), data.size(), SolarizeOp{threshold});
}

void posterize_in_place(std::span<std::uint8_t> data, std::uint8_t bits) {
    if (posterize_mask(bits) == 0xFF) return;  // all bits kept
    map_bytes(data.data(), data.data(), data.size(), PosterizeOp{posterize_mask(bits)});
}

namespace {

void grayscale_rgb(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
    const std::size_t done = kernels::wide_vector_paths_active() ? point_vbmi::grayscale_rgb(src, dst, pixels)
                                                                 : point_simd::grayscale_rgb(src, dst, pixels);
    for (std::size_t i = done; i < pixels; ++i) {
        const std::uint8_t* s = src + 3 * i;
        const std::uint8_t y = luma_q8(s[0], s[1], s[2]);
        std::uint8_t* d = dst + 3 * i;
        d[0] = y;
        d[1] = y;
        d[2] = y;
    }
}

}  // namespace

void grayscale_rgb_in_place(std::span<std::uint8_t> rgb) { grayscale_rgb(rgb.data(), rgb.data(), rgb.size() / 3); }

void grayscale_rgb_into(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
    assert(src.size() == dst.size());
    grayscale_rgb(src.data(), dst.data(), (src.size() < dst.size() ? src.size() : dst.size()) / 3);
}

void invert_into(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
    assert(src.size() == dst.size());
    map_bytes(src.data(), dst.data(), src.size() < dst.size() ? src.size() : dst.size(), InvertOp{});
}

void solarize_into(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::uint8_t threshold) {
    assert(src.size() == dst.size());
    map_bytes(src.data(), dst.data(), src.size() < dst.size() ? src.size() : dst.size(), SolarizeOp{threshold});
}

void posterize_into(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::uint8_t bits) {
    assert(src.size() == dst.size());
    map_bytes(src.data(), dst.data(), src.size() < dst.size() ? src.size() : dst.size(),
              PosterizeOp{posterize_mask(bits)});
}

}  // namespace augment
