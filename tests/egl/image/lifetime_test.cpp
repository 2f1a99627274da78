// Image lifetime on the library's own objects: what a GL library's
// reference keeps, the three display-mismatch rules, internal acquisitions
// and releases (their report, their own count, the refused release, an
// acquisition held over its display's eglTerminate, the count's limit), the
// query table, the lock, unlock and cache callbacks of the active display,
// the external binding, and the sync object of unlocks on a GPU timestamp.
#include <string.h>

#include <thread>

#include "egl_test_log.h"
#include "image_fixture.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace eglimgtest {
namespace {

constexpr EGLint kClientBuffer = 0xFFFC;
constexpr EGLint kTarget = 0xFFFD;

long asLong(const void *value) { return static_cast<long>(reinterpret_cast<uintptr_t>(value)); }

class Lifetime : public ImageTest {
protected:
    // An image of the test sub-driver whose sub-driver image is `buffer`.
    EGLImageKHR subDriverImage(uintptr_t buffer, EGLint yuv = 0) {
        TestImageSlots &slots = testSlots();
        slots.install(&display_->block);
        slots.yuv_format_index = yuv;
        return eglCreateImageKHR(dpy_, EGL_NO_CONTEXT, kTestTarget, handle<EGLClientBuffer>(buffer), nullptr);
    }
    EGLDisplay otherDisplay() {
        EGLDisplay other = eglGetDisplay(handle<EGLNativeDisplayType>(3));
        EXPECT_TRUE(eglInitialize(other, nullptr, nullptr));
        return other;
    }
    size_t logLines(int level, const char *function, const char *format, const void *value) {
        char text[96];
        snprintf(text, sizeof text, format, asLong(value));
        return egltest::eglLogCount(level, function, text);
    }
};

// ---- what a reference keeps -------------------------------------------------------------

// A destroyed image that the GL library still holds for its texture stays
// queryable by its handle; the GL library's last release frees it, and then
// the handle names nothing.
TEST_F(Lifetime, DestroyedWhileTheGLLibraryHoldsIt) {
    makeCurrent();
    GLuint texture_name = texture(GL_TEXTURE_2D, 0);
    EGLImageKHR image =
        eglCreateImageKHR(dpy_, current_, EGL_GL_TEXTURE_2D_KHR, handle<EGLClientBuffer>(texture_name), nullptr);
    ASSERT_NE(image, EGL_NO_IMAGE_KHR) << egltest::logDump();
    EXPECT_TRUE(eglDestroyImageKHR(dpy_, image));
    EGLAttribKHR value = 0;
    EXPECT_TRUE(eglQueryImageVRNX(dpy_, image, kTarget, &value));
    EXPECT_EQ(value, EGLAttribKHR{EGL_GL_TEXTURE_2D_KHR});
    EXPECT_TRUE(eglDestroyImageKHR(dpy_, image)) << "a pending image destroyed again";
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EXPECT_NE(record(image), nullptr);

    gl_.DeleteTextures(1, &texture_name);
    EXPECT_EQ(record(image), nullptr) << "the last release freed it";
    EXPECT_FALSE(eglDestroyImageKHR(dpy_, image));
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    EXPECT_FALSE(eglQueryImageVRNX(dpy_, image, kTarget, &value));
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
}

// Destruction refuses another display's image; an internal acquisition
// refuses it with its own error and records none; a query takes any
// display, initialised or not.
TEST_F(Lifetime, TheThreeDisplayRules) {
    EGLImageKHR image = newImage(8, 8, 0x3122);
    ASSERT_NE(image, EGL_NO_IMAGE_KHR);
    const EGLDisplay other = otherDisplay();
    const EGLDisplay never = eglGetDisplay(handle<EGLNativeDisplayType>(4));
    EXPECT_FALSE(eglDestroyImageKHR(other, image));
    EXPECT_EQ(eglGetError(), EGL_BAD_MATCH);

    EXPECT_FALSE(eglDestroyImageKHR(other, image)); // leaves EGL_BAD_MATCH to be read
    EGLImageAcquireInfo info = {};
    EXPECT_EQ(eglImageAcquireInternal(other, image, &info), EGL_BAD_PARAMETER);
    EXPECT_EQ(eglGetError(), EGL_BAD_MATCH) << "no error recorded";
    EXPECT_EQ(record(image)->ref_count->count.load(), 0);

    for (EGLDisplay d : {other, never}) {
        EGLAttribKHR value = 0;
        EXPECT_TRUE(eglQueryImageVRNX(d, image, kTarget, &value));
        EXPECT_EQ(value, EGLAttribKHR{kNewImage});
    }
    EXPECT_TRUE(eglDestroyImageKHR(dpy_, image));
}

// ---- internal acquisitions ------------------------------------------------------------

// What eglImageAcquireInternal reports of each kind of image: its size, the
// pitch of plane 0, the format code and a copy of its memory descriptor (of
// plane 0 for a new image in a YUV layout, which has no other).
TEST_F(Lifetime, InternalAcquisitionReportsTheImage) {
    makeCurrent();
    const GLuint texture_name = texture(GL_TEXTURE_2D, 0);
    const EGLint shared_attributes[] = {EGL_WIDTH, 40, EGL_HEIGHT, 8, 2, 3, EGL_NONE};
    const EGLint one_sharer[] = {1, EGL_NONE};
    struct Case {
        const char *name;
        EGLImageKHR image;
        EGLint width, height, pitch, format_code;
        bool planes;
    } cases[] = {
        {"new RGBA", newImage(40, 8, 0x3122), 40, 8, 256, 0x3122, false},
        {"new YUV 4:2:0, three planes", newImage(40, 8, 0x3126), 40, 8, 64, 0x3126, true},
        {"GL texture", eglCreateImageKHR(dpy_, current_, EGL_GL_TEXTURE_2D_KHR, handle<EGLClientBuffer>(texture_name),
                                         nullptr),
         16, 8, 64, 0, false},
        {"shared", eglCreateSharedImageHALVORN(dpy_, current_, one_sharer, shared_attributes), 40, 8, 256, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.image, EGL_NO_IMAGE_KHR) << egltest::logDump();
        EGLImageRecord *r = record(c.image);
        const int16_t count = r->ref_count->count.load();
        EGLImageAcquireInfo info;
        memset(&info, 0xA5, sizeof info);
        EXPECT_EQ(eglImageAcquireInternal(dpy_, c.image, &info), EGL_SUCCESS);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.pitch, c.pitch);
        EXPECT_EQ(info.format_code, c.format_code);
        const vrl_memdesc_t *memory = c.planes ? r->plane[0] : r->memory;
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(memcmp(&info.memory, memory, sizeof info.memory), 0) << "a copy of the whole descriptor";
        EXPECT_NE(info.memory.gpuaddr, 0u);
        EXPECT_EQ(r->ref_count->count.load(), count + 1);
        eglImageReleaseInternal(dpy_, c.image);
        EXPECT_EQ(r->ref_count->count.load(), count);
    }
}

