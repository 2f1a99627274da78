// The Android log, written into the OS layer's log sink and capture, and the
// trace markers, which do nothing on this host.
#include <cerrno>
#include <cstdarg>

#include "platform/android/log.h"
#include "platform/os.h"

namespace {

// Android priorities to the OS layer's levels (1 fatal ... 5 debug).
int levelOf(int priority) {
    switch (priority) {
    case ANW_LOG_FATAL: return 1;
    case ANW_LOG_ERROR: return 2;
    case ANW_LOG_WARN: return 3;
    case ANW_LOG_INFO: return 4;
    case ANW_LOG_DEBUG:
    case ANW_LOG_VERBOSE: return 5;
    default: return 4;
    }
}

} // namespace

extern "C" ORVANE_EXPORT int __android_log_vprint(int priority, const char *tag, const char *fmt,
                                                  va_list args) {
    if (!fmt)
        return -EINVAL;
    os_valog(levelOf(priority), tag ? tag : "", 0, 0, "", fmt, args);
    return 1;
}

extern "C" ORVANE_EXPORT int __android_log_print(int priority, const char *tag, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int result = __android_log_vprint(priority, tag, fmt, args);
    va_end(args);
    return result;
}

extern "C" ORVANE_EXPORT void atrace_begin(uint64_t, const char *) {}
extern "C" ORVANE_EXPORT void atrace_end(uint64_t) {}
extern "C" ORVANE_EXPORT void atrace_async_begin(uint64_t, const char *, int32_t) {}
extern "C" ORVANE_EXPORT void atrace_async_end(uint64_t, const char *, int32_t) {}
extern "C" ORVANE_EXPORT void atrace_int(uint64_t, const char *, int32_t) {}
extern "C" ORVANE_EXPORT int atrace_is_tag_enabled(uint64_t) { return 0; }
