/*
 * Surfaces: the surface record, the creation of window, pbuffer and pixmap
 * surfaces, their destruction and the teardown of their GPU memory.
 *
 * Ownership. A record is allocated zero-filled and belongs to its display's
 * surface list from eglDisplayAddSurface until it is unlinked on the way to
 * being freed. Colour buffers of windows and pixmaps are the sub-driver's;
 * EGL frees only pbuffer colour buffers and the multisample buffer, and only
 * after every GPU timestamp of the surface's last use has retired (the
 * frame-timestamp, in-flight and last-use lists below). The surface's lock
 * record can outlive it: its last lookup holder frees it.
 *
 * A failing creation leaves nothing behind and consumes no handle.
 *
 * Freeing in two phases. egliUnlinkSurface runs under the display's
 * surface-list lock: it takes the record off the list and does the part of
 * the teardown that needs contexts (the texture binding, the GL library's
 * multisample buffer and client surface). egliFinishSurfaceFree runs with no
 * EGL lock held: it waits for the GPU, then releases the native surface and
 * the GPU memory and frees the record. eglFreeSurface is both in one call,
 * for callers that cannot let go of their locks in between.
 *
 * Locks. Fields are changed under the surface's lock or, for a surface being
 * created or freed, by the one thread that owns it. texture_context,
 * texture_name and the texture links are guarded by the texture-binding lock
 * (egliLockTextureBindings), a leaf lock: it is taken under any EGL lock and
 * no EGL lock is taken while it is held. The calls made under it are the
 * binding context's GL slots that undo a binding, oglIsSurfaceTextureReleased
 * and oglReleaseSurfaceTexture, when a bound pbuffer is freed and in
 * eglReleaseTexImage: the binding's context may belong to another display
 * and be current to another thread, and only this lock keeps it from being
 * freed during the calls (its freeing forgets the binding under the same
 * lock first).
 */
#ifndef ORVANE_EGL_SURFACE_H
#define ORVANE_EGL_SURFACE_H

#include "egl_common.h"
#include "egl_subdriver.h"
#include "platform/vrl.h"

/* Surface kinds. */
#define EGLI_SURFACE_KIND_WINDOW 0
#define EGLI_SURFACE_KIND_PBUFFER 1
#define EGLI_SURFACE_KIND_CLIENT_PBUFFER 2 /* made from a client buffer; never created */
#define EGLI_SURFACE_KIND_PIXMAP 3

/* GPU memory flags of pbuffer colour buffers and of multisample buffers. */
#define EGLI_PBUFFER_MEMORY_FLAGS 0xC0100u
#define EGLI_MULTISAMPLE_MEMORY_FLAGS 0xC1400u

