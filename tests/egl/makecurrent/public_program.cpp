// A program that uses only the public EGL API: it initialises the default
// display, makes a pbuffer and a context, makes them current, asks which
// context, surfaces and display are current, releases the thread's binding
// and asks again. Exit status 0 when every answer was what EGL promises.
#include <stdio.h>

#include <EGL/egl.h>

namespace {

int g_failures = 0;

// Counts a failure and carries on, so one run reports every wrong answer. eglGetError() resets the
// error it returns, so it is called only when a check has failed.
void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "make-current program: %s (error 0x%x)\n", what, static_cast<unsigned>(eglGetError()));
        ++g_failures;
    }
}

} // namespace

int main() {
    EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    check(eglInitialize(dpy, nullptr, nullptr) == EGL_TRUE, "eglInitialize");

    const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // The array has room for one config, so count is 1 if anything matches and 0 if nothing does.
    // The call succeeds in both cases, hence the second test.
    check(eglChooseConfig(dpy, wanted, &config, 1, &count) == EGL_TRUE && count == 1, "eglChooseConfig");

    const EGLint size[] = {EGL_WIDTH, 64, EGL_HEIGHT, 32, EGL_NONE};
    EGLSurface pbuffer = eglCreatePbufferSurface(dpy, config, size);
    check(pbuffer != EGL_NO_SURFACE, "eglCreatePbufferSurface");
    const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(dpy, config, EGL_NO_CONTEXT, version);
    check(context != EGL_NO_CONTEXT, "eglCreateContext");

    check(eglGetCurrentContext() == EGL_NO_CONTEXT, "nothing current at first");
    check(eglMakeCurrent(dpy, pbuffer, pbuffer, context) == EGL_TRUE, "eglMakeCurrent");
    // Has to come straight after eglMakeCurrent, since each further EGL call may replace the
    // recorded error.
    check(eglGetError() == EGL_SUCCESS, "make-current records success");
    check(eglGetCurrentContext() == context, "eglGetCurrentContext");
    check(eglGetCurrentSurface(EGL_DRAW) == pbuffer, "eglGetCurrentSurface(EGL_DRAW)");
    check(eglGetCurrentSurface(EGL_READ) == pbuffer, "eglGetCurrentSurface(EGL_READ)");
    check(eglGetCurrentDisplay() == dpy, "eglGetCurrentDisplay");

    // A release needs all three handles empty; a context without surfaces, or the reverse, is a
    // different request.
    check(eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE, "release");
    check(eglGetCurrentContext() == EGL_NO_CONTEXT, "no context after the release");
    check(eglGetCurrentSurface(EGL_DRAW) == EGL_NO_SURFACE, "no draw surface after the release");
    check(eglGetCurrentSurface(EGL_READ) == EGL_NO_SURFACE, "no read surface after the release");
    check(eglGetCurrentDisplay() == EGL_NO_DISPLAY, "no display after the release");

    // The context and surface are no longer current by now, so destroying them is not put off
    // until a later release.
    check(eglDestroyContext(dpy, context) == EGL_TRUE, "eglDestroyContext");
    check(eglDestroySurface(dpy, pbuffer) == EGL_TRUE, "eglDestroySurface");
    check(eglTerminate(dpy) == EGL_TRUE, "eglTerminate");
    check(eglReleaseThread() == EGL_TRUE, "eglReleaseThread");
    // The count is folded into 0 or 1 because an exit status keeps only its low 8 bits: 256
    // failures returned as they are would read as 0.
    return g_failures == 0 ? 0 : 1;
}
