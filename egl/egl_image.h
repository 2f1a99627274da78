/*
 * Images: the EGLImageRecord, the global image list and image creation.
 *
 * Not built yet: the functions declared here are stubs (egl_image.cpp). The
 * EGLImageRecord is defined once it is built.
 */
#ifndef ORVANE_EGL_IMAGE_H
#define ORVANE_EGL_IMAGE_H

#include "egl_common.h"

typedef struct EGLSurfaceDescriptor EGLSurfaceDescriptor;

extern "C" {

ORVANE_EXPORT int eglIsValidImageTarget(EGLenum target);
ORVANE_EXPORT void eglAddImage(EGLGlobalState *state, EGLImageRecord *image);
ORVANE_EXPORT void eglRemoveImage(EGLGlobalState *state, EGLImageRecord *image);
ORVANE_EXPORT EGLImageRecord *eglMapImage(EGLImageKHR image, EGLGlobalState *state);
ORVANE_EXPORT int egliFillNewImageDesc(EGLint width, EGLint height, EGLint format,
                                       EGLSurfaceDescriptor *descriptor);
ORVANE_EXPORT int egliAllocDeviceMemForImage(EGLSurfaceDescriptor *descriptor, EGLImageRecord *image);
ORVANE_EXPORT int egliFillImageDescFromSurf(EGLSurfaceRecord *surface, EGLSurfaceDescriptor *descriptor);

} // extern "C"

#endif
