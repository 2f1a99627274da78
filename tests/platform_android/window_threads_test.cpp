// Threads through the Android platform layer: a producer and a consumer
// passing buffers with fences of the simulated GPU, dequeues that block
// until the consumer gives a buffer back, concurrent producers, and
// concurrent use of properties and reference counts.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/android/android_test.h"
#include "platform/android/gralloc.h"
#include "platform/android/native_window.h"
#include "platform/android/properties.h"
#include "platform/android/sync.h"
#include "platform/vrl.h"
#include "platform/vrl_test.h"
#include "platform_android/android_fixture.h"
#include "support/test_support.h"

namespace {

using anwtest::gralloc;

// The first word of a buffer's memory, through the allocator.
uint32_t readWord(const ANativeWindowBuffer *b) {
    // A failed lock answers 0xDEADDEAD, which matches none of the values 1000 to 1007 the frames
    // carry, so a check for a frame's contents fails.
    const anw_gralloc_module *g = gralloc();
    void *cpu = nullptr;
    if (!g || g->lock(g, b, ANW_USAGE_SW_READ, 0, 0, b->width, b->height, &cpu) != 0)
        return 0xDEADDEAD;
    uint32_t word;
    memcpy(&word, cpu, sizeof(word));
    // The word is copied out before the unlock because the mapping is valid only while the buffer
    // is locked.
    g->unlock(g, b);
    return word;
}

void writeWord(const ANativeWindowBuffer *b, uint32_t word) {
    // A failed lock writes nothing and reports nothing; a test notices it when it reads the word
    // back.
    const anw_gralloc_module *g = gralloc();
    void *cpu = nullptr;
    if (!g || g->lock(g, b, ANW_USAGE_SW_WRITE, 0, 0, b->width, b->height, &cpu) != 0)
        return;
    memcpy(cpu, &word, sizeof(word));
    g->unlock(g, b);
}

using orvtest::eventually;

// A thread that stays blocked is still blocked after a while.
bool stillBlocked(const std::atomic<bool> &done) {
    // A true result means that `done` was not set within 50 ms. Callers then release what the
    // thread waits for and use eventually() to see it finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return !done.load();
}

// The simulated GPU in manual mode and the window of the test.
class AndroidGpuWindow : public anwtest::ManualGpuTest {
protected:
    void TearDown() override {
        // What the GPU still holds runs before the window and its buffers go.
        vrltest_gpu_set_manual(0);
        if (window)
            stubwin_destroy(window);
        ManualGpuTest::TearDown();
        // The counts are taken after the window is gone, so a buffer or window reference that a
        // test failed to give back shows up here.
        EXPECT_EQ(stubwin_live_count(), 0);
        EXPECT_EQ(stubbuf_live_count(), 0);
    }

    // Set by each test and destroyed by TearDown. A test that destroys the window itself must set
    // this back to null.
    ANativeWindow *window = nullptr;
};

// The job's argument points back at the Render that holds it, so a Render must stay at its address
// until the GPU has run the job.
struct Render {
    vrl_job_t job;
    const ANativeWindowBuffer *buffer;
    uint32_t value;
};

// Runs when the simulated GPU executes the job, not when it is issued; until then the buffer keeps
// its old contents.
void renderJob(void *arg) {
    const Render *r = static_cast<const Render *>(arg);
    writeWord(r->buffer, r->value);
}

} // namespace

