// Client surfaces of the ES 2/3 library: hand-over, clears the simulated GPU
// runs, window back buffers, locking, swap, damage regions, read-back and
// GPU hangs.
#include <string.h>
#include <sys/mman.h>

#include "gles/gles_test_support.h"
#include "platform/panel_settings.h"
#include "support/test_support.h"

namespace glestest {
namespace {

using Es2Surface = GlesTest;

constexpr uint32_t kRed = 0xFF0000FFu; // RGBA8888, red in the low byte

// Records a clear to kRed in the current context. Nothing is submitted here, so the caller has to
// flush, finish, swap, lock or read back before it looks at the pixels.
void clearRed(const GlCalls &gl) {
    gl.ClearColor(1, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
}

// ---- hand-over --------------------------------------------------------------

TEST_F(Es2Surface, SetBuffersRefusesDescriptorsWithoutAPositiveSizeAndChangesNothing) {
    void *ctx = createContext(2);
    TestSurface *good = pbuffer(8, 8);
    // Bound first, so that there is a previous surface for the refused calls to leave untouched.
    bind(ctx, good);
    struct Case {
        EGLint width, height;
    } cases[] = {{0, 8}, {8, 0}, {-1, 8}, {8, -5}, {0, 0}};
    for (const Case &c : cases) {
        TestSurface *bad = pbuffer(8, 8);
        bad->desc.width = c.width;
        bad->desc.height = c.height;
        EXPECT_EQ(es2_.oglSetBuffers(ctx, &bad->desc, &bad->desc, 0), -1) << c.width << "x" << c.height;
        // A valid first descriptor does not excuse a bad second one: both are checked before
        // anything is changed.
        EXPECT_EQ(es2_.oglSetBuffers(ctx, &good->desc, &bad->desc, 0), -1) << c.width << "x" << c.height;
    }
    EXPECT_EQ(es2_.oglSetBuffers(ctx, nullptr, &good->desc, 0), -1);
    // The context still draws into the surface it had.
    clearRed(gl_);
    // Waits for the clear. Pixel (7, 7), the far corner of the 8x8 surface, shows that the full
    // size was kept too.
    gl_.Finish();
    EXPECT_EQ(pixelAt(good, 0, 7, 7), kRed);
}

// ---- clears -------------------------------------------------------------------

TEST_F(Es2Surface, ClearRunsWhenTheGpuRunsTheFlushedJob) {
    void *ctx = createContext(2);
    TestSurface *s = pbuffer(16, 4);
    bind(ctx, s);
    // In manual mode a submitted job waits until the test steps the GPU, which makes recording,
    // queuing and running three separate states.
    vrltest_gpu_set_manual(1);
    clearRed(gl_);
    EXPECT_EQ(vrltest_gpu_pending(), 0u); // held in the command buffer
    gl_.Flush();
    EXPECT_EQ(vrltest_gpu_pending(), 1u);
    // Queued is not yet run: the buffer still has its initial contents.
    EXPECT_EQ(pixelAt(s, 0, 0, 0), 0u);
    EXPECT_EQ(vrltest_gpu_step(1), 1u);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(pixelAt(s, 0, x, y), kRed) << x << "," << y;

    uint8_t rgba[4] = {};
    // Read back in RGBA byte order, so kRed arrives as 255, 0, 0, 255.
    gl_.ReadPixels(3, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    EXPECT_EQ(rgba[0], 255);
    EXPECT_EQ(rgba[1], 0);
    EXPECT_EQ(rgba[3], 255);
}

// What the GPU may still use is freed in issue order once it has run: each
// submission frees the retired work at the front of the context's list and
// stops at the first job still pending, while the list wraps round and
// grows under a backlog. Memory freed while work is in flight stays
// allocated until the last job issued before its release has run.
TEST_F(Es2Surface, RetiredWorkIsFreedInIssueOrderUnderABacklog) {
    void *ctx = createContext(2);
    TestSurface *s = pbuffer(8, 8);
    bind(ctx, s);
    vrltest_gpu_set_manual(1);
    auto submit = [&](int count) {
        for (int i = 0; i < count; i++) {
            clearRed(gl_);
            gl_.Flush();
        }
    };
    submit(10);
    ASSERT_EQ(vrltest_gpu_step(4), 4u);
    submit(1); // frees the four retired jobs from the front
    ASSERT_EQ(vrltest_gpu_pending(), 7u);

    const uint32_t before = vrltest_mem_live_count();
    GLuint tex = 0;
    gl_.GenTextures(1, &tex);
    gl_.BindTexture(GL_TEXTURE_2D, tex);
    gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    ASSERT_EQ(vrltest_mem_live_count(), before + 1);
    gl_.DeleteTextures(1, &tex); // seven jobs issued before it still pending
    EXPECT_EQ(vrltest_mem_live_count(), before + 1);

    submit(20); // the list wraps round and grows behind its front
    for (int i = 0; i < 6; i++) {
        ASSERT_EQ(vrltest_gpu_step(1), 1u);
        submit(1);
        EXPECT_EQ(vrltest_mem_live_count(), before + 1) << "freed with " << 6 - i << " earlier jobs pending";
    }
    ASSERT_EQ(vrltest_gpu_step(1), 1u); // the last job issued before the delete
    submit(1);
    EXPECT_EQ(vrltest_mem_live_count(), before);

    vrltest_gpu_drain();
    submit(1);
    vrltest_gpu_drain();
    EXPECT_EQ(vrltest_gpu_faults(), 0u);
    EXPECT_EQ(vrltest_mem_bad_frees(), 0u);
    EXPECT_EQ(pixelAt(s, 0, 7, 7), kRed);
}

// The command buffer grows as clears collect and is submitted when it is
// full at its full size (256 commands); without memory to grow it is full
// as it is, and is submitted then, with no error. Every clear runs.
TEST_F(Es2Surface, AFullCommandBufferIsSubmittedAtItsSize) {
    struct Case {
        const char *what;
        bool grows;
        uint32_t size;
    } cases[] = {{"growing", true, 256}, {"without memory to grow", false, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        void *ctx = createContext(2);
        TestSurface *s = pbuffer(8, 8);
        bind(ctx, s);
        vrltest_gpu_set_manual(1);
        for (uint32_t i = 0; i < c.size; i++)
            clearRed(gl_);
        EXPECT_EQ(vrltest_gpu_pending(), 0u) << "the buffer holds its size";
        if (!c.grows)
            vrltest_fail_nth(VRLTEST_OP_OS_MALLOC, 1); // the growth of the first buffer
        clearRed(gl_);
        EXPECT_EQ(vrltest_fault_fired(), c.grows ? 0 : 1);
        EXPECT_EQ(vrltest_gpu_pending(), 1u) << "the full buffer went as one job";
        EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_NO_ERROR));
        vrltest_gpu_set_manual(0);
        gl_.Finish();
        EXPECT_EQ(vrltest_gpu_pending(), 0u);
        EXPECT_EQ(pixelAt(s, 0, 7, 7), kRed);
    }
}

TEST_F(Es2Surface, ReadPixelsFinishesPendingWork) {
    void *ctx = createContext(2);
    TestSurface *s = pbuffer(4, 4);
    bind(ctx, s);
    gl_.ClearColor(0, 0, 1, 0.5f);
    gl_.Clear(GL_COLOR_BUFFER_BIT);
    uint8_t rgba[4] = {};
    // No flush before this: the read has to submit the clear and wait for it, or it would return
    // the old pixels.
    gl_.ReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    EXPECT_EQ(rgba[2], 255);
    // 0.5 * 255 is 127.5, which is rounded up to 128.
    EXPECT_EQ(rgba[3], 128);
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_NO_ERROR));
    gl_.ReadPixels(0, 0, 1, 1, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, rgba); // not this buffer's format
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_INVALID_OPERATION));
}

