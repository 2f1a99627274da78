// Displays on several threads: the teardown of the global state by
// eglTerminate once no thread record is left, the lock order of a failing
// eglGetDisplay, eglTerminate waiting for the GPU without the display's list
// locks, and displays created, initialised, terminated and looked up on many
// threads at once.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "egl_display.h"
#include "egl_surface.h"
#include "platform/vrl.h"
#include "platform/vrl_test.h"
#include "test_subdriver.h"

namespace {

EGLDisplay handle(uintptr_t value) { return reinterpret_cast<EGLDisplay>(value); }

TEST(DisplayTeardown, TerminateWithNoThreadRecordLeftTearsTheStateDown) {
    setenv("EGL_SUBDRIVER", EGLTEST_EMPTY_SUBDRIVER, 1);
    EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr));
    ASSERT_EQ(vrltest_devices_open(), 3u);
    // This thread lets its record go, as eglReleaseThread does.
    eglFreeThread(&g_state, eglSeekCurrentThread());
    ASSERT_EQ(egliCountThreadRecords(&g_state), 0);

    // Another thread that cannot get a record of its own terminates the
    // display: no record is left and no display is initialised.
    EGLBoolean terminated = EGL_FALSE;
    std::thread other([&] {
        vrltest_fail_always(VRLTEST_OP_OS_CALLOC, 1);
        terminated = eglTerminate(dpy);
        vrltest_fail_always(VRLTEST_OP_OS_CALLOC, 0);
    });
    other.join();
    EXPECT_TRUE(terminated);
    EXPECT_EQ(eglGetStateIfInitialized(), nullptr);
    EXPECT_EQ(g_state.initialised.load(), 0);
    EXPECT_EQ(g_state.thread_list_lock.load(), nullptr);
    EXPECT_EQ(vrltest_devices_open(), 0u);

    // The display outlives the state; a new start-up initialises it again
    // with the sub-driver it kept.
    ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr));
    EGLDisplayRecord *display = eglMapDisplay(dpy, &g_state);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->initialised.load(), 1);
    EXPECT_NE(display->block.library, nullptr);
    unsetenv("EGL_SUBDRIVER");
}

TEST(DisplayTeardown, TerminateKeepsTheStateWhileAThreadRecordIsLeft) {
    setenv("EGL_SUBDRIVER", EGLTEST_EMPTY_SUBDRIVER, 1);
    EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr));
    std::thread other([&] { EXPECT_TRUE(eglTerminate(dpy)); });
    other.join();
    EXPECT_NE(eglGetStateIfInitialized(), nullptr);
    EXPECT_EQ(g_state.initialised.load(), 1);
    unsetenv("EGL_SUBDRIVER");
}

// A failing eglGetDisplay records its error only after it let the display
// list go. Here a thread holds the thread-list lock (as the teardown check
// does) while a new thread's eglGetDisplay fails: recording the error waits
// for the thread-list lock, and the display-list lock must be free by then.
TEST(DisplayLockOrder, OutOfMemoryIsRecordedWithoutTheDisplayList) {
    EGLGlobalState *state = egliGetState();
    ASSERT_NE(state, nullptr);
    EGLMutexRef *thread_list = state->thread_list_lock.load();
    EGLMutexRef *display_list = state->display_list_lock.load();

    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool display_list_taken = false;
    bool taken_in_time = false;

    std::thread holder([&] {
        egliGetMutex(thread_list);
        {
            std::lock_guard<std::mutex> lock(mutex);
            holding = true;
        }
        changed.notify_all();
        // Give the failing call time to reach the error it records.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::thread taker([&] {
            egliGetMutex(display_list);
            egliReleaseMutex(display_list);
            std::lock_guard<std::mutex> lock(mutex);
            display_list_taken = true;
            changed.notify_all();
        });
        {
            std::unique_lock<std::mutex> lock(mutex);
            taken_in_time = changed.wait_for(lock, std::chrono::seconds(3), [&] { return display_list_taken; });
        }
        // Let the failing call go on either way, so the test ends.
        egliReleaseMutex(thread_list);
        taker.join();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return holding; });
    }
    EGLDisplay result = handle(0xDEAD);
    std::thread failing([&] {
        vrltest_fail_nth(VRLTEST_OP_OS_CALLOC, 1); // the display record
        result = eglCreateDisplay(nullptr, state);
    });
    failing.join();
    holder.join();
    EXPECT_EQ(result, EGL_NO_DISPLAY);
    EXPECT_TRUE(taken_in_time) << "the display-list lock was held while the error was recorded";
    EXPECT_EQ(eglGetError(), EGL_SUCCESS) << "the error was the failing thread's";
}

