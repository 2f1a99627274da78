// The simulated GPU's contracts that EGL and the GL stand-in rely on:
// timestamps retire in order and compare modulo 2^32, waits end at retirement
// or at their time-out, manual mode holds retirement back, jobs touching
// freed memory fault, hung contexts fail their waits, and the devices and
// GPU memory behave as the callers expect.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/vrl.h"
#include "platform/vrl_test.h"

namespace {

// Gives each test its own device and context on a freshly reset simulation. The vrltest_ counters
// are compared with absolute values (three pending jobs, one fault), so anything left over from an
// earlier test would upset them.
class Gpu : public ::testing::Test {
protected:
    void SetUp() override {
        vrltest_reset();
        ASSERT_EQ(vrl_library_open(0), 0);
        dev = vrl_device_open(1, 0);
        ASSERT_NE(dev, nullptr);
        ASSERT_EQ(vrl_context_create(dev, 0, &ctx), 0);
    }
    void TearDown() override {
        // Manual mode goes off first, so that work a test left queued is no longer held back when
        // the context and device close. gtest runs TearDown even after a fatal failure in SetUp,
        // so dev may still be null and ctx 0 here; the results are not checked.
        vrltest_gpu_set_manual(0);
        vrl_context_destroy(dev, ctx);
        vrl_device_close(dev);
        vrl_library_close();
        vrltest_reset();
    }
    // A null job is an empty command that only advances the timeline. EXPECT is used because
    // gtest's ASSERT macros need a function returning void, so a failed issue is recorded and the
    // test goes on.
    uint32_t issue(uint32_t context, const vrl_job_t *job = nullptr) {
        uint32_t ts = 0;
        EXPECT_EQ(vrl_command_issue(dev, context, job, &ts), 0);
        return ts;
    }
    // Context 0 reads the global timeline, which counts the work of all contexts together.
    uint32_t retired(uint32_t context) {
        uint32_t ts = 0;
        EXPECT_EQ(vrl_command_readtimestamp(dev, context, VRL_TIMESTAMP_RETIRED, &ts), 0);
        return ts;
    }

    vrl_device_t *dev = nullptr;
    uint32_t ctx = 0;
};

// ---- timestamps -----------------------------------------------------------

TEST_F(Gpu, TimestampsRetireInOrderAndWaitsEndAtRetirementOrTimeout) {
    vrltest_gpu_set_manual(1);
    // Declarators in one declaration are initialised from left to right, so t1 is issued first and
    // t3 last.
    const uint32_t t1 = issue(ctx), t2 = issue(ctx), t3 = issue(ctx);
    EXPECT_EQ(t2, t1 + 1);
    EXPECT_EQ(t3, t2 + 1);
    EXPECT_EQ(vrltest_gpu_pending(), 3u);
    uint32_t queued = 0;
    ASSERT_EQ(vrl_command_readtimestamp(dev, ctx, VRL_TIMESTAMP_QUEUED, &queued), 0);
    EXPECT_EQ(queued, t3);

    // A time-out of 0 turns the wait into a poll: it reports whether t1 has retired and returns at
    // once.
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx, t1, 0), VRL_ERR_TIMEOUT);
    EXPECT_EQ(vrltest_gpu_step(1), 1u);
    EXPECT_EQ(retired(ctx), t1);
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx, t1, 0), 0);
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx, t2, 0), VRL_ERR_TIMEOUT);
    // With a nonzero time-out the call has to wait and then give up by itself, since nobody steps
    // the GPU meanwhile.
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx, t3, 20), VRL_ERR_TIMEOUT);

    EXPECT_EQ(vrltest_gpu_drain(), 2u);
    // This wait has no limit, so it can return only because the drain has already retired t3.
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx, t3, VRL_TIMEOUT_NONE), 0);
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx, t2, 0), 0);
    EXPECT_EQ(vrltest_gpu_pending(), 0u);
    // Counts every issue so far, empty commands included, whereas the pending count has gone back
    // to 0.
    EXPECT_EQ(vrltest_gpu_jobs_issued(), 3u);
}

TEST_F(Gpu, AutoModeRetiresWithoutHelp) {
    // Atomic because the jobs run on the GPU's worker thread while the count belongs to the test
    // thread.
    std::atomic<int> runs{0};
    vrl_job_t job = {};
    job.run = [](void *arg) { static_cast<std::atomic<int> *>(arg)->fetch_add(1); };
    job.arg = &runs;
    const uint32_t empty = issue(ctx);
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx, empty, 0), 0); // nothing to run: at once
    uint32_t last = 0;
    for (int i = 0; i < 50; ++i)
        last = issue(ctx, &job);
    // Waiting for the last timestamp is enough: retirement is in order, so the 49 jobs before it
    // have run too.
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx, last, VRL_TIMEOUT_NONE), 0);
    EXPECT_EQ(runs.load(), 50);
    EXPECT_EQ(vrl_command_waittimestamp(dev, 0, retired(0), 0), 0);
}

