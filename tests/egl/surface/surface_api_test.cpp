// Surfaces through the built library as applications see it: the entry
// points of libEGL_orvane.so with the Android sub-driver it maps.
#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "egl_test_log.h"
#include "platform/android/android_test.h"
#include "platform/vrl_test.h"

namespace {

using egltest::logDump;

// Config handles are small integers carried in a pointer type. Errors passes 0, which must be
// refused with EGL_BAD_CONFIG.
EGLConfig config(uintptr_t id) { return reinterpret_cast<EGLConfig>(id); }
// This is the value configOf gives for colour 1 with no depth, stencil or multisampling: 0 * 16 +
// 1 * 4 + 0 + 1 = 5.
constexpr uintptr_t kRGBA8888 = 5;

class SurfaceApi : public ::testing::Test {
protected:
    void SetUp() override {
        dpy_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        ASSERT_TRUE(eglInitialize(dpy_, nullptr, nullptr)) << logDump();
    }
    void TearDown() override { eglTerminate(dpy_); }
    EGLDisplay dpy_ = EGL_NO_DISPLAY;
};

TEST_F(SurfaceApi, PbuffersAndWindowsAreMadeAndDestroyed) {
    const EGLint attributes[] = {EGL_WIDTH, 64, EGL_HEIGHT, 32, EGL_NONE};
    EGLSurface p = eglCreatePbufferSurface(dpy_, config(kRGBA8888), attributes);
    // Surface handles count up from 1 on a freshly initialised display, so the pbuffer is 1 and
    // the window surface below is 2.
    ASSERT_EQ(p, reinterpret_cast<EGLSurface>(1)) << logDump();
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EXPECT_EQ(vrltest_mem_live_count(), 1u);

    ANativeWindow *w = stubwin_create(32, 32, ANW_FORMAT_RGBA_8888, 3);
    ASSERT_NE(w, nullptr);
    EGLSurface s = eglCreateWindowSurface(dpy_, config(kRGBA8888), w, nullptr);
    ASSERT_EQ(s, reinterpret_cast<EGLSurface>(2)) << logDump();

    EXPECT_TRUE(eglDestroySurface(dpy_, p));
    // The count falls to 0 while the window surface is still alive, so the single live allocation
    // belonged to the pbuffer.
    EXPECT_EQ(vrltest_mem_live_count(), 0u);
    EXPECT_TRUE(eglDestroySurface(dpy_, s));
    // The handle died with the first destroy, so a second one must fail instead of reaching a
    // freed record.
    EXPECT_FALSE(eglDestroySurface(dpy_, s));
    EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
    EXPECT_EQ(stubwin_destroy(w), 0);
    EXPECT_EQ(stubwin_live_count(), 0) << "the sub-driver let the window go";
}

TEST_F(SurfaceApi, Errors) {
    int pixmap = 0;
    int buffer = 0;
    EXPECT_EQ(eglCreatePbufferSurface(dpy_, config(0), nullptr), EGL_NO_SURFACE);
    EXPECT_EQ(eglGetError(), EGL_BAD_CONFIG);
    EXPECT_EQ(eglCreateWindowSurface(dpy_, config(kRGBA8888), nullptr, nullptr), EGL_NO_SURFACE);
    EXPECT_EQ(eglGetError(), EGL_BAD_NATIVE_WINDOW);
    EXPECT_EQ(eglCreatePixmapSurface(dpy_, config(kRGBA8888), &pixmap, nullptr), EGL_NO_SURFACE);
    EXPECT_EQ(eglGetError(), EGL_BAD_MATCH);
    EXPECT_EQ(eglCreatePbufferFromClientBuffer(dpy_, EGL_OPENVG_IMAGE, &buffer, config(kRGBA8888), nullptr),
              EGL_NO_SURFACE);
    EXPECT_EQ(eglGetError(), EGL_BAD_MATCH);
    // Makes the next GPU memory allocation fail, so the pbuffer creation gets past its argument
    // checks and then runs out of memory.
    vrltest_fail_nth(VRLTEST_OP_MEMORY_ALLOC, 1);
    const EGLint attributes[] = {EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_NONE};
    EXPECT_EQ(eglCreatePbufferSurface(dpy_, config(kRGBA8888), attributes), EGL_NO_SURFACE);
    EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
    // The injected failure is spent, so the same call now succeeds. Getting handle 1 shows that
    // none of the failed creations above kept a handle.
    EXPECT_EQ(eglCreatePbufferSurface(dpy_, config(kRGBA8888), attributes), reinterpret_cast<EGLSurface>(1));
}

} // namespace
