// Stereo on the first window surface: the stereo library, when a root holds
// it, is asked once, and its answer puts every window into the stereo mode.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "egl_android/subdriver_fixture.h"
#include "platform/vrl_test.h"
#include "platform_android/stereo_root.h"

namespace eglsubtest {
namespace {

class EglsubStereo : public SubDriverTest {
protected:
    void SetUp() override {
        // Before anything maps a library: the root is read once.
        ASSERT_FALSE(anwtest::makeStereoRoot().empty());
        SubDriverTest::SetUp();
    }
    void TearDown() override {
        SubDriverTest::TearDown();
        unsetenv("ORVANE_S3D");
    }

    int stereoMode(ANativeWindow *w) { return info(w).stereo_mode; }

    // Makes three windows one after the other, the first with the stereo
    // library answering `answer` and the later ones with the opposite.
    void checkWindows(bool on) {
        setenv("ORVANE_S3D", on ? "1" : "0", 1);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888, 2);
            void *s = makeSurface(w, kRGBA8888);
            EXPECT_EQ(stereoMode(w), on ? ANW_STEREO_MODE_ON : ANW_STEREO_MODE_OFF);
            // A later answer changes nothing: the first window's holds.
            setenv("ORVANE_S3D", on ? "0" : "1", 1);
            destroySurface(s);
        }
    }
};

TEST_F(EglsubStereo, OnForEveryWindowWhenTheFirstWindowFindsItOn) { checkWindows(true); }

TEST_F(EglsubStereo, OffForEveryWindowWhenTheFirstWindowFindsItOff) { checkWindows(false); }

// Two threads making the process's first windows at once ask the stereo
// library once, and both windows get its answer.
TEST_F(EglsubStereo, FirstWindowsMadeAtOnceAskOnce) {
    setenv("ORVANE_S3D", "1", 1);
    const uint64_t maps = vrltest_call_count(VRLTEST_OP_OS_LIB_MAP);
    constexpr int kThreads = 6;
    std::vector<ANativeWindow *> windows;
    for (int i = 0; i < kThreads; ++i)
        windows.push_back(makeWindow(16, 16, ANW_FORMAT_RGBA_8888, 2));
    std::vector<void *> surfaces(kThreads, nullptr);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ready++;
            while (ready.load() < kThreads)
                std::this_thread::yield();
            EXPECT_EQ(block()->CreateWindowSurface(block(), &kRGBA8888, windows[i], nullptr, &surfaces[i]), 1);
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(vrltest_call_count(VRLTEST_OP_OS_LIB_MAP), maps + 1);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(stereoMode(windows[i]), ANW_STEREO_MODE_ON) << i;
        if (surfaces[i])
            surfaces_.push_back(surfaces[i]);
    }
}

} // namespace
} // namespace eglsubtest
