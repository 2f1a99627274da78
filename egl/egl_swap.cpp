// Swap and timestamps: eglSwapBuffers and the operations around it, the
// preserve-on-swap decision and the GPU timestamp lists.
//
// Divisions:
//   1. helpers: panel settings, handles, the wait states handed to the
//      sub-driver, the frame limiter;
//   2. the timestamp lists;
//   3. the frame-complete timestamp and the preserve decision;
//   4. eglSwapBuffers;
//   5. the operations around the swap (swap interval, copy to a pixmap,
//      swap rectangle, sub-buffer post, damage region, render buffer);
//   6. the wait for one timestamp.
//
// Locks: eglSwapBuffers takes the display's context-list lock, the current
// context's lock and the draw surface's lock, in that order; the list lock
// goes right after the GL library's swap, the other two before the yield and
// the frame limiter, so no EGL lock is held while a swap sleeps. The swap
// never waits for the GPU: the sub-driver's updater thread does, on a copy
// of the frame's timestamps.
#include "egl_swap.h"

#include <mutex>
#include <type_traits>

#include "egl_clientapi.h"
#include "egl_config.h"
#include "egl_context.h"
#include "egl_descriptor.h"
#include "egl_display.h"
#include "egl_state.h"
#include "egl_subdriver_ops.h"
#include "egl_surface.h"
#include "ogl_client_api.h"

