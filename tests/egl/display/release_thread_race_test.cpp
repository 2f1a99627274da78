// eglReleaseThread of a thread whose static record (g_thread) it released
// before, while other threads tear the global state down and start it up
// again. The record is then bound to the thread but not counted, and the
// next start-up re-arms it for any thread to claim. The test stops the
// releasing thread at the thread-list lock it takes after finding its
// record (this binary links with the lock of the OS layer wrapped, see
// CMakeLists.txt), runs the other threads' calls, and lets it go on.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "egl_display.h"
#include "platform/os.h"
#include "platform/vrl_test.h"
#include "test_subdriver.h"

namespace {

// One thread, once: its n-th lock of one OS mutex waits until let go.
struct LockStop {
    std::mutex mutex;
    std::condition_variable changed;
    os_mutex_t *target = nullptr;
    bool stopped = false;
    bool go = false;
};
LockStop g_stop;
thread_local int t_locks_to_stop = 0; // 0: this thread is not stopped

void armStop(os_mutex_t *target, int nth) {
    {
        std::lock_guard<std::mutex> hold(g_stop.mutex);
        g_stop.target = target;
    }
    t_locks_to_stop = nth;
}

// False when the armed thread never came to the lock within the time.
bool waitStopped() {
    std::unique_lock<std::mutex> hold(g_stop.mutex);
    return g_stop.changed.wait_for(hold, std::chrono::seconds(5), [] { return g_stop.stopped; });
}

void letGo() {
    std::lock_guard<std::mutex> hold(g_stop.mutex);
    g_stop.go = true;
    g_stop.changed.notify_all();
}

} // namespace

extern "C" int __real_os_mutex_lock(os_mutex_t *mutex);

extern "C" int __wrap_os_mutex_lock(os_mutex_t *mutex) {
    if (t_locks_to_stop > 0) {
        std::unique_lock<std::mutex> hold(g_stop.mutex);
        if (mutex == g_stop.target && --t_locks_to_stop == 0) {
            g_stop.stopped = true;
            g_stop.changed.notify_all();
            g_stop.changed.wait(hold, [] { return g_stop.go; });
        }
    }
    return __real_os_mutex_lock(mutex);
}

namespace {

// The releasing thread owns g_thread, released once while its display held
// the state up. Its second eglReleaseThread finds the record and is stopped
// at its next thread-list lock. Meanwhile another thread terminates the
// display and lets its own record go, and a third thread records an error.
// Whatever that teardown and start-up do, the record the release finds
// must stay the releasing thread's until it is let go: the third thread
// keeps its error, and once every thread has let its record go, no record
// is left and the state is torn down.
TEST(ReleaseThreadRace, AFoundStaticRecordStaysTheThreadsWhileOthersTearDownAndStartUp) {
    setenv("EGL_SUBDRIVER", EGLTEST_EMPTY_SUBDRIVER, 1);
    EGLDisplay dpy = EGL_NO_DISPLAY;
    bool stopped = false;
    EGLBoolean released = EGL_FALSE;
    std::mutex step_mutex;
    std::condition_variable step_changed;
    bool first_released = false;

    bool ready = false;
    std::thread releasing([&] {
        dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        const bool static_record = g_state.thread_list == &g_thread && g_thread.counted;
        const bool initialised = eglInitialize(dpy, nullptr, nullptr);
        // Reset in place and uncounted; the initialised display keeps the
        // state up.
        const bool first = eglReleaseThread();
        EGLMutexRef *thread_list = g_state.thread_list_lock.load();
        {
            std::lock_guard<std::mutex> hold(step_mutex);
            ready = static_record && initialised && first && eglGetStateIfInitialized() &&
                    egliCountThreadRecords(&g_state) == 0 && thread_list;
            first_released = true;
        }
        step_changed.notify_all();
        if (!ready)
            return;
        // The first thread-list lock finds the record; the second is taken
        // on the way to letting it go.
        armStop(thread_list->mutex, 2);
        released = eglReleaseThread();
        t_locks_to_stop = 0;
    });
    {
        std::unique_lock<std::mutex> hold(step_mutex);
        step_changed.wait(hold, [&] { return first_released; });
    }
    if (!ready) {
        releasing.join();
        FAIL() << "the first thread's static record was not left released under an initialised display";
    }
    stopped = waitStopped();

    EGLint kept_error = -1;
    if (stopped) {
        EXPECT_TRUE(eglTerminate(dpy));
        EXPECT_TRUE(eglReleaseThread());
        std::thread recording([&] {
            EXPECT_FALSE(eglBindAPI(EGL_OPENVG_API));
            letGo();
            releasing.join();
            kept_error = eglGetError();
            EXPECT_TRUE(eglReleaseThread());
        });
        recording.join();
    } else {
        letGo();
        releasing.join();
    }
    ASSERT_TRUE(stopped) << "the releasing thread never took the thread-list lock again";
    EXPECT_TRUE(released);
    EXPECT_EQ(kept_error, EGL_BAD_PARAMETER) << "another thread's eglReleaseThread reset this thread's record";
    EXPECT_EQ(egliCountThreadRecords(&g_state), 0);
    EXPECT_EQ(eglGetStateIfInitialized(), nullptr) << "a record is left after every thread let its record go";
    EXPECT_EQ(vrltest_devices_open(), 0u);
    unsetenv("EGL_SUBDRIVER");
}

} // namespace
