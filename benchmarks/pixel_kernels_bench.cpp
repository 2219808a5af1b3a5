// Times the flip, point, pad, warp, colour, blur, sharpen, noise and layout
// kernels on a 500 x 375 RGB image, vector paths and scalar references. Built and run by
// benchmarks/run_pixel_bench.sh; peers are timed by benchmarks/pixel_peers.py.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "engine/flip_simd.hpp"
#include "kernels/blur/gaussian_blur.hpp"
#include "kernels/color/color_jitter.hpp"
#include "kernels/layout/layout.hpp"
#include "kernels/noise/gaussian_noise.hpp"
#include "kernels/pad/crop_pad.hpp"
#include "kernels/point/point.hpp"
#include "kernels/remap/remap.hpp"
#include "kernels/sharpen/sharpen.hpp"
#include "kernels/simd/vector_switch.hpp"
#include "kernels/vector_paths.hpp"

using namespace augment;

namespace {

// Every buffer here holds kH x kW x 3 = 375 x 500 x 3 = 562,500 bytes, interleaved by pixel.
constexpr std::size_t kH = 375, kW = 500;

// Makes one untimed call first, then times `runs` calls and returns the middle time. With the
// default 41, nth_element puts the 21st smallest time at index 20. `runs` must be at least 1,
// since index runs / 2 is read whatever was pushed.
double median_ms(const std::function<void()>& fn, int runs = 41) {
    std::vector<double> times;
    fn();
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        const auto t1 = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
    return times[runs / 2];
}

}  // namespace