// The order of eglImageAcquireInternal's refusals; its result is the error,
// and it records none and takes no reference.
TEST_F(Lifetime, InternalAcquisitionRefusals) {
    EGLImageKHR image = newImage(8, 8, 0x3122);
    const EGLDisplay other = otherDisplay();
    const EGLDisplay never = eglGetDisplay(handle<EGLNativeDisplayType>(4));
    EGLImageAcquireInfo info = {};
    struct Case {
        const char *name;
        EGLDisplay dpy;
        EGLImageKHR image;
        EGLImageAcquireInfo *info;
        EGLint result;
    } cases[] = {
        {"no display", handle<EGLDisplay>(99), image, nullptr, EGL_BAD_DISPLAY},
        {"display not initialised", never, EGL_NO_IMAGE_KHR, nullptr, EGL_NOT_INITIALIZED},
        {"no info", dpy_, image, nullptr, EGL_BAD_PARAMETER},
        {"no such image", dpy_, handle<EGLImageKHR>(777), &info, EGL_BAD_PARAMETER},
        {"another display's image", other, image, &info, EGL_BAD_PARAMETER},
    };
    eglSetErrorInternal(EGL_BAD_NATIVE_WINDOW, 0, "test", __LINE__);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(eglImageAcquireInternal(c.dpy, c.image, c.info), c.result);
        EXPECT_EQ(record(image)->ref_count->count.load(), 0);
        EXPECT_EQ(egliImageLife(record(image))->internal_acquisitions, 0);
    }
    EXPECT_EQ(eglGetError(), EGL_BAD_NATIVE_WINDOW) << "nothing recorded";
}

