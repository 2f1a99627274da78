// Sync objects and native fences of the simulated GPU: they signal when
// their timestamps retire, their fds are readable exactly when signalled,
// imported fds are owned on success only, merged objects and fences wait
// for all their parts, and fences of a hung context are signalled failed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/vrl.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace {

bool readable(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// Waits up to a second for a fence the monitor signals asynchronously.
bool becomesReadable(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 1000) == 1 && (p.revents & POLLIN);
}

bool fdOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

void signalEventfd(int fd) {
    const uint64_t one = 1;
    ASSERT_EQ(write(fd, &one, sizeof one), 8);
}

class Sync : public ::testing::Test {
protected:
    void SetUp() override {
        vrltest_reset();
        dev = vrl_device_open(1, 0);
        ASSERT_NE(dev, nullptr);
        ASSERT_EQ(vrl_context_create(dev, 0, &ctx), 0);
        ASSERT_EQ(vrl_context_create(dev, 0, &ctx2), 0);
        vrltest_gpu_set_manual(1);
    }
    void TearDown() override {
        vrltest_gpu_set_manual(0);
        vrl_context_destroy(dev, ctx);
        vrl_context_destroy(dev, ctx2);
        vrl_device_close(dev);
        vrltest_reset();
    }
    uint32_t issue(uint32_t context) {
        uint32_t ts = 0;
        EXPECT_EQ(vrl_command_issue(dev, context, nullptr, &ts), 0);
        return ts;
    }

    vrl_device_t *dev = nullptr;
    uint32_t ctx = 0, ctx2 = 0;
};

