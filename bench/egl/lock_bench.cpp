// An EGL lock pair (egliGetMutex and egliReleaseMutex on a lock record)
// beside the bare pair of the OS-layer mutex it holds, measured in turn in
// one run: what the lock-section bookkeeping adds to every lock pair of
// every EGL call. Outermost (the thread enters and leaves its section) and
// nested (the thread is inside its section already, as under a list lock).
// Goal: at most twice the bare pair.
#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "egl_thread.h"

namespace {

constexpr int kCalls = 20000;

EGLMutexRef *lockRecord() {
    static EGLMutexRef *ref = egliNewMutexRef();
    return ref;
}

double eglPair() {
    EGLMutexRef *ref = lockRecord();
    return benchsupport::perCall(kCalls, [ref] {
        egliGetMutex(ref);
        egliReleaseMutex(ref);
        benchmark::ClobberMemory();
    });
}

double osPair() {
    os_mutex_t *mutex = lockRecord()->mutex;
    return benchsupport::perCall(kCalls, [mutex] {
        os_mutex_lock(mutex);
        os_mutex_unlock(mutex);
        benchmark::ClobberMemory();
    });
}

void BM_EglLockPairVsOsMutex(benchmark::State &state) {
    if (!lockRecord()) {
        state.SkipWithError("no lock record");
        return;
    }
    benchsupport::compare(state, "egl_lock", eglPair, "os_mutex", osPair, 2.0);
}
BENCHMARK(BM_EglLockPairVsOsMutex)->Iterations(200);

void BM_EglNestedLockPairVsOsMutex(benchmark::State &state) {
    if (!lockRecord()) {
        state.SkipWithError("no lock record");
        return;
    }
    egliGetMutex(lockRecord());
    benchsupport::compare(state, "egl_lock", eglPair, "os_mutex", osPair, 2.0);
    egliReleaseMutex(lockRecord());
}
BENCHMARK(BM_EglNestedLockPairVsOsMutex)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
