// The CPU fills of a 1920 x 1080 rectangle, each beside memset of the same
// bytes of the same surface, measured in turn in one run: the 4:2:0 fill of
// three planes (goal: at most 1.2 times memset) and the packed 4:2:2 YUYV
// fill of one plane (at most 2 times).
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

constexpr int kFills = 20;

// Nanoseconds of one fill of the whole surface.
double fillOnce(Surface &s, int (*fill)(K2D_OBJECT_STR *, const k2d_surface_rec *)) {
    return benchsupport::perCall(kFills, [&] {
        // The fill turns the object's rectangle into integers in place.
        K2D_OBJECT_STR object = wholeSurface();
        benchmark::DoNotOptimize(fill(&object, &s.rec));
        benchmark::ClobberMemory();
    });
}

// Nanoseconds of memset of every plane of the surface.
double memsetOnce(Surface &s) {
    return benchsupport::perCall(kFills, [&] {
        for (Plane &p : s.planes)
            if (!p.bytes.empty())
                memset(p.bytes.data(), 0x50, p.bytes.size());
        benchmark::ClobberMemory();
    });
}

void compareFill(benchmark::State &state, Surface &s, const char *name,
                 int (*fill)(K2D_OBJECT_STR *, const k2d_surface_rec *), double goal) {
    benchsupport::compare(
        state, name, [&] { return fillOnce(s, fill); }, "memset", [&] { return memsetOnce(s); }, goal);
}

void BM_Fill420VsMemset(benchmark::State &state) {
    Surface s = planar420();
    compareFill(state, s, "fill_420_Y_V_U", k2d_util_fill_420_Y_V_U, 1.2);
}
BENCHMARK(BM_Fill420VsMemset)->Iterations(50);

void BM_FillYUYVVsMemset(benchmark::State &state) {
    Surface s = packed422();
    compareFill(state, s, "fill_422_YUYV", k2d_util_fill_422_YUYV, 2.0);
}
BENCHMARK(BM_FillYUYVVsMemset)->Iterations(50);

} // namespace

BENCHMARK_MAIN();