// A client gives back only what it acquired: a release without an
// acquisition of its own is refused and logged, and never drops the GL
// library's references; a handle that names nothing counts as released.
TEST_F(Lifetime, InternalReleasesGiveBackOnlyWhatWasAcquired) {
    EGLImageKHR image = newImage(8, 8, 0x3122);
    EGLImageRecord *r = record(image);
    ASSERT_NE(eglImageAcquire(image), nullptr); // the GL library's
    vrltest_log_clear();
    eglImageReleaseInternal(dpy_, image);
    EXPECT_EQ(logLines(1, "koeglDrvAPI_eglImageReleaseInternal", "Invalid image: %ld", image), 1u);
    EXPECT_EQ(r->ref_count->count.load(), 1) << "the GL library's reference stays";

    EGLImageAcquireInfo info;
    ASSERT_EQ(eglImageAcquireInternal(dpy_, image, &info), EGL_SUCCESS);
    ASSERT_EQ(eglImageAcquireInternal(dpy_, image, &info), EGL_SUCCESS);
    EXPECT_EQ(r->ref_count->count.load(), 3);
    eglImageReleaseInternal(dpy_, image);
    eglImageReleaseInternal(dpy_, image);
    EXPECT_EQ(r->ref_count->count.load(), 1);
    vrltest_log_clear();
    eglImageReleaseInternal(dpy_, image);
    EXPECT_EQ(logLines(1, "koeglDrvAPI_eglImageReleaseInternal", "Invalid image: %ld", image), 1u);
    EXPECT_EQ(r->ref_count->count.load(), 1);

    // Destroyed while held: the internal release of a client that holds none
    // leaves it to the GL library's release.
    EXPECT_TRUE(eglDestroyImageKHR(dpy_, image));
    eglImageReleaseInternal(dpy_, image);
    EXPECT_EQ(record(image), r);
    EXPECT_EQ(eglImageRelease(image), 1);
    EXPECT_EQ(record(image), nullptr);

    // The last internal release of a destroyed image frees it.
    image = newImage(8, 8, 0x3122);
    ASSERT_EQ(eglImageAcquireInternal(dpy_, image, &info), EGL_SUCCESS);
    EXPECT_TRUE(eglDestroyImageKHR(dpy_, image));
    EXPECT_NE(record(image), nullptr);
    vrltest_log_clear();
    eglImageReleaseInternal(dpy_, image);
    EXPECT_EQ(record(image), nullptr);
    EXPECT_EQ(egltest::eglLogCount(1, nullptr, nullptr), 0u);

    // Nothing to release: no log. No display in use: its own log.
    eglImageReleaseInternal(dpy_, handle<EGLImageKHR>(999));
    EXPECT_EQ(egltest::eglLogCount(-1, "koeglDrvAPI_eglImageReleaseInternal", nullptr), 0u);
    const EGLDisplay never = eglGetDisplay(handle<EGLNativeDisplayType>(4));
    for (EGLDisplay d : {handle<EGLDisplay>(99), never}) {
        vrltest_log_clear();
        eglImageReleaseInternal(d, image);
        EXPECT_EQ(logLines(1, "koeglDrvAPI_eglImageReleaseInternal", "Invalid display: %ld", d), 1u);
    }
}

