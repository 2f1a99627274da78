// eglSetBlobCacheFuncsANDROID as applications see it, through the built
// library: its errors and log lines, a display that is not initialised, the
// pair set once per display until eglTerminate, and a thread without EGL
// state.
#include <gtest/gtest.h>

#include <stdint.h>

#include <thread>
#include <vector>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "egl_dispatch_slots.h"
#include "egl_test_log.h"
#include "platform/os.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace {

using egltest::eglLogCount;
using egltest::logDump;

// The tag of the log lines counted below. eglLogCount takes a priority, this tag and a message,
// and a null message counts every line with that priority and tag.
constexpr const char *kFunction = "koeglDrvAPI_eglSetBlobCacheFuncsANDROID";

// The callbacks do nothing, as the tests only register them. Two distinct pairs let a test offer a
// different pair as well as the same one again.
void setA(const void *, EGLsizeiANDROID, const void *, EGLsizeiANDROID) {}
EGLsizeiANDROID getA(const void *, EGLsizeiANDROID, void *, EGLsizeiANDROID) { return 0; }
void setB(const void *, EGLsizeiANDROID, const void *, EGLsizeiANDROID) {}
EGLsizeiANDROID getB(const void *, EGLsizeiANDROID, void *, EGLsizeiANDROID) { return 0; }

class SetBlobCacheFuncs : public ::testing::Test {
protected:
    void SetUp() override {
        initialised_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        ASSERT_TRUE(eglInitialize(initialised_, nullptr, nullptr));
        // eglGetDisplay alone gives a handle without initialising it, and no test calls
        // eglInitialize on this one.
        never_ = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(uintptr_t{7}));
        ASSERT_NE(never_, EGL_NO_DISPLAY);
        // Drops the lines of the setup itself, since not every test clears the log before it
        // counts.
        vrltest_log_clear();
    }
    void TearDown() override {
        // The mask is global, so a test that raised it would otherwise pass its debug lines on to
        // the next one.
        g_alogDebugMask = 0;
        eglTerminate(initialised_);
        eglReleaseThread();
    }

    // One call, and what it left: the error and its one message line.
    void expectCall(EGLDisplay dpy, EGLSetBlobFuncANDROID set, EGLGetBlobFuncANDROID get, EGLint error,
                    const char *message) {
        vrltest_log_clear();
        eglSetBlobCacheFuncsANDROID(dpy, set, get);
        // Reading the error also resets it to EGL_SUCCESS, so one call's error can't be taken for
        // the next call's.
        EXPECT_EQ(eglGetError(), error);
        if (message) {
            EXPECT_EQ(eglLogCount(2, kFunction, message), 1u) << logDump();
        }
        // The total catches extra lines: a refused call leaves exactly two, an accepted one none.
        EXPECT_EQ(eglLogCount(2, kFunction, nullptr), message ? 2u : 0u) << "the message and the error's name\n"
                                                                           << logDump();
    }

    EGLDisplay initialised_ = EGL_NO_DISPLAY;
    EGLDisplay never_ = EGL_NO_DISPLAY;
};

