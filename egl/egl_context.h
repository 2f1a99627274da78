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

/* Not built yet: provisional. */
struct EGLContextRecord {
    EGLint client_version;      /* 1, 2 or 3 */
    void *gl_context;           /* from oglCreateContext */
    void *vg_context;           /* never set */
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

} // extern "C"

#endif
