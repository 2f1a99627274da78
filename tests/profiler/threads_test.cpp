// The profiler hook-up with threads: a call held inside its shim while the
// last display is terminated, terminations racing on one display, and a
// host joining and leaving while threads call EGL.
#include "profiler_fixture.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace proftest {
namespace {

// A shim call of eglQueryAPI (slot 14) held at one of its hook points until
// the test lets it go.
struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    int phase = -1;
    bool holding = false;
    bool released = false;
};
Hold *g_hold = nullptr;

void holdQueryApi(unsigned slot, int phase) {
    Hold &h = *g_hold;
    if (slot != 14 || phase != h.phase)
        return;
    std::unique_lock<std::mutex> lock(h.mutex);
    h.holding = true;
    h.changed.notify_all();
    h.changed.wait(lock, [&] { return h.released; });
}

class HeldShim : public ProfilerTest, public ::testing::WithParamInterface<int> {};

TEST_P(HeldShim, EndsCleanlyAfterTheLastRelease) {
    Hold hold;
    hold.phase = GetParam();
    g_hold = &hold;
    EGLDisplay dpy = display(0);
    initialise(dpy);
    host(true);
    setShimHook(holdQueryApi);

    EGLenum result = 0;
    std::thread caller([&] { result = eglQueryAPI(); });
    {
        std::unique_lock<std::mutex> lock(hold.mutex);
        ASSERT_TRUE(hold.changed.wait_for(lock, std::chrono::seconds(10), [&] { return hold.holding; }));
    }
    // The last release runs while the call is inside the shim.
    terminate(dpy);
    const KoeglToolsTestStats s = stats();
    EXPECT_EQ(s.releases, 1u);
    EXPECT_EQ(s.instances, 0u);
    EXPECT_EQ(s.core_alive, 0u);
    EXPECT_TRUE(profilerMapped()) << "the shim's code stays mapped";
    {
        std::lock_guard<std::mutex> lock(hold.mutex);
        hold.released = true;
    }
    hold.changed.notify_all();
    caller.join();
    EXPECT_EQ(result, static_cast<EGLenum>(EGL_OPENGL_ES_API));
    setShimHook(nullptr);
    // Nothing was written for the released capture; a new one starts empty.
    initialise(dpy);
    EXPECT_TRUE(takeMessages().empty());
    EXPECT_EQ(stats().messages_dropped, 0u);
    g_hold = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Phases, HeldShim, ::testing::Values(KOEGL_TEST_BEFORE_CALL, KOEGL_TEST_AFTER_CALL),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == KOEGL_TEST_BEFORE_CALL ? "BeforeTheCall"
                                                                                     : "AfterTheCall");
                         });

TEST_F(ProfilerTest, TerminationsRacingOnOneDisplayGiveBackOneCount) {
    EGLDisplay raced = display(0), other = display(1);
    initialise(other);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        initialise(raced);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&] {
                ++ready;
                while (ready.load() < 4) {
                }
                EXPECT_EQ(eglTerminate(raced), EGL_TRUE);
            });
        }
        for (std::thread &t : threads)
            t.join();
        ASSERT_EQ(stats().releases, 0u) << "the other display still holds the profiler";
        ASSERT_EQ(stats().instances, 1u);
    }
    // Every round's display took its one count back, no more.
    initialise(raced);
    terminateKeepingThenReleasing(raced, other, other);
}

TEST_F(ProfilerTest, HostJoinsAndLeavesWhileThreadsCall) {
    EGLDisplay dpy = display(0);
    initialise(dpy);
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i) {
        callers.emplace_back([&] {
            while (!stop.load()) {
                EXPECT_EQ(eglQueryAPI(), static_cast<EGLenum>(EGL_OPENGL_ES_API));
                EXPECT_EQ(eglGetError(), EGL_SUCCESS);
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        host(true);
        (void)takeMessages(0);
        host(false);
    }
    stop = true;
    for (std::thread &t : callers)
        t.join();
    // Whole messages only, however many the threads wrote.
    const std::vector<Message> left = parse(takeMessages(8 << 20));
    for (const Message &m : left)
        EXPECT_EQ(KOSTREAM_ID_CLASS(m.header.id), KOSTREAM_CLASS_EGL);
}

} // namespace
} // namespace proftest
