// Swaps through the built library as applications make them: eglMakeCurrent
// on a stand-in window, rendering through the OpenGL ES library of the root,
// eglSwapBuffers, and the window's consumer on the other side.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "egl_test_log.h"
#include "egl_test_objects.h"
#include "platform/android/android_test.h"
#include "platform/android/properties.h"
#include "platform/os.h"
#include "platform/vrl.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace {

using egltest::logDump;

constexpr uintptr_t kRGBA8888 = 5;
constexpr uint32_t kSwapModeWord = 48;
constexpr uint32_t kTimestampMode = 2;
constexpr EGLint kPerfHint = 0x32D0; // EGL_GPU_PERF_HINT_VRNX

EGLConfig config() { return reinterpret_cast<EGLConfig>(kRGBA8888); }

using orvtest::eventually;
using orvtest::finishesSoon;

class ApiSwap : public ::testing::Test {
protected:
    void SetUp() override {
        dpy_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        ASSERT_TRUE(eglInitialize(dpy_, nullptr, nullptr)) << logDump();
        // The library EGL mapped for OpenGL ES 2: the same one, by its path.
        gl_ = os_lib_map("/vendor/lib/egl/libGLESv2_orvane.so");
        ASSERT_NE(gl_, nullptr);
        clear_color_ = reinterpret_cast<ClearColorFn>(os_lib_getaddr(gl_, "glClearColor"));
        clear_ = reinterpret_cast<ClearFn>(os_lib_getaddr(gl_, "glClear"));
        ASSERT_TRUE(clear_color_ && clear_);
    }
    void TearDown() override {
        vrltest_gpu_set_manual(0);
        eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        for (ANativeWindow *w : windows_) {
            stubwin_frame f{};
            while (stubwin_acquire(w, 0, &f) == 0)
                giveBack(w, &f);
        }
        eglTerminate(dpy_);
        for (ANativeWindow *w : windows_)
            stubwin_destroy(w);
        if (gl_)
            os_lib_unmap(gl_);
    }

    EGLSurface window(ANativeWindow **native, int width = 64, int height = 32) {
        *native = stubwin_create(width, height, ANW_FORMAT_RGBA_8888, 3);
        EXPECT_NE(*native, nullptr);
        windows_.push_back(*native);
        return egltest::makeWindowSurface(dpy_, config(), *native);
    }
    EGLSurface pbuffer() { return egltest::makePbuffer(dpy_, config(), 16, 16); }
    EGLContext context() { return egltest::makeEs2Context(dpy_, config()); }
    void current(EGLSurface surface, EGLContext c) {
        ASSERT_EQ(eglMakeCurrent(dpy_, surface, surface, c), EGL_TRUE) << logDump();
    }
    EGLBoolean frame(EGLSurface surface, float red, float green, float blue) {
        clear_color_(red, green, blue, 1);
        clear_(0x4000); // GL_COLOR_BUFFER_BIT
        return eglSwapBuffers(dpy_, surface);
    }
    static stubwin_frame acquire(ANativeWindow *w) {
        stubwin_frame f{};
        EXPECT_EQ(stubwin_acquire(w, 2000, &f), 0) << "no frame reached the consumer";
        return f;
    }
    static void giveBack(ANativeWindow *w, stubwin_frame *f) {
        if (f->fence_fd >= 0)
            close(f->fence_fd);
        stubwin_release(w, f->buffer, -1);
    }
    static uint32_t firstPixel(const ANativeWindowBuffer *buffer) {
        uint32_t pixel = 0;
        EXPECT_EQ(pread(buffer->handle->fd, &pixel, sizeof(pixel), buffer->handle->offset),
                  static_cast<ssize_t>(sizeof(pixel)));
        return pixel;
    }
    // The kernel-interface context of an EGL context, as the performance
    // hint hands it to the kernel interface.
    uint32_t kernelContextOf(EGLContext c) {
        using HintFn = EGLBoolean (*)(EGLDisplay, EGLContext, const EGLint *);
        auto hint = reinterpret_cast<HintFn>(eglGetProcAddress("eglGpuPerfHintVRNX"));
        EXPECT_NE(hint, nullptr);
        const EGLint attributes[] = {kPerfHint, 0, EGL_NONE};
        if (!hint || !hint(dpy_, c, attributes)) {
            ADD_FAILURE() << "no hint: " << logDump();
            return 0;
        }
        uint32_t type = 0, first = 0, second = 0;
        vrltest_constraint_last(&type, &first, &second);
        return type == 0 ? first : second;
    }

