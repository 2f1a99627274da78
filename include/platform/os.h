/*
 * The OS abstraction layer of the kernel-interface library (libvrl.so).
 *
 * Every driver library reaches memory, strings, locks, thread-local storage,
 * shared libraries, named shared memory, time and logging through these
 * functions. All of them are safe to call from any thread.
 *
 * Device paths ("/vendor/...", "/system/...", "/data/...") are mapped under
 * the root directory (ORVANE_ROOT, or the build's root) by os_path_map; the
 * library mapper and every file the stand-ins open go through it.
 */
#ifndef ORVANE_PLATFORM_OS_H
#define ORVANE_PLATFORM_OS_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "orvane_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- memory ------------------------------------------------------------ */
ORVANE_EXPORT void *os_malloc(size_t size);
/* Zeroed; null on failure (also when count * size overflows). */
ORVANE_EXPORT void *os_calloc(size_t count, size_t size);
ORVANE_EXPORT void *os_realloc(void *ptr, size_t size);
ORVANE_EXPORT void os_free(void *ptr); /* null is ignored */

/* ---- strings ----------------------------------------------------------- */
ORVANE_EXPORT void *os_memset(void *dst, int value, size_t size);
ORVANE_EXPORT void *os_memcpy(void *dst, const void *src, size_t size);
ORVANE_EXPORT int os_memcmp(const void *a, const void *b, size_t size);
/* Bounded and always terminated when room > 0; returns strlen(src) (the
 * length it tried to create), so result >= room means truncation. */
ORVANE_EXPORT size_t os_strlcpy(char *dst, const char *src, size_t room);
ORVANE_EXPORT size_t os_strlcat(char *dst, const char *src, size_t room);
/* C99 snprintf: the length needed, negative only on an encoding error. */
ORVANE_EXPORT int os_snprintf(char *dst, size_t room, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
ORVANE_EXPORT int os_strcmp(const char *a, const char *b);

/* ---- mutexes ----------------------------------------------------------- */
/* Every mutex is recursive: the holder may lock it again, and must unlock it
 * as many times. */
typedef struct os_mutex os_mutex_t;

/* A process-local mutex; null on failure. flags must be 0. */
ORVANE_EXPORT os_mutex_t *os_mutex_create(uint32_t flags);
/* A named mutex shared between processes, created if absent; null on
 * failure. Threads of one process exclude each other, the holder re-enters,
 * and a holder process that dies releases it. Opening one name twice in a
 * process returns the same object with one more reference. */
ORVANE_EXPORT os_mutex_t *os_mutex_open(const char *name);
ORVANE_EXPORT int os_mutex_lock(os_mutex_t *mutex);   /* 0 is success */
ORVANE_EXPORT int os_mutex_unlock(os_mutex_t *mutex); /* 0 is success */
/* Null is ignored. A named mutex's reference that is not its last is
 * dropped whoever holds the mutex; the mutex itself (a process-local one, or
 * a named one's last reference) is not freed while another thread holds it
 * (refused). */
ORVANE_EXPORT int os_mutex_free(os_mutex_t *mutex);

/* ---- thread-local storage ---------------------------------------------- */
ORVANE_EXPORT int os_tls_alloc(void); /* key, or -1 when none is left */
ORVANE_EXPORT int os_tls_free(int key);
ORVANE_EXPORT int os_tls_write(int key, void *value);
ORVANE_EXPORT void *os_tls_read(int key);

/* ---- shared libraries -------------------------------------------------- */
/* Maps a library by device path (mapped under the root) or by bare name
 * (resolved in the root's "/vendor/lib/" only). 0 on failure, with errno
 * set: the open's error (ENOENT for a missing file, ENOEXEC when the loader
 * refused a file it could open), EINVAL for a path that is neither, EIO for
 * an injected fault; the loader's text of the last failure on this thread
 * is os_lib_error(). Libraries are mapped with local symbol scope. */
ORVANE_EXPORT void *os_lib_map(const char *path);
ORVANE_EXPORT void *os_lib_getaddr(void *handle, const char *name);
ORVANE_EXPORT int os_lib_unmap(void *handle); /* 0 is success */
ORVANE_EXPORT const char *os_lib_error(void);

/* ---- paths ------------------------------------------------------------- */
/* Writes the host path of a device path into out (room bytes): a path
 * beginning with "/vendor/", "/system/" or "/data/" is placed under the
 * root; a bare name (no '/') resolves to the root's "/vendor/lib/"; any
 * other path is refused. 0 on success, -1 when refused or out of room. */
ORVANE_EXPORT int os_path_map(const char *device_path, char *out, size_t room);
ORVANE_EXPORT const char *os_root_dir(void);

/* ---- named shared memory ----------------------------------------------- */
/* Creates (zeroed) or opens the named region of `size` bytes; a handle that
 * fits 32 bits, or 0 on failure. Opening a name again in the same process
 * returns the same handle with one more reference while the name still
 * names that region; once another process's last free has removed it, the
 * open gives a new handle of what the name holds now (the old handle stays
 * valid, on the old region, until freed). Regions are owner-only and
 * private to the user (and to ORVANE_SHM_NAMESPACE). */
ORVANE_EXPORT uint32_t os_nameshare_malloc(uint32_t size, const char *name, int create);
/* This process's address of the region; null when size exceeds it. */
ORVANE_EXPORT void *os_nameshare_map(uint32_t size, uint32_t handle);
/* Drops one reference. The last one in this process unmaps the region and
 * removes the name for every process: processes that hold the region keep
 * it, and the next open of the name anywhere creates it anew. */
ORVANE_EXPORT int os_nameshare_free(uint32_t handle);
/* Drops one reference as os_nameshare_free does, but the last one in this
 * process leaves the name in place: it unmaps the region and forgets the
 * handle only, so the region lives on for every process that opens the name
 * (for a process that lets a region go that others still use, or a forked
 * child that lets go of what it inherited). */
ORVANE_EXPORT int os_nameshare_close(uint32_t handle);

/* ---- process and time -------------------------------------------------- */
ORVANE_EXPORT int os_process_getid(void);
/* Monotonic milliseconds. */
ORVANE_EXPORT uint64_t os_timestamp(void);
/* Sleeps; 0 yields the processor. */
ORVANE_EXPORT void gfx_os_sleep(uint32_t milliseconds);

/* ---- logging ----------------------------------------------------------- */
/* Levels as used by the driver: 1 fatal, 2 error, 3 warning, 4 info,
 * 5 debug. One line into the log sink and the in-memory capture. */
ORVANE_EXPORT void os_alog(int level, const char *tag, uint32_t flags, int line,
                           const char *function, const char *fmt, ...)
    __attribute__((format(printf, 6, 7)));
ORVANE_EXPORT void os_valog(int level, const char *tag, uint32_t flags, int line,
                            const char *function, const char *fmt, va_list args);
/* The trace log: non-zero when it accepted (and recorded) the text, which
 * happens only while tracing is enabled (ORVANE_TRACE or a test control). */
ORVANE_EXPORT int os_log(const char *text);
/* Trace flags: 0x10 log "Enter: " lines, 0x20 log "Exit: " lines. */
ORVANE_EXPORT uint32_t os_log_get_flags(void);
/* Debug mask read by the drivers: bit 0x4 logs entry-point arguments. */
ORVANE_EXPORT extern uint32_t g_alogDebugMask;

#ifdef __cplusplus
}
#endif

#endif
