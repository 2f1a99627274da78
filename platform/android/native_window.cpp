// Native windows: the producer operations (the window's operation table and
// the checking anw_* entry points) and the consumer side for tests.
//
// Divisions: window state; operation table; producer entry points; consumer.
//
// A window has a fixed number of buffer slots. A slot moves
//   free -> dequeued (producer) -> queued -> acquired (consumer) -> free,
// or back from dequeued to free on cancel. Every state change happens under
// the window's lock, and every change that frees a slot or queues one wakes
// the waiters (blocked dequeues and acquires share one condition variable).
#include "android_internal.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <map>
#include <new>
#include <unistd.h>

#include "platform/android/android_test.h"
#include "platform/android/native_window.h"
#include "platform/android/sync.h"

namespace anwi {

namespace {

// ---- window state -----------------------------------------------------------

enum class SlotState { Free, Dequeued, Queued, Acquired };

// A slot owns its fence descriptors while they are not -1. Handing one out sets the field back to
// -1, which is why queue, cancel and release can store a new fence without closing an old one.
struct Slot {
    Buffer *buffer = nullptr; // the window's reference; null until made
    SlotState state = SlotState::Free;
    int releaseFence = -1;    // handed out by the next dequeue
    int acquireFence = -1;    // handed out by the acquire
    uint64_t frame = 0;       // frame number it was last queued as; 0: never
    int transform = 0;        // at queue
    int swapInterval = 0;     // at queue
};

// Fields below `mutex` are guarded by it, except slotCount, which is fixed at creation. The window
// is freed when its last reference goes, which can be long after `destroyed` is set.
struct Window : Object {
    ANativeWindow record{};
    std::mutex mutex;
    std::condition_variable changed;
    int width = 0, height = 0, format = 0; // the consumer's
    // The producer's overrides; 0 means the consumer's value applies. Width and height are set or
    // cleared together.
    int buffersWidth = 0, buffersHeight = 0, buffersFormat = 0;
    int buffersTransform = 0;
    int transformHint = 0;
    int swapInterval = 1;
    int minSwapInterval = 0, maxSwapInterval = 1;
    int stereoMode = ANW_STEREO_MODE_OFF;
    int dequeueTimeoutMs = -1;
    int reportedFormat = 0; // stubwin_set_reported_format; 0: none
    // Age of the buffer handed out by the latest successful dequeue, as reported by the buffer age
    // query.
    int lastAge = 0;
    bool destroyed = false;
    int slotCount = 0;
    Slot slots[STUBWIN_MAX_BUFFERS];
    // Holds the indices of the slots in state Queued, so state and queue must change together.
    std::deque<int> queue; // queued slots, oldest first
    // Number of the newest queued frame. It is raised before use, so the first frame is 1 and 0
    // stays free to mean never queued.
    uint64_t frames = 0;
    uint64_t dequeues = 0, queues = 0, cancels = 0, acquires = 0, releases = 0;
    uint64_t performs = 0, swapIntervalCalls = 0;
    std::map<int, Fault> faults; // by STUBWIN_OP_*
};

// Resets the caller's variable so that a second call does nothing; closing the same number twice
// could hit a descriptor opened in between.
void closeFence(int &fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

bool isWindowFormat(int format) {
    anw_format_info info;
    return anw_format_describe(format, &info) == 0 && info.window_format;
}

// F_GETFD fails for a number that is not open. The check says nothing about what kind of
// descriptor it is.
bool validFence(int fd) { return fd == -1 || (fd >= 0 && fcntl(fd, F_GETFD) != -1); }

// Called when no reference is left, so no lock is taken. Each slot gives up the window's reference
// on its buffer; a buffer referenced elsewhere outlives the window.
void destroyWindow(Object *object) {
    Window *w = static_cast<Window *>(object);
    for (int i = 0; i < w->slotCount; i++) {
        Slot &slot = w->slots[i];
        closeFence(slot.releaseFence);
        closeFence(slot.acquireFence);
        if (slot.buffer)
            registryRelease(bufferObject(slot.buffer));
    }
    delete w;
}

// The live window behind a record, with a reference held by `ref`.
Window *windowAcquire(const ANativeWindow *record, Ref &ref) {
    Object *object = registryAcquire(record, Kind::Window);
    if (!object)
        return nullptr;
    ref.reset(object);
    Window *w = static_cast<Window *>(object);
    return w->record.magic == ANW_WINDOW_MAGIC ? w : nullptr;
}

// Under the window's lock: the slot holding a buffer record, or -1.
int findSlot(Window *w, const ANativeWindowBuffer *record, SlotState state) {
    // Compares addresses without reading the record, so a null or foreign pointer just matches
    // nothing. Matching the state too makes a second queue of the same buffer fail.
    for (int i = 0; i < w->slotCount; i++)
        if (w->slots[i].buffer && bufferPublic(w->slots[i].buffer) == record &&
            w->slots[i].state == state)
            return i;
    return -1;
}

// Under the window's lock: an armed failure of `op` fires.
bool windowFault(Window *w, int op, int *error) {
    auto it = w->faults.find(op);
    return it != w->faults.end() && faultTake(it->second, error);
}

// These three give the size and format that the next dequeue must deliver.
int currentWidth(const Window *w) { return w->buffersWidth ? w->buffersWidth : w->width; }
int currentHeight(const Window *w) { return w->buffersHeight ? w->buffersHeight : w->height; }
int currentFormat(const Window *w) { return w->buffersFormat ? w->buffersFormat : w->format; }

// Under the window's lock: a free slot, never-queued first, else the one
// queued longest ago; -1 when none is free.
int pickFreeSlot(Window *w) {
    int best = -1;
    for (int i = 0; i < w->slotCount; i++) {
        const Slot &slot = w->slots[i];
        if (slot.state != SlotState::Free)
            continue;
        // The strict comparison gives ties to the lowest index. Free slots with frames 5, 0 and 3
        // yield the second; once that one is taken, the third.
        if (best < 0 || slot.frame < w->slots[best].frame)
            best = i;
    }
    return best;
}

// ---- operation table ----------------------------------------------------------

using Lock = std::unique_lock<std::mutex>;

// `body(w, lock)` on the live window behind `window`, under its lock;
// -EINVAL when there is none. The reference is held until `body` returns.
template <typename Body>
int windowCall(ANativeWindow *window, Body body) {
    Ref ref;
    Window *w = windowAcquire(window, ref);
    if (!w)
        return -EINVAL;
    // Declared after `ref`, so it is destroyed first: the mutex is unlocked before the reference
    // that may be the last one goes, and the window with it.
    Lock lock(w->mutex);
    return body(w, lock);
}

// A producer operation: `body(w, lock)` once the checks every operation
// opens with have passed, in their order: a live window (-EINVAL), not
// destroyed (-ENODEV), no armed failure of `op` (its error).
template <typename Body>
int producerCall(ANativeWindow *window, int op, Body body) {
    // The lock is passed on so that a body can wait on the condition variable. Such a body must
    // check `destroyed` again afterwards, since the check here was made before the wait.
    return windowCall(window, [&](Window *w, Lock &lock) {
        if (w->destroyed)
            return -ENODEV;
        int error = 0;
        if (windowFault(w, op, &error))
            return error;
        return body(w, lock);
    });
}

// Skips the checks of producerCall, as opDecRef does: a producer must still be able to manage its
// references on a destroyed window, or the window would never be freed.
int opIncRef(ANativeWindow *window) {
    Ref ref;
    Window *w = windowAcquire(window, ref);
    if (!w)
        return -EINVAL;
    registryRetain(w);
    return 0;
}

int opDecRef(ANativeWindow *window) {
    Ref ref;
    Window *w = windowAcquire(window, ref);
    if (!w)
        return -EINVAL;
    registryRelease(w); // the caller's; the last of the two frees it
    return 0;
}

int opQuery(ANativeWindow *window, int what, int *value) {
    // A query out of range names no operation (-1): no failure can be armed
    // for it, so it passes the window's checks and is refused after them,
    // before its `what` is used for anything.
    const int op = what >= 0 && what < ANW_QUERY_COUNT ? STUBWIN_OP_QUERY(what) : -1;
    return producerCall(window, op, [&](Window *w, Lock &) {
        // Follows the window checks, so a null `value` on a destroyed window gives -ENODEV, and an
        // armed failure is consumed first.
        if (op < 0 || !value)
            return -EINVAL;
        switch (what) {
        case ANW_QUERY_WIDTH: *value = currentWidth(w); return 0;
        case ANW_QUERY_HEIGHT: *value = currentHeight(w); return 0;
        // The override changes the answer only; buffers are still made in the current format.
        case ANW_QUERY_FORMAT: *value = w->reportedFormat ? w->reportedFormat : currentFormat(w); return 0;
        case ANW_QUERY_TRANSFORM_HINT: *value = w->transformHint; return 0;
        case ANW_QUERY_BUFFER_AGE: *value = w->lastAge; return 0;
        case ANW_QUERY_MIN_SWAP_INTERVAL: *value = w->minSwapInterval; return 0;
        case ANW_QUERY_MAX_SWAP_INTERVAL: *value = w->maxSwapInterval; return 0;
        case ANW_QUERY_DEFAULT_WIDTH: *value = w->width; return 0;
        case ANW_QUERY_DEFAULT_HEIGHT: *value = w->height; return 0;
        default: return -EINVAL;
        }
    });
}

int opPerform(ANativeWindow *window, int operation, int arg0, int arg1, int arg2) {
    return producerCall(window, STUBWIN_OP_PERFORM, [&](Window *w, Lock &) {
        switch (operation) {
        case ANW_PERFORM_SET_BUFFERS_FORMAT:
            // Here 0 is accepted and clears the producer's format, so the consumer's applies
            // again.
            if (arg0 != 0 && !isWindowFormat(arg0))
                return -EINVAL;
            w->buffersFormat = arg0;
            break;
        case ANW_PERFORM_SET_BUFFERS_TRANSFORM:
            if (arg0 < 0 || arg0 > 7)
                return -EINVAL;
            w->buffersTransform = arg0;
            break;
        case ANW_PERFORM_SET_BUFFERS_GEOMETRY:
            // Either both dimensions are 0, which returns to the consumer's size, or both are
            // positive: 0x0 and 640x480 pass, 640x0 is refused. Everything is checked before the
            // first field is written, so a refused call changes nothing.
            if (arg0 < 0 || arg1 < 0 || (arg0 == 0) != (arg1 == 0) ||
                arg0 > STUBWIN_MAX_DIMENSION || arg1 > STUBWIN_MAX_DIMENSION ||
                (arg2 != 0 && !isWindowFormat(arg2)))
                return -EINVAL;
            w->buffersWidth = arg0;
            w->buffersHeight = arg1;
            // Unlike in SET_BUFFERS_FORMAT, 0 leaves the format as it is.
            if (arg2 != 0)
                w->buffersFormat = arg2;
            break;
        case ANW_PERFORM_SET_STEREO_MODE:
            if (arg0 != ANW_STEREO_MODE_OFF && arg0 != ANW_STEREO_MODE_ON)
                return -EINVAL;
            w->stereoMode = arg0;
            break;
        default:
            return -EINVAL;
        }
        // Reached by accepted operations only; the refusals above return before it.
        w->performs++;
        return 0;
    });
}

int opSetSwapInterval(ANativeWindow *window, int interval) {
    return producerCall(window, STUBWIN_OP_SET_SWAP_INTERVAL, [&](Window *w, Lock &) {
        // Out-of-range intervals are clamped, not refused: with the default range of 0 to 1, a
        // request for 5 stores 1 and one for -3 stores 0.
        if (interval < w->minSwapInterval)
            interval = w->minSwapInterval;
        if (interval > w->maxSwapInterval)
            interval = w->maxSwapInterval;
        w->swapInterval = interval;
        w->swapIntervalCalls++;
        return 0;
    });
}

// Under the window's lock: gives the slot a buffer of the current size and
// format, making one when it has none or another. A buffer made anew has
// never been queued (age 0) and needs no fence.
int prepareSlot(Window *w, Slot &slot) {
    // The slot must be free, since its buffer may be replaced. That rule keeps a dequeued, queued
    // or acquired buffer in place when the size changes; the new size takes effect as slots come
    // round again.
    const int width = currentWidth(w), height = currentHeight(w), format = currentFormat(w);
    if (slot.buffer) {
        const ANativeWindowBuffer *r = bufferPublic(slot.buffer);
        if (r->width == width && r->height == height && r->format == format)
            return 0;
    }
    int error = 0;
    // Made before the old buffer is released, so a failed allocation leaves the slot with its old
    // buffer, frame number and fence.
    Buffer *made = bufferMake(width, height, format,
                              ANW_USAGE_GPU_RENDER | ANW_USAGE_GPU_TEXTURE | ANW_USAGE_COMPOSER, 0,
                              &error);
    if (!made)
        return error;
    if (slot.buffer)
        registryRelease(bufferObject(slot.buffer));
    slot.buffer = made;
    slot.frame = 0;
    // This fence belonged to the replaced buffer, so the new one must not hand it out.
    closeFence(slot.releaseFence);
    return 0;
}

int opDequeue(ANativeWindow *window, ANativeWindowBuffer **buffer, int *fenceFd) {
    // Outputs are cleared before any check, so every failure leaves a null buffer and no fence.
    if (buffer)
        *buffer = nullptr;
    if (fenceFd)
        *fenceFd = -1;
    return producerCall(window, STUBWIN_OP_DEQUEUE, [&](Window *w, Lock &lock) {
        if (!buffer || !fenceFd)
            return -EINVAL;
        // Fixed once, so repeated wakeups that find no free slot do not extend the total wait.
        // With a negative timeout it lies in the past but is not used.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(w->dequeueTimeoutMs);
        int index;
        // Condition variables can wake without cause, and another dequeue may take the freed slot
        // first, so the search is repeated after each wait. On a timeout it looks once more,
        // because a slot can be freed just as the time runs out.
        while ((index = pickFreeSlot(w)) < 0 && !w->destroyed) {
            if (w->dequeueTimeoutMs == 0)
                return -EBUSY;
            if (w->dequeueTimeoutMs < 0)
                w->changed.wait(lock);
            else if (w->changed.wait_until(lock, deadline) == std::cv_status::timeout &&
                     pickFreeSlot(w) < 0 && !w->destroyed)
                return -ETIMEDOUT;
        }
        // The window can be destroyed during the wait, and this takes precedence over a slot that
        // is free.
        if (w->destroyed)
            return -ENODEV;
        Slot &slot = w->slots[index];
        // A failure here returns while the slot is still Free, so it stays available to a later
        // dequeue.
        const int error = prepareSlot(w, slot);
        if (error)
            return error;
        slot.state = SlotState::Dequeued;
        // Age counts frames back to the buffer's contents: with 7 frames queued, a buffer last
        // queued as frame 7 has age 1 and one queued as frame 5 has age 7 - 5 + 1 = 3. Age 0 means
        // the contents are undefined.
        w->lastAge = slot.frame == 0 ? 0 : static_cast<int>(w->frames - slot.frame + 1);
        w->dequeues++;
        *buffer = bufferPublic(slot.buffer);
        *fenceFd = slot.releaseFence;
        // The descriptor is now the caller's; keeping it here would let destroyWindow close it as
        // well.
        slot.releaseFence = -1;
        return 0;
    });
}

// Queue and cancel: after the producer's checks, a fence that is -1 or open
// (-EINVAL) and a buffer the window has dequeued (-EINVAL); then
// `handBack(w, index)` returns that slot with the fence and the waiters
// wake. The fence is the window's from then on; on any failure it is closed.
template <typename HandBack>
int returnBuffer(ANativeWindow *window, int op, const ANativeWindowBuffer *buffer, int fenceFd,
                 HandBack handBack) {
    const int error = producerCall(window, op, [&](Window *w, Lock &) {
        // Nothing changes until both checks have passed, so a refused buffer stays dequeued and
        // can be returned again with another fence.
        if (!validFence(fenceFd))
            return -EINVAL;
        const int index = findSlot(w, buffer, SlotState::Dequeued);
        if (index < 0)
            return -EINVAL;
        handBack(w, index);
        w->changed.notify_all();
        return 0;
    });
    // Covers the failures from producerCall as well, such as a destroyed window. The caller must
    // not close the fence after either outcome.
    if (error)
        closeFence(fenceFd);
    return error;
}

int opQueue(ANativeWindow *window, ANativeWindowBuffer *buffer, int fenceFd) {
    // The transform and swap interval are copied into the slot, so changes made after this call
    // affect later frames and not this one.
    return returnBuffer(window, STUBWIN_OP_QUEUE, buffer, fenceFd, [&](Window *w, int index) {
        Slot &slot = w->slots[index];
        slot.state = SlotState::Queued;
        slot.frame = ++w->frames;
        slot.acquireFence = fenceFd;
        slot.transform = w->buffersTransform;
        slot.swapInterval = w->swapInterval;
        w->queue.push_back(index);
        w->queues++;
    });
}

int opCancel(ANativeWindow *window, ANativeWindowBuffer *buffer, int fenceFd) {
    // Keeps slot.frame: a cancelled buffer retains its place in the reuse order and its age still
    // refers to the last frame queued from it. The fence goes to the next dequeue of the slot,
    // which must wait for it.
    return returnBuffer(window, STUBWIN_OP_CANCEL, buffer, fenceFd, [&](Window *w, int index) {
        Slot &slot = w->slots[index];
        slot.state = SlotState::Free;
        slot.releaseFence = fenceFd;
        w->cancels++;
    });
}

const anw_window_ops g_windowOps = {
    opIncRef, opDecRef, opQuery, opPerform, opSetSwapInterval, opDequeue, opQueue, opCancel,
};

// The operation table of a live window, or null; reads the record only once
// the registry has vouched for it.
const anw_window_ops *windowOps(ANativeWindow *window, Ref &ref) {
    // `ref` belongs to the caller, so the window outlives the call made through the table. The
    // operation takes a second reference of its own.
    Window *w = windowAcquire(window, ref);
    return w && w->record.ops ? w->record.ops : nullptr;
}

// anw_queue_buffer and anw_cancel_buffer: `op` of the window's table; a fence
// that no window takes is closed.
int returnThroughOps(ANativeWindow *window, ANativeWindowBuffer *buffer, int fenceFd,
                     int (*anw_window_ops::*op)(ANativeWindow *, ANativeWindowBuffer *, int)) {
    Ref ref;
    const anw_window_ops *ops = windowOps(window, ref);
    if (!ops) {
        closeFence(fenceFd);
        return -EINVAL;
    }
    // From here the operation owns the fence and closes it on failure, so it must not be closed
    // again.
    return (ops->*op)(window, buffer, fenceFd);
}

} // namespace

} // namespace anwi

using namespace anwi;

// ---- producer entry points -----------------------------------------------------

extern "C" ORVANE_EXPORT int anw_window_is_valid(const ANativeWindow *window) {
    Ref ref;
    return windowAcquire(window, ref) ? 1 : 0;
}

extern "C" ORVANE_EXPORT int anw_window_inc_ref(ANativeWindow *window) {
    Ref ref;
    const anw_window_ops *ops = windowOps(window, ref);
    return ops ? ops->inc_ref(window) : -EINVAL;
}

// The `ref` here is held across the operation, so when the caller's reference was the last one,
// the window is freed as this function returns.
extern "C" ORVANE_EXPORT int anw_window_dec_ref(ANativeWindow *window) {
    Ref ref;
    const anw_window_ops *ops = windowOps(window, ref);
    return ops ? ops->dec_ref(window) : -EINVAL;
}

extern "C" ORVANE_EXPORT int anw_query(ANativeWindow *window, int what, int *value) {
    Ref ref;
    const anw_window_ops *ops = windowOps(window, ref);
    return ops ? ops->query(window, what, value) : -EINVAL;
}

extern "C" ORVANE_EXPORT int anw_perform(ANativeWindow *window, int operation, int arg0, int arg1,
                                         int arg2) {
    Ref ref;
    const anw_window_ops *ops = windowOps(window, ref);
    return ops ? ops->perform(window, operation, arg0, arg1, arg2) : -EINVAL;
}

extern "C" ORVANE_EXPORT int anw_set_buffers_format(ANativeWindow *window, int format) {
    return anw_perform(window, ANW_PERFORM_SET_BUFFERS_FORMAT, format, 0, 0);
}

extern "C" ORVANE_EXPORT int anw_set_buffers_transform(ANativeWindow *window, int transform) {
    return anw_perform(window, ANW_PERFORM_SET_BUFFERS_TRANSFORM, transform, 0, 0);
}

extern "C" ORVANE_EXPORT int anw_set_buffers_geometry(ANativeWindow *window, int width, int height,
                                                      int format) {
    return anw_perform(window, ANW_PERFORM_SET_BUFFERS_GEOMETRY, width, height, format);
}

extern "C" ORVANE_EXPORT int anw_set_stereo_mode(ANativeWindow *window, int mode) {
    return anw_perform(window, ANW_PERFORM_SET_STEREO_MODE, mode, 0, 0);
}

extern "C" ORVANE_EXPORT int anw_set_swap_interval(ANativeWindow *window, int interval) {
    Ref ref;
    const anw_window_ops *ops = windowOps(window, ref);
    return ops ? ops->set_swap_interval(window, interval) : -EINVAL;
}

extern "C" ORVANE_EXPORT int anw_dequeue_buffer(ANativeWindow *window, ANativeWindowBuffer **buffer,
                                                int *fence_fd) {
    Ref ref;
    const anw_window_ops *ops = windowOps(window, ref);
    // The operation clears the outputs itself; without a table that has to be done here to keep
    // the same promise.
    if (!ops) {
        if (buffer)
            *buffer = nullptr;
        if (fence_fd)
            *fence_fd = -1;
        return -EINVAL;
    }
    return ops->dequeue_buffer(window, buffer, fence_fd);
}

extern "C" ORVANE_EXPORT int anw_dequeue_buffer_and_wait(ANativeWindow *window,
                                                         ANativeWindowBuffer **buffer) {
    if (!buffer)
        return -EINVAL;
    Ref ref;
    const anw_window_ops *ops = windowOps(window, ref);
    if (!ops) {
        *buffer = nullptr;
        return -EINVAL;
    }
    int fence = -1;
    // The fence becomes this function's and must be closed on both outcomes of the wait. A failed
    // dequeue leaves *buffer null and hands over no fence.
    int error = ops->dequeue_buffer(window, buffer, &fence);
    if (error)
        return error;
    error = sync_wait(fence, -1);
    if (fence >= 0)
        close(fence);
    // The slot is handed back, or it would stay dequeued with no one to return it. The fence is
    // already closed, so -1 goes with it, and the caller gets the wait's error rather than the
    // cancel's result.
    if (error) {
        ops->cancel_buffer(window, *buffer, -1);
        *buffer = nullptr;
    }
    return error;
}

extern "C" ORVANE_EXPORT int anw_queue_buffer(ANativeWindow *window, ANativeWindowBuffer *buffer,
                                              int fence_fd) {
    return returnThroughOps(window, buffer, fence_fd, &anw_window_ops::queue_buffer);
}

extern "C" ORVANE_EXPORT int anw_cancel_buffer(ANativeWindow *window, ANativeWindowBuffer *buffer,
                                               int fence_fd) {
    return returnThroughOps(window, buffer, fence_fd, &anw_window_ops::cancel_buffer);
}

// ---- consumer ------------------------------------------------------------------

extern "C" ORVANE_EXPORT ANativeWindow *stubwin_create(int width, int height, int format,
                                                       int buffer_count) {
    if (width <= 0 || height <= 0 || width > STUBWIN_MAX_DIMENSION ||
        height > STUBWIN_MAX_DIMENSION || !isWindowFormat(format) || buffer_count < 1 ||
        buffer_count > STUBWIN_MAX_BUFFERS)
        return nullptr;
    // Starts with one reference, which stubwin_destroy drops. Buffers are made by the first
    // dequeue of each slot, so an allocation failure shows up there and not here.
    Window *w = new (std::nothrow) Window;
    if (!w)
        return nullptr;
    w->record.magic = ANW_WINDOW_MAGIC;
    w->record.version = sizeof(ANativeWindow);
    w->record.ops = &g_windowOps;
    w->width = width;
    w->height = height;
    w->format = format;
    w->slotCount = buffer_count;
    w->pub = &w->record;
    w->kind = Kind::Window;
    w->destroy = destroyWindow;
    // Last, because other threads can find the window as soon as it is registered.
    registryAdd(w);
    return &w->record;
}

// Ends the window for the producer but frees it only once the producer's references are gone too.
// A second call gives -ENODEV while the window is still referenced, and -EINVAL after that.
extern "C" ORVANE_EXPORT int stubwin_destroy(ANativeWindow *window) {
    Ref ref;
    Window *w = windowAcquire(window, ref);
    if (!w)
        return -EINVAL;
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        if (w->destroyed)
            return -ENODEV;
        w->destroyed = true;
        // Wakes blocked dequeues and acquires, which then return -ENODEV; without it those with no
        // timeout would sleep on.
        w->changed.notify_all();
    }
    // `ref` still holds the window here, so the release cannot free it before this function
    // returns.
    registryRelease(w); // the consumer's reference
    return 0;
}

