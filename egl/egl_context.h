/*
 * Contexts: the context record, its creation, sharing, deferred
 * destruction and queries, and the per-thread entry points of the bound API
 * and the current objects.
 *
 * An EGL context is a thin record around the OpenGL ES context that the
 * client-API table of its client version made. EGL adds the handle, the
 * display-list membership, a lock shared by every context of a share group,
 * the creation attributes, a reference count that keeps a bound context
 * alive after eglDestroyContext, and the sub-driver's own context handle.
 *
 * Lifetime. A context is created unbound with a reference count of 0. Each
 * thread binding (make-current) and each image or sync made from the
 * context holds one reference, taken with egliContextAddRef. eglDestroyContext
 * marks the record destroy pending; an unreferenced context is freed at
 * once, a referenced one stays usable by its handle (a lookup looks only at
 * the lock record's destroy-pending flag) and is freed by the
 * eglContextReleaseRef that drops its last reference.
 *
 * Share groups. The first context of a group owns a lock record (count 0);
 * every context created sharing any member takes the same record and adds
 * one reference to it. Freeing a member drops its reference; the last
 * member's lock record is freed by its caller's final eglReleaseMutexRef.
 *
 * Locks (the order is at the top of egl_thread.h): the display's
 * context-list lock guards the list, the index and the context counter;
 * the fields a thread binding changes (current thread, viewport
 * initialised, window bound) are written under the context's lock.
 */
#ifndef ORVANE_EGL_CONTEXT_H
#define ORVANE_EGL_CONTEXT_H

#include <stdint.h>

#include "egl_common.h"

/* Attributes of eglGpuPerfHintVRNX. */
#ifndef EGL_GPU_PERF_HINT_VRNX
#define EGL_GPU_PERF_HINT_VRNX 0x32D0 /* hint level 0 to 3, default 0 */
#endif
#ifndef EGL_HINT_PERSISTENT_VRNX
#define EGL_HINT_PERSISTENT_VRNX 0x32D1 /* 1 (the default): the hint lasts until changed */
#endif

struct EGLContextRecord {
    /* Thread bindings, images and syncs of the context; destroy pending is
     * set by eglDestroyContext (and eglTerminate). */
    EGLRefCount ref;
    EGLDisplayRecord *display; /* the display whose context list holds it; set when linked */
    EGLContextRecord *prev;    /* the display's context list, newest first (null at the head) */
    EGLContextRecord *next;
    void *gl_context; /* from oglCreateContext; non-null for every live context */
    void *vg_context; /* never set: only OpenGL ES can be bound */
    EGLint config_id; /* 1 to 48; 0 for a context made without a config */
    uint32_t id;      /* the EGLContext handle: the display's counter after increment */
    /* 0 at creation; set by the first make-current that binds surfaces and
     * sets the initial viewport and scissor. */
    uint32_t viewport_initialised;
    /* The thread to which the context is current; serial 0 while it is
     * current to none. */
    EGLThreadID current_thread;
    EGLMutexRef *lock;     /* the context's lock: one lock record per share group */
    EGLint client_version; /* 1, 2 or 3: the OpenGL ES major version asked for */
    /* EGL_CONTEXT_PRIORITY_HIGH_IMG, _MEDIUM_IMG (the default) or _LOW_IMG. */
    EGLenum priority;
    /* EGL_NO_RESET_NOTIFICATION_EXT (the default) or EGL_LOSE_CONTEXT_ON_RESET_EXT. */
    EGLenum reset_notification_strategy;
    uint32_t robust_access; /* 0 (the default) or 1 */
    /* 1 once the context was created sharing another context, or another
     * context was created sharing it; never cleared. */
    uint32_t shared;
    /* Written by the sub-driver's CreateContext slot (EGL's default writes
     * null); passed to its DestroyContext, MakeCurrent and MakeUncurrent
     * slots, and to CreateContext as the share's context when a later
     * context shares this one. */
    void *subdriver_context;
    /* Set to 1 by make-current when the context becomes current with a
     * window draw surface; never cleared; nothing in EGL reads it. */
    uint32_t window_bound;
    /* Written by oglCreateContext through its out-argument: the
     * kernel-interface context id of the GL context (eglGpuPerfHintVRNX). */
    uint32_t kernel_context_id;
    /* Set to 1 by the surface-buffer update when the window this context
     * draws to was found with a new size or without its buffers; written
     * only by the thread to which the context is current, never cleared by
     * EGL. */
    uint32_t window_changed;
};

/* Reference limits of the checked additions. An object's count stays below
 * EGLI_REFCOUNT_LIMIT when every reference it holds goes through a checked
 * addition. A lock record also takes transient references (one per lookup
 * in flight, unchecked), so its lasting references, one per further member
 * of a share group, stop at half the range. */
