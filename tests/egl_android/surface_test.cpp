// Window surfaces: creation with its format fix-up and its failures,
// destruction, and what EGL asks of a surface (attributes, pixel offsets,
// resolve flag, transform hints, rotated preserve, swap interval, surface
// attributes, make-current and CPU-cache maintenance).
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "egl_android/subdriver_fixture.h"
#include "platform/android/properties.h"
#include "platform/os.h"
#include "platform/vrl_test.h"

namespace eglsubtest {
namespace {

class EglsubSurfaces : public SubDriverTest {};

// "debug.egl.changepixelformat", read by Initialize: an RGBX_8888 window of a
// config without alpha renders into RGB_888 buffers while it is a non-zero
// number (the default).
TEST_F(EglsubSurfaces, PixelFormatChangeFollowsTheProperty) {
    struct Case {
        const char *value; // null: unset
        int window_format;
        int alpha;
        bool switched;
    } cases[] = {
        {nullptr, ANW_FORMAT_RGBX_8888, 0, true},  {"1", ANW_FORMAT_RGBX_8888, 0, true},
        {"2", ANW_FORMAT_RGBX_8888, 0, true},      {"0", ANW_FORMAT_RGBX_8888, 0, false},
        {"off", ANW_FORMAT_RGBX_8888, 0, false},   {"1", ANW_FORMAT_RGBX_8888, 8, false},
        {"1", ANW_FORMAT_RGBA_8888, 0, false},     {"1", ANW_FORMAT_SRGB_X_8888, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.value ? c.value : "(unset)") << " format " << c.window_format
                                        << " alpha " << c.alpha);
        ASSERT_EQ(property_set("debug.egl.changepixelformat", c.value ? c.value : ""), 0);
        ASSERT_EQ(block()->Initialize(block(), nullptr, 0, 0), 1);
        vrltest_log_clear();
        ANativeWindow *w = makeWindow(32, 32, c.window_format);
        void *s = makeSurface(w, makeConfig(8, 8, 8, c.alpha, 24 + c.alpha));
        EXPECT_EQ(info(w).buffers_format, c.switched ? ANW_FORMAT_RGB_888 : 0);
        EXPECT_EQ(logLines("Change Android native window buffers format from RGBX_8888 to RGB_888"),
                  c.switched ? 1u : 0u);
        EXPECT_EQ(block()->GetResolveFlag(block(), s), c.switched ? 1 : 0);
        destroySurface(s);
    }
}

TEST_F(EglsubSurfaces, SrgbColorspaceNeedsAnSrgbWindow) {
    const EGLint srgb[] = {EGL_GL_COLORSPACE, EGL_GL_COLORSPACE_SRGB, EGL_NONE};
    const EGLint linear[] = {EGL_GL_COLORSPACE, EGL_GL_COLORSPACE_LINEAR, EGL_NONE};
    struct Case {
        int format;
        const EGLint *attribs;
        bool made;
    } cases[] = {
        {ANW_FORMAT_SRGB_A_8888, srgb, true}, {ANW_FORMAT_SRGB_X_8888, srgb, true},
        {ANW_FORMAT_RGBA_8888, srgb, false},  {ANW_FORMAT_RGBX_8888, srgb, false},
        {ANW_FORMAT_RGBA_8888, linear, true}, {ANW_FORMAT_RGBA_8888, nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        ANativeWindow *w = makeWindow(16, 16, c.format);
        void *s = reinterpret_cast<void *>(0x1);
        EXPECT_EQ(block()->CreateWindowSurface(block(), &kRGBA8888, w, c.attribs, &s), c.made ? 1 : 0);
        if (c.made) {
            EXPECT_NE(s, nullptr);
            destroySurface(s);
        } else {
            EXPECT_EQ(error(), EGL_BAD_MATCH);
            EXPECT_EQ(s, nullptr);
            EXPECT_EQ(info(w).refs, 1);
            EXPECT_EQ(info(w).buffers_format, 0);
        }
    }
}

// Each failure of creation gives its error and line, keeps no reference on
// the window, undoes the format switch and leaks nothing.
TEST_F(EglsubSurfaces, CreationFailures) {
    struct Case {
        const char *what;
        std::function<void(ANativeWindow *)> arm;
        EGLint error;
        const char *line;
    } cases[] = {
        {"record", [](ANativeWindow *) { vrltest_fail_nth(VRLTEST_OP_OS_CALLOC, 1); }, EGL_BAD_ALLOC,
         "Failed to allocate native window surface."},
        {"updater", [](ANativeWindow *) { vrltest_fail_nth(VRLTEST_OP_OS_CALLOC, 2); }, EGL_BAD_ALLOC,
         "No updater state."},
        {"format query",
         [](ANativeWindow *w) { stubwin_fail(w, STUBWIN_OP_QUERY(ANW_QUERY_FORMAT), 1, -EIO); }, EGL_BAD_MATCH,
         "Could not get native window format."},
        {"gralloc", [](ANativeWindow *) { stubgralloc_fail(STUBGRALLOC_OP_GET_MODULE, 1, -ENOENT); },
         EGL_BAD_ALLOC, "hw_get_module failed"},
        {"geometry", [](ANativeWindow *w) { stubwin_fail(w, STUBWIN_OP_QUERY(ANW_QUERY_HEIGHT), 1, -EIO); },
         EGL_BAD_MATCH, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vrltest_log_clear();
        ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBX_8888);
        const EGLConfigDescriptor config = makeConfig(8, 8, 8, 0);
        const int64_t heap = vrltest_os_heap_live();
        c.arm(w);
        void *s = reinterpret_cast<void *>(0x1);
        EXPECT_EQ(block()->CreateWindowSurface(block(), &config, w, nullptr, &s), 0);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(error(), c.error);
        if (c.line) {
            EXPECT_EQ(logLinesAt(2, "CreateWindowSurface", c.line), 1u);
        }
        const stubwin_info i = info(w);
        EXPECT_EQ(i.refs, 1);
        EXPECT_NE(i.buffers_format, ANW_FORMAT_RGB_888);
        EXPECT_EQ(vrltest_os_heap_live(), heap);
        vrltest_reset();
    }
}

TEST_F(EglsubSurfaces, CreationRefusesWhatIsNoWindow) {
    int not_a_window = 0;
    void *s = nullptr;
    EXPECT_EQ(block()->CreateWindowSurface(block(), &kRGBA8888, &not_a_window, nullptr, &s), 0);
    EXPECT_EQ(error(), EGL_BAD_NATIVE_WINDOW);
    EXPECT_EQ(block()->CreateWindowSurface(block(), &kRGBA8888, nullptr, nullptr, &s), 0);
    EXPECT_EQ(error(), EGL_BAD_NATIVE_WINDOW);
    ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888);
    EXPECT_EQ(block()->CreateWindowSurface(block(), &kRGBA8888, w, nullptr, nullptr), 0);
    EXPECT_EQ(error(), EGL_BAD_PARAMETER);
    EXPECT_EQ(block()->CreateWindowSurface(block(), nullptr, w, nullptr, &s), 0);
    EXPECT_EQ(error(), EGL_BAD_PARAMETER);
}

TEST_F(EglsubSurfaces, DestroyReleasesTheWindowOnce) {
    ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888);
    void *s = nullptr;
    ASSERT_EQ(block()->CreateWindowSurface(block(), &kRGBA8888, w, nullptr, &s), 1);
    EXPECT_EQ(info(w).refs, 2);
    EXPECT_EQ(block()->ValidSurface(block(), s), 1);
    EXPECT_EQ(block()->GetNumColorBuffers(block(), s), 2);

