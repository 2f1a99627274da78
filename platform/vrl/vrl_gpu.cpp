// The simulated GPU: kernel contexts, job submission, the worker thread that
// runs jobs, timestamps and the waits on them.
//
// Jobs of every context run in issue order on one worker thread. Each
// context has its own 32-bit timeline (issued, retired), compared modulo
// 2^32; context 0 is the device-global timeline, which every job advances.
// When a job executes the worker first waits for its `wait` object, then
// checks that every GPU address it lists is still allocated (a touch of
// freed memory is a GPU fault: logged at level 1, counted, and the context
// hangs), then calls run() with no lock held, then retires its timestamp.
//
// When a context hangs its pending fences are signalled failed, as a kernel
// completes the fences of work it dropped at a reset: a job that waits for
// one then hangs its own context, like a job whose timeline condition
// failed, and the other contexts keep running.
//
// In auto mode (the default) the worker runs jobs as they come; a job with
// nothing to run or wait for retires at once when the queue is empty. In
// manual mode jobs wait for vrltest_gpu_step / drain. A step never blocks on
// a job whose `wait` object is not signalled: the step ends there (the job
// stays first in the queue) and reports the jobs that ran.
//
// A timestamp that was never issued cannot be waited for (VRL_ERR_INVAL):
// such a wait could only end by its time-out. A job's own run() cannot wait
// for later work either (it would wait for itself).
//
// Context 0 with timestamp 0xFFFFFFFF means everything issued on the device
// until the call: its fences, sync objects and waits end once every
// context's last timestamp issued before the call has retired (at once only
// when nothing is queued), and fail when one of those contexts hangs first.
// So a consumer that waits for a frame's fence never reads a buffer before
// the GPU work issued for it has run.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/vrl.h"
#include "platform/vrl_test.h"
#include "vrl_gpu.h"
#include "vrl_internal.h"

namespace vrl {

namespace {

thread_local bool t_onWorker = false;

// Marks each native fence of the condition (mark null: none) and closes it.
void closeFencesLocked(Watcher &w, void (*mark)(int efd)) {
    if (w.efd >= 0) {
        if (mark)
            mark(w.efd);
        close(w.efd);
        w.efd = -1;
    }
    for (int efd : w.efds) {
        if (mark)
            mark(efd);
        close(efd);
    }
    w.efds.clear();
}

void fireLocked(Watcher &w) {
    w.state = Watcher::kSignalled;
    closeFencesLocked(w, fenceSignal);
}

// Fails the condition. Its fences are signalled failed, unless `signal` is
// false (a forked child, whose fences are the parent's too): then they are
// only closed.
void failLocked(Watcher &w, bool signal = true) {
    w.state = Watcher::kFailed;
    closeFencesLocked(w, signal ? fenceFail : nullptr);
}

void fireRetiredLocked(Context &c) {
    auto &list = c.watchers;
    for (size_t i = 0; i < list.size();) {
        if (tsRetired(c, list[i]->ts)) {
            fireLocked(*list[i]);
            list[i] = list.back();
            list.pop_back();
        } else {
            ++i;
        }
    }
}

void wakeWorkerLocked(Gpu &g) {
    g.work.broadcast();
    if (g.wakeFd >= 0)
        fenceSignal(g.wakeFd);
}

// Context 0 has retired everything before the first job still queued.
void updateGlobalLocked(Gpu &g) {
    Context &global = g.contexts[0];
    global.retired = g.queue.empty() ? global.issued : g.queue.front().gts - 1;
    fireRetiredLocked(global);
}

void dropJobLocked(Job &job) {
    if (job.wait)
        syncReleaseLocked(job.wait);
    job.wait = nullptr;
}

// Makes w the condition on everything issued until now: it waits on the
// global timeline for the global timestamp issued last, and is signalled
// at once only when nothing is queued.
void everythingLocked(Gpu &g, Watcher &w) {
    const Context &global = g.contexts[0];
    w.ctx = 0;
    w.ts = global.issued;
    w.everything = true;
    w.state = tsRetired(global, w.ts) ? Watcher::kSignalled : Watcher::kPending;
}

// Takes a pending condition off its context's list (a wait that ended
// before it).
void forgetWatcherLocked(Gpu &g, const WatcherRef &w) {
    auto &list = g.contexts[w->ctx].watchers;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == w) {
            list[i] = list.back();
            list.pop_back();
            return;
        }
    }
}

