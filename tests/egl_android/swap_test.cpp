// The buffers of a frame: the dequeue and GPU mapping of SyncBackBuffer, the
// colour-buffer description, the swap that queues the buffer with a native
// fence of the frame's GPU timestamp, and the updater thread that waits for
// the frame before it releases the buffer shown before.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cerrno>
#include <string>
#include <thread>
#include <unistd.h>

#include "egl_android/subdriver_fixture.h"
#include "platform/android/properties.h"
#include "platform/android/sync.h"
#include "platform/os.h"
#include "platform/vrl_test.h"

namespace eglsubtest {
namespace {

class EglsubFrames : public SubDriverTest {
protected:
    struct Back {
        int result;
        void *host;
        uint64_t gpu;
        uint32_t size;
        int fence;
    };
    // SyncBackBuffer with poisoned outs.
    Back sync(void *s, EGLint index = 0, bool want_fence = false) {
        Back b{-1, reinterpret_cast<void *>(0x1), 0x1, 1, 77};
        b.result = block()->SyncBackBuffer(block(), s, index, &b.host, &b.gpu, &b.size, want_fence ? &b.fence : nullptr);
        return b;
    }
    // A SyncBackBuffer that failed with `want`, every out cleared.
    void expectFailed(const Back &failed, EGLint want) {
        EXPECT_EQ(failed.result, 0);
        EXPECT_EQ(error(), want);
        EXPECT_EQ(failed.host, nullptr);
        EXPECT_EQ(failed.gpu, 0u);
        EXPECT_EQ(failed.size, 0u);
        EXPECT_EQ(failed.fence, -1);
    }
};

TEST_F(EglsubFrames, SyncBackBufferDequeuesAndMapsOncePerFrame) {
    ANativeWindow *w = makeWindow(64, 32, ANW_FORMAT_RGBA_8888);
    void *s = makeSurface(w, kRGBA8888);
    EXPECT_EQ(block()->GetRenderBufferANDROID(block(), s), nullptr);
    EXPECT_EQ(error(), EGL_BAD_SURFACE);

    const Back first = sync(s, 1, true);
    ASSERT_EQ(first.result, 1);
    EXPECT_EQ(error(), EGL_SUCCESS);
    auto *buffer = static_cast<ANativeWindowBuffer *>(block()->GetRenderBufferANDROID(block(), s));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(error(), EGL_SUCCESS);
    EXPECT_NE(first.host, nullptr);
    EXPECT_NE(first.gpu, 0u);
    EXPECT_LT(first.gpu, 1ull << 32);
    EXPECT_TRUE(vrltest_mem_is_live(first.gpu));
    EXPECT_EQ(first.size, buffer->handle->size);
    EXPECT_EQ(first.fence, -1); // a buffer never queued needs no fence
    // The buffer's pixels are the mapping's.
    static_cast<uint32_t *>(first.host)[0] = 0xA5A5A5A5u;

    const Back again = sync(s, 1, true);
    ASSERT_EQ(again.result, 1);
    EXPECT_EQ(again.host, first.host);
    EXPECT_EQ(again.gpu, first.gpu);
    EXPECT_EQ(again.fence, -1);
    EXPECT_EQ(info(w).dequeues, 1u);
    EXPECT_EQ(mapCalls(), 1u);
    // The frame's buffer took a reference of its own (and one for its
    // mapping) beside the window's.
    EXPECT_EQ(stubbuf_ref_count(buffer), 3);

    void *host = reinterpret_cast<void *>(0x1);
    uint64_t gpu = 1;
    uint32_t size = 1;
    EXPECT_EQ(block()->GetColorBuffers(block(), s, 1, &host, &gpu, &size), 1);
    EXPECT_EQ(host, first.host);
    EXPECT_EQ(gpu, first.gpu);
    EXPECT_EQ(size, first.size);
    EXPECT_EQ(block()->GetColorBuffers(block(), s, 0, &host, &gpu, &size), 1);
    EXPECT_EQ(host, nullptr);
    EXPECT_EQ(gpu, 0u);
    EXPECT_EQ(size, 0u);
}

TEST_F(EglsubFrames, ColorBuffersAreEmptyBetweenFrames) {
    ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888);
    void *s = makeSurface(w, kRGBA8888);
    ASSERT_EQ(sync(s).result, 1);
    ASSERT_EQ(swap(s, 1), 1);
    for (EGLint index : {0, 1}) {
        void *host = reinterpret_cast<void *>(0x1);
        uint64_t gpu = 1;
        uint32_t size = 1;
        EXPECT_EQ(block()->GetColorBuffers(block(), s, index, &host, &gpu, &size), 1);
        EXPECT_EQ(host, nullptr);
        EXPECT_EQ(gpu, 0u);
        EXPECT_EQ(size, 0u);
    }
    int other = 0;
    EXPECT_EQ(block()->GetColorBuffers(block(), &other, 0, nullptr, nullptr, nullptr), 0);
}

// The fence a dequeue returns is the caller's when it asks for one;
// otherwise the dequeue waits for it.
TEST_F(EglsubFrames, DequeueFenceGoesToTheCallerOrIsWaitedFor) {
    ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888, 1);
    void *s = makeSurface(w, kRGBA8888);
    const uint32_t context = gpuContext();
    vrltest_gpu_set_manual(1);
    for (bool want_fence : {true, false}) {
        SCOPED_TRACE(want_fence);
        ASSERT_EQ(sync(s).result, 1);
        ASSERT_EQ(swap(s), 1);
        stubwin_frame frame;
        ASSERT_EQ(stubwin_acquire(w, 5000, &frame), 0);
        if (frame.fence_fd >= 0)
            close(frame.fence_fd);
        // The consumer gives the buffer back with a fence of work not done.
        const uint32_t ts = issueTimestamp(context);
        int release = -1;
        ASSERT_EQ(vrl_device_3d_add_fence_event(device_, context, ts, &release), VRL_SUCCESS);
        ASSERT_EQ(stubwin_release(w, frame.buffer, release), 0);
        if (want_fence) {
            const Back b = sync(s, 0, true);
            ASSERT_EQ(b.result, 1);
            ASSERT_GE(b.fence, 0);
            EXPECT_EQ(sync_wait(b.fence, 0), -ETIME);
            EXPECT_EQ(vrltest_gpu_step(1), 1u);
            EXPECT_EQ(sync_wait(b.fence, 5000), 0);
            close(b.fence);
        } else {
            std::atomic<bool> done{false};
            std::thread t([&] {
                EXPECT_EQ(sync(s).result, 1);
                done = true;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_FALSE(done.load());
            EXPECT_EQ(vrltest_gpu_step(1), 1u);
            t.join();
            EXPECT_TRUE(done.load());
        }
        ASSERT_EQ(swap(s), 1);
        ASSERT_TRUE(consumeOne(w));
    }
}

TEST_F(EglsubFrames, AFailedDequeueIsRetriedByTheNextCall) {
    ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888);
    void *s = makeSurface(w, kRGBA8888);
    ASSERT_EQ(stubwin_fail(w, STUBWIN_OP_DEQUEUE, 1, -ENOMEM), 0);
    expectFailed(sync(s, 0, true), EGL_BAD_SURFACE);
    EXPECT_EQ(sync(s).result, 1);
    EXPECT_EQ(error(), EGL_SUCCESS);
    int other = 0;
    EXPECT_EQ(sync(&other).result, 0);
    EXPECT_EQ(error(), EGL_BAD_SURFACE);
}

// A buffer the surface's updater cannot take (no reference can be had on
// it) goes back to the window at once: the call fails with EGL_BAD_ALLOC,
// the window has the buffer again with no reference of the surface left on
// it, and the next call dequeues it afresh. The window has one buffer, so
// one kept from it would leave the next call none.
TEST_F(EglsubFrames, ABufferTheUpdaterCannotTakeGoesBackToTheWindow) {
    struct Case {
        const char *name;
        bool shown_before; // the buffer of an earlier frame, which the updater keeps
    } cases[] = {{"a buffer new to the updater", false}, {"the buffer of the frame before", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888, 1);
        ASSERT_EQ(stubwin_set_dequeue_timeout(w, 0), 0);
        // The window makes its buffer for another producer first.
        ANativeWindowBuffer *buffer = nullptr;
        int fence = -1;
        ASSERT_EQ(anw_dequeue_buffer(w, &buffer, &fence), 0);
        ASSERT_EQ(anw_cancel_buffer(w, buffer, fence), 0);
        void *s = makeSurface(w, kRGBA8888);
        if (c.shown_before) {
            ASSERT_EQ(sync(s).result, 1);
            ASSERT_EQ(swap(s), 1);
            ASSERT_TRUE(consumeOne(w));
        }
        const int refs = stubbuf_ref_count(buffer);
        const stubwin_info before = info(w);

        ASSERT_EQ(stubbuf_fail_inc_ref(1, -ENOMEM), 0);
        expectFailed(sync(s, 0, true), EGL_BAD_ALLOC);
        const stubwin_info after = info(w);
        EXPECT_EQ(after.dequeues, before.dequeues + 1);
        EXPECT_EQ(after.cancels, before.cancels + 1) << "the buffer was not given back";
        EXPECT_EQ(after.dequeued_count, 0);
        EXPECT_EQ(stubbuf_ref_count(buffer), refs);
        EXPECT_EQ(block()->GetRenderBufferANDROID(block(), s), nullptr);

        const Back next = sync(s);
        ASSERT_EQ(next.result, 1);
        EXPECT_EQ(error(), EGL_SUCCESS);
        EXPECT_EQ(block()->GetRenderBufferANDROID(block(), s), buffer);
        ASSERT_EQ(swap(s), 1);
        ASSERT_TRUE(consumeOne(w));
        destroySurface(s);
    }
}

// A buffer that cannot be mapped into GPU memory fails the call, and the
// process goes on: the buffer stays the frame's, with its fence, and the
// next call maps it.
TEST_F(EglsubFrames, AFailedMappingFailsTheCallAndIsRetried) {
    ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888, 2);
    void *s = makeSurface(w, kRGBA8888);
    // Two frames first, so that the next dequeue hands out the first buffer
    // again, unmapped (the surface is not current) and with the consumer's
    // fence.
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_EQ(sync(s).result, 1);
        ASSERT_EQ(swap(s), 1);
        stubwin_frame f;
        ASSERT_EQ(stubwin_acquire(w, 5000, &f), 0);
        if (f.fence_fd >= 0)
            close(f.fence_fd);
        int release = -1;
        ASSERT_EQ(vrl_device_3d_add_fence_event(device_, 0, 0xFFFFFFFFu, &release), VRL_SUCCESS);
        ASSERT_EQ(stubwin_release(w, f.buffer, release), 0);
    }
    // Only the buffer on screen is still mapped.
    ASSERT_TRUE(eventually([&] { return vrltest_mem_live_count() == memory_at_start_ + 1; }));

    vrltest_fail_nth(VRLTEST_OP_MEMORY_MAP_FD, 1);
    expectFailed(sync(s, 0, true), EGL_BAD_ALLOC);
    EXPECT_TRUE(vrltest_fault_fired());
    EXPECT_EQ(logLinesAt(2, "SyncBackBuffer", nullptr), 1u);
    void *buffer = block()->GetRenderBufferANDROID(block(), s);
    EXPECT_NE(buffer, nullptr);

    const Back retried = sync(s, 0, true);
    ASSERT_EQ(retried.result, 1);
    EXPECT_EQ(error(), EGL_SUCCESS);
    EXPECT_NE(retried.gpu, 0u);
    EXPECT_GE(retried.fence, 0); // the dequeue's fence, kept for this call
    EXPECT_EQ(sync_wait(retried.fence, 0), 0);
    close(retried.fence);
    EXPECT_EQ(block()->GetRenderBufferANDROID(block(), s), buffer);
    EXPECT_EQ(info(w).dequeues, 3u);
    EXPECT_EQ(mapCalls(), 4u);
    ASSERT_EQ(swap(s), 1);
    ASSERT_TRUE(consumeOne(w));
}

