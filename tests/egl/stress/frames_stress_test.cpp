// Frames on several windows at once, through the built library as
// applications see it. Each worker thread owns a window, a context and a
// window surface on it, and draws (glClear through the OpenGL ES library)
// and swaps its frames, while its window's consumer takes them fast, slowly,
// or stops for a while (on one window longer than a frame waits for a
// buffer). Between frames a worker sets its swap interval (0 or
// 1), queries its buffer age and sets a damage region, changes its swap
// behaviour, and destroys its surface with frames still pending and makes a
// new one; another thread resizes the windows while frames are in flight,
// another reads the workers' surfaces and changes their swap behaviour, the
// GPU may run behind the frames, and eglTerminate takes the display away
// under the workers.
// Every test runs twice: with the panel settings' default swap mode and with
// the timestamp mode (word 48 = 2).
//
// What is random is seeded: ORVANE_STRESS_SEED (a number, default 1) picks
// the sequence; the number of rounds is fixed. A call may fail only with an
// error that it may give here. At the end every buffer is back with its
// window, every object is gone (the display lists none, no window keeps a
// reference), the GPU is idle and has faulted on no address, and the
// sanitizer builds see no race, no bad access and no leak.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "egl_dispatch_slots.h"
#include "egl_test_log.h"
#include "platform/android/android_test.h"
#include "platform/android/sync.h"
#include "platform/os.h"
#include "platform/vrl_test.h"
#include "stress_support.h"

namespace {

using egltest::logDump;

constexpr int kWorkers = 4;     // one window each
constexpr int kFrames = 300;    // operations of each worker in a test
constexpr int kBuffers = 3;     // buffers of each window
constexpr uint32_t kSwapModeWord = 48;
constexpr uint32_t kTimestampMode = 2;

using stresstest::baseSeed;
using stresstest::errorName;

using stresstest::ClearColorFn;
using stresstest::ClearFn;
using stresstest::kColorBufferBit;

// How a window's consumer takes its frames.
enum Pace { kFast, kSlow, kStopping };

// A window's consumer: takes every frame queued, waits for its fence and
// gives the buffer back; a slow one takes its time over each frame, a
// stopping one now and then takes none for a while.
struct Consumer {
    ANativeWindow *window = nullptr;
    Pace pace = kFast;
    uint32_t seed = 1;
    std::atomic<bool> stop{false};
    std::thread thread;

    void run() {
        std::mt19937 rng(seed);
        while (true) {
            stubwin_frame f{};
            const int got = stubwin_acquire(window, 5, &f);
            if (got != 0) {
                if (stop.load() || got != -ETIMEDOUT)
                    return;
                continue;
            }
            if (f.fence_fd >= 0) {
                EXPECT_EQ(sync_wait(f.fence_fd, 5000), 0) << "a frame's fence did not signal";
                close(f.fence_fd);
            }
            if (pace == kSlow)
                std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 1500));
            else if (pace == kStopping && rng() % 24 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(30 + rng() % 50));
            stubwin_release(window, f.buffer, -1);
        }
    }
};

