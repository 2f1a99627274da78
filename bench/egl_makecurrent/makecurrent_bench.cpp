// eglMakeCurrent through the built library: the pair that is current bound
// again, which returns before any flush or hand-over; two pairs of pbuffers
// and contexts bound in turn, each call flushing the previous context,
// recording its frame-complete timestamp, handing the new surfaces to the GL
// library and releasing the previous binding; and one context moved between
// two pbuffers.
//
// Then the pair that is current bound again beside eglGetCurrentContext with
// that context bound, measured in turn in one run. The same-pair call keeps
// every step up to its early return (the display, the list locks, the
// lookups of the context and the surfaces with their locks); each step must
// be cheap. Goal: at most 10 times eglGetCurrentContext.
#include <benchmark/benchmark.h>

#include "bench_egl.h"
#include "bench_ratio.h"

namespace {

using benchsupport::destroyPair;
using benchsupport::initialisedDisplay;
using benchsupport::makePair;
using benchsupport::Pair;

void BM_MakeCurrentSamePair(benchmark::State &bench) {
    EGLDisplay dpy = initialisedDisplay();
    Pair pair = makePair(dpy);
    if (!eglMakeCurrent(dpy, pair.surface, pair.surface, pair.context)) {
        bench.SkipWithError("no binding");
        return;
    }
    for (auto _ : bench) {
        EGLBoolean made = eglMakeCurrent(dpy, pair.surface, pair.surface, pair.context);
        benchmark::DoNotOptimize(made);
    }
    destroyPair(dpy, pair);
}
BENCHMARK(BM_MakeCurrentSamePair);

void BM_MakeCurrentSwitchTwoPairs(benchmark::State &bench) {
    EGLDisplay dpy = initialisedDisplay();
    Pair pairs[2] = {makePair(dpy), makePair(dpy)};
    int next = 0;
    for (auto _ : bench) {
        const Pair &pair = pairs[next];
        EGLBoolean made = eglMakeCurrent(dpy, pair.surface, pair.surface, pair.context);
        if (!made) {
            bench.SkipWithError("a switch failed");
            break;
        }
        next ^= 1;
    }
    destroyPair(dpy, pairs[0]);
    destroyPair(dpy, pairs[1]);
}
BENCHMARK(BM_MakeCurrentSwitchTwoPairs);

void BM_MakeCurrentSwitchSurfaces(benchmark::State &bench) {
    EGLDisplay dpy = initialisedDisplay();
    Pair pairs[2] = {makePair(dpy), makePair(dpy)};
    int next = 0;
    for (auto _ : bench) {
        EGLBoolean made = eglMakeCurrent(dpy, pairs[next].surface, pairs[next].surface, pairs[0].context);
        if (!made) {
            bench.SkipWithError("a switch failed");
            break;
        }
        next ^= 1;
    }
    destroyPair(dpy, pairs[0]);
    destroyPair(dpy, pairs[1]);
}
BENCHMARK(BM_MakeCurrentSwitchSurfaces);

constexpr int kCalls = 20000;

void BM_MakeCurrentSamePairVsGetCurrentContext(benchmark::State &bench) {
    EGLDisplay dpy = initialisedDisplay();
    Pair pair = makePair(dpy);
    if (!eglMakeCurrent(dpy, pair.surface, pair.surface, pair.context) || eglGetCurrentContext() != pair.context) {
        bench.SkipWithError("no binding");
        return;
    }
    benchsupport::compare(
        bench, "eglMakeCurrent_same_pair",
        [&] {
            return benchsupport::perCall(kCalls, [&] {
                benchmark::DoNotOptimize(eglMakeCurrent(dpy, pair.surface, pair.surface, pair.context));
            });
        },
        "eglGetCurrentContext",
        [] { return benchsupport::perCall(kCalls, [] { benchmark::DoNotOptimize(eglGetCurrentContext()); }); },
        10.0);
    destroyPair(dpy, pair);
}
BENCHMARK(BM_MakeCurrentSamePairVsGetCurrentContext)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
