// Mutexes of the OS layer: recursive process-local mutexes and named mutexes
// shared between processes.
//
// Both kinds are one recursive lock: a non-recursive pthread mutex with an
// owner (the thread's serial) and a depth, so the holder re-enters and must
// unlock as often as it locked.
//
// A named mutex is one process-local object per name (repeated opens return
// it with one more reference) in front of an flock on an owner-only file
// "/orvane.<euid>.<namespace>.mtx.<name>" in the shared-memory directory. The
// outermost lock of the holder takes the flock, so threads of one process
// exclude each other on the local lock, processes exclude each other on the
// file, and a holder that dies releases the file lock with its descriptors.
// The file is never removed while the process lives: a lock file unlinked
// under another process would split the lock in two.
//
// The registry also keeps the set of live mutexes of both kinds, so that
// os_mutex_free refuses a mutex freed already (or a pointer that never was
// one) without reading its memory. Lock and unlock, the hot paths, check
// only the block's magic.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <unordered_set>

#include "platform/os.h"
#include "platform/vrl.h"
#include "vrl_internal.h"

struct os_mutex {
    uint32_t magic;
    bool named;
    vrl::Mutex mu;
    std::atomic<uint64_t> owner{0}; // thread serial of the holder, 0 when free
    uint32_t depth = 0;             // written by the holder only
    // Named mutexes:
    int fd = -1;
    uint32_t refs = 0;
    std::string name;
};

namespace {

constexpr uint32_t kMutexMagic = 0x4D55544Bu;

struct NamedRegistry {
    vrl::Mutex mu;
    std::map<std::string, os_mutex *, std::less<>> byName; // found by a C string without a copy
    std::unordered_set<const os_mutex *> live; // every mutex not yet freed
};

NamedRegistry &registry() {
    static NamedRegistry *r = new NamedRegistry; // lives for the process
    return *r;
}

bool live(os_mutex_t *m) { return m && m->magic == kMutexMagic; }

int lockFile(int fd) {
    if (fd < 0)
        return -1;
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return -1;
    }
    return 0;
}

void unlockFile(int fd) {
    if (fd >= 0)
        flock(fd, LOCK_UN);
}

std::string fileName(const std::string &name) { return vrl::shmPrefix() + "mtx." + name; }

// The outermost lock of a named mutex, with its local lock held: the file
// lock too. On failure the local lock is let go again.
__attribute__((noinline, cold)) int lockNamedFile(os_mutex *m) {
    if (lockFile(m->fd) == 0)
        return 0;
    m->mu.unlock();
    vrl::logf(2, "os_mutex_lock", "cannot lock the file of \"%s\"", m->name.c_str());
    return VRL_ERR_FAILED;
}

} // namespace

namespace vrl {

void namedMutexForkPrepare() { registry().mu.lock(); }
void namedMutexForkParent() { registry().mu.unlock(); }

// The child has none of the parent's threads, so no named mutex is held in
// it; and its inherited descriptors share the parent's open files, whose
// flock is the parent's. Each object gets a fresh local lock and a file of
// its own.
void namedMutexForkChild() {
    NamedRegistry &r = registry();
    for (auto &entry : r.byName) {
        os_mutex *m = entry.second;
        m->mu.reinit();
        m->owner.store(0);
        m->depth = 0;
        if (m->fd >= 0)
            close(m->fd);
        m->fd = shmOpenOwned(fileName(m->name), true, false);
    }
    r.mu.unlock();
}

} // namespace vrl