    eglSubDriverSetError(block(), EGL_BAD_ALLOC);
    EXPECT_EQ(block()->DestroySurface(block(), s), 1);
    EXPECT_EQ(error(), EGL_SUCCESS);
    EXPECT_EQ(info(w).refs, 1);
    EXPECT_EQ(block()->ValidSurface(block(), s), 0);
    EXPECT_EQ(block()->GetNumColorBuffers(block(), s), 0);
    // A second destruction and a null handle are refused.
    EXPECT_EQ(block()->DestroySurface(block(), s), 0);
    EXPECT_EQ(error(), EGL_BAD_SURFACE);
    EXPECT_EQ(block()->DestroySurface(block(), nullptr), 0);
    EXPECT_EQ(error(), EGL_BAD_SURFACE);
}

TEST_F(EglsubSurfaces, ValidSurfaceLogsItsVerdictUnderDebug) {
    ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888);
    void *s = makeSurface(w, kRGBA8888);
    enableDebug(true);
    int other = 0;
    EXPECT_EQ(block()->ValidSurface(block(), s), 1);
    EXPECT_EQ(block()->ValidSurface(block(), &other), 0);
    EXPECT_EQ(block()->ValidSurface(block(), w), 0); // a window is not a surface
    EXPECT_EQ(block()->ValidNativeWindow(block(), w), 1);
    char line[128];
    snprintf(line, sizeof(line), "Surface: %p, Valid: TRUE", s);
    EXPECT_EQ(logLinesAt(5, "ValidSurface", line), 1u);
    snprintf(line, sizeof(line), "Surface: %p, Valid: FALSE", static_cast<void *>(&other));
    EXPECT_EQ(logLinesAt(5, "ValidSurface", line), 1u);
    snprintf(line, sizeof(line), "Window: %p, Valid: TRUE", static_cast<void *>(w));
    EXPECT_EQ(logLinesAt(5, "ValidNativeWindow", line), 1u);
    enableDebug(false);
}