// How many finished job records are kept for reuse.
constexpr size_t kSpareJobs = 64;

// Takes a job out of the queue (`at`); its record is kept for a later issue
// while fewer than kSpareJobs are.
void retireRecordLocked(Gpu &g, std::list<Job>::iterator at) {
    dropJobLocked(*at);
    if (g.spareJobs.size() >= kSpareJobs) {
        g.queue.erase(at);
        return;
    }
    Job &job = *at;
    job.addrs.clear(); // keeps its room
    job.run = nullptr;
    job.arg = nullptr;
    job.busy = false;
    job.dropped = false;
    g.spareJobs.splice(g.spareJobs.end(), g.queue, at);
}

void hangLocked(Gpu &g, uint32_t ctxid) {
    Context &c = g.contexts[ctxid];
    c.hung = true;
    for (WatcherRef &w : c.watchers)
        failLocked(*w);
    c.watchers.clear();
    // The context's queued jobs are dropped; the first of them (in issue
    // order) decides which conditions on everything issued fail with it.
    bool dropped = false;
    uint32_t first = 0;
    for (auto it = g.queue.begin(); it != g.queue.end();) {
        auto at = it++;
        if (at->ctx != ctxid || at->dropped)
            continue;
        if (!dropped)
            first = at->gts;
        dropped = true;
        if (at->busy)
            at->dropped = true; // the worker removes it when it gets it back
        else
            retireRecordLocked(g, at);
    }
    auto &global = g.contexts[0].watchers;
    for (size_t i = 0; dropped && i < global.size();) {
        if (global[i]->everything && static_cast<int32_t>(first - global[i]->ts) <= 0) {
            failLocked(*global[i]);
            global[i] = global.back();
            global.pop_back();
        } else {
            ++i;
        }
    }
    updateGlobalLocked(g);
    g.retired.broadcast();
    g.stepDone.broadcast();
    wakeWorkerLocked(g);
}

// Retires (or, for a hung context, just removes) the first job.
void finishFrontLocked(Gpu &g) {
    Job &job = g.queue.front();
    Context &c = g.contexts[job.ctx];
    if (!job.dropped && !c.hung) {
        c.retired = job.ts;
        fireRetiredLocked(c);
    }
    retireRecordLocked(g, g.queue.begin());
    updateGlobalLocked(g);
    g.retired.broadcast();
    if (g.queue.empty())
        g.stepDone.broadcast();
}

// Checks the job's GPU addresses; false (and the context hung) on a fault.
bool addressesLiveLocked(Gpu &g, const Job &job) {
    for (uint64_t addr : job.addrs) {
        if (!memAddressLive(addr)) {
            ++g.faults;
            logf(1, "gpu", "GPU fault: context %u timestamp %u touched GPU address 0x%llx, which is not allocated",
                 job.ctx, job.ts, static_cast<unsigned long long>(addr));
            return false;
        }
    }
    return true;
}

void endStepLocked(Gpu &g) {
    g.budget = 0;
    if (g.stepping) {
        g.stepping = false;
        g.stepDone.broadcast();
    }
}

void drainWakeFd(int fd) {
    uint64_t value;
    while (read(fd, &value, sizeof value) > 0) {
    }
}

