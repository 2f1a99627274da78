// Shared helpers of the tests.
#ifndef ORVANE_TESTS_SUPPORT_TEST_SUPPORT_H
#define ORVANE_TESTS_SUPPORT_TEST_SUPPORT_H

#include <atomic>
#include <functional>
#include <string>

namespace orvtest {

// The root the libraries under test are mapped from.
const char *rootDir();
// A scratch directory private to this test process (removed at exit).
const std::string &scratchDir();
// Host path of a device path under the root.
std::string hostPath(const std::string &devicePath);
// Makes a root at `to` that mirrors the current root: directories made
// anew (a test may write into them), files as symbolic links to the
// originals. Point ORVANE_ROOT at it before anything maps a library or a
// device path (the OS layer reads it once). False on failure, with a gtest
// failure recorded.
bool mirrorRoot(const std::string &to);
// Runs fn in a forked child and returns its exit status (the child's
// gtest failures make it exit non-zero).
int runInChild(void (*fn)(void *), void *arg);

// Waits (in 5 ms steps, up to a generous 10 s) until another thread sets
// done, or the condition holds; false when it never did. For a point that
// another thread reaches: the limit only ends a test that failed.
bool eventually(const std::atomic<bool> &done);
bool eventually(const std::function<bool()> &condition);
// Gives another thread 200 ms to get as far as it can; true when it set
// done by then (false: it is still blocked).
bool finishesSoon(const std::atomic<bool> &done);

} // namespace orvtest

#endif
