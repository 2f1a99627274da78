// Shared helpers of the tests.
#ifndef ORVANE_TESTS_SUPPORT_TEST_SUPPORT_H
#define ORVANE_TESTS_SUPPORT_TEST_SUPPORT_H

#include <string>

namespace orvtest {

// The root the libraries under test are mapped from.
const char *rootDir();
// A scratch directory private to this test process (removed at exit).
const std::string &scratchDir();
// Host path of a device path under the root.
std::string hostPath(const std::string &devicePath);
// Runs fn in a forked child and returns its exit status (the child's
// gtest failures make it exit non-zero).
int runInChild(void (*fn)(void *), void *arg);

} // namespace orvtest

#endif