#define EGLI_REFCOUNT_LIMIT INT16_MAX
#define EGLI_LOCK_MEMBER_LIMIT (INT16_MAX / 2)

extern "C" {

/* ---- exported internals (no caller inside the system) ---- */
/* The GL context of the calling thread's current context of one API index
 * (0 ES 1.x, 1 OpenVG, 2 ES 2, or ES 3 on a GPU model of 300 or more), or
 * null when there is none, no thread state, or the version does not match. */
ORVANE_EXPORT void *eglGetContext(EGLint api_index);
/* Overwrites that context's GL context under the same conditions (indexes 0
 * and 2); does nothing otherwise. */
ORVANE_EXPORT void eglSetContext(EGLint api_index, void *gl_context);

/* ---- reference counts ---- */
/* Adds one reference unless the count is already `limit` or more: a 16-bit
 * count must never wrap round to 0 (which would free a live object) or go
 * negative. False when it refused; nothing is changed then, and the caller
 * fails with EGL_BAD_ALLOC. */
[[nodiscard]] bool egliAddRefChecked(EGLRefCount *ref, int16_t limit);
/* One reference on a context (a thread binding, an image, a sync), checked
 * against EGLI_REFCOUNT_LIMIT; false (nothing added) when the context holds
 * as many as its count can. Dropped again with eglContextReleaseRef. */
[[nodiscard]] bool egliContextAddRef(EGLContextRecord *context);
/* Drops one reference taken with egliContextAddRef (a surface lock's, an
 * image's, a sync's) under the locks the release asks for: the context's
 * display's context-list and surface-list locks and the context's own lock,
 * with a reference on its lock record. The caller holds no surface lock
 * (they come after these in the lock order) and no lock of another display.
 * When this was the last reference of a destroyed context, the context is
 * freed here, and the sub-driver's context with it. */
void egliReleaseContextReference(EGLContextRecord *context);

/* ---- what the lock helpers need of context records (never null records) ---- */
EGLMutexRef *egliGetContextLock(EGLContextRecord *context);
EGLRefCount *egliGetContextRefCount(EGLContextRecord *context);
EGLint egliGetContextClientVersion(const EGLContextRecord *context);

/* ---- what the client-API wrappers need of context records (never null records) ----
 * The client-API contexts a record holds: the GL context oglCreateContext
 * returned and the OpenVG context (never set), each null while none. */
void *egliGetContextGLContext(const EGLContextRecord *context);
void *egliGetContextVGContext(const EGLContextRecord *context);
/* Stores the client version and both client-API contexts
 * (eglAttachClientApiContext). */
void egliSetContextClientAPI(EGLContextRecord *context, EGLint client_version, void *gl_context, void *vg_context);
/* The word of the record that oglCreateContext fills: the kernel-interface
 * context id of the GL context. */
uint32_t *egliGetContextKernelContextId(EGLContextRecord *context);

/* ---- the release of a context ---- */
/* Drops one reference. When that was the last reference of a destroy-pending
 * context, the record leaves its own display's context list
 * (eglDisplayRemoveContext; with unlock_list 1 that display's context-list
 * lock is then unlocked once), the display's surfaces forget it
 * (egliSurfacesForgetContext), its client-API context is destroyed and the
 * record freed (eglFreeContext). Its lock record is then either marked
 * destroy pending, when the caller's reference is the only one left on it
 * (so the caller's final eglReleaseMutexRef frees it), or loses the
 * member's reference (another context of the share group keeps it).
 *
 * The caller holds the display's context-list and surface-list locks and
 * one reference on the record's lock record (a lookup's, or its own), and
 * reads context->lock before the call: the record may be gone after it. The
 * sub-driver's DestroyContext slot is the caller's to call.
 *
 * True only when the record was freed and unlock_list was 1. False, with
 * nothing changed, for a null record, a record in no display's list, or
 * without a global state. */
bool eglContextReleaseRef(EGLContextRecord *context, int unlock_list);
/* Destroys the record's client-API context (eglDestroyClientApiContext) and
 * frees the record. The record is out of every list. */
void eglFreeContext(EGLContextRecord *context, EGLGlobalState *state);
/* Whether a share context may be shared from: no share handle (then there is
 * no record) is valid; a handle without a record is not; otherwise the
 * version must be valid for the API and the share record, for OpenGL ES,
 * must hold a GL context, no OpenVG context and the same client version. */
bool eglIsShareContextValid(EGLContext share, const EGLContextRecord *share_record, EGLenum api, EGLint client_version);

} // extern "C"

#endif