namespace {

// ---- 1. helpers --------------------------------------------------------------------------------

// Panel-settings words and bits read here.
constexpr uint32_t kPanelWord1 = 1;
constexpr uint32_t kPanelNullDriver = 0x2u;             // word 1: no GL swap, no sub-driver swap
constexpr uint32_t kPanelDump = 0x20000u;               // word 1: command-stream dump after every swap
constexpr uint32_t kPanelSkipSubDriverSwap = 0x4000000u; // word 1: nothing is queued to the window
constexpr uint32_t kPanelPreserveWord = 4;
constexpr uint32_t kPanelForcePreserveOn = 0x200u;  // word 4
constexpr uint32_t kPanelForcePreserveOff = 0x400u; // word 4, when 0x200 is clear
constexpr uint32_t kPanelPreRotationWord = 30;      // non-zero: a resize drops the preserve bit
constexpr uint32_t kPanelSwapModeWord = 48;         // the swap flags' starting value
constexpr uint32_t kPanelFrameLimitWord = 51;       // frames per second, 0: no limiter
constexpr uint32_t kPanelDeadlineLowWord = 52;      // the limiter's next deadline, low word
constexpr uint32_t kPanelDeadlineHighWord = 53;     // and high word

// Bit of the swap flags that asks for a frame-complete timestamp after the
// GL library's swap.
constexpr uint32_t kSwapModeTimestamps = 0x2u;

// A surface's handle compared with a whole EGLSurface value.
bool isHandleOf(const EGLSurfaceRecord *surface, EGLSurface handle) {
    return reinterpret_cast<uintptr_t>(handle) == surface->handle;
}

// The display of a call on the calling thread's own surfaces: known, and
// the thread's active display; null after recording EGL_BAD_DISPLAY under
// the entry point's name and line.
EGLDisplayRecord *activeDisplay(EGLThreadState *thread, EGLDisplay dpy, const char *function, int line) {
    EGLDisplayRecord *display = eglMapDisplay(dpy, thread->owner);
    if (!display || display != thread->active_display) {
        eglSetErrorInternal(EGL_BAD_DISPLAY, 0, function, line);
        return nullptr;
    }
    return display;
}

// The calling thread's draw surface named by `draw` on its active display
// (*display), returned with its own lock held and a lookup reference; null
// after recording the error under the entry point's name and line:
// EGL_BAD_DISPLAY, or EGL_BAD_SURFACE when the surface is unknown or is not
// the thread's draw surface (that one is let go first).
EGLSurfaceRecord *lockDrawSurface(EGLThreadState *thread, EGLDisplay dpy, EGLSurface draw,
                                  EGLDisplayRecord **display, const char *function, int line) {
    *display = activeDisplay(thread, dpy, function, line);
    if (!*display)
        return nullptr;
    EGLSurfaceRecord *surface = eglMapSurface(*display, draw);
    if (!surface) {
        eglSetErrorInternal(EGL_BAD_SURFACE, 0, function, line);
        return nullptr;
    }
    if (surface != thread->draw_surface) {
        (void)eglReleaseMutexRef(surface->lock);
        eglSetErrorInternal(EGL_BAD_SURFACE, 0, function, line);
        return nullptr;
    }
    return surface;
}

// The OpenGL ES device a thread state may wait on: null without a global
// state, without device 1, or while another API is bound.
vrl_device_t *esDevice(const EGLThreadState *thread) {
    if (!thread || !thread->owner || thread->bound_api != EGL_OPENGL_ES_API)
        return nullptr;
    return thread->owner->device1;
}

// The sub-driver block a surface's handle belongs to: its own display's,
// or, for a surface not linked yet, the display the caller names.
EGLSubDriverBlock *blockOf(const EGLSurfaceRecord *surface, EGLDisplayRecord *display) {
    EGLDisplayRecord *owner = surface->display ? surface->display : display;
    return owner ? &owner->block : nullptr;
}

// The transform hint and the hint before the last change; 0 for what the
// sub-driver cannot tell.
void transformHints(EGLSubDriverBlock *block, const EGLSurfaceRecord *surface, EGLint *hint, EGLint *previous) {
    *hint = 0;
    *previous = 0;
    if (!block)
        return;
    if (!block->GetTransformHint(block, surface->subdriver_surface, hint, nullptr))
        *hint = 0;
    if (!block->GetPrevTransformHint(block, surface->subdriver_surface, previous))
        *previous = 0;
}

bool isUpright(EGLint hint) { return hint == 0 || hint == 3; }     // none, 180 degrees
bool isQuarterTurn(EGLint hint) { return hint == 4 || hint == 7; } // 90, 270 degrees

// Drops the nodes of a list whose timestamps have retired: waiting for them
// would return at once. A list that is never handed over (a pbuffer, a
// window whose swaps skip the sub-driver) would otherwise gain a node per
// frame or make-current until the surface goes. A node that has not retired,
// or whose state the device cannot tell, stays.
EGLTimestampNode *dropRetired(EGLTimestampNode *head, vrl_device_t *device) {
    if (!device)
        return head;
    EGLTimestampNode *node = head;
    while (node) {
        EGLTimestampNode *next = node->next;
        if (vrl_command_waittimestamp(device, node->context_id, node->timestamp, 0) == VRL_SUCCESS) {
            if (node->prev)
                node->prev->next = next;
            else
                head = next;
            if (next)
                next->prev = node->prev;
            os_free(node);
        }
        node = next;
    }
    return head;
}

// The wait states handed to the sub-driver with each frame. Its updater
// thread calls the wait function with one of them when the frame's turn
// comes, long after the swap returned and maybe after the swapping thread
// released its record (eglReleaseThread frees it). So the wait state is
// never the thread's own record but one of these, which live as long as the
// process and say what the wait needs: the API bound at the swap, and the
// global state whose ES device the wait reads. That device is closed only by
// a teardown, which no window surface, and so no updater thread, outlives
// (a window's sub-driver surface finishes its pending frames when it goes).
EGLThreadState g_esFrameWaiter = {EGL_SUCCESS, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  EGL_OPENGL_ES_API, nullptr, &g_state};
EGLThreadState g_unboundFrameWaiter = {EGL_SUCCESS, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       EGL_NONE, nullptr, &g_state};

void *frameWaitState(const EGLThreadState *thread) {
    return thread->bound_api == EGL_OPENGL_ES_API ? &g_esFrameWaiter : &g_unboundFrameWaiter;
}

// The frame limiter's deadline is shared by every thread and surface of the
// process (panel-settings words 52 and 53). Each swap takes the deadline it
// waits for and moves the shared one on by a frame in one step under this
// lock, so swaps on several threads keep one cadence and the two words
// always hold one value. The lock is not held while the swap sleeps.
EGLiLeafMutex g_limiterLock;

void limitFrameRate(EGLGlobalState *state) {
    uint32_t *panel = state ? state->panel_settings : nullptr;
    const uint32_t fps = panel ? panel[kPanelFrameLimitWord] : 0;
    if (!fps)
        return;
    uint64_t deadline = 0;
    {
        std::lock_guard<EGLiLeafMutex> guard(g_limiterLock);
        deadline = panel[kPanelDeadlineLowWord] | static_cast<uint64_t>(panel[kPanelDeadlineHighWord]) << 32;
        if (!deadline)
            deadline = os_timestamp();
        // The deadline keeps its own cadence: it moves from its last value,
        // not from the time of the swap, so a late frame is not slept for.
        const uint64_t next = deadline + 1000u / fps;
        panel[kPanelDeadlineLowWord] = static_cast<uint32_t>(next);
        panel[kPanelDeadlineHighWord] = static_cast<uint32_t>(next >> 32);
    }
    while (os_timestamp() < deadline)
        gfx_os_sleep(1);
}

} // namespace

