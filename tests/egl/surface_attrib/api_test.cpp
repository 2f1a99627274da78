// Surface locking and queries through the built library, as applications
// use them: the pixels written into a locked window reaching the window's
// consumer after a swap, the buffer age over a run of frames, locks and
// make-current refusing each other, a lock that outlives a context freed
// while the surface is locked, and a lock that waits for the GPU work that
// last drew the surface.
#define EGL_EGLEXT_PROTOTYPES 1
#include <gtest/gtest.h>

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include "platform/android/android_test.h"
#include "platform/android/sync.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace {

class LockApi : public ::testing::Test {
protected:
    void SetUp() override {
        dpy_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        ASSERT_TRUE(eglInitialize(dpy_, nullptr, nullptr));
        const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT | EGL_PBUFFER_BIT | EGL_LOCK_SURFACE_BIT_KHR,
                                 EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                 EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_NONE};
        EGLint found = 0;
        ASSERT_TRUE(eglChooseConfig(dpy_, wanted, &config_, 1, &found));
        ASSERT_EQ(found, 1);
        ASSERT_TRUE(eglGetConfigAttrib(dpy_, config_, EGL_NATIVE_VISUAL_ID, &visual_));
        context_ = makeContext();
    }
    void TearDown() override {
        eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglTerminate(dpy_);
        eglReleaseThread();
        for (ANativeWindow *w : windows_)
            stubwin_destroy(w);
    }

    EGLContext makeContext() {
        const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        EGLContext context = eglCreateContext(dpy_, config_, EGL_NO_CONTEXT, version);
        EXPECT_NE(context, EGL_NO_CONTEXT);
        return context;
    }
    EGLSurface windowSurface(int width, int height, int buffers, ANativeWindow **out) {
        ANativeWindow *w = stubwin_create(width, height, visual_, buffers);
        EXPECT_NE(w, nullptr);
        windows_.push_back(w);
        *out = w;
        EGLSurface surface = eglCreateWindowSurface(dpy_, config_, w, nullptr);
        EXPECT_NE(surface, EGL_NO_SURFACE) << std::hex << eglGetError();
        return surface;
    }
    // The frame's buffer is dequeued when GL first renders into it.
    void clearFrame() {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // Writes pixel value seed + x + y * width at (x, y) of the locked
    // surface, as 32-bit words with red in the lowest byte's place the lock
    // reports.
    void writeLocked(EGLSurface surface, int width, int height, uint32_t seed) {
        EGLAttribKHR pointer = 0, pitch = 0;
        ASSERT_TRUE(eglQuerySurface64KHR(dpy_, surface, EGL_BITMAP_POINTER_KHR, &pointer));
        ASSERT_TRUE(eglQuerySurface64KHR(dpy_, surface, EGL_BITMAP_PITCH_KHR, &pitch));
        auto *bytes = reinterpret_cast<uint8_t *>(pointer);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint32_t value = seed + static_cast<uint32_t>(x + y * width);
                memcpy(bytes + y * pitch + x * 4, &value, 4);
            }
    }
    static bool hasValues(const uint8_t *bytes, EGLAttribKHR pitch, int width, int height, uint32_t seed) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint32_t value;
                memcpy(&value, bytes + y * pitch + x * 4, 4);
                if (value != seed + static_cast<uint32_t>(x + y * width))
                    return false;
            }
        return true;
    }
    // Takes the next frame the window received, waits for its fence and
    // gives it back; with `seed`, checks its pixels first.
    void consumeFrame(ANativeWindow *w, int width, int height, const uint32_t *seed) {
        stubwin_frame frame;
        ASSERT_EQ(stubwin_acquire(w, 5000, &frame), 0);
        EXPECT_EQ(sync_wait(frame.fence_fd, 5000), 0);
        if (frame.fence_fd >= 0)
            close(frame.fence_fd);
        if (seed) {
            const anw_buffer_handle *h = frame.buffer->handle;
            void *memory = mmap(nullptr, h->size, PROT_READ, MAP_SHARED, h->fd, h->offset);
            ASSERT_NE(memory, MAP_FAILED);
            EXPECT_TRUE(hasValues(static_cast<uint8_t *>(memory), h->planes[0].pitch, width, height, *seed))
                << "the consumer sees what was written into the locked surface";
            munmap(memory, h->size);
        }
        EXPECT_EQ(stubwin_release(w, frame.buffer, -1), 0);
    }

    EGLDisplay dpy_ = EGL_NO_DISPLAY;
    EGLConfig config_ = nullptr;
    EGLint visual_ = 0;
    EGLContext context_ = EGL_NO_CONTEXT;
    std::vector<ANativeWindow *> windows_;
};

