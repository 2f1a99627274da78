// Thread records, per-thread errors and the thread-list count, with real
// threads.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "egl_common.h"
#include "egl_test_log.h"
#include "platform/vrl_test.h"

namespace {

uint64_t callocs() { return vrltest_call_count(VRLTEST_OP_OS_CALLOC); }

template <typename F> void onThread(F &&f) {
    std::thread t(std::forward<F>(f));
    t.join();
}

// ---- records -----------------------------------------------------------------------------

TEST(ThreadRecords, FirstThreadClaimsTheStaticRecordAndTheNextGetsAHeapRecord) {
    ASSERT_EQ(egliGetState(), &g_state);
    uint64_t before = callocs();
    EXPECT_EQ(eglGetCurrentThread(), &g_thread);
    EXPECT_EQ(callocs(), before) << "the static record needs no allocation";
    EXPECT_EQ(eglGetCurrentThread(), &g_thread);
    EXPECT_EQ(egliCountThreadRecords(&g_state), 1);

    EGLThreadRecord *other = nullptr;
    onThread([&] { other = eglGetCurrentThread(); });
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, &g_thread);
    EXPECT_EQ(callocs(), before + 1);
    EXPECT_EQ(g_state.thread_list, other) << "new records go to the head";
    EXPECT_EQ(other->next, &g_thread);
    EXPECT_EQ(egliCountThreadRecords(&g_state), 2);
    EXPECT_EQ(other->state.owner, &g_state);
    EXPECT_EQ(other->state.bound_api, static_cast<EGLenum>(EGL_OPENGL_ES_API));
}

TEST(ThreadRecords, GetErrorCreatesNoRecord) {
    onThread([] {
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
        EXPECT_EQ(eglSeekCurrentThread(), nullptr);
    });
    EXPECT_EQ(egliCountThreadRecords(&g_state), 0);
    EXPECT_EQ(g_thread.thread_id.serial, 0u);
}

// A thread that exits without eglReleaseThread keeps its record, and a new
// thread that gets the same pthread_t must not inherit it.
TEST(ThreadRecords, ANewThreadWithAReusedIdGetsAFreshRecord) {
    ASSERT_NE(eglGetCurrentThread(), nullptr); // main thread takes g_thread
    int fake_context = 0;
    for (int attempt = 0; attempt < 50; ++attempt) {
        pthread_t first_id{};
        EGLThreadRecord *first = nullptr;
        onThread([&] {
            first_id = pthread_self();
            first = eglGetCurrentThread();
            first->state.current_context = reinterpret_cast<EGLContextRecord *>(&fake_context);
            eglSetErrorInternal(EGL_BAD_MATCH, 0, "test", __LINE__);
        });
        bool reused = false;
        onThread([&] {
            reused = pthread_equal(first_id, pthread_self());
            if (!reused)
                return;
            EXPECT_EQ(eglGetError(), EGL_SUCCESS);
            EGLThreadState *state = eglGetCurrentThreadState();
            ASSERT_NE(state, nullptr);
            EXPECT_NE(state, &first->state);
            EXPECT_EQ(state->current_context, nullptr);
        });
        if (reused) {
            // The gone threads' records stay in the list, still counted.
            EXPECT_EQ(egliCountThreadRecords(&g_state), 2 + (attempt + 1));
            return;
        }
    }
    GTEST_SKIP() << "the system never reused a pthread_t";
}