extern "C" {

// ---- 2. timestamp lists --------------------------------------------------------------------------

EGLTimestampNode *eglTimestampListAdd(EGLTimestampNode *head, EGLTimestampNode *node) {
    if (!node)
        return head;
    node->next = head;
    node->prev = nullptr;
    if (head)
        head->prev = node;
    return node;
}

void eglTimestampListFree(EGLTimestampNode *head) {
    while (head) {
        EGLTimestampNode *next = head->next;
        os_free(head);
        head = next;
    }
}

EGLTimestampNode *eglTimestampListCopy(const EGLTimestampNode *head) {
    EGLTimestampNode *copy = nullptr;
    EGLTimestampNode *tail = nullptr;
    for (const EGLTimestampNode *node = head; node; node = node->next) {
        auto *made = static_cast<EGLTimestampNode *>(os_malloc(sizeof(EGLTimestampNode)));
        if (!made) {
            eglTimestampListFree(copy);
            return nullptr;
        }
        made->context_id = node->context_id;
        made->timestamp = node->timestamp;
        made->next = nullptr;
        made->prev = tail;
        if (tail)
            tail->next = made;
        else
            copy = made;
        tail = made;
    }
    return copy;
}

int eglTimestampListWait(void *thread_state, EGLTimestampNode *head, int flags) {
    (void)flags;
    if (!head)
        return 0;
    const auto *thread = static_cast<const EGLThreadState *>(thread_state);
    while (head) {
        // The API and the device are asked again before every wait: the
        // updater thread waits while the application thread goes on.
        vrl_device_t *device = esDevice(thread);
        if (!device ||
            vrl_command_waittimestamp(device, head->context_id, head->timestamp, VRL_TIMEOUT_NONE) != VRL_SUCCESS) {
            eglTimestampListFree(head);
            return 0;
        }
        EGLTimestampNode *next = head->next;
        if (next)
            next->prev = nullptr;
        os_free(head);
        head = next;
    }
    return 1;
}
static_assert(std::is_same<decltype(&eglTimestampListWait), EGLSubDriverWaitFunc>::value,
              "the list wait is the sub-driver's wait function");

// ---- 3. the frame-complete timestamp and the preserve decision --------------------------------

int eglTimestampCreate(EGLContextRecord *context, EGLDisplayRecord *display, EGLSurfaceRecord *surface) {
    OGLClientAPIFunctions *table = context ? eglGetoglFunctionsByVersion(context->client_version) : nullptr;
    if (!table) {
        EGLI_SET_ERROR(EGL_BAD_ALLOC);
        return 0;
    }
    auto *node = static_cast<EGLTimestampNode *>(os_calloc(1, sizeof(EGLTimestampNode)));
    if (!node) {
        EGLI_SET_ERROR(EGL_BAD_ALLOC);
        return 0;
    }
    const EGLint r =
        table->oglGenerateFrameCompleteInterrupt(context->gl_context, &node->context_id, &node->timestamp);
    if (r == 0) {
        if (!surface) {
            // No surface to hold it: the interrupt was sent all the same.
            os_free(node);
            return 1;
        }
        EGLGlobalState *state = eglGetStateIfInitialized();
        surface->frame_timestamps = dropRetired(surface->frame_timestamps, state ? state->device1 : nullptr);
        surface->frame_timestamps = eglTimestampListAdd(surface->frame_timestamps, node);
        return 1;
    }
    os_free(node);
    // The GL library reports a hang of the context with its own code (1);
    // 4 is the hang code of its swap. Every other failure records an error
    // too: callers fail with the error recorded here.
    if (r == OGL_SWAP_RESULT_CONTEXT_LOST || r == OGL_FRAME_INTERRUPT_CONTEXT_LOST)
        EGLI_SET_ERROR(EGL_CONTEXT_LOST);
    else if (display && eglSubDriverGetError(&display->block) == EGL_BAD_SURFACE)
        EGLI_SET_ERROR(EGL_BAD_SURFACE);
    else
        EGLI_SET_ERROR(EGL_BAD_ALLOC);
    return 0;
}

int isRotatedPreserve(EGLint old_width, EGLint old_height, EGLint old_hint, EGLint new_width, EGLint new_height,
                      EGLint new_hint) {
    const bool quarter = (isUpright(old_hint) && isQuarterTurn(new_hint)) ||
                         (isQuarterTurn(old_hint) && isUpright(new_hint));
    return quarter && old_width == new_height && old_height == new_width ? 1 : 0;
}

void update_preserve_swap_flag(EGLContextRecord *context, EGLSurfaceRecord *surface, EGLDisplayRecord *display,
                               EGLGlobalState *state) {
    if (!context || !surface)
        return;
    OGLClientAPIFunctions *table = eglGetoglFunctionsByVersion(context->client_version);
    if (!table)
        return;
    EGLint flag = 1;
    const uint32_t forced = egliPanelWord(state, kPanelPreserveWord);
    if (forced & kPanelForcePreserveOn) {
        flag = 1;
    } else if (forced & kPanelForcePreserveOff) {
        flag = 0;
    } else if (surface->swap_behavior != EGL_BUFFER_PRESERVED) {
        flag = 0;
    } else {
        EGLint hint = 0, previous = 0;
        transformHints(blockOf(surface, display), surface, &hint, &previous);
        const EGLint last_width = surface->last_swap_width, last_height = surface->last_swap_height;
        if (isRotatedPreserve(last_width, last_height, previous, surface->width, surface->height, hint))
            flag = 1;
        else if (last_width == -1 || last_height == -1)
            flag = 1; // never swapped: nothing was lost yet
        else if (last_width != surface->width || last_height != surface->height)
            flag = 0;
    }
    table->oglSetPreserveSwaps(context->gl_context, flag);
}

void egliForkResetSwap(void) { g_limiterLock.reinit(); }

} // extern "C"

