// Planar conversion and Normalize. The scalar loops are the reference; the
// vector bodies in layout_simd.cpp cover whole vectors and the scalar loops
// finish the tails with the same arithmetic.
#include "kernels/layout/layout.hpp"

#include <cstring>

#include "kernels/layout/layout_simd.hpp"
#include "kernels/simd/vector_switch.hpp"

namespace augment {

namespace {

// Per-channel factors, indexed 0..2 in the raster's channel order.
struct Coefficients {
    float scale[3];
    float offset[3];
};

// scale = 1 / (std * max_pixel_value), offset = mean / std, in single precision.
Coefficients make_coefficients(const std::array<float, 3>& mean, const std::array<float, 3>& std,
                               float max_pixel_value) {
    // Sample x maps to x * scale - offset = (x / max_pixel_value - mean) / std. Example: mean 0.5,
    // std 0.25, max 255 give scale 1 / 63.75 and offset 2, so 255 maps to 2 and 0 to -2.
    Coefficients k{};
    for (int c = 0; c < 3; ++c) {
        const float denominator = std[c] * max_pixel_value;
        k.scale[c] = 1.0f / denominator;
        k.offset[c] = mean[c] / std[c];
    }
    return k;
}

inline float normalize_sample(std::uint8_t x, float scale, float offset) {
    // Two float roundings, product first; reordering or fusing them into one operation would
    // change the results.
    const float scaled = scale * static_cast<float>(x);
    return scaled - offset;
}

Result<Floats> allocate_floats(std::size_t count) {
    Floats out;
    // Allocation failure becomes an internal error in the Result instead of an exception.
    if (!try_resize(out, count)) return CoreError::internal("output allocation failed");
    return out;
}

}  // namespace

Result<Bytes> channels_u8_to_chw(std::span<const std::uint8_t> raster, std::size_t height, std::size_t width,
                                 std::size_t channels) {
    // Any channel count other than 1 is treated as interleaved RGB; height * width and the sample
    // count are overflow-checked, and the buffer must match exactly.
    std::uint64_t pixels = 0;
    if (!checked_mul(height, width, pixels)) return CoreError::invalid("image dimensions overflow");
    const bool rgb = channels != 1;
    std::uint64_t samples = pixels;
    if (rgb && !checked_mul(pixels, 3, samples)) return CoreError::invalid("image dimensions overflow");
    if (raster.size() != samples) {
        return CoreError::invalid(rgb ? "invalid RGB buffer" : "invalid raster buffer");
    }
    Bytes out;
    if (!try_resize(out, samples)) return CoreError::internal("output allocation failed");
    // Empty images return before plane pointers are formed.
    if (samples == 0) return out;
    if (!rgb) {
        // A single channel is already planar, so it is copied as is.
        std::memcpy(out.data(), raster.data(), samples);
        return out;
    }
    // Planes are contiguous: for 2 x 2 pixels plane1 starts at byte 4 and plane2 at byte 8 of 12.
    std::uint8_t* plane0 = out.data();
    std::uint8_t* plane1 = plane0 + pixels;
    std::uint8_t* plane2 = plane1 + pixels;
    std::size_t i = 0;
    // The vector body returns how many pixels it converted, and the loop below starts there.
    if (simd::vector_paths_enabled()) i = layout_simd::rgb_to_planes(raster.data(), pixels, plane0, plane1, plane2);
    for (; i < pixels; ++i) {
        plane0[i] = raster[3 * i];
        plane1[i] = raster[3 * i + 1];
        plane2[i] = raster[3 * i + 2];
    }
    return out;
}

Result<Floats> normalize_channels(std::span<const std::uint8_t> raster, std::size_t channels,
                                  const std::array<float, 3>& mean, const std::array<float, 3>& std,
                                  float max_pixel_value) {
    // Output keeps the interleaved layout; with one channel every sample uses coefficients 0,
    // otherwise sample i uses channel i % 3. The raster size is not checked against any dimensions
    // here.
    const std::size_t stride = channels == 1 ? 1 : 3;
    const Coefficients k = make_coefficients(mean, std, max_pixel_value);
    auto allocated = allocate_floats(raster.size());
    if (!allocated.ok()) return allocated.take_error();
    Floats out = allocated.take();
    const std::size_t samples = raster.size();
    std::size_t i = 0;
    // The vector call is skipped for an empty raster.
    if (simd::vector_paths_enabled() && samples > 0) {
        i = layout_simd::normalize_interleaved(raster.data(), samples, stride, k.scale, k.offset, out.data());
    }
    // The vector body stops on a multiple of the channel count.
    for (; i < samples; ++i) {
        const std::size_t c = stride == 1 ? 0 : i % 3;
        out[i] = normalize_sample(raster[i], k.scale[c], k.offset[c]);
    }
    return out;
}

Result<Floats> normalize_channels_to_chw(std::span<const std::uint8_t> raster, std::size_t height, std::size_t width,
                                         const std::array<float, 3>& mean, const std::array<float, 3>& std,
                                         float max_pixel_value) {
    std::uint64_t pixels = 0;
    std::uint64_t samples = 0;
    // Always three channels here; height * width * 3 is overflow-checked before being compared
    // with the buffer size.
    if (!checked_mul(height, width, pixels) || !checked_mul(pixels, 3, samples)) {
        return CoreError::invalid("image dimensions overflow");
    }
    if (raster.size() != samples) return CoreError::invalid("invalid RGB buffer");
    const Coefficients k = make_coefficients(mean, std, max_pixel_value);
    auto allocated = allocate_floats(samples);
    if (!allocated.ok()) return allocated.take_error();
    Floats out = allocated.take();
    // An empty image has nothing to convert.
    if (samples == 0) return out;
    float* plane0 = out.data();
    float* plane1 = plane0 + pixels;
    float* plane2 = plane1 + pixels;
    std::size_t i = 0;
    if (simd::vector_paths_enabled()) {
        i = layout_simd::normalize_rgb_to_planes(raster.data(), pixels, k.scale, k.offset, plane0, plane1, plane2);
    }
    // Pixel i lands at index i of each plane, so the planes are `pixels` floats apart.
    for (; i < pixels; ++i) {
        plane0[i] = normalize_sample(raster[3 * i], k.scale[0], k.offset[0]);
        plane1[i] = normalize_sample(raster[3 * i + 1], k.scale[1], k.offset[1]);
        plane2[i] = normalize_sample(raster[3 * i + 2], k.scale[2], k.offset[2]);
    }
    return out;
}

}  // namespace augment