TEST_F(Sync, HeldBackTimestampKeepsObjectAndItsFdUnsignalled) {
    const uint32_t t = issue(ctx);
    vrl_syncobj_t *s = nullptr;
    ASSERT_EQ(vrl_syncobj_create(&s, dev, ctx, t), 0);
    int fd = -1;
    ASSERT_EQ(vrl_syncobj_dup_fd(s, &fd), 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(vrl_syncobj_wait(s, 0), VRL_ERR_TIMEOUT);
    EXPECT_EQ(vrl_syncobj_wait(s, 20), VRL_ERR_TIMEOUT);
    EXPECT_FALSE(readable(fd));
    EXPECT_EQ(vrl_fence_wait(fd, 0), VRL_ERR_TIMEOUT);

    ASSERT_EQ(vrltest_gpu_step(1), 1u);
    EXPECT_EQ(vrl_syncobj_wait(s, 0), 0);
    EXPECT_TRUE(readable(fd));
    EXPECT_TRUE(readable(fd)); // stays signalled: nobody reads it
    EXPECT_EQ(vrl_fence_wait(fd, VRL_TIMEOUT_NONE), 0);
    int late = -1;
    ASSERT_EQ(vrl_syncobj_dup_fd(s, &late), 0);
    EXPECT_TRUE(readable(late));
    close(fd);
    close(late);
    EXPECT_EQ(vrl_syncobj_destroy(s), 0);
}

TEST_F(Sync, WaitWithoutLimitEndsAtRetirement) {
    const uint32_t t = issue(ctx);
    vrl_syncobj_t *s = nullptr;
    ASSERT_EQ(vrl_syncobj_create(&s, dev, ctx, t), 0);
    std::atomic<int> result{1};
    std::thread waiter([&] { result = vrl_syncobj_wait(s, VRL_TIMEOUT_NONE); });
    EXPECT_EQ(vrltest_gpu_step(1), 1u);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    vrl_syncobj_destroy(s);
}

// The wait holds the object: destroyed while another thread waits on it, it
// is gone for every later call at once, and the wait still ends when the
// timestamp retires.
TEST_F(Sync, ObjectDestroyedDuringAWaitIsFreedAfterIt) {
    const uint32_t t = issue(ctx);
    vrl_syncobj_t *s = nullptr;
    ASSERT_EQ(vrl_syncobj_create(&s, dev, ctx, t), 0);
    std::atomic<int> result{1};
    ASSERT_EQ(vrltest_gpu_waiting(), 0u);
    std::thread waiter([&] { result = vrl_syncobj_wait(s, 5000); });
    const bool waiting = orvtest::eventually([] { return vrltest_gpu_waiting() == 1; });
    EXPECT_TRUE(waiting) << "the other thread never reached its wait";
    EXPECT_EQ(vrl_syncobj_destroy(s), 0);
    EXPECT_EQ(vrl_syncobj_destroy(s), VRL_ERR_INVAL) << "destroyed twice";
    EXPECT_EQ(vrl_syncobj_wait(s, 0), VRL_ERR_INVAL) << "a wait after the destroy";
    EXPECT_EQ(vrltest_gpu_step(1), 1u);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(vrltest_gpu_waiting(), 0u);
}

TEST_F(Sync, CreateFromFdTakesTheFdOnSuccessOnly) {
    int efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(efd, 0);
    vrl_syncobj_t *s = nullptr;
    vrltest_fail_nth(VRLTEST_OP_SYNCOBJ_CREATE_FROM_FD, 1);
    EXPECT_EQ(vrl_syncobj_create_from_fd(&s, efd), VRL_ERR_NOMEM);
    EXPECT_EQ(s, nullptr);
    EXPECT_TRUE(fdOpen(efd)); // still the caller's

    ASSERT_EQ(vrl_syncobj_create_from_fd(&s, efd), 0);
    EXPECT_EQ(vrl_syncobj_wait(s, 0), VRL_ERR_TIMEOUT);
    signalEventfd(efd);
    EXPECT_EQ(vrl_syncobj_wait(s, 0), 0);
    vrl_syncobj_t *copy = nullptr;
    ASSERT_EQ(vrl_syncobj_clone(&copy, s), 0);
    EXPECT_EQ(vrl_syncobj_destroy(s), 0);
    EXPECT_FALSE(fdOpen(efd)); // the object closed it
    EXPECT_EQ(vrl_syncobj_wait(copy, 0), 0); // the clone has its own copy
    vrl_syncobj_destroy(copy);

    EXPECT_EQ(vrl_syncobj_create_from_fd(&s, -1), VRL_ERR_INVAL);
    EXPECT_EQ(vrl_syncobj_create_from_fd(&s, 1 << 20), VRL_ERR_INVAL);
    EXPECT_EQ(vrl_syncobj_create_from_fd(nullptr, 0), VRL_ERR_INVAL);
}

// Context 0 with timestamp 0xFFFFFFFF is everything issued on the device
// until the call, in its three forms: a native fence, a sync object and a
// wait. Work issued after the call is not waited for.
TEST_F(Sync, EverythingIssuedWaitsForTheWorkQueuedBeforeTheCall) {
    auto everything = [&](int *fd, vrl_syncobj_t **object) {
        ASSERT_EQ(vrl_device_3d_add_fence_event(dev, 0, 0xFFFFFFFFu, fd), 0);
        ASSERT_GE(*fd, 0);
        ASSERT_EQ(vrl_syncobj_create(object, dev, 0, 0xFFFFFFFFu), 0);
    };
    // Nothing queued: signalled at once.
    int idle = -1;
    vrl_syncobj_t *idleObject = nullptr;
    everything(&idle, &idleObject);
    EXPECT_TRUE(readable(idle));
    EXPECT_EQ(vrl_syncobj_wait(idleObject, 0), 0);
    EXPECT_EQ(vrl_command_waittimestamp(dev, 0, 0xFFFFFFFFu, 0), 0);

    issue(ctx);
    issue(ctx2);
    issue(ctx);
    int fd = -1;
    vrl_syncobj_t *object = nullptr;
    everything(&fd, &object);
    const uint32_t later = issue(ctx2); // after the call: not waited for
    std::atomic<int> waited{1};
    std::thread waiter([&] { waited = vrl_command_waittimestamp(dev, 0, 0xFFFFFFFFu, VRL_TIMEOUT_NONE); });
    for (int step = 0; step < 2; ++step) {
        ASSERT_EQ(vrltest_gpu_step(1), 1u);
        EXPECT_FALSE(readable(fd)) << "after step " << step;
        EXPECT_EQ(vrl_syncobj_wait(object, 0), VRL_ERR_TIMEOUT);
        EXPECT_EQ(vrl_command_waittimestamp(dev, 0, 0xFFFFFFFFu, 0), VRL_ERR_TIMEOUT);
    }
    ASSERT_EQ(vrltest_gpu_step(1), 1u); // the last job queued before the call
    EXPECT_TRUE(readable(fd));
    EXPECT_EQ(vrl_fence_wait(fd, 0), 0);
    EXPECT_EQ(vrl_syncobj_wait(object, 0), 0);
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx2, later, 0), VRL_ERR_TIMEOUT);
    // A wait that began with the later job queued waits for it too.
    EXPECT_EQ(vrl_command_waittimestamp(dev, 0, 0xFFFFFFFFu, 20), VRL_ERR_TIMEOUT);
    ASSERT_EQ(vrltest_gpu_step(1), 1u);
    waiter.join();
    EXPECT_EQ(waited.load(), 0);
    for (int f : {idle, fd})
        close(f);
    vrl_syncobj_destroy(idleObject);
    vrl_syncobj_destroy(object);
}

