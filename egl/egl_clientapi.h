/*
 * Client-API libraries and the client-API table: the mapping of the GL
 * libraries, their OGLClientAPIFunctions tables, and the wrappers that
 * create, destroy, attach and find client-API contexts.
 *
 * Not built yet: the functions declared here are stubs (egl_clientapi.cpp).
 * OGLClientAPIFunctions is defined once it is built.
 */
#ifndef ORVANE_EGL_CLIENTAPI_H
#define ORVANE_EGL_CLIENTAPI_H

#include "egl_common.h"

extern "C" {

ORVANE_EXPORT void eglInitClientAPIs(EGLGlobalState *state);
ORVANE_EXPORT int eglIsSupportedClientApi(void);
ORVANE_EXPORT int eglFlushClientApi(EGLSurfaceRecord *surface, EGLThreadState *thread, EGLGlobalState *state);
ORVANE_EXPORT int eglFinishClientApi(EGLSurfaceRecord *surface, EGLThreadState *thread, EGLGlobalState *state);
/* Callbacks 6 and 7 of EGLClientCallbacks. */
int eglGetOGLtls(void);
void egliClaimFreeBuffer(void);

} // extern "C"

#endif
