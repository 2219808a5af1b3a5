/*
 * Lends scratch buffers to one call at a time. take_u8 reuses the first recycled byte buffer that
 * is large enough, and recycle_u8 returns a buffer, keeping at most kMaxRecycled. The staged
 * variants use that pool only when reuse is set. retained_bytes totals, with saturation, what
 * stays allocated between calls, and exceeds_pool_limits uses that total to decide whether the
 * workspace is released.
 */
#include "workspace.hpp"

#include <limits>

namespace augment {

Result<Bytes> Workspace::take_u8(std::size_t size) {
    Bytes buffer;
    // The search takes the first fit, not the best fit: with capacities [100, 4096] and size 1000,
    // the 4096 buffer is taken.
    for (std::size_t i = 0; i < recycled_.size(); ++i) {
        if (recycled_[i].capacity() >= size) {
            buffer = std::move(recycled_[i]);
            // Swap-remove: the last buffer fills the hole, so pool order is not kept. When i is
            // already the last index, only the pop is needed.
            if (i + 1 != recycled_.size()) recycled_[i] = std::move(recycled_.back());
            recycled_.pop_back();
            break;
        }
    }
    if (buffer.capacity() < size) {
        try {
            buffer.reserve(size);
        } catch (...) {
            return CoreError::internal("output allocation failed");
        }
    }
    buffer.resize(size);  // within capacity: cannot fail
    return buffer;
}

Result<Bytes> Workspace::take_staged_u8(std::size_t size, bool reuse) {
    if (reuse) return take_u8(size);
    Bytes buffer;
    if (size == 0) return buffer;
    // Growth leaves bytes unwritten; a fresh staged buffer starts zero-filled.
    if (!try_resize(buffer, size, std::uint8_t{0})) return CoreError::internal("output allocation failed");
    return buffer;
}

void Workspace::recycle_u8(Bytes buffer) {
    // Once the pool is full, a further buffer is dropped and freed when this function returns.
    if (recycled_.size() < kMaxRecycled) recycled_.push_back(std::move(buffer));
}

namespace {
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out;
    return checked_add(a, b, out) ? out : std::numeric_limits<std::uint64_t>::max();
}
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out;
    return checked_mul(a, b, out) ? out : std::numeric_limits<std::uint64_t>::max();
}
}  // namespace

std::uint64_t Workspace::retained_bytes() const {
    std::uint64_t total = 0;
    for (const auto& buffer : recycled_) total = saturating_add(total, buffer.capacity());
    // Capacities count elements, and the factors are element sizes: 2 for uint16_t, 4 for float, 8
    // for int64_t and 16 for AxisTap.
    total = saturating_add(total, saturating_mul(2, blur_scratch.capacity()));
    total = saturating_add(total, saturating_mul(4, noise_block.capacity()));
    total = saturating_add(
        total, saturating_mul(8, saturating_add(axis_remap.nearest_columns.capacity(), axis_remap.nearest_rows.capacity())));
    total = saturating_add(
        total,
        saturating_mul(16, saturating_add(axis_remap.bilinear_columns.capacity(), axis_remap.bilinear_rows.capacity())));
    return total;
}

bool Workspace::exceeds_pool_limits() const {
    constexpr std::uint64_t k62 = std::uint64_t{1} << 62;
    constexpr std::uint64_t k61 = std::uint64_t{1} << 61;
    constexpr std::uint64_t k60 = std::uint64_t{1} << 60;
    // Each threshold is the capacity at which the matching product in retained_bytes would reach
    // 2^64 and saturate, for example 2^62 floats times 4. Such sizes are reported here directly.
    if (noise_block.capacity() >= k62) return true;
    if (saturating_add(axis_remap.nearest_columns.capacity(), axis_remap.nearest_rows.capacity()) >= k61) return true;
    if (saturating_add(axis_remap.bilinear_columns.capacity(), axis_remap.bilinear_rows.capacity()) >= k60) return true;
    return retained_bytes() > kWorkspaceRetainLimit;
}

}  // namespace augment
