// Sync objects and native fences of the simulated GPU.
//
// A sync object is a set of conditions: timeline conditions (a context's
// timestamp retires) and native fences it owns (pollable fds, readable once
// signalled). It is signalled when every condition is. A native fence of the
// library is an eventfd (EFD_CLOEXEC | EFD_NONBLOCK) that is written once
// when its condition is met and never read, so it stays readable; -1 means
// no fence, which counts as signalled. Fences that wait for several others
// are signalled by the fence monitor (vrl_fence.cpp). A fence of a context
// that hung is signalled failed: waits on it end with VRL_ERR_HANG.
//
// Objects handed out are checked against the set of live ones, so a null,
// destroyed or foreign object is refused. A wait holds a reference, so an
// object destroyed by another thread during a wait is freed when the wait
// ends.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <vector>

#include "platform/vrl.h"
#include "platform/vrl_test.h"
#include "vrl_gpu.h"
#include "vrl_internal.h"

struct vrl_syncobj {
    uint32_t magic;
    uint32_t refs; // the owner's and those of waits in progress
    bool registered;
    std::vector<vrl::WatcherRef> watchers;
    std::vector<int> fds; // owned
};

namespace {

constexpr uint32_t kSyncMagic = 0x53594E43u;

vrl_syncobj *makeLocked(bool registered) {
    vrl_syncobj *o = new (std::nothrow) vrl_syncobj;
    if (!o)
        return nullptr;
    o->magic = kSyncMagic;
    o->refs = 1;
    o->registered = registered;
    if (registered)
        vrl::gpu().syncobjs.insert(o);
    return o;
}

void freeLocked(vrl_syncobj *o) {
    for (int fd : o->fds)
        close(fd);
    o->magic = 0;
    delete o;
}

bool liveLocked(const vrl_syncobj *o) { return o && vrl::gpu().syncobjs.count(o); }

// Copies the conditions of `from` into `to` (fds duplicated); false when a
// descriptor could not be duplicated.
bool addConditionsLocked(vrl_syncobj *to, const vrl_syncobj *from) {
    for (const vrl::WatcherRef &w : from->watchers)
        if (w->state != vrl::Watcher::kSignalled)
            to->watchers.push_back(w);
    for (int fd : from->fds) {
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return false;
        to->fds.push_back(copy);
    }
    return true;
}

// A descriptor the caller may pass: -1 (no fence) or an open fd.
bool fenceArgValid(int fd) { return fd == -1 || (fd >= 0 && fcntl(fd, F_GETFD) >= 0); }

// Under the GPU lock: whether a condition on (ctxid, timestamp) may be
// made: the context exists and the timestamp was issued, unless the pair
// means everything issued until now. An unissued timestamp is refused with a
// line under `function`.
bool watchableLocked(uint32_t ctxid, uint32_t timestamp, const char *function) {
    const vrl::Context *c = vrl::contextLocked(ctxid);
    if (!c)
        return false;
    if (!vrl::everythingIssued(ctxid, timestamp) && !vrl::tsIssued(*c, timestamp)) {
        vrl::logf(2, function, "refused: timestamp %u of context %u was not issued", timestamp, ctxid);
        return false;
    }
    return true;
}

bool fenceSignalledNow(int fd) {
    if (fd == -1)
        return true;
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLERR | POLLHUP));
}

} // namespace

namespace vrl {

vrl_syncobj_t *syncCloneLocked(const vrl_syncobj_t *object, bool registered) {
    vrl_syncobj *copy = makeLocked(registered);
    if (!copy)
        return nullptr;
    if (!addConditionsLocked(copy, object)) {
        syncReleaseLocked(copy);
        return nullptr;
    }
    return copy;
}

void syncReleaseLocked(vrl_syncobj_t *object) {
    if (object->registered) {
        gpu().syncobjs.erase(object);
        object->registered = false;
    }
    if (--object->refs == 0)
        freeLocked(object);
}

int syncTimelineLocked(const vrl_syncobj_t *object) {
    bool pending = false;
    for (const WatcherRef &w : object->watchers) {
        if (w->state == Watcher::kFailed)
            return VRL_ERR_HANG;
        pending |= w->state == Watcher::kPending;
    }
    return pending ? VRL_ERR_TIMEOUT : VRL_SUCCESS;
}

const std::vector<int> &syncFds(const vrl_syncobj_t *object) { return object->fds; }

} // namespace vrl

using vrl::Gpu;
using vrl::Lock;

