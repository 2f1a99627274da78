/*
 * Runs the body in one forked child per n and lets the child's exit code decide the next step: go
 * on, stop complete or stop failed.
 */
#include "fault_sweep.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/vrl_test.h"

namespace egltest {

namespace {

constexpr int kFired = 0;
constexpr int kNotFired = 10;
constexpr int kFailed = 1;

} // namespace

SweepResult sweepFaults(uint64_t op_mask, const std::function<void(uint32_t n)> &body, uint32_t limit) {
    SweepResult result{0, false, true};
    for (uint32_t n = 1; n <= limit; ++n) {
        // Output still buffered here would be copied into the child and written twice.
        fflush(nullptr);
        pid_t pid = fork();
        if (pid < 0) {
            result.child_failed = true;
            return result;
        }
        if (pid == 0) {
            vrltest_fail_nth_of(op_mask, n);
            body(n);
            // A failed check outranks the fault state. A failure recorded before the fork counts
            // too, as the child inherits it.
            int code = ::testing::Test::HasFailure() ? kFailed : (vrltest_fault_fired() ? kFired : kNotFired);
            fflush(nullptr);
            _exit(code);
        }
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == kFailed) {
            fprintf(stderr, "fault sweep: the child failing call %u failed\n", n);
            result.child_failed = true;
            return result;
        }
        if (WEXITSTATUS(status) == kNotFired) {
            result.incomplete = false;
            return result;
        }
        if (WEXITSTATUS(status) != kFired) {
            result.child_failed = true;
            return result;
        }
        // With three matching calls, n = 1 to 3 fire and n = 4 does not, so this stays 3.
        result.failure_points = n;
    }
    return result;
}

} // namespace egltest
