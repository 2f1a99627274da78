// Images another thread is still creating: its lookups, eglGetImagesKHR
// and eglTerminate meanwhile, with a test sub-driver whose CreateImage waits
// for the test, and with the GL library's fill held after it succeeded.
#include <thread>

#include "egl_clientapi.h"
#include "egl_test_log.h"
#include "image_fixture.h"
#include "ogl_client_api.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace eglimgtest {
namespace {

class ImageThreads : public ImageTest {
protected:
    void SetUp() override {
        ImageTest::SetUp();
        testSlots().install(&display_->block);
        testSlots().hold = true;
    }
    // Creates a test-target image on a thread of its own; its result and
    // error land in result_ and error_.
    void createOnThread() {
        creator_ = std::thread([this] {
            result_ = eglCreateImageKHR(dpy_, EGL_NO_CONTEXT, kTestTarget, handle<EGLClientBuffer>(0x71), nullptr);
            error_ = eglGetError();
            eglReleaseThread();
            done_ = true;
        });
    }
    std::thread creator_;
    std::atomic<bool> done_{false};
    EGLImageKHR result_ = EGL_NO_IMAGE_KHR;
    EGLint error_ = 0;
};

TEST_F(ImageThreads, ARecordUnderConstructionIsItsCreatorsAlone) {
    const EGLImageKHR expected = nextHandle();
    testSlots().probe = expected;
    createOnThread();
    ASSERT_TRUE(testSlots().waitEntered());
    // Linked, with its handle, but not yet filled: no other thread finds,
    // acquires, lists or destroys it.
    EXPECT_EQ(eglMapImage(expected, &g_state), nullptr);
    EXPECT_EQ(eglImageAcquire(expected), nullptr);
    EXPECT_EQ(imageCount(), 0);
    EXPECT_FALSE(eglDestroyImageKHR(dpy_, expected));
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    EXPECT_EQ(eglImageRelease(expected), 1);
    EXPECT_FALSE(orvtest::finishesSoon(done_));
    testSlots().release();
    creator_.join();
    EXPECT_TRUE(testSlots().probe_found) << "the creating thread finds it";
    EXPECT_EQ(result_, expected);
    EXPECT_EQ(error_, EGL_SUCCESS);
    // Filled: everybody's now.
    EGLImageRecord *r = record(expected);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->width, 32);
    EXPECT_EQ(r->display, dpy_);
    EXPECT_EQ(imageCount(), 1);
    EXPECT_TRUE(eglDestroyImageKHR(dpy_, expected));
    EXPECT_EQ(testSlots().destroys, 1);
}

// eglTerminate while the creation waits in the sub-driver: the walk passes
// the record over, and the creation, finding its display terminated, hands
// nothing out and leaves nothing behind.
TEST_F(ImageThreads, TerminateWhileAnImageIsMade) {
    const int64_t heap = vrltest_os_heap_live();
    const EGLImageKHR expected = nextHandle();
    createOnThread();
    ASSERT_TRUE(testSlots().waitEntered());
    EXPECT_TRUE(eglTerminate(dpy_));
    EXPECT_EQ(testSlots().destroys, 0) << "the walk left the record to its creator";
    testSlots().release();
    creator_.join();
    EXPECT_EQ(result_, EGL_NO_IMAGE_KHR);
    EXPECT_EQ(error_, EGL_NOT_INITIALIZED);
    EXPECT_EQ(testSlots().destroys, 1);
    EXPECT_EQ(eglMapImage(expected, &g_state), nullptr);
    ASSERT_TRUE(eglInitialize(dpy_, nullptr, nullptr));
    EXPECT_EQ(imageCount(), 0);
    EXPECT_EQ(vrltest_os_heap_live(), heap);
}

// The GL library's fill has succeeded (it holds the image for its texture)
// when another thread's eglTerminate takes the display out of use: the
// creation records EGL_NOT_INITIALIZED, and the record, with everything a
// made image has, waits for the GL library's release, which frees the GL
// storage and gives the context reference back.
namespace held_fill {
std::mutex g_mutex;
std::condition_variable g_changed;
bool g_filled = false, g_go = false;
OGLClientFn_oglFill2DImageDesc *g_real = nullptr;

EGLint fillAndWait(void *gl_context, uint32_t texture, EGLImageRecord *image, EGLint level) {
    const EGLint result = g_real(gl_context, texture, image, level);
    std::unique_lock<std::mutex> lock(g_mutex);
    g_filled = true;
    g_changed.notify_all();
    g_changed.wait(lock, [] { return g_go; });
    return result;
}
} // namespace held_fill

