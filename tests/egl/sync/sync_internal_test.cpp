// Syncs on the library's own objects, where the records and what the kernel
// interface is asked show: vrl_syncobj_wait is wrapped at link time, so the
// test sees the time-out each wait gives the kernel and may answer in its
// place. The kernel time-out of each EGL time-out, the results of the
// kernel wait, the polls that need no kernel call, syncs of a context
// without a GL context, the end of the id counter, the record linked only
// once complete, the destroyed context and its sub-driver context freed
// with their last sync, and the release of every sync by eglReleaseAll.
#include "sync_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "egl_clientapi.h"
#include "egl_context.h"
#include "egl_display.h"
#include "egl_sync.h"
#include "egl_test_log.h"
#include "ogl_client_api.h"
#include "platform/os.h"

namespace {

// The kernel waits EGL makes, and what the test answers in their place.
struct WaitSpy {
    std::mutex mutex;
    std::vector<uint32_t> timeouts;
    bool answer = false; // answer with `result` instead of waiting
    int result = 0;
};
WaitSpy g_waits;

std::vector<uint32_t> takeWaits() {
    std::lock_guard<std::mutex> guard(g_waits.mutex);
    std::vector<uint32_t> waits;
    waits.swap(g_waits.timeouts);
    return waits;
}

void answerWaits(int result) {
    std::lock_guard<std::mutex> guard(g_waits.mutex);
    g_waits.answer = true;
    g_waits.result = result;
}

} // namespace

extern "C" int __real_vrl_syncobj_wait(vrl_syncobj_t *object, uint32_t timeout_ms);
extern "C" int __wrap_vrl_syncobj_wait(vrl_syncobj_t *object, uint32_t timeout_ms) {
    {
        std::lock_guard<std::mutex> guard(g_waits.mutex);
        g_waits.timeouts.push_back(timeout_ms);
        if (g_waits.answer)
            return g_waits.result;
    }
    return __real_vrl_syncobj_wait(object, timeout_ms);
}

namespace synctest {
namespace {

using egltest::logDump;

constexpr EGLTimeKHR kMs = 1000000;

class SyncInternal : public SyncTest {
protected:
    EGLContextRecord *contextRecord(EGLDisplay dpy, EGLContext context) {
        EGLContextRecord *record = eglMapContext(eglMapDisplay(dpy, &g_state), context);
        EXPECT_NE(record, nullptr);
        if (record)
            (void)eglReleaseMutexRef(record->lock);
        return record;
    }
    EGLSyncRecord *syncRecord(EGLSyncKHR sync) {
        EGLSyncRecord *record = eglMapSync(sync, &g_state);
        EXPECT_NE(record, nullptr);
        if (record)
            (void)eglReleaseMutexRef(record->lock);
        return record;
    }
    OGLClientAPIFunctions *table() { return eglGetoglFunctionsByVersion(2); }
};

// ---- the kernel wait ---------------------------------------------------------------------------------

// Whole milliseconds, truncated; a finite time-out never reaches the
// no-limit value, however long it is; EGL_FOREVER_KHR is no limit.
TEST_F(SyncInternal, TheKernelTimeOutOfEachEGLTimeOut) {
    EGLSyncKHR sync = fence();
    answerWaits(VRL_ERR_TIMEOUT);
    struct Case {
        EGLTimeKHR timeout;
        uint32_t ms;
    } cases[] = {
        {1, 0},
        {999999, 0},
        {kMs, 1},
        {2500000, 2},
        {20 * kMs, 20},
        {EGLTimeKHR{0xFFFFFFFEu} * kMs, 0xFFFFFFFEu},
        {EGLTimeKHR{0xFFFFFFFFu} * kMs, 0xFFFFFFFEu},
        {(EGLTimeKHR{1} << 32) * kMs, 0xFFFFFFFEu},
        {(EGLTimeKHR{1} << 32) * kMs + 5 * kMs, 0xFFFFFFFEu},
        {EGL_FOREVER_KHR - 1, 0xFFFFFFFEu},
        {EGL_FOREVER_KHR, VRL_TIMEOUT_NONE},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(eglClientWaitSyncKHR(dpy_, sync, 0, c.timeout), EGL_TIMEOUT_EXPIRED_KHR) << c.timeout;
        EXPECT_EQ(takeWaits(), std::vector<uint32_t>{c.ms}) << c.timeout;
    }
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, sync));
}