TEST_F(Gpu, TimestampsCompareAcrossTheWrap) {
    // Sets the last used timestamp, so the next four issues get 0xFFFFFFFE, 0xFFFFFFFF, 0 and 1
    // and cross the wrap in the middle.
    ASSERT_EQ(vrltest_gpu_set_timeline(ctx, 0xFFFFFFFDu), 0);
    vrltest_gpu_set_manual(1);
    // Elements of a braced list are evaluated from left to right, so ts[0] is the first issued.
    const uint32_t ts[4] = {issue(ctx), issue(ctx), issue(ctx), issue(ctx)};
    EXPECT_EQ(ts[0], 0xFFFFFFFEu);
    EXPECT_EQ(ts[1], 0xFFFFFFFFu);
    EXPECT_EQ(ts[2], 0u);
    EXPECT_EQ(ts[3], 1u);
    // Long retired: far behind in modular order.
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx, 0xFFFFFF00u, 0), 0);

    EXPECT_EQ(vrltest_gpu_step(2), 2u);
    EXPECT_EQ(retired(ctx), 0xFFFFFFFFu);
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx, 0xFFFFFFFFu, 0), 0);
    // Retired stands at 0xFFFFFFFF. A plain comparison would take 0 for long done, but 0 -
    // 0xFFFFFFFF is 1 modulo 2^32, so it lies one ahead and is still pending.
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx, 0u, 0), VRL_ERR_TIMEOUT);
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx, 1u, 10), VRL_ERR_TIMEOUT);

    EXPECT_EQ(vrltest_gpu_step(1), 1u);
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx, 0u, 0), 0);
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx, 1u, 0), VRL_ERR_TIMEOUT);
    EXPECT_EQ(vrltest_gpu_step(1), 1u);
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx, 1u, 0), 0);
    EXPECT_EQ(retired(ctx), 1u);
}

TEST_F(Gpu, WaitsRefuseBadInput) {
    const uint32_t t = issue(ctx);
    EXPECT_EQ(vrl_command_waittimestamp(nullptr, ctx, t, 0), VRL_ERR_INVAL);
    // An id that no context was given is refused straight away, even with a zero time-out, rather
    // than reported as timed out.
    EXPECT_EQ(vrl_command_waittimestamp(dev, 9999, t, 0), VRL_ERR_INVAL);
    // Never issued: it could only end by its time-out.
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx, t + 5, VRL_TIMEOUT_NONE), VRL_ERR_INVAL);
    // Everything issued: all of it has run.
    EXPECT_EQ(vrl_command_waittimestamp(dev, 0, 0xFFFFFFFFu, VRL_TIMEOUT_NONE), 0);
    // Context 0 can be read and waited on, but work must be issued to a real context.
    EXPECT_EQ(vrl_command_issue(dev, 0, nullptr, nullptr), VRL_ERR_INVAL);
    EXPECT_EQ(vrl_command_issue(dev, 9999, nullptr, nullptr), VRL_ERR_INVAL);
    uint32_t out = 0;
    EXPECT_EQ(vrl_command_readtimestamp(dev, ctx, 7, &out), VRL_ERR_INVAL);
    EXPECT_EQ(vrl_command_readtimestamp(nullptr, ctx, VRL_TIMESTAMP_RETIRED, &out), VRL_ERR_INVAL);
}

TEST_F(Gpu, GlobalTimelineFollowsEveryContext) {
    uint32_t other = 0;
    ASSERT_EQ(vrl_context_create(dev, 0, &other), 0);
    EXPECT_NE(other, ctx);
    vrltest_gpu_set_manual(1);
    issue(ctx);
    issue(other);
    issue(ctx);
    uint32_t globalQueued = 0;
    ASSERT_EQ(vrl_command_readtimestamp(dev, 0, VRL_TIMESTAMP_QUEUED, &globalQueued), 0);
    // Nothing has retired since manual mode began, so this is the global value from before the
    // three issues, and the queued value must be exactly 3 ahead.
    const uint32_t globalStart = retired(0);
    EXPECT_EQ(globalQueued, globalStart + 3);
    // Steps follow issue order across contexts: the first retires ctx's job, the second the only
    // job of other. That puts other at 1 and the global line at start + 2, with ctx's second job
    // still pending.
    EXPECT_EQ(vrltest_gpu_step(2), 2u);
    EXPECT_EQ(retired(0), globalStart + 2);
    EXPECT_EQ(retired(other), 1u);
    EXPECT_EQ(vrl_command_waittimestamp(dev, 0, globalStart + 3, 0), VRL_ERR_TIMEOUT);
    vrltest_gpu_drain();
    EXPECT_EQ(vrl_command_waittimestamp(dev, 0, globalStart + 3, 0), 0);
    vrl_context_destroy(dev, other);
}

