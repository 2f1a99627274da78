// Native fences on the simulated GPU's fences, and the counted cache
// maintenance of "/dev/ion".
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <unistd.h>

#include "platform/android/android_test.h"
#include "platform/android/ion.h"
#include "platform/android/sync.h"
#include "platform/vrl.h"
#include "platform/vrl_test.h"
#include "platform_android/android_fixture.h"

namespace {

// Pending work retires only when a test calls vrltest_gpu_step, so each test decides when its
// fences signal.
class AndroidFences : public anwtest::ManualGpuTest {};

} // namespace

TEST_F(AndroidFences, WaitTimesOutUntilTheGpuRetires) {
    const int fence = pendingFence();
    ASSERT_GE(fence, 0);
    // Cleared so that the ETIME below can only come from this wait; the error is given both as the
    // result and in errno.
    errno = 0;
    EXPECT_EQ(sync_wait(fence, 0), -ETIME);
    EXPECT_EQ(errno, ETIME);
    EXPECT_EQ(sync_wait(fence, 20), -ETIME);
    // The step must come before the wait with -1, which has no time limit and would otherwise
    // block forever.
    EXPECT_EQ(vrltest_gpu_step(1), 1u);
    EXPECT_EQ(sync_wait(fence, -1), 0);
    EXPECT_EQ(sync_wait(fence, 0), 0) << "a signalled fence stays signalled";
    close(fence);
}

TEST_F(AndroidFences, NoFenceAndBadFences) {
    EXPECT_EQ(sync_wait(-1, 0), 0) << "-1 has already signalled";
    EXPECT_EQ(sync_wait(-1, -1), 0);
    errno = 0;
    EXPECT_EQ(sync_wait(-2, 0), -EINVAL);
    EXPECT_EQ(errno, EINVAL);
    // The other input is -1, which is valid, so each refusal is due to the one bad descriptor.
    EXPECT_EQ(sync_merge("m", -3, -1), -EINVAL);
    EXPECT_EQ(sync_merge("m", -1, -9), -EINVAL);

    // The fence of "nothing to wait for" has signalled from the start.
    int done = -1;
    ASSERT_EQ(vrl_device_3d_add_fence_event(device, 0, 0xFFFFFFFFu, &done), 0);
    EXPECT_EQ(sync_wait(done, 0), 0);
    close(done);
}

TEST_F(AndroidFences, MergeSignalsWhenBothHave) {
    // The fences retire in the order they were made: the first step signals only `first`, the next
    // one `second`.
    const int first = pendingFence();
    const int second = pendingFence();
    const int merged = sync_merge("frame", first, second);
    ASSERT_GE(merged, 0);
    EXPECT_NE(merged, first);
    EXPECT_NE(merged, second);
    EXPECT_EQ(sync_wait(merged, 0), -ETIME);
    EXPECT_EQ(vrltest_gpu_step(1), 1u);
    EXPECT_EQ(sync_wait(first, 0), 0);
    EXPECT_EQ(sync_wait(merged, 10), -ETIME) << "the second is still pending";
    EXPECT_EQ(vrltest_gpu_step(1), 1u);
    EXPECT_EQ(sync_wait(merged, -1), 0);
    // The inputs stay the caller's and stay usable.
    EXPECT_EQ(sync_wait(second, 0), 0);
    close(first);
    close(second);
    close(merged);

    // With no fence on one side, the merge follows the other.
    const int third = pendingFence();
    // The name may be null. The result is a descriptor of its own, closed apart from `third`.
    const int withNone = sync_merge(nullptr, -1, third);
    ASSERT_GE(withNone, 0);
    EXPECT_EQ(sync_wait(withNone, 0), -ETIME);
    EXPECT_EQ(vrltest_gpu_step(1), 1u);
    EXPECT_EQ(sync_wait(withNone, -1), 0);
    close(third);
    close(withNone);
}

TEST(AndroidIon, CacheOperationsCheckTheRangeAndCount) {
    ANativeWindowBuffer *b = stubbuf_create_at(16, 16, ANW_FORMAT_RGBA_8888, 0, 4096);
    ASSERT_NE(b, nullptr);
    const anw_buffer_handle &h = *b->handle;
    // Resets the counters so that the totals below, one invalidate and two flushes, come from this
    // test's calls alone.
    stubion_reset();
    EXPECT_EQ(andr_ion_cache_invalidate(h.fd, h.offset, h.size), 0);
    EXPECT_EQ(andr_ion_cache_flush(h.fd, h.offset, h.size), 0);
    // A part of the buffer is a valid range too, not just the whole of it.
    EXPECT_EQ(andr_ion_cache_flush(h.fd, h.offset + 64, 64), 0);
    EXPECT_EQ(stubion_invalidate_count(), 1u);
    EXPECT_EQ(stubion_flush_count(), 2u);

    // The ranges fail by one byte too many, by a start past the end, and by overflow. UINT64_MAX +
    // 2 wraps to 1 and 8 + UINT64_MAX wraps to 7, so a check of the sum alone would take both for
    // small, valid ends.
    struct Case {
        int fd;
        uint64_t offset, size;
        int result;
    } cases[] = {
        {-1, 0, 64, -EBADF},
        {1000, 0, 64, -EBADF},
        {h.fd, 0, 0, -EINVAL},
        {h.fd, h.offset, h.size + 1, -EINVAL},
        {h.fd, h.offset + h.size + 1, 1, -EINVAL},
        {h.fd, UINT64_MAX, 2, -EINVAL}, // offset + size wraps
        {h.fd, 8, UINT64_MAX, -EINVAL},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(andr_ion_cache_invalidate(c.fd, c.offset, c.size), c.result)
            << c.fd << " " << c.offset << "+" << c.size;
        EXPECT_EQ(andr_ion_cache_flush(c.fd, c.offset, c.size), c.result);
    }
    EXPECT_EQ(stubion_invalidate_count(), 1u) << "refused calls are not counted";
    EXPECT_EQ(stubion_flush_count(), 2u);
    stubion_reset();
    EXPECT_EQ(stubion_flush_count(), 0u);
    // `h` refers into the buffer's handle, so the reference is dropped only after the last use of
    // `h`.
    EXPECT_EQ(anw_buffer_dec_ref(b), 0);
}
