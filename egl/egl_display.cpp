// Displays and object handles: the display record and list, the handle
// scheme, the lookups that turn a handle into a locked record, the display
// entry points and the release of all objects.
//
// Divisions: the handle indexes; the display list (creation, lookup, the
// active display); the surface and context lists; the driver functions.
//
// Still to come here (marked "Not built yet"): initialisation, termination,
// the queries and enumerations, and the release of all objects.
#include "egl_display.h"

#include <stdlib.h>

#include <new>

namespace {

// ---- the handle indexes ------------------------------------------------------
//
// Open addressing with linear probing; a removed slot keeps a tombstone so
// that later probes go on past it. The table grows to keep at most half its
// slots used.

void *const kTombstone = reinterpret_cast<void *>(uintptr_t{1});
constexpr uint32_t kMinCapacity = 16;

uint32_t probeStart(uint32_t handle, uint32_t capacity) {
    return (handle * 2654435761u) & (capacity - 1);
}

void *indexFind(const EGLiHandleIndex *index, uint32_t handle) {
    if (!index->capacity)
        return nullptr;
    uint32_t mask = index->capacity - 1;
    for (uint32_t i = probeStart(handle, index->capacity), n = 0; n < index->capacity; i = (i + 1) & mask, ++n) {
        const EGLiHandleIndexSlot &slot = index->slots[i];
        if (!slot.record)
            return nullptr;
        if (slot.record != kTombstone && slot.handle == handle)
            return slot.record;
    }
    return nullptr;
}

void indexPlace(EGLiHandleIndexSlot *slots, uint32_t capacity, uint32_t handle, void *record) {
    uint32_t mask = capacity - 1;
    uint32_t i = probeStart(handle, capacity);
    while (slots[i].record && slots[i].record != kTombstone)
        i = (i + 1) & mask;
    slots[i].handle = handle;
    slots[i].record = record;
}

void indexFree(EGLiHandleIndex *index) {
    free(index->slots);
    *index = EGLiHandleIndex{};
}

void indexInsert(EGLiHandleIndex *index, uint32_t handle, void *record) {
    if (index->incomplete)
        return;
    if ((index->used + 1) * 2 > index->capacity) {
        uint32_t capacity = kMinCapacity;
        while (capacity < (index->live + 1) * 4)
            capacity *= 2;
        auto *slots = static_cast<EGLiHandleIndexSlot *>(calloc(capacity, sizeof(EGLiHandleIndexSlot)));
        if (!slots) {
            // Lookups walk the list from now on; nothing is lost.
            indexFree(index);
            index->incomplete = true;
            return;
        }
        for (uint32_t i = 0; i < index->capacity; ++i) {
            const EGLiHandleIndexSlot &slot = index->slots[i];
            if (slot.record && slot.record != kTombstone)
                indexPlace(slots, capacity, slot.handle, slot.record);
        }
        free(index->slots);
        index->slots = slots;
        index->capacity = capacity;
        index->used = index->live;
    }
    uint32_t mask = index->capacity - 1;
    uint32_t i = probeStart(handle, index->capacity);
    while (index->slots[i].record && index->slots[i].record != kTombstone)
        i = (i + 1) & mask;
    if (!index->slots[i].record)
        index->used += 1;
    index->slots[i].handle = handle;
    index->slots[i].record = record;
    index->live += 1;
}

[[maybe_unused]] void indexRemove(EGLiHandleIndex *index, uint32_t handle, void *record, bool list_empty) {
    if (list_empty) {
        // An empty list has a complete index again.
        indexFree(index);
        return;
    }
    if (!index->capacity)
        return;
    uint32_t mask = index->capacity - 1;
    for (uint32_t i = probeStart(handle, index->capacity), n = 0; n < index->capacity; i = (i + 1) & mask, ++n) {
        EGLiHandleIndexSlot &slot = index->slots[i];
        if (!slot.record)
            return;
        if (slot.record == record && slot.handle == handle) {
            slot.record = kTombstone;
            index->live -= 1;
            return;
        }
    }
}

// A handle as carried in an EGL value: 0 for a value that is no handle.
uint32_t handleOf(const void *value) {
    uintptr_t v = reinterpret_cast<uintptr_t>(value);
    return v <= UINT32_MAX ? static_cast<uint32_t>(v) : 0;
}

// ---- the display list ------------------------------------------------------------

// The display index, beside g_state.display_list; under the display-list lock.
EGLiHandleIndex g_display_index;

// Called with the display-list lock held.
EGLDisplayRecord *findDisplayLocked(EGLGlobalState *state, uint32_t handle) {
    if (!g_display_index.incomplete)
        return static_cast<EGLDisplayRecord *>(indexFind(&g_display_index, handle));
    for (EGLDisplayRecord *display = state->display_list; display; display = display->next)
        if (handleOf(display->handle) == handle)
            return display;
    return nullptr;
}

[[maybe_unused]] void freeDisplayMutex(EGLMutexRef *ref) {
    if (!ref)
        return;
    egliDeInitMutex(ref);
    (void)eglDestroyRef(&ref->ref);
    ref->~EGLMutexRef();
    os_free(ref);
}

void freeDisplayRecord(EGLDisplayRecord *display) {
    indexFree(&display->surface_index);
    indexFree(&display->context_index);
    display->~EGLDisplayRecord();
    os_free(display);
}

} // namespace

