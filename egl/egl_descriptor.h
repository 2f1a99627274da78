/*
 * Surface descriptors and buffers: the EGLSurfaceDescriptor handed to GL
 * contexts, the hand-over of the current surfaces, the buffer update of
 * windows and pixmaps, the resize check and the descriptor callbacks.
 *
 * Not built yet: the functions declared here are stubs (egl_descriptor.cpp).
 */
#ifndef ORVANE_EGL_DESCRIPTOR_H
#define ORVANE_EGL_DESCRIPTOR_H

#include "egl_common.h"
#include "egl_config_descriptor.h"

typedef struct EGLSurfaceDescriptor EGLSurfaceDescriptor;

extern "C" {

ORVANE_EXPORT void eglSetSurfaceDescriptor(EGLDisplayRecord *display, EGLSurfaceDescriptor *descriptor,
                                           EGLSurfaceRecord *surface, EGLConfigDescriptor *config,
                                           EGLGlobalState *state);
ORVANE_EXPORT int eglGLUpdateSurfaces(void *gl_context, EGLSurfaceRecord *draw, EGLSurfaceRecord *read,
                                      EGLThreadState *thread, OGLClientAPIFunctions *table);
ORVANE_EXPORT int eglUpdateSurfaces(EGLSurfaceRecord *surface, EGLThreadState *thread);
ORVANE_EXPORT int eglUpdateSurfaceBuffers(EGLSurfaceRecord *surface, EGLGlobalState *state);
ORVANE_EXPORT int eglSurfaceResize(EGLThreadState *thread, EGLSurfaceRecord *surface);
/* Callback 5 of EGLClientCallbacks. */
ORVANE_EXPORT int eglCheckWinResize(void);
ORVANE_EXPORT int egliSyncBackBuffer(struct vrl_syncobj **sync_object);
ORVANE_EXPORT int egliCacheInvalidate(void);
ORVANE_EXPORT int egliCacheFlush(void);
ORVANE_EXPORT int eglIsValidBool(EGLint value);
ORVANE_EXPORT int eglIsCurrentDrawSurface(EGLSurfaceRecord *surface, EGLThreadState *thread);

} // extern "C"

#endif
