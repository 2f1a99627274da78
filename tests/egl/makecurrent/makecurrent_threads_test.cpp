// Many threads making contexts and surfaces current at once: on one
// display, across two displays (each thread's previous objects on one
// display, the next on the other, and threads taking each other's current
// objects), and while other threads destroy and replace the objects. Every
// call either binds or is refused with EGL_BAD_ACCESS (or, for an object
// destroyed meanwhile, EGL_BAD_CONTEXT or EGL_BAD_SURFACE); nobody waits for
// good; once every thread has let go, every object is free and the
// destroyed ones are gone with their memory.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "egl_test_log.h"
#include "mc_support.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace eglmctest {
namespace {

using egltest::logDump;

constexpr int kThreads = 8;
constexpr int kRounds = 150;

// The objects of one display that the threads pick from.
struct Pool {
    EGLDisplay dpy;
    std::vector<std::atomic<EGLContext>> contexts;
    std::vector<std::atomic<EGLSurface>> surfaces;
    Pool(EGLDisplay d, size_t n_contexts, size_t n_surfaces) : dpy(d), contexts(n_contexts), surfaces(n_surfaces) {}
};

class MakeCurrentThreads : public MakeCurrentTest {
protected:
    void fill(Pool *pool) {
        for (auto &c : pool->contexts)
            c = context(2, kRGBA8888, EGL_NO_CONTEXT, pool->dpy);
        for (size_t i = 0; i < pool->surfaces.size(); ++i)
            pool->surfaces[i] = pbuffer(8 + static_cast<EGLint>(i), 8, kRGBA8888, pool->dpy);
    }

    // One thread's rounds: bind a random triple of a random pool, check what
    // is current, sometimes draw, sometimes release.
    static void rounds(std::vector<Pool *> pools, unsigned seed, bool destroyed_allowed, std::atomic<int> *bound,
                       std::atomic<int> *refused) {
        std::mt19937 random(seed);
        for (int round = 0; round < kRounds; ++round) {
            Pool *pool = pools[random() % pools.size()];
            if (random() % 8 == 0) {
                EXPECT_TRUE(eglMakeCurrent(random() % 2 ? pool->dpy : EGL_NO_DISPLAY, EGL_NO_SURFACE, EGL_NO_SURFACE,
                                           EGL_NO_CONTEXT));
                EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
                continue;
            }
            EGLContext c = pool->contexts[random() % pool->contexts.size()].load();
            EGLSurface draw = pool->surfaces[random() % pool->surfaces.size()].load();
            EGLSurface read = random() % 3 ? draw : pool->surfaces[random() % pool->surfaces.size()].load();
            if (eglMakeCurrent(pool->dpy, draw, read, c)) {
                bound->fetch_add(1);
                EXPECT_EQ(eglGetCurrentContext(), c);
                EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), draw);
                EXPECT_EQ(eglGetCurrentSurface(EGL_READ), read);
                continue;
            }
            const EGLint error = eglGetError();
            refused->fetch_add(1);
            if (destroyed_allowed && (error == EGL_BAD_CONTEXT || error == EGL_BAD_SURFACE))
                continue;
            EXPECT_EQ(error, EGL_BAD_ACCESS) << "round " << round;
        }
        EXPECT_TRUE(eglReleaseThread());
    }

    // After every thread let go: nothing is current to anybody and nothing
    // holds a binding reference.
    void expectAllFree(Pool *pool) {
        for (auto &c : pool->contexts) {
            EGLContextRecord *r = contextRecord(c.load(), pool->dpy);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->ref.count.load(), 0);
            EXPECT_EQ(r->current_thread.serial, 0u);
        }
        for (auto &s : pool->surfaces) {
            EGLSurfaceRecord *r = surfaceRecord(s.load(), pool->dpy);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->ref.count.load(), 0);
            EXPECT_EQ(r->current_thread.serial, 0u);
        }
    }
};