// An internal acquisition that its display's eglTerminate came between:
// the image is destroy pending and kept for its holder; a release through
// the terminated display is refused and gives nothing back, and once the
// display is initialised again the holder's release frees the image.
TEST_F(Lifetime, AnInternalAcquisitionOutlivesATerminate) {
    const EGLDisplay other = otherDisplay();
    const EGLint attributes[] = {EGL_WIDTH, 8, EGL_HEIGHT, 8, kImageFormat, 0x3122, EGL_NONE};
    const EGLImageKHR image = eglCreateImageKHR(other, EGL_NO_CONTEXT, kNewImage, nullptr, attributes);
    ASSERT_NE(image, EGL_NO_IMAGE_KHR) << egltest::logDump();
    EGLImageAcquireInfo info = {};
    ASSERT_EQ(eglImageAcquireInternal(other, image, &info), EGL_SUCCESS);
    EGLImageRecord *r = record(image);
    ASSERT_NE(r, nullptr);

    ASSERT_TRUE(eglTerminate(other));
    EXPECT_EQ(record(image), r) << "held: the terminate only marked it";
    EXPECT_TRUE(r->ref_count->destroy_pending.load());
    vrltest_log_clear();
    eglImageReleaseInternal(other, image);
    EXPECT_EQ(logLines(1, "koeglDrvAPI_eglImageReleaseInternal", "Invalid display: %ld", other), 1u);
    EXPECT_EQ(record(image), r);
    EXPECT_EQ(r->ref_count->count.load(), 1);
    EXPECT_EQ(egliImageLife(r)->internal_acquisitions, 1);

    ASSERT_TRUE(eglInitialize(other, nullptr, nullptr));
    EXPECT_EQ(record(image), r) << "a new initialisation neither frees nor revives it";
    vrltest_log_clear();
    eglImageReleaseInternal(other, image);
    EXPECT_EQ(record(image), nullptr) << "the holder's last release freed it";
    EXPECT_EQ(egltest::eglLogCount(1, nullptr, nullptr), 0u);
    EXPECT_TRUE(eglTerminate(other));
}

// No acquisition is taken at 32767 references: the 16-bit count would wrap
// round and free an image still held.
TEST_F(Lifetime, AcquisitionsStopAtTheCountsLimit) {
    EGLImageKHR image = newImage(8, 8, 0x3122);
    EGLImageRecord *r = record(image);
    r->ref_count->count.store(EGLI_REFCOUNT_LIMIT);
    EGLImageAcquireInfo info = {};
    EXPECT_EQ(eglImageAcquire(image), nullptr);
    EXPECT_EQ(eglImageAcquireInternal(dpy_, image, &info), EGL_BAD_ALLOC);
    EXPECT_EQ(r->ref_count->count.load(), EGLI_REFCOUNT_LIMIT);
    EXPECT_EQ(egliImageLife(r)->internal_acquisitions, 0);
    EXPECT_EQ(info.width, 0) << "nothing reported";
    r->ref_count->count.store(EGLI_REFCOUNT_LIMIT - 1);
    EXPECT_EQ(eglImageAcquireInternal(dpy_, image, &info), EGL_SUCCESS);
    EXPECT_EQ(r->ref_count->count.load(), EGLI_REFCOUNT_LIMIT);
    r->ref_count->count.store(1);
    eglImageReleaseInternal(dpy_, image);
    EXPECT_EQ(r->ref_count->count.load(), 0);
}

// ---- the query ----------------------------------------------------------------------------