// The queued buffer's fence signals only when the frame's timestamp retires.
TEST_F(EglsubFrames, QueuedFenceSignalsWhenTheTimestampRetires) {
    ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888);
    void *s = makeSurface(w, kRGBA8888);
    const uint32_t context = gpuContext();
    vrltest_gpu_set_manual(1);
    const uint32_t older = issueTimestamp(context);
    const uint32_t newest = issueTimestamp(context);
    ASSERT_EQ(sync(s).result, 1);
    WaitProbe probe;
    // The newest timestamp heads the list.
    ASSERT_EQ(block()->SwapBuffers(block(), s, 1, probeWait, &probe,
                                   makeTimestampList({{context, newest}, {context, older}})),
              1);
    EXPECT_EQ(error(), EGL_SUCCESS);
    stubwin_frame frame;
    ASSERT_EQ(stubwin_acquire(w, 5000, &frame), 0);
    ASSERT_GE(frame.fence_fd, 0);
    EXPECT_EQ(sync_wait(frame.fence_fd, 0), -ETIME);
    EXPECT_EQ(vrltest_gpu_step(1), 1u);
    EXPECT_EQ(sync_wait(frame.fence_fd, 0), -ETIME); // only the older one
    EXPECT_EQ(vrltest_gpu_step(1), 1u);
    EXPECT_EQ(sync_wait(frame.fence_fd, 5000), 0);
    close(frame.fence_fd);
    ASSERT_EQ(stubwin_release(w, frame.buffer, -1), 0);

    ASSERT_TRUE(probe.waitCalls(1));
    EXPECT_EQ(probe.last_state, &probe);
    EXPECT_EQ(probe.last_flags, 0);
    EXPECT_EQ(probe.first_nodes[0], std::make_pair(context, newest));
}