// Width, height, bits per pixel, stride in bytes from the allocator's stride,
// the reserved word and the buffer age, by window format.
TEST_F(EglsubSurfaces, SurfaceAttributesByFormat) {
    struct Case {
        int format, bits;
    } cases[] = {
        {ANW_FORMAT_RGBA_8888, 32}, {ANW_FORMAT_RGBX_8888, 32}, {ANW_FORMAT_RGB_888, 24},
        {ANW_FORMAT_RGB_565, 16},   {ANW_FORMAT_SRGB_A_8888, 32}, {ANW_FORMAT_SRGB_X_8888, 32},
    };
    ASSERT_EQ(stubgralloc_set_stride_alignment(64), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        ANativeWindow *w = makeWindow(70, 40, c.format);
        void *s = makeSurface(w, makeConfig(8, 8, 8, 8));
        EGLSubDriverSurfaceAttributes a;
        memset(&a, 0x7f, sizeof(a));
        eglSubDriverSetError(block(), EGL_BAD_ALLOC);
        ASSERT_EQ(block()->GetSurfaceAttributes(block(), s, &a), 1);
        EXPECT_EQ(error(), EGL_SUCCESS);
        EXPECT_EQ(a.width, 70);
        EXPECT_EQ(a.height, 40);
        EXPECT_EQ(a.bits_per_pixel, c.bits);
        EXPECT_EQ(a.stride, c.bits * 128 / 8); // 70 aligned to 64
        EXPECT_EQ(a.extra, 0);
        EXPECT_EQ(a.buffer_age, 0);

        // Without the allocator's answer: the width aligned to 32.
        ASSERT_EQ(stubgralloc_fail(STUBGRALLOC_OP_STRIDE, 1, -EIO), 0);
        ASSERT_EQ(block()->GetSurfaceAttributes(block(), s, &a), 1);
        EXPECT_EQ(a.stride, c.bits * 96 / 8);
        destroySurface(s);
    }

    // A window format outside the table: the size, the reserved word and the
    // age are written, the bits per pixel and the stride are not, and the
    // result is 0.
    ANativeWindow *w = makeWindow(70, 40, ANW_FORMAT_RGBA_8888);
    ASSERT_EQ(stubwin_set_reported_format(w, ANW_FORMAT_NV12), 0);
    void *s = makeSurface(w, makeConfig(8, 8, 8, 8));
    EGLSubDriverSurfaceAttributes a;
    memset(&a, 0x7f, sizeof(a));
    eglSubDriverSetError(block(), EGL_BAD_ALLOC);
    EXPECT_EQ(block()->GetSurfaceAttributes(block(), s, &a), 0);
    EXPECT_EQ(error(), EGL_SUCCESS);
    EXPECT_EQ(a.width, 70);
    EXPECT_EQ(a.height, 40);
    EXPECT_EQ(a.bits_per_pixel, 0x7f7f7f7f);
    EXPECT_EQ(a.stride, 0x7f7f7f7f);
    EXPECT_EQ(a.extra, 0);
    EXPECT_EQ(a.buffer_age, 0);
    destroySurface(s);
}

TEST_F(EglsubSurfaces, SurfaceAttributesOfNoSurface) {
    EGLSubDriverSurfaceAttributes a;
    memset(&a, 0x7f, sizeof(a));
    EXPECT_EQ(block()->GetSurfaceAttributes(block(), nullptr, &a), 1);
    EXPECT_EQ(a.width, 0x7f7f7f7f); // nothing written
    int other = 0;
    EXPECT_EQ(block()->GetSurfaceAttributes(block(), &other, &a), 0);
    EXPECT_EQ(logLinesAt(2, "GetSurfaceAttributes", "Invalid surface type"), 1u);
    EXPECT_EQ(a.width, 0x7f7f7f7f);
}

TEST_F(EglsubSurfaces, SurfaceAttributesReportTheAgeOfTheBufferDequeued) {
    ANativeWindow *w = makeWindow(32, 32, ANW_FORMAT_RGBA_8888, 2);
    void *s = makeSurface(w, kRGBA8888);
    std::vector<int> ages;
    for (int frame = 0; frame < 4; ++frame) {
        ASSERT_EQ(syncBackBuffer(s), 1);
        EGLSubDriverSurfaceAttributes a{};
        ASSERT_EQ(block()->GetSurfaceAttributes(block(), s, &a), 1);
        int age = -1;
        ASSERT_EQ(anw_query(w, ANW_QUERY_BUFFER_AGE, &age), 0);
        EXPECT_EQ(a.buffer_age, age);
        ages.push_back(a.buffer_age);
        ASSERT_EQ(swap(s), 1);
        ASSERT_TRUE(consumeOne(w));
    }
    EXPECT_EQ(ages, (std::vector<int>{0, 0, 2, 2}));
}