// The road of a frame drawn with the CPU: GL gets the frame's buffer, the
// thread lets the surface go, locks it, writes, unlocks, makes it current
// again and swaps; the consumer receives exactly the bytes written.
TEST_F(LockApi, BytesWrittenWhileLockedReachTheConsumer) {
    ANativeWindow *w = nullptr;
    EGLSurface s = windowSurface(40, 12, 3, &w);
    ASSERT_TRUE(eglMakeCurrent(dpy_, s, s, context_));
    for (uint32_t frame = 0; frame < 5; ++frame) {
        SCOPED_TRACE(frame);
        const uint32_t seed = 0x01020304u * (frame + 1);
        clearFrame();
        // A surface current to a thread cannot be locked.
        EXPECT_FALSE(eglLockSurfaceKHR(dpy_, s, nullptr));
        EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS);
        ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
        ASSERT_TRUE(eglLockSurfaceKHR(dpy_, s, nullptr)) << std::hex << eglGetError();
        writeLocked(s, 40, 12, seed);
        // A locked surface cannot be made current.
        EXPECT_FALSE(eglMakeCurrent(dpy_, s, s, context_));
        EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS);
        ASSERT_TRUE(eglUnlockSurfaceKHR(dpy_, s));
        ASSERT_TRUE(eglMakeCurrent(dpy_, s, s, context_)) << std::hex << eglGetError();
        ASSERT_TRUE(eglSwapBuffers(dpy_, s)) << std::hex << eglGetError();
        consumeFrame(w, 40, 12, &seed);
    }
}

// A window let go after its last swap holds no buffer for the next frame:
// the buffers its bound context knows of may be unmapped by now, so a lock
// has nothing to map and fails with EGL_BAD_ALLOC, leaving the surface
// unlocked. Once GL has taken the frame's buffer the lock maps it, and the
// bytes written reach the consumer. Repeated, since a stale mapping is
// reached only some of the time.
TEST_F(LockApi, AWindowBetweenFramesHasNothingToMap) {
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        ANativeWindow *w = nullptr;
        EGLSurface s = windowSurface(40, 12, 3, &w);
        ASSERT_TRUE(eglMakeCurrent(dpy_, s, s, context_));
        for (int frame = 0; frame < 4; ++frame) {
            clearFrame();
            glFinish();
            ASSERT_TRUE(eglSwapBuffers(dpy_, s)) << std::hex << eglGetError();
            consumeFrame(w, 40, 12, nullptr);
        }
        ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
        EXPECT_FALSE(eglLockSurfaceKHR(dpy_, s, nullptr));
        EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
        EXPECT_FALSE(eglUnlockSurfaceKHR(dpy_, s));
        EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS) << "the failed lock left the surface unlocked";

        const uint32_t seed = 0x11223344u + static_cast<uint32_t>(run);
        ASSERT_TRUE(eglMakeCurrent(dpy_, s, s, context_));
        clearFrame();
        ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
        ASSERT_TRUE(eglLockSurfaceKHR(dpy_, s, nullptr)) << std::hex << eglGetError();
        writeLocked(s, 40, 12, seed);
        ASSERT_TRUE(eglUnlockSurfaceKHR(dpy_, s));
        ASSERT_TRUE(eglMakeCurrent(dpy_, s, s, context_));
        ASSERT_TRUE(eglSwapBuffers(dpy_, s)) << std::hex << eglGetError();
        consumeFrame(w, 40, 12, &seed);
        ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
        EXPECT_TRUE(eglDestroySurface(dpy_, s));
    }
}

