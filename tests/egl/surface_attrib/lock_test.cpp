// eglLockSurfaceKHR, eglUnlockSurfaceKHR and eglQuerySurface64KHR: the
// errors in their order, the attribute lists, the lock attributes, the two
// ways a surface is mapped (colour buffer 0 when no context is bound, the
// GL library of the bound context otherwise), a lock that outlives the
// context it was bound to, a surface freed while locked, the pointer on a
// 64-bit host, and the logs (of these and of eglSurfaceAttrib and
// eglQuerySurface).
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "attrib_fixture.h"
#include "egl_test_log.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace eglattrtest {
namespace {

using egltest::logDump;

class Lock : public AttribTest {};

constexpr EGLint kUnwritten = 0x5EED;

const EGLint kLockAttributes[] = {
    EGL_BITMAP_POINTER_KHR,           EGL_BITMAP_PITCH_KHR,           EGL_BITMAP_ORIGIN_KHR,
    EGL_BITMAP_PIXEL_RED_OFFSET_KHR,  EGL_BITMAP_PIXEL_GREEN_OFFSET_KHR, EGL_BITMAP_PIXEL_BLUE_OFFSET_KHR,
    EGL_BITMAP_PIXEL_ALPHA_OFFSET_KHR, EGL_BITMAP_PIXEL_SIZE_KHR,
};

void *bitmapOf(EGLDisplay dpy, EGLSurface surface) {
    EGLAttribKHR pointer = 0;
    EXPECT_TRUE(eglQuerySurface64KHR(dpy, surface, EGL_BITMAP_POINTER_KHR, &pointer));
    return reinterpret_cast<void *>(pointer);
}

// Whether another thread can use the display's lists now: it makes and
// destroys a pbuffer and queries a surface and a context of the display. A
// list lock that a failed call kept would stop it for good (the calling
// thread itself re-enters its locks and sees nothing); a thread that does
// not come back within the generous wait is left behind.
bool listsFreeForAnotherThread(EGLDisplay dpy, EGLConfig config, EGLSurface surface, EGLContext context) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread other([=] {
        const EGLint size[] = {EGL_WIDTH, 4, EGL_HEIGHT, 4, EGL_NONE};
        EGLint value = 0;
        EGLSurface made = eglCreatePbufferSurface(dpy, config, size);
        (void)eglDestroySurface(dpy, made);
        (void)eglQuerySurface(dpy, surface, EGL_WIDTH, &value);
        (void)eglQueryContext(dpy, context, EGL_CONFIG_ID, &value);
        (void)eglReleaseThread();
        done->store(true);
    });
    if (!orvtest::eventually(*done)) {
        other.detach(); // blocked for good: the test has failed
        return false;
    }
    other.join();
    return true;
}

TEST_F(Lock, ErrorsInTheirOrder) {
    EGLSurface pbuf = pbuffer(configOf(kRGBA8888), 8, 8);
    EGLSurface current = pbuffer(configOf(kRGBA8888), 8, 8);
    record(current)->current_thread = egliGetCurrentThreadID();
    EGLDisplay uninitialised = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(5));
    const EGLint hint4[] = {EGL_LOCK_USAGE_HINT_KHR, 4, EGL_NONE};
    struct Case {
        const char *name;
        EGLDisplay dpy;
        EGLSurface surface;
        const EGLint *attributes;
        EGLint error;
    } cases[] = {
        // The handle is tested before the display.
        {"surface 0 on an unknown display", reinterpret_cast<EGLDisplay>(99), EGL_NO_SURFACE, nullptr,
         EGL_BAD_SURFACE},
        {"unknown display", reinterpret_cast<EGLDisplay>(99), pbuf, nullptr, EGL_BAD_DISPLAY},
        {"display not initialised", uninitialised, pbuf, nullptr, EGL_NOT_INITIALIZED},
        {"unknown surface", dpy_, surfaceHandle(77), nullptr, EGL_BAD_SURFACE},
        {"current to a thread", dpy_, current, nullptr, EGL_BAD_ACCESS},
        // The surface is checked before its attribute list.
        {"current, with a bad list", dpy_, current, hint4, EGL_BAD_ACCESS},
        {"bad list", dpy_, pbuf, hint4, EGL_BAD_ATTRIBUTE},
    };
    EGLContext context = makeContext();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(eglLockSurfaceKHR(c.dpy, c.surface, c.attributes));
        EXPECT_EQ(eglGetError(), c.error);
        ASSERT_TRUE(listsFreeForAnotherThread(dpy_, configOf(kRGBA8888), pbuf, context)) << "a list lock was kept";
    }
    EXPECT_EQ(record(pbuf)->locked, 0);
    EXPECT_EQ(record(current)->locked, 0);
    record(current)->current_thread = EGLThreadID{};

    // Twice, and an unlock of a surface that is not locked.
    EXPECT_TRUE(eglLockSurfaceKHR(dpy_, pbuf, nullptr)) << logDump();
    EXPECT_FALSE(eglLockSurfaceKHR(dpy_, pbuf, nullptr));
    EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS);
    EXPECT_TRUE(eglUnlockSurfaceKHR(dpy_, pbuf));
    EXPECT_FALSE(eglUnlockSurfaceKHR(dpy_, pbuf));
    EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS);
    struct UnlockCase {
        const char *name;
        EGLDisplay dpy;
        EGLSurface surface;
        EGLint error;
    } unlocks[] = {
        {"unknown display", reinterpret_cast<EGLDisplay>(99), pbuf, EGL_BAD_DISPLAY},
        {"display not initialised", uninitialised, pbuf, EGL_NOT_INITIALIZED},
        {"unknown surface", dpy_, surfaceHandle(77), EGL_BAD_SURFACE},
    };
    for (const UnlockCase &c : unlocks) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(eglUnlockSurfaceKHR(c.dpy, c.surface));
        EXPECT_EQ(eglGetError(), c.error);
        ASSERT_TRUE(listsFreeForAnotherThread(dpy_, configOf(kRGBA8888), pbuf, context)) << "a list lock was kept";
    }
}