TEST_F(SetBlobCacheFuncs, ErrorsInTheirOrder) {
    struct Case {
        const char *name;
        EGLDisplay dpy;
        EGLSetBlobFuncANDROID set;
        EGLGetBlobFuncANDROID get;
        EGLint error;
        const char *message;
    };
    const EGLDisplay unknown = reinterpret_cast<EGLDisplay>(uintptr_t{77});
    // The cases run in order on the same displays, so "the first pair" sets up the refusals after
    // it. Rows wrong in two ways fix the order of the checks: the unknown display with null
    // functions reports the display, and the null function once a pair is set reports the null.
    std::vector<Case> cases = {
        {"no display", EGL_NO_DISPLAY, setA, getA, EGL_BAD_DISPLAY, "Bad Display"},
        {"an unknown display", unknown, nullptr, nullptr, EGL_BAD_DISPLAY, "Bad Display"},
        {"no set function", initialised_, nullptr, getA, EGL_BAD_PARAMETER, "NULL function passed"},
        {"no get function", initialised_, setA, nullptr, EGL_BAD_PARAMETER, "NULL function passed"},
        {"the first pair", initialised_, setA, getA, EGL_SUCCESS, nullptr},
        {"a second pair", initialised_, setB, getB, EGL_BAD_PARAMETER, "Function is already set"},
        {"the same pair again", initialised_, setA, getA, EGL_BAD_PARAMETER, "Function is already set"},
        {"a null function once set", initialised_, nullptr, getB, EGL_BAD_PARAMETER, "NULL function passed"},
        {"a display never initialised", never_, setB, getB, EGL_SUCCESS, nullptr},
        {"and again", never_, setA, getA, EGL_BAD_PARAMETER, "Function is already set"},
    };
    // The low 32 bits of 0x100000001 are 1, so a lookup that cut the handle to 32 bits would take
    // it for display 1. Only wide pointers can hold the value.
    if (orvtest::kWidePointers)
        cases.insert(cases.begin() + 2, {"display 1 beyond 32 bits",
                                         reinterpret_cast<EGLDisplay>(orvtest::wideWord(0x100000001)), setA, getA,
                                         EGL_BAD_DISPLAY, "Bad Display"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectCall(c.dpy, c.set, c.get, c.error, c.message);
    }
}

// eglTerminate clears the pair of its display only: it can be set again
// there, while a display that was not terminated keeps its own.
TEST_F(SetBlobCacheFuncs, TerminateClearsThePairOfItsDisplay) {
    expectCall(initialised_, setA, getA, EGL_SUCCESS, nullptr);
    expectCall(never_, setA, getA, EGL_SUCCESS, nullptr);
    ASSERT_TRUE(eglTerminate(initialised_));
    expectCall(initialised_, setB, getB, EGL_SUCCESS, nullptr); // a terminated display is accepted
    ASSERT_TRUE(eglInitialize(initialised_, nullptr, nullptr));
    // The pair set while the display was terminated survives eglInitialize, so only the next
    // eglTerminate makes room for another.
    expectCall(initialised_, setA, getA, EGL_BAD_PARAMETER, "Function is already set");
    ASSERT_TRUE(eglTerminate(initialised_));
    ASSERT_TRUE(eglInitialize(initialised_, nullptr, nullptr));
    expectCall(initialised_, setA, getA, EGL_SUCCESS, nullptr);
    // Still refused after two terminations of the other display.
    expectCall(never_, setB, getB, EGL_BAD_PARAMETER, "Function is already set");
}

TEST_F(SetBlobCacheFuncs, DebugLinesOnlyWithTheArgumentBit) {
    eglSetBlobCacheFuncsANDROID(initialised_, setA, getA);
    EXPECT_EQ(eglLogCount(5, kFunction, nullptr), 0u);
    g_alogDebugMask = 0x4;
    // Uses the other display, because the first already has its pair and would refuse the call.
    eglSetBlobCacheFuncsANDROID(never_, setA, getA);
    EXPECT_EQ(eglLogCount(5, kFunction, "()"), 1u) << logDump();
    EXPECT_EQ(eglLogCount(5, kFunction, "Blob Cache Functions set successfully"), 1u) << logDump();
    vrltest_log_clear();
    // The repeat is refused, yet the entry line "()" still appears; only the success line is
    // missing.
    eglSetBlobCacheFuncsANDROID(never_, setA, getA);
    EXPECT_EQ(eglLogCount(5, kFunction, "()"), 1u);
    EXPECT_EQ(eglLogCount(5, kFunction, "Blob Cache Functions set successfully"), 0u) << "refused";
}

// A thread whose record cannot be made has no EGL state: the call says so
// and records nothing.
TEST_F(SetBlobCacheFuncs, WithoutThreadStateNothingIsRecorded) {
    vrltest_log_clear();
    // A new thread is needed, as this one already has its EGL state from SetUp. The failure is
    // switched off again before the thread ends, so later allocations succeed.
    std::thread stateless([&] {
        vrltest_fail_always(VRLTEST_OP_OS_CALLOC, 1);
        eglSetBlobCacheFuncsANDROID(never_, setA, getA);
        vrltest_fail_always(VRLTEST_OP_OS_CALLOC, 0);
    });
    stateless.join();
    EXPECT_EQ(eglLogCount(2, kFunction, "Incorrect egl state"), 1u) << logDump();
    // An ordinary refusal logs two lines; here the line naming the error is absent.
    EXPECT_EQ(eglLogCount(2, kFunction, nullptr), 1u) << "no error recorded\n" << logDump();
    // Had the failed call stored its pair, this one would be refused with "Function is already
    // set".
    expectCall(never_, setA, getA, EGL_SUCCESS, nullptr); // the display kept nothing
}

} // namespace
