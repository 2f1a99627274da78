// eglCreateImageKHR on the library's own objects: the order of its errors
// with what each leaves, native buffers through the Android sub-driver, the
// sub-driver path with a test sub-driver's image slots, the lookup and the
// list, and a fault sweep of every kind of image.
#include <algorithm>
#include <functional>
#include <thread>

#include "egl_subdriver_ops.h"
#include "egl_test_log.h"
#include "fault_sweep.h"
#include "image_fixture.h"
#include "platform/android/android_test.h"
#include "platform/android/native_buffer.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace eglimgtest {
namespace {

// Fixture for every test here: it starts each one with a current context, whose handle tests pass
// as current_, and owns the native buffers they make. Images have to be destroyed by the test
// itself, since one that survives would still hold a reference on its buffer when the fixture
// gives up its own.
class Creation : public ImageTest {
protected:
    void SetUp() override {
        ImageTest::SetUp();
        makeCurrent();
    }
    // Drops the one reference each buffer was created with, before the base class takes down what
    // it set up. The vector holds no nulls, so no entry needs a check.
    void TearDown() override {
        for (ANativeWindowBuffer *b : buffers_)
            anw_buffer_dec_ref(b);
        ImageTest::TearDown();
    }
    // Makes a buffer with a reference count of 1 that belongs to the fixture; callers must not
    // drop that reference themselves. A failed creation is reported but does not stop the test,
    // and the null is returned without being kept for TearDown.
    ANativeWindowBuffer *buffer(int width, int height, int format) {
        ANativeWindowBuffer *b = stubbuf_create(width, height, format, ANW_USAGE_GPU_TEXTURE | ANW_USAGE_SW_WRITE);
        EXPECT_NE(b, nullptr);
        if (b)
            buffers_.push_back(b);
        return b;
    }
    std::vector<ANativeWindowBuffer *> buffers_;
};

// None is a display value that eglGetDisplay never returned in this test, while Uninitialised is
// one it did return but that was never initialised. The two give different errors, EGL_BAD_DISPLAY
// and EGL_NOT_INITIALIZED.
enum class Dpy { Good, None, Uninitialised };
enum class Ctx { None, Live, Unknown };
// Token is an arbitrary non-null value for rows refused before the buffer is looked at. The others
// reach the code that interprets the client buffer, or show that an earlier rule decides first.
enum class Buf { Null, Token, Texture, MissingTexture, WideTexture, NativeBuffer, NotABuffer };
// The digit says which call of that kind fails, counted from the moment the fault is armed. For
// calloc the order is 1 the record, 2 the lock record, 3 the reference count, 4 the memory
// descriptor, so a new allocation placed among these in the creation path shifts the rows that use
// them.
enum class Fault { None, Calloc1, Calloc2, Calloc3, Calloc4, Mutex1, Memory1 };

// The rules in the order creation checks them. A row breaks one rule and
// those after it, so that it is the first that decides. A refusal before the
// record is linked consumes no handle; one after it consumes one.
TEST_F(Creation, ErrorsInOrderLeaveTheContextAsTheyFoundIt) {
    // One refused creation: the inputs, the fault armed for it, and what must follow. consumes is
    // true for rows that fail after linking, where the image counter has already moved on by one.
    struct Row {
        const char *name;
        Dpy dpy;
        Ctx ctx;
        EGLenum target;
        Buf buffer;
        Fault fault;
        EGLint error;
        bool consumes;
    } rows[] = {
        {"no display", Dpy::None, Ctx::Unknown, kNewImage, Buf::Token, Fault::None, EGL_BAD_DISPLAY, false},
        {"display not initialised", Dpy::Uninitialised, Ctx::Unknown, kNewImage, Buf::Token, Fault::None,
         EGL_NOT_INITIALIZED, false},
        {"new image with a buffer", Dpy::Good, Ctx::None, kNewImage, Buf::Token, Fault::None, EGL_BAD_PARAMETER,
         false},
        {"native buffer with a context", Dpy::Good, Ctx::Live, EGL_NATIVE_BUFFER_ANDROID, Buf::NativeBuffer,
         Fault::None, EGL_BAD_CONTEXT, false},
        {"native buffer with no such context", Dpy::Good, Ctx::Unknown, EGL_NATIVE_BUFFER_ANDROID, Buf::Null,
         Fault::None, EGL_BAD_CONTEXT, false},
        {"no such context", Dpy::Good, Ctx::Unknown, EGL_GL_TEXTURE_2D_KHR, Buf::Null, Fault::None, EGL_BAD_CONTEXT,
         false},
        {"new image with no such context", Dpy::Good, Ctx::Unknown, kNewImage, Buf::Token, Fault::None,
         EGL_BAD_CONTEXT, false},
        {"new image with a context", Dpy::Good, Ctx::Live, kNewImage, Buf::Null, Fault::None, EGL_BAD_PARAMETER,
         false},
        {"no buffer", Dpy::Good, Ctx::Live, EGL_GL_TEXTURE_2D_KHR, Buf::Null, Fault::None, EGL_BAD_PARAMETER, false},
        {"no buffer for the window system", Dpy::Good, Ctx::None, 0x3141, Buf::Null, Fault::None, EGL_BAD_PARAMETER,
         false},
        {"a target nobody makes", Dpy::Good, Ctx::None, 0x3141, Buf::Token, Fault::None, EGL_BAD_PARAMETER, false},
        {"a GL target beyond the range", Dpy::Good, Ctx::Live, EGL_GL_RENDERBUFFER_KHR + 1, Buf::Texture,
         Fault::None, EGL_BAD_PARAMETER, false},
        {"record", Dpy::Good, Ctx::Live, EGL_GL_TEXTURE_2D_KHR, Buf::Texture, Fault::Calloc1, EGL_BAD_ALLOC, false},
        {"lock record", Dpy::Good, Ctx::Live, EGL_GL_TEXTURE_2D_KHR, Buf::Texture, Fault::Calloc2, EGL_BAD_ALLOC,
         false},
        {"lock", Dpy::Good, Ctx::Live, EGL_GL_TEXTURE_2D_KHR, Buf::Texture, Fault::Mutex1, EGL_BAD_ALLOC, false},
        {"reference count", Dpy::Good, Ctx::Live, EGL_GL_TEXTURE_2D_KHR, Buf::Texture, Fault::Calloc3,
         EGL_BAD_ALLOC, false},
        {"GL target without a context", Dpy::Good, Ctx::None, EGL_GL_TEXTURE_2D_KHR, Buf::Texture, Fault::None,
         EGL_BAD_PARAMETER, true},
        {"GL object that does not exist", Dpy::Good, Ctx::Live, EGL_GL_TEXTURE_2D_KHR, Buf::MissingTexture,
         Fault::None, EGL_BAD_PARAMETER, true},
        {"GL name beyond 32 bits", Dpy::Good, Ctx::Live, EGL_GL_TEXTURE_2D_KHR, Buf::WideTexture, Fault::None,
         EGL_BAD_PARAMETER, true},
        {"a renderbuffer's target on a texture", Dpy::Good, Ctx::Live, EGL_GL_RENDERBUFFER_KHR, Buf::Texture,
         Fault::None, EGL_BAD_PARAMETER, true},
        {"new image without a format", Dpy::Good, Ctx::None, kNewImage, Buf::Null, Fault::None, EGL_BAD_ATTRIBUTE,
         true},
        {"new image's memory", Dpy::Good, Ctx::None, kNewImage, Buf::Null, Fault::Memory1, EGL_BAD_ALLOC, true},
        {"native buffer's memory descriptor", Dpy::Good, Ctx::None, EGL_NATIVE_BUFFER_ANDROID, Buf::NativeBuffer,
         Fault::Calloc4, EGL_BAD_ALLOC, true},
        {"not a native buffer", Dpy::Good, Ctx::None, EGL_NATIVE_BUFFER_ANDROID, Buf::NotABuffer, Fault::None,
         EGL_BAD_PARAMETER, true},
    };
    const EGLDisplay uninitialised = eglGetDisplay(handle<EGLNativeDisplayType>(5));
    // Level 0 of this texture is the valid GL source of the rows, so those that use it fail for
    // the reason they name and not for a missing object.
    const GLuint tex = texture(GL_TEXTURE_2D, 0);
    ANativeWindowBuffer *native = buffer(16, 16, ANW_FORMAT_RGBA_8888);
    EGLContextRecord *context = contextRecord(current_);
    ASSERT_NE(context, nullptr);
    const int16_t references = context->ref.count.load(); // the binding's
    // Real storage of 64 zero bytes, unlike the small made-up handles used elsewhere, so code that
    // looks through the pointer has readable memory to look at.
    uint64_t not_a_buffer[8] = {};
    // Both baselines are taken after the texture and the native buffer exist, so whatever those
    // two hold is already counted and any difference in the loop comes from the refused creation.
    const int64_t heap = vrltest_os_heap_live();
    const uint32_t memory = vrltest_mem_live_count();

    for (const Row &row : rows) {
        if (row.buffer == Buf::WideTexture && !orvtest::kWidePointers)
            continue; // a client buffer above 32 bits needs 64-bit pointers
        SCOPED_TRACE(row.name);
        EGLDisplay dpy = row.dpy == Dpy::Good ? dpy_ : row.dpy == Dpy::None ? handle<EGLDisplay>(99) : uninitialised;
        EGLContext ctx = row.ctx == Ctx::Live ? current_ : row.ctx == Ctx::Unknown ? handle<EGLContext>(77)
                                                                                      : EGL_NO_CONTEXT;
        EGLClientBuffer buffer = nullptr;
        switch (row.buffer) {
        case Buf::Null: break;
        case Buf::Token: buffer = handle<EGLClientBuffer>(1); break;
        case Buf::Texture: buffer = handle<EGLClientBuffer>(tex); break;
        case Buf::MissingTexture: buffer = handle<EGLClientBuffer>(999); break;
        // The low 32 bits are the name of a texture that exists. If tex is 1 the value is
        // 0x100000001, and code that cut it to 32 bits would find texture 1 and succeed instead of
        // refusing.
        case Buf::WideTexture: buffer = handle<EGLClientBuffer>(orvtest::wideWord(0x100000000) | tex); break;
        case Buf::NativeBuffer: buffer = native; break;
        case Buf::NotABuffer: buffer = not_a_buffer; break;
        }
        // The fault is armed last, right before the creation, because the numbers count from here.
        // A counted call slipped in between would take the place of the one the row means to fail.
        switch (row.fault) {
        case Fault::None: break;
        case Fault::Calloc1: vrltest_fail_nth(VRLTEST_OP_OS_CALLOC, 1); break;
        case Fault::Calloc2: vrltest_fail_nth(VRLTEST_OP_OS_CALLOC, 2); break;
        case Fault::Calloc3: vrltest_fail_nth(VRLTEST_OP_OS_CALLOC, 3); break;
        case Fault::Calloc4: vrltest_fail_nth(VRLTEST_OP_OS_CALLOC, 4); break;
        case Fault::Mutex1: vrltest_fail_nth(VRLTEST_OP_OS_MUTEX_CREATE, 1); break;
        case Fault::Memory1: vrltest_fail_nth(VRLTEST_OP_MEMORY_ALLOC, 1); break;
        }
        // Only the row that fails the memory allocation gets this list. It needs a valid size and
        // format to get as far as allocating, whereas the row without a format must pass null to
        // be refused with EGL_BAD_ATTRIBUTE.
        const std::vector<EGLint> format = {EGL_WIDTH, 8, EGL_HEIGHT, 8, kImageFormat, 0x3122, EGL_NONE};
        const EGLint *attrib_list =
            row.target == kNewImage && row.fault == Fault::Memory1 ? format.data() : nullptr;
        // Read again for each row, since the rows that consume a handle have moved the counter on.
        const uint32_t counter = g_state.image_counter;
        EXPECT_EQ(eglCreateImageKHR(dpy, ctx, row.target, buffer, attrib_list), EGL_NO_IMAGE_KHR);
        // eglGetError also resets the error to EGL_SUCCESS, so what a row reads cannot be left
        // over from the row before.
        EXPECT_EQ(eglGetError(), row.error);
        // Several rows share EGL_BAD_ALLOC, so the error alone does not prove that the intended
        // call failed. Asked before the fault is disarmed.
        if (row.fault != Fault::None) {
            EXPECT_TRUE(vrltest_fault_fired()) << "the fault was reached";
        }
        // Disarms whatever is still pending, so that it cannot strike a later call. It runs for
        // rows without a fault too, where it changes nothing.
        vrltest_fail_nth_of(VRLTEST_OP_ALL, 0);
        EXPECT_EQ(g_state.image_counter, counter + (row.consumes ? 1u : 0u));
        // The context: unlocked, its lookup's reference and the image's
        // reference given back.
        EXPECT_EQ(context->lock->ref.count.load(), 0);
        EXPECT_EQ(context->ref.count.load(), references);
        EXPECT_EQ(imageCount(), 0);
        EXPECT_EQ(vrltest_os_heap_live(), heap);
        EXPECT_EQ(vrltest_mem_live_count(), memory);
        // Only the fixture's reference may remain. This matters most for the row whose memory
        // descriptor fails, where the buffer was a valid one and creation was already under way.
        EXPECT_EQ(stubbuf_ref_count(native), 1);
    }
    // Nothing kept the context's lock: another thread takes it.
    std::atomic<bool> taken{false};
    std::thread other([&] {
        egliGetMutex(context->lock);
        egliReleaseMutex(context->lock);
        taken = true;
    });
    // An EXPECT and not an ASSERT, because returning here would destroy a thread that has not been
    // joined, which ends the whole program.
    EXPECT_TRUE(orvtest::eventually(taken));
    other.join();
}

// A failure once the record is linked consumes its handle: the next image
// gets the handle two above the last one made.
TEST_F(Creation, AFailureAfterLinkingConsumesItsHandle) {
    EGLImageKHR first = newImage(8, 8, 0x3122);
    ASSERT_NE(first, EGL_NO_IMAGE_KHR);
    // Passes the target check and is refused only when the buffer itself is examined, which
    // happens after the record is linked.
    uint64_t not_a_buffer[4] = {};
    EXPECT_EQ(eglCreateImageKHR(dpy_, EGL_NO_CONTEXT, EGL_NATIVE_BUFFER_ANDROID, not_a_buffer, nullptr),
              EGL_NO_IMAGE_KHR);
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    EGLImageKHR third = eglCreateImageKHR(dpy_, EGL_NO_CONTEXT, EGL_NATIVE_BUFFER_ANDROID,
                                          buffer(8, 8, ANW_FORMAT_RGB_565), nullptr);
    // If the first handle is 5, the failed creation takes 6 and this one gets 7. Had the failure
    // given its handle back, the result would be 6.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(third), reinterpret_cast<uintptr_t>(first) + 2);
    EXPECT_TRUE(eglDestroyImageKHR(dpy_, first));
    EXPECT_TRUE(eglDestroyImageKHR(dpy_, third));
}

// Native buffers: the sub-driver describes the buffer; the record holds the
// descriptors, not the memory, and the sub-driver's image keeps the buffer
// until the image goes.
TEST_F(Creation, NativeBuffers) {
    // A format_code of 0 marks the RGB formats, and the checks below branch on it. sizes is in the
    // order red, green, blue, alpha, and is all zero for the YUV formats.
    struct Case {
        int format;
        EGLint plane_count;
        EGLint format_code;
        EGLint sizes[4];
    } cases[] = {
        {ANW_FORMAT_RGBA_8888, 1, 0, {8, 8, 8, 8}},
        {ANW_FORMAT_RGB_565, 1, 0, {5, 6, 5, 0}},
        {ANW_FORMAT_NV12, 2, 0x3127, {}},
        {ANW_FORMAT_I420, 3, 0x3126, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        ANativeWindowBuffer *b = buffer(64, 30, c.format);
        // Taken once the buffer exists, so both numbers cover the buffer alone and show what the
        // image adds and gives back.
        const uint32_t mapped = vrltest_mem_live_count();
        const int64_t heap = vrltest_os_heap_live();
        EGLImageKHR image = eglCreateImageKHR(dpy_, EGL_NO_CONTEXT, EGL_NATIVE_BUFFER_ANDROID, b, nullptr);
        ASSERT_NE(image, EGL_NO_IMAGE_KHR) << egltest::logDump();
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
        EXPECT_EQ(stubbuf_ref_count(b), 2) << "the sub-driver's image holds the buffer";
        const EGLImageRecord *r = record(image);
        ASSERT_NE(r, nullptr);
        const anw_buffer_handle *h = b->handle;
        EXPECT_EQ(r->target, static_cast<EGLenum>(EGL_NATIVE_BUFFER_ANDROID));
        EXPECT_EQ(r->client_buffer, static_cast<EGLClientBuffer>(b));
        EXPECT_EQ(r->width, 64);
        EXPECT_EQ(r->height, 30);
        EXPECT_EQ(r->pitch, static_cast<EGLint>(h->planes[0].pitch));
        EXPECT_EQ(r->plane_count, c.plane_count);
        EXPECT_EQ(r->format_code, c.format_code);
        EXPECT_EQ(r->red_size, c.sizes[0]);
        EXPECT_EQ(r->green_size, c.sizes[1]);
        EXPECT_EQ(r->blue_size, c.sizes[2]);
        EXPECT_EQ(r->alpha_size, c.sizes[3]);
        EXPECT_EQ(r->descriptor_holders, 1);
        EXPECT_EQ(r->owns_memory, 0);
        ASSERT_NE(r->memory, nullptr);
        EXPECT_NE(r->memory->gpuaddr, 0u);
        EXPECT_NE(r->subdriver_image, nullptr);
        EXPECT_EQ(r->cache_invalidate, egliCacheInvalidateImage);
        for (int i = 0; i < c.plane_count; ++i)
            EXPECT_EQ(r->plane_pitch[i], static_cast<EGLint>(h->planes[i].pitch)) << "plane " << i;
        if (c.format_code) {
            // The YUV index is the buffer format less 0x100, while the qualifier keeps the format
            // whole: index 5 goes with qualifier 0x105, the pair SubDriverPath also sees.
            EXPECT_EQ(r->yuv_format_index, c.format - 0x100);
            EXPECT_EQ(r->bind_texture_external, egliBindTextureExternal);
            EXPECT_EQ(r->native_format_qualifier, c.format);
            ASSERT_NE(r->plane[1], nullptr);
            // Compares the distance between two planes and not their addresses, so it holds
            // wherever the buffer is mapped: both planes lie in one mapping, each at its own
            // offset.
            EXPECT_EQ(r->plane[1]->gpuaddr - r->plane[0]->gpuaddr, h->planes[1].offset);
        } else {
            EXPECT_EQ(r->bind_texture_external, nullptr);
            EXPECT_EQ(r->plane[0], nullptr);
        }
        ASSERT_TRUE(eglDestroyImageKHR(dpy_, image));
        EXPECT_EQ(stubbuf_ref_count(b), 1);
        // Written as at most the earlier count, so a lower number passes too; only a mapping left
        // behind by the image fails.
        EXPECT_LT(vrltest_mem_live_count(), mapped + 1) << "the buffer's mapping went with the image";
        EXPECT_EQ(vrltest_os_heap_live(), heap);
    }
}

// The sub-driver path with the test sub-driver's slots: what it is handed,
// and what each of its refusals gives.
TEST_F(Creation, SubDriverPath) {
    TestImageSlots &slots = testSlots();
    // From here on this display's image calls reach the test slots, whose recorded arguments and
    // settable results the rest of the test works with.
    slots.install(&display_->block);
    EGLContextRecord *context = contextRecord(current_);
    const EGLint list[] = {0x3000, 5, EGL_NONE};
    EGLImageKHR image = eglCreateImageKHR(dpy_, current_, kTestTarget, handle<EGLClientBuffer>(0x51), list);
    ASSERT_NE(image, EGL_NO_IMAGE_KHR) << egltest::logDump();
    EXPECT_EQ(slots.last_context, context->subdriver_context) << "the source context's sub-driver context";
    // Compares the pointers and not the contents, so passing the sub-driver a copy of the list
    // would fail here.
    EXPECT_EQ(slots.last_attrib_list, list) << "the list as it was given";
    const EGLImageRecord *r = record(image);
    ASSERT_NE(r, nullptr);
    // The same value as the client buffer given above, which makes it easy to see that the record
    // keeps the image of this very call.
    EXPECT_EQ(r->subdriver_image, handle<void *>(0x51));
    EXPECT_EQ(r->source_context, nullptr) << "only GL sources keep their context";
    EXPECT_EQ(r->width, 32);
    // Width 32 at four bytes a pixel gives 128.
    EXPECT_EQ(r->pitch, 128);
    EXPECT_EQ(r->memory->hostptr, handle<void *>(0x10000));
    EXPECT_EQ(r->memory->gpuaddr, 0x20000u);
    EXPECT_EQ(r->alpha_offset, 24);
    EXPECT_TRUE(eglDestroyImageKHR(dpy_, image));
    EXPECT_EQ(slots.destroys, 1);

    // Each row sets what the slots answer and what the caller must then see. destroys is 0 when
    // CreateImage itself refuses, as there is no sub-driver image to destroy, and 1 for a failure
    // after it, when the image exists and must be given back once.
    struct Refusal {
        const char *name;
        int create_result;
        EGLint create_error;
        int attributes_result;
        EGLint yuv;
        bool fail_planes;
        EGLint error;
        int destroys; // DestroyImage calls for the refused image
    } refusals[] = {
        {"CreateImage with its error word", 0, EGL_BAD_NATIVE_PIXMAP, 1, 0, false, EGL_BAD_NATIVE_PIXMAP, 0},
        // A refusal must not read as success.
        {"CreateImage without an error", 0, EGL_SUCCESS, 1, 0, false, EGL_BAD_ALLOC, 0},
        {"GetImageAttributes", 1, EGL_SUCCESS, 0, 0, false, EGL_BAD_PARAMETER, 1},
        // The YUV planes cannot be described: no error is recorded.
        {"YUV planes", 1, EGL_SUCCESS, 1, 5, true, EGL_SUCCESS, 1},
    };
    for (const Refusal &f : refusals) {
        SCOPED_TRACE(f.name);
        // The slots object is shared by all rows and keeps its settings, so every field is set
        // anew and the destroy count starts from zero; otherwise one row's refusal would carry
        // over into the next.
        slots.create_result = f.create_result;
        slots.create_error = f.create_error;
        slots.attributes_result = f.attributes_result;
        slots.yuv_format_index = f.yuv;
        slots.destroys = 0;
        const int64_t heap = vrltest_os_heap_live();
        // Record, lock record, reference count, memory descriptor: the
        // fifth is the first plane descriptor.
        if (f.fail_planes)
            vrltest_fail_nth(VRLTEST_OP_OS_CALLOC, 5);
        EXPECT_EQ(eglCreateImageKHR(dpy_, EGL_NO_CONTEXT, kTestTarget, handle<EGLClientBuffer>(0x52), nullptr),
                  EGL_NO_IMAGE_KHR);
        EXPECT_EQ(eglGetError(), f.error);
        // Also disarms a fifth-calloc fault that was never reached, which could otherwise hit the
        // successful creation after the loop.
        vrltest_fail_nth_of(VRLTEST_OP_ALL, 0);
        EXPECT_EQ(slots.destroys, f.destroys);
        EXPECT_EQ(vrltest_os_heap_live(), heap);
        EXPECT_EQ(imageCount(), 0);
    }

    // A YUV layout: the planes from the attributes.
    slots.create_result = 1;
    slots.attributes_result = 1;
    // Index 5 is the three-plane layout: it gives format code 0x3126, and the qualifier is 0x100 +
    // 5 = 0x105.
    slots.yuv_format_index = 5;
    image = eglCreateImageKHR(dpy_, EGL_NO_CONTEXT, kTestTarget, handle<EGLClientBuffer>(0x53), nullptr);
    ASSERT_NE(image, EGL_NO_IMAGE_KHR);
    r = record(image);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->format_code, 0x3126);
    EXPECT_EQ(r->plane_count, 3);
    EXPECT_EQ(r->plane_pitch[1], 64);
    // The planes are placed from the base address the slots report: 0x20000 + 8192 is 0x22000.
    EXPECT_EQ(r->plane[2]->gpuaddr, 0x20000u + 8192);
    EXPECT_EQ(r->native_format_qualifier, 0x105);
    EXPECT_TRUE(eglDestroyImageKHR(dpy_, image));
}

// ---- the lookup and the list ------------------------------------------------------------

TEST_F(Creation, LookupFindsWhatIsHeldAndHandsItOutLocked) {
    EGLImageKHR image = newImage(8, 8, 0x3122);
    ASSERT_NE(image, EGL_NO_IMAGE_KHR);
    // Neither a null handle nor a null state finds a record. A null result leaves the caller with
    // no lock to release, which is why the thread below tests its result first.
    EXPECT_EQ(eglMapImage(EGL_NO_IMAGE_KHR, &g_state), nullptr);
    EXPECT_EQ(eglMapImage(image, nullptr), nullptr);
    // The low 32 bits match a live image, so a lookup comparing only those would wrongly find it.
    // The case cannot be built with 32-bit pointers.
    if (orvtest::kWidePointers) {
        EXPECT_EQ(eglMapImage(handle<EGLImageKHR>(orvtest::wideWord(0x100000000) | reinterpret_cast<uintptr_t>(image)),
                              &g_state),
                  nullptr)
            << "the whole value is the handle";
    }

    // Returned locked: another thread's lookup waits until it is let go.
    EGLImageRecord *found = eglMapImage(image, &g_state);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->lock->ref.count.load(), 0) << "no reference on the lock record";
    std::atomic<bool> done{false};
    // A successful lookup makes this thread the owner of the record's lock, so it has to release
    // it before it ends, or later lookups of the image would wait for ever.
    std::thread other([&] {
        EGLImageRecord *again = eglMapImage(image, &g_state);
        if (again)
            egliReleaseMutex(again->lock);
        done = true;
    });
    EXPECT_FALSE(orvtest::finishesSoon(done));
    // Must come before the wait and the join: until this release the other thread is stuck inside
    // its lookup.
    egliReleaseMutex(found->lock);
    EXPECT_TRUE(orvtest::eventually(done));
    other.join();

