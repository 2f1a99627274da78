/*
 * The client-API table between EGL and the OpenGL ES libraries
 * (OGLClientAPIFunctions, 40 slots) and EGL's callback block for the GL
 * libraries (EGLClientCallbacks, 8 entries).
 *
 * Contract of the table:
 * - EGL maps a GL library by path and finds its one table getter by name:
 *   "oglGetClientAPIFunctions" in the ES 1.x library, "ogl2GetClientAPIFunctions"
 *   and "ogl3GetClientAPIFunctions" in the ES 2/3 library (OGL_TABLE_GETTER_*).
 *   EGL allocates the table zeroed and calls the getter with it. A getter
 *   given null does nothing; otherwise it fills every slot, or leaves slots
 *   null when the library cannot work (the ES 1.x library without the ES 2/3
 *   library). EGL keeps a table only when all 40 slots are non-null and never
 *   frees or unmaps it; a getter may be called any number of times.
 * - A "GL context" is the opaque handle slot 0 returned; a "client surface"
 *   the one slot 19 returned. Neither is ever dereferenced by EGL. A GL
 *   context is destroyed (slot 1) only while no thread has it current.
 * - Slots that act on "the calling thread's current GL context" use the
 *   context made current with slot 29 (oglSetContext) on that thread.
 * - Results: the slot comments say what each returns. Status results are 0
 *   on success; oglSwapBuffer returns 4 and oglGenerateFrameCompleteInterrupt
 *   1 when the context caused a GPU hang; oglSetBuffers returns -1 when it
 *   refuses the descriptors.
 * - Slot functions may call back into EGL only through EGLClientCallbacks,
 *   the surface descriptor's callbacks and the image record's callbacks, and
 *   never while holding a lock of their own that an EGL call made under an
 *   EGL lock could need, except where a callback is documented to take only
 *   the image-list and image locks (eglImageAcquire).
 *
 * Contract of the callback block:
 * - EGL fills the eight entries at state start-up and passes the block's
 *   address to every oglCreateContext; the block lives as long as the
 *   process. The GL library calls the entries on its application threads,
 *   without holding locks of its own, except eglImageAcquire, which it may
 *   call while holding its object-table lock.
 *
 * The ES 1.x and ES 2/3 libraries export the same ogl* names (all slot names
 * but oglFreeHWImage): they are mapped with local symbol scope and linked so
 * that their own calls never bind to the other library.
 */
#ifndef ORVANE_OGL_CLIENT_API_H
#define ORVANE_OGL_CLIENT_API_H

#include <stdint.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "egl_config_descriptor.h"
#include "egl_image_record.h"
#include "egl_surface_descriptor.h"
#include "platform/vrl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OGL_CLIENT_API_SLOT_COUNT 40
#define OGL_CLIENT_CALLBACK_COUNT 8

#define OGL_TABLE_GETTER_ES1 "oglGetClientAPIFunctions"
#define OGL_TABLE_GETTER_ES2 "ogl2GetClientAPIFunctions"
#define OGL_TABLE_GETTER_ES3 "ogl3GetClientAPIFunctions"

typedef struct EGLClientCallbacks EGLClientCallbacks;

/* oglGetProcAddress results, as eglGetProcAddress returns them. */
typedef void (*OGLProc)(void);

/* oglCreateContext's back-end argument: priority in bits 12 to 15, ORed
 * with 0x800. Its reset flags: */
#define OGL_BACKEND_ARG_BASE 0x800u
#define OGL_BACKEND_PRIORITY_SHIFT 12
#define OGL_BACKEND_PRIORITY_MASK 0xF000u
#define OGL_RESET_LOSE_CONTEXT_ON_RESET 0x1u
#define OGL_RESET_ROBUST_ACCESS 0x2u

/* oglSwapBuffer's swap flags: low three bits the swap mode, 0x8 preserve. */
#define OGL_SWAP_FLAGS_MODE_MASK 0x7u
#define OGL_SWAP_FLAG_PRESERVE 0x8u