TEST_F(EglsubSurfaces, PixelOffsetsByFormat) {
    struct Case {
        int format;
        EGLint offsets[4];
    } cases[] = {
        {ANW_FORMAT_RGBA_8888, {0, 8, 16, 24}},   {ANW_FORMAT_RGBX_8888, {0, 8, 16, 0}},
        {ANW_FORMAT_RGB_888, {0, 8, 16, 0}},      {ANW_FORMAT_RGB_565, {11, 5, 0, 0}},
        {ANW_FORMAT_SRGB_A_8888, {0, 8, 16, 24}}, {ANW_FORMAT_SRGB_X_8888, {0, 8, 16, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        ANativeWindow *w = makeWindow(16, 16, c.format);
        void *s = makeSurface(w, makeConfig(8, 8, 8, 8));
        EGLint o[4] = {-1, -1, -1, -1};
        EXPECT_EQ(block()->GetPixelOffsets(block(), s, &o[0], &o[1], &o[2], &o[3]), 1);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(o[i], c.offsets[i]) << "channel " << i;
        // Only the offsets asked for are written.
        EGLint green = -1;
        EXPECT_EQ(block()->GetPixelOffsets(block(), s, nullptr, &green, nullptr, nullptr), 1);
        EXPECT_EQ(green, c.offsets[1]);
        EXPECT_EQ(block()->GetResolveFlag(block(), s), c.format == ANW_FORMAT_RGB_888 ? 1 : 0);
        destroySurface(s);
    }
}

TEST_F(EglsubSurfaces, PixelOffsetsFailures) {
    ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888);
    void *s = makeSurface(w, kRGBA8888);
    EGLint o[4] = {-1, -1, -1, -1};
    ASSERT_EQ(stubwin_fail(w, STUBWIN_OP_QUERY(ANW_QUERY_FORMAT), 1, -EIO), 0);
    EXPECT_EQ(block()->GetPixelOffsets(block(), s, &o[0], &o[1], &o[2], &o[3]), 0);
    EXPECT_EQ(logLinesAt(2, "GetPixelOffsets", "Failed to get window format"), 1u);
    // A format outside the table.
    ASSERT_EQ(stubwin_set_reported_format(w, ANW_FORMAT_NV12), 0);
    EXPECT_EQ(block()->GetPixelOffsets(block(), s, &o[0], &o[1], &o[2], &o[3]), 0);
    char unsupported[64];
    snprintf(unsupported, sizeof(unsupported), "Unsupported format: %d", ANW_FORMAT_NV12);
    EXPECT_EQ(logLinesAt(2, "GetPixelOffsets", unsupported), 1u);
    EXPECT_EQ(o[0], -1);
    EXPECT_EQ(o[1], -1);
    EXPECT_EQ(o[2], -1);
    EXPECT_EQ(o[3], -1);
    ASSERT_EQ(stubwin_set_reported_format(w, 0), 0);
    EXPECT_EQ(block()->GetPixelOffsets(block(), s, &o[0], &o[1], &o[2], &o[3]), 1) << "the window's own again";
    for (EGLint &offset : o)
        offset = -1;
    int other = 0;
    EXPECT_EQ(block()->GetPixelOffsets(block(), &other, &o[0], &o[1], &o[2], &o[3]), 0);
    char line[64];
    snprintf(line, sizeof(line), "Invalid surface: %p", static_cast<void *>(&other));
    EXPECT_EQ(logLinesAt(2, "GetPixelOffsets", line), 1u);
    EXPECT_EQ(o[0], -1);
    EXPECT_EQ(block()->GetResolveFlag(block(), &other), 0);
}

// The window's hint as the surface reports it: quarter turns as they are,
// with the swapped flag; a half turn as 3; flips as none.
TEST_F(EglsubSurfaces, TransformHintTable) {
    struct Case {
        int hint, reported, swapped;
    } cases[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 3, 0}, {4, 4, 1}, {5, 0, 0}, {6, 0, 0}, {7, 7, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hint);
        ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888);
        ASSERT_EQ(stubwin_set_transform_hint(w, c.hint), 0);
        void *s = makeSurface(w, kRGBA8888);
        EGLint hint = -1, swapped = -1;
        eglSubDriverSetError(block(), EGL_BAD_ALLOC);
        EXPECT_EQ(block()->GetTransformHint(block(), s, &hint, &swapped), 1);
        EXPECT_EQ(error(), EGL_SUCCESS);
        EXPECT_EQ(hint, c.reported);
        EXPECT_EQ(swapped, c.swapped);
        hint = -1;
        EXPECT_EQ(block()->GetTransformHint(block(), s, &hint, nullptr), 1);
        EXPECT_EQ(hint, c.reported);
        destroySurface(s);
    }
    EGLint hint = -1;
    EXPECT_EQ(block()->GetTransformHint(block(), nullptr, &hint, nullptr), 0);
    EXPECT_EQ(logLines("GetTransformHint() Invalid surface type"), 0u);
    int other = 0;
    EXPECT_EQ(block()->GetTransformHint(block(), &other, &hint, nullptr), 0);
    EXPECT_EQ(logLinesAt(2, "GetTransformHint", "GetTransformHint() Invalid surface type"), 1u);
    EXPECT_EQ(hint, -1);
}

