/*
 * Stands in for EGL so that tests can drive the GL libraries directly. The fixture maps the ES 2/3
 * library, fills its function table, and creates contexts that carry a callback block answering
 * from a process-wide image map. Surfaces get GPU buffers and a descriptor; a pbuffer lists its
 * buffers there, while a window gives out the active one when the library calls back through the
 * sync hook. Counters and the bound window live in two process-wide logs that setup resets, and
 * teardown frees images, contexts, surfaces and device in that order.
 */
#include "gles/gles_test_support.h"

#include <string.h>

#include <map>

namespace glestest {

namespace {

std::map<uintptr_t, TestImage *> &images() {
    static std::map<uintptr_t, TestImage *> m;
    return m;
}
// Starts at 1 so that no handle is null, and is not reset between tests, so a handle left from an
// earlier test misses instead of finding a newer image.
uintptr_t g_next_image = 1;

// The record returned lies inside the TestImage, so it stays valid only until TearDown deletes the
// image. A forced failure and an unknown handle both count as a miss.
EGLImageRecord *testAcquire(EGLImageKHR handle) {
    CallbackLog &log = callbackLog();
    auto it = images().find(reinterpret_cast<uintptr_t>(handle));
    if (log.fail_acquire || it == images().end()) {
        log.acquire_misses++;
        return nullptr;
    }
    log.acquires++;
    it->second->refs++;
    return &it->second->record;
}

EGLint testRelease(EGLImageKHR handle) {
    callbackLog().releases++;
    auto it = images().find(reinterpret_cast<uintptr_t>(handle));
    if (it != images().end())
        it->second->refs--;
    return 1;
}

EGLint testLock(EGLImageKHR) { return 1; }
EGLint testUnlock(EGLImageKHR) { return 1; }
EGLint testUnlockOnTimestamp(EGLImageKHR, uint32_t, uint32_t) { return 1; }
EGLint testCheckWinResize(void) { return 1; }
EGLint testGetOGLtls(void) { return -1; }
void testClaimFreeBuffer(void) {}

// Initialised by position: the order here must follow the members of EGLClientCallbacks.
const EGLClientCallbacks kCallbacks = {testAcquire,           testRelease,        testLock,
                                       testUnlock,            testUnlockOnTimestamp, testCheckWinResize,
                                       testGetOGLtls,         testClaimFreeBuffer};

// Asks the library which buffer is active, then passes that buffer's address back through the same
// table. Returns 0 when a test sets fail, before bind() has recorded a window, or when the index
// is out of range.
EGLint windowSync(vrl_syncobj_t **out) {
    WindowLog &w = windowLog();
    w.syncs++;
    if (w.fail || !w.table || !w.surface)
        return 0;
    EGLint index = -1;
    w.table->oglGetActiveBuffer(w.ctx, &index);
    if (index < 0 || index >= w.surface->count)
        return 0;
    const vrl_memdesc_t &b = w.surface->buffers[index];
    w.table->oglSetActiveBufferAddress(w.ctx, static_cast<uint32_t>(b.gpuaddr), b.hostptr, b.size);
    // The library gets a clone, so the test keeps its own fence. If cloning fails, *out is left
    // alone and the sync still succeeds.
    if (out && w.fence) {
        vrl_syncobj_t *clone = nullptr;
        if (vrl_syncobj_clone(&clone, w.fence) == VRL_SUCCESS)
            *out = clone;
    }
    return 1;
}

EGLint windowInvalidate(void) {
    windowLog().invalidates++;
    return 1;
}

EGLint windowFlush(void) {
    windowLog().flushes++;
    return 1;
}

// Reads count, window and client_surface, so these must be set first. The offsets are bit
// positions with red lowest, and the stride is in bytes: a width of 64 gives 256.
void fillDescriptor(TestSurface *s, int width, int height) {
    EGLSurfaceDescriptor &d = s->desc;
    d = EGLSurfaceDescriptor{};
    d.width = width;
    d.height = height;
    d.red_size = d.green_size = d.blue_size = d.alpha_size = 8;
    d.red_offset = 0;
    d.green_offset = 8;
    d.blue_offset = 16;
    d.alpha_offset = 24;
    d.stride = width * 4;
    d.bytes_per_pixel = 4;
    d.color_buffer_count = s->count;
    d.alpha_format = EGL_VG_ALPHA_FORMAT_NONPRE;
    d.color_space = EGL_VG_COLORSPACE_LINEAR;
    d.surface_kind_code = s->window ? EGL_SURFACE_KIND_CODE_WINDOW_OR_PIXMAP : EGL_SURFACE_KIND_CODE_PBUFFER;
    d.client_surface = s->client_surface;
    d.sync_back_buffer = windowSync;
    d.cache_invalidate = windowInvalidate;
    d.cache_flush = windowFlush;
    d.swap_behavior = EGL_BUFFER_DESTROYED;
    if (s->window) {
        static int native_window;
        d.native_window = &native_window;
    } else {
        for (int i = 0; i < s->count; i++)
            d.color_buffer[i] = &s->buffers[i];
    }
}

} // namespace

CallbackLog &callbackLog() {
    static CallbackLog log;
    return log;
}

WindowLog &windowLog() {
    static WindowLog log;
    return log;
}

const EGLClientCallbacks *testCallbacks() { return &kCallbacks; }

// The map owns the image, so tests must not delete it.
TestImage *newImage(EGLenum target) {
    TestImage *image = new TestImage;
    uintptr_t handle = g_next_image++;
    image->record.handle = reinterpret_cast<EGLImageKHR>(handle);
    image->record.target = target;
    images()[handle] = image;
    return image;
}

int imageRefs(const TestImage *image) { return image->refs; }

size_t logCount(const char *tag, const char *function, const char *text) {
    return vrltest_log_contains(-1, tag, function, text);
}

void GlesTest::SetUp() {
    vrltest_reset();
    vrltest_log_clear();
    callbackLog() = CallbackLog{};
    windowLog() = WindowLog{};
    ASSERT_EQ(vrl_library_open(0), 0);
    device_ = vrl_device_open(1, 0);
    ASSERT_NE(device_, nullptr);
    tls_key_ = os_tls_alloc();
    ASSERT_GE(tls_key_, 0);
    es2_handle_ = os_lib_map(GLESTEST_ES2_PATH);
    ASSERT_NE(es2_handle_, nullptr) << os_lib_error();
    auto getter = reinterpret_cast<OGLGetClientAPIFunctionsFn *>(os_lib_getaddr(es2_handle_, OGL_TABLE_GETTER_ES2));
    ASSERT_NE(getter, nullptr);
    getter(&es2_);
// Flush, for example, looks up "glFlush" and casts it to the type of gl_.Flush; a missing export
// ends SetUp there.
#define GLESTEST_LOOKUP(member)                                                                    \
    gl_.member = reinterpret_cast<decltype(gl_.member)>(os_lib_getaddr(es2_handle_, "gl" #member)); \
    ASSERT_NE(gl_.member, nullptr) << "gl" #member;
    GLESTEST_LOOKUP(GetError)
    GLESTEST_LOOKUP(GetString)
    GLESTEST_LOOKUP(ClearColor)
    GLESTEST_LOOKUP(Clear)
    GLESTEST_LOOKUP(Flush)
    GLESTEST_LOOKUP(Finish)
    GLESTEST_LOOKUP(ReadPixels)
    GLESTEST_LOOKUP(Viewport)
    GLESTEST_LOOKUP(Scissor)
    GLESTEST_LOOKUP(GetIntegerv)
    GLESTEST_LOOKUP(GenTextures)
    GLESTEST_LOOKUP(BindTexture)
    GLESTEST_LOOKUP(TexImage2D)
    GLESTEST_LOOKUP(DeleteTextures)
    GLESTEST_LOOKUP(GenRenderbuffers)
    GLESTEST_LOOKUP(BindRenderbuffer)
    GLESTEST_LOOKUP(RenderbufferStorage)
    GLESTEST_LOOKUP(DeleteRenderbuffers)
    GLESTEST_LOOKUP(EGLImageTargetTexture2DOES)
    GLESTEST_LOOKUP(EGLImageTargetRenderbufferStorageOES)
#undef GLESTEST_LOOKUP
}

void GlesTest::TearDown() {
    vrltest_gpu_set_manual(0);
    // What EGL would free of the images: the descriptors, and the GL
    // storage of images the test did not free through oglFreeHWImage.
    for (auto &entry : images()) {
        EGLImageRecord &r = entry.second->record;
        // The liveness check keeps storage already released by the test from being freed twice.
        if (r.second_memory && r.second_memory->gpuaddr && vrltest_mem_is_live(r.second_memory->gpuaddr))
            vrl_memory_free_pure(r.second_memory);
        os_free(r.memory);
        os_free(r.second_memory);
        delete entry.second;
    }
    images().clear();
    es2_.oglSetContext(nullptr);
    // Newest first, so a context goes before the older one it may share with. An entry that a test
    // has set to null is skipped.
    for (size_t i = contexts_.size(); i-- > 0;) {
        const OGLClientAPIFunctions *t = context_tables_[i];
        if (contexts_[i]) {
            t->oglSetContext(nullptr);
            t->oglDestroyContext(contexts_[i], 0);
        }
    }
    for (TestSurface *s : surfaces_) {
        es2_.oglDestroyClientSurface(nullptr, s->client_surface);
        for (int i = 0; i < s->count; i++)
            if (s->buffers[i].gpuaddr)
                vrl_memory_free_pure(&s->buffers[i]);
        delete s;
    }
    if (device_)
        vrl_device_close(device_);
    vrl_library_close();
}

// The table is kept by pointer for TearDown, so it must outlive the test body. The id passed is
// one more than the number of contexts recorded, so a failed creation does not use one up.
void *GlesTest::createContext(EGLint version, void *share, uint32_t reset_flags, uint32_t *kernel_context,
                              const OGLClientAPIFunctions *table) {
    const OGLClientAPIFunctions *t = table ? table : &es2_;
    uint32_t kctx = 0;
    void *ctx = t->oglCreateContext(share, reinterpret_cast<EGLDisplay>(1), static_cast<EGLint>(contexts_.size() + 1),
                                    version, device_, tls_key_, testCallbacks(), &kctx,
                                    OGL_BACKEND_ARG_BASE | (2u << OGL_BACKEND_PRIORITY_SHIFT), reset_flags);
    if (ctx) {
        contexts_.push_back(ctx);
        context_tables_.push_back(t);
    }
    if (kernel_context)
        *kernel_context = kctx;
    return ctx;
}

// The count may be at most 3, the size of the buffers array. A 64 by 32 surface takes 8192 bytes
// per buffer. A failed allocation is reported but does not stop the loop, which is why TearDown
// checks each gpuaddr.
static TestSurface *makeSurface(const OGLClientAPIFunctions &es2, int width, int height, int count, bool window) {
    TestSurface *s = new TestSurface;
    s->window = window;
    s->count = count;
    s->client_surface = es2.oglCreateClientSurface();
    for (int i = 0; i < count; i++) {
        EXPECT_EQ(vrl_memory_alloc_pure(static_cast<uint32_t>(width * height * 4), 0, &s->buffers[i]), 0);
    }
    // A pbuffer's descriptor points into s->buffers, so a TestSurface must not be copied or moved
    // afterwards.
    fillDescriptor(s, width, height);
    return s;
}

TestSurface *GlesTest::pbuffer(int width, int height, int count) {
    TestSurface *s = makeSurface(es2_, width, height, count, false);
    surfaces_.push_back(s);
    return s;
}

TestSurface *GlesTest::window(int width, int height, int count) {
    TestSurface *s = makeSurface(es2_, width, height, count, true);
    surfaces_.push_back(s);
    return s;
}

// If the buffers are refused, the surface is not made current and the window log is unchanged.
// Binding a pbuffer leaves the last window recorded.
void GlesTest::bind(void *ctx, TestSurface *surface, const OGLClientAPIFunctions *table) {
    const OGLClientAPIFunctions *t = table ? table : &es2_;
    t->oglSetContext(ctx);
    ASSERT_EQ(t->oglSetBuffers(ctx, &surface->desc, &surface->desc, 0), 0);
    t->oglMakeCurrent(ctx, surface->client_surface);
    if (surface->window) {
        WindowLog &w = windowLog();
        w.ctx = ctx;
        w.table = t;
        w.surface = surface;
    }
}

// Rows are counted in memory order, without a flip. With a stride of 256, x = 3 and y = 2 read at
// byte 2 * 256 + 3 * 4 = 524. Nothing here waits for the GPU or checks the range.
uint32_t GlesTest::pixelAt(const TestSurface *surface, int buffer, int x, int y) const {
    const uint8_t *p = static_cast<const uint8_t *>(surface->buffers[buffer].hostptr);
    uint32_t v;
    memcpy(&v, p + static_cast<size_t>(y) * surface->desc.stride + static_cast<size_t>(x) * 4, 4);
    return v;
}

} // namespace glestest