// Every config carries EGL_LOCK_SURFACE_BIT_KHR; a surface whose config id
// names none (the template descriptor) shows the check, made before the
// attribute list is looked at.
TEST_F(Lock, ConfigWithoutTheLockBitIsBadAccess) {
    EGLSurface s = pbuffer(configOf(kRGBA8888), 8, 8);
    record(s)->config_id = 0;
    const EGLint hint4[] = {EGL_LOCK_USAGE_HINT_KHR, 4, EGL_NONE};
    EXPECT_FALSE(eglLockSurfaceKHR(dpy_, s, hint4));
    EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS);
    EXPECT_EQ(record(s)->locked, 0);
}

// The lock attributes are checked, not kept; a name the lock does not know
// is passed over with its value, and the pairs after it are still checked.
TEST_F(Lock, AttributeLists) {
    EGLSurface s = pbuffer(configOf(kRGBA8888), 8, 8);
    struct Case {
        const char *name;
        std::vector<EGLint> attributes;
        EGLint error;
    } cases[] = {
        {"empty", {EGL_NONE}, EGL_SUCCESS},
        {"preserve and both hints", {EGL_MAP_PRESERVE_PIXELS_KHR, 1, EGL_LOCK_USAGE_HINT_KHR, 3, EGL_NONE},
         EGL_SUCCESS},
        {"no preserve, read only", {EGL_MAP_PRESERVE_PIXELS_KHR, 0, EGL_LOCK_USAGE_HINT_KHR, 1, EGL_NONE},
         EGL_SUCCESS},
        {"an unknown pair is passed over", {0x1234, 9, EGL_LOCK_USAGE_HINT_KHR, 2, EGL_NONE}, EGL_SUCCESS},
        {"after an unknown pair", {0x1234, 9, EGL_LOCK_USAGE_HINT_KHR, 4, EGL_NONE}, EGL_BAD_ATTRIBUTE},
        {"hint bit 4", {EGL_LOCK_USAGE_HINT_KHR, 4, EGL_NONE}, EGL_BAD_ATTRIBUTE},
        {"hint -1", {EGL_LOCK_USAGE_HINT_KHR, -1, EGL_NONE}, EGL_BAD_ATTRIBUTE},
        {"preserve 2", {EGL_MAP_PRESERVE_PIXELS_KHR, 2, EGL_NONE}, EGL_BAD_ATTRIBUTE},
        {"preserve -1", {EGL_MAP_PRESERVE_PIXELS_KHR, -1, EGL_NONE}, EGL_BAD_ATTRIBUTE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(eglLockSurfaceKHR(dpy_, s, c.attributes.data()), c.error == EGL_SUCCESS);
        EXPECT_EQ(eglGetError(), c.error);
        EXPECT_EQ(record(s)->locked, c.error == EGL_SUCCESS ? 1 : 0);
        if (c.error == EGL_SUCCESS) {
            EXPECT_TRUE(eglUnlockSurfaceKHR(dpy_, s));
        }
    }
}

// Lock attributes exist only while the surface is locked: eglQuerySurface
// writes 0, eglQuerySurface64KHR writes nothing.
TEST_F(Lock, LockAttributesOfAnUnlockedSurface) {
    EGLSurface s = pbuffer(configOf(kRGBA8888), 8, 8);
    for (EGLint attribute : kLockAttributes) {
        SCOPED_TRACE(attribute);
        EGLint value = kUnwritten;
        EXPECT_FALSE(eglQuerySurface(dpy_, s, attribute, &value));
        EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
        EXPECT_EQ(value, 0);
        EGLAttribKHR wide = kUnwritten;
        EXPECT_FALSE(eglQuerySurface64KHR(dpy_, s, attribute, &wide));
        EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
        EXPECT_EQ(wide, kUnwritten);
    }
    // Any attribute, since nothing is answered before the lock is tested.
    EGLAttribKHR wide = kUnwritten;
    EXPECT_FALSE(eglQuerySurface64KHR(dpy_, s, EGL_WIDTH, &wide));
    EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
}

TEST_F(Lock, Query64Errors) {
    EGLSurface s = pbuffer(configOf(kRGBA8888), 8, 8);
    ASSERT_TRUE(eglLockSurfaceKHR(dpy_, s, nullptr));
    EGLAttribKHR wide = kUnwritten;
    struct Case {
        const char *name;
        EGLDisplay dpy;
        EGLSurface surface;
        EGLint attribute;
        EGLAttribKHR *value;
        EGLint error;
    } cases[] = {
        {"unknown display", reinterpret_cast<EGLDisplay>(99), s, EGL_BITMAP_PITCH_KHR, &wide, EGL_BAD_DISPLAY},
        {"null value of an unknown surface", dpy_, surfaceHandle(77), EGL_BITMAP_PITCH_KHR, nullptr,
         EGL_BAD_PARAMETER},
        {"unknown surface", dpy_, surfaceHandle(77), EGL_BITMAP_PITCH_KHR, &wide, EGL_BAD_SURFACE},
        {"not a lock attribute", dpy_, s, EGL_WIDTH, &wide, EGL_BAD_ATTRIBUTE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(eglQuerySurface64KHR(c.dpy, c.surface, c.attribute, c.value));
        EXPECT_EQ(eglGetError(), c.error);
        EXPECT_EQ(wide, kUnwritten);
    }
    EXPECT_TRUE(eglUnlockSurfaceKHR(dpy_, s));
}

// A pbuffer with no context bound maps its own colour buffer; the bytes
// written are the surface's, and the unlock marks them written unbound.
TEST_F(Lock, UnboundPbufferMapsColourBufferZero) {
    struct Case {
        const char *name;
        int color;
        EGLint red, green, blue, alpha, size;
    } cases[] = {
        {"RGB565", kRGB565, 11, 5, 0, 0, 16},
        {"RGBA8888", kRGBA8888, 24, 16, 8, 0, 32},
        {"RGBX8888", kRGBX8888, 24, 16, 8, 0, 32},
        {"RGB888", kRGB888, 16, 8, 0, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EGLSurface s = pbuffer(configOf(c.color), 20, 6);
        EGLSurfaceRecord *r = record(s);
        ASSERT_TRUE(eglLockSurfaceKHR(dpy_, s, nullptr)) << std::hex << eglGetError() << logDump();
        EXPECT_EQ(r->locked, 1);
        void *pixels = bitmapOf(dpy_, s);
        EXPECT_EQ(pixels, r->color_buffers[0].hostptr);
        EXPECT_NE(pixels, nullptr);
        const EGLint expected[] = {
            static_cast<EGLint>(reinterpret_cast<uintptr_t>(pixels)), r->stride, EGL_UPPER_LEFT_KHR, c.red,
            c.green, c.blue, c.alpha, c.size};
        for (size_t i = 0; i < sizeof kLockAttributes / sizeof kLockAttributes[0]; ++i) {
            SCOPED_TRACE(kLockAttributes[i]);
            EGLAttribKHR wide = kUnwritten;
            EXPECT_TRUE(eglQuerySurface64KHR(dpy_, s, kLockAttributes[i], &wide));
            if (i == 0) {
                EXPECT_EQ(wide, reinterpret_cast<EGLAttribKHR>(pixels)) << "the whole pointer";
                continue;
            }
            EXPECT_EQ(wide, expected[i]);
            EGLint value = kUnwritten;
            EXPECT_TRUE(eglQuerySurface(dpy_, s, kLockAttributes[i], &value));
            EXPECT_EQ(value, expected[i]);
        }
        const EGLint bytes = 20 * (c.color == kRGB565 ? 2 : c.color == kRGB888 ? 3 : 4);
        writePattern(pixels, r->stride, 6, bytes, 0x40);
        EXPECT_TRUE(eglUnlockSurfaceKHR(dpy_, s));
        EXPECT_EQ(r->locked, 0);
        EXPECT_EQ(r->bitmap_pointer, nullptr);
        EXPECT_EQ(r->written_unbound, 1);
        EXPECT_TRUE(hasPattern(r->color_buffers[0].hostptr, r->stride, 6, bytes, 0x40));
        EXPECT_TRUE(eglDestroySurface(dpy_, s));
    }
}

// Nothing to map is no success: a pbuffer without memory, a window whose
// buffer was never dequeued. The surface stays unlocked.
TEST_F(Lock, NothingToMapIsBadAlloc) {
    EGLSurface empty = eglCreatePbufferSurface(dpy_, configOf(kRGBA8888), nullptr);
    EGLSurface win = windowSurface(configOf(kRGBA8888), window(16, 16, ANW_FORMAT_RGBA_8888));
    for (EGLSurface s : {empty, win}) {
        ASSERT_NE(s, EGL_NO_SURFACE);
        EXPECT_FALSE(eglLockSurfaceKHR(dpy_, s, nullptr));
        EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
        EXPECT_EQ(record(s)->locked, 0);
        EXPECT_EQ(record(s)->bitmap_pointer, nullptr);
        EXPECT_FALSE(eglUnlockSurfaceKHR(dpy_, s));
        EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS);
    }
}

// A surface last bound to a context maps through that context's GL
// library: a copy of the buffer, written back at the unlock.
TEST_F(Lock, BoundPbufferMapsThroughTheGLLibrary) {
    EGLSurface s = pbuffer(configOf(kRGBA8888), 16, 4);
    EGLSurfaceRecord *r = record(s);
    EGLContext ctx = makeContext();
    EGLContextRecord *c = contextRecord(ctx);
    eglsurftest::RecordingTable recorder;
    drawAndLeave(c, r, 1, 0, 0, 1);
    ASSERT_EQ(r->bound_context, c);
    const int refs = references(c);

    ASSERT_TRUE(eglLockSurfaceKHR(dpy_, s, nullptr)) << std::hex << eglGetError() << logDump();
    ASSERT_EQ(recorder.locked.size(), 1u);
    EXPECT_EQ(recorder.locked[0], r->client_surface);
    EXPECT_EQ(references(c), refs + 1) << "the lock holds the context";
    auto *pixels = static_cast<uint8_t *>(bitmapOf(dpy_, s));
    ASSERT_NE(pixels, nullptr);
    EXPECT_NE(pixels, r->color_buffers[0].hostptr) << "the GL library's copy";
    const uint8_t red[] = {0xFF, 0x00, 0x00, 0xFF};
    EXPECT_EQ(memcmp(pixels, red, 4), 0) << "the copy holds what the GL library drew";

    writePattern(pixels, r->stride, 4, 16 * 4, 0x11);
    EXPECT_TRUE(eglUnlockSurfaceKHR(dpy_, s));
    ASSERT_EQ(recorder.unlocked.size(), 1u);
    EXPECT_EQ(recorder.unlocked[0], r->client_surface);
    EXPECT_EQ(references(c), refs);
    EXPECT_EQ(r->written_unbound, 0);
    EXPECT_TRUE(hasPattern(r->color_buffers[0].hostptr, r->stride, 4, 16 * 4, 0x11));
}

// Freeing any context of the display clears every surface's bound context.
// A lock taken through a context is undone through that same context: the
// writes reach the surface and the GL buffer is not left locked.
TEST_F(Lock, ALockOutlivesTheFreeingOfAnotherContext) {
    EGLSurface s = pbuffer(configOf(kRGBA8888), 16, 4);
    EGLSurfaceRecord *r = record(s);
    EGLContextRecord *c = contextRecord(makeContext());
    eglsurftest::RecordingTable recorder;
    drawAndLeave(c, r, 0, 1, 0, 1);
    ASSERT_TRUE(eglLockSurfaceKHR(dpy_, s, nullptr));
    void *pixels = bitmapOf(dpy_, s);
    writePattern(pixels, r->stride, 4, 16 * 4, 0x22);

    EGLContext other = makeContext();
    ASSERT_TRUE(eglDestroyContext(dpy_, other));
    ASSERT_EQ(r->bound_context, nullptr) << "the other context's freeing forgot the binding";

    EXPECT_TRUE(eglUnlockSurfaceKHR(dpy_, s));
    ASSERT_EQ(recorder.unlocked.size(), 1u) << "unlocked through the context it was locked with";
    EXPECT_EQ(r->written_unbound, 0);
    EXPECT_TRUE(hasPattern(r->color_buffers[0].hostptr, r->stride, 4, 16 * 4, 0x22));

    // The GL buffer is free again: with no context bound now, the next lock
    // maps colour buffer 0 and finds the pixels there.
    ASSERT_TRUE(eglLockSurfaceKHR(dpy_, s, nullptr)) << std::hex << eglGetError();
    EXPECT_TRUE(hasPattern(bitmapOf(dpy_, s), r->stride, 4, 16 * 4, 0x22));
    EXPECT_TRUE(eglUnlockSurfaceKHR(dpy_, s));
    drawAndLeave(c, r, 0, 0, 1, 1);
    EXPECT_TRUE(eglLockSurfaceKHR(dpy_, s, nullptr)) << "the GL library's buffer is not stuck locked";
    EXPECT_TRUE(eglUnlockSurfaceKHR(dpy_, s));
}

// The context the lock went through may be destroyed while the lock holds
// it: it lives until the unlock, which frees it after writing back.
TEST_F(Lock, TheLockedThroughContextIsFreedByTheUnlock) {
    EGLSurface s = pbuffer(configOf(kRGBA8888), 16, 4);
    EGLSurfaceRecord *r = record(s);
    EGLContext ctx = makeContext();
    EGLContextRecord *c = contextRecord(ctx);
    eglsurftest::RecordingTable recorder;
    drawAndLeave(c, r, 0, 1, 0, 1);
    ASSERT_TRUE(eglLockSurfaceKHR(dpy_, s, nullptr));
    writePattern(bitmapOf(dpy_, s), r->stride, 4, 16 * 4, 0x33);

    EXPECT_TRUE(eglDestroyContext(dpy_, ctx));
    EGLint value = 0;
    EXPECT_TRUE(eglQueryContext(dpy_, ctx, EGL_CONFIG_ID, &value)) << "held by the lock";
    EXPECT_EQ(r->bound_context, c);

    EXPECT_TRUE(eglUnlockSurfaceKHR(dpy_, s));
    EXPECT_EQ(recorder.unlocked.size(), 1u);
    EXPECT_TRUE(hasPattern(r->color_buffers[0].hostptr, r->stride, 4, 16 * 4, 0x33));
    EXPECT_FALSE(eglQueryContext(dpy_, ctx, EGL_CONFIG_ID, &value)) << "freed with its last reference";
    EXPECT_EQ(eglGetError(), EGL_BAD_CONTEXT);
    EXPECT_EQ(r->bound_context, nullptr);
    EXPECT_EQ(r->last_context, nullptr);
}

// A surface destroyed while it is locked through a context ends the lock:
// the reference the lock held goes with the surface, so a context destroyed
// meanwhile is freed then (and its GL context with it), not only by
// eglReleaseAll.
TEST_F(Lock, ASurfaceFreedWhileLockedLetsGoOfTheContext) {
    // A first context and surface leave what lives on after them (the
    // handle tables).
    EGLContext first = makeContext();
    EGLSurface first_surface = pbuffer(configOf(kRGBA8888), 16, 4);
    drawAndLeave(contextRecord(first), record(first_surface), 0, 0, 0, 1);
    ASSERT_TRUE(eglDestroyContext(dpy_, first));
    ASSERT_TRUE(eglDestroySurface(dpy_, first_surface));
    const int64_t heap = vrltest_os_heap_live();
    EGLSurface s = pbuffer(configOf(kRGBA8888), 16, 4);
    EGLSurfaceRecord *r = record(s);
    EGLContext ctx = makeContext();
    EGLContextRecord *c = contextRecord(ctx);
    drawAndLeave(c, r, 0, 1, 0, 1);
    ASSERT_TRUE(eglLockSurfaceKHR(dpy_, s, nullptr)) << std::hex << eglGetError();
    EXPECT_TRUE(eglDestroyContext(dpy_, ctx));
    EGLint value = 0;
    ASSERT_TRUE(eglQueryContext(dpy_, ctx, EGL_CONFIG_ID, &value)) << "held by the lock";

    EXPECT_TRUE(eglDestroySurface(dpy_, s));
    EXPECT_FALSE(eglQueryContext(dpy_, ctx, EGL_CONFIG_ID, &value)) << "freed with the lock's reference";
    EXPECT_EQ(eglGetError(), EGL_BAD_CONTEXT);
    EXPECT_EQ(vrltest_os_heap_live(), heap) << "the context, its GL context or the lock record kept";
}

void *refuseLock(void *, void *, EGLint) { return nullptr; }

TEST_F(Lock, ARefusedGLLockLeavesTheSurfaceUnlocked) {
    EGLSurface s = pbuffer(configOf(kRGBA8888), 16, 4);
    EGLSurfaceRecord *r = record(s);
    EGLContextRecord *c = contextRecord(makeContext());
    eglsurftest::RecordingTable recorder;
    drawAndLeave(c, r, 0, 1, 0, 1);
    const int refs = references(c);
    recorder.table.oglLockSurface = refuseLock;
    EXPECT_FALSE(eglLockSurfaceKHR(dpy_, s, nullptr));
    EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
    EXPECT_EQ(r->locked, 0);
    EXPECT_EQ(r->bitmap_pointer, nullptr);
    EXPECT_EQ(references(c), refs) << "the reference the lock took is given back";
    EXPECT_FALSE(eglUnlockSurfaceKHR(dpy_, s));
    EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS);
}

// A window bound to a context, drawn (its buffer dequeued) and left: the
// lock maps the frame's buffer through the GL library, the unlock writes it
// back into the native buffer's memory.
TEST_F(Lock, BoundWindowMapsTheFramesBuffer) {
    ANativeWindow *w = window(32, 8, ANW_FORMAT_RGBA_8888);
    EGLSurface s = windowSurface(configOf(kRGBA8888), w);
    EGLSurfaceRecord *r = record(s);
    EGLContextRecord *c = contextRecord(makeContext());
    drawAndLeave(c, r, 0, 0, 1, 1);
    ASSERT_NE(r->color_buffers[0].hostptr, nullptr);
    ASSERT_TRUE(eglLockSurfaceKHR(dpy_, s, nullptr)) << std::hex << eglGetError() << logDump();
    void *pixels = bitmapOf(dpy_, s);
    const uint8_t blue[] = {0x00, 0x00, 0xFF, 0xFF};
    EXPECT_EQ(memcmp(pixels, blue, 4), 0);
    EGLAttribKHR offsets[4] = {};
    const EGLint names[] = {EGL_BITMAP_PIXEL_RED_OFFSET_KHR, EGL_BITMAP_PIXEL_GREEN_OFFSET_KHR,
                            EGL_BITMAP_PIXEL_BLUE_OFFSET_KHR, EGL_BITMAP_PIXEL_ALPHA_OFFSET_KHR};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(eglQuerySurface64KHR(dpy_, s, names[i], &offsets[i]));
    // The window's byte order (red first), from the sub-driver.
    EXPECT_EQ(offsets[0], 0);
    EXPECT_EQ(offsets[1], 8);
    EXPECT_EQ(offsets[2], 16);
    EXPECT_EQ(offsets[3], 24);
    writePattern(pixels, r->stride, 8, 32 * 4, 0x55);
    EXPECT_TRUE(eglUnlockSurfaceKHR(dpy_, s));
    EXPECT_TRUE(hasPattern(r->color_buffers[0].hostptr, r->stride, 8, 32 * 4, 0x55));
}

// With no context bound, a window maps colour buffer 0 once it holds the
// frame's buffer, and is marked written unbound: its next hand-over to a
// context has the GL library lock and unlock it to take the pixels over.
TEST_F(Lock, UnboundWindowIsHandedOverWithItsPixels) {
    EGLSurface s = windowSurface(configOf(kRGBA8888), window(32, 8, ANW_FORMAT_RGBA_8888));
    EGLSurfaceRecord *r = record(s);
    EGLContextRecord *c = contextRecord(makeContext());
    drawAndLeave(c, r, 0, 0, 1, 1);
    ASSERT_TRUE(eglDestroyContext(dpy_, makeContext()));
    ASSERT_EQ(r->bound_context, nullptr);

    ASSERT_TRUE(eglLockSurfaceKHR(dpy_, s, nullptr)) << std::hex << eglGetError() << logDump();
    EXPECT_EQ(bitmapOf(dpy_, s), r->color_buffers[0].hostptr);
    EXPECT_TRUE(eglUnlockSurfaceKHR(dpy_, s));
    EXPECT_EQ(r->written_unbound, 1);

    eglsurftest::RecordingTable recorder;
    bind(c, r, r);
    EXPECT_EQ(recorder.locked.size(), 1u);
    EXPECT_EQ(recorder.unlocked.size(), 1u);
}

// A surface may be destroyed while it is locked, on either path. It goes;
// a surface made later in its memory is locked and unlocked on its own
// path, not on the one the destroyed surface was locked with.
TEST_F(Lock, ALockedSurfaceCanBeDestroyed) {
    EGLContextRecord *c = contextRecord(makeContext());
    eglsurftest::RecordingTable recorder;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        EGLSurface s = pbuffer(configOf(kRGBA8888), 16, 4);
        EGLSurfaceRecord *r = record(s);
        const bool through_context = round % 2 == 0;
        if (through_context)
            drawAndLeave(c, r, 1, 1, 1, 1);
        const size_t unlocks = recorder.unlocked.size();
        ASSERT_TRUE(eglLockSurfaceKHR(dpy_, s, nullptr)) << std::hex << eglGetError();
        EXPECT_TRUE(eglDestroySurface(dpy_, s));
        EXPECT_FALSE(eglUnlockSurfaceKHR(dpy_, s));
        EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);

        EGLSurface next = pbuffer(configOf(kRGBA8888), 16, 4);
        ASSERT_TRUE(eglLockSurfaceKHR(dpy_, next, nullptr));
        EXPECT_EQ(bitmapOf(dpy_, next), record(next)->color_buffers[0].hostptr) << "no context is bound to it";
        EXPECT_TRUE(eglUnlockSurfaceKHR(dpy_, next));
        EXPECT_EQ(recorder.unlocked.size(), unlocks);
        EXPECT_EQ(record(next)->written_unbound, 1);
        EXPECT_TRUE(eglDestroySurface(dpy_, next));
    }
}

