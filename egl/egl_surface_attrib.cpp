// Surface attributes, queries and locking: eglSurfaceAttrib,
// eglQuerySurface, eglQuerySurface64KHR and surface locking.
//
// Not built yet. The driver functions are stubs: they make their opening
// and return EGL_FALSE, recording nothing.
#include "egl_common.h"

extern "C" {

// Not built yet.
EGLBoolean koeglDrvAPI_eglQuerySurface(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint *value) {
    (void)egliGetState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglSurfaceAttrib(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint value) {
    (void)egliGetState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglLockSurfaceKHR(EGLDisplay dpy, EGLSurface surface, const EGLint *attrib_list) {
    (void)eglGetCurrentThreadState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglUnlockSurfaceKHR(EGLDisplay dpy, EGLSurface surface) {
    (void)eglGetCurrentThreadState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglQuerySurface64KHR(EGLDisplay dpy, EGLSurface surface, EGLint attribute,
                                            EGLAttribKHR *value) {
    (void)egliGetState();
    return EGL_FALSE;
}

} // extern "C"