void *workerMain(void *) {
    t_onWorker = true;
    Gpu &g = gpu();
    g.mu.lock();
    for (;;) {
        if (g.queue.empty() || (g.manual && !g.budget)) {
            endStepLocked(g);
            g.work.wait(g.mu);
            continue;
        }
        Job &job = g.queue.front();
        if (job.dropped) {
            finishFrontLocked(g);
            continue;
        }
        if (job.wait) {
            const int timeline = syncTimelineLocked(job.wait);
            if (timeline != 0) {
                // Everything issued before this job has left the queue, so a
                // timeline condition still open belongs to a hung context.
                logf(1, "gpu", "context %u timestamp %u waits for a fence of a hung context", job.ctx, job.ts);
                hangLocked(g, job.ctx);
                continue;
            }
            const std::vector<int> fds = syncFds(job.wait);
            if (!fds.empty()) {
                const bool manual = g.manual;
                const int wakeFd = g.wakeFd;
                job.busy = true;
                if (!manual) {
                    g.fenceWait = true;
                    g.stepDone.broadcast();
                }
                g.mu.unlock();
                const int ready = pollAll(fds, manual ? 0 : -1, manual ? -1 : wakeFd);
                if (ready == 1)
                    drainWakeFd(wakeFd);
                const bool failed = ready == 0 && anyFenceFailed(fds.data(), fds.size());
                g.mu.lock();
                g.fenceWait = false;
                job.busy = false;
                if (job.dropped)
                    continue;
                if (ready == VRL_ERR_FAILED) {
                    logf(1, "gpu", "context %u timestamp %u: its fence cannot be waited for", job.ctx, job.ts);
                    hangLocked(g, job.ctx);
                    continue;
                }
                if (ready != 0) {
                    if (g.manual)
                        endStepLocked(g); // the step ends at a job that cannot start
                    continue;
                }
                if (failed) {
                    logf(1, "gpu", "context %u timestamp %u waits for a fence of a hung context", job.ctx, job.ts);
                    hangLocked(g, job.ctx);
                    continue;
                }
            }
        }
        if (!addressesLiveLocked(g, job)) {
            hangLocked(g, job.ctx);
            continue;
        }
        job.busy = true;
        void (*run)(void *) = job.run;
        void *arg = job.arg;
        g.mu.unlock();
        if (run)
            run(arg);
        g.mu.lock();
        job.busy = false;
        finishFrontLocked(g);
        if (g.manual && g.budget) {
            --g.budget;
            ++g.stepRan;
        }
    }
    return nullptr;
}

int startWorkerLocked(Gpu &g) {
    if (g.workerStarted)
        return VRL_SUCCESS;
    if (!startServiceThread(g.wakeFd, workerMain))
        return VRL_ERR_NOMEM;
    g.workerStarted = true;
    return VRL_SUCCESS;
}

} // namespace

Gpu &gpu() {
    static Gpu *g = new Gpu; // lives for the process: the worker may outlive main
    return *g;
}

bool onWorker() { return t_onWorker; }

Context *contextLocked(uint32_t ctxid) {
    Gpu &g = gpu();
    auto it = g.contexts.find(ctxid);
    return it == g.contexts.end() ? nullptr : &it->second;
}

Watcher::State conditionLocked(uint32_t ctxid, uint32_t ts) {
    Gpu &g = gpu();
    if (everythingIssued(ctxid, ts)) {
        const Context &global = g.contexts[0];
        return tsRetired(global, global.issued) ? Watcher::kSignalled : Watcher::kPending;
    }
    const Context &c = g.contexts[ctxid];
    return tsRetired(c, ts) ? Watcher::kSignalled : c.hung ? Watcher::kFailed : Watcher::kPending;
}

WatcherRef watchLocked(uint32_t ctxid, uint32_t ts) {
    Gpu &g = gpu();
    WatcherRef w = std::make_shared<Watcher>();
    if (everythingIssued(ctxid, ts)) {
        everythingLocked(g, *w);
    } else {
        w->ctx = ctxid;
        w->ts = ts;
        w->state = conditionLocked(ctxid, ts);
    }
    if (w->state == Watcher::kPending)
        g.contexts[w->ctx].watchers.push_back(w);
    return w;
}

int watcherFdLocked(Watcher &w) {
    if (w.state == Watcher::kSignalled)
        return signalledFence();
    if (w.state == Watcher::kFailed)
        return failedFence(); // its context hung first
    const int efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (efd < 0)
        return -1;
    const int user = fcntl(efd, F_DUPFD_CLOEXEC, 0);
    if (user < 0) {
        close(efd);
        return -1;
    }
    if (w.efd < 0)
        w.efd = efd;
    else
        w.efds.push_back(efd);
    return user;
}

