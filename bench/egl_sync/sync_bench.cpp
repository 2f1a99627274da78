// eglClientWaitSyncKHR(dpy, sync, 0, 0) on a sync already seen signalled,
// against the floor it is measured by, eglGetError, each measured in turn
// in one run (bench_ratio.h); no goal, the ratio is reported. The poll
// jumps through its dispatch slot, finds the thread's record, records
// EGL_SUCCESS, looks the display and the sync up (the sync through the
// index beside the sync list, so the number of live syncs does not count)
// and answers from the status it has seen, with no kernel call. Arg: the
// number of live syncs.
#define EGL_EGLEXT_PROTOTYPES 1
#include <benchmark/benchmark.h>

#include <stddef.h>

#include <vector>

#include "bench_egl.h"
#include "bench_ratio.h"
#include "egl_common.h"

namespace {

using benchsupport::Pair;

constexpr int kCalls = 20000;
// A context holds at most 32767 references, one per sync: many syncs are
// made on several pairs of a pbuffer and a context, made current in turn.
constexpr size_t kPerContext = 16384;

// `count` fence syncs of the default display, on pairs made for them (the
// last one left current); fewer when one could not be made.
std::vector<EGLSyncKHR> makeSyncs(EGLDisplay dpy, size_t count, std::vector<Pair> *pairs) {
    std::vector<EGLSyncKHR> syncs;
    for (size_t i = 0; i < count; ++i) {
        if (i % kPerContext == 0) {
            pairs->push_back(benchsupport::makePair(dpy));
            const Pair &pair = pairs->back();
            if (!eglMakeCurrent(dpy, pair.surface, pair.surface, pair.context))
                break;
        }
        EGLSyncKHR sync = eglCreateSyncKHR(dpy, EGL_SYNC_FENCE_KHR, nullptr);
        if (sync == EGL_NO_SYNC_KHR)
            break;
        syncs.push_back(sync);
    }
    return syncs;
}

double getError() {
    return benchsupport::perCall(kCalls, [] { benchmark::DoNotOptimize(eglGetError()); });
}

void BM_PollSignalledSyncVsGetError(benchmark::State &bench) {
    EGLDisplay dpy = benchsupport::initialisedDisplay();
    const size_t count = static_cast<size_t>(bench.range(0));
    std::vector<Pair> pairs;
    std::vector<EGLSyncKHR> syncs;
    if (dpy != EGL_NO_DISPLAY)
        syncs = makeSyncs(dpy, count, &pairs);
    // One in the middle of the handles, seen signalled once.
    const EGLSyncKHR sync = syncs.size() == count ? syncs[count / 2] : EGL_NO_SYNC_KHR;
    auto poll = [dpy, sync] {
        return benchsupport::perCall(kCalls,
                                     [dpy, sync] { benchmark::DoNotOptimize(eglClientWaitSyncKHR(dpy, sync, 0, 0)); });
    };
    if (sync == EGL_NO_SYNC_KHR)
        bench.SkipWithError("the syncs could not be made");
    else if (eglClientWaitSyncKHR(dpy, sync, 0, EGL_FOREVER_KHR) != EGL_CONDITION_SATISFIED_KHR)
        bench.SkipWithError("the fence did not signal");
    else
        benchsupport::compare(bench, "poll", poll, "eglGetError", getError, 0.0);
    for (EGLSyncKHR s : syncs)
        (void)eglDestroySyncKHR(dpy, s);
    for (const Pair &pair : pairs)
        benchsupport::destroyPair(dpy, pair);
}
BENCHMARK(BM_PollSignalledSyncVsGetError)->Arg(16)->Arg(65536)->Iterations(100);

} // namespace

BENCHMARK_MAIN();
