// Image memory and the GPU, with the simulated GPU held back (manual mode):
// every destruction (eglDestroyImageKHR, the last release, eglTerminate)
// keeps the memory until the GPU has passed the image's last use, waits
// for every kernel context's use, logs a failed wait under its own name,
// and holds no EGL lock meanwhile, also when the GL library gives its last
// reference back inside a call EGL makes under its locks (oglDestroyContext
// under the display's list locks, oglSetSurfaceTexture under the pbuffer's
// lock).
#include <functional>
#include <thread>

#include "egl_test_log.h"
#include "image_fixture.h"
#include "platform/os.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace eglimgtest {
namespace {

using TargetTextureFn = void (*)(GLenum, GLeglImageOES);

class GpuLifetime : public ImageTest {
protected:
    void TearDown() override {
        vrltest_gpu_set_manual(0);
        ImageTest::TearDown();
    }
    // A kernel context and a job on it that touches gpuaddr; the job's
    // timestamp. The GPU is in manual mode from here.
    uint32_t issueJob(uint32_t ctxid, const uint64_t *gpuaddr) {
        vrltest_gpu_set_manual(1);
        vrl_job_t job = {};
        job.gpuaddrs = gpuaddr;
        job.gpuaddr_count = 1;
        uint32_t timestamp = 0;
        EXPECT_EQ(vrl_command_issue(g_state.device1, ctxid, &job, &timestamp), 0);
        return timestamp;
    }
    uint32_t newKernelContext() {
        uint32_t ctxid = 0;
        EXPECT_EQ(vrl_context_create(g_state.device1, 0, &ctxid), 0);
        return ctxid;
    }
    // Whether `call` returns soon on a thread of its own (it is joined in
    // any case once the test has let everything go on).
    bool returnsSoon(std::function<void()> call) {
        std::atomic<bool> done{false};
        helpers_.emplace_back([call, &done] {
            call();
            eglReleaseThread();
            done = true;
        });
        const bool soon = orvtest::finishesSoon(done);
        if (soon) {
            helpers_.back().join();
            helpers_.pop_back();
        }
        return soon;
    }
    void joinHelpers() {
        for (std::thread &t : helpers_)
            t.join();
        helpers_.clear();
    }
    // Waits until the image is unlinked: its destruction has begun.
    bool unlinked(EGLImageKHR image) {
        return orvtest::eventually([this, image] { return record(image) == nullptr; });
    }
    TargetTextureFn targetTexture() {
        return reinterpret_cast<TargetTextureFn>(os_lib_getaddr(g_state.es2_library, "glEGLImageTargetTexture2DOES"));
    }
    std::vector<std::thread> helpers_;
};

enum class Path { kDestroy, kLastRelease, kTerminate };

// One table over the three destructions, each with the GPU retiring the
// job that uses the image and with the GPU hanging first: the memory lives
// until the GPU is done with it (no job touches freed memory), a wait that
// fails is logged under the destroying function, and meanwhile lookups of
// other threads, the image's own included, do not wait.
TEST_F(GpuLifetime, MemoryOutlivesTheLastUseOnEveryPath) {
    struct Case {
        const char *name;
        Path path;
        const char *function;
    } cases[] = {
        {"eglDestroyImageKHR", Path::kDestroy, "koeglDrvAPI_eglDestroyImageKHR"},
        {"the last release", Path::kLastRelease, "eglImageRelease"},
        {"eglTerminate", Path::kTerminate, "koeglDrvAPI_eglTerminate"},
    };
    for (const Case &c : cases) {
        for (bool hang : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (hang ? ", the GPU hangs" : ", the GPU retires"));
            EGLImageKHR image = newImage(16, 16, 0x3122);
            EGLImageKHR other = newImage(8, 8, 0x3122);
            ASSERT_TRUE(image && other);
            const uint64_t memory = record(image)->memory->gpuaddr;
            const uint32_t ctxid = newKernelContext();
            const uint32_t timestamp = issueJob(ctxid, &memory);
            ASSERT_EQ(eglImageUnlockOnTimestamp(image, ctxid, timestamp), 1);
            vrl_syncobj_t *sync = record(image)->sync_object;
            ASSERT_NE(sync, nullptr);
            if (c.path == Path::kLastRelease) {
                ASSERT_NE(eglImageAcquire(image), nullptr);
                ASSERT_TRUE(eglDestroyImageKHR(dpy_, image));
            }
            vrltest_log_clear();
            std::atomic<bool> done{false};
            std::thread destroyer([&] {
                switch (c.path) {
                case Path::kDestroy: EXPECT_TRUE(eglDestroyImageKHR(dpy_, image)); break;
                case Path::kLastRelease: EXPECT_EQ(eglImageRelease(image), 1); break;
                case Path::kTerminate: EXPECT_TRUE(eglTerminate(dpy_)); break;
                }
                eglReleaseThread();
                done = true;
            });
            EXPECT_FALSE(orvtest::finishesSoon(done)) << "waits for the GPU";
            EXPECT_TRUE(vrltest_mem_is_live(memory));
            EXPECT_TRUE(returnsSoon([&] {
                EGLAttribKHR value = 0;
                (void)eglQueryImageVRNX(dpy_, other, 0xFFFD, &value);
                EXPECT_FALSE(eglQueryImageVRNX(dpy_, image, 0xFFFD, &value)) << "set aside";
                (void)eglImageAcquire(handle<EGLImageKHR>(999));
            })) << "lookups wait behind the GPU";
            if (hang)
                vrltest_gpu_inject_hang(ctxid);
            else
                EXPECT_EQ(vrltest_gpu_step(1), 1u);
            destroyer.join();
            joinHelpers();
            EXPECT_FALSE(vrltest_mem_is_live(memory));
            EXPECT_EQ(vrltest_gpu_faults(), 0u);
            EXPECT_EQ(record(image), nullptr);
            char line[64];
            snprintf(line, sizeof line, "failed to wait for %p syncobj", static_cast<void *>(sync));
            EXPECT_EQ(egltest::eglLogCount(2, c.function, line), hang ? 1u : 0u) << egltest::logDump();
            vrltest_gpu_set_manual(0);
            if (c.path == Path::kTerminate) {
                ASSERT_TRUE(eglInitialize(dpy_, nullptr, nullptr));
            } else {
                EXPECT_TRUE(eglDestroyImageKHR(dpy_, other));
            }
        }
    }
}

