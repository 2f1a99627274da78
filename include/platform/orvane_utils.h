/*
 * The utility library (liborvane_utils.so).
 */
#ifndef ORVANE_PLATFORM_ORVANE_UTILS_H
#define ORVANE_PLATFORM_ORVANE_UTILS_H

#include <stdint.h>

#include "orvane_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Aligns a surface's width and height for the GPU: the width (in pixels of
 * bytes_per_pixel bytes) is rounded up so that a row is a multiple of
 * `alignment` pixels (32 when alignment is 0), the height to a multiple of
 * 32. flags_a and flags_b must be 0. Returns 0, or -1 for a bad argument
 * (outputs untouched). */
ORVANE_EXPORT int compute_aligned_width_and_height(int32_t width, int32_t height, int32_t bytes_per_pixel,
                                                   int32_t flags_a, int32_t flags_b, int32_t alignment,
                                                   int32_t *aligned_width, int32_t *aligned_height);

#ifdef __cplusplus
}
#endif

#endif
