/*
 * EGLImageRecord: one EGL image, read and written by EGL, the GL libraries
 * and the window-system sub-driver's support functions; and
 * EGLImageAcquireInfo, what eglImageAcquireInternal reports of an image.
 *
 * Contract:
 * - EGL allocates the record zero-filled at image creation, links it into
 *   its image list and frees it only when it is destroy-pending and no
 *   acquisition is outstanding. The record never moves; after creation only
 *   the list links, the sync object, the external-bind-pending word and the
 *   separate reference count change.
 * - A GL library holds the record pointer only while it holds a reference
 *   taken with the eglImageAcquire callback (EGLClientCallbacks entry 0) and
 *   gives the reference back with eglImageRelease (entry 1).
 * - GL-sourced images (targets 0x30B1 to 0x30B9): the GL library's fill
 *   slots (oglFill2DImageDesc, oglFillCubeMapImageDesc, oglFill3DImageDesc,
 *   oglFillRenderBufferImageDesc) write the size, pitch, plane count 1, YUV
 *   index 0, plane pitches, channel sizes and offsets, colour space and the
 *   resolve flag, allocate the two memory descriptors (words 34 and 35, with
 *   the descriptor-holders flag of word 32 set to 1) and take one reference
 *   for the source texture or renderbuffer. A fill slot that fails leaves
 *   the record as it found it and takes no reference. The memory the
 *   descriptors describe stays the GL library's: oglFreeHWImage frees it
 *   (through the second descriptor); EGL frees only the two descriptor
 *   records.
 * - The GL library calls the cache-invalidate callback (word 43) with the
 *   image handle before the CPU reads image memory and the cache-flush
 *   callback (word 44) after the CPU has written it. When it attaches an
 *   image with a bind-texture-external callback (word 39) to a texture it
 *   sets word 40 to 1; at the texture's next use it calls the callback with
 *   the record and clears the word.
 *
 * The device layout is 45 32-bit words; on this 64-bit host every word that
 * holds a pointer or a handle is pointer-sized. Word numbers are kept in the
 * comments. EGLRefCount, EGLMutexRef and EGLContextRecord are EGL's own
 * records; the GL library never looks inside them.
 */
#ifndef ORVANE_EGL_IMAGE_RECORD_H
#define ORVANE_EGL_IMAGE_RECORD_H

#include <stdint.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "orvane_device_abi.h"
#include "platform/vrl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EGL_IMAGE_RECORD_WORDS 45

struct EGLRefCount;
struct EGLMutexRef;
struct EGLContextRecord;
typedef struct EGLImageRecord EGLImageRecord;

/* Word 39: binds a YUV sub-driver image to the texture it is attached to. */
typedef EGLint (*EGLImageBindTextureExternalFunc)(EGLImageRecord *image);
/* Words 43 and 44: CPU-cache maintenance of the image's memory. */
typedef EGLint (*EGLImageCacheFunc)(EGLImageKHR image);