TEST_F(Lifetime, QueryTable) {
    makeCurrent();
    const GLuint texture_name = texture(GL_TEXTURE_2D, 1);
    const EGLint level1[] = {EGL_GL_TEXTURE_LEVEL_KHR, 1, EGL_NONE};
    EGLImageKHR rgb = newImage(40, 8, 0x3122);
    EGLImageKHR yuv = newImage(40, 8, 0x3126);
    EGLImageKHR gl =
        eglCreateImageKHR(dpy_, current_, EGL_GL_TEXTURE_2D_KHR, handle<EGLClientBuffer>(texture_name), level1);
    EGLImageKHR sub = subDriverImage(0x5000);
    ASSERT_TRUE(rgb && yuv && gl && sub) << egltest::logDump();
    auto host = [](const vrl_memdesc_t *m) { return static_cast<EGLAttribKHR>(reinterpret_cast<uintptr_t>(m->hostptr)); };
    struct Case {
        const char *name;
        EGLImageKHR image;
        EGLint attribute;
        EGLAttribKHR value;
    } cases[] = {
        {"pitch", rgb, EGL_BITMAP_PITCH_KHR, 256},
        {"pointer: the memory descriptor's", rgb, EGL_BITMAP_POINTER_KHR, host(record(rgb)->memory)},
        {"pointer: plane 0's", yuv, EGL_BITMAP_POINTER_KHR, host(record(yuv)->plane[0])},
        {"format code", rgb, kImageFormat, 0x3122},
        {"a GL image's format code", gl, kImageFormat, 0},
        {"level", gl, EGL_GL_TEXTURE_LEVEL_KHR, 1},
        {"depth offset", gl, EGL_GL_TEXTURE_ZOFFSET_KHR, 0},
        {"client buffer", gl, kClientBuffer, static_cast<EGLAttribKHR>(texture_name)},
        {"a native buffer, whole", sub, kClientBuffer, 0x5000},
        {"target", gl, kTarget, EGL_GL_TEXTURE_2D_KHR},
        {"the sub-driver's target", sub, kTarget, kTestTarget},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EGLAttribKHR value = -7;
        EXPECT_TRUE(eglQueryImageVRNX(dpy_, c.image, c.attribute, &value));
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    }
    // A high address is reported whole (beyond 32 bits with 64-bit
    // pointers, the top bit set with 32-bit ones); without the descriptor,
    // 0.
    const uintptr_t high_address = orvtest::kWidePointers ? orvtest::wideWord(0x7F1234567000) : 0xF1234000u;
    EGLImageRecord *r = record(rgb);
    vrl_memdesc_t *memory = r->memory;
    vrl_memdesc_t high = *memory;
    high.hostptr = handle<void *>(high_address);
    r->memory = &high;
    EGLAttribKHR value = 0;
    EXPECT_TRUE(eglQueryImageVRNX(dpy_, rgb, EGL_BITMAP_POINTER_KHR, &value));
    EXPECT_EQ(value, static_cast<EGLAttribKHR>(high_address));
    r->memory = nullptr;
    EXPECT_TRUE(eglQueryImageVRNX(dpy_, rgb, EGL_BITMAP_POINTER_KHR, &value));
    EXPECT_EQ(value, 0);
    r->memory = memory;

    // Other attributes: the sub-driver of the display asked.
    TestImageSlots &slots = testSlots();
    slots.query_value = 0x1234;
    EXPECT_TRUE(eglQueryImageVRNX(dpy_, sub, 0x3456, &value));
    EXPECT_EQ(value, 0x1234);
    std::vector<SlotCall> calls = slots.take(37);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].block, &display_->block);
    EXPECT_EQ(calls[0].image, handle<void *>(0x5000));
    EXPECT_EQ(calls[0].attribute, 0x3456);
    slots.query_result = 0;
    value = 5;
    EXPECT_FALSE(eglQueryImageVRNX(dpy_, sub, 0x3456, &value));
    EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
    EXPECT_EQ(value, 5);
    // The Android sub-driver answers none; a display never initialised has
    // EGL's default, which answers none either.
    slots.remove();
    const EGLDisplay never = eglGetDisplay(handle<EGLNativeDisplayType>(4));
    for (EGLDisplay d : {dpy_, never}) {
        EXPECT_FALSE(eglQueryImageVRNX(d, rgb, 0x3456, &value));
        EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
    }

    struct Refusal {
        const char *name;
        EGLDisplay dpy;
        EGLImageKHR image;
        EGLAttribKHR *value;
        EGLint error;
    } refusals[] = {
        {"no display", handle<EGLDisplay>(99), rgb, &value, EGL_BAD_DISPLAY},
        {"no value", dpy_, handle<EGLImageKHR>(777), nullptr, EGL_BAD_PARAMETER},
        {"no such image", dpy_, handle<EGLImageKHR>(777), &value, EGL_BAD_PARAMETER},
    };
    for (const Refusal &f : refusals) {
        SCOPED_TRACE(f.name);
        EXPECT_FALSE(eglQueryImageVRNX(f.dpy, f.image, EGL_BITMAP_PITCH_KHR, f.value));
        EXPECT_EQ(eglGetError(), f.error);
    }
}

