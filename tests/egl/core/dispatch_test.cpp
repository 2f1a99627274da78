// The dispatch tables, their selector and the trace layer, on the library's
// own objects (the tables are internal).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "egl_common.h"
#include "egl_profiler.h"
#include "egl_test_log.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace {

// ---- the selector ---------------------------------------------------------------

// A function planted in a slot of the active table: a copy by the selector
// replaces it, so it shows whether a table was copied.
EGLenum plantedQueryApi(void) { return 0x1234; }

// Has to run before each selection under test: once a copy has replaced the planted function,
// copied() would go on reporting true for a selection that did nothing.
void plant() { egl_jumptable_active.eglQueryAPI.store(plantedQueryApi); }
// Looks at one slot and takes it for the whole table, which works because a selection that copies
// at all also rewrites eglQueryAPI.
bool copied() { return egl_jumptable_active.eglQueryAPI.load() != plantedQueryApi; }

// One selection and the state it must leave. pwr_calls is cumulative within a case, so a step that
// makes no power-control call repeats the number of the step before.
struct SelectStep {
    EGLint target;
    bool copies;                    // the active table is rewritten
    uint32_t pwr_calls;             // power-control calls so far
    int32_t pwr_last;               // last power-control value (-1: none yet)
    EGLiFn_eglQueryAPI expect_slot; // what slot 14 holds afterwards (null: unchanged)
};

// A sequence is needed because the outcome of a selection depends on the target stored by the one
// before it.
struct SelectCase {
    const char *name;
    bool profiler_loaded;
    std::vector<SelectStep> steps;
};

// GoogleTest finds this function by the argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const SelectCase &c, std::ostream *os) { *os << c.name; }

class SelectorTest : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectorTest, CopiesAndPowerControl) {
    const SelectCase &c = GetParam();
    int fake_library = 0;
    // The address of a local int stands for a loaded profiler library. The pointer has to be taken
    // out again before the variable goes out of scope.
    if (c.profiler_loaded)
        g_koeglToolsLib.store(&fake_library);
    uint32_t pwr_before = vrltest_pwrctrl_calls();
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const SelectStep &step = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + " target " + std::to_string(step.target));
        plant();
        koeglToolsJumpTableSelectTarget(step.target);
        EXPECT_EQ(copied(), step.copies);
        // A null expectation belongs to a step that copies nothing. The slot then still holds the
        // planted function, which the check of copied() has already shown.
        if (step.expect_slot) {
            EXPECT_EQ(egl_jumptable_active.eglQueryAPI.load(), step.expect_slot);
        }
        // The unsigned difference from the starting count makes the expected numbers independent
        // of earlier calls. The last value has no such base: -1 requires that no power-control
        // call was made before.
        EXPECT_EQ(vrltest_pwrctrl_calls() - pwr_before, step.pwr_calls);
        EXPECT_EQ(vrltest_pwrctrl_last(), step.pwr_last);
        // The target is stored as given, whatever it did.
        EXPECT_EQ(egl_jumptable_target.load(), step.target);
    }
    // The loop uses EXPECT checks, which do not return, so a failed step still gets here and the
    // pointer to the local variable does not outlive it.
    g_koeglToolsLib.store(nullptr);
}

const EGLiFn_eglQueryAPI kDrv = koeglDrvAPI_eglQueryAPI;
const EGLiFn_eglQueryAPI kTrace = koeglTraceAPI_eglQueryAPI;

