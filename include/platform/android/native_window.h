/*
 * Native windows of the Android platform layer (liborvane_android.so): the
 * producer side, as a window-system driver uses it.
 *
 * A window is a queue of native buffers (native_buffer.h) between a producer
 * (the driver that renders) and a consumer (the compositor; on this host the
 * test or the example client, through android_test.h). The producer
 * dequeues a free buffer, renders into it once its fence has signalled, and
 * queues it with a fence that signals when the rendering is done; the
 * consumer acquires queued buffers in order and releases them again.
 *
 * The record's first word is ANW_WINDOW_MAGIC; its operations are a table of
 * function pointers (anw_window_ops). Call them through the anw_* functions
 * below, which check the window first: a null pointer, a record whose magic
 * is wrong or a window whose last reference is gone is refused with -EINVAL
 * and never dispatched (windows are checked against the set of live windows
 * before they are read). Each anw_* function holds a reference on the window
 * for the length of the call, so a window cannot go away under an operation
 * that blocks.
 *
 * Results: 0 is success; failures are negative errno values:
 *   -EINVAL     not a window, a null pointer, an unknown query or perform
 *               operation, a bad value, a buffer that is not dequeued from
 *               this window (never dequeued, already queued or cancelled,
 *               another window's, released)
 *   -ENODEV     the consumer has destroyed the window (every operation but
 *               the reference counting)
 *   -ETIMEDOUT  a dequeue waited longer than the window's time-out
 *   -EBUSY      every buffer is held and the window does not block (time-out
 *               0)
 *   -ENOMEM     no memory for a buffer
 *   any other   a failure the consumer injected (android_test.h)
 *
 * Fences are native fence fds (sync.h); -1 is "no fence, already signalled".
 * A fence passed to queue or cancel belongs to the window from the call on,
 * whatever the result; a fence returned by dequeue belongs to the caller.
 *
 * All functions are thread-safe. A dequeue blocks while every buffer is held
 * (dequeued, queued or acquired) and wakes when the consumer releases one,
 * when a buffer is cancelled, or when the window is destroyed.
 *
 * One frame, as a driver runs it:
 *   anw_dequeue_buffer(w, &b, &fence)     wait for `fence` (sync_wait) or
 *                                         hand it to the GPU, then close it
 *   anw_buffer_inc_ref(b)                 keep b while it is used
 *   vrl_memory_map_fd(dev, b->handle->fd, b->handle->offset,
 *                     b->handle->size, ...)        (or gralloc lock)
 *   ... render, then vrl_device_3d_add_fence_event(...) -> done
 *   anw_queue_buffer(w, b, done)          the window now owns `done`
 *   ... once the GPU is done with b: unmap, anw_buffer_dec_ref(b)
 */
#ifndef ORVANE_PLATFORM_ANDROID_NATIVE_WINDOW_H
#define ORVANE_PLATFORM_ANDROID_NATIVE_WINDOW_H

#include <stdint.h>

#include "orvane_export.h"
#include "platform/android/native_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* First word of every native window: "_wnd". */
#define ANW_WINDOW_MAGIC 0x5F776E64u

/* ---- queries (anw_query) ------------------------------------------------- */
enum {
    /* Size of the buffers the next dequeue returns: the producer's buffers
     * geometry when set, else the consumer's size. A consumer resize shows
     * here at once and in the buffers from the next dequeue on; a buffer
     * already dequeued keeps its own width and height. */
    ANW_QUERY_WIDTH = 0,
    ANW_QUERY_HEIGHT = 1,
    /* Format of the buffers the next dequeue returns: the producer's buffers
     * format when set, else the window's own. */
    ANW_QUERY_FORMAT = 2,
    /* The consumer's preferred transform (ANW_TRANSFORM_*). */
    ANW_QUERY_TRANSFORM_HINT = 3,
    /* Age of the buffer dequeued last: 0 for a buffer never queued (or made
     * anew), else the number of frames queued since it was queued itself,
     * counting its own (1: it holds the previous frame). 0 before any
     * dequeue. */
    ANW_QUERY_BUFFER_AGE = 4,
    /* The range that anw_set_swap_interval clamps to. */
    ANW_QUERY_MIN_SWAP_INTERVAL = 5,
    ANW_QUERY_MAX_SWAP_INTERVAL = 6,
    /* The consumer's size, whatever geometry the producer set. */
    ANW_QUERY_DEFAULT_WIDTH = 7,
    ANW_QUERY_DEFAULT_HEIGHT = 8,
    ANW_QUERY_COUNT = 9
};

/* ---- transforms (buffers transform, transform hint) ----------------------- */
#define ANW_TRANSFORM_NONE 0
#define ANW_TRANSFORM_FLIP_H 1
#define ANW_TRANSFORM_FLIP_V 2
#define ANW_TRANSFORM_ROT_180 3 /* FLIP_H | FLIP_V */
#define ANW_TRANSFORM_ROT_90 4
#define ANW_TRANSFORM_ROT_270 7 /* ROT_90 | ROT_180 */
/* Any combination of the bits 1, 2 and 4 (0 to 7) is a valid transform. */

/* ---- stereo modes --------------------------------------------------------- */
#define ANW_STEREO_MODE_OFF 0
#define ANW_STEREO_MODE_ON 1

