#include "kernels/noise/xoshiro_lanes.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include <array>
#include <immintrin.h>

#include "kernels/noise/xoshiro_jump.hpp"
#include "kernels/vector_paths.hpp"

namespace augment::noise {

namespace {

// GCC 12's AVX-512 headers start some intrinsics from an undefined vector and
// then warn about it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Bit j of masks[b]: lane j's jump polynomial has the term x^b.
template <class LaneSteps>
std::array<std::uint8_t, 256> jump_masks(LaneSteps lane_steps) {
    std::array<std::uint8_t, 256> masks{};
    for (std::size_t lane = 0; lane < XoshiroLanes::kLanes; ++lane) {
        const JumpPolynomial p = jump_polynomial(lane_steps(lane));
        for (std::size_t b = 0; b < 256; ++b) {
            if (jump_coefficient(p, b)) masks[b] |= static_cast<std::uint8_t>(1u << lane);
        }
    }
    return masks;
}

// The jump tables are built on first use.

// From one state in every lane to lane j at j * kLaneRun steps ahead.
const std::array<std::uint8_t, 256>& stagger_masks() {
    static const auto masks = jump_masks([](std::size_t lane) { return lane * XoshiroLanes::kLaneRun; });
    return masks;
}
// From the end of a lane's stretch to its stretch of the next run.
const std::array<std::uint8_t, 256>& next_run_masks() {
    static const auto masks =
        jump_masks([](std::size_t) { return (XoshiroLanes::kLanes - 1) * XoshiroLanes::kLaneRun; });
    return masks;
}

// The jump to the next run as a 256 x 256 matrix over GF(2) (column c: the
// state bit c jumped), cut into 8 x 8 blocks for GF2P8AFFINEQB: entry
// (G * 32 + q) * 8 + r maps byte q of a state to byte 8 * G + r, in the
// instruction's order (row i of the block in byte 7 - i).
std::array<std::uint64_t, 4 * 32 * 8> next_run_matrix() {
    const JumpPolynomial p = jump_polynomial((XoshiroLanes::kLanes - 1) * XoshiroLanes::kLaneRun);
    std::array<std::array<std::uint64_t, 4>, 256> columns{};
    for (std::size_t c = 0; c < 256; ++c) {
        std::array<std::uint64_t, 4> unit{};
        unit[c / 64] = std::uint64_t{1} << (c % 64);
        columns[c] = jumped(PipelineRng::from_state(unit), p).state();
    }
    std::array<std::uint64_t, 4 * 32 * 8> blocks{};
    for (std::size_t g = 0; g < 4; ++g) {
        for (std::size_t q = 0; q < 32; ++q) {
            for (std::size_t r = 0; r < 8; ++r) {
                const std::size_t o = 8 * g + r;
                std::uint64_t block = 0;
                for (std::size_t i = 0; i < 8; ++i) {
                    for (std::size_t j = 0; j < 8; ++j) {
                        const std::size_t row = 8 * o + i;
                        if ((columns[8 * q + j][row / 64] >> (row % 64)) & 1u) {
                            block |= std::uint64_t{1} << (8 * (7 - i) + j);
                        }
                    }
                }
                blocks[(g * 32 + q) * 8 + r] = block;
            }
        }
    }
    return blocks;
}

const std::uint64_t* next_run_matrix_blocks() {
    alignas(64) static const std::array<std::uint64_t, 4 * 32 * 8> blocks = next_run_matrix();
    return blocks.data();
}

struct LaneStates {
    __m512i s0, s1, s2, s3;
};

__attribute__((target("avx512f"), always_inline)) inline __m512i output(const LaneStates& v) {
    return _mm512_add_epi64(_mm512_rol_epi64(_mm512_add_epi64(v.s0, v.s3), 23), v.s0);
}

// The generator's step; three-way xors fold the step's five xors into four operations.
__attribute__((target("avx512f"), always_inline)) inline void step(LaneStates& v) {
    constexpr int kXor3 = 0x96;
    const __m512i t = _mm512_slli_epi64(v.s1, 17);
    const __m512i s2 = _mm512_ternarylogic_epi64(v.s2, v.s0, t, kXor3);
    const __m512i s1 = _mm512_ternarylogic_epi64(v.s1, v.s2, v.s0, kXor3);
    const __m512i s0 = _mm512_ternarylogic_epi64(v.s0, v.s3, v.s1, kXor3);
    const __m512i s3 = _mm512_rol_epi64(_mm512_xor_si512(v.s3, v.s1), 45);
    v = {s0, s1, s2, s3};
}

// Each lane becomes p(M) applied to its state, p given by the masks.
__attribute__((target("avx512f"))) void jump(LaneStates& v, const std::array<std::uint8_t, 256>& masks) {
    LaneStates sum{_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
    for (std::size_t b = 0; b < 256; ++b) {
        const __mmask8 k = masks[b];
        sum.s0 = _mm512_mask_xor_epi64(sum.s0, k, sum.s0, v.s0);
        sum.s1 = _mm512_mask_xor_epi64(sum.s1, k, sum.s1, v.s1);
        sum.s2 = _mm512_mask_xor_epi64(sum.s2, k, sum.s2, v.s2);
        sum.s3 = _mm512_mask_xor_epi64(sum.s3, k, sum.s3, v.s3);
        step(v);
    }
    v = sum;
}

// Byte 8 * b + j <- byte 8 * j + b: an 8 x 8 byte transpose, its own inverse.
alignas(64) constexpr std::array<std::uint8_t, 64> kByteTranspose = [] {
    std::array<std::uint8_t, 64> order{};
    for (std::size_t b = 0; b < 8; ++b) {
        for (std::size_t j = 0; j < 8; ++j) order[8 * b + j] = static_cast<std::uint8_t>(8 * j + b);
    }
    return order;
}();

// The jump to the next run by the matrix: each state word is sliced into
// bytes across the lanes (one 64-bit element per byte position, lane j in its
// byte j), every input byte's blocks are applied to it for the four output
// words at once, and the sums are sliced back.
__attribute__((target("avx512f,avx512bw,avx512vbmi,gfni"))) void jump_by_matrix(LaneStates& v) {
    const __m512i transpose = _mm512_load_si512(kByteTranspose.data());
    const __m512i words[4] = {v.s0, v.s1, v.s2, v.s3};
    __m512i sums[4] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(),
                       _mm512_setzero_si512()};
    const std::uint64_t* matrix = next_run_matrix_blocks();
    for (int w = 0; w < 4; ++w) {
        const __m512i sliced = _mm512_permutexvar_epi8(transpose, words[w]);
#pragma GCC unroll 8
        for (int b = 0; b < 8; ++b) {
            const __m512i byte_q = _mm512_permutexvar_epi64(_mm512_set1_epi64(b), sliced);
            const int q = 8 * w + b;
#pragma GCC unroll 4
            for (int g = 0; g < 4; ++g) {
                const __m512i block = _mm512_load_si512(matrix + (g * 32 + q) * 8);
                sums[g] = _mm512_xor_si512(sums[g], _mm512_gf2p8affine_epi64_epi8(byte_q, block, 0));
            }
        }
    }
    v = {_mm512_permutexvar_epi8(transpose, sums[0]), _mm512_permutexvar_epi8(transpose, sums[1]),
         _mm512_permutexvar_epi8(transpose, sums[2]), _mm512_permutexvar_epi8(transpose, sums[3])};
}

// rows[t] holds step t's output of every lane; afterwards rows[j] holds lane
// j's eight outputs in step order.
__attribute__((target("avx512f"), always_inline)) inline void transpose_8x8(__m512i rows[8]) {
    __m512i a[8];
#pragma GCC unroll 4
    for (int p = 0; p < 4; ++p) {
        a[2 * p] = _mm512_unpacklo_epi64(rows[2 * p], rows[2 * p + 1]);
        a[2 * p + 1] = _mm512_unpackhi_epi64(rows[2 * p], rows[2 * p + 1]);
    }
    // a[0] = lanes 0, 2, 4, 6 of rows 0 and 1 (as pairs), a[1] = lanes 1, 3, 5, 7.
    const __m512i even_pairs = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
    const __m512i odd_pairs = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    __m512i b[8];
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        // Rows 4h .. 4h + 3 of lanes (0, 4), (1, 5), (2, 6), (3, 7).
        b[4 * h + 0] = _mm512_permutex2var_epi64(a[4 * h], even_pairs, a[4 * h + 2]);
        b[4 * h + 1] = _mm512_permutex2var_epi64(a[4 * h + 1], even_pairs, a[4 * h + 3]);
        b[4 * h + 2] = _mm512_permutex2var_epi64(a[4 * h], odd_pairs, a[4 * h + 2]);
        b[4 * h + 3] = _mm512_permutex2var_epi64(a[4 * h + 1], odd_pairs, a[4 * h + 3]);
    }
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        rows[j] = _mm512_shuffle_i64x2(b[j], b[4 + j], _MM_SHUFFLE(1, 0, 1, 0));
        rows[j + 4] = _mm512_shuffle_i64x2(b[j], b[4 + j], _MM_SHUFFLE(3, 2, 3, 2));
    }
}

