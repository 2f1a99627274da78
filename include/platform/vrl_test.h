/*
 * Test controls of the stand-in kernel-interface library and OS layer.
 *
 * These functions exist only in the host stand-in. Tests use them to hold
 * GPU retirement back, inject faults into platform calls, set the simulated
 * device's identity and limits, read the log capture and the call record.
 * Every control is process-wide and thread-safe; vrltest_reset() returns all
 * of them to their defaults (it does not touch live objects).
 */
#ifndef ORVANE_PLATFORM_VRL_TEST_H
#define ORVANE_PLATFORM_VRL_TEST_H

#include <stddef.h>
#include <stdint.h>

#include "orvane_export.h"

#ifdef __cplusplus
extern "C" {
#endif

ORVANE_EXPORT void vrltest_reset(void);

/* ---- fault injection --------------------------------------------------- */
/* The platform calls that can be made to fail. A failing call returns its
 * documented failure result without side effects: null (os_malloc,
 * os_realloc, os_calloc, os_mutex_create, os_mutex_open, os_lib_map with
 * os_lib_error set, os_nameshare_map, vrl_device_open), 0
 * (os_nameshare_malloc), -1 (os_tls_alloc; os_lib_unmap, with os_lib_error
 * set and the library left mapped), VRL_ERR_FAILED
 * (vrl_library_open, vrl_device_getinfo, vrl_set_constraint) or
 * VRL_ERR_NOMEM (the memory, context, issue, sync-object and fence calls). */
typedef enum vrltest_op {
    VRLTEST_OP_OS_MALLOC,        /* os_malloc, os_realloc */
    VRLTEST_OP_OS_CALLOC,
    VRLTEST_OP_OS_MUTEX_CREATE,
    VRLTEST_OP_OS_MUTEX_OPEN,
    VRLTEST_OP_OS_TLS_ALLOC,
    VRLTEST_OP_OS_LIB_MAP,
    VRLTEST_OP_OS_LIB_UNMAP,
    VRLTEST_OP_OS_NAMESHARE_MALLOC,
    VRLTEST_OP_OS_NAMESHARE_MAP,
    VRLTEST_OP_LIBRARY_OPEN,
    VRLTEST_OP_DEVICE_OPEN_1,
    VRLTEST_OP_DEVICE_OPEN_2,
    VRLTEST_OP_DEVICE_OPEN_3,
    VRLTEST_OP_DEVICE_GETINFO,
    VRLTEST_OP_SET_CONSTRAINT,
    VRLTEST_OP_MEMORY_ALLOC,
    VRLTEST_OP_MEMORY_MAP_FD,
    VRLTEST_OP_CONTEXT_CREATE,
    VRLTEST_OP_COMMAND_ISSUE,
    VRLTEST_OP_SYNCOBJ_CREATE,
    VRLTEST_OP_SYNCOBJ_CREATE_FROM_FD,
    VRLTEST_OP_SYNCOBJ_CLONE,
    VRLTEST_OP_SYNCOBJ_MERGE,
    VRLTEST_OP_SYNCOBJ_DUP_FD,
    VRLTEST_OP_FENCE_EVENT,       /* vrl_device_3d_add_fence_event */
    VRLTEST_OP_COUNT
} vrltest_op;

#define VRLTEST_OP_BIT(op) (1ull << (op))
#define VRLTEST_OP_ALL ((1ull << VRLTEST_OP_COUNT) - 1)

/* The n-th following call of `op` fails (1 = the next one); 0 disarms. */
ORVANE_EXPORT void vrltest_fail_nth(vrltest_op op, uint32_t n);
/* Every call of `op` fails while on. */
ORVANE_EXPORT void vrltest_fail_always(vrltest_op op, int on);
/* The n-th following call of any op in the mask fails; 0 disarms. For fault
 * sweeps: fail call N = 1, 2, ... until the operation succeeds. */
ORVANE_EXPORT void vrltest_fail_nth_of(uint64_t op_mask, uint32_t n);
/* Whether an armed fault has fired since it was armed. */
ORVANE_EXPORT int vrltest_fault_fired(void);
/* Calls made of `op` since the last reset (failed ones included). */
ORVANE_EXPORT uint64_t vrltest_call_count(vrltest_op op);

/* ---- simulated device ---------------------------------------------------- */
/* Identity reported by vrl_device_getinfo (defaults: ORVANE_CHIP_ID,
 * ORVANE_GPU_MODEL, else chip id 0x03020000 and model 320). */
ORVANE_EXPORT void vrltest_set_chip_id(uint32_t chip_id);
ORVANE_EXPORT void vrltest_set_gpu_model(uint32_t gpu_model);
/* Chip number last passed to set_hw_specific_panel_settings (~0u: none). */
ORVANE_EXPORT uint32_t vrltest_hw_panel_chip(void);
/* Power control and constraint calls received. */
ORVANE_EXPORT uint32_t vrltest_pwrctrl_calls(void);
ORVANE_EXPORT int32_t vrltest_pwrctrl_last(void); /* -1: none yet */
ORVANE_EXPORT uint32_t vrltest_constraint_calls(void);
/* The last constraint: its type and up to two block words. */
ORVANE_EXPORT void vrltest_constraint_last(uint32_t *type, uint32_t *word0, uint32_t *word1);
/* Library opens not yet closed, and devices currently open. */
ORVANE_EXPORT uint32_t vrltest_library_opens(void);
ORVANE_EXPORT uint32_t vrltest_devices_open(void);

/* ---- GPU memory -------------------------------------------------------- */
/* Total bytes that may be allocated at once (0: no limit, the default). */
ORVANE_EXPORT void vrltest_mem_set_limit(uint64_t bytes);
ORVANE_EXPORT uint64_t vrltest_mem_live_bytes(void);
ORVANE_EXPORT uint32_t vrltest_mem_live_count(void);
/* Double frees and frees of unknown descriptors refused. */
ORVANE_EXPORT uint32_t vrltest_mem_bad_frees(void);
/* Jobs that touched an address no longer allocated. */
ORVANE_EXPORT uint32_t vrltest_gpu_faults(void);
/* Whether a GPU address is currently allocated. */
ORVANE_EXPORT int vrltest_mem_is_live(uint64_t gpuaddr);

/* ---- GPU retirement ------------------------------------------------------ */
/* In manual mode jobs wait until stepped; auto mode (the default) runs them
 * as they come. Leaving manual mode runs what is queued: it returns once the
 * queue is empty or the GPU waits for a job's fence. */
ORVANE_EXPORT void vrltest_gpu_set_manual(int on);
/* Runs and retires the next n queued jobs, in order; returns how many ran.
 * A step never blocks on a job whose `wait` object is not signalled yet: it
 * ends there (the job stays first in the queue, and later jobs behind it)
 * and returns the count so far; step again once the fence has signalled.
 * Jobs of a hung context are removed without running and are not counted.
 * Returns 0 in auto mode, and when called from a job's run(). */
ORVANE_EXPORT uint32_t vrltest_gpu_step(uint32_t n);
/* Runs everything queued, up to a job that cannot start; returns how many
 * ran. */
ORVANE_EXPORT uint32_t vrltest_gpu_drain(void);
ORVANE_EXPORT uint32_t vrltest_gpu_pending(void);
/* Threads blocked now in vrl_command_waittimestamp or vrl_syncobj_wait until
 * a timestamp retires: a test knows that way that another thread has
 * reached its wait. */
ORVANE_EXPORT uint32_t vrltest_gpu_waiting(void);
/* Jobs issued in all since the last reset. */
ORVANE_EXPORT uint64_t vrltest_gpu_jobs_issued(void);
/* Makes a context hang: its pending and later jobs never run, its waits
 * return VRL_ERR_HANG. */
ORVANE_EXPORT void vrltest_gpu_inject_hang(uint32_t ctxid);
ORVANE_EXPORT int vrltest_gpu_is_hung(uint32_t ctxid);
/* Moves a context's timeline (issued and retired) to `timestamp`, e.g. just
 * before the 32-bit wrap; 0 names the global timeline. Refused
 * (VRL_ERR_INVAL) while the context has queued jobs or is hung. */
ORVANE_EXPORT int vrltest_gpu_set_timeline(uint32_t ctxid, uint32_t timestamp);

/* ---- command-stream dumps ---------------------------------------------- */
/* The dump calls are recorded, not written to a file. */
ORVANE_EXPORT uint32_t vrltest_cffdump_surface_calls(void);
ORVANE_EXPORT void vrltest_cffdump_last_surface(uint64_t *gpuaddr, uint32_t *width, uint32_t *height,
                                                uint32_t *stride, uint32_t *bits_per_pixel);
ORVANE_EXPORT uint32_t vrltest_cffdump_verify_calls(void);
/* The last verify call's GPU address, size, and FNV-1a of the bytes. */
ORVANE_EXPORT void vrltest_cffdump_last_verify(uint64_t *gpuaddr, uint32_t *size, uint32_t *checksum);

/* ---- clock ------------------------------------------------------------- */
/* A fake clock for os_timestamp; gfx_os_sleep advances it instead of
 * sleeping while it is on. Kernel-interface time-outs use the real clock. */
ORVANE_EXPORT void vrltest_clock_set_fake(int on, uint64_t start_ms);
ORVANE_EXPORT void vrltest_clock_advance(uint64_t ms);
ORVANE_EXPORT uint64_t vrltest_sleep_calls(void);

/* ---- log capture ------------------------------------------------------- */
typedef struct vrltest_log_line {
    int level;
    int line;
    uint32_t flags;
    char tag[32];
    char function[96];
    char text[1024];
} vrltest_log_line;

/* os_alog and __android_log_print lines since the last clear (the capture
 * keeps the newest 65536). */
ORVANE_EXPORT size_t vrltest_log_count(void);
ORVANE_EXPORT int vrltest_log_at(size_t index, vrltest_log_line *out); /* 0 ok */
/* Lines that match: level -1, tag, function or text null match anything;
 * text is compared whole. */
ORVANE_EXPORT size_t vrltest_log_match(int level, const char *tag, const char *function, const char *text);
/* The same with text as a substring. */
ORVANE_EXPORT size_t vrltest_log_contains(int level, const char *tag, const char *function, const char *text);
ORVANE_EXPORT void vrltest_log_clear(void);
/* Writes the capture to stderr (for failing tests). */
ORVANE_EXPORT void vrltest_log_dump(void);

/* ---- trace log (os_log) ------------------------------------------------ */
ORVANE_EXPORT void vrltest_trace_enable(int on);
ORVANE_EXPORT void vrltest_trace_set_flags(uint32_t flags);
/* Sets the trace flags to flags right after os_log has accepted a line equal
 * to line, once (the line itself is recorded under the old flags); a null
 * line disarms. vrltest_reset disarms too. */
ORVANE_EXPORT void vrltest_trace_set_flags_after(const char *line, uint32_t flags);
ORVANE_EXPORT size_t vrltest_trace_count(void);
ORVANE_EXPORT int vrltest_trace_at(size_t index, char *out, size_t room); /* 0 ok */
ORVANE_EXPORT void vrltest_trace_clear(void);

/* ---- panel settings ------------------------------------------------------ */
ORVANE_EXPORT void vrltest_panel_set(uint32_t word, uint32_t value);
/* Back to the values seeded from ORVANE_PANEL. */
ORVANE_EXPORT void vrltest_panel_reset(void);
/* A null directory returns to the default. */
ORVANE_EXPORT void vrltest_panel_set_cache_dir(const char *dir);

/* ---- OS layer ---------------------------------------------------------- */
/* Live named shared-memory handles and named mutexes in this process. */
ORVANE_EXPORT uint32_t vrltest_nameshare_live(void);
ORVANE_EXPORT uint32_t vrltest_named_mutex_live(void);
/* Removes every shared-memory object and mutex file of this user and
 * namespace (test clean-up). */
ORVANE_EXPORT void vrltest_nameshare_unlink_all(void);
/* Live os_malloc/os_calloc/os_realloc blocks not yet freed. */
ORVANE_EXPORT int64_t vrltest_os_heap_live(void);

#ifdef __cplusplus
}
#endif

#endif
