/*
 * The window-system sub-driver interface.
 *
 * EGL knows nothing of native windows, pixmaps or native buffers: all of
 * that goes through a sub-driver library that EGL maps once per display and
 * whose one entry point, eglSubDriverMain(block), fills the display's
 * EGLSubDriverBlock with function slots. A slot the sub-driver leaves null
 * gets EGL's built-in default, so every slot of an initialised display is
 * callable.
 *
 * Contract of the block:
 * - EGL clears the block, writes the version magic into `version` and the
 *   GPU model number into `gpu_model`, then calls eglSubDriverMain. The
 *   sub-driver refuses (returns 0) a null block or a wrong magic; otherwise it
 *   stores its slots, sets `reserved` to 0 and the error word to EGL_SUCCESS
 *   and returns non-zero. EGL then stores the library handle in `library`.
 * - Every slot but SetBlob and GetBlob is called with the block as its first
 *   argument. A slot that can fail sets the error word to EGL_SUCCESS on entry
 *   and to the EGL error of the failure before it returns; callers that
 *   report the block's error read it with eglSubDriverGetError. The word is
 *   per display and shared by all threads.
 * - SetBlob and GetBlob are not called by EGL: they hold blob-cache functions
 *   (EGL_ANDROID_blob_cache) that EGL hands to the GL library.
 * - Surface, context and image handles are the values a creating slot stored
 *   through its out-argument; EGL never looks inside them.
 * - Results are non-zero on success unless a slot's comment says otherwise.
 *
 * On this 64-bit host the words that hold pointers (the library handle, the
 * slots, handles, host addresses) are pointer-sized; slot and word numbers of
 * the device's 62-word layout are kept in the comments and in
 * EGL_SUBDRIVER_SLOT_LIST.
 */
#ifndef ORVANE_EGL_SUBDRIVER_H
#define ORVANE_EGL_SUBDRIVER_H

#include <stdint.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "egl_config_descriptor.h"
#include "orvane_device_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EGL_SUBDRIVER_VERSION_MAGIC 0x01335241u
#define EGL_SUBDRIVER_BLOCK_WORDS 62
#define EGL_SUBDRIVER_FIRST_SLOT_WORD 5
#define EGL_SUBDRIVER_SLOT_COUNT 57

typedef struct EGLSubDriverBlock EGLSubDriverBlock;

/* One GPU timestamp of a kernel-interface context, a node of a doubly linked
 * list with the newest node at the head. The sub-driver reads the first
 * node's context id and timestamp to make the fence of a queued buffer
 * (context 0 and timestamp 0xFFFFFFFF when the list is empty). */
typedef struct EGLTimestampNode {
    uint32_t context_id;
    uint32_t timestamp;
    struct EGLTimestampNode *next;
    struct EGLTimestampNode *prev;
} EGLTimestampNode;
ORVANE_DEVICE_SIZE(EGLTimestampNode, 16);

/* The wait function handed to SwapBuffers: the sub-driver's updater thread
 * calls it with (wait state, wait timestamps, 0) before it releases the
 * buffer shown before; 0 means the wait failed. */
typedef int (*EGLSubDriverWaitFunc)(void *wait_state, EGLTimestampNode *wait_timestamps, int flags);

/* The six words GetSurfaceAttributes writes. */
typedef struct EGLSubDriverSurfaceAttributes {
    EGLint width;
    EGLint height;
    EGLint bits_per_pixel;
    EGLint stride;         /* bytes */
    EGLint extra;          /* reserved, written as 0 */
    EGLint buffer_age;
} EGLSubDriverSurfaceAttributes;
ORVANE_STATIC_ASSERT(sizeof(EGLSubDriverSurfaceAttributes) == 6 * 4, "six 32-bit words");

/* How GetImageAttributes describes a sub-driver image. The sub-driver clears
 * the record first. Word numbers of the device layout in the comments. */