int pollAll(const std::vector<int> &fds, int timeout_ms, int wakeFd) {
    std::vector<struct pollfd> left;
    for (int fd : fds)
        left.push_back({fd, POLLIN, 0});
    const bool limited = timeout_ms >= 0;
    const struct timespec deadline = deadlineAfterMs(limited ? static_cast<uint32_t>(timeout_ms) : 0);
    for (;;) {
        std::vector<struct pollfd> set = left;
        if (wakeFd >= 0)
            set.push_back({wakeFd, POLLIN, 0});
        const int wait = limited ? msUntil(deadline) : -1;
        const int n = poll(set.data(), set.size(), wait);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return VRL_ERR_FAILED;
        }
        if (wakeFd >= 0 && (set.back().revents & POLLIN))
            return 1;
        std::vector<struct pollfd> still;
        for (size_t i = 0; i < left.size(); ++i) {
            if (set[i].revents & POLLNVAL)
                return VRL_ERR_FAILED;
            if (!(set[i].revents & (POLLIN | POLLERR | POLLHUP)))
                still.push_back(left[i]);
        }
        left.swap(still);
        if (left.empty())
            return 0;
        if (limited && msUntil(deadline) == 0)
            return VRL_ERR_TIMEOUT;
    }
}

bool contextKnown(uint32_t ctxid) {
    Gpu &g = gpu();
    Lock lock(g.mu);
    return contextLocked(ctxid) != nullptr;
}

void gpuReset() {
    vrltest_gpu_set_manual(0);
    Gpu &g = gpu();
    Lock lock(g.mu);
    g.jobsIssued = 0;
    g.faults = 0;
}

void gpuForkPrepare() { gpu().mu.lock(); }
void gpuForkParent() { gpu().mu.unlock(); }

// The child has no worker, and the queued work is the parent's: it is not
// run here (its fences are shared with the parent), and the contexts that
// had work pending hang, so nothing in the child waits for it forever.
void gpuForkChild() {
    Gpu &g = gpu();
    g.retired.init();
    g.work.init();
    g.stepDone.init();
    g.workerStarted = false;
    g.fenceWait = false;
    g.waiting = 0; // the parent's waiting threads are not the child's
    if (g.wakeFd >= 0)
        close(g.wakeFd);
    g.wakeFd = -1;
    g.stepping = false;
    g.budget = 0;
    for (Job &job : g.queue) {
        Context &c = g.contexts[job.ctx];
        c.hung = true;
        dropJobLocked(job);
    }
    g.queue.clear();
    for (auto &entry : g.contexts) {
        for (WatcherRef &w : entry.second.watchers)
            failLocked(*w, false);
        entry.second.watchers.clear();
    }
    g.contexts[0].retired = g.contexts[0].issued;
    g.mu.unlock();
}

} // namespace vrl

using vrl::Context;
using vrl::Gpu;
using vrl::Lock;

