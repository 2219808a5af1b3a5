/*
 * Turns PipelineRng outputs into bounded integers, unit floats and a small permutation. The
 * integer draws multiply one output by the range and keep the high half. They take a second output
 * only when the low half lies close enough to a carry that the second could change the result. The
 * float draws put random bits into the mantissa of a value in [1, 2), or scale them by a power of
 * two.
 */
#include "rng.hpp"

#include <bit>
#include <utility>

namespace augment {

namespace {

// A range of 0 means the inclusive span wrapped, which for 32 bits is the full range, so a raw
// output is returned. With range 6, a draw x gives (x * 6) >> 32, which lies in 0 to 5.
std::uint32_t draw_inclusive_u32(PipelineRng& rng, std::uint32_t low, std::uint32_t high) {
    const std::uint32_t range = high - low + 1u;
    if (range == 0) return rng.next_u32();
    const std::uint64_t m = static_cast<std::uint64_t>(rng.next_u32()) * range;
    std::uint32_t result = static_cast<std::uint32_t>(m >> 32);
    const std::uint32_t lo = static_cast<std::uint32_t>(m);
    // The second draw is taken only when lo plus the high half of a second product could reach
    // 2^32; its carry bumps the result by one.
    if (lo > static_cast<std::uint32_t>(0u - range)) {
        const std::uint64_t m2 = static_cast<std::uint64_t>(rng.next_u32()) * range;
        const std::uint32_t hi2 = static_cast<std::uint32_t>(m2 >> 32);
        std::uint32_t sum;
        if (__builtin_add_overflow(lo, hi2, &sum)) result += 1u;
    }
    return low + result;
}

std::uint64_t draw_inclusive_u64(PipelineRng& rng, std::uint64_t low, std::uint64_t high) {
    const std::uint64_t range = high - low + 1u;
    if (range == 0) return rng.next_u64();
    const unsigned __int128 m = static_cast<unsigned __int128>(rng.next_u64()) * range;
    std::uint64_t result = static_cast<std::uint64_t>(m >> 64);
    const std::uint64_t lo = static_cast<std::uint64_t>(m);
    if (lo > 0u - range) {
        const unsigned __int128 m2 = static_cast<unsigned __int128>(rng.next_u64()) * range;
        const std::uint64_t hi2 = static_cast<std::uint64_t>(m2 >> 64);
        std::uint64_t sum;
        if (__builtin_add_overflow(lo, hi2, &sum)) result += 1u;
    }
    return low + result;
}

}  // namespace

float unit_f32(PipelineRng& rng) {
    const float scale = 1.0f / 16777216.0f;  // 2^-24, exact
    return static_cast<float>(rng.next_u64() >> 40) * scale;
}

float sample_uniform(FloatRange range, PipelineRng& rng) {
    if (range.low == range.high) return range.low;
    // Twenty-three random bits ORed into the bit pattern of 1.0f give a float in [1, 2) in steps
    // of 2^-23; subtracting 1 maps it onto [0, 1).
    const std::uint32_t bits = static_cast<std::uint32_t>(rng.next_u64() >> 41) | 0x3F800000u;
    const float u = std::bit_cast<float>(bits) - 1.0f;
    const float span = range.high - range.low;
    const float scaled = span * u;
    return scaled + range.low;
}

double unit_f64(PipelineRng& rng) {
    const std::uint64_t bits = (rng.next_u64() >> 12) | 0x3FF0000000000000ull;
    return std::bit_cast<double>(bits) - 1.0;
}

std::uint64_t draw_inclusive(PipelineRng& rng, std::uint64_t low, std::uint64_t high) {
    if (high <= 0xFFFFFFFFull) {
        return draw_inclusive_u32(rng, static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(high));
    }
    return draw_inclusive_u64(rng, low, high);
}

std::uint32_t draw_below_u32(PipelineRng& rng, std::uint32_t bound) {
    return draw_inclusive_u32(rng, 0u, bound - 1u);
}

void shuffle_prefix(std::array<std::uint8_t, 4>& values, std::size_t count, PipelineRng& rng) {
    // 2 * 3 * ... * 12: one chunk covers the choices for positions 1 to 11.
    constexpr std::uint32_t kChunkBound = 479001600u;
    // chunk holds a number below 12!, read as mixed-radix digits: position i takes chunk % (i + 1)
    // and divides it out. 12! is a multiple of 2 * 3 * 4, so each digit is uniform. Chunk 17 gives
    // 1, 2 and 2 for positions 1, 2 and 3.
    std::uint32_t chunk = 0;
    for (std::size_t i = 0; i < count && i < values.size(); ++i) {
        std::size_t index = 0;
        if (i > 0) {
            if (i == 1) chunk = draw_below_u32(rng, kChunkBound);
            const std::uint32_t next_n = static_cast<std::uint32_t>(i + 1);
            index = chunk % next_n;
            chunk /= next_n;
        }
        std::swap(values[i], values[index]);
    }
}

}  // namespace augment
