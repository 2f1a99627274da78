// Shared helpers of the tests.
#ifndef ORVANE_TESTS_SUPPORT_TEST_SUPPORT_H
#define ORVANE_TESTS_SUPPORT_TEST_SUPPORT_H

#include <stdint.h>

#include <atomic>
#include <functional>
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
// Makes `to` a file of its own with the contents of `from`: a hard link, or
// a copy where no link can be made (another file system). A file already at
// `to` is replaced. False on failure, with a gtest failure recorded.
bool placeFile(const std::string &from, const std::string &to);
// Makes `to` hold the tree of `from`: its directories made anew (so a test
// may write into them) and its files placed with placeFile, so every file of
// the new tree lies in it (the OS layer maps a library only from its root's
// own vendor tree). Links in `from` are followed.
bool copyTree(const std::string &from, const std::string &to);
// Makes a root at `to` that holds the current root's tree (copyTree). Point
// ORVANE_ROOT at it before anything maps a library or a device path (the OS
// layer reads it once).
bool mirrorRoot(const std::string &to);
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
// done, or the condition holds; false when it never did. For a point that
// another thread reaches: the limit only ends a test that failed.
bool eventually(const std::atomic<bool> &done);
bool eventually(const std::function<bool()> &condition);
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
