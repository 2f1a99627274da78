/*
 * The Android log and trace markers of the Android platform layer
 * (liborvane_android.so).
 *
 * __android_log_print writes one line into the same sink and in-memory
 * capture as os_alog (os.h; tests read it with vrltest_log_*), with the
 * priority turned into the OS layer's level, the tag as given, function ""
 * and line 0:
 *   ANW_LOG_FATAL -> 1, ERROR -> 2, WARN -> 3, INFO -> 4, DEBUG and
 *   VERBOSE -> 5, any other priority -> 4.
 *
 * The trace markers cost nothing: there is no trace daemon on this host.
 */
#ifndef ORVANE_PLATFORM_ANDROID_LOG_H
#define ORVANE_PLATFORM_ANDROID_LOG_H

#include <stdarg.h>
#include <stdint.h>

#include "orvane_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Log priorities. */
#define ANW_LOG_VERBOSE 2
#define ANW_LOG_DEBUG 3
#define ANW_LOG_INFO 4
#define ANW_LOG_WARN 5
#define ANW_LOG_ERROR 6
#define ANW_LOG_FATAL 7

/* 1 when the line was logged; -EINVAL for a null format (a null tag logs
 * as ""). */
ORVANE_EXPORT int __android_log_print(int priority, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
ORVANE_EXPORT int __android_log_vprint(int priority, const char *tag, const char *fmt, va_list args);

/* Trace markers: no-ops. atrace_is_tag_enabled answers 0. */
#define ANW_TRACE_TAG_GRAPHICS (1ull << 1)
ORVANE_EXPORT void atrace_begin(uint64_t tag, const char *name);
ORVANE_EXPORT void atrace_end(uint64_t tag);
ORVANE_EXPORT void atrace_async_begin(uint64_t tag, const char *name, int32_t cookie);
ORVANE_EXPORT void atrace_async_end(uint64_t tag, const char *name, int32_t cookie);
ORVANE_EXPORT void atrace_int(uint64_t tag, const char *name, int32_t value);
ORVANE_EXPORT int atrace_is_tag_enabled(uint64_t tag);

#ifdef __cplusplus
}
#endif

#endif
