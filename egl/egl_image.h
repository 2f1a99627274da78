/*
 * Images: the global image list with its handles, index and lookup, image
 * creation (eglCreateImageKHR) for GL textures and renderbuffers, for the
 * window system's buffers and for new images of EGL's own memory, and the
 * layout of new images. The record itself is include/egl_image_record.h;
 * references, destruction, the image callbacks, queries, shared images and
 * pbuffer texture binding are egl_image_life.h.
 *
 * Records. Every image record is allocated by egliNewImageRecord inside an
 * EGL-private wrapper: beside the record the wrapper keeps the serial of
 * the thread that is still creating it. The GL library and the sub-driver
 * see only the record, which is the wrapper's first member.
 *
 * Under construction. Creation links its record early, so that the GL
 * library's fill slot, on the creating thread, finds it by handle through
 * eglImageAcquire. Until creation has filled it, the record is under
 * construction: lookups of other threads do not find it, eglGetImagesKHR
 * does not list it and eglTerminate's walk passes it over. A creation that
 * finds its display terminated by then does not hand the image out.
 *
 * Locks (the order is at the top of egl_thread.h): the image list, its
 * index, the image counter and each record's under-construction serial are
 * guarded by g_state's image-list lock.
 */
#ifndef ORVANE_EGL_IMAGE_H
#define ORVANE_EGL_IMAGE_H

#include "egl_common.h"
#include "egl_image_record.h"

typedef struct EGLSurfaceDescriptor EGLSurfaceDescriptor;

/* The target of new images and the attribute that gives their format. */
#ifndef EGL_NEW_IMAGE_VRNX
#define EGL_NEW_IMAGE_VRNX 0x3120
#endif
#ifndef EGL_IMAGE_FORMAT_VRNX
#define EGL_IMAGE_FORMAT_VRNX 0x3121
#endif

/* The non-standard attributes of eglQueryImageVRNX: the client buffer and
 * the target the image was created with. */
#define EGLI_IMAGE_QUERY_CLIENT_BUFFER 0xFFFC
#define EGLI_IMAGE_QUERY_TARGET 0xFFFD

/* Memory flags of new images: every layout but the one with 128-byte rows
 * and 8 KB aligned planes (format 0x3128), which has its own. */
#define EGLI_IMAGE_MEMORY_FLAGS 0x200C1200u
#define EGLI_IMAGE_MEMORY_FLAGS_ROW128 0x200D1200u

/* The targets of images made from GL textures and renderbuffers. */
inline bool egliIsGLImageTarget(EGLenum target) {
    return target >= EGL_GL_TEXTURE_2D_KHR && target <= EGL_GL_RENDERBUFFER_KHR;
}

/* value aligned up to a power of two, in 64 bits: the layouts of new and
 * shared images are worked out wide and checked before anything is
 * allocated. */
