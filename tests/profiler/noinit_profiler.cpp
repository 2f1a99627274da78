// A profiler library that lacks koeglToolsInit: EGL must close it again,
// and must not take its shim into the shim table.
#include <EGL/egl.h>

#include "orvane_export.h"

extern "C" {

ORVANE_EXPORT EGLenum koeglShimAPI_eglQueryAPI(void) { return 0x1234; }

ORVANE_EXPORT void koeglToolsRelease(EGLDisplay) {}

} // extern "C"