// The static record, once released, is counted again when its thread uses
// it again; the count matches the records, so the state is torn down only
// when the last record goes.
TEST(ThreadRecords, ReleasedStaticRecordIsCountedAgainOnReuse) {
    ASSERT_EQ(egliInitState(), &g_state);
    ASSERT_EQ(eglGetCurrentThread(), &g_thread);

    std::promise<void> other_ready, other_release;
    std::thread other([&] {
        ASSERT_NE(eglGetCurrentThread(), nullptr);
        other_ready.set_value();
        other_release.get_future().wait();
        EGLThreadRecord *record = eglSeekCurrentThread();
        eglFreeThread(&g_state, record);
        EXPECT_FALSE(egliCheckTeardown(&g_state)) << "the main thread still has its record";
    });
    other_ready.get_future().wait();
    EXPECT_EQ(egliCountThreadRecords(&g_state), 2);

    eglFreeThread(&g_state, &g_thread); // main thread releases
    EXPECT_EQ(egliCountThreadRecords(&g_state), 1);
    eglFreeThread(&g_state, &g_thread); // released twice: nothing more to drop
    EXPECT_EQ(egliCountThreadRecords(&g_state), 1);
    EXPECT_EQ(eglSeekCurrentThread(), &g_thread) << "it stays bound to its thread";
    EXPECT_EQ(eglGetCurrentThread(), &g_thread); // used again: counted again
    EXPECT_EQ(egliCountThreadRecords(&g_state), 2);

    other_release.set_value();
    other.join();
    EXPECT_EQ(egliCountThreadRecords(&g_state), 1);
    EXPECT_EQ(g_state.initialised.load(), 1);

    eglFreeThread(&g_state, &g_thread);
    EXPECT_TRUE(egliCheckTeardown(&g_state));
    EXPECT_EQ(g_state.initialised.load(), 0);
    EXPECT_EQ(vrltest_devices_open(), 0u);
}

// eglReleaseThread frees only the calling thread's own record: another
// thread's cached record stays valid, so its next calls find it without the
// thread list (held meanwhile by a third thread), while the releasing
// thread gets a new record.
TEST(ThreadRecords, AReleaseThreadLeavesTheOtherThreadsCachedRecords) {
    ASSERT_EQ(egliInitState(), &g_state);
    ASSERT_NE(eglGetCurrentThread(), nullptr);
    std::promise<EGLThreadState *> had;
    std::promise<void> go;
    std::promise<EGLThreadState *> found;
    std::thread other([&] {
        had.set_value(eglGetCurrentThreadState());
        go.get_future().wait();
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
        found.set_value(eglGetCurrentThreadState());
    });
    EGLThreadState *before = had.get_future().get();
    ASSERT_NE(before, nullptr);

    EGLThreadRecord *again = nullptr;
    onThread([&] {
        ASSERT_NE(eglGetCurrentThread(), nullptr);
        EXPECT_EQ(eglReleaseThread(), EGL_TRUE);
        EXPECT_EQ(eglSeekCurrentThread(), nullptr) << "its record is gone, not cached";
        again = eglGetCurrentThread();
    });
    EXPECT_NE(again, nullptr);

    EGLMutexRef *list_lock = g_state.thread_list_lock.load();
    std::promise<void> held, done;
    std::thread holder([&] {
        egliGetMutex(list_lock);
        held.set_value();
        done.get_future().wait();
        egliReleaseMutex(list_lock);
    });
    held.get_future().wait();
    go.set_value();
    auto result = found.get_future();
    EXPECT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the other thread walked the thread list";
    done.set_value();
    holder.join();
    other.join();
    EXPECT_EQ(result.get(), before);
}

TEST(ThreadRecords, FreeAllThreadsLeavesOnlyTheStaticRecord) {
    ASSERT_NE(eglGetCurrentThread(), nullptr);
    for (int i = 0; i < 3; ++i)
        onThread([] { ASSERT_NE(eglGetCurrentThread(), nullptr); });
    EXPECT_EQ(egliCountThreadRecords(&g_state), 4);
    int64_t heap = vrltest_os_heap_live();
    egliFreeAllThreads(&g_state);
    EXPECT_EQ(vrltest_os_heap_live(), heap - 3);
    EXPECT_EQ(egliCountThreadRecords(&g_state), 0);
    EXPECT_EQ(g_state.thread_list, &g_thread);
    EXPECT_EQ(g_thread.next, nullptr);
    // Whoever comes next claims the static record again.
    EGLThreadRecord *next = nullptr;
    onThread([&] { next = eglGetCurrentThread(); });
    EXPECT_EQ(next, &g_thread);
    EXPECT_EQ(egliCountThreadRecords(&g_state), 1);
}