// Unlocks on the timestamps of two kernel contexts: the destruction waits
// for both, whichever retires first.
TEST_F(GpuLifetime, EveryContextsTimestampIsWaitedFor) {
    EGLImageKHR image = newImage(16, 16, 0x3122);
    const uint64_t memory = record(image)->memory->gpuaddr;
    const uint32_t first = newKernelContext();
    const uint32_t second = newKernelContext();
    const uint32_t first_timestamp = issueJob(first, &memory);
    const uint32_t second_timestamp = issueJob(second, &memory);
    // The later unlock is of the job that retires first.
    ASSERT_EQ(eglImageUnlockOnTimestamp(image, second, second_timestamp), 1);
    ASSERT_EQ(eglImageUnlockOnTimestamp(image, first, first_timestamp), 1);
    std::atomic<bool> done{false};
    std::thread destroyer([&] {
        EXPECT_TRUE(eglDestroyImageKHR(dpy_, image));
        eglReleaseThread();
        done = true;
    });
    EXPECT_EQ(vrltest_gpu_step(1), 1u);
    EXPECT_FALSE(orvtest::finishesSoon(done)) << "the second context's job is still to run";
    EXPECT_TRUE(vrltest_mem_is_live(memory));
    EXPECT_EQ(vrltest_gpu_step(1), 1u);
    destroyer.join();
    EXPECT_FALSE(vrltest_mem_is_live(memory));
    EXPECT_EQ(vrltest_gpu_faults(), 0u);
}