    // Destroy pending but held: found; once nothing holds it, it is gone.
    ASSERT_NE(eglImageAcquire(image), nullptr);
    EXPECT_TRUE(eglDestroyImageKHR(dpy_, image));
    EXPECT_NE(record(image), nullptr);
    // The hold from eglImageAcquire is the only one left. If the second call dropped a reference
    // as well, the record would go while it is still held.
    EXPECT_TRUE(eglDestroyImageKHR(dpy_, image)) << "a second destruction changes nothing";
    EXPECT_EQ(eglImageRelease(image), 1);
    EXPECT_EQ(record(image), nullptr);
    // Unlike the repeated call above, which succeeded while the record was still held, this one
    // names an image that is gone and is an error.
    EXPECT_FALSE(eglDestroyImageKHR(dpy_, image));
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    EXPECT_EQ(eglImageRelease(image), 1) << "a handle that names no image counts as released";
}

TEST_F(Creation, RemovalAtTheHeadInTheMiddleAndAtTheTail) {
    std::vector<EGLImageKHR> made;
    for (int i = 0; i < 5; ++i)
        made.push_back(newImage(8, 8, 0x3122));
    // Returns the live handles in list order. The room for 8 exceeds the 5 images made, so the
    // list is never cut short, and the vector is then shrunk to the count reported.
    auto listed = [&] {
        std::vector<EGLImageKHR> out(8);
        EGLint n = 0;
        EXPECT_TRUE(eglGetImagesKHR(dpy_, out.data(), 8, &n));
        out.resize(static_cast<size_t>(n));
        return out;
    };
    // New images are linked at the head, so the newest comes first.
    EXPECT_EQ(listed(), (std::vector<EGLImageKHR>{made[4], made[3], made[2], made[1], made[0]}));
    // The list goes from 4 3 2 1 0 to 4 3 1 0, then 3 1 0, then 3 1. Each removal therefore meets
    // the position named, with neighbours still linked on the sides that have them.
    for (int i : {2, 4, 0}) { // the middle, the head, the tail
        ASSERT_TRUE(eglDestroyImageKHR(dpy_, made[i]));
        EXPECT_EQ(record(made[i]), nullptr);
    }
    EXPECT_EQ(listed(), (std::vector<EGLImageKHR>{made[3], made[1]}));
    EXPECT_NE(record(made[3]), nullptr);
    EXPECT_NE(record(made[1]), nullptr);
    // The handles above show only the order, so the links are checked directly: two records,
    // nothing before the first or after the second, and the second pointing back to the first.
    EXPECT_EQ(g_state.image_list->prev, nullptr);
    EXPECT_EQ(g_state.image_list->next->next, nullptr);
    EXPECT_EQ(g_state.image_list->next->prev, g_state.image_list);
}

