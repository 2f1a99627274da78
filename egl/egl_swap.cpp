// Swap and timestamps: eglSwapBuffers and the operations around it, the
// preserve-on-swap decision and the GPU timestamp lists.
//
// Not built yet. The driver functions are stubs: they make their opening
// (the calling thread's state) and return their failure values, recording
// nothing; eglTimestampWait returns 0.
#include "egl_swap.h"

extern "C" {

// Not built yet.
EGLBoolean koeglDrvAPI_eglSwapInterval(EGLDisplay dpy, EGLint interval) {
    (void)eglGetCurrentThreadState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglSwapBuffers(EGLDisplay dpy, EGLSurface surface) {
    (void)eglGetCurrentThreadState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglCopyBuffers(EGLDisplay dpy, EGLSurface surface, EGLNativePixmapType target) {
    (void)eglGetCurrentThreadState();
    return EGL_FALSE;
}

// Not built yet.
EGLClientBuffer koeglDrvAPI_eglGetRenderBufferANDROID(EGLDisplay dpy, EGLSurface draw) {
    (void)eglGetCurrentThreadState();
    return nullptr;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglSetSwapRectangleANDROID(EGLDisplay dpy, EGLSurface draw, EGLint left, EGLint top,
                                                  EGLint width, EGLint height) {
    (void)eglGetCurrentThreadState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglPostSubBufferNV(EGLDisplay dpy, EGLSurface surface, EGLint x, EGLint y, EGLint width,
                                          EGLint height) {
    (void)eglGetCurrentThreadState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglSetDamageRegionKHR(EGLDisplay dpy, EGLSurface surface, EGLint *rects, EGLint n_rects) {
    (void)eglGetCurrentThreadState();
    return EGL_FALSE;
}

// Not built yet.
ORVANE_EXPORT int eglTimestampWait(EGLThreadState *thread, uint32_t context_id, uint32_t timestamp) { return 0; }

} // extern "C"
