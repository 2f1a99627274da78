// The cost of one submission (glClear, then the timed glFlush that issues
// it) while N earlier jobs of the context are still unretired, beside the
// same submission with none pending, in one run. The GPU runs in manual
// mode: after each submission one job is stepped, so the backlog stays at
// N and every submission finds one retired job to free. Each submission
// also frees what the GPU has finished with; that must not walk the
// backlog. Goal: within 1.5 times the submission with no backlog.
#include <benchmark/benchmark.h>

#include "bench_egl.h"
#include "bench_ratio.h"
#include "platform/os.h"
#include "platform/vrl_test.h"

namespace {

using ClearColorFn = void (*)(float, float, float, float);
using ClearFn = void (*)(unsigned);
using FlushFn = void (*)(void);

constexpr unsigned kColorBufferBit = 0x4000;
constexpr int kSubmissions = 50;

struct Gl {
    ClearColorFn clear_color = nullptr;
    ClearFn clear = nullptr;
    FlushFn flush = nullptr;
    bool ready = false;
};

// A 64 x 64 pbuffer and an OpenGL ES 2 context, current on the calling
// thread for the whole run.
Gl &gl() {
    static Gl made = [] {
        Gl g;
        EGLDisplay dpy = benchsupport::initialisedDisplay();
        if (dpy == EGL_NO_DISPLAY)
            return g;
        const benchsupport::Pair pair = benchsupport::makePair(dpy);
        if (pair.surface == EGL_NO_SURFACE || pair.context == EGL_NO_CONTEXT ||
            !eglMakeCurrent(dpy, pair.surface, pair.surface, pair.context))
            return g;
        // The library EGL mapped for the context, mapped once more.
        void *library = os_lib_map("/vendor/lib/egl/libGLESv2_orvane.so");
        if (!library)
            return g;
        g.clear_color = reinterpret_cast<ClearColorFn>(os_lib_getaddr(library, "glClearColor"));
        g.clear = reinterpret_cast<ClearFn>(os_lib_getaddr(library, "glClear"));
        g.flush = reinterpret_cast<FlushFn>(os_lib_getaddr(library, "glFlush"));
        g.ready = g.clear_color && g.clear && g.flush;
        return g;
    }();
    return made;
}

// Nanoseconds of one submission with `backlog` unretired jobs ahead of it.
double submission(uint32_t backlog) {
    Gl &g = gl();
    if (backlog == 0 && vrltest_gpu_pending() != 0) {
        // What the backlog leaves to free goes with one submission first.
        (void)vrltest_gpu_drain();
        g.clear(kColorBufferBit);
        g.flush();
        (void)vrltest_gpu_drain();
    }
    while (vrltest_gpu_pending() < backlog) {
        g.clear(kColorBufferBit);
        g.flush();
    }
    double total = 0;
    for (int i = 0; i < kSubmissions; ++i) {
        g.clear_color(static_cast<float>(i & 1), 0, 0, 1);
        g.clear(kColorBufferBit);
        const double start = benchsupport::nowNs();
        g.flush();
        total += benchsupport::nowNs() - start;
        (void)vrltest_gpu_step(1);
    }
    return total / kSubmissions;
}

// Arg: the backlog.
void BM_SubmitWithBacklogVsNone(benchmark::State &state) {
    if (!gl().ready) {
        state.SkipWithError("no context current");
        return;
    }
    const uint32_t backlog = static_cast<uint32_t>(state.range(0));
    vrltest_gpu_set_manual(1);
    benchsupport::compare(
        state, "with_backlog", [backlog] { return submission(backlog); }, "without", [] { return submission(0); },
        1.5);
    vrltest_gpu_set_manual(0);
}
BENCHMARK(BM_SubmitWithBacklogVsNone)->Arg(100)->Arg(10000)->Iterations(40);

} // namespace

BENCHMARK_MAIN();
