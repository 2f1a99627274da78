// Client-API libraries and the client-API table: mapping the GL libraries,
// their tables, and the client-API context wrappers.
//
// Not built yet. The internals are stubs that return 0 (eglGetOGLtls: -1,
// no key) and do nothing else.
#include "egl_clientapi.h"

extern "C" {

// Not built yet (internals).
ORVANE_EXPORT void eglInitClientAPIs(EGLGlobalState *state) {}
ORVANE_EXPORT int eglIsSupportedClientApi(void) { return 0; }
ORVANE_EXPORT int eglFlushClientApi(EGLSurfaceRecord *surface, EGLThreadState *thread, EGLGlobalState *state) {
    return 0;
}
ORVANE_EXPORT int eglFinishClientApi(EGLSurfaceRecord *surface, EGLThreadState *thread, EGLGlobalState *state) {
    return 0;
}

// Not built yet (callbacks).
int eglGetOGLtls(void) { return -1; }
void egliClaimFreeBuffer(void) {}

} // extern "C"