// What each kernel result makes of the wait and of the status.
TEST_F(SyncInternal, TheResultsOfTheKernelWait) {
    struct Case {
        int kernel;
        EGLint result;
        EGLint error;
        EGLint status;
    } cases[] = {
        {VRL_ERR_TIMEOUT, EGL_TIMEOUT_EXPIRED_KHR, EGL_SUCCESS, EGL_UNSIGNALED_KHR},
        {VRL_ERR_HANG, EGL_FALSE, EGL_BAD_PARAMETER, EGL_UNSIGNALED_KHR},
        {VRL_ERR_INVAL, EGL_FALSE, EGL_BAD_PARAMETER, EGL_UNSIGNALED_KHR},
        {VRL_SUCCESS, EGL_CONDITION_SATISFIED_KHR, EGL_SUCCESS, EGL_SIGNALED_KHR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kernel);
        EGLSyncKHR sync = fence();
        answerWaits(c.kernel);
        vrltest_log_clear();
        EXPECT_EQ(eglClientWaitSyncKHR(dpy_, sync, 0, 3 * kMs), c.result);
        EXPECT_EQ(eglGetError(), c.error);
        const std::string line =
            "sync " + std::to_string(value(sync)) + " returned bad VRL error " + std::to_string(c.kernel);
        EXPECT_EQ(egltest::eglLogCount(2, "koeglDrvAPI_eglClientWaitSyncKHR", line.c_str()),
                  c.error == EGL_SUCCESS ? 0u : 1u)
            << logDump();
        EXPECT_EQ(syncRecord(sync)->status, static_cast<EGLenum>(c.status));
        EXPECT_TRUE(eglDestroySyncKHR(dpy_, sync));
        (void)takeWaits();
    }
}

// A poll of a sync seen signalled needs no kernel call, nor does the status
// query of one; any other wait asks the kernel again, and the status query
// of an unsignalled sync polls it once.
TEST_F(SyncInternal, APollOfASyncSeenSignalledAsksNoKernel) {
    EGLSyncKHR sync = fence();
    answerWaits(VRL_ERR_TIMEOUT);
    EXPECT_EQ(attrib(sync, EGL_SYNC_STATUS_KHR), EGL_UNSIGNALED_KHR);
    EXPECT_EQ(takeWaits(), std::vector<uint32_t>{0});
    answerWaits(VRL_SUCCESS);
    EXPECT_EQ(eglClientWaitSyncKHR(dpy_, sync, 0, 0), EGL_CONDITION_SATISFIED_KHR);
    EXPECT_EQ(takeWaits(), std::vector<uint32_t>{0});
    EXPECT_EQ(eglClientWaitSyncKHR(dpy_, sync, 0, 0), EGL_CONDITION_SATISFIED_KHR);
    EXPECT_EQ(attrib(sync, EGL_SYNC_STATUS_KHR), EGL_SIGNALED_KHR);
    EXPECT_TRUE(takeWaits().empty());
    EXPECT_EQ(eglClientWaitSyncKHR(dpy_, sync, 0, kMs), EGL_CONDITION_SATISFIED_KHR);
    EXPECT_EQ(takeWaits(), std::vector<uint32_t>{1});
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, sync));
}

// ---- a context without a GL context ------------------------------------------------------------------

EGLContext g_reported_context = EGL_NO_CONTEXT;
EGLContext reportContext(void) { return g_reported_context; }

