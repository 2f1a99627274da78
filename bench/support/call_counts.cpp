// See call_counts.h. The wrappers count on the calling thread and forward:
// the allocator's to the C library's own entry points, os_mutex_lock to the
// definition that follows this executable's in the lookup order (libvrl).
#include "call_counts.h"

#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>

#include "platform/os.h"

extern "C" {
// Keeps a running tally per thread of allocations and mutex locks. A caller copies its thread's
// tally before and after some work and subtracts the two; nothing here resets it, and work done on
// other threads does not show.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *memory, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *memory);
}

namespace {

// Initial-exec storage sits at a fixed offset from the thread pointer; a dynamic model may
// allocate on first access, re-entering malloc from within malloc.
thread_local benchsupport::CallCounts t_counts __attribute__((tls_model("initial-exec")));

using LockFn = int (*)(os_mutex_t *);

LockFn realLock() {
    // RTLD_NEXT skips this executable's definition; finding that one would make os_mutex_lock call
    // itself without end.
    static LockFn real = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "os_mutex_lock"));
    return real;
}

} // namespace

namespace benchsupport {

CallCounts threadCounts() { return t_counts; }

CallCounts operator-(const CallCounts &after, const CallCounts &before) {
    return CallCounts{after.mallocs - before.mallocs, after.callocs - before.callocs,
                      after.reallocs - before.reallocs, after.locks - before.locks};
}

} // namespace benchsupport

extern "C" {

void *malloc(size_t size) {
    ++t_counts.mallocs;
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) {
    ++t_counts.callocs;
    return __libc_calloc(count, size);
}

void *realloc(void *memory, size_t size) {
    ++t_counts.reallocs;
    return __libc_realloc(memory, size);
}

void free(void *memory) { __libc_free(memory); }

void *memalign(size_t alignment, size_t size) {
    // Aligned requests are tallied as mallocs.
    ++t_counts.mallocs;
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) {
    ++t_counts.mallocs;
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size) {
    // Rejected before it is counted, with out untouched: 24 fails because 24 & 23 is 16, not 0.
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    ++t_counts.mallocs;
    void *memory = __libc_memalign(alignment, size);
    if (!memory)
        return ENOMEM;
    *out = memory;
    return 0;
}

int os_mutex_lock(os_mutex_t *mutex) {
    ++t_counts.locks;
    return realLock()(mutex);
}

} // extern "C"
