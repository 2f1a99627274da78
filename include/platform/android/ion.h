/*
 * Cache maintenance of buffer memory through "/dev/ion", in the Android
 * platform layer (liborvane_android.so).
 *
 * On this host the CPU's and the simulated GPU's views of memory are
 * coherent, so the device is never opened: each call checks its arguments
 * and counts itself (android_test.h reads the counters), and does nothing
 * else.
 *
 * Results: 0, -EBADF for an fd that is not open, -EINVAL for a range that
 * does not lie inside the file (size 0 is a bad range). Thread-safe.
 */
#ifndef ORVANE_PLATFORM_ANDROID_ION_H
#define ORVANE_PLATFORM_ANDROID_ION_H

#include <stdint.h>

#include "orvane_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ANW_ION_DEVICE "/dev/ion"

/* Before the CPU reads memory the GPU wrote: discards the CPU's cached
 * copy of `size` bytes at `offset` of the buffer fd. */
ORVANE_EXPORT int andr_ion_cache_invalidate(int fd, uint64_t offset, uint64_t size);
/* After the CPU wrote memory the GPU will read: writes the CPU's cached
 * copy back. */
ORVANE_EXPORT int andr_ion_cache_flush(int fd, uint64_t offset, uint64_t size);

#ifdef __cplusplus
}
#endif

#endif
