/*
 * Drives the mapped sub-driver library through the function block its entry point fills, and
 * supplies timestamp lists and wait functions that stand in for EGL's. SetUp maps the library,
 * fills the block, opens the device and only then records resource baselines. Helpers register the
 * windows and surfaces they make, so that TearDown can destroy them and compare against those
 * baselines. The probe is shared between the test thread and the thread calling the wait function,
 * with its mutex and condition variable ordering the two.
 */
#include "egl_android/subdriver_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "platform/os.h"
#include "platform/vrl_test.h"

namespace eglsubtest {

EGLConfigDescriptor makeConfig(int red, int green, int blue, int alpha, int buffer_size) {
    EGLConfigDescriptor c{};
    c.words[EGL_CFG_RED_SIZE] = red;
    c.words[EGL_CFG_GREEN_SIZE] = green;
    c.words[EGL_CFG_BLUE_SIZE] = blue;
    c.words[EGL_CFG_ALPHA_SIZE] = alpha;
    // A negative size means the sum of the channels: 8, 8, 8, 0 gives 24, and kRGBA8888 gets 32.
    // Words not set here stay zero.
    c.words[EGL_CFG_BUFFER_SIZE] = buffer_size >= 0 ? buffer_size : red + green + blue + alpha;
    c.words[EGL_CFG_COLOR_BUFFER_TYPE] = EGL_RGB_BUFFER;
    c.words[EGL_CFG_SURFACE_TYPE] = EGL_WINDOW_BIT;
    return c;
}

const EGLConfigDescriptor kRGBA8888 = makeConfig(8, 8, 8, 8);

size_t logLines(const char *text) { return vrltest_log_match(-1, kTag, nullptr, text); }

size_t logLinesAt(int level, const char *function, const char *text) {
    return vrltest_log_match(level, kTag, function, text);
}

// Nodes keep the order given: {7, 1}, {7, 2} yields a head with timestamp 1 whose next has 2. An
// empty vector yields null. The wait function that receives the list frees it.
EGLTimestampNode *makeTimestampList(const std::vector<std::pair<uint32_t, uint32_t>> &nodes) {
    EGLTimestampNode *head = nullptr, *tail = nullptr;
    for (const auto &n : nodes) {
        auto *node = static_cast<EGLTimestampNode *>(os_malloc(sizeof(EGLTimestampNode)));
        node->context_id = n.first;
        node->timestamp = n.second;
        node->next = nullptr;
        node->prev = tail;
        if (tail)
            tail->next = node;
        else
            head = node;
        tail = node;
    }
    return head;
}

void WaitProbe::setHold(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    hold = on;
    changed.notify_all();
}

bool WaitProbe::waitCalls(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is tested before sleeping and after each wakeup, so a call that finished
    // earlier still counts.
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return calls >= n; });
}

// Set hold before the call starts: without it, probeWait sets and clears inside under one lock,
// and this wait cannot see it.
bool WaitProbe::waitInside() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return inside; });
}

int probeWait(void *state, EGLTimestampNode *list, int flags) {
    auto *probe = static_cast<WaitProbe *>(state);
    // Runs before the mutex is taken, so the callback may itself use setHold or the wait methods.
    if (probe->on_call)
        probe->on_call();
    std::unique_lock<std::mutex> lock(probe->mutex);
    probe->last_state = state;
    probe->last_flags = flags;
    probe->first_nodes.emplace_back(list ? list->context_id : 0, list ? list->timestamp : 0);
    probe->inside = true;
    probe->changed.notify_all();
    // Releases the mutex while blocked and has no time limit, so a test that sets hold must clear
    // it again.
    probe->changed.wait(lock, [&] { return !probe->hold; });
    probe->inside = false;
    while (list) {
        EGLTimestampNode *next = list->next;
        os_free(list);
        list = next;
    }
    // Counted after the list is freed, so once waitCalls returns, the nodes of the counted calls
    // are gone.
    probe->calls++;
    const int result = probe->result;
    probe->changed.notify_all();
    return result;
}

int gpuWait(void *device, EGLTimestampNode *list, int flags) {
    // An empty list answers 0. A failed wait also makes the answer 0, but the remaining nodes are
    // still waited for and freed.
    int ok = list ? 1 : 0;
    while (list) {
        EGLTimestampNode *next = list->next;
        if (vrl_command_waittimestamp(static_cast<vrl_device_t *>(device), list->context_id, list->timestamp,
                                      VRL_TIMEOUT_NONE) != VRL_SUCCESS)
            ok = 0;
        os_free(list);
        list = next;
    }
    return ok;
}

// Both switches are process-wide and TearDown leaves them alone, so a test that turns them on must
// turn them off. Other mask bits are kept.
void enableDebug(bool on) {
    if (on) {
        setenv("EGL_SUBDRIVER_DEBUG", "1", 1);
        g_alogDebugMask |= 0x4;
    } else {
        unsetenv("EGL_SUBDRIVER_DEBUG");
        g_alogDebugMask &= ~0x4u;
    }
}