__attribute__((target("avx512f"))) LaneStates load(const std::uint64_t (&state)[4][XoshiroLanes::kLanes]) {
    return {_mm512_load_si512(state[0]), _mm512_load_si512(state[1]), _mm512_load_si512(state[2]),
            _mm512_load_si512(state[3])};
}

__attribute__((target("avx512f"))) void store(const LaneStates& v, std::uint64_t (&state)[4][XoshiroLanes::kLanes]) {
    _mm512_store_si512(state[0], v.s0);
    _mm512_store_si512(state[1], v.s1);
    _mm512_store_si512(state[2], v.s2);
    _mm512_store_si512(state[3], v.s3);
}

__attribute__((target("avx512f"))) void start_lanes(const std::array<std::uint64_t, 4>& s,
                                                    std::uint64_t (&state)[4][XoshiroLanes::kLanes]) {
    LaneStates v{_mm512_set1_epi64(static_cast<long long>(s[0])), _mm512_set1_epi64(static_cast<long long>(s[1])),
                 _mm512_set1_epi64(static_cast<long long>(s[2])), _mm512_set1_epi64(static_cast<long long>(s[3]))};
    jump(v, stagger_masks());
    store(v, state);
}

__attribute__((target("avx512f"))) void run_lanes(std::uint64_t (&state)[4][XoshiroLanes::kLanes], bool jump_first,
                                                  bool by_matrix, std::uint64_t* out) {
    constexpr std::size_t kLaneRun = XoshiroLanes::kLaneRun;
    LaneStates v = load(state);
    if (jump_first) {
        if (by_matrix) {
            jump_by_matrix(v);
        } else {
            jump(v, next_run_masks());
        }
    }
    for (std::size_t t = 0; t < kLaneRun; t += 8) {
        __m512i rows[8];
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
            rows[k] = output(v);
            step(v);
        }
        transpose_8x8(rows);
#pragma GCC unroll 8
        for (std::size_t j = 0; j < XoshiroLanes::kLanes; ++j) _mm512_storeu_si512(out + j * kLaneRun + t, rows[j]);
    }
    store(v, state);
}

#pragma GCC diagnostic pop

}  // namespace

bool XoshiroLanes::matrix_jump_available() {
    return kernels::cpu_has_avx512_vbmi() && kernels::cpu_has_gfni();
}

XoshiroLanes::XoshiroLanes(const PipelineRng& rng, Jump jump) : by_matrix_(jump == Jump::kMatrix) {
    if (by_matrix_) {
        next_run_matrix_blocks();
    } else {
        next_run_masks();
    }
    start_lanes(rng.state(), state_);
}

void XoshiroLanes::next_run(std::uint64_t* out) {
    run_lanes(state_, ran_, by_matrix_, out);
    ran_ = true;
}

}  // namespace augment::noise

#endif