// A frame without timestamps is queued with a fence that has signalled.
TEST_F(EglsubFrames, EmptyListGivesAnAlreadySignalledFence) {
    ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888);
    void *s = makeSurface(w, kRGBA8888);
    vrltest_gpu_set_manual(1);
    ASSERT_EQ(sync(s).result, 1);
    WaitProbe probe;
    ASSERT_EQ(block()->SwapBuffers(block(), s, 0, probeWait, &probe, nullptr), 1);
    stubwin_frame frame;
    ASSERT_EQ(stubwin_acquire(w, 5000, &frame), 0);
    EXPECT_EQ(sync_wait(frame.fence_fd, 0), 0);
    if (frame.fence_fd >= 0)
        close(frame.fence_fd);
    ASSERT_EQ(stubwin_release(w, frame.buffer, -1), 0);
    ASSERT_TRUE(probe.waitCalls(1));
    EXPECT_EQ(probe.first_nodes[0], std::make_pair(0u, 0u)); // a null list, handed on
}

// The updater waits for a frame before it releases the buffer shown before
// it, and releases it even when the wait fails.
TEST_F(EglsubFrames, UpdaterWaitsBeforeReleasingThePreviousBuffer) {
    for (int answer : {1, 0}) {
        SCOPED_TRACE(answer);
        vrltest_log_clear();
        ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888, 3);
        void *s = makeSurface(w, kRGBA8888);
        ASSERT_EQ(block()->MakeCurrent(block(), s, s, nullptr), 1);
        WaitProbe probe;
        probe.result = answer;

        ASSERT_EQ(sync(s).result, 1);
        auto *first = static_cast<ANativeWindowBuffer *>(block()->GetRenderBufferANDROID(block(), s));
        ASSERT_EQ(block()->SwapBuffers(block(), s, 0, probeWait, &probe, makeTimestampList({{0, 0xFFFFFFFFu}})),
                  1);
        ASSERT_TRUE(probe.waitCalls(1));
        ASSERT_TRUE(consumeOne(w));
        // window + mapping + the frame on screen
        EXPECT_EQ(stubbuf_ref_count(first), 3);

        probe.setHold(true);
        ASSERT_EQ(sync(s).result, 1);
        auto *second = static_cast<ANativeWindowBuffer *>(block()->GetRenderBufferANDROID(block(), s));
        ASSERT_NE(second, first);
        ASSERT_EQ(block()->SwapBuffers(block(), s, 1, probeWait, &probe, nullptr), 1);
        ASSERT_TRUE(probe.waitInside());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(stubbuf_ref_count(first), 3); // still held while the wait runs
        probe.setHold(false);
        ASSERT_TRUE(probe.waitCalls(2));
        EXPECT_TRUE(eventually([&] { return stubbuf_ref_count(first) == 2; }));
        EXPECT_EQ(stubbuf_ref_count(second), 3);
        EXPECT_EQ(logLinesAt(2, nullptr, "waitFunc failed"), answer ? 0u : 2u);
        ASSERT_TRUE(consumeOne(w));
        destroySurface(s);
    }
}

