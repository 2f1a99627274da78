// What the GL library calls back while it renders to a window: the resize
// check, the back buffer of the frame with its fence, and the CPU-cache
// callbacks, on stand-in windows through the Android sub-driver; the
// callbacks use the sub-driver of the surface's own display.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "egl_test_log.h"
#include "platform/vrl_test.h"
#include "surface_fixture.h"

namespace eglsurftest {
namespace {

using egltest::logDump;

class Callbacks : public SurfaceTest {
protected:
    stubwin_info info(ANativeWindow *w) {
        stubwin_info i{};
        EXPECT_EQ(stubwin_get_info(w, &i), 0);
        return i;
    }
    // A window surface current to this thread, as draw and read surface.
    EGLSurfaceRecord *currentWindow(ANativeWindow *w, EGLConfig config = configOf(kRGBA8888)) {
        EGLSurfaceRecord *r = record(windowSurface(config, w));
        bind(context(), r, r);
        return r;
    }
    // The frame's swap as the sub-driver sees it (the swap entry point is
    // not built): the buffer is queued and the next frame has none.
    void queueFrame(EGLSurfaceRecord *r) {
        EGLSubDriverBlock *block = &display_->block;
        ASSERT_EQ(block->SwapBuffers(block, r->subdriver_surface, 0, nullptr, nullptr, nullptr), 1);
        r->back_buffer_held = 0;
    }
    // Plays the consumer: takes the queued buffer and gives it back with a
    // fence of GPU work that has not run yet (the GPU in manual mode).
    void releaseWithPendingFence(ANativeWindow *w) {
        stubwin_frame frame{};
        ASSERT_EQ(stubwin_acquire(w, 5000, &frame), 0);
        if (frame.fence_fd >= 0)
            close(frame.fence_fd);
        uint32_t context = 0, timestamp = 0;
        ASSERT_EQ(vrl_context_create(state_->device1, 0, &context), 0);
        ASSERT_EQ(vrl_command_issue(state_->device1, context, nullptr, &timestamp), 0);
        int fence = -1;
        ASSERT_EQ(vrl_device_3d_add_fence_event(state_->device1, context, timestamp, &fence), 0);
        ASSERT_EQ(stubwin_release(w, frame.buffer, fence), 0);
    }
};

// ---- the resize check ---------------------------------------------------------------------------

// The sub-driver sees a window's new size with the first buffer dequeued at
// it; the check after that re-hands the surface at the new size, with the
// resizing flag set for that hand-over only.
TEST_F(Callbacks, AWindowResizeIsCaughtAndHandedOn) {
    RecordingTable gl;
    ANativeWindow *w = window(64, 64, ANW_FORMAT_RGBA_8888);
    EGLSurfaceRecord *r = currentWindow(w);
    ASSERT_EQ(gl.set_buffers.size(), 1u);
    EXPECT_EQ(gl.set_buffers[0].draw.flags & EGL_SURFACE_FLAG_RESIZING, 0u);
    EXPECT_EQ(eglCheckWinResize(), 1);
    EXPECT_EQ(gl.set_buffers.size(), 1u) << "nothing changed";

    ASSERT_EQ(stubwin_set_size(w, 96, 80), 0);
    ASSERT_EQ(egliSyncBackBuffer(nullptr), 1);
    EXPECT_EQ(eglCheckWinResize(), 1);
    ASSERT_EQ(gl.set_buffers.size(), 2u);
    const RecordingTable::SetBuffers &call = gl.set_buffers[1];
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.draw.width, 96);
    EXPECT_EQ(call.draw.height, 80);
    EXPECT_EQ(call.read.width, 96);
    EXPECT_NE(call.draw.flags & EGL_SURFACE_FLAG_RESIZING, 0u);
    EXPECT_EQ(r->width, 96);
    EXPECT_EQ(r->height, 80);
    EXPECT_EQ(r->resizing, 0);
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);

    EXPECT_EQ(eglSurfaceResize(thread_, r), 1);
    EXPECT_EQ(gl.set_buffers.size(), 2u) << "once handed on, the size is the surface's";
}

EGLSubDriverFn_GetRotatedPreserve g_real_rotated = nullptr;
int rotatedPreserve(EGLSubDriverBlock *block, void *surface, EGLint *out, EGLint clear) {
    g_real_rotated(block, surface, out, clear);
    if (out)
        *out = 1;
    return 1;
}
int invalidSurface(EGLSubDriverBlock *, void *) { return 0; }
EGLSubDriverFn_GetSurfaceAttributes g_real_attributes = nullptr;
int emptyAttributes(EGLSubDriverBlock *block, void *surface, EGLSubDriverSurfaceAttributes *out) {
    int r = g_real_attributes(block, surface, out);
    out->width = 0;
    return r;
}

