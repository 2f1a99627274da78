// Sync objects: fence, OpenCL-event and native-fence syncs, server waits and
// the hand-out of a sync's kernel object.
//
// Not built yet. The driver functions are stubs: they make their opening
// and return their failure values, recording nothing.
#include "egl_common.h"

extern "C" {

// Not built yet.
EGLint koeglDrvAPI_eglDupNativeFenceFDANDROID(EGLDisplay dpy, EGLSyncKHR sync) {
    (void)eglGetCurrentThreadState();
    return EGL_NO_NATIVE_FENCE_FD_ANDROID;
}

// Not built yet.
EGLint koeglDrvAPI_eglClientWaitSyncKHR(EGLDisplay dpy, EGLSyncKHR sync, EGLint flags, EGLTimeKHR timeout) {
    (void)eglGetCurrentThreadState();
    return EGL_FALSE;
}

// Not built yet.
EGLSyncKHR koeglDrvAPI_eglCreateSyncKHR(EGLDisplay dpy, EGLenum type, const EGLint *attrib_list) {
    (void)eglGetCurrentThreadState();
    return EGL_NO_SYNC_KHR;
}

// Not built yet.
EGLSyncKHR koeglDrvAPI_eglCreateSync64KHR(EGLDisplay dpy, EGLenum type, const EGLAttribKHR *attrib_list) {
    (void)eglGetCurrentThreadState();
    return EGL_NO_SYNC_KHR;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglDestroySyncKHR(EGLDisplay dpy, EGLSyncKHR sync) {
    (void)egliGetState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglGetSyncAttribKHR(EGLDisplay dpy, EGLSyncKHR sync, EGLint attribute, EGLint *value) {
    (void)egliGetState();
    return EGL_FALSE;
}

// Not built yet.
EGLint koeglDrvAPI_eglWaitSyncKHR(EGLDisplay dpy, EGLSyncKHR sync, EGLint flags) {
    (void)egliGetState();
    return EGL_FALSE;
}

// Not built yet.
EGLint koeglDrvAPI_eglGetSyncObjFromEglSyncVRNX(EGLDisplay dpy, EGLSyncKHR sync, struct vrl_syncobj **sync_object) {
    (void)eglGetCurrentThreadState();
    return 0;
}

} // extern "C"