TEST_F(Es2Surface, ClearWithoutASurfaceIsAnError) {
    void *ctx = createContext(2);
    // Current, but no surface was ever attached to it.
    es2_.oglSetContext(ctx);
    clearRed(gl_);
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_INVALID_FRAMEBUFFER_OPERATION));
    // The mask is judged before the framebuffer: there is still no surface, yet the error is
    // GL_INVALID_VALUE.
    gl_.Clear(0x10); // not a buffer bit
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_INVALID_VALUE));
}

// The simulated GPU checks at execution that the memory a job touches is
// still allocated: a buffer freed before the flush is a GPU fault, and the
// context is lost.
TEST_F(Es2Surface, FlushAfterTheBufferWasFreedIsCaughtByTheGpu) {
    void *ctx = createContext(2);
    TestSurface *s = pbuffer(8, 8);
    bind(ctx, s);
    vrltest_gpu_set_manual(1);
    clearRed(gl_);
    // Freed while the clear is still held in the command buffer, so the job that refers to it is
    // submitted afterwards.
    vrl_memory_free_pure(&s->buffers[0]);
    gl_.Flush();
    // The flush itself goes through. The freed memory is noticed when the job executes, not when
    // it is queued.
    EXPECT_EQ(vrltest_gpu_pending(), 1u);
    vrltest_gpu_drain(); // the job faults instead of running
    EXPECT_EQ(vrltest_gpu_faults(), 1u);
    EGLint next = -1;
    // The loss is reported twice, by the swap's result and as a GL error, so both EGL and the
    // application can learn of it.
    EXPECT_EQ(es2_.oglSwapBuffer(ctx, 0, &next, nullptr), OGL_SWAP_RESULT_CONTEXT_LOST);
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_CONTEXT_LOST_KHR));
}