// The objects the static record pointed to are freed with all the rest: the
// thread that claims it next finds nothing current and no error of another
// thread.
TEST(ThreadRecords, FreeAllThreadsLeavesTheStaticRecordWithItsInitialValues) {
    ASSERT_EQ(eglGetCurrentThread(), &g_thread);
    int gone = 0;
    EGLThreadState &state = g_thread.state;
    state.current_context = reinterpret_cast<EGLContextRecord *>(&gone);
    state.read_surface = reinterpret_cast<EGLSurfaceRecord *>(&gone);
    state.draw_surface = reinterpret_cast<EGLSurfaceRecord *>(&gone);
    state.vg_context = reinterpret_cast<EGLContextRecord *>(&gone);
    state.vg_surface = reinterpret_cast<EGLSurfaceRecord *>(&gone);
    state.active_display = reinterpret_cast<EGLDisplayRecord *>(&gone);
    state.bound_api = EGL_OPENVG_API;
    state.last_error = EGL_BAD_MATCH;
    egliFreeAllThreads(&g_state);

    EGLThreadState *claimed = nullptr;
    EGLint error = 0;
    onThread([&] {
        claimed = eglGetCurrentThreadState();
        error = eglGetError();
    });
    ASSERT_EQ(claimed, &g_thread.state);
    EXPECT_EQ(error, EGL_SUCCESS);
    EXPECT_EQ(claimed->current_context, nullptr);
    EXPECT_EQ(claimed->read_surface, nullptr);
    EXPECT_EQ(claimed->draw_surface, nullptr);
    EXPECT_EQ(claimed->vg_context, nullptr);
    EXPECT_EQ(claimed->vg_surface, nullptr);
    EXPECT_EQ(claimed->active_display, nullptr);
    EXPECT_EQ(claimed->bound_api, static_cast<EGLenum>(EGL_OPENGL_ES_API));
    EXPECT_EQ(claimed->owner, &g_state);
}

// ---- errors ---------------------------------------------------------------------------------

TEST(Errors, ArePerThreadAndStickyUntilRead) {
    std::promise<void> a_set, b_set;
    std::thread a([&] {
        eglSetErrorInternal(EGL_BAD_MATCH, 0, "test", __LINE__);
        a_set.set_value();
        b_set.get_future().wait();
        EXPECT_EQ(eglGetError(), EGL_BAD_MATCH);
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    });
    std::thread b([&] {
        a_set.get_future().wait();
        eglSetErrorInternal(EGL_BAD_DISPLAY, 0, "test", __LINE__);
        // Unsupported entry points leave the error as it was.
        EXPECT_EQ(eglDrawCLSurface(EGL_NO_DISPLAY, EGL_NO_SURFACE), EGL_FALSE);
        b_set.set_value();
        EXPECT_EQ(eglGetError(), EGL_BAD_DISPLAY);
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    });
    a.join();
    b.join();
}

// A thread whose record cannot be allocated keeps its EGL_BAD_ALLOC as the
// pending error: reported while it has no record, moved into its record once
// it has one. Recording it must not look for a record again.
TEST(Errors, FailedRecordAllocationBecomesThePendingError) {
    ASSERT_NE(eglGetCurrentThread(), nullptr);
    onThread([] {
        vrltest_fail_nth(VRLTEST_OP_OS_CALLOC, 1);
        EXPECT_EQ(eglGetCurrentThreadState(), nullptr);
        EXPECT_EQ(egltest::eglLogCount(2, "eglNewThread", "EGL_BAD_ALLOC"), 1u) << egltest::logDump();
        EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
        EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
        // An error recorded while out of memory also ends up as EGL_BAD_ALLOC.
        vrltest_fail_nth(VRLTEST_OP_OS_CALLOC, 1);
        eglSetErrorInternal(EGL_BAD_CONFIG, 0, "test", __LINE__);
        EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);

        ASSERT_NE(eglGetCurrentThreadState(), nullptr);
        EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    });
    // And while allocation keeps failing, every call gives up at once.
    onThread([] {
        vrltest_fail_always(VRLTEST_OP_OS_CALLOC, 1);
        for (int i = 0; i < 3; ++i)
            eglSetErrorInternal(EGL_BAD_CONFIG, 0, "test", __LINE__);
        vrltest_fail_always(VRLTEST_OP_OS_CALLOC, 0);
        EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
    });
}

