// Native windows, single-threaded: queries, perform operations, the buffer
// cycle between producer and consumer, buffer ages, resizes, the failure
// controls, reference counting, and refusal of records that are not live
// windows.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/android/android_test.h"
#include "platform/android/native_window.h"

namespace {

// A negative number, such as the -1 that stands for no fence, counts as not open.
bool fdOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

// A fence stand-in for the paths that only pass fences on: any open fd.
int makeFd() {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    // Only the read end is kept, so each call leaves one descriptor for the caller to pass on or
    // close.
    close(fds[1]);
    return fds[0];
}

// The odd starting value means a query that fails or writes nothing returns a number no test
// expects. The failure itself is reported without ending the test.
int query(ANativeWindow *w, int what) {
    int value = -12345;
    EXPECT_EQ(anw_query(w, what, &value), 0) << "query " << what;
    return value;
}

// The record starts zeroed, so a failed call gives zeros rather than stack contents. It still
// answers for a destroyed window as long as a reference is left.
stubwin_info info(ANativeWindow *w) {
    stubwin_info i{};
    EXPECT_EQ(stubwin_get_info(w, &i), 0);
    return i;
}

// A window for one test; the consumer's reference goes at the end.
class AndroidWindow : public ::testing::Test {
protected:
    // A failed ASSERT returns only from this helper, not from the test that called it. It also
    // needs a void return type, so the window is handed over through the member.
    void make(int width, int height, int format, int count) {
        window = stubwin_create(width, height, format, count);
        ASSERT_NE(window, nullptr);
    }
    // Both counts are process-wide, so a test that makes further windows or buffers must give them
    // back itself. A test that frees the fixture's window must also set the pointer to null, or it
    // would be destroyed here a second time.
    void TearDown() override {
        if (window)
            stubwin_destroy(window);
        EXPECT_EQ(stubwin_live_count(), 0) << "a window outlived its references";
        EXPECT_EQ(stubbuf_live_count(), 0) << "a buffer outlived its references";
    }
    ANativeWindowBuffer *dequeue(int *age = nullptr) {
        ANativeWindowBuffer *buffer = nullptr;
        // The fence starts at -2 so that the expected -1 must have been written by the call. Tests
        // that pass real fences around can't use this helper and call anw_dequeue_buffer directly.
        int fence = -2;
        EXPECT_EQ(anw_dequeue_buffer(window, &buffer, &fence), 0);
        EXPECT_EQ(fence, -1);
        // The age belongs to the buffer dequeued last, so it is asked for before another dequeue
        // can change the answer.
        if (age)
            *age = query(window, ANW_QUERY_BUFFER_AGE);
        return buffer;
    }
    void queue(ANativeWindowBuffer *buffer) { EXPECT_EQ(anw_queue_buffer(window, buffer, -1), 0); }
    // The consumer shows the oldest queued buffer and gives it back.
    ANativeWindowBuffer *present() {
        // The zero timeout means the buffer must already be queued. The returned pointer is free
        // again by then and may be handed out or remade by the next dequeue, so callers should
        // only compare it.
        stubwin_frame frame;
        EXPECT_EQ(stubwin_acquire(window, 0, &frame), 0);
        EXPECT_EQ(stubwin_release(window, frame.buffer, -1), 0);
        return frame.buffer;
    }

    // It stays null in a test that never makes a window, and TearDown then skips the destroy.
    ANativeWindow *window = nullptr;
};

} // namespace

