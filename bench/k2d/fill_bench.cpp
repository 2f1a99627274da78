// The CPU fills of a 1920 x 1080 rectangle, each beside memset of the same
// bytes in the same run: the 4:2:0 fill of three planes (goal: at most 1.2
// times memset) and the packed 4:2:2 YUYV fill of one plane (at most 2
// times).
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include <vector>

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
    size_t bytes() const { return planes[0].bytes.size() + planes[1].bytes.size() + planes[2].bytes.size(); }
};

Surface planar420() { return Surface(0xAC, {kWidth, kWidth / 2, kWidth / 2}, {kHeight, kHeight / 2, kHeight / 2}); }
Surface packed422() { return Surface(0x78, {2 * kWidth, 0, 0}, {kHeight, 0, 0}); }

K2D_OBJECT_STR wholeSurface() {
    K2D_OBJECT_STR object = {};
    object.fg_color = kColour;
    object.target_rect = K2D_RECT{0, 0, static_cast<int32_t>(kWidth << 16), static_cast<int32_t>(kHeight << 16)};
    return object;
}

void runFill(benchmark::State &state, Surface &s, int (*fill)(K2D_OBJECT_STR *, const k2d_surface_rec *)) {
    for (auto _ : state) {
        // The fill turns the object's rectangle into integers in place.
        K2D_OBJECT_STR object = wholeSurface();
        benchmark::DoNotOptimize(fill(&object, &s.rec));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes()));
}

void runMemset(benchmark::State &state, Surface &s) {
    for (auto _ : state) {
        for (Plane &p : s.planes)
            if (!p.bytes.empty())
                memset(p.bytes.data(), 0x50, p.bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes()));
}

void BM_Fill420(benchmark::State &state) {
    Surface s = planar420();
    runFill(state, s, k2d_util_fill_420_Y_V_U);
}
BENCHMARK(BM_Fill420)->Unit(benchmark::kMicrosecond);

void BM_Memset420(benchmark::State &state) {
    Surface s = planar420();
    runMemset(state, s);
}
BENCHMARK(BM_Memset420)->Unit(benchmark::kMicrosecond);

void BM_FillYUYV(benchmark::State &state) {
    Surface s = packed422();
    runFill(state, s, k2d_util_fill_422_YUYV);
}
BENCHMARK(BM_FillYUYV)->Unit(benchmark::kMicrosecond);

void BM_MemsetPacked(benchmark::State &state) {
    Surface s = packed422();
    runMemset(state, s);
}
BENCHMARK(BM_MemsetPacked)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