TEST_F(Creation, TargetsOfTheActiveDisplay) {
    for (EGLenum target = EGL_GL_TEXTURE_2D_KHR; target <= EGL_GL_RENDERBUFFER_KHR; ++target)
        EXPECT_EQ(eglIsValidImageTarget(target), 1) << std::hex << target;
    EXPECT_EQ(eglIsValidImageTarget(kNewImage), 1);
    EXPECT_EQ(eglIsValidImageTarget(EGL_NATIVE_BUFFER_ANDROID), 1) << "the Android sub-driver's";
    // The first two are the values just outside the range tested above, one below and one above,
    // which catches a bound that is off by one.
    const EGLenum refused[] = {EGL_GL_TEXTURE_2D_KHR - 1, EGL_GL_RENDERBUFFER_KHR + 1, 0x3141, 0};
    for (EGLenum target : refused)
        EXPECT_EQ(eglIsValidImageTarget(target), 0) << std::hex << target;
    // A thread that has looked up no display has none to ask.
    int on_other_thread = -1;
    // The temporary thread is joined in the same statement, so the plain int is written before it
    // is read. It starts at -1 so that a refusal, 0, differs from never having been set.
    std::thread([&] { on_other_thread = eglIsValidImageTarget(EGL_GL_TEXTURE_2D_KHR); }).join();
    EXPECT_EQ(on_other_thread, 0);
}

