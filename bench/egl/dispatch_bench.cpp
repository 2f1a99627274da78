// An entry point through the active dispatch table against a direct call of
// its driver function, and eglGetError against a bare thread-local read, in
// one run. The calling thread has its record before the timing starts; the
// "threads" variants add records of other (exited) threads to the list,
// which the per-thread lookup must not walk.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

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

} // namespace

BENCHMARK_MAIN();
