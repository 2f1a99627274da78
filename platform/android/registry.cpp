// The registry of live windows and native buffers, and injected faults.
#include "android_internal.h"

#include <cassert>
#include <cerrno>
#include <unordered_map>

namespace anwi {

namespace {

// Maps the public address of each live window or buffer to its Object and keeps the reference
// counts, all under one mutex. registryAdd enters an object with one reference, registryAcquire
// and registryRetain add more, and the registryRelease that drops the last one removes the entry
// and destroys the object. Lookup and counting share the lock, so an object cannot go away between
// being found and being referenced.
struct Registry {
    std::mutex mutex;
    std::unordered_map<const void *, Object *> objects;
    int counts[2] = {0, 0};
};

// Never destroyed: objects may be released from static destructors of other
// libraries at exit.
Registry &registry() {
    static Registry *r = new Registry;
    return *r;
}

std::mutex &registryMutex() { return registry().mutex; }
__attribute__((constructor)) void guardRegistryMutex() { guardAcrossFork<registryMutex>(); }

int kindIndex(Kind kind) { return kind == Kind::Window ? 0 : 1; }

} // namespace

void registryAdd(Object *object) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    object->refs = 1;
    r.objects[object->pub] = object;
    r.counts[kindIndex(object->kind)]++;
}

Object *registryAcquire(const void *pub, Kind kind) {
    if (!pub)
        return nullptr;
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.objects.find(pub);
    if (it == r.objects.end() || it->second->kind != kind)
        return nullptr;
    it->second->refs++;
    return it->second;
}

void registryRetain(Object *object) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    assert(object->refs > 0);
    object->refs++;
}

void registryRelease(Object *object) {
    Registry &r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        assert(object->refs > 0);
        if (--object->refs > 0)
            return;
        r.objects.erase(object->pub);
        r.counts[kindIndex(object->kind)]--;
    }
    // Runs after the mutex is dropped, so a destroy function may call the registry without
    // deadlock.
    object->destroy(object);
}

int registryRefs(const void *pub, Kind kind) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.objects.find(pub);
    if (it == r.objects.end() || it->second->kind != kind)
        return 0;
    return it->second->refs;
}

int registryCount(Kind kind) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.counts[kindIndex(kind)];
}

bool faultTake(Fault &fault, int *error) {
    if (fault.count == 0)
        return false;
    // A negative count is never lowered and fails every call until rearmed; a count of 2 fails two
    // calls. The caller does the locking.
    if (fault.count > 0)
        fault.count--;
    *error = fault.error;
    return true;
}

int faultArm(Fault &fault, int count, int error) {
    if (count != 0 && error >= 0)
        return -EINVAL;
    fault.count = count;
    fault.error = count != 0 ? error : 0;
    return 0;
}

} // namespace anwi
