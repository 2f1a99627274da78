// The CPU fills of a 1920 x 1080 rectangle, each beside memset of the same
// bytes, measured in turn in one run: the 4:2:0 fill of three planes (goal:
// at most 1.2 times memset) and the packed 4:2:2 YUYV fill of one plane (at
// most 2 times).
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "bench_ratio.h"
#include "k2d_util.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr uint32_t kColour = 0x00508090u; // Y 0x50, U 0x80, V 0x90

struct Plane {
    std::vector<uint8_t> bytes;
    uint32_t pitch;
};

struct Surface {
    Plane planes[3];
    k2d_surface_rec rec = {};

    Surface(uint32_t format, const uint32_t (&pitches)[3], const uint32_t (&rows)[3]) {
        rec.format = format;
        rec.width = kWidth;
        rec.height = kHeight;
        rec.stride = pitches[0];
        for (int i = 0; i < 3; ++i) {
            planes[i].pitch = pitches[i];
            planes[i].bytes.assign(size_t(pitches[i]) * rows[i], 0);
            rec.planes[i] = k2d_plane_memory{planes[i].bytes.empty() ? nullptr : planes[i].bytes.data(),
                                             static_cast<uint32_t>(planes[i].bytes.size()), pitches[i]};
        }
    }
};

Surface planar420() { return Surface(0xAC, {kWidth, kWidth / 2, kWidth / 2}, {kHeight, kHeight / 2, kHeight / 2}); }
Surface packed422() { return Surface(0x78, {2 * kWidth, 0, 0}, {kHeight, 0, 0}); }

K2D_OBJECT_STR wholeSurface() {
    K2D_OBJECT_STR object = {};
    object.fg_color = kColour;
    object.target_rect = K2D_RECT{0, 0, static_cast<int32_t>(kWidth << 16), static_cast<int32_t>(kHeight << 16)};
    return object;
}

using Fill = int (*)(K2D_OBJECT_STR *, const k2d_surface_rec *);

// Nanoseconds of one fill of the whole surface (the fill turns the object's
// rectangle into integers in place, so each takes a fresh object).
double fillOnce(Surface &s, Fill fill) {
    K2D_OBJECT_STR object = wholeSurface();
    const double start = benchsupport::nowNs();
    benchmark::DoNotOptimize(fill(&object, &s.rec));
    benchmark::ClobberMemory();
    return benchsupport::nowNs() - start;
}

// Nanoseconds of memset of every byte of the surface's planes.
double memsetOnce(Surface &s) {
    const double start = benchsupport::nowNs();
    for (Plane &p : s.planes)
        if (!p.bytes.empty())
            memset(p.bytes.data(), 0x50, p.bytes.size());
    benchmark::ClobberMemory();
    return benchsupport::nowNs() - start;
}

void compareWithMemset(benchmark::State &state, Surface &s, Fill fill, double goal) {
    benchsupport::compare(
        state, "fill", [&] { return fillOnce(s, fill); }, "memset", [&] { return memsetOnce(s); }, goal);
}

void BM_Fill420VsMemset(benchmark::State &state) {
    Surface s = planar420();
    compareWithMemset(state, s, k2d_util_fill_420_Y_V_U, 1.2);
}
BENCHMARK(BM_Fill420VsMemset)->Iterations(200);

void BM_FillYUYVVsMemset(benchmark::State &state) {
    Surface s = packed422();
    compareWithMemset(state, s, k2d_util_fill_422_YUYV, 2);
}
BENCHMARK(BM_FillYUYVVsMemset)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