typedef struct EGLSubDriverImageAttributes {
    EGLint alpha_size, alpha_offset;     /* words 0, 1 */
    EGLint blue_size, blue_offset;       /* words 2, 3 */
    EGLint green_size, green_offset;     /* words 4, 5 */
    EGLint red_size, red_offset;         /* words 6, 7 */
    EGLint width;                        /* word 8 */
    EGLint height;                       /* word 9 */
    EGLint stride;                       /* word 10: bytes */
    void *host_address;                  /* word 11 */
    uint64_t gpu_address;                /* words 12, 13 */
    EGLint yuv_format_index;             /* word 14: 0 RGB, 1 to 9 YUV */
    void *plane_host_address[3];         /* words 15, 16, 17 */
    uint64_t plane_gpu_address[3];       /* words 18 to 23 */
    EGLint color_space;                  /* word 24 */
    EGLint extra_attribute;              /* word 25 */
    EGLint plane_count;                  /* word 26 */
    EGLint plane_pitch[3];               /* words 27, 28, 29 */
    EGLint resolve_flag;                 /* word 30 */
    EGLint native_format_qualifier;      /* word 31 */
} EGLSubDriverImageAttributes;
ORVANE_DEVICE_SIZE(EGLSubDriverImageAttributes, 32 * 4);
ORVANE_DEVICE_WORD(EGLSubDriverImageAttributes, host_address, 11);
ORVANE_DEVICE_WORD(EGLSubDriverImageAttributes, gpu_address, 12);
ORVANE_DEVICE_WORD(EGLSubDriverImageAttributes, yuv_format_index, 14);
ORVANE_DEVICE_WORD(EGLSubDriverImageAttributes, plane_host_address, 15);
ORVANE_DEVICE_WORD(EGLSubDriverImageAttributes, plane_gpu_address, 18);
ORVANE_DEVICE_WORD(EGLSubDriverImageAttributes, color_space, 24);
ORVANE_DEVICE_WORD(EGLSubDriverImageAttributes, native_format_qualifier, 31);

/*
 * The 57 slots in slot order: X(word, name, result, parameters after the
 * block). Never sorted: the order is the block's layout.
 */