class FrameStress : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        seed_ = baseSeed();
        if (GetParam())
            vrltest_panel_set(kSwapModeWord, GetParam());
        gl_ = os_lib_map("/vendor/lib/egl/libGLESv2_orvane.so");
        ASSERT_NE(gl_, nullptr);
        clear_color_ = reinterpret_cast<ClearColorFn>(os_lib_getaddr(gl_, "glClearColor"));
        clear_ = reinterpret_cast<ClearFn>(os_lib_getaddr(gl_, "glClear"));
        ASSERT_TRUE(clear_color_ && clear_);
        damage_ = reinterpret_cast<PFNEGLSETDAMAGEREGIONKHRPROC>(eglGetProcAddress("eglSetDamageRegionKHR"));
        ASSERT_NE(damage_, nullptr);

        dpy_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        ASSERT_TRUE(eglInitialize(dpy_, nullptr, nullptr)) << logDump();
        // Windows that draw OpenGL ES 2 and may keep their contents.
        const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT | EGL_SWAP_BEHAVIOR_PRESERVED_BIT,
                                 EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                 EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_NONE};
        EGLint found = 0;
        ASSERT_TRUE(eglChooseConfig(dpy_, wanted, &config_, 1, &found)) << logDump();
        ASSERT_EQ(found, 1);
        EGLint visual = 0;
        ASSERT_TRUE(eglGetConfigAttrib(dpy_, config_, EGL_NATIVE_VISUAL_ID, &visual));

        for (int i = 0; i < kWorkers; ++i) {
            ANativeWindow *w = stubwin_create(24 + 8 * i, 16 + 4 * i, visual, kBuffers);
            ASSERT_NE(w, nullptr);
            // A frame waits at most this long for a buffer: a stopping
            // consumer stops for less, except on the last window, whose
            // frames then find no buffer (the GL library's rendering fails,
            // and the swap has nothing to queue).
            stubwin_set_dequeue_timeout(w, i == kWorkers - 1 ? 20 : 2000);
            windows_.push_back(w);
            consumers_[i].window = w;
            consumers_[i].pace = i == kWorkers - 1 ? kStopping : static_cast<Pace>(i % 3);
            consumers_[i].seed = seed_ * 31u + static_cast<uint32_t>(i);
            consumers_[i].thread = std::thread(&Consumer::run, &consumers_[i]);
        }
    }

    void TearDown() override {
        stopConsumers();
        eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglTerminate(dpy_);
        eglReleaseThread();
        for (ANativeWindow *w : windows_)
            stubwin_destroy(w);
        if (gl_)
            os_lib_unmap(gl_);
        vrltest_gpu_set_manual(0);
        vrltest_panel_reset();
    }

    void stopConsumers() {
        for (Consumer &c : consumers_) {
            c.stop.store(true);
            if (c.thread.joinable())
                c.thread.join();
        }
    }

    void fail(const std::string &what) {
        std::lock_guard<std::mutex> hold(failures_mutex_);
        if (++failures_ <= 20)
            ADD_FAILURE() << what << " (seed " << seed_ << ", swap mode " << GetParam() << ")";
    }
    // Reads the thread's error after `call`: EGL_SUCCESS after a success,
    // one of `allowed` after a failure; anything else fails the test.
    // Returns the error.
    EGLint checkIn(const char *call, EGLBoolean ok, std::initializer_list<EGLint> allowed) {
        const EGLint error = eglGetError();
        if (ok && error == EGL_SUCCESS)
            return error;
        if (ok) {
            fail(std::string(call) + " succeeded with the error " + errorName(error));
            return error;
        }
        for (EGLint a : allowed)
            if (a == error && error != EGL_SUCCESS)
                return error;
        fail(std::string(call) + " failed with " + errorName(error));
        return error;
    }

    // ---- one worker's objects -------------------------------------------------------------------

    struct Own {
        int index = 0;
        EGLContext context = EGL_NO_CONTEXT;
        EGLSurface surface = EGL_NO_SURFACE;
    };

    // Makes what is missing of the worker's context and surface and makes
    // them current. With `terminating`, the display may be out of use.
    bool bind(Own &own, bool terminating) {
        const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        if (own.context == EGL_NO_CONTEXT) {
            own.context = eglCreateContext(dpy_, config_, EGL_NO_CONTEXT, version);
            if (terminating)
                checkIn("eglCreateContext", own.context != EGL_NO_CONTEXT, {EGL_NOT_INITIALIZED});
            else
                checkIn("eglCreateContext", own.context != EGL_NO_CONTEXT, {});
            if (own.context == EGL_NO_CONTEXT)
                return false;
        }
        if (own.surface == EGL_NO_SURFACE) {
            own.surface = eglCreateWindowSurface(dpy_, config_, windows_[own.index], nullptr);
            if (terminating)
                checkIn("eglCreateWindowSurface", own.surface != EGL_NO_SURFACE, {EGL_NOT_INITIALIZED});
            else
                checkIn("eglCreateWindowSurface", own.surface != EGL_NO_SURFACE, {});
            if (own.surface == EGL_NO_SURFACE)
                return false;
            published_[own.index].store(reinterpret_cast<uintptr_t>(own.surface));
        }
        const EGLBoolean ok = eglMakeCurrent(dpy_, own.surface, own.surface, own.context);
        // After an eglTerminate the handles name nothing (or, once the
        // display is initialised again, newer objects of another thread).
        if (terminating)
            checkIn("eglMakeCurrent", ok,
                    {EGL_NOT_INITIALIZED, EGL_BAD_SURFACE, EGL_BAD_CONTEXT, EGL_BAD_ACCESS, EGL_BAD_MATCH});
        else
            checkIn("eglMakeCurrent", ok, {});
        return ok == EGL_TRUE;
    }
    // Lets go of the worker's objects: released, then destroyed. After an
    // eglTerminate they are gone already (or the handles name newer ones
    // that are not the worker's to destroy).
    void drop(Own &own, bool terminating) {
        published_[own.index].store(0);
        checkIn("eglMakeCurrent (release)", eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT),
                {});
        if (!terminating) {
            if (own.surface != EGL_NO_SURFACE)
                checkIn("eglDestroySurface", eglDestroySurface(dpy_, own.surface), {});
            if (own.context != EGL_NO_CONTEXT)
                checkIn("eglDestroyContext", eglDestroyContext(dpy_, own.context), {});
        }
        own.surface = EGL_NO_SURFACE;
        own.context = EGL_NO_CONTEXT;
    }

    // ---- the operations -------------------------------------------------------------------------

    enum Op { kSwap, kInterval, kDamage, kBehaviour, kQuery, kDestroyPending, kOpCount };

    // One operation on the worker's current surface. Returns false when the
    // display was found out of use (only with `terminating`).
    bool step(Own &own, Op op, std::mt19937 &rng, bool terminating) {
        // What a call on the current objects may give besides its own
        // errors once another thread terminated the display: its objects
        // stay current but their handles name nothing.
        const std::initializer_list<EGLint> gone = {EGL_NOT_INITIALIZED, EGL_BAD_SURFACE, EGL_BAD_CONTEXT};
        EGLint error = EGL_SUCCESS;
        switch (op) {
        case kSwap: {
            clear_color_(static_cast<float>(rng() % 2), 0.5f, 0.25f, 1.0f);
            clear_(kColorBufferBit);
            const EGLBoolean ok = eglSwapBuffers(dpy_, own.surface);
            error = terminating ? checkIn("eglSwapBuffers", ok, gone) : checkIn("eglSwapBuffers", ok, {});
            break;
        }
        case kInterval: {
            const EGLBoolean ok = eglSwapInterval(dpy_, static_cast<EGLint>(rng() % 2));
            error = terminating ? checkIn("eglSwapInterval", ok, gone) : checkIn("eglSwapInterval", ok, {});
            break;
        }
        case kDamage: {
            // The damage region needs the buffer age asked for since the
            // last swap and the buffer destroyed on swap; a second region
            // in one frame is EGL_BAD_ACCESS.
            EGLint age = -1;
            const EGLBoolean ok = eglQuerySurface(dpy_, own.surface, EGL_BUFFER_AGE_EXT, &age);
            error = terminating ? checkIn("eglQuerySurface (buffer age)", ok, gone)
                                : checkIn("eglQuerySurface (buffer age)", ok, {});
            if (ok && (age < 0 || age > kBuffers))
                fail("a buffer age of " + std::to_string(age) + " with " + std::to_string(kBuffers) + " buffers");
            if (!ok)
                break;
            EGLint rects[8] = {0, 0, static_cast<EGLint>(1 + rng() % 16), static_cast<EGLint>(1 + rng() % 16),
                               static_cast<EGLint>(rng() % 8), static_cast<EGLint>(rng() % 8), 4, 4};
            const EGLBoolean set = damage_(dpy_, own.surface, rects, static_cast<EGLint>(rng() % 3));
            if (terminating)
                error = checkIn("eglSetDamageRegionKHR", set,
                                {EGL_BAD_MATCH, EGL_BAD_ACCESS, EGL_NOT_INITIALIZED, EGL_BAD_SURFACE,
                                 EGL_BAD_CONTEXT});
            else
                error = checkIn("eglSetDamageRegionKHR", set, {EGL_BAD_MATCH, EGL_BAD_ACCESS});
            break;
        }
        case kBehaviour: {
            const EGLint behaviour = rng() % 2 ? EGL_BUFFER_PRESERVED : EGL_BUFFER_DESTROYED;
            const EGLBoolean ok = eglSurfaceAttrib(dpy_, own.surface, EGL_SWAP_BEHAVIOR, behaviour);
            error = terminating ? checkIn("eglSurfaceAttrib", ok, gone) : checkIn("eglSurfaceAttrib", ok, {});
            break;
        }
        case kQuery: {
            static const EGLint attributes[] = {EGL_WIDTH, EGL_HEIGHT, EGL_SWAP_BEHAVIOR, EGL_RENDER_BUFFER};
            const EGLint attribute = attributes[rng() % 4];
            EGLint value = -1;
            const EGLBoolean ok = eglQuerySurface(dpy_, own.surface, attribute, &value);
            error = terminating ? checkIn("eglQuerySurface", ok, gone) : checkIn("eglQuerySurface", ok, {});
            if (ok && (attribute == EGL_WIDTH || attribute == EGL_HEIGHT) && (value < 1 || value > 64))
                fail("a surface size of " + std::to_string(value));
            break;
        }
        case kDestroyPending: {
            // The surface goes while its frames still wait for the consumer
            // (or the GPU): destroyed while current, it lives until the
            // release; the next step makes a new one.
            published_[own.index].store(0);
            const EGLBoolean ok = eglDestroySurface(dpy_, own.surface);
            error = terminating ? checkIn("eglDestroySurface", ok, {EGL_NOT_INITIALIZED, EGL_BAD_SURFACE})
                                : checkIn("eglDestroySurface", ok, {});
            own.surface = EGL_NO_SURFACE;
            checkIn("eglMakeCurrent (release)",
                    eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT), {});
            break;
        }
        case kOpCount: break;
        }
        return !(terminating && error != EGL_SUCCESS && error != EGL_BAD_MATCH && error != EGL_BAD_ACCESS);
    }

    void worker(int index, bool terminating, int rounds) {
        std::mt19937 rng(seed_ * 1000003u + static_cast<uint32_t>(index) * 7919u + salt_);
        //                                        sw  in  dm  bh   q  dP
        static const std::array<int, kOpCount> weights{{14, 2, 3, 2, 2, 1}};
        int total = 0;
        for (int w : weights)
            total += w;
        Own own;
        own.index = index;
        for (int round = 0; round < rounds; ++round) {
            if (eglGetCurrentSurface(EGL_DRAW) == EGL_NO_SURFACE && !bind(own, terminating)) {
                // The display is out of use: what the worker had is gone.
                drop(own, true);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            int pick = static_cast<int>(rng() % static_cast<uint32_t>(total));
            int op = 0;
            while (pick >= weights[op])
                pick -= weights[op++];
            if (!step(own, static_cast<Op>(op), rng, terminating))
                drop(own, true);
        }
        drop(own, terminating);
        checkIn("eglReleaseThread", eglReleaseThread(), {});
    }

    // Resizes the windows at random while the workers draw, until told to
    // stop.
    void resizer(std::atomic<bool> *stop) {
        std::mt19937 rng(seed_ * 7u + salt_);
        while (!stop->load()) {
            ANativeWindow *w = windows_[rng() % windows_.size()];
            EXPECT_EQ(stubwin_set_size(w, 8 + static_cast<int>(rng() % 56), 8 + static_cast<int>(rng() % 56)), 0);
            std::this_thread::sleep_for(std::chrono::microseconds(300 + rng() % 2000));
        }
    }

    // Reads the attributes of the workers' surfaces and changes their swap
    // behaviour from outside, while they draw on them (and destroy them).
    void observer(std::atomic<bool> *stop, bool terminating) {
        std::mt19937 rng(seed_ * 19u + salt_);
        static const EGLint attributes[] = {EGL_WIDTH, EGL_HEIGHT, EGL_SWAP_BEHAVIOR, EGL_BUFFER_AGE_EXT};
        while (!stop->load()) {
            EGLSurface s = reinterpret_cast<EGLSurface>(published_[rng() % kWorkers].load());
            if (s == EGL_NO_SURFACE) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            EGLBoolean ok;
            const char *call;
            if (rng() % 3) {
                EGLint value = -1;
                call = "eglQuerySurface (another thread's)";
                ok = eglQuerySurface(dpy_, s, attributes[rng() % 4], &value);
            } else {
                call = "eglSurfaceAttrib (another thread's)";
                ok = eglSurfaceAttrib(dpy_, s, EGL_SWAP_BEHAVIOR,
                                      rng() % 2 ? EGL_BUFFER_PRESERVED : EGL_BUFFER_DESTROYED);
            }
            // Destroyed by its worker meanwhile.
            if (terminating)
                checkIn(call, ok, {EGL_BAD_SURFACE, EGL_NOT_INITIALIZED});
            else
                checkIn(call, ok, {EGL_BAD_SURFACE});
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300));
        }
        checkIn("eglReleaseThread", eglReleaseThread(), {});
    }

    // Terminates the display now and then and initialises it again.
    void terminator(std::atomic<bool> *stop) {
        std::mt19937 rng(seed_ * 13u + salt_);
        while (!stop->load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 8000));
            checkIn("eglTerminate", eglTerminate(dpy_), {});
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 1000));
            checkIn("eglInitialize", eglInitialize(dpy_, nullptr, nullptr), {});
        }
        checkIn("eglReleaseThread", eglReleaseThread(), {});
    }

    // Runs the GPU's jobs one at a time at its own pace, so that frames are
    // still on the GPU when their surfaces go and the display terminates.
    void gpu(std::atomic<bool> *stop) {
        std::mt19937 rng(seed_ * 17u + salt_);
        while (!stop->load()) {
            vrltest_gpu_step(1 + rng() % 2);
            std::this_thread::sleep_for(std::chrono::microseconds(50 + rng() % 300));
        }
    }

    void run(bool terminating, bool lagging_gpu, int rounds = kFrames) {
        std::atomic<bool> stop{false}, gpu_stop{false};
        std::thread gpu_thread;
        if (lagging_gpu) {
            vrltest_gpu_set_manual(1);
            gpu_thread = std::thread(&FrameStress::gpu, this, &gpu_stop);
        }
        std::thread resize(&FrameStress::resizer, this, &stop);
        std::thread observe(&FrameStress::observer, this, &stop, terminating);
        std::thread terminate;
        if (terminating)
            terminate = std::thread(&FrameStress::terminator, this, &stop);
        std::vector<std::thread> threads;
        for (int t = 0; t < kWorkers; ++t)
            threads.emplace_back(&FrameStress::worker, this, t, terminating, rounds);
        for (std::thread &t : threads)
            t.join();
        stop.store(true);
        resize.join();
        observe.join();
        if (terminate.joinable())
            terminate.join();
        if (lagging_gpu) {
            gpu_stop.store(true);
            gpu_thread.join();
            vrltest_gpu_set_manual(0);
        }
    }

    // ---- the end ----------------------------------------------------------------------------------

    void finish() {
        // The display initialised again lists nothing: no surface or
        // context that a worker destroyed, or that a terminate left to it,
        // stayed behind.
        EXPECT_TRUE(eglTerminate(dpy_));
        EXPECT_TRUE(eglInitialize(dpy_, nullptr, nullptr)) << logDump();
        EGLint n = -1;
        EXPECT_TRUE(eglGetSurfaces(dpy_, nullptr, 0, &n)) << logDump();
        EXPECT_EQ(n, 0) << "seed " << seed_;
        n = -1;
        EXPECT_TRUE(eglGetContexts(dpy_, nullptr, 0, &n)) << logDump();
        EXPECT_EQ(n, 0) << "seed " << seed_;
        EXPECT_TRUE(eglTerminate(dpy_));
        EXPECT_TRUE(eglReleaseThread());

        // The GPU runs out what was issued; the sub-driver's frames reach
        // the consumers, who give every buffer back. (A consumer's acquire
        // holds a reference on its window while it waits.)
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto settled = [&] {
            if (vrltest_gpu_pending() != 0)
                return false;
            for (ANativeWindow *w : windows_) {
                stubwin_info info{};
                if (stubwin_get_info(w, &info) != 0 || info.dequeued_count != 0 ||
                    info.queued_count != 0 || info.acquired_count != 0)
                    return false;
            }
            return true;
        };
        while (!settled() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        stopConsumers();
        EXPECT_EQ(vrltest_gpu_pending(), 0u);
        EXPECT_EQ(vrltest_gpu_faults(), 0u);
        EXPECT_EQ(vrltest_mem_bad_frees(), 0u);
        for (size_t i = 0; i < windows_.size(); ++i) {
            stubwin_info info{};
            ASSERT_EQ(stubwin_get_info(windows_[i], &info), 0);
            EXPECT_EQ(info.refs, 1) << "window " << i << ": a surface kept its reference";
            EXPECT_EQ(info.dequeued_count, 0) << "window " << i << ": a buffer did not come back";
            EXPECT_EQ(info.queued_count + info.acquired_count, 0) << "window " << i;
            EXPECT_EQ(info.queues, info.releases) << "window " << i;
        }
        for (ANativeWindow *w : windows_)
            EXPECT_EQ(stubwin_destroy(w), 0);
        windows_.clear();
        EXPECT_EQ(stubwin_live_count(), 0) << "a window kept a reference";
    }

    uint32_t seed_ = 1;
    uint32_t salt_ = 0;
    void *gl_ = nullptr;
    ClearColorFn clear_color_ = nullptr;
    ClearFn clear_ = nullptr;
    PFNEGLSETDAMAGEREGIONKHRPROC damage_ = nullptr;
    EGLDisplay dpy_ = EGL_NO_DISPLAY;
    EGLConfig config_ = nullptr;
    std::vector<ANativeWindow *> windows_;
    std::array<Consumer, kWorkers> consumers_;
    // Each worker's surface while it has one, for the observer.
    std::array<std::atomic<uintptr_t>, kWorkers> published_{};
    std::mutex failures_mutex_;
    int failures_ = 0;
};

// Each thread draws and swaps on its own window, with consumers fast, slow
// and stopping, windows resized under the frames, swap intervals, damage
// regions and swap behaviours changed, and surfaces destroyed with frames
// pending.
TEST_P(FrameStress, WindowsOfTheirOwnThreads) {
    salt_ = 1;
    run(false, false);
    finish();
}

// The same, while another thread terminates the display and initialises it
// again under the threads' frames.
TEST_P(FrameStress, DisplayTerminatedMidFrame) {
    salt_ = 2;
    run(true, false);
    finish();
}

// Both, with the GPU running behind the frames: surfaces are destroyed, and
// the display terminated, while their frames' jobs are still queued.
TEST_P(FrameStress, GpuBehindTheFrames) {
    salt_ = 3;
    run(false, true, kFrames / 2);
    salt_ = 4;
    run(true, true, kFrames / 2);
    finish();
}

INSTANTIATE_TEST_SUITE_P(SwapModes, FrameStress, ::testing::Values(0u, kTimestampMode),
                         [](const ::testing::TestParamInfo<uint32_t> &info) {
                             return info.param == kTimestampMode ? std::string("Timestamps")
                                                                 : std::string("Default");
                         });

} // namespace