TEST_F(AndroidWindow, CreateRefusesBadArguments) {
    // Each row spoils one argument. NV12 is a valid buffer format, but it is refused here because
    // it is not a window format.
    struct Case {
        int width, height, format, count;
    } cases[] = {
        {0, 10, 1, 2},  {10, 0, 1, 2},  {-5, 10, 1, 2},  {STUBWIN_MAX_DIMENSION + 1, 10, 1, 2},
        {10, 10, 5, 2}, {10, 10, 0, 2}, {10, 10, ANW_FORMAT_NV12, 2}, {10, 10, 1, 0},
        {10, 10, 1, STUBWIN_MAX_BUFFERS + 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(stubwin_create(c.width, c.height, c.format, c.count), nullptr)
            << c.width << "x" << c.height << " format " << c.format << " count " << c.count;
}

TEST_F(AndroidWindow, QueriesOfANewWindow) {
    make(320, 240, ANW_FORMAT_RGBX_8888, 3);
    EXPECT_EQ(window->magic, ANW_WINDOW_MAGIC);
    // The format is compared with the plain number of RGBX_8888, so renumbering the constant would
    // show up here. The age is 0 because nothing has been dequeued yet.
    struct Case {
        int what, value;
    } cases[] = {
        {ANW_QUERY_WIDTH, 320},          {ANW_QUERY_HEIGHT, 240},
        {ANW_QUERY_FORMAT, 2},           {ANW_QUERY_TRANSFORM_HINT, 0},
        {ANW_QUERY_BUFFER_AGE, 0},       {ANW_QUERY_MIN_SWAP_INTERVAL, 0},
        {ANW_QUERY_MAX_SWAP_INTERVAL, 1}, {ANW_QUERY_DEFAULT_WIDTH, 320},
        {ANW_QUERY_DEFAULT_HEIGHT, 240},
    };
    for (const Case &c : cases)
        EXPECT_EQ(query(window, c.what), c.value) << "query " << c.what;
    // The value of 99 must survive all four refusals, as a failed query leaves its output alone.
    int value = 99;
    EXPECT_EQ(anw_query(window, ANW_QUERY_COUNT, &value), -EINVAL);
    EXPECT_EQ(anw_query(window, -1, &value), -EINVAL);
    EXPECT_EQ(anw_query(window, INT_MAX, &value), -EINVAL);
    EXPECT_EQ(anw_query(window, INT_MIN, &value), -EINVAL);
    EXPECT_EQ(value, 99);
    EXPECT_EQ(anw_query(window, ANW_QUERY_WIDTH, nullptr), -EINVAL);
    EXPECT_EQ(info(window).buffers_made, 0) << "buffers are made on demand";
}

TEST_F(AndroidWindow, PerformOperations) {
    make(64, 32, ANW_FORMAT_RGBX_8888, 2);
    // A geometry with one side zero is refused, while 0 x 0 is a reset, as the resize test shows.
    // The NV12 row and the plain 5 are refused for different reasons: one is no window format, the
    // other no format at all.
    struct Case {
        int op, a0, a1, a2, result;
    } cases[] = {
        {ANW_PERFORM_SET_BUFFERS_FORMAT, ANW_FORMAT_RGB_888, 0, 0, 0},
        {ANW_PERFORM_SET_BUFFERS_FORMAT, ANW_FORMAT_NV12, 0, 0, -EINVAL},
        {ANW_PERFORM_SET_BUFFERS_FORMAT, 5, 0, 0, -EINVAL},
        {ANW_PERFORM_SET_BUFFERS_TRANSFORM, ANW_TRANSFORM_ROT_270, 0, 0, 0},
        {ANW_PERFORM_SET_BUFFERS_TRANSFORM, 8, 0, 0, -EINVAL},
        {ANW_PERFORM_SET_BUFFERS_TRANSFORM, -1, 0, 0, -EINVAL},
        {ANW_PERFORM_SET_BUFFERS_GEOMETRY, 16, 8, 0, 0},
        {ANW_PERFORM_SET_BUFFERS_GEOMETRY, 16, 0, 0, -EINVAL},
        {ANW_PERFORM_SET_BUFFERS_GEOMETRY, -16, -8, 0, -EINVAL},
        {ANW_PERFORM_SET_BUFFERS_GEOMETRY, 16, 8, 99, -EINVAL},
        {ANW_PERFORM_SET_BUFFERS_GEOMETRY, STUBWIN_MAX_DIMENSION + 1, 8, 0, -EINVAL},
        {ANW_PERFORM_SET_STEREO_MODE, ANW_STEREO_MODE_ON, 0, 0, 0},
        {ANW_PERFORM_SET_STEREO_MODE, 2, 0, 0, -EINVAL},
        {0, 0, 0, 0, -EINVAL},
        {99, 0, 0, 0, -EINVAL},
    };
    // All rows run on one window in order, and refused rows follow accepted ones. A refused call
    // that still stored its arguments would therefore show in the state checked below.
    for (const Case &c : cases)
        EXPECT_EQ(anw_perform(window, c.op, c.a0, c.a1, c.a2), c.result)
            << "op " << c.op << " (" << c.a0 << ", " << c.a1 << ", " << c.a2 << ")";
    // Only the accepted ones took effect.
    const stubwin_info i = info(window);
    // The accepted geometry call came later with format 0, so a 0 there leaves the format set
    // earlier alone.
    EXPECT_EQ(i.buffers_format, ANW_FORMAT_RGB_888);
    EXPECT_EQ(i.buffers_transform, ANW_TRANSFORM_ROT_270);
    EXPECT_EQ(i.buffers_width, 16);
    EXPECT_EQ(i.buffers_height, 8);
    EXPECT_EQ(i.stereo_mode, ANW_STEREO_MODE_ON);
    // Four rows were accepted: one each for format, transform, geometry and stereo mode. Refused
    // operations are not counted.
    EXPECT_EQ(i.performs, 4u);
    EXPECT_EQ(query(window, ANW_QUERY_FORMAT), ANW_FORMAT_RGB_888);
    EXPECT_EQ(query(window, ANW_QUERY_WIDTH), 16);
    // The default size stays at the window's own 64, although the producer's geometry now makes
    // the plain width 16.
    EXPECT_EQ(query(window, ANW_QUERY_DEFAULT_WIDTH), 64);
}

// The driver drops the unused byte of an RGBX window: the buffers of later
// dequeues are packed RGB_888.
TEST_F(AndroidWindow, BuffersFormatChangeShowsInTheNextBuffers) {
    make(40, 20, ANW_FORMAT_RGBX_8888, 2);
    ANativeWindowBuffer *first = dequeue();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->format, ANW_FORMAT_RGBX_8888);
    ASSERT_EQ(anw_set_buffers_format(window, ANW_FORMAT_RGB_888), 0);
    EXPECT_EQ(first->format, ANW_FORMAT_RGBX_8888) << "a dequeued buffer keeps its format";
    queue(first);
    // The first buffer is still queued here, so this dequeue takes the second slot. That slot has
    // no buffer yet, and its first one is made in the new format.
    ANativeWindowBuffer *second = dequeue();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->format, ANW_FORMAT_RGB_888);
    EXPECT_EQ(second->handle->planes[0].pitch, static_cast<uint32_t>(second->stride * 3));
    queue(second);
    // Both queued buffers must be shown before the next dequeue. They come back in queue order, so
    // that dequeue gets the first slot, which still holds an RGBX buffer.
    present();
    present();
    // The first slot is made anew when it comes round again.
    ANativeWindowBuffer *third = dequeue();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->format, ANW_FORMAT_RGB_888);
    ASSERT_EQ(anw_set_buffers_format(window, 0), 0);
    EXPECT_EQ(query(window, ANW_QUERY_FORMAT), ANW_FORMAT_RGBX_8888) << "0 is the window's own";
    ASSERT_EQ(anw_cancel_buffer(window, third, -1), 0);
}

