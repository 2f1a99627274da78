// The life of a surface after eglDestroySurface: a surface that is current
// lives until its last binding goes; its GPU memory is freed only once the
// GPU has finished every piece of work that drew to it or read it; the
// wait for that happens without the display's locks; the contexts it names
// are forgotten when they go, on every display; the GL library's client
// surface and multisample buffer go with it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "egl_test_log.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"
#include "surface_fixture.h"

namespace eglsurftest {
namespace {

using egltest::logDump;
using orvtest::eventually;
using orvtest::finishesSoon;

class Lifetime : public SurfaceTest {
protected:
    // Destroys the surface on another thread while queued GPU work still
    // uses its memory: eglDestroySurface returns only once that work has
    // retired, and the memory stays live until then and goes after.
    // early: the failure message when it returned under the GPU.
    void expectDestroyWaitsForTheGpu(EGLSurface surface, uint64_t memory, const char *early) {
        std::atomic<bool> done{false};
        std::thread destroyer([&] {
            EXPECT_TRUE(eglDestroySurface(dpy_, surface));
            done = true;
        });
        EXPECT_FALSE(finishesSoon(done)) << early;
        EXPECT_TRUE(vrltest_mem_is_live(memory));
        EXPECT_GE(vrltest_gpu_drain(), 1u);
        EXPECT_TRUE(eventually(done));
        destroyer.join();
        EXPECT_FALSE(vrltest_mem_is_live(memory));
        EXPECT_EQ(vrltest_gpu_faults(), 0u) << "no job touched freed memory";
    }
};

TEST_F(Lifetime, ASurfaceDestroyedWhileCurrentLivesUntilItsBindingGoes) {
    EGLContextRecord *c = context();
    EGLSurface s = pbuffer(configOf(kRGBA8888), 16, 16);
    EGLSurfaceRecord *r = record(s);
    const uint64_t memory = r->color_buffers[0].gpuaddr;
    bind(c, r, r);
    EXPECT_EQ(r->ref.count.load(), 2) << "one reference as draw and one as read surface";

    EXPECT_TRUE(eglDestroySurface(dpy_, s));
    EXPECT_EQ(record(s), r) << "still found by its handle";
    EXPECT_TRUE(eglDestroySurface(dpy_, s)) << "destroying it again is no error";
    EXPECT_TRUE(vrltest_mem_is_live(memory));

    leave();
    EXPECT_EQ(record(s), nullptr);
    EXPECT_FALSE(eglDestroySurface(dpy_, s));
    EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
    EXPECT_FALSE(vrltest_mem_is_live(memory));
    EXPECT_EQ(vrltest_gpu_faults(), 0u);
    EXPECT_EQ(vrltest_mem_bad_frees(), 0u);
}

TEST_F(Lifetime, AWindowDestroyedWhileCurrentKeepsItsNativeSurface) {
    ANativeWindow *w = window(32, 32, ANW_FORMAT_RGBA_8888);
    EGLContextRecord *c = context();
    EGLSurface draw = windowSurface(configOf(kRGBA8888), w);
    EGLSurface read = pbuffer(configOf(kRGBA8888), 8, 8);
    bind(c, record(draw), record(read));
    stubwin_info before{};
    ASSERT_EQ(stubwin_get_info(w, &before), 0);
    EXPECT_TRUE(eglDestroySurface(dpy_, draw));
    EXPECT_TRUE(eglDestroySurface(dpy_, read));
    stubwin_info during{};
    ASSERT_EQ(stubwin_get_info(w, &during), 0);
    EXPECT_EQ(during.refs, before.refs) << "the sub-driver's surface still holds the window";
    leave();
    stubwin_info after{};
    ASSERT_EQ(stubwin_get_info(w, &after), 0);
    EXPECT_EQ(after.refs, 1) << "only the test's own reference is left";
    EXPECT_EQ(record(draw), nullptr);
    EXPECT_EQ(record(read), nullptr);
}

// The release of the last binding without a lookup holding the surface's
// lock record frees the lock record too: nothing of the surface is left.
TEST_F(Lifetime, TheLastReleaseFreesTheWholeSurface) {
    const int64_t heap = vrltest_os_heap_live();
    EGLSurface s = pbuffer(configOf(kRGB565), 8, 8);
    EGLSurfaceRecord *r = record(s);
    eglAddRef(&r->ref);
    EXPECT_TRUE(eglDestroySurface(dpy_, s));
    eglSurfaceReleaseRef(nullptr);
    EXPECT_EQ(record(s), r);
    egliGetMutex(egliGetDisplaySurfaceListLock(display_));
    eglSurfaceReleaseRef(r);
    egliReleaseMutex(egliGetDisplaySurfaceListLock(display_));
    EXPECT_EQ(record(s), nullptr);
    EXPECT_EQ(vrltest_os_heap_live(), heap);
    EXPECT_EQ(vrltest_mem_live_count(), 0u);
}

// A pbuffer the GPU still draws to: eglDestroySurface returns only once the
// frame-complete timestamp that leaving it recorded has retired, and frees
// the colour buffer after that.
TEST_F(Lifetime, ADrawSurfaceIsFreedOnlyAfterItsWorkRetires) {
    EGLContextRecord *c = context();
    EGLSurface s = pbuffer(configOf(kRGBA8888), 32, 32);
    EGLSurfaceRecord *r = record(s);
    const uint64_t memory = r->color_buffers[0].gpuaddr;
    vrltest_gpu_set_manual(1);
    bind(c, r, r);
    clear(1, 0, 0, 1);
    leave();
    ASSERT_GE(vrltest_gpu_pending(), 1u) << "the clear is queued";

    expectDestroyWaitsForTheGpu(s, memory, "returned before the GPU finished");
}

// A surface that was only read (the read surface of a binding with another
// draw surface) is freed only after the work that read it: leaving records
// the same frame-complete timestamp on it.
TEST_F(Lifetime, AReadSurfaceIsFreedOnlyAfterTheWorkThatReadIt) {
    EGLContextRecord *c = context();
    EGLSurfaceRecord *draw = record(pbuffer(configOf(kRGBA8888), 16, 16));
    EGLSurface read_handle = pbuffer(configOf(kRGBA8888), 16, 16);
    EGLSurfaceRecord *read = record(read_handle);
    const uint64_t memory = read->color_buffers[0].gpuaddr;
    vrltest_gpu_set_manual(1);
    bind(c, draw, read);
    // The context's GPU work reads the read surface.
    vrl_job_t job = {};
    job.gpuaddrs = &memory;
    job.gpuaddr_count = 1;
    uint32_t timestamp = 0;
    ASSERT_EQ(vrl_command_issue(state_->device1, *egliGetContextKernelContextId(c), &job, &timestamp), 0);
    leave();
    ASSERT_NE(read->last_use_timestamps, nullptr);
    EXPECT_EQ(read->last_use_timestamps->context_id, *egliGetContextKernelContextId(c));

    expectDestroyWaitsForTheGpu(read_handle, memory, "the read surface was freed under the GPU");
}

// A kernel context's timestamps retire in order: a read surface keeps only
// the newest one of each context.
TEST_F(Lifetime, LastUseKeepsTheNewestTimestampOfEachContext) {
    EGLSurfaceRecord *r = record(pbuffer(configOf(kRGBA8888), 4, 4));
    EXPECT_EQ(egliRecordSurfaceUse(r, 3, 10), 1);
    EXPECT_EQ(egliRecordSurfaceUse(r, 4, 2), 1);
    EXPECT_EQ(egliRecordSurfaceUse(r, 3, 11), 1);
    int nodes = 0;
    for (EGLTimestampNode *n = r->last_use_timestamps; n; n = n->next, ++nodes)
        EXPECT_EQ(n->timestamp, n->context_id == 3 ? 11u : 2u);
    EXPECT_EQ(nodes, 2);
    vrltest_fail_nth(VRLTEST_OP_OS_CALLOC, 1);
    EXPECT_EQ(egliRecordSurfaceUse(r, 5, 1), 0);
    EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
    // Timestamps never issued: the wait before the free fails and frees
    // the nodes (the leak check of the sanitizer build sees any left).
    EXPECT_TRUE(eglDestroySurface(dpy_, surfaceHandle(r->handle)));
}

// While one thread waits for the GPU in eglDestroySurface, others create
// and destroy surfaces of the same display: the wait holds no EGL lock.
TEST_F(Lifetime, TheGpuWaitOfADestructionHoldsNoLock) {
    EGLContextRecord *c = context();
    EGLSurface s = pbuffer(configOf(kRGBA8888), 32, 32);
    vrltest_gpu_set_manual(1);
    bind(c, record(s), record(s));
    clear(0, 1, 0, 1);
    leave();

    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        EXPECT_TRUE(eglDestroySurface(dpy_, s));
        destroyed = true;
    });
    EXPECT_FALSE(finishesSoon(destroyed));
    std::atomic<bool> other_done{false};
    std::thread other([&] {
        const EGLint attributes[] = {EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_NONE};
        EGLSurface t = eglCreatePbufferSurface(dpy_, configOf(kRGB565), attributes);
        EXPECT_NE(t, EGL_NO_SURFACE);
        EXPECT_TRUE(eglDestroySurface(dpy_, t));
        EGLint count = 0;
        EXPECT_TRUE(eglGetSurfaces(dpy_, nullptr, 0, &count));
        other_done = true;
    });
    EXPECT_TRUE(eventually(other_done)) << "blocked behind the waiting destruction";
    EXPECT_FALSE(destroyed.load());
    vrltest_gpu_drain();
    EXPECT_TRUE(eventually(destroyed));
    destroyer.join();
    other.join();
    EXPECT_EQ(vrltest_gpu_faults(), 0u);
}