// Without a wait function the updater waits for the timestamps itself.
TEST_F(EglsubFrames, UpdaterWaitsForTheTimestampsWithoutAWaitFunction) {
    ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888, 3);
    void *s = makeSurface(w, kRGBA8888);
    ASSERT_EQ(block()->MakeCurrent(block(), s, s, nullptr), 1);
    const uint32_t context = gpuContext();
    ASSERT_EQ(sync(s).result, 1);
    auto *first = static_cast<ANativeWindowBuffer *>(block()->GetRenderBufferANDROID(block(), s));
    ASSERT_EQ(swap(s), 1);
    ASSERT_TRUE(consumeOne(w));
    vrltest_gpu_set_manual(1);
    const uint32_t ts = issueTimestamp(context);
    ASSERT_EQ(sync(s).result, 1);
    ASSERT_EQ(block()->SwapBuffers(block(), s, 1, nullptr, nullptr, makeTimestampList({{context, ts}})), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stubbuf_ref_count(first), 3);
    EXPECT_EQ(vrltest_gpu_step(1), 1u);
    EXPECT_TRUE(eventually([&] { return stubbuf_ref_count(first) == 2; }));
    ASSERT_TRUE(consumeOne(w));
}

// A swap whose fence or queue fails queues nothing and keeps the buffer for
// the next frame; its timestamps are still waited for and freed.
TEST_F(EglsubFrames, FailedFenceOrQueueKeepsTheBuffer) {
    struct Case {
        const char *what;
        std::function<void(ANativeWindow *)> arm;
    } cases[] = {
        {"fence", [](ANativeWindow *) { vrltest_fail_nth(VRLTEST_OP_FENCE_EVENT, 1); }},
        {"queue", [](ANativeWindow *w) { stubwin_fail(w, STUBWIN_OP_QUEUE, 1, -EIO); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888);
        void *s = makeSurface(w, kRGBA8888);
        ASSERT_EQ(sync(s).result, 1);
        void *buffer = block()->GetRenderBufferANDROID(block(), s);
        WaitProbe probe;
        c.arm(w);
        EXPECT_EQ(block()->SwapBuffers(block(), s, 0, probeWait, &probe, makeTimestampList({{0, 0xFFFFFFFFu}})),
                  0);
        EXPECT_EQ(error(), EGL_BAD_SURFACE);
        EXPECT_TRUE(probe.waitCalls(1));
        EXPECT_EQ(info(w).queues, 0u);
        EXPECT_EQ(block()->GetRenderBufferANDROID(block(), s), buffer);
        // The next frame goes out with the same buffer.
        ASSERT_EQ(sync(s).result, 1);
        EXPECT_EQ(info(w).dequeues, 1u);
        EXPECT_EQ(block()->SwapBuffers(block(), s, 0, probeWait, &probe, nullptr), 1);
        EXPECT_EQ(info(w).queues, 1u);
        ASSERT_TRUE(consumeOne(w));
        destroySurface(s);
    }
}

TEST_F(EglsubFrames, SwapWithoutABufferQueuesNothing) {
    ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888);
    void *s = makeSurface(w, kRGBA8888);
    WaitProbe probe;
    eglSubDriverSetError(block(), EGL_BAD_ALLOC);
    EXPECT_EQ(block()->SwapBuffers(block(), s, 0, probeWait, &probe, makeTimestampList({{0, 0xFFFFFFFFu}})), 1);
    EXPECT_EQ(error(), EGL_SUCCESS);
    EXPECT_TRUE(probe.waitCalls(1));
    EXPECT_EQ(info(w).queues, 0u);
    EXPECT_EQ(info(w).dequeues, 0u);
}

