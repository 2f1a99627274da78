// Fences, fence waits, the frame-complete interrupt and the current context
// of each thread in the ES 2/3 library.
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "gles/gles_test_support.h"

namespace glestest {
namespace {

using Es2Sync = GlesTest;

void clearRed(const GlCalls &gl) {
    gl.ClearColor(1, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
}

// A sync object the test signals itself. The object owns the fence fd, so
// the test signals through a duplicate of its own, which stays valid after
// the object is destroyed.
struct ManualFence {
    int signal_fd = -1;
    vrl_syncobj_t *sync = nullptr;
    ManualFence() {
        int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        EXPECT_GE(fd, 0);
        signal_fd = dup(fd);
        EXPECT_GE(signal_fd, 0);
        EXPECT_EQ(vrl_syncobj_create_from_fd(&sync, fd), 0); // owns fd now
    }
    void signal() const {
        uint64_t one = 1;
        EXPECT_EQ(write(signal_fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }
    ~ManualFence() {
        vrl_syncobj_destroy(sync);
        if (signal_fd >= 0)
            close(signal_fd);
    }
};

// Reads a pixel the simulated GPU is held back from writing. The hand-off
// through the fence fd happens in the kernel, which the thread-race
// detector does not see, so this one read is kept out of its view.
__attribute__((no_sanitize("thread"))) uint32_t pixelNotYetWritten(const glestest::TestSurface *surface) {
    const volatile uint8_t *p = static_cast<const volatile uint8_t *>(surface->buffers[0].hostptr);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

TEST_F(Es2Sync, FenceSignalsOnlyWhenItsTimestampRetires) {
    void *ctx = createContext(2);
    TestSurface *s = pbuffer(4, 4);
    bind(ctx, s);
    vrltest_gpu_set_manual(1);
    clearRed(gl_);
    gl_.Flush();
    vrl_syncobj_t *fence = es2_.oglCreateFence(ctx);
    ASSERT_NE(fence, nullptr);
    EXPECT_EQ(vrl_syncobj_wait(fence, 0), VRL_ERR_TIMEOUT);
    EXPECT_EQ(vrltest_gpu_step(1), 1u);
    EXPECT_EQ(vrl_syncobj_wait(fence, 0), 0);
    vrl_syncobj_destroy(fence); // the caller's object
}

TEST_F(Es2Sync, FenceCoversWorkNotYetSubmitted) {
    void *ctx = createContext(2);
    TestSurface *s = pbuffer(4, 4);
    bind(ctx, s);
    vrltest_gpu_set_manual(1);
    clearRed(gl_); // held in the command buffer
    vrl_syncobj_t *fence = es2_.oglCreateFence(ctx);
    ASSERT_NE(fence, nullptr);
    EXPECT_EQ(vrltest_gpu_pending(), 1u); // submitted for the fence
    EXPECT_EQ(vrl_syncobj_wait(fence, 0), VRL_ERR_TIMEOUT);
    vrltest_gpu_drain();
    EXPECT_EQ(vrl_syncobj_wait(fence, 0), 0);
    EXPECT_EQ(pixelAt(s, 0, 1, 1), 0xFF0000FFu);
    vrl_syncobj_destroy(fence);
}

TEST_F(Es2Sync, FenceOfAnIdleContextIsSignalled) {
    void *ctx = createContext(2);
    vrl_syncobj_t *fence = es2_.oglCreateFence(ctx);
    ASSERT_NE(fence, nullptr);
    EXPECT_EQ(vrl_syncobj_wait(fence, 0), 0);
    vrl_syncobj_destroy(fence);
    EXPECT_EQ(es2_.oglCreateFence(nullptr), nullptr);
    vrltest_fail_nth(VRLTEST_OP_SYNCOBJ_CREATE, 1);
    EXPECT_EQ(es2_.oglCreateFence(ctx), nullptr);
}

// The extension string of both versions names GL_OES_EGL_sync, whole: the
// fences and fence waits behind EGL's syncs.
TEST_F(Es2Sync, BothVersionsNameTheEGLSyncExtension) {
    for (int version : {2, 3}) {
        SCOPED_TRACE(version);
        es2_.oglSetContext(createContext(version));
        const auto *extensions = reinterpret_cast<const char *>(gl_.GetString(GL_EXTENSIONS));
        ASSERT_NE(extensions, nullptr);
        EXPECT_NE((" " + std::string(extensions) + " ").find(" GL_OES_EGL_sync "), std::string::npos) << extensions;
    }
    es2_.oglSetContext(nullptr);
}

// The context's following GPU work waits for the inserted object; work
// given before the insert does not.
TEST_F(Es2Sync, InsertedFenceHoldsBackOnlyTheFollowingWork) {
    uint32_t kctx = 0;
    void *ctx = createContext(2, nullptr, 0, &kctx);
    TestSurface *before = pbuffer(4, 4);
    TestSurface *after = pbuffer(4, 4);
    bind(ctx, before);
    clearRed(gl_); // pending when the fence is inserted
    ManualFence fence;
    ASSERT_EQ(es2_.oglInsertFence(ctx, fence.sync), 0);
    uint32_t submitted = 0; // the insert submitted the pending work first
    ASSERT_EQ(vrl_command_readtimestamp(device_, kctx, VRL_TIMESTAMP_QUEUED, &submitted), 0);
    vrl_syncobj_destroy(fence.sync); // the library keeps its own reference
    fence.sync = nullptr;
    bind(ctx, after);
    clearRed(gl_);
    gl_.Flush();
    uint32_t ts = 0;
    ASSERT_EQ(vrl_command_readtimestamp(device_, kctx, VRL_TIMESTAMP_QUEUED, &ts), 0);
    ASSERT_EQ(vrl_command_waittimestamp(device_, kctx, submitted, VRL_TIMEOUT_NONE), 0);
    EXPECT_EQ(pixelAt(before, 0, 0, 0), 0xFF0000FFu);
    EXPECT_EQ(vrl_command_waittimestamp(device_, kctx, ts, 50), VRL_ERR_TIMEOUT);
    EXPECT_EQ(pixelNotYetWritten(after), 0u);
    fence.signal();
    EXPECT_EQ(vrl_command_waittimestamp(device_, kctx, ts, VRL_TIMEOUT_NONE), 0);
    EXPECT_EQ(pixelAt(after, 0, 0, 0), 0xFF0000FFu);
}

// A second insert before the next submission merges with the first.
TEST_F(Es2Sync, TwoInsertedFencesAreBothWaitedFor) {
    uint32_t kctx = 0;
    void *ctx = createContext(2, nullptr, 0, &kctx);
    TestSurface *s = pbuffer(4, 4);
    bind(ctx, s);
    ManualFence first, second;
    ASSERT_EQ(es2_.oglInsertFence(ctx, first.sync), 0);
    ASSERT_EQ(es2_.oglInsertFence(ctx, second.sync), 0);
    clearRed(gl_);
    gl_.Flush();
    uint32_t ts = 0;
    ASSERT_EQ(vrl_command_readtimestamp(device_, kctx, VRL_TIMESTAMP_QUEUED, &ts), 0);
    second.signal();
    EXPECT_EQ(vrl_command_waittimestamp(device_, kctx, ts, 50), VRL_ERR_TIMEOUT);
    first.signal();
    EXPECT_EQ(vrl_command_waittimestamp(device_, kctx, ts, VRL_TIMEOUT_NONE), 0);
    // The caller's objects are still its own.
    EXPECT_EQ(vrl_syncobj_wait(first.sync, 0), 0);
    EXPECT_EQ(vrl_syncobj_wait(second.sync, 0), 0);
}

TEST_F(Es2Sync, InsertFenceResults) {
    void *ctx = createContext(2);
    ManualFence fence;
    EXPECT_EQ(es2_.oglInsertFence(nullptr, fence.sync), 1);
    EXPECT_EQ(es2_.oglInsertFence(ctx, nullptr), 0); // nothing to wait for
    vrltest_fail_nth(VRLTEST_OP_SYNCOBJ_CLONE, 1);
    EXPECT_EQ(es2_.oglInsertFence(ctx, fence.sync), 3);
    ASSERT_EQ(es2_.oglInsertFence(ctx, fence.sync), 0);
    vrltest_fail_nth(VRLTEST_OP_SYNCOBJ_MERGE, 1);
    EXPECT_EQ(es2_.oglInsertFence(ctx, fence.sync), 3);
    fence.signal();
}

TEST_F(Es2Sync, FrameCompleteInterruptReportsItsTimestamp) {
    uint32_t kctx = 0;
    void *ctx = createContext(2, nullptr, 0, &kctx);
    TestSurface *s = pbuffer(4, 4);
    bind(ctx, s);
    vrltest_gpu_set_manual(1);
    clearRed(gl_);
    uint32_t id = 0, ts = 0;
    ASSERT_EQ(es2_.oglGenerateFrameCompleteInterrupt(ctx, &id, &ts), 0);
    EXPECT_EQ(id, kctx);
    EXPECT_EQ(vrl_command_waittimestamp(device_, kctx, ts, 0), VRL_ERR_TIMEOUT);
    vrltest_gpu_drain();
    EXPECT_EQ(vrl_command_waittimestamp(device_, kctx, ts, 0), 0);
    EXPECT_EQ(pixelAt(s, 0, 0, 0), 0xFF0000FFu); // the frame's work went with it
    EXPECT_EQ(es2_.oglGenerateFrameCompleteInterrupt(ctx, nullptr, nullptr), 0);
    vrltest_fail_nth(VRLTEST_OP_COMMAND_ISSUE, 1);
    EXPECT_EQ(es2_.oglGenerateFrameCompleteInterrupt(ctx, &id, &ts), 3);
}

TEST_F(Es2Sync, FinishWaitsForTheCurrentContextsWork) {
    void *ctx = createContext(2);
    TestSurface *s = pbuffer(64, 64);
    bind(ctx, s);
    clearRed(gl_);
    es2_.oglFinish();
    EXPECT_EQ(pixelAt(s, 0, 63, 63), 0xFF0000FFu);
    es2_.oglSetContext(nullptr);
    es2_.oglFinish(); // no current context: nothing
    es2_.oglFlush(ctx);
}

// Each thread has its own current context, also once a second thread
// starts setting contexts after the first had the process to itself.
TEST_F(Es2Sync, EachThreadSeesItsOwnCurrentContext) {
    void *a = createContext(2);
    void *b = createContext(2);
    es2_.oglSetContext(a);
    gl_.Viewport(1, 1, 11, 11);
    std::atomic<int> phase{0};
    std::atomic<bool> ok{true};
    std::thread other([&] {
        GLint v[4] = {};
        gl_.GetIntegerv(GL_VIEWPORT, v); // no context on this thread yet
        if (v[2] != 0)
            ok = false;
        es2_.oglSetContext(b);
        gl_.Viewport(2, 2, 22, 22);
        phase = 1;
        while (phase.load() != 2)
            std::this_thread::yield();
        gl_.GetIntegerv(GL_VIEWPORT, v);
        if (v[2] != 22)
            ok = false;
        es2_.oglSetContext(nullptr);
    });
    while (phase.load() != 1)
        std::this_thread::yield();
    GLint v[4] = {};
    gl_.GetIntegerv(GL_VIEWPORT, v);
    EXPECT_EQ(v[2], 11);
    phase = 2;
    other.join();
    EXPECT_TRUE(ok.load());
    es2_.oglViewport(3, 3, 33, 33);
    gl_.GetIntegerv(GL_VIEWPORT, v);
    EXPECT_EQ(v[2], 33);
}

// Two threads render into their own surfaces at once while sharing the
// object tables.
TEST_F(Es2Sync, ThreadsRenderAtOnce) {
    void *a = createContext(2);
    void *b = createContext(2, a);
    TestSurface *sa = pbuffer(32, 32);
    TestSurface *sb = pbuffer(32, 32);
    auto work = [&](void *ctx, TestSurface *s, float g) {
        bind(ctx, s);
        for (int i = 0; i < 50; i++) {
            GLuint tex = 0;
            gl_.GenTextures(1, &tex);
            gl_.BindTexture(GL_TEXTURE_2D, tex);
            gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            gl_.ClearColor(0, g, 0, 1);
            gl_.Clear(GL_COLOR_BUFFER_BIT);
            gl_.Flush();
            gl_.DeleteTextures(1, &tex);
        }
        gl_.Finish();
        es2_.oglSetContext(nullptr);
    };
    std::thread ta(work, a, sa, 1.0f);
    std::thread tb(work, b, sb, 0.0f);
    ta.join();
    tb.join();
    EXPECT_EQ(pixelAt(sa, 0, 5, 5), 0xFF00FF00u);
    EXPECT_EQ(pixelAt(sb, 0, 5, 5), 0xFF000000u);
}

} // namespace
} // namespace glestest