// ---- contexts that go --------------------------------------------------------------------------------

TEST_F(Lifetime, AContextThatGoesIsForgottenByTheSurfacesOfItsDisplay) {
    EGLContextRecord *c1 = context();
    EGLContextRecord *c2 = context();
    EGLSurfaceRecord *a = record(pbuffer(configOf(kRGBA8888), 4, 4));
    EGLSurfaceRecord *b = record(pbuffer(configOf(kRGBA8888), 4, 4));
    a->bound_context = a->last_context = c1;
    b->bound_context = b->last_context = c2;
    egliGetMutex(egliGetDisplaySurfaceListLock(display_));
    egliSurfacesForgetContext(display_, c1);
    egliReleaseMutex(egliGetDisplaySurfaceListLock(display_));
    EXPECT_EQ(a->bound_context, nullptr);
    EXPECT_EQ(a->last_context, nullptr);
    EXPECT_EQ(b->bound_context, nullptr) << "every surface's bound context is cleared";
    EXPECT_EQ(b->last_context, c2) << "another context stays the last context";
}

// A pbuffer of one display bound as a texture of a context of another: the
// binding goes with the context, and only that context's binding.
TEST_F(Lifetime, TextureBindingsAreForgottenOnEveryDisplay) {
    EGLDisplayRecord *second = secondDisplay();
    EGLContextRecord *c1 = context();
    EGLContextRecord *c2 = context();
    EGLSurface p_handle = eglCreatePbufferSurface(second->handle, configOf(kRGBA8888), nullptr);
    EGLSurfaceRecord *p = record(p_handle, second);
    EGLSurfaceRecord *q = record(pbuffer(configOf(kRGBA8888), 4, 4));
    ASSERT_TRUE(p && q);
    egliSetSurfaceTexture(p, c1, 7);
    egliSetSurfaceTexture(q, c2, 9);

    egliGetMutex(egliGetDisplaySurfaceListLock(display_));
    egliSurfacesForgetContext(display_, c1);
    egliReleaseMutex(egliGetDisplaySurfaceListLock(display_));
    egliLockTextureBindings();
    EXPECT_EQ(p->texture_context, nullptr);
    EXPECT_EQ(p->texture_name, 0u);
    EXPECT_EQ(q->texture_context, c2);
    EXPECT_EQ(q->texture_name, 9u);
    egliUnlockTextureBindings();

    // A pbuffer freed while bound releases its texture through the
    // binding's context and leaves the bindings; the later forgetting of
    // that context finds nothing of it (a freed record would be read).
    RecordingTable gl(2);
    EXPECT_TRUE(eglDestroySurface(dpy_, surfaceHandle(q->handle)));
    ASSERT_EQ(gl.released_textures.size(), 1u);
    EXPECT_EQ(gl.released_textures[0], 9u);
    egliGetMutex(egliGetDisplaySurfaceListLock(display_));
    egliSurfacesForgetContext(display_, c2);
    egliReleaseMutex(egliGetDisplaySurfaceListLock(display_));
    EXPECT_TRUE(eglDestroySurface(second->handle, p_handle));
    EXPECT_EQ(gl.released_textures.size(), 1u) << "a forgotten binding releases nothing";
}

