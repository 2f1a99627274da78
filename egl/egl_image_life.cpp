// Image lifetime, locking and sharing: references and deferred destruction,
// the image callbacks of EGLClientCallbacks, the callbacks carried in image
// records, the non-standard image entry points and pbuffer texture binding.
//
// Divisions: destruction (egliDestroyImage, its queue, eglDestroyImageKHR);
// the image callbacks of EGLClientCallbacks (acquire and release; lock,
// unlock and unlock on a timestamp); the callbacks carried in image records;
// the non-standard entry points (internal acquire and release, the query,
// shared images); pbuffer texture binding.
//
// References. An image's reference count counts acquisitions: the GL
// library's, one per texture or renderbuffer that uses the image, and other
// clients' through eglImageAcquireInternal, which are also counted apart so
// that a client gives back only what it took. Creation leaves the count at
// 0. eglDestroyImageKHR, eglTerminate and a failed creation mark the image
// destroy pending; the record is freed when it is destroy pending and
// nothing holds it: at the marking when the count is 0 already, else at the
// release that brings it to 0. No acquisition is taken at 32767 references,
// so the 16-bit count never wraps round to free an image still held.
//
// What a destruction leaves. It has no failure of its own but a missing
// display, which leaves the record listed (and unreachable) and returns 0.
// Otherwise everything of the image goes: its sub-driver image, the GL
// hardware image and the reference on the source context of a GL source,
// its memory when EGL allocated it, every memory descriptor record whatever
// the flags, its sync object, lock and reference count, and the record. A
// GL source without a source context records EGL_BAD_PARAMETER and is
// freed all the same; a failed creation leaves its record no target, so its
// destruction touches no context and records nothing.
//
// The GPU. The image's sync object signals once the GPU has passed the last
// timestamp at which the GL library used the image (every unlock on a
// timestamp is merged into it while the earlier ones are pending). Every
// destruction waits for it before the sub-driver's DestroyImage (the
// Android sub-driver unmaps the buffer at once), oglFreeHWImage and the
// frees, holding no EGL lock: after the record is unlinked and its own lock
// let go, so that lookups of other threads never wait behind the GPU. A wait
// that fails is logged under the function that destroys the image, and the
// destruction goes on.
//
// Locks (the order is at the top of egl_thread.h). A destruction is entered
// with the image's own lock held: it takes the display-list lock to find
// the image's display, marks the image's lock record (so that no lookup
// hands the image out and no eglTerminate walk takes it), lets its lock go
// and takes the image-list lock to unlink it. The rest runs with no EGL
// lock held. When the caller holds EGL locks besides the image's (the GL
// library gives references back inside calls EGL makes under its locks:
// oglDestroyContext under a display's list locks, oglSetSurfaceTexture under
// a pbuffer's lock), the rest is queued on the calling thread and finished
// by the release of its last EGL lock (egliRunWhenUnlocked): the source
// context of a GL image is released under its own display's context-list
// and surface-list locks and its lock, which are then never taken under
// another display's list locks or under a surface lock.
//
// pbuffer texture binding. eglBindTexImage holds the pbuffer's lock from its
// lookup to its end, the GL calls included. eglReleaseTexImage calls the
// binding context's slots under the texture-binding lock as the freeing of
// a bound pbuffer does: the lock keeps that context (of any display, current
// to any thread) from being freed meanwhile; GL calls into a context current
// on another thread are serialised by the GL library.
#include "egl_image_life.h"

#include "egl_clientapi.h"
#include "egl_config.h"
#include "egl_context.h"
#include "egl_display.h"
#include "egl_image.h"
#include "egl_subdriver_ops.h"
#include "egl_surface.h"
#include "ogl_client_api.h"

