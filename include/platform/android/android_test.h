/*
 * Test controls and the consumer side of the Android platform layer
 * (liborvane_android.so).
 *
 * These functions exist only on this host. Tests and the example client use
 * them to make windows and play their consumer, to make native buffers, and
 * to make the platform's calls fail. Every control is thread-safe; faults
 * armed here are process-wide unless they name a window.
 *
 * Results follow native_window.h: 0 or a negative errno value (-EINVAL for
 * a null pointer, a window or buffer that is not live, a bad argument).
 */
#ifndef ORVANE_PLATFORM_ANDROID_ANDROID_TEST_H
#define ORVANE_PLATFORM_ANDROID_ANDROID_TEST_H

#include <stdint.h>

#include "orvane_export.h"
#include "platform/android/native_buffer.h"
#include "platform/android/native_window.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- windows: the consumer ------------------------------------------------ */
#define STUBWIN_MAX_BUFFERS 16
#define STUBWIN_MAX_DIMENSION 16384

/* A window of `buffer_count` buffers (1 to STUBWIN_MAX_BUFFERS) of
 * width x height pixels (1 to STUBWIN_MAX_DIMENSION) in a window format
 * (1, 2, 3, 4, 12, 13). The caller holds its first reference. Buffers are
 * made on the first dequeue that needs them. Swap interval 1 in the range
 * [0, 1], transform hint 0, stereo off, no dequeue time-out. Null for a bad
 * argument or no memory. */
ORVANE_EXPORT ANativeWindow *stubwin_create(int width, int height, int format, int buffer_count);

/* The consumer goes away: wakes blocked dequeues, makes every later
 * producer operation fail with -ENODEV, and drops the reference that
 * stubwin_create gave. The window lives on until the producer's references
 * are gone. */
ORVANE_EXPORT int stubwin_destroy(ANativeWindow *window);

/* One queued buffer as the consumer receives it. */
typedef struct stubwin_frame {
    ANativeWindowBuffer *buffer; /* borrowed from the window until released */
    int fence_fd;                /* the producer's fence; the caller owns it */
    int transform;               /* buffers transform when it was queued */
    int swap_interval;           /* swap interval when it was queued */
    uint64_t frame_number;       /* 1 for the first buffer ever queued */
} stubwin_frame;

/* Takes the oldest queued buffer: waits up to timeout_ms for one (0 polls,
 * negative waits without limit); -ETIMEDOUT when none came, -ENODEV after
 * stubwin_destroy. On failure *frame is cleared with fence_fd -1. */
ORVANE_EXPORT int stubwin_acquire(ANativeWindow *window, int timeout_ms, stubwin_frame *frame);
/* Gives an acquired buffer back; the next dequeue of it returns
 * release_fence_fd (-1: none), which the window takes whatever the
 * result. */
ORVANE_EXPORT int stubwin_release(ANativeWindow *window, ANativeWindowBuffer *buffer,
                                  int release_fence_fd);

/* The consumer's size: queries report it at once, buffers have it from the
 * next dequeue on (unless the producer set a geometry). */
ORVANE_EXPORT int stubwin_set_size(ANativeWindow *window, int width, int height);
/* 0 to 7, as ANW_TRANSFORM_*. */
ORVANE_EXPORT int stubwin_set_transform_hint(ANativeWindow *window, int hint);
/* 0 <= min <= max. */
ORVANE_EXPORT int stubwin_set_swap_interval_range(ANativeWindow *window, int min, int max);
/* How long a dequeue waits for a free buffer: negative without limit (the
 * default), 0 not at all (-EBUSY), else milliseconds (-ETIMEDOUT). */
ORVANE_EXPORT int stubwin_set_dequeue_timeout(ANativeWindow *window, int timeout_ms);
/* The format that format queries report from now on, any value, in place of
 * the buffers' format (0: the buffers' format again, the default). Buffers
 * are still made in their own format. For the producer's handling of a
 * format no window of this host has. */
ORVANE_EXPORT int stubwin_set_reported_format(ANativeWindow *window, int format);

/* Operations whose failure can be injected. */
enum {
    STUBWIN_OP_DEQUEUE = 1,
    STUBWIN_OP_QUEUE = 2,
    STUBWIN_OP_CANCEL = 3,
    STUBWIN_OP_PERFORM = 4,
    STUBWIN_OP_SET_SWAP_INTERVAL = 5,
    STUBWIN_OP_QUERY_BASE = 0x100 /* + ANW_QUERY_*: that query */
};
#define STUBWIN_OP_QUERY(what) (STUBWIN_OP_QUERY_BASE + (what))

/* The next `count` calls of `op` on this window fail with `error` (a
 * negative errno value) without any other effect (negative count: every
 * call; 0 disarms). A failing queue or cancel still takes its fence, and the
 * buffer stays dequeued. */
ORVANE_EXPORT int stubwin_fail(ANativeWindow *window, int op, int count, int error);

