/*
 * Surfaces: the surface record, the creation of window, pbuffer and pixmap
 * surfaces and their destruction.
 *
 * Not built yet: the functions declared here are stubs (egl_surface.cpp).
 * The EGLSurfaceRecord is defined here once it is built.
 */
#ifndef ORVANE_EGL_SURFACE_H
#define ORVANE_EGL_SURFACE_H

#include "egl_common.h"

extern "C" {

/* ---- what the lock helpers need of surface records (never null records) ---- */
EGLMutexRef *egliGetSurfaceLock(EGLSurfaceRecord *surface);
EGLRefCount *egliGetSurfaceRefCount(EGLSurfaceRecord *surface);

/* ---- what the client-API code needs of surface records (never null records) ---- */
/* Whether the surface is a pbuffer (kind 1 or 2) made from this client
 * buffer (eglIsVGImageInUse). */
bool egliIsSurfaceFromClientBuffer(const EGLSurfaceRecord *surface, EGLClientBuffer buffer);

} // extern "C"

#endif
