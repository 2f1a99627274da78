// A lock/unlock pair of the OS layer's recursive mutex (os_mutex_lock and
// os_mutex_unlock, uncontended, outermost) beside the same pair of a
// recursive pthread mutex, measured in turn in one run; and the nested
// pair (the holder locking again), which the EGL lookups take on list locks
// they already hold. Goal: at most 1.5 times the pthread mutex.
#include <benchmark/benchmark.h>

#include <pthread.h>

#include "bench_ratio.h"
#include "platform/os.h"

namespace {

constexpr int kCalls = 20000;

pthread_mutex_t *recursiveMutex() {
    static pthread_mutex_t mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    return &mutex;
}

os_mutex_t *osMutex() {
    static os_mutex_t *mutex = os_mutex_create(0);
    return mutex;
}

double osPair() {
    os_mutex_t *m = osMutex();
    return benchsupport::perCall(kCalls, [m] {
        os_mutex_lock(m);
        os_mutex_unlock(m);
        benchmark::ClobberMemory();
    });
}

double pthreadPair() {
    pthread_mutex_t *m = recursiveMutex();
    return benchsupport::perCall(kCalls, [m] {
        pthread_mutex_lock(m);
        pthread_mutex_unlock(m);
        benchmark::ClobberMemory();
    });
}

void BM_OsMutexPairVsPthreadRecursive(benchmark::State &state) {
    if (!osMutex()) {
        state.SkipWithError("no mutex");
        return;
    }
    benchsupport::compare(state, "os_mutex", osPair, "pthread_recursive", pthreadPair, 1.5);
}
BENCHMARK(BM_OsMutexPairVsPthreadRecursive)->Iterations(200);

void BM_OsMutexNestedPairVsPthreadRecursive(benchmark::State &state) {
    if (!osMutex()) {
        state.SkipWithError("no mutex");
        return;
    }
    os_mutex_lock(osMutex());
    pthread_mutex_lock(recursiveMutex());
    benchsupport::compare(state, "os_mutex", osPair, "pthread_recursive", pthreadPair, 1.5);
    pthread_mutex_unlock(recursiveMutex());
    os_mutex_unlock(osMutex());
}
BENCHMARK(BM_OsMutexNestedPairVsPthreadRecursive)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