// EGL_BUFFER_AGE_EXT counts the frames since the buffer of this frame was
// last shown: 0 for a buffer never shown, then the number of buffers the
// window cycles through; 1 for a preserved surface.
TEST_F(LockApi, BufferAgeOverASequenceOfFrames) {
    struct Case {
        const char *name;
        int buffers;
        EGLint behavior;
        std::vector<EGLint> ages;
    } cases[] = {
        {"three buffers", 3, EGL_BUFFER_DESTROYED, {0, 0, 0, 3, 3, 3, 3}},
        {"two buffers", 2, EGL_BUFFER_DESTROYED, {0, 0, 2, 2, 2}},
        {"preserved", 3, EGL_BUFFER_PRESERVED, {1, 1, 1, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ANativeWindow *w = nullptr;
        EGLSurface s = windowSurface(16, 16, c.buffers, &w);
        ASSERT_TRUE(eglSurfaceAttrib(dpy_, s, EGL_SWAP_BEHAVIOR, c.behavior));
        ASSERT_TRUE(eglMakeCurrent(dpy_, s, s, context_)) << std::hex << eglGetError();
        for (size_t frame = 0; frame < c.ages.size(); ++frame) {
            SCOPED_TRACE(frame);
            clearFrame();
            EGLint age = -1;
            EXPECT_TRUE(eglQuerySurface(dpy_, s, EGL_BUFFER_AGE_EXT, &age));
            EXPECT_EQ(age, c.ages[frame]);
            // No timestamp marks a frame swapped without leaving the
            // context, so nothing makes the window's updater wait for its
            // GPU work before it lets the buffer shown before go: the GPU
            // is left idle here instead.
            glFinish();
            ASSERT_TRUE(eglSwapBuffers(dpy_, s)) << std::hex << eglGetError();
            consumeFrame(w, 16, 16, nullptr);
        }
        ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
        EGLint age = -1;
        EXPECT_FALSE(eglQuerySurface(dpy_, s, EGL_BUFFER_AGE_EXT, &age)) << "no longer the draw surface";
        EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
        EXPECT_TRUE(eglDestroySurface(dpy_, s));
    }
}

// A pbuffer locked through the context it was drawn with; another context
// of the display is freed (which makes every surface forget the context it
// was bound to) before the unlock. The writes still reach the pbuffer.
TEST_F(LockApi, ALockOutlivesAnotherContextsFreeing) {
    const EGLint size[] = {EGL_WIDTH, 24, EGL_HEIGHT, 8, EGL_NONE};
    EGLSurface s = eglCreatePbufferSurface(dpy_, config_, size);
    ASSERT_NE(s, EGL_NO_SURFACE);
    ASSERT_TRUE(eglMakeCurrent(dpy_, s, s, context_));
    clearFrame();
    ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));

    ASSERT_TRUE(eglLockSurfaceKHR(dpy_, s, nullptr));
    writeLocked(s, 24, 8, 0xA0B0C0D0u);
    EGLContext other = makeContext();
    ASSERT_TRUE(eglDestroyContext(dpy_, other));
    ASSERT_TRUE(eglUnlockSurfaceKHR(dpy_, s));

    // Locked again, with no context bound now, the pixels are there.
    ASSERT_TRUE(eglLockSurfaceKHR(dpy_, s, nullptr));
    EGLAttribKHR pointer = 0, pitch = 0;
    ASSERT_TRUE(eglQuerySurface64KHR(dpy_, s, EGL_BITMAP_POINTER_KHR, &pointer));
    ASSERT_TRUE(eglQuerySurface64KHR(dpy_, s, EGL_BITMAP_PITCH_KHR, &pitch));
    EXPECT_TRUE(hasValues(reinterpret_cast<uint8_t *>(pointer), pitch, 24, 8, 0xA0B0C0D0u));
    ASSERT_TRUE(eglUnlockSurfaceKHR(dpy_, s));
    // And the context is still usable with the surface.
    EXPECT_TRUE(eglMakeCurrent(dpy_, s, s, context_));
}

