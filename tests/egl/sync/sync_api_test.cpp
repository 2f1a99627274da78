// Syncs as applications see them, through the built library with the
// Android sub-driver, the OpenGL ES libraries and the OpenCL stand-in of the
// root: handles, the attribute lists of each type, waits and their
// time-outs on the simulated GPU held back, the server wait holding back
// the GPU work that follows it, native fences and their fds, the
// hand-out of the kernel object, syncs through a second display whose
// context has the same handle, the status poll under the trace table, the
// argument and result logs, and the fault sweep of creation.
#include "sync_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "egl_test_log.h"
#include "fault_sweep.h"
#include "platform/os.h"
#include "support/test_support.h"

namespace synctest {
namespace {

using egltest::logDump;

constexpr EGLTimeKHR kMs = 1000000; // one millisecond in nanoseconds

bool isOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

// Whether a fence fd is signalled now.
bool signalled(int fd) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

using EglSync = SyncTest;

// ---- handles -------------------------------------------------------------------------------------

// The first sync is 1; a creation that fails after it took its id (the GL
// fence cannot be made) consumes that id.
TEST_F(EglSync, HandlesCountFromOneAndAFailedCreationConsumesItsId) {
    EXPECT_EQ(value(fence()), 1u);
    vrltest_fail_nth(VRLTEST_OP_SYNCOBJ_CREATE, 1);
    EXPECT_EQ(eglCreateSyncKHR(dpy_, EGL_SYNC_FENCE_KHR, nullptr), EGL_NO_SYNC_KHR);
    EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
    EXPECT_EQ(value(fence()), 3u);
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
}

// Without a current context every type is refused before an id is taken.
TEST_F(EglSync, WithoutACurrentContextEveryTypeIsABadMatchAndTakesNoId) {
    TestEvents events;
    const EGLint cl[] = {EGL_CL_EVENT_HANDLE_KHR, static_cast<EGLint>(value(events.complete())), EGL_NONE};
    ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    struct Case {
        EGLenum type;
        const EGLint *list;
    } cases[] = {{EGL_SYNC_FENCE_KHR, nullptr},
                 {EGL_SYNC_CL_EVENT_KHR, cl},
                 {EGL_SYNC_NATIVE_FENCE_ANDROID, nullptr},
                 {EGL_SYNC_REUSABLE_KHR, nullptr}};
    for (const Case &c : cases) {
        EXPECT_EQ(eglCreateSyncKHR(dpy_, c.type, c.list), EGL_NO_SYNC_KHR) << std::hex << c.type;
        EXPECT_EQ(eglGetError(), EGL_BAD_MATCH) << std::hex << c.type;
    }
    const EGLAttribKHR cl64[] = {EGL_CL_EVENT_HANDLE_KHR, static_cast<EGLAttribKHR>(value(events.complete())),
                                 EGL_NONE};
    EXPECT_EQ(eglCreateSync64KHR(dpy_, EGL_SYNC_CL_EVENT_KHR, cl64), EGL_NO_SYNC_KHR);
    EXPECT_EQ(eglGetError(), EGL_BAD_MATCH);
    ASSERT_TRUE(eglMakeCurrent(dpy_, surface_, surface_, context_));
    EXPECT_EQ(value(fence()), 1u);
}

// ---- the lists of each type --------------------------------------------------------------------------

// Fence lists must be empty, OpenCL lists must name an event (the last of
// several), and the sub-driver decides every other type: it takes native
// fences, with or without an fd, and refuses the rest.
TEST_F(EglSync, TheListsOfEachType) {
    TestEvents events;
    TestFence fd_fence;
    const EGLint known = static_cast<EGLint>(value(events.complete()));
    const EGLint gone = static_cast<EGLint>(value(events.released()));
    const EGLint fd = fd_fence.fd;
    struct Case {
        const char *name;
        EGLenum type;
        std::vector<EGLint> list; // empty: a null list
        EGLint error;
        EGLint condition;
    } cases[] = {
        {"fence, null list", EGL_SYNC_FENCE_KHR, {}, EGL_SUCCESS, EGL_SYNC_PRIOR_COMMANDS_COMPLETE_KHR},
        {"fence, empty list", EGL_SYNC_FENCE_KHR, {EGL_NONE}, EGL_SUCCESS, EGL_SYNC_PRIOR_COMMANDS_COMPLETE_KHR},
        {"fence with an attribute", EGL_SYNC_FENCE_KHR, {EGL_CL_EVENT_HANDLE_KHR, known, EGL_NONE},
         EGL_BAD_ATTRIBUTE, 0},
        {"OpenCL, null list", EGL_SYNC_CL_EVENT_KHR, {}, EGL_BAD_ATTRIBUTE, 0},
        {"OpenCL, empty list", EGL_SYNC_CL_EVENT_KHR, {EGL_NONE}, EGL_BAD_ATTRIBUTE, 0},
        {"OpenCL without an event", EGL_SYNC_CL_EVENT_KHR, {EGL_SYNC_NATIVE_FENCE_FD_ANDROID, 3, EGL_NONE},
         EGL_BAD_ATTRIBUTE, 0},
        {"OpenCL, event 0", EGL_SYNC_CL_EVENT_KHR, {EGL_CL_EVENT_HANDLE_KHR, 0, EGL_NONE}, EGL_BAD_ATTRIBUTE, 0},
        {"OpenCL, unknown event", EGL_SYNC_CL_EVENT_KHR, {EGL_CL_EVENT_HANDLE_KHR, gone, EGL_NONE},
         EGL_BAD_ATTRIBUTE, 0},
        {"OpenCL, the second event of two", EGL_SYNC_CL_EVENT_KHR,
         {EGL_CL_EVENT_HANDLE_KHR, gone, EGL_WIDTH, 4, EGL_CL_EVENT_HANDLE_KHR, known, EGL_NONE}, EGL_SUCCESS,
         EGL_SYNC_CL_EVENT_COMPLETE_KHR},
        {"OpenCL, the second event of two, unknown", EGL_SYNC_CL_EVENT_KHR,
         {EGL_CL_EVENT_HANDLE_KHR, known, EGL_CL_EVENT_HANDLE_KHR, gone, EGL_NONE}, EGL_BAD_ATTRIBUTE, 0},
        {"native fence, null list", EGL_SYNC_NATIVE_FENCE_ANDROID, {}, EGL_SUCCESS,
         EGL_SYNC_PRIOR_COMMANDS_COMPLETE_KHR},
        {"native fence, no fd", EGL_SYNC_NATIVE_FENCE_ANDROID,
         {EGL_SYNC_NATIVE_FENCE_FD_ANDROID, EGL_NO_NATIVE_FENCE_FD_ANDROID, EGL_NONE}, EGL_SUCCESS,
         EGL_SYNC_PRIOR_COMMANDS_COMPLETE_KHR},
        {"native fence, two fds", EGL_SYNC_NATIVE_FENCE_ANDROID,
         {EGL_SYNC_NATIVE_FENCE_FD_ANDROID, fd, EGL_SYNC_NATIVE_FENCE_FD_ANDROID, fd, EGL_NONE}, EGL_BAD_ATTRIBUTE,
         0},
        {"native fence, another attribute", EGL_SYNC_NATIVE_FENCE_ANDROID, {EGL_WIDTH, 1, EGL_NONE},
         EGL_BAD_ATTRIBUTE, 0},
        {"native fence, an fd", EGL_SYNC_NATIVE_FENCE_ANDROID, {EGL_SYNC_NATIVE_FENCE_FD_ANDROID, fd, EGL_NONE},
         EGL_SUCCESS, EGL_SYNC_NATIVE_FENCE_SIGNALED_ANDROID},
        {"reusable", EGL_SYNC_REUSABLE_KHR, {}, EGL_BAD_ATTRIBUTE, 0},
        {"type 0", 0, {EGL_NONE}, EGL_BAD_ATTRIBUTE, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EGLSyncKHR sync = eglCreateSyncKHR(dpy_, c.type, c.list.empty() ? nullptr : c.list.data());
        EXPECT_EQ(eglGetError(), c.error) << logDump();
        if (c.error != EGL_SUCCESS) {
            EXPECT_EQ(sync, EGL_NO_SYNC_KHR);
            continue;
        }
        ASSERT_NE(sync, EGL_NO_SYNC_KHR);
        EXPECT_EQ(attrib(sync, EGL_SYNC_TYPE_KHR), static_cast<EGLint>(c.type));
        EXPECT_EQ(attrib(sync, EGL_SYNC_CONDITION_KHR), c.condition);
        EXPECT_TRUE(eglDestroySyncKHR(dpy_, sync));
    }
    EXPECT_FALSE(isOpen(fd)) << "the native-fence sync owned the fd";
}

// The 64-bit lists are for OpenCL events alone.
TEST_F(EglSync, The64BitListsAreForOpenCLEventsAlone) {
    TestEvents events;
    vrltest_gpu_set_manual(1);
    const auto pending = static_cast<EGLAttribKHR>(value(events.pending()));
    const auto gone = static_cast<EGLAttribKHR>(value(events.released()));
    const EGLAttribKHR list[] = {EGL_CL_EVENT_HANDLE_KHR, gone, EGL_CL_EVENT_HANDLE_KHR, pending, EGL_NONE};
    const EGLAttribKHR empty[] = {EGL_NONE};
    // A value beyond 32 bits (with 64-bit pointers) is the event as given,
    // not its low half.
    const EGLAttribKHR wide[] = {EGL_CL_EVENT_HANDLE_KHR,
                                 static_cast<EGLAttribKHR>(orvtest::wideWord(0x100000000) | uintptr_t(pending)),
                                 EGL_NONE};
    EXPECT_EQ(eglCreateSync64KHR(dpy_, EGL_SYNC_FENCE_KHR, list), EGL_NO_SYNC_KHR);
    EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
    EXPECT_EQ(eglCreateSync64KHR(dpy_, EGL_SYNC_CL_EVENT_KHR, nullptr), EGL_NO_SYNC_KHR);
    EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
    EXPECT_EQ(eglCreateSync64KHR(dpy_, EGL_SYNC_CL_EVENT_KHR, empty), EGL_NO_SYNC_KHR);
    EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
    if (orvtest::kWidePointers) {
        EXPECT_EQ(eglCreateSync64KHR(dpy_, EGL_SYNC_CL_EVENT_KHR, wide), EGL_NO_SYNC_KHR);
        EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
    }
    EGLSyncKHR sync = eglCreateSync64KHR(dpy_, EGL_SYNC_CL_EVENT_KHR, list);
    ASSERT_NE(sync, EGL_NO_SYNC_KHR) << logDump();
    EXPECT_EQ(attrib(sync, EGL_SYNC_TYPE_KHR), EGL_SYNC_CL_EVENT_KHR);
    EXPECT_EQ(attrib(sync, EGL_SYNC_CONDITION_KHR), EGL_SYNC_CL_EVENT_COMPLETE_KHR);
    // The sync signals with the event's timestamp.
    EXPECT_EQ(attrib(sync, EGL_SYNC_STATUS_KHR), EGL_UNSIGNALED_KHR);
    EXPECT_EQ(vrltest_gpu_step(1), 1u);
    EXPECT_EQ(attrib(sync, EGL_SYNC_STATUS_KHR), EGL_SIGNALED_KHR);
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, sync));
}

// ---- client waits ------------------------------------------------------------------------------------

// On a fence behind work the GPU has not run: polls and short time-outs
// expire and leave the status; once the GPU ran it, the wait is satisfied
// and the status signalled for good.
TEST_F(EglSync, TimeOutsOnAFenceTheGpuHasNotReached) {
    EGLSyncKHR sync = pendingFence();
    for (EGLTimeKHR timeout : {EGLTimeKHR{0}, EGLTimeKHR{999999}, 20 * kMs}) {
        EXPECT_EQ(eglClientWaitSyncKHR(dpy_, sync, 0, timeout), EGL_TIMEOUT_EXPIRED_KHR) << timeout;
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    }
    EXPECT_EQ(attrib(sync, EGL_SYNC_STATUS_KHR), EGL_UNSIGNALED_KHR);
    EXPECT_EQ(vrltest_gpu_step(1), 1u);
    EXPECT_EQ(eglClientWaitSyncKHR(dpy_, sync, 0, 0), EGL_CONDITION_SATISFIED_KHR);
    EXPECT_EQ(attrib(sync, EGL_SYNC_STATUS_KHR), EGL_SIGNALED_KHR);
    EXPECT_EQ(eglClientWaitSyncKHR(dpy_, sync, EGL_SYNC_FLUSH_COMMANDS_BIT_KHR, EGL_FOREVER_KHR),
              EGL_CONDITION_SATISFIED_KHR);
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, sync));
}

