// Configs used by several threads at once, while another display's
// initialisation rewrites the config table.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "config_test_blocks.h"
#include "egl_config.h"
#include "egl_display.h"

namespace {

// Five threads share one table: one repeats egliConfigsInit from this display's block until told
// to stop, while four workers choose and query. The record is filled and marked initialised by
// hand, as eglInitialize is not called here.
TEST(ConfigThreads, ConcurrentChoicesAndQueriesAgree) {
    ASSERT_EQ(egliInitState(), &g_state);
    EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EGLDisplayRecord *display = eglMapDisplay(dpy, &g_state);
    ASSERT_NE(display, nullptr);
    display->block = cfgtest::makeBlock(cfgtest::androidFixup);
    display->initialised.store(1);

    std::atomic<bool> stop{false};
    std::thread initialiser([&] {
        while (!stop.load())
            egliConfigsInit(&g_state, &display->block);
    });
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                EGLConfig configs[48];
                EGLint count = 0;
                // The last handle is 39, not 48, so the result is not in id order and the ordering
                // is checked along with the count.
                if (!eglChooseConfig(dpy, nullptr, configs, 48, &count) || count != 48 ||
                    configs[0] != reinterpret_cast<EGLConfig>(uintptr_t{1}) ||
                    configs[47] != reinterpret_cast<EGLConfig>(uintptr_t{39}))
                    failures.fetch_add(1);
                EGLint value = 0;
                // Walks the ids 1 to 48 and wraps: thread 3 at round 47 gives 50 % 48 = 2, hence
                // id 3.
                const uintptr_t id = 1 + static_cast<uintptr_t>((i + t) % 48);
                if (!eglGetConfigAttrib(dpy, reinterpret_cast<EGLConfig>(id), EGL_CONFIG_ID, &value) ||
                    value != static_cast<EGLint>(id))
                    failures.fetch_add(1);
            }
            eglReleaseThread();
        });
    }
    for (std::thread &w : workers)
        w.join();
    // Stopping only after the workers are joined keeps the rewriting going through every one of
    // their rounds.
    stop.store(true);
    initialiser.join();
    EXPECT_EQ(failures.load(), 0);
    display->initialised.store(0);
}

} // namespace
