// An entry point through the active dispatch table against a direct call of
// its driver function, and eglGetError against a bare thread-local read, in
// one run. The calling thread has its record before the timing starts; the
// "threads" variants add records of other (exited) threads to the list,
// which the per-thread lookup must not walk.
//
// Then, with 1,000 thread records in the list, the calling thread's first
// call after another thread's eglReleaseThread beside a call with no
// release before it, in one run: the release frees only the releasing
// thread's own record, so the other threads' cached records stay valid and
// their next call walks nothing. Goal: within 2 times the call without.
#include <benchmark/benchmark.h>

#include <EGL/egl.h>

#include <thread>
#include <vector>

#include "bench_ratio.h"
#include "egl_dispatch_slots.h"
#include "egl_thread_state.h"

extern "C" {
EGLint koeglDrvAPI_eglGetError(void);
EGLenum koeglDrvAPI_eglQueryAPI(void);
}

namespace {

thread_local int t_value = 1;

void addThreadRecords(int count) {
    static int added = 0;
    for (; added < count; ++added)
        std::thread([] { benchmark::DoNotOptimize(eglGetCurrentThreadState()); }).join();
}

void setUp(const benchmark::State &state) {
    addThreadRecords(static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(eglGetCurrentThreadState());
}

void BM_ThreadLocalRead(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(t_value);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ThreadLocalRead);

void BM_DriverGetError(benchmark::State &state) {
    setUp(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(koeglDrvAPI_eglGetError());
}
BENCHMARK(BM_DriverGetError)->Arg(0)->Arg(256);

void BM_EntryGetError(benchmark::State &state) {
    setUp(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(eglGetError());
}
BENCHMARK(BM_EntryGetError)->Arg(0)->Arg(256);

void BM_DriverQueryAPI(benchmark::State &state) {
    setUp(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(koeglDrvAPI_eglQueryAPI());
}
BENCHMARK(BM_DriverQueryAPI)->Arg(0);

void BM_EntryQueryAPI(benchmark::State &state) {
    setUp(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(eglQueryAPI());
}
BENCHMARK(BM_EntryQueryAPI)->Arg(0);

void BM_ThreadState(benchmark::State &state) {
    setUp(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(eglGetCurrentThreadState());
}
BENCHMARK(BM_ThreadState)->Arg(0)->Arg(256);

constexpr int kReleases = 5;

// Nanoseconds of the calling thread's eglGetError, each after another
// thread made a record and released it (with release) or alone.
double errorCall(bool after_release) {
    double total = 0;
    for (int i = 0; i < kReleases; ++i) {
        if (after_release) {
            std::thread([] {
                benchmark::DoNotOptimize(eglQueryAPI());
                benchmark::DoNotOptimize(eglReleaseThread());
            }).join();
        }
        const double start = benchsupport::nowNs();
        benchmark::DoNotOptimize(eglGetError());
        total += benchsupport::nowNs() - start;
    }
    return total / kReleases;
}

// Arg: thread records in the list.
void BM_CallAfterAnotherThreadsReleaseVsCall(benchmark::State &state) {
    // The calling thread's record first, so that the other records come
    // before it in the list (newest first), as most threads' records do.
    benchmark::DoNotOptimize(eglGetCurrentThreadState());
    setUp(state);
    benchsupport::compare(
        state, "after_release", [] { return errorCall(true); }, "without", [] { return errorCall(false); }, 2.0);
}
BENCHMARK(BM_CallAfterAnotherThreadsReleaseVsCall)->Arg(1000)->Iterations(100);

} // namespace

BENCHMARK_MAIN();