// A kernel wait that fails other than by its time-out (the event's context
// hung) is EGL_BAD_PARAMETER and leaves the status for a later wait.
TEST_F(EglSync, AWaitOnAHungContextFails) {
    TestEvents events;
    vrltest_gpu_set_manual(1);
    const EGLint list[] = {EGL_CL_EVENT_HANDLE_KHR, static_cast<EGLint>(value(events.pending())), EGL_NONE};
    EGLSyncKHR sync = eglCreateSyncKHR(dpy_, EGL_SYNC_CL_EVENT_KHR, list);
    ASSERT_NE(sync, EGL_NO_SYNC_KHR) << logDump();
    vrltest_gpu_inject_hang(events.kernelContext());
    vrltest_log_clear();
    EXPECT_EQ(eglClientWaitSyncKHR(dpy_, sync, 0, EGL_FOREVER_KHR), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    const std::string line = "sync " + std::to_string(value(sync)) + " returned bad VRL error " +
                             std::to_string(VRL_ERR_HANG);
    EXPECT_EQ(egltest::eglLogCount(2, "koeglDrvAPI_eglClientWaitSyncKHR", line.c_str()), 1u) << logDump();
    EXPECT_EQ(attrib(sync, EGL_SYNC_STATUS_KHR), EGL_UNSIGNALED_KHR);
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, sync));
}

