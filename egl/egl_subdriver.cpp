// The window-system sub-driver interface as EGL drives it: mapping and
// unmapping the sub-driver, its built-in defaults, the image attribute
// conversions, eglSubDriverWait and the blob-cache hooks of the global
// state.
//
// Not built yet. eglSubDriverWait returns 0; the two blob-cache hooks have
// nothing to hand over yet and return 1.
#include "egl_subdriver_ops.h"

extern "C" {

// Not built yet.
ORVANE_EXPORT int eglSubDriverWait(uint32_t timestamp) { return 0; }

// Not built yet: the blob cache has no lock global to receive the blob lock.
int eglSubDriverCacheInit(void) { return 1; }

// Not built yet: there is no shared table to release.
int eglSubDriverCacheDeinit(void) { return 1; }

} // extern "C"