TEST_F(Gpu, DestroyedContextStillRetiresItsWork) {
    uint32_t other = 0;
    ASSERT_EQ(vrl_context_create(dev, 0, &other), 0);
    vrltest_gpu_set_manual(1);
    const uint32_t t = issue(other);
    ASSERT_EQ(vrl_context_destroy(dev, other), 0);
    EXPECT_EQ(vrl_context_destroy(dev, other), VRL_ERR_INVAL);
    EXPECT_EQ(vrl_command_issue(dev, other, nullptr, nullptr), VRL_ERR_INVAL);
    // Destroying a context ends issuing to it, but its id still works for waits. The queued job is
    // neither dropped nor completed early: the wait times out until the drain and succeeds
    // afterwards.
    EXPECT_EQ(vrl_command_waittimestamp(dev, other, t, 0), VRL_ERR_TIMEOUT);
    vrltest_gpu_drain();
    EXPECT_EQ(vrl_command_waittimestamp(dev, other, t, 0), 0);
}

// Waiters block on the condition variable only: another thread can step
// (and issue) while they wait.
TEST_F(Gpu, BlockedWaitersLetOtherThreadsWork) {
    vrltest_gpu_set_manual(1);
    const uint32_t t = issue(ctx);
    std::atomic<int> results[4];
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        // Set before the thread starts, since the thread overwrites it. A 1 left at the end would
        // mean the waiter never stored a result of 0.
        results[i] = 1;
        // i is captured by value because the loop changes it while the threads run.
        waiters.emplace_back([&, i] { results[i] = vrl_command_waittimestamp(dev, ctx, t, VRL_TIMEOUT_NONE); });
    }
    const uint32_t t2 = issue(ctx); // the waiters hold no lock
    // Retires t alone, which must release all four waiters. One that starts only after this step
    // finds t retired and returns 0 as well, so the outcome does not depend on scheduling.
    EXPECT_EQ(vrltest_gpu_step(1), 1u);
    for (std::thread &w : waiters)
        w.join();
    for (auto &r : results)
        EXPECT_EQ(r.load(), 0);
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx, t2, 0), VRL_ERR_TIMEOUT);
}

// ---- jobs ---------------------------------------------------------------

struct RunLog {
    // Guards both vectors while jobs append to them. The test reads them without it, but only
    // after the last job has retired.
    std::mutex mu;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
};

// Passed to the job as a raw pointer, so it and the log it points to must outlive the run.
struct RunArg {
    RunLog *log;
    int id;
};

// Both entries are added under one lock, so order[i] and threads[i] describe the same run.
void recordRun(void *p) {
    RunArg *a = static_cast<RunArg *>(p);
    std::lock_guard<std::mutex> lock(a->log->mu);
    a->log->order.push_back(a->id);
    a->log->threads.push_back(std::this_thread::get_id());
}

TEST_F(Gpu, JobsRunInIssueOrderOnOneWorker) {
    uint32_t other = 0;
    ASSERT_EQ(vrl_context_create(dev, 0, &other), 0);
    RunLog log;
    // Sized up front: the jobs hold pointers to the elements, and growing the vector would move
    // them.
    std::vector<RunArg> args(20);
    uint32_t last = 0;
    for (int i = 0; i < 20; ++i) {
        args[i] = {&log, i};
        vrl_job_t job = {};
        job.run = recordRun;
        job.arg = &args[i];
        // Even numbers go to ctx and odd ones to other. Job 19 is therefore the last one and
        // belongs to other, which is why the wait below names that context.
        last = issue(i % 2 ? other : ctx, &job);
    }
    ASSERT_EQ(vrl_command_waittimestamp(dev, other, last, VRL_TIMEOUT_NONE), 0);
    ASSERT_EQ(log.order.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(log.order[i], i);
    // All jobs ran on the same thread, and it is not the one that issued them.
    for (const std::thread::id &id : log.threads) {
        EXPECT_EQ(id, log.threads[0]);
        EXPECT_NE(id, std::this_thread::get_id());
    }
    vrl_context_destroy(dev, other);
}

// Carries the device and context into the job and its results back out. issueResult starts at 1 so
// that a job that never ran fails the check for 0.
struct Reentry {
    vrl_device_t *dev;
    uint32_t ctx;
    uint32_t issued = 0;
    int issueResult = 1;
    int waitLater = 1;
};

// A job's run() may call back into the library: issue more work, read
// timestamps; a wait for later work fails instead of deadlocking.
TEST_F(Gpu, JobsMayCallBackIntoTheLibrary) {
    Reentry r{dev, ctx};
    vrl_job_t job = {};
    job.arg = &r;
    job.run = [](void *p) {
        Reentry *r = static_cast<Reentry *>(p);
        // The new command queues behind the job that is still running, so it cannot retire before
        // this function returns.
        r->issueResult = vrl_command_issue(r->dev, r->ctx, nullptr, &r->issued);
        // Without a limit this would be the worker waiting for itself. The library must refuse it,
        // although the timestamp has been issued.
        r->waitLater = vrl_command_waittimestamp(r->dev, r->ctx, r->issued, VRL_TIMEOUT_NONE);
    };
    const uint32_t t = issue(ctx, &job);
    // Once t has retired, the job has finished writing r, so its fields can be read here without a
    // lock.
    ASSERT_EQ(vrl_command_waittimestamp(dev, ctx, t, VRL_TIMEOUT_NONE), 0);
    EXPECT_EQ(r.issueResult, 0);
    EXPECT_EQ(r.issued, t + 1);
    EXPECT_EQ(r.waitLater, VRL_ERR_INVAL);
    // The same wait that was refused inside the job succeeds from the test thread.
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx, r.issued, VRL_TIMEOUT_NONE), 0);
}