// The errors of the client wait, in their order.
TEST_F(EglSync, TheErrorsOfTheClientWait) {
    EGLSyncKHR sync = fence();
    EGLDisplay unknown = handle<EGLDisplay>(0x4242);
    EGLDisplay uninitialised = eglGetDisplay(handle<EGLNativeDisplayType>(5));
    struct Case {
        EGLDisplay dpy;
        EGLSyncKHR sync;
        EGLint flags;
        EGLint error;
    };
    std::vector<Case> cases = {
        {unknown, sync, 2, EGL_BAD_DISPLAY},
        {uninitialised, sync, 2, EGL_NOT_INITIALIZED},
        {dpy_, sync, 2, EGL_BAD_PARAMETER},
        {dpy_, sync, ~EGL_SYNC_FLUSH_COMMANDS_BIT_KHR, EGL_BAD_PARAMETER},
        {dpy_, handle<EGLSyncKHR>(99), 0, EGL_BAD_PARAMETER},
    };
    if (orvtest::kWidePointers)
        cases.push_back({dpy_, handle<EGLSyncKHR>(value(sync) + orvtest::wideWord(0x100000000)), 0, EGL_BAD_PARAMETER});
    for (const Case &c : cases) {
        EXPECT_EQ(eglClientWaitSyncKHR(c.dpy, c.sync, c.flags, 0), EGL_FALSE);
        EXPECT_EQ(eglGetError(), c.error);
    }
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, sync));
    EXPECT_EQ(eglClientWaitSyncKHR(dpy_, sync, 0, 0), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
}