TEST_F(Callbacks, TheResizeCheckAndItsFailures) {
    RecordingTable gl;
    EXPECT_EQ(eglCheckWinResize(), 1) << "no draw surface: nothing to check";
    EGLSurfaceRecord *buffer = record(pbuffer(configOf(kRGBA8888), 4, 4));
    EXPECT_EQ(eglSurfaceResize(thread_, buffer), 1) << "only windows are checked";

    EGLSurfaceRecord *r = currentWindow(window(32, 32, ANW_FORMAT_RGBA_8888));
    gl.set_buffers.clear();
    // A rotated buffer to preserve re-hands the surface at the same size.
    g_real_rotated = display_->block.GetRotatedPreserve;
    display_->block.GetRotatedPreserve = rotatedPreserve;
    EXPECT_EQ(eglCheckWinResize(), 1);
    ASSERT_EQ(gl.set_buffers.size(), 1u);
    EXPECT_NE(gl.set_buffers[0].draw.flags & EGL_SURFACE_FLAG_RESIZING, 0u);
    EXPECT_EQ(gl.set_buffers[0].rotated_preserve, 1);
    display_->block.GetRotatedPreserve = g_real_rotated;

    // A re-hand the GL library refuses (a window of no width).
    g_real_attributes = display_->block.GetSurfaceAttributes;
    display_->block.GetSurfaceAttributes = emptyAttributes;
    EXPECT_EQ(eglCheckWinResize(), 0);
    EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
    EXPECT_EQ(r->resizing, 0);
    display_->block.GetSurfaceAttributes = g_real_attributes;

    // A sub-driver surface that is no longer valid.
    display_->block.ValidSurface = invalidSurface;
    r->resizing = 1;
    EXPECT_EQ(eglSurfaceResize(thread_, r), 0);
    EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
    EXPECT_EQ(r->resizing, 0);
}

// ---- the back buffer ---------------------------------------------------------------------------------

// The back buffer is dequeued on the GL library's first need in a frame and
// once per frame; its fence becomes a sync object of the surface, of which
// each caller that asks gets a clone.
TEST_F(Callbacks, TheBackBufferIsDequeuedOncePerFrameWithItsFence) {
    RecordingTable gl;
    ANativeWindow *w = window(32, 32, ANW_FORMAT_RGBA_8888, 1);
    EGLSurfaceRecord *r = currentWindow(w);
    EXPECT_EQ(info(w).dequeues, 0u) << "making a window current dequeues nothing";

    vrl_syncobj_t *sync = nullptr;
    ASSERT_EQ(egliSyncBackBuffer(&sync), 1);
    EXPECT_EQ(info(w).dequeues, 1u);
    EXPECT_EQ(sync, nullptr) << "a new buffer has no fence";
    EXPECT_EQ(r->back_buffer_held, 1);
    EXPECT_EQ(gl.active_buffer_calls, 1);
    ASSERT_EQ(gl.active_addresses.size(), 1u);
    EXPECT_NE(gl.active_addresses[0], 0u);
    EXPECT_EQ(gl.active_addresses[0], static_cast<uint32_t>(r->color_buffers[0].gpuaddr));
    EXPECT_NE(r->color_buffers[0].hostptr, nullptr);
    EXPECT_NE(r->color_buffers[0].size, 0u);
    ASSERT_EQ(egliSyncBackBuffer(&sync), 1);
    EXPECT_EQ(info(w).dequeues, 1u) << "one dequeue a frame";
    EXPECT_EQ(gl.active_addresses.size(), 1u);

    // The next frame's buffer comes back from the display with a fence.
    queueFrame(r);
    vrltest_gpu_set_manual(1);
    releaseWithPendingFence(w);
    ASSERT_EQ(egliSyncBackBuffer(&sync), 1);
    EXPECT_EQ(info(w).dequeues, 2u);
    ASSERT_NE(sync, nullptr);
    ASSERT_NE(r->back_buffer_sync, nullptr);
    EXPECT_NE(sync, r->back_buffer_sync) << "the caller gets a clone";
    EXPECT_EQ(vrl_syncobj_wait(sync, 0), VRL_ERR_TIMEOUT);
    vrl_syncobj_t *again = nullptr;
    ASSERT_EQ(egliSyncBackBuffer(&again), 1);
    EXPECT_EQ(info(w).dequeues, 2u);
    ASSERT_NE(again, nullptr);
    EXPECT_GE(vrltest_gpu_drain(), 1u);
    EXPECT_EQ(vrl_syncobj_wait(sync, VRL_TIMEOUT_NONE), 0);
    EXPECT_EQ(vrl_syncobj_wait(again, 0), 0);
    vrl_syncobj_destroy(sync);
    vrl_syncobj_destroy(again);
}

