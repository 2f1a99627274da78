// Threads at random on shared syncs and contexts of two displays, on the
// library's own objects: workers bind and release shared contexts of both
// displays, make syncs of every type, destroy them through either display,
// wait on them in the client and on the server, query, export and hand
// them out, clear and flush, and destroy and replace contexts that syncs
// still hold, while other threads do the same to the same objects.
//
// What is random is seeded (ORVANE_STRESS_SEED, default 1). Every call may
// fail, but only with an error the call may give when other threads destroy
// and bind the same objects. A watchdog ends the process when the workers
// do not finish (two threads waiting on each other). At the end no sync is
// left in the list, every context is gone, and the sanitizer builds see no
// race, no bad access and no leak.
#include "sync_fixture.h"

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "egl_sync.h"
#include "egl_test_log.h"
#include "egl/stress/stress_support.h"
#include "egl/stress/stress_sync.h"

namespace synctest {
namespace {

constexpr int kWorkers = 4;
constexpr int kRounds = 400;
constexpr int kContexts = 3; // shared contexts of each display
constexpr int kSyncs = 24;   // shared sync slots
constexpr int kEvents = 4;

using stresstest::baseSeed;
using stresstest::errorName;

class SyncStress : public SyncTest {
protected:
    // A slot holds a handle or 0; whoever takes a handle out of its slot
    // (an exchange) owns it and is the only one to destroy it. Handles read
    // without taking them may be destroyed by their owner at any moment.
    std::atomic<uintptr_t> contexts_[2][kContexts];
    std::atomic<uintptr_t> syncs_[kSyncs];
    EGLDisplay displays_[2] = {};
    uintptr_t events_[kEvents] = {};
    std::atomic<bool> failed_{false};

    void check(bool ok, const char *what, EGLint error) {
        if (ok || failed_.exchange(true))
            return;
        ADD_FAILURE() << what << " gave " << errorName(error) << " (0x" << std::hex << error << ")";
    }

    // The scene of a call through display d, refusals reported as check's.
    stresstest::SyncScene scene(int d, int current) {
        return {displays_[d], current == d, false,
                [this](const char *call, EGLint got) { check(false, call, got); }};
    }

    // Destroys a sync through whichever display its context belongs to.
    void destroyAnywhere(uintptr_t sync, std::mt19937 &rng) {
        const int first = static_cast<int>(rng() % 2);
        for (int d : {first, 1 - first})
            if (stresstest::destroySync(scene(d, -1), handle<EGLSyncKHR>(sync), true) == EGL_SUCCESS)
                return;
        check(false, "eglDestroySyncKHR through both displays", eglGetError());
    }

    void work(int worker);
};

void SyncStress::work(int worker) {
    std::mt19937 rng(baseSeed() * 131u + static_cast<uint32_t>(worker));
    EGLSurface pbuffers[2] = {makePbuffer(displays_[0]), makePbuffer(displays_[1])};
    int current = -1; // the display this thread has a context current on
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    for (int round = 0; round < kRounds && !failed_.load(); ++round) {
        const int d = static_cast<int>(pick(2));
        EGLDisplay dpy = displays_[d];
        const uintptr_t sync = syncs_[pick(kSyncs)].load();
        switch (pick(11)) {
        case 0: { // bind a shared context
            const uintptr_t context = contexts_[d][pick(kContexts)].load();
            if (!context)
                break;
            if (eglMakeCurrent(dpy, pbuffers[d], pbuffers[d], handle<EGLContext>(context))) {
                current = d;
            } else {
                const EGLint e = eglGetError();
                check(stresstest::oneOf(e, {EGL_BAD_ACCESS, EGL_BAD_CONTEXT}), "eglMakeCurrent", e);
            }
            break;
        }
        case 1:
            if (current >= 0) {
                const bool released =
                    eglMakeCurrent(displays_[current], EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
                check(released, "eglMakeCurrent (release)", eglGetError());
                current = -1;
            }
            break;
        case 2: { // make a sync into a slot
            EGLSyncKHR made = stresstest::createSync(scene(d, current), rng, events_, kEvents);
            if (made == EGL_NO_SYNC_KHR)
                break;
            if (const uintptr_t old = syncs_[pick(kSyncs)].exchange(value(made)))
                destroyAnywhere(old, rng);
            break;
        }
        case 3:
            if (const uintptr_t taken = syncs_[pick(kSyncs)].exchange(0))
                destroyAnywhere(taken, rng);
            break;
        case 4:
            stresstest::clientWaitSync(scene(d, current), handle<EGLSyncKHR>(sync), rng);
            break;
        case 5:
            stresstest::querySync(scene(d, current), handle<EGLSyncKHR>(sync), rng);
            break;
        case 6:
            stresstest::serverWaitSync(scene(d, current), handle<EGLSyncKHR>(sync));
            break;
        case 7:
            stresstest::exportSync(scene(d, current), handle<EGLSyncKHR>(sync));
            break;
        case 8:
            if (current >= 0) {
                clear();
                flush();
            }
            break;
        case 9: { // replace a context that syncs may hold
            std::atomic<uintptr_t> &slot = contexts_[d][pick(kContexts)];
            if (const uintptr_t context = slot.exchange(0)) {
                const bool destroyed = eglDestroyContext(dpy, handle<EGLContext>(context));
                check(destroyed, "eglDestroyContext", eglGetError());
                slot.store(value(makeContext(dpy)));
            }
            break;
        }
        default:
            (void)eglGetError();
            break;
        }
    }
    if (current >= 0)
        eglMakeCurrent(displays_[current], EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    for (int k = 0; k < 2; ++k)
        eglDestroySurface(displays_[k], pbuffers[k]);
    eglReleaseThread();
}

TEST_F(SyncStress, ThreadsAtRandomOnSharedSyncsAndContextsOfTwoDisplays) {
    bringUpSecond();
    ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    ASSERT_TRUE(eglDestroyContext(dpy_, context_));
    ASSERT_TRUE(eglDestroyContext(other_, other_context_));
    displays_[0] = dpy_;
    displays_[1] = other_;
    TestEvents events;
    for (uintptr_t &e : events_)
        e = value(events.complete());
    for (int d = 0; d < 2; ++d)
        for (auto &slot : contexts_[d])
            slot.store(value(makeContext(displays_[d])));
    for (auto &slot : syncs_)
        slot.store(0);

    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!cv.wait_for(lock, std::chrono::seconds(100), [&] { return finished; })) {
            fprintf(stderr, "sync stress: the workers did not finish (seed %u)\n%s", baseSeed(),
                    egltest::logDump().c_str());
            abort();
        }
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([this, w] { work(w); });
    for (std::thread &t : workers)
        t.join();
    {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
    }
    cv.notify_all();
    watchdog.join();

    std::mt19937 rng(baseSeed());
    for (auto &slot : syncs_)
        if (const uintptr_t sync = slot.exchange(0))
            destroyAnywhere(sync, rng);
    EXPECT_EQ(g_state.sync_list, nullptr) << "seed " << baseSeed();
    for (int d = 0; d < 2; ++d) {
        for (auto &slot : contexts_[d])
            EXPECT_TRUE(eglDestroyContext(displays_[d], handle<EGLContext>(slot.exchange(0))));
        EGLint count = -1;
        EXPECT_TRUE(eglGetContexts(displays_[d], nullptr, 0, &count));
        EXPECT_EQ(count, 0) << "seed " << baseSeed();
    }
}

} // namespace
} // namespace synctest
