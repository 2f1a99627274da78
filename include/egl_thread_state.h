/*
 * The calling thread's EGL state, as other libraries see it.
 *
 * EGL keeps one record per thread that has called it; this is the part of
 * the record that the window-system sub-driver reads through
 * eglGetCurrentThreadState(). The record belongs to EGL: readers never free
 * it and only the thread it belongs to (and EGL on its behalf) writes it.
 * The pointer stays valid until that thread calls eglReleaseThread.
 *
 * The object records it points to are EGL's own and opaque here.
 */
#ifndef ORVANE_EGL_THREAD_STATE_H
#define ORVANE_EGL_THREAD_STATE_H

#include <EGL/egl.h>

#include "orvane_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EGLDisplayRecord EGLDisplayRecord;
typedef struct EGLContextRecord EGLContextRecord;
typedef struct EGLSurfaceRecord EGLSurfaceRecord;
typedef struct EGLGlobalState EGLGlobalState;

typedef struct EGLThreadState {
    EGLint last_error;                 /* what eglGetError reports next */
    EGLContextRecord *current_context; /* current OpenGL ES context */
    EGLSurfaceRecord *read_surface;    /* current read surface */
    EGLSurfaceRecord *draw_surface;    /* current draw surface */
    EGLContextRecord *vg_context;      /* current OpenVG context (never set) */
    EGLSurfaceRecord *vg_surface;      /* current OpenVG surface (never set) */
    EGLenum bound_api;                 /* eglBindAPI's API */
    EGLDisplayRecord *active_display;  /* display this thread looked up last */
    EGLGlobalState *owner;             /* the global state; always the last field */
} EGLThreadState;

/* The calling thread's state, created on its first use; null only when EGL
 * is out of memory. */
ORVANE_EXPORT EGLThreadState *eglGetCurrentThreadState(void);

#ifdef __cplusplus
}
#endif

#endif