// A swap of a handle that is no surface fails, and its timestamp list is
// still consumed.
TEST_F(EglsubFrames, SwapOfNoSurface) {
    int other = 0;
    WaitProbe probe;
    EXPECT_EQ(block()->SwapBuffers(block(), &other, 0, probeWait, &probe, makeTimestampList({{0, 0xFFFFFFFFu}})),
              0);
    EXPECT_EQ(error(), EGL_BAD_SURFACE);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(block()->SwapBuffers(block(), nullptr, 0, nullptr, nullptr, makeTimestampList({{0, 0xFFFFFFFFu}})), 0);
}

// The debug properties are read at each swap: the interval applies from the
// next dequeue on, and the delay is slept before the buffer is queued.
TEST_F(EglsubFrames, SwapAppliesTheDebugProperties) {
    ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888);
    ASSERT_EQ(stubwin_set_swap_interval_range(w, 0, 4), 0);
    void *s = makeSurface(w, kRGBA8888);
    ASSERT_EQ(block()->SetSwapInterval(block(), s, 1), 1);
    ASSERT_EQ(sync(s).result, 1);
    EXPECT_EQ(info(w).swap_interval, 1);

    stublogin_set("user");
    ASSERT_EQ(property_set("debug.egl.swapinterval", "3"), 0);
    ASSERT_EQ(property_set("debug.egl.swapintervaldelay", "25"), 0);
    vrltest_clock_set_fake(1, 1000);
    const uint64_t sleeps = vrltest_sleep_calls();
    ASSERT_EQ(swap(s), 1);
    EXPECT_EQ(vrltest_sleep_calls(), sleeps + 1);
    EXPECT_EQ(os_timestamp(), 1025u);
    EXPECT_EQ(info(w).swap_interval, 1); // not before the next dequeue
    ASSERT_TRUE(consumeOne(w));
    ASSERT_EQ(sync(s).result, 1);
    EXPECT_EQ(info(w).swap_interval, 3);

    // The system user's swaps leave the interval alone; no delay, no sleep.
    stublogin_set("system_server");
    ASSERT_EQ(property_set("debug.egl.swapinterval", "0"), 0);
    ASSERT_EQ(property_set("debug.egl.swapintervaldelay", ""), 0);
    ASSERT_EQ(swap(s), 1);
    EXPECT_EQ(vrltest_sleep_calls(), sleeps + 1);
    ASSERT_TRUE(consumeOne(w));
    ASSERT_EQ(sync(s).result, 1);
    EXPECT_EQ(info(w).swap_interval, 3);
    stublogin_reset();
    vrltest_clock_set_fake(0, 0);
}

