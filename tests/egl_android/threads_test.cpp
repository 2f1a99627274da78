// The sub-driver under threads: windows made at once, a render thread and a
// compositor passing frames with GPU fences through the updater thread,
// surfaces and images destroyed while other threads still call on them, and
// a destruction that meets a frame still being waited for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <vector>

#include "egl_android/subdriver_fixture.h"
#include "platform/android/gralloc.h"
#include "platform/android/sync.h"
#include "platform/os.h"
#include "platform/vrl_test.h"

namespace eglsubtest {
namespace {

class EglsubThreads : public SubDriverTest {};

void startTogether(std::atomic<int> &ready, int count) {
    ready++;
    while (ready.load() < count)
        std::this_thread::yield();
}

// Windows made at once each get a surface of their own, and the stereo
// check of the first window runs once (the build's root has no stereo
// library: one failed look).
TEST_F(EglsubThreads, WindowsMadeAtOnce) {
    constexpr int kThreads = 8;
    const uint64_t maps = vrltest_call_count(VRLTEST_OP_OS_LIB_MAP);
    std::vector<ANativeWindow *> windows;
    for (int i = 0; i < kThreads; ++i)
        windows.push_back(makeWindow(16 + i, 16, ANW_FORMAT_RGBA_8888, 2));
    std::vector<void *> surfaces(kThreads, nullptr);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            startTogether(ready, kThreads);
            void *s = nullptr;
            // Each thread its own block, as each display has its own.
            EGLSubDriverBlock b{};
            b.version = EGL_SUBDRIVER_VERSION_MAGIC;
            ASSERT_EQ(main_(&b), 1);
            EXPECT_EQ(b.CreateWindowSurface(&b, &kRGBA8888, windows[i], nullptr, &s), 1);
            surfaces[i] = s;
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(vrltest_call_count(VRLTEST_OP_OS_LIB_MAP), maps + 1);
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_NE(surfaces[i], nullptr);
        EGLSubDriverSurfaceAttributes a{};
        EXPECT_EQ(block()->GetSurfaceAttributes(block(), surfaces[i], &a), 1);
        EXPECT_EQ(a.width, 16 + i);
        for (int j = 0; j < i; ++j)
            EXPECT_NE(surfaces[i], surfaces[j]);
        surfaces_.push_back(surfaces[i]);
    }
}

// A render thread draws frames whose GPU work retires on the simulated
// GPU's own thread; a compositor thread shows each frame once its fence has
// signalled and gives the buffer back. Every frame reaches the compositor
// in order with its pixels, no GPU job touches a buffer after its mapping went, and nothing
// is left behind.
TEST_F(EglsubThreads, RenderThreadAndCompositor) {
    constexpr int kFrames = 60;
    ANativeWindow *w = makeWindow(32, 8, ANW_FORMAT_RGBA_8888, 3);
    void *s = makeSurface(w, kRGBA8888);
    const uint32_t context = gpuContext();
    std::atomic<int> shown{0};
    const anw_hw_module *module = nullptr;
    ASSERT_EQ(hw_get_module(ANW_GRALLOC_MODULE_ID, &module), 0);
    const anw_gralloc_module *g = anw_gralloc_from_module(module);

    std::thread compositor([&] {
        for (int frame = 1; frame <= kFrames; ++frame) {
            stubwin_frame f;
            ASSERT_EQ(stubwin_acquire(w, 10000, &f), 0);
            ASSERT_GE(f.fence_fd, 0);
            ASSERT_EQ(sync_wait(f.fence_fd, 10000), 0);
            close(f.fence_fd);
            EXPECT_EQ(f.frame_number, static_cast<uint64_t>(frame));
            // The fence signalled after the frame's GPU work wrote it.
            void *cpu = nullptr;
            ASSERT_EQ(g->lock(g, f.buffer, ANW_USAGE_SW_READ, 0, 0, 1, 1, &cpu), 0);
            EXPECT_EQ(*static_cast<const uint32_t *>(cpu), static_cast<uint32_t>(frame));
            ASSERT_EQ(g->unlock(g, f.buffer), 0);
            ASSERT_EQ(stubwin_release(w, f.buffer, -1), 0);
            shown++;
        }
    });
    std::thread render([&] {
        ASSERT_EQ(block()->MakeCurrent(block(), s, s, nullptr), 1);
        for (int frame = 1; frame <= kFrames; ++frame) {
            void *host = nullptr;
            uint64_t gpu = 0;
            uint32_t size = 0;
            int fence = -1;
            ASSERT_EQ(block()->SyncBackBuffer(block(), s, frame % 2, &host, &gpu, &size, &fence), 1);
            if (fence >= 0) {
                ASSERT_EQ(sync_wait(fence, 10000), 0);
                close(fence);
            }
            // The frame's GPU work writes the frame number into the buffer.
            struct Job {
                uint32_t *pixel;
                uint32_t value;
            };
            auto *job = new Job{static_cast<uint32_t *>(host), static_cast<uint32_t>(frame)};
            vrl_job_t j{};
            j.gpuaddrs = &gpu;
            j.gpuaddr_count = 1;
            j.run = [](void *arg) {
                auto *jb = static_cast<Job *>(arg);
                *jb->pixel = jb->value;
                delete jb;
            };
            j.arg = job;
            uint32_t ts = 0;
            ASSERT_EQ(vrl_command_issue(device_, context, &j, &ts), VRL_SUCCESS);
            ASSERT_EQ(block()->SwapBuffers(block(), s, frame % 2, gpuWait, device_,
                                           makeTimestampList({{context, ts}})),
                      1);
        }
        block()->MakeUncurrent(block(), s, s, nullptr);
    });
    render.join();
    compositor.join();
    EXPECT_EQ(shown.load(), kFrames);
    destroySurface(s);
    EXPECT_EQ(vrltest_gpu_faults(), 0u);
    EXPECT_EQ(logLines("waitFunc failed"), 0u);
}

// A surface destroyed while other threads still call on it: the calls that
// found it finish with it, later calls are refused, and the surface goes
// once the last of them is done.
TEST_F(EglsubThreads, DestroyWhileOtherThreadsCall) {
    constexpr int kRounds = 40, kCallers = 4;
    ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888, 3);
    for (int round = 0; round < kRounds; ++round) {
        void *s = nullptr;
        ASSERT_EQ(block()->CreateWindowSurface(block(), &kRGBA8888, w, nullptr, &s), 1);
        std::atomic<bool> destroyed{false};
        std::atomic<int> ready{0};
        std::vector<std::thread> callers;
        for (int c = 0; c < kCallers; ++c)
            callers.emplace_back([&, c] {
                startTogether(ready, kCallers + 1);
                for (int i = 0; i < 200; ++i) {
                    const bool gone = destroyed.load();
                    EGLSubDriverSurfaceAttributes a{};
                    EGLint hint = 0, flag = 0;
                    void *host = nullptr;
                    uint64_t gpu = 0;
                    uint32_t size = 0;
                    int result = 0;
                    switch ((c + i) % 5) {
                    case 0: result = block()->GetSurfaceAttributes(block(), s, &a); break;
                    case 1: result = block()->GetTransformHint(block(), s, &hint, nullptr); break;
                    case 2: result = block()->GetRotatedPreserve(block(), s, &flag, 0); break;
                    case 3: result = block()->GetColorBuffers(block(), s, 0, &host, &gpu, &size); break;
                    default: result = block()->ValidSurface(block(), s); break;
                    }
                    if (gone) {
                        EXPECT_EQ(result, 0);
                    }
                }
            });
        startTogether(ready, kCallers + 1);
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
        EXPECT_EQ(block()->DestroySurface(block(), s), 1);
        destroyed = true;
        for (std::thread &t : callers)
            t.join();
        EXPECT_EQ(block()->ValidSurface(block(), s), 0);
    }
    stubwin_info i{};
    ASSERT_EQ(stubwin_get_info(w, &i), 0);
    EXPECT_EQ(i.refs, 1);
}

