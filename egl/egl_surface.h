/*
 * Surfaces: the surface record, the creation of window, pbuffer and pixmap
 * surfaces and their destruction.
 *
 * Not built yet: the functions declared here are stubs (egl_surface.cpp).
 * The EGLSurfaceRecord below is provisional: it holds the fields the display
 * lists, eglTerminate and the release of all objects use, in the record's
 * order. The surfaces area completes it.
 */
#ifndef ORVANE_EGL_SURFACE_H
#define ORVANE_EGL_SURFACE_H

#include "egl_common.h"
#include "platform/vrl.h"

/* Surface kinds. */
#define EGLI_SURFACE_KIND_WINDOW 0
#define EGLI_SURFACE_KIND_PBUFFER 1
#define EGLI_SURFACE_KIND_CLIENT_PBUFFER 2 /* made from a client buffer; never created */
#define EGLI_SURFACE_KIND_PIXMAP 3

/* Not built yet: provisional. */
struct EGLSurfaceRecord {
    EGLRefCount ref;                 /* make-current bindings; destroy pending */
    EGLSurfaceRecord *prev;          /* the display's surface list, newest first */
    EGLSurfaceRecord *next;
    EGLDisplayRecord *display;       /* set when the record is linked */
    uint32_t handle;                 /* the EGLSurface handle, from the display's counter */
    EGLint kind;                     /* EGLI_SURFACE_KIND_* */
    EGLMutexRef *lock;               /* the surface's own lock record */
    vrl_memdesc_t color_buffers[3];  /* GPU address 0: no buffer */
    vrl_memdesc_t multisample_buffer;
    void *client_surface;            /* the GL library's (oglCreateClientSurface) */
    void *subdriver_surface;         /* the sub-driver's (windows, pixmaps) */
};

extern "C" {

/* ---- what the lock helpers need of surface records (never null records) ---- */
EGLMutexRef *egliGetSurfaceLock(EGLSurfaceRecord *surface);
EGLRefCount *egliGetSurfaceRefCount(EGLSurfaceRecord *surface);

/* ---- what the client-API code needs of surface records (never null records) ---- */
/* Whether the surface is a pbuffer (kind 1 or 2) made from this client
 * buffer (eglIsVGImageInUse). */
bool egliIsSurfaceFromClientBuffer(const EGLSurfaceRecord *surface, EGLClientBuffer buffer);

/* ---- what context destruction needs ---- */
/* Forgets a context that is being freed: clears the bound context of every
 * surface of its display, the last context of the surfaces whose last
 * context it was, and the texture binding of every pbuffer bound as a
 * texture of it (on any display). Called by the contexts code with the
 * display's surface-list lock held. */
void egliSurfacesForgetContext(EGLDisplayRecord *display, EGLContextRecord *context);

/* ---- what eglTerminate and the release of all objects need ---- */
/* Unlinks the surface (egliDisplayRemoveSurface), releases its buffers,
 * native surface and client surface, and frees the record. The caller holds
 * the display's surface-list lock. */
void eglFreeSurface(EGLSurfaceRecord *surface, EGLGlobalState *state);
/* Takes over the multisample buffer the GL library made for the surface
 * (with release, the library's descriptor is cleared). */
void eglGetMultisampleSurface(EGLSurfaceRecord *surface, EGLGlobalState *state, int release);

} // extern "C"

#endif
