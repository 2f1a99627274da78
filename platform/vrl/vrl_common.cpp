// Shared plumbing of libvrl.so: environment, clocks, condition variables,
// thread numbers, the fork handlers of every module and the reset of all
// test controls.
#include "vrl_internal.h"

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>

#include "platform/os.h"
#include "platform/vrl_test.h"

namespace vrl {

// pthread_cond_timedwait measures its deadline on the clock set here. It must be the monotonic
// clock that deadlineAfterMs reads, because the default realtime clock would make those deadlines
// meaningless.
void Cond::init() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&c, &attr);
    pthread_condattr_destroy(&attr);
}

// The caller holds mu, and holds it again on return. False means the deadline passed; true can
// also be a spurious wake, so the caller has to test its condition again.
bool Cond::waitUntil(Mutex &mu, const struct timespec &deadline) {
    return pthread_cond_timedwait(&c, &mu.m, &deadline) != ETIMEDOUT;
}

uint64_t monotonicNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

struct timespec deadlineAfterMs(uint32_t ms) {
    // Adding in whole nanoseconds and splitting afterwards keeps tv_nsec below one second, as
    // timed waits require: 5.9 s plus 250 ms is 6150000000 ns, giving tv_sec 6 and tv_nsec
    // 150000000.
    const uint64_t at = monotonicNs() + static_cast<uint64_t>(ms) * 1000000ull;
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(at / 1000000000ull);
    ts.tv_nsec = static_cast<long>(at % 1000000000ull);
    return ts;
}

int msUntil(const struct timespec &deadline) {
    const uint64_t at = static_cast<uint64_t>(deadline.tv_sec) * 1000000000ull +
                        static_cast<uint64_t>(deadline.tv_nsec);
    const uint64_t now = monotonicNs();
    // Tested before the subtraction, which is unsigned and would wrap for a deadline in the past.
    if (now >= at)
        return 0;
    // Rounds up, so a wait of this length does not end before the deadline: 1 ns left gives 1 ms,
    // and 1500000 ns gives 2 ms. The next line caps the result at the largest int.
    const uint64_t left = (at - now + 999999ull) / 1000000ull;
    return left > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<int>(left);
}

// secure_getenv returns null in a process running with raised privileges, such as a setuid
// program, so callers then see the variable as unset.
const char *envStr(const char *name) { return secure_getenv(name); }

uint32_t envU32(const char *name, uint32_t fallback) {
    const char *text = envStr(name);
    if (!text || !*text)
        return fallback;
    char *end = nullptr;
    errno = 0;
    // Base 0 accepts decimal, 0x-hex and octal with a leading zero, so "010" is 8. errno is
    // cleared first because strtoull sets it on overflow but does not reset it on success.
    const unsigned long long value = strtoull(text, &end, 0);
    if (errno || *end || value > 0xFFFFFFFFull) {
        logf(3, "envU32", "ignoring %s=\"%s\": not a 32-bit number", name, text);
        return fallback;
    }
    return static_cast<uint32_t>(value);
}

__thread uint64_t t_threadSerial = 0;

uint64_t assignThreadSerial() {
    static std::atomic<uint64_t> next{1};
    t_threadSerial = next.fetch_add(1, std::memory_order_relaxed);
    return t_threadSerial;
}

namespace {

// A service thread's start: the creator waits until the thread runs its own
// code, so that a fork right after the start never copies a thread that is
// half made (its start-up may hold the C library's or a sanitizer's
// allocator locks, which the child would then find taken for ever).
struct ServiceStart {
    void *(*main)(void *);
    pthread_mutex_t mu;
    pthread_cond_t cond;
    bool running;
};

void *serviceTrampoline(void *arg) {
    ServiceStart *start = static_cast<ServiceStart *>(arg);
    // Copied out before running is set: start lives on the creator's stack and may be gone once
    // the mutex is released.
    void *(*main)(void *) = start->main;
    pthread_mutex_lock(&start->mu);
    start->running = true;
    pthread_cond_signal(&start->cond);
    pthread_mutex_unlock(&start->mu);
    return main(nullptr);
}

} // namespace

bool startServiceThread(int &wakeFd, void *(*main)(void *)) {
    // A descriptor from an earlier call is reused. It also stays open when the thread cannot be
    // created, so a retry finds it.
    if (wakeFd < 0)
        wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0)
        return false;
    ServiceStart start = {main, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, false};
    sigset_t all, old;
    sigfillset(&all);
    // A new thread inherits its creator's signal mask, so blocking signals around pthread_create
    // keeps the process's signal handlers off the service thread. The creator's own mask is
    // restored below.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, serviceTrampoline, &start);
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (rc == 0) {
        pthread_mutex_lock(&start.mu);
        while (!start.running)
            pthread_cond_wait(&start.cond, &start.mu);
        pthread_mutex_unlock(&start.mu);
    }
    pthread_cond_destroy(&start.cond);
    pthread_mutex_destroy(&start.mu);
    return rc == 0;
}

namespace {

// Module locks in their fixed order (see vrl_internal.h).
void forkPrepare() {
    namedMutexForkPrepare();
    nameshareForkPrepare();
    gpuForkPrepare();
    memForkPrepare();
    deviceForkPrepare();
    monitorForkPrepare();
    panelForkPrepare();
    faultForkPrepare();
    logForkPrepare();
}

void forkParent() {
    // Releases in the reverse of the order in which forkPrepare took the locks.
    logForkParent();
    faultForkParent();
    panelForkParent();
    monitorForkParent();
    deviceForkParent();
    memForkParent();
    gpuForkParent();
    nameshareForkParent();
    namedMutexForkParent();
}

void forkChild() {
    // The device, panel and fault handlers reinitialise their mutexes here instead of unlocking
    // them.
    logForkChild();
    faultForkChild();
    panelForkChild();
    monitorForkChild();
    deviceForkChild();
    memForkChild();
    gpuForkChild();
    nameshareForkChild();
    namedMutexForkChild();
}

__attribute__((constructor)) void registerForkHandlers() {
    pthread_atfork(forkPrepare, forkParent, forkChild);
}

} // namespace

} // namespace vrl

extern "C" ORVANE_EXPORT void vrltest_reset(void) {
    // Each module resets under its own locking, so the whole is not one atomic step: a thread
    // running meanwhile can see some modules reset and others not.
    vrl::faultReset();
    vrl::deviceReset();
    vrl::memReset();
    vrl::gpuReset();
    vrl::timeReset();
    vrl::logReset();
    vrl::panelReset();
    vrl::cffdumpReset();
}
