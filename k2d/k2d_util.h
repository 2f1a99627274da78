/*
 * The utility module of the K2D library: the geometry of a draw object
 * (16.16 values, quads, target rotation and mirroring, free rotation,
 * clipping, the filter mode, device coordinates), the plane layout of the
 * colour formats, colour conversion, bits per pixel and padded pitches, the
 * CPU fills of YUV surfaces, and the debug dumps of surfaces and IBs.
 *
 * Plain functions on caller-owned records and arrays: nothing here locks or
 * talks to the GPU, and only the dumps touch files. Functions that can
 * refuse their arguments return a K2D status, log their message first
 * (level 1, tag "Orvane-K2D") and leave every output untouched.
 *
 * A quad is eight floats: four vertices (x, y) in the order P0 top-left,
 * P1 top-right, P2 bottom-left, P3 bottom-right (a triangle strip). The quad
 * of a rectangle (x, y, w, h) is (x, y), (x + w, y), (x, y + h),
 * (x + w, y + h). A float rectangle is four floats x, y, width, height.
 *
 * All names are internal to libK2D2.so.
 */
#ifndef ORVANE_K2D_UTIL_H
#define ORVANE_K2D_UTIL_H

#include <stddef.h>
#include <stdint.h>

#include "k2d_records.h"
#include "orvane_device_abi.h"
#include "platform/os.h"

#define K2D_LOG_TAG "Orvane-K2D"
/* Every message of the module: level 1, the calling function's name. */
#define K2D_LOG(...) os_alog(1, K2D_LOG_TAG, 0, __LINE__, __func__, __VA_ARGS__)

#define K2D_STATUS_OK 0
#define K2D_STATUS_INVALID_PARAM 3

#define K2D_QUAD_FLOATS 8
#define K2D_EDGE_DATA_FLOATS 10

extern "C" {

/* The low 32 bits of an address, as the messages and dump names print it
 * ("0x%x"). */
static inline unsigned int k2d_util_low_address(const void *p) {
    return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(p));
}

/* ---- the per-object geometry step ---------------------------------------- */

/* One draw object handed to k2d_util_transform; the out-arrays are the
 * caller's. */
typedef struct k2d_transform_params {
    int32_t draw_kind;                     /* word 0: 0 to 5; larger kinds get no geometry */
    int32_t target_width;                  /* word 1: pixels */
    int32_t target_height;                 /* word 2: pixels */
    const k2d_surface_rec *source_surface; /* word 3: or null (its width and height are read) */
    const K2D_OBJECT_STR *object;          /* word 4 */
    uint32_t target_config;                /* word 5: K2D_TARGET_* bits */
    const K2D_RECT *target_scissor;        /* word 6: read only with K2D_OBJECT_SCISSOR_RECT */
    float *xy;                 /* word 7: quad of vertex positions, in target pixels, then device coordinates */
    float *uv;                 /* word 8: quad of texture coordinates */
    float *edge_data;          /* word 9: ten floats, only with K2D_OBJECT_ROTATION */
    float *uv_normalised;      /* word 10: texture coordinates by the source size, only with K2D_OBJECT_UV_SCALE */
    float *xy_normalised;      /* word 11: vertex positions divided by the target size */
    K2D_RECT *clip_rect;       /* word 12 */
    uint32_t *filter_mode;     /* word 13: 1 to 4 */
    float *xy_pixels;          /* word 14: the pixel positions before the device coordinates */
    float *uv_pixels;          /* word 15: texture coordinates in source pixels */
    float *device_constants;   /* word 16: quad of device-coordinate vertex constants */
    float *uv_constants;       /* word 17: quad of texture-coordinate constants */
} k2d_transform_params;
/* The device layout: 18 32-bit words. */
ORVANE_DEVICE_SIZE(k2d_transform_params, 18 * 4);
ORVANE_DEVICE_WORD(k2d_transform_params, source_surface, 3);
ORVANE_DEVICE_WORD(k2d_transform_params, object, 4);
ORVANE_DEVICE_WORD(k2d_transform_params, target_config, 5);
ORVANE_DEVICE_WORD(k2d_transform_params, target_scissor, 6);
ORVANE_DEVICE_WORD(k2d_transform_params, xy, 7);
ORVANE_DEVICE_WORD(k2d_transform_params, clip_rect, 12);
ORVANE_DEVICE_WORD(k2d_transform_params, filter_mode, 13);
ORVANE_DEVICE_WORD(k2d_transform_params, uv_constants, 17);