// A stand-in for the sub-driver's rotated-preserve flag: the test sets it,
// a read with clear 1 consumes it, and the clear argument of every read is
// recorded.
EGLint g_rotated_flag = 0;
std::vector<EGLint> g_rotated_clears;
int recordedRotatedPreserve(EGLSubDriverBlock *, void *, EGLint *out, EGLint clear) {
    g_rotated_clears.push_back(clear);
    if (out)
        *out = g_rotated_flag;
    if (clear)
        g_rotated_flag = 0;
    return 1;
}

// The frame's back buffer gives the GL library the window hint with the
// rotated-preserve flag, which it reads and clears: a rotated frame's
// preserve reaches the GL library once. The hand-over and the resize check
// only read the flag.
TEST_F(Callbacks, TheBackBufferTakesTheRotatedPreserveFlagOnce) {
    RecordingTable gl;
    ANativeWindow *w = window(48, 32, ANW_FORMAT_RGBA_8888);
    ASSERT_EQ(stubwin_set_transform_hint(w, ANW_TRANSFORM_ROT_90), 0);
    g_rotated_flag = 1;
    g_rotated_clears.clear();
    display_->block.GetRotatedPreserve = recordedRotatedPreserve;
    EGLSurfaceRecord *r = currentWindow(w);
    ASSERT_EQ(gl.set_buffers.size(), 1u);
    EXPECT_EQ(gl.set_buffers[0].rotated_preserve, 1);
    ASSERT_FALSE(g_rotated_clears.empty());
    for (EGLint clear : g_rotated_clears)
        EXPECT_EQ(clear, 0) << "the hand-over clears the flag";
    EXPECT_EQ(g_rotated_flag, 1);

    const struct Frame {
        const char *name;
        EGLint rotated_preserve;
    } frames[] = {{"the rotated frame", 1}, {"the frame after it", 0}};
    for (const Frame &f : frames) {
        SCOPED_TRACE(f.name);
        gl.window_hints.clear();
        g_rotated_clears.clear();
        ASSERT_EQ(egliSyncBackBuffer(nullptr), 1);
        ASSERT_EQ(gl.window_hints.size(), 1u);
        const RecordingTable::WindowHint &hint = gl.window_hints[0];
        EXPECT_EQ(hint.client_surface, r->client_surface);
        EXPECT_EQ(hint.hint, ANW_TRANSFORM_ROT_90);
        EXPECT_EQ(hint.width, 48);
        EXPECT_EQ(hint.height, 32);
        EXPECT_EQ(hint.rotated_preserve, f.rotated_preserve);
        EXPECT_EQ(g_rotated_clears, std::vector<EGLint>{1});
        EXPECT_EQ(g_rotated_flag, 0);
        queueFrame(r);
    }

    // The resize check reads a set flag without consuming it, and re-hands
    // the surface for it.
    g_rotated_flag = 1;
    g_rotated_clears.clear();
    gl.set_buffers.clear();
    EXPECT_EQ(eglCheckWinResize(), 1);
    ASSERT_FALSE(g_rotated_clears.empty());
    for (EGLint clear : g_rotated_clears)
        EXPECT_EQ(clear, 0) << "the resize check clears the flag";
    EXPECT_EQ(g_rotated_flag, 1);
    ASSERT_EQ(gl.set_buffers.size(), 1u);
    EXPECT_EQ(gl.set_buffers[0].rotated_preserve, 1);
}