extern "C" {

ORVANE_EXPORT int vrl_context_create(vrl_device_t *device, uint32_t flags, uint32_t *ctxid) {
    if (vrl::faultHit(VRLTEST_OP_CONTEXT_CREATE))
        return VRL_ERR_NOMEM;
    if (!ctxid || !vrl::deviceLive(device))
        return VRL_ERR_INVAL;
    Gpu &g = vrl::gpu();
    Lock lock(g.mu);
    if (!g.nextCtx)
        return VRL_ERR_NOMEM; // every id was used
    const uint32_t id = g.nextCtx++;
    g.contexts[id].flags = flags;
    *ctxid = id;
    return VRL_SUCCESS;
}

// Work already queued on the context still runs and retires; its timeline
// stays readable and waitable.
ORVANE_EXPORT int vrl_context_destroy(vrl_device_t *device, uint32_t ctxid) {
    if (!vrl::deviceLive(device))
        return VRL_ERR_INVAL;
    Gpu &g = vrl::gpu();
    Lock lock(g.mu);
    Context *c = ctxid ? vrl::contextLocked(ctxid) : nullptr;
    if (!c || c->destroyed) {
        vrl::logf(2, "vrl_context_destroy", "refused: context %u is not live", ctxid);
        return VRL_ERR_INVAL;
    }
    c->destroyed = true;
    return VRL_SUCCESS;
}

ORVANE_EXPORT int vrl_command_issue(vrl_device_t *device, uint32_t ctxid, const vrl_job_t *job,
                                    uint32_t *timestamp) {
    if (vrl::faultHit(VRLTEST_OP_COMMAND_ISSUE))
        return VRL_ERR_NOMEM;
    if (!vrl::deviceLive(device) || (job && job->gpuaddr_count && !job->gpuaddrs))
        return VRL_ERR_INVAL;
    Gpu &g = vrl::gpu();
    Lock lock(g.mu);
    Context *c = ctxid ? vrl::contextLocked(ctxid) : nullptr;
    if (!c || c->destroyed)
        return VRL_ERR_INVAL;
    if (c->hung)
        return VRL_ERR_HANG;
    if (job && job->wait && !g.syncobjs.count(job->wait))
        return VRL_ERR_INVAL;
    // The record of a finished job when one is kept, with the room of its
    // address list; it goes to the queue once the job is issued.
    std::list<vrl::Job> record;
    if (g.spareJobs.empty())
        record.emplace_back();
    else
        record.splice(record.end(), g.spareJobs, g.spareJobs.begin());
    vrl::Job &entry = record.front();
    if (job) {
        if (job->wait) {
            entry.wait = vrl::syncCloneLocked(job->wait, false);
            if (!entry.wait)
                return VRL_ERR_NOMEM;
        }
        entry.addrs.assign(job->gpuaddrs, job->gpuaddrs + job->gpuaddr_count);
        entry.run = job->run;
        entry.arg = job->arg;
    }
    const bool atOnce = !g.manual && g.queue.empty() && !entry.run && !entry.wait;
    if (!atOnce && vrl::startWorkerLocked(g) != VRL_SUCCESS) {
        vrl::dropJobLocked(entry);
        return VRL_ERR_NOMEM;
    }
    entry.ctx = ctxid;
    entry.ts = ++c->issued;
    entry.gts = ++g.contexts[0].issued;
    ++g.jobsIssued;
    if (timestamp)
        *timestamp = entry.ts;
    g.queue.splice(g.queue.end(), record);
    if (atOnce) {
        // Nothing to run: it executes here, in order, since nothing is ahead.
        if (vrl::addressesLiveLocked(g, g.queue.front()))
            vrl::finishFrontLocked(g);
        else
            vrl::hangLocked(g, ctxid);
    } else {
        g.work.broadcast();
    }
    return VRL_SUCCESS;
}

ORVANE_EXPORT int vrl_command_readtimestamp(vrl_device_t *device, uint32_t ctxid, uint32_t type,
                                            uint32_t *timestamp) {
    if (!timestamp || type > VRL_TIMESTAMP_QUEUED || !vrl::deviceLive(device))
        return VRL_ERR_INVAL;
    Gpu &g = vrl::gpu();
    Lock lock(g.mu);
    const Context *c = vrl::contextLocked(ctxid);
    if (!c)
        return VRL_ERR_INVAL;
    *timestamp = type == VRL_TIMESTAMP_RETIRED ? c->retired : c->issued;
    return VRL_SUCCESS;
}

ORVANE_EXPORT int vrl_command_waittimestamp(vrl_device_t *device, uint32_t ctxid, uint32_t timestamp,
                                            uint32_t timeout_ms) {
    if (!vrl::deviceLive(device))
        return VRL_ERR_INVAL;
    Gpu &g = vrl::gpu();
    Lock lock(g.mu);
    const Context *c = vrl::contextLocked(ctxid);
    if (!c) {
        vrl::logf(2, "vrl_command_waittimestamp", "refused: unknown context %u", ctxid);
        return VRL_ERR_INVAL;
    }
    // Everything issued until now: a condition on the global timeline,
    // which a hang fails, as a fence's is; taken out again if the wait ends
    // first.
    vrl::WatcherRef everything;
    const bool all = vrl::everythingIssued(ctxid, timestamp);
    if (all)
        everything = vrl::watchLocked(ctxid, timestamp);
    else if (!vrl::tsIssued(*c, timestamp)) {
        vrl::logf(2, "vrl_command_waittimestamp", "refused: timestamp %u of context %u was not issued",
                  timestamp, ctxid);
        return VRL_ERR_INVAL;
    }
    auto state = [&] { return all ? everything->state : vrl::conditionLocked(ctxid, timestamp); };
    auto result = [&](vrl::Watcher::State s) {
        if (all && s == vrl::Watcher::kPending)
            vrl::forgetWatcherLocked(g, everything);
        return s == vrl::Watcher::kSignalled ? VRL_SUCCESS
               : s == vrl::Watcher::kFailed  ? VRL_ERR_HANG
                                             : VRL_ERR_TIMEOUT;
    };
    const struct timespec deadline = vrl::deadlineAfterMs(timeout_ms == VRL_TIMEOUT_NONE ? 0 : timeout_ms);
    for (;;) {
        const vrl::Watcher::State now = state();
        if (now != vrl::Watcher::kPending)
            return result(now);
        if (vrl::onWorker()) {
            vrl::logf(2, "vrl_command_waittimestamp", "refused: a GPU job waits for later work");
            (void)result(now);
            return VRL_ERR_INVAL;
        }
        if (timeout_ms == 0)
            return result(now);
        ++g.waiting;
        bool woken = true;
        if (timeout_ms == VRL_TIMEOUT_NONE)
            g.retired.wait(g.mu);
        else
            woken = g.retired.waitUntil(g.mu, deadline);
        --g.waiting;
        if (!woken)
            return result(state());
    }
}

// Leaving manual mode returns once what was queued has run, or once the
// worker waits for a job's fence.
ORVANE_EXPORT void vrltest_gpu_set_manual(int on) {
    Gpu &g = vrl::gpu();
    Lock lock(g.mu);
    g.manual = on != 0;
    vrl::endStepLocked(g);
    vrl::wakeWorkerLocked(g);
    if (g.manual || vrl::onWorker() || !g.workerStarted)
        return;
    while (!g.manual && !g.queue.empty() && !g.fenceWait)
        g.stepDone.wait(g.mu);
}

ORVANE_EXPORT uint32_t vrltest_gpu_step(uint32_t n) {
    if (vrl::onWorker() || !n)
        return 0;
    Gpu &g = vrl::gpu();
    Lock lock(g.mu);
    while (g.stepping)
        g.stepDone.wait(g.mu);
    if (!g.manual || g.queue.empty() || !g.workerStarted)
        return 0;
    g.stepping = true;
    g.budget = n;
    g.stepRan = 0;
    g.work.broadcast();
    while (g.stepping)
        g.stepDone.wait(g.mu);
    return g.stepRan;
}

ORVANE_EXPORT uint32_t vrltest_gpu_drain(void) { return vrltest_gpu_step(0xFFFFFFFFu); }

ORVANE_EXPORT uint32_t vrltest_gpu_pending(void) {
    Gpu &g = vrl::gpu();
    Lock lock(g.mu);
    return static_cast<uint32_t>(g.queue.size());
}

ORVANE_EXPORT uint32_t vrltest_gpu_waiting(void) {
    Gpu &g = vrl::gpu();
    Lock lock(g.mu);
    return g.waiting;
}

ORVANE_EXPORT uint64_t vrltest_gpu_jobs_issued(void) {
    Gpu &g = vrl::gpu();
    Lock lock(g.mu);
    return g.jobsIssued;
}

ORVANE_EXPORT uint32_t vrltest_gpu_faults(void) {
    Gpu &g = vrl::gpu();
    Lock lock(g.mu);
    return g.faults;
}

ORVANE_EXPORT void vrltest_gpu_inject_hang(uint32_t ctxid) {
    Gpu &g = vrl::gpu();
    Lock lock(g.mu);
    if (ctxid && vrl::contextLocked(ctxid))
        vrl::hangLocked(g, ctxid);
}

ORVANE_EXPORT int vrltest_gpu_is_hung(uint32_t ctxid) {
    Gpu &g = vrl::gpu();
    Lock lock(g.mu);
    const Context *c = vrl::contextLocked(ctxid);
    return c && c->hung ? 1 : 0;
}

ORVANE_EXPORT int vrltest_gpu_set_timeline(uint32_t ctxid, uint32_t timestamp) {
    Gpu &g = vrl::gpu();
    Lock lock(g.mu);
    Context *c = vrl::contextLocked(ctxid);
    if (!c || c->hung)
        return VRL_ERR_INVAL;
    for (const vrl::Job &job : g.queue)
        if (ctxid == 0 || job.ctx == ctxid)
            return VRL_ERR_INVAL;
    c->issued = c->retired = timestamp;
    vrl::fireRetiredLocked(*c);
    return VRL_SUCCESS;
}

} // extern "C"
