// Helpers shared by the geometry kernel tests: deterministic rasters and
// buffers whose end touches an inaccessible page (over-reads crash).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <vector>

#include "buffers.hpp"

namespace testutil {

// AddressSanitizer aborts on impossible allocations instead of failing them.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAllocationFailuresTestable = false;
#else
inline constexpr bool kAllocationFailuresTestable = true;
#endif

// Deterministic pseudo-random bytes (xorshift), so failures reproduce.
inline augment::Bytes random_bytes(std::size_t size, std::uint64_t seed) {
    augment::Bytes out(size);
    std::uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& b : out) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        b = static_cast<std::uint8_t>(s >> 24);
    }
    return out;
}

// A raster whose value encodes its position, so a moved pixel is recognisable.
inline augment::Bytes coordinate_raster(std::size_t h, std::size_t w, std::size_t c) {
    augment::Bytes out(h * w * c);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            for (std::size_t k = 0; k < c; ++k) out[(y * w + x) * c + k] = static_cast<std::uint8_t>(y * 16 + x + 40 * k);
        }
    }
    return out;
}

// Copy of `bytes` placed so that its last byte is followed by a PROT_NONE page.
class GuardedBuffer {
public:
    explicit GuardedBuffer(std::span<const std::uint8_t> bytes) : size_(bytes.size()) {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t pages = (size_ + page_ - 1) / page_ + 1;
        mapping_size_ = pages * page_;
        void* m = mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) throw std::runtime_error("mmap failed");
        base_ = static_cast<std::uint8_t*>(m);
        mprotect(base_ + (pages - 1) * page_, page_, PROT_NONE);
        data_ = base_ + (pages - 1) * page_ - size_;
        if (size_ != 0) std::memcpy(data_, bytes.data(), size_);
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    ~GuardedBuffer() { munmap(base_, mapping_size_); }

    std::span<const std::uint8_t> span() const { return {data_, size_}; }

private:
    std::size_t size_ = 0, page_ = 0, mapping_size_ = 0;
    std::uint8_t* base_ = nullptr;
    std::uint8_t* data_ = nullptr;
};

inline augment::Bytes channel(const augment::Bytes& data, std::size_t channels, std::size_t index) {
    augment::Bytes out(data.size() / channels);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = data[i * channels + index];
    return out;
}

}  // namespace testutil