// The producer renders each frame on the GPU and queues it with the fence of
// that job; the consumer sees the fence unsignalled and the frame unwritten
// until the GPU is stepped, and then the frame's contents.
TEST_F(AndroidGpuWindow, ProducerAndConsumerPassBuffersWithGpuFences) {
    constexpr int kFrames = 8;
    // With two buffers for eight frames, the producer soon blocks in dequeue and goes on only as
    // the consumer releases.
    window = stubwin_create(64, 64, ANW_FORMAT_RGBA_8888, 2);
    ASSERT_NE(window, nullptr);
    // Sized in full beforehand: growing the vector would move the elements while issued jobs still
    // point at them.
    std::vector<Render> renders(kFrames);

    std::thread producer([&] {
        for (int i = 0; i < kFrames; i++) {
            ANativeWindowBuffer *b = nullptr;
            int fence = -1;
            ASSERT_EQ(anw_dequeue_buffer(window, &b, &fence), 0);
            // The buffer may be drawn into only once its release fence has signalled. A fence of
            // -1 passes at once and leaves nothing to close.
            ASSERT_EQ(sync_wait(fence, -1), 0);
            if (fence >= 0)
                close(fence);
            Render &r = renders[i];
            r.buffer = b;
            // A different value for each frame tells new contents from those an earlier frame left
            // in the same buffer.
            r.value = 1000 + i;
            r.job = vrl_job_t{};
            r.job.run = renderJob;
            r.job.arg = &r;
            uint32_t ts = 0;
            // The job is issued first because the fence below is made for the timestamp this call
            // returns.
            ASSERT_EQ(vrl_command_issue(device, ctx, &r.job, &ts), 0);
            int done = -1;
            ASSERT_EQ(vrl_device_3d_add_fence_event(device, ctx, ts, &done), 0);
            // Queueing hands the fence on with the buffer: the producer does not close it, the
            // consumer closes frame.fence_fd.
            ASSERT_EQ(anw_queue_buffer(window, b, done), 0);
        }
    });

    for (int i = 0; i < kFrames; i++) {
        stubwin_frame frame;
        ASSERT_EQ(stubwin_acquire(window, -1, &frame), 0);
        EXPECT_EQ(frame.frame_number, static_cast<uint64_t>(i + 1));
        ASSERT_GE(frame.fence_fd, 0);
        EXPECT_EQ(sync_wait(frame.fence_fd, 10), -ETIME) << "frame " << i << " before the GPU ran";
        EXPECT_NE(readWord(frame.buffer), static_cast<uint32_t>(1000 + i));
        // Runs one job, the oldest. The producer may already have issued the next frame, whose
        // fence must stay pending for the next turn of the loop.
        EXPECT_EQ(vrltest_gpu_step(1), 1u);
        EXPECT_EQ(sync_wait(frame.fence_fd, -1), 0);
        EXPECT_EQ(readWord(frame.buffer), static_cast<uint32_t>(1000 + i)) << "frame " << i;
        close(frame.fence_fd);
        // Releasing with -1 says that the consumer is done reading, so the producer can have the
        // buffer without a wait.
        ASSERT_EQ(stubwin_release(window, frame.buffer, -1), 0);
    }
    producer.join();
    EXPECT_EQ(vrltest_gpu_pending(), 0u);
}