// eglTerminate frees a surface nobody holds after the GPU work that last
// used it: the surface leaves the list under the display's list locks, and
// the wait comes after they are let go, so another thread of the display
// takes them while the GPU still holds that work back.
TEST(DisplayTerminate, SurfacesWaitForTheGpuWithoutTheListLocks) {
    setenv("EGL_SUBDRIVER", EGLTEST_EMPTY_SUBDRIVER, 1);
    EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr));
    EGLDisplayRecord *display = eglMapDisplay(dpy, &g_state);
    ASSERT_NE(display, nullptr);
    EGLMutexRef *context_list = display->context_list_lock.load();
    EGLMutexRef *surface_list = display->surface_list_lock.load();

    // One job that the GPU holds back.
    uint32_t ctxid = 0, timestamp = 0;
    ASSERT_EQ(vrl_context_create(g_state.device1, 0, &ctxid), 0);
    vrltest_gpu_set_manual(1);
    ASSERT_EQ(vrl_command_issue(g_state.device1, ctxid, nullptr, &timestamp), 0);

    // A pbuffer nobody holds, last read by that job.
    auto *surface = new (os_calloc(1, sizeof(EGLSurfaceRecord))) EGLSurfaceRecord();
    eglInitRefCount(&surface->ref);
    surface->kind = EGLI_SURFACE_KIND_PBUFFER;
    surface->lock = static_cast<EGLMutexRef *>(os_calloc(1, sizeof(EGLMutexRef)));
    eglInitRefCount(&surface->lock->ref);
    ASSERT_TRUE(egliInitMutex(surface->lock));
    auto *use = static_cast<EGLTimestampNode *>(os_calloc(1, sizeof(EGLTimestampNode)));
    use->context_id = ctxid;
    use->timestamp = timestamp;
    surface->last_use_timestamps = use;
    egliGetMutex(surface_list);
    eglDisplayAddSurface(display, surface);
    egliReleaseMutex(surface_list);
    const EGLSurface handle_of_surface = reinterpret_cast<EGLSurface>(uintptr_t{surface->handle});

    std::atomic<bool> terminated{false};
    std::thread terminating([&] {
        EXPECT_TRUE(eglTerminate(dpy));
        terminated = true;
    });
    // The surface leaves the list (the list lock's count drops) before the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (surface_list->ref.count.load() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(surface_list->ref.count.load(), 0);

    std::mutex mutex;
    std::condition_variable changed;
    bool taken = false;
    EGLSurfaceRecord *found = surface;
    std::thread taker([&] {
        // As a thread that leaves its current objects takes them.
        egliGetMutex(context_list);
        egliGetMutex(surface_list);
        found = eglMapSurface(display, handle_of_surface);
        egliReleaseMutex(surface_list);
        egliReleaseMutex(context_list);
        std::lock_guard<std::mutex> lock(mutex);
        taken = true;
        changed.notify_all();
    });
    bool taken_in_time = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        taken_in_time = changed.wait_for(lock, std::chrono::seconds(3), [&] { return taken; });
    }
    const bool terminated_early = terminated.load();
    // Let the job retire either way, so the test ends.
    vrltest_gpu_set_manual(0);
    taker.join();
    terminating.join();

    EXPECT_TRUE(taken_in_time) << "the list locks were held across the wait for the GPU";
    EXPECT_FALSE(terminated_early) << "eglTerminate did not wait for the surface's last use";
    EXPECT_TRUE(terminated.load());
    EXPECT_EQ(found, nullptr) << "a surface on its way out is not found";
    EXPECT_EQ(display->surface_list, nullptr);
    EXPECT_EQ(vrltest_mem_bad_frees(), 0u);
    EXPECT_EQ(vrl_context_destroy(g_state.device1, ctxid), 0);
    unsetenv("EGL_SUBDRIVER");
}

