// Contexts: the context record, its creation, sharing, deferred destruction
// and queries, and the per-thread entry points of the bound API and the
// current objects.
//
// Not built yet. The driver functions are stubs: they make their opening
// and return their failure values, recording nothing (eglReleaseThread
// records EGL_NOT_INITIALIZED before the library has state, as its opening
// does); the internals return 0 or null. Once built, eglReleaseThread frees
// the record with eglFreeThread and runs the teardown check,
// egliCheckTeardown.
#include "egl_context.h"

extern "C" {

// Not built yet.
EGLBoolean koeglDrvAPI_eglBindAPI(EGLenum api) {
    (void)eglGetCurrentThreadState();
    return EGL_FALSE;
}

// Not built yet.
EGLenum koeglDrvAPI_eglQueryAPI(void) {
    (void)eglGetCurrentThreadState();
    return EGL_NONE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglWaitClient(void) {
    (void)eglGetCurrentThreadState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglReleaseThread(void) {
    if (!eglGetStateIfInitialized()) {
        EGLI_SET_ERROR(EGL_NOT_INITIALIZED);
        return EGL_FALSE;
    }
    return EGL_FALSE;
}

// Not built yet.
EGLContext koeglDrvAPI_eglCreateContext(EGLDisplay dpy, EGLConfig config, EGLContext share_context,
                                        const EGLint *attrib_list) {
    (void)eglGetCurrentThreadState();
    return EGL_NO_CONTEXT;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglDestroyContext(EGLDisplay dpy, EGLContext ctx) {
    (void)egliGetState();
    return EGL_FALSE;
}

// Not built yet.
EGLContext koeglDrvAPI_eglGetCurrentContext(void) {
    (void)eglGetCurrentThreadState();
    return EGL_NO_CONTEXT;
}

// Not built yet.
EGLSurface koeglDrvAPI_eglGetCurrentSurface(EGLint readdraw) {
    (void)eglGetCurrentThreadState();
    return EGL_NO_SURFACE;
}

// Not built yet.
EGLDisplay koeglDrvAPI_eglGetCurrentDisplay(void) {
    (void)eglGetCurrentThreadState();
    return EGL_NO_DISPLAY;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglQueryContext(EGLDisplay dpy, EGLContext ctx, EGLint attribute, EGLint *value) {
    (void)egliGetState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglWaitGL(void) {
    (void)eglGetCurrentThreadState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglWaitNative(EGLint engine) {
    (void)egliGetState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglGpuPerfHintVRNX(EGLDisplay dpy, EGLContext ctx, const EGLint *attrib_list) {
    (void)eglGetCurrentThreadState();
    return EGL_FALSE;
}

// Not built yet (internals).
ORVANE_EXPORT void *eglGetContext(EGLint api_index) { return nullptr; }
ORVANE_EXPORT void eglSetContext(EGLint api_index, void *gl_context) {}

// Not built yet: provisional bodies of the lock helpers' seams.
EGLMutexRef *egliGetContextLock(EGLContextRecord *context) { return context->lock; }
EGLRefCount *egliGetContextRefCount(EGLContextRecord *context) { return &context->ref; }

// Not built yet: nothing is dropped or freed.
bool eglContextReleaseRef(EGLContextRecord *context, int unlock_list) { return false; }

// Not built yet: provisional bodies over the provisional record.
EGLint egliGetContextClientVersion(const EGLContextRecord *context) { return context->client_version; }
void *egliGetContextGLContext(const EGLContextRecord *context) { return context->gl_context; }
void *egliGetContextVGContext(const EGLContextRecord *context) { return context->vg_context; }
void egliSetContextClientAPI(EGLContextRecord *context, EGLint client_version, void *gl_context,
                             void *vg_context) {
    context->client_version = client_version;
    context->gl_context = gl_context;
    context->vg_context = vg_context;
}
uint32_t *egliGetContextKernelContextId(EGLContextRecord *context) { return &context->kernel_context_id; }

} // extern "C"