TEST_F(AndroidGpuWindow, DequeueBlocksWhileEveryBufferIsHeldAndWakesOnRelease) {
    window = stubwin_create(16, 16, ANW_FORMAT_RGBA_8888, 2);
    ASSERT_NE(window, nullptr);
    // Both buffers are queued before anything is acquired; two are enough for the second dequeue
    // not to block.
    for (int i = 0; i < 2; i++) {
        ANativeWindowBuffer *b = nullptr;
        ASSERT_EQ(anw_dequeue_buffer_and_wait(window, &b), 0);
        ASSERT_EQ(anw_queue_buffer(window, b, -1), 0);
    }
    stubwin_frame shown[2];
    ASSERT_EQ(stubwin_acquire(window, 0, &shown[0]), 0);
    ASSERT_EQ(stubwin_acquire(window, 0, &shown[1]), 0);

    std::atomic<bool> done{false};
    ANativeWindowBuffer *got = nullptr;
    int fence = -1;
    // Starts at 1, which is neither success nor a negative error, so a result that was never
    // written cannot pass for 0.
    int result = 1;
    std::thread producer([&] {
        result = anw_dequeue_buffer(window, &got, &fence);
        // Set after the results are written, so whoever sees `done` also sees them.
        done = true;
    });
    EXPECT_TRUE(stillBlocked(done)) << "both buffers are the consumer's";

    // The consumer gives one back with a fence of GPU work still pending.
    const int release = pendingFence();
    // Only the second buffer goes back, so the dequeue has just one it can return. It wakes even
    // though the release fence is pending: it waits for a buffer, not for the fence.
    ASSERT_EQ(stubwin_release(window, shown[1].buffer, release), 0);
    ASSERT_TRUE(eventually(done));
    producer.join();
    ASSERT_EQ(result, 0);
    EXPECT_EQ(got, shown[1].buffer);
    // The same descriptor travels from the release to the dequeue and now belongs to the test,
    // which closes it once.
    EXPECT_EQ(fence, release);
    EXPECT_EQ(sync_wait(fence, 0), -ETIME) << "the producer must still wait for the consumer";
    EXPECT_EQ(vrltest_gpu_step(1), 1u);
    EXPECT_EQ(sync_wait(fence, 0), 0);
    close(fence);
    // Nothing was drawn, so the buffer is cancelled instead of queued.
    EXPECT_EQ(anw_cancel_buffer(window, got, -1), 0);
    EXPECT_EQ(stubwin_release(window, shown[0].buffer, -1), 0);
}

TEST_F(AndroidGpuWindow, DequeueAndWaitWaitsForTheReleaseFence) {
    // A single buffer means that the second dequeue can only return the one released with the
    // pending fence.
    window = stubwin_create(16, 16, ANW_FORMAT_RGB_565, 1);
    ASSERT_NE(window, nullptr);
    ANativeWindowBuffer *b = nullptr;
    ASSERT_EQ(anw_dequeue_buffer_and_wait(window, &b), 0);
    ASSERT_EQ(anw_queue_buffer(window, b, -1), 0);
    stubwin_frame frame;
    ASSERT_EQ(stubwin_acquire(window, 0, &frame), 0);
    // The fence goes to the window. The waiting form of dequeue hands no fence back, so the test
    // has none to close.
    ASSERT_EQ(stubwin_release(window, frame.buffer, pendingFence()), 0);

    std::atomic<bool> done{false};
    ANativeWindowBuffer *got = nullptr;
    int result = 1;
    std::thread producer([&] {
        result = anw_dequeue_buffer_and_wait(window, &got);
        done = true;
    });
    EXPECT_TRUE(stillBlocked(done)) << "the buffer is free but its fence has not signalled";
    EXPECT_EQ(vrltest_gpu_step(1), 1u);
    ASSERT_TRUE(eventually(done));
    producer.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(got, b);
    EXPECT_EQ(anw_cancel_buffer(window, got, -1), 0);
}

TEST_F(AndroidGpuWindow, DestroyWakesBlockedDequeuesAndAcquires) {
    // One buffer is enough to block both sides: the test holds it, so the producer finds none free
    // and the consumer finds nothing queued.
    window = stubwin_create(16, 16, ANW_FORMAT_RGBA_8888, 1);
    ASSERT_NE(window, nullptr);
    // This second reference keeps the window valid after stubwin_destroy, while the blocked calls
    // return and until the dec_ref below.
    ASSERT_EQ(anw_window_inc_ref(window), 0); // the producer's
    ANativeWindowBuffer *held = nullptr;
    ASSERT_EQ(anw_dequeue_buffer_and_wait(window, &held), 0);

    std::atomic<int> finished{0};
    int dequeueResult = 1, acquireResult = 1;
    std::thread producer([&] {
        ANativeWindowBuffer *b = nullptr;
        int fence = -1;
        dequeueResult = anw_dequeue_buffer(window, &b, &fence);
        finished++;
    });
    std::thread consumer([&] {
        stubwin_frame frame;
        acquireResult = stubwin_acquire(window, -1, &frame);
        finished++;
    });
    // Gives both threads time to enter their calls, so that destroy meets waiters.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(finished.load(), 0);
    // `held` is neither queued nor cancelled; TearDown still expects no live buffers, so it has to
    // go with the window.
    ASSERT_EQ(stubwin_destroy(window), 0);
    producer.join();
    consumer.join();
    EXPECT_EQ(dequeueResult, -ENODEV);
    EXPECT_EQ(acquireResult, -ENODEV);
    EXPECT_EQ(anw_window_dec_ref(window), 0);
    // The window is already destroyed, and TearDown must not destroy it a second time.
    window = nullptr;
}