// With 64-bit pointers a pointer rarely fits an EGLint: eglQuerySurface
// refuses the ones that do not, eglQuerySurface64KHR writes every one whole.
// With 32-bit pointers the EGLint is the pointer's own word: both queries
// answer every pointer.
void *g_low_pointer;
void *lowLock(void *, void *, EGLint) { return g_low_pointer; }
void noUnlock(void *, void *) {}

TEST_F(Lock, BitmapPointerInAnEGLint) {
    EGLSurface s = pbuffer(configOf(kRGBA8888), 16, 4);
    EGLSurfaceRecord *r = record(s);
    EGLContextRecord *c = contextRecord(makeContext());
    eglsurftest::RecordingTable recorder;
    drawAndLeave(c, r, 0, 1, 0, 1);
    recorder.table.oglLockSurface = lowLock;
    recorder.table.oglUnlockSurface = noUnlock;
    struct Case {
        const char *name;
        uint64_t address;
        bool fits;
    } cases[] = {
        {"below 2^31", 0x12345000u, true},
        {"2^31", 0x80000000u, !orvtest::kWidePointers},
        {"the top of 32 bits", 0xFFFFF000u, !orvtest::kWidePointers},
        {"above 4 GiB", 0x7F0012345000, false},
    };
    for (const Case &k : cases) {
        if (!orvtest::fitsPointer(k.address))
            continue; // above 4 GiB only with 64-bit pointers
        SCOPED_TRACE(k.name);
        const uintptr_t pointer = orvtest::wideWord(k.address);
        g_low_pointer = reinterpret_cast<void *>(pointer); // never dereferenced
        ASSERT_TRUE(eglLockSurfaceKHR(dpy_, s, nullptr));
        EGLAttribKHR wide = 0;
        EXPECT_TRUE(eglQuerySurface64KHR(dpy_, s, EGL_BITMAP_POINTER_KHR, &wide));
        EXPECT_EQ(static_cast<uintptr_t>(wide), pointer);
        EGLint narrow = kUnwritten;
        EXPECT_EQ(eglQuerySurface(dpy_, s, EGL_BITMAP_POINTER_KHR, &narrow), k.fits ? EGL_TRUE : EGL_FALSE);
        EXPECT_EQ(eglGetError(), k.fits ? EGL_SUCCESS : EGL_BAD_ATTRIBUTE);
        EXPECT_EQ(narrow, k.fits ? static_cast<EGLint>(pointer) : kUnwritten);
        EXPECT_TRUE(eglUnlockSurfaceKHR(dpy_, s));
    }
}