/* The whole geometry of one object. 3 when the object sets an unsupported
 * bit, the target has no width or height, or an array the call writes is
 * missing. */
int k2d_util_transform(const k2d_transform_params *params);

/* ---- 16.16 values ---------------------------------------------------------- */

/* i - f for a negative upper half i, else i + f (f: the lower half / 65536). */
float k2d_util_convert_fixed_float(int32_t value);
/* The four values of a 16.16 rectangle; returns 0. */
int k2d_util_convert_rect(const K2D_RECT *in, float *out);

/* ---- quads --------------------------------------------------------------- */

/* Texture coordinates of the source rectangle (floats) with the mirrors and
 * the scale mode of config_mask; uv_normalised and uv_pixels receive the
 * normalised and the pixel quad where the object has a source size (either
 * may be null). 3 when uv or source_rect is null. */
int k2d_util_compute_uv(float *uv, float *uv_normalised, float scale_x, float scale_y, uint32_t config_mask,
                        const float *source_rect, float source_width, float source_height, float *uv_pixels);
/* The quad of the target rectangle, or of the whole target; returns 0. */
int k2d_util_compute_xy(float *xy, int32_t target_width, int32_t target_height, uint32_t config_mask,
                        const float *target_rect);
/* The quad of a stretch blit: the rectangle over twice its size, divided by
 * width and height; returns 0. */
int k2d_util_compute_uv_for_stretch(float *quad, const float *rect, uint32_t width, uint32_t height);
/* The target's 90/180/270-degree rotation of a quad; returns 0. */
int k2d_util_target_transform(float *quad, uint32_t config_mask, uint32_t target_config, int32_t target_width,
                              int32_t target_height);
/* Moves rect to the corner of the rotated quad that is its origin; returns 0. */
int k2d_util_target_rect_transform(const float *quad, uint32_t target_config, uint32_t config_mask, K2D_RECT *rect);
/* The object's free rotation of a quad about its origin; returns 0. */
int k2d_util_rotate(float *quad, float origin_x, float origin_y, float angle, uint32_t config_mask,
                    uint32_t target_config);
/* Rotates in by angle degrees about (centre_x, centre_y) into out; returns 0. */
int k2d_util_rotate_transform(const float *in, float *out, float centre_x, float centre_y, float angle);
/* The vector from the nearest point of the line through (x1, y1) and
 * (x2, y2) to the origin, into out[0..1]. */
void getDistfromOriginXY(float *out, float x1, float y1, float x2, float y2);

/* ---- clipping ------------------------------------------------------------ */

/* The intersection of a and b; an empty one has size 0 at the larger start.
 * Returns 0. */
int k2d_util_get_clip_rect(const K2D_RECT *a, const K2D_RECT *b, K2D_RECT *out);
/* a and b as used, each limited to (0, 0, target_width, target_height) when
 * used alone, their intersection when both are used, the whole target when
 * neither is. 3 when a, b or out is null. */
int k2d_util_get_clip_region(int use_a, int use_b, const K2D_RECT *a, const K2D_RECT *b, int32_t target_width,
                             int32_t target_height, K2D_RECT *out);
/* The object's source rectangle within the source surface (integers). 3
 * when object or out is null. */
int k2d_util_get_source_clip_for_2d(const k2d_surface_rec *source, const K2D_OBJECT_STR *object, K2D_RECT *out);

/* ---- colours and planes -------------------------------------------------- */

/* alpha (read as unsigned) limited to 255, over 255. */
float k2d_util_compute_global_alpha(uint32_t alpha);
/* 1, 2 or 3 planes by the format code. */
int k2d_util_get_numofplanes(uint32_t format);
/* Sizes planes 1 and 2 from plane 0 by the format code; the other formats
 * leave them as they are. */
