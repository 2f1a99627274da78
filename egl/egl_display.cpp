// Displays and object handles: the display record and list, the handle
// scheme, the lookups that turn a handle into a locked record, the display
// entry points and the release of all objects.
//
// Not built yet. Every function here is a stub: a driver function makes its
// opening (the global state; eglInitialize's start-up) and returns its
// failure value, recording nothing else; an internal returns 0 or null.
// While there are no display records, no display is ever initialised.
#include "egl_display.h"

extern "C" {

// Not built yet.
EGLDisplay koeglDrvAPI_eglGetDisplay(EGLNativeDisplayType display_id) {
    (void)egliGetState();
    return EGL_NO_DISPLAY;
}

// Not built yet: the start-up runs, the display part does not.
EGLBoolean koeglDrvAPI_eglInitialize(EGLDisplay dpy, EGLint *major, EGLint *minor) {
    if (!egliInitState()) {
        EGLI_SET_ERROR(EGL_NOT_INITIALIZED);
        return EGL_FALSE;
    }
    return EGL_FALSE;
}

// Not built yet. Once built, its teardown check is egliCheckTeardown.
EGLBoolean koeglDrvAPI_eglTerminate(EGLDisplay dpy) {
    (void)egliGetState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglQueryDisplay(EGLDisplay dpy, EGLint attribute, EGLint *value) {
    (void)egliGetState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglGetDisplays(EGLDisplay *displays, EGLint max_displays, EGLint *num_displays) {
    (void)egliGetState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglGetSurfaces(EGLDisplay dpy, EGLSurface *surfaces, EGLint max_surfaces,
                                      EGLint *num_surfaces) {
    (void)egliGetState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglGetContexts(EGLDisplay dpy, EGLContext *contexts, EGLint max_contexts,
                                      EGLint *num_contexts) {
    (void)egliGetState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglGetImagesKHR(EGLDisplay dpy, EGLImageKHR *images, EGLint max_images,
                                       EGLint *num_images) {
    (void)egliGetState();
    return EGL_FALSE;
}

// Not built yet (internals).
ORVANE_EXPORT EGLDisplay eglCreateDisplay(EGLNativeDisplayType native_display, EGLGlobalState *state) {
    return EGL_NO_DISPLAY;
}
ORVANE_EXPORT EGLDisplayRecord *eglMapDisplay(EGLDisplay dpy, EGLGlobalState *state) { return nullptr; }
ORVANE_EXPORT EGLDisplayRecord *eglGetActiveDisplay(void) { return nullptr; }
ORVANE_EXPORT void eglSetActiveDisplay(EGLDisplayRecord *display) {}
ORVANE_EXPORT int eglInitializeDisplay(EGLDisplayRecord *display) { return 0; }
ORVANE_EXPORT void eglRemoveDisplay(EGLDisplayRecord *display, EGLGlobalState *state) {}
ORVANE_EXPORT EGLSurfaceRecord *eglMapSurface(EGLDisplayRecord *display, EGLSurface surface) { return nullptr; }
ORVANE_EXPORT EGLContextRecord *eglMapContext(EGLDisplayRecord *display, EGLContext context) { return nullptr; }
ORVANE_EXPORT EGLSurfaceRecord *eglMapSurfaces(EGLDisplay dpy, EGLSurface surface) { return nullptr; }
ORVANE_EXPORT void eglDisplayAddSurface(EGLDisplayRecord *display, EGLSurfaceRecord *surface) {}
ORVANE_EXPORT void eglDisplayAddContext(EGLDisplayRecord *display, EGLContextRecord *context) {}
ORVANE_EXPORT int eglDisplayRemoveContext(EGLDisplayRecord *display, EGLContextRecord *context) { return 0; }
ORVANE_EXPORT EGLint eglGetMaxDisplayDimension(const EGLConfigDescriptor *config) { return 0; }
ORVANE_EXPORT void eglReleaseAll(int keep_devices) {}

// Not built yet (seams of the threads and state code).
bool egliHasInitializedDisplay(EGLDisplayRecord *head) { return false; }
EGLMutexRef *egliGetDisplaySurfaceListLock(EGLDisplayRecord *display) { return nullptr; }
EGLMutexRef *egliGetDisplayContextListLock(EGLDisplayRecord *display) { return nullptr; }

} // extern "C"
