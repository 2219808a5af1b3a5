#include <gtest/gtest.h>

#include "engine/flip_simd.hpp"
#include "kernels/vector_paths.hpp"
#include "raster_test_util.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

using augment::Bytes;
namespace flip = augment::flip_simd;

namespace {

// The kernel paths a test runs: scalar, AVX2, and the 512-bit permutes
// (the last two fall back to the narrower path on CPUs without them).
enum class Path { Scalar, Avx2, Wide };
constexpr Path kPaths[] = {Path::Scalar, Path::Avx2, Path::Wide};

// Selects a path; restores both switches on scope exit.
struct VectorSwitch {
    explicit VectorSwitch(Path path) {
        augment::kernels::set_vector_paths_enabled(path != Path::Scalar);
        augment::kernels::set_wide_vector_paths_enabled(path == Path::Wide);
    }
    ~VectorSwitch() {
        augment::kernels::set_vector_paths_enabled(true);
        augment::kernels::set_wide_vector_paths_enabled(true);
    }
};

// Pixel x of each row taken from pixel W-1-x, written out plainly.
Bytes mirrored(const Bytes& src, std::size_t h, std::size_t w, std::size_t c) {
    Bytes out(src.size());
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            for (std::size_t k = 0; k < c; ++k) out[(y * w + x) * c + k] = src[(y * w + (w - 1 - x)) * c + k];
        }
    }
    return out;
}

}  // namespace

// Widths cover every tail length of the 5- and 21-pixel and the 32- and
// 64-byte vector groups.
TEST(HorizontalFlip, InPlaceAndIntoMatchTheDefinitionOnBothPaths) {
    for (Path vector : kPaths) {
        VectorSwitch on(vector);
        for (std::size_t c : {1u, 3u}) {
            for (std::size_t h : {1u, 3u}) {
                for (std::size_t w = 1; w <= 160; ++w) {
                    const Bytes src = testutil::random_bytes(h * w * c, w * 7 + h + c);
                    const Bytes expected = mirrored(src, h, w, c);
                    Bytes in_place = src;
                    flip::flip_rows_horizontally(in_place.data(), h, w, c);
                    ASSERT_EQ(in_place, expected) << "in place, path=" << static_cast<int>(vector) << " c=" << c << " " << h << "x" << w;
                    // Bytes around the destination stay untouched.
                    Bytes framed(src.size() + 64, 0xEE);
                    flip::flip_rows_horizontally_into(src.data(), framed.data() + 32, h, w, c);
                    ASSERT_EQ(Bytes(framed.begin() + 32, framed.end() - 32), expected)
                        << "into, path=" << static_cast<int>(vector) << " c=" << c << " " << h << "x" << w;
                    for (std::size_t i = 0; i < 32; ++i) {
                        ASSERT_EQ(framed[i], 0xEE);
                        ASSERT_EQ(framed[framed.size() - 1 - i], 0xEE);
                    }
                }
            }
        }
    }
}

// The in-place flip reverses blocks of rows through a buffer of about 16 KiB:
// several blocks and a partial last block.
TEST(HorizontalFlip, InPlaceAcrossRowBlocks) {
    for (Path vector : kPaths) {
        VectorSwitch on(vector);
        for (std::size_t c : {1u, 3u}) {
            const std::size_t h = 23, w = 1501;
            const Bytes src = testutil::random_bytes(h * w * c, 5 + c);
            Bytes in_place = src;
            flip::flip_rows_horizontally(in_place.data(), h, w, c);
            EXPECT_EQ(in_place, mirrored(src, h, w, c)) << "path=" << static_cast<int>(vector) << " c=" << c;
        }
    }
}

// The last group of a row reads the row's first pixels; the source's first
// row starts right after an inaccessible page, so a load reaching before the
// row would fault.
TEST(HorizontalFlip, FirstRowRightAfterAnInaccessiblePage) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (Path vector : kPaths) {
        VectorSwitch on(vector);
        for (std::size_t c : {1u, 3u}) {
            for (std::size_t w : {21u, 22u, 43u, 64u, 65u, 500u}) {
                const std::size_t h = 2, size = h * w * c;
                const std::size_t mapped = page + (size + page - 1) / page * page;
                void* m = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                ASSERT_NE(m, MAP_FAILED);
                auto* base = static_cast<std::uint8_t*>(m);
                ASSERT_EQ(mprotect(base, page, PROT_NONE), 0);
                const Bytes src = testutil::random_bytes(size, w + c);
                std::memcpy(base + page, src.data(), size);
                Bytes out(size);
                flip::flip_rows_horizontally_into(base + page, out.data(), h, w, c);
                munmap(m, mapped);
                ASSERT_EQ(out, mirrored(src, h, w, c)) << "path=" << static_cast<int>(vector) << " c=" << c << " w=" << w;
            }
        }
    }
}