TEST_F(AndroidGpuWindow, AcquireWaitsForTheNextQueue) {
    window = stubwin_create(16, 16, ANW_FORMAT_RGBA_8888, 2);
    ASSERT_NE(window, nullptr);
    std::atomic<bool> done{false};
    stubwin_frame frame{};
    int result = 1;
    std::thread consumer([&] {
        result = stubwin_acquire(window, -1, &frame);
        done = true;
    });
    // Nothing has been queued yet. The dequeue that follows needs no help from the consumer, as
    // both buffers are free.
    EXPECT_TRUE(stillBlocked(done));
    ANativeWindowBuffer *b = nullptr;
    ASSERT_EQ(anw_dequeue_buffer_and_wait(window, &b), 0);
    ASSERT_EQ(anw_queue_buffer(window, b, -1), 0);
    ASSERT_TRUE(eventually(done));
    // `frame` and `result` are plain variables of the other thread's making, so they are read only
    // after the join.
    consumer.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(frame.buffer, b);
    EXPECT_EQ(stubwin_release(window, frame.buffer, -1), 0);
}

// Producers on several threads share one window: a buffer is never held by
// two of them at once, and every queued frame reaches the consumer once.
TEST(AndroidWindowThreads, ConcurrentProducersNeverShareABuffer) {
    // Four producers compete for the window's three buffers, so at least one of them has to wait
    // whenever all are dequeuing.
    constexpr int kProducers = 4, kFramesEach = 200;
    ANativeWindow *window = stubwin_create(8, 8, ANW_FORMAT_RGBA_8888, 3);
    ASSERT_NE(window, nullptr);
    std::mutex heldMutex;
    std::set<ANativeWindowBuffer *> held;
    std::atomic<int> shared{0};

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; p++)
        producers.emplace_back([&] {
            for (int i = 0; i < kFramesEach; i++) {
                ANativeWindowBuffer *b = nullptr;
                if (anw_dequeue_buffer_and_wait(window, &b) != 0) {
                    // A failed dequeue is counted here as well, so the final check for 0 covers
                    // both kinds of failure.
                    shared++;
                    return;
                }
                // Held from dequeue to queue: no other producer may get it.
                {
                    std::lock_guard<std::mutex> lock(heldMutex);
                    // insert reports false when the buffer is already in the set, that is, when
                    // another producer still holds it.
                    if (!held.insert(b).second)
                        shared++;
                }
                writeWord(b, static_cast<uint32_t>(i));
                {
                    // The buffer leaves the set before it goes back to the window. In the other
                    // order, the next producer could dequeue and insert it first, and be counted
                    // as sharing.
                    std::lock_guard<std::mutex> lock(heldMutex);
                    held.erase(b);
                }
                // Every fifth buffer is cancelled: i = 4, 9, ... 199 makes 40 of each producer's
                // 200, which leaves 160 queued.
                if (i % 5 == 4)
                    EXPECT_EQ(anw_cancel_buffer(window, b, -1), 0);
                else
                    EXPECT_EQ(anw_queue_buffer(window, b, -1), 0);
            }
        });
    uint64_t shownFrames = 0, lastFrame = 0;
    // 4 * 200 * 4 / 5 = 640 queued frames, multiplied before the division so that nothing is
    // rounded away. The other 160 are cancels.
    const uint64_t expected = kProducers * kFramesEach * 4 / 5;
    // The consumer has to run before the joins: without its releases the producers would block
    // with every buffer queued.
    while (shownFrames < expected) {
        stubwin_frame frame;
        // The time limit turns a lost frame into a failure instead of an endless wait.
        ASSERT_EQ(stubwin_acquire(window, 10000, &frame), 0);
        // A strict rise rules out a frame delivered twice.
        EXPECT_GT(frame.frame_number, lastFrame) << "frames arrive in queue order";
        lastFrame = frame.frame_number;
        ASSERT_EQ(stubwin_release(window, frame.buffer, -1), 0);
        shownFrames++;
    }
    for (std::thread &t : producers)
        t.join();
    EXPECT_EQ(shared.load(), 0);
    // Read after the joins, when the counters no longer change. All three buffers must be free
    // again, whether they were last queued or cancelled.
    stubwin_info info;
    ASSERT_EQ(stubwin_get_info(window, &info), 0);
    EXPECT_EQ(info.queues, expected);
    EXPECT_EQ(info.cancels, static_cast<uint64_t>(kProducers * kFramesEach) - expected);
    EXPECT_EQ(info.free_count, 3);
    ASSERT_EQ(stubwin_destroy(window), 0);
    EXPECT_EQ(stubbuf_live_count(), 0);
}

