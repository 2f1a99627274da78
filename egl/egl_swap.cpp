// Swap and timestamps: eglSwapBuffers and the operations around it, the
// preserve-on-swap decision and the GPU timestamp lists.
//
// Built: the timestamp lists (add, free, copy, wait), the frame-complete
// timestamp (eglTimestampCreate) and the preserve decision
// (isRotatedPreserve, update_preserve_swap_flag). Not built yet: the driver
// functions are stubs that make their opening (the calling thread's state)
// and return their failure values, recording nothing; eglTimestampWait
// returns 0.
#include "egl_swap.h"

#include <type_traits>

#include "egl_clientapi.h"
#include "egl_context.h"
#include "egl_display.h"
#include "egl_state.h"
#include "egl_surface.h"
#include "ogl_client_api.h"

namespace {

// Panel-settings words and bits read here.
constexpr uint32_t kPanelPreserveWord = 4;
constexpr uint32_t kPanelForcePreserveOn = 0x200u;  // word 4
constexpr uint32_t kPanelForcePreserveOff = 0x400u; // word 4, when 0x200 is clear

uint32_t panelWord(const EGLGlobalState *state, uint32_t word) {
    return state && state->panel_settings ? state->panel_settings[word] : 0;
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

} // namespace

extern "C" {

// ---- timestamp lists --------------------------------------------------------------------------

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

// Not built yet.
EGLBoolean koeglDrvAPI_eglSwapInterval(EGLDisplay dpy, EGLint interval) {
    (void)eglGetCurrentThreadState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglSwapBuffers(EGLDisplay dpy, EGLSurface surface) {
    (void)eglGetCurrentThreadState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglCopyBuffers(EGLDisplay dpy, EGLSurface surface, EGLNativePixmapType target) {
    (void)eglGetCurrentThreadState();
    return EGL_FALSE;
}

// Not built yet.
EGLClientBuffer koeglDrvAPI_eglGetRenderBufferANDROID(EGLDisplay dpy, EGLSurface draw) {
    (void)eglGetCurrentThreadState();
    return nullptr;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglSetSwapRectangleANDROID(EGLDisplay dpy, EGLSurface draw, EGLint left, EGLint top,
                                                  EGLint width, EGLint height) {
    (void)eglGetCurrentThreadState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglPostSubBufferNV(EGLDisplay dpy, EGLSurface surface, EGLint x, EGLint y, EGLint width,
                                          EGLint height) {
    (void)eglGetCurrentThreadState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglSetDamageRegionKHR(EGLDisplay dpy, EGLSurface surface, EGLint *rects, EGLint n_rects) {
    (void)eglGetCurrentThreadState();
    return EGL_FALSE;
}

// Not built yet.
ORVANE_EXPORT int eglTimestampWait(EGLThreadState *thread, uint32_t context_id, uint32_t timestamp) { return 0; }

// ---- the frame-complete timestamp and the preserve decision --------------------------------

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
    const uint32_t forced = panelWord(state, kPanelPreserveWord);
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

} // extern "C"
