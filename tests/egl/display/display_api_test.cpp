// Displays as applications see them, through the built library: handles,
// initialisation and termination with the version outputs, eglQueryDisplay,
// the enumerations, the errors of every display entry point, the argument
// logs, the trace start and the start-up faults.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "egl_dispatch_slots.h"
#include "egl_test_log.h"
#include "fault_sweep.h"
#include "platform/os.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace {

// Ids and handles are plain integers carried in pointer types, and the tests never dereference
// them. A display's handle is its native id plus one, so id 5 answers to handle(6), and
// EGL_DEFAULT_DISPLAY, which is id 0, to handle(1).
EGLNativeDisplayType nativeId(uintptr_t id) { return reinterpret_cast<EGLNativeDisplayType>(id); }
EGLDisplay handle(uintptr_t value) { return reinterpret_cast<EGLDisplay>(value); }

// Both attributes can be queried before eglInitialize. The first reads 0 on a new display and
// serves wherever a valid attribute is needed; the second reads 1 between eglInitialize and
// eglTerminate and 0 otherwise.
constexpr EGLint kZeroAttribute = 0xFFFE;
constexpr EGLint kInitialisedAttribute = 0xFFFF;

// Reads the state through the public query, so it works on any existing display, initialised or
// not. The -1 shows up as a failure if the query writes nothing. EXPECT is used because gtest's
// ASSERT macros need a function that returns void.
EGLint initialisedFlag(EGLDisplay dpy) {
    EGLint value = -1;
    EXPECT_TRUE(eglQueryDisplay(dpy, kInitialisedAttribute, &value));
    return value;
}

// ---- handles ---------------------------------------------------------------------------

TEST(DisplayHandles, NativeIdPlusOneOneRecordPerNativeId) {
    EXPECT_EQ(eglGetDisplay(EGL_DEFAULT_DISPLAY), handle(1));
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    // The same id again must find the first record. A second record for it would make the count
    // below 3 instead of 2.
    EXPECT_EQ(eglGetDisplay(EGL_DEFAULT_DISPLAY), handle(1));
    EXPECT_EQ(eglGetDisplay(nativeId(5)), handle(6));
    // The exact count depends on the test starting with no displays, as do the other display
    // counts in these tests.
    EGLint count = -1;
    ASSERT_TRUE(eglGetDisplays(nullptr, 0, &count));
    EXPECT_EQ(count, 2);
    EGLDisplay displays[4] = {};
    ASSERT_TRUE(eglGetDisplays(displays, 4, &count));
    ASSERT_EQ(count, 2);
    EXPECT_EQ(displays[0], handle(6)) << "newest first";
    EXPECT_EQ(displays[1], handle(1));
}

TEST(DisplayHandles, NativeValuesWithoutAHandleGetNoDisplay) {
    // Beyond 32 bits (with 64-bit pointers) the value would be cut into
    // display 1's id; 0xFFFFFFFF would get the handle 0.
    if (orvtest::kWidePointers) {
        EXPECT_EQ(eglGetDisplay(nativeId(orvtest::wideWord(0x100000000))), EGL_NO_DISPLAY);
    }
    EXPECT_EQ(eglGetDisplay(nativeId(0xFFFFFFFFu)), EGL_NO_DISPLAY);
    // Refusing a native id is not an EGL error, so a caller has to look at the returned handle and
    // cannot rely on eglGetError.
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EGLint count = -1;
    ASSERT_TRUE(eglGetDisplays(nullptr, 0, &count));
    EXPECT_EQ(count, 0);
    // The largest id that still has a handle: 0xFFFFFFFE + 1 = 0xFFFFFFFF, while one more would
    // wrap to 0, which is EGL_NO_DISPLAY.
    EXPECT_EQ(eglGetDisplay(nativeId(0xFFFFFFFEu)), handle(0xFFFFFFFFu));
    // Display 1 has to exist for the next check to mean anything: the low 32 bits of 0x100000001
    // are 1, so a lookup that cut the handle would find this display and succeed.
    ASSERT_EQ(eglGetDisplay(EGL_DEFAULT_DISPLAY), handle(1));
    // A handle is the whole value: this is not display 1.
    if (orvtest::kWidePointers) {
        EGLint value = 0;
        EXPECT_FALSE(eglQueryDisplay(handle(orvtest::wideWord(0x100000001)), kZeroAttribute, &value));
        EXPECT_EQ(eglGetError(), EGL_BAD_DISPLAY);
    }
}

