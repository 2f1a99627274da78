/*
 * Hardware modules and the buffer-allocator module ("gralloc") of the
 * Android platform layer (liborvane_android.so).
 *
 * hw_get_module finds a module by id; the only module is the buffer
 * allocator, ANW_GRALLOC_MODULE_ID. Its operations map a native buffer's
 * memory for the CPU and tell the row stride the allocator gives a width and
 * format. The module is one static object that lives as long as the process;
 * nothing needs to be closed.
 *
 * Results: 0 is success; failures are negative errno values (-EINVAL for a
 * null pointer, a buffer that is not live, a bad rectangle or format;
 * -ENOENT for an unknown module id; what a test injected otherwise,
 * android_test.h). All operations are thread-safe.
 */
#ifndef ORVANE_PLATFORM_ANDROID_GRALLOC_H
#define ORVANE_PLATFORM_ANDROID_GRALLOC_H

#include <stdint.h>

#include "orvane_export.h"
#include "platform/android/native_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ANW_HW_MODULE_TAG 0x4D4F4448u /* "HDOM" */
#define ANW_GRALLOC_MODULE_ID "gralloc"

typedef struct anw_hw_module {
    uint32_t tag;        /* ANW_HW_MODULE_TAG */
    uint32_t version;
    const char *id;      /* the id it was found by */
    const char *name;    /* for logs */
} anw_hw_module;

typedef struct anw_gralloc_module anw_gralloc_module;

/* The allocator. hw_get_module(ANW_GRALLOC_MODULE_ID) returns &common of
 * this record; cast it back with anw_gralloc_from_module. */
struct anw_gralloc_module {
    anw_hw_module common;
    /* Maps the buffer's memory for the CPU: *vaddr := the host address of
     * the buffer's memory (plane 0, pixel 0, 0; the other planes follow at
     * their handle offsets). The rectangle (left, top, width, height) must
     * lie inside the buffer. Locks nest: every lock needs its unlock, and
     * the mapping stays until the last. On failure *vaddr := null. */
    int (*lock)(const anw_gralloc_module *module, const ANativeWindowBuffer *buffer, uint32_t usage,
                int left, int top, int width, int height, void **vaddr);
    /* Undoes one lock; -EINVAL when the buffer is not locked. */
    int (*unlock)(const anw_gralloc_module *module, const ANativeWindowBuffer *buffer);
    /* *stride := the row stride in pixels that a buffer of `width` pixels
     * and `format` gets (plane 0 for YUV layouts). On failure *stride is
     * left unchanged. */
    int (*get_stride)(const anw_gralloc_module *module, int width, int format, int *stride);
};

/* *module := the module with this id. On failure *module := null. */
ORVANE_EXPORT int hw_get_module(const char *id, const anw_hw_module **module);

/* The allocator record behind a module that hw_get_module returned for
 * ANW_GRALLOC_MODULE_ID, or null for any other pointer. */
ORVANE_EXPORT const anw_gralloc_module *anw_gralloc_from_module(const anw_hw_module *module);

#ifdef __cplusplus
}
#endif

#endif