// Each case starts from the state at load, with target 0 and no power-control call made. In the
// last one, target 1 copies and calls power control with 0, and the empty shim slot receives the
// driver function. Target 2 copies the trace table without a call, so the count stays 1 and the
// last value 0. Target 0 then copies the driver table and makes the second call, with 1. Selecting
// trace therefore leaves the power setting where the previous target put it.
INSTANTIATE_TEST_SUITE_P(
    Sequences, SelectorTest,
    ::testing::Values(SelectCase{"DriverAtLoadIsANoOp", false, {{0, false, 0, -1, nullptr}}},
                      SelectCase{"TraceTwiceCopiesOnce", false, {{2, true, 0, -1, kTrace}, {2, false, 0, -1, nullptr}}},
                      SelectCase{"DriverAfterTraceCopiesAndPowersOn",
                                 false,
                                 {{2, true, 0, -1, kTrace}, {0, true, 1, 1, kDrv}, {0, false, 1, 1, nullptr}}},
                      // 7 behaves as 0 but is stored as 7, so a following 0 copies again.
                      SelectCase{"UnknownTargetActsAsDriver",
                                 false,
                                 {{7, true, 1, 1, kDrv}, {0, true, 2, 1, kDrv}, {7, true, 3, 1, kDrv}}},
                      // A refused shim request still stores 1: a second one does nothing.
                      SelectCase{"ShimWithoutProfilerIsRefusedButStored",
                                 false,
                                 {{1, false, 0, -1, nullptr}, {1, false, 0, -1, nullptr}, {0, true, 1, 1, kDrv}}},
                      SelectCase{"ShimWithProfilerPowersOff",
                                 true,
                                 {{1, true, 1, 0, kDrv}, {2, true, 1, 0, kTrace}, {0, true, 2, 1, kDrv}}}),
    [](const ::testing::TestParamInfo<SelectCase> &info) { return std::string(info.param.name); });

// Returns a number that is no EGL error code, so a result of 0x4242 can only have come from here.
EGLint shimGetError(void) { return 0x4242; }

TEST(Selector, EmptyShimSlotTakesTheDriverFunctionAndTheShimTableStays) {
    int fake_library = 0;
    g_koeglToolsLib.store(&fake_library);
    // The slot has to be filled before the selection. The active table is a copy, so a later store
    // in the shim table would not reach the entry points.
    egl_jumptable_shim.eglGetError.store(shimGetError);
    koeglToolsJumpTableSelectTarget(EGL_JT_TARGET_SHIM);

    EXPECT_EQ(egl_jumptable_active.eglGetError.load(), shimGetError);
    // The same slot once more, this time through the public stub, which shows that the stub reads
    // the active table at the time of the call.
    EXPECT_EQ(eglGetError(), 0x4242);
    // Every other slot is empty in the shim table; none of them is null in
    // the active table.
    for (unsigned slot = 0; slot < EGL_DISPATCH_SLOT_COUNT; ++slot) {
        SCOPED_TRACE(egl_jumptable_names[slot]);
        EXPECT_NE(egliGetJumpTableSlot(&egl_jumptable_active, slot), nullptr);
        // Slot 0 is eglGetError, which was filled above. The other slots have to show the driver
        // function in the active table and still be null in the shim table: gaps are filled in the
        // copy, not in the source.
        if (slot != 0) {
            EXPECT_EQ(egliGetJumpTableSlot(&egl_jumptable_active, slot),
                      egliGetJumpTableSlot(&egl_jumptable_drv, slot));
            EXPECT_EQ(egliGetJumpTableSlot(&egl_jumptable_shim, slot), nullptr);
        }
    }
    // eglSetSwapRectangleANDROID, which the profiler lacks, reaches its driver.
    EXPECT_EQ(eglSetSwapRectangleANDROID(EGL_NO_DISPLAY, EGL_NO_SURFACE, 0, 0, 1, 1), EGL_FALSE);
    // Clears the global before fake_library, whose address it holds, goes out of scope.
    g_koeglToolsLib.store(nullptr);
}

