// GaussianNoise: normal draws generated a block at a time into the workspace's
// noise block, then added to the next run of bytes (independent draws) or
// pixels (one draw shared by a pixel's channels).
#include "kernels/noise/gaussian_noise.hpp"

#include <algorithm>

#include "buffers.hpp"
#include "kernels/noise/noise_simd.hpp"
#include "kernels/noise/normal_source.hpp"
#include "kernels/simd/scalar_math.hpp"
#include "kernels/simd/vector_switch.hpp"

namespace augment {

namespace {

// This is the number of normal draws made per pass. It fixes the workspace size at 1024 floats
// whatever the raster size.
constexpr std::size_t kNoiseBlock = 1024;

void apply_independent(std::uint8_t* bytes, const float* block, std::size_t count, float mean, float std,
                       bool vector) {
    // The vector body returns the length of the whole-vector prefix it handled, and the scalar
    // loop finishes from k. The scalar loop adds mean to the byte first and std * noise after, the
    // same order as the vector body, since reordering float additions can change a rounded byte.
    std::size_t k = vector ? noise_simd::apply_independent(bytes, block, count, mean, std) : 0;
    for (; k < count; ++k) {
        const float shifted = mean + static_cast<float>(bytes[k]);
        bytes[k] = simd::round_to_u8(shifted + std * block[k]);
    }
}

void apply_shared(std::uint8_t* pixels, std::size_t channels, const float* block, std::size_t count, float mean,
                  float std, bool vector) {
    // Only three channels have a vector body; other counts, such as 2 or 4, run fully scalar. Draw
    // block[k] belongs to pixel k and is added to each of its channels.
    std::size_t k = (vector && channels == 3) ? noise_simd::apply_shared_rgb(pixels, block, count, mean, std) : 0;
    for (; k < count; ++k) {
        const float base = mean + std * block[k];
        std::uint8_t* pixel = pixels + k * channels;
        for (std::size_t c = 0; c < channels; ++c) pixel[c] = simd::round_to_u8(base + static_cast<float>(pixel[c]));
    }
}

}  // namespace

Status apply_gaussian_noise(std::span<std::uint8_t> raster, std::size_t channels,
                            const sampled::GaussianNoise& params, std::vector<float>& noise_block) {
    // Zero channels would make the modulus and the stride meaningless. A raster that is not whole
    // pixels is rejected here.
    if (channels == 0 || raster.size() % channels != 0) return CoreError::internal("invalid raster buffer");
    // The workspace grows only when it holds less than one block, so a reused vector costs no
    // allocation on later calls.
    if (noise_block.size() < kNoiseBlock && !try_resize(noise_block, kNoiseBlock)) {
        return CoreError::internal("noise workspace allocation failed");
    }
    // One channel always takes one draw per byte, whatever the flag says.
    const bool shared = channels > 1 && !params.per_channel;
    const std::size_t stride = shared ? channels : 1;
    // A 4x4 RGB raster is 48 bytes: in shared mode it takes 16 draws, one per pixel, and otherwise
    // 48.
    const std::size_t draws = raster.size() / stride;
    const bool vector = simd::vector_paths_enabled();
    // All draws come in order from one seeded source, so the raster receives the stream's draws
    // 0..draws-1 in sequence. expected_draws lets the source decide whether a vector generator is
    // worth starting.
    noise::NormalSource normals(params.seed, draws);
    float* block = noise_block.data();
    std::uint8_t* data = raster.data();
    for (std::size_t done = 0; done < draws;) {
        const std::size_t count = std::min(kNoiseBlock, draws - done);
        normals.fill(block, count);
        if (shared) {
            // done counts draws, which are pixels in shared mode, so the byte offset is done times
            // the channel count.
            apply_shared(data + done * stride, channels, block, count, params.mean, params.std, vector);
        } else {
            apply_independent(data + done, block, count, params.mean, params.std, vector);
        }
        done += count;
    }
    return ok_status();
}

}  // namespace augment
