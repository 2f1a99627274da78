// The walks of the release of all objects and of eglTerminate over many
// contexts, through the built library, each comparison measured in turn in
// one run (creating the contexts is not timed):
// - eglReleaseAll with 16,000 contexts beside 1,000 (each context its own
//   share group, so each has its own lock record). Goal: linear, within 20
//   times for 16 times the contexts.
// - eglTerminate with 10,000 contexts beside 100, per context. Goal: within
//   2 times.
// - eglTerminate with 10,000 contexts while the calling thread has a pbuffer
//   and one of the contexts current, beside none current, per context: the
//   bound pbuffer outlives the surface walk of eglTerminate, and every
//   context freed clears the bound context of each surface still listed.
//   Reported, without a goal.
#include <benchmark/benchmark.h>

#include <vector>

#include <EGL/egl.h>

#include "bench_ratio.h"

extern "C" void eglReleaseAll(int keep_devices);

namespace {

const EGLConfig kConfig = reinterpret_cast<EGLConfig>(5); // RGBA 8888

EGLDisplay initialised() {
    EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    return eglInitialize(dpy, nullptr, nullptr) ? dpy : EGL_NO_DISPLAY;
}

bool makeContexts(EGLDisplay dpy, int count) {
    const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    for (int i = 0; i < count; ++i)
        if (eglCreateContext(dpy, kConfig, EGL_NO_CONTEXT, version) == EGL_NO_CONTEXT)
            return false;
    return true;
}

// Nanoseconds of eglReleaseAll with `count` contexts; -1 when they could not
// be made.
double releaseAll(int count) {
    EGLDisplay dpy = initialised();
    if (dpy == EGL_NO_DISPLAY || !makeContexts(dpy, count))
        return -1;
    const double start = benchsupport::nowNs();
    eglReleaseAll(0);
    return benchsupport::nowNs() - start;
}

void BM_ReleaseAll16000ContextsVs1000(benchmark::State &state) {
    benchsupport::compare(
        state, "contexts_16000", [] { return releaseAll(16000); }, "contexts_1000", [] { return releaseAll(1000); },
        20.0);
}
BENCHMARK(BM_ReleaseAll16000ContextsVs1000)->Iterations(3)->UseRealTime();

// Nanoseconds per context of eglTerminate with `count` contexts; with
// `bound`, a pbuffer and one more context are current on the calling thread
// meanwhile (released after the timing).
double terminate(int count, bool bound) {
    EGLDisplay dpy = initialised();
    if (dpy == EGL_NO_DISPLAY || !makeContexts(dpy, count))
        return -1;
    if (bound) {
        const EGLint size[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
        const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        EGLSurface surface = eglCreatePbufferSurface(dpy, kConfig, size);
        EGLContext context = eglCreateContext(dpy, kConfig, EGL_NO_CONTEXT, version);
        if (!eglMakeCurrent(dpy, surface, surface, context))
            return -1;
    }
    const double start = benchsupport::nowNs();
    (void)eglTerminate(dpy);
    const double elapsed = benchsupport::nowNs() - start;
    (void)eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    return elapsed / count;
}

void BM_Terminate10000ContextsVs100PerContext(benchmark::State &state) {
    benchsupport::compare(
        state, "contexts_10000", [] { return terminate(10000, false); }, "contexts_100",
        [] { return terminate(100, false); }, 2.0);
}
BENCHMARK(BM_Terminate10000ContextsVs100PerContext)->Iterations(5)->UseRealTime();

void BM_Terminate10000ContextsBoundSurfaceVsNone(benchmark::State &state) {
    benchsupport::compare(
        state, "with_bound_pbuffer", [] { return terminate(10000, true); }, "without",
        [] { return terminate(10000, false); }, 0);
}
BENCHMARK(BM_Terminate10000ContextsBoundSurfaceVsNone)->Iterations(5)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