// ---- initialisation and termination ----------------------------------------------------------

TEST(DisplayInitialize, VersionIsOnePointFourAndPointersMayBeNull) {
    EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EXPECT_TRUE(eglInitialize(dpy, nullptr, nullptr));
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EGLint major = 0, minor = 0;
    // The display is already initialised here, and the version outputs must still be written.
    EXPECT_TRUE(eglInitialize(dpy, &major, &minor));
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 4);
    // Clears the 4 left by the call before, which would otherwise satisfy the check by itself.
    minor = -1;
    EXPECT_TRUE(eglInitialize(dpy, nullptr, &minor));
    EXPECT_EQ(minor, 4);
}

TEST(DisplayInitialize, TerminateAndInitialiseAgainKeepTheSubDriver) {
    // Set ahead of the first eglInitialize, because the load and Initialize messages counted at
    // the end are logged then. Both settings are process-wide and are put back at the end.
    setenv("EGL_SUBDRIVER_DEBUG", "1", 1);
    g_alogDebugMask = 0x4;
    EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EXPECT_EQ(initialisedFlag(dpy), 0);
    ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr));
    EXPECT_EQ(initialisedFlag(dpy), 1);
    // Initialisations are not counted: after two of them, the single eglTerminate below is enough
    // to bring the flag to 0.
    ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr));
    EXPECT_TRUE(eglTerminate(dpy));
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EXPECT_EQ(initialisedFlag(dpy), 0);
    // Terminated twice: nothing more to do.
    EXPECT_TRUE(eglTerminate(dpy));
    EGLint major = 0, minor = 0;
    ASSERT_TRUE(eglInitialize(dpy, &major, &minor));
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 4);
    // The log is not cleared along the way, so the counts below cover all three eglInitialize
    // calls. Two of those found the display uninitialised, yet the sub-driver was loaded once.
    EXPECT_EQ(initialisedFlag(dpy), 1);
    // One mapping and one Initialize for the life of the display.
    EXPECT_EQ(egltest::eglLogCount(3, "OpenSubDriver", "Successfully loaded [/vendor/lib/egl/eglsubAndroid.so]"), 1u)
        << egltest::logDump();
    EXPECT_EQ(vrltest_log_match(5, "Orvane-EGLSUB", "Initialize", "Android SubDriver"), 1u);
    unsetenv("EGL_SUBDRIVER_DEBUG");
    g_alogDebugMask = 0;
}

TEST(DisplayInitialize, TraceStartsAtEachFirstInitialisationOnly) {
    // Tracing has to be on before eglInitialize, which is where the trace table gets selected; the
    // next test turns it on afterwards and sees no effect.
    vrltest_trace_enable(1);
    EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr));
    EXPECT_EQ(egltest::traceLines(), (std::vector<std::string>{"EGL API Trace Start (eglInitialize)"}));
    // The trace table is active now: calls are traced.
    vrltest_trace_clear();
    vrltest_trace_set_flags(0x10);
    (void)eglGetError();
    EXPECT_EQ(egltest::traceLines(), (std::vector<std::string>{"Enter: eglGetError"}));
    // With the flags at 0 the per-call "Enter:" lines stop, so the checks that follow can only see
    // a trace start line.
    vrltest_trace_set_flags(0);
    vrltest_trace_clear();
    ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr));
    EXPECT_TRUE(egltest::traceLines().empty()) << "already initialised";
    // Termination makes the next eglInitialize a first one again, so the start line is expected a
    // second time.
    ASSERT_TRUE(eglTerminate(dpy));
    ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr));
    EXPECT_EQ(egltest::traceLines(), (std::vector<std::string>{"EGL API Trace Start (eglInitialize)"}));
    // Puts the driver's own table back, since the trace table was selected for the process and not
    // just for this display.
    koeglToolsJumpTableSelectTarget(EGL_JT_TARGET_DRIVER);
    vrltest_trace_enable(0);
}

