// Rows of horizontal blur sums stored two by two, interleaved the way the
// 16-bit pairwise multiply-add reads them, so that the vertical pass weights
// two rows per instruction without shuffling them first. Each row is stored
// once; an output row then weights the pairs that cover its taps (a weight of
// 0 for a row outside them).
#pragma once

#include <cstddef>
#include <cstdint>

namespace augment::kernels {

// Sums per block of the stored layout for rows of `length` sums at the
// current vector level: 64 with the 512-bit bodies (AVX-512 BW, VBMI and
// VNNI), 16 with AVX2, 0 when neither may run or the rows are shorter than a
// block. The same block must be passed to the calls below.
std::size_t row_pair_block(std::size_t length);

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

// Horizontal sums of byte rows straight into stored pairs, for a symmetric
// kernel of 3, 5 or 7 taps (pixels `stride` bytes apart): the blocks whose
// taps read inside the rows and, with the 512-bit bodies, the blocks at the
// row ends, whose taps read the reflected borders through byte permutes
// (tables built once here). blocks() are those store() writes, none for other
// kernels (and for the identity kernel, centre 256); the caller stores the
// others from sums with reflected borders.
class PairSums {
public:
    PairSums(std::size_t length, std::size_t stride, const std::uint16_t* kernel, std::size_t taps, std::size_t block);

    PairBlocks blocks() const { return blocks_; }
    // Rows `a` and `b` (null as above) of `length` bytes.
    void store(const std::uint8_t* a, const std::uint8_t* b, std::uint16_t* pair) const;

    static constexpr std::size_t kMaxTaps = 7;
    static constexpr std::size_t kMaxEdges = 3;
    // An end block read through permutes of the 128 bytes from `window`:
    // picks[t][i] is the window byte that tap t reads for sum i.
    struct Edge {
        std::size_t block = 0, window = 0;
        std::uint8_t picks[kMaxTaps][64];
    };

private:
    std::size_t length_, stride_, taps_, block_;
    const std::uint16_t* kernel_;
    bool byte_pairs_ = false;
    std::uint8_t centre_high_ = 0;
    PairBlocks inner_, blocks_;
    std::size_t edge_count_ = 0;
    Edge edges_[kMaxEdges];
};

// dst[i] = (sum_p lo_p * a_p[i] + hi_p * b_p[i] + 32768) >> 16 for i < length,
// where pair p holds rows a_p, b_p and weights[p] = hi_p << 16 | lo_p. The
// weights must sum to 256.
void paired_rows_to_bytes(const std::uint16_t* const* pairs, const std::uint32_t* weights, std::size_t count,
                          std::uint8_t* dst, std::size_t length, std::size_t block);

// Two output rows that weight the same `count` pairs, rows a with
// weights_a and rows b with weights_b (as above), reading the pairs once.
void paired_rows_to_bytes_twice(const std::uint16_t* const* pairs, const std::uint32_t* weights_a,
                                const std::uint32_t* weights_b, std::size_t count, std::uint8_t* dst_a,
                                std::uint8_t* dst_b, std::size_t length, std::size_t block);

}  // namespace augment::kernels