TEST_F(MakeCurrentThreads, ManyThreadsSwitchContextsAndSurfacesOnOneDisplay) {
    Pool pool(dpy_, 6, 10);
    fill(&pool);
    std::atomic<int> bound{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(rounds, std::vector<Pool *>{&pool}, 100u + t, false, &bound, &refused);
    for (std::thread &t : threads)
        t.join();
    EXPECT_GT(bound.load(), 0);
    expectAllFree(&pool);
    EXPECT_EQ(vrltest_gpu_faults(), 0u);
}

// Each thread moves between the two displays' objects, so its previous
// binding is often on the other display than the call's, while others bind
// on either: the previous objects are locked under their own display.
TEST_F(MakeCurrentThreads, ThreadsMoveBetweenTwoDisplays) {
    EGLDisplay second = secondDisplay();
    Pool a(dpy_, 3, 5);
    Pool b(second, 3, 5);
    fill(&a);
    fill(&b);
    std::atomic<int> bound{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(rounds, std::vector<Pool *>{&a, &b}, 200u + t, false, &bound, &refused);
    for (std::thread &t : threads)
        t.join();
    EXPECT_GT(bound.load(), 0);
    expectAllFree(&a);
    expectAllFree(&b);
}

// Two threads, each with a binding on its own display, take the other's
// current objects again and again: both are refused every time, and
// neither waits for the other for good.
TEST_F(MakeCurrentThreads, ThreadsThatTakeEachOthersObjectsAcrossDisplaysDoNotWaitForEachOther) {
    EGLDisplay second = secondDisplay();
    EGLSurface sa = pbuffer(8, 8, kRGBA8888, dpy_);
    EGLContext ca = context(2, kRGBA8888, EGL_NO_CONTEXT, dpy_);
    EGLSurface sb = pbuffer(8, 8, kRGBA8888, second);
    EGLContext cb = context(2, kRGBA8888, EGL_NO_CONTEXT, second);
    std::atomic<int> ready{0};
    std::atomic<int> done{0};
    auto run = [&](EGLDisplay mine, EGLSurface my_surface, EGLContext my_context, EGLDisplay theirs,
                   EGLSurface their_surface, EGLContext their_context) {
        ASSERT_TRUE(eglMakeCurrent(mine, my_surface, my_surface, my_context)) << logDump();
        ready.fetch_add(1);
        while (ready.load() < 2)
            std::this_thread::yield();
        for (int i = 0; i < 300; ++i) {
            EXPECT_FALSE(eglMakeCurrent(theirs, their_surface, their_surface, their_context));
            EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS);
            EXPECT_EQ(eglGetCurrentContext(), my_context);
        }
        // Neither lets go before the other is done.
        done.fetch_add(1);
        while (done.load() < 2)
            std::this_thread::yield();
        EXPECT_TRUE(eglReleaseThread());
    };
    std::thread one(run, dpy_, sa, ca, second, sb, cb);
    std::thread two(run, second, sb, cb, dpy_, sa, ca);
    one.join();
    two.join();
}

// Threads bind while others destroy objects and put new ones in their
// place: a destroyed object stays for the thread that has it current and
// goes with its last binding.
TEST_F(MakeCurrentThreads, ObjectsAreDestroyedAndReplacedWhileThreadsBindThem) {
    Pool pool(dpy_, 4, 8);
    fill(&pool);
    std::atomic<bool> stop{false};
    std::atomic<int> bound{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads - 2; ++t)
        threads.emplace_back(rounds, std::vector<Pool *>{&pool}, 300u + t, true, &bound, &refused);
    std::thread destroyer([&] {
        std::mt19937 random(7);
        const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        const EGLint size[] = {EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_NONE};
        while (!stop.load()) {
            if (random() % 2) {
                auto &slot = pool.contexts[random() % pool.contexts.size()];
                EGLContext made = eglCreateContext(dpy_, handle<EGLConfig>(kRGBA8888), EGL_NO_CONTEXT, version);
                ASSERT_NE(made, EGL_NO_CONTEXT) << logDump();
                EXPECT_TRUE(eglDestroyContext(dpy_, slot.exchange(made)));
            } else {
                auto &slot = pool.surfaces[random() % pool.surfaces.size()];
                EGLSurface made = eglCreatePbufferSurface(dpy_, handle<EGLConfig>(kRGBA8888), size);
                ASSERT_NE(made, EGL_NO_SURFACE) << logDump();
                EXPECT_TRUE(eglDestroySurface(dpy_, slot.exchange(made)));
            }
            std::this_thread::yield();
        }
        (void)eglReleaseThread();
    });
    for (std::thread &t : threads)
        t.join();
    stop = true;
    destroyer.join();
    EXPECT_GT(bound.load(), 0);
    expectAllFree(&pool);
    EXPECT_EQ(vrltest_mem_live_count(), pool.surfaces.size()) << "only the pool's surfaces are left";
    EXPECT_EQ(vrltest_gpu_faults(), 0u);
    EXPECT_EQ(vrltest_mem_bad_frees(), 0u);
}

void appSetBlob(const void *, EGLsizeiANDROID, const void *, EGLsizeiANDROID) {}
EGLsizeiANDROID appGetBlob(const void *, EGLsizeiANDROID, void *, EGLsizeiANDROID) { return 0; }

// One thread binds new objects while another installs the application's
// blob-cache functions (under the display's list locks, where they change),
// terminates the display (which forgets them) and initialises it again: a
// GL context gets both functions of the pair or neither, never one alone.
TEST_F(MakeCurrentThreads, TerminateForgetsTheBlobFunctionsWhileThreadsBind) {
    Recorder rec;
    std::atomic<bool> stop{false};
    std::atomic<int> bound{0};
    std::thread binder([&] {
        const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        const EGLint size[] = {EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_NONE};
        while (!stop.load()) {
            EGLContext c = eglCreateContext(dpy_, handle<EGLConfig>(kRGBA8888), EGL_NO_CONTEXT, version);
            EGLSurface s = eglCreatePbufferSurface(dpy_, handle<EGLConfig>(kRGBA8888), size);
            if (c != EGL_NO_CONTEXT && s != EGL_NO_SURFACE && eglMakeCurrent(dpy_, s, s, c)) {
                bound.fetch_add(1);
                EXPECT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
            }
            // The display may have been terminated meanwhile, taking them.
            (void)eglDestroySurface(dpy_, s);
            (void)eglDestroyContext(dpy_, c);
        }
        (void)eglReleaseThread();
    });
    // Rounds go on until the binder has bound often enough, within a limit.
    for (int round = 0; round < kRounds || (bound.load() < kRounds && round < 200 * kRounds); ++round) {
        egliGetMutex(egliGetDisplayContextListLock(display_));
        egliGetMutex(egliGetDisplaySurfaceListLock(display_));
        display_->app_blob_set = appSetBlob;
        display_->app_blob_get = appGetBlob;
        eglReleaseMutexes(nullptr, nullptr, nullptr, display_, nullptr, nullptr, nullptr);
        std::this_thread::yield();
        EXPECT_TRUE(eglTerminate(dpy_));
        EXPECT_TRUE(eglInitialize(dpy_, nullptr, nullptr)) << logDump();
    }
    // On a loaded machine the binder may have lost every round to the
    // terminations: with the display left initialised it binds at last.
    EXPECT_TRUE(orvtest::eventually([&] { return bound.load() > 0; }));
    stop = true;
    binder.join();
    size_t whole = 0;
    for (const Event &e : rec.events()) {
        if (e.kind != Ev::SetBlobFunc)
            continue;
        EXPECT_NE(e.a, nullptr);
        EXPECT_NE(e.b, nullptr);
        whole += e.a && e.b;
    }
    EXPECT_EQ(rec.count(Ev::SetBlobFunc), whole);
    EXPECT_GT(bound.load(), 0);
}

} // namespace
} // namespace eglmctest
