// Displays on several threads: the teardown of the global state by
// eglTerminate once no thread record is left, the lock order of a failing
// eglGetDisplay, eglTerminate waiting for the GPU without the display's list
// locks, and displays created, initialised, terminated and looked up on many
// threads at once.
//
// The OS layer's mutex lock is wrapped at link time, so that a test holding
// a lock knows when another thread has come to wait for it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "egl_display.h"
#include "egl_surface.h"
#include "platform/vrl.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"
#include "test_subdriver.h"

namespace {

// The lock whose requests are counted (null: none).
std::atomic<os_mutex_t *> g_watched{nullptr};
std::atomic<int> g_requests{0};

} // namespace

extern "C" int __real_os_mutex_lock(os_mutex_t *mutex);

extern "C" int __wrap_os_mutex_lock(os_mutex_t *mutex) {
    if (mutex && mutex == g_watched.load())
        ++g_requests;
    return __real_os_mutex_lock(mutex);
}

namespace {

EGLDisplay handle(uintptr_t value) { return reinterpret_cast<EGLDisplay>(value); }

// Counts the requests for a lock from now on. The caller holds the lock, so
// a request from another thread is a thread that has come to wait for it.
void watchRequests(EGLMutexRef *lock) {
    g_requests = 0;
    g_watched = lock->mutex;
}

// Waits until another thread has asked for the watched lock, and stops
// watching; false when none did.
bool anotherThreadWaits() {
    const bool waits = orvtest::eventually([] { return g_requests.load() > 0; });
    g_watched = nullptr;
    return waits;
}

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
        watchRequests(thread_list);
        {
            std::lock_guard<std::mutex> lock(mutex);
            holding = true;
        }
        changed.notify_all();
        // The failing call has reached the error it records.
        EXPECT_TRUE(anotherThreadWaits()) << "the failing call never asked for the thread-list lock";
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
    ASSERT_EQ(vrltest_gpu_waiting(), 0u);
    std::thread releasing([&] {
        eglReleaseAll(1); // the devices stay open for the job
        released = true;
    });
    // The release comes to wait for the job (or, had it not waited, ends).
    const bool waited = orvtest::eventually([&] { return vrltest_gpu_waiting() == 1 || released.load(); });
    const bool released_early = released.load();
    const bool live_while_used = vrltest_mem_is_live(gpuaddr) != 0;
    vrltest_gpu_set_manual(0);
    releasing.join();