TEST(Errors, AnyRecordedErrorClearsAnotherThreadsPendingError) {
    ASSERT_NE(eglGetCurrentThread(), nullptr);
    std::promise<void> failed, cleared;
    std::thread a([&] {
        vrltest_fail_nth(VRLTEST_OP_OS_CALLOC, 1);
        EXPECT_EQ(eglGetCurrentThreadState(), nullptr);
        failed.set_value();
        cleared.get_future().wait();
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    });
    failed.get_future().wait();
    eglSetErrorInternal(EGL_SUCCESS, 0, "test", __LINE__);
    cleared.set_value();
    a.join();
}

TEST(Errors, EachErrorIsLoggedByName) {
    static const char *const kNames[] = {
        "EGL_NOT_INITIALIZED", "EGL_BAD_ACCESS",        "EGL_BAD_ALLOC",           "EGL_BAD_ATTRIBUTE",
        "EGL_BAD_CONFIG",      "EGL_BAD_CONTEXT",       "EGL_BAD_CURRENT_SURFACE", "EGL_BAD_DISPLAY",
        "EGL_BAD_MATCH",       "EGL_BAD_NATIVE_PIXMAP", "EGL_BAD_NATIVE_WINDOW",   "EGL_BAD_PARAMETER",
        "EGL_BAD_SURFACE",     "EGL_CONTEXT_LOST",
    };
    ASSERT_NE(eglGetCurrentThread(), nullptr);
    vrltest_log_clear();
    eglSetErrorInternal(EGL_SUCCESS, 0, "fn", 1);
    EXPECT_EQ(vrltest_log_count(), 0u) << "success is never logged";
    for (EGLint error = EGL_NOT_INITIALIZED; error <= EGL_CONTEXT_LOST; ++error) {
        SCOPED_TRACE(kNames[error - EGL_NOT_INITIALIZED]);
        vrltest_log_clear();
        eglSetErrorInternal(error, 0, "koeglDrvAPI_eglTest", 1234);
        ASSERT_EQ(vrltest_log_count(), 1u);
        vrltest_log_line line;
        ASSERT_EQ(vrltest_log_at(0, &line), 0);
        EXPECT_EQ(line.level, 2);
        EXPECT_STREQ(line.tag, "Orvane-EGL");
        EXPECT_STREQ(line.function, "koeglDrvAPI_eglTest");
        EXPECT_EQ(line.line, 1234);
        EXPECT_STREQ(line.text, kNames[error - EGL_NOT_INITIALIZED]);
        EXPECT_EQ(eglGetError(), error);
    }
    vrltest_log_clear();
    eglSetErrorInternal(0x300F, 0, "fn", 1);
    EXPECT_EQ(egltest::eglLogCount(2, "fn", "Error: Unknown: 0x300F"), 1u);
    EXPECT_EQ(eglGetError(), 0x300F) << "an unknown value is still stored";
    vrltest_log_clear();
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EXPECT_EQ(vrltest_log_count(), 0u) << "eglGetError logs nothing";

    // The macro fills in the recording function and its line.
    vrltest_log_clear();
    int line = __LINE__ + 1;
    EGLI_SET_ERROR(EGL_BAD_ACCESS);
    vrltest_log_line got;
    ASSERT_EQ(vrltest_log_at(0, &got), 0);
    EXPECT_EQ(got.line, line);
    EXPECT_NE(std::string(got.function).find("TestBody"), std::string::npos);
}

// ---- the global state under contention ----------------------------------------------------