namespace {

// glGetIntegerv's name of the texture bound to GL_TEXTURE_2D.
constexpr uint32_t kTextureBinding2D = 0x8069;

// Sub-driver slots are called here through EGLI_SLOT_OR_DEFAULT: the display
// may be one that was never initialised, whose block is empty.

// ---- destruction ------------------------------------------------------------------------

// A GL source: its hardware image goes through the GL library, and the
// image's reference on the source context is dropped (which frees the
// context when it was destroyed and this was its last reference).
void releaseGLSource(EGLGlobalState *state, EGLImageRecord *image) {
    EGLContextRecord *context = image->source_context;
    if (!context || !context->gl_context)
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
    if (!context)
        return;
    EGLMutexRef *context_list = egliGetDisplayContextListLock(context->display);
    EGLMutexRef *surface_list = egliGetDisplaySurfaceListLock(context->display);
    egliGetMutex(context_list);
    egliGetMutex(surface_list);
    if (context->gl_context && image->second_memory) {
        EGLMutexRef *lock = context->lock;
        egliGetMutex(lock);
        if (const OGLClientAPIFunctions *table = eglGetoglFunctions(state, context))
            (void)table->oglFreeHWImage(context->gl_context, image);
        egliReleaseMutex(lock);
    }
    image->source_context = nullptr;
    // A context without its GL context still had its reference counted:
    // it is given back all the same.
    egliReleaseContextReference(context);
    egliReleaseMutex(surface_list);
    egliReleaseMutex(context_list);
}

// The memory follows the flags: EGL frees what it allocated itself (a new
// YUV image's lies in plane 0; a memory descriptor at the same GPU address
// describes the same allocation). The descriptor records are EGL's in every
// case, whatever the flags: a new image whose allocation failed has one
// without memory.
void freeImageMemory(EGLImageRecord *image) {
    vrl_memdesc_t *memory = image->memory;
    vrl_memdesc_t *plane0 = image->plane[0];
    if (image->owns_memory) {
        // Read before the first free, which clears the descriptor.
        const uint64_t whole = memory ? memory->gpuaddr : 0;
        if (memory && memory->gpuaddr)
            (void)vrl_memory_free_pure(memory);
        if (plane0 && plane0->gpuaddr && !(memory && plane0->gpuaddr == whole))
            (void)vrl_memory_free_pure(plane0);
    }
    os_free(image->memory);
    image->memory = nullptr;
    os_free(image->second_memory);
    image->second_memory = nullptr;
    for (vrl_memdesc_t *&plane : image->plane) {
        os_free(plane);
        plane = nullptr;
    }
}

// The end of a destruction, on an unlinked record that nothing can reach
// any more, with no EGL lock held: the GPU wait, then the frees. display is
// the image's display as the destruction found it (null: looked up again).
void finishDestruction(EGLGlobalState *state, EGLImageRecord *image, EGLDisplayRecord *display,
                       const char *function) {
    if (vrl_syncobj_t *sync = image->sync_object) {
        if (vrl_syncobj_wait(sync, VRL_TIMEOUT_NONE) != 0)
            os_alog(2, EGLI_LOG_TAG, 0, __LINE__, function, "failed to wait for %p syncobj", static_cast<void *>(sync));
        (void)vrl_syncobj_destroy(sync);
        image->sync_object = nullptr;
    }
    eglFreeMutex(image->lock);
    image->lock = nullptr;
    if (image->ref_count) {
        image->ref_count->~EGLRefCount();
        os_free(image->ref_count);
        image->ref_count = nullptr;
    }
    if (image->subdriver_image) {
        if (!display)
            display = eglMapDisplay(image->display, state);
        if (display) {
            EGLSubDriverBlock *block = &display->block;
            (void)EGLI_SLOT_OR_DEFAULT(block, DestroyImage)(block, image->subdriver_image);
        }
        image->subdriver_image = nullptr;
    }
    if (egliIsGLImageTarget(image->target))
        releaseGLSource(state, image);
    freeImageMemory(image);
    egliFreeImageRecord(image);
}

// The calling thread's destructions waiting for it to let its EGL locks go,
// oldest first.
struct DeferredImages {
    EGLImageRecord *head;
    EGLImageRecord *tail;
    EGLGlobalState *state;
    bool finishing; // egliFinishDeferredImages is running: it takes what is queued meanwhile
};
thread_local DeferredImages t_deferred __attribute__((tls_model("initial-exec"))) = {};

void deferDestruction(EGLGlobalState *state, EGLImageRecord *image, const char *function) {
    EGLiImageLife *life = egliImageLife(image);
    life->wait_function = function;
    life->next_deferred = nullptr;
    if (t_deferred.tail)
        egliImageLife(t_deferred.tail)->next_deferred = image;
    else
        t_deferred.head = image;
    t_deferred.tail = image;
    t_deferred.state = state;
    egliRunWhenUnlocked();
}

// What one reference's release did.
enum class Released { kHeld, kNoSuchImage, kNotAcquired, kDestroyed, kNoDisplay };

// Drops one reference of the image (with internal, one of its internal
// acquisitions, refused when there is none); the last one of a destroyed
// image destroys it, logging a failed GPU wait under function.
Released releaseReference(EGLGlobalState *state, EGLImageKHR handle, bool internal, const char *function) {
    EGLImageRecord *record = eglMapImage(handle, state);
    if (!record)
        return Released::kNoSuchImage;
    if (internal) {
        EGLiImageLife *life = egliImageLife(record);
        if (life->internal_acquisitions <= 0) {
            egliReleaseMutex(record->lock);
            return Released::kNotAcquired;
        }
        --life->internal_acquisitions;
    }
    if (!eglReleaseRef(record->ref_count)) {
        egliReleaseMutex(record->lock);
        return Released::kHeld;
    }
    return egliDestroyImage(state, record, function) ? Released::kDestroyed : Released::kNoDisplay;
}

} // namespace