// The previous hint follows the hint's changes, which the surface sees at
// each swap.
TEST_F(EglsubSurfaces, PreviousTransformHintFollowsTheSwaps) {
    ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888);
    void *s = makeSurface(w, kRGBA8888);
    EGLint prev = -1;
    EXPECT_EQ(block()->GetPrevTransformHint(block(), s, &prev), 1);
    EXPECT_EQ(prev, 0);
    const int hints[] = {4, 4, 7, 1, 3};
    // The hint before a flip is reported; a flip itself is reported as none.
    const int expected_prev[] = {0, 0, 4, 7, 0};
    for (size_t i = 0; i < sizeof(hints) / sizeof(hints[0]); ++i) {
        ASSERT_EQ(syncBackBuffer(s), 1);
        ASSERT_EQ(stubwin_set_transform_hint(w, hints[i]), 0);
        ASSERT_EQ(swap(s), 1);
        ASSERT_TRUE(consumeOne(w));
        EXPECT_EQ(block()->GetPrevTransformHint(block(), s, &prev), 1);
        EXPECT_EQ(prev, expected_prev[i]) << "swap " << i;
    }
    EXPECT_EQ(block()->GetPrevTransformHint(block(), s, nullptr), 0);
    EXPECT_EQ(block()->GetPrevTransformHint(block(), nullptr, &prev), 0);
    int other = 0;
    EXPECT_EQ(block()->GetPrevTransformHint(block(), &other, &prev), 0);
    EXPECT_EQ(logLinesAt(2, "GetPrevTransformHint", "GetPrevTransformHint() Invalid surface type"), 1u);
}

// A swap that turns the window sets the rotated-preserve flag when the size
// turned with it: a quarter turn exchanges width and height, a half turn
// keeps them.
TEST_F(EglsubSurfaces, RotatedPreserveTable) {
    struct Case {
        int from_hint, to_hint;
        int to_width, to_height; // from 40 x 20
        int flag;
    } cases[] = {
        {0, 4, 20, 40, 1}, {0, 7, 20, 40, 1}, {4, 0, 20, 40, 1}, {7, 3, 20, 40, 1}, {0, 3, 40, 20, 1},
        {4, 7, 40, 20, 1}, {0, 4, 40, 20, 0}, {0, 3, 20, 40, 0}, {0, 0, 20, 40, 0}, {0, 1, 40, 20, 0},
        {1, 4, 20, 40, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.from_hint << " -> " << c.to_hint << " " << c.to_width << "x"
                                        << c.to_height);
        ANativeWindow *w = makeWindow(40, 20, ANW_FORMAT_RGBA_8888);
        ASSERT_EQ(stubwin_set_transform_hint(w, c.from_hint), 0);
        void *s = makeSurface(w, kRGBA8888);
        ASSERT_EQ(syncBackBuffer(s), 1);
        ASSERT_EQ(stubwin_set_transform_hint(w, c.to_hint), 0);
        ASSERT_EQ(stubwin_set_size(w, c.to_width, c.to_height), 0);
        ASSERT_EQ(swap(s), 1);
        EGLint flag = -1;
        EXPECT_EQ(block()->GetRotatedPreserve(block(), s, &flag, 0), 1);
        EXPECT_EQ(flag, c.flag);
        // Read without clearing it stays; read with clearing it goes.
        EXPECT_EQ(block()->GetRotatedPreserve(block(), s, &flag, 1), 1);
        EXPECT_EQ(flag, c.flag);
        EXPECT_EQ(block()->GetRotatedPreserve(block(), s, &flag, 0), 1);
        EXPECT_EQ(flag, 0);
        ASSERT_TRUE(consumeOne(w));
        destroySurface(s);
    }
    EGLint flag = -1;
    int other = 0;
    EXPECT_EQ(block()->GetRotatedPreserve(block(), &other, &flag, 1), 0);
    EXPECT_EQ(flag, 0);
}

