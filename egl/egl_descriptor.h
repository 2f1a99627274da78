/*
 * Surface descriptors and buffers: the EGLSurfaceDescriptor handed to GL
 * contexts, the hand-over of the current surfaces, the buffer update of
 * windows and pixmaps, the resize check and the descriptor callbacks.
 *
 * Descriptors are built on the caller's stack, cleared first, and never
 * kept (include/egl_surface_descriptor.h). Every sub-driver call goes to the
 * block of the display the surface belongs to.
 *
 * Locks: none is taken here. eglGLUpdateSurfaces, eglUpdateSurfaces,
 * eglUpdateSurfaceBuffers and eglSurfaceResize run under their callers'
 * locks (make-current, swap, eglSurfaceAttrib, eglLockSurfaceKHR). The GL
 * library calls eglCheckWinResize and the three descriptor callbacks on the
 * thread that has the surface current, inside its own calls and holding its
 * own lock, so they must not take an EGL lock: they work only on the calling
 * thread's current surfaces.
 *
 * Results are 1 for success and 0 for failure unless stated.
 */
#ifndef ORVANE_EGL_DESCRIPTOR_H
#define ORVANE_EGL_DESCRIPTOR_H

#include "egl_common.h"
#include "egl_config_descriptor.h"
#include "egl_surface_descriptor.h"

extern "C" {

/* Fills a cleared descriptor for the surface with its config descriptor
 * (egliConfigFill). The sub-driver asked is that of the surface's own
 * display; display stands in only for a surface not linked yet. */
ORVANE_EXPORT void eglSetSurfaceDescriptor(EGLDisplayRecord *display, EGLSurfaceDescriptor *descriptor,
                                           EGLSurfaceRecord *surface, EGLConfigDescriptor *config,
                                           EGLGlobalState *state);
/* Hands draw and read to the GL context (oglSetBuffers): creates missing
 * client surfaces, brings window and pixmap buffers up to date, gives the
 * window hint. Records no error; 0 when oglSetBuffers refuses. */
ORVANE_EXPORT int eglGLUpdateSurfaces(void *gl_context, EGLSurfaceRecord *draw, EGLSurfaceRecord *read,
                                      EGLThreadState *thread, OGLClientAPIFunctions *table);
/* Re-hands the surface when it is the thread's current draw or read
 * surface; 1 when it is neither or no context is current. */
ORVANE_EXPORT int eglUpdateSurfaces(EGLSurfaceRecord *surface, EGLThreadState *thread);
/* Brings the colour-buffer records of a window or pixmap up to date with
 * the sub-driver (pbuffers: 1 at once), rebuilding them after a size change.
 * A failed rebuild keeps the old size, so the next call rebuilds again. */
ORVANE_EXPORT int eglUpdateSurfaceBuffers(EGLSurfaceRecord *surface, EGLGlobalState *state);
/* Rebuilds the buffer records (and, once per surface, the multisample
 * buffer) after eglUpdateSurfaceBuffers stored a new size. */
int egliAllocSurfaceBuffers(EGLSurfaceRecord *surface, EGLGlobalState *state);
/* The resize check of one surface: re-hands a window whose native size
 * changed (or whose rotated-preserve flag is set), with the resizing flag
 * set for that hand-over. EGL_BAD_ALLOC on every failure. */
ORVANE_EXPORT int eglSurfaceResize(EGLThreadState *thread, EGLSurfaceRecord *surface);
/* Callback 5 of EGLClientCallbacks: the resize check of the calling
 * thread's current draw surface (1 when it has none). */
ORVANE_EXPORT int eglCheckWinResize(void);
/* Descriptor word 39: dequeues the calling thread's current window back
 * buffer once per frame and reports it to the GL library
 * (oglSetActiveBufferAddress); with sync_object, a clone of the buffer's
 * fence (owned by the caller) when it came with one. Records no error. */
ORVANE_EXPORT int egliSyncBackBuffer(vrl_syncobj_t **sync_object);
/* Descriptor words 40 and 41: CPU-cache maintenance of the current draw
 * surface's buffer; the sub-driver's result, 1 when there is nothing to do,
 * 0 without a thread state or active display. */
ORVANE_EXPORT int egliCacheInvalidate(void);
ORVANE_EXPORT int egliCacheFlush(void);
/* 1 for 0 and 1 (the value taken as unsigned is below 2). */
ORVANE_EXPORT int eglIsValidBool(EGLint value);
/* 1 when both are given and the surface is the thread's current draw
 * surface. */
ORVANE_EXPORT int eglIsCurrentDrawSurface(EGLSurfaceRecord *surface, EGLThreadState *thread);

} // extern "C"

#endif