/* ---- perform operations (anw_perform) ------------------------------------- */
enum {
    /* arg0: format. A window format (1, 2, 3, 4, 12, 13), or 0 for the
     * window's own; the buffers of later dequeues have it (RGBX_8888 to
     * RGB_888 is how a driver drops the unused byte). */
    ANW_PERFORM_SET_BUFFERS_FORMAT = 1,
    /* arg0: transform (0 to 7), applied by the consumer to later queued
     * buffers. */
    ANW_PERFORM_SET_BUFFERS_TRANSFORM = 2,
    /* arg0, arg1: width and height of later buffers, both > 0, or both 0 for
     * the consumer's size; arg2: format as for SET_BUFFERS_FORMAT, where 0
     * leaves the buffers format unchanged. */
    ANW_PERFORM_SET_BUFFERS_GEOMETRY = 3,
    /* arg0: ANW_STEREO_MODE_OFF or ANW_STEREO_MODE_ON. */
    ANW_PERFORM_SET_STEREO_MODE = 4
};

typedef struct ANativeWindow ANativeWindow;

/* The operations of a window, filled by whoever makes the window. Each
 * receives the window first and has the result convention above. Callers
 * use the anw_* functions, which check the window and then call these. */
typedef struct anw_window_ops {
    int (*inc_ref)(ANativeWindow *window);
    int (*dec_ref)(ANativeWindow *window);
    int (*query)(ANativeWindow *window, int what, int *value);
    int (*perform)(ANativeWindow *window, int operation, int arg0, int arg1, int arg2);
    int (*set_swap_interval)(ANativeWindow *window, int interval);
    int (*dequeue_buffer)(ANativeWindow *window, ANativeWindowBuffer **buffer, int *fence_fd);
    int (*queue_buffer)(ANativeWindow *window, ANativeWindowBuffer *buffer, int fence_fd);
    int (*cancel_buffer)(ANativeWindow *window, ANativeWindowBuffer *buffer, int fence_fd);
} anw_window_ops;

struct ANativeWindow {
    uint32_t magic;   /* word 0: ANW_WINDOW_MAGIC */
    uint32_t version; /* sizeof(ANativeWindow) */
    const anw_window_ops *ops;
};

/* 1 when `window` is a live window with the right magic, else 0. Safe on
 * any pointer: it is looked up, never read, unless it is a live window (a
 * plain check of the first word reads whatever the pointer points at). */
ORVANE_EXPORT int anw_window_is_valid(const ANativeWindow *window);

/* ---- reference counting --------------------------------------------------- */
/* Whoever makes a window holds its first reference; a driver takes one for
 * each object that keeps the window (a window surface). The last dec_ref
 * frees the window and its buffers (buffers still referenced elsewhere live
 * on until their own last reference). */
ORVANE_EXPORT int anw_window_inc_ref(ANativeWindow *window);
ORVANE_EXPORT int anw_window_dec_ref(ANativeWindow *window);

/* ---- producer operations -------------------------------------------------- */
/* *value := the answer to ANW_QUERY_* `what`. On failure *value is left
 * unchanged. */
ORVANE_EXPORT int anw_query(ANativeWindow *window, int what, int *value);

/* ANW_PERFORM_* `operation` with its arguments (unused ones are ignored). */
ORVANE_EXPORT int anw_perform(ANativeWindow *window, int operation, int arg0, int arg1, int arg2);
/* The same operations, typed. */
ORVANE_EXPORT int anw_set_buffers_format(ANativeWindow *window, int format);
ORVANE_EXPORT int anw_set_buffers_transform(ANativeWindow *window, int transform);
ORVANE_EXPORT int anw_set_buffers_geometry(ANativeWindow *window, int width, int height, int format);
ORVANE_EXPORT int anw_set_stereo_mode(ANativeWindow *window, int mode);

/* Sets the number of vertical blanks a queued buffer waits for before the
 * consumer shows it; the value is clamped to [min, max] swap interval (see
 * the queries) and recorded for the consumer. */
ORVANE_EXPORT int anw_set_swap_interval(ANativeWindow *window, int interval);

/* Dequeues a free buffer: *buffer := the buffer (borrowed from the window:
 * take a reference to keep it past the window), *fence_fd := the fence after
 * which the producer may write it (-1: at once), owned by the caller. The
 * free buffer queued longest ago is chosen, never-queued ones first; a buffer
 * whose size or format differs from what the queries report is made anew
 * (age 0). Blocks while every buffer is held. On failure *buffer := null and
 * *fence_fd := -1. */
ORVANE_EXPORT int anw_dequeue_buffer(ANativeWindow *window, ANativeWindowBuffer **buffer, int *fence_fd);
/* Dequeues and waits for the buffer's fence (no limit), then closes it. When
 * the wait fails the buffer is cancelled again and the wait's error returned. */
ORVANE_EXPORT int anw_dequeue_buffer_and_wait(ANativeWindow *window, ANativeWindowBuffer **buffer);
/* Queues a dequeued buffer for the consumer with the fence that signals when
 * its contents are complete (-1: complete now); the window takes the fence.
 * The buffer is recorded with the current buffers transform and counts as a
 * new frame for the buffer ages. */
ORVANE_EXPORT int anw_queue_buffer(ANativeWindow *window, ANativeWindowBuffer *buffer, int fence_fd);
/* Gives a dequeued buffer back unqueued; the fence (the window takes it)
 * guards the next producer's writes, and the buffer keeps its age. */
ORVANE_EXPORT int anw_cancel_buffer(ANativeWindow *window, ANativeWindowBuffer *buffer, int fence_fd);

#ifdef __cplusplus
}
#endif

#endif
