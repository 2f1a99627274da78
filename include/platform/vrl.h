/*
 * The kernel-interface library (libvrl.so): devices, GPU memory, kernel
 * contexts with their timestamp timelines, command submission, sync objects
 * and native fences.
 *
 * On this host the GPU is simulated: submitted jobs run in order on a worker
 * thread, and each context's timestamps retire in issue order (by default at
 * once; tests can hold retirement back, see vrl_test.h). Timestamps are
 * 32-bit and compare modulo 2^32. GPU addresses lie below 4 GiB.
 *
 * Results: 0 is success; VRL_ERR_* are failures. Every function refuses bad
 * input (null, unknown or freed objects) with an error result.
 */
#ifndef ORVANE_PLATFORM_VRL_H
#define ORVANE_PLATFORM_VRL_H

#include <stddef.h>
#include <stdint.h>

#include "orvane_device_abi.h"
#include "orvane_export.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    VRL_SUCCESS = 0,
    VRL_ERR_FAILED = -1,   /* a failure with no more specific code */
    VRL_ERR_NOMEM = -4,    /* out of memory */
    VRL_ERR_HANG = -5,     /* the context faulted (GPU hang) */
    VRL_ERR_TIMEOUT = -10, /* a wait expired */
    VRL_ERR_INVAL = -22,   /* a bad argument: null, unknown or freed object */
};

/* A time-out of VRL_TIMEOUT_NONE waits without a limit; 0 polls. */
#define VRL_TIMEOUT_NONE 0xFFFFFFFFu

/* ---- memory descriptor ------------------------------------------------- */
/* The kernel interface's description of a piece of GPU memory. Callers read
 * and write hostptr, gpuaddr and size, and copy the whole record when one
 * descriptor is derived from another; the other fields are the library's. */
typedef struct vrl_memdesc {
    uint32_t flags;   /* allocation flags as passed */
    uint32_t priv0;   /* library-private */
    void *hostptr;    /* host address */
    uint64_t gpuaddr; /* GPU address; 0 means no memory */
    uint32_t size;    /* bytes */
    uint32_t priv1;   /* library-private */
    uint64_t priv2[2];
} vrl_memdesc_t;
ORVANE_STATIC_ASSERT(sizeof(vrl_memdesc_t) == 48, "the memory descriptor is a 48-byte record");

/* ---- library and devices ----------------------------------------------- */
typedef struct vrl_device vrl_device_t;

ORVANE_EXPORT int vrl_library_open(uint32_t flags);
ORVANE_EXPORT int vrl_library_close(void);
/* Devices 1 to 3; null when the device cannot be opened. */
ORVANE_EXPORT vrl_device_t *vrl_device_open(uint32_t number, uint32_t flags);
ORVANE_EXPORT int vrl_device_close(vrl_device_t *device);

/* The device-information block: VRL_DEVICE_INFO_WORDS words; word 1 is the
 * chip id, word 6 the decimal GPU model number. */
#define VRL_DEVICE_INFO_WORDS 16
#define VRL_DEVICE_INFO_CHIP_ID 1
#define VRL_DEVICE_INFO_GPU_MODEL 6
ORVANE_EXPORT int vrl_device_getinfo(vrl_device_t *device, uint32_t *info);

/* The library's exported data object. Word 5 is the device used for power
 * control (the first device opened with number 1); it is pointer-sized, and
 * stored atomically (relaxed) as devices open and close, so a reader on
 * another thread loads it with __atomic_load_n. */
typedef struct vrl_library_data {
    uint32_t version;     /* word 0 */
    uint32_t open_count;  /* word 1: library opens not yet closed */
    uint32_t open_flags;  /* word 2: flags of the last open */
    uint32_t device_count;/* word 3: devices open */
    uint32_t reserved;    /* word 4 */
    vrl_device_t *device; /* word 5 */
} vrl_library_data_t;
ORVANE_DEVICE_WORD(vrl_library_data_t, device, 5);
ORVANE_EXPORT extern vrl_library_data_t vrllib;