// The GL library gives its last reference back inside oglDestroyContext,
// which EGL calls under the display's list locks. The image's source is a
// texture of a destroyed context of another display: the rest of the
// destruction (the GPU wait, the release of that context under its own
// display's locks, which frees it) runs once the first display's locks are
// let go.
TEST_F(GpuLifetime, AReleaseInsideOglDestroyContextFinishesOutsideItsLocks) {
    makeCurrent();
    TargetTextureFn target_texture = targetTexture();
    ASSERT_NE(target_texture, nullptr);
    // The source: a texture of a context on a second display.
    const EGLDisplay second = eglGetDisplay(handle<EGLNativeDisplayType>(3));
    ASSERT_TRUE(eglInitialize(second, nullptr, nullptr));
    const EGLint gles2[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    const EGLint size[] = {EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_NONE};
    const EGLContext source = eglCreateContext(second, handle<EGLConfig>(kRGBA8888), EGL_NO_CONTEXT, gles2);
    const EGLSurface source_surface = eglCreatePbufferSurface(second, handle<EGLConfig>(kRGBA8888), size);
    ASSERT_TRUE(eglMakeCurrent(second, source_surface, source_surface, source)) << egltest::logDump();
    GLuint source_texture = texture(GL_TEXTURE_2D, 0);
    EGLImageKHR image =
        eglCreateImageKHR(second, source, EGL_GL_TEXTURE_2D_KHR, handle<EGLClientBuffer>(source_texture), nullptr);
    ASSERT_NE(image, EGL_NO_IMAGE_KHR) << egltest::logDump();
    // The user: a texture of a context on the first display.
    const EGLContext user = createContext(2);
    ASSERT_TRUE(eglMakeCurrent(dpy_, pbuffer_, pbuffer_, user));
    GLuint user_texture = 0;
    gl_.GenTextures(1, &user_texture);
    gl_.BindTexture(GL_TEXTURE_2D, user_texture);
    target_texture(GL_TEXTURE_2D, image);
    ASSERT_EQ(gl_.GetError(), static_cast<GLenum>(GL_NO_ERROR));
    // Only the user's texture holds the image; its source context is
    // destroyed and lives on for the image.
    ASSERT_TRUE(eglMakeCurrent(second, source_surface, source_surface, source));
    gl_.DeleteTextures(1, &source_texture);
    ASSERT_TRUE(eglMakeCurrent(dpy_, pbuffer_, pbuffer_, current_));
    ASSERT_TRUE(eglDestroyContext(second, source));
    ASSERT_TRUE(eglDestroySurface(second, source_surface));
    ASSERT_TRUE(eglDestroyImageKHR(second, image));
    EGLImageRecord *r = record(image);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->ref_count->count.load(), 1);
    const uint64_t memory = r->memory->gpuaddr;
    const uint32_t ctxid = newKernelContext();
    ASSERT_EQ(eglImageUnlockOnTimestamp(image, ctxid, issueJob(ctxid, &memory)), 1);

    std::atomic<bool> done{false};
    std::thread destroyer([&] {
        EXPECT_TRUE(eglDestroyContext(dpy_, user));
        eglReleaseThread();
        done = true;
    });
    ASSERT_TRUE(unlinked(image));
    EXPECT_FALSE(orvtest::finishesSoon(done)) << "waits for the GPU";
    // Neither display's lists are held meanwhile.
    EXPECT_TRUE(returnsSoon([&] {
        EGLint value = 0;
        EXPECT_TRUE(eglQueryContext(dpy_, current_, EGL_CONFIG_ID, &value));
        EXPECT_TRUE(eglQuerySurface(dpy_, pbuffer_, EGL_WIDTH, &value));
        EXPECT_TRUE(eglGetContexts(second, nullptr, 0, &value));
        EXPECT_EQ(value, 1) << "the source context waits for the image";
    })) << "a list lock is held across the GPU wait";
    EXPECT_TRUE(vrltest_mem_is_live(memory));
    EXPECT_EQ(vrltest_gpu_step(1), 1u);
    destroyer.join();
    joinHelpers();
    EXPECT_FALSE(vrltest_mem_is_live(memory)) << "freed through oglFreeHWImage";
    EXPECT_EQ(vrltest_gpu_faults(), 0u);
    EGLint contexts = -1;
    EXPECT_TRUE(eglGetContexts(second, nullptr, 0, &contexts));
    EXPECT_EQ(contexts, 0) << "the image's release freed its source context";
}

// The GL library gives its last reference back inside oglSetSurfaceTexture
// (the texture bound had the image as its storage), which EGL calls under
// the pbuffer's lock: the GPU wait comes once that lock is let go.
TEST_F(GpuLifetime, AReleaseInsideOglSetSurfaceTextureFinishesOutsideThePbuffersLock) {
    makeCurrent();
    TargetTextureFn target_texture = targetTexture();
    ASSERT_NE(target_texture, nullptr);
    const EGLint attributes[] = {EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_TEXTURE_FORMAT, EGL_TEXTURE_RGBA,
                                 EGL_TEXTURE_TARGET, EGL_TEXTURE_2D, EGL_NONE};
    const EGLSurface pbuffer = eglCreatePbufferSurface(dpy_, handle<EGLConfig>(kRGBA8888), attributes);
    ASSERT_NE(pbuffer, EGL_NO_SURFACE);
    EGLImageKHR image = newImage(16, 16, 0x3122);
    GLuint name = 0;
    gl_.GenTextures(1, &name);
    gl_.BindTexture(GL_TEXTURE_2D, name);
    target_texture(GL_TEXTURE_2D, image);
    ASSERT_EQ(gl_.GetError(), static_cast<GLenum>(GL_NO_ERROR));
    ASSERT_TRUE(eglDestroyImageKHR(dpy_, image)) << "held by the texture";
    const uint64_t memory = record(image)->memory->gpuaddr;
    const uint32_t ctxid = newKernelContext();
    ASSERT_EQ(eglImageUnlockOnTimestamp(image, ctxid, issueJob(ctxid, &memory)), 1);

    // The binding runs here, where the context is current; another thread
    // watches it and lets the GPU go on.
    std::atomic<bool> checked{false};
    std::thread watcher([&] {
        EXPECT_TRUE(unlinked(image));
        EXPECT_TRUE(vrltest_mem_is_live(memory));
        EXPECT_TRUE(returnsSoon([&] {
            EGLint value = 0;
            EXPECT_TRUE(eglQuerySurface(dpy_, pbuffer, EGL_WIDTH, &value));
        })) << "the pbuffer's lock is held across the GPU wait";
        checked = true;
        EXPECT_EQ(vrltest_gpu_step(1), 1u);
        eglReleaseThread();
    });
    EXPECT_TRUE(eglBindTexImage(dpy_, pbuffer, EGL_BACK_BUFFER)) << egltest::logDump();
    watcher.join();
    joinHelpers();
    EXPECT_TRUE(checked);
    EXPECT_FALSE(vrltest_mem_is_live(memory));
    EXPECT_EQ(vrltest_gpu_faults(), 0u);
    EXPECT_TRUE(eglReleaseTexImage(dpy_, pbuffer, EGL_BACK_BUFFER));
}

} // namespace
} // namespace eglimgtest
