// The ES 1.x library: its table, and its slots reaching the ES 2/3 library
// with the inner context.
#include <string.h>

#include "gles/gles_test_support.h"

namespace glestest {
namespace {

// Fixture that puts the ES 1.x library next to the ES 2/3 one that GlesTest::SetUp prepares. Tests
// call the ES 1.x side through es1_ and two exported GL functions, then check the effect through
// gl_ and es2_, so a slot that fails to reach the inner context shows up as a mismatch.
class Es1 : public GlesTest {
protected:
    void SetUp() override {
        GlesTest::SetUp();
        es1_handle_ = os_lib_map(GLESTEST_ES1_PATH);
        ASSERT_NE(es1_handle_, nullptr) << os_lib_error();
        getter_ = reinterpret_cast<OGLGetClientAPIFunctionsFn *>(os_lib_getaddr(es1_handle_, OGL_TABLE_GETTER_ES1));
        ASSERT_NE(getter_, nullptr);
        getter_(&es1_);
        es1_tex_image_ = reinterpret_cast<decltype(es1_tex_image_)>(os_lib_getaddr(es1_handle_, "glTexImage2D"));
        es1_get_error_ = reinterpret_cast<decltype(es1_get_error_)>(os_lib_getaddr(es1_handle_, "glGetError"));
        ASSERT_NE(es1_tex_image_, nullptr);
        ASSERT_NE(es1_get_error_, nullptr);
    }
    // Client version 1 together with the ES 1.x table; without es1_ the base helper would not go
    // through this library. The result is not checked here, so a test that cares about failure
    // asserts on it.
    void *es1Context(void *share = nullptr) { return createContext(1, share, 0, nullptr, &es1_); }

