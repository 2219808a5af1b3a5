// Rows of horizontal blur sums stored two by two, interleaved the way the
// 16-bit pairwise multiply-add reads them, so that the vertical pass weights
// two rows per instruction without shuffling them first. Each row is stored
// once; an output row then weights the pairs that cover its taps (a weight of
// 0 for a row outside them).
#pragma once

#include <cstddef>
#include <cstdint>

namespace augment::kernels {

// Sums per block of the stored layout at the current vector level: 32 with
// the 512-bit bodies, 16 with AVX2, 0 when neither may run. The same block
// must be passed to both calls below; rows shorter than a block cannot be
// stored.
std::size_t row_pair_block();

// u16 entries of one stored pair of rows of `length` sums.
std::size_t row_pair_entries(std::size_t length, std::size_t block);

// A pair is stored by blocks of `block` sums: block k holds sums
// [row_pair_block_start(k), +block), all blocks but the last starting at
// k * block and the last ending at `length`.
std::size_t row_pair_blocks(std::size_t length, std::size_t block);
std::size_t row_pair_block_start(std::size_t k, std::size_t length, std::size_t block);

// Blocks [first, last) of a pair.
struct PairBlocks {
    std::size_t first = 0, last = 0;
};

// Stores blocks [first, last) of rows `a` and `b` of `length` sums (at most
// 65280 each) as one pair; a null `b` stands for a row that is never weighted
// (the odd last row's partner).
void store_row_pair(const std::uint16_t* a, const std::uint16_t* b, std::uint16_t* pair, std::size_t length,
                    std::size_t block, std::size_t first, std::size_t last);

// Horizontal sums of byte rows `a` and `b` (null as above) with a symmetric
// kernel of 3, 5 or 7 taps (`stride` bytes apart), stored as a pair directly
// for the blocks whose taps all read inside the rows; returns those blocks
// (none for other kernels). The caller stores the others from sums with the
// reflected borders.
PairBlocks store_row_pair_sums(const std::uint8_t* a, const std::uint8_t* b, std::uint16_t* pair, std::size_t length,
                               std::size_t stride, const std::uint16_t* kernel, std::size_t taps, std::size_t block);

// dst[i] = (sum_p lo_p * a_p[i] + hi_p * b_p[i] + 32768) >> 16 for i < length,
// where pair p holds rows a_p, b_p and weights[p] = hi_p << 16 | lo_p. The
// weights must sum to 256.
void paired_rows_to_bytes(const std::uint16_t* const* pairs, const std::uint32_t* weights, std::size_t count,
                          std::uint8_t* dst, std::size_t length, std::size_t block);

}  // namespace augment::kernels
