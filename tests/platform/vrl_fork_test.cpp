// A forked child of a process that uses the simulated GPU: the parent's
// queued work is not the child's (its waits fail instead of blocking
// forever, and its fences are not signalled from the child), and the child
// can use the GPU on its own.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include "platform/vrl.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace {

bool readable(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

struct Shared {
    vrl_device_t *dev;
    uint32_t ctx;
    uint32_t pending;
    int fence;
};

void childSide(void *arg) {
    alarm(20);
    Shared *s = static_cast<Shared *>(arg);
    EXPECT_EQ(vrl_command_waittimestamp(s->dev, s->ctx, s->pending, VRL_TIMEOUT_NONE), VRL_ERR_HANG);
    EXPECT_FALSE(readable(s->fence));

    vrltest_gpu_set_manual(0);
    uint32_t mine = 0;
    ASSERT_EQ(vrl_context_create(s->dev, 0, &mine), 0);
    int done = 0;
    vrl_job_t job = {};
    job.run = [](void *p) { *static_cast<int *>(p) = 1; };
    job.arg = &done;
    uint32_t ts = 0;
    ASSERT_EQ(vrl_command_issue(s->dev, mine, &job, &ts), 0);
    EXPECT_EQ(vrl_command_waittimestamp(s->dev, mine, ts, VRL_TIMEOUT_NONE), 0);
    EXPECT_EQ(done, 1);
}

TEST(GpuFork, ChildDoesNotInheritTheParentsQueue) {
    if (orvtest::emulator())
        GTEST_SKIP() << "under " << orvtest::emulator()
                     << ": the user-mode emulator cannot start a thread in a child forked from a threaded process";
    Shared s{};
    s.dev = vrl_device_open(1, 0);
    ASSERT_NE(s.dev, nullptr);
    ASSERT_EQ(vrl_context_create(s.dev, 0, &s.ctx), 0);
    vrltest_gpu_set_manual(1);
    vrl_job_t job = {};
    job.run = [](void *) {};
    ASSERT_EQ(vrl_command_issue(s.dev, s.ctx, &job, &s.pending), 0);
    ASSERT_EQ(vrl_device_3d_add_fence_event(s.dev, s.ctx, s.pending, &s.fence), 0);

    EXPECT_EQ(orvtest::runInChild(childSide, &s), 0);

    EXPECT_FALSE(readable(s.fence)); // the child did not signal it
    EXPECT_EQ(vrltest_gpu_drain(), 1u);
    EXPECT_TRUE(readable(s.fence));
    EXPECT_EQ(vrl_command_waittimestamp(s.dev, s.ctx, s.pending, 0), 0);
    close(s.fence);
    vrltest_gpu_set_manual(0);
    vrl_device_close(s.dev);
}

} // namespace