// The reverse order of the test above: the display is initialised with tracing off, so turning it
// on later, even with flag 0x10, leaves eglGetError untraced.
TEST(DisplayInitialize, WithoutTheTraceLogTheDriverTableStays) {
    EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr));
    vrltest_trace_enable(1);
    vrltest_trace_set_flags(0x10);
    (void)eglGetError();
    EXPECT_TRUE(egltest::traceLines().empty());
    vrltest_trace_set_flags(0);
    vrltest_trace_enable(0);
}

// ---- the errors of the entry points ----------------------------------------------------------

struct ErrorCase {
    const char *what;
    std::function<EGLBoolean()> call;
    EGLint error;
};

// Cases that break two rules at once fix the order of the checks. An uninitialised display with a
// null count gives EGL_NOT_INITIALIZED, and an unknown display with a null value gives
// EGL_BAD_DISPLAY, so the display is judged before the pointers.
TEST(DisplayErrors, FirstRuleBrokenDecides) {
    EGLDisplay ready = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    ASSERT_TRUE(eglInitialize(ready, nullptr, nullptr));
    // Exists but is not initialised, which separates EGL_NOT_INITIALIZED from EGL_BAD_DISPLAY. Its
    // handle is 4, so 99 remains unknown.
    EGLDisplay created = eglGetDisplay(nativeId(3));
    const EGLDisplay kUnknown = handle(99);
    const EGLDisplay kWide = handle(orvtest::wideWord(0x100000001)); // with 64-bit pointers only
    EGLint n = 0, value = 0;
    EGLSurface surfaces[2];
    EGLContext contexts[2];
    EGLImageKHR images[2];
    // The lambdas capture the locals above by reference and must not outlive them. A vector is
    // used so that the wide-handle case can be added only where pointers have 64 bits.
    std::vector<ErrorCase> kCases = {
        {"initialize unknown", [&] { return eglInitialize(kUnknown, nullptr, nullptr); }, EGL_BAD_DISPLAY},
        {"initialize none", [&] { return eglInitialize(EGL_NO_DISPLAY, nullptr, nullptr); }, EGL_BAD_DISPLAY},
        {"terminate unknown", [&] { return eglTerminate(kUnknown); }, EGL_BAD_DISPLAY},
        {"terminate none", [&] { return eglTerminate(EGL_NO_DISPLAY); }, EGL_BAD_DISPLAY},
        {"query unknown", [&] { return eglQueryDisplay(kUnknown, kZeroAttribute, &value); }, EGL_BAD_DISPLAY},
        {"query unknown, null value", [&] { return eglQueryDisplay(kUnknown, kZeroAttribute, nullptr); },
         EGL_BAD_DISPLAY},
        {"query null value", [&] { return eglQueryDisplay(ready, kZeroAttribute, nullptr); }, EGL_BAD_PARAMETER},
        {"query bad attribute", [&] { return eglQueryDisplay(ready, EGL_VENDOR, &value); }, EGL_BAD_ATTRIBUTE},
        {"query bad attribute uninitialised", [&] { return eglQueryDisplay(created, 0x10000, &value); },
         EGL_BAD_ATTRIBUTE},
        {"displays null count", [&] { return eglGetDisplays(nullptr, 0, nullptr); }, EGL_BAD_PARAMETER},
        {"surfaces unknown", [&] { return eglGetSurfaces(kUnknown, surfaces, 2, &n); }, EGL_BAD_DISPLAY},
        {"surfaces unknown, null count", [&] { return eglGetSurfaces(kUnknown, surfaces, 2, nullptr); },
         EGL_BAD_DISPLAY},
        {"surfaces uninitialised", [&] { return eglGetSurfaces(created, surfaces, 2, &n); }, EGL_NOT_INITIALIZED},
        {"surfaces uninitialised, null count", [&] { return eglGetSurfaces(created, nullptr, 0, nullptr); },
         EGL_NOT_INITIALIZED},
        {"surfaces null count", [&] { return eglGetSurfaces(ready, surfaces, 2, nullptr); }, EGL_BAD_PARAMETER},
        {"contexts unknown", [&] { return eglGetContexts(kUnknown, contexts, 2, &n); }, EGL_BAD_DISPLAY},
        {"contexts uninitialised", [&] { return eglGetContexts(created, contexts, 2, &n); }, EGL_NOT_INITIALIZED},
        {"contexts null count", [&] { return eglGetContexts(ready, nullptr, 0, nullptr); }, EGL_BAD_PARAMETER},
        {"images unknown", [&] { return eglGetImagesKHR(kUnknown, images, 2, &n); }, EGL_BAD_DISPLAY},
        {"images uninitialised", [&] { return eglGetImagesKHR(created, images, 2, &n); }, EGL_NOT_INITIALIZED},
        {"images null count", [&] { return eglGetImagesKHR(ready, images, 2, nullptr); }, EGL_BAD_PARAMETER},
    };
    if (orvtest::kWidePointers) {
        kCases.push_back({"initialize wide", [&] { return eglInitialize(kWide, nullptr, nullptr); }, EGL_BAD_DISPLAY});
    }
    for (const ErrorCase &c : kCases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so that the count of one error below belongs to this call alone.
        vrltest_log_clear();
        EXPECT_EQ(c.call(), EGL_FALSE);
        // Has to come straight after the call, as eglGetError reports on the thread's most recent
        // EGL call.
        EXPECT_EQ(eglGetError(), c.error);
        // Each failure is one logged error.
        EXPECT_EQ(vrltest_log_match(2, "Orvane-EGL", nullptr, nullptr), 1u) << egltest::logDump();
    }
    // Nothing failed that should not have.
    EXPECT_EQ(initialisedFlag(ready), 1);
    EXPECT_EQ(initialisedFlag(created), 0);
}

