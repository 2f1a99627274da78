// The order in which make-current takes the list locks of two displays:
// the pair of the display with the lower handle first, whichever display
// the call names and whichever the thread's current objects belong to. The
// OS layer's mutex lock is wrapped at link time, so the test reads the
// locks a call asked for, in order. (Moving both ways in one process also
// lets a thread sanitizer see both orders, were they ever inconsistent.)
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "egl_test_log.h"
#include "mc_support.h"
#include "platform/os.h"

namespace {

// The locks the calling thread asks for while set.
thread_local std::vector<os_mutex_t *> *t_asked = nullptr;

} // namespace

extern "C" int __real_os_mutex_lock(os_mutex_t *mutex);

extern "C" int __wrap_os_mutex_lock(os_mutex_t *mutex) {
    if (t_asked)
        t_asked->push_back(mutex);
    return __real_os_mutex_lock(mutex);
}

namespace eglmctest {
namespace {

using egltest::logDump;

class MakeCurrentLockOrder : public MakeCurrentTest {};

// Where the first request for a lock stands among those of a call; the
// number of requests when it was never asked for.
size_t firstRequest(const std::vector<os_mutex_t *> &asked, EGLMutexRef *lock) {
    return static_cast<size_t>(std::find(asked.begin(), asked.end(), lock->mutex) - asked.begin());
}

TEST_F(MakeCurrentLockOrder, TheListLocksOfTwoDisplaysAreTakenLowerHandleFirst) {
    EGLDisplay second = secondDisplay();
    EGLDisplayRecord *second_record = eglMapDisplay(second, &g_state);
    ASSERT_NE(second_record, nullptr);
    ASSERT_LT(reinterpret_cast<uintptr_t>(dpy_), reinterpret_cast<uintptr_t>(second));
    struct Bound {
        EGLDisplay dpy;
        EGLSurface surface;
        EGLContext context;
    } on_first{dpy_, pbuffer(), context()},
        on_second{second, pbuffer(16, 16, kRGBA8888, second), context(2, kRGBA8888, EGL_NO_CONTEXT, second)};
    struct Case {
        const char *name;
        const Bound &from, &to;
    } cases[] = {
        {"from the lower display's objects to the higher's", on_first, on_second},
        {"from the higher display's objects to the lower's", on_second, on_first},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(eglMakeCurrent(c.from.dpy, c.from.surface, c.from.surface, c.from.context)) << logDump();
        std::vector<os_mutex_t *> asked;
        t_asked = &asked;
        const EGLBoolean made = eglMakeCurrent(c.to.dpy, c.to.surface, c.to.surface, c.to.context);
        t_asked = nullptr;
        ASSERT_TRUE(made) << logDump();
        const size_t order[] = {
            firstRequest(asked, display_->context_list_lock.load()),
            firstRequest(asked, display_->surface_list_lock.load()),
            firstRequest(asked, second_record->context_list_lock.load()),
            firstRequest(asked, second_record->surface_list_lock.load()),
        };
        for (size_t i = 0; i < 4; ++i)
            ASSERT_LT(order[i], asked.size()) << "list lock " << i << " was not taken";
        EXPECT_TRUE(std::is_sorted(std::begin(order), std::end(order)))
            << "context and surface lists of the lower display, then of the higher: " << order[0] << " "
            << order[1] << " " << order[2] << " " << order[3];
    }
}

} // namespace
} // namespace eglmctest