// ---- the fault sweep --------------------------------------------------------------------

// Every allocation, lock and GPU memory call of a creation made to fail in
// turn: each failure gives its error and leaves nothing; the creation that
// gets through is destroyed again without a trace.
TEST_F(Creation, FaultSweepLeavesNothing) {
    const GLuint tex = texture(GL_TEXTURE_2D, 0);
    ANativeWindowBuffer *yuv = buffer(64, 30, ANW_FORMAT_I420);
    ANativeWindowBuffer *rgb = buffer(16, 16, ANW_FORMAT_RGBX_8888);
    const EGLint shared[] = {EGL_WIDTH, 20, EGL_HEIGHT, 20, 2, 9, EGL_NONE};
    // One way of making an image. The create functions capture the locals above by reference and
    // run inside the sweep, so those must live until the loop ends.
    struct Kind {
        const char *name;
        std::function<EGLImageKHR()> create;
        std::vector<EGLint> errors; // those a failure may give
        bool gl_source;             // the texture holds the image until it is deleted
    } kinds[] = {
        {"new RGB", [&] { return newImage(64, 64, 0x3122); }, {EGL_BAD_ALLOC}, false},
        {"new YUV", [&] { return newImage(100, 50, 0x3126); }, {EGL_BAD_ALLOC}, false},
        {"GL texture",
         [&] {
             return eglCreateImageKHR(dpy_, current_, EGL_GL_TEXTURE_2D_KHR, handle<EGLClientBuffer>(tex), nullptr);
         },
         {EGL_BAD_ALLOC, EGL_BAD_PARAMETER}, true},
        {"native RGB", [&] { return eglCreateImageKHR(dpy_, EGL_NO_CONTEXT, EGL_NATIVE_BUFFER_ANDROID, rgb, nullptr); },
         {EGL_BAD_ALLOC}, false},
        // The YUV planes' descriptors failing records no error.
        {"native YUV", [&] { return eglCreateImageKHR(dpy_, EGL_NO_CONTEXT, EGL_NATIVE_BUFFER_ANDROID, yuv, nullptr); },
         {EGL_BAD_ALLOC, EGL_SUCCESS}, false},
        {"shared", [&] { return eglCreateSharedImageHALVORN(dpy_, current_, nullptr, shared); }, {EGL_BAD_ALLOC},
         false},
    };
    // The kinds of call the sweep may make fail, joined in one mask. An operation missing from it
    // would never be tried, however often creation used it.
    const uint64_t ops = VRLTEST_OP_BIT(VRLTEST_OP_OS_CALLOC) | VRLTEST_OP_BIT(VRLTEST_OP_OS_MUTEX_CREATE) |
                         VRLTEST_OP_BIT(VRLTEST_OP_MEMORY_ALLOC) | VRLTEST_OP_BIT(VRLTEST_OP_MEMORY_MAP_FD);
    EGLContextRecord *context = contextRecord(current_);
    // What a texture's own records take of the heap.
    const int64_t before_scratch = vrltest_os_heap_live();
    const GLuint scratch = texture(GL_TEXTURE_2D, 0);
    const int64_t texture_heap = vrltest_os_heap_live() - before_scratch;
    gl_.DeleteTextures(1, &scratch);
    // If deleting the scratch texture did not return the heap to where it was, the measured size
    // would be wrong and the GL case could not be judged, so the test stops here.
    ASSERT_EQ(vrltest_os_heap_live(), before_scratch);
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Taken for each kind, so one kind's outcome does not shift what the next is compared
        // with.
        const int64_t heap = vrltest_os_heap_live();
        const uint32_t memory = vrltest_mem_live_count();
        const int16_t references = context->ref.count.load();
        egltest::SweepResult sweep = egltest::sweepFaults(ops, [&](uint32_t n) {
            SCOPED_TRACE(n);
            EGLImageKHR image = kind.create();
            // Read straight after the creation, since the destruction below would replace it with
            // its own result.
            const EGLint error = eglGetError();
            // What must remain after the attempt: the baselines themselves, lowered only when the
            // GL case succeeds and its texture is deleted.
            uint32_t memory_left = memory;
            int64_t heap_left = heap;
            if (image) {
                EXPECT_EQ(error, EGL_SUCCESS);
                EXPECT_TRUE(eglDestroyImageKHR(dpy_, image));
                if (kind.gl_source) {
                    // The texture's storage went to the image, and goes with
                    // it; the texture's own records go too.
                    EXPECT_EQ(imageCount(), 1) << "held by the texture";
                    // Deleting the texture lets go of the last hold on the image. Its storage was
                    // counted in the baseline, so one memory object fewer remains. This happens
                    // only in the attempt that succeeds, and no later kind uses tex.
                    gl_.DeleteTextures(1, &tex);
                    memory_left -= 1;
                    heap_left -= texture_heap;
                }
            } else {
                // A set and not a single value, because the error depends on which call failed:
                // the GL case may also report EGL_BAD_PARAMETER, and the native YUV case no error
                // at all.
                EXPECT_NE(std::find(kind.errors.begin(), kind.errors.end(), error), kind.errors.end())
                    << std::hex << error;
            }
            // These checks follow failures and the success alike, so a leak on either way out is
            // caught.
            EXPECT_EQ(vrltest_os_heap_live(), heap_left);
            EXPECT_EQ(vrltest_mem_live_count(), memory_left);
            EXPECT_EQ(context->ref.count.load(), references);
            EXPECT_EQ(imageCount(), 0);
        });
        EXPECT_FALSE(sweep.child_failed);
        EXPECT_FALSE(sweep.incomplete);
        // Keeps the sweep from passing without having failed anything. Every creation has at least
        // four such calls: the callocs for the record, the lock record and the reference count,
        // and the creation of the mutex.
        EXPECT_GE(sweep.failure_points, 4u);
    }
}

} // namespace
} // namespace eglimgtest