// It fails, as a context's own fence does, when one of the contexts it waits
// for hangs before its work retired; a context whose work before the call
// had retired may hang without failing it.
TEST_F(Sync, EverythingIssuedFailsWhenAContextItWaitsForHangs) {
    struct Case {
        const char *name;
        bool hangWaitedFor; // ctx hangs with its job queued before the call pending
    };
    for (const Case &c : {Case{"the waited-for context hangs", true}, Case{"another context hangs", false}}) {
        SCOPED_TRACE(c.name);
        uint32_t third = 0;
        ASSERT_EQ(vrl_context_create(dev, 0, &third), 0);
        issue(ctx);
        issue(ctx2);
        int fd = -1;
        vrl_syncobj_t *object = nullptr;
        ASSERT_EQ(vrl_device_3d_add_fence_event(dev, 0, 0xFFFFFFFFu, &fd), 0);
        ASSERT_EQ(vrl_syncobj_create(&object, dev, 0, 0xFFFFFFFFu), 0);
        // A wait on the object in progress when the hang comes.
        std::atomic<int> waited{1};
        std::thread waiter([&] { waited = vrl_syncobj_wait(object, VRL_TIMEOUT_NONE); });
        issue(third); // after the call
        if (c.hangWaitedFor) {
            vrltest_gpu_inject_hang(ctx);
            waiter.join();
            EXPECT_EQ(waited.load(), VRL_ERR_HANG);
            EXPECT_TRUE(readable(fd));
            EXPECT_EQ(vrl_fence_wait(fd, 0), VRL_ERR_HANG);
            vrltest_gpu_drain();
        } else {
            vrltest_gpu_inject_hang(third); // queued after the call only
            ASSERT_EQ(vrltest_gpu_step(1), 1u);
            vrltest_gpu_inject_hang(ctx); // its work before the call retired
            EXPECT_FALSE(readable(fd));
            EXPECT_EQ(vrltest_gpu_step(1), 1u);
            waiter.join();
            EXPECT_EQ(waited.load(), 0);
            EXPECT_EQ(vrl_fence_wait(fd, 0), 0);
        }
        close(fd);
        vrl_syncobj_destroy(object);
        if (c.hangWaitedFor) {
            // Later conditions on everything do not wait for the hung work.
            ASSERT_EQ(vrl_context_create(dev, 0, &ctx), 0);
            int after = -1;
            ASSERT_EQ(vrl_device_3d_add_fence_event(dev, 0, 0xFFFFFFFFu, &after), 0);
            EXPECT_TRUE(readable(after));
            close(after);
        }
        vrl_context_destroy(dev, third);
    }
}