// The test control that makes format queries report a format no window has:
// the queries change, the buffers do not.
TEST_F(AndroidWindow, ReportedFormatChangesTheQueriesOnly) {
    make(8, 8, ANW_FORMAT_RGBA_8888, 2);
    ASSERT_EQ(stubwin_set_reported_format(window, ANW_FORMAT_NV12), 0);
    EXPECT_EQ(query(window, ANW_QUERY_FORMAT), ANW_FORMAT_NV12);
    ANativeWindowBuffer *b = dequeue();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->format, ANW_FORMAT_RGBA_8888);
    ASSERT_EQ(anw_cancel_buffer(window, b, -1), 0);
    // A reported format of 0 removes the override, and the query returns to the window's real
    // format.
    ASSERT_EQ(stubwin_set_reported_format(window, 0), 0);
    EXPECT_EQ(query(window, ANW_QUERY_FORMAT), ANW_FORMAT_RGBA_8888);
    EXPECT_EQ(stubwin_set_reported_format(nullptr, ANW_FORMAT_NV12), -EINVAL);
}

TEST_F(AndroidWindow, SwapIntervalIsClampedToTheRange) {
    make(8, 8, ANW_FORMAT_RGBA_8888, 2);
    // The request is forced into [min, max] and the call still succeeds. In [1, 3], 0 is stored as
    // 1, 2 stays 2 and 4 becomes 3, and in [0, 1] a negative request becomes 0.
    struct Case {
        int min, max, interval, stored;
    } cases[] = {
        {0, 1, 0, 0}, {0, 1, 1, 1}, {0, 1, 5, 1}, {0, 1, -3, 0},
        {1, 3, 0, 1}, {1, 3, 2, 2}, {1, 3, 4, 3}, {2, 2, 0, 2},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(stubwin_set_swap_interval_range(window, c.min, c.max), 0);
        EXPECT_EQ(query(window, ANW_QUERY_MIN_SWAP_INTERVAL), c.min);
        EXPECT_EQ(query(window, ANW_QUERY_MAX_SWAP_INTERVAL), c.max);
        EXPECT_EQ(anw_set_swap_interval(window, c.interval), 0);
        EXPECT_EQ(info(window).swap_interval, c.stored)
            << c.interval << " in [" << c.min << ", " << c.max << "]";
    }
    EXPECT_EQ(stubwin_set_swap_interval_range(window, 3, 2), -EINVAL);
    EXPECT_EQ(stubwin_set_swap_interval_range(window, -1, 2), -EINVAL);
    // One call was counted for each of the eight rows. Setting the range does not count as a swap
    // interval call.
    EXPECT_EQ(info(window).swap_interval_calls, 8u);
}

TEST_F(AndroidWindow, BuffersCycleInQueueOrderWithWhatTheProducerSet) {
    make(32, 16, ANW_FORMAT_RGBA_8888, 3);
    // With the default maximum of 1, the intervals 2 and 3 set below would both be clamped to 1,
    // and the frames could not be told apart.
    ASSERT_EQ(stubwin_set_swap_interval_range(window, 0, 4), 0);
    std::vector<ANativeWindowBuffer *> queued;
    for (int i = 0; i < 3; i++) {
        ANativeWindowBuffer *b = dequeue();
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->width, 32);
        EXPECT_EQ(b->height, 16);
        for (ANativeWindowBuffer *q : queued)
            EXPECT_NE(b, q) << "a held buffer is not handed out twice";
        // Transform and interval are set before queueing because each frame carries the values in
        // force when it was queued. The third buffer, with i = 2, comes out as frame 3 with
        // transform 2 and interval 3.
        ASSERT_EQ(anw_set_buffers_transform(window, i), 0);
        ASSERT_EQ(anw_set_swap_interval(window, i + 1), 0);
        queue(b);
        queued.push_back(b);
    }
    EXPECT_EQ(info(window).queued_count, 3);
    for (int i = 0; i < 3; i++) {
        stubwin_frame frame;
        ASSERT_EQ(stubwin_acquire(window, 0, &frame), 0);
        EXPECT_EQ(frame.buffer, queued[i]);
        EXPECT_EQ(frame.frame_number, static_cast<uint64_t>(i + 1));
        EXPECT_EQ(frame.transform, i);
        EXPECT_EQ(frame.swap_interval, i + 1);
        EXPECT_EQ(frame.fence_fd, -1);
        EXPECT_EQ(stubwin_release(window, frame.buffer, -1), 0);
    }
    // With nothing queued, a zero timeout gives -ETIMEDOUT at once, and the frame is filled with
    // null and -1 instead of being left unset.
    stubwin_frame none;
    EXPECT_EQ(stubwin_acquire(window, 0, &none), -ETIMEDOUT);
    EXPECT_EQ(none.buffer, nullptr);
    EXPECT_EQ(none.fence_fd, -1);
    const stubwin_info i = info(window);
    EXPECT_EQ(i.dequeues, 3u);
    EXPECT_EQ(i.queues, 3u);
    EXPECT_EQ(i.acquires, 3u);
    EXPECT_EQ(i.releases, 3u);
    EXPECT_EQ(i.free_count, 3);
    EXPECT_EQ(i.frames, 3u);
}