TEST(Tables, DriverAndTraceTablesHoldWhatTheirSlotsName) {
    for (unsigned slot = 0; slot < EGL_DISPATCH_SLOT_COUNT; ++slot) {
        SCOPED_TRACE(egl_jumptable_names[slot]);
        EXPECT_NE(egliGetJumpTableSlot(&egl_jumptable_drv, slot), nullptr);
        // Holds only as long as no selection has been made, since a switch to trace or shim
        // rewrites the active table.
        EXPECT_EQ(egliGetJumpTableSlot(&egl_jumptable_active, slot), egliGetJumpTableSlot(&egl_jumptable_drv, slot))
            << "the active table holds the driver functions from load on";
        EXPECT_EQ(std::string(egl_jumptable_shim_names[slot]),
                  "koeglShimAPI_" + std::string(egl_jumptable_names[slot]));
        EGLiAnyFn trace = egliGetJumpTableSlot(&egl_jumptable_traceAPI, slot);
        // Slots 63 to 65 have no trace wrapper, so the trace table holds the driver function
        // itself there. In the slots below 63 the two tables have to differ. The checks after the
        // loop name the three functions one by one.
        if (slot >= 63) {
            EXPECT_EQ(trace, egliGetJumpTableSlot(&egl_jumptable_drv, slot));
        } else {
            EXPECT_NE(trace, egliGetJumpTableSlot(&egl_jumptable_drv, slot));
        }
    }
    EXPECT_EQ(egliGetJumpTableSlot(&egl_jumptable_traceAPI, 63),
              reinterpret_cast<EGLiAnyFn>(koeglDrvAPI_eglImageAcquireInternal));
    EXPECT_EQ(egliGetJumpTableSlot(&egl_jumptable_traceAPI, 64),
              reinterpret_cast<EGLiAnyFn>(koeglDrvAPI_eglImageReleaseInternal));
    EXPECT_EQ(egliGetJumpTableSlot(&egl_jumptable_traceAPI, 65),
              reinterpret_cast<EGLiAnyFn>(koeglDrvAPI_eglSetDamageRegionKHR));
    EXPECT_EQ(std::string(egl_jumptable_names[52]), "eglGetSyncObjFromEglSyncVRNX");
    // The slot count is one past the last valid index, and the accessor has to answer null instead
    // of reading beyond the table.
    EXPECT_EQ(egliGetJumpTableSlot(&egl_jumptable_drv, EGL_DISPATCH_SLOT_COUNT), nullptr);
}

// ---- entry points pass their arguments untouched ----------------------------------

struct Seen {
    // The arguments other than the timeout, in call order, widened to pointer size so that handles
    // and integers can be compared in one vector.
    std::vector<uintptr_t> args;
    EGLTimeKHR timeout = 0;
    // Counts on from one recorded call to the next, while the other fields describe the latest
    // call alone.
    int calls = 0;
};
// Global because the recording functions must have the exact signatures of the table slots, which
// leaves no parameter for a context.
Seen g_seen;

EGLint recordClientWait(EGLDisplay dpy, EGLSyncKHR sync, EGLint flags, EGLTimeKHR timeout) {
    // The new record is built completely before it is assigned, so g_seen.calls still reads the
    // old count. A negative flags value is sign-extended here, and the expected value in the test
    // is converted the same way.
    g_seen = Seen{{reinterpret_cast<uintptr_t>(dpy), reinterpret_cast<uintptr_t>(sync), static_cast<uintptr_t>(flags)},
                  timeout,
                  g_seen.calls + 1};
    return EGL_CONDITION_SATISFIED_KHR;
}

EGLBoolean recordPostSubBuffer(EGLDisplay dpy, EGLSurface surface, EGLint x, EGLint y, EGLint w, EGLint h) {
    g_seen = Seen{{reinterpret_cast<uintptr_t>(dpy), reinterpret_cast<uintptr_t>(surface), static_cast<uintptr_t>(x),
                   static_cast<uintptr_t>(y), static_cast<uintptr_t>(w), static_cast<uintptr_t>(h)},
                  0,
                  g_seen.calls + 1};
    return EGL_TRUE;
}

void recordReleaseInternal(EGLDisplay dpy, EGLImageKHR image) {
    g_seen = Seen{{reinterpret_cast<uintptr_t>(dpy), reinterpret_cast<uintptr_t>(image)}, 0, g_seen.calls + 1};
}

