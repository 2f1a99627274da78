// The profiler hook-up: the profiler library opened on the first
// initialisation of a display, egl_jumptable_shim filled by name, and the
// library closed again on the last termination.
//
// Not built yet. The hook-up and its release do nothing; the library is
// never loaded.
#include "egl_profiler.h"

std::atomic<void *> g_koeglToolsLib{nullptr};

extern "C" {

// Not built yet.
void koeglToolsDriverInit(EGLDisplay dpy) {}

// Not built yet.
void koeglToolsDriverRelease(EGLDisplay dpy) {}

} // extern "C"
