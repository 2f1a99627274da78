// Time, sleep and process identity of the OS layer, with the test clock.
//
// os_timestamp is CLOCK_MONOTONIC in milliseconds. While the fake clock is on
// it returns the fake time instead, and gfx_os_sleep advances that time in
// place of sleeping, so time-driven behaviour (frame limiting) is exact in
// tests. Kernel-interface waits always use the real clock.
#include <errno.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "platform/os.h"
#include "platform/vrl_test.h"
#include "vrl_internal.h"

namespace {

std::atomic<int> g_fakeOn{0};
std::atomic<uint64_t> g_fakeMs{0};
std::atomic<uint64_t> g_sleepCalls{0};

} // namespace

namespace vrl {

void timeReset() {
    g_fakeOn.store(0);
    g_fakeMs.store(0);
    g_sleepCalls.store(0);
}

} // namespace vrl

extern "C" {

ORVANE_EXPORT int os_process_getid(void) { return static_cast<int>(getpid()); }

ORVANE_EXPORT uint64_t os_timestamp(void) {
    if (g_fakeOn.load(std::memory_order_acquire))
        return g_fakeMs.load(std::memory_order_relaxed);
    return vrl::monotonicNs() / 1000000ull;
}

ORVANE_EXPORT void gfx_os_sleep(uint32_t milliseconds) {
    g_sleepCalls.fetch_add(1, std::memory_order_relaxed);
    if (g_fakeOn.load(std::memory_order_acquire)) {
        g_fakeMs.fetch_add(milliseconds, std::memory_order_relaxed);
        sched_yield();
        return;
    }
    if (!milliseconds) {
        sched_yield();
        return;
    }
    struct timespec left;
    left.tv_sec = milliseconds / 1000;
    left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

ORVANE_EXPORT void vrltest_clock_set_fake(int on, uint64_t start_ms) {
    g_fakeMs.store(start_ms, std::memory_order_relaxed);
    g_fakeOn.store(on ? 1 : 0, std::memory_order_release);
}

ORVANE_EXPORT void vrltest_clock_advance(uint64_t ms) { g_fakeMs.fetch_add(ms, std::memory_order_relaxed); }

ORVANE_EXPORT uint64_t vrltest_sleep_calls(void) { return g_sleepCalls.load(std::memory_order_relaxed); }

} // extern "C"