// ---- windows -----------------------------------------------------------------

TEST_F(Es2Surface, WindowAsksForItsBackBufferOncePerFrame) {
    void *ctx = createContext(2);
    TestSurface *w = window(8, 8, 2);
    bind(ctx, w);
    vrltest_gpu_set_manual(1);
    EXPECT_EQ(windowLog().syncs, 0); // nothing is dequeued before the first write
    clearRed(gl_);
    clearRed(gl_);
    // Two clears in one frame ask for the buffer once: the first write gets it and the second
    // reuses it.
    EXPECT_EQ(windowLog().syncs, 1);
    EGLint next = -1;
    // The swap submits the frame and moves on; in manual mode the clear has not run until the
    // drain below.
    ASSERT_EQ(es2_.oglSwapBuffer(ctx, 0, &next, nullptr), 0);
    vrltest_gpu_drain();
    EXPECT_EQ(next, 1);
    EXPECT_EQ(pixelAt(w, 0, 4, 4), kRed);
    EXPECT_EQ(pixelAt(w, 1, 4, 4), 0u);

    gl_.ClearColor(0, 1, 0, 1);
    gl_.Clear(GL_COLOR_BUFFER_BIT);
    // The swap ended the frame, so the first write of the new one asks again.
    EXPECT_EQ(windowLog().syncs, 2);
    gl_.Flush();
    vrltest_gpu_drain();
    EXPECT_EQ(pixelAt(w, 1, 4, 4), 0xFF00FF00u); // the frame's buffer was buffer 1
}

TEST_F(Es2Surface, AFailedBackBufferRequestIsRetried) {
    void *ctx = createContext(2);
    TestSurface *w = window(4, 4, 2);
    bind(ctx, w);
    // The window refuses to give a buffer, so the clear has no target and must report it.
    windowLog().fail = true;
    clearRed(gl_);
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_INVALID_FRAMEBUFFER_OPERATION));
    windowLog().fail = false;
    clearRed(gl_);
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_NO_ERROR));
    // One request for the failed clear and one for the retry: a failure must not be remembered as
    // a buffer already obtained.
    EXPECT_EQ(windowLog().syncs, 2);
    gl_.Finish();
    EXPECT_EQ(pixelAt(w, 0, 0, 0), kRed);
}

