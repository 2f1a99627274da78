// eglQueryAPI through each table the active dispatch table can be: the
// driver table, the trace table with both trace flags clear, and the
// profiler's shim table with no host capturing, in one run. The profiler is
// loaded by initialising a display with "debug.egl.profiler" on; each
// benchmark selects its table first.
#include <benchmark/benchmark.h>

#include "egl_dispatch_slots.h"
#include "platform/android/properties.h"

namespace {

void runQueryApi(benchmark::State &state, EGLint target) {
    koeglToolsJumpTableSelectTarget(target);
    for (auto _ : state)
        benchmark::DoNotOptimize(eglQueryAPI());
    koeglToolsJumpTableSelectTarget(EGL_JT_TARGET_DRIVER);
}

void BM_QueryApiDriverTable(benchmark::State &state) { runQueryApi(state, EGL_JT_TARGET_DRIVER); }
BENCHMARK(BM_QueryApiDriverTable);

void BM_QueryApiTraceTable(benchmark::State &state) { runQueryApi(state, EGL_JT_TARGET_TRACE); }
BENCHMARK(BM_QueryApiTraceTable);

void BM_QueryApiShimTable(benchmark::State &state) {
    runQueryApi(state, EGL_JT_TARGET_SHIM);
}
BENCHMARK(BM_QueryApiShimTable);

} // namespace

int main(int argc, char **argv) {
    property_set("debug.egl.profiler", "1");
    if (eglInitialize(eglGetDisplay(EGL_DEFAULT_DISPLAY), nullptr, nullptr) != EGL_TRUE)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    eglTerminate(eglGetDisplay(EGL_DEFAULT_DISPLAY));
    return 0;
}