// ---- the callbacks of the active display ---------------------------------------------------

// Lock, unlock and the cache callbacks go to the calling thread's active
// display, whichever display the image belongs to.
TEST_F(Lifetime, LockAndCacheCallbacks) {
    EGLImageKHR sub = subDriverImage(0x6000);
    EGLImageKHR plain = newImage(8, 8, 0x3122); // no sub-driver image
    ASSERT_TRUE(sub && plain);
    TestImageSlots &slots = testSlots();
    slots.slot_result = 7;
    struct Case {
        const char *name;
        int (*call)(EGLImageKHR);
        int word;
    } cases[] = {
        {"eglImageLock", eglImageLock, 38},
        {"eglImageUnlock", eglImageUnlock, 39},
        {"egliCacheInvalidateImage", egliCacheInvalidateImage, 51},
        {"egliCacheFlushImage", egliCacheFlushImage, 59},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool cache = c.word > 40;
        EXPECT_EQ(c.call(sub), 7);
        std::vector<SlotCall> calls = slots.take(c.word);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].block, &display_->block);
        EXPECT_EQ(calls[0].image, handle<void *>(0x6000));
        // Nothing to lock is a failure; nothing to maintain is done.
        EXPECT_EQ(c.call(handle<EGLImageKHR>(999)), cache ? 1 : 0);
        EXPECT_EQ(c.call(EGL_NO_IMAGE_KHR), cache ? 1 : 0);
        EXPECT_EQ(c.call(plain), cache ? 1 : 7);
        EXPECT_EQ(slots.take(c.word).size(), cache ? 0u : 1u);

        // The bound API: the cache callbacks serve OpenGL ES and OpenVG.
        EGLThreadState *thread = eglGetCurrentThreadState();
        thread->bound_api = EGL_OPENVG_API;
        EXPECT_EQ(c.call(sub), 7);
        thread->bound_api = EGL_OPENGL_API;
        EXPECT_EQ(c.call(sub), cache ? 0 : 7);
        EXPECT_EQ(c.call(EGL_NO_IMAGE_KHR), 0);
        thread->bound_api = EGL_OPENGL_ES_API;
        slots.take(c.word);

        // Another display active: its block is called, not the block of
        // the image's display.
        const EGLDisplay other = otherDisplay();
        EGLDisplayRecord *other_record = eglMapDisplay(other, &g_state);
        slots.remove();
        slots.install(&other_record->block);
        EXPECT_EQ(c.call(sub), 7);
        calls = slots.take(c.word);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].block, &other_record->block);
        slots.remove();
        slots.install(&display_->block);
        EXPECT_TRUE(eglTerminate(other));
        (void)eglMapDisplay(dpy_, &g_state); // the active display again

        // A thread that never looked a display up has no active display.
        int on_bare_thread = -1;
        std::thread([&] {
            on_bare_thread = c.call(sub);
            eglReleaseThread();
        }).join();
        EXPECT_EQ(on_bare_thread, 0);
    }
}

