// The GL updater of a window surface: one thread per surface that receives
// each queued frame, waits until the GPU has finished it, and then releases
// the buffer shown before it (the GPU may still read that buffer while it
// renders the new frame, for example to preserve its contents).
//
// The updater also keeps the surface's active buffers: the native buffers
// the window has handed out, each with its GPU mapping and a count of the
// frames that still need it. Each use holds a reference on the native
// buffer; the entry holds one more for as long as the mapping exists, so a
// buffer the window hands out again is not mapped again. Entries that no
// frame needs are released when the surface stops being current, when the
// window's buffers change size or format, and when the surface goes.
//
// A released buffer is not always done with on the GPU: a frame without
// timestamps is queued with a signalled fence and its wait returns at once,
// so the clears that write it may still be queued when the buffer shown
// before is let go. Its mapping (and the entry's reference, which keeps the
// buffer's memory) is therefore undone only once the device's work issued
// until the release has retired: at once when the device is idle, else by
// the updater thread, which waits for the device-global timeline (context
// 0) with nothing held. Releases run under EGL's locks (make-current, swap,
// the back-buffer dequeue), so none of them waits for the GPU itself.
//
// Locking: the updater's mutex guards everything here. The surface's lock,
// when held, is taken before it. The updater thread never takes the
// surface's lock, and calls the wait function, and waits for the GPU,
// without holding anything.
//
// A forked child inherits a copy of each updater without its thread, whose
// mutex and condition variable that thread may have held or waited on at
// the fork. The child's destruction of such an updater touches none of it
// and leaves its memory.
#include <cassert>

#include <unistd.h>

#include "eglsub_internal.h"

