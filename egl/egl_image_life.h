/*
 * Image lifetime, locking and sharing: references, destruction put off to
 * the last release, the GPU wait before the frees, the image callbacks of
 * EGLClientCallbacks and the callbacks carried in image records. The entry
 * points of the area (eglDestroyImageKHR, eglQueryImageVRNX,
 * eglCreateSharedImageHALVORN, eglImageAcquireInternal,
 * eglImageReleaseInternal, eglBindTexImage, eglReleaseTexImage) are driver
 * functions of the dispatch list.
 */
#ifndef ORVANE_EGL_IMAGE_LIFE_H
#define ORVANE_EGL_IMAGE_LIFE_H

#include "egl_common.h"

extern "C" {

/* Entered with the image's own lock held (never with the image-list lock
 * held for an image made from a GL context): unlinks the image from the
 * global list, frees it and disposes of its lock. eglTerminate relies on the
 * unlinking, which is done before this returns. */
ORVANE_EXPORT int egliDoDestroyEGLImage(EGLGlobalState *state, EGLImageRecord *image);
/* Callbacks 0 to 4 of EGLClientCallbacks. */
ORVANE_EXPORT EGLImageRecord *eglImageAcquire(EGLImageKHR image);
ORVANE_EXPORT int eglImageRelease(EGLImageKHR image);
ORVANE_EXPORT int eglImageLock(EGLImageKHR image);
ORVANE_EXPORT int eglImageUnlock(EGLImageKHR image);
ORVANE_EXPORT int eglImageUnlockOnTimestamp(EGLImageKHR image, uint32_t context_id, uint32_t timestamp);
/* Callbacks carried in image records. */
ORVANE_EXPORT int egliBindTextureExternal(EGLImageRecord *image);
ORVANE_EXPORT int egliCacheInvalidateImage(EGLImageKHR image);
ORVANE_EXPORT int egliCacheFlushImage(EGLImageKHR image);

/* egliDoDestroyEGLImage with the function a failed wait for the image's
 * last GPU use is logged under ("failed to wait for %p syncobj", level 2).
 * 0, with the record left listed and unlocked, when the image's display is
 * gone; else 1 once the record is unlinked. The GPU wait and the frees run
 * before it returns when the caller holds no EGL lock but the image's;
 * otherwise they are queued on the calling thread and run when it lets its
 * last EGL lock go (egl_thread.h). */
int egliDestroyImage(EGLGlobalState *state, EGLImageRecord *image, const char *function);
/* Finishes the calling thread's queued destructions, oldest first, and
 * those they queue in turn; called by the lock primitives once the thread
 * holds no EGL lock. */
void egliFinishDeferredImages(void);

} // extern "C"

#endif