TEST(Contention, LocksAndStartUpAreMadeOnce) {
    constexpr int kThreads = 16;
    std::atomic<int> go{0};
    std::vector<std::thread> threads;
    std::vector<EGLGlobalState *> states(kThreads), started(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            EXPECT_EQ(eglGetError(), EGL_SUCCESS);
            states[i] = eglGetStateIfInitialized();
            started[i] = egliInitState();
            EXPECT_NE(eglGetCurrentThreadState(), nullptr);
        });
    }
    go.store(1);
    for (std::thread &t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(states[i], &g_state);
        EXPECT_EQ(started[i], &g_state);
    }
    EXPECT_EQ(vrltest_call_count(VRLTEST_OP_OS_MUTEX_CREATE), 5u);
    EXPECT_EQ(vrltest_call_count(VRLTEST_OP_LIBRARY_OPEN), 1u);
    EXPECT_EQ(g_state.library_opens, 1u);
    EXPECT_EQ(egliCountThreadRecords(&g_state), kThreads);
}

TEST(Contention, TeardownHappensWhenTheLastRecordGoes) {
    ASSERT_EQ(egliInitState(), &g_state);
    constexpr int kThreads = 8;
    std::atomic<int> go{0};
    std::atomic<int> teardowns{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            EGLThreadRecord *record = eglGetCurrentThread();
            ASSERT_NE(record, nullptr);
            while (!go.load())
                std::this_thread::yield();
            eglFreeThread(&g_state, record);
            if (egliCheckTeardown(&g_state))
                teardowns.fetch_add(1);
        });
    }
    while (egliCountThreadRecords(&g_state) < kThreads)
        std::this_thread::yield();
    go.store(1);
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(teardowns.load(), 1);
    EXPECT_EQ(egliCountThreadRecords(&g_state), 0);
    EXPECT_EQ(g_state.initialised.load(), 0);
    EXPECT_EQ(eglGetStateIfInitialized(), nullptr);
}

// ---- the selector while other threads call through the table ------------------------------

// The selector switches while other threads call through the table; then
// again while another thread starts the state up and lets it go (the callers
// there hold no record, so each round's eglReleaseThread tears the state
// down): the kernel-interface devices, among them the one the selector hands
// to power control, are opened and closed under the selector.
TEST(Contention, SelectorSwitchesWhileEntryPointsRun) {
    ASSERT_NE(egliGetState(), nullptr);
    const EGLint targets[] = {EGL_JT_TARGET_TRACE, EGL_JT_TARGET_DRIVER, EGL_JT_TARGET_SHIM, 7};
    std::atomic<int> stop{0};
    std::atomic<int> running{0};
    std::vector<std::thread> callers;
    // Each thread is counted once it has made its first round.
    auto startedOnce = [&running](bool *counted) {
        if (!*counted) {
            *counted = true;
            running.fetch_add(1);
        }
    };
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&] {
            bool counted = false;
            while (!stop.load()) {
                EXPECT_EQ(eglGetError(), EGL_SUCCESS);
                EXPECT_EQ(eglGetColorBufferHALVORN(), nullptr);
                (void)eglQueryAPI();
                startedOnce(&counted);
            }
            (void)eglReleaseThread();
        });
    }
    while (running.load() < 4)
        std::this_thread::yield();
    for (int round = 0; round < 2000; ++round)
        koeglToolsJumpTableSelectTarget(targets[round % 4]);
    stop.store(1);
    for (std::thread &t : callers)
        t.join();
    callers.clear();
    EXPECT_EQ(egliCountThreadRecords(&g_state), 0);

    stop.store(0);
    running.store(0);
    for (int i = 0; i < 2; ++i) {
        callers.emplace_back([&] {
            bool counted = false;
            while (!stop.load()) {
                EXPECT_EQ(eglGetError(), EGL_SUCCESS);
                EXPECT_EQ(eglGetColorBufferHALVORN(), nullptr);
                startedOnce(&counted);
            }
        });
    }
    const uint64_t opens = vrltest_call_count(VRLTEST_OP_LIBRARY_OPEN);
    std::atomic<int> startups{0};
    std::thread starter([&] {
        EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        bool counted = false;
        while (!stop.load()) {
            (void)eglInitialize(dpy, nullptr, nullptr);
            EXPECT_TRUE(eglTerminate(dpy));
            EXPECT_TRUE(eglReleaseThread());
            startups.fetch_add(1);
            startedOnce(&counted);
        }
    });
    while (running.load() < 3)
        std::this_thread::yield();
    for (int round = 0; round < 2000 || startups.load() < 20; ++round)
        koeglToolsJumpTableSelectTarget(targets[round % 4]);
    stop.store(1);
    for (std::thread &t : callers)
        t.join();
    starter.join();
    EXPECT_GE(vrltest_call_count(VRLTEST_OP_LIBRARY_OPEN), opens + 20) << "started up and torn down each round";
    EXPECT_EQ(vrltest_devices_open(), 0u);
}

