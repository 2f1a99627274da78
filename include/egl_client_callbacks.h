/*
 * The callbacks EGL hands to every GL context it creates.
 *
 * EGL fills one EGLClientCallbacks block in its global state when it starts
 * up and passes its address to the client-API library's context creation;
 * the block does not change while the state lives. The GL library calls
 * them on its own threads, inside its own calls, holding no EGL lock.
 * Image handles are EGLImageKHR values as eglCreateImageKHR returned them.
 */
#ifndef ORVANE_EGL_CLIENT_CALLBACKS_H
#define ORVANE_EGL_CLIENT_CALLBACKS_H

#include <stdint.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EGLImageRecord EGLImageRecord;

typedef struct EGLClientCallbacks {
    /* entry 0: the image record with one reference added, or null */
    EGLImageRecord *(*eglImageAcquire)(EGLImageKHR image);
    /* entry 1: drops that reference; 1, or 0 when EGL has no state for the thread */
    int (*eglImageRelease)(EGLImageKHR image);
    /* entries 2 and 3: the sub-driver's lock and unlock of the image; 0 when missing */
    int (*eglImageLock)(EGLImageKHR image);
    int (*eglImageUnlock)(EGLImageKHR image);
    /* entry 4: unlock once the GPU has passed (kernel context id, timestamp) */
    int (*eglImageUnlockOnTimestamp)(EGLImageKHR image, uint32_t context_id, uint32_t timestamp);
    /* entry 5: resize check of the calling thread's current draw surface */
    int (*eglCheckWinResize)(void);
    /* entry 6: the thread-local-storage key of the OpenGL ES libraries, -1 when none */
    int (*eglGetOGLtls)(void);
    /* entry 7: does nothing */
    void (*egliClaimFreeBuffer)(void);
} EGLClientCallbacks;

#ifdef __cplusplus
}
#endif

#endif