extern "C" {

ORVANE_EXPORT os_mutex_t *os_mutex_create(uint32_t flags) {
    if (vrl::faultHit(VRLTEST_OP_OS_MUTEX_CREATE))
        return nullptr;
    if (flags != 0)
        return nullptr;
    os_mutex *m = new (std::nothrow) os_mutex;
    if (!m)
        return nullptr;
    m->magic = kMutexMagic;
    m->named = false;
    NamedRegistry &r = registry();
    vrl::Lock lock(r.mu);
    r.live.insert(m);
    return m;
}

ORVANE_EXPORT os_mutex_t *os_mutex_open(const char *name) {
    if (vrl::faultHit(VRLTEST_OP_OS_MUTEX_OPEN))
        return nullptr;
    if (!vrl::shmNameValid(name)) {
        vrl::logf(2, "os_mutex_open", "refused mutex name");
        return nullptr;
    }
    NamedRegistry &r = registry();
    vrl::Lock lock(r.mu);
    auto it = r.byName.find(name);
    if (it != r.byName.end()) {
        ++it->second->refs;
        return it->second;
    }
    const int fd = vrl::shmOpenOwned(fileName(name), true, false);
    if (fd < 0) {
        vrl::logf(2, "os_mutex_open", "cannot open the lock file of \"%s\" (errno %d)", name, errno);
        return nullptr;
    }
    os_mutex *m = new (std::nothrow) os_mutex;
    if (!m) {
        close(fd);
        return nullptr;
    }
    m->magic = kMutexMagic;
    m->named = true;
    m->fd = fd;
    m->refs = 1;
    m->name = name;
    r.live.insert(m);
    r.byName[m->name] = m;
    return m;
}

// Lock and unlock are the hot paths: the process-local outermost lock and
// every nested one stay a few instructions around the pthread call, and
// what only named mutexes do (the file lock) is kept out of line.
ORVANE_EXPORT int os_mutex_lock(os_mutex_t *mutex) {
    if (!live(mutex))
        return VRL_ERR_INVAL;
    const uint64_t self = vrl::threadSerial();
    if (mutex->owner.load(std::memory_order_relaxed) == self) {
        ++mutex->depth;
        return 0;
    }
    mutex->mu.lock();
    if (mutex->named && lockNamedFile(mutex) != 0)
        return VRL_ERR_FAILED;
    mutex->owner.store(self, std::memory_order_relaxed);
    mutex->depth = 1;
    return 0;
}

ORVANE_EXPORT int os_mutex_unlock(os_mutex_t *mutex) {
    if (!live(mutex))
        return VRL_ERR_INVAL;
    if (mutex->owner.load(std::memory_order_relaxed) != vrl::threadSerial())
        return VRL_ERR_FAILED; // not the holder
    if (--mutex->depth)
        return 0;
    mutex->owner.store(0, std::memory_order_relaxed);
    if (mutex->named)
        unlockFile(mutex->fd);
    mutex->mu.unlock();
    return 0;
}

// A reference of a named mutex that is not its last is dropped whoever holds
// the mutex: each user of a name frees its own reference, while another
// thread may be holding the lock through its own. Freeing the object itself
// (a process-local mutex, or the last reference of a named one) while
// another thread holds it is refused; the holder may free it (the lock goes
// with it). A mutex freed already, or any pointer that is not a live mutex,
// is refused before its memory is read.
ORVANE_EXPORT int os_mutex_free(os_mutex_t *mutex) {
    if (!mutex)
        return 0;
    NamedRegistry &r = registry();
    r.mu.lock();
    if (!r.live.count(mutex)) {
        r.mu.unlock();
        vrl::logf(2, "os_mutex_free", "refused: not a live mutex");
        return VRL_ERR_INVAL;
    }
    if (mutex->named && mutex->refs > 1) {
        --mutex->refs;
        r.mu.unlock();
        return 0;
    }
    const uint64_t holder = mutex->owner.load(std::memory_order_relaxed);
    if (holder && holder != vrl::threadSerial()) {
        r.mu.unlock();
        vrl::logf(2, "os_mutex_free", "refused: the mutex is held by another thread");
        return VRL_ERR_FAILED;
    }
    if (mutex->named) {
        mutex->refs = 0;
        r.byName.erase(mutex->name);
    }
    r.live.erase(mutex);
    r.mu.unlock();
    if (holder) {
        mutex->owner.store(0, std::memory_order_relaxed);
        mutex->depth = 0;
        mutex->mu.unlock();
    }
    if (mutex->fd >= 0)
        close(mutex->fd); // drops the file lock if it was held
    mutex->magic = 0;
    pthread_mutex_destroy(&mutex->mu.m);
    delete mutex;
    return 0;
}

ORVANE_EXPORT uint32_t vrltest_named_mutex_live(void) {
    NamedRegistry &r = registry();
    vrl::Lock lock(r.mu);
    return static_cast<uint32_t>(r.byName.size());
}

} // extern "C"