int main() {
    // A fixed seed gives the same random bytes on every run, so the kernels always see the same
    // input.
    std::mt19937 rng(1);
    Bytes source(kH * kW * 3);
    for (auto& b : source) b = static_cast<std::uint8_t>(rng());
    // `work` is what the in-place kernels change; `source` stays untouched and is what fresh()
    // copies back.
    Bytes work = source;
    // Declared once outside the cases, so every call of a kernel is handed the same scratch
    // vector.
    std::vector<std::uint16_t> scratch;
    std::vector<float> block;

    sampled::ColorJitter staged;
    staged.brightness = 1.2f;
    staged.contrast = 0.8f;
    staged.saturation = 1.3f;
    staged.hue = 0.1f;
    staged.order = {0, 1, 2, 3};
    staged.hue_enabled = true;
    // no_hue starts as a copy of staged, so the two staged jitter cases differ only in the hue
    // step.
    sampled::ColorJitter no_hue = staged;
    no_hue.hue = 0.0f;
    no_hue.hue_enabled = false;
    // Only the hue fields are set here; the others keep the defaults of sampled::ColorJitter.
    sampled::ColorJitter hue_only;
    hue_only.hue = 0.1f;
    hue_only.hue_enabled = true;
    sampled::GaussianNoise noise;
    noise.std = 20.0f;
    noise.seed = 7;
    // Same std and seed as `noise`, so the two noise cases differ only in per_channel.
    sampled::GaussianNoise shared_noise = noise;
    shared_noise.per_channel = false;
    // Both tap sets sum to 256: 14+63+102+63+14 and 9+29+55+70+55+29+9.
    const std::vector<std::uint16_t> k5 = {14, 63, 102, 63, 14};
    const std::vector<std::uint16_t> k7 = {9, 29, 55, 70, 55, 29, 9};
    const std::array<float, 3> mean{0.485f, 0.456f, 0.406f}, stdv{0.229f, 0.224f, 0.225f};

    sampled::Affine rotation;
    rotation.angle = 15.0f;
    // A copy of the 15-degree rotation with scale 1.1, timed through rotate_raw with nearest
    // sampling.
    sampled::Affine affine = rotation;
    affine.scale = 1.1f;
    const RemapOptions constant{Interpolation::Bilinear, BorderMode::Constant, {0, 0, 0}};
    const RemapOptions reflect{Interpolation::Bilinear, BorderMode::Reflect101, {0, 0, 0}};
    const RemapOptions nearest{Interpolation::Nearest, BorderMode::Constant, {0, 0, 0}};
    const std::array<float, 9> homography{1.04f, 0.03f, -12.0f, -0.02f, 1.05f, -4.0f, 0.00005f, 0.00008f, 1.0f};
    // Fields are top, left, height, width. The 375 x 500 source sits at row 68, column 6 of a 512
    // x 512 output, so it ends at row 443 and column 506.
    const PadGeometry pad{68, 6, 512, 512};
    const Rgb black{0, 0, 0};
    // `out`, `padded` and `work` are moved into their kernels and taken back, so each run hands
    // over the storage of the previous one instead of a new buffer.
    Bytes out(source.size());
    Bytes padded;

    struct Case {
        const char* name;
        std::function<void()> run;
    };
    // Restores `work` before each in-place kernel so every timed run starts from the same pixels;
    // the copy counts in the time.
    auto fresh = [&] { std::copy(source.begin(), source.end(), work.begin()); };
    const std::vector<Case> cases = {
        {"horizontal flip into", [&] { flip_simd::flip_rows_horizontally_into(source.data(), out.data(), kH, kW, 3); }},
        {"horizontal flip in place", [&] { flip_simd::flip_rows_horizontally(work.data(), kH, kW, 3); }},
        {"invert into", [&] { invert_into(source, out); }},
        {"pad constant to 512", [&] { padded = pad_raw(source, kH, kW, 3, pad, 0, black, std::move(padded)).take(); }},
        {"pad reflect101 to 512", [&] { padded = pad_raw(source, kH, kW, 3, pad, 1, black, std::move(padded)).take(); }},
        {"rotate 15 bilinear constant", [&] { out = rotate_raw(source, kH, kW, 3, rotation, constant, std::move(out)).take(); }},
        {"rotate 15 bilinear reflect101", [&] { out = rotate_raw(source, kH, kW, 3, rotation, reflect, std::move(out)).take(); }},
        {"affine 15 x1.1 nearest", [&] { out = rotate_raw(source, kH, kW, 3, affine, nearest, std::move(out)).take(); }},
        {"perspective bilinear", [&] { out = perspective_raw(source, kH, kW, 3, homography, constant, std::move(out)).take(); }},
        {"perspective nearest", [&] { out = perspective_raw(source, kH, kW, 3, homography, nearest, std::move(out)).take(); }},
        {"color_jitter_staged (b,c,s,h)", [&] { fresh(); (void)color_jitter_staged(work, kH, kW, staged); }},
        {"color_jitter_staged (b,c,s)", [&] { fresh(); (void)color_jitter_staged(work, kH, kW, no_hue); }},
        {"color_jitter_composed (b,c,s)", [&] { fresh(); (void)color_jitter_composed(work, kH, kW, no_hue); }},
        {"color_jitter hue only", [&] { fresh(); (void)color_jitter_staged(work, kH, kW, hue_only); }},
        {"gaussian_blur 5 taps", [&] { fresh(); (void)gaussian_blur_in_place(work, kH, kW, 3, k5, scratch); }},
        {"gaussian_blur 7 taps", [&] { fresh(); (void)gaussian_blur_in_place(work, kH, kW, 3, k7, scratch); }},
        {"sharpen", [&] { work = sharpen_raw(source, kH, kW, 3, 0.5f, 1.0f, std::move(work)).take(); }},
        {"gaussian_noise per channel", [&] { fresh(); (void)apply_gaussian_noise(work, 3, noise, block); }},
        {"gaussian_noise shared", [&] { fresh(); (void)apply_gaussian_noise(work, 3, shared_noise, block); }},
        {"normalize hwc", [&] { (void)normalize_channels(source, 3, mean, stdv, 255.0f); }},
        {"normalize chw", [&] { (void)normalize_channels_to_chw(source, kH, kW, mean, stdv, 255.0f); }},
        {"channels_u8_to_chw", [&] { (void)channels_u8_to_chw(source, kH, kW, 3); }},
    };
    std::printf("%-32s %10s %10s (ms, 500x375 RGB, median; copy of the input included where in place)\n", "kernel",
                "vector", "scalar");
    // Both switches: the Highway kernels and the AVX2 kernels.
    auto vector_paths = [](bool on) {
        // Sets both switches together, so the scalar column means neither vector family runs.
        simd::set_vector_paths_enabled(on);
        kernels::set_vector_paths_enabled(on);
    };
    // Each case is timed with vector paths on, then off; the loop leaves them off.
    for (const Case& c : cases) {
        vector_paths(true);
        const double vector_ms = median_ms(c.run);
        vector_paths(false);
        const double scalar_ms = median_ms(c.run);
        std::printf("%-32s %10.3f %10.3f\n", c.name, vector_ms, scalar_ms);
    }
    return 0;
}
