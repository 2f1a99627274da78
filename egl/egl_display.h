/*
 * Displays and object handles: the display record and list, the handle
 * scheme, the lookups that turn a handle into a locked record, and the
 * per-display surface and context lists.
 *
 * Not built yet: the functions declared here are stubs (egl_display.cpp)
 * that return their failure values. The EGLDisplayRecord is defined here
 * once it is built.
 */
#ifndef ORVANE_EGL_DISPLAY_H
#define ORVANE_EGL_DISPLAY_H

#include "egl_common.h"
#include "egl_config_descriptor.h"

extern "C" {

/* ---- exported internals ---- */
ORVANE_EXPORT EGLDisplay eglCreateDisplay(EGLNativeDisplayType native_display, EGLGlobalState *state);
ORVANE_EXPORT EGLDisplayRecord *eglMapDisplay(EGLDisplay dpy, EGLGlobalState *state);
ORVANE_EXPORT EGLDisplayRecord *eglGetActiveDisplay(void);
ORVANE_EXPORT void eglSetActiveDisplay(EGLDisplayRecord *display);
ORVANE_EXPORT int eglInitializeDisplay(EGLDisplayRecord *display);
ORVANE_EXPORT void eglRemoveDisplay(EGLDisplayRecord *display, EGLGlobalState *state);
ORVANE_EXPORT EGLSurfaceRecord *eglMapSurface(EGLDisplayRecord *display, EGLSurface surface);
ORVANE_EXPORT EGLContextRecord *eglMapContext(EGLDisplayRecord *display, EGLContext context);
ORVANE_EXPORT EGLSurfaceRecord *eglMapSurfaces(EGLDisplay dpy, EGLSurface surface);
ORVANE_EXPORT void eglDisplayAddSurface(EGLDisplayRecord *display, EGLSurfaceRecord *surface);
ORVANE_EXPORT void eglDisplayAddContext(EGLDisplayRecord *display, EGLContextRecord *context);
ORVANE_EXPORT int eglDisplayRemoveContext(EGLDisplayRecord *display, EGLContextRecord *context);
ORVANE_EXPORT EGLint eglGetMaxDisplayDimension(const EGLConfigDescriptor *config);
/* Frees every display and thread record and tears the global state down;
 * frees the thread records with egliFreeAllThreads. */
ORVANE_EXPORT void eglReleaseAll(int keep_devices);

/* ---- what the threads and state code needs of display records ---- */
/* Whether any record of the display list is initialised; called with the
 * display-list lock held (egliDisplayinitialized). */
bool egliHasInitializedDisplay(EGLDisplayRecord *head);
EGLMutexRef *egliGetDisplaySurfaceListLock(EGLDisplayRecord *display);
EGLMutexRef *egliGetDisplayContextListLock(EGLDisplayRecord *display);

} // extern "C"

#endif