extern "C" ORVANE_EXPORT int stubwin_acquire(ANativeWindow *window, int timeout_ms,
                                             stubwin_frame *frame) {
    if (!frame)
        return -EINVAL;
    *frame = stubwin_frame{};
    frame->fence_fd = -1;
    return windowCall(window, [&](Window *w, Lock &lock) {
        // Also true on destruction, so an acquire does not sleep through it. A timeout of 0 tests
        // this once and returns -ETIMEDOUT if no frame is queued.
        const auto ready = [w] { return !w->queue.empty() || w->destroyed; };
        if (timeout_ms < 0)
            w->changed.wait(lock, ready);
        else if (!w->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready))
            return -ETIMEDOUT;
        // Comes before the queue is read: it may be empty at this point, and frames still queued
        // on a destroyed window are not handed out.
        if (w->destroyed)
            return -ENODEV;
        const int index = w->queue.front();
        w->queue.pop_front();
        Slot &slot = w->slots[index];
        slot.state = SlotState::Acquired;
        // No reference is added. The window's own keeps the buffer alive while the slot is
        // Acquired; a consumer that needs it after the release or the window's end must take one.
        frame->buffer = bufferPublic(slot.buffer);
        frame->fence_fd = slot.acquireFence;
        frame->transform = slot.transform;
        frame->swap_interval = slot.swapInterval;
        frame->frame_number = slot.frame;
        // Ownership of the fence moves to the consumer with the frame.
        slot.acquireFence = -1;
        w->acquires++;
        return 0;
    });
}

