/*
 * Computes, for every sample of a source row, the Q8 horizontal blend of its column's two taps.
 * plan_axis_sums runs once per column set and turns each run of 32 samples either into an
 * AxisSumGroup (tap indices into a 128-byte window plus weights) or into scalar_samples entries.
 * axis_sums must get a plan built from the same columns, channels and width. It sends the groups
 * through groups_vbmi and the listed samples through sample_sum, and an empty plan sends every
 * sample through sample_sum. Both routes give the same integer, and border columns give 0.
 */
#include "kernels/remap/axis_sums.hpp"

#include <algorithm>

#include "buffers.hpp"
#include "kernels/vector_paths.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OSTERBROOK_AXIS_SUMS_X86 1
#endif

namespace augment::kernels::remap {

namespace {

constexpr std::size_t kGroup = 32;    // samples per group (16-bit lanes)
constexpr std::size_t kWindow = 128;  // source bytes a group may read

// Sample s is channel s % channels of output column s / channels. With 3 channels, sample 7 is
// channel 1 of column 2 and reads bytes 3 * index + 1 and 3 * index + 4.
inline std::uint16_t sample_sum(const std::vector<AxisTap>& columns, std::size_t channels, std::int64_t width,
                                const std::uint8_t* row, std::size_t s) {
    const AxisTap& t = columns[s / channels];
    if (!interior_column(t, width)) return 0;
    const std::uint8_t* p = row + static_cast<std::size_t>(t.index) * channels + s % channels;
    return static_cast<std::uint16_t>((256 - t.fraction) * p[0] + t.fraction * p[channels]);
}

// Fills one group for samples [start, start + 32); false when its taps do not
// fit one window inside the row.
bool fill_group(const std::vector<AxisTap>& columns, std::size_t channels, std::int64_t width, std::size_t start,
                AxisSumGroup& g) {
    const std::size_t row_bytes = static_cast<std::size_t>(width) * channels;
    std::size_t lowest = row_bytes, highest = 0;
    for (std::size_t k = 0; k < kGroup; ++k) {
        const std::size_t s = start + k;
        const AxisTap& t = columns[s / channels];
        if (!interior_column(t, width)) continue;
        const std::size_t left = static_cast<std::size_t>(t.index) * channels + s % channels;
        lowest = std::min(lowest, left);
        highest = std::max(highest, left + channels);
    }
    if (lowest == row_bytes) lowest = 0;  // only border columns
    // Clamping keeps the 128-byte window inside the row, and planning only runs when row_bytes is
    // at least kWindow. The group fits only when its highest right tap lies below base + 128,
    // which also keeps every index under 128.
    const std::size_t base = std::min(lowest, row_bytes - kWindow);
    if (highest >= base + kWindow) return false;
    g.start = start;
    g.base = base;
    for (std::size_t k = 0; k < kGroup; ++k) {
        const std::size_t s = start + k;
        const AxisTap& t = columns[s / channels];
        // Odd index bytes address the high byte of each 16-bit lane, which the kLowBytes mask in
        // groups_vbmi zeroes. Border samples get index 0 with weight 0, so they sum to 0, just as
        // sample_sum returns.
        g.left[2 * k + 1] = g.right[2 * k + 1] = 0;
        if (!interior_column(t, width)) {
            g.left[2 * k] = g.right[2 * k] = 0;
            g.left_weight[k] = g.right_weight[k] = 0;
            continue;
        }
        const std::size_t left = static_cast<std::size_t>(t.index) * channels + s % channels - base;
        g.left[2 * k] = static_cast<std::uint8_t>(left);
        g.right[2 * k] = static_cast<std::uint8_t>(left + channels);
        g.left_weight[k] = static_cast<std::uint16_t>(256 - t.fraction);
        g.right_weight[k] = static_cast<std::uint16_t>(t.fraction);
    }
    return true;
}

#if defined(OSTERBROOK_AXIS_SUMS_X86)

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void groups_vbmi(const AxisSumGroup* groups, std::size_t count,
                                                                          const std::uint8_t* row,
                                                                          std::uint16_t* out) {
    constexpr __mmask64 kLowBytes = 0x5555555555555555ull;  // the low byte of every 16-bit lane
    for (std::size_t i = 0; i < count; ++i) {
        const AxisSumGroup& g = groups[i];
        const __m512i lo = _mm512_loadu_si512(row + g.base);
        const __m512i hi = _mm512_loadu_si512(row + g.base + 64);
        // For each even byte, the zero-masking permute picks the byte of the 128-byte window lo:hi
        // at its index and clears every odd byte. Each 16-bit lane therefore holds a zero-extended
        // tap, and the weighted sums stay at most 256 * 255.
        const __m512i left = _mm512_maskz_permutex2var_epi8(kLowBytes, lo, _mm512_load_si512(g.left), hi);
        const __m512i right = _mm512_maskz_permutex2var_epi8(kLowBytes, lo, _mm512_load_si512(g.right), hi);
        const __m512i sums = _mm512_add_epi16(_mm512_mullo_epi16(left, _mm512_load_si512(g.left_weight)),
                                              _mm512_mullo_epi16(right, _mm512_load_si512(g.right_weight)));
        // The overlapping final group rewrites part of the group before it with the same values.
        _mm512_storeu_si512(out + g.start, sums);
    }
}

#pragma GCC diagnostic pop

#endif

}  // namespace

bool plan_axis_sums(const std::vector<AxisTap>& columns, std::size_t channels, std::int64_t width,
                    AxisSumPlan& plan) {
    plan.groups.clear();
    plan.scalar_samples.clear();
    const std::size_t length = columns.size() * channels;
    // Any failed condition leaves both lists empty and returns true, which axis_sums treats as the
    // all-scalar path; false only means a reservation failed.
    const bool usable = wide_vector_paths_active() && width >= 0 &&
                        static_cast<std::size_t>(width) == columns.size() && length >= kWindow;
    if (!usable) return true;
    // Reserved up front, so the pushes below never allocate.
    if (!try_reserve(plan.groups, length / kGroup + 1) || !try_reserve(plan.scalar_samples, length + kGroup)) {
        return false;
    }
    // Whole groups, the last one ending at the row's end (overlapping the one before).
    for (std::size_t start = 0;; start += kGroup) {
        // With length 300, the starts are 0, 32, ..., 256, and then 288 is pulled back to 268.
        // Length is at least kWindow here, so the subtraction cannot wrap.
        if (start + kGroup > length) start = length - kGroup;
        AxisSumGroup g;
        if (fill_group(columns, channels, width, start, g)) {
            plan.groups.push_back(g);
        } else {
            for (std::size_t k = 0; k < kGroup; ++k) plan.scalar_samples.push_back(start + k);
        }
        if (start + kGroup == length) break;
    }
    return true;
}

void axis_sums(const AxisSumPlan& plan, const std::vector<AxisTap>& columns, std::size_t channels,
               std::int64_t width, const std::uint8_t* row, std::uint16_t* out) {
    if (plan.groups.empty() && plan.scalar_samples.empty()) {
        const std::size_t length = columns.size() * channels;
        for (std::size_t s = 0; s < length; ++s) out[s] = sample_sum(columns, channels, width, row, s);
        return;
    }
#if defined(OSTERBROOK_AXIS_SUMS_X86)
    groups_vbmi(plan.groups.data(), plan.groups.size(), row, out);
#endif
    // Scalar samples get the same values a group would give them, so running them after the vector
    // pass changes nothing for overlapping samples.
    for (std::size_t s : plan.scalar_samples) out[s] = sample_sum(columns, channels, width, row, s);
}

}  // namespace augment::kernels::remap
