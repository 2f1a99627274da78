// EGL objects that tests make through the public API. Each helper records a
// gtest failure, with the driver log, when the object cannot be made.
#ifndef ORVANE_TESTS_EGL_TEST_OBJECTS_H
#define ORVANE_TESTS_EGL_TEST_OBJECTS_H

#include <EGL/egl.h>

namespace egltest {

EGLSurface makePbuffer(EGLDisplay dpy, EGLConfig config, EGLint width, EGLint height);
EGLSurface makeWindowSurface(EGLDisplay dpy, EGLConfig config, EGLNativeWindowType window);
// An OpenGL ES 2 context without a share context.
EGLContext makeEs2Context(EGLDisplay dpy, EGLConfig config);

} // namespace egltest

#endif