// With panel-settings word 30 the queued buffer carries the hint it was
// rendered for, with 90 and 270 degrees exchanged.
TEST_F(EglsubSurfaces, BuffersTransformFollowsTheHintUnderPreRotation) {
    struct Case {
        uint32_t word30;
        int hint, transform;
    } cases[] = {{1, 0, 0}, {1, 4, 7}, {1, 7, 4}, {1, 3, 3}, {1, 1, 1}, {0, 4, 0}, {0, 7, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "word 30 " << c.word30 << " hint " << c.hint);
        vrltest_panel_set(30, c.word30);
        ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888);
        ASSERT_EQ(stubwin_set_transform_hint(w, c.hint), 0);
        void *s = makeSurface(w, kRGBA8888);
        ASSERT_EQ(syncBackBuffer(s), 1);
        ASSERT_EQ(swap(s), 1);
        stubwin_frame frame;
        ASSERT_EQ(stubwin_acquire(w, 5000, &frame), 0);
        EXPECT_EQ(frame.transform, c.transform);
        if (frame.fence_fd >= 0)
            close(frame.fence_fd);
        ASSERT_EQ(stubwin_release(w, frame.buffer, -1), 0);
        destroySurface(s);
    }
    vrltest_panel_reset();
}

// SetSwapInterval keeps the interval (or the debug property's, unless it is
// -1 or the login is the system's), clamped to the window's range, and the
// next dequeue applies it.
TEST_F(EglsubSurfaces, SwapIntervalTable) {
    struct Case {
        const char *property; // null: unset
        const char *login;    // "-": no login; null: the real login
        int interval;
        int applied;
    } cases[] = {
        {nullptr, nullptr, 0, 1}, {nullptr, nullptr, 2, 2}, {nullptr, nullptr, 9, 3},
        {nullptr, nullptr, -4, 1}, {"2", "user", 0, 2},     {"7", "user", 0, 3},
        {"-1", "user", 0, 1 /* min */}, {"2", "system", 1, 1}, {"2", "syst", 3, 3},
        {"2", "sys", 3, 2},       {"2", "-", 3, 2},         {"x2", "user", 3, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "property " << (c.property ? c.property : "(unset)") << " login "
                                        << (c.login ? c.login : "(real)") << " interval " << c.interval);
        ASSERT_EQ(property_set("debug.egl.swapinterval", c.property ? c.property : ""), 0);
        if (!c.login)
            stublogin_reset();
        else {
            ASSERT_EQ(stublogin_set(std::string(c.login) == "-" ? nullptr : c.login), 0);
        }
        ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888);
        ASSERT_EQ(stubwin_set_swap_interval_range(w, 1, 3), 0);
        void *s = makeSurface(w, kRGBA8888);
        EXPECT_EQ(block()->SetSwapInterval(block(), s, c.interval), 1);
        EXPECT_EQ(info(w).swap_interval_calls, 0u); // not before the next dequeue
        ASSERT_EQ(syncBackBuffer(s), 1);
        EXPECT_EQ(info(w).swap_interval_calls, 1u);
        EXPECT_EQ(info(w).swap_interval, c.applied);
        ASSERT_EQ(swap(s), 1);
        ASSERT_TRUE(consumeOne(w));
        // Unchanged, it is not set again.
        ASSERT_EQ(syncBackBuffer(s), 1);
        EXPECT_EQ(info(w).swap_interval_calls, 1u);
        destroySurface(s);
    }
    stublogin_reset();
    int other = 0;
    EXPECT_EQ(block()->SetSwapInterval(block(), &other, 4), 0);
    EXPECT_EQ(logLinesAt(2, "SetSwapInterval", "interval: 4 not set"), 1u);
}

TEST_F(EglsubSurfaces, SurfaceAttribChecksTheHandleOnly) {
    ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888);
    void *s = makeSurface(w, kRGBA8888);
    enableDebug(true);
    eglSubDriverSetError(block(), EGL_BAD_ALLOC);
    EXPECT_EQ(block()->SurfaceAttrib(block(), s, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED), 1);
    EXPECT_EQ(error(), EGL_SUCCESS);
    char line[160];
    snprintf(line, sizeof(line), "Enter driver: %p, surface: %p, attribute: 3093, value: 3094",
             static_cast<void *>(block()), s);
    EXPECT_EQ(logLinesAt(5, "SurfaceAttrib", line), 1u);
    EXPECT_EQ(block()->SurfaceAttrib(block(), nullptr, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED), 0);
    EXPECT_EQ(error(), EGL_BAD_SURFACE);
    enableDebug(false);
}