// The buffer's fence from the dequeue holds the GPU work on it back.
TEST_F(Es2Surface, WorkOnADequeuedBufferWaitsForItsFence) {
    uint32_t other_kctx = 0;
    void *other = createContext(2, nullptr, 0, &other_kctx);
    ASSERT_NE(other, nullptr);
    // From here on jobs stay queued, so the fence made below cannot signal before the test lets
    // it.
    vrltest_gpu_set_manual(1);
    // A fence that signals when another context's queued job retires.
    uint32_t ts = 0;
    vrl_job_t job{};
    // An empty job is enough, since just its timestamp is needed: the fence is signalled once the
    // other context has retired it.
    ASSERT_EQ(vrl_command_issue(device_, other_kctx, &job, &ts), 0);
    ASSERT_EQ(vrl_syncobj_create(&windowLog().fence, device_, other_kctx, ts), 0);

    void *ctx = createContext(2);
    TestSurface *w = window(4, 4, 2);
    // The window hands out windowLog().fence with its buffer, so the fence has to be in place
    // before the first write.
    bind(ctx, w);
    clearRed(gl_);
    gl_.Flush();
    // One step runs the job the fence depends on; after that the clear is free to run in the
    // drain.
    EXPECT_EQ(vrltest_gpu_step(1), 1u); // the other context's job
    vrltest_gpu_drain();
    EXPECT_EQ(pixelAt(w, 0, 0, 0), kRed);
    // The test created the fence and destroys it, after the work that waits on it is done. The
    // pointer is cleared so that no later request hands out a destroyed fence.
    vrl_syncobj_destroy(windowLog().fence);
    windowLog().fence = nullptr;
}

// ---- swap -------------------------------------------------------------------------

TEST_F(Es2Surface, SwapMovesToTheNextBufferModuloTheCount) {
    // The next index is (active + 1) modulo the count: with 3 buffers the sequence from 0 is 1, 2,
    // 0, 1, and with a single one it stays at 0.
    struct Case {
        int buffers;
        std::vector<EGLint> indices;
    } cases[] = {
        {1, {0, 0, 0}},
        {2, {1, 0, 1, 0}},
        {3, {1, 2, 0, 1}},
        {0, {0, 0}}, // a surface without buffers: index 0, no division by 0
    };
    for (const Case &c : cases) {
        void *ctx = createContext(2);
        TestSurface *s = pbuffer(4, 4, c.buffers ? c.buffers : 1);
        // Set after creation and before the bind. The case without buffers is made from a surface
        // with one, by changing its descriptor to 0.
        s->desc.color_buffer_count = c.buffers;
        bind(ctx, s);
        for (EGLint expected : c.indices) {
            EGLint next = -1, active = -1;
            ASSERT_EQ(es2_.oglSwapBuffer(ctx, 0, &next, nullptr), 0);
            EXPECT_EQ(next, expected) << c.buffers << " buffers";
            // The index the swap returned and the one the surface now uses must agree, or the next
            // frame would go into the wrong buffer.
            es2_.oglGetActiveBuffer(ctx, &active);
            EXPECT_EQ(active, expected);
        }
    }
}

TEST_F(Es2Surface, SwapFlagsGiveTheSurfaceSwapMode) {
    // The mode is not visible in any return value, so the debug log is switched on and its text
    // compared.
    g_alogDebugMask = 0x4;
    // Bit 0 decides first: with it set the mode is 1, and bits 1 and 2 change nothing (3 and 7
    // also give 1). Without it the mode is 2, or 4 with bit 1. Bit 3 then adds 8: 8 gives 10, 0xA
    // gives 12, and 9 and 0xF give 9.
    struct Case {
        uint32_t flags;
        int mode;
    } cases[] = {{0, 2}, {1, 1}, {2, 4}, {3, 1}, {7, 1}, {8, 10}, {9, 9}, {0xA, 12}, {0xF, 9}};
    void *ctx = createContext(2);
    TestSurface *s = pbuffer(4, 4, 2);
    bind(ctx, s);
    for (const Case &c : cases) {
        vrltest_log_clear();
        EGLint next = -1;
        ASSERT_EQ(es2_.oglSwapBuffer(ctx, c.flags, &next, nullptr), 0);
        // The trailing comma keeps mode 1 from also matching the text of modes 10 and 12.
        std::string text = "swap mode " + std::to_string(c.mode) + ",";
        EXPECT_EQ(logCount("Orvane-ES20", "oglSwapBuffer", text.c_str()), 1u) << "flags " << c.flags;
    }
    // The mask is a global, so it is set back for the tests that follow.
    g_alogDebugMask = 0;
}