extern "C" {

int egliDestroyImage(EGLGlobalState *state, EGLImageRecord *image, const char *function) {
    if (!image)
        return 0;
    EGLMutexRef *lock = image->lock;
    EGLDisplayRecord *display = eglMapDisplay(image->display, state);
    if (!display) {
        egliReleaseMutex(lock);
        return 0;
    }
    // Set aside before the lock goes: a lookup or an eglTerminate walk that
    // waited for this lock then leaves the record to this destruction.
    if (lock)
        (void)eglDestroyRef(&lock->ref);
    // Locks the caller holds besides the image's own: the rest of the
    // destruction waits until the thread has let them go.
    const bool under_locks = egliLockSectionDepth() > ((lock && lock->mutex) ? 1u : 0u);
    egliReleaseMutex(lock);
    eglRemoveImage(state, image);
    if (under_locks)
        deferDestruction(state, image, function);
    else
        finishDestruction(state, image, display, function);
    return 1;
}

void egliFinishDeferredImages(void) {
    if (t_deferred.finishing)
        return;
    t_deferred.finishing = true;
    while (EGLImageRecord *image = t_deferred.head) {
        EGLiImageLife *life = egliImageLife(image);
        t_deferred.head = life->next_deferred;
        if (!t_deferred.head)
            t_deferred.tail = nullptr;
        finishDestruction(t_deferred.state, image, nullptr, life->wait_function);
    }
    t_deferred.finishing = false;
}

ORVANE_EXPORT int egliDoDestroyEGLImage(EGLGlobalState *state, EGLImageRecord *image) {
    return egliDestroyImage(state, image, __func__);
}

EGLBoolean koeglDrvAPI_eglDestroyImageKHR(EGLDisplay dpy, EGLImageKHR image) {
    EGLThreadState *thread = EGLI_ENTER_THREAD("(dpy: %ld, image: %ld)", egliLogHandle(dpy), egliLogHandle(image));
    if (!thread)
        return EGL_FALSE;
    EGLGlobalState *state = thread->owner;
    if (!egliOpenDisplay(dpy, state, __func__, __LINE__))
        return EGL_FALSE;
    EGLImageRecord *record = eglMapImage(image, state);
    if (!record) {
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    if (record->display != dpy) {
        egliReleaseMutex(record->lock);
        EGLI_SET_ERROR(EGL_BAD_MATCH);
        return EGL_FALSE;
    }
    // Held: the release of the last reference destroys it.
    if (!eglDestroyRef(record->ref_count)) {
        egliReleaseMutex(record->lock);
        return EGL_TRUE;
    }
    return egliDestroyImage(state, record, __func__) ? EGL_TRUE : EGL_FALSE;
}

// ---- the image callbacks of EGLClientCallbacks ----------------------------------------------

ORVANE_EXPORT EGLImageRecord *eglImageAcquire(EGLImageKHR image) {
    EGLThreadState *thread = eglGetCurrentThreadState();
    if (!thread || !thread->owner)
        return nullptr;
    EGLImageRecord *record = eglMapImage(image, thread->owner);
    if (!record)
        return nullptr;
    const bool added = egliAddRefChecked(record->ref_count, EGLI_REFCOUNT_LIMIT);
    egliReleaseMutex(record->lock);
    return added ? record : nullptr;
}

ORVANE_EXPORT int eglImageRelease(EGLImageKHR image) {
    EGLThreadState *thread = eglGetCurrentThreadState();
    if (!thread || !thread->owner)
        return 0;
    return releaseReference(thread->owner, image, false, __func__) == Released::kNoDisplay ? 0 : 1;
}

} // extern "C"

namespace {

// Locks and unlocks go to the calling thread's active display, whichever
// display the image belongs to. 0 without one, or without the image.
int callLockSlot(EGLImageKHR image, EGLSubDriverFn_LockImage EGLSubDriverBlock::*slot, int word) {
    EGLDisplayRecord *display = eglGetActiveDisplay();
    EGLGlobalState *state = egliGetState();
    if (!display || !state)
        return 0;
    EGLImageRecord *record = eglMapImage(image, state);
    if (!record)
        return 0;
    EGLSubDriverBlock *block = &display->block;
    const int result = egliSlotOrDefault(block->*slot, word)(block, record->subdriver_image);
    egliReleaseMutex(record->lock);
    return result;
}

// The image's next sync object: one for (context_id, timestamp), merged
// with the image's present one while that has not signalled, so that a
// destruction still waits for every use the GPU has not passed. False when
// either cannot be made; nothing made is kept then.
bool nextSyncObject(vrl_device_t *device, vrl_syncobj_t *present, uint32_t context_id, uint32_t timestamp,
                    vrl_syncobj_t **out) {
    vrl_syncobj_t *fresh = nullptr;
    if (vrl_syncobj_create(&fresh, device, context_id, timestamp) != 0)
        return false;
    if (!present || vrl_syncobj_wait(present, 0) == 0) {
        *out = fresh;
        return true;
    }
    vrl_syncobj_t *merged = nullptr;
    const int result = vrl_syncobj_merge(&merged, fresh, present);
    (void)vrl_syncobj_destroy(fresh);
    if (result != 0)
        return false;
    *out = merged;
    return true;
}

} // namespace

extern "C" {

ORVANE_EXPORT int eglImageLock(EGLImageKHR image) {
    return callLockSlot(image, &EGLSubDriverBlock::LockImage, EGLI_SLOT_WORD_LockImage);
}

ORVANE_EXPORT int eglImageUnlock(EGLImageKHR image) {
    return callLockSlot(image, &EGLSubDriverBlock::UnlockImage, EGLI_SLOT_WORD_UnlockImage);
}

ORVANE_EXPORT int eglImageUnlockOnTimestamp(EGLImageKHR image, uint32_t context_id, uint32_t timestamp) {
    EGLDisplayRecord *display = eglGetActiveDisplay();
    EGLGlobalState *state = egliGetState();
    if (!display || !state || !state->device1)
        return 0;
    EGLImageRecord *record = eglMapImage(image, state);
    if (!record)
        return 0;
    // Made before the present object goes: a failure keeps it, and the
    // image stays locked in the sub-driver.
    vrl_syncobj_t *next = nullptr;
    if (!nextSyncObject(state->device1, record->sync_object, context_id, timestamp, &next)) {
        os_alog(2, EGLI_LOG_TAG, 0, __LINE__, __func__, "failed to create syncobj");
        egliReleaseMutex(record->lock);
        return 0;
    }
    (void)vrl_syncobj_destroy(record->sync_object);
    record->sync_object = next;
    EGLSubDriverBlock *block = &display->block;
    const int result =
        EGLI_SLOT_OR_DEFAULT(block, UnlockImageOnTimestamp)(block, record->subdriver_image, context_id, timestamp);
    egliReleaseMutex(record->lock);
    return result;
}

// ---- the callbacks carried in image records ---------------------------------------------------

ORVANE_EXPORT int egliBindTextureExternal(EGLImageRecord *image) {
    // The record comes from the GL library, which holds a reference on it:
    // it is neither looked up nor locked.
    EGLThreadState *thread = eglGetCurrentThreadState();
    if (!thread || !thread->active_display || !image || thread->bound_api != EGL_OPENGL_ES_API)
        return 0;
    EGLSubDriverBlock *block = &thread->active_display->block;
    return EGLI_SLOT_OR_DEFAULT(block, BindTextureExternal)(block, image->subdriver_image);
}

} // extern "C"

namespace {

// CPU-cache maintenance through the calling thread's active display; 1
// where there is nothing to maintain (no image, or no sub-driver image).
int callCacheSlot(EGLImageKHR image, EGLSubDriverFn_CacheInvalidateImage EGLSubDriverBlock::*slot, int word) {
    EGLThreadState *thread = eglGetCurrentThreadState();
    if (!thread || !thread->active_display)
        return 0;
    if (thread->bound_api != EGL_OPENGL_ES_API && thread->bound_api != EGL_OPENVG_API)
        return 0;
    if (image == EGL_NO_IMAGE_KHR)
        return 1;
    EGLImageRecord *record = eglMapImage(image, thread->owner);
    if (!record)
        return 1;
    int result = 1;
    if (record->subdriver_image) {
        EGLSubDriverBlock *block = &thread->active_display->block;
        result = egliSlotOrDefault(block->*slot, word)(block, record->subdriver_image);
    }
    egliReleaseMutex(record->lock);
    return result;
}

} // namespace

extern "C" {

ORVANE_EXPORT int egliCacheInvalidateImage(EGLImageKHR image) {
    return callCacheSlot(image, &EGLSubDriverBlock::CacheInvalidateImage, EGLI_SLOT_WORD_CacheInvalidateImage);
}

ORVANE_EXPORT int egliCacheFlushImage(EGLImageKHR image) {
    return callCacheSlot(image, &EGLSubDriverBlock::CacheFlushImage, EGLI_SLOT_WORD_CacheFlushImage);
}

// ---- the non-standard entry points ----------------------------------------------------------

// The result is the error; nothing is recorded.
EGLint koeglDrvAPI_eglImageAcquireInternal(EGLDisplay dpy, EGLImageKHR image, EGLImageAcquireInfo *info) {
    EGLGlobalState *state = egliGetState();
    if (!state)
        return EGL_NOT_INITIALIZED;
    EGLDisplayRecord *display = eglMapDisplay(dpy, state);
    EGLI_LOG_ARGS("(dpy: %ld, image: %ld)", egliLogHandle(dpy), egliLogHandle(image));
    if (!display)
        return EGL_BAD_DISPLAY;
    if (!display->initialised.load(std::memory_order_acquire))
        return EGL_NOT_INITIALIZED;
    if (!info)
        return EGL_BAD_PARAMETER;
    EGLImageRecord *record = eglMapImage(image, state);
    if (!record)
        return EGL_BAD_PARAMETER;
    if (record->display != dpy) {
        egliReleaseMutex(record->lock);
        return EGL_BAD_PARAMETER;
    }
    if (!egliAddRefChecked(record->ref_count, EGLI_REFCOUNT_LIMIT)) {
        egliReleaseMutex(record->lock);
        return EGL_BAD_ALLOC;
    }
    ++egliImageLife(record)->internal_acquisitions;
    *info = EGLImageAcquireInfo{};
    info->width = record->width;
    info->height = record->height;
    info->pitch = record->plane_pitch[0];
    info->format_code = record->format_code;
    // A new image in a YUV layout keeps its memory in its planes only: the
    // whole allocation is plane 0's, as the GL library takes it too.
    if (const vrl_memdesc_t *memory = record->memory ? record->memory : record->plane[0])
        info->memory = *memory;
    egliReleaseMutex(record->lock);
    return EGL_SUCCESS;
}

void koeglDrvAPI_eglImageReleaseInternal(EGLDisplay dpy, EGLImageKHR image) {
    EGLGlobalState *state = egliGetState();
    EGLDisplayRecord *display = state ? eglMapDisplay(dpy, state) : nullptr;
    if (!display || !display->initialised.load(std::memory_order_acquire)) {
        os_alog(1, EGLI_LOG_TAG, 0, __LINE__, __func__, "Invalid display: %ld", egliLogHandle(dpy));
        return;
    }
    // A handle that names no image counts as released. A client gives back
    // only what it acquired: never a reference of the GL library's.
    const Released released = releaseReference(state, image, true, __func__);
    if (released == Released::kNotAcquired || released == Released::kNoDisplay)
        os_alog(1, EGLI_LOG_TAG, 0, __LINE__, __func__, "Invalid image: %ld", egliLogHandle(image));
}

EGLBoolean koeglDrvAPI_eglQueryImageVRNX(EGLDisplay dpy, EGLImageKHR image, EGLint attribute,
                                         EGLAttribKHR *value) {
    EGLThreadState *thread = EGLI_ENTER_THREAD("(dpy: %ld, image: %ld, attribute: %d, value: 0x%x)",
                                               egliLogHandle(dpy), egliLogHandle(image), attribute, egliLogWord(value));
    if (!thread)
        return EGL_FALSE;
    EGLGlobalState *state = thread->owner;
    // Any display that exists, initialised or not, the image's or another.
    EGLDisplayRecord *display = eglMapDisplay(dpy, state);
    if (!display) {
        EGLI_SET_ERROR(EGL_BAD_DISPLAY);
        return EGL_FALSE;
    }
    if (!value) {
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    EGLImageRecord *record = eglMapImage(image, state);
    if (!record) {
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    switch (attribute) {
    case EGL_BITMAP_PITCH_KHR:
        *value = record->pitch;
        break;
    case EGL_BITMAP_POINTER_KHR: {
        // The whole host address (the value is pointer-sized); 0 for an
        // image without the descriptor.
        const vrl_memdesc_t *memory = record->yuv_format_index == 0 ? record->memory : record->plane[0];
        *value = memory ? static_cast<EGLAttribKHR>(reinterpret_cast<uintptr_t>(memory->hostptr)) : 0;
        break;
    }
    case EGL_GL_TEXTURE_LEVEL_KHR:
        *value = record->level;
        break;
    case EGL_GL_TEXTURE_ZOFFSET_KHR:
        *value = record->depth_offset;
        break;
    case EGL_IMAGE_FORMAT_VRNX:
        *value = record->format_code;
        break;
    case EGLI_IMAGE_QUERY_CLIENT_BUFFER:
        *value = static_cast<EGLAttribKHR>(reinterpret_cast<uintptr_t>(record->client_buffer));
        break;
    case EGLI_IMAGE_QUERY_TARGET:
        *value = static_cast<EGLAttribKHR>(record->target);
        break;
    default: {
        // The sub-driver answers in 32 bits.
        EGLint answer = 0;
        EGLSubDriverBlock *block = &display->block;
        if (!EGLI_SLOT_OR_DEFAULT(block, QueryImage)(block, record->subdriver_image, attribute, &answer)) {
            egliReleaseMutex(record->lock);
            EGLI_SET_ERROR(EGL_BAD_ATTRIBUTE);
            return EGL_FALSE;
        }
        *value = answer;
        break;
    }
    }
    egliReleaseMutex(record->lock);
    return EGL_TRUE;
}

} // extern "C"

// ---- shared images -------------------------------------------------------------------------

namespace {

// The layout of each format number: bytes per pixel, then sizes and
// offsets in the order red, green, blue, alpha.
struct SharedFormat {
    EGLint number;
    EGLint bytes_per_pixel;
    EGLint size[4];
    EGLint offset[4];
    EGLint color_space;
};

constexpr SharedFormat kSharedFormats[] = {
    {1, 2, {5, 6, 5, 0}, {11, 5, 0, 0}, EGL_GL_COLORSPACE_LINEAR_KHR},
    {2, 4, {8, 8, 8, 0}, {0, 8, 16, 0}, EGL_GL_COLORSPACE_LINEAR_KHR},
    {3, 4, {8, 8, 8, 8}, {0, 8, 16, 24}, EGL_GL_COLORSPACE_LINEAR_KHR},
    {8, 4, {8, 8, 8, 0}, {0, 8, 16, 0}, EGL_GL_COLORSPACE_SRGB_KHR},
    {9, 4, {8, 8, 8, 8}, {0, 8, 16, 24}, EGL_GL_COLORSPACE_SRGB_KHR},
};

const SharedFormat *findSharedFormat(EGLAttrib number) {
    for (const SharedFormat &row : kSharedFormats)
        if (row.number == number)
            return &row;
    return nullptr;
}

// Memory flags of shared images: sharers 4 and 5 take the first.
constexpr uint32_t kSharedFlagsWide = 0x200C1200u;
constexpr uint32_t kSharedFlags = 0x000C1200u;
constexpr EGLint kMaxSharer = 6;
// The attributes that only give a sample count and a format number.
constexpr EGLint kSharedSamples = 1;
constexpr EGLint kSharedFormat = 2;

bool acceptSamples(EGLAttrib v) { return v == 1 || v == 2 || v == 4 || v == 8; }
bool acceptFormat(EGLAttrib v) { return findSharedFormat(v) != nullptr; }
bool acceptWidth(EGLAttrib v) { return v >= 0; }

enum : uint8_t { kFormatSlot, kWidthSlot, kHeightSlot, kSharedSlots };

const EGLiAttribRule kSharedRules[] = {
    {kSharedSamples, EGLI_ATTRIB_NO_SLOT, EGL_BAD_ATTRIBUTE, 0, 0, acceptSamples},
    {kSharedFormat, kFormatSlot, EGL_BAD_ATTRIBUTE, 0, 0, acceptFormat},
    {EGL_WIDTH, kWidthSlot, EGL_BAD_ATTRIBUTE, 0, 0, acceptWidth},
    {EGL_HEIGHT, kHeightSlot, EGL_BAD_ATTRIBUTE, EGLI_ATTRIB_ANY_LOW, EGLI_ATTRIB_ANY_HIGH, nullptr},
    {EGL_VG_COLORSPACE, EGLI_ATTRIB_NO_SLOT, EGL_BAD_ATTRIBUTE, EGL_VG_COLORSPACE_sRGB, EGL_VG_COLORSPACE_LINEAR,
     nullptr},
    {EGL_VG_ALPHA_FORMAT, EGLI_ATTRIB_NO_SLOT, EGL_BAD_ATTRIBUTE, EGLI_ATTRIB_ANY_LOW, EGLI_ATTRIB_ANY_HIGH, nullptr},
};
const EGLiAttribTable kSharedTable = {kSharedRules, sizeof(kSharedRules) / sizeof(kSharedRules[0]),
                                      EGL_BAD_ATTRIBUTE};

// The allocation flags of a share list; false for a sharer out of range.
bool sharedFlags(const EGLint *share_list, uint32_t *flags) {
    *flags = kSharedFlags;
    for (const EGLint *sharer = share_list; sharer && *sharer != EGL_NONE; ++sharer) {
        if (*sharer < 1 || *sharer > kMaxSharer)
            return false;
        if (*sharer == 4 || *sharer == 5)
            *flags = kSharedFlagsWide;
    }
    return true;
}

// A record not linked yet, with its memory.
void freeSharedImage(EGLImageRecord *image) {
    if (image->memory && image->memory->gpuaddr)
        (void)vrl_memory_free_pure(image->memory);
    os_free(image->memory);
    image->memory = nullptr;
    egliFreeImageParts(image);
}

} // namespace

extern "C" {

EGLImageKHR koeglDrvAPI_eglCreateSharedImageHALVORN(EGLDisplay dpy, EGLContext ctx, const EGLint *share_list,
                                                    const EGLint *attrib_list) {
    EGLThreadState *thread =
        EGLI_ENTER_THREAD("(dpy: %ld, ctx: %ld, share_list: 0x%x, attrib_list: 0x%x)", egliLogHandle(dpy),
                          egliLogHandle(ctx), egliLogWord(share_list), egliLogWord(attrib_list));
    if (!thread)
        return EGL_NO_IMAGE_KHR;
    EGLGlobalState *state = thread->owner;
    EGLDisplayRecord *display = egliOpenDisplay(dpy, state, __func__, __LINE__);
    if (!display)
        return EGL_NO_IMAGE_KHR;
    // Held until the record is linked.
    EGLContextRecord *context = eglMapContext(display, ctx);
    if (!context) {
        EGLI_SET_ERROR(EGL_BAD_CONTEXT);
        return EGL_NO_IMAGE_KHR;
    }
    const char *function = __func__;
    auto fail = [context, function](EGLint error, int line) {
        (void)eglReleaseMutexRef(context->lock);
        eglSetErrorInternal(error, 0, function, line);
        return EGL_NO_IMAGE_KHR;
    };
    uint32_t flags = 0;
    if (!sharedFlags(share_list, &flags))
        return fail(EGL_BAD_PARAMETER, __LINE__);
    EGLAttrib values[kSharedSlots] = {1, 0, 0};
    if (egliParseAttribs(attrib_list, &kSharedTable, values).error != EGL_SUCCESS)
        return fail(EGL_BAD_ATTRIBUTE, __LINE__);
    const SharedFormat &format = *findSharedFormat(values[kFormatSlot]);
    const EGLint width = static_cast<EGLint>(values[kWidthSlot]);
    const EGLint height = static_cast<EGLint>(values[kHeightSlot]);

    // The layout in 64 bits, refused before anything is allocated: a row
    // beyond 32 bits, a size beyond them (which 32-bit arithmetic would have
    // wrapped into an allocation far smaller than the image) and the
    // negative size of a negative height.
    const int64_t pitch = egliAlignUp(width, 32) * format.bytes_per_pixel;
    if (height < 0 || pitch > INT32_MAX)
        return fail(EGL_BAD_ALLOC, __LINE__);
    const int64_t size = pitch * egliAlignUp(height, 32);
    if (size > int64_t{UINT32_MAX})
        return fail(EGL_BAD_ALLOC, __LINE__);

    EGLImageRecord *image = nullptr;
    if (!egliNewImageParts(&image))
        return fail(EGL_BAD_ALLOC, __LINE__);
    image->memory = static_cast<vrl_memdesc_t *>(os_calloc(1, sizeof(vrl_memdesc_t)));
    // A size of 0 keeps the empty descriptor.
    if (!image->memory || (size != 0 && vrl_memory_alloc_pure(static_cast<uint32_t>(size), flags, image->memory) != 0)) {
        freeSharedImage(image);
        return fail(EGL_BAD_ALLOC, __LINE__);
    }
    image->owns_memory = 1;
    image->width = width;
    image->height = height;
    image->pitch = static_cast<EGLint>(pitch);
    // What the GL library and eglImageAcquireInternal read of every image.
    image->plane_count = 1;
    image->plane_pitch[0] = image->pitch;
    image->cache_invalidate = egliCacheInvalidateImage;
    image->cache_flush = egliCacheFlushImage;
    image->red_size = format.size[0];
    image->green_size = format.size[1];
    image->blue_size = format.size[2];
    image->alpha_size = format.size[3];
    image->red_offset = format.offset[0];
    image->green_offset = format.offset[1];
    image->blue_offset = format.offset[2];
    image->alpha_offset = format.offset[3];
    image->color_space = format.color_space;
    image->display = dpy;

    const EGLImageKHR handle = egliLinkImage(state, image, true);
    if (!handle) {
        freeSharedImage(image);
        return fail(EGL_BAD_ALLOC, __LINE__);
    }
    (void)eglReleaseMutexRef(context->lock);
    // An eglTerminate of the display meanwhile has walked the list without
    // the record: it does not outlive the display's images.
    bool destroy_now = false;
    if (egliPublishImage(state, image, display, true, &destroy_now))
        return handle;
    if (destroy_now)
        (void)egliDestroyImage(state, image, __func__);
    EGLI_SET_ERROR(EGL_NOT_INITIALIZED);
    return EGL_NO_IMAGE_KHR;
}

} // extern "C"

// ---- pbuffer texture binding ------------------------------------------------------------------

namespace {

bool isPbuffer(const EGLSurfaceRecord *surface) {
    return surface->kind == EGLI_SURFACE_KIND_PBUFFER || surface->kind == EGLI_SURFACE_KIND_CLIENT_PBUFFER;
}

// The pixel kind oglSetSurfaceTexture takes for a config's channel sizes;
// 0 for a layout it has none for.
EGLint pixelKind(const EGLConfigDescriptor &config) {
    const EGLint r = config.words[EGL_CFG_RED_SIZE];
    const EGLint g = config.words[EGL_CFG_GREEN_SIZE];
    const EGLint b = config.words[EGL_CFG_BLUE_SIZE];
    const EGLint a = config.words[EGL_CFG_ALPHA_SIZE];
    if (r == 4 && g == 4 && b == 4 && a == 4)
        return 1;
    if (r == 5 && g == 5 && b == 5 && a == 1)
        return 2;
    if (r == 5 && g == 6 && b == 5 && a == 0)
        return 3;
    if (r == 8 && g == 8 && b == 8)
        return 4;
    return 0;
}

// The pbuffer's binding, read under the texture-binding lock.
EGLContextRecord *textureContextOf(const EGLSurfaceRecord *surface) {
    egliLockTextureBindings();
    EGLContextRecord *context = surface->texture_context;
    egliUnlockTextureBindings();
    return context;
}

} // namespace

extern "C" {

EGLBoolean koeglDrvAPI_eglBindTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer) {
    EGLThreadState *thread = EGLI_ENTER_THREAD("(dpy: %ld, surface: %ld, buffer: %d)", egliLogHandle(dpy),
                                               egliLogHandle(surface), buffer);
    if (!thread)
        return EGL_FALSE;
    EGLGlobalState *state = thread->owner;
    EGLDisplayRecord *display = egliOpenDisplay(dpy, state, __func__, __LINE__);
    if (!display)
        return EGL_FALSE;
    EGLContextRecord *context = egliCurrentESContext(thread);
    if (!context) {
        EGLI_SET_ERROR(EGL_BAD_ACCESS);
        return EGL_FALSE;
    }
    EGLSurfaceRecord *record = eglMapSurface(display, surface);
    if (!record) {
        EGLI_SET_ERROR(EGL_BAD_SURFACE);
        return EGL_FALSE;
    }
    // From here the pbuffer's lock is held, the GL calls included.
    const char *function = __func__;
    auto finish = [record, function](EGLint error, int line) -> EGLBoolean {
        (void)eglReleaseMutexRef(record->lock);
        if (error == EGL_SUCCESS)
            return EGL_TRUE;
        eglSetErrorInternal(error, 0, function, line);
        return EGL_FALSE;
    };
    const OGLClientAPIFunctions *table = eglGetoglFunctionsByVersion(context->client_version);
    if (!table)
        return finish(EGL_BAD_ALLOC, __LINE__);
    if (!table->oglSetSurfaceTexture)
        return finish(EGL_BAD_MATCH, __LINE__);
    // Checked before the kind: a window is never bindable.
    if (!record->bindable)
        return finish(EGL_BAD_MATCH, __LINE__);
    if (!isPbuffer(record))
        return finish(EGL_BAD_SURFACE, __LINE__);
    if (buffer != EGL_BACK_BUFFER)
        return finish(EGL_BAD_ATTRIBUTE, __LINE__);
    if (record->texture_format == EGL_NO_TEXTURE)
        return finish(EGL_BAD_MATCH, __LINE__);
    if (textureContextOf(record))
        return finish(EGL_BAD_ACCESS, __LINE__);
    EGLConfigDescriptor config;
    egliConfigFill(display, &config, record->config_id, state);
    if (!config.words[EGL_CFG_BIND_TO_TEXTURE_RGB] && !config.words[EGL_CFG_BIND_TO_TEXTURE_RGBA])
        return finish(EGL_BAD_SURFACE, __LINE__);

    table->oglFinish();
    const EGLint format_code = record->texture_format == EGL_TEXTURE_RGB ? 1 : 2;
    const EGLint kind = pixelKind(config);
    // A layout the GL library takes no pixels of fails without an error.
    if (!kind) {
        (void)finish(EGL_SUCCESS, __LINE__);
        return EGL_FALSE;
    }
    EGLint name = 0;
    table->oglGetIntegerv(kTextureBinding2D, &name);
    // No texture bound to GL_TEXTURE_2D: nothing to bind.
    if (name == 0)
        return finish(EGL_SUCCESS, __LINE__);
    // Refused (no memory for the texture image): no binding.
    if (!table->oglSetSurfaceTexture(context->gl_context, record->color_buffers[0].hostptr, record->width,
                                     record->height, format_code, kind, record->mipmap_level,
                                     record->mipmap_texture))
        return finish(EGL_BAD_ALLOC, __LINE__);
    egliSetSurfaceTexture(record, context, static_cast<uint32_t>(name));
    return finish(EGL_SUCCESS, __LINE__);
}

EGLBoolean koeglDrvAPI_eglReleaseTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer) {
    EGLGlobalState *state = EGLI_ENTER_STATE("(dpy: %ld, surface: %ld, buffer: %d)", egliLogHandle(dpy),
                                             egliLogHandle(surface), buffer);
    if (!state)
        return EGL_FALSE;
    EGLDisplayRecord *display = egliOpenDisplay(dpy, state, __func__, __LINE__);
    if (!display)
        return EGL_FALSE;
    EGLSurfaceRecord *record = eglMapSurface(display, surface);
    if (!record || !isPbuffer(record)) {
        if (record)
            (void)eglReleaseMutexRef(record->lock);
        EGLI_SET_ERROR(EGL_BAD_SURFACE);
        return EGL_FALSE;
    }
    const char *function = __func__;
    auto refuse = [record, function](EGLint error, int line) -> EGLBoolean {
        (void)eglReleaseMutexRef(record->lock);
        eglSetErrorInternal(error, 0, function, line);
        return EGL_FALSE;
    };
    if (buffer != EGL_BACK_BUFFER)
        return refuse(EGL_BAD_ATTRIBUTE, __LINE__);
    // The binding's context may belong to any display and be current to any
    // thread: the texture-binding lock keeps it from being freed (its
    // freeing forgets the binding under the same lock first) while its GL
    // slots are called.
    egliLockTextureBindings();
    EGLContextRecord *context = record->texture_context;
    const OGLClientAPIFunctions *table =
        context && context->gl_context ? eglGetoglFunctionsByVersion(context->client_version) : nullptr;
    if (!table || !table->oglIsSurfaceTextureReleased || !table->oglReleaseSurfaceTexture) {
        egliUnlockTextureBindings();
        return refuse(EGL_BAD_SURFACE, __LINE__);
    }
    if (table->oglIsSurfaceTextureReleased(context->gl_context, record->texture_name) == 0)
        table->oglReleaseSurfaceTexture(context->gl_context, record->texture_name, record->mipmap_level);
    egliSetSurfaceTexture(record, nullptr, 0);
    egliUnlockTextureBindings();
    (void)eglReleaseMutexRef(record->lock);
    return EGL_TRUE;
}

} // extern "C"
