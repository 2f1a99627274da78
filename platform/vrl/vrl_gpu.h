/*
 * State of the simulated GPU shared by the sources of contexts and jobs
 * (vrl_gpu.cpp) and of sync objects and fences (vrl_sync.cpp). Everything
 * here is guarded by Gpu::mu.
 */
#ifndef ORVANE_PLATFORM_VRL_GPU_H
#define ORVANE_PLATFORM_VRL_GPU_H

#include <stdint.h>

#include <list>
#include <unordered_map>
#include <memory>
#include <set>
#include <vector>

#include "platform/vrl.h"
#include "vrl_internal.h"

namespace vrl {

// One timeline condition: (context, timestamp) retires.
//
// The condition on everything issued on the device until it was made
// (context 0 with timestamp 0xFFFFFFFF) waits on the global timeline for
// the global timestamp issued last then. It fails when a hang drops a job
// at or before that global timestamp: that job's context hung before its
// work issued before the condition had run.
struct Watcher {
    enum State { kPending, kSignalled, kFailed };
    uint32_t ctx = 0;
    uint32_t ts = 0;
    State state = kPending;
    bool everything = false;
    // Writer ends of native fences of this condition: signalled and closed
    // when it retires, signalled failed and closed when its context hangs.
    // The first is kept in the record itself (most conditions have one).
    int efd = -1;
    std::vector<int> efds; // the others
};
using WatcherRef = std::shared_ptr<Watcher>;

struct Context {
    uint32_t issued = 0;
    uint32_t retired = 0;
    uint32_t flags = 0;
    bool hung = false;
    bool destroyed = false;
    std::vector<WatcherRef> watchers; // pending ones
};

struct Job {
    uint32_t ctx = 0;
    uint32_t ts = 0;
    uint32_t gts = 0; // on the global timeline (context 0)
    std::vector<uint64_t> addrs;
    vrl_syncobj_t *wait = nullptr; // the library's own clone
    void (*run)(void *) = nullptr;
    void *arg = nullptr;
    bool busy = false;    // the worker is waiting for it or running it
    bool dropped = false; // its context hung while it was busy
};

struct Gpu {
    Mutex mu;
    Cond retired;  // a timestamp retired or a context hung
    Cond work;     // work or budget for the worker
    Cond stepDone; // a manual step finished, or the queue emptied or stalled
    // 0 is the global timeline. A destroyed context stays (its timeline
    // stays readable), so a process that makes many has many: found by hash,
    // and references stay valid as the table grows.
    std::unordered_map<uint32_t, Context> contexts;
    uint32_t nextCtx = 1;
    std::list<Job> queue;
    std::list<Job> spareJobs; // records of finished jobs, for the next issues
    bool manual = false;
    bool stepping = false;
    uint32_t budget = 0;
    uint32_t stepRan = 0;
    bool workerStarted = false;
    bool fenceWait = false; // the worker waits for a job's fence (auto mode)
    int wakeFd = -1; // wakes the worker out of a fence wait
    uint64_t jobsIssued = 0;
    uint32_t faults = 0;
    uint32_t waiting = 0; // threads blocked on `retired` in a wait for GPU work
    std::set<const void *> syncobjs; // live objects handed out
    Gpu() { contexts[0]; }
};

Gpu &gpu();

inline bool tsRetired(const Context &c, uint32_t ts) { return static_cast<int32_t>(c.retired - ts) >= 0; }
inline bool tsIssued(const Context &c, uint32_t ts) { return static_cast<int32_t>(ts - c.issued) <= 0; }

// Context 0 with timestamp 0xFFFFFFFF: everything issued on the device
// until now (what the sub-driver asks for when a frame has no timestamps).
inline bool everythingIssued(uint32_t ctxid, uint32_t ts) { return ctxid == 0 && ts == 0xFFFFFFFFu; }

// Whether the calling thread is the GPU worker: it must never wait for work
// that only it can retire.
bool onWorker();

/* With Gpu::mu held: */
// The context, or null when the id was never created.
Context *contextLocked(uint32_t ctxid);
// What a condition on (ctxid, ts) would be now, without making one.
Watcher::State conditionLocked(uint32_t ctxid, uint32_t ts);
// A condition on (ctxid, ts), already signalled when the timestamp retired
// and already failed when its context hung. The timestamp must be issued,
// unless the pair is everythingIssued: that condition is already signalled
// only when nothing is queued.
WatcherRef watchLocked(uint32_t ctxid, uint32_t ts);
// A new native fence of a condition (the caller's fd), -1 on failure.
int watcherFdLocked(Watcher &w);

// Sync objects (vrl_sync.cpp).
vrl_syncobj_t *syncCloneLocked(const vrl_syncobj_t *object, bool registered);
void syncReleaseLocked(vrl_syncobj_t *object);
// Result of a sync object's conditions without blocking: the timeline part
// (0, VRL_ERR_HANG, or VRL_ERR_TIMEOUT while pending) and its fds.
int syncTimelineLocked(const vrl_syncobj_t *object);
const std::vector<int> &syncFds(const vrl_syncobj_t *object);

// Polls fds until all are readable: 0, VRL_ERR_TIMEOUT after timeout_ms
// (-1: no limit), or 1 when wakeFd became readable first. No lock held.
int pollAll(const std::vector<int> &fds, int timeout_ms, int wakeFd);

} // namespace vrl

#endif
