// Internals shared by the files of the Android platform layer.
//
// Live objects: every window and native buffer is entered in one registry,
// keyed by the address of its public record, with its reference count. A
// function handed a record looks it up before it reads a byte of it, so a
// released or foreign record is refused instead of read, and the lookup
// raises the count under the registry lock, so the object cannot be freed
// while the caller uses it.
//
// Lock order: a window's lock, then a buffer's mapping lock, then the fault
// lock, then the registry lock. The registry lock is a leaf: nothing is
// called while it is held, and objects are destroyed after it is dropped.
#ifndef ORVANE_PLATFORM_ANDROID_ANDROID_INTERNAL_H
#define ORVANE_PLATFORM_ANDROID_ANDROID_INTERNAL_H

#include <pthread.h>

#include <cstdint>
#include <mutex>

#include "platform/android/native_buffer.h"

namespace anwi {

// Registers a process-wide leaf mutex (one held for a few steps, with
// nothing called under it that waits) with fork(): it is taken before each
// fork and let go after it, in the parent and in the child, so a child never
// inherits it taken by a thread it does not have. Call once, at load.
template <std::mutex &(*Mutex)()>
void guardAcrossFork() {
    pthread_atfork([] { Mutex().lock(); }, [] { Mutex().unlock(); }, [] { Mutex().unlock(); });
}

struct Object;
using DestroyFn = void (*)(Object *object);

enum class Kind { Window, Buffer };

// Base of every counted object. Its fields are guarded by the registry lock.
struct Object {
    const void *pub = nullptr; // the public record, the registry key
    Kind kind = Kind::Buffer;
    int refs = 0;
    DestroyFn destroy = nullptr;
};

// Enters an object with one reference.
void registryAdd(Object *object);
// The live object of this kind behind `pub`, with one more reference; null
// when there is none.
Object *registryAcquire(const void *pub, Kind kind);
// Adds a reference to an object the caller already holds one on.
void registryRetain(Object *object);
// Drops a reference; the last one removes the object and destroys it.
void registryRelease(Object *object);
// References held on the live object behind `pub` (0: not live).
int registryRefs(const void *pub, Kind kind);
// Live objects of a kind.
int registryCount(Kind kind);

// Holds one reference for a scope.
class Ref {
public:
    Ref() = default;
    explicit Ref(Object *object) : object_(object) {}
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    ~Ref() {
        if (object_)
            registryRelease(object_);
    }
    // Holds `object` (already counted for this holder) instead.
    void reset(Object *object) {
        if (object_)
            registryRelease(object_);
        object_ = object;
    }
    Object *get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    Object *object_ = nullptr;
};

// An injected failure: the next `count` calls fail with `error` (negative
// count: all of them).
struct Fault {
    int count = 0;
    int error = 0;
};
// Consumes one failure from an armed fault: true and *error when it fires.
bool faultTake(Fault &fault, int *error);
// Arms a fault; -EINVAL for a non-negative error when count is not 0.
int faultArm(Fault &fault, int count, int error);

// ---- native buffers (native_buffer.cpp) ------------------------------------
struct Buffer;

// Makes a buffer with one reference (the caller's). On failure null and
// *error := -EINVAL (bad argument) or -ENOMEM / the injected error.
Buffer *bufferMake(int width, int height, int format, uint32_t usage, uint32_t fdOffset, int *error);
ANativeWindowBuffer *bufferPublic(Buffer *buffer);
Object *bufferObject(Buffer *buffer);
// The live buffer behind a record, with a reference held by `ref`.
Buffer *bufferAcquire(const ANativeWindowBuffer *record, Ref &ref);
// CPU mapping for gralloc: lock maps on the first lock; unlock unmaps on the
// last. -EINVAL when unlocking a buffer that is not locked.
int bufferLock(Buffer *buffer, void **vaddr);
int bufferUnlock(Buffer *buffer);

// The row stride in pixels of a width in a format (the allocator's rule).
int bufferStride(int width, int format, int *stride);
// Stride alignment of buffers made from now on.
int strideAlignment();
void setStrideAlignment(int pixels);

// Process-wide allocator faults (gralloc.cpp), STUBGRALLOC_OP_*.
bool allocatorFault(int op, int *error);

} // namespace anwi

#endif
