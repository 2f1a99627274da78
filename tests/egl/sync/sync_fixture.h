// What the sync tests share: the default display initialised with an
// OpenGL ES 2 context current on a pbuffer (the Android sub-driver and the
// GL libraries of the root), a second display whose first context has the
// same handle, GL clears through eglGetProcAddress, fence fds the test
// signals itself, OpenCL test events on a kernel context of the test's own,
// and the count of open file descriptors.
#ifndef ORVANE_TESTS_EGL_SYNC_SYNC_FIXTURE_H
#define ORVANE_TESTS_EGL_SYNC_SYNC_FIXTURE_H

#define EGL_EGLEXT_PROTOTYPES 1
#include <gtest/gtest.h>

#include <stdint.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "egl_dispatch_slots.h"
#include "opencl_standin.h"
#include "platform/vrl.h"
#include "platform/vrl_test.h"

namespace synctest {

template <typename Handle> Handle handle(uintptr_t value) { return reinterpret_cast<Handle>(value); }
inline uintptr_t value(const void *h) { return reinterpret_cast<uintptr_t>(h); }

// Entries of /proc/self/fd.
int openFds();

// A native fence fd the test signals itself: `fd` is the one handed to EGL
// (a sync that imports it owns it), `signal_fd` a duplicate the test keeps.
struct TestFence {
    TestFence();
    ~TestFence();
    TestFence(const TestFence &) = delete;
    TestFence &operator=(const TestFence &) = delete;
    void signal() const;
    int fd = -1;
    int signal_fd = -1;
};

// OpenCL test events of the stand-in library, mapped by its bare name as
// EGL maps it, on a kernel context of the test's own.
class TestEvents {
public:
    TestEvents();
    ~TestEvents();
    // An event that completes when a job issued now on the test's context
    // retires (in manual GPU mode, at the next step).
    clstandin_event_t pending();
    // An event that is complete already.
    clstandin_event_t complete();
    // An event handle the library no longer knows.
    clstandin_event_t released();
    uint32_t kernelContext() const { return ctx_; }

private:
    vrl_device_t *device_ = nullptr;
    uint32_t ctx_ = 0;
    clstandin_event_create_fn *create_ = nullptr;
    clstandin_event_release_fn *release_ = nullptr;
};

class SyncTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A context and a pbuffer of a display (initialised first).
    EGLContext makeContext(EGLDisplay dpy);
    EGLSurface makePbuffer(EGLDisplay dpy);
    // The second display (native display 1), initialised, with a context of
    // the same handle as the first display's and a pbuffer.
    void bringUpSecond();

    // A fence sync on the current context; expected to succeed.
    EGLSyncKHR fence();
    // Manual GPU mode, a clear that stays queued, and a fence behind it:
    // unsignalled until the GPU is stepped.
    EGLSyncKHR pendingFence();
    EGLint attrib(EGLSyncKHR sync, EGLint attribute, EGLDisplay dpy = EGL_NO_DISPLAY);
    // A clear of the current draw surface (kept in the context until a
    // flush), and glFlush.
    void clear();
    void flush();

    EGLDisplay dpy_ = EGL_NO_DISPLAY;
    EGLConfig config_ = nullptr;
    EGLContext context_ = EGL_NO_CONTEXT;
    EGLSurface surface_ = EGL_NO_SURFACE;
    EGLDisplay other_ = EGL_NO_DISPLAY;
    EGLContext other_context_ = EGL_NO_CONTEXT;
    EGLSurface other_surface_ = EGL_NO_SURFACE;
};

} // namespace synctest

#endif
