// GPU memory of the simulated device.
//
// Host memory comes from mmap (zeroed, page-granular); GPU addresses from an
// allocator over [16 MiB, 4 GiB), so the high word of every GPU address is 0.
// The allocator hands out addresses next-fit with a guard page after each
// allocation, so an address is not handed out again soon after its memory
// was freed and a job touching freed memory is caught as a fault rather than
// landing in a new allocation.
//
// A descriptor carries a serial number of its allocation in a private word:
// freeing a descriptor twice, or a stale copy of one, is reported and
// refused even after its GPU address was reused.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <map>

#include "platform/vrl.h"
#include "platform/vrl_test.h"
#include "vrl_internal.h"

namespace {

constexpr uint64_t kPage = 4096;
constexpr uint64_t kVaStart = 16ull << 20;
constexpr uint64_t kVaEnd = 4ull << 30;
constexpr uint32_t kKindAlloc = 0x414C4C43u; // descriptor priv0 of an allocation
constexpr uint32_t kKindMapped = 0x4D415044u; // ... of a mapped fd

struct Allocation {
    uint64_t size;   // bytes the caller asked for
    uint64_t vaLen;  // GPU address space taken, guard page included
    void *base;      // start of the host mapping
    size_t mapLen;   // length of the host mapping
    void *hostptr;   // host address handed out
    uint32_t serial;
    uint32_t kind;
};

struct MemState {
    vrl::Mutex mu;
    std::map<uint64_t, Allocation> live; // by GPU address
    std::map<uint64_t, uint64_t> freeVa; // start -> length
    uint64_t cursor = kVaStart;
    uint64_t limit = 0;
    uint64_t allocBytes = 0; // counted against the limit
    uint64_t liveBytes = 0;
    uint32_t badFrees = 0;
    uint32_t serial = 0;
    MemState() { freeVa[kVaStart] = kVaEnd - kVaStart; }
};

MemState &state() {
    static MemState *s = new MemState; // lives for the process
    return *s;
}

uint64_t roundUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// Takes `len` bytes of GPU address space; 0 when none is left.
uint64_t takeVa(MemState &s, uint64_t len) {
    auto carve = [&](std::map<uint64_t, uint64_t>::iterator it, uint64_t at) {
        const uint64_t start = it->first, end = it->first + it->second;
        s.freeVa.erase(it);
        if (at > start)
            s.freeVa[start] = at - start;
        if (at + len < end)
            s.freeVa[at + len] = end - (at + len);
        s.cursor = at + len;
        return at;
    };
    // The range holding the cursor, then every range after it, then from
    // the bottom.
    auto it = s.freeVa.upper_bound(s.cursor);
    if (it != s.freeVa.begin()) {
        auto prev = std::prev(it);
        if (prev->first + prev->second >= s.cursor + len)
            return carve(prev, s.cursor);
    }
    for (; it != s.freeVa.end(); ++it)
        if (it->second >= len)
            return carve(it, it->first);
    for (it = s.freeVa.begin(); it != s.freeVa.end() && it->first < s.cursor; ++it)
        if (it->second >= len)
            return carve(it, it->first);
    return 0;
}

void giveVa(MemState &s, uint64_t start, uint64_t len) {
    auto next = s.freeVa.lower_bound(start);
    if (next != s.freeVa.end() && next->first == start + len) {
        len += next->second;
        next = s.freeVa.erase(next);
    }
    if (next != s.freeVa.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == start) {
            prev->second += len;
            return;
        }
    }
    s.freeVa[start] = len;
}