TEST_F(ImageThreads, TerminateAfterTheGLFillSucceeded) {
    using namespace held_fill;
    testSlots().remove();
    const uint32_t memory = vrltest_mem_live_count();
    std::atomic<bool> checked{false};
    EGLImageKHR image = EGL_NO_IMAGE_KHR;
    std::thread creator([&] {
        makeCurrent();
        OGLClientAPIFunctions *table = eglGetoglFunctionsByVersion(2);
        ASSERT_NE(table, nullptr);
        g_real = table->oglFill2DImageDesc;
        table->oglFill2DImageDesc = fillAndWait;
        GLuint name = texture(GL_TEXTURE_2D, 0);
        EGLContextRecord *context = contextRecord(current_);
        const int16_t bindings = context->ref.count.load();
        const EGLImageKHR expected = nextHandle();
        image = eglCreateImageKHR(dpy_, current_, EGL_GL_TEXTURE_2D_KHR, handle<EGLClientBuffer>(name), nullptr);
        table->oglFill2DImageDesc = g_real;
        EXPECT_EQ(image, EGL_NO_IMAGE_KHR);
        EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
        // Destroy pending, held by the texture, with its success words.
        const EGLImageRecord *r = record(expected);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->ref_count->count.load(), 1);
        EXPECT_EQ(r->ref_count->destroy_pending.load(), 1);
        EXPECT_EQ(r->source_context, context);
        EXPECT_EQ(r->target, static_cast<EGLenum>(EGL_GL_TEXTURE_2D_KHR));
        EXPECT_EQ(r->client_buffer, handle<EGLClientBuffer>(name));
        EXPECT_EQ(context->ref.count.load(), bindings + 1);
        const uint64_t storage = r->second_memory->gpuaddr;
        EXPECT_TRUE(vrltest_mem_is_live(storage));
        gl_.DeleteTextures(1, &name);
        EXPECT_EQ(record(expected), nullptr);
        EXPECT_FALSE(vrltest_mem_is_live(storage)) << "freed through oglFreeHWImage";
        EXPECT_EQ(context->ref.count.load(), bindings);
        checked = true;
        // The terminated context and pbuffer go with the binding.
        EXPECT_TRUE(eglReleaseThread());
    });
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        ASSERT_TRUE(g_changed.wait_for(lock, std::chrono::seconds(10), [] { return g_filled; }));
    }
    // The creation holds its context's lock: the termination waits for it at
    // the contexts, once it has taken the display out of use and walked the
    // images.
    std::thread terminator([&] { EXPECT_TRUE(eglTerminate(dpy_)); });
    while (display_->initialised.load())
        std::this_thread::yield();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_go = true;
        g_changed.notify_all();
    }
    terminator.join();
    creator.join();
    EXPECT_TRUE(checked);
    ASSERT_TRUE(eglInitialize(dpy_, nullptr, nullptr));
    EXPECT_EQ(imageCount(), 0);
    EGLint contexts = -1;
    ASSERT_TRUE(eglGetContexts(dpy_, nullptr, 0, &contexts));
    EXPECT_EQ(contexts, 0);
    EXPECT_EQ(vrltest_mem_live_count(), memory);
}

// Lookups, enumerations, acquisitions and releases of other threads while
// images are made and destroyed: every image found is whole.
TEST_F(ImageThreads, LookupsWhileImagesComeAndGo) {
    testSlots().remove();
    std::atomic<bool> stop{false};
    std::atomic<int> made{0};
    std::thread maker([&] {
        for (int i = 0; i < 300; ++i) {
            EGLImageKHR image = newImage(16, 8, i % 2 ? 0x3122 : 0x3126);
            if (!image)
                continue;
            made += 1;
            (void)eglDestroyImageKHR(dpy_, image);
        }
        stop = true;
        eglReleaseThread();
    });
    std::vector<std::thread> readers;
    std::atomic<int> bad{0};
    for (int t = 0; t < 2; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                EGLImageKHR out[8] = {};
                EGLint n = 0;
                if (!eglGetImagesKHR(dpy_, out, 8, &n))
                    bad += 1;
                for (EGLint i = 0; i < n; ++i) {
                    EGLImageRecord *r = eglImageAcquire(out[i]);
                    if (!r)
                        continue; // destroyed since
                    if (r->width != 16 || r->height != 8 || r->display != dpy_ || r->target != kNewImage)
                        bad += 1;
                    (void)eglImageRelease(out[i]);
                }
            }
            eglReleaseThread();
        });
    }
    maker.join();
    for (std::thread &t : readers)
        t.join();
    EXPECT_EQ(made.load(), 300);
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(imageCount(), 0);
}

} // namespace
} // namespace eglimgtest
