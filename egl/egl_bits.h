/*
 * 32-bit bit utilities, exported by the EGL library.
 */
#ifndef ORVANE_EGL_BITS_H
#define ORVANE_EGL_BITS_H

#include <stdint.h>

#include "orvane_export.h"

extern "C" {

/* Leading zero bits; 32 for 0. */
ORVANE_EXPORT uint32_t clz32(uint32_t x);
/* Trailing zero bits, as 32 - clz32((x - 1) & ~x); 32 for 0. */
ORVANE_EXPORT uint32_t ctz32(uint32_t x);
/* Set bits. */
ORVANE_EXPORT uint32_t pop32(uint32_t x);
/* low when x < low, then high when the result is >= high (signed). */
ORVANE_EXPORT int32_t clamp32(int32_t x, int32_t low, int32_t high);
/* (x - 1) & x == 0: true for 0 as well. */
ORVANE_EXPORT bool isPowerOfTwo32(uint32_t x);
/* x - low <= high - low, compared unsigned. */
ORVANE_EXPORT bool inRange32(int32_t x, int32_t low, int32_t high);

} // extern "C"

#endif
