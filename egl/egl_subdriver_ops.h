/*
 * The window-system sub-driver interface as EGL drives it: mapping and
 * unmapping the sub-driver (the block itself: include/egl_subdriver.h), its
 * defaults, the image attribute conversions, the timestamp wait and the two
 * blob-cache hooks of the global-state start-up and teardown.
 *
 * Not built yet: the functions declared here are stubs (egl_subdriver.cpp).
 */
#ifndef ORVANE_EGL_SUBDRIVER_OPS_H
#define ORVANE_EGL_SUBDRIVER_OPS_H

#include "egl_common.h"

extern "C" {

ORVANE_EXPORT int eglSubDriverWait(uint32_t timestamp);
/* Hands the global state's blob lock to the blob cache; 1, or 0 without a
 * global state. Called by the start-up. */
int eglSubDriverCacheInit(void);
/* Releases the shared blob-cache table when this process holds it; 1.
 * Called by the teardown. */
int eglSubDriverCacheDeinit(void);

} // extern "C"

#endif