std::atomic<int> g_insert_calls{0};
OGLClientFn_oglInsertFence *g_insert_original = nullptr;
EGLint countInsert(void *gl_context, vrl_syncobj_t *sync) {
    g_insert_calls.fetch_add(1);
    return g_insert_original(gl_context, sync);
}

// Every live context holds a GL context; one without it (made here by hand,
// with eglGetCurrentContext reporting it) makes syncs of every type without
// a kernel object and without asking the sub-driver, and they have nothing
// to wait for: the client wait is satisfied at once with the status left as
// it is, and the server wait succeeds without the GL library.
TEST_F(SyncInternal, AContextWithoutAGLContextMakesSyncsWithoutAKernelObject) {
    TestEvents events;
    EGLContextRecord *context = contextRecord(dpy_, context_);
    void *gl_context = context->gl_context;
    const unsigned slot = 25; // eglGetCurrentContext
    ASSERT_EQ(std::string(egl_jumptable_names[slot]), "eglGetCurrentContext");
    g_reported_context = context_;
    egliSetJumpTableSlot(&egl_jumptable_active, slot, reinterpret_cast<EGLiAnyFn>(reportContext));
    context->gl_context = nullptr;
    const EGLint gone[] = {EGL_CL_EVENT_HANDLE_KHR, static_cast<EGLint>(value(events.released())), EGL_NONE};
    const EGLint refused[] = {EGL_WIDTH, 1, EGL_NONE};
    struct Case {
        EGLenum type;
        const EGLint *list;
    } cases[] = {{EGL_SYNC_FENCE_KHR, nullptr},
                 {EGL_SYNC_CL_EVENT_KHR, gone},
                 {EGL_SYNC_NATIVE_FENCE_ANDROID, refused},
                 {EGL_SYNC_REUSABLE_KHR, nullptr}};
    std::vector<EGLSyncKHR> syncs;
    for (const Case &c : cases) {
        EGLSyncKHR sync = eglCreateSyncKHR(dpy_, c.type, c.list);
        EXPECT_NE(sync, EGL_NO_SYNC_KHR) << std::hex << c.type << " " << eglGetError();
        syncs.push_back(sync);
    }
    for (EGLSyncKHR sync : syncs) {
        EXPECT_EQ(syncRecord(sync)->syncObject, nullptr);
        EXPECT_EQ(eglClientWaitSyncKHR(dpy_, sync, EGL_SYNC_FLUSH_COMMANDS_BIT_KHR, EGL_FOREVER_KHR),
                  EGL_CONDITION_SATISFIED_KHR);
        EXPECT_EQ(attrib(sync, EGL_SYNC_STATUS_KHR), EGL_UNSIGNALED_KHR);
    }
    EXPECT_TRUE(takeWaits().empty());
    context->gl_context = gl_context;
    egliSetJumpTableSlot(&egl_jumptable_active, slot, egliGetJumpTableSlot(&egl_jumptable_drv, slot));

    OGLClientAPIFunctions *es2 = table();
    ASSERT_NE(es2, nullptr);
    g_insert_original = es2->oglInsertFence;
    es2->oglInsertFence = countInsert;
    EXPECT_TRUE(eglWaitSyncKHR(dpy_, syncs[0], 0));
    EXPECT_EQ(g_insert_calls.load(), 0);
    EGLSyncKHR real = fence();
    EXPECT_TRUE(eglWaitSyncKHR(dpy_, real, 0));
    EXPECT_EQ(g_insert_calls.load(), 1);
    es2->oglInsertFence = g_insert_original;
    // The exports of a sync without a kernel object fail as the kernel
    // interface refuses a null object.
    EXPECT_EQ(eglDupNativeFenceFDANDROID(dpy_, syncs[2]), EGL_NO_NATIVE_FENCE_FD_ANDROID);
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    vrl_syncobj_t *object = nullptr;
    EXPECT_EQ(eglGetSyncObjFromEglSyncVRNX(dpy_, syncs[0], &object), EGL_BAD_ALLOC);
    for (EGLSyncKHR sync : syncs)
        EXPECT_TRUE(eglDestroySyncKHR(dpy_, sync));
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, real));
}