TEST_F(Sync, FenceEventSignalsWhenItsTimestampRetires) {
    const uint32_t t1 = issue(ctx), t2 = issue(ctx);
    int f1 = -1, f2 = -1, fGlobal = -1;
    ASSERT_EQ(vrl_device_3d_add_fence_event(dev, ctx, t1, &f1), 0);
    ASSERT_EQ(vrl_device_3d_add_fence_event(dev, ctx, t2, &f2), 0);
    uint32_t globalQueued = 0;
    ASSERT_EQ(vrl_command_readtimestamp(dev, 0, VRL_TIMESTAMP_QUEUED, &globalQueued), 0);
    ASSERT_EQ(vrl_device_3d_add_fence_event(dev, 0, globalQueued, &fGlobal), 0);
    EXPECT_FALSE(readable(f1));
    vrltest_gpu_step(1);
    EXPECT_TRUE(readable(f1));
    EXPECT_FALSE(readable(f2));
    EXPECT_FALSE(readable(fGlobal));
    vrltest_gpu_step(1);
    EXPECT_TRUE(readable(f2));
    EXPECT_TRUE(readable(fGlobal));

    int done = -1;
    ASSERT_EQ(vrl_device_3d_add_fence_event(dev, ctx, t1, &done), 0); // already retired
    EXPECT_TRUE(readable(done));
    for (int fd : {f1, f2, fGlobal, done})
        close(fd);

    int bad = -7;
    EXPECT_EQ(vrl_device_3d_add_fence_event(dev, 4242, 1, &bad), VRL_ERR_INVAL);
    EXPECT_EQ(vrl_device_3d_add_fence_event(dev, ctx, t2 + 10, &bad), VRL_ERR_INVAL);
    EXPECT_EQ(vrl_device_3d_add_fence_event(nullptr, 0, 0xFFFFFFFFu, &bad), VRL_ERR_INVAL);
    vrltest_fail_nth(VRLTEST_OP_FENCE_EVENT, 1);
    EXPECT_EQ(vrl_device_3d_add_fence_event(dev, 0, 0xFFFFFFFFu, &bad), VRL_ERR_NOMEM);
    EXPECT_EQ(bad, -7);
}

TEST_F(Sync, MergedObjectWaitsForBothParts) {
    const uint32_t a = issue(ctx), b = issue(ctx2);
    const int efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int writer = dup(efd); // efd goes to the object
    vrl_syncobj_t *sa = nullptr, *sb = nullptr, *sf = nullptr, *ab = nullptr, *all = nullptr;
    ASSERT_EQ(vrl_syncobj_create(&sa, dev, ctx, a), 0);
    ASSERT_EQ(vrl_syncobj_create(&sb, dev, ctx2, b), 0);
    ASSERT_EQ(vrl_syncobj_create_from_fd(&sf, efd), 0);
    ASSERT_EQ(vrl_syncobj_merge(&ab, sa, sb), 0);
    ASSERT_EQ(vrl_syncobj_merge(&all, ab, sf), 0);
    // The parts may go; the merged objects keep what they need.
    vrl_syncobj_destroy(sa);
    vrl_syncobj_destroy(sb);
    vrl_syncobj_destroy(sf);
    int allFd = -1;
    ASSERT_EQ(vrl_syncobj_dup_fd(all, &allFd), 0);

    vrltest_gpu_step(1);
    EXPECT_EQ(vrl_syncobj_wait(ab, 0), VRL_ERR_TIMEOUT);
    vrltest_gpu_step(1);
    EXPECT_EQ(vrl_syncobj_wait(ab, 0), 0);
    EXPECT_EQ(vrl_syncobj_wait(all, 0), VRL_ERR_TIMEOUT);
    EXPECT_FALSE(readable(allFd));
    signalEventfd(writer);
    close(writer);
    EXPECT_EQ(vrl_syncobj_wait(all, VRL_TIMEOUT_NONE), 0);
    EXPECT_TRUE(becomesReadable(allFd));
    close(allFd);
    vrl_syncobj_destroy(ab);
    vrl_syncobj_destroy(all);
}

