// The hardware-module lookup and the buffer-allocator module: CPU mapping
// of native buffers and the allocator's stride rule, with the allocator's
// injected faults.
#include "android_internal.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/android/android_test.h"
#include "platform/android/gralloc.h"

namespace anwi {

namespace {

// Guards g_faults. Arming and consuming a fault both take it, so two threads can't both consume
// the last counted failure.
std::mutex g_faultMutex;
Fault g_faults[5]; // by STUBGRALLOC_OP_*
// Successful locks less successful unlocks, summed over the buffers of the process; nested locks
// of one buffer count separately.
std::atomic<int> g_locks{0};

std::mutex &faultMutex() { return g_faultMutex; }
__attribute__((constructor)) void guardFaultMutex() { guardAcrossFork<faultMutex>(); }

// Must hold before an op is used as an index into g_faults.
bool validOp(int op) { return op >= STUBGRALLOC_OP_GET_MODULE && op <= STUBGRALLOC_OP_ALLOC; }

// Declared ahead because g_module's table names functions that call this check, while the check
// needs g_module's address.
bool isModule(const anw_gralloc_module *module);

// Maps the whole buffer: the rectangle is only checked, and *vaddr is the start of the mapping,
// not the rectangle's corner. `usage` is not consulted.
int lockBuffer(const anw_gralloc_module *module, const ANativeWindowBuffer *record, uint32_t usage,
               int left, int top, int width, int height, void **vaddr) {
    if (!vaddr)
        return -EINVAL;
    *vaddr = nullptr;
    // Keeps the buffer alive until return, which also makes reading record->width and height below
    // valid.
    Ref ref;
    Buffer *buffer = isModule(module) ? bufferAcquire(record, ref) : nullptr;
    if (!buffer)
        return -EINVAL;
    // The rectangle must lie inside the buffer (64-bit sums: no overflow).
    if (left < 0 || top < 0 || width < 0 || height < 0 ||
        static_cast<int64_t>(left) + width > record->width ||
        static_cast<int64_t>(top) + height > record->height)
        return -EINVAL;
    // Asked after the argument checks, so a refused call does not use up an armed failure.
    int error = 0;
    if (allocatorFault(STUBGRALLOC_OP_LOCK, &error))
        return error;
    error = bufferLock(buffer, vaddr);
    if (error == 0)
        g_locks.fetch_add(1);
    return error;
}

int unlockBuffer(const anw_gralloc_module *module, const ANativeWindowBuffer *record) {
    Ref ref;
    Buffer *buffer = isModule(module) ? bufferAcquire(record, ref) : nullptr;
    if (!buffer)
        return -EINVAL;
    const int error = bufferUnlock(buffer);
    if (error == 0)
        g_locks.fetch_sub(1);
    return error;
}

int getStride(const anw_gralloc_module *module, int width, int format, int *stride) {
    if (!isModule(module) || !stride)
        return -EINVAL;
    int error = 0;
    if (allocatorFault(STUBGRALLOC_OP_STRIDE, &error))
        return error;
    return bufferStride(width, format, stride);
}

const anw_gralloc_module g_module = {
    {ANW_HW_MODULE_TAG, 1, ANW_GRALLOC_MODULE_ID, "host buffer allocator"},
    lockBuffer,
    unlockBuffer,
    getStride,
};

bool isModule(const anw_gralloc_module *module) { return module == &g_module; }

} // namespace

// Precondition: `op` is a valid STUBGRALLOC_OP_* value, as it indexes the array unchecked.
bool allocatorFault(int op, int *error) {
    std::lock_guard<std::mutex> lock(g_faultMutex);
    return faultTake(g_faults[op], error);
}

} // namespace anwi

using namespace anwi;

extern "C" ORVANE_EXPORT int hw_get_module(const char *id, const anw_hw_module **module) {
    if (!module)
        return -EINVAL;
    *module = nullptr;
    if (!id)
        return -EINVAL;
    // Comes before the id comparison, so an armed failure fires for an unknown id too.
    int error = 0;
    if (allocatorFault(STUBGRALLOC_OP_GET_MODULE, &error))
        return error;
    if (strcmp(id, ANW_GRALLOC_MODULE_ID) != 0)
        return -ENOENT;
    *module = &g_module.common;
    return 0;
}

extern "C" ORVANE_EXPORT const anw_gralloc_module *anw_gralloc_from_module(const anw_hw_module *module) {
    return module == &g_module.common ? &g_module : nullptr;
}

extern "C" ORVANE_EXPORT int stubgralloc_fail(int op, int count, int error) {
    if (!validOp(op))
        return -EINVAL;
    std::lock_guard<std::mutex> lock(g_faultMutex);
    return faultArm(g_faults[op], count, error);
}

// Takes powers of two from 1 to 4096: 64 & 63 is 0 and passes, 48 & 47 is 32 and is refused.
extern "C" ORVANE_EXPORT int stubgralloc_set_stride_alignment(int pixels) {
    if (pixels < 1 || pixels > 4096 || (pixels & (pixels - 1)) != 0)
        return -EINVAL;
    setStrideAlignment(pixels);
    return 0;
}

extern "C" ORVANE_EXPORT int stubgralloc_lock_count(void) { return g_locks.load(); }
