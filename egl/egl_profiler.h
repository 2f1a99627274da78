/*
 * The profiler hook-up: opening the profiler library on the first
 * initialisation of a display while "debug.egl.profiler" is on, filling
 * egl_jumptable_shim by name, and releasing the library again when the last
 * display it counted is terminated (egl_profiler.cpp).
 */
#ifndef ORVANE_EGL_PROFILER_H
#define ORVANE_EGL_PROFILER_H

#include <stdint.h>

#include <atomic>

#include "egl_common.h"

/* The opened profiler library, null while it is not loaded. The selector
 * refuses the shim table while it is null. */
EGLI_HIDDEN extern std::atomic<void *> g_koeglToolsLib;
/* Hook-ups not yet released (under the hook-up's mutex). */
EGLI_HIDDEN extern uint32_t g_koeglToolsRefCount;

extern "C" {

/* Called by eglInitialize when a display becomes initialised, with the
 * display's mutex held. */
void koeglToolsDriverInit(EGLDisplay dpy);
/* Called by eglTerminate for an initialised display, before the display's
 * mutex is taken. */
void koeglToolsDriverRelease(EGLDisplay dpy);

} // extern "C"

#endif
