// eglClientWaitSyncKHR(dpy, sync, 0, 0) on a sync already seen signalled,
// against the floor it is measured by: eglGetError, in the same run. The
// poll jumps through its dispatch slot, finds the thread's record, records
// EGL_SUCCESS, looks the display and the sync up (the sync through the
// index beside the sync list, so the number of live syncs does not count)
// and answers from the status it has seen, with no kernel call. Arg: the
// number of live syncs.
#define EGL_EGLEXT_PROTOTYPES 1
#include <benchmark/benchmark.h>

#include <vector>

#include "egl_common.h"

namespace {

// The default display initialised, with an OpenGL ES 2 context current on
// a pbuffer. A context holds at most 32767 references, one per sync: many
// syncs are made on several contexts, made current in turn.
struct Setup {
    EGLDisplay dpy = EGL_NO_DISPLAY;
    EGLSurface surface = EGL_NO_SURFACE;
    std::vector<EGLContext> contexts;
};

const Setup &setup() {
    static const Setup s = [] {
        Setup r;
        EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (!eglInitialize(d, nullptr, nullptr))
            return r;
        const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                 EGL_NONE};
        EGLConfig config = nullptr;
        EGLint found = 0;
        if (!eglChooseConfig(d, wanted, &config, 1, &found) || found != 1)
            return r;
        const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        const EGLint size[] = {EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_NONE};
        for (int i = 0; i < 4; ++i)
            r.contexts.push_back(eglCreateContext(d, config, EGL_NO_CONTEXT, version));
        r.surface = eglCreatePbufferSurface(d, config, size);
        if (eglMakeCurrent(d, r.surface, r.surface, r.contexts[0]))
            r.dpy = d;
        return r;
    }();
    return s;
}

EGLDisplay currentDisplay() { return setup().dpy; }

void BM_GetError(benchmark::State &bench) {
    if (currentDisplay() == EGL_NO_DISPLAY) {
        bench.SkipWithError("no display");
        return;
    }
    for (auto _ : bench) {
        EGLint error = eglGetError();
        benchmark::DoNotOptimize(error);
    }
}
BENCHMARK(BM_GetError);

void BM_PollSignalledSync(benchmark::State &bench) {
    EGLDisplay dpy = currentDisplay();
    std::vector<EGLSyncKHR> syncs(static_cast<size_t>(bench.range(0)));
    constexpr size_t kPerContext = 16384;
    for (size_t i = 0; i < syncs.size(); ++i) {
        EGLSyncKHR &sync = syncs[i];
        if (i % kPerContext == 0) {
            const Setup &s = setup();
            (void)eglMakeCurrent(dpy, s.surface, s.surface, s.contexts[(i / kPerContext) % s.contexts.size()]);
        }
        sync = eglCreateSyncKHR(dpy, EGL_SYNC_FENCE_KHR, nullptr);
        if (sync == EGL_NO_SYNC_KHR) {
            bench.SkipWithError("creation failed");
            return;
        }
    }
    // One in the middle of the handles, seen signalled once.
    EGLSyncKHR sync = syncs[syncs.size() / 2];
    if (eglClientWaitSyncKHR(dpy, sync, 0, EGL_FOREVER_KHR) != EGL_CONDITION_SATISFIED_KHR) {
        bench.SkipWithError("the fence did not signal");
        return;
    }
    for (auto _ : bench) {
        EGLint result = eglClientWaitSyncKHR(dpy, sync, 0, 0);
        benchmark::DoNotOptimize(result);
    }
    for (EGLSyncKHR s : syncs)
        (void)eglDestroySyncKHR(dpy, s);
}
BENCHMARK(BM_PollSignalledSync)->Arg(16)->Arg(65536);

} // namespace

BENCHMARK_MAIN();