// Two destructions of one surface at once: one succeeds, one is refused.
TEST_F(EglsubThreads, TwoDestructionsAtOnce) {
    ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888, 3);
    for (int round = 0; round < 50; ++round) {
        void *s = nullptr;
        ASSERT_EQ(block()->CreateWindowSurface(block(), &kRGBA8888, w, nullptr, &s), 1);
        std::atomic<int> ready{0}, succeeded{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&] {
                EGLSubDriverBlock b{};
                b.version = EGL_SUBDRIVER_VERSION_MAGIC;
                ASSERT_EQ(main_(&b), 1);
                startTogether(ready, 2);
                succeeded += b.DestroySurface(&b, s);
            });
        for (std::thread &t : threads)
            t.join();
        EXPECT_EQ(succeeded.load(), 1);
    }
}

// A destruction that meets a frame the updater is still waiting for waits
// with it, and only then lets the buffers and the window go.
TEST_F(EglsubThreads, DestroyWaitsForTheFrameBeingWaitedFor) {
    ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888, 3);
    void *s = nullptr;
    ASSERT_EQ(block()->CreateWindowSurface(block(), &kRGBA8888, w, nullptr, &s), 1);
    WaitProbe probe;
    ASSERT_EQ(syncBackBuffer(s), 1);
    ASSERT_EQ(block()->SwapBuffers(block(), s, 0, probeWait, &probe, nullptr), 1);
    ASSERT_TRUE(probe.waitCalls(1));
    ASSERT_TRUE(consumeOne(w));
    probe.setHold(true);
    ASSERT_EQ(syncBackBuffer(s), 1);
    auto *second = static_cast<ANativeWindowBuffer *>(block()->GetRenderBufferANDROID(block(), s));
    ASSERT_EQ(block()->SwapBuffers(block(), s, 0, probeWait, &probe, makeTimestampList({{0, 0xFFFFFFFFu}})), 1);
    ASSERT_TRUE(probe.waitInside());

    std::atomic<bool> done{false};
    std::thread destroyer([&] {
        EXPECT_EQ(block()->DestroySurface(block(), s), 1);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(stubbuf_ref_count(second), 3);
    probe.setHold(false);
    destroyer.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(probe.calls, 2);
    EXPECT_EQ(block()->ValidSurface(block(), s), 0);
    stubwin_info i{};
    ASSERT_EQ(stubwin_get_info(w, &i), 0);
    EXPECT_EQ(i.refs, 1);
    ASSERT_TRUE(consumeOne(w));
}

// Images made, described and destroyed by several threads at once.
TEST_F(EglsubThreads, ImagesFromSeveralThreads) {
    constexpr int kThreads = 4, kImages = 30;
    ANativeWindowBuffer *shared = stubbuf_create(32, 32, ANW_FORMAT_NV12, 0);
    ASSERT_NE(shared, nullptr);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            startTogether(ready, kThreads);
            for (int i = 0; i < kImages; ++i) {
                void *image = nullptr;
                ASSERT_EQ(block()->CreateImage(block(), nullptr, EGL_NATIVE_BUFFER_ANDROID, shared, nullptr, &image),
                          1);
                EGLSubDriverImageAttributes a{};
                EXPECT_EQ(block()->GetImageAttributes(block(), image, &a), 1);
                EXPECT_EQ(a.plane_count, 2);
                EXPECT_EQ(block()->BindTextureExternal(block(), image), 1);
                EXPECT_EQ(block()->DestroyImage(block(), image), 1);
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(stubbuf_ref_count(shared), 1);
    anw_buffer_dec_ref(shared);
}

} // namespace
} // namespace eglsubtest