TEST_F(Gpu, JobTouchingFreedMemoryIsAGpuFault) {
    vrl_memdesc_t live = {}, freed = {};
    ASSERT_EQ(vrl_memory_alloc_pure(4096, 0xC0100, &live), 0);
    ASSERT_EQ(vrl_memory_alloc_pure(8192, 0xC0100, &freed), 0);
    // Saved now because freeing clears the descriptor. The offset makes it an address inside the
    // block, so the check has to cover ranges and not just start addresses.
    const uint64_t freedAddr = freed.gpuaddr + 100;

    vrltest_gpu_set_manual(1);
    // The first and the last byte of the 4096-byte block, both of which must count as inside.
    const uint64_t good[] = {live.gpuaddr, live.gpuaddr + 4095};
    vrl_job_t ok = {};
    ok.gpuaddrs = good;
    ok.gpuaddr_count = 2;
    const uint32_t tOk = issue(ctx, &ok);
    // One freed address among live ones is enough to make the whole job fault.
    const uint64_t bad[] = {live.gpuaddr, freedAddr};
    vrl_job_t late = {};
    late.gpuaddrs = bad;
    late.gpuaddr_count = 2;
    const uint32_t tBad = issue(ctx, &late);
    const uint32_t tAfter = issue(ctx);

    // Freed after issue but before the GPU got to the job: too early.
    ASSERT_EQ(vrl_memory_free_pure(&freed), 0);
    vrltest_log_clear();
    vrltest_gpu_drain();
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx, tOk, 0), 0);
    EXPECT_EQ(vrltest_gpu_faults(), 1u);
    EXPECT_EQ(vrltest_log_contains(1, nullptr, nullptr, "GPU fault"), 1u);
    EXPECT_TRUE(vrltest_gpu_is_hung(ctx));
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx, tBad, VRL_TIMEOUT_NONE), VRL_ERR_HANG);
    // tAfter touches no memory at all, yet it fails too: the fault hangs the context, and nothing
    // behind it will retire.
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx, tAfter, VRL_TIMEOUT_NONE), VRL_ERR_HANG);
    EXPECT_EQ(vrl_command_issue(dev, ctx, nullptr, nullptr), VRL_ERR_HANG);
    // The work behind the fault was dropped, not left queued.
    EXPECT_EQ(vrltest_gpu_pending(), 0u);

    // One past the end of an allocation is not inside it either.
    uint32_t other = 0;
    // ctx is hung and refuses new work, so the next case needs a context of its own; the hang does
    // not spread to it.
    ASSERT_EQ(vrl_context_create(dev, 0, &other), 0);
    vrltest_gpu_set_manual(0);
    // For the 4096-byte block this is gpuaddr + 4096, just beyond the last valid byte, gpuaddr +
    // 4095.
    const uint64_t pastEnd[] = {live.gpuaddr + live.size};
    vrl_job_t edge = {};
    edge.gpuaddrs = pastEnd;
    edge.gpuaddr_count = 1;
    const uint32_t tEdge = issue(other, &edge);
    EXPECT_EQ(vrl_command_waittimestamp(dev, other, tEdge, VRL_TIMEOUT_NONE), VRL_ERR_HANG);
    EXPECT_EQ(vrltest_gpu_faults(), 2u);
    vrl_memory_free_pure(&live);
    vrl_context_destroy(dev, other);
}