TEST_F(Sync, FenceMergeSignalsWhenBothHave) {
    const uint32_t a = issue(ctx), b = issue(ctx2);
    int fa = -1, fb = -1, merged = -1;
    ASSERT_EQ(vrl_device_3d_add_fence_event(dev, ctx, a, &fa), 0);
    ASSERT_EQ(vrl_device_3d_add_fence_event(dev, ctx2, b, &fb), 0);
    ASSERT_EQ(vrl_fence_merge(fa, fb, &merged), 0);
    ASSERT_GE(merged, 0);
    close(fa); // the inputs stay the caller's
    vrltest_gpu_step(1);
    EXPECT_EQ(vrl_fence_wait(merged, 50), VRL_ERR_TIMEOUT);
    vrltest_gpu_step(1);
    EXPECT_TRUE(becomesReadable(merged));
    EXPECT_TRUE(fdOpen(fb));

    int out = 5;
    ASSERT_EQ(vrl_fence_merge(-1, -1, &out), 0);
    EXPECT_EQ(out, -1); // nothing to wait for
    ASSERT_EQ(vrl_fence_merge(-1, fb, &out), 0);
    EXPECT_EQ(out, -1); // fb has signalled already
    const uint32_t c = issue(ctx);
    int fc = -1;
    ASSERT_EQ(vrl_device_3d_add_fence_event(dev, ctx, c, &fc), 0);
    ASSERT_EQ(vrl_fence_merge(fc, fb, &out), 0); // only fc is left to wait for
    ASSERT_GE(out, 0);
    EXPECT_FALSE(readable(out));
    vrltest_gpu_step(1);
    EXPECT_TRUE(readable(out));
    close(out);
    close(fc);
    EXPECT_EQ(vrl_fence_merge(-5, fb, &out), VRL_ERR_INVAL);
    EXPECT_EQ(vrl_fence_wait(-1, 0), 0);
    EXPECT_EQ(vrl_fence_wait(-5, 0), VRL_ERR_INVAL);
    close(fb);
    close(merged);
}

// A native fence of a context that hangs is signalled failed. A job of
// another context that waits for it hangs its own context only: an
// unrelated context keeps running, and nothing waits for the fence forever.
TEST_F(Sync, FenceOfAHungContextFailsWithoutStoppingTheGpu) {
    uint32_t ctx3 = 0;
    ASSERT_EQ(vrl_context_create(dev, 0, &ctx3), 0);
    const uint32_t lost = issue(ctx);       // held back, then dropped by the hang
    const uint32_t later = issue(ctx3);     // held back until auto mode
    int fence = -1, laterFence = -1;
    ASSERT_EQ(vrl_device_3d_add_fence_event(dev, ctx, lost, &fence), 0);
    ASSERT_EQ(vrl_device_3d_add_fence_event(dev, ctx3, later, &laterFence), 0);
    vrl_syncobj_t *timeline = nullptr;
    ASSERT_EQ(vrl_syncobj_create(&timeline, dev, ctx, lost), 0);
    int merged = -1;
    ASSERT_EQ(vrl_fence_merge(fence, laterFence, &merged), 0);
    EXPECT_FALSE(readable(fence));

    vrltest_gpu_inject_hang(ctx);
    ASSERT_TRUE(readable(fence)); // else the waits below would block for ever
    EXPECT_EQ(vrl_fence_wait(fence, 0), VRL_ERR_HANG);
    EXPECT_EQ(vrl_fence_wait(fence, VRL_TIMEOUT_NONE), VRL_ERR_HANG);
    EXPECT_FALSE(readable(merged)); // still waits for ctx3

    // Fences made after the hang, of the timestamp or of an object on it,
    // are failed at once.
    int after = -1, dup = -1, copy = -1;
    ASSERT_EQ(vrl_device_3d_add_fence_event(dev, ctx, lost, &after), 0);
    ASSERT_EQ(vrl_syncobj_dup_fd(timeline, &dup), 0);
    ASSERT_EQ(vrl_fence_merge(fence, -1, &copy), 0);
    for (int fd : {after, dup, copy}) {
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(readable(fd));
        EXPECT_EQ(vrl_fence_wait(fd, VRL_TIMEOUT_NONE), VRL_ERR_HANG);
        close(fd);
    }

    vrl_syncobj_t *wrapped = nullptr;
    ASSERT_EQ(vrl_syncobj_create_from_fd(&wrapped, fcntl(fence, F_DUPFD_CLOEXEC, 0)), 0);
    EXPECT_EQ(vrl_syncobj_wait(wrapped, VRL_TIMEOUT_NONE), VRL_ERR_HANG);

    // The GPU runs on: ctx2 waits for the fence and hangs, ctx3 retires.
    vrltest_gpu_set_manual(0);
    vrl_job_t gated = {};
    gated.wait = wrapped;
    uint32_t tGated = 0, tFree = 0;
    ASSERT_EQ(vrl_command_issue(dev, ctx2, &gated, &tGated), 0);
    vrl_job_t plain = {};
    plain.run = [](void *) {};
    ASSERT_EQ(vrl_command_issue(dev, ctx3, &plain, &tFree), 0);
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx3, tFree, 5000), 0);
    EXPECT_EQ(vrl_command_waittimestamp(dev, ctx2, tGated, 5000), VRL_ERR_HANG);
    EXPECT_TRUE(vrltest_gpu_is_hung(ctx2));
    EXPECT_FALSE(vrltest_gpu_is_hung(ctx3));
    EXPECT_EQ(vrltest_log_contains(1, nullptr, "gpu", "waits for a fence of a hung context"), 1u);

    // A merged fence with a failed input fails once the rest signal; a fence
    // whose work ran does not.
    EXPECT_TRUE(becomesReadable(merged));
    EXPECT_EQ(vrl_fence_wait(merged, 0), VRL_ERR_HANG);
    EXPECT_EQ(vrl_fence_wait(laterFence, 0), 0);

    vrl_syncobj_destroy(wrapped);
    vrl_syncobj_destroy(timeline);
    for (int fd : {fence, laterFence, merged})
        close(fd);
    vrl_context_destroy(dev, ctx3);
}

