// Surfaces: the surface record and the creation and destruction of window,
// pbuffer and pixmap surfaces.
//
// Not built yet. The driver functions are stubs: they make their opening
// and return their failure values, recording nothing; the seams return null.
#include "egl_surface.h"

extern "C" {

// Not built yet.
EGLSurface koeglDrvAPI_eglCreateWindowSurface(EGLDisplay dpy, EGLConfig config, EGLNativeWindowType win,
                                              const EGLint *attrib_list) {
    (void)egliGetState();
    return EGL_NO_SURFACE;
}

// Not built yet.
EGLSurface koeglDrvAPI_eglCreatePbufferSurface(EGLDisplay dpy, EGLConfig config, const EGLint *attrib_list) {
    (void)egliGetState();
    return EGL_NO_SURFACE;
}

// Not built yet.
EGLSurface koeglDrvAPI_eglCreatePixmapSurface(EGLDisplay dpy, EGLConfig config, EGLNativePixmapType pixmap,
                                              const EGLint *attrib_list) {
    (void)egliGetState();
    return EGL_NO_SURFACE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglDestroySurface(EGLDisplay dpy, EGLSurface surface) {
    (void)egliGetState();
    return EGL_FALSE;
}

// Not built yet.
EGLSurface koeglDrvAPI_eglCreatePbufferFromClientBuffer(EGLDisplay dpy, EGLenum buftype, EGLClientBuffer buffer,
                                                        EGLConfig config, const EGLint *attrib_list) {
    (void)eglGetCurrentThreadState();
    return EGL_NO_SURFACE;
}

// Not built yet (seams of the lock helpers).
EGLMutexRef *egliGetSurfaceLock(EGLSurfaceRecord *surface) { return nullptr; }
EGLRefCount *egliGetSurfaceRefCount(EGLSurfaceRecord *surface) { return nullptr; }

// Not built yet (seam of the client-API code).
bool egliIsSurfaceFromClientBuffer(const EGLSurfaceRecord *surface, EGLClientBuffer buffer) { return false; }

} // extern "C"
