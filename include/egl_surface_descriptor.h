/*
 * EGLSurfaceDescriptor: how EGL describes a draw or read surface and its
 * colour buffers to a GL context (client-API slot oglSetBuffers).
 *
 * Contract:
 * - EGL clears the whole record, fills it for one surface and passes it by
 *   pointer; it does not keep it (it lives on EGL's stack). The GL library
 *   copies what it needs during the call and never keeps the pointer. The
 *   colour-buffer and multisample records the descriptor points to belong to
 *   EGL's surface record; the GL library copies their addresses too.
 * - A descriptor with a width or height that is not positive is refused by
 *   oglSetBuffers (result -1, nothing changed): EGL offers the cleared
 *   descriptors when it could not bring a surface's buffers up to date.
 * - Words 28 to 30 are set only for the colour buffers below the count of
 *   word 15 (at most three); the others stay null. A colour-buffer record
 *   with GPU address 0 has no buffer yet (a window before its first
 *   dequeue).
 * - Window surfaces (surface kind code 0 with a native window): before the
 *   GL library first writes or reads the active colour buffer in a frame, it
 *   calls the back-buffer callback (word 39) with a place for a sync object.
 *   The callback dequeues the window's next buffer when none is held for
 *   this frame and, on that thread, hands its address back through
 *   oglSetActiveBufferAddress; when it stores a sync object, that object
 *   belongs to the GL library, which makes the GPU work on the buffer wait
 *   for it and then destroys it. A zero result means no buffer could be had;
 *   the next call tries again.
 * - Before the CPU reads a colour buffer the GL library calls the
 *   cache-invalidate callback (word 40), after the CPU has written one the
 *   cache-flush callback (word 41). The three callbacks act on the calling
 *   thread's current draw surface and may be called only on a thread that
 *   has the context current.
 * - The same record describes images during image creation: words 2, 20 and
 *   35 to 38 are used only there.
 *
 * The device layout is 44 32-bit words; on this 64-bit host the words that
 * hold pointers are pointer-sized. Word numbers are kept in the comments.
 */
#ifndef ORVANE_EGL_SURFACE_DESCRIPTOR_H
#define ORVANE_EGL_SURFACE_DESCRIPTOR_H

#include <stdint.h>

#include <EGL/egl.h>

#include "orvane_device_abi.h"
#include "platform/vrl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EGL_SURFACE_DESCRIPTOR_WORDS 44
#define EGL_SURFACE_DESCRIPTOR_COLOR_BUFFERS 3

/* Surface kind code (low byte of word 24). */
#define EGL_SURFACE_KIND_CODE_WINDOW_OR_PIXMAP 0
#define EGL_SURFACE_KIND_CODE_PBUFFER 11

/* Flags (word 34). */
#define EGL_SURFACE_FLAG_RESIZING 0x1u       /* handed over because of a resize */
#define EGL_SURFACE_FLAG_SWAP_MODE_2 0x2u    /* window and panel-settings word 48 == 2 */
#define EGL_SURFACE_FLAG_PANEL_W2_BIT30 0x4u /* panel-settings word 2 has bit 0x40000000 */

/* Word 39: makes sure the current draw surface has its back buffer for this
 * frame; *sync_out (when not null and when the buffer came with a fence)
 * receives a sync object owned by the caller. 1 on success, 0 on failure. */
typedef EGLint (*EGLSurfaceSyncBackBufferFunc)(vrl_syncobj_t **sync_out);
/* Words 40 and 41: CPU-cache maintenance of the current draw surface's
 * buffer; non-zero on success. */
typedef EGLint (*EGLSurfaceCacheFunc)(void);