TEST_F(Es2Surface, NullDriverSwapReturnsOne) {
    void *ctx = createContext(2);
    TestSurface *s = pbuffer(4, 4, 2);
    bind(ctx, s);
    vrltest_panel_set(1, 0x2);
    EGLint next = -1;
    EXPECT_EQ(es2_.oglSwapBuffer(ctx, 0, &next, nullptr), 1);
    // The setting takes effect at each swap: the same context returns 0 again as soon as the bit
    // is cleared.
    vrltest_panel_set(1, 0);
    EXPECT_EQ(es2_.oglSwapBuffer(ctx, 0, &next, nullptr), 0);
}

// A frame whose end-of-frame submission fails is a failed swap: the
// submission's result comes back unchanged, no next index is written, the
// surface keeps its buffer, and the following swap goes on from there.
TEST_F(Es2Surface, SwapWhoseSubmissionFailsReturnsTheFailure) {
    constexpr EGLint kOutOfMemory = 3; // the library's status when the kernel interface fails
    // nth picks the allocation to fail within the swap: the job record is the first, the copy of
    // its commands the second. That second one exists only when something was rendered, so this
    // case needs a clear.
    struct Case {
        const char *what;
        vrltest_op op;
        uint32_t nth;
        bool rendered; // a clear is pending, so the job has commands
    } cases[] = {
        {"issue refused, empty frame", VRLTEST_OP_COMMAND_ISSUE, 1, false},
        {"issue refused, rendered frame", VRLTEST_OP_COMMAND_ISSUE, 1, true},
        {"no memory for the job record", VRLTEST_OP_OS_CALLOC, 1, false},
        {"no memory for the job's commands", VRLTEST_OP_OS_CALLOC, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        void *ctx = createContext(2);
        TestSurface *s = pbuffer(4, 4, 2);
        bind(ctx, s);
        if (c.rendered)
            clearRed(gl_);
        // Armed as the last thing before the swap; otherwise creating the context or recording the
        // clear would use up the count.
        vrltest_fail_nth(c.op, c.nth);
        EGLint next = -1;
        EXPECT_EQ(es2_.oglSwapBuffer(ctx, 0, &next, nullptr), kOutOfMemory);
        EXPECT_EQ(vrltest_fault_fired(), 1);
        EXPECT_EQ(next, -1) << "no next index on a failed swap";
        EGLint active = -1;
        es2_.oglGetActiveBuffer(ctx, &active);
        // Buffer 0 is still the active one, so the failed frame did not advance the surface.
        EXPECT_EQ(active, 0);
        EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_OUT_OF_MEMORY));
        // The fault was used up, so this swap succeeds and goes from 0 to 1, not to the buffer
        // after it.
        ASSERT_EQ(es2_.oglSwapBuffer(ctx, 0, &next, nullptr), 0);
        EXPECT_EQ(next, 1);
    }
}

// ---- locking --------------------------------------------------------------------------

TEST_F(Es2Surface, LockAndUnlockRoundTripTheBuffersBytes) {
    void *ctx = createContext(2);
    TestSurface *s = pbuffer(8, 8);
    bind(ctx, s);
    // Direct view of the buffer's memory, used to tell when the library really writes to it.
    uint8_t *mem = static_cast<uint8_t *>(s->buffers[0].hostptr);
    const uint32_t size = s->buffers[0].size;
    for (uint32_t i = 0; i < size; i++)
        mem[i] = static_cast<uint8_t>(i * 7);

    uint8_t *copy = static_cast<uint8_t *>(es2_.oglLockSurface(ctx, s->client_surface, 3));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, mem);
    EXPECT_EQ(memcmp(copy, mem, size), 0);
    EXPECT_EQ(windowLog().invalidates, 1);
    // A surface has one lock at a time, and the refused second one leaves the first copy usable.
    EXPECT_EQ(es2_.oglLockSurface(ctx, s->client_surface, 3), nullptr); // already locked

    for (uint32_t i = 0; i < size; i++)
        copy[i] = static_cast<uint8_t>(255 - i);
    // Byte 1 is 1 * 7 from the fill, while the copy already holds 254 there.
    EXPECT_EQ(mem[1], 7); // the buffer changes only at unlock
    es2_.oglUnlockSurface(ctx, s->client_surface);
    for (uint32_t i = 0; i < size; i++)
        ASSERT_EQ(mem[i], static_cast<uint8_t>(255 - i)) << i;
    EXPECT_EQ(windowLog().flushes, 1);

    // A second unlock finds no copy to write back; the unchanged flush count shows that the buffer
    // was not touched.
    es2_.oglUnlockSurface(ctx, s->client_surface); // not locked: nothing
    EXPECT_EQ(windowLog().flushes, 1);
    EXPECT_NE(es2_.oglLockSurface(nullptr, s->client_surface, 3), nullptr); // no context needed
    es2_.oglUnlockSurface(nullptr, s->client_surface);
}

