// eglQuerySurface on every kind of surface: every attribute's answer, the
// pbuffer attributes that other kinds leave unwritten, the errors in their
// order, the rotated window, the display metrics and the buffer age.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attrib_fixture.h"
#include "egl_test_log.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace eglattrtest {
namespace {

using egltest::logDump;

// Makes surfaces through the AttribTest helpers, asks the library about them with eglQuerySurface,
// and compares the result, the error and the written value with tables of expected answers. A
// value is mostly preloaded with a marker or zero, so that an answer the library wrote can be told
// from one it left alone. Where an answer depends on the sub-driver, tests set the static fields
// of Slots before the query and read its call counters after it. The buffer age tests also need a
// binding: one writes the surface straight into the thread's record, the other binds a context and
// draws.
class Query : public AttribTest {};

// Put into a variable before a query and expected back when the library succeeds without writing.
// Zero would not do, as several attributes really answer 0.
constexpr EGLint kUnwritten = 0x5EED;
constexpr EGLint kVgColorspace = 0x3087;

// The answer (or kUnwritten) of one attribute on each kind.
struct Row {
    const char *name;
    EGLint attribute;
    EGLint window, pbuffer, texture_pbuffer, pixmap;
};

TEST_F(Query, EveryAttributeOfEveryKind) {
    // The four surfaces differ in size (64x48, 40x8, 32x16 and, for the pixmap, 20x10), so an
    // answer taken from the wrong surface shows up in the width and height rows.
    ANativeWindow *w = window(64, 48, ANW_FORMAT_RGBA_8888);
    EGLSurface win = windowSurface(configOf(kRGBA8888), w);
    // Asks for EGL_LARGEST_PBUFFER here and leaves it out of the texture pbuffer below, so the
    // same row checks a stored 1 against the default 0.
    const EGLint largest[] = {EGL_WIDTH, 40, EGL_HEIGHT, 8, EGL_LARGEST_PBUFFER, 1, EGL_NONE};
    EGLSurface pbuf = eglCreatePbufferSurface(dpy_, configOf(kRGBA8888), largest);
    // The opposite of the plain pbuffer: format, target and mipmap flag are all set, so these rows
    // read back EGL_TEXTURE_RGBA, EGL_TEXTURE_2D and 1 instead of EGL_NO_TEXTURE, EGL_NO_TEXTURE
    // and 0.
    const EGLint texture[] = {EGL_WIDTH,          32,           EGL_HEIGHT,         16,
                              EGL_TEXTURE_FORMAT, EGL_TEXTURE_RGBA, EGL_TEXTURE_TARGET, EGL_TEXTURE_2D,
                              EGL_MIPMAP_TEXTURE, 1,            EGL_NONE};
    EGLSurface tex = eglCreatePbufferSurface(dpy_, configOf(kRGBA8888), texture);
    EGLSurface pix = pixmapSurface();
    ASSERT_TRUE(win && pbuf && tex && pix) << logDump();

    // Ids are looked up, not written as constants. The pixmap is expected to report the RGB565
    // config, unlike the other three.
    const EGLint rgba = configIdOf(configOf(kRGBA8888));
    const EGLint rgb565 = configIdOf(configOf(kRGB565));
    const EGLint destroyed = EGL_BUFFER_DESTROYED;
    const Row rows[] = {
        {"config id", EGL_CONFIG_ID, rgba, rgba, rgba, rgb565},
        {"surface type", EGL_SURFACE_TYPE, 0xFFFB, 0xFFFA, 0xFFFA, 0xFFF9},
        {"width", EGL_WIDTH, 64, 40, 32, 20},
        {"height", EGL_HEIGHT, 48, 8, 16, 10},
        {"largest pbuffer", EGL_LARGEST_PBUFFER, kUnwritten, 1, 0, kUnwritten},
        {"texture format", EGL_TEXTURE_FORMAT, kUnwritten, EGL_NO_TEXTURE, EGL_TEXTURE_RGBA, kUnwritten},
        {"texture target", EGL_TEXTURE_TARGET, kUnwritten, EGL_NO_TEXTURE, EGL_TEXTURE_2D, kUnwritten},
        {"mipmap texture", EGL_MIPMAP_TEXTURE, kUnwritten, 0, 1, kUnwritten},
        {"mipmap level", EGL_MIPMAP_LEVEL, kUnwritten, 0, 0, kUnwritten},
        {"render buffer", EGL_RENDER_BUFFER, EGL_BACK_BUFFER, EGL_BACK_BUFFER, EGL_BACK_BUFFER, EGL_SINGLE_BUFFER},
        {"horizontal resolution", EGL_HORIZONTAL_RESOLUTION, EGL_UNKNOWN, EGL_UNKNOWN, EGL_UNKNOWN, EGL_UNKNOWN},
        {"vertical resolution", EGL_VERTICAL_RESOLUTION, EGL_UNKNOWN, EGL_UNKNOWN, EGL_UNKNOWN, EGL_UNKNOWN},
        {"pixel aspect ratio", EGL_PIXEL_ASPECT_RATIO, EGL_UNKNOWN, EGL_UNKNOWN, EGL_UNKNOWN, EGL_UNKNOWN},
        {"swap behaviour", EGL_SWAP_BEHAVIOR, destroyed, destroyed, destroyed, 0},
        {"multisample resolve", EGL_MULTISAMPLE_RESOLVE, EGL_MULTISAMPLE_RESOLVE_DEFAULT,
         EGL_MULTISAMPLE_RESOLVE_DEFAULT, EGL_MULTISAMPLE_RESOLVE_DEFAULT, EGL_MULTISAMPLE_RESOLVE_DEFAULT},
        {"GL colour space", EGL_GL_COLORSPACE_KHR, EGL_GL_COLORSPACE_LINEAR_KHR, EGL_GL_COLORSPACE_LINEAR_KHR,
         EGL_GL_COLORSPACE_LINEAR_KHR, EGL_GL_COLORSPACE_LINEAR_KHR},
        {"post sub-buffer", EGL_POST_SUB_BUFFER_SUPPORTED_NV, 1, 0, 0, 0},
    };
    // Surfaces, kind names and the expected values in the loop share the index k, so all three
    // must keep the order window, pbuffer, texture pbuffer, pixmap.
    const EGLSurface surfaces[] = {win, pbuf, tex, pix};
    const char *kinds[] = {"window", "pbuffer", "texture pbuffer", "pixmap"};
    for (const Row &row : rows) {
        const EGLint expected[] = {row.window, row.pbuffer, row.texture_pbuffer, row.pixmap};
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(std::string(row.name) + " of the " + kinds[k]);
            // Set afresh for each query; otherwise the answer of the previous kind could pass for
            // this one.
            EGLint value = kUnwritten;
            // Success is expected even in the kUnwritten cells: an attribute that does not apply
            // to the kind is no error, the value just stays as it was.
            EXPECT_TRUE(eglQuerySurface(dpy_, surfaces[k], row.attribute, &value));
            EXPECT_EQ(eglGetError(), EGL_SUCCESS);
            EXPECT_EQ(value, expected[k]);
        }
    }
    // A render buffer asked for at creation, and the sRGB colour space.
    const EGLint single[] = {EGL_RENDER_BUFFER, EGL_SINGLE_BUFFER, EGL_GL_COLORSPACE_KHR,
                             EGL_GL_COLORSPACE_SRGB_KHR, EGL_NONE};
    EGLSurface srgb = windowSurface(configOf(kRGBA8888), window(8, 8, ANW_FORMAT_SRGB_A_8888), single);
    EGLint value = 0;
    EXPECT_TRUE(eglQuerySurface(dpy_, srgb, EGL_RENDER_BUFFER, &value));
    EXPECT_EQ(value, EGL_SINGLE_BUFFER);
    // The variable still holds EGL_SINGLE_BUFFER from the query above, which differs from the
    // expected colour space, so a call that wrote nothing would fail the check.
    EXPECT_TRUE(eglQuerySurface(dpy_, srgb, EGL_GL_COLORSPACE_KHR, &value));
    EXPECT_EQ(value, EGL_GL_COLORSPACE_SRGB_KHR);
}