TEST_F(Gpu, InjectedHangDropsPendingWorkAndFailsWaits) {
    uint32_t other = 0;
    ASSERT_EQ(vrl_context_create(dev, 0, &other), 0);
    vrltest_gpu_set_manual(1);
    const uint32_t done = issue(ctx);
    vrltest_gpu_step(1);
    const uint32_t pending = issue(ctx);
    const uint32_t otherTs = issue(other);
    vrl_syncobj_t *sync = nullptr;
    ASSERT_EQ(vrl_syncobj_create(&sync, dev, ctx, pending), 0);

    std::atomic<int> waiter{1};
    // The waiter may already be blocked or may not have started when the hang is injected; either
    // way its wait must end with the hang error, not stay blocked.
    std::thread t([&] { waiter = vrl_command_waittimestamp(dev, ctx, pending, VRL_TIMEOUT_NONE); });
    vrltest_gpu_inject_hang(ctx);
    t.join();
    EXPECT_EQ(waiter.load(), VRL_ERR_HANG);
    EXPECT_EQ(vrl_syncobj_wait(sync, VRL_TIMEOUT_NONE), VRL_ERR_HANG);
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx, done, 0), 0); // retired before the hang
    EXPECT_EQ(vrltest_gpu_pending(), 1u);                       // only the other context's job
    // The other context's job still runs, so a hang stays within its own context.
    EXPECT_EQ(vrltest_gpu_step(1), 1u);
    EXPECT_EQ(vrl_command_waittimestamp(dev, other, otherTs, 0), 0);
    vrl_syncobj_destroy(sync);
    vrl_context_destroy(dev, other);
}

// A step meets a job whose wait object is not signalled: it ends there
// without blocking, and the job runs once the fence signals.
TEST_F(Gpu, ManualStepStopsAtAJobWhoseFenceIsPending) {
    // The counter starts at 0, which makes the descriptor unreadable, so the fence is not
    // signalled yet.
    const int efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(efd, 0);
    // The duplicate refers to the same eventfd counter, so writing to it signals the fence after
    // the object has taken over efd.
    const int writer = dup(efd); // efd goes to the object
    vrl_syncobj_t *fence = nullptr;
    ASSERT_EQ(vrl_syncobj_create_from_fd(&fence, efd), 0);

    vrltest_gpu_set_manual(1);
    const uint32_t before = issue(ctx);
    vrl_job_t job = {};
    job.wait = fence;
    const uint32_t gated = issue(ctx, &job);
    const uint32_t after = issue(ctx);
    vrl_syncobj_destroy(fence); // the library keeps its own reference

    // Three are asked for, but only the first retires. The job after the gated one does not
    // overtake it, although it has no fence itself.
    EXPECT_EQ(vrltest_gpu_step(3), 1u);
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx, before, 0), 0);
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx, gated, 0), VRL_ERR_TIMEOUT);
    EXPECT_EQ(vrltest_gpu_pending(), 2u);
    // A drain stops at the pending fence as well instead of blocking.
    EXPECT_EQ(vrltest_gpu_drain(), 0u);

    const uint64_t one = 1;
    // An eventfd takes writes of 8 bytes, which are added to its counter; a nonzero counter makes
    // it readable.
    ASSERT_EQ(write(writer, &one, sizeof one), 8);
    close(writer);
    EXPECT_EQ(vrltest_gpu_drain(), 2u);
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx, after, 0), 0);
}

TEST_F(Gpu, AutoModeJobWaitsForItsFence) {
    int efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(efd, 0);
    vrl_syncobj_t *fence = nullptr;
    ASSERT_EQ(vrl_syncobj_create_from_fd(&fence, efd), 0);
    vrl_job_t job = {};
    job.wait = fence;
    const uint32_t gated = issue(ctx, &job);
    // Here the worker itself is held at the fence, so the job stays pending without manual mode.
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx, gated, 30), VRL_ERR_TIMEOUT);
    // Switching to manual and back wakes the worker out of its fence wait.
    vrltest_gpu_set_manual(1);
    // The worker has left the job in the queue, and the step finds its fence still unsignalled, so
    // nothing retires.
    EXPECT_EQ(vrltest_gpu_step(1), 0u);
    vrltest_gpu_set_manual(0);
    const uint64_t one = 1;
    // efd belongs to the fence object, so the test keeps its reference until after this write.
    ASSERT_EQ(write(efd, &one, sizeof one), 8);
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx, gated, VRL_TIMEOUT_NONE), 0);
    vrl_syncobj_destroy(fence);
}

TEST_F(Gpu, JobWaitingForAHungContextHangsToo) {
    uint32_t other = 0;
    ASSERT_EQ(vrl_context_create(dev, 0, &other), 0);
    vrltest_gpu_set_manual(1);
    const uint32_t t = issue(other);
    vrl_syncobj_t *dep = nullptr;
    ASSERT_EQ(vrl_syncobj_create(&dep, dev, other, t), 0);
    vrl_job_t job = {};
    job.wait = dep;
    const uint32_t gated = issue(ctx, &job);
    // Drops the job that dep stands for, so dep can now only end in an error.
    vrltest_gpu_inject_hang(other);
    vrltest_gpu_drain();
    // ctx was never hung directly: the failure reaches it through the job's wait object.
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx, gated, VRL_TIMEOUT_NONE), VRL_ERR_HANG);
    vrl_syncobj_destroy(dep);
    vrl_context_destroy(dev, other);
}

// ---- GPU memory ------------------------------------------------------------