// Buffers of a size the window no longer hands out are let go once no
// frame needs them.
TEST_F(EglsubFrames, BuffersOfAnOldSizeAreReleased) {
    ANativeWindow *w = makeWindow(32, 32, ANW_FORMAT_RGBA_8888, 2);
    void *s = makeSurface(w, kRGBA8888);
    ASSERT_EQ(block()->MakeCurrent(block(), s, s, nullptr), 1);
    WaitProbe probe;
    for (int frame = 0; frame < 4; ++frame) {
        ASSERT_EQ(sync(s).result, 1);
        ASSERT_EQ(block()->SwapBuffers(block(), s, 0, probeWait, &probe, nullptr), 1);
        ASSERT_TRUE(consumeOne(w));
    }
    ASSERT_TRUE(probe.waitCalls(4));
    EXPECT_EQ(vrltest_mem_live_count(), memory_at_start_ + 2);
    ASSERT_EQ(stubwin_set_size(w, 48, 16), 0);
    for (int frame = 0; frame < 4; ++frame) {
        ASSERT_EQ(sync(s).result, 1);
        EGLSubDriverSurfaceAttributes a{};
        ASSERT_EQ(block()->GetSurfaceAttributes(block(), s, &a), 1);
        EXPECT_EQ(a.width, 48);
        EXPECT_EQ(a.height, 16);
        ASSERT_EQ(block()->SwapBuffers(block(), s, 0, probeWait, &probe, nullptr), 1);
        ASSERT_TRUE(consumeOne(w));
    }
    ASSERT_TRUE(probe.waitCalls(8));
    EXPECT_TRUE(eventually([&] { return vrltest_mem_live_count() == memory_at_start_ + 2; }));
    EXPECT_EQ(mapCalls(), 4u);
}

// Destroying a surface mid-frame gives its buffer back to the window and
// waits for the frames still pending.
TEST_F(EglsubFrames, DestroyMidFrameCancelsTheBufferAndFinishesPendingFrames) {
    ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888, 3);
    void *s = makeSurface(w, kRGBA8888);
    WaitProbe probe;
    ASSERT_EQ(sync(s).result, 1);
    ASSERT_EQ(block()->SwapBuffers(block(), s, 0, probeWait, &probe, makeTimestampList({{0, 0xFFFFFFFFu}})), 1);
    ASSERT_EQ(sync(s, 0, true).result, 1);
    destroySurface(s);
    EXPECT_EQ(probe.calls, 1);
    const stubwin_info i = info(w);
    EXPECT_EQ(i.cancels, 1u);
    EXPECT_EQ(i.dequeued_count, 0);
    EXPECT_EQ(i.refs, 1);
}

} // namespace
} // namespace eglsubtest
