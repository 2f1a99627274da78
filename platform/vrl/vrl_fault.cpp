// Fault injection and call counts of the platform calls tests can fail.
//
// Every failable call asks faultHit() first: it counts the call and, while a
// fault is armed, decides whether this call fails. The unarmed path is one
// relaxed increment and one relaxed load.
#include "vrl_internal.h"

#include <atomic>

#include "platform/vrl_test.h"

namespace vrl {

namespace {

struct FaultState {
    Mutex mu;
    std::atomic<int> armed{0};
    std::atomic<uint64_t> calls[VRLTEST_OP_COUNT] = {};
    uint32_t nth[VRLTEST_OP_COUNT] = {};
    bool always[VRLTEST_OP_COUNT] = {};
    uint64_t maskOps = 0;
    uint32_t maskNth = 0;
    int fired = 0;
};

FaultState &state() {
    static FaultState *s = new FaultState; // lives for the process
    return *s;
}

bool validOp(vrltest_op op) { return op >= 0 && op < VRLTEST_OP_COUNT; }

// Called with the lock held.
void rearm(FaultState &s) {
    bool any = s.maskNth != 0;
    for (int i = 0; i < VRLTEST_OP_COUNT && !any; ++i)
        any = s.nth[i] != 0 || s.always[i];
    s.armed.store(any ? 1 : 0, std::memory_order_relaxed);
}

} // namespace

bool faultHit(vrltest_op op) {
    FaultState &s = state();
    s.calls[op].fetch_add(1, std::memory_order_relaxed);
    if (!s.armed.load(std::memory_order_relaxed))
        return false;
    Lock lock(s.mu);
    bool fail = s.always[op];
    if (s.nth[op] && --s.nth[op] == 0)
        fail = true;
    if (s.maskNth && (s.maskOps & VRLTEST_OP_BIT(op)) && --s.maskNth == 0)
        fail = true;
    if (fail)
        s.fired = 1;
    rearm(s);
    return fail;
}

void faultReset() {
    FaultState &s = state();
    Lock lock(s.mu);
    for (int i = 0; i < VRLTEST_OP_COUNT; ++i) {
        s.calls[i].store(0, std::memory_order_relaxed);
        s.nth[i] = 0;
        s.always[i] = false;
    }
    s.maskOps = 0;
    s.maskNth = 0;
    s.fired = 0;
    rearm(s);
}

void faultForkPrepare() { state().mu.lock(); }
void faultForkParent() { state().mu.unlock(); }
void faultForkChild() { state().mu.unlock(); }

} // namespace vrl

using vrl::Lock;

extern "C" {

ORVANE_EXPORT void vrltest_fail_nth(vrltest_op op, uint32_t n) {
    if (!vrl::validOp(op))
        return;
    vrl::FaultState &s = vrl::state();
    Lock lock(s.mu);
    s.nth[op] = n;
    s.fired = 0;
    vrl::rearm(s);
}

ORVANE_EXPORT void vrltest_fail_always(vrltest_op op, int on) {
    if (!vrl::validOp(op))
        return;
    vrl::FaultState &s = vrl::state();
    Lock lock(s.mu);
    s.always[op] = on != 0;
    s.fired = 0;
    vrl::rearm(s);
}

ORVANE_EXPORT void vrltest_fail_nth_of(uint64_t op_mask, uint32_t n) {
    vrl::FaultState &s = vrl::state();
    Lock lock(s.mu);
    s.maskOps = op_mask & VRLTEST_OP_ALL;
    s.maskNth = s.maskOps ? n : 0;
    s.fired = 0;
    vrl::rearm(s);
}

ORVANE_EXPORT int vrltest_fault_fired(void) {
    vrl::FaultState &s = vrl::state();
    Lock lock(s.mu);
    return s.fired;
}

ORVANE_EXPORT uint64_t vrltest_call_count(vrltest_op op) {
    if (!vrl::validOp(op))
        return 0;
    return vrl::state().calls[op].load(std::memory_order_relaxed);
}

} // extern "C"
