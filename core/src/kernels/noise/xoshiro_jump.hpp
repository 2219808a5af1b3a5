// Jump-ahead for the Xoshiro256++ generator. Its step is linear over GF(2),
// s -> M s, so n steps are M^n s = r(M) s with r(x) = x^n mod P(x), P the
// characteristic polynomial of M: at most 256 steps and 256 conditional xors
// whatever n is. P is derived here from the generator itself (Berlekamp-Massey
// on one state bit, once, on first use) rather than copied from a table.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "plan/rng.hpp"

namespace augment::noise {

// A polynomial of degree below 256 over GF(2): bit b % 64 of word b / 64 is
// the coefficient of x^b.
using JumpPolynomial = std::array<std::uint64_t, 4>;

namespace jump_detail {

inline bool coefficient(const JumpPolynomial& p, std::size_t b) { return ((p[b / 64] >> (b % 64)) & 1u) != 0; }

// Connection polynomials during Berlekamp-Massey reach degree 256 and are
// shifted a little beyond before their high terms cancel.
using WideBits = std::array<std::uint64_t, 6>;

inline bool wide_bit(const WideBits& v, std::size_t b) { return ((v[b / 64] >> (b % 64)) & 1u) != 0; }

// v ^= w * x^shift, dropping terms past the width.
inline void xor_shifted(WideBits& v, const WideBits& w, std::size_t shift) {
    for (std::size_t b = 0; b + shift < v.size() * 64; ++b) {
        if (wide_bit(w, b)) v[(b + shift) / 64] ^= std::uint64_t{1} << ((b + shift) % 64);
    }
}

// P(x) without its leading x^256. Bit 0 of the first state word along the
// sequence of states obeys the recurrence of P (the generator's full period
// makes P primitive, so it is also the minimal polynomial of that sequence):
// Berlekamp-Massey on 512 terms recovers it.
inline JumpPolynomial characteristic_polynomial() {
    constexpr std::size_t kTerms = 512;
    std::array<bool, kTerms> sequence{};
    PipelineRng rng(1);
    for (std::size_t i = 0; i < kTerms; ++i) {
        sequence[i] = (rng.state()[0] & 1u) != 0;
        rng.next_u64();
    }
    WideBits connection{1};
    WideBits previous{1};
    std::size_t length = 0;
    std::size_t gap = 1;
    for (std::size_t i = 0; i < kTerms; ++i) {
        bool discrepancy = sequence[i];
        for (std::size_t j = 1; j <= length; ++j) discrepancy ^= wide_bit(connection, j) && sequence[i - j];
        if (!discrepancy) {
            ++gap;
            continue;
        }
        const WideBits before = connection;
        xor_shifted(connection, previous, gap);
        if (2 * length <= i) {
            length = i + 1 - length;
            previous = before;
            gap = 1;
        } else {
            ++gap;
        }
    }
    if (length != 256) throw std::logic_error("unexpected Xoshiro256 recurrence length");
    // The connection polynomial 1 + c1 x + ... + c256 x^256 is P reversed.
    JumpPolynomial low{};
    for (std::size_t j = 1; j <= 256; ++j) {
        if (wide_bit(connection, j)) low[(256 - j) / 64] |= std::uint64_t{1} << ((256 - j) % 64);
    }
    return low;
}

inline const JumpPolynomial& characteristic_low() {
    static const JumpPolynomial low = characteristic_polynomial();
    return low;
}

inline JumpPolynomial times_x(JumpPolynomial a) {
    const bool overflow = (a[3] >> 63) != 0;
    for (std::size_t w = 3; w > 0; --w) a[w] = (a[w] << 1) | (a[w - 1] >> 63);
    a[0] <<= 1;
    if (overflow) {
        const JumpPolynomial& low = characteristic_low();
        for (std::size_t w = 0; w < 4; ++w) a[w] ^= low[w];
    }
    return a;
}

inline JumpPolynomial times_mod(const JumpPolynomial& a, const JumpPolynomial& b) {
    JumpPolynomial r{};
    for (std::size_t b_index = 256; b_index-- > 0;) {
        r = times_x(r);
        if (coefficient(b, b_index)) {
            for (std::size_t w = 0; w < 4; ++w) r[w] ^= a[w];
        }
    }
    return r;
}

}  // namespace jump_detail

// x^steps mod P: the polynomial that jumps a state `steps` outputs ahead.
inline JumpPolynomial jump_polynomial(std::uint64_t steps) {
    JumpPolynomial r{1};
    for (int bit = 63 - std::countl_zero(steps); bit >= 0; --bit) {
        r = jump_detail::times_mod(r, r);
        if ((steps >> bit) & 1u) r = jump_detail::times_x(r);
    }
    return r;
}

inline bool jump_coefficient(const JumpPolynomial& p, std::size_t b) { return jump_detail::coefficient(p, b); }

// The generator `steps` outputs ahead of `rng`, for p = jump_polynomial(steps).
inline PipelineRng jumped(PipelineRng rng, const JumpPolynomial& p) {
    std::array<std::uint64_t, 4> sum{};
    for (std::size_t b = 0; b < 256; ++b) {
        if (jump_coefficient(p, b)) {
            for (std::size_t w = 0; w < 4; ++w) sum[w] ^= rng.state()[w];
        }
        rng.next_u64();
    }
    return PipelineRng::from_state(sum);
}

}  // namespace augment::noise
