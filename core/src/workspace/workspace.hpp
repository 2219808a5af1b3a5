// Scratch memory lent to one call at a time; only capacities survive a call.
#pragma once

#include <cstdint>
#include <vector>

#include "../buffers.hpp"
#include "../error.hpp"
#include "../kernels/resize/resizer.hpp"

namespace augment {

// A bilinear tap along one axis: source index and 8-bit fraction (16 bytes).
struct AxisTap {
    std::int64_t index = 0;
    std::uint32_t fraction = 0;
};

struct AxisRemapScratch {
    std::vector<std::int64_t> nearest_columns;
    std::vector<std::int64_t> nearest_rows;
    std::vector<AxisTap> bilinear_columns;
    std::vector<AxisTap> bilinear_rows;
};

class Workspace {
public:
    static constexpr std::size_t kMaxRecycled = 2;

    Workspace() { recycled_.reserve(kMaxRecycled); }

    // A buffer of exactly `size` bytes, reusing the first recycled buffer whose
    // capacity fits. Bytes below a reused buffer's old length keep stale values.
    Result<Bytes> take_u8(std::size_t size);
    // take_u8 when `reuse`, else a fresh zero-filled buffer.
    Result<Bytes> take_staged_u8(std::size_t size, bool reuse);
    void recycle_u8(Bytes buffer);
    void recycle_staged_u8(Bytes buffer, bool reuse) {
        if (reuse) recycle_u8(std::move(buffer));
    }

    // Bytes kept by this workspace between calls (saturating); the resizer's
    // own buffers are not counted.
    std::uint64_t retained_bytes() const;
    // True when the workspace should be released rather than returned to a pool.
    bool exceeds_pool_limits() const;

    std::size_t recycled_count() const { return recycled_.size(); }
    const std::vector<Bytes>& recycled() const { return recycled_; }

    Resizer resizer;
    std::vector<std::uint16_t> blur_scratch;
    std::vector<float> noise_block;
    AxisRemapScratch axis_remap;

private:
    std::vector<Bytes> recycled_;
};

inline constexpr std::uint64_t kWorkspaceRetainLimit = 33554432;  // 32 MiB
inline constexpr std::size_t kWorkspacePoolCapacity = 8;

}  // namespace augment