// ---- locks ------------------------------------------------------------------------------------

EGLMutexRef *newLock() {
    auto *ref = static_cast<EGLMutexRef *>(os_calloc(1, sizeof(EGLMutexRef)));
    eglInitRefCount(&ref->ref);
    EXPECT_TRUE(egliInitMutex(ref));
    return ref;
}

TEST(Locks, AreRecursiveAndExcludeOtherThreads) {
    EGLMutexRef *lock = newLock();
    egliGetMutex(lock);
    egliGetMutex(lock);
    egliReleaseMutex(lock);
    std::atomic<int> taken{0};
    std::thread other([&] {
        egliGetMutex(lock);
        taken.store(1);
        egliReleaseMutex(lock);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(taken.load(), 0) << "still held once";
    egliReleaseMutex(lock);
    other.join();
    EXPECT_EQ(taken.load(), 1);
    eglFreeMutex(lock);
}

struct Record {
    uintptr_t handle;
    EGLMutexRef *lock;
};
struct List {
    Record *only;
};
void *first(void *owner) { return static_cast<List *>(owner)->only; }
void *next(void *) { return nullptr; }
bool matches(void *record, uintptr_t handle) { return static_cast<Record *>(record)->handle == handle; }
EGLMutexRef *lockOf(void *record) { return static_cast<Record *>(record)->lock; }
const EGLiListOps kOps = {first, next, matches, lockOf};

// A lookup that waits for an object's lock while its holder destroys it:
// the waiter's reference keeps the lock record alive until the waiter has
// seen it is gone, and the record is freed exactly once.
TEST(Locks, ALookupWaitingOnADestroyedObjectWakesOnLiveMemory) {
    int64_t heap = vrltest_os_heap_live();
    EGLMutexRef *list_lock = newLock();
    Record record{1, newLock()};
    List list{&record};

    // The holder looks the object up and keeps it locked.
    ASSERT_EQ(egliLookupLocked(list_lock, &kOps, &list, 1), &record);
    EGLMutexRef *lock = record.lock;

    std::atomic<void *> waiter_found{&record};
    std::thread waiter([&] { waiter_found.store(egliLookupLocked(list_lock, &kOps, &list, 1)); });
    // The waiter's reference is taken before it blocks on the object's lock.
    for (int i = 0; i < 2000 && lock->ref.count.load() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (lock->ref.count.load() != 2) {
        ADD_FAILURE() << "the waiting lookup holds no reference on the lock record";
        egliReleaseMutex(lock); // let the waiter through without destroying
        waiter.join();
        return;
    }

    // The holder destroys: marks the lock record and lets go.
    (void)eglDestroyRef(&lock->ref);
    EXPECT_FALSE(eglReleaseMutexRef(lock)) << "the waiter still holds a reference";
    waiter.join();
    EXPECT_EQ(waiter_found.load(), nullptr);

    // The waiter's undo freed the record; only the list lock is left.
    record.lock = nullptr;
    EXPECT_EQ(vrltest_os_heap_live(), heap + 1);
    eglFreeMutex(list_lock);
}

} // namespace