// The context the surface was locked through is destroyed while the lock
// holds it: the unlock writes back through it and frees it.
TEST_F(LockApi, TheContextOfALockIsFreedByTheUnlock) {
    const EGLint size[] = {EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_NONE};
    EGLSurface s = eglCreatePbufferSurface(dpy_, config_, size);
    ASSERT_TRUE(eglMakeCurrent(dpy_, s, s, context_));
    clearFrame();
    ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    ASSERT_TRUE(eglLockSurfaceKHR(dpy_, s, nullptr));
    writeLocked(s, 8, 8, 7);
    ASSERT_TRUE(eglDestroyContext(dpy_, context_));
    EGLint value = 0;
    EXPECT_TRUE(eglQueryContext(dpy_, context_, EGL_CONFIG_ID, &value)) << "the lock holds it";
    ASSERT_TRUE(eglUnlockSurfaceKHR(dpy_, s));
    EXPECT_FALSE(eglQueryContext(dpy_, context_, EGL_CONFIG_ID, &value));
    EXPECT_EQ(eglGetError(), EGL_BAD_CONTEXT);
    ASSERT_TRUE(eglLockSurfaceKHR(dpy_, s, nullptr));
    EGLAttribKHR pointer = 0, pitch = 0;
    ASSERT_TRUE(eglQuerySurface64KHR(dpy_, s, EGL_BITMAP_POINTER_KHR, &pointer));
    ASSERT_TRUE(eglQuerySurface64KHR(dpy_, s, EGL_BITMAP_PITCH_KHR, &pitch));
    EXPECT_TRUE(hasValues(reinterpret_cast<uint8_t *>(pointer), pitch, 8, 8, 7));
    ASSERT_TRUE(eglUnlockSurfaceKHR(dpy_, s));
}

// The GPU may still be clearing a surface that a thread let go of: the lock
// gives the CPU the pixels only once that work has run, on both ways of
// mapping (through the GL library of the context the surface was last bound
// to, and colour buffer 0 once no context is bound), so the clear neither
// lands over the application's writes nor is copied half done.
TEST_F(LockApi, ALockWaitsForTheGPUWorkThatLastDrewTheSurface) {
    for (const bool unbound : {false, true}) {
        SCOPED_TRACE(unbound ? "colour buffer 0" : "through the GL library");
        const EGLint size[] = {EGL_WIDTH, 8, EGL_HEIGHT, 4, EGL_NONE};
        EGLSurface s = eglCreatePbufferSurface(dpy_, config_, size);
        ASSERT_NE(s, EGL_NO_SURFACE);
        vrltest_gpu_set_manual(1);
        ASSERT_TRUE(eglMakeCurrent(dpy_, s, s, context_));
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
        ASSERT_GE(vrltest_gpu_pending(), 1u) << "the clear waits on the GPU";
        // Freeing any context of the display forgets the surface's binding.
        if (unbound) {
            ASSERT_TRUE(eglDestroyContext(dpy_, makeContext()));
        }

        std::atomic<bool> locked{false};
        EGLBoolean result = EGL_FALSE;
        uint32_t first = 0;
        std::thread locker([&] {
            result = eglLockSurfaceKHR(dpy_, s, nullptr);
            EGLAttribKHR pointer = 0;
            if (result && eglQuerySurface64KHR(dpy_, s, EGL_BITMAP_POINTER_KHR, &pointer))
                memcpy(&first, reinterpret_cast<void *>(pointer), 4);
            locked = true;
        });
        EXPECT_FALSE(orvtest::finishesSoon(locked)) << "the lock did not wait for the clear";
        vrltest_gpu_set_manual(0);
        vrltest_gpu_drain();
        EXPECT_TRUE(orvtest::eventually(locked));
        locker.join();
        ASSERT_TRUE(result) << std::hex << eglGetError();
        // Red in the layout the lock reports (red at bit 24, alpha at bit 0).
        EXPECT_EQ(first, 0xFF0000FFu) << "the locked pixels are the cleared ones";
        EXPECT_TRUE(eglUnlockSurfaceKHR(dpy_, s));
        EXPECT_TRUE(eglDestroySurface(dpy_, s));
    }
}

