/*
 * Native fences of the Android platform layer (liborvane_android.so).
 *
 * A native fence is a file descriptor of the kernel-interface library's
 * fences (vrl.h): pollable, readable once signalled. Fences made by
 * vrl_device_3d_add_fence_event signal when the simulated GPU retires the
 * timestamp they were made for. -1 stands for a fence that has already
 * signalled.
 *
 * Results: 0 (or a new fd) is success; failures are negative errno values
 * (errno is set to the matching positive value).
 */
#ifndef ORVANE_PLATFORM_ANDROID_SYNC_H
#define ORVANE_PLATFORM_ANDROID_SYNC_H

#include "orvane_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Waits until the fence has signalled: 0; -ETIME when `timeout_ms` expired
 * first (0 polls, any negative value waits without limit); -EINVAL for an
 * fd that is not a fence (fd -1 returns 0 at once). The fd stays the
 * caller's. */
ORVANE_EXPORT int sync_wait(int fd, int timeout_ms);

/* A new fence, owned by the caller, that signals when both have (either may
 * be -1); `name` is for debugging and may be null. Returns the fd, or
 * -EINVAL (a bad fd, neither is consumed) or -ENOMEM. */
ORVANE_EXPORT int sync_merge(const char *name, int fd1, int fd2);

#ifdef __cplusplus
}
#endif

#endif