TEST(DisplayErrors, BadDisplayLeavesTheVersionUnwritten) {
    // No version has the value -7, so any write by the failing call would show.
    EGLint major = -7, minor = -7;
    EXPECT_FALSE(eglInitialize(handle(42), &major, &minor));
    EXPECT_EQ(eglGetError(), EGL_BAD_DISPLAY);
    EXPECT_EQ(major, -7);
    EXPECT_EQ(minor, -7);
}

TEST(DisplayErrors, UninitialisedDisplayTerminatesAndAnswersQueries) {
    EGLDisplay dpy = eglGetDisplay(nativeId(9));
    // eglTerminate and eglQueryDisplay only need the display to exist, unlike eglGetSurfaces,
    // eglGetContexts and eglGetImagesKHR, which also need it initialised.
    EXPECT_TRUE(eglTerminate(dpy));
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EGLint value = -1;
    EXPECT_TRUE(eglQueryDisplay(dpy, kZeroAttribute, &value));
    EXPECT_EQ(value, 0);
    EXPECT_EQ(initialisedFlag(dpy), 0);
}

// ---- enumerations ----------------------------------------------------------------------------

TEST(DisplayEnumerations, NullShortAndFullArrays) {
    for (uintptr_t id = 0; id < 5; ++id)
        ASSERT_EQ(eglGetDisplay(nativeId(id)), handle(id + 1));
    EGLint n = -1;
    // The capacity of 2 is ignored when the array is null.
    ASSERT_TRUE(eglGetDisplays(nullptr, 2, &n));
    EXPECT_EQ(n, 5) << "a null array counts them all";

    EGLDisplay out[8];
    for (EGLDisplay &d : out)
        d = handle(0xDEAD);
    ASSERT_TRUE(eglGetDisplays(out, 2, &n));
    // With an array, the count is the number of handles written, not the total. Five displays and
    // room for two give 2, so the total has to be asked for with a null array.
    EXPECT_EQ(n, 2);
    EXPECT_EQ(out[0], handle(5));
    EXPECT_EQ(out[1], handle(4));
    // The marker just past the capacity must survive; a third write would replace it with
    // handle(3).
    EXPECT_EQ(out[2], handle(0xDEAD));

    ASSERT_TRUE(eglGetDisplays(out, 8, &n));
    ASSERT_EQ(n, 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(out[i], handle(5 - i)) << "newest first";
    EXPECT_EQ(out[5], handle(0xDEAD));

    // An array with no room is not the same as a null array: the call succeeds but counts 0
    // instead of 5. A negative capacity is treated like 0 and is not an error.
    for (EGLint capacity : {0, -1}) {
        for (EGLDisplay &d : out)
            d = handle(0xDEAD);
        n = -1;
        ASSERT_TRUE(eglGetDisplays(out, capacity, &n));
        EXPECT_EQ(n, 0);
        EXPECT_EQ(out[0], handle(0xDEAD)) << "the array is not touched";
    }
}

TEST(DisplayEnumerations, InitialisedDisplayWithoutObjects) {
    EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr));
    // One marked array serves both the context and the image call, so the check at the end covers
    // them together.
    void *out[2] = {handle(0xDEAD), handle(0xDEAD)};
    EGLint n = -1;
    EXPECT_TRUE(eglGetSurfaces(dpy, nullptr, 0, &n));
    EXPECT_EQ(n, 0);
    n = -1;
    EXPECT_TRUE(eglGetContexts(dpy, reinterpret_cast<EGLContext *>(out), 2, &n));
    EXPECT_EQ(n, 0);
    n = -1;
    EXPECT_TRUE(eglGetImagesKHR(dpy, reinterpret_cast<EGLImageKHR *>(out), 2, &n));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(out[0], handle(0xDEAD));
}

