#include "kernels/noise/normal_source.hpp"

#include <bit>
#include <cmath>

#include "kernels/vector_paths.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OSTERBROOK_NORMAL_X86 1
#endif

namespace augment::noise {

NormalSource::NormalSource(std::uint64_t seed, std::size_t expected_draws) : rng_(seed) {
#if defined(OSTERBROOK_NORMAL_X86)
    // Most draws take one output; shorter streams are made faster one by one.
    if (expected_draws >= XoshiroLanes::kRun && kernels::wide_vector_paths_active()) lanes_.emplace(rng_);
#else
    (void)expected_draws;
#endif
}

void NormalSource::top_up() {
    for (std::size_t i = 0; i < buffered_; ++i) buffer_[i] = buffer_[head_ + i];
    head_ = 0;
#if defined(OSTERBROOK_NORMAL_X86)
    if (lanes_) {
        // Topped up with at most 8 outputs left, so a whole run fits.
        lanes_->next_run(buffer_.get() + buffered_);
        buffered_ += XoshiroLanes::kRun;
        return;
    }
#endif
    for (; buffered_ < kScalarRefill; ++buffered_) buffer_[buffered_] = rng_.next_u64();
}

std::uint64_t NormalSource::next_unbuffered() {
#if defined(OSTERBROOK_NORMAL_X86)
    if (lanes_) {
        top_up();
        --buffered_;
        return buffer_[head_++];
    }
#endif
    return rng_.next_u64();
}

namespace {

inline float draw(NormalSource& source) { return static_cast<float>(zignor_normal(source)); }

#if defined(OSTERBROOK_NORMAL_X86)

// The first step of eight draws at once: x = u * X[i] and |x| < X[i + 1],
// the scalar draw's operations lane by lane. Each lane's X[i], X[i + 1] are
// read as one 16-byte pair with scalar-indexed loads (hardware gathers are
// slow on many CPUs). Writes f32(x) for every lane; returns the number of
// leading lanes that passed (finished draws).
//
// GCC 12's AVX-512 headers start some intrinsics from an undefined vector and
// then warn about it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

__attribute__((target("avx512f"), always_inline)) inline std::size_t first_steps_8(const std::uint64_t* raw,
                                                                                    float* out) {
    const double* table = kZignor.x;
    const auto pair = [&](int k) { return _mm_loadu_pd(table + (raw[k] & 0xFF)); };
    const __m512d low = _mm512_insertf64x4(
        _mm512_castpd256_pd512(_mm256_insertf128_pd(_mm256_castpd128_pd256(pair(0)), pair(1), 1)),
        _mm256_insertf128_pd(_mm256_castpd128_pd256(pair(2)), pair(3), 1), 1);
    const __m512d high = _mm512_insertf64x4(
        _mm512_castpd256_pd512(_mm256_insertf128_pd(_mm256_castpd128_pd256(pair(4)), pair(5), 1)),
        _mm256_insertf128_pd(_mm256_castpd128_pd256(pair(6)), pair(7), 1), 1);
    const __m512d layer = _mm512_permutex2var_pd(low, _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), high);
    const __m512d next = _mm512_permutex2var_pd(low, _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15), high);
    const __m512i b = _mm512_loadu_si512(raw);
    const __m512d u = _mm512_sub_pd(
        _mm512_castsi512_pd(_mm512_or_si512(_mm512_srli_epi64(b, 12), _mm512_set1_epi64(0x4000000000000000ll))),
        _mm512_set1_pd(3.0));
    const __m512d x = _mm512_mul_pd(u, layer);
    const __m512d magnitude = _mm512_castsi512_pd(
        _mm512_and_si512(_mm512_castpd_si512(x), _mm512_set1_epi64(0x7FFFFFFFFFFFFFFFll)));
    const unsigned passed = _mm512_cmp_pd_mask(magnitude, next, _CMP_LT_OQ);
    _mm256_storeu_ps(out, _mm512_cvtpd_ps(x));
    return static_cast<std::size_t>(std::countr_one(passed));
}

#pragma GCC diagnostic pop

// Draws out[0..count) while at least 8 remain; returns how many were written.
// The generator runs in its own loop when the buffer is topped up; the vector
// step then reads eight outputs at a time from the buffer. A lane that fails
// its first step ends the group there: its wedge test is made right away (the
// tail layer goes to the scalar draw), and the next group starts after the
// outputs that took.
__attribute__((target("avx512f"))) std::size_t fill_avx512(NormalSource& source, float* out, std::size_t count) {
    constexpr std::size_t kLanes = 8;
    // A group's outputs and the one after, which a failing lane's wedge test takes.
    constexpr std::size_t kReach = kLanes + 1;
    std::size_t k = 0;
    while (count - k >= kLanes) {
        if (source.buffered_count() < kReach) source.top_up();
        // Whole groups advance by a constant, so the next group's loads do not
        // wait for this group's test (the branch is predicted to pass).
        const std::uint64_t* raw = source.buffered();
        const std::size_t available = source.buffered_count();
        std::size_t used = 0;
        bool tail = false;
        while (count - k >= kLanes && available - used >= kReach) {
            const std::size_t passed = first_steps_8(raw + used, out + k);
            if (passed == kLanes) {
                used += kLanes;
                k += kLanes;
                continue;
            }
            used += passed;
            k += passed;
            // The draw at raw[used] fails its first step. Its wedge test takes
            // the next output whatever the outcome, which then only decides
            // whether k moves (no branch to mispredict): on a rejection the
            // draw starts again at the output after, in the next group.
            const std::uint64_t b = raw[used];
            const auto layer = static_cast<unsigned>(b & 0xFF);
            if (layer == 0) {
                tail = true;
                break;
            }
            const double x = zignor_candidate(b);
            const bool accepted = wedge_accepts(layer, x, zignor_wedge_edge(layer, raw[used + 1]));
            out[k] = static_cast<float>(x);
            k += accepted ? 1 : 0;
            used += 2;
        }
        source.skip_buffered(used);
        // A draw in the tail layer: the scalar draw from there.
        if (tail) out[k++] = draw(source);
    }
    return k;
}

#endif

}  // namespace

void NormalSource::fill(float* out, std::size_t count) {
    std::size_t k = 0;
#if defined(OSTERBROOK_NORMAL_X86)
    // (An AVX2 body with four lanes measured slower than the scalar draw.)
    if (kernels::wide_vector_paths_active()) k = fill_avx512(*this, out, count);
#endif
    while (k < count) out[k++] = draw(*this);
}

}  // namespace augment::noise
