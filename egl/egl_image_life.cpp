// Image lifetime, locking and sharing: references and deferred destruction,
// the image callbacks of EGLClientCallbacks, the callbacks carried in image
// records, the non-standard image entry points and pbuffer texture binding.
//
// Not built yet. The driver functions are stubs: they make their opening
// and return their failure values, recording nothing; the callbacks and
// internals return 0 or null.
#include "egl_image_life.h"

extern "C" {

// Not built yet.
EGLBoolean koeglDrvAPI_eglBindTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer) {
    (void)eglGetCurrentThreadState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglReleaseTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer) {
    (void)egliGetState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglDestroyImageKHR(EGLDisplay dpy, EGLImageKHR image) {
    (void)eglGetCurrentThreadState();
    return EGL_FALSE;
}

// Not built yet.
EGLImageKHR koeglDrvAPI_eglCreateSharedImageHALVORN(EGLDisplay dpy, EGLContext ctx, const EGLint *share_list,
                                                    const EGLint *attrib_list) {
    (void)eglGetCurrentThreadState();
    return EGL_NO_IMAGE_KHR;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglQueryImageVRNX(EGLDisplay dpy, EGLImageKHR image, EGLint attribute,
                                         EGLAttribKHR *value) {
    (void)eglGetCurrentThreadState();
    return EGL_FALSE;
}

// Not built yet. Its result is the error: without a display, EGL_NOT_INITIALIZED.
EGLint koeglDrvAPI_eglImageAcquireInternal(EGLDisplay dpy, EGLImageKHR image, EGLImageAcquireInfo *info) {
    (void)egliGetState();
    return EGL_NOT_INITIALIZED;
}

// Not built yet.
void koeglDrvAPI_eglImageReleaseInternal(EGLDisplay dpy, EGLImageKHR image) { (void)egliGetState(); }

// Not built yet (internals and callbacks).
ORVANE_EXPORT int egliDoDestroyEGLImage(EGLGlobalState *state, EGLImageRecord *image) { return 0; }
ORVANE_EXPORT EGLImageRecord *eglImageAcquire(EGLImageKHR image) { return nullptr; }
ORVANE_EXPORT int eglImageRelease(EGLImageKHR image) { return 0; }
ORVANE_EXPORT int eglImageLock(EGLImageKHR image) { return 0; }
ORVANE_EXPORT int eglImageUnlock(EGLImageKHR image) { return 0; }
ORVANE_EXPORT int eglImageUnlockOnTimestamp(EGLImageKHR image, uint32_t context_id, uint32_t timestamp) {
    return 0;
}
ORVANE_EXPORT int egliBindTextureExternal(EGLImageRecord *image) { return 0; }
ORVANE_EXPORT int egliCacheInvalidateImage(EGLImageKHR image) { return 0; }
ORVANE_EXPORT int egliCacheFlushImage(EGLImageKHR image) { return 0; }

} // extern "C"
