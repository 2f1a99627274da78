// Named shared memory of the OS layer, and the naming and opening of every
// shared object this library creates.
//
// A region is a POSIX shared-memory object "/orvane.<euid>.<namespace>.shm.
// <name>": private to the effective user (mode 0600, refused when it is not
// a regular file of ours without group or other bits, never opened through a
// link) and to ORVANE_SHM_NAMESPACE, so tests that run at once never meet. A
// new region is zero-filled. In one process a name has one handle: opening
// it again adds a reference, and the last os_nameshare_free of a process
// unmaps it and removes the name, so the next open anywhere creates it anew
// (zeroed), while os_nameshare_close lets this process's handle go and
// leaves the name (and the region) to the processes that still use it. A
// process that still holds the old region keeps it until it frees it, but
// its next open of the name does not return the old handle:
// the name now means the new region (or nothing), so that open gets a new
// handle of whatever the name holds now, as in every other process.
// Handles are never reused, so a handle freed twice is refused.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/os.h"
#include "platform/vrl_test.h"
#include "vrl_internal.h"

namespace vrl {

const std::string &shmPrefix() {
    static std::string *prefix = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        std::string ns;
        if (const char *env = envStr("ORVANE_SHM_NAMESPACE"))
            ns = env;
        for (char &c : ns) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                               c == '_' || c == '-';
            if (!plain)
                c = '_';
        }
        if (ns.size() > 32)
            ns.resize(32);
        prefix = new std::string("/orvane." + std::to_string(geteuid()) + "." + ns + ".");
    });
    return *prefix;
}

bool shmNameValid(const char *name) {
    if (!name || !*name)
        return false;
    const size_t n = strnlen(name, 201);
    return n <= 200 && !memchr(name, '/', n);
}

int shmOpenOwned(const std::string &name, bool create, bool exclusive) {
    int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
    if (create)
        flags |= O_CREAT;
    if (exclusive)
        flags |= O_EXCL;
    const int fd = shm_open(name.c_str(), flags, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077)) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

} // namespace vrl

namespace {

struct Region {
    std::string name;
    std::string shmName;
    int fd = -1;
    uint64_t size = 0;
    void *addr = nullptr;
    uint32_t refs = 0;
};

struct ShareRegistry {
    vrl::Mutex mu;
    uint32_t nextHandle = 1;
    std::map<uint32_t, Region *> byHandle;
    std::map<std::string, uint32_t> byName;
};

ShareRegistry &registry() {
    static ShareRegistry *r = new ShareRegistry; // lives for the process
    return *r;
}

// Whether the region's name still names the region's object: another
// process may have removed the name, and created a new object under it, in
// the meantime.
bool nameStillNames(const Region &region) {
    const int other = vrl::shmOpenOwned(region.shmName, false, false);
    if (other < 0)
        return false;
    struct stat a, b;
    const bool same = fstat(region.fd, &a) == 0 && fstat(other, &b) == 0 && a.st_dev == b.st_dev &&
                      a.st_ino == b.st_ino;
    close(other);
    return same;
}

// Removes the name only while it still names our object.
void unlinkIfSame(const Region &region) {
    if (nameStillNames(region))
        shm_unlink(region.shmName.c_str());
}

// Drops one reference of a handle; the last one unmaps the region, forgets
// the handle and, when `removeName`, removes the name as well.
int dropHandle(uint32_t handle, bool removeName, const char *function) {
    ShareRegistry &r = registry();
    vrl::Lock lock(r.mu);
    auto it = r.byHandle.find(handle);
    if (it == r.byHandle.end()) {
        vrl::logf(2, function, "refused: handle %u is not live", handle);
        return -1;
    }
    Region *region = it->second;
    if (--region->refs)
        return 0;
    if (region->addr)
        munmap(region->addr, region->size);
    if (removeName)
        unlinkIfSame(*region);
    close(region->fd);
    auto named = r.byName.find(region->name);
    if (named != r.byName.end() && named->second == handle)
        r.byName.erase(named); // not when the name has a newer region here
    r.byHandle.erase(it);
    delete region;
    return 0;
}

} // namespace

namespace vrl {

void nameshareForkPrepare() { registry().mu.lock(); }
void nameshareForkParent() { registry().mu.unlock(); }
// The child keeps the parent's regions: the mappings are shared ones.
void nameshareForkChild() { registry().mu.unlock(); }

} // namespace vrl