TEST_F(Sync, BadObjectsAreRefused) {
    vrl_syncobj_t *s = nullptr;
    int fd = -1;
    EXPECT_EQ(vrl_syncobj_destroy(nullptr), 0);
    EXPECT_EQ(vrl_syncobj_wait(nullptr, 0), VRL_ERR_INVAL);
    EXPECT_EQ(vrl_syncobj_dup_fd(nullptr, &fd), VRL_ERR_INVAL);
    EXPECT_EQ(vrl_syncobj_clone(&s, nullptr), VRL_ERR_INVAL);
    EXPECT_EQ(vrl_syncobj_create(&s, nullptr, ctx, 0), VRL_ERR_INVAL);
    EXPECT_EQ(vrl_syncobj_create(&s, dev, 9999, 0), VRL_ERR_INVAL);
    EXPECT_EQ(vrl_syncobj_create(&s, dev, ctx, 55), VRL_ERR_INVAL); // not issued

    ASSERT_EQ(vrl_syncobj_create(&s, dev, ctx, 0), 0); // nothing issued yet: retired
    EXPECT_EQ(vrl_syncobj_wait(s, 0), 0);
    vrltest_fail_nth(VRLTEST_OP_SYNCOBJ_CLONE, 1);
    vrl_syncobj_t *c = nullptr;
    EXPECT_EQ(vrl_syncobj_clone(&c, s), VRL_ERR_NOMEM);
    vrltest_fail_nth(VRLTEST_OP_SYNCOBJ_DUP_FD, 1);
    EXPECT_EQ(vrl_syncobj_dup_fd(s, &fd), VRL_ERR_NOMEM);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(vrl_syncobj_destroy(s), 0);
    EXPECT_EQ(vrl_syncobj_destroy(s), VRL_ERR_INVAL);
    EXPECT_EQ(vrl_syncobj_wait(s, 0), VRL_ERR_INVAL);
    EXPECT_EQ(vrltest_log_contains(2, nullptr, "vrl_syncobj_destroy", "not a live sync object"), 1u);
}

} // namespace