TEST_F(EglsubSurfaces, MakeCurrentAndUncurrentLogUnderDebugAndKeepTheErrorWord) {
    ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888);
    void *s = makeSurface(w, kRGBA8888);
    enableDebug(true);
    eglSubDriverSetError(block(), EGL_BAD_MATCH);
    void *context = reinterpret_cast<void *>(0x40);
    EXPECT_EQ(block()->MakeCurrent(block(), s, s, context), 1);
    block()->MakeUncurrent(block(), s, s, context);
    EXPECT_EQ(block()->MakeCurrent(block(), nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(error(), EGL_BAD_MATCH);
    char line[160];
    snprintf(line, sizeof(line), "Enter draw: %p, read: %p, context: %p", s, s, context);
    EXPECT_EQ(logLinesAt(5, "MakeCurrent", line), 1u);
    EXPECT_EQ(logLinesAt(5, "MakeUncurrent", line), 1u);
    EXPECT_EQ(logLinesAt(5, "MakeCurrent", "Return TRUE"), 2u);
    EXPECT_EQ(logLinesAt(5, "MakeUncurrent", "Return"), 1u);
    enableDebug(false);
}

// While current the surface keeps its buffers mapped for their next turn;
// making it uncurrent releases those no frame needs.
TEST_F(EglsubSurfaces, UncurrentReleasesTheBuffersNoFrameNeeds) {
    ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888, 3);
    void *s = makeSurface(w, kRGBA8888);
    ASSERT_EQ(block()->MakeCurrent(block(), s, s, nullptr), 1);
    const uint32_t base = vrltest_mem_live_count();
    WaitProbe probe;
    for (int frame = 0; frame < 6; ++frame) {
        ASSERT_EQ(syncBackBuffer(s), 1);
        ASSERT_EQ(block()->SwapBuffers(block(), s, 0, probeWait, &probe, nullptr), 1);
        ASSERT_TRUE(consumeOne(w));
    }
    ASSERT_TRUE(probe.waitCalls(6));
    // Three buffers, each mapped once and kept.
    EXPECT_EQ(mapCalls(), 3u);
    EXPECT_EQ(vrltest_mem_live_count(), base + 3);
    block()->MakeUncurrent(block(), s, s, nullptr);
    // The buffer on screen stays until a later frame replaces it.
    EXPECT_TRUE(eventually([&] { return vrltest_mem_live_count() == base + 1; }));
}

// A context switch on a window makes it current for the new context before
// it is made uncurrent for the old one: the window stays current, so its
// buffers stay mapped from frame to frame, until its last binding ends.
TEST_F(EglsubSurfaces, AContextSwitchKeepsTheWindowCurrent) {
    ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888, 3);
    void *s = makeSurface(w, kRGBA8888);
    void *first = reinterpret_cast<void *>(0x40);
    void *second = reinterpret_cast<void *>(0x41);
    const uint32_t base = vrltest_mem_live_count();
    WaitProbe probe;
    int frames = 0;
    auto swapFrames = [&](int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(syncBackBuffer(s), 1);
            ASSERT_EQ(block()->SwapBuffers(block(), s, 0, probeWait, &probe, nullptr), 1);
            ASSERT_TRUE(consumeOne(w));
        }
        frames += count;
        ASSERT_TRUE(probe.waitCalls(frames));
    };
    ASSERT_EQ(block()->MakeCurrent(block(), s, s, first), 1);
    ASSERT_NO_FATAL_FAILURE(swapFrames(3));
    // The switch: the new binding first, then the end of the old one, whose
    // release lets go only of the buffers no frame needs.
    ASSERT_EQ(block()->MakeCurrent(block(), s, s, second), 1);
    block()->MakeUncurrent(block(), s, s, first);
    ASSERT_NO_FATAL_FAILURE(swapFrames(3));
    const uint64_t maps = mapCalls();
    ASSERT_NO_FATAL_FAILURE(swapFrames(6));
    EXPECT_EQ(mapCalls(), maps) << "a buffer was unmapped and mapped again while the window was current";
    EXPECT_EQ(vrltest_mem_live_count(), base + 3);

    // The last binding ends: the buffers no frame needs go. A second end
    // counts for nothing, and a new binding keeps the mappings again.
    block()->MakeUncurrent(block(), s, s, second);
    EXPECT_TRUE(eventually([&] { return vrltest_mem_live_count() == base + 1; }));
    block()->MakeUncurrent(block(), s, s, second);
    ASSERT_EQ(block()->MakeCurrent(block(), s, s, first), 1);
    ASSERT_NO_FATAL_FAILURE(swapFrames(3));
    const uint64_t again = mapCalls();
    ASSERT_NO_FATAL_FAILURE(swapFrames(6));
    EXPECT_EQ(mapCalls(), again);
    EXPECT_EQ(vrltest_mem_live_count(), base + 3);
}

