// The buffers of one frame of a window surface: the back buffer dequeued
// when the GL library first needs it (SyncBackBuffer), its description
// (GetColorBuffers, GetRenderBufferANDROID), and the swap that queues it to
// the window with a native fence and hands it to the updater thread
// (SwapBuffers).
//
// A frame holds one active buffer of the updater from its dequeue until the
// updater releases it as the buffer shown before a later frame. A failed
// step leaves the frame's buffer where it was, so the next call carries on
// with it.
#include <unistd.h>

#include "eglsub_internal.h"
#include "platform/android/sync.h"
#include "platform/panel_settings.h"

namespace ans {

namespace {

// Longest debug delay of a swap, in milliseconds.
constexpr long kMaxSwapDelayMs = 1000;

void clearOutputs(void **out_host, uint64_t *out_gpu, uint32_t *out_size) {
    if (out_host)
        *out_host = nullptr;
    if (out_gpu)
        *out_gpu = 0;
    if (out_size)
        *out_size = 0;
}

// Rotation of a transform hint in degrees; -1 for a flip, which is no
// rotation.
int degreesOf(int hint) {
    switch (hint) {
    case ANW_TRANSFORM_NONE:
        return 0;
    case ANW_TRANSFORM_ROT_90:
        return 90;
    case ANW_TRANSFORM_ROT_180:
        return 180;
    case ANW_TRANSFORM_ROT_270:
        return 270;
    default:
        return -1;
    }
}

// After a queued frame: the window's size and hint as they are now. A hint
// that turned the window by a quarter with width and height exchanged, or by
// a half with the size kept, means the buffer contents can be kept, rotated.
void updateGeometry(ans_surface *s) {
    int width = s->width, height = s->height, hint = s->transform_hint;
    if (anw_query(s->window, ANW_QUERY_WIDTH, &width) != 0 || anw_query(s->window, ANW_QUERY_HEIGHT, &height) != 0) {
        width = s->width;
        height = s->height;
    }
    if (anw_query(s->window, ANW_QUERY_TRANSFORM_HINT, &hint) != 0)
        hint = s->transform_hint;
    if (hint != s->transform_hint) {
        const int from = degreesOf(s->transform_hint), to = degreesOf(hint);
        if (from >= 0 && to >= 0) {
            const int turn = (to - from + 360) % 360;
            if ((turn == 90 || turn == 270) && width == s->height && height == s->width)
                s->rotated_preserve = 1;
            if (turn == 180 && width == s->width && height == s->height)
                s->rotated_preserve = 1;
        }
        s->prev_transform_hint = s->transform_hint;
        s->transform_hint = hint;
    }
    s->width = width;
    s->height = height;
    updater_set_geometry(s->updater, width, height, s->format);
}

// Dequeues the frame's buffer (surface locked): 1, or 0 with the error.
int dequeueLocked(ans_surface *s, bool with_fence, EGLint *error) {
    // A swap interval asked for since the last dequeue applies from this
    // buffer on.
    if (s->swap_interval >= 0 && s->swap_interval != s->swap_interval_applied &&
        anw_set_swap_interval(s->window, s->swap_interval) == 0)
        s->swap_interval_applied = s->swap_interval;
    ANativeWindowBuffer *buffer = nullptr;
    int fence = -1;
    const int result = with_fence ? anw_dequeue_buffer(s->window, &buffer, &fence)
                                  : anw_dequeue_buffer_and_wait(s->window, &buffer);
    if (result != 0) {
        *error = EGL_BAD_SURFACE;
        return 0;
    }
    int age = 0;
    if (anw_query(s->window, ANW_QUERY_BUFFER_AGE, &age) != 0)
        age = 0;
    const int index = updater_take_buffer(s->updater, buffer);
    if (index < 0) {
        anw_cancel_buffer(s->window, buffer, fence);
        *error = EGL_BAD_ALLOC;
        return 0;
    }
    s->current = index;
    s->current_buffer = buffer;
    s->current_fence = fence;
    s->buffer_age = age;
    s->width = buffer->width;
    s->height = buffer->height;
    return 1;
}

// The dequeue fence, when no one took it: waited for here.
void settleFenceLocked(ans_surface *s) {
    if (s->current_fence < 0)
        return;
    sync_wait(s->current_fence, -1);
    close(s->current_fence);
    s->current_fence = -1;
}

} // namespace

int SyncBackBuffer(EGLSubDriverBlock *block, void *surface, EGLint buffer_index, void **out_host,
                   uint64_t *out_gpu, uint32_t *out_size, int *out_fence_fd) {
    eglSubDriverSetError(block, EGL_SUCCESS);
    clearOutputs(out_host, out_gpu, out_size);
    if (out_fence_fd)
        *out_fence_fd = -1;
    ans_surface *s = ans_surface_acquire(surface);
    if (!s) {
        eglSubDriverSetError(block, EGL_BAD_SURFACE);
        return 0;
    }
    int result = 0;
    EGLint error = EGL_SUCCESS;
    {
        ans_lock_guard lock(&s->lock);
        if (s->current >= 0 || dequeueLocked(s, out_fence_fd != nullptr, &error)) {
            vrl_memdesc_t memory{};
            const int mapped = updater_map_buffer(s->updater, s->current, &memory);
            if (mapped != VRL_SUCCESS) {
                // The buffer stays this frame's, with its fence, so that the
                // next call maps it again instead of losing it.
                ANS_LOG(2, "SyncBackBuffer", "Failed to map native buffer into GPU memory: %d", mapped);
                error = EGL_BAD_ALLOC;
            } else if (memory.hostptr) {
                s->current_index = buffer_index;
                if (out_host)
                    *out_host = memory.hostptr;
                if (out_gpu)
                    *out_gpu = memory.gpuaddr;
                if (out_size)
                    *out_size = memory.size;
                if (out_fence_fd) {
                    *out_fence_fd = s->current_fence;
                    s->current_fence = -1;
                } else {
                    settleFenceLocked(s);
                }
                result = 1;
            }
        }
    }
    ans_surface_release(s);
    if (error != EGL_SUCCESS)
        eglSubDriverSetError(block, error);
    return result;
}

int GetColorBuffers(EGLSubDriverBlock *block, void *surface, EGLint buffer_index, void **out_host,
                    uint64_t *out_gpu, uint32_t *out_size) {
    clearOutputs(out_host, out_gpu, out_size);
    ans_surface *s = ans_surface_acquire(surface);
    if (!s)
        return 0;
    {
        ans_lock_guard lock(&s->lock);
        vrl_memdesc_t memory{};
        if (s->current >= 0 && buffer_index == s->current_index)
            updater_buffer_memory(s->updater, s->current, &memory);
        if (memory.gpuaddr) {
            if (out_host)
                *out_host = memory.hostptr;
            if (out_gpu)
                *out_gpu = memory.gpuaddr;
            if (out_size)
                *out_size = memory.size;
        }
    }
    ans_surface_release(s);
    return 1;
}

EGLClientBuffer GetRenderBufferANDROID(EGLSubDriverBlock *block, void *surface) {
    eglSubDriverSetError(block, EGL_SUCCESS);
    ans_surface *s = ans_surface_acquire(surface);
    ANativeWindowBuffer *buffer = nullptr;
    if (s) {
        ans_lock_guard lock(&s->lock);
        buffer = s->current_buffer;
    }
    ans_surface_release(s);
    if (!buffer)
        eglSubDriverSetError(block, EGL_BAD_SURFACE);
    return static_cast<EGLClientBuffer>(buffer);
}

int SwapBuffers(EGLSubDriverBlock *block, void *surface, EGLint buffer_index, EGLSubDriverWaitFunc wait,
                void *wait_state, EGLTimestampNode *wait_timestamps) {
    eglSubDriverSetError(block, EGL_SUCCESS);
    // The timestamp list is the sub-driver's from here on, on every path.
    ans_handover frame{-1, wait, wait_state, wait_timestamps};
    ans_surface *s = ans_surface_acquire(surface);
    if (!s) {
        updater_wait(&frame);
        eglSubDriverSetError(block, EGL_BAD_SURFACE);
        return 0;
    }
    EGLint error = EGL_SUCCESS;
    {
        ans_lock_guard lock(&s->lock);
        s->current_index = buffer_index;
        ans_surface_debug_swap_interval(s);
        const long delay = ans_property_number("debug.egl.swapintervaldelay", 0);
        // A frame that never asked for its buffer rendered nothing: there
        // is nothing to queue, and the buffer on screen stays.
        if (s->current >= 0) {
            const uint32_t *panel = get_panel_settings();
            if (panel && panel[30]) {
                // Pre-rotated rendering: the compositor turns the buffer back.
                int transform = s->transform_hint;
                if (transform == ANW_TRANSFORM_ROT_90)
                    transform = ANW_TRANSFORM_ROT_270;
                else if (transform == ANW_TRANSFORM_ROT_270)
                    transform = ANW_TRANSFORM_ROT_90;
                anw_set_buffers_transform(s->window, transform);
            }
            const EGLTimestampNode *first = wait_timestamps;
            const uint32_t context_id = first ? first->context_id : 0;
            const uint32_t timestamp = first ? first->timestamp : 0xFFFFFFFFu;
            vrl_device_t *device = ans_device();
            int fence = -1;
            if (!device || vrl_device_3d_add_fence_event(device, context_id, timestamp, &fence) != VRL_SUCCESS) {
                ANS_LOG(2, "SwapBuffers", "Failed to create native fence for timestamp %u of context %u", timestamp,
                        context_id);
                error = EGL_BAD_SURFACE;
            } else {
                settleFenceLocked(s);
                if (delay > 0)
                    gfx_os_sleep(static_cast<uint32_t>(delay < kMaxSwapDelayMs ? delay : kMaxSwapDelayMs));
                // The window takes the fence whatever the result; a buffer
                // it refuses stays dequeued, and this frame's.
                if (anw_queue_buffer(s->window, s->current_buffer, fence) != 0) {
                    ANS_LOG(2, "SwapBuffers", "Failed to queue native buffer");
                    error = EGL_BAD_SURFACE;
                } else {
                    frame.buffer = s->current;
                    s->current = -1;
                    s->current_buffer = nullptr;
                    updateGeometry(s);
                }
            }
        }
        updater_hand_over(s->updater, &frame);
    }
    ans_surface_release(s);
    if (error != EGL_SUCCESS) {
        eglSubDriverSetError(block, error);
        return 0;
    }
    return 1;
}

} // namespace ans
