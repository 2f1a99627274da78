// Surface descriptors and buffers: EGLSurfaceDescriptor and its fill, the
// hand-over of the current surfaces to GL contexts, the buffer update of
// windows and pixmaps, the resize check and the descriptor callbacks.
//
// Not built yet. Every function is a stub that returns 0 and does nothing
// else.
#include "egl_descriptor.h"

extern "C" {

// Not built yet.
ORVANE_EXPORT void eglSetSurfaceDescriptor(EGLDisplayRecord *display, EGLSurfaceDescriptor *descriptor,
                                           EGLSurfaceRecord *surface, EGLConfigDescriptor *config,
                                           EGLGlobalState *state) {}
ORVANE_EXPORT int eglGLUpdateSurfaces(void *gl_context, EGLSurfaceRecord *draw, EGLSurfaceRecord *read,
                                      EGLThreadState *thread, OGLClientAPIFunctions *table) {
    return 0;
}
ORVANE_EXPORT int eglUpdateSurfaces(EGLSurfaceRecord *surface, EGLThreadState *thread) { return 0; }
ORVANE_EXPORT int eglUpdateSurfaceBuffers(EGLSurfaceRecord *surface, EGLGlobalState *state) { return 0; }
ORVANE_EXPORT int eglSurfaceResize(EGLThreadState *thread, EGLSurfaceRecord *surface) { return 0; }
ORVANE_EXPORT int eglCheckWinResize(void) { return 0; }
ORVANE_EXPORT int egliSyncBackBuffer(struct vrl_syncobj **sync_object) { return 0; }
ORVANE_EXPORT int egliCacheInvalidate(void) { return 0; }
ORVANE_EXPORT int egliCacheFlush(void) { return 0; }
ORVANE_EXPORT int eglIsValidBool(EGLint value) { return 0; }
ORVANE_EXPORT int eglIsCurrentDrawSurface(EGLSurfaceRecord *surface, EGLThreadState *thread) { return 0; }

} // extern "C"