TEST(AndroidWindowThreads, ReferenceCountsAcrossThreads) {
    ANativeWindow *window = stubwin_create(8, 8, ANW_FORMAT_RGBA_8888, 1);
    // This buffer is created apart from the window, so the two counts are checked independently.
    ANativeWindowBuffer *buffer = stubbuf_create(8, 8, ANW_FORMAT_RGBA_8888, 0);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(buffer, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            // Each round takes and drops one reference. The main thread's own keeps both counts
            // above zero, and a single lost update in the 4000 rounds would leave a count other
            // than 1.
            for (int i = 0; i < 1000; i++) {
                ASSERT_EQ(anw_window_inc_ref(window), 0);
                ASSERT_EQ(anw_buffer_inc_ref(buffer), 0);
                int value = 0;
                EXPECT_EQ(anw_query(window, ANW_QUERY_WIDTH, &value), 0);
                ASSERT_EQ(anw_buffer_dec_ref(buffer), 0);
                ASSERT_EQ(anw_window_dec_ref(window), 0);
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(stubbuf_ref_count(buffer), 1);
    stubwin_info info;
    ASSERT_EQ(stubwin_get_info(window, &info), 0);
    EXPECT_EQ(info.refs, 1);
    EXPECT_EQ(anw_buffer_dec_ref(buffer), 0);
    EXPECT_EQ(stubwin_destroy(window), 0);
    EXPECT_EQ(stubwin_live_count(), 0);
    EXPECT_EQ(stubbuf_live_count(), 0);
}

// Readers never see a value cut short or mixed from two writers.
TEST(AndroidWindowThreads, PropertiesUnderConcurrentSetAndGet) {
    // The two values differ in length (91 and 10) and in letter, so a cut or mixed one, such as
    // ten 'b' followed by 'a', equals neither.
    const std::string a(ORV_PROPERTY_VALUE_MAX - 1, 'a');
    const std::string b(10, 'b');
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    // `t` is captured by value because the loop changes it while the threads run. Thread 0 writes
    // `b`, thread 1 writes `a`.
    for (int t = 0; t < 2; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; i++)
                EXPECT_EQ(property_set("debug.egl.swapinterval", (t ? a : b).c_str()), 0);
        });
    for (int t = 0; t < 2; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; i++) {
                char value[ORV_PROPERTY_VALUE_MAX];
                // The default is `b` because a reader may come before the first set, and the
                // answer must then still be one of the two accepted values.
                property_get("debug.egl.swapinterval", value, b.c_str());
                if (value != a && value != b)
                    torn++;
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(torn.load(), 0);
}