// A fence that cannot become a sync object is closed and logged; the buffer
// is used all the same.
TEST_F(Callbacks, AFenceThatCannotBecomeASyncObjectIsClosed) {
    ANativeWindow *w = window(32, 32, ANW_FORMAT_RGBA_8888, 1);
    EGLSurfaceRecord *r = currentWindow(w);
    ASSERT_EQ(egliSyncBackBuffer(nullptr), 1);
    queueFrame(r);
    vrltest_gpu_set_manual(1);
    releaseWithPendingFence(w);
    vrltest_fail_nth(VRLTEST_OP_SYNCOBJ_CREATE_FROM_FD, 1);
    vrltest_log_clear();
    vrl_syncobj_t *sync = nullptr;
    EXPECT_EQ(egliSyncBackBuffer(&sync), 1);
    EXPECT_EQ(sync, nullptr);
    EXPECT_EQ(r->back_buffer_sync, nullptr);
    EXPECT_EQ(r->back_buffer_held, 1);
    ASSERT_EQ(vrltest_log_contains(2, EGLI_LOG_TAG, "egliSyncBackBuffer", "failed to create vrl sync object for fence fd "),
              1u)
        << logDump();
    vrltest_log_line line{};
    for (size_t i = 0; i < vrltest_log_count(); ++i) {
        ASSERT_EQ(vrltest_log_at(i, &line), 0);
        if (strcmp(line.function, "egliSyncBackBuffer") == 0)
            break;
    }
    int fd = -1;
    ASSERT_EQ(sscanf(line.text, "failed to create vrl sync object for fence fd %d", &fd), 1);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the fence fd was left open";
    vrltest_gpu_drain();
}

TEST_F(Callbacks, BackBufferEdges) {
    RecordingTable gl;
    // Nothing current: no buffer.
    EXPECT_EQ(egliSyncBackBuffer(nullptr), 0);
    ANativeWindow *w = window(32, 32, ANW_FORMAT_RGBA_8888);
    EGLSurfaceRecord *r = currentWindow(w);

    // A dequeue that fails leaves the frame without its buffer; the next
    // call tries again.
    ASSERT_EQ(stubwin_fail(w, STUBWIN_OP_DEQUEUE, 1, -EIO), 0);
    EXPECT_EQ(egliSyncBackBuffer(nullptr), 0);
    EXPECT_EQ(r->back_buffer_held, 0);
    EXPECT_EQ(egliSyncBackBuffer(nullptr), 1);
    EXPECT_EQ(r->back_buffer_held, 1);
    r->back_buffer_held = 0;

    // An active-buffer index from the GL library that names none of the
    // three buffer records is refused.
    gl.table.oglGetActiveBuffer = [](void *, EGLint *index) { *index = 3; };
    const uint64_t before = info(w).dequeues;
    EXPECT_EQ(egliSyncBackBuffer(nullptr), 0);
    EXPECT_EQ(info(w).dequeues, before);
    gl.table.oglGetActiveBuffer = gl.real->oglGetActiveBuffer;

    // A context of a version that has no table.
    const EGLint version = thread_->current_context->client_version;
    thread_->current_context->client_version = 7;
    vrltest_log_clear();
    EXPECT_EQ(egliSyncBackBuffer(nullptr), 0);
    EXPECT_EQ(eglLines(1, "egliSyncBackBuffer", "invalid current API"), 1u);
    thread_->current_context->client_version = version;

    // The null driver asks for no buffer.
    vrltest_panel_set(1, 0x2);
    gl.active_buffer_calls = 0;
    EXPECT_EQ(egliSyncBackBuffer(nullptr), 1);
    EXPECT_EQ(gl.active_buffer_calls, 0);
    EXPECT_EQ(r->back_buffer_held, 0);

    // A pbuffer has nothing to dequeue.
    vrltest_panel_set(1, 0);
    leave();
    EGLSurfaceRecord *buffer = record(pbuffer(configOf(kRGBA8888), 4, 4));
    bind(context(), buffer, buffer);
    gl.active_buffer_calls = 0;
    EXPECT_EQ(egliSyncBackBuffer(nullptr), 1);
    EXPECT_EQ(gl.active_buffer_calls, 0);
}

// Under the null driver no window hint is given at the hand-over either.
TEST_F(Callbacks, TheNullDriverGivesNoWindowHint) {
    RecordingTable gl;
    vrltest_panel_set(1, 0x2);
    currentWindow(window(16, 16, ANW_FORMAT_RGBA_8888));
    EXPECT_EQ(gl.set_buffers.size(), 1u);
    EXPECT_TRUE(gl.window_hints.empty());
}

// The GL library's own draws ask for the buffer through the descriptor:
// one dequeue for the frame, however much it draws.
TEST_F(Callbacks, TheGlLibraryAsksForTheBufferWhenItFirstDraws) {
    ANativeWindow *w = window(32, 32, ANW_FORMAT_RGBA_8888);
    EGLSurfaceRecord *r = currentWindow(w);
    EXPECT_EQ(r->back_buffer_held, 0);
    clear(1, 0, 0, 1);
    clear(0, 1, 0, 1);
    EXPECT_EQ(info(w).dequeues, 1u);
    EXPECT_EQ(r->back_buffer_held, 1);
}

