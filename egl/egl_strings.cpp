// Query strings, extensions and proc addresses: eglQueryString's strings
// and extension list, and eglGetProcAddress.
//
// Not built yet. Both driver functions are stubs: they make their opening
// and return null, recording nothing.
#include "egl_strings.h"

extern "C" {

// Not built yet.
const char *koeglDrvAPI_eglQueryString(EGLDisplay dpy, EGLint name) {
    (void)egliGetState();
    return nullptr;
}

// Not built yet.
__eglMustCastToProperFunctionPointerType koeglDrvAPI_eglGetProcAddress(const char *procname) {
    (void)eglGetCurrentThreadState();
    return nullptr;
}

// Not built yet.
const char *eglGetExtensionsString(EGLDisplayRecord *display) { return nullptr; }

// Not built yet.
__eglMustCastToProperFunctionPointerType eglFetchFunctionPtr(const char *name) { return nullptr; }

} // extern "C"