// ---- argument logs ------------------------------------------------------------------------------

TEST(DisplayLogs, EveryEntryPointLogsItsArgumentsWithTheMaskBit) {
    EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr));
    EGLint n = 0, value = 0;
    (void)value;
    // Order matters: eglTerminate comes last because the enumerations need the display
    // initialised, and each entry is matched by position with its text in kTexts.
    const struct {
        const char *function;
        std::function<void()> call;
    } kCases[] = {
        {"koeglDrvAPI_eglGetDisplay", [] { (void)eglGetDisplay(EGL_DEFAULT_DISPLAY); }},
        {"koeglDrvAPI_eglInitialize", [&] { (void)eglInitialize(dpy, nullptr, nullptr); }},
        {"koeglDrvAPI_eglQueryDisplay", [&] { (void)eglQueryDisplay(dpy, kZeroAttribute, &value); }},
        {"koeglDrvAPI_eglGetDisplays", [&] { (void)eglGetDisplays(nullptr, 3, &n); }},
        {"koeglDrvAPI_eglGetSurfaces", [&] { (void)eglGetSurfaces(dpy, nullptr, 3, &n); }},
        {"koeglDrvAPI_eglGetContexts", [&] { (void)eglGetContexts(dpy, nullptr, 3, &n); }},
        {"koeglDrvAPI_eglGetImagesKHR", [&] { (void)eglGetImagesKHR(dpy, nullptr, 3, &n); }},
        {"koeglDrvAPI_eglTerminate", [&] { (void)eglTerminate(dpy); }},
    };
    char count_word[16];
    // The log shows only the low 32 bits of these pointers, so the expected word is cut the same
    // way: an address of 0x7ffc12345678 becomes "0x12345678". That takes at most 11 characters
    // with the terminator.
    snprintf(count_word, sizeof count_word, "0x%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(&n)));
    char value_word[16];
    snprintf(value_word, sizeof value_word, "0x%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(&value)));
    // Keep this in the order of kCases. The 65534 is kZeroAttribute, 0xFFFE, in decimal.
    const std::string kTexts[] = {
        "(displayID: (nil))",
        "(dpy: 1, major: (nil), minor: (nil))",
        std::string("(dpy: 1, attribute: 65534, value: ") + value_word + ")",
        std::string("(displays: 0x0, maxDisplays: 3, numDisplays: ") + count_word + ")",
        std::string("(dpy: 1, surfaces: 0x0, maxSurfaces: 3, numSurfaces: ") + count_word + ")",
        std::string("(dpy: 1, contexts: 0x0, maxContexts: 3, numContexts: ") + count_word + ")",
        std::string("(dpy: 1, images: 0x0, maxImages: 3, numImages: ") + count_word + ")",
        "(dpy: 1)",
    };
    size_t i = 0;
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.function);
        // Each call runs twice, first with the mask at 0, when it must log nothing at this level,
        // then with bit 0x4 set, when it must log its arguments exactly once.
        g_alogDebugMask = 0;
        vrltest_log_clear();
        c.call();
        EXPECT_EQ(vrltest_log_match(5, "Orvane-EGL", c.function, nullptr), 0u);
        g_alogDebugMask = 0x4;
        c.call();
        EXPECT_EQ(egltest::eglLogCount(5, c.function, kTexts[i].c_str()), 1u) << egltest::logDump();
        g_alogDebugMask = 0;
        ++i;
    }
}

