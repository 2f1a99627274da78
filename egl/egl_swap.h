/*
 * Swap and timestamps: how a frame leaves EGL, and the GPU timestamp lists
 * through which the sub-driver learns when the GPU has finished a frame.
 *
 * Not built yet: the functions declared here are stubs (egl_swap.cpp).
 */
#ifndef ORVANE_EGL_SWAP_H
#define ORVANE_EGL_SWAP_H

#include "egl_common.h"

extern "C" {

ORVANE_EXPORT int eglTimestampWait(EGLThreadState *thread, uint32_t context_id, uint32_t timestamp);

} // extern "C"

#endif
