// Host memory and string functions of the OS layer.
//
// Allocation goes to the C allocator behind the fault hooks and keeps a count
// of live blocks, so tests can fail any allocation and see leaks. A size of 0
// is treated as 1, so every success is a block the caller frees. String
// functions refuse null arguments instead of crashing.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "platform/os.h"
#include "vrl_internal.h"

namespace {

std::atomic<int64_t> g_heapLive{0};

} // namespace

extern "C" {

ORVANE_EXPORT void *os_malloc(size_t size) {
    if (vrl::faultHit(VRLTEST_OP_OS_MALLOC))
        return nullptr;
    void *block = malloc(size ? size : 1);
    if (block)
        g_heapLive.fetch_add(1, std::memory_order_relaxed);
    return block;
}

ORVANE_EXPORT void *os_calloc(size_t count, size_t size) {
    if (vrl::faultHit(VRLTEST_OP_OS_CALLOC))
        return nullptr;
    size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total))
        return nullptr;
    void *block = calloc(total ? total : 1, 1);
    if (block)
        g_heapLive.fetch_add(1, std::memory_order_relaxed);
    return block;
}

// On failure the old block is untouched and still the caller's.
ORVANE_EXPORT void *os_realloc(void *ptr, size_t size) {
    if (vrl::faultHit(VRLTEST_OP_OS_MALLOC))
        return nullptr;
    void *block = realloc(ptr, size ? size : 1);
    if (block && !ptr)
        g_heapLive.fetch_add(1, std::memory_order_relaxed);
    return block;
}

ORVANE_EXPORT void os_free(void *ptr) {
    if (!ptr)
        return;
    g_heapLive.fetch_sub(1, std::memory_order_relaxed);
    free(ptr);
}

ORVANE_EXPORT int64_t vrltest_os_heap_live(void) { return g_heapLive.load(std::memory_order_relaxed); }

ORVANE_EXPORT void *os_memset(void *dst, int value, size_t size) {
    if (!dst)
        return nullptr;
    return memset(dst, value, size);
}

ORVANE_EXPORT void *os_memcpy(void *dst, const void *src, size_t size) {
    if (!dst || (!src && size))
        return dst;
    if (!size)
        return dst;
    return memmove(dst, src, size); // overlapping copies stay defined
}

ORVANE_EXPORT int os_memcmp(const void *a, const void *b, size_t size) {
    if (!size || a == b)
        return 0;
    if (!a || !b)
        return a ? 1 : -1;
    return memcmp(a, b, size);
}

ORVANE_EXPORT size_t os_strlcpy(char *dst, const char *src, size_t room) {
    if (!src)
        src = "";
    const size_t length = strlen(src);
    if (dst && room) {
        const size_t n = length < room - 1 ? length : room - 1;
        memmove(dst, src, n);
        dst[n] = '\0';
    }
    return length;
}

ORVANE_EXPORT size_t os_strlcat(char *dst, const char *src, size_t room) {
    if (!src)
        src = "";
    const size_t srcLength = strlen(src);
    if (!dst)
        return srcLength;
    // A destination without a terminator inside the room is left alone.
    const size_t dstLength = strnlen(dst, room);
    if (dstLength == room)
        return room + srcLength;
    const size_t space = room - dstLength - 1;
    const size_t n = srcLength < space ? srcLength : space;
    memmove(dst + dstLength, src, n);
    dst[dstLength + n] = '\0';
    return dstLength + srcLength;
}

ORVANE_EXPORT int os_snprintf(char *dst, size_t room, const char *fmt, ...) {
    if (!fmt)
        return -1;
    if (!dst)
        room = 0;
    va_list args;
    va_start(args, fmt);
    const int result = vsnprintf(dst, room, fmt, args);
    va_end(args);
    return result;
}

ORVANE_EXPORT int os_strcmp(const char *a, const char *b) {
    if (a == b)
        return 0;
    if (!a || !b)
        return a ? 1 : -1;
    return strcmp(a, b);
}

} // extern "C"