// Planted to show that it is not reached: the count is all it leaves behind, and the test expects
// that to stay 0.
EGLBoolean recordInitialize(EGLDisplay, EGLint *, EGLint *) {
    ++g_seen.calls;
    return EGL_TRUE;
}

EGLBoolean recordTerminate(EGLDisplay) {
    ++g_seen.calls;
    return EGL_TRUE;
}

TEST(EntryPoints, PassEveryArgumentWhole) {
    egl_jumptable_active.eglClientWaitSyncKHR.store(recordClientWait);
    egl_jumptable_active.eglPostSubBufferNV.store(recordPostSubBuffer);
    egl_jumptable_active.eglImageReleaseInternal.store(recordReleaseInternal);

    // A display in every bit of its word: above 32 bits with 64-bit
    // pointers, the top bit with 32-bit ones.
    const uintptr_t wide = orvtest::kWidePointers ? orvtest::wideWord(0x100000001) : 0x80000001u;
    EGLDisplay dpy = reinterpret_cast<EGLDisplay>(wide);
    EXPECT_EQ(eglClientWaitSyncKHR(dpy, reinterpret_cast<EGLSyncKHR>(uintptr_t{7}), -3, EGL_FOREVER_KHR),
              EGL_CONDITION_SATISFIED_KHR);
    EXPECT_EQ(g_seen.args, (std::vector<uintptr_t>{wide, 7, static_cast<uintptr_t>(-3)}));
    EXPECT_EQ(g_seen.timeout, EGL_FOREVER_KHR);

    EXPECT_EQ(eglPostSubBufferNV(dpy, reinterpret_cast<EGLSurface>(uintptr_t{9}), 1, -2, 3, 4), EGL_TRUE);
    EXPECT_EQ(g_seen.args, (std::vector<uintptr_t>{wide, 9, 1, static_cast<uintptr_t>(-2), 3, 4}));

    eglImageReleaseInternal(dpy, reinterpret_cast<EGLImageKHR>(uintptr_t{5}));
    EXPECT_EQ(g_seen.args, (std::vector<uintptr_t>{wide, 5}));
    EXPECT_EQ(g_seen.calls, 3);
}

TEST(EntryPoints, InitializeAndTerminateBypassEveryTable) {
    // Slots 2 and 3 are filled in every table...
    EXPECT_EQ(egl_jumptable_drv.eglInitialize.load(), koeglDrvAPI_eglInitialize);
    EXPECT_EQ(egl_jumptable_traceAPI.eglInitialize.load(), koeglTraceAPI_eglInitialize);
    EXPECT_EQ(egl_jumptable_traceAPI.eglTerminate.load(), koeglTraceAPI_eglTerminate);
    // ...but the entry points never read them.
    egl_jumptable_active.eglInitialize.store(recordInitialize);
    egl_jumptable_active.eglTerminate.store(recordTerminate);
    // Starts the count at 0, so that any call arriving at the planted functions shows in the check
    // below.
    g_seen = Seen{};
    eglInitialize(reinterpret_cast<EGLDisplay>(uintptr_t{1}), nullptr, nullptr);
    eglTerminate(reinterpret_cast<EGLDisplay>(uintptr_t{1}));
    EXPECT_EQ(g_seen.calls, 0);
    // eglInitialize reached its driver function: the start-up ran.
    EXPECT_EQ(g_state.initialised.load(), 1);
}

// ---- the trace layer ----------------------------------------------------------------

class TraceTest : public ::testing::Test {
protected:
    // The flags are left to each test. The log is cleared before the trace table is selected, so
    // the lines a test finds come from its own calls.
    void SetUp() override {
        vrltest_trace_enable(1);
        vrltest_trace_clear();
        koeglToolsJumpTableSelectTarget(EGL_JT_TARGET_TRACE);
    }
    // Switches the log off but leaves the trace table selected.
    void TearDown() override { vrltest_trace_enable(0); }
};

