// The set of live surface and image records of the sub-driver.
//
// Handles come back from EGL and, through EGL, from applications; a stale
// or foreign handle must be refused without being read. Every slot finds its
// record here first and holds a reference on it for the length of the call,
// so a record destroyed meanwhile is freed only when the last call using it
// has finished.
#include <cassert>
#include <mutex>
#include <unordered_set>

#include "eglsub_internal.h"

namespace ans {

namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_set<const void *> live;
};

// A plain static: it goes with the library when EGL unmaps it, by which
// time EGL has destroyed every surface and image of its displays.
Registry g_registry;

Registry &registry() { return g_registry; }

} // namespace

void ans_registry_add(ans_object *object) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    object->refs = 1;
    r.live.insert(object);
}

ans_object *ans_registry_acquire(const void *handle, int kind) {
    if (!handle)
        return nullptr;
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.live.count(handle))
        return nullptr;
    auto *object = static_cast<ans_object *>(const_cast<void *>(handle));
    if (object->kind != kind)
        return nullptr;
    object->refs++;
    return object;
}

bool ans_registry_contains(const void *handle, int kind) {
    if (!handle)
        return false;
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.live.count(handle) && static_cast<const ans_object *>(handle)->kind == kind;
}

bool ans_registry_remove(ans_object *object) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.live.erase(object))
        return false;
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