TEST_F(Lock, ArgumentLogs) {
    EGLSurface s = pbuffer(configOf(kRGBA8888), 8, 8);
    const EGLint attributes[] = {EGL_NONE};
    g_alogDebugMask = EGLI_DEBUG_ARGS;
    const std::string lock = "(display: " + std::to_string(reinterpret_cast<uintptr_t>(dpy_)) + ", surface: 1, " +
                             "attrib_list: 0x" + [&] {
                                 char hex[16];
                                 snprintf(hex, sizeof hex, "%x",
                                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(attributes)));
                                 return std::string(hex);
                             }() + ")";
    ASSERT_TRUE(eglLockSurfaceKHR(dpy_, s, attributes));
    EXPECT_EQ(eglLines(5, "koeglDrvAPI_eglLockSurfaceKHR", lock.c_str()), 1u) << logDump();

    EGLAttribKHR wide = 0;
    const std::string query = "(display: " + std::to_string(reinterpret_cast<uintptr_t>(dpy_)) +
                              ", surface: 1, attrib: 0x30c7)";
    EXPECT_TRUE(eglQuerySurface64KHR(dpy_, s, EGL_BITMAP_PITCH_KHR, &wide));
    EXPECT_FALSE(eglQuerySurface64KHR(dpy_, s, EGL_WIDTH, &wide));
    EXPECT_EQ(eglLines(5, "koeglDrvAPI_eglQuerySurface64KHR", query.c_str()), 1u);
    EXPECT_EQ(eglLines(5, "koeglDrvAPI_eglQuerySurface64KHR", "<result: 1>"), 1u);
    EXPECT_EQ(eglLines(5, "koeglDrvAPI_eglQuerySurface64KHR", "<result: 0>"), 1u) << "a refused attribute";

    const std::string unlock = "(display: " + std::to_string(reinterpret_cast<uintptr_t>(dpy_)) + ", surface: 1)";
    EXPECT_TRUE(eglUnlockSurfaceKHR(dpy_, s));
    EXPECT_EQ(eglLines(5, "koeglDrvAPI_eglUnlockSurfaceKHR", unlock.c_str()), 1u);

    // Failures before the answer end without the result line.
    EXPECT_FALSE(eglQuerySurface64KHR(dpy_, s, EGL_BITMAP_PITCH_KHR, &wide)); // not locked
    EXPECT_FALSE(eglQuerySurface64KHR(dpy_, surfaceHandle(77), EGL_BITMAP_PITCH_KHR, &wide));
    EXPECT_EQ(eglLines(5, "koeglDrvAPI_eglQuerySurface64KHR", "<result: 0>"), 1u);

    // eglQuerySurface and eglSurfaceAttrib log no arguments.
    EGLint value = 0;
    EXPECT_TRUE(eglQuerySurface(dpy_, s, EGL_WIDTH, &value));
    EXPECT_TRUE(eglSurfaceAttrib(dpy_, s, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED));
    EXPECT_EQ(eglLines(5, "koeglDrvAPI_eglQuerySurface", nullptr), 0u);
    EXPECT_EQ(eglLines(5, "koeglDrvAPI_eglSurfaceAttrib", nullptr), 0u);
}

