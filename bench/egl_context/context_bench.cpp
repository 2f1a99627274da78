// eglGetCurrentContext against the floor it is measured by: a bare read of
// a thread-local pointer, in the same run. The entry point jumps through its
// dispatch slot, finds the thread's record through the per-thread cache,
// records EGL_SUCCESS and reads the current context; with nothing current
// and with an OpenGL ES context current (set in the thread state as
// make-current leaves it). Then eglCreateContext with eglDestroyContext of
// each client version, through the real GL libraries.
#include <benchmark/benchmark.h>

#include "egl_context.h"
#include "egl_display.h"

namespace {

thread_local void *t_pointer = &t_pointer;

void BM_ThreadLocalRead(benchmark::State &bench) {
    for (auto _ : bench) {
        void *value = t_pointer;
        benchmark::DoNotOptimize(value);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ThreadLocalRead);

EGLDisplay initialisedDisplay() {
    static EGLDisplay dpy = [] {
        EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        return eglInitialize(d, nullptr, nullptr) ? d : EGL_NO_DISPLAY;
    }();
    return dpy;
}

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

} // namespace

BENCHMARK_MAIN();
