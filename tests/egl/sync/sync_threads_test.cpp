// Syncs across threads, through the built library: waits without a limit
// and with very long limits ended by another thread stepping the GPU, a
// destroy while threads wait (the sync and its destroyed context go with
// the last waiter), and the flush bit, which flushes only the sync's own
// context when it is current on the waiting thread.
#include "sync_fixture.h"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "egl_test_log.h"
#include "support/test_support.h"

namespace synctest {
namespace {

using egltest::logDump;

constexpr EGLTimeKHR kMs = 1000000;

using SyncThreads = SyncTest;

// A thread that waits on a sync and notes the result.
class Waiter {
public:
    Waiter(EGLDisplay dpy, EGLSyncKHR sync, EGLTimeKHR timeout)
        : thread_([this, dpy, sync, timeout] {
              result_ = eglClientWaitSyncKHR(dpy, sync, 0, timeout);
              error_ = eglGetError();
              eglReleaseThread();
              done_.store(true);
          }) {}
    ~Waiter() {
        if (thread_.joinable())
            thread_.join();
    }
    bool finishesSoon() const { return orvtest::finishesSoon(done_); }
    bool finishes() const { return orvtest::eventually(done_); }
    EGLint result() {
        thread_.join();
        return result_;
    }
    EGLint error() const { return error_; }

private:
    std::atomic<bool> done_{false};
    EGLint result_ = -1;
    EGLint error_ = -1;
    std::thread thread_;
};

// A wait without a limit, and finite time-outs far beyond 2^32 ms (which
// are not polls, nor waits without a limit), end when the GPU gets there.
TEST_F(SyncThreads, LongWaitsEndWhenAnotherThreadStepsTheGpu) {
    const EGLTimeKHR kTimeouts[] = {EGL_FOREVER_KHR, (EGLTimeKHR{1} << 32) * kMs, EGL_FOREVER_KHR - 1};
    for (EGLTimeKHR timeout : kTimeouts) {
        SCOPED_TRACE(::testing::Message() << "time-out " << timeout);
        EGLSyncKHR sync = pendingFence();
        Waiter waiter(dpy_, sync, timeout);
        EXPECT_FALSE(waiter.finishesSoon());
        EXPECT_EQ(vrltest_gpu_step(1), 1u);
        EXPECT_TRUE(waiter.finishes());
        EXPECT_EQ(waiter.result(), EGL_CONDITION_SATISFIED_KHR);
        EXPECT_EQ(waiter.error(), EGL_SUCCESS);
        EXPECT_EQ(attrib(sync, EGL_SYNC_STATUS_KHR), EGL_SIGNALED_KHR);
        EXPECT_TRUE(eglDestroySyncKHR(dpy_, sync));
    }
}

// A destroy while threads wait returns at once and only marks the sync:
// new client waits are refused, the other calls still work on it; the
// waiters are not woken, and the last of them to leave frees the sync and
// with it its destroyed context.
TEST_F(SyncThreads, ADestroyWhileThreadsWaitLeavesTheFreeToTheLastWaiter) {
    vrltest_gpu_set_manual(1);
    clear();
    EGLSyncKHR sync = eglCreateSyncKHR(dpy_, EGL_SYNC_NATIVE_FENCE_ANDROID, nullptr);
    ASSERT_NE(sync, EGL_NO_SYNC_KHR) << logDump();
    std::vector<std::unique_ptr<Waiter>> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.push_back(std::make_unique<Waiter>(dpy_, sync, EGL_FOREVER_KHR));
    for (auto &w : waiters)
        EXPECT_FALSE(w->finishesSoon());
    // The sync's context goes too: destroyed now, freed with the sync.
    EGLContext another = makeContext(dpy_);
    ASSERT_TRUE(eglMakeCurrent(dpy_, surface_, surface_, another));
    ASSERT_TRUE(eglDestroyContext(dpy_, context_));
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, sync));
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, sync)) << "marked again";
    EXPECT_EQ(eglClientWaitSyncKHR(dpy_, sync, 0, 0), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS);
    EXPECT_EQ(attrib(sync, EGL_SYNC_TYPE_KHR), EGL_SYNC_NATIVE_FENCE_ANDROID);
    // The status poll is refused the same way; the query still succeeds.
    EXPECT_EQ(attrib(sync, EGL_SYNC_STATUS_KHR), EGL_UNSIGNALED_KHR);
    EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS);
    EXPECT_TRUE(eglWaitSyncKHR(dpy_, sync, 0));
    const int fd = eglDupNativeFenceFDANDROID(dpy_, sync);
    EXPECT_GE(fd, 0);
    close(fd);
    vrl_syncobj_t *object = nullptr;
    EXPECT_EQ(eglGetSyncObjFromEglSyncVRNX(dpy_, sync, &object), EGL_SUCCESS);
    vrl_syncobj_destroy(object);
    EGLint contexts = -1;
    ASSERT_TRUE(eglGetContexts(dpy_, nullptr, 0, &contexts));
    EXPECT_EQ(contexts, 2);
    for (auto &w : waiters)
        EXPECT_FALSE(w->finishesSoon()) << "a destroy wakes no waiter";
    // The GPU runs on by itself from now on: the last waiter frees the
    // destroyed context, which waits for its GPU work.
    vrltest_gpu_set_manual(0);
    for (auto &w : waiters) {
        EXPECT_TRUE(w->finishes());
        EXPECT_EQ(w->result(), EGL_CONDITION_SATISFIED_KHR);
    }
    EGLint v = 0;
    EXPECT_FALSE(eglGetSyncAttribKHR(dpy_, sync, EGL_SYNC_TYPE_KHR, &v));
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    ASSERT_TRUE(eglGetContexts(dpy_, nullptr, 0, &contexts));
    EXPECT_EQ(contexts, 1) << "the destroyed context went with the sync";
}

