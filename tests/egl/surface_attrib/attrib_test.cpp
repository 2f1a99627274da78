// eglSurfaceAttrib: the swap behaviour (stored at once or parked for the
// swap, handed to the GL library and to the sub-driver), the mipmap level of
// texture pbuffers, the multisample resolve, and the errors in their order.
#include <gtest/gtest.h>

#include <vector>

#include "attrib_fixture.h"
#include "egl_test_log.h"

namespace eglattrtest {
namespace {

using egltest::logDump;

class SurfaceAttrib : public AttribTest {};

TEST_F(SurfaceAttrib, ErrorsInTheirOrder) {
    EGLSurface pbuf = pbuffer(configOf(kRGBA8888), 8, 8);
    EGLDisplay uninitialised = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(5));
    EGLSurface unknown = surfaceHandle(77);
    struct Case {
        const char *name;
        EGLDisplay dpy;
        EGLSurface surface;
        EGLint attribute, value;
        EGLint error;
    } cases[] = {
        {"unknown display", reinterpret_cast<EGLDisplay>(99), pbuf, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED,
         EGL_BAD_DISPLAY},
        {"display not initialised", uninitialised, pbuf, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED,
         EGL_NOT_INITIALIZED},
        {"swap behaviour of an unknown surface", dpy_, unknown, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED,
         EGL_BAD_SURFACE},
        {"mipmap level of an unknown surface", dpy_, unknown, EGL_MIPMAP_LEVEL, 1, EGL_BAD_SURFACE},
        {"swap behaviour value", dpy_, pbuf, EGL_SWAP_BEHAVIOR, 0x1234, EGL_BAD_PARAMETER},
        {"box resolve", dpy_, pbuf, EGL_MULTISAMPLE_RESOLVE, EGL_MULTISAMPLE_RESOLVE_BOX, EGL_BAD_MATCH},
        // Deliberate answers: neither looks at the surface handle.
        {"box resolve of an unknown surface", dpy_, unknown, EGL_MULTISAMPLE_RESOLVE, EGL_MULTISAMPLE_RESOLVE_BOX,
         EGL_BAD_MATCH},
        {"unknown attribute of an unknown surface", dpy_, unknown, 0x1234, 0, EGL_BAD_ATTRIBUTE},
        {"an attribute only queried", dpy_, pbuf, EGL_WIDTH, 4, EGL_BAD_ATTRIBUTE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(eglSurfaceAttrib(c.dpy, c.surface, c.attribute, c.value));
        EXPECT_EQ(eglGetError(), c.error);
    }
    EXPECT_EQ(record(pbuf)->swap_behavior, static_cast<EGLenum>(EGL_BUFFER_DESTROYED));
    // The default resolve is accepted for any handle.
    EXPECT_TRUE(eglSurfaceAttrib(dpy_, unknown, EGL_MULTISAMPLE_RESOLVE, EGL_MULTISAMPLE_RESOLVE_DEFAULT));
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EXPECT_EQ(eglLines(5, "koeglDrvAPI_eglSurfaceAttrib", nullptr), 0u) << "no argument line";
    EXPECT_TRUE(Slots::attrib_calls.empty());
}

TEST_F(SurfaceAttrib, SwapBehaviorOfAWindowReachesTheSubDriver) {
    EGLSurface s = windowSurface(configOf(kRGBA8888), window(16, 16, ANW_FORMAT_RGBA_8888));
    EGLSurfaceRecord *r = record(s);
    // The value it already has: nothing else happens.
    EXPECT_TRUE(eglSurfaceAttrib(dpy_, s, EGL_SWAP_BEHAVIOR, EGL_BUFFER_DESTROYED));
    EXPECT_TRUE(Slots::attrib_calls.empty());

    EXPECT_TRUE(eglSurfaceAttrib(dpy_, s, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED));
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EXPECT_EQ(r->swap_behavior, static_cast<EGLenum>(EGL_BUFFER_PRESERVED));
    EXPECT_EQ(r->pending_swap_behavior, 0u);
    ASSERT_EQ(Slots::attrib_calls.size(), 1u);
    EXPECT_EQ(Slots::attrib_calls[0].surface, r->subdriver_surface);
    EXPECT_EQ(Slots::attrib_calls[0].attribute, EGL_SWAP_BEHAVIOR);
    EXPECT_EQ(Slots::attrib_calls[0].value, EGL_BUFFER_PRESERVED);
    EGLint value = 0;
    EXPECT_TRUE(eglQuerySurface(dpy_, s, EGL_SWAP_BEHAVIOR, &value));
    EXPECT_EQ(value, EGL_BUFFER_PRESERVED);

    // The sub-driver's refusal is reported with its error word; the value
    // stays stored.
    Slots::attrib_result = 0;
    Slots::attrib_error = EGL_BAD_SURFACE;
    EXPECT_FALSE(eglSurfaceAttrib(dpy_, s, EGL_SWAP_BEHAVIOR, EGL_BUFFER_DESTROYED));
    EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
    EXPECT_EQ(r->swap_behavior, static_cast<EGLenum>(EGL_BUFFER_DESTROYED));
    // A refusal whose word another thread has reset is no success.
    Slots::attrib_error = EGL_SUCCESS;
    EXPECT_FALSE(eglSurfaceAttrib(dpy_, s, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED));
    EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
}

TEST_F(SurfaceAttrib, APbufferHasNoSubDriverSurfaceToTell) {
    EGLSurface s = pbuffer(configOf(kRGB565), 8, 8);
    EXPECT_TRUE(eglSurfaceAttrib(dpy_, s, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED));
    EXPECT_EQ(record(s)->swap_behavior, static_cast<EGLenum>(EGL_BUFFER_PRESERVED));
    EXPECT_TRUE(Slots::attrib_calls.empty());
}

// Every config carries EGL_SWAP_BEHAVIOR_PRESERVED_BIT; a surface whose
// config id names none (the template descriptor) shows the check.
TEST_F(SurfaceAttrib, ConfigWithoutPreservedSwapsIsBadMatch) {
    EGLSurface s = pbuffer(configOf(kRGBA8888), 8, 8);
    record(s)->config_id = 0;
    // The value it has is accepted before the config is looked at.
    EXPECT_TRUE(eglSurfaceAttrib(dpy_, s, EGL_SWAP_BEHAVIOR, EGL_BUFFER_DESTROYED));
    // The config is looked at before the value.
    EXPECT_FALSE(eglSurfaceAttrib(dpy_, s, EGL_SWAP_BEHAVIOR, 0x1234));
    EXPECT_EQ(eglGetError(), EGL_BAD_MATCH);
    EXPECT_FALSE(eglSurfaceAttrib(dpy_, s, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED));
    EXPECT_EQ(eglGetError(), EGL_BAD_MATCH);
    EXPECT_EQ(record(s)->swap_behavior, static_cast<EGLenum>(EGL_BUFFER_DESTROYED));
}

// While the frame's window buffer is dequeued the new behaviour waits for
// the swap; otherwise the current surface is handed to the GL library again
// with it.
TEST_F(SurfaceAttrib, SwapBehaviorOfACurrentWindow) {
    EGLSurface s = windowSurface(configOf(kRGBA8888), window(16, 16, ANW_FORMAT_RGBA_8888));
    EGLSurfaceRecord *r = record(s);
    eglsurftest::RecordingTable recorder;
    bind(context(), r, r);

    const size_t handed = recorder.set_buffers.size();
    EXPECT_TRUE(eglSurfaceAttrib(dpy_, s, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED));
    EXPECT_EQ(r->swap_behavior, static_cast<EGLenum>(EGL_BUFFER_PRESERVED));
    ASSERT_EQ(recorder.set_buffers.size(), handed + 1) << "handed over again";
    EXPECT_EQ(recorder.set_buffers.back().draw.swap_behavior, EGL_BUFFER_PRESERVED);
    EXPECT_EQ(Slots::attrib_calls.size(), 1u);

    clear(0, 0, 1, 1); // the frame's buffer is dequeued
    ASSERT_NE(r->back_buffer_held, 0);
    EXPECT_TRUE(eglSurfaceAttrib(dpy_, s, EGL_SWAP_BEHAVIOR, EGL_BUFFER_DESTROYED));
    EXPECT_EQ(r->swap_behavior, static_cast<EGLenum>(EGL_BUFFER_PRESERVED));
    EXPECT_EQ(r->pending_swap_behavior, static_cast<EGLenum>(EGL_BUFFER_DESTROYED));
    EXPECT_EQ(recorder.set_buffers.size(), handed + 1) << "nothing handed over";
    EXPECT_EQ(Slots::attrib_calls.size(), 1u) << "the swap tells the sub-driver";
}

EGLint refuseBuffers(void *, const EGLSurfaceDescriptor *, const EGLSurfaceDescriptor *, EGLint) { return -1; }

TEST_F(SurfaceAttrib, AFailedHandOverIsBadAllocAndKeepsTheValue) {
    EGLSurface s = pbuffer(configOf(kRGBA8888), 8, 8);
    EGLSurfaceRecord *r = record(s);
    eglsurftest::RecordingTable recorder;
    bind(context(), r, r);
    recorder.table.oglSetBuffers = refuseBuffers;
    EXPECT_FALSE(eglSurfaceAttrib(dpy_, s, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED));
    EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
    EXPECT_EQ(r->swap_behavior, static_cast<EGLenum>(EGL_BUFFER_PRESERVED));
}

TEST_F(SurfaceAttrib, MipmapLevelOfTexturePbuffers) {
    const EGLint texture[] = {EGL_WIDTH,          8, EGL_HEIGHT, 8, EGL_TEXTURE_FORMAT, EGL_TEXTURE_RGBA,
                              EGL_TEXTURE_TARGET, EGL_TEXTURE_2D, EGL_NONE};
    EGLSurface tex = eglCreatePbufferSurface(dpy_, configOf(kRGBA8888), texture);
    EGLSurface plain = pbuffer(configOf(kRGBA8888), 8, 8);
    EGLSurface win = windowSurface(configOf(kRGBA8888), window(8, 8, ANW_FORMAT_RGBA_8888));
    ASSERT_NE(tex, EGL_NO_SURFACE) << logDump();
    struct Case {
        const char *name;
        EGLSurface surface;
        EGLint value;
        EGLint stored;
    } cases[] = {
        {"in range", tex, 5, 5},        {"above the top level", tex, 20, 11}, {"the top level", tex, 11, 11},
        {"negative", tex, -3, 0},       {"no texture: ignored", plain, 5, 0}, {"a window: ignored", win, 5, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(eglSurfaceAttrib(dpy_, c.surface, EGL_MIPMAP_LEVEL, c.value));
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
        EXPECT_EQ(record(c.surface)->mipmap_level, c.stored);
    }
    EGLint value = 0;
    EXPECT_TRUE(eglQuerySurface(dpy_, tex, EGL_MIPMAP_LEVEL, &value));
    EXPECT_EQ(value, 0);
}

} // namespace
} // namespace eglattrtest