// Records a new allocation and fills the descriptor; the lock is held. An
// allocation is checked against the limit again here: another thread may
// have allocated since the caller's check.
int recordLocked(MemState &s, uint64_t size, void *base, size_t mapLen, void *hostptr, uint32_t kind,
                 uint32_t flags, vrl_memdesc_t *desc) {
    if (kind == kKindAlloc && s.limit && s.allocBytes + size > s.limit)
        return VRL_ERR_NOMEM;
    const uint64_t vaLen = roundUp(size, kPage) + kPage;
    const uint64_t gpuaddr = takeVa(s, vaLen);
    if (!gpuaddr)
        return VRL_ERR_NOMEM;
    Allocation a;
    a.size = size;
    a.vaLen = vaLen;
    a.base = base;
    a.mapLen = mapLen;
    a.hostptr = hostptr;
    a.serial = ++s.serial;
    a.kind = kind;
    s.live[gpuaddr] = a;
    s.liveBytes += size;
    if (kind == kKindAlloc)
        s.allocBytes += size;
    memset(desc, 0, sizeof *desc);
    desc->flags = flags;
    desc->priv0 = kind;
    desc->hostptr = hostptr;
    desc->gpuaddr = gpuaddr;
    desc->size = static_cast<uint32_t>(size);
    desc->priv1 = a.serial;
    return VRL_SUCCESS;
}

// Enters the host mapping the caller made as a new allocation of `kind`;
// on failure it is unmapped, outside the lock.
int enter(uint64_t size, void *base, size_t mapLen, void *hostptr, uint32_t kind, uint32_t flags,
          vrl_memdesc_t *desc) {
    MemState &s = state();
    int result;
    {
        vrl::Lock lock(s.mu);
        result = recordLocked(s, size, base, mapLen, hostptr, kind, flags, desc);
    }
    if (result != VRL_SUCCESS)
        munmap(base, mapLen);
    return result;
}

// Forgets the allocation a descriptor names and unmaps its host memory,
// outside the lock. VRL_ERR_INVAL (reported) when the descriptor does not
// name a live allocation of that kind.
int forget(vrl_memdesc_t *desc, uint32_t kind, const char *function) {
    MemState &s = state();
    bool found = false;
    Allocation a{};
    {
        vrl::Lock lock(s.mu);
        auto it = desc ? s.live.find(desc->gpuaddr) : s.live.end();
        if (it != s.live.end() && it->second.kind == kind && desc->priv0 == kind &&
            it->second.serial == desc->priv1 && it->second.hostptr == desc->hostptr) {
            found = true;
            a = it->second;
            s.live.erase(it);
            giveVa(s, desc->gpuaddr, a.vaLen);
            s.liveBytes -= a.size;
            if (kind == kKindAlloc)
                s.allocBytes -= a.size;
            memset(desc, 0, sizeof *desc);
        } else {
            ++s.badFrees;
        }
    }
    if (found) {
        munmap(a.base, a.mapLen);
        return VRL_SUCCESS;
    }
    if (!desc)
        vrl::logf(2, function, "refused: null descriptor");
    else
        vrl::logf(2, function, "refused: descriptor of GPU address 0x%llx is not live (freed twice?)",
                  static_cast<unsigned long long>(desc->gpuaddr));
    return VRL_ERR_INVAL;
}

// Under the lock: the live allocation that begins at or below `gpuaddr`, the
// only one that can hold it, with `*offset` the address's offset into it;
// null when there is none.
const Allocation *allocationBelowLocked(const MemState &s, uint64_t gpuaddr, uint64_t *offset) {
    auto it = s.live.upper_bound(gpuaddr);
    if (it == s.live.begin())
        return nullptr;
    --it;
    *offset = gpuaddr - it->first;
    return &it->second;
}

} // namespace

