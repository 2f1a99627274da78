/*
 * Contexts: the context record, its creation, sharing, deferred
 * destruction and queries, and the per-thread entry points of the bound API
 * and the current objects.
 *
 * Not built yet: the functions declared here are stubs (egl_context.cpp).
 * The EGLContextRecord below is provisional: it holds only what the
 * client-API wrappers keep in a record through the accessors. The contexts
 * area completes it and keeps the accessors.
 */
#ifndef ORVANE_EGL_CONTEXT_H
#define ORVANE_EGL_CONTEXT_H

#include "egl_common.h"

/* Not built yet: provisional. The fields the display lists and the
 * client-API wrappers use, in the record's order; the contexts area adds the
 * others between them. */
struct EGLContextRecord {
    EGLRefCount ref;            /* thread bindings; destroy pending set by eglDestroyContext */
    EGLDisplayRecord *display;  /* the display whose context list holds it */
    EGLContextRecord *prev;     /* the display's context list, newest first */
    EGLContextRecord *next;
    void *gl_context;           /* from oglCreateContext */
    void *vg_context;           /* never set */
    uint32_t id;                /* the EGLContext handle, from the display's counter */
    EGLMutexRef *lock;          /* one lock record per share group */
    EGLint client_version;      /* 1, 2 or 3 */
    void *subdriver_context;    /* the sub-driver's CreateContext handle */
    uint32_t kernel_context_id; /* filled by oglCreateContext */
};

extern "C" {

/* ---- exported internals ---- */
/* The GL context of the calling thread's current context of one API index
 * (0 ES 1.x, 1 OpenVG, 2 ES 2/3), or null. */
ORVANE_EXPORT void *eglGetContext(EGLint api_index);
ORVANE_EXPORT void eglSetContext(EGLint api_index, void *gl_context);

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
void egliSetContextClientAPI(EGLContextRecord *context, EGLint client_version, void *gl_context,
                             void *vg_context);
/* The word of the record that oglCreateContext fills: the kernel-interface
 * context id of the GL context. */
uint32_t *egliGetContextKernelContextId(EGLContextRecord *context);

/* ---- what eglTerminate needs (Not built yet) ---- */
/* Drops one reference; when that was the last of a destroy-pending context,
 * unlinks it (eglDisplayRemoveContext; the context-list lock is unlocked
 * when unlock_list is 1) and frees it. True only when it was freed and
 * unlock_list was 1. The caller holds the display's list locks. */
bool eglContextReleaseRef(EGLContextRecord *context, int unlock_list);

} // extern "C"

#endif