/* Power control: on 1 turns GPU power management on, 0 holds it off. */
ORVANE_EXPORT int vrl_set_pwrctrl(vrl_device_t *device, uint32_t on);
/* Performance constraints of a kernel context. type 0 clears (block: {kernel
 * context id}); type 1 sets (block: {constraint value, kernel context id}). */
ORVANE_EXPORT int vrl_set_constraint(vrl_device_t *device, uint32_t type, const uint32_t *block);

/* ---- GPU memory -------------------------------------------------------- */
/* Fills desc with zeroed memory of `size` bytes; VRL_ERR_NOMEM when the
 * simulated memory limit is reached (desc is then left untouched). */
ORVANE_EXPORT int vrl_memory_alloc_pure(uint32_t size, uint32_t flags, vrl_memdesc_t *desc);
/* Frees at once (the caller waits for the last use first) and clears the
 * descriptor; a descriptor freed twice is reported and refused. */
ORVANE_EXPORT int vrl_memory_free_pure(vrl_memdesc_t *desc);
/* Maps `size` bytes at `offset` of a buffer's file descriptor for the CPU and
 * the GPU (the fd stays the caller's; the range must lie inside the
 * buffer). The mapping counts in the live-memory figures of vrl_test.h but
 * not against the allocation limit. */
ORVANE_EXPORT int vrl_memory_map_fd(vrl_device_t *device, int fd, uint64_t offset, uint32_t size,
                                    uint32_t flags, vrl_memdesc_t *desc);
/* Undoes vrl_memory_map_fd and clears the descriptor. */
ORVANE_EXPORT int vrl_memory_unmap_fd(vrl_memdesc_t *desc);

/* ---- kernel contexts and submission ------------------------------------ */
/* Kernel context ids are >= 1. Context id 0 names the device's global
 * timeline, which every retirement advances. */
ORVANE_EXPORT int vrl_context_create(vrl_device_t *device, uint32_t flags, uint32_t *ctxid);
ORVANE_EXPORT int vrl_context_destroy(vrl_device_t *device, uint32_t ctxid);

typedef struct vrl_syncobj vrl_syncobj_t;

/* A unit of GPU work. When it executes, the simulated GPU waits for `wait`
 * when given, then checks that each listed GPU address is still allocated
 * (a job touching freed memory is a fault: logged, counted, and the context
 * hangs), then calls run(arg) on the GPU's worker thread with no lock of
 * the library held. Every field may be empty (a null job is an empty one).
 * The library keeps its own copy of `wait`, so the caller may destroy its
 * object once the job is issued. */
typedef struct vrl_job {
    const uint64_t *gpuaddrs;
    uint32_t gpuaddr_count;
    vrl_syncobj_t *wait;     /* borrowed until the job has run */
    void (*run)(void *arg);
    void *arg;
} vrl_job_t;

/* Queues a job on the context and returns its timestamp (timestamps of a
 * context count up from 1 and wrap). VRL_ERR_HANG on a hung context,
 * VRL_ERR_INVAL on an unknown or destroyed one. */
ORVANE_EXPORT int vrl_command_issue(vrl_device_t *device, uint32_t ctxid, const vrl_job_t *job,
                                    uint32_t *timestamp);
#define VRL_TIMESTAMP_RETIRED 0
#define VRL_TIMESTAMP_QUEUED 1
ORVANE_EXPORT int vrl_command_readtimestamp(vrl_device_t *device, uint32_t ctxid, uint32_t type,
                                            uint32_t *timestamp);
/* 0 once the timestamp has retired, VRL_ERR_TIMEOUT when the time-out (ms,
 * VRL_TIMEOUT_NONE for none; 0 polls) expires first, VRL_ERR_HANG on a hung
 * context, VRL_ERR_INVAL for an unknown context or a timestamp not issued
 * yet. Context 0 with timestamp 0xFFFFFFFF is everything issued on the
 * device until the call: the wait ends once every context's last timestamp
 * issued before the call has retired (at once when nothing is queued), with
 * VRL_ERR_HANG when one of those contexts hangs first. The timeline of a
 * destroyed context stays waitable. */