    using ClearColorFn = void (*)(float, float, float, float);
    using ClearFn = void (*)(uint32_t);
    EGLDisplay dpy_ = EGL_NO_DISPLAY;
    void *gl_ = nullptr;
    ClearColorFn clear_color_ = nullptr;
    ClearFn clear_ = nullptr;
    std::vector<ANativeWindow *> windows_;
};

TEST_F(ApiSwap, FramesReachTheConsumerInOrderWithTheirPixels) {
    vrltest_panel_set(kSwapModeWord, kTimestampMode);
    ANativeWindow *w = nullptr;
    EGLSurface s = window(&w);
    current(s, context());
    const uint32_t expected[] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
    const float colours[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(frame(s, colours[i][0], colours[i][1], colours[i][2]), EGL_TRUE) << logDump();
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
        stubwin_frame f = acquire(w);
        EXPECT_EQ(f.frame_number, static_cast<uint64_t>(i + 1));
        EXPECT_EQ(vrl_fence_wait(f.fence_fd, 5000), 0);
        EXPECT_EQ(firstPixel(f.buffer), expected[i]);
        giveBack(w, &f);
    }
}

// The fence a frame reaches the consumer with signals once the GPU has run
// the frame's work, in both swap modes: with the frame's timestamps, and by
// default, where the frame has none and its fence waits for everything
// issued on the device before the swap. A consumer that waits for it never
// sees a buffer before its clear ran. The GPU is held until the step.
TEST_F(ApiSwap, TheFenceOfAFrameSignalsOnceTheGpuHasRunIt) {
    struct Case {
        const char *mode;
        uint32_t swap_mode; // panel-settings word 48
        float green;
        uint32_t pixel;
    };
    const Case cases[] = {{"default", 0, 0, 0xFF0000FFu}, {"timestamps", kTimestampMode, 1, 0xFF00FFFFu}};
    ANativeWindow *w = nullptr;
    EGLSurface s = window(&w);
    current(s, context());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        vrltest_panel_set(kSwapModeWord, c.swap_mode);
        vrltest_gpu_set_manual(1);
        ASSERT_EQ(frame(s, 1, c.green, 0), EGL_TRUE) << logDump();
        stubwin_frame f = acquire(w);
        ASSERT_GE(f.fence_fd, 0);
        EXPECT_GE(vrltest_gpu_pending(), 1u);
        EXPECT_EQ(vrl_fence_wait(f.fence_fd, 0), VRL_ERR_TIMEOUT) << "the frame has not run";
        std::atomic<bool> waited{false};
        std::atomic<int> result{1};
        std::thread consumer([&] {
            result = vrl_fence_wait(f.fence_fd, VRL_TIMEOUT_NONE);
            waited = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(waited.load()) << "the consumer's wait returned before the GPU ran the frame";
        vrltest_gpu_drain();
        consumer.join();
        EXPECT_EQ(result.load(), 0);
        EXPECT_EQ(firstPixel(f.buffer), c.pixel);
        giveBack(w, &f);
        vrltest_gpu_set_manual(0);
    }
}

TEST_F(ApiSwap, PbuffersSurfacesNotCurrentAndNoContext) {
    EGLSurface p = pbuffer();
    EXPECT_EQ(eglSwapBuffers(dpy_, p), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_CONTEXT);
    current(p, context());
    EXPECT_EQ(eglSwapBuffers(dpy_, p), EGL_TRUE);
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EXPECT_EQ(eglSwapBuffers(dpy_, pbuffer()), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
    EXPECT_EQ(eglSwapBuffers(EGL_NO_DISPLAY, p), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_DISPLAY);
}

TEST_F(ApiSwap, AContextLostToAHang) {
    ANativeWindow *w = nullptr;
    EGLSurface s = window(&w);
    EGLContext c = context();
    current(s, c);
    ASSERT_EQ(frame(s, 1, 0, 0), EGL_TRUE);
    stubwin_frame f = acquire(w);
    giveBack(w, &f);
    const uint32_t kernel_context = kernelContextOf(c);
    ASSERT_NE(kernel_context, 0u);
    vrltest_gpu_inject_hang(kernel_context);
    EXPECT_EQ(frame(s, 0, 1, 0), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_CONTEXT_LOST) << logDump();
    EXPECT_EQ(stubwin_acquire(w, 0, &f), -ETIMEDOUT) << "nothing was queued";
}

// The swapping thread releases itself (eglReleaseThread frees its record)
// while its frames wait for the GPU on the sub-driver's updater thread: the
// waits read nothing of the freed record and succeed once the GPU is done.
TEST_F(ApiSwap, FramesPendingWhenTheSwappingThreadIsReleased) {
    vrltest_panel_set(kSwapModeWord, kTimestampMode);
    ANativeWindow *w = nullptr;
    EGLSurface s = window(&w);
    EGLContext c = context();
    vrltest_gpu_set_manual(1);
    std::thread swapper([&] {
        ASSERT_EQ(eglMakeCurrent(dpy_, s, s, c), EGL_TRUE) << logDump();
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(frame(s, 0, 0, 1), EGL_TRUE) << logDump();
        EXPECT_EQ(eglReleaseThread(), EGL_TRUE);
    });
    swapper.join();
    ASSERT_GE(vrltest_gpu_pending(), 1u) << "the frames still wait for the GPU";
    vrltest_log_clear();
    vrltest_gpu_set_manual(0);
    for (int i = 0; i < 2; ++i) {
        stubwin_frame f = acquire(w);
        EXPECT_EQ(vrl_fence_wait(f.fence_fd, 5000), 0);
        EXPECT_EQ(firstPixel(f.buffer), 0xFFFF0000u);
        giveBack(w, &f);
    }
    // Destruction finishes the updater's frames first.
    EXPECT_EQ(eglDestroySurface(dpy_, s), EGL_TRUE);
    EXPECT_EQ(vrltest_log_contains(-1, nullptr, nullptr, "waitFunc failed"), 0u) << logDump();
}

TEST_F(ApiSwap, AWindowGoesOnlyAfterItsFramesRetire) {
    vrltest_panel_set(kSwapModeWord, kTimestampMode);
    ANativeWindow *w = nullptr;
    EGLSurface s = window(&w);
    current(s, context());
    vrltest_gpu_set_manual(1);
    ASSERT_EQ(frame(s, 1, 1, 0), EGL_TRUE);
    stubwin_frame f = acquire(w);
    giveBack(w, &f);
    ASSERT_EQ(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT), EGL_TRUE);
    std::atomic<bool> done{false};
    std::thread destroyer([&] {
        EXPECT_EQ(eglDestroySurface(dpy_, s), EGL_TRUE);
        done = true;
    });
    EXPECT_FALSE(finishesSoon(done)) << "gone before its frame retired";
    vrltest_gpu_set_manual(0);
    EXPECT_TRUE(eventually(done));
    destroyer.join();
    EXPECT_EQ(vrltest_gpu_faults(), 0u);
}

TEST_F(ApiSwap, SwapIntervalsReachTheWindow) {
    ANativeWindow *w = nullptr;
    EGLSurface s = window(&w);
    current(s, context());
    auto next = [&] {
        EXPECT_EQ(frame(s, 1, 0, 0), EGL_TRUE);
        stubwin_frame f = acquire(w);
        giveBack(w, &f);
        return f.swap_interval;
    };
    EXPECT_EQ(next(), 1) << "the window's own";
    EXPECT_EQ(eglSwapInterval(dpy_, 0), EGL_TRUE);
    EXPECT_EQ(next(), 0);
    EXPECT_EQ(eglSwapInterval(dpy_, 10), EGL_TRUE);
    EXPECT_EQ(next(), 1) << "at most the config's maximum";
    // The debug property wins at every swap, from the buffer after it.
    ASSERT_EQ(property_set("debug.egl.swapinterval", "0"), 0);
    (void)next();
    EXPECT_EQ(next(), 0);
    EXPECT_EQ(eglSwapInterval(dpy_, 1), EGL_TRUE);
    EXPECT_EQ(next(), 0) << "and over the interval asked for";
    ASSERT_EQ(property_set("debug.egl.swapinterval", "-1"), 0);
    EXPECT_EQ(eglSwapInterval(dpy_, 1), EGL_TRUE);
    EXPECT_EQ(next(), 1);
}

// A damage region a frame, after the frame's buffer-age query; a swap
// behaviour set while the frame's buffer is held takes effect at its swap.
TEST_F(ApiSwap, DamageRegionsAndASwapBehaviourSetMidFrame) {
    using DamageFn = EGLBoolean (*)(EGLDisplay, EGLSurface, EGLint *, EGLint);
    auto damage = reinterpret_cast<DamageFn>(eglGetProcAddress("eglSetDamageRegionKHR"));
    ASSERT_NE(damage, nullptr);
    ANativeWindow *w = nullptr;
    EGLSurface s = window(&w);
    current(s, context());
    EGLint behaviour = 0;
    ASSERT_EQ(eglQuerySurface(dpy_, s, EGL_SWAP_BEHAVIOR, &behaviour), EGL_TRUE);
    ASSERT_EQ(behaviour, EGL_BUFFER_DESTROYED);
    EGLint rects[] = {0, 0, 8, 8};
    EXPECT_EQ(damage(dpy_, s, rects, 1), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS);
    EGLint age = -1;
    ASSERT_EQ(eglQuerySurface(dpy_, s, EGL_BUFFER_AGE_EXT, &age), EGL_TRUE) << logDump();
    EXPECT_EQ(damage(dpy_, s, rects, 1), EGL_TRUE) << logDump();
    EXPECT_EQ(damage(dpy_, s, rects, 1), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS);

    clear_color_(1, 0, 0, 1);
    clear_(0x4000); // the frame's buffer is held from here on
    ASSERT_EQ(eglSurfaceAttrib(dpy_, s, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED), EGL_TRUE) << logDump();
    ASSERT_EQ(eglSwapBuffers(dpy_, s), EGL_TRUE) << logDump();
    stubwin_frame f = acquire(w);
    giveBack(w, &f);
    ASSERT_EQ(eglQuerySurface(dpy_, s, EGL_SWAP_BEHAVIOR, &behaviour), EGL_TRUE);
    EXPECT_EQ(behaviour, EGL_BUFFER_PRESERVED) << "applied by the swap";
    ASSERT_EQ(eglQuerySurface(dpy_, s, EGL_BUFFER_AGE_EXT, &age), EGL_TRUE);
    EXPECT_EQ(damage(dpy_, s, rects, 1), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_MATCH) << "a preserved window takes no damage region";

    // Back to destroyed between frames: at once, and a new frame takes a
    // new region.
    ASSERT_EQ(eglSurfaceAttrib(dpy_, s, EGL_SWAP_BEHAVIOR, EGL_BUFFER_DESTROYED), EGL_TRUE) << logDump();
    EXPECT_EQ(damage(dpy_, s, rects, 1), EGL_TRUE) << logDump();
}

TEST_F(ApiSwap, TheFrameLimiterOnTheFakeClock) {
    EGLSurface p = pbuffer();
    current(p, context());
    vrltest_clock_set_fake(1, 10000);
    vrltest_panel_set(51, 20);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(eglSwapBuffers(dpy_, p), EGL_TRUE);
    EXPECT_EQ(os_timestamp(), 10000u + 4 * 50) << "each frame after the first waited for its deadline";
}

// The buffers of frames swapped without timestamps (the default swap mode)
// may be given back by a consumer that does not wait for their fences, and
// the updater lets the one shown before go without waiting: the clears that
// write a buffer may still be queued when the sub-driver stops needing it. Whatever then releases
// the buffer (the context left, a resize that makes the window's buffers
// stale) keeps its GPU mapping until the GPU has run them. The GPU is held
// and stepped one job at a time.
TEST_F(ApiSwap, BuffersStayMappedUntilTheGpuHasRunTheFramesThatWriteThem) {
    struct Case {
        const char *what;
        // Leaves the buffers with no frame needing them; true when the
        // context was left.
        std::function<bool(ANativeWindow *, EGLSurface)> release;
    } cases[] = {
        {"the context is left",
         [this](ANativeWindow *, EGLSurface) {
             EXPECT_EQ(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT), EGL_TRUE)
                 << logDump();
             return true;
         }},
        {"the window is resized",
         [this](ANativeWindow *w, EGLSurface s) {
             EXPECT_EQ(stubwin_set_size(w, 48, 24), 0);
             for (int i = 0; i < 2; ++i) {
                 EXPECT_EQ(frame(s, 0, 1, 0), EGL_TRUE) << logDump();
                 stubwin_frame f = acquire(w);
                 giveBack(w, &f);
             }
             return false;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vrltest_log_clear();
        ANativeWindow *w = nullptr;
        EGLSurface s = window(&w);
        EGLContext ctx = context();
        current(s, ctx);
        vrltest_gpu_set_manual(1);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(frame(s, 1, 0, 0), EGL_TRUE) << logDump();
            stubwin_frame f = acquire(w);
            EXPECT_EQ(vrl_fence_wait(f.fence_fd, 0), VRL_ERR_TIMEOUT) << "the frame has not run";
            giveBack(w, &f);
        }
        const bool left = c.release(w, s);
        ASSERT_GE(vrltest_gpu_pending(), 3u) << "the frames still wait for the GPU";
        while (vrltest_gpu_pending()) {
            const uint32_t ran = vrltest_gpu_step(1);
            ASSERT_EQ(vrltest_gpu_faults(), 0u) << logDump();
            ASSERT_EQ(ran, 1u);
        }
        EXPECT_EQ(vrltest_log_contains(1, nullptr, nullptr, "GPU fault"), 0u) << logDump();
        // The context is not lost: it is bound again and draws on (the
        // frame's fence is signalled from the start, so the GPU has run it
        // once leaving manual mode returns).
        if (left)
            current(s, ctx);
        ASSERT_EQ(frame(s, 0, 0, 1), EGL_TRUE) << logDump();
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
        vrltest_gpu_set_manual(0);
        stubwin_frame f = acquire(w);
        EXPECT_EQ(firstPixel(f.buffer), 0xFFFF0000u);
        giveBack(w, &f);
        ASSERT_EQ(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT), EGL_TRUE);
        EXPECT_EQ(eglDestroySurface(dpy_, s), EGL_TRUE);
        EXPECT_EQ(eglDestroyContext(dpy_, ctx), EGL_TRUE);
        EXPECT_EQ(vrltest_gpu_faults(), 0u) << logDump();
    }
}