struct EGLSurfaceRecord {
    EGLRefCount ref;                   /* make-current bindings; destroy pending */
    EGLSurfaceRecord *prev;            /* the display's surface list, newest first */
    EGLSurfaceRecord *next;
    EGLDisplayRecord *display;         /* set when the record is linked */
    EGLint config_id;                  /* the config the surface was created with */
    EGLint width;                      /* pixels */
    EGLint height;
    EGLint bits_per_pixel;             /* windows and pixmaps: the sub-driver's; pbuffers 0 */
    EGLint stride;                     /* bytes per row */
    EGLint extra_attribute;            /* fifth word of the sub-driver's attributes; pbuffers 0 */
    EGLint single_buffer;              /* 1 for pbuffers and pixmaps */
    uint32_t handle;                   /* the EGLSurface handle, from the display's counter */
    EGLint kind;                       /* EGLI_SURFACE_KIND_* */
    EGLThreadID current_thread;        /* the thread it is current to; serial 0: none */
    EGLMutexRef *lock;                 /* the surface's own lock record */
    /* Both written under the surface's lock, by make-current with atomic
     * stores: the forgetting of a context reads them without the lock. */
    EGLContextRecord *bound_context;   /* last made current with; cleared when any context of the display goes */
    EGLContextRecord *last_context;    /* the same, cleared only when that context goes */
    EGLenum color_space;               /* EGL_GL_COLORSPACE_KHR value */
    EGLenum alpha_format;              /* EGL_VG_ALPHA_FORMAT value */
    EGLenum render_buffer;             /* windows: EGL_RENDER_BUFFER asked for; others 0 */
    vrl_memdesc_t color_buffers[3];    /* GPU address 0: no buffer */
    EGLint color_buffer_count;         /* buffers in use: pbuffers 1 */
    vrl_memdesc_t multisample_buffer;  /* EGL's own; GPU address 0: none */
    EGLNativeWindowType native_window; /* windows: as given at creation */
    void *client_surface;              /* the GL library's (oglCreateClientSurface); null until first bound */
    void *subdriver_surface;           /* the sub-driver's (windows, pixmaps) */
    void *bitmap_pointer;              /* mapped pixels while locked */
    EGLint locked;                     /* 1 while locked with eglLockSurfaceKHR */
    EGLint written_unbound;            /* unlocked with no context bound; never cleared */
    EGLint resizing;                   /* set while a window resize is handed on */
    EGLenum swap_behavior;             /* EGL_SWAP_BEHAVIOR */
    EGLenum pending_swap_behavior;     /* applied at the next swap */
    /* non-zero while a window back buffer is dequeued for the frame; atomic:
     * the thread the window is current to sets it from the GL library's
     * callbacks without the surface's lock, while eglSurfaceAttrib on
     * another thread reads it under that lock */
    std::atomic<EGLint> back_buffer_held;
    vrl_syncobj_t *back_buffer_sync;   /* fence of the dequeued buffer */
    EGLint last_swap_width;            /* windows start at -1, -1; others 0, 0 */
    EGLint last_swap_height;
    EGLTimestampNode *frame_timestamps;    /* timestamps not yet handed to the sub-driver, newest first */
    EGLTimestampNode *inflight_timestamps; /* the list handed over at the last swap */
    EGLint timestamps_pending;         /* make-current recorded a frame-complete timestamp */
    EGLint buffer_age_queried;         /* EGL_BUFFER_AGE_EXT was queried since the last swap */
    EGLint damage_region_set;          /* eglSetDamageRegionKHR since the last swap */
    /* Windows: the native window again; pixmaps: the native pixmap;
     * pbuffers: the EGL_LARGEST_PBUFFER flag (0 or 1). */
    uintptr_t native_handle_or_largest;
    EGLint bindable;                   /* pbuffers: the config binds to RGB or RGBA textures */
    EGLint mipmap_texture;             /* pbuffers: EGL_MIPMAP_TEXTURE (0 or 1) */
    EGLenum texture_format;            /* pbuffers: EGL_TEXTURE_FORMAT */
    EGLenum texture_target;            /* pbuffers: EGL_TEXTURE_TARGET */
    EGLint mipmap_level;               /* pbuffers: EGL_MIPMAP_LEVEL */
    EGLContextRecord *texture_context; /* pbuffers: context of the eglBindTexImage binding; texture-binding lock */
    uint32_t texture_name;             /* pbuffers: the texture of that binding; texture-binding lock */

    /* ---- beyond the surface's own fields ---- */
    /* Timestamps of work that read the surface without drawing to it
     * (egliRecordSurfaceUse), one node per kernel context, newest first;
     * waited for before the surface's memory is freed. */
    EGLTimestampNode *last_use_timestamps;
    /* The process-wide list of pbuffers bound as textures, so that a
     * context's binding is forgotten on every display when it goes;
     * texture-binding lock. */
    EGLSurfaceRecord *texture_prev;
    EGLSurfaceRecord *texture_next;
};

