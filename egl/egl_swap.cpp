// Swap and timestamps: eglSwapBuffers and the operations around it, the
// preserve-on-swap decision and the GPU timestamp lists.
//
// Built: the timestamp lists (add, free, copy, wait). Not built yet: the
// driver functions are stubs that make their opening (the calling thread's
// state) and return their failure values, recording nothing;
// eglTimestampWait returns 0.
#include "egl_swap.h"

#include <type_traits>

#include "egl_state.h"

namespace {

// The OpenGL ES device a thread state may wait on: null without a global
// state, without device 1, or while another API is bound.
vrl_device_t *esDevice(const EGLThreadState *thread) {
    if (!thread || !thread->owner || thread->bound_api != EGL_OPENGL_ES_API)
        return nullptr;
    return thread->owner->device1;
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

// Not built yet: records nothing and reports success, so that make-current
// can be built before swap.
int eglTimestampCreate(EGLContextRecord *context, EGLDisplayRecord *display, EGLSurfaceRecord *surface) { return 1; }

// Not built yet.
int isRotatedPreserve(EGLint old_width, EGLint old_height, EGLint old_hint, EGLint new_width, EGLint new_height,
                      EGLint new_hint) {
    return 0;
}

// Not built yet.
void update_preserve_swap_flag(EGLContextRecord *context, EGLSurfaceRecord *surface, EGLDisplayRecord *display,
                               EGLGlobalState *state) {}

} // extern "C"
