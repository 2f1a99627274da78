// Displays and object handles: the display record and list, the handle
// scheme, the lookups that turn a handle into a locked record, the display
// entry points and the release of all objects.
//
// Divisions (the file-local helpers of each come first, then the
// functions of the library): the display list
// (creation, lookup, the active display); the surface and context lists;
// enumerations; initialisation and termination; the release of all objects;
// the driver functions.
//
// A display record, once made, is freed only by the release of all objects
// or eglRemoveDisplay: lookups hand it out unlocked. Its surface and context
// records are found through an index beside each list, so a lookup by handle
// does not walk the list; enumerations walk it, newest first.
#include "egl_display.h"

#include <stdlib.h>

#include <new>

#include "egl_clientapi.h"
#include "egl_config.h"
#include "egl_context.h"
#include "egl_handle_index.h"
#include "egl_image.h"
#include "egl_image_life.h"
#include "egl_profiler.h"
#include "egl_subdriver_ops.h"
#include "egl_surface.h"
#include "egl_swap.h"
#include "egl_sync.h"
#include "ogl_client_api.h"

namespace {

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
        return static_cast<EGLDisplayRecord *>(egliHandleIndexFind(&g_display_index, handle));
    for (EGLDisplayRecord *display = state->display_list; display; display = display->next)
        if (handleOf(display->handle) == handle)
            return display;
    return nullptr;
}

void freeDisplayMutex(EGLMutexRef *ref) {
    if (!ref)
        return;
    egliDeInitMutex(ref);
    (void)eglDestroyRef(&ref->ref);
    ref->~EGLMutexRef();
    os_free(ref);
}