TEST_F(AndroidWindow, FencesPassFromProducerToConsumerAndBack) {
    // There is a single buffer, so each dequeue below must return the same one, and its fence can
    // only be the one just attached.
    make(8, 8, ANW_FORMAT_RGBA_8888, 1);
    ANativeWindowBuffer *b = dequeue();
    const int acquireFence = makeFd();
    // From here the window owns the fence. Ownership passes to whoever acquires the frame, so the
    // test closes frame.fence_fd and not acquireFence.
    ASSERT_EQ(anw_queue_buffer(window, b, acquireFence), 0);
    stubwin_frame frame;
    ASSERT_EQ(stubwin_acquire(window, 0, &frame), 0);
    EXPECT_EQ(frame.fence_fd, acquireFence) << "the producer's fence, now the consumer's";
    close(frame.fence_fd);

    const int releaseFence = makeFd();
    // The release fence stays with the free buffer until the next dequeue hands it out, and the
    // producer then has to close it.
    ASSERT_EQ(stubwin_release(window, b, releaseFence), 0);
    ANativeWindowBuffer *again = nullptr;
    int fence = -1;
    ASSERT_EQ(anw_dequeue_buffer(window, &again, &fence), 0);
    EXPECT_EQ(again, b);
    EXPECT_EQ(fence, releaseFence) << "the consumer's release fence, now the producer's";
    close(fence);

    // A cancelled buffer hands its fence to the next dequeue.
    const int cancelFence = makeFd();
    ASSERT_EQ(anw_cancel_buffer(window, again, cancelFence), 0);
    ASSERT_EQ(anw_dequeue_buffer(window, &again, &fence), 0);
    EXPECT_EQ(fence, cancelFence);
    close(fence);
    ASSERT_EQ(anw_cancel_buffer(window, again, -1), 0);
}

TEST_F(AndroidWindow, QueueAndCancelRefuseBuffersNotDequeuedAndStillTakeTheFence) {
    make(8, 8, ANW_FORMAT_RGBA_8888, 2);
    ANativeWindow *other = stubwin_create(8, 8, ANW_FORMAT_RGBA_8888, 1);
    ASSERT_NE(other, nullptr);
    ANativeWindowBuffer *othersBuffer = nullptr;
    int fence = -1;
    ASSERT_EQ(anw_dequeue_buffer(other, &othersBuffer, &fence), 0);
    ANativeWindowBuffer *loose = stubbuf_create(8, 8, ANW_FORMAT_RGBA_8888, 0);
    ASSERT_NE(loose, nullptr);
    ANativeWindowBuffer *queuedOnce = dequeue();
    queue(queuedOnce);

    // These are a buffer of this window that is already queued, one dequeued from another window,
    // one that belongs to no window, and null.
    ANativeWindowBuffer *cases[] = {queuedOnce, othersBuffer, loose, nullptr};
    for (ANativeWindowBuffer *b : cases) {
        // Each call needs a fence of its own, because the window closes it even when it refuses
        // the buffer.
        const int f1 = makeFd(), f2 = makeFd();
        EXPECT_EQ(anw_queue_buffer(window, b, f1), -EINVAL);
        EXPECT_EQ(anw_cancel_buffer(window, b, f2), -EINVAL);
        EXPECT_FALSE(fdOpen(f1)) << "the window takes the fence whatever the result";
        EXPECT_FALSE(fdOpen(f2));
    }
    // A bad fence is refused, and the buffer stays dequeued.
    ANativeWindowBuffer *b = dequeue();
    // Only -1 means that there is no fence, so other negative numbers are refused. So is 1000,
    // which is not expected to be an open descriptor in this process.
    EXPECT_EQ(anw_queue_buffer(window, b, -7), -EINVAL);
    EXPECT_EQ(anw_queue_buffer(window, b, 1000), -EINVAL);
    EXPECT_EQ(info(window).dequeued_count, 1);
    queue(b);
    // The two are queuedOnce and b. None of the refused attempts was counted.
    EXPECT_EQ(info(window).queues, 2u);

    ASSERT_EQ(anw_cancel_buffer(other, othersBuffer, -1), 0);
    EXPECT_EQ(anw_cancel_buffer(other, othersBuffer, -1), -EINVAL) << "cancelled twice";
    // The second window and the loose buffer are given back here, because TearDown destroys only
    // the fixture's window and then expects both live counts to be zero.
    EXPECT_EQ(stubwin_destroy(other), 0);
    EXPECT_EQ(anw_buffer_dec_ref(loose), 0);
}

TEST_F(AndroidWindow, ReleaseRefusesBuffersTheConsumerDoesNotHold) {
    make(8, 8, ANW_FORMAT_RGBA_8888, 2);
    // The buffer is taken through dequeued, queued, acquired and free in turn. A release is
    // accepted only in the acquired state, which present() passes through.
    ANativeWindowBuffer *b = dequeue();
    const int f = makeFd();
    EXPECT_EQ(stubwin_release(window, b, f), -EINVAL) << "dequeued, not acquired";
    // A refused release closes the fence too, just as a refused queue or cancel does.
    EXPECT_FALSE(fdOpen(f));
    queue(b);
    EXPECT_EQ(stubwin_release(window, b, -1), -EINVAL) << "queued, not acquired";
    EXPECT_EQ(present(), b);
    EXPECT_EQ(stubwin_release(window, b, -1), -EINVAL) << "released twice";
}

