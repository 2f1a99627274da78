// Images: the image record, the global image list and eglCreateImageKHR.
//
// Not built yet. The driver function is a stub: it makes its opening and
// returns EGL_NO_IMAGE_KHR, recording nothing; the internals return 0 or
// null.
#include "egl_image.h"

extern "C" {

// Not built yet.
EGLImageKHR koeglDrvAPI_eglCreateImageKHR(EGLDisplay dpy, EGLContext ctx, EGLenum target, EGLClientBuffer buffer,
                                          const EGLint *attrib_list) {
    (void)eglGetCurrentThreadState();
    return EGL_NO_IMAGE_KHR;
}

// Not built yet (internals).
ORVANE_EXPORT int eglIsValidImageTarget(EGLenum target) { return 0; }
ORVANE_EXPORT void eglAddImage(EGLGlobalState *state, EGLImageRecord *image) {}
ORVANE_EXPORT void eglRemoveImage(EGLGlobalState *state, EGLImageRecord *image) {}
ORVANE_EXPORT EGLImageRecord *eglMapImage(EGLImageKHR image, EGLGlobalState *state) { return nullptr; }
ORVANE_EXPORT int egliFillNewImageDesc(EGLint width, EGLint height, EGLint format,
                                       EGLSurfaceDescriptor *descriptor) {
    return 0;
}
ORVANE_EXPORT int egliAllocDeviceMemForImage(EGLSurfaceDescriptor *descriptor, EGLImageRecord *image) { return 0; }
ORVANE_EXPORT int egliFillImageDescFromSurf(EGLSurfaceRecord *surface, EGLSurfaceDescriptor *descriptor) {
    return 0;
}

} // extern "C"