void freeDisplayRecord(EGLDisplayRecord *display) {
    egliHandleIndexFree(&display->surface_index);
    egliHandleIndexFree(&display->context_index);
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

    EGLMutexRef *mutex = egliNewMutexRef();
    if (!mutex) {
        freeDisplayRecord(display);
        egliReleaseMutex(list_lock);
        EGLI_SET_ERROR(EGL_BAD_ALLOC);
        return EGL_NO_DISPLAY;
    }
    display->mutex = mutex;
    state->display_list = display;
    egliHandleIndexInsert(&g_display_index, handle, display);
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

EGLDisplayRecord *egliOpenDisplay(EGLDisplay dpy, EGLGlobalState *state, const char *function, int line) {
    EGLDisplayRecord *display = eglMapDisplay(dpy, state);
    if (!display) {
        eglSetErrorInternal(EGL_BAD_DISPLAY, 0, function, line);
        return nullptr;
    }
    if (!display->initialised.load(std::memory_order_acquire)) {
        eglSetErrorInternal(EGL_NOT_INITIALIZED, 0, function, line);
        return nullptr;
    }
    return display;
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

void egliForkResetDisplays(void) { g_display_index = EGLiHandleIndex{}; }

} // extern "C"

namespace {

// ---- the surface and context lists -------------------------------------------------------

// Called with the list lock held: inserts the record at the head of a
// display's surface or context list and into the list's index under its
// handle, and counts it on the list lock.
template <typename Record>
void linkAtHead(Record **head, EGLiHandleIndex *index, EGLMutexRef *list_lock, Record *record, uint32_t handle) {
    record->prev = nullptr;
    record->next = *head;
    if (record->next)
        record->next->prev = record;
    *head = record;
    egliHandleIndexInsert(index, handle, record);
    eglAddRef(&list_lock->ref);
}

// Called with the list lock held: unlinks the record from its list and the
// list's index and drops one from the list lock's count; true when that
// count reached 0 with the lock destroy pending.
template <typename Record>
bool unlinkRecord(Record **head, EGLiHandleIndex *index, EGLMutexRef *list_lock, Record *record, uint32_t handle) {
    if (record->prev)
        record->prev->next = record->next;
    else if (*head == record)
        *head = record->next;
    if (record->next)
        record->next->prev = record->prev;
    record->prev = nullptr;
    record->next = nullptr;
    egliHandleIndexRemove(index, handle, record, *head == nullptr);
    return eglReleaseRef(&list_lock->ref);
}

// What a lookup asks of a list: the display whose list it is and the handle.
struct ListQuery {
    EGLDisplayRecord *display;
    uint32_t handle;
};

void *noSuccessor(void *) { return nullptr; }

void *surfaceFromIndex(void *owner) {
    auto *query = static_cast<ListQuery *>(owner);
    return egliHandleIndexFind(&query->display->surface_index, query->handle);
}
void *surfaceHead(void *owner) { return static_cast<ListQuery *>(owner)->display->surface_list; }
void *surfaceNext(void *record) { return static_cast<EGLSurfaceRecord *>(record)->next; }
bool surfaceMatches(void *record, uintptr_t handle) {
    return static_cast<EGLSurfaceRecord *>(record)->handle == handle;
}
EGLMutexRef *surfaceLock(void *record) { return static_cast<EGLSurfaceRecord *>(record)->lock; }

void *contextFromIndex(void *owner) {
    auto *query = static_cast<ListQuery *>(owner);
    return egliHandleIndexFind(&query->display->context_index, query->handle);
}
void *contextHead(void *owner) { return static_cast<ListQuery *>(owner)->display->context_list; }
void *contextNext(void *record) { return static_cast<EGLContextRecord *>(record)->next; }
bool contextMatches(void *record, uintptr_t handle) { return static_cast<EGLContextRecord *>(record)->id == handle; }
EGLMutexRef *contextLock(void *record) { return static_cast<EGLContextRecord *>(record)->lock; }

// The index finds the one candidate; the list is walked only while the
// index is incomplete.
const EGLiListOps kSurfaceIndexOps = {surfaceFromIndex, noSuccessor, surfaceMatches, surfaceLock};
const EGLiListOps kSurfaceListOps = {surfaceHead, surfaceNext, surfaceMatches, surfaceLock};
const EGLiListOps kContextIndexOps = {contextFromIndex, noSuccessor, contextMatches, contextLock};
const EGLiListOps kContextListOps = {contextHead, contextNext, contextMatches, contextLock};

void *lookupLocked(EGLMutexRef *list_lock, const EGLiHandleIndex *index, const EGLiListOps *indexed,
                   const EGLiListOps *walked, ListQuery *query) {
    if (!list_lock || !query->handle)
        return nullptr;
    // One hold of the list lock for the choice of the ops and the lookup.
    egliGetMutex(list_lock);
    return egliLookupHeld(list_lock, index->incomplete ? walked : indexed, query, query->handle);
}

// Finds a surface without its lock; called with the surface-list lock held.
EGLSurfaceRecord *findSurfaceLocked(EGLDisplayRecord *display, uint32_t handle) {
    if (!display->surface_index.incomplete)
        return static_cast<EGLSurfaceRecord *>(egliHandleIndexFind(&display->surface_index, handle));
    for (EGLSurfaceRecord *surface = display->surface_list; surface; surface = surface->next)
        if (surface->handle == handle)
            return surface;
    return nullptr;
}

// ---- enumerations ---------------------------------------------------------------------------

// The end of every enumeration: under the list's lock, counts the records
// from *head (out null), or copies their handles, newest first, while fewer
// than capacity were copied; then writes the number to *count.
// A record for which `listed` (when given) is false is passed over.
template <typename Record>
EGLBoolean enumerate(EGLMutexRef *list_lock, Record *const *head, void *(*handle)(Record *), void **out,
                     EGLint capacity, EGLint *count, bool (*listed)(const Record *) = nullptr) {
    EGLint n = 0;
    egliGetMutex(list_lock);
    for (Record *record = *head; record && (!out || n < capacity); record = record->next) {
        if (listed && !listed(record))
            continue;
        if (out)
            out[n] = handle(record);
        ++n;
    }
    egliReleaseMutex(list_lock);
    *count = n;
    return EGL_TRUE;
}

// An enumeration of a display's surface or context list: none while the
// display has no lock for that list.
template <typename Record>
EGLBoolean enumerateDisplayList(EGLMutexRef *list_lock, Record *const *head, void *(*handle)(Record *), void **out,
                                EGLint capacity, EGLint *count) {
    if (!list_lock) {
        *count = 0;
        return EGL_TRUE;
    }
    return enumerate(list_lock, head, handle, out, capacity, count);
}

void *displayValue(EGLDisplayRecord *display) { return static_cast<void *>(display->handle); }
void *surfaceValue(EGLSurfaceRecord *surface) { return reinterpret_cast<void *>(uintptr_t{surface->handle}); }
void *contextValue(EGLContextRecord *context) { return reinterpret_cast<void *>(uintptr_t{context->id}); }
void *imageValue(EGLImageRecord *image) { return static_cast<void *>(image->handle); }

// The display of an enumeration: recognised and initialised, with a count
// pointer. Records the error of the first rule broken; null then.
EGLDisplayRecord *enumerationDisplay(EGLGlobalState *state, EGLDisplay dpy, const EGLint *count) {
    EGLDisplayRecord *display = egliOpenDisplay(dpy, state, __func__, __LINE__);
    if (!display)
        return nullptr;
    if (!count) {
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
        return nullptr;
    }
    return display;
}

// ---- initialisation and termination ----------------------------------------------------------

// The display's part of eglInitialize, with its mutex held: the list locks,
// and on the first initialisation the sub-driver, its Initialize slot, the
// configs and the extension string. False: the display stays uninitialised.
bool initialiseLocked(EGLGlobalState *state, EGLDisplayRecord *display) {
    if (!eglInitializeDisplay(display))
        return false;
    if (display->subdriver_ready)
        return true; // a terminated display keeps its sub-driver and configs
    uint32_t word30 = state->panel_settings ? state->panel_settings[30] : 0;
    if (!eglSubDriverMap(display))
        return false;
    EGLSubDriverBlock *block = &display->block;
    if (!block->Initialize(block, display->native_display, word30 != 0 ? 1 : 0, (word30 & 0x20u) ? 1 : 0)) {
        // The next eglInitialize maps the sub-driver afresh: the library is
        // let go now rather than mapped a second time over this mapping.
        (void)eglSubDriverUnmap(display);
        return false;
    }
    egliConfigsInit(state, block);
    (void)eglGetExtensionsString(display);
    display->subdriver_ready = 1;
    return true;
}

// Whether another destruction set this image aside (its lock record is
// marked destroy pending; images use nothing else of it): it is that
// destruction's to finish.
bool isSetAside(const EGLImageRecord *image) {
    return image->lock && image->lock->ref.destroy_pending.load(std::memory_order_acquire) != 0;
}

// The display's images: destroyed when nothing holds them any more, marked
// destroy pending otherwise. A destruction reached under the image-list lock
// unlinks its record at once and sets the rest aside (egliDestroyImage): the
// wait for the image's last GPU use, the release of a GL image's source
// context under that context's locks (which come before the image-list
// lock) and the frees run once the list lock is let go, with no EGL lock
// held.
void terminateImages(EGLGlobalState *state, EGLDisplay dpy) {
    EGLMutexRef *list_lock = state->image_list_lock.load(std::memory_order_acquire);
    if (!list_lock)
        return;
    egliGetMutex(list_lock);
    for (EGLImageRecord *image = state->image_list, *next = nullptr; image; image = next) {
        next = image->next;
        // An image still being created is its creator's: the creation finds
        // the display terminated when it ends.
        if (!egliImageIsListed(image))
            continue;
        egliGetMutex(image->lock);
        // Whether it belongs to this display is asked first: an image of
        // another display is never marked.
        if (image->display == dpy && image->ref_count && !isSetAside(image) && eglDestroyRef(image->ref_count)) {
            (void)egliDestroyImage(state, image, "koeglDrvAPI_eglTerminate");
            continue;
        }
        egliReleaseMutex(image->lock);
    }
    egliReleaseMutex(list_lock);
}

// The display's surfaces: freed when nothing holds them any more, marked
// destroy pending otherwise. A surface nobody holds is taken off the list
// (with its client surface and texture binding) under the list locks; the
// wait for the GPU work that last used it, and the frees after it, come once
// the list locks are released, so no other thread of the display waits
// behind the GPU.
void terminateSurfaces(EGLGlobalState *state, EGLDisplayRecord *display) {
    egliGetMutex(egliGetDisplayContextListLock(display));
    egliGetMutex(egliGetDisplaySurfaceListLock(display));
    // The unlinked records are this thread's alone: their `next` links
    // chain them until they are freed.
    EGLSurfaceRecord *dying = nullptr;
    for (EGLSurfaceRecord *surface = display->surface_list, *next = nullptr; surface; surface = next) {
        next = surface->next;
        EGLMutexRef *lock = surface->lock;
        egliGetMutex(lock);
        if (lock)
            eglAddRef(&lock->ref);
        if (eglDestroyRef(&surface->ref)) {
            egliUnlinkSurface(surface, state);
            surface->next = dying;
            dying = surface;
            if (lock)
                (void)eglDestroyRef(&lock->ref);
        }
        (void)eglReleaseMutexRef(lock);
    }
    eglReleaseMutexes(nullptr, nullptr, nullptr, display, nullptr, nullptr, nullptr);
    while (dying) {
        EGLSurfaceRecord *next = dying->next;
        dying->next = nullptr;
        egliFinishSurfaceFree(dying, state);
        dying = next;
    }
}

// Asks for what the walks of eglTerminate and of the release of all objects
// read of the contexts after `context`, a few at a time ahead of it: with
// thousands of contexts their records are out of the caches, and each
// record, its lock record, that record's mutex and the GL context would
// otherwise be a wait of its own.
// Each stage reads only what an earlier call asked for; every record read
// is listed and still in use (a walk frees only the context it is at).
void prefetchContexts(const EGLContextRecord *context) {
    const EGLContextRecord *next = context->next;
    if (!next)
        return;
    if (next->lock)
        __builtin_prefetch(next->lock->mutex);
    __builtin_prefetch(next->gl_context);
    const EGLContextRecord *second = next->next;
    if (!second)
        return;
    __builtin_prefetch(second->lock);
    if (second->next)
        __builtin_prefetch(second->next);
}

// The display's contexts, once its application blob-cache functions are
// forgotten. The pair is written only under the display's two list locks,
// which make-current holds while it hands the pair to a GL context, so a
// context never gets one function of the pair without the other.
void terminateContexts(EGLDisplayRecord *display) {
    EGLSubDriverBlock *block = &display->block;
    egliGetMutex(egliGetDisplayContextListLock(display));
    egliGetMutex(egliGetDisplaySurfaceListLock(display));
    display->app_blob_set = nullptr;
    display->app_blob_get = nullptr;
    for (EGLContextRecord *context = display->context_list, *next = nullptr; context; context = next) {
        next = context->next;
        prefetchContexts(context);
        EGLMutexRef *lock = context->lock;
        egliGetMutex(lock);
        if (lock)
            eglAddRef(&lock->ref);
        if (eglDestroyRef(&context->ref)) {
            if (block->DestroyContext)
                (void)block->DestroyContext(block, context->subdriver_context);
            // The reference eglContextReleaseRef drops again before it
            // frees the record.
            eglAddRef(&context->ref);
            (void)eglContextReleaseRef(context, 0);
        }
        (void)eglReleaseMutexRef(lock);
    }
    eglReleaseMutexes(nullptr, nullptr, nullptr, display, nullptr, nullptr, nullptr);
}

// ---- the release of all objects ---------------------------------------------------------------

// A share group's contexts share one lock record: it goes with the last of
// them in the list (share contexts are always of the same display). Nothing
// else uses the records any more, so each record's reference count serves as
// the count of the contexts that still name it, and its destroy-pending word
// marks it counted: one walk counts, the next frees, each record with its
// last context.
constexpr uint8_t kCountedByRelease = 2; // beside 0 and 1, the flag's values

void releaseContexts(EGLGlobalState *state, EGLDisplayRecord *display, int keep_devices) {
    for (EGLContextRecord *context = display->context_list; context; context = context->next) {
        EGLRefCount *ref = context->lock ? &context->lock->ref : nullptr;
        if (!ref)
            continue;
        if (ref->destroy_pending.exchange(kCountedByRelease, std::memory_order_relaxed) != kCountedByRelease)
            ref->count.store(1, std::memory_order_relaxed);
        else
            ref->count.fetch_add(1, std::memory_order_relaxed);
    }
    for (EGLContextRecord *context = display->context_list, *next = nullptr; context; context = next) {
        next = context->next;
        prefetchContexts(context);
        eglDestroyClientApiContext(context, state, keep_devices);
        EGLMutexRef *lock = context->lock;
        if (lock && lock->ref.count.fetch_sub(1, std::memory_order_relaxed) == 1)
            eglFreeMutex(lock);
        os_free(context);
    }
    display->context_list = nullptr;
    egliHandleIndexFree(&display->context_index);
}

void releaseSurfaces(EGLGlobalState *state, EGLDisplayRecord *display) {
    EGLSubDriverBlock *block = &display->block;
    for (EGLSurfaceRecord *surface = display->surface_list, *next = nullptr; surface; surface = next) {
        next = surface->next;
        if (surface->lock)
            eglFreeMutex(surface->lock);
        // A pbuffer bound as a texture leaves the process-wide list of
        // bindings: the record is about to go (the context of the binding
        // is gone already, and its texture with it).
        if (surface->kind == EGLI_SURFACE_KIND_PBUFFER)
            egliSetSurfaceTexture(surface, nullptr, 0);
        // The GPU may still be using the surface's memory: it is freed only
        // once the work that last used it has retired.
        egliWaitSurfaceLastUse(surface, state);
        (void)vrl_syncobj_destroy(surface->back_buffer_sync);
        surface->back_buffer_sync = nullptr;
        if (surface->kind == EGLI_SURFACE_KIND_WINDOW || surface->kind == EGLI_SURFACE_KIND_PIXMAP) {
            if (block->DestroySurface)
                (void)block->DestroySurface(block, surface->subdriver_surface);
        } else {
            for (int i = 0; i < 2; ++i)
                if (surface->color_buffers[i].gpuaddr)
                    (void)vrl_memory_free_pure(&surface->color_buffers[i]);
        }
        eglGetMultisampleSurface(surface, state, 1);
        if (surface->multisample_buffer.gpuaddr) {
            (void)vrl_memory_free_pure(&surface->multisample_buffer);
            surface->multisample_buffer = vrl_memdesc_t{};
        }
        if (surface->client_surface) {
            // The ES 1.x library forwards to the ES 2/3 library, and the ES 2
            // and ES 3 tables are that one library's functions: the client
            // surface is destroyed once, through the first table loaded.
            OGLClientAPIFunctions *tables[] = {state->es1_table, state->es2_table, state->es3_table};
            for (OGLClientAPIFunctions *table : tables) {
                if (table) {
                    table->oglDestroyClientSurface(nullptr, surface->client_surface);
                    break;
                }
            }
            surface->client_surface = nullptr;
        }
        os_free(surface);
    }
    display->surface_list = nullptr;
    egliHandleIndexFree(&display->surface_index);
}

// The largest pbuffer dimension of each renderable-type mask from 1 to 71.
struct DimensionTable {
    int16_t by_mask[71];
    constexpr DimensionTable() : by_mask() {
        for (int mask = 1; mask <= 7; ++mask)
            by_mask[mask - 1] = 4096;
        by_mask[64 - 1] = 4096;
        for (int mask = 69; mask <= 71; ++mask)
            by_mask[mask - 1] = 4096;
    }
};
constexpr DimensionTable kMaxDimensions;

} // namespace

extern "C" {

ORVANE_EXPORT int eglInitializeDisplay(EGLDisplayRecord *display) {
    if (!display)
        return 0;
    // A lock that is still there loses its destroy-pending mark; new locks
    // are published only once both exist, so a failure leaves no lock
    // behind that another thread could already be using.
    EGLMutexRef *surface_lock = display->surface_list_lock.load(std::memory_order_acquire);
    EGLMutexRef *context_lock = display->context_list_lock.load(std::memory_order_acquire);
    if (surface_lock)
        surface_lock->ref.destroy_pending.store(0, std::memory_order_release);
    if (context_lock)
        context_lock->ref.destroy_pending.store(0, std::memory_order_release);
    EGLMutexRef *new_surface_lock = surface_lock ? nullptr : egliNewMutexRef();
    if (!surface_lock && !new_surface_lock)
        return 0;
    EGLMutexRef *new_context_lock = context_lock ? nullptr : egliNewMutexRef();
    if (!context_lock && !new_context_lock) {
        eglFreeMutex(new_surface_lock);
        return 0;
    }
    if (new_surface_lock)
        display->surface_list_lock.store(new_surface_lock, std::memory_order_release);
    if (new_context_lock)
        display->context_list_lock.store(new_context_lock, std::memory_order_release);
    return 1;
}

ORVANE_EXPORT EGLSurfaceRecord *eglMapSurface(EGLDisplayRecord *display, EGLSurface surface) {
    if (!display)
        return nullptr;
    ListQuery query = {display, handleOf(surface)};
    return static_cast<EGLSurfaceRecord *>(lookupLocked(egliGetDisplaySurfaceListLock(display), &display->surface_index,
                                                        &kSurfaceIndexOps, &kSurfaceListOps, &query));
}

ORVANE_EXPORT EGLContextRecord *eglMapContext(EGLDisplayRecord *display, EGLContext context) {
    if (!display)
        return nullptr;
    ListQuery query = {display, handleOf(context)};
    return static_cast<EGLContextRecord *>(lookupLocked(egliGetDisplayContextListLock(display), &display->context_index,
                                                        &kContextIndexOps, &kContextListOps, &query));
}

ORVANE_EXPORT EGLSurfaceRecord *eglMapSurfaces(EGLDisplay dpy, EGLSurface surface) {
    EGLDisplayRecord *display = eglMapDisplay(dpy, egliGetState());
    uint32_t handle = handleOf(surface);
    EGLMutexRef *list_lock = egliGetDisplaySurfaceListLock(display);
    if (!list_lock || !handle)
        return nullptr;
    // The list lock only for the search; the record comes back unlocked.
    egliGetMutex(list_lock);
    EGLSurfaceRecord *record = findSurfaceLocked(display, handle);
    egliReleaseMutex(list_lock);
    return record;
}

ORVANE_EXPORT void eglDisplayAddSurface(EGLDisplayRecord *display, EGLSurfaceRecord *surface) {
    EGLMutexRef *list_lock = egliGetDisplaySurfaceListLock(display);
    if (!list_lock || !surface)
        return;
    surface->display = display;
    surface->handle = ++display->surface_counter;
    linkAtHead(&display->surface_list, &display->surface_index, list_lock, surface, surface->handle);
}

ORVANE_EXPORT void eglDisplayAddContext(EGLDisplayRecord *display, EGLContextRecord *context) {
    EGLMutexRef *list_lock = egliGetDisplayContextListLock(display);
    if (!list_lock || !context)
        return;
    context->display = display;
    context->id = ++display->context_counter;
    linkAtHead(&display->context_list, &display->context_index, list_lock, context, context->id);
}

ORVANE_EXPORT int eglDisplayRemoveContext(EGLDisplayRecord *display, EGLContextRecord *context) {
    EGLMutexRef *list_lock = egliGetDisplayContextListLock(display);
    if (!list_lock || !context)
        return 0;
    return unlinkRecord(&display->context_list, &display->context_index, list_lock, context, context->id) ? 1 : 0;
}

void egliDisplayRemoveSurface(EGLDisplayRecord *display, EGLSurfaceRecord *surface) {
    EGLMutexRef *list_lock = egliGetDisplaySurfaceListLock(display);
    if (!list_lock || !surface)
        return;
    (void)unlinkRecord(&display->surface_list, &display->surface_index, list_lock, surface, surface->handle);
}

ORVANE_EXPORT EGLint eglGetMaxDisplayDimension(const EGLConfigDescriptor *config) {
    if (!config)
        return 0;
    EGLint mask = config->words[EGL_CFG_RENDERABLE_TYPE];
    if (mask < 1 || mask > 71)
        return 0;
    return kMaxDimensions.by_mask[mask - 1];
}

ORVANE_EXPORT void eglRemoveDisplay(EGLDisplayRecord *display, EGLGlobalState *state) {
    if (!state || !display)
        return;
    // The sub-driver hears of it first, before the display-list lock is
    // taken: its slot may call back into EGL (the thread-list lock comes
    // before the display-list lock). A display whose sub-driver was never
    // mapped has no slot to call.
    EGLSubDriverBlock *block = &display->block;
    if (block->TerminateDisplay)
        (void)block->TerminateDisplay(block);
    EGLMutexRef *list_lock = state->display_list_lock.load(std::memory_order_acquire);
    egliGetMutex(list_lock);
    for (EGLDisplayRecord **link = &state->display_list; *link; link = &(*link)->next) {
        if (*link == display) {
            *link = display->next;
            break;
        }
    }
    egliHandleIndexRemove(&g_display_index, handleOf(display->handle), display, state->display_list == nullptr);
    egliReleaseMutex(list_lock);
    // What the record owned goes with it.
    (void)eglSubDriverUnmap(display);
    freeDisplayMutex(display->mutex);
    eglFreeMutex(display->surface_list_lock.load(std::memory_order_acquire));
    eglFreeMutex(display->context_list_lock.load(std::memory_order_acquire));
    freeDisplayRecord(display);
}

ORVANE_EXPORT void eglReleaseAll(int keep_devices) {
    EGLGlobalState *state = egliGetState();
    if (!state)
        return;
    // Syncs first: they hold their contexts by record.
    egliReleaseAllSyncs(state);
    // The list is taken out whole; what follows takes no lock while it
    // frees.
    EGLMutexRef *list_lock = state->display_list_lock.load(std::memory_order_acquire);
    egliGetMutex(list_lock);
    EGLDisplayRecord *displays = state->display_list;
    state->display_list = nullptr;
    egliHandleIndexFree(&g_display_index);
    egliReleaseMutex(list_lock);
    for (EGLDisplayRecord *display = displays, *next = nullptr; display; display = next) {
        next = display->next;
        releaseContexts(state, display, keep_devices);
        releaseSurfaces(state, display);
        eglFreeMutex(display->context_list_lock.load(std::memory_order_relaxed));
        eglFreeMutex(display->surface_list_lock.load(std::memory_order_relaxed));
        (void)eglSubDriverUnmap(display);
        freeDisplayMutex(display->mutex);
        freeDisplayRecord(display);
    }
    egliFreeAllThreads(state);
    eglDeInitState(state, 1, keep_devices);
}

// ---- the driver functions ---------------------------------------------------------------------

EGLDisplay koeglDrvAPI_eglGetDisplay(EGLNativeDisplayType display_id) {
    EGLGlobalState *state = EGLI_ENTER_STATE("(displayID: %p)", static_cast<void *>(display_id));
    if (!state)
        return EGL_NO_DISPLAY;
    // Any native display value is accepted; nothing is opened.
    return eglCreateDisplay(display_id, state);
}

EGLBoolean koeglDrvAPI_eglInitialize(EGLDisplay dpy, EGLint *major, EGLint *minor) {
    if (!egliInitState()) {
        EGLI_SET_ERROR(EGL_NOT_INITIALIZED);
        return EGL_FALSE;
    }
    EGLGlobalState *state = EGLI_ENTER_STATE("(dpy: %ld, major: %p, minor: %p)", egliLogHandle(dpy),
                                             static_cast<void *>(major), static_cast<void *>(minor));
    if (!state)
        return EGL_FALSE;
    // The start-up above ran before this thread had a record, so another
    // thread's teardown may have run since. Now the record holds the state
    // up; if it was torn down meanwhile, it is started up again.
    if (!state->initialised.load(std::memory_order_acquire) && !egliInitState()) {
        EGLI_SET_ERROR(EGL_NOT_INITIALIZED);
        return EGL_FALSE;
    }
    EGLDisplayRecord *display = eglMapDisplay(dpy, state);
    if (!display) {
        EGLI_SET_ERROR(EGL_BAD_DISPLAY);
        return EGL_FALSE;
    }
    // Written even when the initialisation fails below.
    if (major)
        *major = EGLI_VERSION_MAJOR;
    if (minor)
        *minor = EGLI_VERSION_MINOR;
    egliGetMutex(display->mutex);
    if (!display->initialised.load(std::memory_order_acquire)) {
        if (!initialiseLocked(state, display)) {
            // Nothing of the global state is undone: the client-API tables
            // stay (contexts of other displays, and of terminated ones, still
            // use them), and this call took no count of the thread list.
            egliReleaseMutex(display->mutex);
            EGLI_SET_ERROR(EGL_NOT_INITIALIZED);
            return EGL_FALSE;
        }
        display->initialised.store(1, std::memory_order_release);
        koeglToolsDriverInit(dpy);
        if (os_log("EGL API Trace Start (eglInitialize)"))
            egliSelectTraceTable();
    }
    egliReleaseMutex(display->mutex);
    return EGL_TRUE;
}

EGLBoolean koeglDrvAPI_eglTerminate(EGLDisplay dpy) {
    EGLGlobalState *state = EGLI_ENTER_STATE("(dpy: %ld)", egliLogHandle(dpy));
    if (!state)
        return EGL_FALSE;
    EGLDisplayRecord *display = eglMapDisplay(dpy, state);
    if (!display) {
        EGLI_SET_ERROR(EGL_BAD_DISPLAY);
        return EGL_FALSE;
    }
    if (!display->initialised.load(std::memory_order_acquire)) {
        EGLI_SET_ERROR(EGL_SUCCESS);
        return EGL_TRUE;
    }
    koeglToolsDriverRelease(dpy);
    egliGetMutex(display->mutex);
    display->initialised.store(0, std::memory_order_release);
    egliReleaseMutex(display->mutex);

    terminateImages(state, dpy);
    terminateSurfaces(state, display);
    terminateContexts(display);
    // Tears the global state down when no thread record is left and no
    // display is initialised any more.
    (void)egliCheckTeardown(state);
    return EGL_TRUE;
}

EGLBoolean koeglDrvAPI_eglQueryDisplay(EGLDisplay dpy, EGLint attribute, EGLint *value) {
    EGLGlobalState *state =
        EGLI_ENTER_STATE("(dpy: %ld, attribute: %d, value: 0x%x)", egliLogHandle(dpy), attribute, egliLogWord(value));
    if (!state)
        return EGL_FALSE;
    EGLDisplayRecord *display = eglMapDisplay(dpy, state);
    if (!display) {
        EGLI_SET_ERROR(EGL_BAD_DISPLAY);
        return EGL_FALSE;
    }
    if (!value) {
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    switch (attribute) {
    case EGLI_QUERY_DISPLAY_ZERO:
        *value = 0;
        return EGL_TRUE;
    case EGLI_QUERY_DISPLAY_INITIALISED:
        *value = display->initialised.load(std::memory_order_acquire) ? 1 : 0;
        return EGL_TRUE;
    default:
        EGLI_SET_ERROR(EGL_BAD_ATTRIBUTE);
        return EGL_FALSE;
    }
}

EGLBoolean koeglDrvAPI_eglGetDisplays(EGLDisplay *displays, EGLint max_displays, EGLint *num_displays) {
    EGLGlobalState *state = EGLI_ENTER_STATE("(displays: 0x%x, maxDisplays: %d, numDisplays: 0x%x)",
                                             egliLogWord(displays), max_displays, egliLogWord(num_displays));
    if (!state)
        return EGL_FALSE;
    if (!num_displays) {
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    return enumerate(state->display_list_lock.load(std::memory_order_acquire), &state->display_list, displayValue,
                     reinterpret_cast<void **>(displays), max_displays, num_displays);
}

EGLBoolean koeglDrvAPI_eglGetSurfaces(EGLDisplay dpy, EGLSurface *surfaces, EGLint max_surfaces, EGLint *num_surfaces) {
    EGLGlobalState *state = EGLI_ENTER_STATE("(dpy: %ld, surfaces: 0x%x, maxSurfaces: %d, numSurfaces: 0x%x)",
                                             egliLogHandle(dpy), egliLogWord(surfaces), max_surfaces,
                                             egliLogWord(num_surfaces));
    if (!state)
        return EGL_FALSE;
    EGLDisplayRecord *display = enumerationDisplay(state, dpy, num_surfaces);
    if (!display)
        return EGL_FALSE;
    return enumerateDisplayList(egliGetDisplaySurfaceListLock(display), &display->surface_list, surfaceValue,
                                reinterpret_cast<void **>(surfaces), max_surfaces, num_surfaces);
}

EGLBoolean koeglDrvAPI_eglGetContexts(EGLDisplay dpy, EGLContext *contexts, EGLint max_contexts, EGLint *num_contexts) {
    EGLGlobalState *state = EGLI_ENTER_STATE("(dpy: %ld, contexts: 0x%x, maxContexts: %d, numContexts: 0x%x)",
                                             egliLogHandle(dpy), egliLogWord(contexts), max_contexts,
                                             egliLogWord(num_contexts));
    if (!state)
        return EGL_FALSE;
    EGLDisplayRecord *display = enumerationDisplay(state, dpy, num_contexts);
    if (!display)
        return EGL_FALSE;
    return enumerateDisplayList(egliGetDisplayContextListLock(display), &display->context_list, contextValue,
                                reinterpret_cast<void **>(contexts), max_contexts, num_contexts);
}

EGLBoolean koeglDrvAPI_eglGetImagesKHR(EGLDisplay dpy, EGLImageKHR *images, EGLint max_images, EGLint *num_images) {
    EGLGlobalState *state = EGLI_ENTER_STATE("(dpy: %ld, images: 0x%x, maxImages: %d, numImages: 0x%x)",
                                             egliLogHandle(dpy), egliLogWord(images), max_images,
                                             egliLogWord(num_images));
    if (!state)
        return EGL_FALSE;
    if (!enumerationDisplay(state, dpy, num_images))
        return EGL_FALSE;
    // Every image of the process, whatever display it belongs to, but those
    // another thread is still creating.
    return enumerate(state->image_list_lock.load(std::memory_order_acquire), &state->image_list, imageValue,
                     reinterpret_cast<void **>(images), max_images, num_images, egliImageIsListed);
}

} // extern "C"
