// A program that uses only the public EGL API: it gets the default display,
// initialises it from the build's root, asks eglQueryDisplay whether it is
// initialised, terminates it and asks again. Exit status 0 when every step
// gave what EGL promises.
#include <stdio.h>

#include <EGL/egl.h>

// The library's own entry points beside the standard ones (eglQueryDisplay).
#include "egl_dispatch_slots.h"

namespace {

int g_failures = 0;

void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "public program: %s (error 0x%x)\n", what, static_cast<unsigned>(eglGetError()));
        ++g_failures;
    }
}

// The display's initialised flag, as eglQueryDisplay reports it.
constexpr EGLint kInitialisedAttribute = 0xFFFF;

} // namespace

int main() {
    EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    check(dpy != EGL_NO_DISPLAY, "eglGetDisplay");
    EGLint major = 0, minor = 0;
    check(eglInitialize(dpy, &major, &minor) == EGL_TRUE, "eglInitialize");
    check(major == 1 && minor == 4, "version 1.4");
    EGLint value = -1;
    check(eglQueryDisplay(dpy, kInitialisedAttribute, &value) == EGL_TRUE && value == 1, "initialised");
    check(eglTerminate(dpy) == EGL_TRUE, "eglTerminate");
    check(eglQueryDisplay(dpy, kInitialisedAttribute, &value) == EGL_TRUE && value == 0, "terminated");
    check(eglGetError() == EGL_SUCCESS, "no error left");
    return g_failures == 0 ? 0 : 1;
}
