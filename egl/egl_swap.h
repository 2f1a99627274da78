/*
 * Swap and timestamps: how a frame leaves EGL, and the GPU timestamp lists
 * through which the sub-driver learns when the GPU has finished a frame.
 *
 * Timestamp lists (EGLTimestampNode, egl_subdriver.h): doubly linked, the
 * newest node at the head, every node allocated on its own from the OS
 * layer. Whoever holds a head owns the whole list: eglTimestampListFree and
 * eglTimestampListWait consume it; eglTimestampListCopy makes an
 * independent list.
 *
 * The frame-timestamps list of a surface keeps only timestamps that have
 * not retired: eglTimestampCreate drops the retired ones as it pushes a new
 * one, so a list that is never handed over stays as long as the GPU work it
 * waits for.
 *
 * A swap hands the sub-driver a copy of the surface's frame timestamps with
 * eglTimestampListWait as the wait function. The wait state that goes with
 * it is not the swapping thread's record, which that thread may release
 * before the sub-driver's updater thread waits, but a thread state that
 * lives as long as the process, with the API bound at the swap and the
 * global state.
 */
#ifndef ORVANE_EGL_SWAP_H
#define ORVANE_EGL_SWAP_H

#include "egl_common.h"
#include "egl_subdriver.h"

extern "C" {

/* Pushes node at the head of the list; returns the new head (node). */
EGLTimestampNode *eglTimestampListAdd(EGLTimestampNode *head, EGLTimestampNode *node);
/* Frees every node; null is allowed. */
void eglTimestampListFree(EGLTimestampNode *head);
/* A copy in the same order, or null (for a null head, and when a node could
 * not be allocated: nothing is left allocated then). */
EGLTimestampNode *eglTimestampListCopy(const EGLTimestampNode *head);
/* Waits for every node on the OpenGL ES device and consumes the list,
 * whatever happens; 1 when every wait succeeded, 0 for a null list, a
 * failed wait, or a thread state (an EGLThreadState) that has no global
 * state, no ES device or another bound API. It has the type of the wait
 * function handed to the sub-driver (EGLSubDriverWaitFunc); flags is 0.
 * Takes no lock. */
int eglTimestampListWait(void *thread_state, EGLTimestampNode *head, int flags);

/* Records a frame-complete timestamp of the context on the surface's
 * frame-timestamps list (oglGenerateFrameCompleteInterrupt), dropping the
 * list's retired nodes; 1, or 0 with the error recorded: EGL_BAD_ALLOC
 * without a client-API table or memory, EGL_CONTEXT_LOST when the context
 * hung, EGL_BAD_SURFACE when the display's sub-driver error word holds it,
 * else EGL_BAD_ALLOC. display may be null. Callers: eglSwapBuffers,
 * eglMakeCurrent, with the surface's lock held. */
int eglTimestampCreate(EGLContextRecord *context, EGLDisplayRecord *display, EGLSurfaceRecord *surface);
/* 1 when a window's change of size and transform hint is a quarter turn of
 * the same buffer, else 0. */
int isRotatedPreserve(EGLint old_width, EGLint old_height, EGLint old_hint, EGLint new_width, EGLint new_height,
                      EGLint new_hint);
/* Sets the GL library's preserve-on-swap flag for the surface's next frame
 * (oglSetPreserveSwaps): panel-settings word 4 forces it on (0x200) or off
 * (0x400); otherwise only a surface with EGL_BUFFER_PRESERVED keeps its
 * contents, unless its size changed since its last swap other than by a
 * quarter turn. Nothing without the context's client-API table. */
void update_preserve_swap_flag(EGLContextRecord *context, EGLSurfaceRecord *surface, EGLDisplayRecord *display,
                               EGLGlobalState *state);
/* Waits without a time-out for one timestamp on the OpenGL ES device; 1 when
 * it retired, 0 without a thread state, a global state or an ES device,
 * while another API is bound, or when the wait failed. */
ORVANE_EXPORT int eglTimestampWait(EGLThreadState *thread, uint32_t context_id, uint32_t timestamp);

} // extern "C"

#endif
