// Forked children. A child has only the thread that forked: an EGL lock that
// another thread held at the fork would stay taken in it for ever, so such a
// child starts from a fresh state, while a child of the only thread that
// uses EGL keeps the state it inherited. Every child runs under a watchdog:
// a child that blocks is ended by SIGALRM and its status says so.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "egl_common.h"
#include "egl_display.h"
#include "egl_surface.h"
#include "egl_test_log.h"
#include "egl_test_objects.h"
#include "platform/android/android_test.h"
#include "platform/os.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace {

using egltest::logDump;

constexpr uintptr_t kRGBA8888 = 5;
// Long enough for a sanitizer build on a loaded machine; a child that takes
// longer is stuck.
constexpr unsigned kWatchdogSeconds = 20;
constexpr int kForks = 20;

EGLConfig config() { return reinterpret_cast<EGLConfig>(kRGBA8888); }

// Runs body in a forked child under the watchdog; the child's exit status
// (0 when its checks passed, 128 + signal when it was ended).
int inChild(const std::function<void()> &body) {
    auto run = [](void *arg) {
        alarm(kWatchdogSeconds);
        (*static_cast<const std::function<void()> *>(arg))();
    };
    return orvtest::runInChild(run, const_cast<std::function<void()> *>(&body));
}

// What every child does: the calls of a process that starts with EGL.
void startAndEnd() {
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    ASSERT_NE(dpy, EGL_NO_DISPLAY);
    EXPECT_TRUE(eglInitialize(dpy, nullptr, nullptr)) << logDump();
    EXPECT_TRUE(eglTerminate(dpy));
    EXPECT_TRUE(eglReleaseThread());
}

class Fork : public ::testing::Test {
protected:
    void SetUp() override {
        dpy_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        ASSERT_TRUE(eglInitialize(dpy_, nullptr, nullptr)) << logDump();
        gl_ = os_lib_map("/vendor/lib/egl/libGLESv2_orvane.so");
        ASSERT_NE(gl_, nullptr) << os_lib_error();
        clear_ = reinterpret_cast<void (*)(uint32_t)>(os_lib_getaddr(gl_, "glClear"));
        ASSERT_NE(clear_, nullptr);
    }
    void TearDown() override {
        stopWorkers();
        eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglTerminate(dpy_);
        for (ANativeWindow *w : windows_)
            stubwin_destroy(w);
        if (gl_)
            os_lib_unmap(gl_);
        // Every section entered was left again: no thread is counted as
        // holding an EGL lock once it holds none.
        EXPECT_EQ(egliThreadsInLockSection(), 0u);
    }

    ANativeWindow *window() {
        ANativeWindow *w = stubwin_create(32, 32, ANW_FORMAT_RGBA_8888, 3);
        EXPECT_NE(w, nullptr);
        windows_.push_back(w);
        return w;
    }
    EGLSurface windowSurface(ANativeWindow *w) { return egltest::makeWindowSurface(dpy_, config(), w); }
    EGLSurface pbuffer() { return egltest::makePbuffer(dpy_, config(), 16, 16); }
    EGLContext context() { return egltest::makeEs2Context(dpy_, config()); }

    // Runs body on a new thread again and again until stopWorkers; the
    // thread lets its EGL state go at the end.
    void loop(const std::function<void()> &body) {
        workers_.emplace_back([this, body] {
            while (!stop_.load())
                body();
            eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglReleaseThread();
        });
    }
    // The window's consumer: gives every frame back at once.
    void consume(ANativeWindow *w) {
        workers_.emplace_back([this, w] {
            while (!stop_.load()) {
                stubwin_frame f{};
                if (stubwin_acquire(w, 5, &f) != 0)
                    continue;
                if (f.fence_fd >= 0)
                    close(f.fence_fd);
                stubwin_release(w, f.buffer, -1);
            }
        });
    }
    void stopWorkers() {
        stop_.store(true);
        for (std::thread &t : workers_)
            t.join();
        workers_.clear();
    }

    // Forks kForks children while the workers run; each child starts and
    // ends EGL and must exit 0.
    void forkWhileWorking() {
        for (int i = 0; i < kForks; ++i) {
            // Let the workers get going between forks.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_EQ(inChild(startAndEnd), 0) << "child " << i;
        }
    }

    EGLDisplay dpy_ = EGL_NO_DISPLAY;
    void *gl_ = nullptr;
    void (*clear_)(uint32_t) = nullptr;
    std::vector<ANativeWindow *> windows_;
    std::vector<std::thread> workers_;
    std::atomic<bool> stop_{false};
};