/* Result of the slots that report a GPU hang. */
#define OGL_SWAP_RESULT_CONTEXT_LOST 4
#define OGL_FRAME_INTERRUPT_CONTEXT_LOST 1

/*
 * The 40 slots in slot order: X(slot, name, result, parameters). Never
 * sorted: the order is the table's layout. OGLClientFn_<name> is the
 * function type of each slot (a function type, so a library can declare its
 * function with it: `OGLClientFn_oglFlush oglFlush;`).
 */
#define OGL_CLIENT_API_SLOT_LIST(X)                                                                \
    X(0, oglCreateContext, void *,                                                                 \
      (void *share_gl_context, EGLDisplay display, EGLint context_id, EGLint client_version,       \
       vrl_device_t *device, EGLint ogl_tls_key, const EGLClientCallbacks *callbacks,              \
       uint32_t *out_kernel_context_id, uint32_t backend_arg, uint32_t reset_flags))               \
    X(1, oglDestroyContext, void, (void *gl_context, EGLint flag))                                 \
    X(2, oglSetBuffers, EGLint,                                                                    \
      (void *gl_context, const EGLSurfaceDescriptor *draw, const EGLSurfaceDescriptor *read,       \
       EGLint rotated_preserve))                                                                   \
    X(3, oglSetActiveBufferAddress, void,                                                          \
      (void *gl_context, uint32_t gpu_address_low, void *host_address, uint32_t size))            \
    X(4, oglCheckValidity, void, (void))                                                           \
    X(5, oglSelectContext, void, (void))                                                           \
    X(6, oglFlush, void, (void *gl_context))                                                       \
    X(7, oglFinish, void, (void))                                                                  \
    X(8, oglGetIntegerv, void, (uint32_t name, EGLint *value))                                     \
    X(9, oglScissor, void, (EGLint x, EGLint y, EGLint width, EGLint height))                      \
    X(10, oglViewport, void, (EGLint x, EGLint y, EGLint width, EGLint height))                    \
    X(11, oglSetSurfaceTexture, EGLint,                                                            \
      (void *gl_context, const void *pixels, EGLint width, EGLint height,                          \
       EGLint texture_format_code, EGLint pixel_kind, EGLint level, EGLint mipmap))                \
    X(12, oglReleaseSurfaceTexture, void, (void *gl_context, uint32_t texture, EGLint level))      \
    X(13, oglIsSurfaceTextureReleased, EGLint, (void *gl_context, uint32_t texture))               \
    X(14, oglGetMaxDisplayDimension, EGLint, (void))                                               \
    X(15, oglGetProcAddress, OGLProc, (const char *name))                                          \
    X(16, oglGetActiveBuffer, void, (void *gl_context, EGLint *index))                             \
    X(17, oglSetClaimFreeBuffer, void, (void))                                                     \
    X(18, oglSwapBuffer, EGLint,                                                                   \
      (void *gl_context, uint32_t swap_flags, EGLint *next_index, EGLint *previous_hint))          \
    X(19, oglCreateClientSurface, void *, (void))                                                  \
    X(20, oglDestroyClientSurface, void, (void *gl_context, void *client_surface))                 \
    X(21, oglMakeCurrent, void, (void *gl_context, void *draw_client_surface))                     \
    X(22, oglQueryClientCapability, void, (EGLint * values, const EGLConfigDescriptor *config))    \
    X(23, oglGetMultisampleBuffer, vrl_memdesc_t *, (void *client_surface))                        \
    X(24, oglGenerateFrameCompleteInterrupt, EGLint,                                               \
      (void *gl_context, uint32_t *context_id, uint32_t *timestamp))                               \
    X(25, oglLockSurface, void *, (void *gl_context, void *client_surface, EGLint usage))          \
    X(26, oglUnlockSurface, void, (void *gl_context, void *client_surface))                        \
    X(27, oglCreateFence, vrl_syncobj_t *, (void *gl_context))                                     \
    X(28, oglInsertFence, EGLint, (void *gl_context, vrl_syncobj_t *sync))                         \
    X(29, oglSetContext, void, (void *gl_context))                                                 \
    X(30, oglSetBlobFunc, void,                                                                    \
      (void *gl_context, EGLSetBlobFuncANDROID set_blob, EGLGetBlobFuncANDROID get_blob))          \
    X(31, oglFill2DImageDesc, EGLint,                                                              \
      (void *gl_context, uint32_t texture, EGLImageRecord *image, EGLint level))                   \
    X(32, oglFillCubeMapImageDesc, EGLint,                                                         \
      (void *gl_context, uint32_t texture, EGLImageRecord *image, EGLint level, EGLint face))      \
    X(33, oglFill3DImageDesc, EGLint,                                                              \
      (void *gl_context, uint32_t texture, EGLImageRecord *image, EGLint level,                    \
       EGLint depth_offset))                                                                       \
    X(34, oglFillRenderBufferImageDesc, EGLint,                                                    \
      (void *gl_context, uint32_t renderbuffer, EGLImageRecord *image))                            \
    X(35, oglFreeHWImage, EGLint, (void *gl_context, EGLImageRecord *image))                       \
    X(36, oglSetWindowHint, void,                                                                  \
      (void *gl_context, void *client_surface, EGLint transform_hint, EGLint width,                \
       EGLint height, EGLint rotated_preserve))                                                    \
    X(37, oglReadPixels, void, (void *gl_context, void *destination))                              \
    X(38, oglSetPreserveSwaps, void, (void *gl_context, EGLint preserve))                          \
    X(39, oglSetDamageRegion, EGLint,                                                              \
      (void *gl_context, void *client_surface, const EGLint *rectangles, EGLint count))