// ---- what goes with the surface -------------------------------------------------------------------

TEST_F(Lifetime, TheClientSurfaceGoesThroughTheContextItWasLastCurrentWith) {
    RecordingTable gl(2);
    EGLContextRecord *c = context();
    struct Case {
        const char *name;
        bool forget_bound;
        bool forget_last;
        bool with_context;
    } cases[] = {
        {"bound context", false, false, true},
        {"last context", true, false, true},
        {"no context", true, true, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        EGLSurface s = pbuffer(configOf(kRGBA8888), 8, 8);
        EGLSurfaceRecord *r = record(s);
        bind(c, r, r);
        leave();
        void *client_surface = r->client_surface;
        ASSERT_NE(client_surface, nullptr);
        if (k.forget_bound)
            r->bound_context = nullptr;
        if (k.forget_last)
            r->last_context = nullptr;
        gl.destroyed_client_surfaces.clear();
        EXPECT_TRUE(eglDestroySurface(dpy_, s));
        ASSERT_EQ(gl.destroyed_client_surfaces.size(), 1u);
        EXPECT_EQ(gl.destroyed_client_surfaces[0].first, k.with_context ? egliGetContextGLContext(c) : nullptr);
        EXPECT_EQ(gl.destroyed_client_surfaces[0].second, client_surface);
    }
}

// With panel-settings word 1 bit 0x1000000 EGL takes over the multisample
// buffer the GL library made for the surface and frees it itself, once.
TEST_F(Lifetime, TheGlLibrarysMultisampleBufferBecomesEglsAndIsFreedOnce) {
    vrltest_panel_set(1, 0x1000000);
    EGLContextRecord *c = context();
    EGLSurface s = pbuffer(configOf(kRGBA8888, 0, 2), 16, 16);
    EGLSurfaceRecord *r = record(s);
    EXPECT_EQ(r->multisample_buffer.gpuaddr, 0u);
    bind(c, r, r);
    vrl_memdesc_t *library_buffer = state_->es2_table->oglGetMultisampleBuffer(r->client_surface);
    ASSERT_NE(library_buffer, nullptr);
    const uint64_t memory = library_buffer->gpuaddr;
    ASSERT_NE(memory, 0u) << "the GL library made one when the surface was handed over";
    leave();
    // The next hand-over copies it without taking it.
    bind(c, r, r);
    EXPECT_EQ(r->multisample_buffer.gpuaddr, memory);
    EXPECT_EQ(state_->es2_table->oglGetMultisampleBuffer(r->client_surface)->gpuaddr, memory);
    leave();
    EXPECT_TRUE(eglDestroySurface(dpy_, s));
    EXPECT_FALSE(vrltest_mem_is_live(memory));
    EXPECT_EQ(vrltest_mem_bad_frees(), 0u) << "freed by EGL alone";
    EXPECT_EQ(vrltest_mem_live_count(), 0u);
}

// ---- the validity of the native object -----------------------------------------------------------

int g_valid_surface_calls = 0;
int refuseSurface(EGLSubDriverBlock *, void *) {
    ++g_valid_surface_calls;
    return 0;
}

TEST_F(Lifetime, CheckSurfaceAsksTheSubDriverForWindowsAndPixmaps) {
    ANativeWindow *w = window(16, 16, ANW_FORMAT_RGBA_8888);
    EGLSurfaceRecord *win = record(windowSurface(configOf(kRGBA8888), w));
    EGLSurfaceRecord *buffer = record(pbuffer(configOf(kRGBA8888), 4, 4));
    EXPECT_EQ(eglCheckSurface(win), 1);
    display_->block.ValidSurface = refuseSurface;
    EXPECT_EQ(eglCheckSurface(win), 0);
    EXPECT_EQ(eglGetError(), EGL_BAD_NATIVE_WINDOW);
    EGLSurfaceRecord pixmap{};
    pixmap.kind = EGLI_SURFACE_KIND_PIXMAP;
    pixmap.display = display_;
    EXPECT_EQ(eglCheckSurface(&pixmap), 0);
    EXPECT_EQ(eglGetError(), EGL_BAD_NATIVE_PIXMAP);
    g_valid_surface_calls = 0;
    EXPECT_EQ(eglCheckSurface(buffer), 1);
    EXPECT_EQ(g_valid_surface_calls, 0);
}

} // namespace
} // namespace eglsurftest