// ---- the cache callbacks and the display they use -------------------------------------------------

int g_cache_calls = 0;
int countedCache(EGLSubDriverBlock *, void *) {
    ++g_cache_calls;
    return 5;
}
int g_foreign_calls = 0;
int foreignCache(EGLSubDriverBlock *, void *) {
    ++g_foreign_calls;
    return 0;
}
int foreignSync(EGLSubDriverBlock *, void *, EGLint, void **, uint64_t *, uint32_t *, int *) {
    ++g_foreign_calls;
    return 0;
}

TEST_F(Callbacks, CacheCallbacks) {
    EXPECT_EQ(egliCacheInvalidate(), 1) << "no draw surface: nothing to do";
    EGLSurfaceRecord *buffer = record(pbuffer(configOf(kRGBA8888), 4, 4));
    bind(context(), buffer, buffer);
    EXPECT_EQ(egliCacheFlush(), 1) << "a pbuffer has no sub-driver surface";
    leave();
    currentWindow(window(16, 16, ANW_FORMAT_RGBA_8888));
    display_->block.CacheInvalidate = countedCache;
    display_->block.CacheFlush = countedCache;
    EXPECT_EQ(egliCacheInvalidate(), 5);
    EXPECT_EQ(egliCacheFlush(), 5);
    EXPECT_EQ(g_cache_calls, 2);
    thread_->active_display = nullptr;
    EXPECT_EQ(egliCacheInvalidate(), 0);
    EXPECT_EQ(egliCacheFlush(), 0);
    EXPECT_EQ(egliSyncBackBuffer(nullptr), 0);
}

// A thread current to a window of one display that last looked up another
// display: the callbacks hand the window's sub-driver surface to its own
// display's sub-driver, never to the other's.
TEST_F(Callbacks, CallbacksUseTheSurfacesOwnDisplay) {
    EGLDisplayRecord *second = secondDisplay();
    ANativeWindow *w = window(16, 16, ANW_FORMAT_RGBA_8888);
    EGLSurface s = eglCreateWindowSurface(second->handle, configOf(kRGBA8888), w, nullptr);
    EGLSurfaceRecord *r = record(s, second);
    ASSERT_NE(r, nullptr) << logDump();
    bind(context(2, second), r, r);
    ASSERT_EQ(eglMapDisplay(dpy_, state_), display_);
    ASSERT_EQ(thread_->active_display, display_);
    display_->block.CacheInvalidate = foreignCache;
    display_->block.CacheFlush = foreignCache;
    display_->block.SyncBackBuffer = foreignSync;
    EXPECT_EQ(egliSyncBackBuffer(nullptr), 1);
    EXPECT_EQ(r->back_buffer_held, 1);
    EXPECT_EQ(egliCacheInvalidate(), 1);
    EXPECT_EQ(egliCacheFlush(), 1);
    EXPECT_EQ(g_foreign_calls, 0);
    EXPECT_GE(stubion_invalidate_count() + stubion_flush_count(), 2u) << "the window's own sub-driver did the work";
}

// ---- small functions -------------------------------------------------------------------------------

TEST_F(Callbacks, SmallFunctions) {
    const struct {
        EGLint value;
        int valid;
    } bools[] = {{0, 1}, {1, 1}, {2, 0}, {-1, 0}, {INT_MIN, 0}, {INT_MAX, 0}};
    for (const auto &b : bools)
        EXPECT_EQ(eglIsValidBool(b.value), b.valid) << b.value;
    EGLSurfaceRecord *draw = record(pbuffer(configOf(kRGBA8888), 4, 4));
    EGLSurfaceRecord *read = record(pbuffer(configOf(kRGBA8888), 4, 4));
    EXPECT_EQ(eglIsCurrentDrawSurface(draw, thread_), 0);
    bind(context(), draw, read);
    EXPECT_EQ(eglIsCurrentDrawSurface(draw, thread_), 1);
    EXPECT_EQ(eglIsCurrentDrawSurface(read, thread_), 0);
    EXPECT_EQ(eglIsCurrentDrawSurface(nullptr, thread_), 0);
    EXPECT_EQ(eglIsCurrentDrawSurface(draw, nullptr), 0);
}

} // namespace
} // namespace eglsurftest