#define OGL_CLIENT_API_SLOT_TYPEDEF(slot, name, result, params) typedef result OGLClientFn_##name params;
OGL_CLIENT_API_SLOT_LIST(OGL_CLIENT_API_SLOT_TYPEDEF)
#undef OGL_CLIENT_API_SLOT_TYPEDEF

/*
 * The table. What each slot does (GL side) and what EGL relies on:
 */
typedef struct OGLClientAPIFunctions {
    /* slot 0: oglCreateContext. Creates a GL context sharing the objects of
     * share_gl_context (or none), with its own kernel-interface context on
     * device, whose id it writes to *out_kernel_context_id. client_version
     * 1, 2 or 3; the per-thread current context lives in ogl_tls_key. Null
     * on any failure. */
    OGLClientFn_oglCreateContext *oglCreateContext;
    /* slot 1: oglDestroyContext. Finishes and destroys a context that is
     * current to no thread. */
    OGLClientFn_oglDestroyContext *oglDestroyContext;
    /* slot 2: oglSetBuffers. Takes the client surfaces of the descriptors
     * (word 32), builds their render surfaces and binds them to the context;
     * 0 on success, -1 without any change for a hung context or a
     * descriptor whose width or height is not positive. */
    OGLClientFn_oglSetBuffers *oglSetBuffers;
    /* slot 3: oglSetActiveBufferAddress. The active buffer of the draw
     * client surface now lives at this address (GPU address below 4 GiB). */
    OGLClientFn_oglSetActiveBufferAddress *oglSetActiveBufferAddress;
    /* slot 4: oglCheckValidity. Does nothing. */
    OGLClientFn_oglCheckValidity *oglCheckValidity;
    /* slot 5: oglSelectContext. Does nothing. */
    OGLClientFn_oglSelectContext *oglSelectContext;
    /* slot 6: oglFlush. Submits the calling thread's current context's
     * pending work (the argument is not used). */
    OGLClientFn_oglFlush *oglFlush;
    /* slot 7: oglFinish. Submits and waits for the current context's work. */
    OGLClientFn_oglFinish *oglFinish;
    /* slot 8: oglGetIntegerv. glGetIntegerv on the current context. */
    OGLClientFn_oglGetIntegerv *oglGetIntegerv;
    /* slot 9: oglScissor. glScissor on the current context. */
    OGLClientFn_oglScissor *oglScissor;
    /* slot 10: oglViewport. glViewport on the current context. */
    OGLClientFn_oglViewport *oglViewport;
    /* slot 11: oglSetSurfaceTexture. Specifies level 0 of the current
     * context's GL_TEXTURE_2D texture from pixels: format code 1 GL_RGB,
     * else GL_RGBA; pixel kind 1 to 4: 4444, 5551, 565, unsigned byte. 1
     * when the texture image was specified, else 0. */
    OGLClientFn_oglSetSurfaceTexture *oglSetSurfaceTexture;
    /* slot 12: oglReleaseSurfaceTexture. Does nothing. */
    OGLClientFn_oglReleaseSurfaceTexture *oglReleaseSurfaceTexture;
    /* slot 13: oglIsSurfaceTextureReleased. Returns 0. */
    OGLClientFn_oglIsSurfaceTextureReleased *oglIsSurfaceTextureReleased;
    /* slot 14: oglGetMaxDisplayDimension. Returns 0. */
    OGLClientFn_oglGetMaxDisplayDimension *oglGetMaxDisplayDimension;
    /* slot 15: oglGetProcAddress. The library's extension function of that
     * name; the OpenGL ES 3.0 names only while the calling thread's current
     * context is a version 3 context; null otherwise. */
    OGLClientFn_oglGetProcAddress *oglGetProcAddress;
    /* slot 16: oglGetActiveBuffer. Writes the active buffer index of the
     * context's draw client surface. */
    OGLClientFn_oglGetActiveBuffer *oglGetActiveBuffer;
    /* slot 17: oglSetClaimFreeBuffer. Does nothing. */
    OGLClientFn_oglSetClaimFreeBuffer *oglSetClaimFreeBuffer;
    /* slot 18: oglSwapBuffer. Submits the frame, moves the draw client
     * surface to its next buffer and writes that index; 0 on success, 4 for
     * a hung context, 1 under the null-driver panel setting, or the failed
     * submission's status (3, out of memory), with no index written. */
    OGLClientFn_oglSwapBuffer *oglSwapBuffer;
    /* slot 19: oglCreateClientSurface. A new client surface, null when out
     * of memory. */
    OGLClientFn_oglCreateClientSurface *oglCreateClientSurface;
    /* slot 20: oglDestroyClientSurface. Detaches the client surface from
     * every context and frees it; null does nothing. */
    OGLClientFn_oglDestroyClientSurface *oglDestroyClientSurface;
    /* slot 21: oglMakeCurrent. Completes a make-current after the surfaces
     * were handed over. */
    OGLClientFn_oglMakeCurrent *oglMakeCurrent;
    /* slot 22: oglQueryClientCapability. values[0] = values[1] = 32 x
     * (EGL_BUFFER_SIZE / 8), values[2] = 0. */
    OGLClientFn_oglQueryClientCapability *oglQueryClientCapability;
    /* slot 23: oglGetMultisampleBuffer. The client surface's multisample
     * buffer (inside the client surface), null for null. EGL may take the
     * memory over by copying the record and clearing it. */
    OGLClientFn_oglGetMultisampleBuffer *oglGetMultisampleBuffer;
    /* slot 24: oglGenerateFrameCompleteInterrupt. Submits a frame-complete
     * interrupt and writes the kernel context id and its timestamp; 0 on
     * success, 1 for a hung context, another value for a failure. */
    OGLClientFn_oglGenerateFrameCompleteInterrupt *oglGenerateFrameCompleteInterrupt;
    /* slot 25: oglLockSurface. A host copy of the active buffer's pixels,
     * null when already locked or when no copy can be made. */
    OGLClientFn_oglLockSurface *oglLockSurface;
    /* slot 26: oglUnlockSurface. Writes the host copy back and frees it. */
    OGLClientFn_oglUnlockSurface *oglUnlockSurface;
    /* slot 27: oglCreateFence. A sync object that signals when the work
     * the context has been given so far has run (work not yet submitted is
     * submitted first); owned by the caller (vrl_syncobj_destroy); null on
     * failure. */
    OGLClientFn_oglCreateFence *oglCreateFence;
    /* slot 28: oglInsertFence. The context's following GPU work waits for
     * sync (the caller keeps its object); 0 on success, 3 when the kernel
     * interface fails, 1 for a null context. A null sync object is nothing
     * to wait for (0). */
    OGLClientFn_oglInsertFence *oglInsertFence;
    /* slot 29: oglSetContext. Makes the context (or none) current on the
     * calling thread. */
    OGLClientFn_oglSetContext *oglSetContext;
    /* slot 30: oglSetBlobFunc. Stores the blob-cache functions. */
    OGLClientFn_oglSetBlobFunc *oglSetBlobFunc;
    /* slot 31: oglFill2DImageDesc. Describes a level of a 2D texture in the
     * image record and takes one reference; 1 on success, 0 with a GL error
     * and the record untouched on failure. */
    OGLClientFn_oglFill2DImageDesc *oglFill2DImageDesc;
    /* slot 32: oglFillCubeMapImageDesc. The same for a cube-map face 0 to 5
     * (+X, -X, +Y, -Y, +Z, -Z). */
    OGLClientFn_oglFillCubeMapImageDesc *oglFillCubeMapImageDesc;
    /* slot 33: oglFill3DImageDesc. The same for one slice of a 3D texture. */
    OGLClientFn_oglFill3DImageDesc *oglFill3DImageDesc;
    /* slot 34: oglFillRenderBufferImageDesc. The same for a renderbuffer. */
    OGLClientFn_oglFillRenderBufferImageDesc *oglFillRenderBufferImageDesc;
    /* slot 35: oglFreeHWImage. Frees the GL storage of a GL-sourced image
     * (targets 0x30B1 to 0x30B9) through the record's second descriptor; 1
     * on success, 0 for another target or a null argument. Not exported by
     * name. */
    OGLClientFn_oglFreeHWImage *oglFreeHWImage;
    /* slot 36: oglSetWindowHint. Rotation (hints 3 to 7) and size of the
     * window's render targets. */
    OGLClientFn_oglSetWindowHint *oglSetWindowHint;
    /* slot 37: oglReadPixels. Copies the context's read buffer into
     * destination in the buffer's own pixel layout, rows of width x bytes
     * per pixel, top row first; destination must hold width x height x
     * bytes per pixel bytes. */
    OGLClientFn_oglReadPixels *oglReadPixels;
    /* slot 38: oglSetPreserveSwaps. 1: the window's contents are preserved
     * across the following swaps. */
    OGLClientFn_oglSetPreserveSwaps *oglSetPreserveSwaps;
    /* slot 39: oglSetDamageRegion. Clips {x, y, width, height} rectangles
     * to the active buffer and restarts rendering on their bounding box; 1,
     * or 0 for a null client surface or a bad rectangle list. */
    OGLClientFn_oglSetDamageRegion *oglSetDamageRegion;
} OGLClientAPIFunctions;