// ---- handles and records -----------------------------------------------------------------------------

// The counter's last value is a handle like any other; after it no sync is
// made, and no handle is given twice.
TEST_F(SyncInternal, NoSyncIsMadeOnceTheCounterIsUsedUp) {
    g_state.sync_counter = UINT32_MAX - 1;
    EGLSyncKHR last = fence();
    EXPECT_EQ(value(last), uintptr_t{UINT32_MAX});
    EXPECT_EQ(attrib(last, EGL_SYNC_TYPE_KHR), EGL_SYNC_FENCE_KHR);
    EXPECT_EQ(eglCreateSyncKHR(dpy_, EGL_SYNC_FENCE_KHR, nullptr), EGL_NO_SYNC_KHR);
    EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
    EXPECT_EQ(g_state.sync_counter, UINT32_MAX);
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, last));
}

EGLDisplay g_probe_display = EGL_NO_DISPLAY;
OGLClientFn_oglCreateFence *g_fence_original = nullptr;
std::atomic<EGLint> g_probe_error{0};
vrl_syncobj_t *probeFence(void *gl_context) {
    // Another thread looks the sync being made up while its creation is
    // inside the GL library, after the id was taken.
    std::thread([] {
        EGLint v = 0;
        (void)eglGetSyncAttribKHR(g_probe_display, handle<EGLSyncKHR>(g_state.sync_counter), EGL_SYNC_TYPE_KHR, &v);
        g_probe_error.store(eglGetError());
        eglReleaseThread();
    }).join();
    return g_fence_original(gl_context);
}

// A sync is listed only once it is complete: until then a lookup of its id
// finds nothing.
TEST_F(SyncInternal, ASyncIsListedOnlyOnceItIsComplete) {
    OGLClientAPIFunctions *es2 = table();
    ASSERT_NE(es2, nullptr);
    g_probe_display = dpy_;
    g_fence_original = es2->oglCreateFence;
    es2->oglCreateFence = probeFence;
    EGLSyncKHR sync = fence();
    es2->oglCreateFence = g_fence_original;
    EXPECT_EQ(g_probe_error.load(), EGL_BAD_PARAMETER);
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EXPECT_EQ(attrib(sync, EGL_SYNC_TYPE_KHR), EGL_SYNC_FENCE_KHR);
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, sync));
}

struct SubDriverDestroys {
    std::vector<void *> contexts;
    EGLSubDriverFn_DestroyContext original = nullptr;
};
SubDriverDestroys g_destroys;
int countDestroy(EGLSubDriverBlock *block, void *context) {
    g_destroys.contexts.push_back(context);
    return g_destroys.original(block, context);
}

// A destroyed context lives as long as its syncs: the last one frees it,
// and the sub-driver's context with it. The references are the syncs'.
TEST_F(SyncInternal, ADestroyedContextGoesWithItsLastSync) {
    EGLDisplayRecord *display = eglMapDisplay(dpy_, &g_state);
    g_destroys.original = display->block.DestroyContext;
    display->block.DestroyContext = countDestroy;
    EGLContext doomed = makeContext(dpy_);
    ASSERT_TRUE(eglMakeCurrent(dpy_, surface_, surface_, doomed));
    EGLContextRecord *record = contextRecord(dpy_, doomed);
    void *subdriver_context = record->subdriver_context;
    EGLSyncKHR first = fence();
    EGLSyncKHR second = eglCreateSyncKHR(dpy_, EGL_SYNC_NATIVE_FENCE_ANDROID, nullptr);
    ASSERT_NE(second, EGL_NO_SYNC_KHR);
    EXPECT_EQ(syncRecord(first)->context_record, record);
    ASSERT_TRUE(eglMakeCurrent(dpy_, surface_, surface_, context_));
    EXPECT_EQ(record->ref.count.load(), 2);
    ASSERT_TRUE(eglDestroyContext(dpy_, doomed));
    EXPECT_TRUE(g_destroys.contexts.empty());
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, first));
    EXPECT_EQ(record->ref.count.load(), 1);
    EXPECT_TRUE(g_destroys.contexts.empty());
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, second));
    EXPECT_EQ(g_destroys.contexts, std::vector<void *>{subdriver_context});
    EGLint contexts = -1;
    ASSERT_TRUE(eglGetContexts(dpy_, nullptr, 0, &contexts));
    EXPECT_EQ(contexts, 1);
    display->block.DestroyContext = g_destroys.original;
}