/* What the producer has set and done, for tests to read. */
typedef struct stubwin_info {
    int32_t width, height, format;   /* the consumer's size and own format */
    int32_t buffers_width;           /* geometry set by the producer (0: none) */
    int32_t buffers_height;
    int32_t buffers_format;          /* set by the producer (0: none) */
    int32_t buffers_transform;
    int32_t transform_hint;
    int32_t swap_interval;           /* last value set, after clamping */
    int32_t min_swap_interval, max_swap_interval;
    int32_t stereo_mode;
    int32_t buffer_count;
    int32_t buffers_made;            /* buffers the window holds now */
    int32_t free_count, dequeued_count, queued_count, acquired_count;
    int32_t refs;                    /* references to the window */
    int32_t destroyed;               /* 1 after stubwin_destroy */
    uint64_t dequeues, queues, cancels, acquires, releases;
    uint64_t performs, swap_interval_calls;
    uint64_t frames;                 /* frames queued: the last frame number */
} stubwin_info;
ORVANE_EXPORT int stubwin_get_info(ANativeWindow *window, stubwin_info *info);

/* Live windows in the process (leak checks). */
ORVANE_EXPORT int stubwin_live_count(void);

/* ---- native buffers ------------------------------------------------------- */
/* A native buffer of width x height pixels (1 to STUBWIN_MAX_DIMENSION) in
 * any ANW_FORMAT_* (RGB or YUV), with zeroed memory; the caller holds its
 * first reference. Layout: row stride = width aligned to the allocator's
 * stride alignment (pixels); plane 0 pitch = stride x bytes per pixel
 * (NV12_ALIGNED: width aligned to 128); chroma planes as the layout index
 * gives them: two-plane layouts a half-height plane of pitch (width / 2
 * aligned to 32) x 2 (NV12_ALIGNED: the plane 0 pitch) at plane 0's size
 * aligned to 4 KiB (8 KiB), three-plane layouts two half-height planes of
 * pitch width / 2 aligned to 32, each aligned to 4 KiB; rows counted for the
 * size are the height aligned to 32. Null for a bad argument or when buffer
 * allocation fails. */
ORVANE_EXPORT ANativeWindowBuffer *stubbuf_create(int width, int height, int format, uint32_t usage);
/* The same, with the buffer's memory at `fd_offset` (a multiple of 4096,
 * below 1 GiB) in its memfd, so that mappers must honour the handle's
 * offset. */
ORVANE_EXPORT ANativeWindowBuffer *stubbuf_create_at(int width, int height, int format, uint32_t usage,
                                                     uint32_t fd_offset);
/* References held on a buffer (0 for one that is not live). */
ORVANE_EXPORT int stubbuf_ref_count(const ANativeWindowBuffer *buffer);
/* Live native buffers in the process, the windows' included. */
ORVANE_EXPORT int stubbuf_live_count(void);
/* The next `count` calls of anw_buffer_inc_ref on a live buffer fail with
 * `error` (a negative errno value) and take no reference (negative count:
 * every call; 0 disarms). */
ORVANE_EXPORT int stubbuf_fail_inc_ref(int count, int error);

/* ---- gralloc -------------------------------------------------------------- */
enum {
    STUBGRALLOC_OP_GET_MODULE = 1, /* hw_get_module */
    STUBGRALLOC_OP_LOCK = 2,
    STUBGRALLOC_OP_STRIDE = 3,     /* get_stride */
    STUBGRALLOC_OP_ALLOC = 4       /* making a buffer (factory and windows) */
};
/* As stubwin_fail, for the allocator's operations. */
ORVANE_EXPORT int stubgralloc_fail(int op, int count, int error);
/* Row alignment in pixels of buffers made from now on and of get_stride: a
 * power of two from 1 to 4096 (default 32). */
ORVANE_EXPORT int stubgralloc_set_stride_alignment(int pixels);
/* Locks not yet unlocked, over all buffers (a buffer released while locked
 * is unmapped, but its locks still count here: they were never undone). */
ORVANE_EXPORT int stubgralloc_lock_count(void);

/* ---- ion cache maintenance ------------------------------------------------ */
/* Successful calls since the last reset. */
ORVANE_EXPORT uint64_t stubion_invalidate_count(void);
ORVANE_EXPORT uint64_t stubion_flush_count(void);
ORVANE_EXPORT void stubion_reset(void);

/* ---- properties ----------------------------------------------------------- */
/* Empties the table and seeds it again from ORVANE_PROPERTIES as it is
 * now. */
ORVANE_EXPORT void stubprop_reload(void);

/* ---- login ---------------------------------------------------------------- */
/* andr_login_name answers `name` from now on (copied; null: no login). */
ORVANE_EXPORT int stublogin_set(const char *name);
/* Back to the real login. */
ORVANE_EXPORT void stublogin_reset(void);

#ifdef __cplusplus
}
#endif

#endif
