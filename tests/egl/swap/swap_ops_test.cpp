// The operations around the swap: the swap interval and its debug
// properties, the copy to a native pixmap, swap rectangles and the
// sub-buffer post, damage regions and the render buffer of the frame, with
// their errors and argument logs.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "egl_test_log.h"
#include "platform/android/properties.h"
#include "platform/vrl_test.h"
#include "swap_fixture.h"

namespace eglswaptest {
namespace {

using egltest::eglLogCount;
using egltest::logDump;

class SwapOps : public CurrentWindowTest {
protected:
    // Swaps a frame and gives its buffer back; the interval it was queued
    // with.
    int frameInterval() {
        EXPECT_EQ(frame(surface_), EGL_TRUE) << logDump();
        stubwin_frame f = acquire(window_);
        // A negative fence_fd means the frame came without a fence. A real descriptor is closed
        // here, and the release passes -1 because the consumer has no fence of its own to hand
        // back.
        if (f.fence_fd >= 0)
            close(f.fence_fd);
        EXPECT_EQ(stubwin_release(window_, f.buffer, -1), 0);
        // f is a local copy of the frame, so the interval can still be read once the buffer has
        // gone back to the window.
        return f.swap_interval;
    }
};

// ---- the argument logs and the errors' log lines ----

// With bit 0x4 of the debug mask every entry point but eglCopyBuffers logs
// its arguments under its own name; errors are logged under the entry
// point's name too.
TEST_F(SwapOps, EachEntryPointLogsItsArguments) {
    g_alogDebugMask |= EGLI_DEBUG_ARGS;
    const long d = static_cast<long>(reinterpret_cast<uintptr_t>(dpy_));
    const long w = static_cast<long>(reinterpret_cast<uintptr_t>(surface_));
    auto text = [](const char *format, long a, long b, int c = 0) {
        char line[128];
        snprintf(line, sizeof(line), format, a, b, c);
        return std::string(line);
    };
    EGLint rects[] = {0, 0, 1, 1, 2, 2, 1, 1};
    int pixmap = 0;
    // eglSetDamageRegionKHR refuses a preserved surface, and one whose buffer age was not queried
    // this frame. Both fields are written by hand so that the call below gets past these checks.
    record_->swap_behavior = EGL_BUFFER_DESTROYED;
    record_->buffer_age_queried = 1;
    // Cleared after the setup and before the first call, so that a count of 1 below can only come
    // from the calls of this test.
    vrltest_log_clear();
    (void)eglSetDamageRegionKHR(dpy_, surface_, rects, 2);
    (void)eglSwapInterval(dpy_, 3);
    (void)eglGetRenderBufferANDROID(dpy_, surface_);
    (void)eglPostSubBufferNV(dpy_, surface_, 0, 0, 1, 1);
    clear(1, 0, 0, 1);
    (void)eglSwapBuffers(dpy_, surface_);
    (void)eglCopyBuffers(dpy_, surface_, &pixmap);
    struct Case {
        const char *function;
        std::string text;
    } cases[] = {
        {"koeglDrvAPI_eglSetDamageRegionKHR", text("(dpy: %ld, surface: %ld, number of rectangles: %d", d, w, 2)},
        {"koeglDrvAPI_eglSwapInterval", text("(dpy: %ld, interval: %d)", d, 3)},
        {"koeglDrvAPI_eglGetRenderBufferANDROID", text("(dpy: %ld, draw: %ld)", d, w)},
        {"koeglDrvAPI_eglPostSubBufferNV", text("(dpy: %ld, draw: %ld)", d, w)},
        {"koeglDrvAPI_eglSwapBuffers", text("(dpy: %ld, draw: %ld)", d, w)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eglLogCount(5, c.function, c.text.c_str()), 1u) << c.function << "\n" << logDump();
    // The argument lines are counted at level 5 and the errors at level 2. The copy has no
    // argument line, but its refusal is still logged under its own name.
    EXPECT_EQ(eglLogCount(5, "koeglDrvAPI_eglCopyBuffers", nullptr), 0u);
    EXPECT_EQ(eglLogCount(2, "koeglDrvAPI_eglCopyBuffers", "EGL_BAD_NATIVE_PIXMAP"), 1u);

    vrltest_log_clear();
    EXPECT_EQ(eglSwapBuffers(reinterpret_cast<EGLDisplay>(77), surface_), EGL_FALSE);
    // A scripted swap_result is answered without the GL library, which is how a lost context is
    // had here without losing one. The script is reset right after the call so that later swaps
    // reach the library again.
    spy_.swap_result = OGL_SWAP_RESULT_CONTEXT_LOST;
    EXPECT_EQ(eglSwapBuffers(dpy_, surface_), EGL_FALSE);
    spy_.swap_result.reset();
    EXPECT_EQ(eglLogCount(2, "koeglDrvAPI_eglSwapBuffers", "EGL_BAD_DISPLAY"), 1u) << logDump();
    EXPECT_EQ(eglLogCount(2, "koeglDrvAPI_eglSwapBuffers", "EGL_CONTEXT_LOST"), 1u) << logDump();
}

// ---- the swap interval ----

TEST_F(SwapOps, TheIntervalIsClampedToTheConfigAndTakesEffectAtTheNextBuffer) {
    // The window itself would take intervals up to 4. When 10 comes out as 1, the upper limit
    // therefore was not the window's; at the other end -5 comes out as 0.
    ASSERT_EQ(stubwin_set_swap_interval_range(window_, 0, 4), 0);
    struct Case {
        EGLint asked, passed;
    } cases[] = {{0, 0}, {10, 1}, {-5, 0}, {1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asked);
        // Emptied for each case, because the comparison below expects exactly one recorded
        // interval: the clamped value, not the one asked for.
        spy_.intervals.clear();
        EXPECT_EQ(eglSwapInterval(dpy_, c.asked), EGL_TRUE) << logDump();
        EXPECT_EQ(spy_.intervals, std::vector<EGLint>{c.passed});
        // The slot has seen the value already; this swaps a frame to see that the same value
        // arrives with the queued buffer.
        EXPECT_EQ(frameInterval(), c.passed);
    }
}

// "debug.egl.swapinterval" stands in for every interval asked for, unless
// the login is a system one.
TEST_F(SwapOps, TheDebugPropertyOverridesTheInterval) {
    ASSERT_EQ(property_set("debug.egl.swapinterval", "0"), 0);
    EXPECT_EQ(eglSwapInterval(dpy_, 1), EGL_TRUE);
    EXPECT_EQ(spy_.intervals, std::vector<EGLint>{1}) << "EGL passes what it was asked";
    // The spy saw 1 but the frame is queued with 0, so the property takes effect below the
    // recorded slot, not in EGL's own clamping.
    EXPECT_EQ(frameInterval(), 0);
    ASSERT_EQ(stublogin_set("system_server"), 0);
    // The property still says 0 here. The interval is set again under the system login, and this
    // time the 1 that was asked for reaches the frame.
    EXPECT_EQ(eglSwapInterval(dpy_, 1), EGL_TRUE);
    EXPECT_EQ(frameInterval(), 1);
    stublogin_reset();
    ASSERT_EQ(property_set("debug.egl.swapinterval", "-1"), 0);
}

// "debug.egl.swapintervaldelay" holds every queued frame back that many
// milliseconds.
TEST_F(SwapOps, TheDebugDelayHoldsTheFrameBack) {
    // With a fake clock starting at 1000 the delay can be read off exactly: one frame with a delay
    // of 7 leaves it at 1007. The second frame, with the property at 0, leaves it there, so a
    // change of the property between two frames is noticed.
    vrltest_clock_set_fake(1, 1000);
    ASSERT_EQ(property_set("debug.egl.swapintervaldelay", "7"), 0);
    (void)frameInterval();
    EXPECT_EQ(os_timestamp(), 1007u);
    ASSERT_EQ(property_set("debug.egl.swapintervaldelay", "0"), 0);
    (void)frameInterval();
    EXPECT_EQ(os_timestamp(), 1007u);
}

TEST_F(SwapOps, TheErrorsOfTheSwapInterval) {
    EXPECT_EQ(eglSwapInterval(reinterpret_cast<EGLDisplay>(77), 1), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_DISPLAY);
    // This display handle comes from eglGetDisplay but eglInitialize was not called for it, which
    // gives a different error from the handle 77 above, which names no display.
    EXPECT_EQ(eglSwapInterval(eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(5)), 1), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);

    // A refusal of the sub-driver is its result, with no error.
    spy_.interval_result = 0;
    EXPECT_EQ(eglSwapInterval(dpy_, 1), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    spy_.interval_result.reset();

    // The pbuffer is put into the thread record directly, without a make-current, so only the draw
    // surface changes and the context stays bound. The window's record is kept in draw and put
    // back before the next step.
    EGLSurfaceRecord *draw = thread_->draw_surface;
    EGLSurfaceRecord *buffer = record(pbuffer(configOf(kRGBA8888), 8, 8));
    thread_->draw_surface = buffer;
    EXPECT_EQ(eglSwapInterval(dpy_, 1), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
    thread_->draw_surface = draw;
    // Only the call that the sub-driver refused was recorded. The unknown display, the
    // uninitialized one and the pbuffer were turned down before the slot was reached.
    EXPECT_TRUE(spy_.intervals.size() == 1u);

    thread_->current_context = nullptr;
    EXPECT_EQ(eglSwapInterval(dpy_, 1), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_CONTEXT);
    thread_->current_context = context_;
    EXPECT_EQ(context_->lock->ref.count.load(), 0) << "every lookup was given back";
}

// ---- the copy to a native pixmap ----

TEST_F(SwapOps, CopyBuffersOnTheAndroidSubDriverHasNoPixmaps) {
    int pixmap = 0;
    EXPECT_EQ(eglCopyBuffers(dpy_, surface_, &pixmap), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_NATIVE_PIXMAP);
    // With nothing scripted EGL's default slots answer, and the refusal comes before the copy slot
    // is called.
    EXPECT_TRUE(spy_.copies.empty());
}

TEST_F(SwapOps, CopyBuffersTakesTheSlotOfTheSurfaceKind) {
    EGLSurface buffer = pbuffer(configOf(kRGBA8888), 16, 8);
    EGLSurfaceRecord *pixels = record(buffer);
    int pixmap = 0;
    // The slots are asked in turn: whether the pixmap is one, whether it matches the config, and
    // then the copy. Answering 1 and then 0 stops the call at the second question, with
    // EGL_BAD_MATCH.
    spy_.match_pixmap = 1;
    spy_.pixmap_config_match = 0;
    EXPECT_EQ(eglCopyBuffers(dpy_, surface_, &pixmap), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_MATCH);

    spy_.pixmap_config_match = 1;
    spy_.copy_result = 1;
    EXPECT_EQ(eglCopyBuffers(dpy_, surface_, &pixmap), EGL_TRUE);
    ASSERT_EQ(spy_.copies.size(), 1u);
    EXPECT_FALSE(spy_.copies[0].from_pbuffer);
    EXPECT_EQ(spy_.copies[0].source, record_->subdriver_surface);
    // Two calls were made so far and only one finish was counted, so the call refused for its
    // config did not wait for the GL work.
    EXPECT_EQ(spy_.finishes, 1u) << "the work so far lands first";

    // A pbuffer that is only the read surface.
    thread_->read_surface = pixels;
    EXPECT_EQ(eglCopyBuffers(dpy_, buffer, &pixmap), EGL_TRUE);
    ASSERT_EQ(spy_.copies.size(), 2u);
    EXPECT_TRUE(spy_.copies[1].from_pbuffer);
    // A pbuffer has no sub-driver surface to copy from here; its slot gets the host address of the
    // first colour buffer, along with the record's size and stride.
    EXPECT_EQ(spy_.copies[1].source, pixels->color_buffers[0].hostptr);
    EXPECT_EQ(spy_.copies[1].width, 16);
    EXPECT_EQ(spy_.copies[1].height, 8);
    EXPECT_EQ(spy_.copies[1].stride, pixels->stride);
    EXPECT_EQ(spy_.copies[1].pixmap, &pixmap);

    // The slot's failure is its error word.
    spy_.copy_result = 0;
    spy_.scripted_error = EGL_BAD_NATIVE_PIXMAP;
    EXPECT_EQ(eglCopyBuffers(dpy_, buffer, &pixmap), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_NATIVE_PIXMAP);
    // With the window back as read surface the pbuffer is current in neither role, which the next
    // call relies on.
    thread_->read_surface = record_;

    // Neither current draw nor read surface, or no surface at all.
    EXPECT_EQ(eglCopyBuffers(dpy_, buffer, &pixmap), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
    EXPECT_EQ(eglCopyBuffers(dpy_, reinterpret_cast<EGLSurface>(99), &pixmap), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
    EXPECT_EQ(pixels->lock->ref.count.load(), 0);
    EXPECT_EQ(record_->lock->ref.count.load(), 0);
}

// ---- the error of a failed sub-driver slot ----

// The sub-driver's error word is shared by every thread of the display, so
// a failing slot may find it reset to EGL_SUCCESS (or never set, 0): the
// failure is then recorded as EGL_BAD_ALLOC, never as a success, and each
// call returns what it returns for any failure of the slot.
TEST_F(SwapOps, ASubDriverFailureWithoutAnErrorWordIsBadAlloc) {
    int pixmap = 0;
    const struct Case {
        const char *name;
        std::function<void()> script;
        std::function<EGLBoolean()> call;
        EGLBoolean result;
        bool queues; // the call queues a frame for the consumer
    } cases[] = {
        {"eglCopyBuffers",
         [&] {
             // The first two slots must succeed, or the call would end before the copy slot, whose
             // failure is the one under test.
             spy_.match_pixmap = 1;
             spy_.pixmap_config_match = 1;
             spy_.copy_result = 0;
         },
         [&] { return eglCopyBuffers(dpy_, surface_, &pixmap); }, EGL_FALSE, false},
        {"eglSetSwapRectangleANDROID", [&] { spy_.rectangle_result = 0; },
         [&] { return eglSetSwapRectangleANDROID(dpy_, surface_, 0, 0, 8, 8); }, EGL_FALSE, false},
        {"eglSurfaceAttrib between frames", [&] { spy_.surface_attrib_result = 0; },
         [&] {
             // Set again on each run, so that asking for EGL_BUFFER_PRESERVED is a real change of
             // behaviour that has to go through the sub-driver's SurfaceAttrib slot.
             record_->swap_behavior = EGL_BUFFER_DESTROYED;
             return eglSurfaceAttrib(dpy_, surface_, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED);
         },
         EGL_FALSE, false},
        {"the swap behaviour the swap applies", [&] { spy_.surface_attrib_result = 0; },
         [&] {
             record_->swap_behavior = EGL_BUFFER_DESTROYED;
             // A pending behaviour that differs from the current one makes the swap apply it. The
             // slot fails, yet the frame is still queued and the swap returns EGL_TRUE; only the
             // error word tells of the failure.
             record_->pending_swap_behavior = EGL_BUFFER_PRESERVED;
             return frame(surface_);
         },
         EGL_TRUE, true},
        {"the sub-driver's swap", [&] { spy_.subdriver_swap_result = 0; }, [&] { return frame(surface_); },
         EGL_TRUE, false},
    };
    // Takes back what any of the cases may have scripted. It runs before each script, so that one
    // case's failing slot does not decide the outcome of the next.
    const auto unscript = [&] {
        spy_.match_pixmap.reset();
        spy_.pixmap_config_match.reset();
        spy_.copy_result.reset();
        spy_.rectangle_result.reset();
        spy_.surface_attrib_result.reset();
        spy_.subdriver_swap_result.reset();
    };
    for (const Case &c : cases) {
        // EGL_SUCCESS is 0x3000, not 0, so the reset word and the word never set are two different
        // values and both need a run.
        for (EGLint word : {EGL_SUCCESS, 0}) {
            SCOPED_TRACE(testing::Message() << c.name << ", error word " << word);
            unscript();
            spy_.scripted_error = word;
            c.script();
            EXPECT_EQ(c.call(), c.result) << logDump();
            // eglGetError also resets the thread's error to EGL_SUCCESS, so an error found here
            // belongs to this run and not to the one before.
            EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC) << logDump();
            // Acquiring only where a frame was queued matters: after a failed sub-driver swap
            // there is none, and acquire would time out and fail the test.
            if (c.queues) {
                stubwin_frame f = acquire(window_);
                if (f.fence_fd >= 0)
                    close(f.fence_fd);
                EXPECT_EQ(stubwin_release(window_, f.buffer, -1), 0);
            }
        }
    }
    // The failed sub-driver swaps kept the frame's buffer: the next swap
    // queues it.
    unscript();
    EXPECT_EQ(frame(surface_), EGL_TRUE) << logDump();
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    stubwin_frame f = acquire(window_);
    if (f.fence_fd >= 0)
        close(f.fence_fd);
    EXPECT_EQ(stubwin_release(window_, f.buffer, -1), 0);
}

// ---- swap rectangles and the sub-buffer post ----

TEST_F(SwapOps, ASwapRectangleGoesToTheSubDriver) {
    g_alogDebugMask |= EGLI_DEBUG_ARGS;
    // The Android sub-driver has none: EGL's default refuses with its error.
    EXPECT_EQ(eglSetSwapRectangleANDROID(dpy_, surface_, 1, 2, 3, 4), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_MATCH);
    EXPECT_EQ(eglLogCount(5, "koeglDrvAPI_eglSetSwapRectangleANDROID",
                          "(dpy: 1, draw: 1, left: 1, top: 2, width:3, height:4)"),
              1u)
        << logDump();
    spy_.rectangle_result = 1;
    EXPECT_EQ(eglSetSwapRectangleANDROID(dpy_, surface_, 1, 2, 3, 4), EGL_TRUE);
    // The call that the default refused was recorded as well, so the accepted one is the second
    // entry, at index 1.
    ASSERT_EQ(spy_.rectangles.size(), 2u);
    EXPECT_EQ(spy_.rectangles[1].left, 1);
    EXPECT_EQ(spy_.rectangles[1].top, 2);
    EXPECT_EQ(spy_.rectangles[1].width, 3);
    EXPECT_EQ(spy_.rectangles[1].height, 4);
    EXPECT_EQ(spy_.rectangles[1].one, 1);

    EXPECT_EQ(eglSetSwapRectangleANDROID(reinterpret_cast<EGLDisplay>(77), surface_, 0, 0, 1, 1), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_DISPLAY);
    EXPECT_EQ(eglSetSwapRectangleANDROID(dpy_, reinterpret_cast<EGLSurface>(99), 0, 0, 1, 1), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
    EGLSurface other = pbuffer(configOf(kRGBA8888), 8, 8);
    EXPECT_EQ(eglSetSwapRectangleANDROID(dpy_, other, 0, 0, 1, 1), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
    // Still two entries: the unknown display, the unknown surface and the pbuffer were refused
    // before the slot was called.
    EXPECT_EQ(spy_.rectangles.size(), 2u);
    EXPECT_EQ(record(other)->lock->ref.count.load(), 0);
}

TEST_F(SwapOps, ASubBufferPostCountsRowsFromTheBottomAndSwaps) {
    spy_.rectangle_result = 1;
    // EGL's y counts up from the bottom edge and the slot's top counts down from the upper one, so
    // top is 32 - (y + height). For y 10 and height 20 that is 32 - 30 = 2, and the lowest row, y
    // 0 and height 1, gives 31.
    struct Case {
        EGLint y, height, top;
    } cases[] = {{0, 32, 0}, {10, 20, 2}, {0, 1, 31}, {31, 1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "y " << c.y << " height " << c.height);
        clear(1, 1, 1, 1);
        const size_t swaps = spy_.swaps.size();
        EXPECT_EQ(eglPostSubBufferNV(dpy_, surface_, 3, c.y, 5, c.height), EGL_TRUE) << logDump();
        // An assertion, because back() on an empty vector is undefined.
        ASSERT_FALSE(spy_.rectangles.empty());
        EXPECT_EQ(spy_.rectangles.back().left, 3);
        EXPECT_EQ(spy_.rectangles.back().top, c.top);
        EXPECT_EQ(spy_.rectangles.back().width, 5);
        EXPECT_EQ(spy_.rectangles.back().height, c.height);
        EXPECT_EQ(spy_.swaps.size(), swaps + 1) << "the frame was swapped";
        stubwin_frame f = acquire(window_);
        if (f.fence_fd >= 0)
            close(f.fence_fd);
        stubwin_release(window_, f.buffer, -1);
    }
    // A rectangle beyond the surface goes on as the slot's to refuse.
    clear(1, 1, 1, 1);
    EXPECT_EQ(eglPostSubBufferNV(dpy_, surface_, 0, INT_MAX, 1, INT_MAX), EGL_TRUE);
    // INT_MAX + INT_MAX does not fit in an int, so the expected value is worked out in uint32_t,
    // where it wraps: 2 * 2147483647 is 4294967294, and 32 minus that is 34.
    EXPECT_EQ(spy_.rectangles.back().top, static_cast<EGLint>(32u - 2u * static_cast<uint32_t>(INT_MAX)));
}

TEST_F(SwapOps, TheErrorsOfTheSubBufferPost) {
    const int16_t refs = record_->lock->ref.count.load();
    // The Android sub-driver refuses every rectangle: no swap, and no error.
    EXPECT_EQ(eglPostSubBufferNV(dpy_, surface_, 0, 0, 8, 8), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    // The refused rectangle was recorded, but no swap followed it: the post swaps only after the
    // slot has accepted the rectangle.
    EXPECT_EQ(spy_.rectangles.size(), 1u);
    EXPECT_TRUE(spy_.swaps.empty());

    spy_.rectangle_result = 1;
    struct Case {
        EGLint x, y, width, height;
    } negative[] = {{-1, 0, 1, 1}, {0, -1, 1, 1}, {0, 0, -1, 1}, {0, 0, 1, -1}};
    for (const Case &c : negative) {
        EXPECT_EQ(eglPostSubBufferNV(dpy_, surface_, c.x, c.y, c.width, c.height), EGL_FALSE);
        EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    }
    EGLSurface other = pbuffer(configOf(kRGBA8888), 8, 8);
    EXPECT_EQ(eglPostSubBufferNV(dpy_, other, 0, 0, 1, 1), EGL_FALSE);
    // The same kind of surface gets EGL_BAD_SURFACE from eglSetSwapRectangleANDROID; the post has
    // its own error for a surface that is not the current one.
    EXPECT_EQ(eglGetError(), EGL_BAD_CURRENT_SURFACE);
    EXPECT_EQ(eglPostSubBufferNV(reinterpret_cast<EGLDisplay>(77), surface_, 0, 0, 1, 1), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_DISPLAY);
    // A lookup in flight holds the marked record, as it would while the
    // surface goes.
    eglAddRef(&record_->lock->ref);
    record_->lock->ref.destroy_pending.store(1);
    EXPECT_EQ(eglPostSubBufferNV(dpy_, surface_, 0, 0, 1, 1), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
    // The mark comes off before the reference is given back, so that the count does not drop while
    // the record is marked for destruction. The tests' surface is still needed afterwards.
    record_->lock->ref.destroy_pending.store(0);
    (void)eglReleaseRef(&record_->lock->ref);
    EXPECT_EQ(spy_.rectangles.size(), 1u);
    EXPECT_TRUE(spy_.swaps.empty());
    EXPECT_EQ(record_->lock->ref.count.load(), refs);
}

// ---- damage regions ----

TEST_F(SwapOps, OneDamageRegionPerFrameAfterABufferAgeQuery) {
    record_->swap_behavior = EGL_BUFFER_DESTROYED;
    EGLint rects[] = {0, 0, 8, 8, 16, 4, 4, 4};
    EXPECT_EQ(eglSetDamageRegionKHR(dpy_, surface_, rects, 2), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS) << "no buffer-age query yet";
    // Stands for the buffer-age query of this frame, which the call checks through this field.
    record_->buffer_age_queried = 1;
    EXPECT_EQ(eglSetDamageRegionKHR(dpy_, surface_, rects, 2), EGL_TRUE) << logDump();
    ASSERT_EQ(spy_.damage.size(), 1u);
    EXPECT_EQ(spy_.damage[0].client_surface, record_->client_surface);
    EXPECT_EQ(spy_.damage[0].rectangles, std::vector<EGLint>(rects, rects + 8));
    EXPECT_EQ(spy_.damage[0].count, 2);
    EXPECT_EQ(eglSetDamageRegionKHR(dpy_, surface_, rects, 2), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS) << "one region a frame";

    // The swap starts a new frame: a new query, a new region.
    ASSERT_EQ(frame(surface_), EGL_TRUE);
    stubwin_frame f = acquire(window_);
    if (f.fence_fd >= 0)
        close(f.fence_fd);
    stubwin_release(window_, f.buffer, -1);
    // The swap clears both fields, which is why the query has to be set again before the second
    // region is accepted.
    EXPECT_EQ(record_->buffer_age_queried, 0);
    EXPECT_EQ(record_->damage_region_set, 0);
    record_->buffer_age_queried = 1;
    // A null pointer is accepted only because the count is 0; with a count of 1 it is
    // EGL_BAD_PARAMETER.
    EXPECT_EQ(eglSetDamageRegionKHR(dpy_, surface_, nullptr, 0), EGL_TRUE) << "no rectangles at all";
    EXPECT_EQ(spy_.damage.size(), 2u);
}

// The damage-region slot is not traced, but the driver function asks for the
// current context through the exported entry point: with the trace table
// active that call's lines are the only ones, nested in the untraced call.
TEST_F(SwapOps, TheDamageRegionWritesOnlyTheTraceLinesOfItsNestedCall) {
    record_->buffer_age_queried = 1;
    EGLint rects[] = {0, 0, 8, 8};
    vrltest_trace_enable(1);
    vrltest_trace_set_flags(0x30);
    koeglToolsJumpTableSelectTarget(EGL_JT_TARGET_TRACE);
    vrltest_trace_clear();
    const EGLBoolean result = eglSetDamageRegionKHR(dpy_, surface_, rects, 1);
    // The lines are copied out before the jump table goes back to the driver and before anything
    // is checked, so that only the one call lies between the clear and the copy.
    const std::vector<std::string> lines = egltest::traceLines();
    koeglToolsJumpTableSelectTarget(EGL_JT_TARGET_DRIVER);
    vrltest_trace_enable(0);
    EXPECT_EQ(result, EGL_TRUE) << logDump();
    EXPECT_EQ(spy_.damage.size(), 1u);
    EXPECT_EQ(lines, (std::vector<std::string>{"Enter: eglGetCurrentContext", "Exit: eglGetCurrentContext"}));
}

TEST_F(SwapOps, TheErrorsOfTheDamageRegion) {
    EGLSurface other = makeWindow(16, 16);
    EGLSurface buffer = pbuffer(configOf(kRGBA8888), 8, 8);
    EGLint rects[] = {0, 0, 4, 4};
    // Both windows are put in a state that would allow a region, so that a case fails for the one
    // reason it names and not for a missing query or a preserved buffer.
    for (EGLSurfaceRecord *r : {record_, record(other)}) {
        r->swap_behavior = EGL_BUFFER_DESTROYED;
        r->buffer_age_queried = 1;
    }
    struct Case {
        const char *name;
        std::function<void()> arrange, undo;
        EGLDisplay dpy;
        EGLSurface surface;
        EGLint *rects;
        EGLint count;
        EGLint error;
    } cases[] = {
        {"an unknown display", [] {}, [] {}, reinterpret_cast<EGLDisplay>(77), surface_, rects, 1, EGL_BAD_DISPLAY},
        {"a negative count", [] {}, [] {}, dpy_, surface_, rects, -1, EGL_BAD_PARAMETER},
        {"rectangles missing", [] {}, [] {}, dpy_, surface_, nullptr, 1, EGL_BAD_PARAMETER},
        {"an unknown surface", [] {}, [] {}, dpy_, reinterpret_cast<EGLSurface>(99), rects, 1, EGL_BAD_SURFACE},
        {"a pbuffer", [] {}, [] {}, dpy_, buffer, rects, 1, EGL_BAD_MATCH},
        {"a window that is not current", [] {}, [] {}, dpy_, other, rects, 1, EGL_BAD_MATCH},
        {"a preserved window", [&] { record_->swap_behavior = EGL_BUFFER_PRESERVED; },
         [&] { record_->swap_behavior = EGL_BUFFER_DESTROYED; }, dpy_, surface_, rects, 1, EGL_BAD_MATCH},
        {"set already, before the other checks",
         [&] {
             // This window is not current, which by itself gives EGL_BAD_MATCH in the case further
             // up. Getting EGL_BAD_ACCESS instead shows that the flag is looked at first.
             record(other)->damage_region_set = 1;
         },
         [&] { record(other)->damage_region_set = 0; }, dpy_, other, rects, 1, EGL_BAD_ACCESS},
        {"no current context", [&] { thread_->current_context = nullptr; },
         [&] { thread_->current_context = context_; }, dpy_, surface_, rects, 1, EGL_BAD_CONTEXT},
        // The surface's errors come before the missing context.
        {"no current context, an unknown surface", [&] { thread_->current_context = nullptr; },
         [&] { thread_->current_context = context_; }, dpy_, reinterpret_cast<EGLSurface>(99), rects, 1,
         EGL_BAD_SURFACE},
        {"no current context, a pbuffer", [&] { thread_->current_context = nullptr; },
         [&] { thread_->current_context = context_; }, dpy_, buffer, rects, 1, EGL_BAD_MATCH},
        {"the GL library refuses", [&] { spy_.damage_result = 0; }, [&] { spy_.damage_result.reset(); }, dpy_,
         surface_, rects, 1, EGL_BAD_PARAMETER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(eglSetDamageRegionKHR(c.dpy, c.surface, c.rects, c.count), EGL_FALSE);
        EXPECT_EQ(eglGetError(), c.error) << logDump();
        c.undo();
        // A refused call leaves the flag at 0, even when it was the GL library that refused, so
        // the frame can still be given its one region.
        EXPECT_EQ(record_->damage_region_set, 0);
        EXPECT_EQ(record_->lock->ref.count.load(), 0);
        EXPECT_EQ(context_->lock->ref.count.load(), 0);
    }
    EXPECT_EQ(spy_.damage.size(), 1u) << "only the refused region reached the GL library";
}

// ---- the render buffer of the frame ----

TEST_F(SwapOps, TheRenderBufferIsTheFramesNativeBuffer) {
    EGLClientBuffer buffer = eglGetRenderBufferANDROID(dpy_, surface_);
    ASSERT_NE(buffer, nullptr) << logDump();
    // Asking for the render buffer early dequeues what the frame would have drawn into anyway, and
    // the record then holds it until the swap.
    EXPECT_EQ(record_->back_buffer_held, 1) << "the frame's buffer was dequeued for it";
    EXPECT_EQ(eglGetRenderBufferANDROID(dpy_, surface_), buffer) << "once per frame";
    ASSERT_EQ(frame(surface_), EGL_TRUE);
    stubwin_frame f = acquire(window_);
    // The consumer receives the very buffer that was handed out before rendering, so the frame did
    // not move to another one.
    EXPECT_EQ(static_cast<EGLClientBuffer>(f.buffer), buffer);
    if (f.fence_fd >= 0)
        close(f.fence_fd);
    stubwin_release(window_, f.buffer, -1);
    EXPECT_NE(eglGetRenderBufferANDROID(dpy_, surface_), nullptr);
}

TEST_F(SwapOps, TheErrorsOfTheRenderBuffer) {
    EXPECT_EQ(eglGetRenderBufferANDROID(reinterpret_cast<EGLDisplay>(77), surface_), nullptr);
    EXPECT_EQ(eglGetError(), EGL_BAD_DISPLAY);
    EXPECT_EQ(eglGetRenderBufferANDROID(dpy_, reinterpret_cast<EGLSurface>(99)), nullptr);
    EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
    EGLSurface other = makeWindow(16, 16);
    // This window is a valid surface of the display but not the current one, and it gets the same
    // error as an unknown handle.
    EXPECT_EQ(eglGetRenderBufferANDROID(dpy_, other), nullptr);
    EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
    EXPECT_EQ(record(other)->lock->ref.count.load(), 0);
    EXPECT_EQ(record_->back_buffer_held, 0) << "nothing was dequeued";
}

} // namespace
} // namespace eglswaptest