// A buffer no frame needs any more may still be written by GPU work issued
// before its release: a frame queued without timestamps is not waited for,
// and a consumer may give it back unseen before its fence signals. Its
// mapping is undone only once that work has run. Making the surface
// uncurrent does not wait for the GPU; destroying it does.
TEST_F(EglsubSurfaces, MappingsOutliveTheGpuWorkIssuedBeforeTheirRelease) {
    ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888, 3);
    void *s = makeSurface(w, kRGBA8888);
    ASSERT_EQ(block()->MakeCurrent(block(), s, s, nullptr), 1);
    const uint32_t base = vrltest_mem_live_count();
    const uint32_t context = gpuContext();
    // A frame's clear: a job that writes the buffer, queued behind the held
    // GPU.
    auto clear = [&](uint64_t address) {
        vrl_job_t job{};
        job.gpuaddrs = &address;
        job.gpuaddr_count = 1;
        ASSERT_EQ(vrl_command_issue(device_, context, &job, nullptr), VRL_SUCCESS);
    };
    vrltest_gpu_set_manual(1);
    WaitProbe probe;
    std::vector<uint64_t> addresses;
    for (int frame = 0; frame < 3; ++frame) {
        uint64_t gpu = 0;
        ASSERT_EQ(block()->SyncBackBuffer(block(), s, 0, nullptr, &gpu, nullptr, nullptr), 1);
        addresses.push_back(gpu);
        clear(gpu);
        ASSERT_EQ(block()->SwapBuffers(block(), s, 0, probeWait, &probe, nullptr), 1);
        ASSERT_TRUE(consumeOne(w, false));
    }
    ASSERT_TRUE(probe.waitCalls(3));
    ASSERT_EQ(vrltest_mem_live_count(), base + 3);

    block()->MakeUncurrent(block(), s, s, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (uint64_t address : addresses)
        EXPECT_EQ(vrltest_mem_is_live(address), 1) << "unmapped under the queued clears";
    EXPECT_EQ(vrltest_gpu_step(3), 3u);
    EXPECT_EQ(vrltest_gpu_faults(), 0u);
    // The buffer on screen stays until a later frame replaces it.
    EXPECT_TRUE(eventually([&] { return vrltest_mem_live_count() == base + 1; }));

    clear(addresses.back());
    std::atomic<bool> done{false};
    std::thread destroyer([&] {
        destroySurface(s);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load()) << "gone before the GPU ran the clear of the buffer on screen";
    EXPECT_EQ(vrltest_gpu_step(1), 1u);
    destroyer.join();
    EXPECT_EQ(vrltest_gpu_faults(), 0u);
    EXPECT_EQ(vrltest_mem_live_count(), base);
}

// Without memory to hand a mapping to the updater thread, the release waits
// for the GPU itself rather than undo a mapping the GPU may still use.
TEST_F(EglsubSurfaces, AReleaseWithoutMemoryForItsRecordWaitsForTheGpu) {
    ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888, 2);
    void *s = makeSurface(w, kRGBA8888);
    ASSERT_EQ(block()->MakeCurrent(block(), s, s, nullptr), 1);
    const uint32_t base = vrltest_mem_live_count();
    WaitProbe probe;
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_EQ(syncBackBuffer(s), 1);
        ASSERT_EQ(block()->SwapBuffers(block(), s, 0, probeWait, &probe, nullptr), 1);
        ASSERT_TRUE(consumeOne(w));
    }
    ASSERT_TRUE(probe.waitCalls(2));
    vrltest_gpu_set_manual(1);
    (void)issueTimestamp(gpuContext());
    const uint64_t allocations = vrltest_call_count(VRLTEST_OP_OS_MALLOC);
    vrltest_fail_always(VRLTEST_OP_OS_MALLOC, 1);
    std::atomic<bool> done{false};
    std::thread leaver([&] {
        block()->MakeUncurrent(block(), s, s, nullptr);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(vrltest_mem_live_count(), base + 2);
    EXPECT_EQ(vrltest_gpu_step(1), 1u);
    leaver.join();
    vrltest_fail_always(VRLTEST_OP_OS_MALLOC, 0);
    EXPECT_GT(vrltest_call_count(VRLTEST_OP_OS_MALLOC), allocations);
    EXPECT_EQ(vrltest_mem_live_count(), base + 1);
}

TEST_F(EglsubSurfaces, CacheMaintenanceOfTheFramesBuffer) {
    ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888);
    void *s = makeSurface(w, kRGBA8888);
    stubion_reset();
    // No buffer yet: nothing to do.
    EXPECT_EQ(block()->CacheInvalidate(block(), s), 1);
    EXPECT_EQ(block()->CacheFlush(block(), s), 1);
    EXPECT_EQ(stubion_invalidate_count(), 0u);
    EXPECT_EQ(stubion_flush_count(), 0u);
    ASSERT_EQ(syncBackBuffer(s), 1);
    eglSubDriverSetError(block(), EGL_BAD_MATCH);
    EXPECT_EQ(block()->CacheInvalidate(block(), s), 1);
    EXPECT_EQ(block()->CacheFlush(block(), s), 1);
    EXPECT_EQ(stubion_invalidate_count(), 1u);
    EXPECT_EQ(stubion_flush_count(), 1u);
    EXPECT_EQ(error(), EGL_BAD_MATCH);
    int other = 0;
    EXPECT_EQ(block()->CacheInvalidate(block(), &other), 0);
    EXPECT_EQ(block()->CacheFlush(block(), nullptr), 0);
}

} // namespace
} // namespace eglsubtest