extern "C" {

ORVANE_EXPORT int vrl_syncobj_create(vrl_syncobj_t **out, vrl_device_t *device, uint32_t ctxid,
                                     uint32_t timestamp) {
    if (vrl::faultHit(VRLTEST_OP_SYNCOBJ_CREATE))
        return VRL_ERR_NOMEM;
    if (!out || !vrl::deviceLive(device))
        return VRL_ERR_INVAL;
    Gpu &g = vrl::gpu();
    Lock lock(g.mu);
    if (!watchableLocked(ctxid, timestamp, "vrl_syncobj_create"))
        return VRL_ERR_INVAL;
    vrl_syncobj *o = makeLocked(true);
    if (!o)
        return VRL_ERR_NOMEM;
    // A condition met already needs no record.
    if (vrl::conditionLocked(ctxid, timestamp) != vrl::Watcher::kSignalled)
        o->watchers.push_back(vrl::watchLocked(ctxid, timestamp));
    *out = o;
    return VRL_SUCCESS;
}

// The object owns the fd only when this succeeds.
ORVANE_EXPORT int vrl_syncobj_create_from_fd(vrl_syncobj_t **out, int fd) {
    if (vrl::faultHit(VRLTEST_OP_SYNCOBJ_CREATE_FROM_FD))
        return VRL_ERR_NOMEM;
    if (!out || fd < 0 || fcntl(fd, F_GETFD) < 0)
        return VRL_ERR_INVAL;
    Gpu &g = vrl::gpu();
    Lock lock(g.mu);
    vrl_syncobj *o = makeLocked(true);
    if (!o)
        return VRL_ERR_NOMEM;
    o->fds.push_back(fd);
    *out = o;
    return VRL_SUCCESS;
}

ORVANE_EXPORT int vrl_syncobj_clone(vrl_syncobj_t **out, vrl_syncobj_t *object) {
    if (vrl::faultHit(VRLTEST_OP_SYNCOBJ_CLONE))
        return VRL_ERR_NOMEM;
    if (!out)
        return VRL_ERR_INVAL;
    Gpu &g = vrl::gpu();
    Lock lock(g.mu);
    if (!liveLocked(object))
        return VRL_ERR_INVAL;
    vrl_syncobj *copy = vrl::syncCloneLocked(object, true);
    if (!copy)
        return VRL_ERR_NOMEM;
    *out = copy;
    return VRL_SUCCESS;
}

ORVANE_EXPORT int vrl_syncobj_merge(vrl_syncobj_t **out, vrl_syncobj_t *a, vrl_syncobj_t *b) {
    if (vrl::faultHit(VRLTEST_OP_SYNCOBJ_MERGE))
        return VRL_ERR_NOMEM;
    if (!out)
        return VRL_ERR_INVAL;
    Gpu &g = vrl::gpu();
    Lock lock(g.mu);
    if (!liveLocked(a) || !liveLocked(b))
        return VRL_ERR_INVAL;
    vrl_syncobj *merged = makeLocked(true);
    if (!merged)
        return VRL_ERR_NOMEM;
    if (!addConditionsLocked(merged, a) || !addConditionsLocked(merged, b)) {
        vrl::syncReleaseLocked(merged);
        return VRL_ERR_NOMEM;
    }
    *out = merged;
    return VRL_SUCCESS;
}

ORVANE_EXPORT int vrl_syncobj_dup_fd(vrl_syncobj_t *object, int *fd) {
    if (vrl::faultHit(VRLTEST_OP_SYNCOBJ_DUP_FD))
        return VRL_ERR_NOMEM;
    if (!fd)
        return VRL_ERR_INVAL;
    Gpu &g = vrl::gpu();
    Lock lock(g.mu);
    if (!liveLocked(object))
        return VRL_ERR_INVAL;
    std::vector<int> inputs;
    bool ok = true;
    for (const vrl::WatcherRef &w : object->watchers) {
        if (w->state == vrl::Watcher::kSignalled)
            continue;
        const int f = vrl::watcherFdLocked(*w);
        ok &= f >= 0;
        if (f >= 0)
            inputs.push_back(f);
    }
    for (int own : object->fds) {
        const int f = fcntl(own, F_DUPFD_CLOEXEC, 0);
        ok &= f >= 0;
        if (f >= 0)
            inputs.push_back(f);
    }
    int result = -1;
    if (ok) {
        if (inputs.empty())
            result = vrl::signalledFence();
        else if (inputs.size() == 1)
            result = inputs[0];
        else
            result = vrl::monitorMerge(inputs.data(), static_cast<int>(inputs.size()));
        inputs.clear();
    }
    for (int f : inputs)
        close(f);
    if (result < 0)
        return VRL_ERR_NOMEM;
    *fd = result;
    return VRL_SUCCESS;
}

ORVANE_EXPORT int vrl_syncobj_wait(vrl_syncobj_t *object, uint32_t timeout_ms) {
    Gpu &g = vrl::gpu();
    g.mu.lock();
    if (!liveLocked(object)) {
        g.mu.unlock();
        return VRL_ERR_INVAL;
    }
    ++object->refs;
    const bool limited = timeout_ms != VRL_TIMEOUT_NONE;
    const struct timespec deadline = vrl::deadlineAfterMs(limited ? timeout_ms : 0);
    int result;
    for (;;) {
        result = vrl::syncTimelineLocked(object);
        if (result != VRL_ERR_TIMEOUT)
            break;
        if (vrl::onWorker()) {
            vrl::logf(2, "vrl_syncobj_wait", "refused: a GPU job waits for later work");
            result = VRL_ERR_INVAL;
            break;
        }
        if (timeout_ms == 0)
            break;
        ++g.waiting;
        bool woken = true;
        if (!limited)
            g.retired.wait(g.mu);
        else
            woken = g.retired.waitUntil(g.mu, deadline);
        --g.waiting;
        if (!woken) {
            result = vrl::syncTimelineLocked(object);
            break;
        }
    }
    if (result == VRL_SUCCESS && !object->fds.empty()) {
        // The fds stay open while the reference is held.
        const std::vector<int> fds = object->fds;
        g.mu.unlock();
        result = vrl::pollAll(fds, limited ? vrl::msUntil(deadline) : -1, -1);
        if (result == VRL_SUCCESS && vrl::anyFenceFailed(fds.data(), fds.size()))
            result = VRL_ERR_HANG;
        g.mu.lock();
    }
    if (--object->refs == 0)
        freeLocked(object);
    g.mu.unlock();
    return result;
}

ORVANE_EXPORT int vrl_syncobj_destroy(vrl_syncobj_t *object) {
    if (!object)
        return VRL_SUCCESS;
    Gpu &g = vrl::gpu();
    Lock lock(g.mu);
    if (!liveLocked(object)) {
        vrl::logf(2, "vrl_syncobj_destroy", "refused: not a live sync object (destroyed twice?)");
        return VRL_ERR_INVAL;
    }
    vrl::syncReleaseLocked(object);
    return VRL_SUCCESS;
}

ORVANE_EXPORT int vrl_device_3d_add_fence_event(vrl_device_t *device, uint32_t ctxid, uint32_t timestamp,
                                                int *fd) {
    if (vrl::faultHit(VRLTEST_OP_FENCE_EVENT))
        return VRL_ERR_NOMEM;
    if (!fd || !vrl::deviceLive(device))
        return VRL_ERR_INVAL;
    Gpu &g = vrl::gpu();
    Lock lock(g.mu);
    if (!watchableLocked(ctxid, timestamp, "vrl_device_3d_add_fence_event"))
        return VRL_ERR_INVAL;
    // A condition met or failed already needs no record: its fence is made
    // signalled (or failed) at once.
    const vrl::Watcher::State now = vrl::conditionLocked(ctxid, timestamp);
    const int result = now == vrl::Watcher::kSignalled ? vrl::signalledFence()
                       : now == vrl::Watcher::kFailed  ? vrl::failedFence()
                                                       : vrl::watcherFdLocked(*vrl::watchLocked(ctxid, timestamp));
    if (result < 0)
        return VRL_ERR_NOMEM;
    *fd = result;
    return VRL_SUCCESS;
}

// Two fences already signalled (or -1) give -1; one gives a copy of the
// other. A fence signalled failed counts as pending here, so that the
// result carries its failure.
ORVANE_EXPORT int vrl_fence_merge(int fd_a, int fd_b, int *out_fd) {
    if (!out_fd || !fenceArgValid(fd_a) || !fenceArgValid(fd_b))
        return VRL_ERR_INVAL;
    std::vector<int> inputs;
    for (int fd : {fd_a, fd_b}) {
        if (fenceSignalledNow(fd) && (fd == -1 || !vrl::fenceFailed(fd)))
            continue; // a failed one is kept, so the merged fence fails too
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) {
            for (int f : inputs)
                close(f);
            return VRL_ERR_NOMEM;
        }
        inputs.push_back(copy);
    }
    int result = -1;
    if (inputs.size() == 1)
        result = inputs[0];
    else if (inputs.size() == 2 && (result = vrl::monitorMerge(inputs.data(), 2)) < 0)
        return VRL_ERR_NOMEM;
    *out_fd = result;
    return VRL_SUCCESS;
}

ORVANE_EXPORT int vrl_fence_wait(int fd, uint32_t timeout_ms) {
    if (fd == -1)
        return VRL_SUCCESS;
    if (!fenceArgValid(fd))
        return VRL_ERR_INVAL;
    const std::vector<int> fds{fd};
    const int result = vrl::pollAll(
        fds, timeout_ms == VRL_TIMEOUT_NONE ? -1 : static_cast<int>(std::min<uint32_t>(timeout_ms, 0x7FFFFFFF)), -1);
    if (result == VRL_SUCCESS && vrl::fenceFailed(fd))
        return VRL_ERR_HANG;
    return result;
}

} // extern "C"