extern "C" ORVANE_EXPORT int stubwin_release(ANativeWindow *window, ANativeWindowBuffer *buffer,
                                             int release_fence_fd) {
    // Uses windowCall and not producerCall, so a consumer can still release a frame after the
    // window was destroyed, as long as something keeps it alive. Armed producer failures do not
    // apply either.
    const int error = windowCall(window, [&](Window *w, Lock &) {
        if (!validFence(release_fence_fd))
            return -EINVAL;
        const int index = findSlot(w, buffer, SlotState::Acquired);
        if (index < 0)
            return -EINVAL;
        Slot &slot = w->slots[index];
        slot.state = SlotState::Free;
        slot.releaseFence = release_fence_fd;
        w->releases++;
        w->changed.notify_all();
        return 0;
    });
    // As with queue and cancel, the fence is taken over even when the call fails.
    if (error)
        closeFence(release_fence_fd);
    return error;
}

extern "C" ORVANE_EXPORT int stubwin_set_size(ANativeWindow *window, int width, int height) {
    if (width <= 0 || height <= 0 || width > STUBWIN_MAX_DIMENSION || height > STUBWIN_MAX_DIMENSION)
        return -EINVAL;
    return windowCall(window, [&](Window *w, Lock &) {
        // Used where the producer has set no geometry. Existing buffers stay as they are until
        // prepareSlot finds the mismatch at a later dequeue.
        w->width = width;
        w->height = height;
        return 0;
    });
}

