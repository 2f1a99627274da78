// Surfaces: the surface record and the creation and destruction of window,
// pbuffer and pixmap surfaces.
//
// Not built yet. The driver functions are stubs: they make their opening
// and return their failure values, recording nothing; the seams return null.
#include "egl_surface.h"

#include "egl_display.h"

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

// Not built yet: provisional bodies of the lock helpers' seams.
EGLMutexRef *egliGetSurfaceLock(EGLSurfaceRecord *surface) { return surface->lock; }
EGLRefCount *egliGetSurfaceRefCount(EGLSurfaceRecord *surface) { return &surface->ref; }

// Not built yet: provisional. The record leaves its list and is freed, so
// the list stays whole; its buffers and the sub-driver's and GL library's
// surfaces are not released yet.
void eglFreeSurface(EGLSurfaceRecord *surface, EGLGlobalState *state) {
    if (!surface)
        return;
    egliDisplayRemoveSurface(surface->display, surface);
    os_free(surface);
}

// Not built yet: nothing is taken over.
void eglGetMultisampleSurface(EGLSurfaceRecord *surface, EGLGlobalState *state, int release) {}

// Not built yet (seam of the client-API code).
bool egliIsSurfaceFromClientBuffer(const EGLSurfaceRecord *surface, EGLClientBuffer buffer) { return false; }

// Not built yet (seam of the contexts code).
void egliSurfacesForgetContext(EGLDisplayRecord *display, EGLContextRecord *context) {}

} // extern "C"