extern "C" {

/* ---- what the lock helpers need of surface records (never null records) ---- */
EGLMutexRef *egliGetSurfaceLock(EGLSurfaceRecord *surface);
EGLRefCount *egliGetSurfaceRefCount(EGLSurfaceRecord *surface);

/* ---- what the client-API code needs of surface records (never null records) ---- */
/* Whether the surface is a pbuffer made from this client buffer
 * (eglIsVGImageInUse); no such surface is ever made. */
bool egliIsSurfaceFromClientBuffer(const EGLSurfaceRecord *surface, EGLClientBuffer buffer);

/* ---- what context destruction needs ---- */
/* Forgets a context that is being freed: each pbuffer of its display bound
 * as a texture of it gives its texture back through the GL library (unless
 * the library released it already), the texture binding of every pbuffer
 * bound as a texture of it (on any display) goes, and then the bound
 * context of every surface of its display is cleared, and the last context
 * of the surfaces whose last context it was. Called by the contexts code
 * with the display's surface-list lock held, before the context's GL context
 * is destroyed and its record freed. The texture-binding lock is held once
 * for the bindings (once more per 16 of the display's pbuffers bound to the
 * context); the lock of a surface is taken only for a surface that has
 * something to give back or clear. */
void egliSurfacesForgetContext(EGLDisplayRecord *display, EGLContextRecord *context);

/* ---- make-current: bindings and the timestamps of last use ----
 * Make-current adds one reference (eglAddRef on the record's ref) for each
 * binding as draw or read surface and drops it with eglSurfaceReleaseRef (or
 * egliReleaseSurfaceRef) when the thread leaves the surface, holding a
 * lookup reference on the surface's lock record as it does.
 *
 * When make-current leaves a context, eglTimestampCreate records the
 * frame-complete timestamp on the previous draw surface (frame_timestamps,
 * with timestamps_pending set). A previous read surface that is not the
 * draw surface was used by the same work: make-current records that
 * timestamp on it with egliRecordSurfaceUse(read, node->context_id,
 * node->timestamp), node being the draw surface's newest frame timestamp.
 * 1 on success; 0 with EGL_BAD_ALLOC recorded when no node could be
 * allocated (make-current then fails as for a failed eglTimestampCreate).
 * A newer timestamp of the same kernel context replaces the older one.
 * Called with the surface's lock held. */
int egliRecordSurfaceUse(EGLSurfaceRecord *surface, uint32_t context_id, uint32_t timestamp);

/* Drops one reference; frees the surface when it was the last one and
 * destruction is pending (its lock record is marked destroy-pending and
 * freed by its last holder). A null record is ignored. The caller holds the
 * display's surface-list lock; the GPU wait of the teardown happens under
 * it. */
void eglSurfaceReleaseRef(EGLSurfaceRecord *surface);
/* The same without the wait under the caller's locks: when the surface must
 * go, it is unlinked (egliUnlinkSurface) and returned, and the caller calls
 * egliFinishSurfaceFree on it after releasing its EGL locks; else null. */
[[nodiscard]] EGLSurfaceRecord *egliReleaseSurfaceRef(EGLSurfaceRecord *surface);

/* 1 when the native window or pixmap behind the surface is still valid
 * (pbuffers: always), else 0 with EGL_BAD_NATIVE_WINDOW or
 * EGL_BAD_NATIVE_PIXMAP recorded. */
int eglCheckSurface(EGLSurfaceRecord *surface);

/* ---- freeing ---- */
/* Unlinks the surface (egliDisplayRemoveSurface), waits for its GPU
 * timestamps, releases its native surface, texture binding, GPU buffers and
 * client surface, and frees the record. The caller holds the display's
 * surface-list lock. */
void eglFreeSurface(EGLSurfaceRecord *surface, EGLGlobalState *state);
/* The first phase, under the display's surface-list lock: unlinks the
 * record, releases its texture binding, takes over the GL library's
 * multisample buffer and destroys the client surface. The record is then
 * the caller's alone. */
void egliUnlinkSurface(EGLSurfaceRecord *surface, EGLGlobalState *state);
/* The second phase, with no EGL lock held: waits for every timestamp of the
 * surface's last use, destroys the back-buffer fence and the sub-driver's
 * surface, frees the pbuffer colour buffers and the multisample buffer, and
 * frees the record. */
void egliFinishSurfaceFree(EGLSurfaceRecord *surface, EGLGlobalState *state);
/* Waits for every timestamp of the surface's last use (the frames drawn to
 * it and the work that read it) and empties the three lists (the second
 * phase of the freeing, and eglReleaseAll). */
void egliWaitSurfaceLastUse(EGLSurfaceRecord *surface, EGLGlobalState *state);
/* Waits for the same timestamps on copies of the three lists, which stay as
 * they are, before the CPU is given or copies the pixels (eglLockSurfaceKHR,
 * and the GL library's taking over of pixels written unbound); 0 when a copy
 * could not be made, else 1. The caller holds the surface's lock. */
int egliWaitSurfaceWork(const EGLSurfaceRecord *surface, EGLGlobalState *state);
/* The end of a lock the surface's freeing cuts short (egl_surface_attrib.cpp):
 * drops the record of a surface locked through a context and the reference
 * the lock holds on that context, which frees a destroyed context (after the
 * sub-driver's DestroyContext) when it was the last one. The caller holds
 * no EGL lock: the context's release takes its display's list locks. */
void egliDropSurfaceLock(const EGLSurfaceRecord *surface);

/* Takes over the multisample buffer the GL library made for the surface
 * (with release, the library's descriptor is cleared, so the buffer is
 * EGL's alone). Only while panel-settings word 1 has bit 0x1000000. */
void eglGetMultisampleSurface(EGLSurfaceRecord *surface, EGLGlobalState *state, int release);

/* ---- pbuffer texture bindings (eglBindTexImage, eglReleaseTexImage) ----
 * texture_context and texture_name are written only through these, and read
 * only while the texture-binding lock is held. */
void egliLockTextureBindings(void);
void egliUnlockTextureBindings(void);
/* Records the binding (context non-null) or clears it (null). */
void egliSetSurfaceTexture(EGLSurfaceRecord *surface, EGLContextRecord *context, uint32_t texture);

} // extern "C"

#endif