#define EGL_SUBDRIVER_SLOT_LIST(X)                                                                 \
    X(5, Initialize, int, (EGLSubDriverBlock * block, EGLNativeDisplayType display,                \
                           EGLint rotation_flag, EGLint rotation_bit5_flag))                       \
    X(6, FixupConfig, int, (EGLSubDriverBlock * block, EGLint config_id,                           \
                            EGLConfigDescriptor * descriptor))                                     \
    X(7, CreateWindowSurface, int, (EGLSubDriverBlock * block, const EGLConfigDescriptor *config,  \
                                    EGLNativeWindowType window, const EGLint *attrib_list,         \
                                    void **out_surface))                                           \
    X(8, CreatePixmapSurface, int, (EGLSubDriverBlock * block, const EGLConfigDescriptor *config,  \
                                    EGLNativePixmapType pixmap, const EGLint *attrib_list,         \
                                    void **out_surface))                                           \
    X(9, DestroySurface, int, (EGLSubDriverBlock * block, void *surface))                          \
    X(10, CreateContext, int, (EGLSubDriverBlock * block, const EGLConfigDescriptor *config,       \
                               void *share_context, const EGLint *attrib_list,                     \
                               void **out_context))                                                \
    X(11, DestroyContext, int, (EGLSubDriverBlock * block, void *context))                         \
    X(12, MakeCurrent, int, (EGLSubDriverBlock * block, void *draw, void *read, void *context))    \
    X(13, MakeUncurrent, void, (EGLSubDriverBlock * block, void *draw, void *read, void *context)) \
    X(14, SwapBuffers, int, (EGLSubDriverBlock * block, void *surface, EGLint buffer_index,        \
                             EGLSubDriverWaitFunc wait, void *wait_state,                          \
                             EGLTimestampNode *wait_timestamps))                                   \
    X(15, CopyBuffers, int, (EGLSubDriverBlock * block, void *surface, EGLNativePixmapType pixmap)) \
    X(16, ValidSurface, int, (EGLSubDriverBlock * block, void *surface))                           \
    X(17, ValidNativeWindow, int, (EGLSubDriverBlock * block, EGLNativeWindowType window))         \
    X(18, MatchNativePixmap, int, (EGLSubDriverBlock * block, EGLNativePixmapType pixmap))         \
    X(19, SubDriverSlot19, int, (EGLSubDriverBlock * block))                                       \
    X(20, SubDriverSlot20, int, (EGLSubDriverBlock * block))                                       \
    X(21, GetSurfaceAttributes, int, (EGLSubDriverBlock * block, void *surface,                    \
                                      EGLSubDriverSurfaceAttributes *out))                         \
    X(22, SubDriverSlot22, int, (EGLSubDriverBlock * block, EGLint *out_a, EGLint *out_b))         \
    X(23, GetColorBuffers, int, (EGLSubDriverBlock * block, void *surface, EGLint buffer_index,    \
                                 void **out_host, uint64_t *out_gpu, uint32_t *out_size))          \
    X(24, PrepareColorBuffers, int, (EGLSubDriverBlock * block, void *surface))                    \
    X(25, PixmapConfigMatch, int, (EGLSubDriverBlock * block, const EGLConfigDescriptor *config,   \
                                   EGLNativePixmapType pixmap))                                    \
    X(26, GetPixelOffsets, int, (EGLSubDriverBlock * block, void *surface, EGLint *red,            \
                                 EGLint *green, EGLint *blue, EGLint *alpha))                      \
    X(27, GetResolveFlag, int, (EGLSubDriverBlock * block, void *surface))                         \
    X(28, SubDriverSlot28, int, (EGLSubDriverBlock * block))                                       \
    X(29, CreateImage, int, (EGLSubDriverBlock * block, void *context, EGLenum target,             \
                             EGLClientBuffer buffer, const EGLint *attrib_list, void **out_image)) \
    X(30, GetImageAttributes, int, (EGLSubDriverBlock * block, void *image,                        \
                                    EGLSubDriverImageAttributes *out))                             \
    X(31, BindTextureExternal, int, (EGLSubDriverBlock * block, void *image))                      \
    X(32, DestroyImage, int, (EGLSubDriverBlock * block, void *image))                             \
    X(33, ValidImageTarget, int, (EGLSubDriverBlock * block, EGLenum target))                      \
    X(34, SubDriverSlot34, int, (EGLSubDriverBlock * block))                                       \
    X(35, TerminateDisplay, int, (EGLSubDriverBlock * block))                                      \
    X(36, SetSwapInterval, int, (EGLSubDriverBlock * block, void *surface, EGLint interval))       \
    X(37, QueryImage, int, (EGLSubDriverBlock * block, void *image, EGLint attribute,              \
                            EGLint *out_value))                                                    \
    X(38, LockImage, int, (EGLSubDriverBlock * block, void *image))                                \
    X(39, UnlockImage, int, (EGLSubDriverBlock * block, void *image))                              \
    X(40, UnlockImageOnTimestamp, int, (EGLSubDriverBlock * block, void *image,                    \
                                        uint32_t context_id, uint32_t timestamp))                  \
    X(41, CopyPbufferToPixmap, int, (EGLSubDriverBlock * block, void *buffer, EGLint width,        \
                                     EGLint height, EGLint stride, EGLNativePixmapType pixmap))    \
    X(42, GetExtensionString, int, (EGLSubDriverBlock * block, char *position, EGLint room))       \
    X(43, GetNumColorBuffers, int, (EGLSubDriverBlock * block, void *surface))                     \
    X(44, SubDriverSlot44, int, (EGLSubDriverBlock * block, void *surface, EGLint buffer_index,    \
                                 void **out_host, uint64_t *out_gpu, uint32_t *out_size))          \
    X(45, SyncBackBuffer, int, (EGLSubDriverBlock * block, void *surface, EGLint buffer_index,     \
                                void **out_host, uint64_t *out_gpu, uint32_t *out_size,            \
                                int *out_fence_fd))                                                \
    X(46, GetRenderBufferANDROID, EGLClientBuffer, (EGLSubDriverBlock * block, void *surface))     \
    X(47, SetSwapRectangle, int, (EGLSubDriverBlock * block, void *surface, EGLint left,           \
                                  EGLint top, EGLint width, EGLint height, EGLint one))            \
    X(48, ConfigWindowMatch, int, (EGLSubDriverBlock * block, const EGLConfigDescriptor *config,   \
                                   EGLNativeWindowType window))                                    \
    X(49, SurfaceAttrib, int, (EGLSubDriverBlock * block, void *surface, EGLint attribute,         \
                               EGLint value))                                                      \
    X(50, CacheInvalidate, int, (EGLSubDriverBlock * block, void *surface))                        \
    X(51, CacheInvalidateImage, int, (EGLSubDriverBlock * block, void *image))                     \
    X(52, SetBlob, void, (const void *key, EGLsizeiANDROID key_size, const void *value,            \
                          EGLsizeiANDROID value_size))                                             \
    X(53, GetBlob, EGLsizeiANDROID, (const void *key, EGLsizeiANDROID key_size, void *value,       \
                                     EGLsizeiANDROID value_size))                                  \
    X(54, GetDisplayMetrics, int, (EGLSubDriverBlock * block, void *surface, EGLint *out_first,    \
                                   EGLint *out_second))                                            \
    X(55, GetTransformHint, int, (EGLSubDriverBlock * block, void *surface, EGLint *out_hint,      \
                                  EGLint *out_swapped))                                            \
    X(56, GetPrevTransformHint, int, (EGLSubDriverBlock * block, void *surface, EGLint *out_hint)) \
    X(57, GetRotatedPreserve, int, (EGLSubDriverBlock * block, void *surface, EGLint *out_flag,    \
                                    EGLint clear))                                                 \
    X(58, CacheFlush, int, (EGLSubDriverBlock * block, void *surface))                             \
    X(59, CacheFlushImage, int, (EGLSubDriverBlock * block, void *image))                          \
    X(60, CreateSync, int, (EGLSubDriverBlock * block, EGLenum type, const EGLint *attrib_list,    \
                            EGLint *out_status, EGLint *out_condition, EGLint *out_use_gl_fence))  \
    X(61, SubDriverSlot61, int, (EGLSubDriverBlock * block))

