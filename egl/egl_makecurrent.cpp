// Make-current: eglMakeCurrent, binding and releasing the calling thread's
// context and surfaces.
//
// Not built yet. The driver function is a stub: it makes its opening and
// returns EGL_FALSE, recording nothing.
#include "egl_common.h"

extern "C" {

// Not built yet.
EGLBoolean koeglDrvAPI_eglMakeCurrent(EGLDisplay dpy, EGLSurface draw, EGLSurface read, EGLContext ctx) {
    (void)egliGetState();
    return EGL_FALSE;
}

} // extern "C"
