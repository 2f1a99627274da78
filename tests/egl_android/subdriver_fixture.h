// The Android sub-driver as EGL meets it: the library mapped from the root,
// a block its entry point filled, stand-in windows and native buffers, GPU
// timestamps of the simulated device, and a wait function that records how
// the updater thread calls it.
#ifndef ORVANE_TESTS_EGL_ANDROID_SUBDRIVER_FIXTURE_H
#define ORVANE_TESTS_EGL_ANDROID_SUBDRIVER_FIXTURE_H

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "egl_config_descriptor.h"
#include "egl_subdriver.h"
#include "platform/android/android_test.h"
#include "platform/android/native_window.h"
#include "platform/vrl.h"
#include "support/test_support.h"

namespace eglsubtest {

constexpr const char *kTag = "Orvane-EGLSUB";

// A config descriptor with these channel sizes, RGB colour buffers and a
// buffer size of the sum of the sizes (unless given).
EGLConfigDescriptor makeConfig(int red, int green, int blue, int alpha, int buffer_size = -1);
extern const EGLConfigDescriptor kRGBA8888;

// Captured lines of the sub-driver with exactly this text.
size_t logLines(const char *text);
// The same, at this level and function.
size_t logLinesAt(int level, const char *function, const char *text);

// A list of GPU timestamps as EGL hands it over: nodes from the OS layer's
// heap, the first given first.
EGLTimestampNode *makeTimestampList(const std::vector<std::pair<uint32_t, uint32_t>> &nodes);

// Records the updater's calls of the wait function. Its state is the probe;
// the list it gets is freed as EGL's wait would free it.
struct WaitProbe {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    int result = 1;           // what the wait answers
    bool hold = false;        // the wait blocks while set
    bool inside = false;      // a call is waiting now
    void *last_state = nullptr;
    int last_flags = -1;
    std::vector<std::pair<uint32_t, uint32_t>> first_nodes; // (context, timestamp) of each call's head, or (0, 0)
    std::function<void()> on_call; // runs at the start of each call

    void setHold(bool on);
    // Waits until `calls` reaches n (false after a generous limit).
    bool waitCalls(int n);
    // Waits until a call is inside the wait.
    bool waitInside();
};
int probeWait(void *state, EGLTimestampNode *list, int flags);

// A wait as EGL's: waits for every timestamp of the list on the device (the
// state) and frees the list; 1 when every wait succeeded.
int gpuWait(void *device, EGLTimestampNode *list, int flags);

// Waits in short steps until `condition` holds or a generous limit passes.
using orvtest::eventually;

// Turns the sub-driver's debug logging on (EGL_SUBDRIVER_DEBUG set and bit
// 0x4 of g_alogDebugMask) or off again.
void enableDebug(bool on);

class SubDriverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    EGLSubDriverBlock *block() { return &block_; }
    EGLint error() const { return eglSubDriverGetError(&block_); }

    // A stand-in window destroyed at the end of the test.
    ANativeWindow *makeWindow(int width, int height, int format, int buffers = 3);
    // What the window's consumer side reports now.
    stubwin_info info(ANativeWindow *window);
    // A window surface that must be made; destroyed at the end of the test
    // unless the test destroyed it.
    void *makeSurface(ANativeWindow *window, const EGLConfigDescriptor &config,
                      const EGLint *attribs = nullptr);
    void destroySurface(void *surface);

    // Dequeues the frame's buffer: 1 with its memory in the outs.
    int syncBackBuffer(void *surface, EGLint index = 0, int *fence = nullptr);
    // Queues the frame with an empty timestamp list and no probe.
    int swap(void *surface, EGLint index = 0);
    // Acquires the next queued frame and releases it again once its fence
    // has signalled, or at once without waiting when wait_fence is false
    // (a consumer that drops the frame unseen).
    bool consumeOne(ANativeWindow *window, bool wait_fence = true);

    // GPU mappings made of native buffers since the test began.
    uint64_t mapCalls() const;

    // A kernel context of the simulated GPU and a new timestamp of it.
    uint32_t gpuContext();
    uint32_t issueTimestamp(uint32_t context);

    void *library_ = nullptr;
    EGLSubDriverMainFunc main_ = nullptr;
    EGLSubDriverBlock block_{};
    vrl_device_t *device_ = nullptr;
    std::vector<ANativeWindow *> windows_;
    std::vector<void *> surfaces_;
    int64_t heap_at_start_ = 0;
    uint32_t memory_at_start_ = 0;
    uint64_t maps_at_start_ = 0;
    bool check_leaks_ = true;
};

} // namespace eglsubtest

#endif