extern "C" {

// ---- the display list ------------------------------------------------------------

ORVANE_EXPORT EGLDisplay eglCreateDisplay(EGLNativeDisplayType native_display, EGLGlobalState *state) {
    if (!state)
        return EGL_NO_DISPLAY;
    // The native display is a 32-bit id. A value beyond it would be cut into
    // another display's id, and 0xFFFFFFFF would get the handle 0, which
    // stands for no display: neither gets a record.
    uintptr_t native = reinterpret_cast<uintptr_t>(native_display);
    if (native >= UINT32_MAX)
        return EGL_NO_DISPLAY;
    uint32_t handle = static_cast<uint32_t>(native) + 1;

    EGLMutexRef *list_lock = state->display_list_lock.load(std::memory_order_acquire);
    if (!list_lock)
        return EGL_NO_DISPLAY;
    egliGetMutex(list_lock);
    if (EGLDisplayRecord *found = findDisplayLocked(state, handle)) {
        egliReleaseMutex(list_lock);
        return found->handle;
    }
    // Errors are recorded only once the display-list lock is released:
    // recording may take the thread-list lock, which comes before it.
    void *memory = os_calloc(1, sizeof(EGLDisplayRecord));
    if (!memory) {
        egliReleaseMutex(list_lock);
        EGLI_SET_ERROR(EGL_BAD_ALLOC);
        return EGL_NO_DISPLAY;
    }
    auto *display = new (memory) EGLDisplayRecord();
    display->handle = reinterpret_cast<EGLDisplay>(static_cast<uintptr_t>(handle));
    display->native_display = native_display;
    display->next = state->display_list;

    void *mutex_memory = os_calloc(1, sizeof(EGLMutexRef));
    EGLMutexRef *mutex = mutex_memory ? new (mutex_memory) EGLMutexRef() : nullptr;
    if (mutex) {
        eglInitRefCount(&mutex->ref);
        if (!egliInitMutex(mutex)) {
            mutex->~EGLMutexRef();
            os_free(mutex);
            mutex = nullptr;
        }
    }
    if (!mutex) {
        freeDisplayRecord(display);
        egliReleaseMutex(list_lock);
        EGLI_SET_ERROR(EGL_BAD_ALLOC);
        return EGL_NO_DISPLAY;
    }
    display->mutex = mutex;
    state->display_list = display;
    indexInsert(&g_display_index, handle, display);
    egliReleaseMutex(list_lock);
    return display->handle;
}

ORVANE_EXPORT EGLDisplayRecord *eglMapDisplay(EGLDisplay dpy, EGLGlobalState *state) {
    uint32_t handle = handleOf(dpy);
    if (!handle || !state)
        return nullptr;
    EGLMutexRef *list_lock = state->display_list_lock.load(std::memory_order_acquire);
    if (!list_lock)
        return nullptr;
    egliGetMutex(list_lock);
    EGLDisplayRecord *display = findDisplayLocked(state, handle);
    egliReleaseMutex(list_lock);
    // After the display-list lock: the thread's record may have to be made.
    if (display)
        eglSetActiveDisplay(display);
    return display;
}

ORVANE_EXPORT EGLDisplayRecord *eglGetActiveDisplay(void) {
    // A thread without a record has no active display; none is made for it.
    EGLThreadRecord *record = eglSeekCurrentThread();
    return record ? record->state.active_display : nullptr;
}

ORVANE_EXPORT void eglSetActiveDisplay(EGLDisplayRecord *display) {
    if (EGLThreadState *thread = eglGetCurrentThreadState())
        thread->active_display = display;
}

bool egliHasInitializedDisplay(EGLDisplayRecord *head) {
    for (EGLDisplayRecord *display = head; display; display = display->next)
        if (display->initialised.load(std::memory_order_acquire))
            return true;
    return false;
}

EGLMutexRef *egliGetDisplaySurfaceListLock(EGLDisplayRecord *display) {
    return display ? display->surface_list_lock.load(std::memory_order_acquire) : nullptr;
}

EGLMutexRef *egliGetDisplayContextListLock(EGLDisplayRecord *display) {
    return display ? display->context_list_lock.load(std::memory_order_acquire) : nullptr;
}

// ---- the driver functions ------------------------------------------------------------

EGLDisplay koeglDrvAPI_eglGetDisplay(EGLNativeDisplayType display_id) {
    EGLGlobalState *state = EGLI_ENTER_STATE("(displayID: %p)", static_cast<void *>(display_id));
    if (!state)
        return EGL_NO_DISPLAY;
    // Any native display value is accepted; nothing is opened.
    return eglCreateDisplay(display_id, state);
}


// Not built yet: the start-up runs, the display part does not.
EGLBoolean koeglDrvAPI_eglInitialize(EGLDisplay dpy, EGLint *major, EGLint *minor) {
    if (!egliInitState()) {
        EGLI_SET_ERROR(EGL_NOT_INITIALIZED);
        return EGL_FALSE;
    }
    return EGL_FALSE;
}

// Not built yet. Once built, its teardown check is egliCheckTeardown.
EGLBoolean koeglDrvAPI_eglTerminate(EGLDisplay dpy) {
    (void)egliGetState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglQueryDisplay(EGLDisplay dpy, EGLint attribute, EGLint *value) {
    (void)egliGetState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglGetDisplays(EGLDisplay *displays, EGLint max_displays, EGLint *num_displays) {
    (void)egliGetState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglGetSurfaces(EGLDisplay dpy, EGLSurface *surfaces, EGLint max_surfaces,
                                      EGLint *num_surfaces) {
    (void)egliGetState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglGetContexts(EGLDisplay dpy, EGLContext *contexts, EGLint max_contexts,
                                      EGLint *num_contexts) {
    (void)egliGetState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglGetImagesKHR(EGLDisplay dpy, EGLImageKHR *images, EGLint max_images,
                                       EGLint *num_images) {
    (void)egliGetState();
    return EGL_FALSE;
}

// Not built yet (internals).
ORVANE_EXPORT int eglInitializeDisplay(EGLDisplayRecord *display) { return 0; }
ORVANE_EXPORT void eglRemoveDisplay(EGLDisplayRecord *display, EGLGlobalState *state) {}
ORVANE_EXPORT EGLSurfaceRecord *eglMapSurface(EGLDisplayRecord *display, EGLSurface surface) { return nullptr; }
ORVANE_EXPORT EGLContextRecord *eglMapContext(EGLDisplayRecord *display, EGLContext context) { return nullptr; }
ORVANE_EXPORT EGLSurfaceRecord *eglMapSurfaces(EGLDisplay dpy, EGLSurface surface) { return nullptr; }
ORVANE_EXPORT void eglDisplayAddSurface(EGLDisplayRecord *display, EGLSurfaceRecord *surface) {}
ORVANE_EXPORT void eglDisplayAddContext(EGLDisplayRecord *display, EGLContextRecord *context) {}
ORVANE_EXPORT int eglDisplayRemoveContext(EGLDisplayRecord *display, EGLContextRecord *context) { return 0; }
ORVANE_EXPORT EGLint eglGetMaxDisplayDimension(const EGLConfigDescriptor *config) { return 0; }
ORVANE_EXPORT void eglReleaseAll(int keep_devices) {}


} // extern "C"