/* The getters: ogl2GetClientAPIFunctions, ogl3GetClientAPIFunctions,
 * oglGetClientAPIFunctions. */
typedef void OGLGetClientAPIFunctionsFn(OGLClientAPIFunctions *table);

/*
 * The callbacks in their order: X(index, name, result, parameters).
 */
#define EGL_CLIENT_CALLBACK_LIST(X)                                                                \
    X(0, eglImageAcquire, EGLImageRecord *, (EGLImageKHR image))                                   \
    X(1, eglImageRelease, EGLint, (EGLImageKHR image))                                             \
    X(2, eglImageLock, EGLint, (EGLImageKHR image))                                                \
    X(3, eglImageUnlock, EGLint, (EGLImageKHR image))                                              \
    X(4, eglImageUnlockOnTimestamp, EGLint,                                                        \
      (EGLImageKHR image, uint32_t context_id, uint32_t timestamp))                                \
    X(5, eglCheckWinResize, EGLint, (void))                                                        \
    X(6, eglGetOGLtls, EGLint, (void))                                                             \
    X(7, egliClaimFreeBuffer, void, (void))

#define EGL_CLIENT_CALLBACK_TYPEDEF(index, name, result, params) typedef result EGLClientFn_##name params;
EGL_CLIENT_CALLBACK_LIST(EGL_CLIENT_CALLBACK_TYPEDEF)
#undef EGL_CLIENT_CALLBACK_TYPEDEF

