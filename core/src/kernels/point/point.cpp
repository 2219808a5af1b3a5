// Point operations run in blocks of 64 bytes (a fixed trip count the compiler
// vectorises) followed by a byte-wise tail; block and tail apply the same
// per-byte formula, so the results never depend on the split. Grayscale runs
// its Highway body over whole vectors and the scalar formula over the rest.
#include "kernels/point/point.hpp"

#include "kernels/point/point_simd.hpp"

#include <cassert>
#include <cstddef>

namespace augment {

namespace {

constexpr std::size_t kBlock = 64;

template <class Op>
void map_bytes(const std::uint8_t* src, std::uint8_t* dst, std::size_t size, Op op) {
    std::size_t i = 0;
    for (; i + kBlock <= size; i += kBlock) {
        for (std::size_t j = 0; j < kBlock; ++j) dst[i + j] = op(src[i + j]);
    }
    for (; i < size; ++i) dst[i] = op(src[i]);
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

void grayscale_rgb_in_place(std::span<std::uint8_t> rgb) {
    const std::size_t pixels = rgb.size() / 3;
    const std::size_t done = point_simd::grayscale_rgb(rgb.data(), pixels);
    std::uint8_t* p = rgb.data() + 3 * done;
    for (std::size_t i = done; i < pixels; ++i, p += 3) {
        const std::uint8_t y = luma_q8(p[0], p[1], p[2]);
        p[0] = y;
        p[1] = y;
        p[2] = y;
    }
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