extern "C" ORVANE_EXPORT int stubwin_set_transform_hint(ANativeWindow *window, int hint) {
    if (hint < 0 || hint > 7)
        return -EINVAL;
    return windowCall(window, [&](Window *w, Lock &) {
        w->transformHint = hint;
        return 0;
    });
}

extern "C" ORVANE_EXPORT int stubwin_set_swap_interval_range(ANativeWindow *window, int min, int max) {
    if (min < 0 || max < min)
        return -EINVAL;
    return windowCall(window, [&](Window *w, Lock &) {
        // Read when an interval is set; this call leaves the current swapInterval alone.
        w->minSwapInterval = min;
        w->maxSwapInterval = max;
        return 0;
    });
}

extern "C" ORVANE_EXPORT int stubwin_set_dequeue_timeout(ANativeWindow *window, int timeout_ms) {
    return windowCall(window, [&](Window *w, Lock &) {
        // Negative values mean wait without limit and are stored as -1; 0 makes a dequeue fail at
        // once with -EBUSY when no slot is free.
        w->dequeueTimeoutMs = timeout_ms < 0 ? -1 : timeout_ms;
        return 0;
    });
}

// The format is not checked against the table, so a test can make the query report an unknown one;
// 0 removes the override.
extern "C" ORVANE_EXPORT int stubwin_set_reported_format(ANativeWindow *window, int format) {
    return windowCall(window, [&](Window *w, Lock &) {
        w->reportedFormat = format;
        return 0;
    });
}