extern "C" {

ORVANE_EXPORT uint32_t os_nameshare_malloc(uint32_t size, const char *name, int create) {
    if (vrl::faultHit(VRLTEST_OP_OS_NAMESHARE_MALLOC))
        return 0;
    if (!vrl::shmNameValid(name) || !size) {
        vrl::logf(2, "os_nameshare_malloc", "refused: bad name or size %u", size);
        return 0;
    }
    ShareRegistry &r = registry();
    vrl::Lock lock(r.mu);
    auto known = r.byName.find(name);
    if (known != r.byName.end() && nameStillNames(*r.byHandle[known->second])) {
        Region *region = r.byHandle[known->second];
        if (size > region->size) {
            vrl::logf(2, "os_nameshare_malloc", "\"%s\" is %llu bytes, %u asked", name,
                      static_cast<unsigned long long>(region->size), size);
            return 0;
        }
        ++region->refs;
        return known->second;
    }
    // Unknown here, or the name was removed since this process opened it:
    // the old region (if any) stays with its holders, and the name gets a
    // region and handle of its own below.

    const std::string shmName = vrl::shmPrefix() + "shm." + name;
    int fd = -1;
    if (create) {
        fd = vrl::shmOpenOwned(shmName, true, true);
        if (fd < 0 && errno == EEXIST)
            fd = vrl::shmOpenOwned(shmName, false, false);
    } else {
        fd = vrl::shmOpenOwned(shmName, false, false);
    }
    if (fd < 0) {
        if (create || errno != ENOENT)
            vrl::logf(2, "os_nameshare_malloc", "cannot open \"%s\" (errno %d)", name, errno);
        return 0;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return 0;
    }
    uint64_t actual = static_cast<uint64_t>(st.st_size);
    // A new object (or one its creator has not sized yet) grows zero-filled.
    if (actual < size) {
        if (ftruncate(fd, size) != 0) {
            vrl::logf(2, "os_nameshare_malloc", "cannot size \"%s\" (errno %d)", name, errno);
            close(fd);
            return 0;
        }
        actual = size;
    }
    Region *region = new Region;
    region->name = name;
    region->shmName = shmName;
    region->fd = fd;
    region->size = actual;
    region->refs = 1;
    uint32_t handle = r.nextHandle++;
    if (!r.nextHandle)
        r.nextHandle = 1;
    r.byHandle[handle] = region;
    r.byName[region->name] = handle;
    return handle;
}

ORVANE_EXPORT void *os_nameshare_map(uint32_t size, uint32_t handle) {
    if (vrl::faultHit(VRLTEST_OP_OS_NAMESHARE_MAP))
        return nullptr;
    ShareRegistry &r = registry();
    vrl::Lock lock(r.mu);
    auto it = r.byHandle.find(handle);
    if (it == r.byHandle.end())
        return nullptr;
    Region *region = it->second;
    if (size > region->size)
        return nullptr;
    if (!region->addr) {
        void *addr = mmap(nullptr, region->size, PROT_READ | PROT_WRITE, MAP_SHARED, region->fd, 0);
        if (addr == MAP_FAILED)
            return nullptr;
        region->addr = addr;
    }
    return region->addr;
}

ORVANE_EXPORT int os_nameshare_free(uint32_t handle) { return dropHandle(handle, true, "os_nameshare_free"); }

ORVANE_EXPORT int os_nameshare_close(uint32_t handle) { return dropHandle(handle, false, "os_nameshare_close"); }

ORVANE_EXPORT uint32_t vrltest_nameshare_live(void) {
    ShareRegistry &r = registry();
    vrl::Lock lock(r.mu);
    return static_cast<uint32_t>(r.byHandle.size());
}

ORVANE_EXPORT void vrltest_nameshare_unlink_all(void) {
    const std::string prefix = vrl::shmPrefix().substr(1); // without the leading '/'
    DIR *dir = opendir("/dev/shm");
    if (!dir)
        return;
    while (struct dirent *entry = readdir(dir)) {
        if (strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
            shm_unlink((std::string("/") + entry->d_name).c_str());
    }
    closedir(dir);
}

} // extern "C"
