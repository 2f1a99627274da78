/*
 * Contexts: the context record, its creation, sharing, deferred
 * destruction and queries, and the per-thread entry points of the bound API
 * and the current objects.
 *
 * Not built yet: the functions declared here are stubs (egl_context.cpp).
 * The EGLContextRecord is defined here once it is built.
 */
#ifndef ORVANE_EGL_CONTEXT_H
#define ORVANE_EGL_CONTEXT_H

#include "egl_common.h"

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

} // extern "C"

#endif