// A context made current once on a window, then clear and swap in a loop
// while a consumer thread takes each frame, waits for its fence and gives
// the buffer back; then the context is left, and bound again. The GPU runs
// on its own, so how far it lags behind differs from run to run.
TEST_F(ApiSwap, ClearAndSwapLoopsWithAConsumerThread) {
    constexpr int kRuns = 20;
    constexpr int kFrames = 60;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        ANativeWindow *w = nullptr;
        EGLSurface s = window(&w);
        EGLContext ctx = context();
        current(s, ctx);
        std::atomic<bool> stop{false};
        std::atomic<int> received{0};
        std::thread consumer([&] {
            while (!stop.load()) {
                stubwin_frame f{};
                if (stubwin_acquire(w, 10, &f) != 0)
                    continue;
                EXPECT_EQ(vrl_fence_wait(f.fence_fd, 5000), 0);
                giveBack(w, &f);
                received++;
            }
        });
        for (int i = 0; i < kFrames; ++i) {
            if (frame(s, (i & 1) ? 1.0f : 0.0f, 0, 1) != EGL_TRUE) {
                ADD_FAILURE() << "frame " << i << logDump();
                break;
            }
        }
        EXPECT_EQ(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT), EGL_TRUE);
        stop = true;
        consumer.join();
        EXPECT_GT(received.load(), 0);
        EXPECT_EQ(eglMakeCurrent(dpy_, s, s, ctx), EGL_TRUE) << logDump();
        EXPECT_EQ(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT), EGL_TRUE);
        EXPECT_EQ(eglDestroySurface(dpy_, s), EGL_TRUE);
        EXPECT_EQ(eglDestroyContext(dpy_, ctx), EGL_TRUE);
        ASSERT_EQ(vrltest_gpu_faults(), 0u) << logDump();
    }
}

} // namespace