// ---- start-up faults --------------------------------------------------------------------------

TEST(DisplayFaults, GetDisplayOutOfMemoryLeavesNoRecord) {
    egltest::SweepResult sweep = egltest::sweepFaults(
        VRLTEST_OP_BIT(VRLTEST_OP_OS_CALLOC) | VRLTEST_OP_BIT(VRLTEST_OP_OS_MUTEX_CREATE), [](uint32_t) {
            // The armed call fails once; the calls after it succeed.
            EGLDisplay dpy = eglGetDisplay(nativeId(4));
            // Read before any further call, so that it tells whether the fault hit this
            // eglGetDisplay. If it did not, the call must simply have worked.
            bool fired = vrltest_fault_fired();
            if (!fired) {
                EXPECT_EQ(dpy, handle(5));
                return;
            }
            // Saved at once, because the EGL calls below would replace the error.
            EGLint error = eglGetError();
            if (dpy == EGL_NO_DISPLAY) {
                EXPECT_EQ(error, EGL_BAD_ALLOC);
                EGLint n = -1;
                ASSERT_TRUE(eglGetDisplays(nullptr, 0, &n));
                EXPECT_EQ(n, 0) << "no record is left behind";
            } else {
                // The failure was outside the display (the thread record,
                // the state's locks): the display is whole.
                EXPECT_EQ(dpy, handle(5));
            }
            // The next call makes the display.
            EXPECT_EQ(eglGetDisplay(nativeId(4)), handle(5));
            EXPECT_EQ(eglGetError(), EGL_SUCCESS);
        });
    // The sweep's own result has to be checked as well, or a failed or unfinished run could go
    // unnoticed.
    EXPECT_FALSE(sweep.child_failed);
    EXPECT_FALSE(sweep.incomplete);
    // A lower bound, so that the test cannot pass by finding nothing to fail.
    EXPECT_GE(sweep.failure_points, 3u);
}

} // namespace
