// Native fences on the kernel-interface library's fences, and the counted
// no-op cache maintenance of "/dev/ion".
#include <atomic>
#include <cerrno>
#include <sys/stat.h>

#include "platform/android/android_test.h"
#include "platform/android/ion.h"
#include "platform/android/sync.h"
#include "platform/vrl.h"

namespace {

// Turns fence results into 0, a descriptor or a negative errno code, and counts cache requests
// whose range passes checkRange. The fence calls report failures through fail, which sets errno
// too, while the cache calls just return the code. The counters are atomic, so no lock is needed.
std::atomic<uint64_t> g_invalidates{0};
std::atomic<uint64_t> g_flushes{0};

int fail(int error) {
    // Callers pass a negative code; errno takes its positive form.
    errno = -error;
    return error;
}

// The range must lie inside the file the fd refers to.
int checkRange(int fd, uint64_t offset, uint64_t size) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return -EBADF;
    const uint64_t fileSize = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    // Subtracting avoids the wraparound of offset + size. In a 4096-byte file, offset 4000 leaves
    // 96 bytes, so size 100 is refused.
    if (size == 0 || offset > fileSize || size > fileSize - offset)
        return -EINVAL;
    return 0;
}

} // namespace

extern "C" ORVANE_EXPORT int sync_wait(int fd, int timeout_ms) {
    // No fence to wait for counts as already signaled.
    if (fd == -1)
        return 0;
    if (fd < 0)
        return fail(-EINVAL);
    // A plain cast would turn -1 into a finite wait of 4294967295.
    const uint32_t timeout = timeout_ms < 0 ? VRL_TIMEOUT_NONE : static_cast<uint32_t>(timeout_ms);
    switch (vrl_fence_wait(fd, timeout)) {
    case VRL_SUCCESS: return 0;
    case VRL_ERR_TIMEOUT: return fail(-ETIME);
    default: return fail(-EINVAL);
    }
}

extern "C" ORVANE_EXPORT int sync_merge(const char *, int fd1, int fd2) {
    // -1 is let through to vrl_fence_merge; only lower values are refused here.
    if (fd1 < -1 || fd2 < -1)
        return fail(-EINVAL);
    int out = -1;
    switch (vrl_fence_merge(fd1, fd2, &out)) {
    case VRL_SUCCESS: return out;
    case VRL_ERR_NOMEM: return fail(-ENOMEM);
    default: return fail(-EINVAL);
    }
}

extern "C" ORVANE_EXPORT int andr_ion_cache_invalidate(int fd, uint64_t offset, uint64_t size) {
    const int error = checkRange(fd, offset, size);
    if (error == 0)
        g_invalidates.fetch_add(1);
    return error;
}

extern "C" ORVANE_EXPORT int andr_ion_cache_flush(int fd, uint64_t offset, uint64_t size) {
    const int error = checkRange(fd, offset, size);
    if (error == 0)
        g_flushes.fetch_add(1);
    return error;
}

extern "C" ORVANE_EXPORT uint64_t stubion_invalidate_count(void) { return g_invalidates.load(); }
extern "C" ORVANE_EXPORT uint64_t stubion_flush_count(void) { return g_flushes.load(); }
// The two stores are separate, so a concurrent reader can see one counter cleared before the
// other.
extern "C" ORVANE_EXPORT void stubion_reset(void) {
    g_invalidates.store(0);
    g_flushes.store(0);
}