struct EGLImageRecord {
    struct EGLRefCount *ref_count;     /* word 0: acquisitions and destroy-pending flag */
    EGLImageKHR handle;                /* word 1: the image's EGLImageKHR value */
    EGLImageRecord *prev;              /* word 2: previous record in EGL's image list */
    EGLImageRecord *next;              /* word 3: next record */
    EGLint width;                      /* word 4: pixels */
    EGLint height;                     /* word 5: pixels */
    EGLint pitch;                      /* word 6: bytes per row (of plane 0) */
    EGLint format_code;                /* word 7: new and YUV sub-driver images; else 0 */
    EGLint plane_count;                /* word 8: 1, 2 or 3 */
    EGLint yuv_format_index;           /* word 9: 0 RGB, 1 to 9 YUV */
    vrl_memdesc_t *plane[3];           /* words 10, 11, 12: YUV plane descriptors */
    EGLint plane_pitch[3];             /* words 13, 14, 15: bytes per row of each plane */
    EGLint resolve_flag;               /* word 16: 1 for packed 3-byte pixels */
    EGLint alpha_size;                 /* word 17: bits */
    EGLint blue_size;                  /* word 18 */
    EGLint green_size;                 /* word 19 */
    EGLint red_size;                   /* word 20 */
    EGLint red_offset;                 /* word 21: bit position in a pixel */
    EGLint green_offset;               /* word 22 */
    EGLint blue_offset;                /* word 23 */
    EGLint alpha_offset;               /* word 24 */
    EGLint color_space;                /* word 25: EGL_GL_COLORSPACE_LINEAR_KHR or _SRGB_KHR */
    EGLint extra_attribute;            /* word 26 */
    EGLDisplay display;                /* word 27: the display handle given to creation */
    EGLenum target;                    /* word 28 */
    EGLClientBuffer client_buffer;     /* word 29: texture or renderbuffer name, native buffer */
    EGLint level;                      /* word 30: EGL_GL_TEXTURE_LEVEL_KHR */
    EGLint depth_offset;               /* word 31: EGL_GL_TEXTURE_ZOFFSET_KHR */
    EGLint descriptor_holders;         /* word 32: EGL frees words 34/35, not their memory */
    EGLint owns_memory;                /* word 33: EGL allocated the image memory */
    vrl_memdesc_t *memory;             /* word 34: the whole image */
    vrl_memdesc_t *second_memory;      /* word 35: written by the GL library */
    struct EGLContextRecord *source_context; /* word 36: GL source; one reference held */
    void *subdriver_image;             /* word 37: the sub-driver's image handle */
    struct EGLMutexRef *lock;          /* word 38: the image's own lock */
    EGLImageBindTextureExternalFunc bind_texture_external; /* word 39: egliBindTextureExternal */
    EGLint external_bind_pending;      /* word 40: set by the GL library, cleared at next use */
    vrl_syncobj_t *sync_object;        /* word 41: of the last unlock on a GPU timestamp */
    EGLint native_format_qualifier;    /* word 42 */
    EGLImageCacheFunc cache_invalidate; /* word 43: egliCacheInvalidateImage */
    EGLImageCacheFunc cache_flush;      /* word 44: egliCacheFlushImage */
};
/* The device layout: 45 words; the words that hold pointers or handles in
 * their place. */
ORVANE_DEVICE_SIZE(EGLImageRecord, EGL_IMAGE_RECORD_WORDS * 4);
ORVANE_DEVICE_WORD(EGLImageRecord, handle, 1);
ORVANE_DEVICE_WORD(EGLImageRecord, prev, 2);
ORVANE_DEVICE_WORD(EGLImageRecord, next, 3);
ORVANE_DEVICE_WORD(EGLImageRecord, width, 4);
ORVANE_DEVICE_WORD(EGLImageRecord, plane, 10);
ORVANE_DEVICE_WORD(EGLImageRecord, plane_pitch, 13);
ORVANE_DEVICE_WORD(EGLImageRecord, display, 27);
ORVANE_DEVICE_WORD(EGLImageRecord, client_buffer, 29);
ORVANE_DEVICE_WORD(EGLImageRecord, memory, 34);
ORVANE_DEVICE_WORD(EGLImageRecord, second_memory, 35);
ORVANE_DEVICE_WORD(EGLImageRecord, source_context, 36);
ORVANE_DEVICE_WORD(EGLImageRecord, subdriver_image, 37);
ORVANE_DEVICE_WORD(EGLImageRecord, lock, 38);
ORVANE_DEVICE_WORD(EGLImageRecord, bind_texture_external, 39);
ORVANE_DEVICE_WORD(EGLImageRecord, external_bind_pending, 40);
ORVANE_DEVICE_WORD(EGLImageRecord, sync_object, 41);
ORVANE_DEVICE_WORD(EGLImageRecord, cache_invalidate, 43);
ORVANE_DEVICE_WORD(EGLImageRecord, cache_flush, 44);

/* What eglImageAcquireInternal fills for its caller (16 words on the
 * device; the memory descriptor is the 48-byte record of words 4 to 15). */
typedef struct EGLImageAcquireInfo {
    EGLint width;           /* word 0: record word 4 */
    EGLint height;          /* word 1: record word 5 */
    EGLint pitch;           /* word 2: plane pitch 0 (record word 13) */
    EGLint format_code;     /* word 3: record word 7 */
    vrl_memdesc_t memory;   /* words 4 to 15: a copy of the record's memory descriptor */
} EGLImageAcquireInfo;
ORVANE_DEVICE_SIZE(EGLImageAcquireInfo, 16 * 4);
ORVANE_DEVICE_WORD(EGLImageAcquireInfo, memory, 4);

#ifdef __cplusplus
}
#endif

#endif