// The release of all objects frees a pbuffer's memory only once the GPU work
// that last used it has retired.
TEST(DisplayReleaseAll, PbufferMemoryOutlivesItsLastUse) {
    setenv("EGL_SUBDRIVER", EGLTEST_EMPTY_SUBDRIVER, 1);
    EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr));
    EGLDisplayRecord *display = eglMapDisplay(dpy, &g_state);
    ASSERT_NE(display, nullptr);
    vrl_device_t *device = g_state.device1;

    auto *surface = new (os_calloc(1, sizeof(EGLSurfaceRecord))) EGLSurfaceRecord();
    eglInitRefCount(&surface->ref);
    surface->kind = EGLI_SURFACE_KIND_PBUFFER;
    surface->color_buffer_count = 1;
    ASSERT_EQ(vrl_memory_alloc_pure(4096, 0, &surface->color_buffers[0]), 0);
    const uint64_t gpuaddr = surface->color_buffers[0].gpuaddr;

    // A job that reads the pbuffer, held back by the GPU.
    uint32_t ctxid = 0, timestamp = 0;
    ASSERT_EQ(vrl_context_create(device, 0, &ctxid), 0);
    vrltest_gpu_set_manual(1);
    vrl_job_t job = {};
    job.gpuaddrs = &gpuaddr;
    job.gpuaddr_count = 1;
    ASSERT_EQ(vrl_command_issue(device, ctxid, &job, &timestamp), 0);
    auto *use = static_cast<EGLTimestampNode *>(os_calloc(1, sizeof(EGLTimestampNode)));
    use->context_id = ctxid;
    use->timestamp = timestamp;
    surface->last_use_timestamps = use;
    egliGetMutex(display->surface_list_lock.load());
    eglDisplayAddSurface(display, surface);
    egliReleaseMutex(display->surface_list_lock.load());

    std::atomic<bool> released{false};
    std::thread releasing([&] {
        eglReleaseAll(1); // the devices stay open for the job
        released = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const bool released_early = released.load();
    const bool live_while_used = vrltest_mem_is_live(gpuaddr) != 0;
    vrltest_gpu_set_manual(0);
    releasing.join();

    EXPECT_FALSE(released_early) << "the release did not wait for the pbuffer's last use";
    EXPECT_TRUE(live_while_used);
    EXPECT_EQ(vrltest_gpu_faults(), 0u) << "the job ran on freed memory";
    EXPECT_EQ(vrltest_mem_is_live(gpuaddr), 0);
    EXPECT_EQ(vrltest_mem_bad_frees(), 0u);
    EXPECT_EQ(vrltest_os_heap_live(), 5) << "the timestamps went with the surface";
    EXPECT_EQ(vrl_context_destroy(device, ctxid), 0);
    unsetenv("EGL_SUBDRIVER");
}

TEST(DisplayThreads, ManyThreadsShareTheDisplayList) {
    setenv("EGL_SUBDRIVER", EGLTEST_EMPTY_SUBDRIVER, 1);
    constexpr int kThreads = 8;
    constexpr uintptr_t kDisplays = 12;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (uintptr_t id = 0; id < kDisplays; ++id) {
                    EGLDisplay dpy = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(id));
                    if (dpy != handle(id + 1))
                        ++failures;
                }
                EGLDisplay mine = handle(static_cast<uintptr_t>(t % 4) + 1);
                if (!eglInitialize(mine, nullptr, nullptr))
                    ++failures;
                EGLint value = -1;
                if (!eglQueryDisplay(mine, 0xFFFE, &value) || value != 0)
                    ++failures;
                EGLDisplay listed[kDisplays];
                EGLint n = 0;
                if (!eglGetDisplays(listed, kDisplays, &n) || n != static_cast<EGLint>(kDisplays))
                    ++failures;
                if ((round + t) % 3 == 0 && !eglTerminate(mine))
                    ++failures;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EGLDisplay listed[kDisplays + 1];
    EGLint n = 0;
    ASSERT_TRUE(eglGetDisplays(listed, kDisplays + 1, &n));
    ASSERT_EQ(n, static_cast<EGLint>(kDisplays));
    std::set<EGLDisplay> unique(listed, listed + n);
    EXPECT_EQ(unique.size(), kDisplays);
    unsetenv("EGL_SUBDRIVER");
}

} // namespace
