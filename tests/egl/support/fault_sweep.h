// The fault sweep: run one operation again and again, each time in a fresh
// child process, with the n-th platform call of a set of operations made to
// fail, for n = 1, 2, ... until the operation gets through without reaching
// call n. Every failure point is thereby tried once, on a state that is
// fresh in every attempt.
#ifndef ORVANE_TESTS_EGL_FAULT_SWEEP_H
#define ORVANE_TESTS_EGL_FAULT_SWEEP_H

#include <stdint.h>

#include <functional>

namespace egltest {

struct SweepResult {
    uint32_t failure_points; // how many calls could be failed (the last n that fired)
    bool child_failed;       // a check in some child failed (its output says which)
    bool incomplete;         // the limit was reached before the operation got through
};

// body(n) runs in the child with the n-th call of `op_mask` (VRLTEST_OP_BIT
// values) armed to fail. It runs the operation and checks what it left;
// vrltest_fault_fired() tells it whether call n was reached. The sweep ends
// at the first n whose fault did not fire.
SweepResult sweepFaults(uint64_t op_mask, const std::function<void(uint32_t n)> &body, uint32_t limit = 256);

} // namespace egltest

#endif
