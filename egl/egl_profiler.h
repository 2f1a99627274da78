/*
 * The profiler hook-up: opening the profiler library on the first
 * initialisation of a display, filling egl_jumptable_shim by name, and
 * closing it again on the last termination.
 *
 * Not built yet: koeglToolsDriverInit and koeglToolsDriverRelease are stubs
 * (egl_profiler.cpp).
 */
#ifndef ORVANE_EGL_PROFILER_H
#define ORVANE_EGL_PROFILER_H

#include <atomic>

#include "egl_common.h"

/* The opened profiler library, null while it is not loaded. The selector
 * refuses the shim table while it is null. */
EGLI_HIDDEN extern std::atomic<void *> g_koeglToolsLib;

extern "C" {

void koeglToolsDriverInit(EGLDisplay dpy);
void koeglToolsDriverRelease(EGLDisplay dpy);

} // extern "C"

#endif
