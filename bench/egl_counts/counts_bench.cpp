// What one call of a hot entry point does on the calling thread: its heap
// allocations (malloc, calloc, realloc) and the lock pairs of the OS
// layer's mutexes it takes, counted by wrappers in front of the allocator
// and os_mutex_lock (call_counts.h). Reported as counters per call:
//   eglGetCurrentSurface with a pbuffer bound;
//   eglMakeCurrent of the pair that is current;
//   eglMakeCurrent switching between two pairs of pbuffers and contexts;
//   eglSwapBuffers of a 256 x 256 window, its consumer giving every frame
//   back once its fence has signalled: after a glClear, and of a frame that
//   only took its buffer (egliSyncBackBuffer, as the GL library does when it
//   first renders).
// The allocations no operation asks for are gone: the ones left are each
// operation's own (a submission's job record, a fence's condition).
#include <benchmark/benchmark.h>

#include "bench_egl.h"
#include "call_counts.h"
#include "egl_descriptor.h"
#include "egl_display.h"
#include "window_consumer.h"

namespace {

using benchsupport::CallCounts;
using benchsupport::destroyPair;
using benchsupport::initialisedDisplay;
using benchsupport::makePair;
using benchsupport::Pair;

constexpr int kWarmUp = 50;

const EGLConfig kConfig = benchsupport::rgba8888Config();

// Runs prepare() and call() kWarmUp times, then once per iteration,
// counting only the call; reports the counts per call.
template <typename Prepare, typename Call>
void countCalls(benchmark::State &state, Prepare &&prepare, Call &&call) {
    for (int i = 0; i < kWarmUp; ++i) {
        prepare();
        call();
    }
    CallCounts total{};
    for (auto _ : state) {
        prepare();
        const CallCounts before = benchsupport::threadCounts();
        call();
        const CallCounts spent = benchsupport::threadCounts() - before;
        total.mallocs += spent.mallocs;
        total.callocs += spent.callocs;
        total.reallocs += spent.reallocs;
        total.locks += spent.locks;
    }
    const double calls = static_cast<double>(state.iterations());
    state.counters["mallocs"] = static_cast<double>(total.mallocs) / calls;
    state.counters["callocs"] = static_cast<double>(total.callocs) / calls;
    state.counters["reallocs"] = static_cast<double>(total.reallocs) / calls;
    state.counters["allocations"] = static_cast<double>(total.mallocs + total.callocs + total.reallocs) / calls;
    state.counters["lock_pairs"] = static_cast<double>(total.locks) / calls;
}

void nothing() {}

void BM_CountsGetCurrentSurface(benchmark::State &state) {
    EGLDisplay dpy = initialisedDisplay();
    Pair pair = makePair(dpy);
    if (!eglMakeCurrent(dpy, pair.surface, pair.surface, pair.context)) {
        state.SkipWithError("no binding");
        return;
    }
    countCalls(state, nothing, [] { benchmark::DoNotOptimize(eglGetCurrentSurface(EGL_DRAW)); });
    destroyPair(dpy, pair);
}
BENCHMARK(BM_CountsGetCurrentSurface)->Iterations(1000);

void BM_CountsMakeCurrentSamePair(benchmark::State &state) {
    EGLDisplay dpy = initialisedDisplay();
    Pair pair = makePair(dpy);
    if (!eglMakeCurrent(dpy, pair.surface, pair.surface, pair.context)) {
        state.SkipWithError("no binding");
        return;
    }
    countCalls(state, nothing,
               [&] { benchmark::DoNotOptimize(eglMakeCurrent(dpy, pair.surface, pair.surface, pair.context)); });
    destroyPair(dpy, pair);
}
BENCHMARK(BM_CountsMakeCurrentSamePair)->Iterations(1000);

void BM_CountsMakeCurrentSwitchTwoPairs(benchmark::State &state) {
    EGLDisplay dpy = initialisedDisplay();
    Pair pairs[2] = {makePair(dpy), makePair(dpy)};
    int next = 0;
    countCalls(state, nothing, [&] {
        benchmark::DoNotOptimize(eglMakeCurrent(dpy, pairs[next].surface, pairs[next].surface, pairs[next].context));
        next ^= 1;
    });
    destroyPair(dpy, pairs[0]);
    destroyPair(dpy, pairs[1]);
}
BENCHMARK(BM_CountsMakeCurrentSwitchTwoPairs)->Iterations(1000);

using ClearFn = void (*)(unsigned);
constexpr unsigned kColorBufferBit = 0x4000;

// Arg 1: the frame clears its buffer (the clear is not counted); 0: it only
// takes its buffer.
void BM_CountsSwapBuffers(benchmark::State &state) {
    EGLDisplay dpy = initialisedDisplay();
    ANativeWindow *window = stubwin_create(256, 256, ANW_FORMAT_RGBA_8888, 3);
    EGLSurface surface = eglCreateWindowSurface(dpy, kConfig, window, nullptr);
    const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(dpy, kConfig, EGL_NO_CONTEXT, version);
    auto clear = reinterpret_cast<ClearFn>(os_lib_getaddr(g_state.es2_library, "glClear"));
    if (surface == EGL_NO_SURFACE || !clear || !eglMakeCurrent(dpy, surface, surface, context)) {
        state.SkipWithError("no window current");
        return;
    }
    const bool clears = state.range(0) != 0;
    {
        benchsupport::WindowConsumer consumer(window, true);
        bool swapped = true;
        countCalls(
            state,
            [&] {
                if (clears)
                    clear(kColorBufferBit);
                else
                    swapped &= egliSyncBackBuffer(nullptr) != 0;
            },
            [&] { swapped &= eglSwapBuffers(dpy, surface) == EGL_TRUE; });
        if (!swapped)
            state.SkipWithError("a swap failed");
    }
    (void)eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    (void)eglDestroySurface(dpy, surface);
    (void)eglDestroyContext(dpy, context);
    stubwin_destroy(window);
}
BENCHMARK(BM_CountsSwapBuffers)->Arg(1)->Arg(0)->Iterations(500);

} // namespace

BENCHMARK_MAIN();