TEST_F(Gpu, MemoryIsZeroedAndBelowFourGiB) {
    // One byte, exactly 4096, one more than that, and two sizes in the megabytes.
    const uint32_t sizes[] = {1, 4096, 4097, 1 << 20, 3 << 20};
    std::vector<vrl_memdesc_t> descs;
    for (uint32_t size : sizes) {
        vrl_memdesc_t d;
        ASSERT_EQ(vrl_memory_alloc_pure(size, 0x200C1200, &d), 0) << size;
        EXPECT_EQ(d.size, size);
        EXPECT_EQ(d.flags, 0x200C1200u);
        // Addresses start at 16 MiB or above, so small values such as 0 never fall inside an
        // allocation.
        EXPECT_GE(d.gpuaddr, 16ull << 20);
        EXPECT_LT(d.gpuaddr + size, 4ull << 30);
        EXPECT_EQ(d.gpuaddr >> 32, 0u);
        EXPECT_TRUE(vrltest_mem_is_live(d.gpuaddr));
        const unsigned char *p = static_cast<const unsigned char *>(d.hostptr);
        // Samples every 97th byte to keep the 3 MiB case quick. As 97 shares no factor with 4096,
        // the samples fall at different offsets from one page to the next.
        for (uint32_t i = 0; i < size; i += 97)
            ASSERT_EQ(p[i], 0);
        memset(d.hostptr, 0xFF, size);
        descs.push_back(d);
    }
    EXPECT_EQ(vrltest_mem_live_count(), descs.size());
    for (vrl_memdesc_t &d : descs) {
        // Kept because the free sets d.gpuaddr to 0.
        const uint64_t addr = d.gpuaddr;
        ASSERT_EQ(vrl_memory_free_pure(&d), 0);
        EXPECT_EQ(d.gpuaddr, 0u); // cleared
        EXPECT_FALSE(vrltest_mem_is_live(addr));
    }
    EXPECT_EQ(vrltest_mem_live_count(), 0u);
    EXPECT_EQ(vrltest_mem_live_bytes(), 0u);
}

TEST_F(Gpu, AllocationOverTheLimitLeavesTheDescriptorUntouched) {
    // The limit is 1024 KiB. With 768 KiB in use, 512 more would make 1280 and is refused, while
    // 256 more makes exactly 1024 and fits.
    vrltest_mem_set_limit(1 << 20);
    vrl_memdesc_t first;
    ASSERT_EQ(vrl_memory_alloc_pure(768 << 10, 0xC0100, &first), 0);
    vrl_memdesc_t d;
    // A known pattern, so that anything the failing call writes to the descriptor shows up in the
    // memcmp.
    memset(&d, 0xAB, sizeof d);
    vrl_memdesc_t copy = d;
    EXPECT_EQ(vrl_memory_alloc_pure(512 << 10, 0xC0100, &d), VRL_ERR_NOMEM);
    EXPECT_EQ(memcmp(&d, &copy, sizeof d), 0);
    ASSERT_EQ(vrl_memory_alloc_pure(256 << 10, 0xC0100, &d), 0); // exactly at the limit

    // Makes the next allocation fail by injection; the caller must see the same result as at the
    // limit, an error and an unchanged descriptor.
    vrltest_fail_nth(VRLTEST_OP_MEMORY_ALLOC, 1);
    vrl_memdesc_t e;
    memset(&e, 0xCD, sizeof e);
    vrl_memdesc_t eCopy = e;
    vrltest_mem_set_limit(0);
    EXPECT_EQ(vrl_memory_alloc_pure(16, 0, &e), VRL_ERR_NOMEM);
    EXPECT_EQ(memcmp(&e, &eCopy, sizeof e), 0);
    EXPECT_EQ(vrl_memory_alloc_pure(16, 0, nullptr), VRL_ERR_INVAL);
    EXPECT_EQ(vrl_memory_alloc_pure(0, 0, &e), VRL_ERR_INVAL);
    vrl_memory_free_pure(&first);
    vrl_memory_free_pure(&d);
}

TEST_F(Gpu, DoubleAndStaleFreesAreReportedAndRefused) {
    vrl_memdesc_t d;
    ASSERT_EQ(vrl_memory_alloc_pure(4096, 0, &d), 0);
    const vrl_memdesc_t stale = d; // a copy, as records keep them
    ASSERT_EQ(vrl_memory_free_pure(&d), 0);
    EXPECT_EQ(vrl_memory_free_pure(&d), VRL_ERR_INVAL); // cleared descriptor
    // A fresh copy for each attempt keeps stale as it was for the later one.
    vrl_memdesc_t again = stale;
    EXPECT_EQ(vrl_memory_free_pure(&again), VRL_ERR_INVAL);
    EXPECT_EQ(vrl_memory_free_pure(nullptr), VRL_ERR_INVAL);
    // The cleared descriptor, the stale copy and the null pointer each count as one bad free.
    EXPECT_EQ(vrltest_mem_bad_frees(), 3u);
    EXPECT_GE(vrltest_log_contains(2, nullptr, "vrl_memory_free_pure", "not live"), 2u);

    // Even after the address range is handed out again, the stale copy does
    // not free the new owner's memory.
    std::vector<vrl_memdesc_t> many(64);
    // With 64 blocks of the same size, the old address is likely to be in use again. The stale
    // free must still be refused, and the final loop shows that each block is still its owner's to
    // free.
    for (vrl_memdesc_t &m : many)
        ASSERT_EQ(vrl_memory_alloc_pure(4096, 0, &m), 0);
    vrl_memdesc_t stale2 = stale;
    EXPECT_EQ(vrl_memory_free_pure(&stale2), VRL_ERR_INVAL);
    for (vrl_memdesc_t &m : many)
        EXPECT_EQ(vrl_memory_free_pure(&m), 0);
}

