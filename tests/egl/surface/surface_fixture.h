// What the surface and descriptor tests share: an initialised display on
// the Android sub-driver, stand-in windows, the surface records behind
// handles, GL contexts in context records, and the binding that
// make-current makes and undoes (done here with the same internal steps
// until make-current is built).
#ifndef ORVANE_TESTS_EGL_SURFACE_SURFACE_FIXTURE_H
#define ORVANE_TESTS_EGL_SURFACE_SURFACE_FIXTURE_H

#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "egl_clientapi.h"
#include "egl_context.h"
#include "egl_descriptor.h"
#include "egl_display.h"
#include "egl_surface.h"
#include "platform/android/android_test.h"

namespace eglsurftest {

// The colour formats of the config table, in its order.
enum ColorFormat { kRGB565 = 0, kRGBA8888 = 1, kRGBX8888 = 2, kRGB888 = 3 };
// Depth/stencil pairs: 0 none, 1 D16, 2 D24S8, 3 S8. Multisample modes: 0
// none, 1 two samples, 2 four samples.
EGLConfig configOf(int color, int depth_stencil = 0, int multisample = 0);
EGLint configIdOf(EGLConfig config);

inline EGLSurface surfaceHandle(uintptr_t value) { return reinterpret_cast<EGLSurface>(value); }

// The EGL log lines, exactly this text (null: any), at this level (-1: any)
// from this function (null: any).
size_t eglLines(int level, const char *function, const char *text);

// Records the slots of a client-API table it wraps, forwarding each call to
// the table it copied. Descriptors are copied, since EGL builds them on its
// stack.
struct RecordingTable {
    OGLClientAPIFunctions table{};
    const OGLClientAPIFunctions *real = nullptr;
    struct SetBuffers {
        void *gl_context;
        EGLSurfaceDescriptor draw;
        EGLSurfaceDescriptor read;
        EGLint rotated_preserve;
        EGLint result;
    };
    std::vector<SetBuffers> set_buffers;
    struct WindowHint {
        void *client_surface;
        EGLint hint, width, height, rotated_preserve;
    };
    std::vector<WindowHint> window_hints;
    std::vector<std::pair<void *, void *>> destroyed_client_surfaces; // (GL context, client surface)
    std::vector<void *> locked, unlocked;                             // client surfaces
    std::vector<uint32_t> released_textures;
    int active_buffer_calls = 0;
    std::vector<uint32_t> active_addresses; // GPU addresses of oglSetActiveBufferAddress

    // Starts recording the global state's table of this client version
    // (fetched first when missing) by putting itself in its place; the
    // destructor puts the real table back. One recorder at a time.
    explicit RecordingTable(EGLint client_version = 2);
    ~RecordingTable();
    RecordingTable(const RecordingTable &) = delete;
    RecordingTable &operator=(const RecordingTable &) = delete;

private:
    OGLClientAPIFunctions **slot_ = nullptr;
};

class SurfaceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Called by SetUp before eglInitialize (device identity, settings).
    virtual void beforeInitialize() {}

    // The record of a live handle (looked up and released at once).
    EGLSurfaceRecord *record(EGLSurface surface, EGLDisplayRecord *on = nullptr);
    // A stand-in window, destroyed at the end of the test.
    ANativeWindow *window(int width, int height, int format, int buffers = 3);
    EGLSurface pbuffer(EGLConfig config, EGLint width, EGLint height);
    EGLSurface windowSurface(EGLConfig config, ANativeWindow *native, const EGLint *attributes = nullptr);
    // A second initialised display (native display 1).
    EGLDisplayRecord *secondDisplay();

    // A context record of the display with a GL context of the version
    // made through EGL's table; freed at the end of the test.
    EGLContextRecord *context(EGLint client_version = 2, EGLDisplayRecord *on = nullptr);

    // What make-current does to bind: the GL context current, the surfaces
    // handed over (eglGLUpdateSurfaces), one reference per binding, bound and
    // last context, current thread, and the thread's current objects.
    void bind(EGLContextRecord *context, EGLSurfaceRecord *draw, EGLSurfaceRecord *read);
    // What it does to leave them: the context flushed, a frame-complete
    // timestamp recorded on the draw surface and on a distinct read surface,
    // the bindings dropped under the display's list locks with lookup
    // references held, and the frees of dying surfaces finished after the
    // locks are released.
    void leave();

    // The GL library's glClear and glClearColor, for work on the current
    // draw surface.
    void clear(float red, float green, float blue, float alpha);

    EGLDisplay dpy_ = EGL_NO_DISPLAY;
    EGLDisplayRecord *display_ = nullptr;
    EGLGlobalState *state_ = nullptr;
    EGLThreadState *thread_ = nullptr;

private:
    std::vector<ANativeWindow *> windows_;
    std::vector<EGLContextRecord *> contexts_;
};

} // namespace eglsurftest

#endif
