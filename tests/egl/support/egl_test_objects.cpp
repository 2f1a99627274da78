/*
 * Wraps the public EGL creation calls for tests and returns whatever the call gave: the check is
 * an EXPECT, so after a failure the test runs on with the no-object value.
 */
#include "egl_test_objects.h"

#include <gtest/gtest.h>

#include "egl_test_log.h"

namespace egltest {

EGLSurface makePbuffer(EGLDisplay dpy, EGLConfig config, EGLint width, EGLint height) {
    const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(dpy, config, size);
    EXPECT_NE(surface, EGL_NO_SURFACE) << logDump();
    return surface;
}

EGLSurface makeWindowSurface(EGLDisplay dpy, EGLConfig config, EGLNativeWindowType window) {
    // The null list leaves the window attributes at their EGL defaults.
    EGLSurface surface = eglCreateWindowSurface(dpy, config, window, nullptr);
    EXPECT_NE(surface, EGL_NO_SURFACE) << logDump();
    return surface;
}

EGLContext makeEs2Context(EGLDisplay dpy, EGLConfig config) {
    const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(dpy, config, EGL_NO_CONTEXT, version);
    EXPECT_NE(context, EGL_NO_CONTEXT) << logDump();
    return context;
}

} // namespace egltest