// ---- 4. eglSwapBuffers -----------------------------------------------------------------------------

namespace {

// The locks and objects of one eglSwapBuffers, and what its steps hand on.
struct SwapCall {
    EGLThreadState *thread;
    EGLGlobalState *state;
    EGLDisplayRecord *display;
    EGLContextRecord *context;
    EGLSurfaceRecord *surface;
    OGLClientAPIFunctions *table;
    EGLMutexRef *list_lock;    // the display's context-list lock, while held
    EGLMutexRef *context_lock; // held, with one reference
    EGLMutexRef *surface_lock; // held, with one reference
    EGLint buffer_index;       // the buffer the GL library renders next
    EGLint rotated;            // the sub-driver kept the contents, rotated
};

// Lets go of the locks a failing swap holds, innermost first.
EGLBoolean failSwap(SwapCall *call) {
    if (call->surface_lock)
        (void)eglReleaseMutexRef(call->surface_lock);
    (void)eglReleaseMutexRef(call->context_lock);
    if (call->list_lock)
        egliReleaseMutex(call->list_lock);
    return EGL_FALSE;
}

// What swapFrame leaves for the entry point to record: EGL_SUCCESS, the
// error of a failed swap, or kErrorRecorded for a failed swap whose error
// was recorded already (by eglTimestampCreate).
constexpr EGLint kErrorRecorded = -1;

// Steps of a window's swap from the swap flags to the sub-driver's swap.
// On failure the locks are released; otherwise the context-list lock is
// released unless the null-driver setting skipped it all, and
// *subdriver_error is the error of a failed sub-driver swap (EGL_SUCCESS
// when it succeeded).
EGLint swapFrame(SwapCall *call, EGLint *subdriver_error) {
    EGLSurfaceRecord *surface = call->surface;
    EGLSubDriverBlock *block = blockOf(surface, call->display);
    *subdriver_error = EGL_SUCCESS;

    uint32_t flags = egliPanelWord(call->state, kPanelSwapModeWord);
    const EGLint old_width = surface->last_swap_width, old_height = surface->last_swap_height;
    (void)vrl_syncobj_destroy(surface->back_buffer_sync);
    surface->back_buffer_sync = nullptr;
    if (egliPanelWord(call->state, kPanelWord1) & kPanelNullDriver)
        return EGL_SUCCESS;

    // The first swap (-1, -1) is no change of size.
    const bool changed =
        old_width != -1 && old_height != -1 && (old_width != surface->width || old_height != surface->height);
    surface->last_swap_width = surface->width;
    surface->last_swap_height = surface->height;

    EGLint hint = 0, second = 0, previous_hint = 0;
    (void)block->GetTransformHint(block, surface->subdriver_surface, &hint, &second);
    (void)block->GetPrevTransformHint(block, surface->subdriver_surface, &previous_hint);
    if (surface->swap_behavior == EGL_BUFFER_PRESERVED &&
        (!changed || isRotatedPreserve(old_width, old_height, previous_hint, surface->width, surface->height, hint) ||
         egliPanelWord(call->state, kPanelPreRotationWord) == 0))
        flags |= OGL_SWAP_FLAG_PRESERVE;

    const EGLint r =
        call->table->oglSwapBuffer(call->context->gl_context, flags, &call->buffer_index, &previous_hint);
    EGLint error = EGL_SUCCESS;
    if (r == OGL_SWAP_RESULT_CONTEXT_LOST)
        error = EGL_CONTEXT_LOST;
    else if (r != 0) // a failed submission: the frame is lost
        error = eglSubDriverGetError(block) == EGL_BAD_SURFACE ? EGL_BAD_SURFACE : EGL_BAD_ALLOC;
    else if ((flags & kSwapModeTimestamps) && eglTimestampCreate(call->context, call->display, surface) != 1)
        error = kErrorRecorded;
    if (error != EGL_SUCCESS) {
        failSwap(call);
        return error;
    }
    egliReleaseMutex(call->list_lock);
    call->list_lock = nullptr;
    surface->buffer_age_queried = 0;
    surface->damage_region_set = 0;
    if (egliPanelWord(call->state, kPanelWord1) & kPanelSkipSubDriverSwap)
        return EGL_SUCCESS;

    eglTimestampListFree(surface->inflight_timestamps);
    surface->inflight_timestamps = nullptr;
    // The sub-driver gets its own copy: its updater thread waits on it
    // while this thread renders the next frame into the surface.
    EGLTimestampNode *copy = eglTimestampListCopy(surface->frame_timestamps);
    if (surface->frame_timestamps && !copy) {
        failSwap(call);
        return EGL_BAD_ALLOC;
    }
    surface->inflight_timestamps = surface->frame_timestamps;
    surface->frame_timestamps = nullptr;
    if (!block->SwapBuffers(block, surface->subdriver_surface, call->buffer_index, eglTimestampListWait,
                            frameWaitState(call->thread), copy))
        *subdriver_error = egliSubDriverFailure(block);
    return EGL_SUCCESS;
}

// The steps of a window's swap after the sub-driver's: the rotated-preserve
// flag, the resize check (its result is the swap's) and the window hint.
EGLBoolean finishWindowSwap(SwapCall *call) {
    EGLSurfaceRecord *surface = call->surface;
    EGLSubDriverBlock *block = blockOf(surface, call->display);
    (void)block->GetRotatedPreserve(block, surface->subdriver_surface, &call->rotated, 0);
    if (call->rotated)
        surface->back_buffer_held = 0;
    const EGLBoolean result = eglCheckWinResize() ? EGL_TRUE : EGL_FALSE;
    EGLint hint = 0, second = 0;
    (void)block->GetTransformHint(block, surface->subdriver_surface, &hint, &second);
    call->table->oglSetWindowHint(call->context->gl_context, surface->client_surface, hint, surface->width,
                                  surface->height, 0);
    if (call->list_lock) {
        egliReleaseMutex(call->list_lock);
        call->list_lock = nullptr;
    }
    return result;
}

// A swap-behaviour change asked for since the last swap takes effect now.
// The error of a failure is the caller's to record; the swap's result
// stays.
EGLint applyPendingSwapBehavior(SwapCall *call) {
    EGLSurfaceRecord *surface = call->surface;
    const EGLenum pending = surface->pending_swap_behavior;
    if (!pending || pending == surface->swap_behavior)
        return EGL_SUCCESS;
    surface->swap_behavior = pending;
    surface->pending_swap_behavior = 0;
    if (eglUpdateSurfaces(surface, call->thread) != 1)
        return EGL_BAD_ALLOC;
    if (!surface->subdriver_surface)
        return EGL_SUCCESS;
    EGLSubDriverBlock *block = blockOf(surface, call->display);
    if (!block->SurfaceAttrib(block, surface->subdriver_surface, EGL_SWAP_BEHAVIOR, static_cast<EGLint>(pending)))
        return egliSubDriverFailure(block);
    return EGL_SUCCESS;
}

// The command-stream dump of the surface's buffer after the swap.
void dumpSurface(SwapCall *call) {
    EGLSurfaceRecord *surface = call->surface;
    const bool window = surface->kind == EGLI_SURFACE_KIND_WINDOW;
    if (!window)
        call->table->oglFinish();
    // The index comes from the GL library and picks one of three records.
    const EGLint index = window ? call->buffer_index : 0;
    if (index < 0 || index >= 3)
        return;
    vrl_memdesc_t *buffer = &surface->color_buffers[index];
    (void)vrl_cffdump_surface_params_write(buffer->gpuaddr, static_cast<uint32_t>(surface->width),
                                           static_cast<uint32_t>(surface->height),
                                           static_cast<uint32_t>(surface->stride),
                                           static_cast<uint32_t>(surface->bits_per_pixel));
    (void)vrl_cffdump_writeverifyfile(buffer, static_cast<uint32_t>(surface->stride) *
                                                  static_cast<uint32_t>(surface->height));
}

} // namespace

