// Image lifetime, locking and sharing: references and deferred destruction,
// the image callbacks of EGLClientCallbacks, the callbacks carried in image
// records, the non-standard image entry points and pbuffer texture binding.
//
// Divisions: destruction (egliDoDestroyEGLImage, eglDestroyImageKHR); the
// image callbacks of EGLClientCallbacks (acquire and release; lock, unlock
// and unlock on a timestamp); the callbacks carried in image records; the
// non-standard entry points (internal acquire and release, the query,
// shared images); pbuffer texture binding.
//
// References. An image's reference count counts acquisitions only: the GL
// library's, one per texture or renderbuffer that uses the image, and other
// clients'. Creation leaves it at 0. eglDestroyImageKHR, eglTerminate and a
// failed creation mark the image destroy pending; the record is freed when
// it is destroy pending and nothing holds it: at the marking when the count
// is 0 already, else at the release that brings it to 0.
//
// What a destruction leaves. It has no failure of its own but a missing
// display, which leaves the record listed (and unreachable) and returns 0.
// Otherwise everything of the image goes: its sub-driver image, the GL
// hardware image and the reference on the source context of a GL source,
// its memory when EGL allocated it, every memory descriptor record whatever
// the flags, its lock and reference count, and the record. A GL source
// without a source context records EGL_BAD_PARAMETER and is freed all the
// same; a failed creation leaves its record no target, so its destruction
// touches no context and records nothing.
//
// Locks (the order is at the top of egl_thread.h). A destruction is entered
// with the image's own lock held and without the image-list lock: it takes
// the display-list lock to find the image's display, marks the image's lock
// record (so that no lookup hands the image out and no eglTerminate walk
// takes it) and lets its lock go before it takes the image-list lock to
// unlink it. The source context of a GL image is released under the
// context's display's context-list and surface-list locks and the context's
// lock, which come before image locks: by then the destruction holds no
// image lock, so it never waits for a context while a creation that holds
// that context waits for the image list.
#include "egl_image_life.h"

#include "egl_clientapi.h"
#include "egl_context.h"
#include "egl_display.h"
#include "egl_image.h"
#include "ogl_client_api.h"

namespace {

long logHandle(const void *value) { return static_cast<long>(reinterpret_cast<uintptr_t>(value)); }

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

} // namespace

extern "C" {

ORVANE_EXPORT int egliDoDestroyEGLImage(EGLGlobalState *state, EGLImageRecord *image) {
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
    egliReleaseMutex(lock);
    eglRemoveImage(state, image);

    if (image->sync_object) {
        (void)vrl_syncobj_destroy(image->sync_object);
        image->sync_object = nullptr;
    }
    eglFreeMutex(lock);
    image->lock = nullptr;
    if (image->ref_count) {
        image->ref_count->~EGLRefCount();
        os_free(image->ref_count);
        image->ref_count = nullptr;
    }
    if (image->subdriver_image) {
        EGLSubDriverBlock *block = &display->block;
        (void)block->DestroyImage(block, image->subdriver_image);
        image->subdriver_image = nullptr;
    }
    if (egliIsGLImageTarget(image->target))
        releaseGLSource(state, image);
    freeImageMemory(image);
    egliFreeImageRecord(image);
    return 1;
}

EGLBoolean koeglDrvAPI_eglDestroyImageKHR(EGLDisplay dpy, EGLImageKHR image) {
    EGLThreadState *thread = EGLI_ENTER_THREAD("(dpy: %ld, image: %ld)", logHandle(dpy), logHandle(image));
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
    // The GPU may still use the memory: wait for its last unlock.
    if (vrl_syncobj_t *sync = record->sync_object) {
        if (vrl_syncobj_wait(sync, VRL_TIMEOUT_NONE) != 0)
            os_alog(2, EGLI_LOG_TAG, 0, __LINE__, __func__, "failed to wait for %p syncobj", static_cast<void *>(sync));
    }
    return egliDoDestroyEGLImage(state, record) ? EGL_TRUE : EGL_FALSE;
}

// ---- the image callbacks of EGLClientCallbacks ----------------------------------------------

ORVANE_EXPORT EGLImageRecord *eglImageAcquire(EGLImageKHR image) {
    EGLThreadState *thread = eglGetCurrentThreadState();
    if (!thread || !thread->owner)
        return nullptr;
    EGLImageRecord *record = eglMapImage(image, thread->owner);
    if (!record)
        return nullptr;
    // A 16-bit count that wrapped round would free an image still held.
    const bool added = egliAddRefChecked(record->ref_count, EGLI_REFCOUNT_LIMIT);
    egliReleaseMutex(record->lock);
    return added ? record : nullptr;
}

ORVANE_EXPORT int eglImageRelease(EGLImageKHR image) {
    EGLThreadState *thread = eglGetCurrentThreadState();
    if (!thread || !thread->owner)
        return 0;
    EGLGlobalState *state = thread->owner;
    EGLImageRecord *record = eglMapImage(image, state);
    if (!record)
        return 1; // nothing to release
    if (!eglReleaseRef(record->ref_count)) {
        egliReleaseMutex(record->lock);
        return 1;
    }
    return egliDoDestroyEGLImage(state, record);
}

// Not built yet.
ORVANE_EXPORT int eglImageLock(EGLImageKHR image) { return 0; }
ORVANE_EXPORT int eglImageUnlock(EGLImageKHR image) { return 0; }
ORVANE_EXPORT int eglImageUnlockOnTimestamp(EGLImageKHR image, uint32_t context_id, uint32_t timestamp) {
    return 0;
}

// ---- the callbacks carried in image records ---------------------------------------------------

// Not built yet.
ORVANE_EXPORT int egliBindTextureExternal(EGLImageRecord *image) { return 0; }
ORVANE_EXPORT int egliCacheInvalidateImage(EGLImageKHR image) { return 0; }
ORVANE_EXPORT int egliCacheFlushImage(EGLImageKHR image) { return 0; }

// ---- the non-standard entry points ----------------------------------------------------------

// Not built yet. Its result is the error: without a display, EGL_NOT_INITIALIZED.
EGLint koeglDrvAPI_eglImageAcquireInternal(EGLDisplay dpy, EGLImageKHR image, EGLImageAcquireInfo *info) {
    (void)egliGetState();
    return EGL_NOT_INITIALIZED;
}

// Not built yet.
void koeglDrvAPI_eglImageReleaseInternal(EGLDisplay dpy, EGLImageKHR image) { (void)egliGetState(); }

// Not built yet.
EGLBoolean koeglDrvAPI_eglQueryImageVRNX(EGLDisplay dpy, EGLImageKHR image, EGLint attribute,
                                         EGLAttribKHR *value) {
    (void)eglGetCurrentThreadState();
    return EGL_FALSE;
}

// Not built yet.
EGLImageKHR koeglDrvAPI_eglCreateSharedImageHALVORN(EGLDisplay dpy, EGLContext ctx, const EGLint *share_list,
                                                    const EGLint *attrib_list) {
    (void)eglGetCurrentThreadState();
    return EGL_NO_IMAGE_KHR;
}

// ---- pbuffer texture binding ------------------------------------------------------------------

// Not built yet.
EGLBoolean koeglDrvAPI_eglBindTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer) {
    (void)eglGetCurrentThreadState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglReleaseTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer) {
    (void)egliGetState();
    return EGL_FALSE;
}

} // extern "C"