    EXPECT_TRUE(waited);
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

// ---- threads entering while another thread's teardown runs ------------------------------

// Holds the thread-list lock from the calling thread (as the teardown check
// does) until let go; meanwhile `entering` runs on a new thread, which has
// no record yet and so must wait for the lock. Once it waits there,
// `whileHeld` runs with the lock still held.
template <typename Enter, typename Held> void enterWhileThreadListIsHeld(Enter &&entering, Held &&whileHeld) {
    EGLMutexRef *thread_list = g_state.thread_list_lock.load();
    ASSERT_NE(thread_list, nullptr);
    egliGetMutex(thread_list);
    watchRequests(thread_list);
    std::thread other(std::forward<Enter>(entering));
    EXPECT_TRUE(anotherThreadWaits()) << "the entering thread never asked for the thread-list lock";
    whileHeld();
    egliReleaseMutex(thread_list);
    other.join();
}

// A thread that waited for the thread-list lock while the teardown took that
// lock out of the state: it must not make or count its record under the lock
// the state no longer names (the state would be torn down under a live
// record). It starts the state up again, as any call after the teardown
// does, and its record is then counted in that state.
TEST(TeardownRace, AThreadWaitingForTheThreadListDuringTeardownStartsTheStateAgain) {
    ASSERT_NE(egliGetState(), nullptr); // locks only: no record, no display
    ASSERT_EQ(egliCountThreadRecords(&g_state), 0);
    EGLBoolean bound = EGL_FALSE, released = EGL_FALSE;
    EGLint error = -1;
    bool state_held = false;
    int records = -1;
    enterWhileThreadListIsHeld(
        [&] {
            bound = eglBindAPI(EGL_OPENGL_ES_API);
            state_held = eglGetStateIfInitialized() != nullptr;
            records = egliCountThreadRecords(&g_state);
            released = eglReleaseThread();
            error = eglGetError();
        },
        [] { EXPECT_TRUE(egliCheckTeardown(&g_state)) << "nothing holds the state"; });
    EXPECT_TRUE(bound);
    EXPECT_TRUE(state_held) << "a thread with a record finds the state started";
    EXPECT_EQ(records, 1);
    EXPECT_TRUE(released);
    EXPECT_EQ(error, EGL_SUCCESS);
    EXPECT_EQ(egliCountThreadRecords(&g_state), 0);
}

// eglInitialize of a thread that has no record yet: the global state is
// started up before the thread's record is made, so another thread's
// teardown can run in between. The call must still leave the state started
// up (devices open) when it reports the display initialised.
TEST(TeardownRace, InitializeAcrossAnotherThreadsTeardownLeavesTheStateStarted) {
    setenv("EGL_SUBDRIVER", EGLTEST_EMPTY_SUBDRIVER, 1);
    // A display initialised and terminated once, then no record left.
    EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr));
    ASSERT_TRUE(eglTerminate(dpy));
    ASSERT_TRUE(eglReleaseThread());
    ASSERT_EQ(eglGetStateIfInitialized(), nullptr);
    ASSERT_NE(egliGetState(), nullptr);

    EGLBoolean initialised = EGL_FALSE;
    int started = -1;
    unsigned devices = 0;
    enterWhileThreadListIsHeld(
        [&] {
            initialised = eglInitialize(dpy, nullptr, nullptr);
            started = g_state.initialised.load();
            devices = vrltest_devices_open();
            EXPECT_TRUE(eglTerminate(dpy));
            EXPECT_TRUE(eglReleaseThread());
        },
        [] {
            // The other thread has started the state up and waits to make
            // its record; no display is initialised yet.
            EXPECT_EQ(g_state.initialised.load(), 1);
            EXPECT_TRUE(egliCheckTeardown(&g_state));
        });
    EXPECT_TRUE(initialised);
    EXPECT_EQ(started, 1) << "the display is initialised on a torn-down state";
    EXPECT_EQ(devices, 3u);
    EXPECT_EQ(vrltest_devices_open(), 0u) << "the last eglReleaseThread tears the state down";
    unsetenv("EGL_SUBDRIVER");
}