// The argument line of every call, and the result line of the calls that
// got as far as the wait.
TEST_F(EglSync, TheClientWaitLogsItsArgumentsAndItsResult) {
    EGLSyncKHR sync = fence();
    g_alogDebugMask |= 0x4;
    vrltest_log_clear();
    EXPECT_EQ(eglClientWaitSyncKHR(dpy_, sync, 1, 5 * kMs), EGL_CONDITION_SATISFIED_KHR);
    EXPECT_EQ(eglClientWaitSyncKHR(dpy_, sync, 2, 0), EGL_FALSE);
    g_alogDebugMask &= ~0x4u;
    const char *fn = "koeglDrvAPI_eglClientWaitSyncKHR";
    EXPECT_EQ(egltest::eglLogCount(5, fn, "(dpy: 1, syncid: 1, flags: 0x1, timeout: 5000000 nsec)"), 1u)
        << logDump();
    EXPECT_EQ(egltest::eglLogCount(5, fn, "(dpy: 1, syncid: 1, flags: 0x2, timeout: 0 nsec)"), 1u);
    EXPECT_EQ(egltest::eglLogCount(5, fn, "<result: 30f6>"), 1u);
    EXPECT_EQ(egltest::eglLogCount(5, fn, nullptr), 3u);
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, sync));
}

// ---- the status query and the other queries ------------------------------------------------------------

TEST_F(EglSync, TheErrorsOfTheQuery) {
    EGLSyncKHR sync = fence();
    EGLint v = -77;
    EXPECT_FALSE(eglGetSyncAttribKHR(handle<EGLDisplay>(0x4242), sync, EGL_SYNC_TYPE_KHR, &v));
    EXPECT_EQ(eglGetError(), EGL_BAD_DISPLAY);
    EXPECT_FALSE(eglGetSyncAttribKHR(dpy_, handle<EGLSyncKHR>(7), EGL_SYNC_TYPE_KHR, &v));
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    EXPECT_FALSE(eglGetSyncAttribKHR(dpy_, sync, EGL_SYNC_TYPE_KHR, nullptr));
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    EXPECT_FALSE(eglGetSyncAttribKHR(dpy_, sync, EGL_WIDTH, &v));
    EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
    EXPECT_EQ(v, -77);
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, sync));
}

// The status query polls through the exported client wait: with the trace
// table active the poll is its own pair of lines inside the query's, and
// the creation's two questions for the current context show too.
TEST_F(EglSync, TheStatusPollShowsUnderTheTraceTable) {
    vrltest_gpu_set_manual(1);
    clear();
    vrltest_trace_enable(1);
    vrltest_trace_set_flags(0x30);
    koeglToolsJumpTableSelectTarget(EGL_JT_TARGET_TRACE);
    vrltest_trace_clear();
    EGLSyncKHR sync = eglCreateSyncKHR(dpy_, EGL_SYNC_FENCE_KHR, nullptr);
    const std::vector<std::string> creation = egltest::traceLines();
    vrltest_trace_clear();
    EGLint status = 0;
    const EGLBoolean queried = eglGetSyncAttribKHR(dpy_, sync, EGL_SYNC_STATUS_KHR, &status);
    const std::vector<std::string> query = egltest::traceLines();
    vrltest_trace_clear();
    EGLint type = 0;
    (void)eglGetSyncAttribKHR(dpy_, sync, EGL_SYNC_TYPE_KHR, &type);
    const std::vector<std::string> type_query = egltest::traceLines();
    koeglToolsJumpTableSelectTarget(EGL_JT_TARGET_DRIVER);
    vrltest_trace_enable(0);
    ASSERT_NE(sync, EGL_NO_SYNC_KHR);
    EXPECT_EQ(creation, (std::vector<std::string>{"Enter: eglCreateSyncKHR", "Enter: eglGetCurrentContext",
                                                  "Exit: eglGetCurrentContext", "Enter: eglGetCurrentContext",
                                                  "Exit: eglGetCurrentContext", "Exit: eglCreateSyncKHR"}));
    EXPECT_TRUE(queried);
    EXPECT_EQ(status, EGL_UNSIGNALED_KHR);
    EXPECT_EQ(query, (std::vector<std::string>{"Enter: eglGetSyncAttribKHR", "Enter: eglClientWaitSyncKHR",
                                               "Exit: eglClientWaitSyncKHR", "Exit: eglGetSyncAttribKHR"}));
    EXPECT_EQ(type_query, (std::vector<std::string>{"Enter: eglGetSyncAttribKHR", "Exit: eglGetSyncAttribKHR"}));
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, sync));
}

// ---- destruction -------------------------------------------------------------------------------------