TEST_F(Es2Surface, LockSeesRenderingThatWasNotSubmittedYet) {
    void *ctx = createContext(2);
    TestSurface *s = pbuffer(4, 4);
    bind(ctx, s);
    clearRed(gl_);
    // The clear is still in the command buffer. The lock has to submit it and wait before it
    // copies, or the copy would miss it.
    uint32_t *copy = static_cast<uint32_t *>(es2_.oglLockSurface(ctx, s->client_surface, 3));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy[5], kRed);
    es2_.oglUnlockSurface(ctx, s->client_surface);
}

TEST_F(Es2Surface, LockFailsWithoutABufferOrMemory) {
    void *ctx = createContext(2);
    TestSurface *w = window(4, 4, 2); // no buffer dequeued yet
    // The window is attached, but nothing has been drawn, so there is no buffer whose bytes could
    // be copied.
    ASSERT_EQ(es2_.oglSetBuffers(ctx, &w->desc, &w->desc, 0), 0);
    EXPECT_EQ(es2_.oglLockSurface(ctx, w->client_surface, 3), nullptr);
    EXPECT_EQ(es2_.oglLockSurface(ctx, nullptr, 3), nullptr);
    TestSurface *s = pbuffer(4, 4);
    bind(ctx, s);
    // Fails the allocation of the copy handed to the caller.
    vrltest_fail_nth(VRLTEST_OP_OS_MALLOC, 1);
    EXPECT_EQ(es2_.oglLockSurface(ctx, s->client_surface, 3), nullptr);
    EXPECT_NE(es2_.oglLockSurface(ctx, s->client_surface, 3), nullptr); // not left locked
    es2_.oglUnlockSurface(ctx, s->client_surface);
}

// ---- damage region, window hint, teardown ----------------------------------------------

TEST_F(Es2Surface, DamageRectanglesAreClippedToTheActiveBuffer) {
    g_alogDebugMask = 0x4;
    void *ctx = createContext(2);
    TestSurface *s = pbuffer(100, 100);
    bind(ctx, s);
    struct Case {
        std::vector<EGLint> rects;
        const char *tiling; // null: no restart
    } cases[] = {
        {{-10, -10, 20, 20}, "tiling restarted on 0,0 10x10 keep 0"},
        {{90, 90, 20, 20}, "tiling restarted on 90,90 10x10 keep 0"},
        {{10, 10, 5, 5, 50, 60, 10, 10}, "tiling restarted on 10,10 50x60 keep 1"},
        {{100, 0, 5, 5, 0, 0, 0, 7}, nullptr}, // beyond the buffer, and empty
        {{10, 10, 5, 5, 200, 200, 5, 5}, "tiling restarted on 10,10 5x5 keep 0"},
        {{}, nullptr},
    };
    for (const Case &c : cases) {
        vrltest_log_clear();
        // Four values per rectangle; the empty list gives a count of 0.
        EGLint count = static_cast<EGLint>(c.rects.size() / 4);
        // The call succeeds even when no rectangle is left; then the tiling simply is not
        // restarted.
        EXPECT_EQ(es2_.oglSetDamageRegion(ctx, s->client_surface, c.rects.data(), count), 1);
        if (c.tiling)
            EXPECT_EQ(logCount("Orvane-ES20", "oglSetDamageRegion", c.tiling), 1u) << c.tiling;
        else
            EXPECT_EQ(logCount("Orvane-ES20", "oglSetDamageRegion", "tiling restarted"), 0u);
    }
    EGLint rect[4] = {0, 0, 1, 1};
    EXPECT_EQ(es2_.oglSetDamageRegion(ctx, nullptr, rect, 1), 0);
    EXPECT_EQ(es2_.oglSetDamageRegion(ctx, s->client_surface, nullptr, 1), 0);
    g_alogDebugMask = 0;
}

