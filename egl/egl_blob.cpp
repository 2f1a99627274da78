// Blob cache: EGL_ANDROID_blob_cache, the cache shared between processes in
// named shared memory and its file.
//
// Not built yet. The driver function is a stub: it makes its opening and
// returns, recording nothing.
#include "egl_common.h"

extern "C" {

// Not built yet.
void koeglDrvAPI_eglSetBlobCacheFuncsANDROID(EGLDisplay dpy, EGLSetBlobFuncANDROID set, EGLGetBlobFuncANDROID get) {
    (void)eglGetCurrentThreadState();
}

} // extern "C"