ORVANE_EXPORT int vrl_command_waittimestamp(vrl_device_t *device, uint32_t ctxid, uint32_t timestamp,
                                            uint32_t timeout_ms);

/* ---- sync objects and native fences ------------------------------------ */
/* A native fence is a pollable file descriptor, readable once signalled;
 * -1 means no fence (already signalled). */

/* An object that signals when (ctxid, timestamp) retires; the timestamp
 * must have been issued. Waits on it give VRL_ERR_HANG once the context has
 * hung before the timestamp retired. Context 0 with timestamp 0xFFFFFFFF is
 * everything issued on the device until the call, as for
 * vrl_command_waittimestamp. */
ORVANE_EXPORT int vrl_syncobj_create(vrl_syncobj_t **out, vrl_device_t *device, uint32_t ctxid,
                                     uint32_t timestamp);
/* Wraps a native fence fd; the object owns the fd on success only. */
ORVANE_EXPORT int vrl_syncobj_create_from_fd(vrl_syncobj_t **out, int fd);
ORVANE_EXPORT int vrl_syncobj_clone(vrl_syncobj_t **out, vrl_syncobj_t *object);
/* An object that signals when both have signalled. */
ORVANE_EXPORT int vrl_syncobj_merge(vrl_syncobj_t **out, vrl_syncobj_t *a, vrl_syncobj_t *b);
/* A new native fence fd owned by the caller, signalled with the object. */
ORVANE_EXPORT int vrl_syncobj_dup_fd(vrl_syncobj_t *object, int *fd);
/* 0 signalled, VRL_ERR_TIMEOUT expired (0 ms polls; VRL_TIMEOUT_NONE waits
 * without a limit), VRL_ERR_HANG when a condition failed: its context hung,
 * or one of its fences is a fence of a hung context. */
ORVANE_EXPORT int vrl_syncobj_wait(vrl_syncobj_t *object, uint32_t timeout_ms);
ORVANE_EXPORT int vrl_syncobj_destroy(vrl_syncobj_t *object); /* null is ignored */

/* A native fence fd for (ctxid, timestamp), owned by the caller.
 * Timestamps already retired give a fence that is already signalled.
 * Context 0 with timestamp 0xFFFFFFFF (what a frame without timestamps is
 * queued with) is everything issued on the device until the call: the fence
 * signals once every context's last timestamp issued before the call has
 * retired, and is already signalled only when nothing is queued. When the
 * context (or one of those contexts) hangs first, the fence is signalled
 * failed (at once when it hung already): it becomes readable, waits on it
 * give VRL_ERR_HANG, and a GPU job that waits for it hangs its own context,
 * not the GPU. */
ORVANE_EXPORT int vrl_device_3d_add_fence_event(vrl_device_t *device, uint32_t ctxid,
                                                uint32_t timestamp, int *fd);
/* A native fence fd signalled when both fences are (-1 counts as
 * signalled), owned by the caller; -1 when both are signalled already. The
 * inputs stay the caller's. */
ORVANE_EXPORT int vrl_fence_merge(int fd_a, int fd_b, int *out_fd);
/* Waits for a native fence: 0 signalled, VRL_ERR_TIMEOUT, VRL_ERR_INVAL,
 * VRL_ERR_HANG for a fence signalled failed (of a hung context, or merged
 * from one). */
ORVANE_EXPORT int vrl_fence_wait(int fd, uint32_t timeout_ms);

/* ---- debug dumps ------------------------------------------------------- */
ORVANE_EXPORT int vrl_cffdump_surface_params_write(uint64_t gpuaddr, uint32_t width, uint32_t height,
                                                   uint32_t stride, uint32_t bits_per_pixel);
ORVANE_EXPORT int vrl_cffdump_writeverifyfile(const vrl_memdesc_t *desc, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
