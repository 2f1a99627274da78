// eglGetCurrentContext against the floor it is measured by: a bare read of
// a thread-local pointer, in the same run. The entry point jumps through its
// dispatch slot, finds the thread's record through the per-thread cache,
// records EGL_SUCCESS and reads the current context; with nothing current
// and with an OpenGL ES context current (set in the thread state as
// make-current leaves it). Then eglCreateContext with eglDestroyContext of
// each client version, through the real GL libraries.
//
// Comparisons with goals, each measured in turn in one run:
// - eglGetCurrentSurface with a pbuffer and a context bound by
//   eglMakeCurrent, beside an indirect call of a function that reads a
//   thread-local (the floor of any entry point). Goal: at most 10 times.
// - eglDestroyContext of a context never made current on a display with
//   10,000 pbuffers alive, beside the same on a display with 10. Every
//   surface of the display has its bound context cleared under its lock,
//   but a surface with nothing to clear is passed over, and only the
//   pbuffers bound as textures of the context are handed to the GL library.
//   Goal: within 10 times.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_egl.h"
#include "bench_ratio.h"
#include "egl_context.h"
#include "egl_display.h"

namespace {

using benchsupport::initialisedDisplay;

thread_local void *t_pointer = &t_pointer;

void BM_ThreadLocalRead(benchmark::State &bench) {
    for (auto _ : bench) {
        void *value = t_pointer;
        benchmark::DoNotOptimize(value);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ThreadLocalRead);

void BM_GetCurrentContextNothingCurrent(benchmark::State &bench) {
    if (initialisedDisplay() == EGL_NO_DISPLAY) {
        bench.SkipWithError("no display");
        return;
    }
    for (auto _ : bench) {
        EGLContext context = eglGetCurrentContext();
        benchmark::DoNotOptimize(context);
    }
}
BENCHMARK(BM_GetCurrentContextNothingCurrent);

void BM_GetCurrentContextCurrent(benchmark::State &bench) {
    EGLDisplay dpy = initialisedDisplay();
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(dpy, reinterpret_cast<EGLConfig>(1), EGL_NO_CONTEXT, attributes);
    EGLDisplayRecord *display = eglMapDisplay(dpy, &g_state);
    EGLContextRecord *record = display ? eglMapContext(display, context) : nullptr;
    if (!record) {
        bench.SkipWithError("no context");
        return;
    }
    (void)eglReleaseMutexRef(record->lock);
    EGLThreadState *thread = eglGetCurrentThreadState();
    thread->current_context = record;
    for (auto _ : bench) {
        EGLContext current = eglGetCurrentContext();
        benchmark::DoNotOptimize(current);
    }
    thread->current_context = nullptr;
    (void)eglDestroyContext(dpy, context);
}
BENCHMARK(BM_GetCurrentContextCurrent);

// Arg: the client version.
void BM_CreateDestroyContext(benchmark::State &bench) {
    EGLDisplay dpy = initialisedDisplay();
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, static_cast<EGLint>(bench.range(0)), EGL_NONE};
    for (auto _ : bench) {
        EGLContext context = eglCreateContext(dpy, reinterpret_cast<EGLConfig>(1), EGL_NO_CONTEXT, attributes);
        if (context == EGL_NO_CONTEXT) {
            bench.SkipWithError("creation failed");
            return;
        }
        (void)eglDestroyContext(dpy, context);
    }
}
BENCHMARK(BM_CreateDestroyContext)->Arg(1)->Arg(2)->Arg(3);

// ---- comparisons with goals ----------------------------------------------------------

constexpr int kCalls = 20000;

thread_local int t_word = 1;

__attribute__((noinline)) int readWord() { return t_word; }

int (*volatile g_read_word)() = readWord;

double indirectCall() {
    return benchsupport::perCall(kCalls, [] { benchmark::DoNotOptimize(g_read_word()); });
}

double getCurrentSurface() {
    return benchsupport::perCall(kCalls, [] { benchmark::DoNotOptimize(eglGetCurrentSurface(EGL_DRAW)); });
}

void BM_GetCurrentSurfaceVsIndirectCall(benchmark::State &bench) {
    EGLDisplay dpy = initialisedDisplay();
    const EGLint size[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
    const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    const EGLConfig config = reinterpret_cast<EGLConfig>(5);
    EGLSurface surface = eglCreatePbufferSurface(dpy, config, size);
    EGLContext context = eglCreateContext(dpy, config, EGL_NO_CONTEXT, version);
    if (!eglMakeCurrent(dpy, surface, surface, context) || eglGetCurrentSurface(EGL_DRAW) != surface) {
        bench.SkipWithError("no binding");
        return;
    }
    benchsupport::compare(bench, "eglGetCurrentSurface", getCurrentSurface, "indirect_call", indirectCall, 10.0);
    (void)eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    (void)eglDestroySurface(dpy, surface);
    (void)eglDestroyContext(dpy, context);
}
BENCHMARK(BM_GetCurrentSurfaceVsIndirectCall)->Iterations(200);

constexpr int kDestroys = 10;

// An initialised display of its own with `count` 1 x 1 pbuffers alive.
EGLDisplay displayWithPbuffers(uintptr_t native, int count) {
    EGLDisplay dpy = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(native));
    if (!eglInitialize(dpy, nullptr, nullptr))
        return EGL_NO_DISPLAY;
    const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    for (int i = 0; i < count; ++i)
        if (eglCreatePbufferSurface(dpy, reinterpret_cast<EGLConfig>(5), size) == EGL_NO_SURFACE)
            return EGL_NO_DISPLAY;
    return dpy;
}

// Nanoseconds of one eglDestroyContext on the display (the creation is not
// timed).
double destroyContext(EGLDisplay dpy) {
    const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    double total = 0;
    for (int i = 0; i < kDestroys; ++i) {
        EGLContext context = eglCreateContext(dpy, reinterpret_cast<EGLConfig>(5), EGL_NO_CONTEXT, version);
        const double start = benchsupport::nowNs();
        (void)eglDestroyContext(dpy, context);
        total += benchsupport::nowNs() - start;
    }
    return total / kDestroys;
}

void BM_DestroyContext10000PbuffersVs10(benchmark::State &bench) {
    static EGLDisplay many = displayWithPbuffers(10, 10000);
    static EGLDisplay few = displayWithPbuffers(11, 10);
    if (many == EGL_NO_DISPLAY || few == EGL_NO_DISPLAY) {
        bench.SkipWithError("no pbuffers");
        return;
    }
    benchsupport::compare(
        bench, "pbuffers_10000", [] { return destroyContext(many); }, "pbuffers_10", [] { return destroyContext(few); },
        10.0);
}
BENCHMARK(BM_DestroyContext10000PbuffersVs10)->Iterations(30);

} // namespace

BENCHMARK_MAIN();
