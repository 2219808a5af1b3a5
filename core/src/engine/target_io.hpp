// Records that cross the boundary between the binding and the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "../buffers.hpp"

namespace augment {

struct TargetInput {
    // Either owned bytes or a borrowed read-only view valid for the whole call.
    Bytes owned;
    std::span<const std::uint8_t> borrowed;
    bool is_borrowed = false;
    std::size_t rank = 3;
    std::size_t channels = 3;
    std::size_t height = 0;
    std::size_t width = 0;
    bool role = false;  // false: image, true: mask
    std::uint8_t fill = 0;

    std::span<const std::uint8_t> bytes() const {
        return is_borrowed ? borrowed : std::span<const std::uint8_t>(owned.data(), owned.size());
    }
};

enum class ImageBufferKind : std::uint8_t { U8Hwc = 0, F32Hwc = 1, U8Chw = 2, F32Chw = 3 };

struct ImageBuffer {
    ImageBufferKind kind = ImageBufferKind::U8Hwc;
    std::size_t channels = 3;
    std::size_t rank = 3;
    std::size_t height = 0;
    std::size_t width = 0;
    Bytes u8;     // U8Hwc, U8Chw
    Floats f32;   // F32Hwc, F32Chw

    bool is_float() const { return kind == ImageBufferKind::F32Hwc || kind == ImageBufferKind::F32Chw; }
    bool is_planar() const { return kind == ImageBufferKind::U8Chw || kind == ImageBufferKind::F32Chw; }
};

struct ImageOutput {
    std::optional<ImageBuffer> hwc;
    std::optional<ImageBuffer> chw;
};

struct MaskOutput {
    Bytes data;
    std::size_t height = 0;
    std::size_t width = 0;
};

using TargetOutput = std::variant<ImageOutput, MaskOutput>;

}  // namespace augment