inline int64_t egliAlignUp(int64_t value, int64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

extern "C" {

/* ---- exported internals ---- */
/* 1 when images of target can be made on the calling thread's active
 * display: the GL targets and new images always, other targets when the
 * display's sub-driver accepts them. 0 without an active display. */
ORVANE_EXPORT int eglIsValidImageTarget(EGLenum target);
/* Gives the record the next handle and links it at the head of the list;
 * when every handle has been given out, the record stays unlinked with
 * handle 0. */
ORVANE_EXPORT void eglAddImage(EGLGlobalState *state, EGLImageRecord *image);
/* Unlinks the record from the list and the index; the record's own links
 * are left as they were, and it is not freed. */
ORVANE_EXPORT void eglRemoveImage(EGLGlobalState *state, EGLImageRecord *image);
/* The record with this handle, returned with its own lock held (release
 * with a plain egliReleaseMutex: no reference is added to the lock record),
 * or null: handle 0, no state, no such record, a record under construction
 * by another thread, or one that is being destroyed (no reference count,
 * destroy pending with no reference left, or its lock record marked). A
 * destroy-pending record that still has references is found. */
ORVANE_EXPORT EGLImageRecord *eglMapImage(EGLImageKHR image, EGLGlobalState *state);
/* Describes a new image in a working descriptor; 1, or 0 with the error
 * recorded: EGL_BAD_ATTRIBUTE for a format not in the table (logged) and for
 * format 0x3128 on a GPU model of 200 or below, EGL_BAD_ALLOC when the
 * aligned row cannot be had. 0 without a global state, recording nothing. */
ORVANE_EXPORT int egliFillNewImageDesc(EGLint width, EGLint height, EGLint format,
                                       EGLSurfaceDescriptor *descriptor);
/* Allocates a new image's memory, one allocation for all its planes, and
 * sets the record's plane count, plane pitches, descriptors and owns-memory
 * flag; 1, or 0 (no error recorded) when a descriptor or the memory cannot
 * be had or the layout's size is below 1 byte or beyond 32 bits, which is
 * checked before anything is allocated. A record memory descriptor whose
 * allocation failed stays attached, empty, and goes with the record. */
ORVANE_EXPORT int egliAllocDeviceMemForImage(EGLSurfaceDescriptor *descriptor, EGLImageRecord *image);
/* Describes a surface as an image source; returns 1 (no caller). */
ORVANE_EXPORT int egliFillImageDescFromSurf(EGLSurfaceRecord *surface, EGLSurfaceDescriptor *descriptor);

/* ---- for the image areas and the display's walks ---- */
/* A zero-filled record in its wrapper, not under construction; null when
 * the memory cannot be had. Freed with egliFreeImageRecord. */
EGLImageRecord *egliNewImageRecord(void);
void egliFreeImageRecord(EGLImageRecord *image);
/* A new record with its lock (its OS mutex made) and its reference count
 * (count 0, not pending); false, with nothing kept, when any of them cannot
 * be had. egliFreeImageParts frees the three of a record never linked. */
[[nodiscard]] bool egliNewImageParts(EGLImageRecord **out_image);
void egliFreeImageParts(EGLImageRecord *image);

/* What the image's lifetime keeps beside the record (egl_image_life.cpp). */
struct EGLiImageLife {
    /* Acquisitions through eglImageAcquireInternal not yet given back with
     * eglImageReleaseInternal; a part of the reference count. Under the
     * image's lock. */
    int16_t internal_acquisitions;
    /* A destruction queued until the thread that reached it holds no EGL
     * lock: the function its GPU wait logs under, and the next record of
     * that thread's queue. The record is unlinked and the queue's alone. */
    const char *wait_function;
    EGLImageRecord *next_deferred;
};
EGLiImageLife *egliImageLife(EGLImageRecord *image);
/* Links the record as eglAddImage does; with under_construction the record
 * is marked as the calling thread's until egliPublishImage. The handle, or
 * EGL_NO_IMAGE_KHR (nothing linked) when every handle has been given out. */
[[nodiscard]] EGLImageKHR egliLinkImage(EGLGlobalState *state, EGLImageRecord *image, bool under_construction);
/* Called with the image-list lock held: whether the record is out of
 * construction, so that enumerations and walks of other threads may see it. */
bool egliImageIsListed(const EGLImageRecord *image);
/* The end of a creation: under the image-list lock the record stops being
 * under construction, and the display's initialised flag is read in the same
 * hold (an eglTerminate clears the flag before it walks the list). With
 * `keep` and the display still initialised, the image stays and true is
 * returned; the record may be gone as soon as this returns. Otherwise the
 * record is marked destroy pending with its own lock taken in the same
 * hold, and false is returned: *destroy_now then says whether no reference
 * is left, in which case the record's lock is still held for
 * egliDoDestroyEGLImage; else it has been unlocked. */
[[nodiscard]] bool egliPublishImage(EGLGlobalState *state, EGLImageRecord *image, EGLDisplayRecord *display,
                                    bool keep, bool *destroy_now);

} // extern "C"

#endif