// A count past 2^29 rectangles: the element index of the last one no longer
// fits a 32-bit product. The array is mapped from the zero page, so only the
// one rectangle written costs memory.
TEST_F(Es2Surface, DamageRectanglesPastA32BitIndexAreRead) {
    ORVANE_SKIP_WITHOUT_WIDE_POINTERS(); // an array of 8 GiB does not fit 32-bit addresses
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer records every read of the 8 GiB in its shadow
    // memory, which is then no longer the zero page's: more memory than the
    // machine has. The other builds run it.
    GTEST_SKIP() << "8 GiB of reads recorded by the thread sanitizer";
#endif
    g_alogDebugMask = 0x4;
    void *ctx = createContext(2);
    TestSurface *s = pbuffer(100, 100);
    bind(ctx, s);
    const EGLint count = (1 << 29) + 1;
    const size_t bytes = static_cast<size_t>(count) * 4 * sizeof(EGLint);
    void *map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED)
        GTEST_SKIP() << "no room for an 8 GiB mapping";
    EGLint *rects = static_cast<EGLint *>(map);
    EGLint *last = rects + static_cast<size_t>(count - 1) * 4;
    last[0] = 20, last[1] = 30, last[2] = 5, last[3] = 6;
    vrltest_log_clear();
    EXPECT_EQ(es2_.oglSetDamageRegion(ctx, s->client_surface, rects, count), 1);
    EXPECT_EQ(logCount("Orvane-ES20", "oglSetDamageRegion", "tiling restarted on 20,30 5x6 keep 0"), 1u);
    munmap(map, bytes);
    g_alogDebugMask = 0;
}

TEST_F(Es2Surface, WindowHintSetsRotationAndSize) {
    g_alogDebugMask = 0x4;
    void *ctx = createContext(2);
    TestSurface *w = window(8, 4, 2);
    bind(ctx, w);
    // The rows build on each other, because the window keeps its size between calls. A size is
    // taken over only if both values are positive: 0x0 keeps 4x8, and so does -1x5, whose 5 is
    // ignored along with the -1. The last row then sets 8x4 again.
    struct Case {
        EGLint hint, width, height;
        const char *text;
    } cases[] = {
        {4, 4, 8, "hint 4 rotation 90 size 4x8"},
        {3, 0, 0, "hint 3 rotation 180 size 4x8"},
        {7, -1, 5, "hint 7 rotation 270 size 4x8"},
        {2, 8, 4, "hint 2 rotation 0 size 8x4"},
    };
    for (const Case &c : cases) {
        vrltest_log_clear();
        es2_.oglSetWindowHint(ctx, w->client_surface, c.hint, c.width, c.height, 0);
        EXPECT_EQ(logCount("Orvane-ES20", "oglSetWindowHint", c.text), 1u) << c.text;
    }
    g_alogDebugMask = 0;
}

TEST_F(Es2Surface, DestroyingAClientSurfaceDetachesItFromEveryContext) {
    void *a = createContext(2);
    void *b = createContext(2);
    TestSurface *s = pbuffer(4, 4);
    // Both contexts hold the same surface. a is bound last and so is the current one for the first
    // clear below.
    bind(b, s);
    bind(a, s);
    void *cs = s->client_surface;
    // Cleared in the test surface, because the destroy below ends the object's life and the old
    // pointer must not be used again.
    s->client_surface = nullptr;
    es2_.oglDestroyClientSurface(a, cs);
    es2_.oglDestroyClientSurface(a, nullptr);
    clearRed(gl_);
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_INVALID_FRAMEBUFFER_OPERATION));
    // b was not the context passed to the destroy call, yet it must have lost the surface as well.
    es2_.oglSetContext(b);
    clearRed(gl_);
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_INVALID_FRAMEBUFFER_OPERATION));
    EGLint index = -1;
    es2_.oglGetActiveBuffer(b, &index);
    // Without a surface the slot still writes a result: 0 replaces the -1.
    EXPECT_EQ(index, 0);
}