namespace ans {

namespace {

// ---- mappings undone after the GPU -------------------------------------------------

// The device-global timestamp of the work issued so far, when some of it
// has not retired: true with *timestamp. False when all of it has retired,
// or when nothing was ever issued (the timeline is not known yet).
bool deviceBusy(uint32_t *timestamp) {
    vrl_device_t *device = ans_device();
    uint32_t queued = 0, retired = 0;
    if (!device || vrl_command_readtimestamp(device, 0, VRL_TIMESTAMP_QUEUED, &queued) != VRL_SUCCESS ||
        vrl_command_readtimestamp(device, 0, VRL_TIMESTAMP_RETIRED, &retired) != VRL_SUCCESS)
        return false;
    *timestamp = queued;
    return static_cast<int32_t>(retired - queued) < 0;
}

// Waits, holding nothing, until a device-global timestamp has retired. To
// the kernel interface context 0 with 0xFFFFFFFF is everything issued until
// the wait (later work too), so that one timestamp is waited for as the one
// before it and then polled.
void waitForDevice(uint32_t timestamp) {
    vrl_device_t *device = ans_device();
    if (!device)
        return;
    if (timestamp != 0xFFFFFFFFu) {
        (void)vrl_command_waittimestamp(device, 0, timestamp, VRL_TIMEOUT_NONE);
        return;
    }
    (void)vrl_command_waittimestamp(device, 0, timestamp - 1, VRL_TIMEOUT_NONE);
    uint32_t retired = 0;
    while (vrl_command_readtimestamp(device, 0, VRL_TIMESTAMP_RETIRED, &retired) == VRL_SUCCESS &&
           static_cast<int32_t>(retired - timestamp) < 0)
        gfx_os_sleep(1);
}

// Hands a mapping to the updater thread: false when there is no memory to
// keep it in.
bool retireLaterLocked(ans_updater *u, const ans_active_buffer *entry, uint32_t timestamp) {
    if (u->retiring_count == u->retiring_room) {
        const int room = u->retiring_room ? u->retiring_room * 2 : 4;
        void *grown = os_realloc(u->retiring, static_cast<size_t>(room) * sizeof(ans_retiring_buffer));
        if (!grown)
            return false;
        u->retiring = static_cast<ans_retiring_buffer *>(grown);
        u->retiring_room = room;
    }
    u->retiring[u->retiring_count++] = ans_retiring_buffer{entry->buffer, entry->memory, timestamp};
    pthread_cond_broadcast(&u->cond);
    return true;
}

// Undoes the oldest retiring mapping once its work has retired, letting the
// mutex go for the wait. Only the updater thread, and updater_destroy once
// the thread is gone, take mappings off the list, so the oldest is still
// first when the wait ends.
void retireOldestLocked(ans_updater *u) {
    assert(u->retiring_count > 0);
    ans_retiring_buffer oldest = u->retiring[0];
    pthread_mutex_unlock(&u->mutex);
    waitForDevice(oldest.timestamp);
    vrl_memory_unmap_fd(&oldest.memory);
    anw_buffer_dec_ref(oldest.buffer);
    pthread_mutex_lock(&u->mutex);
    u->retiring_count--;
    for (int i = 0; i < u->retiring_count; ++i)
        u->retiring[i] = u->retiring[i + 1];
}

// ---- active buffers -------------------------------------------------------------------

// Frees the entry: its mapping is undone and its own reference dropped now
// when the device has nothing in flight, else once that has retired.
void releaseEntryLocked(ans_updater *u, ans_active_buffer *entry) {
    assert(entry->buffer && entry->uses == 0);
    uint32_t timestamp = 0;
    if (entry->memory.gpuaddr && deviceBusy(&timestamp)) {
        if (retireLaterLocked(u, entry, timestamp)) {
            *entry = ans_active_buffer{};
            return;
        }
        // No memory to hand the mapping on: the one case in which a release
        // waits for the GPU itself, rather than undo a mapping it may use.
        waitForDevice(timestamp);
    }
    if (entry->memory.gpuaddr)
        vrl_memory_unmap_fd(&entry->memory);
    anw_buffer_dec_ref(entry->buffer);
    *entry = ans_active_buffer{};
}

// A buffer of a size or format the window no longer hands out.
bool staleLocked(const ans_updater *u, const ans_active_buffer *entry) {
    const ANativeWindowBuffer *b = entry->buffer;
    return u->width > 0 && (b->width != u->width || b->height != u->height || b->format != u->format);
}

void dropUseLocked(ans_updater *u, int index) {
    ans_active_buffer *entry = &u->buffers[index];
    assert(entry->buffer && entry->uses > 0);
    entry->uses--;
    anw_buffer_dec_ref(entry->buffer);
    if (!entry->uses && (!u->is_current || staleLocked(u, entry)))
        releaseEntryLocked(u, entry);
}

void releaseUnusedLocked(ans_updater *u) {
    for (ans_active_buffer &entry : u->buffers)
        if (entry.buffer && !entry.uses)
            releaseEntryLocked(u, &entry);
}

// Without a wait function the updater waits for the timestamps itself, so a
// buffer is never released under the GPU; the nodes are the OS layer's
// memory, as EGL allocates them.
int waitTimestamps(EGLTimestampNode *list) {
    int ok = 1;
    vrl_device_t *device = list ? ans_device() : nullptr;
    while (list) {
        EGLTimestampNode *next = list->next;
        if (ok && (!device || vrl_command_waittimestamp(device, list->context_id, list->timestamp,
                                                        VRL_TIMEOUT_NONE) != VRL_SUCCESS))
            ok = 0;
        os_free(list);
        list = next;
    }
    return ok;
}

void *updaterThread(void *arg) {
    auto *u = static_cast<ans_updater *>(arg);
    pthread_mutex_lock(&u->mutex);
    for (;;) {
        while (!u->queue_count && !u->retiring_count && !u->stop)
            pthread_cond_wait(&u->cond, &u->mutex);
        // Frames come before mappings waiting for the GPU. Frames still
        // pending when the surface goes are waited for first: their buffers
        // and timestamp lists are released only that way; the mappings left
        // are updater_destroy's.
        if (!u->queue_count) {
            if (u->stop)
                break;
            retireOldestLocked(u);
            continue;
        }
        const ans_handover frame = u->queue[u->queue_head];
        u->queue[u->queue_head] = ans_handover{};
        u->queue_head = (u->queue_head + 1) % ANS_MAX_PENDING;
        u->queue_count--;
        u->busy = 1;
        pthread_cond_broadcast(&u->cond);
        pthread_mutex_unlock(&u->mutex);

        if (!updater_wait(&frame))
            ANS_LOG(2, "updater_thread", "waitFunc failed");

        pthread_mutex_lock(&u->mutex);
        // The buffer shown before goes even when the wait failed: the GPU
        // work it waited for is then lost, and nothing else would free it.
        if (frame.buffer >= 0) {
            if (u->shown >= 0)
                dropUseLocked(u, u->shown);
            u->shown = frame.buffer;
        }
        u->busy = 0;
        if (!u->is_current)
            releaseUnusedLocked(u);
        pthread_cond_broadcast(&u->cond);
    }
    pthread_mutex_unlock(&u->mutex);
    return nullptr;
}

} // namespace

int updater_wait(const ans_handover *frame) {
    return frame->wait ? frame->wait(frame->wait_state, frame->wait_timestamps, 0)
                       : waitTimestamps(frame->wait_timestamps);
}

ans_updater *updater_create() {
    auto *u = static_cast<ans_updater *>(os_calloc(1, sizeof(ans_updater)));
    if (!u)
        return nullptr;
    u->shown = -1;
    u->process = getpid();
    if (pthread_mutex_init(&u->mutex, nullptr) != 0) {
        os_free(u);
        return nullptr;
    }
    if (pthread_cond_init(&u->cond, nullptr) != 0) {
        pthread_mutex_destroy(&u->mutex);
        os_free(u);
        return nullptr;
    }
    if (pthread_create(&u->thread, nullptr, updaterThread, u) != 0) {
        pthread_cond_destroy(&u->cond);
        pthread_mutex_destroy(&u->mutex);
        os_free(u);
        return nullptr;
    }
    return u;
}

void updater_destroy(ans_updater *u) {
    if (!u || u->process != getpid())
        return;
    {
        ans_lock_guard lock(&u->mutex);
        u->stop = 1;
        pthread_cond_broadcast(&u->cond);
    }
    pthread_join(u->thread, nullptr);
    updater_release_buffers(u, 1);
    {
        ans_lock_guard lock(&u->mutex);
        while (u->retiring_count)
            retireOldestLocked(u);
    }
    os_free(u->retiring);
    pthread_cond_destroy(&u->cond);
    pthread_mutex_destroy(&u->mutex);
    os_free(u);
}

// A count, not a flag: a context switch on a window makes the window
// current for the new context before it is made uncurrent for the old one,
// and the window stays current through that.
void updater_make_current(ans_updater *u) {
    ans_lock_guard lock(&u->mutex);
    u->is_current++;
}

void updater_make_uncurrent(ans_updater *u) {
    ans_lock_guard lock(&u->mutex);
    if (u->is_current > 0)
        u->is_current--;
}

void updater_release_buffers(ans_updater *u, int force) {
    ans_lock_guard lock(&u->mutex);
    if (force) {
        // Only once the thread has finished every frame: whatever uses are
        // left (the buffer on screen, a buffer dequeued and never queued)
        // end here.
        assert(!u->queue_count && !u->busy);
        u->shown = -1;
        for (ans_active_buffer &entry : u->buffers) {
            while (entry.buffer && entry.uses) {
                entry.uses--;
                anw_buffer_dec_ref(entry.buffer);
            }
        }
    }
    releaseUnusedLocked(u);
}

void updater_set_geometry(ans_updater *u, int width, int height, int format) {
    ans_lock_guard lock(&u->mutex);
    u->width = width;
    u->height = height;
    u->format = format;
    for (ans_active_buffer &entry : u->buffers)
        if (entry.buffer && !entry.uses && staleLocked(u, &entry))
            releaseEntryLocked(u, &entry);
}

int updater_take_buffer(ans_updater *u, ANativeWindowBuffer *buffer) {
    ans_lock_guard lock(&u->mutex);
    int slot = -1;
    for (int i = 0; i < ANS_MAX_BUFFERS; ++i) {
        if (u->buffers[i].buffer == buffer) {
            if (anw_buffer_inc_ref(buffer) != 0)
                return -1;
            u->buffers[i].uses++;
            return i;
        }
        if (slot < 0 && !u->buffers[i].buffer)
            slot = i;
    }
    // Full: a buffer no frame needs makes room (the window has made newer
    // buffers since).
    for (int i = 0; slot < 0 && i < ANS_MAX_BUFFERS; ++i) {
        if (!u->buffers[i].uses) {
            releaseEntryLocked(u, &u->buffers[i]);
            slot = i;
        }
    }
    if (slot < 0)
        return -1;
    // One reference for the entry, one for this use.
    if (anw_buffer_inc_ref(buffer) != 0)
        return -1;
    if (anw_buffer_inc_ref(buffer) != 0) {
        anw_buffer_dec_ref(buffer);
        return -1;
    }
    u->buffers[slot].buffer = buffer;
    u->buffers[slot].memory = vrl_memdesc_t{};
    u->buffers[slot].uses = 1;
    return slot;
}

void updater_drop_use(ans_updater *u, int index) {
    ans_lock_guard lock(&u->mutex);
    dropUseLocked(u, index);
}

int updater_map_buffer(ans_updater *u, int index, vrl_memdesc_t *memory) {
    ans_lock_guard lock(&u->mutex);
    ans_active_buffer *entry = &u->buffers[index];
    assert(entry->buffer);
    if (!entry->memory.gpuaddr) {
        vrl_device_t *device = ans_device();
        const anw_buffer_handle *handle = entry->buffer->handle;
        vrl_memdesc_t mapped{};
        const int result = !device || !handle ? VRL_ERR_FAILED
                                              : vrl_memory_map_fd(device, handle->fd, handle->offset,
                                                                  handle->size, 0, &mapped);
        if (result != VRL_SUCCESS) {
            *memory = vrl_memdesc_t{};
            return result;
        }
        entry->memory = mapped;
    }
    *memory = entry->memory;
    return VRL_SUCCESS;
}

void updater_buffer_memory(ans_updater *u, int index, vrl_memdesc_t *memory) {
    ans_lock_guard lock(&u->mutex);
    *memory = index >= 0 && u->buffers[index].buffer ? u->buffers[index].memory : vrl_memdesc_t{};
}

void updater_hand_over(ans_updater *u, const ans_handover *handover) {
    ans_lock_guard lock(&u->mutex);
    while (u->queue_count == ANS_MAX_PENDING)
        pthread_cond_wait(&u->cond, &u->mutex);
    u->queue[(u->queue_head + u->queue_count) % ANS_MAX_PENDING] = *handover;
    u->queue_count++;
    pthread_cond_broadcast(&u->cond);
}

} // namespace ans