TEST_F(TraceTest, FlagBitsSwitchEachLine) {
    struct Case {
        uint32_t flags;
        std::vector<std::string> lines;
    };
    // 0x10 stands for the entry line and 0x20 for the exit line, each without regard to the other.
    // 0xFFFFFFCF sets every bit except these two and still has to give no line, so no other bit
    // switches tracing on.
    const Case cases[] = {
        {0x00, {}},
        {0x10, {"Enter: eglGpuPerfHintVRNX"}},
        {0x20, {"Exit: eglGpuPerfHintVRNX"}},
        {0x30, {"Enter: eglGpuPerfHintVRNX", "Exit: eglGpuPerfHintVRNX"}},
        {0xFFFFFFCF, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        vrltest_trace_clear();
        vrltest_trace_set_flags(c.flags);
        // The result stays EGL_FALSE for every flag value: tracing changes what is written, not
        // what the call returns.
        EXPECT_EQ(eglGpuPerfHintVRNX(EGL_NO_DISPLAY, EGL_NO_CONTEXT, nullptr), EGL_FALSE);
        EXPECT_EQ(egltest::traceLines(), c.lines);
    }
}

// The flags are read again for the "Exit: " line: a change made while the
// call runs (here by the trace log itself, right after the "Enter: " line)
// shows on that call's exit line.
TEST_F(TraceTest, AFlagChangeDuringTheCallShowsAtItsExitLine) {
    struct Case {
        uint32_t before, after_enter;
        std::vector<std::string> lines;
    };
    // In the first case 0x10 allows the entry line, then 0x20 allows the exit line. Had the flags
    // been read once for both, the exit line would be missing. In the other two cases the exit bit
    // is gone by the time the driver function returns, so the entry line stands alone.
    const Case cases[] = {
        {0x10, 0x20, {"Enter: eglQueryAPI", "Exit: eglQueryAPI"}},
        {0x30, 0x00, {"Enter: eglQueryAPI"}},
        {0x30, 0x10, {"Enter: eglQueryAPI"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.before << " then " << c.after_enter);
        vrltest_trace_clear();
        vrltest_trace_set_flags(c.before);
        // Arms the change for the moment the entry line is logged. It comes after the plain set,
        // which gives the value the wrapper sees on entry.
        vrltest_trace_set_flags_after("Enter: eglQueryAPI", c.after_enter);
        EXPECT_EQ(eglQueryAPI(), static_cast<EGLenum>(EGL_OPENGL_ES_API));
        // Confirms that the armed change took place; without it the expected lines would prove
        // nothing about the second read.
        EXPECT_EQ(os_log_get_flags(), c.after_enter);
        EXPECT_EQ(egltest::traceLines(), c.lines);
    }
}

TEST_F(TraceTest, UntracedSlotsAndDirectEntriesWriteNothing) {
    // Both lines are allowed, so the silence of the next five calls is due to the way they are
    // dispatched. The first three are slots 63 to 65, where the trace table holds driver
    // functions, and the last two do not go through a table.
    vrltest_trace_set_flags(0x30);
    eglImageAcquireInternal(EGL_NO_DISPLAY, EGL_NO_IMAGE_KHR, nullptr);
    eglImageReleaseInternal(EGL_NO_DISPLAY, EGL_NO_IMAGE_KHR);
    eglSetDamageRegionKHR(EGL_NO_DISPLAY, EGL_NO_SURFACE, nullptr, 0);
    eglInitialize(EGL_NO_DISPLAY, nullptr, nullptr);
    eglTerminate(EGL_NO_DISPLAY);
    EXPECT_TRUE(egltest::traceLines().empty());

    // The longest line fits its 60-byte buffer whole; a void call is wrapped too.
    eglCreatePbufferFromClientBuffer(EGL_NO_DISPLAY, 0, nullptr, nullptr, nullptr);
    eglSetBlobCacheFuncsANDROID(EGL_NO_DISPLAY, nullptr, nullptr);
    // "Enter: " has 7 characters and the longer name 32, which makes 39 and leaves room for the
    // terminator in the 60 bytes.
    EXPECT_EQ(
        egltest::traceLines(),
        (std::vector<std::string>{"Enter: eglCreatePbufferFromClientBuffer", "Exit: eglCreatePbufferFromClientBuffer",
                                  "Enter: eglSetBlobCacheFuncsANDROID", "Exit: eglSetBlobCacheFuncsANDROID"}));
}

TEST_F(TraceTest, WrapperReturnsTheDriverResult) {
    vrltest_trace_set_flags(0x30);
    // Sets a known error first, so that the value coming back through the wrapper is clearly the
    // driver's and not a default.
    eglSetErrorInternal(EGL_BAD_MATCH, 0, "test", __LINE__);
    EXPECT_EQ(eglGetError(), EGL_BAD_MATCH);
    EXPECT_EQ(eglQueryAPI(), static_cast<EGLenum>(EGL_OPENGL_ES_API));
    // Two traced calls give two lines each. Setting the error adds none.
    EXPECT_EQ(egltest::traceLines().size(), 4u);
}

// ---- the unsupported vendor entry points and the utilities ------------------------------

TEST(Unsupported, ReturnZeroAndLeaveThePreviousError) {
    EGLint attribs[] = {EGL_NONE};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Plants an error that differs from success, so that a function which records anything at
        // all, even EGL_SUCCESS, is noticed.
        eglSetErrorInternal(EGL_BAD_SURFACE, 0, "test", __LINE__);
        // Comes after the error is set, so that a line written by that call is not counted against
        // the function under test.
        vrltest_log_clear();
        switch (i) {
        case 0:
            EXPECT_EQ(eglGetColorBufferHALVORN(), nullptr);
            break;
        case 1:
            EXPECT_EQ(eglCreateCommandListSurface(reinterpret_cast<EGLDisplay>(uintptr_t{1}), nullptr, attribs),
                      EGL_NO_SURFACE);
            break;
        case 2:
            EXPECT_EQ(eglDrawCLSurface(reinterpret_cast<EGLDisplay>(uintptr_t{1}),
                                       reinterpret_cast<EGLSurface>(uintptr_t{2})),
                      EGL_FALSE);
            break;
        default:
            EXPECT_EQ(eglReleaseSurfaceRef(reinterpret_cast<EGLDisplay>(uintptr_t{1}),
                                           reinterpret_cast<EGLSurface>(uintptr_t{2})),
                      EGL_FALSE);
            break;
        }
        EXPECT_EQ(vrltest_log_count(), 0u);
        // The first read returns the planted error and resets it, which the second read confirms.
        // The usual opening of a driver function records EGL_SUCCESS, so these functions cannot
        // have gone through it.
        EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    }
}

TEST(Utilities, AllocFreeReallocAndTheEmptyHook) {
    eglFree(nullptr);
    void *p = eglAlloc(16);
    ASSERT_NE(p, nullptr);
    // The block may move when it grows. The old pointer must not be used afterwards, which is why
    // the result replaces p.
    p = eglRealloc(p, 4096);
    ASSERT_NE(p, nullptr);
    eglFree(p);
    // One function under six names.
    EXPECT_EQ(reinterpret_cast<void (*)()>(&eglICacheFlush), reinterpret_cast<void (*)()>(&egliFreeLibrary));
    EXPECT_EQ(reinterpret_cast<void (*)()>(&egliQueueDrawBuffer),
              reinterpret_cast<void (*)()>(&egliTerminateBufferQueue));
    // With an empty body the arguments have no effect; the calls only have to return.
    egliFreeLibrary(nullptr);
    egliInitBufferQueue(1, 2, 3);
}

} // namespace
