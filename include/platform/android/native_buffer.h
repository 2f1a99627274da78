/*
 * Native buffers of the Android platform layer (liborvane_android.so).
 *
 * A native buffer is pixel memory in a memfd, described by an
 * ANativeWindowBuffer record. Windows hand them out on dequeue (native
 * window.h); the test factory (android_test.h) makes them on their own, as
 * the client buffers of EGL_NATIVE_BUFFER_ANDROID images, in the RGB window
 * formats and in the YUV layouts below.
 *
 * Contract:
 * - The record's fields are written once, when the buffer is made, and never
 *   change afterwards; readers may read them without a lock while they hold
 *   a reference.
 * - Reference counting: the maker holds the first reference. Each holder
 *   drops its own with anw_buffer_dec_ref; the last one unmaps any CPU
 *   mapping, closes the memfd and frees the record. A buffer whose last
 *   reference is gone is "released": every function here refuses it with
 *   -EINVAL and never touches its memory (buffers are checked against the
 *   set of live buffers before they are read).
 * - The memfd belongs to the buffer. Map it (vrl_memory_map_fd, gralloc lock)
 *   while holding a reference, and undo the mapping before dropping it; do
 *   not close it.
 * - Errors are negative errno values (-EINVAL for a null pointer, a record
 *   that is not a live buffer or a bad argument); 0 is success.
 */
#ifndef ORVANE_PLATFORM_ANDROID_NATIVE_BUFFER_H
#define ORVANE_PLATFORM_ANDROID_NATIVE_BUFFER_H

#include <stdint.h>

#include "orvane_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* First word of every native buffer: "_buf". */
#define ANW_BUFFER_MAGIC 0x5F627566u

/* ---- pixel formats ------------------------------------------------------- */
/* The RGB formats a window can use. Channel order is the byte order in
 * memory: RGBA_8888 holds red in its first byte. */
#define ANW_FORMAT_RGBA_8888 1
#define ANW_FORMAT_RGBX_8888 2
#define ANW_FORMAT_RGB_888 3 /* packed, 3 bytes a pixel */
#define ANW_FORMAT_RGB_565 4
#define ANW_FORMAT_SRGB_A_8888 12
#define ANW_FORMAT_SRGB_X_8888 13

/* YUV layouts (native buffers only, not window buffers). The code minus
 * 0x100 is the YUV layout index that the sub-driver's image attributes carry
 * (1 to 9); anw_format_describe gives it without arithmetic. Plane order is
 * memory order.
 *   1 YUYV, 2 UYVY, 7 YVYU, 8 VYUY: one plane of packed 4:2:2, 2 bytes a
 *     pixel.
 *   3 NV12, 6 NV21: a full-size luma plane and a half-height plane of
 *     interleaved chroma (CbCr for NV12, CrCb for NV21).
 *   4 NV12_ALIGNED: NV12 with rows aligned to 128 bytes and planes to 8 KiB.
 *   5 I420 (Y, Cb, Cr), 9 YV12 (Y, Cr, Cb): a full-size luma plane and two
 *     half-width, half-height chroma planes.
 */
#define ANW_FORMAT_YUYV 0x101
#define ANW_FORMAT_UYVY 0x102
#define ANW_FORMAT_NV12 0x103
#define ANW_FORMAT_NV12_ALIGNED 0x104
#define ANW_FORMAT_I420 0x105
#define ANW_FORMAT_NV21 0x106
#define ANW_FORMAT_YVYU 0x107
#define ANW_FORMAT_VYUY 0x108
#define ANW_FORMAT_YV12 0x109

typedef struct anw_format_info {
    int32_t format;
    int32_t bytes_per_pixel; /* of plane 0: 4, 3 or 2 for RGB; 2 for packed
                              * 4:2:2; 1 for a luma plane */
    int32_t plane_count;     /* 1, 2 or 3 */
    int32_t yuv_layout;      /* 0 for RGB, else 1 to 9 as above */
    int32_t is_srgb;         /* 1 for the sRGB formats 12 and 13 */
    int32_t window_format;   /* 1 when a window may use the format */
} anw_format_info;

/* Fills *out for a known format: 0, or -EINVAL (unknown format, null out;
 * *out is then cleared). */
ORVANE_EXPORT int anw_format_describe(int32_t format, anw_format_info *out);

/* ---- usage bits (recorded, not enforced) --------------------------------- */
#define ANW_USAGE_SW_READ 0x1u
#define ANW_USAGE_SW_WRITE 0x2u
#define ANW_USAGE_GPU_TEXTURE 0x10u
#define ANW_USAGE_GPU_RENDER 0x20u
#define ANW_USAGE_COMPOSER 0x40u

/* ---- the record ---------------------------------------------------------- */
typedef struct anw_buffer_plane {
    uint32_t offset; /* bytes from the start of the buffer's memory (handle
                      * offset), so plane 0 is at 0 */
    uint32_t pitch;  /* bytes from one row of the plane to the next */
} anw_buffer_plane;

/* Where the pixels are. The memory of the buffer is the `size` bytes at
 * `offset` in the memfd `fd`; `offset` is a multiple of 4096 so that it can
 * be mapped. Planes past plane_count are zero. */
typedef struct anw_buffer_handle {
    int32_t fd;
    uint32_t offset;
    uint32_t size;
    uint32_t plane_count;
    anw_buffer_plane planes[3];
} anw_buffer_handle;

typedef struct ANativeWindowBuffer {
    uint32_t magic;   /* word 0: ANW_BUFFER_MAGIC */
    uint32_t version; /* sizeof(ANativeWindowBuffer) */
    int32_t width;    /* pixels */
    int32_t height;   /* rows */
    int32_t stride;   /* pixels from one row of plane 0 to the next */
    int32_t format;   /* ANW_FORMAT_* */
    uint32_t usage;   /* ANW_USAGE_* bits the buffer was made with */
    uint32_t reserved;
    const anw_buffer_handle *handle;
} ANativeWindowBuffer;

/* 1 when `buffer` is a live native buffer, else 0 (null, wrong magic or
 * released). */
ORVANE_EXPORT int anw_buffer_is_valid(const ANativeWindowBuffer *buffer);
/* Takes one more reference: 0 or -EINVAL (or a failure injected by
 * stubbuf_fail_inc_ref). */
ORVANE_EXPORT int anw_buffer_inc_ref(ANativeWindowBuffer *buffer);
/* Drops one reference; the last one frees the buffer: 0 or -EINVAL. */
ORVANE_EXPORT int anw_buffer_dec_ref(ANativeWindowBuffer *buffer);

#ifdef __cplusplus
}
#endif

#endif