extern "C" {

EGLBoolean koeglDrvAPI_eglSwapBuffers(EGLDisplay dpy, EGLSurface draw) {
    EGLThreadState *thread = EGLI_ENTER_THREAD("(dpy: %ld, draw: %ld)", egliLogHandle(dpy), egliLogHandle(draw));
    if (!thread)
        return EGL_FALSE;
    SwapCall call = {};
    call.thread = thread;
    call.state = thread->owner;
    call.display = egliOpenDisplay(dpy, call.state, __func__, __LINE__);
    if (!call.display)
        return EGL_FALSE;
    call.context = egliCurrentESContext(thread);
    if (!call.context) {
        EGLI_SET_ERROR(EGL_BAD_CONTEXT);
        return EGL_FALSE;
    }
    call.list_lock = egliGetDisplayContextListLock(call.display);
    egliGetMutex(call.list_lock);
    call.context_lock = call.context->lock;
    egliGetMutex(call.context_lock);
    eglAddRef(&call.context_lock->ref);

    call.table = eglGetoglFunctionsByVersion(call.context->client_version);
    if (!call.table) {
        EGLI_SET_ERROR(EGL_BAD_ALLOC);
        return failSwap(&call);
    }
    call.surface = thread->draw_surface;
    if (!call.surface || !isHandleOf(call.surface, draw)) {
        failSwap(&call);
        EGLI_SET_ERROR(EGL_BAD_SURFACE);
        return EGL_FALSE;
    }
    call.surface_lock = call.surface->lock;
    egliGetMutex(call.surface_lock);
    eglAddRef(&call.surface_lock->ref);
    if (call.surface_lock->ref.destroy_pending.load(std::memory_order_acquire)) {
        failSwap(&call);
        EGLI_SET_ERROR(EGL_BAD_SURFACE);
        return EGL_FALSE;
    }

    EGLSurfaceRecord *surface = call.surface;
    EGLBoolean result = EGL_TRUE;
    if (surface->kind == EGLI_SURFACE_KIND_WINDOW) {
        EGLint subdriver_error = EGL_SUCCESS;
        const EGLint error = swapFrame(&call, &subdriver_error);
        if (error != EGL_SUCCESS) {
            if (error != kErrorRecorded)
                EGLI_SET_ERROR(error);
            return EGL_FALSE;
        }
        if (subdriver_error != EGL_SUCCESS)
            EGLI_SET_ERROR(subdriver_error);
        result = finishWindowSwap(&call);
        // The resize check starts by recording EGL_SUCCESS: unless it
        // failed with an error of its own, the failed sub-driver swap stays
        // the call's error, since the frame did not reach the window.
        if (subdriver_error != EGL_SUCCESS && thread->last_error == EGL_SUCCESS)
            eglStateSetError(subdriver_error, thread);
    } else {
        egliReleaseMutex(call.list_lock);
        call.list_lock = nullptr;
    }
    if (!call.rotated)
        surface->back_buffer_held = 0;
    const EGLint behavior_error = applyPendingSwapBehavior(&call);
    if (behavior_error != EGL_SUCCESS)
        EGLI_SET_ERROR(behavior_error);
    update_preserve_swap_flag(call.context, surface, call.display, call.state);
    if (egliPanelWord(call.state, kPanelWord1) & kPanelDump)
        dumpSurface(&call);

    // Read under the context's lock, which guards it.
    const bool shared = call.context->shared == 1;
    (void)eglReleaseMutexRef(call.surface_lock);
    (void)eglReleaseMutexRef(call.context_lock);
    // Another thread whose context shares this lock record gets its turn.
    if (shared && call.context_lock->ref.count.load(std::memory_order_acquire) > 0)
        gfx_os_sleep(0);
    limitFrameRate(call.state);
    return result;
}

// ---- 5. the operations around the swap ---------------------------------------------------------------

EGLBoolean koeglDrvAPI_eglSwapInterval(EGLDisplay dpy, EGLint interval) {
    EGLThreadState *thread =
        EGLI_ENTER_THREAD("(dpy: %ld, interval: %d)", egliLogHandle(dpy), static_cast<int>(interval));
    if (!thread)
        return EGL_FALSE;
    EGLContext current = koeglDrvAPI_eglGetCurrentContext();
    EGLDisplayRecord *display = egliOpenDisplay(dpy, thread->owner, __func__, __LINE__);
    if (!display)
        return EGL_FALSE;
    EGLContextRecord *context = eglMapContext(display, current);
    if (!context) {
        EGLI_SET_ERROR(EGL_BAD_CONTEXT);
        return EGL_FALSE;
    }
    EGLSurfaceRecord *surface = thread->draw_surface;
    if (!surface || surface->kind != EGLI_SURFACE_KIND_WINDOW || !surface->subdriver_surface) {
        EGLI_SET_ERROR(EGL_BAD_SURFACE);
        (void)eglReleaseMutexRef(context->lock);
        return EGL_FALSE;
    }
    EGLConfigDescriptor config;
    egliConfigFill(surface->display, &config, surface->config_id, thread->owner);
    EGLint value = interval;
    if (value < config.words[EGL_CFG_MIN_SWAP_INTERVAL])
        value = config.words[EGL_CFG_MIN_SWAP_INTERVAL];
    if (value > config.words[EGL_CFG_MAX_SWAP_INTERVAL])
        value = config.words[EGL_CFG_MAX_SWAP_INTERVAL];
    EGLSubDriverBlock *block = blockOf(surface, display);
    // A refusal is the sub-driver's result, with no error of EGL's.
    const int result = block->SetSwapInterval(block, surface->subdriver_surface, value);
    (void)eglReleaseMutexRef(context->lock);
    return result ? EGL_TRUE : EGL_FALSE;
}

EGLBoolean koeglDrvAPI_eglCopyBuffers(EGLDisplay dpy, EGLSurface surface_handle, EGLNativePixmapType target) {
    EGLThreadState *thread = EGLI_ENTER_THREAD(nullptr);
    if (!thread)
        return EGL_FALSE;
    EGLDisplayRecord *display = egliOpenDisplay(dpy, thread->owner, __func__, __LINE__);
    if (!display)
        return EGL_FALSE;
    EGLSurfaceRecord *surface = eglMapSurface(display, surface_handle);
    if (!surface || (surface != thread->draw_surface && surface != thread->read_surface)) {
        eglReleaseMutexes(nullptr, surface, nullptr, nullptr, nullptr, nullptr, nullptr);
        EGLI_SET_ERROR(EGL_BAD_SURFACE);
        return EGL_FALSE;
    }
    EGLSubDriverBlock *block = blockOf(surface, display);
    if (!block->MatchNativePixmap(block, target)) {
        EGLI_SET_ERROR(EGL_BAD_NATIVE_PIXMAP);
        (void)eglReleaseMutexRef(surface->lock);
        return EGL_FALSE;
    }
    EGLConfigDescriptor config;
    egliConfigFill(surface->display, &config, surface->config_id, thread->owner);
    if (!block->PixmapConfigMatch(block, &config, target)) {
        EGLI_SET_ERROR(EGL_BAD_MATCH);
        (void)eglReleaseMutexRef(surface->lock);
        return EGL_FALSE;
    }
    // The pixels the pixmap gets are those of every command given so far.
    if (EGLContextRecord *context = egliCurrentESContext(thread)) {
        if (OGLClientAPIFunctions *table = eglGetoglFunctionsByVersion(context->client_version))
            table->oglFinish();
    }
    const int r = surface->kind == EGLI_SURFACE_KIND_PBUFFER
                      ? block->CopyPbufferToPixmap(block, surface->color_buffers[0].hostptr, surface->width,
                                                   surface->height, surface->stride, target)
                      : block->CopyBuffers(block, surface->subdriver_surface, target);
    if (!r)
        EGLI_SET_ERROR(egliSubDriverFailure(block));
    (void)eglReleaseMutexRef(surface->lock);
    return r ? EGL_TRUE : EGL_FALSE;
}

EGLBoolean koeglDrvAPI_eglSetSwapRectangleANDROID(EGLDisplay dpy, EGLSurface draw, EGLint left, EGLint top,
                                                  EGLint width, EGLint height) {
    EGLThreadState *thread =
        EGLI_ENTER_THREAD("(dpy: %ld, draw: %ld, left: %d, top: %d, width:%d, height:%d)", egliLogHandle(dpy),
                          egliLogHandle(draw), static_cast<int>(left), static_cast<int>(top), static_cast<int>(width),
                          static_cast<int>(height));
    if (!thread)
        return EGL_FALSE;
    EGLDisplayRecord *display = nullptr;
    EGLSurfaceRecord *surface = lockDrawSurface(thread, dpy, draw, &display, __func__, __LINE__);
    if (!surface)
        return EGL_FALSE;
    EGLSubDriverBlock *block = blockOf(surface, display);
    const int r = block->SetSwapRectangle(block, surface->subdriver_surface, left, top, width, height, 1);
    if (!r)
        EGLI_SET_ERROR(egliSubDriverFailure(block));
    (void)eglReleaseMutexRef(surface->lock);
    return r ? EGL_TRUE : EGL_FALSE;
}

EGLBoolean koeglDrvAPI_eglPostSubBufferNV(EGLDisplay dpy, EGLSurface surface_handle, EGLint x, EGLint y,
                                          EGLint width, EGLint height) {
    EGLThreadState *thread =
        EGLI_ENTER_THREAD("(dpy: %ld, draw: %ld)", egliLogHandle(dpy), egliLogHandle(surface_handle));
    if (!thread)
        return EGL_FALSE;
    EGLDisplayRecord *display = egliOpenDisplay(dpy, thread->owner, __func__, __LINE__);
    if (!display)
        return EGL_FALSE;
    EGLSurfaceRecord *surface = thread->draw_surface;
    if (!surface || !isHandleOf(surface, surface_handle)) {
        EGLI_SET_ERROR(EGL_BAD_CURRENT_SURFACE);
        return EGL_FALSE;
    }
    EGLMutexRef *lock = surface->lock;
    egliGetMutex(lock);
    eglAddRef(&lock->ref);
    if (lock->ref.destroy_pending.load(std::memory_order_acquire)) {
        (void)eglReleaseMutexRef(lock);
        EGLI_SET_ERROR(EGL_BAD_SURFACE);
        return EGL_FALSE;
    }
    if (x < 0 || y < 0 || width < 0 || height < 0) {
        (void)eglReleaseMutexRef(lock);
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    // The extension counts rows from the bottom, the slot from the top. The
    // difference is taken in 64 bits and wraps to 32 as on the device, so a
    // rectangle beyond the surface reaches the sub-driver without an
    // overflow here.
    const EGLint top = static_cast<EGLint>(static_cast<uint32_t>(
        static_cast<int64_t>(surface->height) - static_cast<int64_t>(y) - static_cast<int64_t>(height)));
    EGLSubDriverBlock *block = blockOf(surface, display);
    const int r = block->SetSwapRectangle(block, surface->subdriver_surface, x, top, width, height, 1);
    (void)eglReleaseMutexRef(lock);
    // A refused rectangle is EGL_FALSE with no error recorded and no swap.
    if (!r)
        return EGL_FALSE;
    return koeglDrvAPI_eglSwapBuffers(dpy, surface_handle);
}

EGLBoolean koeglDrvAPI_eglSetDamageRegionKHR(EGLDisplay dpy, EGLSurface surface_handle, EGLint *rects,
                                             EGLint n_rects) {
    EGLThreadState *thread = EGLI_ENTER_THREAD("(dpy: %ld, surface: %ld, number of rectangles: %d", egliLogHandle(dpy),
                                               egliLogHandle(surface_handle), static_cast<int>(n_rects));
    if (!thread)
        return EGL_FALSE;
    EGLDisplayRecord *display = activeDisplay(thread, dpy, __func__, __LINE__);
    if (!display)
        return EGL_FALSE;
    if (n_rects < 0 || (n_rects > 0 && !rects)) {
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    // Both lookups under the display's list locks, the context's before the
    // surface's: the library's lock order (list locks, then the context's
    // lock, then the surface's). The surface's errors are still reported
    // before a missing context.
    EGLContext current = eglGetCurrentContext();
    EGLMutexRef *context_list = egliGetDisplayContextListLock(display);
    EGLMutexRef *surface_list = egliGetDisplaySurfaceListLock(display);
    egliGetMutex(context_list);
    egliGetMutex(surface_list);
    EGLContextRecord *context = eglMapContext(display, current);
    EGLSurfaceRecord *surface = eglMapSurface(display, surface_handle);
    egliReleaseMutex(surface_list);
    egliReleaseMutex(context_list);
    const EGLint error = !surface                                           ? EGL_BAD_SURFACE
                         : surface->kind != EGLI_SURFACE_KIND_WINDOW        ? EGL_BAD_MATCH
                         : surface->damage_region_set                       ? EGL_BAD_ACCESS
                         : surface != thread->draw_surface                  ? EGL_BAD_MATCH
                         : surface->swap_behavior != EGL_BUFFER_DESTROYED   ? EGL_BAD_MATCH
                         : !surface->buffer_age_queried                     ? EGL_BAD_ACCESS
                         : !context                                         ? EGL_BAD_CONTEXT
                                                                            : EGL_SUCCESS;
    EGLBoolean result = EGL_FALSE;
    if (error != EGL_SUCCESS) {
        EGLI_SET_ERROR(error);
    } else if (OGLClientAPIFunctions *table = eglGetoglFunctionsByVersion(context->client_version)) {
        // The GL library clips the rectangles and unites them; EGL hands the
        // array on as it is, with no limit on the count.
        if (table->oglSetDamageRegion(context->gl_context, surface->client_surface, rects, n_rects) == 0) {
            EGLI_SET_ERROR(EGL_BAD_PARAMETER);
        } else {
            surface->damage_region_set = 1;
            result = EGL_TRUE;
        }
    }
    if (context)
        (void)eglReleaseMutexRef(context->lock);
    if (surface)
        (void)eglReleaseMutexRef(surface->lock);
    return result;
}

EGLClientBuffer koeglDrvAPI_eglGetRenderBufferANDROID(EGLDisplay dpy, EGLSurface draw) {
    EGLThreadState *thread = EGLI_ENTER_THREAD("(dpy: %ld, draw: %ld)", egliLogHandle(dpy), egliLogHandle(draw));
    if (!thread)
        return nullptr;
    EGLDisplayRecord *display = nullptr;
    EGLSurfaceRecord *surface = lockDrawSurface(thread, dpy, draw, &display, __func__, __LINE__);
    if (!surface)
        return nullptr;
    // The window's buffer for this frame, dequeued now when the GL library
    // has not asked for it yet.
    EGLClientBuffer buffer = nullptr;
    if (egliSyncBackBuffer(nullptr)) {
        EGLSubDriverBlock *block = blockOf(surface, display);
        buffer = block->GetRenderBufferANDROID(block, surface->subdriver_surface);
    }
    (void)eglReleaseMutexRef(surface->lock);
    return buffer;
}

// ---- 6. the wait for one timestamp ---------------------------------------------------------------------

ORVANE_EXPORT int eglTimestampWait(EGLThreadState *thread, uint32_t context_id, uint32_t timestamp) {
    vrl_device_t *device = esDevice(thread);
    return device && vrl_command_waittimestamp(device, context_id, timestamp, VRL_TIMEOUT_NONE) == VRL_SUCCESS ? 1
                                                                                                              : 0;
}

} // extern "C"