// The external binding takes the record itself, on the active display, for
// OpenGL ES only.
TEST_F(Lifetime, ExternalBinding) {
    EGLImageKHR yuv = subDriverImage(0x7000, 5);
    ASSERT_NE(yuv, EGL_NO_IMAGE_KHR);
    EGLImageRecord *r = record(yuv);
    ASSERT_EQ(r->bind_texture_external, egliBindTextureExternal);
    TestImageSlots &slots = testSlots();
    slots.slot_result = 9;
    EXPECT_EQ(r->bind_texture_external(r), 9);
    std::vector<SlotCall> calls = slots.take(31);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].block, &display_->block);
    EXPECT_EQ(calls[0].image, handle<void *>(0x7000));
    EXPECT_EQ(egliBindTextureExternal(nullptr), 0);
    EGLThreadState *thread = eglGetCurrentThreadState();
    thread->bound_api = EGL_OPENVG_API;
    EXPECT_EQ(egliBindTextureExternal(r), 0);
    thread->bound_api = EGL_OPENGL_ES_API;
    EXPECT_TRUE(slots.take(31).empty());
    EXPECT_EQ(record(newImage(8, 8, 0x3126))->bind_texture_external, nullptr) << "only sub-driver YUV images";
}

// ---- unlocks on a GPU timestamp -------------------------------------------------------------

// Each unlock on a timestamp leaves a sync object that covers it and every
// earlier use the GPU has not passed; one that cannot be made keeps the
// present object, and the image stays locked in the sub-driver.
TEST_F(Lifetime, UnlockOnATimestamp) {
    EGLImageKHR image = subDriverImage(0x8000);
    EGLImageRecord *r = record(image);
    TestImageSlots &slots = testSlots();
    slots.slot_result = 3;
    uint32_t ctxid = 0;
    ASSERT_EQ(vrl_context_create(g_state.device1, 0, &ctxid), 0);
    uint32_t done = 0;
    ASSERT_EQ(vrl_command_issue(g_state.device1, ctxid, nullptr, &done), 0);
    ASSERT_EQ(vrl_command_waittimestamp(g_state.device1, ctxid, done, VRL_TIMEOUT_NONE), 0);

    EXPECT_EQ(eglImageUnlockOnTimestamp(image, ctxid, done), 3);
    std::vector<SlotCall> calls = slots.take(40);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].block, &display_->block);
    EXPECT_EQ(calls[0].image, handle<void *>(0x8000));
    EXPECT_EQ(calls[0].context_id, ctxid);
    EXPECT_EQ(calls[0].timestamp, done);
    ASSERT_NE(r->sync_object, nullptr);

    // A signalled object is replaced, a pending one merged.
    const uint64_t merges = vrltest_call_count(VRLTEST_OP_SYNCOBJ_MERGE);
    EXPECT_EQ(eglImageUnlockOnTimestamp(image, ctxid, done), 3);
    EXPECT_EQ(vrltest_call_count(VRLTEST_OP_SYNCOBJ_MERGE), merges);
    vrltest_gpu_set_manual(1);
    uint32_t pending = 0;
    ASSERT_EQ(vrl_command_issue(g_state.device1, ctxid, nullptr, &pending), 0);
    EXPECT_EQ(eglImageUnlockOnTimestamp(image, ctxid, pending), 3);
    EXPECT_EQ(vrltest_call_count(VRLTEST_OP_SYNCOBJ_MERGE), merges);
    EXPECT_EQ(eglImageUnlockOnTimestamp(image, ctxid, pending), 3);
    EXPECT_EQ(vrltest_call_count(VRLTEST_OP_SYNCOBJ_MERGE), merges + 1);
    slots.take(40);

    for (vrltest_op op : {VRLTEST_OP_SYNCOBJ_CREATE, VRLTEST_OP_SYNCOBJ_MERGE}) {
        SCOPED_TRACE(op);
        vrl_syncobj_t *present = r->sync_object;
        vrltest_log_clear();
        vrltest_fail_nth(op, 1);
        EXPECT_EQ(eglImageUnlockOnTimestamp(image, ctxid, pending), 0);
        EXPECT_EQ(egltest::eglLogCount(2, "eglImageUnlockOnTimestamp", "failed to create syncobj"), 1u);
        EXPECT_EQ(r->sync_object, present) << "the present object kept";
        EXPECT_TRUE(slots.take(40).empty()) << "no unlock in the sub-driver";
        EXPECT_EQ(vrl_syncobj_wait(present, 0), VRL_ERR_TIMEOUT) << "still live, still pending";
    }
    vrltest_gpu_set_manual(0);
    EXPECT_EQ(vrl_syncobj_wait(r->sync_object, VRL_TIMEOUT_NONE), 0);

    // Nothing to unlock.
    EXPECT_EQ(eglImageUnlockOnTimestamp(handle<EGLImageKHR>(999), ctxid, done), 0);
    int on_bare_thread = -1;
    std::thread([&] {
        on_bare_thread = eglImageUnlockOnTimestamp(image, ctxid, done);
        eglReleaseThread();
    }).join();
    EXPECT_EQ(on_bare_thread, 0);
    EXPECT_TRUE(slots.take(40).empty());
    EXPECT_TRUE(eglDestroyImageKHR(dpy_, image));
}