// The same races left to the scheduler: threads that take a record, use it
// and let it go, while another thread initialises and terminates a display
// and lets its record go. Each release may tear the state down and each
// entry starts it up again, but no call may see that: no call fails and no
// error is recorded.
TEST(TeardownRace, EntriesAndReleasesAcrossRepeatedTeardownsSeeNoError) {
    setenv("EGL_SUBDRIVER", EGLTEST_EMPTY_SUBDRIVER, 1);
    EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    ASSERT_TRUE(eglReleaseThread());
    constexpr int kWorkers = 3;
    std::atomic<int> stop{0};
    struct Failures {
        std::atomic<int> bind{0}, query{0}, error{0}, release{0}, initialize{0}, started{0}, terminate{0};
    } failures;
    std::atomic<EGLint> first_error{EGL_SUCCESS};
    auto noteError = [&](EGLint error) {
        if (error == EGL_SUCCESS)
            return;
        ++failures.error;
        EGLint none = EGL_SUCCESS;
        first_error.compare_exchange_strong(none, error);
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i) {
        workers.emplace_back([&] {
            while (!stop.load()) {
                if (!eglBindAPI(EGL_OPENGL_ES_API))
                    ++failures.bind;
                if (eglQueryAPI() != EGL_OPENGL_ES_API)
                    ++failures.query;
                noteError(eglGetError());
                if (!eglReleaseThread())
                    ++failures.release;
                noteError(eglGetError());
            }
        });
    }
    const uint64_t opens = vrltest_call_count(VRLTEST_OP_LIBRARY_OPEN);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int rounds = 0;
    while (rounds < 3000 && std::chrono::steady_clock::now() < deadline) {
        if (!eglInitialize(dpy, nullptr, nullptr))
            ++failures.initialize;
        else if (g_state.initialised.load() != 1)
            ++failures.started;
        noteError(eglGetError());
        if (!eglTerminate(dpy))
            ++failures.terminate;
        noteError(eglGetError());
        if (!eglReleaseThread())
            ++failures.release;
        noteError(eglGetError());
        ++rounds;
    }
    stop.store(1);
    for (std::thread &t : workers)
        t.join();
    EXPECT_EQ(failures.bind.load(), 0);
    EXPECT_EQ(failures.query.load(), 0);
    EXPECT_EQ(failures.release.load(), 0);
    EXPECT_EQ(failures.initialize.load(), 0);
    EXPECT_EQ(failures.started.load(), 0) << "eglInitialize succeeded on a torn-down state";
    EXPECT_EQ(failures.terminate.load(), 0);
    EXPECT_EQ(failures.error.load(), 0) << "first: 0x" << std::hex << first_error.load();
    EXPECT_EQ(egliCountThreadRecords(&g_state), 0);
    EXPECT_EQ(vrltest_devices_open(), 0u) << "the last release tore the state down";
    std::cout << "[          ] " << rounds << " rounds, " << vrltest_call_count(VRLTEST_OP_LIBRARY_OPEN) - opens
              << " start-ups\n";
    unsetenv("EGL_SUBDRIVER");
}

// What another thread's eglTerminate and teardown do give, by EGL's rules: a
// display terminated by one thread is uninitialised for every thread, while
// any thread's record keeps the global state up; a thread without a record
// gets from eglReleaseThread EGL_NOT_INITIALIZED once the state is torn
// down and EGL_BAD_ALLOC while it is up.
TEST(TeardownRace, AnotherThreadsTerminateAndTeardownGiveTheseErrors) {
    setenv("EGL_SUBDRIVER", EGLTEST_EMPTY_SUBDRIVER, 1);
    EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr));
    std::promise<void> bound, terminated;
    std::thread holder([&] {
        EXPECT_TRUE(eglBindAPI(EGL_OPENGL_ES_API));
        bound.set_value();
        terminated.get_future().wait();
        EGLint n = -1;
        EXPECT_FALSE(eglGetConfigs(dpy, nullptr, 0, &n));
        EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED) << "terminated by another thread";
        EXPECT_TRUE(eglReleaseThread());
    });
    bound.get_future().wait();
    EXPECT_TRUE(eglTerminate(dpy));
    EXPECT_TRUE(eglReleaseThread());
    EXPECT_NE(eglGetStateIfInitialized(), nullptr) << "the other thread's record holds the state";
    EXPECT_EQ(vrltest_devices_open(), 3u);
    terminated.set_value();
    holder.join();
    EXPECT_EQ(eglGetStateIfInitialized(), nullptr) << "the last release tore the state down";
    EXPECT_EQ(vrltest_devices_open(), 0u);

    // Recording either error gives the thread a record (and the state its
    // locks), which its next eglReleaseThread lets go.
    std::thread([] {
        EXPECT_FALSE(eglReleaseThread());
        EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
        EXPECT_TRUE(eglReleaseThread());
    }).join();
    EXPECT_EQ(eglGetStateIfInitialized(), nullptr);
    std::thread([] {
        EXPECT_EQ(eglGetError(), EGL_SUCCESS); // the locks, but no record
        EXPECT_FALSE(eglReleaseThread());
        EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
        EXPECT_TRUE(eglReleaseThread());
    }).join();
    EXPECT_EQ(eglGetStateIfInitialized(), nullptr);
    unsetenv("EGL_SUBDRIVER");
}

} // namespace
