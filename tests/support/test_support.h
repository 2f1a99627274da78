// Shared helpers of the tests.
#ifndef ORVANE_TESTS_SUPPORT_TEST_SUPPORT_H
#define ORVANE_TESTS_SUPPORT_TEST_SUPPORT_H

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

namespace orvtest {

// Pointer-sized words (EGL handles, native displays, pointers) are 64 bits
// on this host and 32 bits on the device's own ABI. A value above 32 bits in
// one of them exists only in the first: tests of such values skip elsewhere.
constexpr bool kWidePointers = UINTPTR_MAX > UINT32_MAX;
// True when v fits a pointer-sized word (always, with 64-bit pointers).
constexpr bool fitsPointer(uint64_t v) { return v <= UINTPTR_MAX; }
// v in a pointer-sized word; only for a v that fits (cut to 32 bits else).
constexpr uintptr_t wideWord(uint64_t v) { return static_cast<uintptr_t>(v); }

// The root the libraries under test are mapped from.
const char *rootDir();
// A scratch directory private to this test process (removed at exit).
const std::string &scratchDir();
// Host path of a device path under the root.
std::string hostPath(const std::string &devicePath);
// Runs fn in a forked child and returns its exit status (the child's
// gtest failures make it exit non-zero).
int runInChild(void (*fn)(void *), void *arg);
// Replaces this process with a new run of its own program, argv[0] "self"
// and then args; returns only when that failed.
void execSelf(const std::vector<std::string> &args);

// The emulator this program runs under (ORVANE_EMULATOR, set by the cross
// build's emulator command), or null when it runs natively.
const char *emulator();

// Waits (in 5 ms steps, up to a generous 10 s) until another thread sets
// done; false when it never did.
bool eventually(const std::atomic<bool> &done);
// Gives another thread 200 ms to get as far as it can; true when it set
// done by then (false: it is still blocked).
bool finishesSoon(const std::atomic<bool> &done);

} // namespace orvtest

// Skips the calling test where pointers are 32 bits.
#define ORVANE_SKIP_WITHOUT_WIDE_POINTERS()                                                  \
    do {                                                                                     \
        if (!orvtest::kWidePointers)                                                         \
            GTEST_SKIP() << "pointers are 32 bits: no pointer-sized word holds a value above " \
                            "32 bits";                                                       \
    } while (0)

#endif