    void *es1_handle_ = nullptr;
    OGLGetClientAPIFunctionsFn *getter_ = nullptr;
    OGLClientAPIFunctions es1_{};
    void (*es1_tex_image_)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void *) = nullptr;
    GLenum (*es1_get_error_)(void) = nullptr;
};

TEST_F(Es1, TableHasAll40SlotsOfItsOwn) {
    // A null table has to be tolerated, and the fetch after it must still fill a complete table.
    getter_(nullptr);
    OGLClientAPIFunctions again{};
    getter_(&again);
    // The table is walked as a plain array of pointers, which holds as long as the struct consists
    // of nothing but OGL_CLIENT_API_SLOT_COUNT function pointers.
    void **slots = reinterpret_cast<void **>(&es1_);
    void **es2 = reinterpret_cast<void **>(&es2_);
    for (int i = 0; i < OGL_CLIENT_API_SLOT_COUNT; i++) {
        EXPECT_NE(slots[i], nullptr) << "slot " << i;
        EXPECT_NE(slots[i], es2[i]) << "slot " << i; // the library's own functions
        EXPECT_EQ(slots[i], reinterpret_cast<void **>(&again)[i]);
    }
}

// A first fetch that cannot map the ES 2/3 library leaves the table empty;
// the next one fills it.
TEST(Es1Library, WithoutTheEs2LibraryTheTableStaysEmptyAndIsFilledLater) {
    // No fixture is used here, so the test resets the simulated platform itself before it counts
    // map operations.
    vrltest_reset();
    void *h = os_lib_map(GLESTEST_ES1_PATH);
    ASSERT_NE(h, nullptr) << os_lib_error();
    auto get = reinterpret_cast<OGLGetClientAPIFunctionsFn *>(os_lib_getaddr(h, OGL_TABLE_GETTER_ES1));
    ASSERT_NE(get, nullptr);
    OGLClientAPIFunctions t{};
    // Armed only after the ES 1.x library itself is mapped; armed earlier, the fault would hit
    // that mapping instead of the one done inside the getter.
    vrltest_fail_nth(VRLTEST_OP_OS_LIB_MAP, 1);
    get(&t);
    void **slots = reinterpret_cast<void **>(&t);
    for (int i = 0; i < OGL_CLIENT_API_SLOT_COUNT; i++)
        EXPECT_EQ(slots[i], nullptr) << "slot " << i;
    get(&t);
    // The fault strikes once, so this second fetch can map the library. It must start over rather
    // than remember the earlier failure.
    for (int i = 0; i < OGL_CLIENT_API_SLOT_COUNT; i++)
        EXPECT_NE(slots[i], nullptr) << "slot " << i;
}

// Rendering through an ES 1.x context: the surface handed over with the
// ES 1.x slots is the one the inner context draws into, and the ES 1.x
// oglSetContext made the inner context current in the ES 2/3 library.
TEST_F(Es1, SlotsReachTheEs2FunctionsWithTheInnerContext) {
    uint32_t kctx = 0;
    void *ctx = createContext(1, nullptr, 0, &kctx, &es1_);
    ASSERT_NE(ctx, nullptr);
    EXPECT_NE(kctx, 0u);
    TestSurface *s = pbuffer(4, 4, 2);
    bind(ctx, s, &es1_);
    gl_.ClearColor(0, 0, 1, 1);
    gl_.Clear(GL_COLOR_BUFFER_BIT);
    es1_.oglFinish();
    // Pixels are RGBA8888 with red in the low byte: blue 1 and alpha 1 give 0xFF in the two upper
    // bytes and 0 in the lower two.
    EXPECT_EQ(pixelAt(s, 0, 2, 2), 0xFFFF0000u);

    EGLint next = -1, active = -1;
    // The surface has two buffers and starts on 0, so one swap moves it to 1, which is also the
    // buffer the lock below has to work on.
    EXPECT_EQ(es1_.oglSwapBuffer(ctx, 0, &next, nullptr), 0);
    EXPECT_EQ(next, 1);
    es1_.oglGetActiveBuffer(ctx, &active);
    EXPECT_EQ(active, 1);

    vrl_syncobj_t *fence = es1_.oglCreateFence(ctx);
    ASSERT_NE(fence, nullptr);
    EXPECT_EQ(vrl_syncobj_wait(fence, VRL_TIMEOUT_NONE), 0);
    EXPECT_EQ(es1_.oglInsertFence(ctx, fence), 0);
    // Inserting the fence does not hand it over: the caller still owns it and destroys it.
    vrl_syncobj_destroy(fence);

    uint32_t id = 0, ts = 0;
    EXPECT_EQ(es1_.oglGenerateFrameCompleteInterrupt(ctx, &id, &ts), 0);
    // The interrupt names the kernel context that createContext reported, which ties the ES 1.x
    // slot to the same inner context.
    EXPECT_EQ(id, kctx);
    void *copy = es1_.oglLockSurface(ctx, s->client_surface, 3);
    ASSERT_NE(copy, nullptr);
    // Written into the locked copy, the bytes reach buffer 1 at unlock. The same value in all four
    // bytes makes the expected pixel independent of channel order.
    memset(copy, 0x5A, s->buffers[1].size);
    es1_.oglUnlockSurface(ctx, s->client_surface);
    EXPECT_EQ(pixelAt(s, 1, 0, 0), 0x5A5A5A5Au);

    EGLint rect[4] = {-2, 0, 4, 4};
    EXPECT_EQ(es1_.oglSetDamageRegion(ctx, s->client_surface, rect, 1), 1);
    EXPECT_EQ(es1_.oglSetBuffers(ctx, nullptr, nullptr, 0), -1);
    EXPECT_EQ(es1_.oglGetMultisampleBuffer(s->client_surface), es2_.oglGetMultisampleBuffer(s->client_surface));
}

TEST_F(Es1, ImagesFromEs1TexturesAndTheirStorage) {
    void *ctx = es1Context();
    es1_.oglSetContext(ctx);
    GLuint tex = 0;
    // gl_ acts on whatever context is current in the ES 2/3 library, so oglSetContext must have
    // run first.
    gl_.GenTextures(1, &tex); // the inner context's share group
    gl_.BindTexture(GL_TEXTURE_2D, tex);
    es1_tex_image_(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    EXPECT_EQ(es1_get_error_(), static_cast<GLenum>(GL_NO_ERROR));
    TestImage *img = newImage(EGL_GL_TEXTURE_2D_KHR);
    ASSERT_EQ(es1_.oglFill2DImageDesc(ctx, tex, &img->record, 0), 1);
    EXPECT_EQ(imageRefs(img), 1);
    // Kept aside because the liveness checks below need the address after the texture is gone and
    // after the image has been freed.
    const uint64_t storage = img->record.second_memory->gpuaddr;
    gl_.DeleteTextures(1, &tex);
    EXPECT_EQ(imageRefs(img), 0);
    // Slot 35 reaches the ES 2/3 library through its table.
    EXPECT_TRUE(vrltest_mem_is_live(storage));
    EXPECT_EQ(es1_.oglFreeHWImage(ctx, &img->record), 1);
    EXPECT_FALSE(vrltest_mem_is_live(storage));
    EXPECT_EQ(es1_.oglFreeHWImage(nullptr, &img->record), 0);
}

TEST_F(Es1, SharedEs1ContextsShareTheInnerObjects) {
    void *a = es1Context();
    void *b = es1Context(a);
    void *c = es1Context();
    es1_.oglSetContext(a);
    GLuint tex = 0;
    gl_.GenTextures(1, &tex);
    gl_.BindTexture(GL_TEXTURE_2D, tex);
    gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Context a is current, yet b is passed and finds the texture: the name is looked up in the
    // share group of the context argument.
    EXPECT_EQ(es1_.oglFill2DImageDesc(b, tex, &newImage(EGL_GL_TEXTURE_2D_KHR)->record, 0), 1);
    EXPECT_EQ(es1_.oglFill2DImageDesc(c, tex, &newImage(EGL_GL_TEXTURE_2D_KHR)->record, 0), 0);
}

TEST_F(Es1, FailedCreationDestroysTheInnerContext) {
    // A first context is created before any heap count is taken, so that allocations made once per
    // process or device are not mistaken for leaks.
    void *warm = es1Context();
    ASSERT_NE(warm, nullptr);
    // Each round fails one step later: n = 1 hits the first allocation or kernel context creation,
    // n = 2 the second, and so on. The round in which no fault fires has passed all of them and
    // ends the test; 50 is just a bound.
    for (uint32_t n = 1; n < 50; n++) {
        const int64_t heap = vrltest_os_heap_live();
        vrltest_fail_nth_of(VRLTEST_OP_BIT(VRLTEST_OP_OS_CALLOC) | VRLTEST_OP_BIT(VRLTEST_OP_CONTEXT_CREATE), n);
        void *ctx = es1_.oglCreateContext(nullptr, nullptr, 5, 1, device_, tls_key_, testCallbacks(), nullptr, 0x800, 0);
        // Read before the next call disarms the fault. Left armed, an unfired fault would strike a
        // later operation.
        bool fired = vrltest_fault_fired();
        vrltest_fail_nth_of(0, 0);
        if (!fired) {
            ASSERT_NE(ctx, nullptr);
            es1_.oglDestroyContext(ctx, 0);
            EXPECT_EQ(vrltest_os_heap_live(), heap);
            return;
        }
        EXPECT_EQ(ctx, nullptr) << n;
        EXPECT_EQ(vrltest_os_heap_live(), heap) << n;
    }
    FAIL() << "creation never succeeded";
}

TEST_F(Es1, ViewportIsRecordedAndForwarded) {
    es1_.oglViewport(1, 2, 3, 4); // no current ES 1.x context: nothing
    void *ctx = es1Context();
    es1_.oglSetContext(ctx);
    es1_.oglViewport(5, 6, 7, 8);
    GLint v[4] = {};
    es1_.oglGetIntegerv(GL_VIEWPORT, v);
    EXPECT_EQ(v[0], 5);
    EXPECT_EQ(v[3], 8);
    es1_.oglScissor(1, 1, 2, 2);
    // Set through the ES 1.x slot and read through the ES 2/3 library, so this passes only if the
    // call was forwarded.
    gl_.GetIntegerv(GL_SCISSOR_BOX, v);
    EXPECT_EQ(v[2], 2);
    es1_.oglSetContext(nullptr);
    gl_.GetIntegerv(GL_SCISSOR_BOX, v); // the inner context is no longer current either
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(Es1, SetSurfaceTextureGoesThroughItsOwnTexImage) {
    void *ctx = es1Context();
    es1_.oglSetContext(ctx);
    uint16_t pixels[16] = {};
    GLuint tex = 0;
    gl_.GenTextures(1, &tex);
    gl_.BindTexture(GL_TEXTURE_2D, tex);
    // Format code 1 with kind 3 is RGB 565, two bytes per pixel, which the 16 uint16_t values
    // cover for 4x4.
    EXPECT_EQ(es1_.oglSetSurfaceTexture(nullptr, pixels, 4, 4, 1, 3, 0, 0), 1);
    EXPECT_EQ(es1_.oglSetSurfaceTexture(nullptr, pixels, 4, 4, 1, 5, 0, 0), 0);
    EXPECT_EQ(es1_.oglSetSurfaceTexture(nullptr, pixels, 4, 4, 1, 1, 0, 0), 0); // RGB with 4444
    EXPECT_EQ(es1_get_error_(), static_cast<GLenum>(GL_INVALID_OPERATION));
    EXPECT_EQ(es1_.oglIsSurfaceTextureReleased(ctx, tex), 0);
    es1_.oglReleaseSurfaceTexture(ctx, tex, 0);
    TestImage *img = newImage(EGL_GL_TEXTURE_2D_KHR);
    ASSERT_EQ(es1_.oglFill2DImageDesc(ctx, tex, &img->record, 0), 1);
    // Red at bit 11 belongs to 565, so the two refused calls in between left the first image in
    // place.
    EXPECT_EQ(img->record.red_offset, 11); // the 565 image was specified
}

TEST_F(Es1, ProcAddressesOfItsOwnList) {
    EXPECT_NE(es1_.oglGetProcAddress("glBlendEquationSeparateOES"), nullptr);
    EXPECT_NE(es1_.oglGetProcAddress("glGetnUniformivEXT"), nullptr);
    EXPECT_NE(es1_.oglGetProcAddress("glEGLImageTargetTexture2DOES"), nullptr);
    EXPECT_EQ(es1_.oglGetProcAddress("glTexImage3DOES"), nullptr); // an ES 2 extension
    EXPECT_EQ(es1_.oglGetProcAddress("glMapBufferRange"), nullptr);
    EXPECT_EQ(es1_.oglGetProcAddress(nullptr), nullptr);

    void *ctx = es1Context();
    es1_.oglSetContext(ctx);
    auto blend = reinterpret_cast<void (*)(GLenum)>(es1_.oglGetProcAddress("glBlendEquationOES"));
    ASSERT_NE(blend, nullptr);
    // The entry point resolves, but calling it must raise an error in the ES 1.x library's own
    // error state and log it exactly once.
    blend(0x8006);
    EXPECT_EQ(es1_get_error_(), static_cast<GLenum>(GL_INVALID_OPERATION));
    EXPECT_EQ(vrltest_log_contains(2, "Orvane-ES11", "glBlendEquationOES", "0x0502"), 1u);

    TestImage *img = newImage(EGL_NATIVE_BUFFER_ANDROID);
    GLuint tex = 0;
    gl_.GenTextures(1, &tex);
    gl_.BindTexture(GL_TEXTURE_2D, tex);
    auto target = reinterpret_cast<void (*)(GLenum, GLeglImageOES)>(es1_.oglGetProcAddress("glEGLImageTargetTexture2DOES"));
    target(GL_TEXTURE_2D, img->record.handle);
    EXPECT_EQ(imageRefs(img), 1);
    gl_.DeleteTextures(1, &tex);
}

} // namespace
} // namespace glestest