TEST_F(EglSync, ADestroyedSyncIsUnknownEverywhere) {
    EGLSyncKHR sync = fence();
    EGLDisplay uninitialised = eglGetDisplay(handle<EGLNativeDisplayType>(5));
    // Through a display that is not initialised nothing happens to it.
    EXPECT_FALSE(eglDestroySyncKHR(uninitialised, sync));
    EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
    EXPECT_EQ(attrib(sync, EGL_SYNC_TYPE_KHR), EGL_SYNC_FENCE_KHR);
    EXPECT_FALSE(eglDestroySyncKHR(dpy_, handle<EGLSyncKHR>(8)));
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, sync));
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EXPECT_FALSE(eglDestroySyncKHR(dpy_, sync));
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    EGLint v = 0;
    EXPECT_FALSE(eglGetSyncAttribKHR(dpy_, sync, EGL_SYNC_TYPE_KHR, &v));
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    EXPECT_FALSE(eglWaitSyncKHR(dpy_, sync, 0));
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    EXPECT_EQ(eglDupNativeFenceFDANDROID(dpy_, sync), EGL_NO_NATIVE_FENCE_FD_ANDROID);
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    vrl_syncobj_t *object = nullptr;
    EXPECT_EQ(eglGetSyncObjFromEglSyncVRNX(dpy_, sync, &object), EGL_BAD_PARAMETER);
}

// A sync outlives its display's termination: its context stays until the
// sync goes, and the sync is destroyed once the display is initialised
// again.
TEST_F(EglSync, ASyncOutlivesTheTerminationOfItsDisplay) {
    EGLSyncKHR sync = fence();
    ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    ASSERT_TRUE(eglTerminate(dpy_));
    EXPECT_FALSE(eglDestroySyncKHR(dpy_, sync));
    EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
    ASSERT_TRUE(eglInitialize(dpy_, nullptr, nullptr));
    EGLint contexts = -1;
    ASSERT_TRUE(eglGetContexts(dpy_, nullptr, 0, &contexts));
    EXPECT_EQ(contexts, 1) << "the sync holds its destroyed context";
    EXPECT_EQ(eglClientWaitSyncKHR(dpy_, sync, 0, EGL_FOREVER_KHR), EGL_CONDITION_SATISFIED_KHR);
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, sync));
    ASSERT_TRUE(eglGetContexts(dpy_, nullptr, 0, &contexts));
    EXPECT_EQ(contexts, 0);
}

// The state is not torn down while a sync lives, even with every display
// terminated and every thread released: the sync's context still needs its
// GL library's table and the devices. The last sync gone, the next
// release tears it down.
TEST_F(EglSync, ASyncHoldsTheStateUpPastTheLastDisplayAndThread) {
    EGLSyncKHR sync = fence();
    ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    ASSERT_TRUE(eglTerminate(dpy_));
    ASSERT_TRUE(eglReleaseThread());
    EXPECT_GT(vrltest_devices_open(), 0u);
    ASSERT_TRUE(eglInitialize(dpy_, nullptr, nullptr));
    // The destroyed context is bound again and let go: its GL library is
    // still at hand for both.
    EGLSurface surface = makePbuffer(dpy_);
    ASSERT_TRUE(eglMakeCurrent(dpy_, surface, surface, context_)) << std::hex << eglGetError();
    ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT)) << std::hex << eglGetError();
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, sync));
    EGLint contexts = -1;
    ASSERT_TRUE(eglGetContexts(dpy_, nullptr, 0, &contexts));
    EXPECT_EQ(contexts, 0);
    ASSERT_TRUE(eglTerminate(dpy_));
    ASSERT_TRUE(eglReleaseThread());
    EXPECT_EQ(vrltest_devices_open(), 0u);
}

// ---- the server wait ----------------------------------------------------------------------------------

TEST_F(EglSync, TheErrorsOfTheServerWait) {
    EGLSyncKHR sync = fence();
    EXPECT_FALSE(eglWaitSyncKHR(handle<EGLDisplay>(0x4242), sync, 0));
    EXPECT_EQ(eglGetError(), EGL_BAD_DISPLAY);
    EXPECT_FALSE(eglWaitSyncKHR(dpy_, sync, 1));
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    EXPECT_FALSE(eglWaitSyncKHR(dpy_, handle<EGLSyncKHR>(33), 0));
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    EXPECT_FALSE(eglWaitSyncKHR(dpy_, sync, 0));
    EXPECT_EQ(eglGetError(), EGL_BAD_MATCH);
    ASSERT_TRUE(eglMakeCurrent(dpy_, surface_, surface_, context_));
    g_alogDebugMask |= 0x4;
    vrltest_log_clear();
    EXPECT_TRUE(eglWaitSyncKHR(dpy_, sync, 0));
    g_alogDebugMask &= ~0x4u;
    EXPECT_EQ(egltest::eglLogCount(5, "koeglDrvAPI_eglWaitSyncKHR", "(dpy: 1, syncid: 1, flags: 0x0)"), 1u)
        << logDump();
    EXPECT_EQ(egltest::eglLogCount(5, "koeglDrvAPI_eglWaitSyncKHR", "<result: 1>"), 1u);
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, sync));
}