struct EGLClientCallbacks {
    /* entry 0: eglImageAcquire. The record of the image handle with one
     * reference added, or null when there is no such image. Takes EGL's
     * image-list and image locks only. */
    EGLClientFn_eglImageAcquire *eglImageAcquire;
    /* entry 1: eglImageRelease. Drops one reference; the last one of a
     * destroyed image frees it (and may call oglFreeHWImage). */
    EGLClientFn_eglImageRelease *eglImageRelease;
    /* entry 2: eglImageLock. Locks the image for the GPU. */
    EGLClientFn_eglImageLock *eglImageLock;
    /* entry 3: eglImageUnlock. Unlocks it without a timestamp. */
    EGLClientFn_eglImageUnlock *eglImageUnlock;
    /* entry 4: eglImageUnlockOnTimestamp. Unlocks it once the kernel
     * context's timestamp has retired. */
    EGLClientFn_eglImageUnlockOnTimestamp *eglImageUnlockOnTimestamp;
    /* entry 5: eglCheckWinResize. The resize check of the calling thread's
     * current draw surface; non-zero on success. */
    EGLClientFn_eglCheckWinResize *eglCheckWinResize;
    /* entry 6: eglGetOGLtls. The ogl TLS key, -1 without EGL state. */
    EGLClientFn_eglGetOGLtls *eglGetOGLtls;
    /* entry 7: egliClaimFreeBuffer. Does nothing. */
    EGLClientFn_egliClaimFreeBuffer *egliClaimFreeBuffer;
};