namespace vrl {

bool memAddressLive(uint64_t gpuaddr) {
    MemState &s = state();
    Lock lock(s.mu);
    uint64_t offset = 0;
    const Allocation *a = allocationBelowLocked(s, gpuaddr, &offset);
    return a && offset < a->size;
}

bool memChecksum(uint64_t gpuaddr, uint32_t size, uint32_t *checksum) {
    MemState &s = state();
    Lock lock(s.mu);
    uint64_t offset = 0;
    const Allocation *a = allocationBelowLocked(s, gpuaddr, &offset);
    if (!a || offset > a->size || size > a->size - offset)
        return false;
    const unsigned char *bytes = static_cast<const unsigned char *>(a->hostptr) + offset;
    uint32_t hash = 2166136261u;
    for (uint32_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 16777619u;
    *checksum = hash;
    return true;
}

void memReset() {
    MemState &s = state();
    Lock lock(s.mu);
    s.limit = 0;
    s.badFrees = 0;
}

void memForkPrepare() { state().mu.lock(); }
void memForkParent() { state().mu.unlock(); }
void memForkChild() { state().mu.unlock(); }

} // namespace vrl

extern "C" {

ORVANE_EXPORT int vrl_memory_alloc_pure(uint32_t size, uint32_t flags, vrl_memdesc_t *desc) {
    if (vrl::faultHit(VRLTEST_OP_MEMORY_ALLOC))
        return VRL_ERR_NOMEM;
    if (!desc || !size)
        return VRL_ERR_INVAL;
    MemState &s = state();
    {
        vrl::Lock lock(s.mu);
        if (s.limit && s.allocBytes + size > s.limit)
            return VRL_ERR_NOMEM;
    }
    const size_t mapLen = static_cast<size_t>(roundUp(size, kPage));
    void *base = mmap(nullptr, mapLen, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return VRL_ERR_NOMEM;
    return enter(size, base, mapLen, base, kKindAlloc, flags, desc);
}

ORVANE_EXPORT int vrl_memory_free_pure(vrl_memdesc_t *desc) {
    return forget(desc, kKindAlloc, "vrl_memory_free_pure");
}

ORVANE_EXPORT int vrl_memory_map_fd(vrl_device_t *device, int fd, uint64_t offset, uint32_t size, uint32_t flags,
                                    vrl_memdesc_t *desc) {
    if (vrl::faultHit(VRLTEST_OP_MEMORY_MAP_FD))
        return VRL_ERR_NOMEM;
    if (!desc || !size || fd < 0 || fcntl(fd, F_GETFD) < 0 || !vrl::deviceLive(device))
        return VRL_ERR_INVAL;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return VRL_ERR_INVAL;
    // Pages past the end of a file would fault on first touch.
    if (S_ISREG(st.st_mode) &&
        (offset > static_cast<uint64_t>(st.st_size) || size > static_cast<uint64_t>(st.st_size) - offset)) {
        vrl::logf(2, "vrl_memory_map_fd", "refused: %u bytes at %llu lie past the end of the buffer", size,
                  static_cast<unsigned long long>(offset));
        return VRL_ERR_INVAL;
    }
    const uint64_t pageOffset = offset & ~(kPage - 1);
    const size_t mapLen = static_cast<size_t>(offset - pageOffset + size);
    void *base = mmap(nullptr, mapLen, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(pageOffset));
    if (base == MAP_FAILED) {
        vrl::logf(2, "vrl_memory_map_fd", "cannot map the buffer (errno %d)", errno);
        return VRL_ERR_FAILED;
    }
    void *hostptr = static_cast<char *>(base) + (offset - pageOffset);
    return enter(size, base, mapLen, hostptr, kKindMapped, flags, desc);
}

ORVANE_EXPORT int vrl_memory_unmap_fd(vrl_memdesc_t *desc) {
    return forget(desc, kKindMapped, "vrl_memory_unmap_fd");
}

ORVANE_EXPORT void vrltest_mem_set_limit(uint64_t bytes) {
    MemState &s = state();
    vrl::Lock lock(s.mu);
    s.limit = bytes;
}

ORVANE_EXPORT uint64_t vrltest_mem_live_bytes(void) {
    MemState &s = state();
    vrl::Lock lock(s.mu);
    return s.liveBytes;
}

ORVANE_EXPORT uint32_t vrltest_mem_live_count(void) {
    MemState &s = state();
    vrl::Lock lock(s.mu);
    return static_cast<uint32_t>(s.live.size());
}

ORVANE_EXPORT uint32_t vrltest_mem_bad_frees(void) {
    MemState &s = state();
    vrl::Lock lock(s.mu);
    return s.badFrees;
}

ORVANE_EXPORT int vrltest_mem_is_live(uint64_t gpuaddr) { return vrl::memAddressLive(gpuaddr) ? 1 : 0; }

} // extern "C"