void k2d_util_get_width_and_height(uint32_t format, k2d_plane_size *planes);

/* ---- colours, bits per pixel and pitches ------------------------------------ */

/* Colour words: YUV has Y in bits 16-23, U in 8-15, V in 0-7 (24-31 are
 * ignored); RGBA has R in bits 24-31, G 16-23, B 8-15, A 0-7. */
uint32_t k2d_util_yuv_to_rgba(uint32_t yuv);
uint32_t k2d_util_yuv_fullrange_to_rgba(uint32_t yuv);
/* An RGB format's colour unchanged; a YUV colour converted in the range the
 * format marks. */
uint32_t k2d_util_convert_color_to_rgba(uint32_t format, uint32_t color);
/* Bits per pixel of the format code (of the first plane's samples for YUV
 * formats); 0 for codes without an entry. */
uint32_t k2d_util_get_bpp(uint32_t format);
/* The padded pitch in bytes of a new surface row of `width` pixels into
 * *out: 0, or 1 when the format has no even whole number of bytes per
 * pixel or no pitch is acceptable (the caller keeps its own). */
int k2d_util_compute_memory_padding_width(uint32_t width, uint32_t format, uint32_t max_period, uint32_t granule,
                                          uint32_t *out);

/* ---- fills of YUV surfaces ------------------------------------------------- */

/* Turns the object's target_rect into integers in place (the upper halves of
 * its 16.16 values) and limits it to the surface: 3 when x or y starts past
 * the surface; a negative width or height becomes 0. */
int k2d_util_clip_fill_rect(K2D_OBJECT_STR *object, const k2d_surface_rec *surface);
/* Paint the object's target_rect of the surface with its fg_color (a YUV
 * colour word). 0, or the status of k2d_util_clip_fill_rect (nothing
 * written); an empty rectangle paints nothing. Nothing is written outside
 * the surface's rows, nor past a chroma plane's pitch or memory. The 4:2:2
 * fills paint the packed plane 0;
 * the 4:2:0 fills plane 0 (Y) and planes 1 and 2 (V, U for Y_V_U; U, V for
 * Y_U_V), each plane with its own pitch. */
int k2d_util_fill_422_YUYV(K2D_OBJECT_STR *object, const k2d_surface_rec *surface);
int k2d_util_fill_422_UYVY(K2D_OBJECT_STR *object, const k2d_surface_rec *surface);
int k2d_util_fill_422_VYUY(K2D_OBJECT_STR *object, const k2d_surface_rec *surface);
int k2d_util_fill_422_YVYU(K2D_OBJECT_STR *object, const k2d_surface_rec *surface);
int k2d_util_fill_420_Y_V_U(K2D_OBJECT_STR *object, const k2d_surface_rec *surface);
int k2d_util_fill_420_Y_U_V(K2D_OBJECT_STR *object, const k2d_surface_rec *surface);

void *k2d_util_memcpy(void *dst, const void *src, size_t n);

/* ---- dumps ------------------------------------------------------------------- */

/* One entry of an IB list. */
typedef struct k2d_ib_entry {
    uint32_t gpuaddr;    /* GPU address */
    void *hostptr;       /* host address */
    uint32_t sizedwords; /* size in dwords */
    uint32_t spare;      /* not read by the dump */
} k2d_ib_entry;

/* 1 for the formats a TGA file can hold (codes 0x0B, 0x0D, 0x10). */
int k2d_tga_can_dump(const k2d_surface_rec *surface);
/* Write the surface's planes (a TGA file, else raw) and the IBs of a list
 * (raw and as text) under "/data/k2ddump/", as the dump settings of
 * g_k2d_panel_settings and their trigger files ask. A dump never fails its
 * caller: a file it cannot open ends it with a message. Files are created
 * owner-only (0600), never through a symbolic link, and truncated when they
 * exist. */
void k2d_util_dump_surface(const k2d_surface_rec *surface, int is_target);
void k2d_util_dump_ib(const k2d_ib_entry *list, uint32_t count);

} // extern "C"

#endif
