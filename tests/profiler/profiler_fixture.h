// Helpers of the profiler tests: the property, the profiler library's test
// controls (found in the library EGL mapped, without mapping it again), the
// recorded messages, a root of the test's own, and a call of every entry
// point.
//
// The tests drive the built libEGL_orvane.so; the profiler library maps
// that same EGL back from the root.
#ifndef ORVANE_TESTS_PROFILER_FIXTURE_H
#define ORVANE_TESTS_PROFILER_FIXTURE_H

#include <gtest/gtest.h>

#include <stdint.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <EGL/egl.h>

#include "ko3dtools.h"

namespace proftest {

constexpr const char *kProperty = "debug.egl.profiler";
constexpr const char *kDevicePath = "/system/vendor/lib/egl/libko3dtools_orvane.so";
// The library files the build made.
const char *profilerLibrary();
const char *noInitLibrary(); // a profiler library without koeglToolsInit

// Whether a library file is mapped in the process (no mapping is added).
bool isMapped(const char *file);
bool profilerMapped();
// A name the mapped profiler exports; null while it is not mapped.
void *profilerSymbol(const char *name);
// The profiler's statistics; all zero while it is not mapped.
KoeglToolsTestStats stats();
// A host joins or leaves (the profiler must be mapped).
void host(bool joined);
// The recorded messages, taken out of the profiler (at most `room` bytes
// are kept; 0 only empties the record).
std::vector<uint8_t> takeMessages(size_t room = 1 << 16);
// The shims' hook (null removes it).
void setShimHook(KoeglToolsTestShimHook hook);

struct Message {
    _KOSTREAMHeader header;
    KOSTREAMApiCall call;
    std::vector<uint64_t> args;
    bool has_result = false;
    uint64_t result = 0;
    std::vector<std::vector<std::pair<int64_t, int64_t>>> lists;
};
// The messages of a record; a malformed record fails the test.
std::vector<Message> parse(const std::vector<uint8_t> &bytes);

// Text lines the profiler wrote (tag "Orvane-Prof").
std::vector<std::string> profilerLines();

// A root of the test's own, mirroring the build's, whose profiler library
// is `library` (null: none). Call before anything maps a library.
std::string makeRoot(const char *library);
// Puts `library` (null: none) in place of the root's profiler library.
void replaceProfiler(const std::string &root, const char *library);

// Calls every entry point that goes through the dispatch table, with every
// argument zero or null; the slots of those that exist.
std::set<unsigned> callEveryTableEntryPoint();
std::set<unsigned> tableSlots();

// The native display of the n-th test display: 0 (EGL_DEFAULT_DISPLAY), 1...
EGLDisplay display(int n);

// Switches the profiler on (property "1") and the hook-up's log lines on,
// and clears the log.
class ProfilerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // eglInitialize, asserting success.
    void initialise(EGLDisplay dpy);
    void terminate(EGLDisplay dpy);
    // Terminates `kept` (the profiler stays loaded: another display holds
    // it), then `last`, whose termination releases it, with koeglToolsRelease
    // given `released`.
    void terminateKeepingThenReleasing(EGLDisplay kept, EGLDisplay last, EGLDisplay released);
};

} // namespace proftest

#endif
