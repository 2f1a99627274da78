// The set of live surface and image records of the sub-driver.
//
// Handles come back from EGL and, through EGL, from applications; a stale
// or foreign handle must be refused without being read. Every slot finds its
// record here first and holds a reference on it for the length of the call,
// so a record destroyed meanwhile is freed only when the last call using it
// has finished.
#include <cassert>
#include <mutex>

#include "eglsub_internal.h"

namespace ans {

namespace {

// The live objects, chained through their own headers in buckets chosen by
// address: adding one needs no memory, so a creation that has made its
// record can always register it, and a lookup compares addresses only.
constexpr size_t kBuckets = 64;

struct Registry {
    std::mutex mutex;
    ans_object *buckets[kBuckets];
};

// A plain static: it goes with the library when EGL unmaps it, by which
// time EGL has destroyed every surface and image of its displays.
Registry g_registry;

Registry &registry() { return g_registry; }

std::mutex &registryMutex() { return g_registry.mutex; }
__attribute__((constructor)) void guardRegistryMutex() { ans_guard_across_fork<registryMutex>(); }

ans_object **bucketOf(Registry &r, const void *handle) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(handle);
    return &r.buckets[(address >> 4) % kBuckets];
}

// The live object at this address, or null; under the registry's lock.
ans_object *findLocked(Registry &r, const void *handle) {
    for (ans_object *object = *bucketOf(r, handle); object; object = object->next_live)
        if (object == handle)
            return object;
    return nullptr;
}

} // namespace

void ans_registry_add(ans_object *object) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    object->refs = 1;
    ans_object **bucket = bucketOf(r, object);
    object->next_live = *bucket;
    *bucket = object;
}

ans_object *ans_registry_acquire(const void *handle, int kind) {
    if (!handle)
        return nullptr;
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    ans_object *object = findLocked(r, handle);
    if (!object || object->kind != kind)
        return nullptr;
    object->refs++;
    return object;
}

bool ans_registry_contains(const void *handle, int kind) {
    if (!handle)
        return false;
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const ans_object *object = findLocked(r, handle);
    return object && object->kind == kind;
}

bool ans_registry_remove(ans_object *object) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    ans_object **link = bucketOf(r, object);
    while (*link && *link != object)
        link = &(*link)->next_live;
    if (!*link)
        return false;
    *link = object->next_live;
    object->next_live = nullptr;
    // The registration's reference; the caller still holds its own.
    assert(object->refs > 1);
    object->refs--;
    return true;
}

bool ans_registry_release(ans_object *object) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    assert(object->refs > 0);
    return --object->refs == 0;
}

} // namespace ans
