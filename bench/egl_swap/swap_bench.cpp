// Frames per second of a stand-in window whose consumer, on its own thread,
// gives every frame back as soon as it arrives: eglSwapBuffers, beside the
// same loop calling the sub-driver's SwapBuffers slot directly, in the same
// run. Each frame first takes its buffer, as the GL library does when it
// first renders into a frame (egliSyncBackBuffer; in the direct loop the
// SyncBackBuffer slot). What the first loop adds to the second is EGL's
// swap: the GL library's swap with its submission, the timestamp lists, the
// hints, the resize check, the preserve flag.
//
// Then frames that draw: glClear of the whole 256 x 256 window and
// eglSwapBuffers for 0.45 s, with a consumer that waits for each frame's
// fence before it gives the buffer back, as a compositor does. The frames
// are paced by the GPU they wait for: the producer is held back by the
// consumer's releases, which wait for the frame's GPU work, so when the
// loop ends only the frames in the window's buffers can still be
// unfinished. The glFinish that follows is measured against the frame time.
// Goal: glFinish within 4 frames (3 buffers and the frame in hand).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_ratio.h"
#include "egl_descriptor.h"
#include "egl_display.h"
#include "egl_surface.h"
#include "egl_swap.h"
#include "platform/android/android_test.h"
#include "window_consumer.h"

namespace {

struct Scene {
    EGLDisplay dpy = EGL_NO_DISPLAY;
    EGLDisplayRecord *display = nullptr;
    ANativeWindow *window = nullptr;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLSurfaceRecord *record = nullptr;
    bool ready = false;
};

// One window current on the benchmark's thread for the whole run.
Scene &scene() {
    static Scene s = [] {
        Scene made;
        made.dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (!eglInitialize(made.dpy, nullptr, nullptr))
            return made;
        made.display = eglMapDisplay(made.dpy, &g_state);
        made.window = stubwin_create(256, 256, ANW_FORMAT_RGBA_8888, 3);
        const EGLConfig config = reinterpret_cast<EGLConfig>(5); // RGBA 8888
        made.surface = eglCreateWindowSurface(made.dpy, config, made.window, nullptr);
        const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        EGLContext context = eglCreateContext(made.dpy, config, EGL_NO_CONTEXT, version);
        if (!made.display || made.surface == EGL_NO_SURFACE || context == EGL_NO_CONTEXT ||
            !eglMakeCurrent(made.dpy, made.surface, made.surface, context))
            return made;
        made.record = eglMapSurface(made.display, made.surface);
        if (made.record)
            (void)eglReleaseMutexRef(made.record->lock);
        made.ready = made.record != nullptr;
        return made;
    }();
    return s;
}

void BM_EglSwapBuffers(benchmark::State &bench) {
    Scene &s = scene();
    if (!s.ready) {
        bench.SkipWithError("no window current");
        return;
    }
    benchsupport::WindowConsumer consumer(s.window, false);
    for (auto _ : bench) {
        if (!egliSyncBackBuffer(nullptr) || eglSwapBuffers(s.dpy, s.surface) != EGL_TRUE) {
            bench.SkipWithError("swap failed");
            break;
        }
    }
    bench.SetItemsProcessed(bench.iterations());
    bench.SetLabel("frames");
}
BENCHMARK(BM_EglSwapBuffers)->UseRealTime();

void BM_SubDriverSwapSlot(benchmark::State &bench) {
    Scene &s = scene();
    if (!s.ready) {
        bench.SkipWithError("no window current");
        return;
    }
    benchsupport::WindowConsumer consumer(s.window, false);
    EGLSubDriverBlock *block = &s.display->block;
    void *handle = s.record->subdriver_surface;
    void *wait_state = eglGetCurrentThreadState();
    EGLint index = 0;
    for (auto _ : bench) {
        void *host = nullptr;
        uint64_t gpu = 0;
        uint32_t size = 0;
        if (!block->SyncBackBuffer(block, handle, index, &host, &gpu, &size, nullptr) ||
            !block->SwapBuffers(block, handle, index, eglTimestampListWait, wait_state, nullptr)) {
            bench.SkipWithError("swap failed");
            break;
        }
        index ^= 1;
    }
    bench.SetItemsProcessed(bench.iterations());
    bench.SetLabel("frames");
}
BENCHMARK(BM_SubDriverSwapSlot)->UseRealTime();

using ClearFn = void (*)(unsigned);
using FinishFn = void (*)(void);
constexpr unsigned kColorBufferBit = 0x4000;

void BM_PacedFramesFinishVsFrame(benchmark::State &bench) {
    Scene &s = scene();
    auto clear = reinterpret_cast<ClearFn>(os_lib_getaddr(g_state.es2_library, "glClear"));
    auto finish = reinterpret_cast<FinishFn>(os_lib_getaddr(g_state.es2_library, "glFinish"));
    if (!s.ready || !clear || !finish) {
        bench.SkipWithError("no window current");
        return;
    }
    benchsupport::WindowConsumer consumer(s.window, true);
    std::vector<double> frames, finishes, ratios;
    for (auto _ : bench) {
        finish();
        const double start = benchsupport::nowNs();
        long count = 0;
        while (benchsupport::nowNs() - start < 0.45e9) {
            clear(kColorBufferBit);
            if (eglSwapBuffers(s.dpy, s.surface) != EGL_TRUE) {
                bench.SkipWithError("swap failed");
                return;
            }
            ++count;
        }
        const double frame = (benchsupport::nowNs() - start) / static_cast<double>(count);
        const double finish_start = benchsupport::nowNs();
        finish();
        const double finished = benchsupport::nowNs() - finish_start;
        frames.push_back(frame);
        finishes.push_back(finished);
        ratios.push_back(finished / frame);
    }
    benchsupport::reportRatio(bench, "glFinish", benchsupport::median(finishes), "frame",
                              benchsupport::median(frames), benchsupport::median(ratios), 4.0);
}
BENCHMARK(BM_PacedFramesFinishVsFrame)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