TEST_F(Query, ErrorsInTheirOrder) {
    // A valid surface, so that the cases using it fail for their display, attribute or binding and
    // not for the surface.
    EGLSurface pbuf = pbuffer(configOf(kRGBA8888), 8, 8);
    // A display handle that this test does not initialise, which separates EGL_NOT_INITIALIZED
    // from the EGL_BAD_DISPLAY of a handle that names no display.
    EGLDisplay uninitialised = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(5));
    // Shared by all the cases and not reset between them: a failing query must leave it alone, and
    // one stray write would also fail every case after it.
    EGLint value = kUnwritten;
    struct Case {
        const char *name;
        EGLDisplay dpy;
        EGLSurface surface;
        EGLint attribute;
        EGLint *value;
        EGLint error;
    } cases[] = {
        {"unknown display", reinterpret_cast<EGLDisplay>(99), pbuf, EGL_WIDTH, &value, EGL_BAD_DISPLAY},
        {"display not initialised", uninitialised, pbuf, EGL_WIDTH, &value, EGL_NOT_INITIALIZED},
        // The pointer is tested before the surface.
        {"null value of an unknown surface", dpy_, surfaceHandle(77), EGL_WIDTH, nullptr, EGL_BAD_PARAMETER},
        {"unknown surface", dpy_, surfaceHandle(77), EGL_WIDTH, &value, EGL_BAD_SURFACE},
        {"unknown attribute", dpy_, pbuf, 0x1234, &value, EGL_BAD_ATTRIBUTE},
        // Deliberate answers: EGL_VG_COLORSPACE is not an attribute here, and
        // EGL_VG_ALPHA_FORMAT needs an OpenVG client API, which never loads.
        {"VG colour space", dpy_, pbuf, kVgColorspace, &value, EGL_BAD_ATTRIBUTE},
        {"VG alpha format", dpy_, pbuf, EGL_VG_ALPHA_FORMAT, &value, EGL_BAD_ALLOC},
        {"buffer age of a surface not current", dpy_, pbuf, EGL_BUFFER_AGE_EXT, &value, EGL_BAD_SURFACE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(eglQuerySurface(c.dpy, c.surface, c.attribute, c.value));
        EXPECT_EQ(eglGetError(), c.error);
        EXPECT_EQ(value, kUnwritten);
    }
    // Cut to 32 bits, 0x100000001 becomes 1, so a lookup that dropped the high half would find a
    // live surface and succeed. The check needs pointers wide enough to carry that bit.
    if (orvtest::kWidePointers) { // surface 1 with a bit above 32 bits
        EXPECT_FALSE(eglQuerySurface(dpy_, surfaceHandle(orvtest::wideWord(0x100000001)), EGL_WIDTH, &value));
        EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
        EXPECT_EQ(value, kUnwritten);
    }
    EXPECT_GE(eglLines(2, "koeglDrvAPI_eglQuerySurface", nullptr), 1u) << "errors are logged";
    EXPECT_EQ(eglLines(5, "koeglDrvAPI_eglQuerySurface", nullptr), 0u) << "no argument line";
}