// A thread that holds one EGL lock, from `take` until the test lets it go.
class Holder {
public:
    Holder(std::function<void()> take, std::function<void()> give)
        : thread_([this, take, give] {
              take();
              {
                  std::unique_lock<std::mutex> lock(mutex_);
                  holding_ = true;
                  changed_.notify_all();
                  changed_.wait(lock, [this] { return released_; });
              }
              give();
          }) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return holding_; });
    }
    ~Holder() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
            changed_.notify_all();
        }
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool released_ = false;
    std::thread thread_;
};

// Another thread holds one of EGL's locks at the fork: the child gets a
// fresh state (the forking thread's current context is not current in it,
// the driver table is active again) and none of its calls waits for the
// lock.
TEST_F(Fork, AChildOfAThreadWhileAnotherHoldsAnEglLockStartsAfresh) {
    ANativeWindow *w = window();
    EGLSurface window_surface = windowSurface(w);
    EGLSurface surface = pbuffer();
    EGLContext c = context();
    EGLSurface held_surface = pbuffer();
    EGLContext held_context = context();
    EGLGlobalState *state = egliGetState();
    EGLDisplayRecord *display = eglMapDisplay(dpy_, state);
    ASSERT_NE(display, nullptr);
    EGLSurfaceRecord *window_record = nullptr;

    struct Case {
        const char *lock;
        std::function<void()> take, give;
    };
    const Case cases[] = {
        {"the global initialisation mutex", egliGetGlobalMutex, egliReleaseGlobalMutex},
        {"the thread-list lock", [&] { egliGetMutex(state->thread_list_lock.load()); },
         [&] { egliReleaseMutex(state->thread_list_lock.load()); }},
        {"the display-list lock", [&] { egliGetMutex(state->display_list_lock.load()); },
         [&] { egliReleaseMutex(state->display_list_lock.load()); }},
        {"the image-list lock", [&] { egliGetMutex(state->image_list_lock.load()); },
         [&] { egliReleaseMutex(state->image_list_lock.load()); }},
        {"the sync-list lock", [&] { egliGetMutex(state->sync_list_lock.load()); },
         [&] { egliReleaseMutex(state->sync_list_lock.load()); }},
        {"the display's surface-list lock", [&] { egliGetMutex(egliGetDisplaySurfaceListLock(display)); },
         [&] { egliReleaseMutex(egliGetDisplaySurfaceListLock(display)); }},
        {"a window surface's lock",
         [&] {
             window_record = eglMapSurface(display, window_surface);
             ASSERT_NE(window_record, nullptr);
         },
         [&] { (void)eglReleaseMutexRef(egliGetSurfaceLock(window_record)); }},
        {"a current context's lock (as the GL library takes it)",
         [&] {
             ASSERT_TRUE(eglMakeCurrent(dpy_, held_surface, held_surface, held_context)) << logDump();
             eglAcquireMutex(2);
         },
         [&] {
             eglReleaseMutex(2);
             eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
             eglReleaseThread();
         }},
        {"the texture-binding lock", egliLockTextureBindings, egliUnlockTextureBindings},
    };
    ASSERT_TRUE(eglMakeCurrent(dpy_, surface, surface, c)) << logDump();
    // A sync of the parent's: the child's first sync has the same handle.
    EGLSyncKHR parent_sync = eglCreateSyncKHR(dpy_, EGL_SYNC_FENCE_KHR, nullptr);
    ASSERT_EQ(parent_sync, reinterpret_cast<EGLSyncKHR>(1)) << logDump();
    koeglToolsJumpTableSelectTarget(EGL_JT_TARGET_TRACE);
    for (const Case &held : cases) {
        SCOPED_TRACE(held.lock);
        Holder holder(held.take, held.give);
        const int status = inChild([&] {
            EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT) << "a fresh state";
            EXPECT_EQ(egl_jumptable_target.load(), EGL_JT_TARGET_DRIVER);
            startAndEnd();
            // Objects of the fresh state work on their own locks.
            EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
            ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr));
            EXPECT_TRUE(eglDestroySurface(dpy, egltest::makePbuffer(dpy, config(), 8, 8)));
            // The fresh state's sync is its own, not the record the
            // parent's index held under the same handle.
            EGLSurface own_surface = egltest::makePbuffer(dpy, config(), 8, 8);
            EGLContext own_context = egltest::makeEs2Context(dpy, config());
            ASSERT_TRUE(eglMakeCurrent(dpy, own_surface, own_surface, own_context)) << logDump();
            EGLSyncKHR sync = eglCreateSyncKHR(dpy, EGL_SYNC_NATIVE_FENCE_ANDROID, nullptr);
            EXPECT_EQ(sync, reinterpret_cast<EGLSyncKHR>(1)) << logDump();
            EGLint type = 0;
            EXPECT_TRUE(eglGetSyncAttribKHR(dpy, sync, EGL_SYNC_TYPE_KHR, &type));
            EXPECT_EQ(type, EGL_SYNC_NATIVE_FENCE_ANDROID);
            EXPECT_TRUE(eglDestroySyncKHR(dpy, sync));
            EXPECT_TRUE(eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
            EXPECT_TRUE(eglTerminate(dpy));
            EXPECT_TRUE(eglReleaseThread());
        });
        EXPECT_EQ(status, 0);
    }
    EXPECT_TRUE(eglDestroySyncKHR(dpy_, parent_sync));
    EXPECT_EQ(eglGetCurrentContext(), c) << "the parent's state is its own";
    EXPECT_EQ(egl_jumptable_target.load(), EGL_JT_TARGET_TRACE);
    koeglToolsJumpTableSelectTarget(EGL_JT_TARGET_DRIVER);
}