// After a server wait the context's next GPU work waits for the sync; the
// calling thread does not.
TEST_F(EglSync, AServerWaitHoldsBackTheContextsNextJobUntilTheSyncSignals) {
    TestFence test_fence;
    const EGLint list[] = {EGL_SYNC_NATIVE_FENCE_FD_ANDROID, test_fence.fd, EGL_NONE};
    EGLSyncKHR sync = eglCreateSyncKHR(dpy_, EGL_SYNC_NATIVE_FENCE_ANDROID, list);
    ASSERT_NE(sync, EGL_NO_SYNC_KHR) << logDump();
    EXPECT_TRUE(eglWaitSyncKHR(dpy_, sync, 0));
    clear();
    EGLSyncKHR after = fence();
    EXPECT_EQ(eglClientWaitSyncKHR(dpy_, after, 0, 50 * kMs), EGL_TIMEOUT_EXPIRED_KHR);
    test_fence.signal();
    EXPECT_EQ(eglClientWaitSyncKHR(dpy_, after, 0, EGL_FOREVER_KHR), EGL_CONDITION_SATISFIED_KHR);
    EXPECT_EQ(attrib(sync, EGL_SYNC_STATUS_KHR), EGL_SIGNALED_KHR);
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, after));
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, sync));
}

// ---- native fences and their fds ---------------------------------------------------------------------

// An fd given at creation is the sync's only once the creation succeeded:
// a failed creation, before or at the import, leaves it the caller's; the
// sync closes it when it is freed. An exported fd is the caller's.
TEST_F(EglSync, FdsAreOwnedAsTheCreationAndTheExportSay) {
    TestFence test_fence;
    const int fd = test_fence.fd;
    const EGLint list[] = {EGL_SYNC_NATIVE_FENCE_FD_ANDROID, fd, EGL_NONE};
    const EGLint twice[] = {EGL_SYNC_NATIVE_FENCE_FD_ANDROID, fd, EGL_SYNC_NATIVE_FENCE_FD_ANDROID, fd, EGL_NONE};
    const int base = openFds();
    struct Failure {
        const char *name;
        vrltest_op op; // VRLTEST_OP_COUNT: none
        const EGLint *list;
        EGLint error;
    } failures[] = {
        {"the record", VRLTEST_OP_OS_CALLOC, list, EGL_BAD_ALLOC},
        {"the lock", VRLTEST_OP_OS_MUTEX_CREATE, list, EGL_BAD_ALLOC},
        {"the sub-driver", VRLTEST_OP_COUNT, twice, EGL_BAD_ATTRIBUTE},
        {"the import", VRLTEST_OP_SYNCOBJ_CREATE_FROM_FD, list, EGL_BAD_ALLOC},
    };
    for (const Failure &f : failures) {
        SCOPED_TRACE(f.name);
        if (f.op != VRLTEST_OP_COUNT)
            vrltest_fail_nth(f.op, 1);
        EXPECT_EQ(eglCreateSyncKHR(dpy_, EGL_SYNC_NATIVE_FENCE_ANDROID, f.list), EGL_NO_SYNC_KHR);
        EXPECT_EQ(eglGetError(), f.error);
        EXPECT_TRUE(isOpen(fd));
        EXPECT_EQ(openFds(), base);
    }
    EGLSyncKHR sync = eglCreateSyncKHR(dpy_, EGL_SYNC_NATIVE_FENCE_ANDROID, list);
    ASSERT_NE(sync, EGL_NO_SYNC_KHR) << logDump();
    EXPECT_EQ(openFds(), base);
    const int exported = eglDupNativeFenceFDANDROID(dpy_, sync);
    ASSERT_GE(exported, 0) << std::hex << eglGetError();
    EXPECT_NE(exported, fd);
    EXPECT_EQ(openFds(), base + 1);
    EXPECT_FALSE(signalled(exported));
    test_fence.signal();
    EXPECT_TRUE(signalled(exported));
    EXPECT_EQ(close(exported), 0);
    EXPECT_EQ(openFds(), base);
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, sync));
    EXPECT_FALSE(isOpen(fd));
    EXPECT_EQ(openFds(), base - 1);
}