// The argument logs of the image entry points.
TEST_F(Lifetime, ArgumentLogs) {
    makeCurrent();
    EGLImageKHR image = newImage(8, 8, 0x3122);
    const uint32_t mask = g_alogDebugMask;
    g_alogDebugMask = mask | 0x4;
    EGLAttribKHR value = 0;
    EGLImageAcquireInfo info;
    const EGLint share[] = {1, EGL_NONE};
    const EGLint attributes[] = {EGL_NONE};
    (void)eglQueryImageVRNX(dpy_, image, EGL_BITMAP_PITCH_KHR, &value);
    (void)eglImageAcquireInternal(dpy_, image, &info);
    eglImageReleaseInternal(dpy_, image);
    (void)eglCreateSharedImageHALVORN(dpy_, current_, share, attributes);
    (void)eglBindTexImage(dpy_, pbuffer_, EGL_BACK_BUFFER);
    (void)eglReleaseTexImage(dpy_, pbuffer_, EGL_BACK_BUFFER);
    g_alogDebugMask = mask;
    auto word = [](const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); };
    char line[160];
    snprintf(line, sizeof line, "(dpy: 1, image: %ld, attribute: %d, value: 0x%x)", asLong(image),
             EGL_BITMAP_PITCH_KHR, word(&value));
    EXPECT_EQ(egltest::eglLogCount(5, "koeglDrvAPI_eglQueryImageVRNX", line), 1u) << egltest::logDump();
    snprintf(line, sizeof line, "(dpy: 1, image: %ld)", asLong(image));
    EXPECT_EQ(egltest::eglLogCount(5, "koeglDrvAPI_eglImageAcquireInternal", line), 1u);
    EXPECT_EQ(egltest::eglLogCount(5, "koeglDrvAPI_eglImageReleaseInternal", nullptr), 0u) << "no argument log";
    snprintf(line, sizeof line, "(dpy: 1, ctx: %ld, share_list: 0x%x, attrib_list: 0x%x)", asLong(current_),
             word(share), word(attributes));
    EXPECT_EQ(egltest::eglLogCount(5, "koeglDrvAPI_eglCreateSharedImageHALVORN", line), 1u);
    snprintf(line, sizeof line, "(dpy: 1, surface: %ld, buffer: %d)", asLong(pbuffer_), EGL_BACK_BUFFER);
    EXPECT_EQ(egltest::eglLogCount(5, "koeglDrvAPI_eglBindTexImage", line), 1u);
    EXPECT_EQ(egltest::eglLogCount(5, "koeglDrvAPI_eglReleaseTexImage", line), 1u);
}

} // namespace
} // namespace eglimgtest
