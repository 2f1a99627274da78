// The EGL set-up the benchmarks share: the default display, initialised
// once for the run, and pairs of a 64 x 64 pbuffer and an OpenGL ES 2
// context of the RGBA 8888 config (config 5). For benchmarks that link the
// EGL library (built or as objects).
#ifndef ORVANE_BENCH_EGL_H
#define ORVANE_BENCH_EGL_H

#include <EGL/egl.h>

namespace benchsupport {

// The RGBA 8888 config.
inline EGLConfig rgba8888Config() { return reinterpret_cast<EGLConfig>(5); }

// The default display, initialised at the first call; EGL_NO_DISPLAY when
// its initialisation failed.
inline EGLDisplay initialisedDisplay() {
    static const EGLDisplay dpy = [] {
        EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        return eglInitialize(d, nullptr, nullptr) ? d : EGL_NO_DISPLAY;
    }();
    return dpy;
}

struct Pair {
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
};

inline Pair makePair(EGLDisplay dpy) {
    const EGLint size[] = {EGL_WIDTH, 64, EGL_HEIGHT, 64, EGL_NONE};
    const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    return Pair{eglCreatePbufferSurface(dpy, rgba8888Config(), size),
                eglCreateContext(dpy, rgba8888Config(), EGL_NO_CONTEXT, version)};
}

// Leaves the calling thread with nothing current and destroys the pair.
inline void destroyPair(EGLDisplay dpy, const Pair &pair) {
    (void)eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    (void)eglDestroySurface(dpy, pair.surface);
    (void)eglDestroyContext(dpy, pair.context);
}

} // namespace benchsupport

#endif