// A native fence without an fd is a GL fence; its fd is exported too. The
// export works through any known display, initialised or not, and only on
// native-fence syncs.
TEST_F(EglSync, TheNativeFenceExport) {
    EGLSyncKHR native = eglCreateSyncKHR(dpy_, EGL_SYNC_NATIVE_FENCE_ANDROID, nullptr);
    ASSERT_NE(native, EGL_NO_SYNC_KHR) << logDump();
    EGLSyncKHR plain = fence();
    EGLDisplay uninitialised = eglGetDisplay(handle<EGLNativeDisplayType>(5));
    g_alogDebugMask |= 0x4;
    vrltest_log_clear();
    int fd = eglDupNativeFenceFDANDROID(uninitialised, native);
    g_alogDebugMask &= ~0x4u;
    EXPECT_EQ(egltest::eglLogCount(5, "koeglDrvAPI_eglDupNativeFenceFDANDROID", "(dpy: 6, sync: 1)"), 1u)
        << logDump();
    ASSERT_GE(fd, 0) << std::hex << eglGetError();
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EXPECT_TRUE(signalled(fd)) << "a fence of an idle context";
    close(fd);
    EXPECT_EQ(eglDupNativeFenceFDANDROID(dpy_, plain), EGL_NO_NATIVE_FENCE_FD_ANDROID);
    EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
    EXPECT_EQ(eglDupNativeFenceFDANDROID(handle<EGLDisplay>(0x4242), native), EGL_NO_NATIVE_FENCE_FD_ANDROID);
    EXPECT_EQ(eglGetError(), EGL_BAD_DISPLAY);
    vrltest_fail_nth(VRLTEST_OP_SYNCOBJ_DUP_FD, 1);
    EXPECT_EQ(eglDupNativeFenceFDANDROID(dpy_, native), EGL_NO_NATIVE_FENCE_FD_ANDROID);
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, native));
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, plain));
}

// ---- the hand-out of the kernel object ---------------------------------------------------------------

// The hand-out returns the error it recorded (or EGL_SUCCESS), logs its
// failures whatever the debug mask, and hands out a clone that outlives
// the sync.
TEST_F(EglSync, TheHandOutOfTheKernelObject) {
    EGLSyncKHR sync = pendingFence();
    vrl_syncobj_t *object = nullptr;
    const char *fn = "koeglDrvAPI_eglGetSyncObjFromEglSyncVRNX";
    vrltest_log_clear();
    EXPECT_EQ(eglGetSyncObjFromEglSyncVRNX(handle<EGLDisplay>(0x4242), sync, &object), EGL_BAD_DISPLAY);
    EXPECT_EQ(eglGetError(), EGL_BAD_DISPLAY);
    EXPECT_EQ(egltest::eglLogCount(1, fn, "Bad Display."), 1u) << logDump();
    EXPECT_EQ(eglGetSyncObjFromEglSyncVRNX(dpy_, handle<EGLSyncKHR>(9), &object), EGL_BAD_PARAMETER);
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    EXPECT_EQ(eglGetSyncObjFromEglSyncVRNX(dpy_, sync, nullptr), EGL_BAD_PARAMETER);
    EXPECT_EQ(egltest::eglLogCount(1, fn, "Bad EGL sync object."), 2u);
    vrltest_fail_nth(VRLTEST_OP_SYNCOBJ_CLONE, 1);
    EXPECT_EQ(eglGetSyncObjFromEglSyncVRNX(dpy_, sync, &object), EGL_BAD_ALLOC);
    EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
    const std::string line = "vrl_syncobj_clone returned " + std::to_string(VRL_ERR_NOMEM);
    EXPECT_EQ(egltest::eglLogCount(2, fn, line.c_str()), 1u) << logDump();
    EXPECT_EQ(object, nullptr);
    EGLDisplay uninitialised = eglGetDisplay(handle<EGLNativeDisplayType>(5));
    EXPECT_EQ(eglGetSyncObjFromEglSyncVRNX(uninitialised, sync, &object), EGL_SUCCESS);
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, sync));
    EXPECT_EQ(vrl_syncobj_wait(object, 0), VRL_ERR_TIMEOUT);
    EXPECT_EQ(vrltest_gpu_step(1), 1u);
    EXPECT_EQ(vrl_syncobj_wait(object, 0), VRL_SUCCESS);
    EXPECT_EQ(vrl_syncobj_destroy(object), VRL_SUCCESS);
}

// ---- a second display ------------------------------------------------------------------------------

// Context handles are per display: the second display's context 1 is not
// the first display's. A sync of the first display's context is looked at
// and exported through the second display, but not made, destroyed or
// client-waited through it, and the second display's context gets no
// reference (it is freed at once when destroyed).
TEST_F(EglSync, ASecondDisplaysContextOfTheSameHandleIsNotTheSyncsContext) {
    bringUpSecond();
    EXPECT_EQ(eglCreateSyncKHR(other_, EGL_SYNC_FENCE_KHR, nullptr), EGL_NO_SYNC_KHR);
    EXPECT_EQ(eglGetError(), EGL_BAD_MATCH);
    EGLSyncKHR sync = fence();
    EXPECT_FALSE(eglDestroySyncKHR(other_, sync));
    EXPECT_EQ(eglGetError(), EGL_BAD_MATCH);
    EXPECT_EQ(eglClientWaitSyncKHR(other_, sync, 0, 0), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_MATCH);
    EXPECT_FALSE(eglWaitSyncKHR(other_, sync, 0)) << "the current context is not the second display's";
    EXPECT_EQ(eglGetError(), EGL_BAD_MATCH);
    EXPECT_EQ(attrib(sync, EGL_SYNC_TYPE_KHR, other_), EGL_SYNC_FENCE_KHR);
    vrl_syncobj_t *object = nullptr;
    EXPECT_EQ(eglGetSyncObjFromEglSyncVRNX(other_, sync, &object), EGL_SUCCESS);
    vrl_syncobj_destroy(object);
    // The status poll through the second display records its refusal; the
    // query succeeds all the same.
    EGLint status = 0;
    EXPECT_TRUE(eglGetSyncAttribKHR(other_, sync, EGL_SYNC_STATUS_KHR, &status));
    EXPECT_EQ(eglGetError(), EGL_BAD_MATCH);
    EXPECT_EQ(status, EGL_UNSIGNALED_KHR);
    ASSERT_TRUE(eglDestroyContext(other_, other_context_));
    EGLint contexts = -1;
    ASSERT_TRUE(eglGetContexts(other_, nullptr, 0, &contexts));
    EXPECT_EQ(contexts, 0);
    // With the second display's context current, the server wait through
    // it is possible.
    EGLContext second = makeContext(other_);
    ASSERT_TRUE(eglMakeCurrent(other_, other_surface_, other_surface_, second));
    EXPECT_TRUE(eglWaitSyncKHR(other_, sync, 0)) << std::hex << eglGetError();
    ASSERT_TRUE(eglMakeCurrent(other_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, sync));
}