extern "C" ORVANE_EXPORT int stubwin_fail(ANativeWindow *window, int op, int count, int error) {
    // Queries have a range of their own, one operation per query, so a single query can be made to
    // fail while the others work.
    const bool query = op >= STUBWIN_OP_QUERY_BASE && op < STUBWIN_OP_QUERY(ANW_QUERY_COUNT);
    if (!query && (op < STUBWIN_OP_DEQUEUE || op > STUBWIN_OP_SET_SWAP_INTERVAL))
        return -EINVAL;
    return windowCall(window,
                      [&](Window *w, Lock &) { return faultArm(w->faults[op], count, error); });
}

extern "C" ORVANE_EXPORT int stubwin_get_info(ANativeWindow *window, stubwin_info *info) {
    if (!info)
        return -EINVAL;
    Ref ref;
    Window *w = windowAcquire(window, ref);
    if (!w)
        return -EINVAL;
    // Filled in a local and copied out at the end, so a refused call leaves *info untouched.
    stubwin_info out{};
    {
        // The fields up to `frames` are read under one lock and agree with each other: the four
        // state counts add up to buffer_count. The reference count is read after the lock is
        // dropped and may already reflect a later moment.
        std::lock_guard<std::mutex> lock(w->mutex);
        out.width = w->width;
        out.height = w->height;
        out.format = w->format;
        out.buffers_width = w->buffersWidth;
        out.buffers_height = w->buffersHeight;
        out.buffers_format = w->buffersFormat;
        out.buffers_transform = w->buffersTransform;
        out.transform_hint = w->transformHint;
        out.swap_interval = w->swapInterval;
        out.min_swap_interval = w->minSwapInterval;
        out.max_swap_interval = w->maxSwapInterval;
        out.stereo_mode = w->stereoMode;
        out.buffer_count = w->slotCount;
        for (int i = 0; i < w->slotCount; i++) {
            const Slot &slot = w->slots[i];
            out.buffers_made += slot.buffer ? 1 : 0;
            out.free_count += slot.state == SlotState::Free ? 1 : 0;
            out.dequeued_count += slot.state == SlotState::Dequeued ? 1 : 0;
            out.queued_count += slot.state == SlotState::Queued ? 1 : 0;
            out.acquired_count += slot.state == SlotState::Acquired ? 1 : 0;
        }
        out.destroyed = w->destroyed ? 1 : 0;
        out.dequeues = w->dequeues;
        out.queues = w->queues;
        out.cancels = w->cancels;
        out.acquires = w->acquires;
        out.releases = w->releases;
        out.performs = w->performs;
        out.swap_interval_calls = w->swapIntervalCalls;
        out.frames = w->frames;
    }
    // Less the reference this call holds.
    out.refs = registryRefs(window, Kind::Window) - 1;
    *info = out;
    return 0;
}

// Destroyed windows that the producer still references are included.
extern "C" ORVANE_EXPORT int stubwin_live_count(void) { return registryCount(Kind::Window); }