void SubDriverTest::SetUp() {
    vrltest_log_clear();
    library_ = os_lib_map("/vendor/lib/egl/eglsubAndroid.so");
    ASSERT_NE(library_, nullptr) << os_lib_error();
    main_ = reinterpret_cast<EGLSubDriverMainFunc>(os_lib_getaddr(library_, EGL_SUBDRIVER_ENTRY_NAME));
    ASSERT_NE(main_, nullptr);
    block_ = EGLSubDriverBlock{};
    block_.version = EGL_SUBDRIVER_VERSION_MAGIC;
    block_.gpu_model = 320;
    ASSERT_EQ(main_(&block_), 1);
    device_ = vrl_device_open(1, 0);
    ASSERT_NE(device_, nullptr);
    // Taken after the library, block and device are ready, so what those hold is not counted as a
    // leak.
    heap_at_start_ = vrltest_os_heap_live();
    memory_at_start_ = vrltest_mem_live_count();
    maps_at_start_ = vrltest_call_count(VRLTEST_OP_MEMORY_MAP_FD);
}

uint64_t SubDriverTest::mapCalls() const { return vrltest_call_count(VRLTEST_OP_MEMORY_MAP_FD) - maps_at_start_; }

void SubDriverTest::TearDown() {
    // Destroying a surface waits for issued GPU work, which would not run while the GPU is stepped
    // by hand.
    vrltest_gpu_set_manual(0);
    // Surfaces go before windows because each holds a reference on its window.
    for (void *s : surfaces_)
        EXPECT_EQ(block_.DestroySurface(&block_, s), 1);
    surfaces_.clear();
    for (ANativeWindow *w : windows_)
        stubwin_destroy(w);
    windows_.clear();
    // Skipped after a failure, since a test that stopped midway may leave objects behind that say
    // nothing about leaks.
    if (check_leaks_ && !HasFailure()) {
        EXPECT_EQ(stubwin_live_count(), 0) << "windows kept";
        EXPECT_EQ(stubbuf_live_count(), 0) << "native buffers kept";
        EXPECT_EQ(vrltest_mem_live_count(), memory_at_start_) << "GPU mappings kept";
        EXPECT_EQ(vrltest_os_heap_live(), heap_at_start_) << "host memory kept";
    }
    // TearDown also runs when an assertion ends SetUp early, so the device or library may still be
    // null.
    if (device_)
        vrl_device_close(device_);
    if (library_) {
        EXPECT_EQ(os_lib_unmap(library_), 0);
    }
}

ANativeWindow *SubDriverTest::makeWindow(int width, int height, int format, int buffers) {
    ANativeWindow *w = stubwin_create(width, height, format, buffers);
    EXPECT_NE(w, nullptr);
    if (w)
        windows_.push_back(w);
    return w;
}

stubwin_info SubDriverTest::info(ANativeWindow *window) {
    stubwin_info i{};
    EXPECT_EQ(stubwin_get_info(window, &i), 0);
    return i;
}

void *SubDriverTest::makeSurface(ANativeWindow *window, const EGLConfigDescriptor &config, const EGLint *attribs) {
    void *surface = nullptr;
    EXPECT_EQ(block_.CreateWindowSurface(&block_, &config, window, attribs, &surface), 1)
        << "error 0x" << std::hex << error();
    EXPECT_NE(surface, nullptr);
    if (surface)
        surfaces_.push_back(surface);
    return surface;
}

void SubDriverTest::destroySurface(void *surface) {
    EXPECT_EQ(block_.DestroySurface(&block_, surface), 1);
    // Forgets the handle, or TearDown would destroy it a second time and fail on the 0 that
    // returns.
    surfaces_.erase(std::remove(surfaces_.begin(), surfaces_.end(), surface), surfaces_.end());
}

int SubDriverTest::syncBackBuffer(void *surface, EGLint index, int *fence) {
    void *host = nullptr;
    uint64_t gpu = 0;
    uint32_t size = 0;
    // The addresses and size are dropped; a test that needs them calls the block directly.
    return block_.SyncBackBuffer(&block_, surface, index, &host, &gpu, &size, fence);
}

int SubDriverTest::swap(void *surface, EGLint index) {
    return block_.SwapBuffers(&block_, surface, index, nullptr, nullptr, nullptr);
}

bool SubDriverTest::consumeOne(ANativeWindow *window, bool wait_fence) {
    stubwin_frame frame;
    if (stubwin_acquire(window, 5000, &frame) != 0)
        return false;
    if (frame.fence_fd >= 0) {
        if (wait_fence)
            vrl_fence_wait(frame.fence_fd, VRL_TIMEOUT_NONE);
        // The acquired fence descriptor belongs to this function and is closed whether or not it
        // was waited for.
        close(frame.fence_fd);
    }
    return stubwin_release(window, frame.buffer, -1) == 0;
}

uint32_t SubDriverTest::gpuContext() {
    uint32_t context = 0;
    EXPECT_EQ(vrl_context_create(device_, 0, &context), VRL_SUCCESS);
    return context;
}

// With the GPU in manual mode the timestamp stays pending until the test steps it.
uint32_t SubDriverTest::issueTimestamp(uint32_t context) {
    uint32_t timestamp = 0;
    EXPECT_EQ(vrl_command_issue(device_, context, nullptr, &timestamp), VRL_SUCCESS);
    return timestamp;
}

} // namespace eglsubtest