TEST_F(Gpu, BufferFdMapsForCpuAndGpuWithinItsSize) {
    const int fd = memfd_create("buffer", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 3 * 4096), 0);
    // Offset 4106 is not page aligned, while mmap maps from page boundaries, so hostptr must be
    // adjusted to point at the requested byte.
    ASSERT_EQ(pwrite(fd, "pixels", 6, 4096 + 10), 6);
    vrl_memdesc_t d;
    ASSERT_EQ(vrl_memory_map_fd(dev, fd, 4096 + 10, 100, 0, &d), 0);
    EXPECT_EQ(memcmp(d.hostptr, "pixels", 6), 0);
    EXPECT_EQ(d.gpuaddr >> 32, 0u);
    // The last byte of the 100 that were mapped.
    EXPECT_TRUE(vrltest_mem_is_live(d.gpuaddr + 99));
    memcpy(d.hostptr, "PIXELS", 6); // shared with the buffer
    char back[7] = {};
    // Reads through the descriptor, not the mapping, so it sees the change only if the mapping is
    // shared. The seventh byte of back stays 0 and ends the string.
    ASSERT_EQ(pread(fd, back, 6, 4096 + 10), 6);
    EXPECT_STREQ(back, "PIXELS");
    // The refused free must leave the mapping and the descriptor intact, because the unmap after
    // it still has to succeed.
    EXPECT_EQ(vrl_memory_free_pure(&d), VRL_ERR_INVAL); // not an allocation
    EXPECT_EQ(vrl_memory_unmap_fd(&d), 0);
    EXPECT_EQ(vrl_memory_unmap_fd(&d), VRL_ERR_INVAL);

    vrl_memdesc_t e;
    // The range would end at 8192 + 8192 = 16384, beyond the file's 12288 bytes.
    EXPECT_EQ(vrl_memory_map_fd(dev, fd, 2 * 4096, 8192, 0, &e), VRL_ERR_INVAL); // past the end
    EXPECT_EQ(vrl_memory_map_fd(dev, -1, 0, 16, 0, &e), VRL_ERR_INVAL);
    EXPECT_EQ(vrl_memory_map_fd(nullptr, fd, 0, 16, 0, &e), VRL_ERR_INVAL);
    close(fd);
}

// ---- devices --------------------------------------------------------------

TEST_F(Gpu, DevicesReportTheirIdentityAndPowerControlDevice) {
    EXPECT_EQ(vrllib.device, dev);
    EXPECT_EQ(vrllib.open_count, 1u);
    uint32_t info[VRL_DEVICE_INFO_WORDS];
    ASSERT_EQ(vrl_device_getinfo(dev, info), 0);
    EXPECT_EQ(info[VRL_DEVICE_INFO_CHIP_ID], 0x03020000u);
    EXPECT_EQ(info[VRL_DEVICE_INFO_GPU_MODEL], 320u);
    vrltest_set_chip_id(0x04000100);
    vrltest_set_gpu_model(420);
    // The new identity shows on a device that was already open, so it is looked up at each call
    // and not fixed at open.
    ASSERT_EQ(vrl_device_getinfo(dev, info), 0);
    EXPECT_EQ(info[VRL_DEVICE_INFO_CHIP_ID], 0x04000100u);
    EXPECT_EQ(info[VRL_DEVICE_INFO_GPU_MODEL], 420u);
    EXPECT_EQ(vrl_device_getinfo(nullptr, info), VRL_ERR_INVAL);

    vrl_device_t *second = vrl_device_open(1, 0);
    vrl_device_t *three = vrl_device_open(3, 0);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(vrl_device_open(4, 0), nullptr);
    // dev, second and three; the refused open of device 4 leaves no trace in the count.
    EXPECT_EQ(vrltest_devices_open(), 3u);
    EXPECT_EQ(vrllib.device, dev); // the first device 1
    EXPECT_EQ(vrl_set_pwrctrl(vrllib.device, 0), 0);
    EXPECT_EQ(vrltest_pwrctrl_last(), 0);

    ASSERT_EQ(vrl_device_close(three), 0);
    EXPECT_EQ(vrl_device_close(three), VRL_ERR_INVAL);
    EXPECT_EQ(vrl_device_getinfo(three, info), VRL_ERR_INVAL);
    ASSERT_EQ(vrl_device_close(second), 0);

    vrltest_fail_nth(VRLTEST_OP_DEVICE_OPEN_2, 1);
    EXPECT_EQ(vrl_device_open(2, 0), nullptr);
    vrltest_fail_nth(VRLTEST_OP_DEVICE_GETINFO, 1);
    EXPECT_EQ(vrl_device_getinfo(dev, info), VRL_ERR_FAILED);
}