// A refused creation through the second display moves no reference: not on
// its context of the same handle, not on the sync's own.
TEST_F(SyncInternal, ASecondDisplaysContextOfTheSameHandleKeepsItsReferences) {
    bringUpSecond();
    EGLContextRecord *mine = contextRecord(dpy_, context_);
    EGLContextRecord *theirs = contextRecord(other_, other_context_);
    const int16_t mine_before = mine->ref.count.load();
    EXPECT_EQ(eglCreateSyncKHR(other_, EGL_SYNC_FENCE_KHR, nullptr), EGL_NO_SYNC_KHR);
    EGLSyncKHR sync = fence();
    EXPECT_EQ(mine->ref.count.load(), mine_before + 1);
    EXPECT_FALSE(eglDestroySyncKHR(other_, sync));
    EXPECT_EQ(eglClientWaitSyncKHR(other_, sync, 0, 0), EGL_FALSE);
    EXPECT_EQ(theirs->ref.count.load(), 0);
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, sync));
    EXPECT_EQ(mine->ref.count.load(), mine_before);
    EXPECT_EQ(theirs->ref.count.load(), 0);
}

// eglReleaseAll frees every sync and its kernel object (an imported fd is
// closed); the handles are not given again.
TEST_F(SyncInternal, TheReleaseOfEverythingFreesEverySync) {
    // The sub-driver stays mapped through the release (the stand-in
    // platform's memory it holds would otherwise be lost with it).
    void *subdriver = os_lib_map("/vendor/lib/egl/eglsubAndroid.so");
    ASSERT_NE(subdriver, nullptr);
    TestFence test_fence;
    const EGLint list[] = {EGL_SYNC_NATIVE_FENCE_FD_ANDROID, test_fence.fd, EGL_NONE};
    EGLSyncKHR native = eglCreateSyncKHR(dpy_, EGL_SYNC_NATIVE_FENCE_ANDROID, list);
    ASSERT_NE(native, EGL_NO_SYNC_KHR) << logDump();
    EGLSyncKHR plain = fence();
    const int64_t heap = vrltest_os_heap_live();
    eglReleaseAll(0);
    EXPECT_EQ(g_state.sync_list, nullptr);
    EXPECT_LT(vrltest_os_heap_live(), heap);
    EXPECT_LT(fcntl(test_fence.fd, F_GETFD), 0) << "the imported fd was closed";
    // The display records went too: the default display is made again.
    dpy_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    ASSERT_TRUE(eglInitialize(dpy_, nullptr, nullptr));
    EGLint v = 0;
    EXPECT_FALSE(eglGetSyncAttribKHR(dpy_, plain, EGL_SYNC_TYPE_KHR, &v));
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    context_ = makeContext(dpy_);
    surface_ = makePbuffer(dpy_);
    ASSERT_TRUE(eglMakeCurrent(dpy_, surface_, surface_, context_));
    EGLSyncKHR next = fence();
    EXPECT_EQ(value(next), value(plain) + 1);
    EXPECT_NE(next, native);
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, next));
    (void)subdriver;
}

} // namespace
} // namespace synctest