// Pixels written into a surface locked with no context bound are taken
// over by the GL library of each context the surface is bound to later
// (a copy out and back): that waits for the GPU work another context left
// on the surface, which the write-back would otherwise undo.
TEST_F(LockApi, TakingOverPixelsWrittenUnboundWaitsForTheGPU) {
    const EGLint size[] = {EGL_WIDTH, 8, EGL_HEIGHT, 4, EGL_NONE};
    EGLSurface s = eglCreatePbufferSurface(dpy_, config_, size);
    ASSERT_NE(s, EGL_NO_SURFACE);
    ASSERT_TRUE(eglLockSurfaceKHR(dpy_, s, nullptr));
    writeLocked(s, 8, 4, 0x10203040u);
    ASSERT_TRUE(eglUnlockSurfaceKHR(dpy_, s));

    vrltest_gpu_set_manual(1);
    ASSERT_TRUE(eglMakeCurrent(dpy_, s, s, context_));
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    ASSERT_GE(vrltest_gpu_pending(), 1u) << "the clear waits on the GPU";

    EGLContext other = makeContext();
    std::atomic<bool> bound{false};
    EGLBoolean result = EGL_FALSE;
    std::thread binder([&] {
        result = eglMakeCurrent(dpy_, s, s, other);
        eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglReleaseThread();
        bound = true;
    });
    EXPECT_FALSE(orvtest::finishesSoon(bound)) << "the pixels were taken over under the clear";
    vrltest_gpu_set_manual(0);
    vrltest_gpu_drain();
    EXPECT_TRUE(orvtest::eventually(bound));
    binder.join();
    EXPECT_TRUE(result) << std::hex << eglGetError();

    ASSERT_TRUE(eglLockSurfaceKHR(dpy_, s, nullptr));
    EGLAttribKHR pointer = 0;
    ASSERT_TRUE(eglQuerySurface64KHR(dpy_, s, EGL_BITMAP_POINTER_KHR, &pointer));
    uint32_t first = 0;
    memcpy(&first, reinterpret_cast<void *>(pointer), 4);
    // Green in the layout the lock reports (red at bit 24, alpha at bit 0).
    EXPECT_EQ(first, 0x00FF00FFu) << "the clear is in the pixels";
    EXPECT_TRUE(eglUnlockSurfaceKHR(dpy_, s));
}

// The swap behaviour of a window set from one thread while another thread
// draws frames into it (its frame's buffer dequeued by GL and handed back by
// the swap): every call succeeds, and under ThreadSanitizer nothing races.
TEST_F(LockApi, SwapBehaviourSetWhileAnotherThreadDrawsTheWindow) {
    ANativeWindow *w = nullptr;
    EGLSurface s = windowSurface(16, 8, 3, &w);
    constexpr int kFrames = 40;
    std::atomic<bool> drawn{false};
    std::thread drawer([&] {
        EXPECT_TRUE(eglMakeCurrent(dpy_, s, s, context_));
        for (int frame = 0; frame < kFrames; ++frame) {
            clearFrame();
            EXPECT_TRUE(eglSwapBuffers(dpy_, s)) << std::hex << eglGetError();
        }
        eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglReleaseThread();
        drawn = true;
    });
    std::thread consumer([&] {
        for (int frame = 0; frame < kFrames; ++frame)
            consumeFrame(w, 16, 8, nullptr);
    });
    for (int i = 0; !drawn.load() && i < 100000; ++i)
        EXPECT_TRUE(eglSurfaceAttrib(dpy_, s, EGL_SWAP_BEHAVIOR, i % 2 ? EGL_BUFFER_PRESERVED : EGL_BUFFER_DESTROYED));
    drawer.join();
    consumer.join();
    EGLint behaviour = 0;
    EXPECT_TRUE(eglQuerySurface(dpy_, s, EGL_SWAP_BEHAVIOR, &behaviour));
    EXPECT_TRUE(behaviour == EGL_BUFFER_PRESERVED || behaviour == EGL_BUFFER_DESTROYED);
}

} // namespace
