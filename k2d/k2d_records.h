/*
 * The records of the K2D library that its utility module reads: the draw
 * object, the surface, the hardware layer's capabilities, the dump settings
 * of the configuration and the draw context id of the kernel-interface
 * context.
 *
 * Only what the utilities use is here. The rest of the library fills these
 * records: the API layer the objects and surfaces, the hardware layer its
 * capabilities, the configuration its settings (through
 * k2d_config_set_panel_settings) and the kernel-interface glue the draw
 * context id (through k2d_vrl_setdrawcontextid). Every K2D call holds the
 * library's one global lock, and the utilities run inside those calls, so
 * none of these records has a lock of its own.
 *
 * All names are internal to libK2D2.so.
 */
#ifndef ORVANE_K2D_RECORDS_H
#define ORVANE_K2D_RECORDS_H

#include <stdint.h>

#include "orvane_device_abi.h"

extern "C" {

/* A rectangle: 16.16 fixed-point values in the draw object's source and
 * target rectangles, plain integers in scissor and clip rectangles. */
typedef struct K2D_RECT {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
} K2D_RECT;

/* The draw object: one object of a draw call. */
typedef struct K2D_OBJECT_STR {
    uint32_t fg_color;     /* fill colour (a YUV colour word for YUV targets) */
    uint32_t config_mask;  /* K2D_OBJECT_* bits */
    K2D_RECT source_rect;  /* 16.16 */
    K2D_RECT target_rect;  /* 16.16; integers after k2d_util_clip_fill_rect */
    int32_t rot_orig_x;    /* 16.16 */
    int32_t rot_orig_y;    /* 16.16 */
    int32_t rotation;      /* 16.16 degrees */
    K2D_RECT scissor_rect; /* integers */
} K2D_OBJECT_STR;

/* Bits of K2D_OBJECT_STR.config_mask. */
#define K2D_OBJECT_SOURCE_RECT 0x1u    /* source_rect is valid */
#define K2D_OBJECT_MIRROR_U 0x2u       /* mirror the texture coordinates horizontally */
#define K2D_OBJECT_MIRROR_V 0x4u       /* mirror the texture coordinates vertically */
#define K2D_OBJECT_UV_SCALE 0x8u       /* texture coordinates run from 0 to the scale factors */
#define K2D_OBJECT_TARGET_RECT 0x10u   /* target_rect is valid */
#define K2D_OBJECT_ROTATION 0x20u      /* rotation, rot_orig_x and rot_orig_y are valid */
#define K2D_OBJECT_SCISSOR_RECT 0x40u  /* scissor_rect is valid */
#define K2D_OBJECT_UNSUPPORTED 0x30700u /* 0x100, 0x200, 0x400, 0x10000, 0x20000 */

/* Bits of a draw call's target configuration. */
#define K2D_TARGET_MIRROR_H 0x1u
#define K2D_TARGET_MIRROR_V 0x2u
#define K2D_TARGET_ROTATION_MASK 0xCu
#define K2D_TARGET_ROTATE_0 0x0u
#define K2D_TARGET_ROTATE_90 0x4u
#define K2D_TARGET_ROTATE_180 0x8u
#define K2D_TARGET_ROTATE_270 0xCu

/* The colour-format word: the format code is its low byte; bit 0x100000
 * marks a full-range YUV format. Codes up to 0x14 are RGB formats. */
#define K2D_FORMAT_CODE(format) ((format) & 0xFFu)
#define K2D_FORMAT_FULL_RANGE 0x100000u
#define K2D_FORMAT_LAST_RGB 0x14u

/* The memory of one plane of a surface. */
typedef struct k2d_plane_memory {
    void *host;    /* host address of the plane's memory */
    uint32_t size; /* bytes of memory */
    uint32_t pitch; /* bytes from one row to the next */
} k2d_plane_memory;

/* The size in pixels of one plane (k2d_util_get_width_and_height). */
typedef struct k2d_plane_size {
    uint32_t width;
    uint32_t height;
} k2d_plane_size;

#define K2D_MAX_PLANES 3

/* The surface record. */
typedef struct k2d_surface_rec {
    uint32_t format; /* colour-format word */
    uint32_t width;
    uint32_t height;
    uint32_t stride; /* bytes per row of plane 0 */
    k2d_plane_memory planes[K2D_MAX_PLANES];
    k2d_plane_size plane_sizes[K2D_MAX_PLANES]; /* plane 0 holds the surface's size */
} k2d_surface_rec;

/* The hardware layer's capabilities record, filled by the per-generation
 * hardware library. The utilities read only the pixel offset of the
 * rotation edge data (the record's seventh word). */
typedef struct k2d_hw_capabilities {
    uint32_t words[6];         /* words 0 to 5: read elsewhere in the library */
    float edge_pixel_offset;   /* word 6 */
} k2d_hw_capabilities;
ORVANE_STATIC_ASSERT(offsetof(k2d_hw_capabilities, edge_pixel_offset) == 6 * 4, "the seventh word");

extern k2d_hw_capabilities g_hw_capabilities;

/* One kind of dump in the configuration. */
typedef struct k2d_dump_settings {
    uint32_t enableDumpCapture;
    uint32_t numberofdumps;          /* dumps before the counter restarts or stops */
    uint32_t stopafternumberofdumps; /* non-zero: stop at numberofdumps */
} k2d_dump_settings;

/* The library's settings from the configuration file, as far as the dumps
 * read them, with the dump counters kept beside them (files written so
 * far of each kind). */
typedef struct k2d_panel_settings_rec {
    uint32_t enableDynamicDump; /* dumps while a trigger file exists */
    k2d_dump_settings ibdump;
    k2d_dump_settings targetframedump;
    k2d_dump_settings sourceframedump;
    uint32_t ibdump_count;
    uint32_t targetframedump_count;
    uint32_t sourceframedump_count;
} k2d_panel_settings_rec;

/* What a numberofdumps of 0 in the configuration stands for. */
#define K2D_DEFAULT_NUMBER_OF_DUMPS 12u

extern k2d_panel_settings_rec g_k2d_panel_settings;

/* Takes the configuration's settings (the counters of `settings` are not
 * read): a numberofdumps of 0 becomes K2D_DEFAULT_NUMBER_OF_DUMPS, and the
 * three counters start again at 0. */
void k2d_config_set_panel_settings(const k2d_panel_settings_rec *settings);

/* The draw context id of K2D's kernel-interface context: 0 until the glue
 * sets it. */
uint32_t k2d_vrl_getdrawcontextid(void);
void k2d_vrl_setdrawcontextid(uint32_t id);

} // extern "C"

#endif