// The display errors of each entry point of surface attributes, queries and
// locks are logged under its own name, at the line where it checks the
// display.
TEST_F(Lock, DisplayErrorsAreLoggedUnderTheEntryPoint) {
    EGLSurface s = pbuffer(configOf(kRGBA8888), 8, 8);
    const EGLDisplay unknown = reinterpret_cast<EGLDisplay>(99);
    const EGLDisplay uninitialised = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(5));
    EGLint value = 0;
    EGLAttribKHR wide = 0;
    struct Case {
        const char *function;
        std::function<EGLBoolean(EGLDisplay)> call;
    };
    const Case cases[] = {
        {"koeglDrvAPI_eglSurfaceAttrib",
         [&](EGLDisplay d) { return eglSurfaceAttrib(d, s, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED); }},
        {"koeglDrvAPI_eglQuerySurface", [&](EGLDisplay d) { return eglQuerySurface(d, s, EGL_WIDTH, &value); }},
        {"koeglDrvAPI_eglQuerySurface64KHR",
         [&](EGLDisplay d) { return eglQuerySurface64KHR(d, s, EGL_BITMAP_PITCH_KHR, &wide); }},
        {"koeglDrvAPI_eglLockSurfaceKHR", [&](EGLDisplay d) { return eglLockSurfaceKHR(d, s, nullptr); }},
        {"koeglDrvAPI_eglUnlockSurfaceKHR", [&](EGLDisplay d) { return eglUnlockSurfaceKHR(d, s); }},
    };
    std::set<int> lines;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        vrltest_log_clear();
        EXPECT_FALSE(c.call(unknown));
        EXPECT_EQ(eglGetError(), EGL_BAD_DISPLAY);
        EXPECT_FALSE(c.call(uninitialised));
        EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
        EXPECT_EQ(eglLines(2, c.function, "EGL_BAD_DISPLAY"), 1u) << logDump();
        EXPECT_EQ(eglLines(2, c.function, "EGL_NOT_INITIALIZED"), 1u) << logDump();
        ASSERT_EQ(eglLines(2, nullptr, nullptr), 2u) << "no other error line";
        std::set<int> at;
        for (size_t i = 0; i < vrltest_log_count(); ++i) {
            vrltest_log_line line;
            if (vrltest_log_at(i, &line) == 0 && line.level == 2 && strcmp(line.tag, "Orvane-EGL") == 0)
                at.insert(line.line);
        }
        EXPECT_EQ(at.size(), 1u) << "both at the entry point's display check" << logDump();
        lines.insert(at.begin(), at.end());
    }
    EXPECT_EQ(lines.size(), 5u) << "one line of each entry point";
}

} // namespace
} // namespace eglattrtest