TEST_F(Query, WidthAndHeightOfARotatedWindow) {
    struct Case {
        int hint;
        EGLint width, height;
    } cases[] = {{ANW_TRANSFORM_NONE, 64, 48},
                 {ANW_TRANSFORM_ROT_180, 64, 48},
                 {ANW_TRANSFORM_ROT_90, 48, 64},
                 {ANW_TRANSFORM_ROT_270, 48, 64}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hint);
        ANativeWindow *w = window(64, 48, ANW_FORMAT_RGBA_8888);
        // The hint is in place before the surface is created, so the answers are those of a
        // surface made on an already rotated window.
        ASSERT_EQ(stubwin_set_transform_hint(w, c.hint), 0);
        EGLSurface s = windowSurface(configOf(kRGBA8888), w);
        EGLint width = 0, height = 0;
        EXPECT_TRUE(eglQuerySurface(dpy_, s, EGL_WIDTH, &width));
        EXPECT_TRUE(eglQuerySurface(dpy_, s, EGL_HEIGHT, &height));
        // A quarter turn swaps the sides: the 64x48 window answers 48x64 at 90 and 270 degrees,
        // and stays 64x48 at 0 and 180.
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        // At 90 degrees the query answers 48 while the record holds 64, so the swap belongs to the
        // answer. Code that reads the record directly gets the unrotated width.
        EXPECT_EQ(record(s)->width, 64) << "the record keeps the window's own size";
        EXPECT_TRUE(eglDestroySurface(dpy_, s));
    }
}