// Panel-settings word 1 bit 0x1000000: the library keeps a multisample
// buffer for multisampled surfaces, which EGL may take over.
TEST_F(Es2Surface, MultisampleBufferForEglToTakeOver) {
    // Set before the context and the surface exist, so that the library sees it from the start.
    vrltest_panel_set(1, 0x1000000);
    void *ctx = createContext(2);
    TestSurface *s = pbuffer(16, 8);
    // The sample counts must be in the descriptor before the bind hands it to the library.
    s->desc.sample_buffers = 1;
    s->desc.samples = 4;
    bind(ctx, s);
    vrl_memdesc_t *ms = es2_.oglGetMultisampleBuffer(s->client_surface);
    ASSERT_NE(ms, nullptr);
    EXPECT_NE(ms->gpuaddr, 0u);
    // 4 samples for each of 16 x 8 pixels at 4 bytes: 2048 bytes.
    EXPECT_EQ(ms->size, 4u * 16 * 4 * 8);
    EXPECT_EQ(es2_.oglGetMultisampleBuffer(nullptr), nullptr);
    vrltest_panel_set(1, 0);
}

// ---- GPU hangs ----------------------------------------------------------------------------

// A hang of the context's kernel context: each slot reports it as its
// contract says and the others do nothing.
TEST_F(Es2Surface, HangIsReportedPerSlot) {
    uint32_t kctx = 0;
    void *ctx = createContext(2, nullptr, 0, &kctx);
    TestSurface *s = pbuffer(8, 8, 2);
    bind(ctx, s);
    vrltest_gpu_set_manual(1);
    clearRed(gl_);
    gl_.Flush(); // queued, not run
    // The hang comes while a job is queued, so the calls below can notice it without submitting
    // anything new.
    vrltest_gpu_inject_hang(kctx);
    // The baseline for the check that none of the following calls submits another job.
    const uint64_t issued = vrltest_gpu_jobs_issued();

    EXPECT_EQ(es2_.oglSetBuffers(ctx, &s->desc, &s->desc, 0), -1);
    EGLint next = -1;
    EXPECT_EQ(es2_.oglSwapBuffer(ctx, 0, &next, nullptr), OGL_SWAP_RESULT_CONTEXT_LOST);
    // As with other failed swaps, no next index is written.
    EXPECT_EQ(next, -1);
    uint32_t id = 0, ts = 0;
    EXPECT_EQ(es2_.oglGenerateFrameCompleteInterrupt(ctx, &id, &ts), OGL_FRAME_INTERRUPT_CONTEXT_LOST);
    EXPECT_EQ(es2_.oglCreateFence(ctx), nullptr);
    // This slot and those below return nothing to test, so they are judged together by the count
    // of issued jobs.
    es2_.oglSetActiveBufferAddress(ctx, 0x1000, nullptr, 4);
    clearRed(gl_);
    gl_.Flush();
    es2_.oglFlush(ctx);
    es2_.oglFinish();
    es2_.oglMakeCurrent(ctx, s->client_surface);
    EXPECT_EQ(vrltest_gpu_jobs_issued(), issued); // nothing more was submitted
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_CONTEXT_LOST_KHR));
    // Many calls ran into the lost context, but it is logged once, when it is first noticed.
    EXPECT_EQ(vrltest_log_contains(2, "Orvane-ES20", nullptr, "context lost"), 1u);
}

// A context whose work had all retired learns of its hang at its next
// submission: the swap.
TEST_F(Es2Surface, HangOfAnIdleContextIsSeenAtTheNextSwap) {
    uint32_t kctx = 0;
    void *ctx = createContext(2, nullptr, 0, &kctx);
    TestSurface *s = pbuffer(8, 8, 2);
    bind(ctx, s);
    // Nothing was drawn or queued, so there is no outstanding work from which the hang could be
    // learnt earlier.
    vrltest_gpu_inject_hang(kctx);
    EGLint next = -1;
    // Even an empty frame makes the swap submit a job, and that submission brings the hang to
    // light.
    EXPECT_EQ(es2_.oglSwapBuffer(ctx, 0, &next, nullptr), OGL_SWAP_RESULT_CONTEXT_LOST);
    // From then on the context is known to be lost, and a new hand-over is refused.
    EXPECT_EQ(es2_.oglSetBuffers(ctx, &s->desc, &s->desc, 0), -1);
}

} // namespace
} // namespace glestest
