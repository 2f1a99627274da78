/*
 * Image lifetime, locking and sharing: references, deferred destruction,
 * the image callbacks of EGLClientCallbacks and the callbacks carried in
 * image records.
 *
 * Not built yet: the functions declared here are stubs (egl_image_life.cpp).
 */
#ifndef ORVANE_EGL_IMAGE_LIFE_H
#define ORVANE_EGL_IMAGE_LIFE_H

#include "egl_common.h"

extern "C" {

/* Entered with the image's own lock held (never with the image-list lock
 * held for an image made from a GL context): unlinks the image from the
 * global list, frees it and disposes of its lock. eglTerminate relies on the
 * unlinking to walk the list again after a batch. */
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

} // extern "C"

#endif