// A child of the only thread that uses EGL keeps the state it inherited: its
// current objects stay current, and it can let them go and terminate the
// display, window surfaces included.
TEST_F(Fork, AChildOfTheOnlyEglThreadKeepsItsState) {
    ANativeWindow *w = window();
    EGLSurface window_surface = windowSurface(w);
    consume(w);
    EGLContext c = context();
    ASSERT_TRUE(eglMakeCurrent(dpy_, window_surface, window_surface, c)) << logDump();
    clear_(0x4000); // GL_COLOR_BUFFER_BIT
    ASSERT_TRUE(eglSwapBuffers(dpy_, window_surface));
    EGLSurface surface = pbuffer();
    // Work still queued at a fork is the parent's alone (the child's copy of
    // its context is hung): let the frame retire first, so the child's
    // context is whole.
    ASSERT_TRUE(orvtest::eventually([] { return vrltest_gpu_pending() == 0; }));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const int status = inChild([&] {
            EXPECT_EQ(eglGetCurrentContext(), c);
            EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), window_surface);
            EXPECT_EQ(eglGetError(), EGL_SUCCESS);
            EXPECT_TRUE(eglInitialize(dpy_, nullptr, nullptr));
            EXPECT_TRUE(eglMakeCurrent(dpy_, surface, surface, c)) << logDump();
            EXPECT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
            EXPECT_TRUE(eglTerminate(dpy_));
            EXPECT_TRUE(eglReleaseThread());
            EXPECT_EQ(eglGetStateIfInitialized(), nullptr) << "the child's teardown ran";
        });
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(eglGetCurrentContext(), c);
}

// Threads inside EGL calls at random moments of the forks (label "threads").
TEST_F(Fork, ChildrenOfAThreadWhileAnotherSwaps) {
    ANativeWindow *w = window();
    EGLSurface s = windowSurface(w);
    EGLContext c = context();
    consume(w);
    loop([&, first = true]() mutable {
        if (first) {
            ASSERT_TRUE(eglMakeCurrent(dpy_, s, s, c)) << logDump();
            first = false;
        }
        clear_(0x4000);
        eglSwapBuffers(dpy_, s);
    });
    forkWhileWorking();
    stopWorkers(); // before the handles the worker reads go out of scope
}

TEST_F(Fork, ChildrenOfAThreadWhileAnotherMakesCurrent) {
    ANativeWindow *w = window();
    EGLSurface s = windowSurface(w);
    EGLSurface p = pbuffer();
    EGLContext c = context();
    loop([&] {
        eglMakeCurrent(dpy_, s, s, c);
        eglMakeCurrent(dpy_, p, p, c);
        eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    });
    forkWhileWorking();
    stopWorkers(); // before the handles the worker reads go out of scope
}

TEST_F(Fork, ChildrenOfAThreadWhileAnotherCreatesWindowSurfaces) {
    ANativeWindow *w = window();
    std::atomic<int> made{0};
    loop([&] {
        EGLSurface s = eglCreateWindowSurface(dpy_, config(), w, nullptr);
        if (s != EGL_NO_SURFACE && eglDestroySurface(dpy_, s))
            made++;
    });
    forkWhileWorking();
    stopWorkers();
    EXPECT_GT(made.load(), 0) << logDump();
}

} // namespace
