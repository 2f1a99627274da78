// Swaps and other threads: the sub-driver's updater thread waits for a
// frame after the swapping thread has released its record; swaps on several
// threads share one frame-limiter cadence; no EGL lock is held while the
// limiter sleeps; a surface's memory goes only after the timestamps of its
// frames retire.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "egl_test_log.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"
#include "swap_fixture.h"

namespace eglswaptest {
namespace {

using egltest::logDump;

constexpr uint32_t kSwapModeWord = 48;
constexpr uint32_t kTimestampMode = 2;

using orvtest::eventually;
using orvtest::finishesSoon;

class SwapThreads : public SwapTest {
protected:
    // Runs body on a new thread with the fixture's thread state being that
    // thread's own, so that bind, leave and frame act for it.
    void onThread(const std::function<void()> &body) {
        std::thread other([&] {
            EGLThreadState *main = thread_;
            thread_ = eglGetCurrentThreadState();
            body();
            thread_ = main;
        });
        other.join();
    }
};

// The swapping thread goes (eglReleaseThread frees its record) while its
// frames still wait for the GPU on the updater thread. The wait state the
// updater holds is not that record, and the waits succeed once the GPU is
// done.
TEST_F(SwapThreads, FramesPendingWhenTheSwappingThreadReleasesItself) {
    vrltest_panel_set(kSwapModeWord, kTimestampMode);
    EGLSurface surface = makeWindow(32, 32);
    ANativeWindow *w = native(surface);
    EGLContextRecord *c = makeContext();
    EGLSurfaceRecord *r = record(surface);
    vrltest_gpu_set_manual(1);
    const EGLThreadState *released = nullptr;
    onThread([&] {
        bindWithSubDriver(c, r);
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(frame(surface, 0, 1, 0), EGL_TRUE) << logDump();
        leave();
        released = thread_;
        EXPECT_EQ(eglReleaseThread(), EGL_TRUE);
    });
    ASSERT_EQ(spy_.swaps.size(), 2u);
    for (const Spy::SubSwap &swap : spy_.swaps) {
        EXPECT_NE(swap.wait_state, released) << "the updater must not get the thread's own record";
        EXPECT_FALSE(swap.nodes.empty());
    }
    ASSERT_GE(vrltest_gpu_pending(), 1u) << "the frames still wait for the GPU";
    vrltest_log_clear();
    vrltest_gpu_set_manual(0);
    vrltest_gpu_drain();
    for (int i = 0; i < 2; ++i) {
        stubwin_frame f = acquire(w);
        EXPECT_EQ(vrl_fence_wait(f.fence_fd, 5000), 0);
        close(f.fence_fd);
        stubwin_release(w, f.buffer, -1);
    }
    // The surface's destruction finishes every frame of its updater first.
    EXPECT_EQ(eglDestroySurface(dpy_, surface), EGL_TRUE);
    EXPECT_EQ(vrltest_log_contains(-1, nullptr, nullptr, "waitFunc failed"), 0u) << logDump();
}

// Swaps on several threads at once move the shared deadline on by one frame
// each: none is lost, and its two words always hold one value.
TEST_F(SwapThreads, ConcurrentSwapsShareOneLimiterCadence) {
    constexpr int kThreads = 4;
    constexpr int kSwaps = 60;
    std::vector<EGLContextRecord *> contexts;
    std::vector<EGLSurface> surfaces;
    for (int i = 0; i < kThreads; ++i) {
        contexts.push_back(makeContext());
        surfaces.push_back(pbuffer(configOf(kRGBA8888), 8, 8));
    }
    // Across the 32-bit boundary, where a torn update shows.
    const uint64_t start = 0xFFFFF000ull;
    vrltest_clock_set_fake(1, start);
    vrltest_panel_set(51, 30);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            EGLThreadState *mine = eglGetCurrentThreadState();
            EGLSurfaceRecord *r = record(surfaces[i]);
            mine->current_context = contexts[i];
            mine->draw_surface = r;
            mine->read_surface = r;
            for (int n = 0; n < kSwaps; ++n)
                if (eglSwapBuffers(dpy_, surfaces[i]) != EGL_TRUE)
                    failures++;
            mine->current_context = nullptr;
            mine->draw_surface = nullptr;
            mine->read_surface = nullptr;
            eglReleaseThread();
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0) << logDump();
    const uint32_t *panel = state_->panel_settings;
    const uint64_t deadline = panel[52] | static_cast<uint64_t>(panel[53]) << 32;
    EXPECT_EQ(deadline, start + uint64_t{kThreads} * kSwaps * 33);
}

// While a swap sleeps in the frame limiter, the display's context-list lock
// and the context and surface locks are free for other threads.
TEST_F(SwapThreads, NoLockIsHeldWhileTheLimiterSleeps) {
    EGLSurface surface = pbuffer(configOf(kRGBA8888), 8, 8);
    EGLContextRecord *c = makeContext();
    EGLSurfaceRecord *r = record(surface);
    vrltest_panel_set(51, 1); // a frame a second
    std::atomic<bool> started{false}, done{false};
    std::thread swapper([&] {
        EGLThreadState *mine = eglGetCurrentThreadState();
        mine->current_context = c;
        mine->draw_surface = r;
        mine->read_surface = r;
        EXPECT_EQ(eglSwapBuffers(dpy_, surface), EGL_TRUE); // sets the deadline
        started = true;
        EXPECT_EQ(eglSwapBuffers(dpy_, surface), EGL_TRUE); // sleeps until it
        mine->current_context = nullptr;
        mine->draw_surface = nullptr;
        mine->read_surface = nullptr;
        done = true;
    });
    ASSERT_TRUE(eventually(started));
    const uint64_t sleeps = vrltest_sleep_calls();
    for (int i = 0; i < 400 && vrltest_sleep_calls() == sleeps; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(vrltest_sleep_calls(), sleeps) << "the second swap sleeps";
    for (EGLMutexRef *lock : {egliGetDisplayContextListLock(display_), c->lock, r->lock}) {
        egliGetMutex(lock);
        egliReleaseMutex(lock);
    }
    EXPECT_FALSE(done.load()) << "the locks were taken while the swap slept";
    swapper.join();
}

// A window whose frames are in flight: its destruction waits for their
// timestamps, and the GPU never touches memory that was freed.
TEST_F(SwapThreads, AWindowGoesOnlyAfterItsFramesRetire) {
    vrltest_panel_set(kSwapModeWord, kTimestampMode);
    EGLSurface surface = makeWindow(32, 32);
    ANativeWindow *w = native(surface);
    makeCurrent(surface);
    vrltest_gpu_set_manual(1);
    ASSERT_EQ(frame(surface), EGL_TRUE);
    stubwin_frame f = acquire(w);
    close(f.fence_fd);
    stubwin_release(w, f.buffer, -1);
    leave();
    ASSERT_GE(vrltest_gpu_pending(), 1u);
    std::atomic<bool> done{false};
    std::thread destroyer([&] {
        EXPECT_EQ(eglDestroySurface(dpy_, surface), EGL_TRUE);
        done = true;
    });
    EXPECT_FALSE(finishesSoon(done)) << "gone before its frame retired";
    vrltest_gpu_set_manual(0);
    EXPECT_TRUE(eventually(done));
    destroyer.join();
    EXPECT_EQ(vrltest_gpu_faults(), 0u);
    EXPECT_EQ(vrltest_mem_bad_frees(), 0u);
}

// A pbuffer left by make-current again and again while the GPU is behind:
// the timestamps that have not retired all stay, and its destruction waits
// for the last of them before the colour buffer goes.
TEST_F(SwapThreads, APbufferKeepsEveryTimestampThatHasNotRetired) {
    EGLSurface surface = pbuffer(configOf(kRGBA8888), 32, 32);
    EGLSurfaceRecord *r = record(surface);
    const uint64_t memory = r->color_buffers[0].gpuaddr;
    EGLContextRecord *c = makeContext();
    vrltest_gpu_set_manual(1);
    for (int i = 0; i < 4; ++i) {
        bind(c, r, r);
        clear(0, 0, 1, 1);
        ASSERT_EQ(eglSwapBuffers(dpy_, surface), EGL_TRUE);
        leave();
        ASSERT_EQ(eglTimestampCreate(c, display_, r), 1);
    }
    EXPECT_EQ(nodesOf(r->frame_timestamps).size(), 8u);
    // Half the work retires: the next push drops what has retired only.
    vrltest_gpu_step(vrltest_gpu_pending() / 2);
    ASSERT_EQ(eglTimestampCreate(c, display_, r), 1);
    const size_t left = nodesOf(r->frame_timestamps).size();
    EXPECT_GT(left, 1u);
    EXPECT_LT(left, 9u);
    std::atomic<bool> done{false};
    std::thread destroyer([&] {
        EXPECT_EQ(eglDestroySurface(dpy_, surface), EGL_TRUE);
        done = true;
    });
    EXPECT_FALSE(finishesSoon(done));
    EXPECT_TRUE(vrltest_mem_is_live(memory));
    vrltest_gpu_set_manual(0);
    EXPECT_TRUE(eventually(done));
    destroyer.join();
    EXPECT_FALSE(vrltest_mem_is_live(memory));
    EXPECT_EQ(vrltest_gpu_faults(), 0u);
}

} // namespace
} // namespace eglswaptest