/* One function-pointer type per slot: EGLSubDriverFn_<name>. */
#define EGL_SUBDRIVER_SLOT_TYPEDEF(word, name, result, params) typedef result(*EGLSubDriverFn_##name) params;
EGL_SUBDRIVER_SLOT_LIST(EGL_SUBDRIVER_SLOT_TYPEDEF)
#undef EGL_SUBDRIVER_SLOT_TYPEDEF

struct EGLSubDriverBlock {
    uint32_t version;    /* word 0: EGL_SUBDRIVER_VERSION_MAGIC */
    void *library;       /* word 1: the mapped library, null while none */
    uint32_t reserved;   /* word 2 */
    EGLint error;        /* word 3: read and written with the accessors below */
    uint32_t gpu_model;  /* word 4 */
#define EGL_SUBDRIVER_SLOT_MEMBER(word, name, result, params) EGLSubDriverFn_##name name; /* slot word */
    EGL_SUBDRIVER_SLOT_LIST(EGL_SUBDRIVER_SLOT_MEMBER)
#undef EGL_SUBDRIVER_SLOT_MEMBER
};
/* The device layout: 62 words, each slot in its word. */
ORVANE_DEVICE_SIZE(EGLSubDriverBlock, EGL_SUBDRIVER_BLOCK_WORDS * 4);
ORVANE_DEVICE_WORD(EGLSubDriverBlock, library, 1);
ORVANE_DEVICE_WORD(EGLSubDriverBlock, error, 3);
ORVANE_DEVICE_WORD(EGLSubDriverBlock, gpu_model, 4);
#define EGL_SUBDRIVER_SLOT_WORD(word, name, result, params) ORVANE_DEVICE_WORD(EGLSubDriverBlock, name, word);
EGL_SUBDRIVER_SLOT_LIST(EGL_SUBDRIVER_SLOT_WORD)
#undef EGL_SUBDRIVER_SLOT_WORD

/* The error word is written by slots on any application thread. */
static inline void eglSubDriverSetError(EGLSubDriverBlock *block, EGLint error) {
    __atomic_store_n(&block->error, error, __ATOMIC_RELAXED);
}
static inline EGLint eglSubDriverGetError(const EGLSubDriverBlock *block) {
    return __atomic_load_n(&block->error, __ATOMIC_RELAXED);
}

/* The sub-driver library's one entry point, looked up by this name. */
typedef int (*EGLSubDriverMainFunc)(EGLSubDriverBlock *block);
#define EGL_SUBDRIVER_ENTRY_NAME "eglSubDriverMain"

#ifdef __cplusplus
}
#endif

#endif
