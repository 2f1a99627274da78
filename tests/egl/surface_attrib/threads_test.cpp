// Surface attributes and locks with other threads at work on the same
// surface or on the context it is bound to.
//
// The OS layer's mutex lock and unlock are wrapped at link time, so that a
// test knows which locks the calling thread holds.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "attrib_fixture.h"
#include "egl_test_log.h"
#include "support/test_support.h"

namespace {

// The OS mutexes the thread holds, with their depth.
thread_local std::map<os_mutex_t *, int> t_held;

} // namespace

extern "C" int __real_os_mutex_lock(os_mutex_t *mutex);
extern "C" int __real_os_mutex_unlock(os_mutex_t *mutex);

extern "C" int __wrap_os_mutex_lock(os_mutex_t *mutex) {
    const int result = __real_os_mutex_lock(mutex);
    if (result == 0)
        ++t_held[mutex];
    return result;
}

extern "C" int __wrap_os_mutex_unlock(os_mutex_t *mutex) {
    const int result = __real_os_mutex_unlock(mutex);
    auto it = t_held.find(mutex);
    if (result == 0 && it != t_held.end() && --it->second == 0)
        t_held.erase(it);
    return result;
}

namespace eglattrtest {
namespace {

class AttribThreads : public AttribTest {};

bool holds(const EGLMutexRef *lock) { return t_held.count(lock->mutex) != 0; }

// The sub-driver hears of a new swap behaviour while the surface is still
// locked: a destruction that another thread starts meanwhile waits, so the
// sub-driver surface the call was given stays valid throughout it.
EGLDisplay g_dpy;
EGLSurface g_surface;
EGLMutexRef *g_surface_lock;
EGLSubDriverBlock *g_block;
void *g_subdriver_surface;
std::thread g_destroyer;
std::atomic<bool> g_destroyed{false};
bool g_lock_held = false;
bool g_destroyer_waits = false;
bool g_valid_throughout = false;

void destroyDuringTheCall() {
    // The call holds the surface's lock, so the destruction cannot get past
    // it. A lookup counts itself on the lock record before it waits for the
    // object's lock: one more than the call's own is the destruction,
    // waiting there (or done, had it not had to wait).
    g_lock_held = holds(g_surface_lock);
    const int16_t held = g_surface_lock->ref.count.load();
    g_destroyer = std::thread([] {
        EXPECT_TRUE(eglDestroySurface(g_dpy, g_surface));
        g_destroyed = true;
    });
    g_destroyer_waits =
        orvtest::eventually([held] { return g_surface_lock->ref.count.load() > held || g_destroyed.load(); });
    g_valid_throughout = !g_destroyed && g_block->ValidSurface(g_block, g_subdriver_surface) == 1;
}

TEST_F(AttribThreads, TheSubDriverIsToldBeforeTheSurfaceCanGo) {
    g_dpy = dpy_;
    g_surface = windowSurface(configOf(kRGBA8888), window(16, 16, ANW_FORMAT_RGBA_8888));
    g_surface_lock = record(g_surface)->lock;
    g_block = &display_->block;
    g_subdriver_surface = record(g_surface)->subdriver_surface;
    Slots::during = destroyDuringTheCall;
    EXPECT_TRUE(eglSurfaceAttrib(dpy_, g_surface, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED));
    g_destroyer.join();
    EXPECT_TRUE(g_lock_held) << "the sub-driver was told without the surface's lock";
    EXPECT_TRUE(g_destroyer_waits) << "the destruction never came to the surface";
    EXPECT_TRUE(g_valid_throughout) << "the surface went while the sub-driver was being told";
    EXPECT_TRUE(g_destroyed);
    EGLint value = 0;
    EXPECT_FALSE(eglQuerySurface(dpy_, g_surface, EGL_WIDTH, &value));
    EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
}

// Two threads lock one surface at once: one of them gets it.
TEST_F(AttribThreads, OneOfTwoLocksWins) {
    EGLSurface s = pbuffer(configOf(kRGBA8888), 16, 16);
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> won{0}, refused{0};
        auto locker = [&] {
            if (eglLockSurfaceKHR(dpy_, s, nullptr))
                ++won;
            else if (eglGetError() == EGL_BAD_ACCESS)
                ++refused;
        };
        std::thread a(locker), b(locker);
        a.join();
        b.join();
        ASSERT_EQ(won.load(), 1);
        ASSERT_EQ(refused.load(), 1);
        ASSERT_TRUE(eglUnlockSurfaceKHR(dpy_, s));
    }
}

// The context a surface is bound to is destroyed on one thread while
// another locks the surface: the lock either holds the context until its
// unlock, which frees it, or finds it gone already and maps colour buffer
// 0. Either way the context is freed once, and the surface ends unlocked.
TEST_F(AttribThreads, TheBoundContextIsDestroyedWhileTheSurfaceIsLocked) {
    EGLSurface s = pbuffer(configOf(kRGBA8888), 16, 16);
    EGLSurfaceRecord *r = record(s);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        EGLContext ctx = makeContext();
        drawAndLeave(contextRecord(ctx), r, 0, 1, 0, 1);
        std::atomic<bool> go{false};
        std::thread locker([&] {
            while (!go) {
            }
            for (int i = 0; i < 3; ++i) {
                EXPECT_TRUE(eglLockSurfaceKHR(dpy_, s, nullptr)) << std::hex << eglGetError();
                EXPECT_TRUE(eglUnlockSurfaceKHR(dpy_, s));
            }
        });
        std::thread destroyer([&] {
            while (!go) {
            }
            EXPECT_TRUE(eglDestroyContext(dpy_, ctx));
        });
        go = true;
        locker.join();
        destroyer.join();
        EGLint value = 0;
        EXPECT_FALSE(eglQueryContext(dpy_, ctx, EGL_CONFIG_ID, &value));
        EXPECT_EQ(eglGetError(), EGL_BAD_CONTEXT);
        EXPECT_EQ(r->locked, 0);
    }
}

} // namespace
} // namespace eglattrtest