typedef struct EGLSurfaceDescriptor {
    EGLint width;                    /* word 0: pixels */
    EGLint height;                   /* word 1: pixels */
    EGLint yuv_format_index;         /* word 2: images only: 0 RGB, 1 to 9 YUV */
    EGLint resolve_flag;             /* word 3: 1 for packed 3-byte pixels */
    EGLint red_size;                 /* word 4: bits */
    EGLint green_size;               /* word 5 */
    EGLint blue_size;                /* word 6 */
    EGLint alpha_size;               /* word 7 */
    EGLint luminance_size;           /* word 8 */
    EGLint red_offset;               /* word 9: bit position in a pixel */
    EGLint green_offset;             /* word 10 */
    EGLint blue_offset;              /* word 11 */
    EGLint alpha_offset;             /* word 12 */
    EGLint stride;                   /* word 13: bytes per row */
    EGLint bytes_per_pixel;          /* word 14 */
    EGLint color_buffer_count;       /* word 15: 0 to 3 */
    EGLint sample_buffers;           /* word 16: EGL_SAMPLE_BUFFERS */
    EGLint samples;                  /* word 17: EGL_SAMPLES */
    EGLint reserved18;               /* word 18: not written for surfaces */
    EGLint extra_attribute;          /* word 19 */
    EGLint single_buffer;            /* word 20: images only */
    EGLint alpha_mask_size;          /* word 21 */
    EGLint alpha_format;             /* word 22: EGL_VG_ALPHA_FORMAT_NONPRE by default */
    EGLint color_space;              /* word 23: EGL_VG_COLORSPACE_LINEAR by default */
    EGLint surface_kind_code;        /* word 24: low byte 11 pbuffer, 0 window or pixmap */
    EGLint depth_size;               /* word 25 */
    EGLint stencil_size;             /* word 26 */
    void *native_window;             /* word 27: windows only, else null */
    vrl_memdesc_t *color_buffer[EGL_SURFACE_DESCRIPTOR_COLOR_BUFFERS]; /* words 28, 29, 30 */
    vrl_memdesc_t *multisample_buffer; /* word 31: the surface's multisample record */
    void *client_surface;            /* word 32: from oglCreateClientSurface */
    void *second_client_surface;     /* word 33: always null */
    uint32_t flags;                  /* word 34: EGL_SURFACE_FLAG_* */
    EGLint plane_count;              /* word 35: images only */
    EGLint plane_pitch[3];           /* words 36, 37, 38: images only */
    EGLSurfaceSyncBackBufferFunc sync_back_buffer; /* word 39: egliSyncBackBuffer */
    EGLSurfaceCacheFunc cache_invalidate;          /* word 40: egliCacheInvalidate */
    EGLSurfaceCacheFunc cache_flush;               /* word 41: egliCacheFlush */
    EGLint swap_behavior;            /* word 42: EGL_SWAP_BEHAVIOR value */
    EGLint transform_hint;           /* word 43: draw descriptor only; 0 when unknown */
} EGLSurfaceDescriptor;
/* The device layout: 44 words; the words that hold pointers in their place. */
ORVANE_DEVICE_SIZE(EGLSurfaceDescriptor, EGL_SURFACE_DESCRIPTOR_WORDS * 4);
ORVANE_DEVICE_WORD(EGLSurfaceDescriptor, native_window, 27);
ORVANE_DEVICE_WORD(EGLSurfaceDescriptor, color_buffer, 28);
ORVANE_DEVICE_WORD(EGLSurfaceDescriptor, multisample_buffer, 31);
ORVANE_DEVICE_WORD(EGLSurfaceDescriptor, client_surface, 32);
ORVANE_DEVICE_WORD(EGLSurfaceDescriptor, second_client_surface, 33);
ORVANE_DEVICE_WORD(EGLSurfaceDescriptor, flags, 34);
ORVANE_DEVICE_WORD(EGLSurfaceDescriptor, sync_back_buffer, 39);
ORVANE_DEVICE_WORD(EGLSurfaceDescriptor, cache_invalidate, 40);
ORVANE_DEVICE_WORD(EGLSurfaceDescriptor, cache_flush, 41);
ORVANE_DEVICE_WORD(EGLSurfaceDescriptor, swap_behavior, 42);

#ifdef __cplusplus
}
#endif

#endif
