// Times the resizer on a deterministic synthetic 1920x1080 RGB image and writes
// the source and the results as raw files for comparison with peer libraries.
// Build: g++ -O2 -std=c++20 -Icore/src -Icommon benchmarks/resize_bench.cpp build/native/libaugment_core.a -o /tmp/resize_bench
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernels/resize/resize.hpp"
#include "kernels/vector_paths.hpp"
#include "workspace/workspace.hpp"

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    const bool scalar = argc > 2 && std::string(argv[2]) == "scalar";
    augment::kernels::set_vector_paths_enabled(!scalar);
    const std::size_t h = 1080, w = 1920, c = 3;
    augment::Bytes src(h * w * c);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            for (std::size_t k = 0; k < c; ++k)
                src[(y * w + x) * c + k] = static_cast<std::uint8_t>((x * (k + 1) + y * 3 + ((x * y) >> 7)) & 255);
    if (FILE* f = std::fopen((dir + "/bench_src.raw").c_str(), "wb")) {
        std::fwrite(src.data(), 1, src.size(), f);
        std::fclose(f);
    }
    struct Case { std::size_t oh, ow; bool aa; const char* name; };
    const Case cases[] = {{224, 224, true, "224_aa"}, {540, 960, true, "960_aa"}, {224, 224, false, "224_plain"},
                          {540, 960, false, "960_plain"}, {2160, 3840, true, "up_aa"}};
    augment::Workspace ws;
    for (const auto& k : cases) {
        augment::Bytes out(k.oh * k.ow * c);
        const int reps = 30;
        double best = 1e9;
        for (int r = 0; r < reps; ++r) {
            // Thread CPU time: other processes on a shared machine do not count.
            timespec t0, t1;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
            auto res = augment::resize_raw(src, h, w, k.oh, k.ow, c, 1, k.aa, ws, std::move(out));
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
            if (!res.ok()) { std::fprintf(stderr, "%s\n", res.error().message.c_str()); return 1; }
            out = res.take();
            best = std::min(best, (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) * 1e-6);
        }
        std::printf("%-10s %8.3f ms\n", k.name, best);
        if (FILE* f = std::fopen((dir + "/bench_" + k.name + ".raw").c_str(), "wb")) {
            std::fwrite(out.data(), 1, out.size(), f);
            std::fclose(f);
        }
    }
    return 0;
}