#ifdef __cplusplus
}

#include <cstddef>
#include <type_traits>

/* The list and the structs describe the same layout. */
#define OGL_CLIENT_API_SLOT_CHECK(slot, name, result, params)                                      \
    static_assert(offsetof(OGLClientAPIFunctions, name) == (slot) * sizeof(void *),                \
                  "slot " #slot " is " #name);                                                     \
    static_assert(std::is_same<decltype(OGLClientAPIFunctions::name), OGLClientFn_##name *>::value, \
                  "slot " #slot " has the type of " #name);
OGL_CLIENT_API_SLOT_LIST(OGL_CLIENT_API_SLOT_CHECK)
#undef OGL_CLIENT_API_SLOT_CHECK
static_assert(sizeof(OGLClientAPIFunctions) == OGL_CLIENT_API_SLOT_COUNT * sizeof(void *),
              "40 client-API slots");

#define EGL_CLIENT_CALLBACK_CHECK(index, name, result, params)                                     \
    static_assert(offsetof(EGLClientCallbacks, name) == (index) * sizeof(void *),                  \
                  "entry " #index " is " #name);                                                   \
    static_assert(std::is_same<decltype(EGLClientCallbacks::name), EGLClientFn_##name *>::value,   \
                  "entry " #index " has the type of " #name);
EGL_CLIENT_CALLBACK_LIST(EGL_CLIENT_CALLBACK_CHECK)
#undef EGL_CLIENT_CALLBACK_CHECK
static_assert(sizeof(EGLClientCallbacks) == OGL_CLIENT_CALLBACK_COUNT * sizeof(void *),
              "8 client callbacks");
#endif

#endif
