/*
 * Query strings, extensions and proc addresses.
 */
#ifndef ORVANE_EGL_STRINGS_H
#define ORVANE_EGL_STRINGS_H

#include "egl_common.h"

extern "C" {

/* The size of a display's extension buffer. */
#define EGLI_EXTENSION_BUFFER_SIZE 1024

/* Fills the display's extension buffer (EGL's names, then the sub-driver's
 * through its GetExtensionString slot) and returns it. eglInitialize builds
 * it once, at the display's first successful initialisation; queries return
 * the built buffer. */
const char *eglGetExtensionsString(EGLDisplayRecord *display);
/* The EGL function whose name this is, or null. */
__eglMustCastToProperFunctionPointerType eglFetchFunctionPtr(const char *name);

} // extern "C"

#endif