TEST_F(Query, DisplayMetricsOnTheAndroidSubDriverAreUnknown) {
    EGLSurface s = windowSurface(configOf(kRGBA8888), window(16, 16, ANW_FORMAT_RGBA_8888));
    for (EGLint attribute : {EGL_HORIZONTAL_RESOLUTION, EGL_VERTICAL_RESOLUTION, EGL_PIXEL_ASPECT_RATIO}) {
        // EGL_UNKNOWN is -1, so starting from 0 shows that the answer was really written.
        EGLint value = 0;
        EXPECT_TRUE(eglQuerySurface(dpy_, s, attribute, &value));
        EXPECT_EQ(value, EGL_UNKNOWN);
    }
}

// Metrics are scaled by EGL_DISPLAY_SCALING in 64 bits: a metric of 300000
// would wrap round to a negative answer in 32.
TEST_F(Query, DisplayMetricsOfASubDriverThatHasThem) {
    Slots::installMetrics(&display_->block);
    EGLSurface s = windowSurface(configOf(kRGBA8888), window(16, 16, ANW_FORMAT_RGBA_8888));
    EGLSurface pbuf = pbuffer(configOf(kRGBA8888), 8, 8);
    // With a scale of 10000, metrics 100 and 50 give 1000000 and 500000, and the ratio 100 * 10000
    // / 50 = 20000. The ratio comes from the raw metrics: 300000 scales to 3000000000, too large
    // for an EGLint and so EGL_UNKNOWN, yet 300000 * 10000 / 200000 = 15000 is still answered.
    // 214748 is the last metric that fits, as 214749 would give 2147490000, above 2147483647. The
    // ratio is cut to an integer, so 1 over 300000 gives 0.
    struct Case {
        const char *name;
        EGLint horizontal, vertical;
        // What the slot returns. The row with 0 expects the same answers as the row with 1, so
        // only the metrics themselves decide whether a value is known.
        int result;
        EGLint h, v, ratio;
    } cases[] = {
        {"none", 0, 0, 1, EGL_UNKNOWN, EGL_UNKNOWN, EGL_UNKNOWN},
        {"both", 100, 50, 1, 1000000, 500000, 20000},
        {"the slot's result is not looked at", 100, 50, 0, 1000000, 500000, 20000},
        {"negative horizontal", -5, 50, 1, EGL_UNKNOWN, 500000, EGL_UNKNOWN},
        {"large: each scaled value in 64 bits", 300000, 200000, 1, EGL_UNKNOWN, 2000000000, 15000},
        {"the largest that fits", 214748, 1, 1, 2147480000, 10000, 2147480000},
        {"a ratio below one", 1, 300000, 1, 10000, EGL_UNKNOWN, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Slots::metric_horizontal = c.horizontal;
        Slots::metric_vertical = c.vertical;
        Slots::metric_result = c.result;
        const EGLint expected[] = {c.h, c.v, c.ratio};
        const EGLint attributes[] = {EGL_HORIZONTAL_RESOLUTION, EGL_VERTICAL_RESOLUTION, EGL_PIXEL_ASPECT_RATIO};
        for (int i = 0; i < 3; ++i) {
            EGLint value = 0;
            EXPECT_TRUE(eglQuerySurface(dpy_, s, attributes[i], &value));
            EXPECT_EQ(value, expected[i]) << "attribute 0x" << std::hex << attributes[i];
        }
    }
    // A pbuffer has no display to measure: the slot is not asked.
    Slots::metric_calls = 0;
    EGLint value = 0;
    // The last case left 1 and 300000 in the slot, so a query that did ask it would answer 10000
    // and not EGL_UNKNOWN.
    EXPECT_TRUE(eglQuerySurface(dpy_, pbuf, EGL_HORIZONTAL_RESOLUTION, &value));
    EXPECT_EQ(value, EGL_UNKNOWN);
    EXPECT_EQ(Slots::metric_calls, 0);
}

// EGL_BUFFER_AGE_EXT of the calling thread's draw surface, by kind and swap
// behaviour; every answer marks the age as queried.
TEST_F(Query, BufferAgeOfTheCurrentDrawSurface) {
    EGLSurface win = windowSurface(configOf(kRGBA8888), window(16, 16, ANW_FORMAT_RGBA_8888));
    EGLSurface pbuf = pbuffer(configOf(kRGBA8888), 8, 8);
    EGLSurface pix = pixmapSurface();
    // The sub-driver's age is 3 in every row, so an answer of 3 can only come from the slot. Only
    // the destroyed window asks it, and gets 0 if the slot fails; a preserved window or pbuffer
    // answers 1, a destroyed pbuffer or a pixmap 0, all without a call.
    struct Case {
        const char *name;
        EGLSurface surface;
        EGLenum behavior;
        EGLint sub_driver_age;
        int attributes_result;
        EGLint age;
        int attributes_calls;
    } cases[] = {
        {"destroyed window: the sub-driver's age", win, EGL_BUFFER_DESTROYED, 3, 1, 3, 1},
        {"destroyed window, the slot fails", win, EGL_BUFFER_DESTROYED, 3, 0, 0, 1},
        {"preserved window", win, EGL_BUFFER_PRESERVED, 3, 1, 1, 0},
        {"destroyed pbuffer", pbuf, EGL_BUFFER_DESTROYED, 3, 1, 0, 0},
        {"preserved pbuffer", pbuf, EGL_BUFFER_PRESERVED, 3, 1, 1, 0},
        {"pixmap", pix, 0, 3, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EGLSurfaceRecord *r = record(c.surface);
        // Written straight into the record, because the same three surfaces serve several cases
        // and each needs its own behaviour at once.
        r->swap_behavior = c.behavior;
        // Cleared first, so that the 1 checked below was set by this query and not by an earlier
        // case.
        r->buffer_age_queried = 0;
        Slots::buffer_age = c.sub_driver_age;
        Slots::attributes_result = c.attributes_result;
        Slots::attributes_calls = 0;
        // What the query reads of the thread's binding.
        thread_->draw_surface = r;
        EGLint value = kUnwritten;
        EXPECT_TRUE(eglQuerySurface(dpy_, c.surface, EGL_BUFFER_AGE_EXT, &value));
        // Cleared at once: the second half of the round needs a thread with no draw surface, and
        // the record must not stay bound after the test.
        thread_->draw_surface = nullptr;
        EXPECT_EQ(value, c.age);
        // The mark is expected in the failing-slot case too, since that query still succeeds with
        // age 0.
        EXPECT_EQ(r->buffer_age_queried, 1);
        EXPECT_EQ(Slots::attributes_calls, c.attributes_calls);

        // As the read surface only, it is not the draw surface.
        r->buffer_age_queried = 0;
        thread_->read_surface = r;
        value = kUnwritten;
        EXPECT_FALSE(eglQuerySurface(dpy_, c.surface, EGL_BUFFER_AGE_EXT, &value));
        thread_->read_surface = nullptr;
        EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
        EXPECT_EQ(value, kUnwritten);
        // A refused query must not count as one: EGL_KHR_partial_update accepts a damage region
        // only after the age was queried in that frame.
        EXPECT_EQ(r->buffer_age_queried, 0);
    }
}

// The age of a window's buffer after it was dequeued for a frame, through
// the Android sub-driver: a buffer never shown before is 0 frames old.
TEST_F(Query, BufferAgeOfAFreshWindowBufferIsZero) {
    EGLSurface s = windowSurface(configOf(kRGBA8888), window(16, 16, ANW_FORMAT_RGBA_8888));
    EGLSurfaceRecord *r = record(s);
    // A real binding, with the surface as both draw and read surface, in place of the pointer
    // written by hand in the test above.
    bind(context(), r, r);
    // Drawing is what makes the surface hold a window buffer, whose age can then be asked.
    clear(1, 0, 0, 1);
    EXPECT_NE(r->back_buffer_held, 0) << "the frame's buffer was dequeued";
    // The expected age is 0, so the marker is needed to tell a written 0 from no answer.
    EGLint age = kUnwritten;
    EXPECT_TRUE(eglQuerySurface(dpy_, s, EGL_BUFFER_AGE_EXT, &age));
    EXPECT_EQ(age, 0);
    EXPECT_EQ(r->buffer_age_queried, 1);
}

} // namespace
} // namespace eglattrtest