// The flush bit flushes the calling thread's current context only when it
// is the sync's own: not from a thread with nothing current, and not from
// a thread whose current context is the second display's context of the
// same handle.
TEST_F(SyncThreads, TheFlushBitFlushesOnlyTheSyncsOwnContextOnItsThread) {
    bringUpSecond();
    EGLSyncKHR sync = pendingFence();
    clear(); // kept in the context until a flush
    const uint64_t issued = vrltest_gpu_jobs_issued();
    std::thread([&] {
        EXPECT_EQ(eglClientWaitSyncKHR(dpy_, sync, EGL_SYNC_FLUSH_COMMANDS_BIT_KHR, 0), EGL_TIMEOUT_EXPIRED_KHR);
        eglReleaseThread();
    }).join();
    EXPECT_EQ(vrltest_gpu_jobs_issued(), issued);
    std::thread([&] {
        ASSERT_TRUE(eglMakeCurrent(other_, other_surface_, other_surface_, other_context_));
        clear();
        EXPECT_EQ(eglClientWaitSyncKHR(dpy_, sync, EGL_SYNC_FLUSH_COMMANDS_BIT_KHR, 0), EGL_TIMEOUT_EXPIRED_KHR);
        EXPECT_EQ(vrltest_gpu_jobs_issued(), issued) << "neither context was flushed";
        // Leaving its context flushes it.
        eglMakeCurrent(other_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglReleaseThread();
    }).join();
    const uint64_t before = vrltest_gpu_jobs_issued();
    EXPECT_EQ(eglClientWaitSyncKHR(dpy_, sync, 0, 0), EGL_TIMEOUT_EXPIRED_KHR);
    EXPECT_EQ(vrltest_gpu_jobs_issued(), before) << "no flush without the bit";
    EXPECT_EQ(eglClientWaitSyncKHR(dpy_, sync, EGL_SYNC_FLUSH_COMMANDS_BIT_KHR, 0), EGL_TIMEOUT_EXPIRED_KHR);
    EXPECT_EQ(vrltest_gpu_jobs_issued(), before + 1);
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, sync));
}

} // namespace
} // namespace synctest