// Not a fixture test, because the fixture opens the library and this one needs it closed. Its
// counts are absolute and need counters that start at zero.
TEST(GpuDevice, PowerControlDeviceIsNullAfterItCloses) {
    vrl_device_t *d = vrl_device_open(1, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(vrllib.device, d);
    ASSERT_EQ(vrl_device_close(d), 0);
    EXPECT_EQ(vrllib.device, nullptr);
    EXPECT_EQ(vrl_set_pwrctrl(vrllib.device, 1), VRL_ERR_INVAL);
    // The call with a null device failed but is still counted, and its value is recorded as the
    // last one.
    EXPECT_EQ(vrltest_pwrctrl_calls(), 1u);
    EXPECT_EQ(vrltest_pwrctrl_last(), 1);
    EXPECT_EQ(vrl_library_close(), VRL_ERR_INVAL); // never opened
    vrltest_fail_nth(VRLTEST_OP_LIBRARY_OPEN, 1);
    EXPECT_EQ(vrl_library_open(0), VRL_ERR_FAILED);
    EXPECT_EQ(vrltest_library_opens(), 0u);
}

TEST_F(Gpu, ConstraintsNameALiveContext) {
    // Type 0 takes the context id as its only word; type 1 takes a value first and the context id
    // second.
    const uint32_t clear[] = {ctx};
    const uint32_t set[] = {3, ctx};
    EXPECT_EQ(vrl_set_constraint(dev, 0, clear), 0);
    EXPECT_EQ(vrl_set_constraint(dev, 1, set), 0);
    // Starting values that differ from the expected ones, so an output left unwritten fails the
    // checks.
    uint32_t type = 9, w0 = 0, w1 = 0;
    vrltest_constraint_last(&type, &w0, &w1);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(w0, 3u);
    EXPECT_EQ(w1, ctx);
    const uint32_t unknown[] = {3, 12345};
    EXPECT_EQ(vrl_set_constraint(dev, 1, unknown), VRL_ERR_INVAL);
    EXPECT_EQ(vrl_set_constraint(dev, 2, set), VRL_ERR_INVAL);
    EXPECT_EQ(vrl_set_constraint(dev, 0, nullptr), VRL_ERR_INVAL);
    vrltest_fail_nth(VRLTEST_OP_SET_CONSTRAINT, 1);
    EXPECT_NE(vrl_set_constraint(dev, 0, clear), 0);
    // Two accepted calls, three refused ones and the injected failure: refused calls count here.
    EXPECT_EQ(vrltest_constraint_calls(), 6u);
}

TEST_F(Gpu, DumpVerifyReadsOnlyInsideTheAllocation) {
    vrl_memdesc_t d;
    ASSERT_EQ(vrl_memory_alloc_pure(256, 0, &d), 0);
    memset(d.hostptr, 7, 256);
    EXPECT_EQ(vrl_cffdump_surface_params_write(d.gpuaddr, 8, 8, 32, 32), 0);
    EXPECT_EQ(vrl_cffdump_writeverifyfile(&d, 256), 0);
    uint64_t addr = 0;
    uint32_t size = 0, sum = 0;
    vrltest_cffdump_last_verify(&addr, &size, &sum);
    EXPECT_EQ(addr, d.gpuaddr);
    EXPECT_EQ(size, 256u);
    EXPECT_NE(sum, 0u);
    // One byte more than the 256 allocated.
    EXPECT_EQ(vrl_cffdump_writeverifyfile(&d, 257), VRL_ERR_INVAL);
    vrl_memdesc_t forged = d;
    // The descriptor is the caller's own copy and can say anything, so the length must be checked
    // against the library's record of the allocation.
    forged.size = 1 << 20; // a size the allocation does not have
    EXPECT_EQ(vrl_cffdump_writeverifyfile(&forged, 1 << 20), VRL_ERR_INVAL);
    EXPECT_EQ(vrltest_cffdump_surface_calls(), 1u);
    // Unlike the constraint calls, refused verifications are not counted, so only the first one
    // shows.
    EXPECT_EQ(vrltest_cffdump_verify_calls(), 1u);
    vrl_memory_free_pure(&d);
    // Even a length of 0 is refused once the memory has been freed.
    EXPECT_EQ(vrl_cffdump_writeverifyfile(&d, 0), VRL_ERR_INVAL);
}

} // namespace
