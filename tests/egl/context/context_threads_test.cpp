// Contexts on several threads at once: members of one share group made and
// destroyed while others query the group, a destroy while other threads look
// the context up, threads that release themselves while others create, and
// the per-API lock of the current context (eglAcquireMutex) seen from
// another thread's lookup.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "context_test_support.h"
#include "egl_test_log.h"
#include "platform/vrl_test.h"

namespace eglctxtest {
namespace {

constexpr int kThreads = 8;

template <typename Fn> void onThreads(int count, Fn fn) {
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back(fn, i);
    for (std::thread &t : threads)
        t.join();
}

// Members come and go on every thread; the group's one lock record counts
// them all and is back to the owner alone at the end.
TEST_F(ContextTest, ShareGroupMembersOnManyThreads) {
    loadTables();
    EGLContext owner = create(2);
    ASSERT_NE(owner, EGL_NO_CONTEXT);
    EGLContextRecord *r = record(owner);
    const int64_t heap = vrltest_os_heap_live();
    std::atomic<int> failures{0};
    onThreads(kThreads, [&](int i) {
        for (int round = 0; round < 40; ++round) {
            EGLContext member = create(2, owner);
            EGLint version = 0;
            if (member == EGL_NO_CONTEXT || !eglQueryContext(dpy_, member, EGL_CONTEXT_CLIENT_VERSION, &version) ||
                version != 2 || !eglQueryContext(dpy_, owner, EGL_CONFIG_ID, &version) ||
                !eglDestroyContext(dpy_, member))
                failures.fetch_add(1);
            if (i % 2 && eglGetCurrentContext() != EGL_NO_CONTEXT)
                failures.fetch_add(1);
        }
        (void)eglReleaseThread();
    });
    EXPECT_EQ(failures.load(), 0) << egltest::logDump();
    EXPECT_EQ(r->lock->ref.count.load(), 0);
    EXPECT_EQ(r->shared, 1u);
    EXPECT_EQ(contextCount(), 1);
    EXPECT_EQ(vrltest_os_heap_live(), heap);
    EXPECT_EQ(egliCountThreadRecords(&g_state), 1);
    EXPECT_TRUE(eglDestroyContext(dpy_, owner));
}

// While other threads look a context up, it is destroyed once: every query
// either answers or finds no context, and the sub-driver hears of it once.
TEST_F(ContextTest, ADestroyWhileOtherThreadsLookTheContextUp) {
    loadTables();
    recordSubDriver(&display_->block);
    const int64_t heap = vrltest_os_heap_live();
    constexpr int kRounds = 20;
    std::atomic<int> wrong{0};
    for (int round = 0; round < kRounds; ++round) {
        EGLContext context = create(2);
        ASSERT_NE(context, EGL_NO_CONTEXT);
        std::atomic<bool> go{false};
        std::vector<std::thread> readers;
        for (int i = 0; i < 4; ++i) {
            readers.emplace_back([&] {
                while (!go.load())
                    std::this_thread::yield();
                for (;;) {
                    EGLint version = 0;
                    if (eglQueryContext(dpy_, context, EGL_CONTEXT_CLIENT_VERSION, &version)) {
                        if (version != 2)
                            wrong.fetch_add(1);
                        continue;
                    }
                    if (eglGetError() != EGL_BAD_CONTEXT)
                        wrong.fetch_add(1);
                    break;
                }
                (void)eglReleaseThread();
            });
        }
        go.store(true);
        EXPECT_TRUE(eglDestroyContext(dpy_, context));
        for (std::thread &t : readers)
            t.join();
        EXPECT_FALSE(eglDestroyContext(dpy_, context));
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(g_subdriver.destroy_calls, kRounds);
    EXPECT_EQ(contextCount(), 0);
    EXPECT_EQ(vrltest_os_heap_live(), heap);
}

// A freed context forgets the surfaces of its display each under the
// surface's own lock: while another thread holds a pbuffer bound as a
// texture of the context, the destroy gives back no texture and clears no
// binding; once the lock is let go it does both.
TEST_F(ContextTest, AFreedContextWaitsForTheLockOfEachSurface) {
    loadTables();
    recordTable(g_state.es2_table);
    EGLContext context = create(2);
    EGLContextRecord *r = record(context);
    const EGLint attributes[] = {EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_NONE};
    EGLSurface handle = eglCreatePbufferSurface(dpy_, eglctxtest::handle<EGLConfig>(1), attributes);
    ASSERT_NE(handle, EGL_NO_SURFACE) << egltest::logDump();
    EGLSurfaceRecord *surface = eglMapSurface(display_, handle);
    ASSERT_NE(surface, nullptr);
    surface->bound_context = surface->last_context = r;
    egliSetSurfaceTexture(surface, r, 7);
    (void)eglReleaseMutexRef(surface->lock);
    g_texture_calls.clear();

    std::promise<void> locked, let_go;
    std::thread holder([&] {
        egliGetMutex(surface->lock);
        locked.set_value();
        let_go.get_future().wait();
        egliReleaseMutex(surface->lock);
    });
    locked.get_future().wait();
    std::future<EGLBoolean> destroyed =
        std::async(std::launch::async, [&] { return koeglDrvAPI_eglDestroyContext(dpy_, context); });
    const bool waited = destroyed.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout;
    EXPECT_TRUE(waited) << "the destroy went past a surface another thread holds";
    if (waited) {
        EXPECT_TRUE(g_texture_calls.empty()) << "no texture given back under another thread's surface";
        EXPECT_EQ(surface->bound_context, r);
    }
    let_go.set_value();
    holder.join();
    EXPECT_TRUE(destroyed.get());
    EXPECT_EQ(surface->bound_context, nullptr);
    EXPECT_EQ(surface->last_context, nullptr);
    ASSERT_EQ(g_texture_calls.size(), 2u);
    EXPECT_TRUE(g_texture_calls[1].release);
    EXPECT_EQ(g_texture_calls[1].texture, 7u);
    EXPECT_TRUE(eglDestroySurface(dpy_, handle));
    EXPECT_EQ(contextCount(), 0);
}

// ---- eglAcquireMutex and eglReleaseMutex ---------------------------------------------------------

// eglAcquireMutex(api) locks the calling thread's current context of one
// client API, and eglReleaseMutex(api) lets it go: 0 an ES 1 context, 1 the
// OpenVG context, 2 an ES 2 context, or an ES 3 one when the GPU model is
// 300 or more. Another thread's lookup of that context waits for the
// release; for any other API number, or a current context of another
// version, nothing is locked and the lookup answers at once.
TEST_F(ContextTest, AcquireMutexLocksTheCurrentContextOfTheNamedAPIOnly) {
    loadTables();
    const EGLContext contexts[] = {create(1), create(2), create(3)};
    for (EGLContext c : contexts)
        ASSERT_NE(c, EGL_NO_CONTEXT) << egltest::logDump();
    EGLContextRecord *const records[] = {record(contexts[0]), record(contexts[1]), record(contexts[2])};
    EGLThreadState *thread = eglGetCurrentThreadState();
    ASSERT_NE(thread, nullptr);

    constexpr int kVG = 0; // the row's context is the OpenVG one (an ES 2 record stands in)
    struct Case {
        EGLint version;
        uint32_t model;
        EGLint api;
        bool locks;
    };
    const Case cases[] = {
        {1, 320, 0, true},    {1, 320, 1, false},  {1, 320, 2, false},  {1, 320, 7, false},
        {2, 320, 0, false},   {2, 320, 1, false},  {2, 320, 2, true},   {2, 320, -1, false},
        {3, 320, 0, false},   {3, 320, 2, true},   {3, 300, 2, true},   {3, 299, 2, false},
        {kVG, 320, 0, false}, {kVG, 320, 1, true}, {kVG, 320, 2, false}, {kVG, 320, 3, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "version " << c.version << ", model " << c.model << ", api " << c.api);
        const int index = c.version == kVG ? 1 : c.version - 1;
        EGLContext target = contexts[index];
        if (c.version == kVG)
            thread->vg_context = records[index];
        else
            thread->current_context = records[index];
        g_state.gpu_model.store(c.model);

        eglAcquireMutex(c.api);
        std::future<EGLBoolean> query = std::async(std::launch::async, [&] {
            EGLint v = 0;
            EGLBoolean ok = eglQueryContext(dpy_, target, EGL_CONFIG_ID, &v);
            (void)eglReleaseThread();
            return ok;
        });
        const bool waited = query.wait_for(std::chrono::milliseconds(c.locks ? 200 : 10000)) ==
                            std::future_status::timeout;
        EXPECT_EQ(waited, c.locks) << (c.locks ? "the context was not locked" : "a context was locked");
        if (waited && !c.locks)
            egliReleaseMutex(records[index]->lock); // only this thread can hold it: let the query through
        else
            eglReleaseMutex(c.api);
        ASSERT_EQ(query.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "eglReleaseMutex left the context locked";
        EXPECT_TRUE(query.get());

        thread->current_context = nullptr;
        thread->vg_context = nullptr;
    }
    g_state.gpu_model.store(320);

    // A current context without a lock record, and no current context at all:
    // both calls do nothing.
    EGLContextRecord unlocked{};
    unlocked.client_version = 2;
    thread->current_context = &unlocked;
    eglAcquireMutex(2);
    eglReleaseMutex(2);
    thread->current_context = nullptr;
    for (EGLint api : {0, 1, 2}) {
        eglAcquireMutex(api);
        eglReleaseMutex(api);
    }
    for (EGLContext c : contexts)
        EXPECT_TRUE(eglDestroyContext(dpy_, c));
}

} // namespace
} // namespace eglctxtest