// Buffer ages over scripted frames: 'D' dequeues (expecting the age),
// 'Q' queues the buffer dequeued last, 'C' cancels it, 'P' lets the consumer
// show and release the oldest queued buffer, 'S' resizes the window.
TEST_F(AndroidWindow, BufferAgesFollowTheFramesSinceEachWasQueued) {
    // The expected age is the number of frames queued so far, plus one, minus the number of the
    // frame the buffer was last queued as. With two buffers, the third dequeue returns the buffer
    // of frame 1 after two frames, so 2 + 1 - 1 = 2. A buffer that was never queued has age 0.
    struct Case {
        int buffers;
        const char *script;
        std::vector<int> ages;
    } cases[] = {
        // One buffer: it always holds the previous frame.
        {1, "DQP DQP DQP", {0, 1, 1}},
        // Double buffering: after the first round, two frames old.
        {2, "DQP DQP DQP DQP", {0, 0, 2, 2}},
        {3, "DQP DQP DQP DQP DQP", {0, 0, 0, 3, 3}},
        // A cancel keeps the age, and the cancelled buffer comes back first.
        {2, "DQP DQP DC DQP", {0, 0, 2, 2}},
        // The consumer runs a frame behind: still three frames old.
        {3, "DQ DQ P DQ P DQ P DQ", {0, 0, 0, 3, 3}},
        // A resize makes the buffers anew: age 0 again.
        {2, "DQP DQP S DQP DQP DQP", {0, 0, 0, 0, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        // Each script gets a fresh window in the fixture's member, because the helpers work on
        // that member and frame counts must start again.
        window = stubwin_create(16, 16, ANW_FORMAT_RGBA_8888, c.buffers);
        ASSERT_NE(window, nullptr);
        std::vector<int> ages;
        ANativeWindowBuffer *current = nullptr;
        for (const char *p = c.script; *p; p++) {
            int age = -1;
            switch (*p) {
            case 'D':
                current = dequeue(&age);
                ages.push_back(age);
                break;
            case 'Q': queue(current); break;
            case 'C': EXPECT_EQ(anw_cancel_buffer(window, current, -1), 0); break;
            case 'P': present(); break;
            case 'S': EXPECT_EQ(stubwin_set_size(window, 24, 24), 0); break;
            // The spaces in the scripts only separate the rounds and land here.
            default: break;
            }
        }
        EXPECT_EQ(ages, c.ages);
        stubwin_destroy(window);
        // Without this, TearDown would try to destroy the last script's window again.
        window = nullptr;
    }
}

TEST_F(AndroidWindow, ResizeShowsInQueriesAtOnceAndInBuffersAtTheNextDequeue) {
    make(100, 100, ANW_FORMAT_RGBA_8888, 2);
    ANativeWindowBuffer *held = dequeue();
    ASSERT_EQ(stubwin_set_size(window, 200, 50), 0);
    EXPECT_EQ(query(window, ANW_QUERY_WIDTH), 200);
    EXPECT_EQ(query(window, ANW_QUERY_HEIGHT), 50);
    EXPECT_EQ(held->width, 100) << "a dequeued buffer keeps its size";
    EXPECT_EQ(held->height, 100);
    queue(held);
    // The held buffer is still queued, so this is the other slot, made for the first time and
    // already at the new size.
    ANativeWindowBuffer *next = dequeue();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->width, 200);
    EXPECT_EQ(next->height, 50);
    EXPECT_GE(next->handle->size, static_cast<uint32_t>(next->stride * 4 * 50));
    queue(next);
    // The old buffer, shown and released, is made anew at its turn.
    present();
    present();
    ANativeWindowBuffer *remade = dequeue();
    EXPECT_EQ(remade->width, 200);
    // Remade memory holds no earlier frame, so its age is 0 even though the slot was queued
    // before.
    EXPECT_EQ(query(window, ANW_QUERY_BUFFER_AGE), 0);
    ASSERT_EQ(anw_cancel_buffer(window, remade, -1), 0);

    // The producer's geometry wins over the consumer's size; 0 x 0 hands back.
    ASSERT_EQ(anw_set_buffers_geometry(window, 30, 20, 0), 0);
    ANativeWindowBuffer *fixed = dequeue();
    EXPECT_EQ(fixed->width, 30);
    EXPECT_EQ(fixed->height, 20);
    ASSERT_EQ(anw_cancel_buffer(window, fixed, -1), 0);
    // The consumer's new size is remembered but hidden while the producer's geometry is set. The
    // width still reads 30 here and becomes 64 only once the 0 x 0 call clears the geometry.
    ASSERT_EQ(stubwin_set_size(window, 64, 48), 0);
    EXPECT_EQ(query(window, ANW_QUERY_WIDTH), 30);
    ASSERT_EQ(anw_set_buffers_geometry(window, 0, 0, 0), 0);
    EXPECT_EQ(query(window, ANW_QUERY_WIDTH), 64);
    EXPECT_EQ(query(window, ANW_QUERY_HEIGHT), 48);

    // The height of 10 is valid, so each refusal comes from the width.
    for (int bad : {0, -1, STUBWIN_MAX_DIMENSION + 1})
        EXPECT_EQ(stubwin_set_size(window, bad, 10), -EINVAL);
}

TEST_F(AndroidWindow, TransformHintIsTheConsumers) {
    make(8, 8, ANW_FORMAT_RGB_565, 2);
    for (int hint : {ANW_TRANSFORM_ROT_90, ANW_TRANSFORM_ROT_270, ANW_TRANSFORM_ROT_180, 0}) {
        ASSERT_EQ(stubwin_set_transform_hint(window, hint), 0);
        EXPECT_EQ(query(window, ANW_QUERY_TRANSFORM_HINT), hint);
    }
    EXPECT_EQ(stubwin_set_transform_hint(window, 8), -EINVAL);
    EXPECT_EQ(stubwin_set_transform_hint(window, -1), -EINVAL);
}

// Every failure control fails exactly the operation it names, with the
// error asked for, and leaves the window as it was.
TEST_F(AndroidWindow, InjectedFailures) {
    make(8, 8, ANW_FORMAT_RGBA_8888, 2);
    ANativeWindowBuffer *b = dequeue();
    ASSERT_NE(b, nullptr);

    // The arguments are the operation, how many calls fail, and the error they return. The count
    // runs down by itself, so the later queue succeeds without a reset.
    ASSERT_EQ(stubwin_fail(window, STUBWIN_OP_QUEUE, 1, -EIO), 0);
    const int f = makeFd();
    EXPECT_EQ(anw_queue_buffer(window, b, f), -EIO);
    EXPECT_FALSE(fdOpen(f)) << "a failed queue still takes the fence";
    EXPECT_EQ(info(window).dequeued_count, 1) << "and the buffer stays dequeued";
    ASSERT_EQ(stubwin_fail(window, STUBWIN_OP_CANCEL, 1, -EPIPE), 0);
    EXPECT_EQ(anw_cancel_buffer(window, b, -1), -EPIPE);
    // This succeeds only because neither the failed queue nor the failed cancel took the buffer
    // out of the dequeued state.
    queue(b);

    ASSERT_EQ(stubwin_fail(window, STUBWIN_OP_DEQUEUE, 2, -ENOMEM), 0);
    for (int i = 0; i < 2; i++) {
        // Both outputs start with plausible values, so the checks prove that a failed dequeue
        // overwrites them with null and -1.
        ANativeWindowBuffer *none = b;
        int fence = 5;
        EXPECT_EQ(anw_dequeue_buffer(window, &none, &fence), -ENOMEM);
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(fence, -1);
    }
    ANativeWindowBuffer *ok = dequeue();
    EXPECT_NE(ok, nullptr);

    // Query failures are armed for each query separately, so the width still answers while the
    // format fails.
    ASSERT_EQ(stubwin_fail(window, STUBWIN_OP_QUERY(ANW_QUERY_FORMAT), -1, -EBADF), 0);
    int value = 77;
    EXPECT_EQ(anw_query(window, ANW_QUERY_FORMAT, &value), -EBADF);
    EXPECT_EQ(anw_query(window, ANW_QUERY_FORMAT, &value), -EBADF) << "count -1: every call";
    EXPECT_EQ(value, 77);
    EXPECT_EQ(query(window, ANW_QUERY_WIDTH), 8) << "other queries answer";
    // A count of 0 disarms the control, and an error of 0 is accepted along with it. With a count
    // of 1, as tried at the end of this test, the same error is refused.
    ASSERT_EQ(stubwin_fail(window, STUBWIN_OP_QUERY(ANW_QUERY_FORMAT), 0, 0), 0);
    EXPECT_EQ(query(window, ANW_QUERY_FORMAT), ANW_FORMAT_RGBA_8888);

    ASSERT_EQ(stubwin_fail(window, STUBWIN_OP_PERFORM, 1, -ENOSYS), 0);
    EXPECT_EQ(anw_set_buffers_format(window, ANW_FORMAT_RGB_888), -ENOSYS);
    EXPECT_EQ(query(window, ANW_QUERY_FORMAT), ANW_FORMAT_RGBA_8888);
    ASSERT_EQ(stubwin_fail(window, STUBWIN_OP_SET_SWAP_INTERVAL, 1, -EINVAL), 0);
    EXPECT_EQ(anw_set_swap_interval(window, 0), -EINVAL);
    // The interval is still the window's initial 1. The requested 0 lies in the default range and
    // would have been stored if the call had gone through.
    EXPECT_EQ(info(window).swap_interval, 1);

    EXPECT_EQ(stubwin_fail(window, 0, 1, -EIO), -EINVAL);
    // ANW_QUERY_COUNT is not a query itself, as the new window test shows, so it can't be armed
    // either.
    EXPECT_EQ(stubwin_fail(window, STUBWIN_OP_QUERY(ANW_QUERY_COUNT), 1, -EIO), -EINVAL);
    EXPECT_EQ(stubwin_fail(window, STUBWIN_OP_QUEUE, 1, 0), -EINVAL);
    ASSERT_EQ(anw_cancel_buffer(window, ok, -1), 0);
}

TEST_F(AndroidWindow, BufferAllocationFailureAtDequeue) {
    make(8, 8, ANW_FORMAT_RGBA_8888, 1);
    // The failure is armed in the allocator and not in the window. It reaches the dequeue because
    // a slot's buffer is only made when it is first handed out.
    ASSERT_EQ(stubgralloc_fail(STUBGRALLOC_OP_ALLOC, 1, -ENOMEM), 0);
    ANativeWindowBuffer *b = nullptr;
    int fence = 3;
    EXPECT_EQ(anw_dequeue_buffer(window, &b, &fence), -ENOMEM);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(fence, -1);
    EXPECT_EQ(info(window).free_count, 1) << "the slot stays free";
    // The armed failure has been used up, so the same slot now gets its buffer.
    b = dequeue();
    EXPECT_NE(b, nullptr);
    ASSERT_EQ(anw_cancel_buffer(window, b, -1), 0);
}

TEST_F(AndroidWindow, NonBlockingAndTimedDequeue) {
    make(8, 8, ANW_FORMAT_RGBA_8888, 1);
    // The only buffer is held here, so the next two dequeues find nothing free.
    ANativeWindowBuffer *b = dequeue();
    ANativeWindowBuffer *none = nullptr;
    int fence = -1;
    // A timeout of 0 reports -EBUSY without waiting, while a positive one waits and then reports
    // -ETIMEDOUT. Callers can tell the two cases apart by the error.
    ASSERT_EQ(stubwin_set_dequeue_timeout(window, 0), 0);
    EXPECT_EQ(anw_dequeue_buffer(window, &none, &fence), -EBUSY);
    ASSERT_EQ(stubwin_set_dequeue_timeout(window, 20), 0);
    EXPECT_EQ(anw_dequeue_buffer(window, &none, &fence), -ETIMEDOUT);
    EXPECT_EQ(none, nullptr);
    ASSERT_EQ(anw_cancel_buffer(window, b, -1), 0);
    EXPECT_EQ(anw_dequeue_buffer(window, &none, &fence), 0) << "a free buffer needs no wait";
    ASSERT_EQ(anw_cancel_buffer(window, none, -1), 0);
}

TEST_F(AndroidWindow, DequeueAndWaitWithoutAFence) {
    make(8, 8, ANW_FORMAT_RGBA_8888, 1);
    ANativeWindowBuffer *b = nullptr;
    ASSERT_EQ(anw_dequeue_buffer_and_wait(window, &b), 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(anw_dequeue_buffer_and_wait(window, nullptr), -EINVAL);
    // The buffer is left queued at the end, so TearDown also checks that destroying a window
    // releases a buffer nobody acquired.
    ASSERT_EQ(anw_queue_buffer(window, b, -1), 0);
}

TEST_F(AndroidWindow, ReferencesKeepTheWindowAndItsBuffers) {
    make(8, 8, ANW_FORMAT_RGBA_8888, 2);
    ASSERT_EQ(anw_window_inc_ref(window), 0); // the driver's surface
    EXPECT_EQ(info(window).refs, 2);
    ANativeWindowBuffer *b = dequeue();
    // This reference is separate from the one on the window. The buffer is dequeued and never
    // handed back, so it is what keeps the memory once the window is gone.
    ASSERT_EQ(anw_buffer_inc_ref(b), 0); // the driver keeps its buffer

    // Destroying drops only the consumer's reference, from 2 to 1, and marks the window as
    // destroyed. The record stays readable for the holder of the other reference.
    ASSERT_EQ(stubwin_destroy(window), 0); // the consumer goes away
    EXPECT_EQ(stubwin_live_count(), 1) << "the driver's reference keeps it";
    const stubwin_info i = info(window);
    EXPECT_EQ(i.destroyed, 1);
    EXPECT_EQ(i.refs, 1);
    ANativeWindowBuffer *none = nullptr;
    int fence = -1;
    int value = 0;
    // An abandoned window answers -ENODEV, unlike a record that was never a live window, which
    // gets -EINVAL.
    EXPECT_EQ(anw_dequeue_buffer(window, &none, &fence), -ENODEV);
    EXPECT_EQ(anw_queue_buffer(window, b, -1), -ENODEV);
    EXPECT_EQ(anw_cancel_buffer(window, b, -1), -ENODEV);
    EXPECT_EQ(anw_query(window, ANW_QUERY_WIDTH, &value), -ENODEV);
    EXPECT_EQ(anw_set_swap_interval(window, 1), -ENODEV);
    EXPECT_EQ(anw_set_stereo_mode(window, 1), -ENODEV);
    // A second destroy is refused, so it can't drop the driver's reference by mistake.
    EXPECT_EQ(stubwin_destroy(window), -ENODEV);

    // This is the last reference, so the window goes together with its own holds on its buffers.
    // Only the reference taken on b above remains.
    ASSERT_EQ(anw_window_dec_ref(window), 0);
    EXPECT_EQ(stubwin_live_count(), 0);
    EXPECT_EQ(anw_buffer_is_valid(b), 1) << "the buffer outlives the window";
    EXPECT_EQ(b->width, 8);
    ASSERT_EQ(anw_buffer_dec_ref(b), 0);
    // The window is already freed, and clearing the pointer stops TearDown from passing it to
    // stubwin_destroy.
    window = nullptr;
}

// Records that are not live windows are refused before they are read: null,
// a forged record with the right magic and its own operations, a live
// window whose magic was overwritten, and a window already freed.
TEST_F(AndroidWindow, RecordsThatAreNotLiveWindowsAreRefused) {
    // The counter is static because a lambda must capture nothing to convert to a plain function
    // pointer, and a static needs no capture.
    static int dispatched = 0;
    // Each entry counts its call and returns 0. A call that reached this table would show twice,
    // as a success where -EINVAL is expected and in the counter.
    static const anw_window_ops spy = {
        [](ANativeWindow *) { return ++dispatched, 0; },
        [](ANativeWindow *) { return ++dispatched, 0; },
        [](ANativeWindow *, int, int *) { return ++dispatched, 0; },
        [](ANativeWindow *, int, int, int, int) { return ++dispatched, 0; },
        [](ANativeWindow *, int) { return ++dispatched, 0; },
        [](ANativeWindow *, ANativeWindowBuffer **, int *) { return ++dispatched, 0; },
        [](ANativeWindow *, ANativeWindowBuffer *, int) { return ++dispatched, 0; },
        [](ANativeWindow *, ANativeWindowBuffer *, int) { return ++dispatched, 0; },
    };
    ANativeWindow forged = {ANW_WINDOW_MAGIC, sizeof(ANativeWindow), &spy};

    ANativeWindow *overwritten = stubwin_create(8, 8, ANW_FORMAT_RGBA_8888, 1);
    ASSERT_NE(overwritten, nullptr);
    overwritten->magic = 0x12345678;
    ANativeWindow *freed = stubwin_create(8, 8, ANW_FORMAT_RGBA_8888, 1);
    ASSERT_NE(freed, nullptr);
    // Dropping the creator's only reference frees the window without a destroy, and freed is a
    // dangling pointer from here on. It may be passed to the functions under test but never
    // dereferenced.
    ASSERT_EQ(anw_window_dec_ref(freed), 0);

    // No window may be created between the release above and the end of this loop. A new one could
    // be given the freed address, and the stale pointer would then name a live window.
    ANativeWindow *cases[] = {nullptr, &forged, overwritten, freed};
    for (ANativeWindow *w : cases) {
        SCOPED_TRACE(w == nullptr ? "null" : w == &forged ? "forged" : w == freed ? "freed" : "magic");
        int value = 42;
        // This only supplies a non-null pointer that is never followed, so the later check for
        // null proves that the dequeue wrote its output.
        ANativeWindowBuffer *b = reinterpret_cast<ANativeWindowBuffer *>(&value);
        int fence = 9;
        EXPECT_EQ(anw_window_is_valid(w), 0);
        EXPECT_EQ(anw_window_inc_ref(w), -EINVAL);
        EXPECT_EQ(anw_window_dec_ref(w), -EINVAL);
        EXPECT_EQ(anw_query(w, ANW_QUERY_WIDTH, &value), -EINVAL);
        EXPECT_EQ(value, 42);
        EXPECT_EQ(anw_perform(w, ANW_PERFORM_SET_STEREO_MODE, 1, 0, 0), -EINVAL);
        EXPECT_EQ(anw_set_buffers_format(w, ANW_FORMAT_RGB_888), -EINVAL);
        EXPECT_EQ(anw_set_buffers_transform(w, 0), -EINVAL);
        EXPECT_EQ(anw_set_buffers_geometry(w, 1, 1, 0), -EINVAL);
        EXPECT_EQ(anw_set_stereo_mode(w, 0), -EINVAL);
        EXPECT_EQ(anw_set_swap_interval(w, 1), -EINVAL);
        EXPECT_EQ(anw_dequeue_buffer(w, &b, &fence), -EINVAL);
        EXPECT_EQ(b, nullptr);
        EXPECT_EQ(fence, -1);
        EXPECT_EQ(anw_dequeue_buffer_and_wait(w, &b), -EINVAL);
        const int f1 = makeFd(), f2 = makeFd();
        // The fence is taken even when the window itself is refused, so a caller never has to
        // close it after a failed queue or cancel.
        EXPECT_EQ(anw_queue_buffer(w, nullptr, f1), -EINVAL);
        EXPECT_EQ(anw_cancel_buffer(w, nullptr, f2), -EINVAL);
        EXPECT_FALSE(fdOpen(f1));
        EXPECT_FALSE(fdOpen(f2));
        stubwin_frame frame;
        stubwin_info i;
        // The consumer's controls apply the same check as the producer's calls. None of them may
        // read the record first, as the freed entry is no longer valid memory to read.
        EXPECT_EQ(stubwin_acquire(w, 0, &frame), -EINVAL);
        EXPECT_EQ(stubwin_release(w, nullptr, -1), -EINVAL);
        EXPECT_EQ(stubwin_set_size(w, 4, 4), -EINVAL);
        EXPECT_EQ(stubwin_set_transform_hint(w, 0), -EINVAL);
        EXPECT_EQ(stubwin_set_reported_format(w, ANW_FORMAT_NV12), -EINVAL);
        EXPECT_EQ(stubwin_fail(w, STUBWIN_OP_QUEUE, 1, -EIO), -EINVAL);
        EXPECT_EQ(stubwin_get_info(w, &i), -EINVAL);
        EXPECT_EQ(stubwin_destroy(w), -EINVAL);
    }
    EXPECT_EQ(dispatched, 0) << "a forged window's operations are never called";

    // Operations called straight from the table refuse as well.
    int value = 0;
    // This window is created only after the loop, so it can't disturb the freed case. TearDown
    // destroys it.
    window = stubwin_create(8, 8, ANW_FORMAT_RGBA_8888, 1);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(anw_window_is_valid(window), 1);
    // Reading a magic number at this address would crash, so the answer has to come from the
    // address alone.
    EXPECT_EQ(anw_window_is_valid(reinterpret_cast<ANativeWindow *>(uintptr_t{0x10})), 0)
        << "not even mapped memory";
    // Calling through the table bypasses anw_query, so the operation must check its window
    // argument by itself.
    EXPECT_EQ(window->ops->query(&forged, ANW_QUERY_WIDTH, &value), -EINVAL);
    EXPECT_EQ(window->ops->query(overwritten, ANW_QUERY_WIDTH, &value), -EINVAL);

    // Without the right magic the destroy would be refused, and the window would still be counted
    // as live in TearDown.
    overwritten->magic = ANW_WINDOW_MAGIC;
    EXPECT_EQ(stubwin_destroy(overwritten), 0);
}