// ---- the fault sweep of creation --------------------------------------------------------------------

// Every platform call a creation makes fails once, in a process of its own:
// the creation fails with the error of that step and leaves nothing behind
// (no memory, no object, the context's references as they were, and an fd
// the caller gave still the caller's); a failure after the id was taken
// consumes it.
TEST_F(EglSync, EveryFailurePointOfCreationLeavesNothing) {
    TestEvents events;
    const uint64_t ops = VRLTEST_OP_BIT(VRLTEST_OP_OS_CALLOC) | VRLTEST_OP_BIT(VRLTEST_OP_OS_MALLOC) |
                         VRLTEST_OP_BIT(VRLTEST_OP_OS_MUTEX_CREATE) | VRLTEST_OP_BIT(VRLTEST_OP_SYNCOBJ_CREATE) |
                         VRLTEST_OP_BIT(VRLTEST_OP_SYNCOBJ_CREATE_FROM_FD);
    const EGLint cl[] = {EGL_CL_EVENT_HANDLE_KHR, static_cast<EGLint>(value(events.complete())), EGL_NONE};
    // The OpenCL library is mapped once, by the first OpenCL sync.
    EGLSyncKHR warm = eglCreateSyncKHR(dpy_, EGL_SYNC_CL_EVENT_KHR, cl);
    ASSERT_NE(warm, EGL_NO_SYNC_KHR);
    ASSERT_TRUE(eglDestroySyncKHR(dpy_, warm));
    TestFence test_fence;
    const EGLint native[] = {EGL_SYNC_NATIVE_FENCE_FD_ANDROID, test_fence.fd, EGL_NONE};
    struct Case {
        const char *name;
        EGLenum type;
        const EGLint *list;
    } cases[] = {{"fence", EGL_SYNC_FENCE_KHR, nullptr},
                 {"OpenCL", EGL_SYNC_CL_EVENT_KHR, cl},
                 {"native fence from the GL", EGL_SYNC_NATIVE_FENCE_ANDROID, nullptr},
                 {"native fence from an fd", EGL_SYNC_NATIVE_FENCE_ANDROID, native}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        egltest::SweepResult sweep = egltest::sweepFaults(ops, [&](uint32_t n) {
            SCOPED_TRACE(::testing::Message() << "failing call " << n);
            const int64_t heap = vrltest_os_heap_live();
            const int fds = openFds();
            EGLSyncKHR sync = eglCreateSyncKHR(dpy_, c.type, c.list);
            if (sync != EGL_NO_SYNC_KHR) {
                // Call n lies beyond the creation: nothing more may reach it.
                EXPECT_EQ(value(sync), value(warm) + 1);
                EXPECT_TRUE(eglDestroySyncKHR(dpy_, sync));
                EXPECT_EQ(vrltest_os_heap_live(), heap);
                return;
            }
            EXPECT_TRUE(vrltest_fault_fired());
            const EGLint error = eglGetError();
            EXPECT_TRUE(error == EGL_BAD_ALLOC || error == EGL_BAD_ATTRIBUTE) << std::hex << error;
            EXPECT_EQ(vrltest_os_heap_live(), heap) << logDump();
            EXPECT_EQ(openFds(), fds);
            EXPECT_TRUE(isOpen(test_fence.fd));
            sync = eglCreateSyncKHR(dpy_, c.type, c.list);
            ASSERT_NE(sync, EGL_NO_SYNC_KHR);
            EXPECT_LE(value(sync), value(warm) + 2);
            EXPECT_TRUE(eglDestroySyncKHR(dpy_, sync));
            // The context is freed at once when destroyed: the failure left
            // no reference on it.
            ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
            ASSERT_TRUE(eglDestroyContext(dpy_, context_));
            EGLint contexts = -1;
            ASSERT_TRUE(eglGetContexts(dpy_, nullptr, 0, &contexts));
            EXPECT_EQ(contexts, 0);
        });
        EXPECT_FALSE(sweep.child_failed);
        EXPECT_FALSE(sweep.incomplete);
        EXPECT_GE(sweep.failure_points, 2u);
    }
}

} // namespace
} // namespace synctest
