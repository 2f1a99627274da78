// Threads at random across the areas, through the built library as
// applications see it. Worker threads create and destroy contexts, pbuffers
// and window surfaces on shared stand-in windows (each with a consumer
// thread that gives the buffers back), make current and release their own
// objects and objects other threads may destroy at any moment, clear with
// the OpenGL ES library and swap, query and set surface attributes, lock
// and unlock surfaces, read their errors, release themselves, and terminate
// and initialise a second display under the others. Images come and go
// among them: new, shared, native-buffer and GL images, used as texture
// storage by the contexts (whose destruction gives the last reference
// back), acquired with eglImageAcquireInternal for a GPU job that touches
// their memory and unlocked on that job's timestamp (given back, when an
// eglTerminate of the second display came between, once it is initialised
// again), and pbuffers bound to textures whose storage an image was. Syncs
// of the contexts of both displays are made, waited on in the client and
// on the server, queried, exported and destroyed among them (a second
// display's sync outlives its eglTerminate and is destroyed once it is
// initialised again).
//
// What is random is seeded: ORVANE_STRESS_SEED (a number, default 1) picks
// the sequence; the number of rounds is fixed. Every call may fail, but
// only with an error that the call may give when other threads destroy,
// bind and lock the same objects; nothing else is asserted of the calls.
// At the end every object the test made is gone (the displays list none,
// and no sync handle the test was given names a sync any more),
// every window is freed, the GPU is idle and has faulted on no address (no
// image memory was freed under a job), and the sanitizer builds see no
// race, no bad access and no leak.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "egl_dispatch_slots.h"
#include "egl_image_record.h"
#include "egl_test_log.h"
#include "platform/android/android_test.h"
#include "platform/android/native_buffer.h"
#include "platform/android/sync.h"
#include "platform/os.h"
#include "platform/vrl_test.h"
#include "stress_support.h"
#include "stress_sync.h"

// The image callback the GL library calls after a submission that used an
// image, exported by the EGL library.
extern "C" int eglImageUnlockOnTimestamp(EGLImageKHR image, uint32_t context_id, uint32_t timestamp);

namespace {

using egltest::logDump;

constexpr int kWorkers = 6;
constexpr int kRounds = 500; // operations of each worker in a test
constexpr int kSlots = 4;   // contexts and pbuffers each display keeps
constexpr int kWindows = 3; // shared stand-in windows, one surface slot each

// eglQueryDisplay's attribute of the display's initialised flag.
constexpr EGLint kQueryInitialised = 0xFFFF;

using stresstest::baseSeed;
using stresstest::errorName;

// The objects of one display that the threads share. A slot holds a handle
// or 0; whoever takes a handle out of its slot (an exchange) owns it and is
// the only one to destroy it. Handles read without taking them may be
// destroyed by their owner at any moment.
struct Pool {
    EGLDisplay dpy = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    bool terminable = false; // a second display: threads terminate it
    std::array<std::atomic<uintptr_t>, kSlots> contexts{};
    std::array<std::atomic<uintptr_t>, kSlots> pbuffers{};
    // Window surfaces: slot i holds the surface on window i.
    std::array<std::atomic<uintptr_t>, kWindows> window_surfaces{};
    std::array<std::atomic<uintptr_t>, kSlots> images{};
    std::array<std::atomic<uintptr_t>, kSlots> syncs{};
    std::vector<ANativeWindow *> windows;
    // Syncs whose destroy found the display terminated: they outlive it,
    // and are destroyed at the end, with the display initialised again.
    std::mutex kept_mutex;
    std::vector<EGLSyncKHR> kept_syncs;
};

using stresstest::ClearColorFn;
using stresstest::ClearFn;
using stresstest::kColorBufferBit;

struct LockFns {
    PFNEGLLOCKSURFACEKHRPROC lock = nullptr;
    PFNEGLUNLOCKSURFACEKHRPROC unlock = nullptr;
    PFNEGLQUERYSURFACE64KHRPROC query = nullptr;
};

// The GL calls the image operations make.
struct TextureFns {
    void (*gen)(int32_t, uint32_t *) = nullptr;
    void (*bind)(uint32_t, uint32_t) = nullptr;
    void (*image)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void *) = nullptr;
    void (*remove)(int32_t, const uint32_t *) = nullptr;
    void (*target)(uint32_t, void *) = nullptr;
};
constexpr uint32_t kTexture2D = 0x0DE1;
constexpr uint32_t kRGBA = 0x1908;
constexpr uint32_t kUnsignedByte = 0x1401;

// What one worker thread keeps between its operations.
struct Worker {
    // The display of the thread's binding: the display of its last
    // successful eglMakeCurrent that made a context current, none after a
    // release. eglGetCurrentDisplay does not tell it: that is the display
    // the thread looked up last, by whatever call.
    EGLDisplay bound = EGL_NO_DISPLAY;
    uint32_t kernel_context = 0; // of the worker's image jobs
    // Internal acquisitions of a second display's images not given back
    // yet: the display was terminated when they were to be released.
    std::vector<EGLImageKHR> held;
};

// A GPU job that takes a while, so that the one behind it runs late.
void slowJob(void *) { std::this_thread::sleep_for(std::chrono::microseconds(200)); }

// A window's consumer: takes every frame queued, waits for its fence and
// gives the buffer back, until told to stop.
struct Consumer {
    ANativeWindow *window = nullptr;
    std::atomic<bool> stop{false};
    std::thread thread;
    uint64_t frames = 0;

    void run() {
        while (true) {
            stubwin_frame f{};
            const int got = stubwin_acquire(window, 5, &f);
            if (got != 0) {
                if (stop.load() || got != -ETIMEDOUT)
                    return;
                continue;
            }
            ++frames;
            if (f.fence_fd >= 0) {
                EXPECT_EQ(sync_wait(f.fence_fd, 5000), 0) << "a frame's fence did not signal";
                close(f.fence_fd);
            }
            stubwin_release(window, f.buffer, -1);
        }
    }
};

class Stress : public ::testing::Test {
public:
    // The operations a worker picks from, by weight.
    enum Op {
        kCreateContext, kDestroyContext, kCreatePbuffer, kCreateWindowSurface, kDestroySurface, kMakeCurrent,
        kRelease, kDrawAndSwap, kQuery, kSetAttribute, kLockShared, kLockOwned, kReadError, kReleaseThread,
        kTerminateOrInitialise, kCreateImage, kDestroyImage, kUseImage, kBindTexImage, kCreateSync, kDestroySync,
        kUseSync, kOpCount
    };

protected:
    void SetUp() override {
        seed_ = baseSeed();
        gl_ = os_lib_map("/vendor/lib/egl/libGLESv2_orvane.so");
        ASSERT_NE(gl_, nullptr);
        clear_color_ = reinterpret_cast<ClearColorFn>(os_lib_getaddr(gl_, "glClearColor"));
        clear_ = reinterpret_cast<ClearFn>(os_lib_getaddr(gl_, "glClear"));
        ASSERT_TRUE(clear_color_ && clear_);
        textures_.gen = reinterpret_cast<decltype(textures_.gen)>(os_lib_getaddr(gl_, "glGenTextures"));
        textures_.bind = reinterpret_cast<decltype(textures_.bind)>(os_lib_getaddr(gl_, "glBindTexture"));
        textures_.image = reinterpret_cast<decltype(textures_.image)>(os_lib_getaddr(gl_, "glTexImage2D"));
        textures_.remove = reinterpret_cast<decltype(textures_.remove)>(os_lib_getaddr(gl_, "glDeleteTextures"));
        textures_.target =
            reinterpret_cast<decltype(textures_.target)>(os_lib_getaddr(gl_, "glEGLImageTargetTexture2DOES"));
        ASSERT_TRUE(textures_.gen && textures_.bind && textures_.image && textures_.remove && textures_.target);
        // The device the image jobs are issued on.
        gpu_ = vrl_device_open(1, 0);
        ASSERT_NE(gpu_, nullptr);

        first_.dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        ASSERT_TRUE(eglInitialize(first_.dpy, nullptr, nullptr)) << logDump();
        second_.dpy = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(2));
        ASSERT_NE(second_.dpy, EGL_NO_DISPLAY);
        ASSERT_TRUE(eglInitialize(second_.dpy, nullptr, nullptr)) << logDump();
        second_.terminable = true;

        // Lockable windows and pbuffers that draw OpenGL ES 2.
        const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT | EGL_PBUFFER_BIT | EGL_LOCK_SURFACE_BIT_KHR,
                                 EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                 EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_NONE};
        EGLint found = 0;
        ASSERT_TRUE(eglChooseConfig(first_.dpy, wanted, &first_.config, 1, &found)) << logDump();
        ASSERT_EQ(found, 1);
        second_.config = first_.config;
        EGLint visual = 0;
        ASSERT_TRUE(eglGetConfigAttrib(first_.dpy, first_.config, EGL_NATIVE_VISUAL_ID, &visual));

        lock_.lock = reinterpret_cast<PFNEGLLOCKSURFACEKHRPROC>(eglGetProcAddress("eglLockSurfaceKHR"));
        lock_.unlock = reinterpret_cast<PFNEGLUNLOCKSURFACEKHRPROC>(eglGetProcAddress("eglUnlockSurfaceKHR"));
        lock_.query = reinterpret_cast<PFNEGLQUERYSURFACE64KHRPROC>(eglGetProcAddress("eglQuerySurface64KHR"));
        ASSERT_TRUE(lock_.lock && lock_.unlock && lock_.query);

        for (int i = 0; i < kWindows; ++i) {
            ANativeWindow *w = stubwin_create(32 + 8 * i, 16 + 4 * i, visual, 3);
            ASSERT_NE(w, nullptr);
            // A frame waits at most this long for a buffer should the
            // consumer fall behind.
            stubwin_set_dequeue_timeout(w, 2000);
            first_.windows.push_back(w);
            consumers_[i].window = w;
            consumers_[i].thread = std::thread(&Consumer::run, &consumers_[i]);
        }
    }

    void TearDown() override {
        for (Consumer &c : consumers_) {
            c.stop.store(true);
            if (c.thread.joinable())
                c.thread.join();
        }
        eglMakeCurrent(first_.dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglTerminate(second_.dpy);
        eglTerminate(first_.dpy);
        eglReleaseThread();
        for (ANativeWindow *w : first_.windows)
            stubwin_destroy(w);
        if (gpu_)
            vrl_device_close(gpu_);
        if (gl_)
            os_lib_unmap(gl_);
    }

    void fail(const std::string &what) {
        std::lock_guard<std::mutex> hold(failures_mutex_);
        if (++failures_ <= 20)
            ADD_FAILURE() << what << " (seed " << seed_ << ")";
    }

    // The errors a call on the objects of `pool` may give besides its own:
    // a second display may have been terminated by another thread, and its
    // handles then name nothing (or, once it is initialised again, newer
    // objects).
    static std::vector<EGLint> with(const Pool &pool, std::initializer_list<EGLint> own,
                                    std::initializer_list<EGLint> after_terminate = {}) {
        std::vector<EGLint> all(own);
        if (pool.terminable) {
            all.push_back(EGL_NOT_INITIALIZED);
            all.insert(all.end(), after_terminate.begin(), after_terminate.end());
        }
        return all;
    }
    // Reads the thread's error after `call`: EGL_SUCCESS after a success,
    // one of `allowed` after a failure; anything else fails the test.
    void checkIn(const char *call, EGLBoolean ok, const std::vector<EGLint> &allowed) {
        const EGLint error = eglGetError();
        if (ok && error == EGL_SUCCESS)
            return;
        if (ok) {
            fail(std::string(call) + " succeeded with the error " + errorName(error));
            return;
        }
        for (EGLint a : allowed)
            if (a == error && error != EGL_SUCCESS)
                return;
        fail(std::string(call) + " failed with " + errorName(error));
    }

    // ---- the operations --------------------------------------------------------------------------

    void createContext(Pool &p, std::mt19937 &rng) {
        const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        EGLContext c = eglCreateContext(p.dpy, p.config, EGL_NO_CONTEXT, version);
        checkIn("eglCreateContext", c != EGL_NO_CONTEXT, with(p, {}));
        if (c == EGL_NO_CONTEXT)
            return;
        uintptr_t expected = 0;
        if (!p.contexts[rng() % kSlots].compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(c)))
            destroyContextHandle(p, c);
    }
    void destroyContextHandle(Pool &p, EGLContext c) {
        // A second display's object is gone when another thread terminated
        // it (and its handle may since name a newer object there).
        checkIn("eglDestroyContext", eglDestroyContext(p.dpy, c), with(p, {}, {EGL_BAD_CONTEXT}));
    }
    void destroyContext(Pool &p, std::mt19937 &rng) {
        const uintptr_t c = p.contexts[rng() % kSlots].exchange(0);
        if (c)
            destroyContextHandle(p, reinterpret_cast<EGLContext>(c));
    }

    void createPbuffer(Pool &p, std::mt19937 &rng) {
        // Half of them bound to RGBA textures.
        const bool texture = rng() % 2;
        const EGLint size[] = {EGL_WIDTH, 8 + static_cast<EGLint>(rng() % 24), EGL_HEIGHT,
                               8 + static_cast<EGLint>(rng() % 24), texture ? EGL_TEXTURE_FORMAT : EGL_NONE,
                               EGL_TEXTURE_RGBA, EGL_TEXTURE_TARGET, EGL_TEXTURE_2D, EGL_NONE};
        EGLSurface s = eglCreatePbufferSurface(p.dpy, p.config, size);
        checkIn("eglCreatePbufferSurface", s != EGL_NO_SURFACE, with(p, {}));
        if (s == EGL_NO_SURFACE)
            return;
        uintptr_t expected = 0;
        if (!p.pbuffers[rng() % kSlots].compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(s)))
            destroySurfaceHandle(p, s);
    }
    void createWindowSurface(Pool &p, std::mt19937 &rng) {
        const int i = static_cast<int>(rng() % kWindows);
        EGLSurface s = eglCreateWindowSurface(p.dpy, p.config, p.windows[i], nullptr);
        // A window may have several surfaces at once (the slot keeps one;
        // a surface that finds it full goes again at once).
        checkIn("eglCreateWindowSurface", s != EGL_NO_SURFACE, with(p, {}));
        if (s == EGL_NO_SURFACE)
            return;
        uintptr_t expected = 0;
        if (!p.window_surfaces[i].compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(s)))
            destroySurfaceHandle(p, s);
    }
    void destroySurfaceHandle(Pool &p, EGLSurface s) {
        checkIn("eglDestroySurface", eglDestroySurface(p.dpy, s), with(p, {}, {EGL_BAD_SURFACE}));
    }
    void destroySurface(Pool &p, std::mt19937 &rng) {
        std::atomic<uintptr_t> &slot = (!p.windows.empty() && rng() % 2) ? p.window_surfaces[rng() % kWindows]
                                                                         : p.pbuffers[rng() % kSlots];
        const uintptr_t s = slot.exchange(0);
        if (s)
            destroySurfaceHandle(p, reinterpret_cast<EGLSurface>(s));
    }

    // A handle read from a slot, not taken: another thread may destroy it.
    EGLSurface anySurface(Pool &p, std::mt19937 &rng) {
        if (!p.windows.empty() && rng() % 2)
            return reinterpret_cast<EGLSurface>(p.window_surfaces[rng() % kWindows].load());
        return reinterpret_cast<EGLSurface>(p.pbuffers[rng() % kSlots].load());
    }
    EGLContext anyContext(Pool &p, std::mt19937 &rng) {
        return reinterpret_cast<EGLContext>(p.contexts[rng() % kSlots].load());
    }

    void makeCurrent(Pool &p, std::mt19937 &rng, Worker &w) {
        EGLContext c = anyContext(p, rng);
        EGLSurface s = rng() % 5 == 0 ? EGL_NO_SURFACE : anySurface(p, rng);
        if (c == EGL_NO_CONTEXT)
            s = EGL_NO_SURFACE;
        // Current elsewhere, locked, or destroyed by its owner meanwhile; a
        // context without surfaces (an empty slot too) is EGL_BAD_MATCH.
        const EGLBoolean made = eglMakeCurrent(p.dpy, s, s, c);
        checkIn("eglMakeCurrent", made, with(p, {EGL_BAD_ACCESS, EGL_BAD_SURFACE, EGL_BAD_CONTEXT, EGL_BAD_MATCH}));
        // A failure leaves the binding as it was; no context is a release.
        if (made)
            w.bound = c == EGL_NO_CONTEXT ? EGL_NO_DISPLAY : p.dpy;
    }
    void release(Worker &w) {
        // Releasing on the first display lets go of the objects of either.
        const EGLBoolean released = eglMakeCurrent(first_.dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        checkIn("eglMakeCurrent (release)", released, {});
        if (released)
            w.bound = EGL_NO_DISPLAY;
    }
    void drawAndSwap(Pool &p, std::mt19937 &rng) {
        clear_color_(static_cast<float>(rng() % 2), 0.5f, 0.25f, 1.0f);
        clear_(kColorBufferBit);
        // Mostly the thread's own draw surface, else any surface.
        EGLSurface s = rng() % 4 ? eglGetCurrentSurface(EGL_DRAW) : anySurface(p, rng);
        EGLDisplay dpy = rng() % 4 ? eglGetCurrentDisplay() : p.dpy;
        if (dpy == EGL_NO_DISPLAY)
            dpy = p.dpy;
        checkIn("eglSwapBuffers", eglSwapBuffers(dpy, s),
                with(dpy == second_.dpy ? second_ : p, {EGL_BAD_SURFACE, EGL_BAD_CONTEXT}));
    }
    void query(Pool &p, std::mt19937 &rng) {
        static const EGLint attributes[] = {EGL_WIDTH, EGL_HEIGHT, EGL_SWAP_BEHAVIOR, EGL_RENDER_BUFFER,
                                            EGL_BUFFER_AGE_EXT, EGL_CONFIG_ID};
        const EGLint attribute = attributes[rng() % 6];
        EGLint value = 0;
        checkIn("eglQuerySurface", eglQuerySurface(p.dpy, anySurface(p, rng), attribute, &value),
                with(p, {EGL_BAD_SURFACE}));
    }
    void setAttribute(Pool &p, std::mt19937 &rng) {
        const EGLint behaviour = rng() % 2 ? EGL_BUFFER_PRESERVED : EGL_BUFFER_DESTROYED;
        checkIn("eglSurfaceAttrib", eglSurfaceAttrib(p.dpy, anySurface(p, rng), EGL_SWAP_BEHAVIOR, behaviour),
                with(p, {EGL_BAD_SURFACE, EGL_BAD_MATCH}));
    }

    // Locks a surface that another thread may destroy meanwhile, and
    // unlocks it again; its pixels are not touched.
    void lockShared(Pool &p, std::mt19937 &rng) {
        EGLSurface s = anySurface(p, rng);
        const EGLint attributes[] = {EGL_MAP_PRESERVE_PIXELS_KHR, EGL_FALSE, EGL_NONE};
        const EGLBoolean locked = lock_.lock(p.dpy, s, attributes);
        // Current to a thread or locked already; a window that has no
        // buffer for its frame has nothing to map.
        checkIn("eglLockSurfaceKHR", locked, with(p, {EGL_BAD_ACCESS, EGL_BAD_SURFACE, EGL_BAD_ALLOC}));
        if (locked)
            checkIn("eglUnlockSurfaceKHR", lock_.unlock(p.dpy, s), with(p, {EGL_BAD_SURFACE}));
    }
    // Takes a surface out of its slot, so that no thread destroys it, locks
    // it, writes its first and last rows where the lock says they are,
    // unlocks it and puts it back.
    void lockOwned(Pool &p, std::mt19937 &rng) {
        // Another thread's eglTerminate would free the surface under the
        // writes.
        if (p.terminable)
            return lockShared(p, rng);
        const bool window = !p.windows.empty() && rng() % 2;
        std::atomic<uintptr_t> &slot = window ? p.window_surfaces[rng() % kWindows] : p.pbuffers[rng() % kSlots];
        const uintptr_t handle = slot.exchange(0);
        if (!handle)
            return;
        EGLSurface s = reinterpret_cast<EGLSurface>(handle);
        const EGLint attributes[] = {EGL_MAP_PRESERVE_PIXELS_KHR, EGL_TRUE, EGL_LOCK_USAGE_HINT_KHR,
                                     EGL_WRITE_SURFACE_BIT_KHR, EGL_NONE};
        const EGLBoolean locked = lock_.lock(p.dpy, s, attributes);
        // Current to a thread (possibly as a destroyed handle's stale
        // binding), or a window without a buffer for its frame.
        checkIn("eglLockSurfaceKHR (owned)", locked, with(p, {EGL_BAD_ACCESS, EGL_BAD_ALLOC}));
        if (locked) {
            EGLAttribKHR pointer = 0, pitch = 0, size = 0;
            EGLint width = 0, height = 0;
            const EGLBoolean ok = lock_.query(p.dpy, s, EGL_BITMAP_POINTER_KHR, &pointer) &&
                                  lock_.query(p.dpy, s, EGL_BITMAP_PITCH_KHR, &pitch) &&
                                  lock_.query(p.dpy, s, EGL_BITMAP_PIXEL_SIZE_KHR, &size) &&
                                  eglQuerySurface(p.dpy, s, EGL_WIDTH, &width) &&
                                  eglQuerySurface(p.dpy, s, EGL_HEIGHT, &height);
            checkIn("eglQuerySurface64KHR (locked)", ok, with(p, {}));
            if (ok && pointer && pitch > 0 && height > 0) {
                auto *pixels = reinterpret_cast<uint8_t *>(pointer);
                const size_t row = static_cast<size_t>(width) * static_cast<size_t>(size / 8);
                memset(pixels, 0x5A, row);
                memset(pixels + static_cast<size_t>(height - 1) * static_cast<size_t>(pitch), 0xA5, row);
            }
            checkIn("eglUnlockSurfaceKHR (owned)", lock_.unlock(p.dpy, s), with(p, {}));
        }
        uintptr_t expected = 0;
        if (!slot.compare_exchange_strong(expected, handle))
            destroySurfaceHandle(p, s);
    }

    // ---- images --------------------------------------------------------------------------------

    // The thread's current context when it is one of the pool's display.
    // Its handle is looked up on that display alone: contexts of the two
    // displays have handles of their own, the same numbers on both.
    static EGLContext currentOf(const Pool &p, const Worker &w) {
        return w.bound == p.dpy ? eglGetCurrentContext() : EGL_NO_CONTEXT;
    }
    // A new image, a shared one (of a context other threads may destroy),
    // one of a native buffer through the sub-driver (RGB or two-plane YUV;
    // the sub-driver's image holds the buffer, the test lets go of it at
    // once), or one of a texture of the thread's current context; the
    // texture is deleted at once, so that the image does not hold the
    // context that holds the texture that holds the image.
    void createImage(Pool &p, std::mt19937 &rng, const Worker &w) {
        EGLImageKHR image = EGL_NO_IMAGE_KHR;
        const EGLint size = 8 + static_cast<EGLint>(rng() % 24);
        const EGLContext current = currentOf(p, w);
        switch (rng() % 4) {
        case 0: {
            const EGLint attributes[] = {EGL_WIDTH, size, EGL_HEIGHT, size, 0x3121, 0x3122, EGL_NONE};
            image = eglCreateImageKHR(p.dpy, EGL_NO_CONTEXT, 0x3120, nullptr, attributes);
            checkIn("eglCreateImageKHR (new)", image != EGL_NO_IMAGE_KHR, with(p, {}));
            break;
        }
        case 1: {
            const EGLint sharers[] = {static_cast<EGLint>(1 + rng() % 6), EGL_NONE};
            const EGLint attributes[] = {EGL_WIDTH, size, EGL_HEIGHT, size, 2, 3, EGL_NONE};
            image = eglCreateSharedImageHALVORN(p.dpy, anyContext(p, rng), sharers, attributes);
            checkIn("eglCreateSharedImageHALVORN", image != EGL_NO_IMAGE_KHR, with(p, {EGL_BAD_CONTEXT}));
            break;
        }
        case 2: {
            ANativeWindowBuffer *buffer = stubbuf_create(size, size, rng() % 2 ? ANW_FORMAT_RGBA_8888 : ANW_FORMAT_NV12,
                                                         ANW_USAGE_GPU_TEXTURE | ANW_USAGE_SW_WRITE);
            if (!buffer) {
                fail("stubbuf_create gave no buffer");
                return;
            }
            image = eglCreateImageKHR(p.dpy, EGL_NO_CONTEXT, EGL_NATIVE_BUFFER_ANDROID, buffer, nullptr);
            checkIn("eglCreateImageKHR (native buffer)", image != EGL_NO_IMAGE_KHR, with(p, {}));
            anw_buffer_dec_ref(buffer);
            break;
        }
        default: {
            if (current == EGL_NO_CONTEXT)
                return;
            uint32_t name = 0;
            textures_.gen(1, &name);
            textures_.bind(kTexture2D, name);
            textures_.image(kTexture2D, 0, kRGBA, size, size, 0, kRGBA, kUnsignedByte, nullptr);
            image = eglCreateImageKHR(p.dpy, current, EGL_GL_TEXTURE_2D_KHR,
                                      reinterpret_cast<EGLClientBuffer>(static_cast<uintptr_t>(name)), nullptr);
            // The context may have been destroyed by another thread (it
            // stays current here, and its handle names nothing).
            checkIn("eglCreateImageKHR (texture)", image != EGL_NO_IMAGE_KHR, with(p, {EGL_BAD_CONTEXT}));
            textures_.remove(1, &name);
            break;
        }
        }
        if (image == EGL_NO_IMAGE_KHR)
            return;
        uintptr_t expected = 0;
        if (!p.images[rng() % kSlots].compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(image)))
            destroyImageHandle(p, image);
    }
    void destroyImageHandle(Pool &p, EGLImageKHR image) {
        // A second display's image went with its eglTerminate.
        checkIn("eglDestroyImageKHR", eglDestroyImageKHR(p.dpy, image), with(p, {}, {EGL_BAD_PARAMETER}));
    }
    void destroyImage(Pool &p, std::mt19937 &rng) {
        if (const uintptr_t image = p.images[rng() % kSlots].exchange(0))
            destroyImageHandle(p, reinterpret_cast<EGLImageKHR>(image));
    }
    // Uses an image another thread may destroy at any moment: queries it,
    // gives a GPU job its memory (acquired for the job's issue and unlocked
    // on its timestamp), or makes it the storage of a texture of the
    // current context, left there for the context's destruction to give
    // back unless the image is the context's own texture's.
    void useImage(Pool &p, std::mt19937 &rng, Worker &w) {
        if (p.terminable)
            giveBackHeld(p, w);
        const EGLImageKHR image = reinterpret_cast<EGLImageKHR>(p.images[rng() % kSlots].load());
        EGLAttribKHR target = 0;
        const EGLBoolean queried = eglQueryImageVRNX(p.dpy, image, 0xFFFD, &target);
        checkIn("eglQueryImageVRNX", queried, {EGL_BAD_PARAMETER});
        switch (rng() % 2) {
        case 0: {
            EGLImageAcquireInfo info = {};
            const EGLint acquired = eglImageAcquireInternal(p.dpy, image, &info);
            const bool allowed = acquired == EGL_SUCCESS || acquired == EGL_BAD_PARAMETER ||
                                 (p.terminable && acquired == EGL_NOT_INITIALIZED);
            if (!allowed)
                fail(std::string("eglImageAcquireInternal gave ") + errorName(acquired));
            if (acquired != EGL_SUCCESS)
                return;
            if (!w.kernel_context && vrl_context_create(gpu_, 0, &w.kernel_context) != 0)
                w.kernel_context = 0;
            if (w.kernel_context && info.memory.gpuaddr) {
                const uint64_t address = info.memory.gpuaddr;
                vrl_job_t slow = {};
                slow.run = slowJob;
                vrl_job_t touch = {};
                touch.gpuaddrs = &address;
                touch.gpuaddr_count = 1;
                uint32_t timestamp = 0;
                if (vrl_command_issue(gpu_, w.kernel_context, &slow, &timestamp) == 0 &&
                    vrl_command_issue(gpu_, w.kernel_context, &touch, &timestamp) == 0 &&
                    eglImageUnlockOnTimestamp(image, w.kernel_context, timestamp) != 1)
                    fail("eglImageUnlockOnTimestamp refused a held image");
            }
            releaseAcquisition(p, image, w);
            break;
        }
        default: {
            if (!queried || currentOf(p, w) == EGL_NO_CONTEXT)
                return;
            uint32_t name = 0;
            textures_.gen(1, &name);
            textures_.bind(kTexture2D, name);
            textures_.target(kTexture2D, image); // refused by the GL library once the image is gone
            if (target == EGL_GL_TEXTURE_2D_KHR || rng() % 2)
                textures_.remove(1, &name);
            break;
        }
        }
    }
    // Gives an internal acquisition back. EGL refuses the release through a
    // display that is not initialised and keeps the reference: the image,
    // which the eglTerminate marked destroy pending, stays for its holder
    // to give back once the display is initialised again. A second
    // display's acquisition is therefore released only while the display is
    // seen initialised, with no eglTerminate between the look and the
    // release, and is otherwise kept for later.
    void releaseAcquisition(Pool &p, EGLImageKHR image, Worker &w) {
        if (!p.terminable) {
            eglImageReleaseInternal(p.dpy, image);
            return;
        }
        std::shared_lock<std::shared_mutex> no_terminate(terminate_mutex_);
        EGLint initialised = 0;
        if (eglQueryDisplay(p.dpy, kQueryInitialised, &initialised) && initialised)
            eglImageReleaseInternal(p.dpy, image);
        else
            w.held.push_back(image);
    }
    void giveBackHeld(Pool &p, Worker &w) {
        std::vector<EGLImageKHR> held;
        held.swap(w.held);
        for (EGLImageKHR image : held)
            releaseAcquisition(p, image, w);
    }

    // Binds a pbuffer to the texture bound to GL_TEXTURE_2D (whose storage
    // an image may be), or releases a binding, of any context.
    void bindTexImage(Pool &p, std::mt19937 &rng) {
        const EGLSurface s = reinterpret_cast<EGLSurface>(p.pbuffers[rng() % kSlots].load());
        if (rng() % 2) {
            // Without a current context, on a pbuffer bound already or not
            // bindable, or gone; the GL library may refuse the texture image.
            checkIn("eglBindTexImage", eglBindTexImage(p.dpy, s, EGL_BACK_BUFFER),
                    with(p, {EGL_BAD_ACCESS, EGL_BAD_MATCH, EGL_BAD_SURFACE, EGL_BAD_ALLOC}));
        } else {
            checkIn("eglReleaseTexImage", eglReleaseTexImage(p.dpy, s, EGL_BACK_BUFFER), with(p, {EGL_BAD_SURFACE}));
        }
    }

    // ---- syncs ---------------------------------------------------------------------------------

    // The calls of stress_sync.h on the pool's display, with refusals
    // reported as this test's failures.
    stresstest::SyncScene syncScene(const Pool &p, const Worker &w) {
        return {p.dpy, w.bound == p.dpy, p.terminable, [this](const char *call, EGLint got) {
                    fail(std::string(call) + " gave " + errorName(got));
                }};
    }
    // A sync of the thread's current context, mostly through the display it
    // is bound on, else through the pool's (which refuses it without a
    // context of its own current), into a slot of that display's pool; a
    // sync that finds its slot full goes again at once.
    void createSync(Pool &pool, std::mt19937 &rng, const Worker &w) {
        Pool &p = w.bound != EGL_NO_DISPLAY && rng() % 4 ? (w.bound == first_.dpy ? first_ : second_) : pool;
        const EGLSyncKHR sync = stresstest::createSync(syncScene(p, w), rng);
        if (sync == EGL_NO_SYNC_KHR)
            return;
        const uintptr_t handle = reinterpret_cast<uintptr_t>(sync);
        uintptr_t seen = last_sync_.load();
        while (handle > seen && !last_sync_.compare_exchange_weak(seen, handle)) {
        }
        uintptr_t expected = 0;
        if (!p.syncs[rng() % kSlots].compare_exchange_strong(expected, handle))
            destroySyncHandle(p, sync);
    }
    void destroySyncHandle(Pool &p, EGLSyncKHR sync) {
        if (stresstest::destroySync(syncScene(p, Worker{}), sync) == EGL_NOT_INITIALIZED) {
            std::lock_guard<std::mutex> hold(p.kept_mutex);
            p.kept_syncs.push_back(sync);
        }
    }
    void destroySync(Pool &p, std::mt19937 &rng) {
        if (const uintptr_t sync = p.syncs[rng() % kSlots].exchange(0))
            destroySyncHandle(p, reinterpret_cast<EGLSyncKHR>(sync));
    }
    // Waits on, queries or exports a sync another thread may destroy at any
    // moment.
    void useSync(Pool &p, std::mt19937 &rng, const Worker &w) {
        const stresstest::SyncScene scene = syncScene(p, w);
        const EGLSyncKHR sync = reinterpret_cast<EGLSyncKHR>(p.syncs[rng() % kSlots].load());
        switch (rng() % 4) {
        case 0: stresstest::clientWaitSync(scene, sync, rng); break;
        case 1: stresstest::querySync(scene, sync, rng); break;
        case 2: stresstest::serverWaitSync(scene, sync); break;
        default: stresstest::exportSync(scene, sync); break;
        }
    }

    void readError() {
        const EGLint error = eglGetError();
        if (error != EGL_SUCCESS && (error < EGL_NOT_INITIALIZED || error > EGL_CONTEXT_LOST))
            fail(std::string("eglGetError gave ") + std::to_string(error));
        // The error was read: it is EGL_SUCCESS now.
        const EGLint again = eglGetError();
        if (again != EGL_SUCCESS)
            fail(std::string("a second eglGetError gave ") + errorName(again));
    }
    void releaseThread(Worker &w) {
        // A thread with no record (it released itself and made no call
        // since that made one) has nothing to release: EGL_BAD_ALLOC.
        checkIn("eglReleaseThread", eglReleaseThread(), {EGL_BAD_ALLOC});
        if (eglGetCurrentContext() != EGL_NO_CONTEXT)
            fail("a context is current after eglReleaseThread");
        w.bound = EGL_NO_DISPLAY;
    }
    void terminateOrInitialise(Pool &p, std::mt19937 &rng) {
        if (rng() % 2) {
            std::unique_lock<std::shared_mutex> terminating(terminate_mutex_);
            checkIn("eglTerminate", eglTerminate(p.dpy), {});
        } else
            checkIn("eglInitialize", eglInitialize(p.dpy, nullptr, nullptr), {});
    }

    // One worker: `rounds` operations at random on the pools, then it lets
    // go of what is current to it.
    void worker(int index, int rounds, const std::array<int, kOpCount> &weights, std::vector<Pool *> pools) {
        std::mt19937 rng(seed_ * 1000003u + static_cast<uint32_t>(index) * 7919u + salt_);
        Worker w;
        int total = 0;
        for (int weight : weights)
            total += weight;
        for (int round = 0; round < rounds; ++round) {
            Pool &p = *pools[rng() % pools.size()];
            int pick = static_cast<int>(rng() % static_cast<uint32_t>(total));
            int op = 0;
            while (pick >= weights[op])
                pick -= weights[op++];
            switch (op) {
            case kCreateContext: createContext(p, rng); break;
            case kDestroyContext: destroyContext(p, rng); break;
            case kCreatePbuffer: createPbuffer(p, rng); break;
            case kCreateWindowSurface:
                if (!p.windows.empty())
                    createWindowSurface(p, rng);
                break;
            case kDestroySurface: destroySurface(p, rng); break;
            case kMakeCurrent: makeCurrent(p, rng, w); break;
            case kRelease: release(w); break;
            case kDrawAndSwap: drawAndSwap(p, rng); break;
            case kQuery: query(p, rng); break;
            case kSetAttribute: setAttribute(p, rng); break;
            case kLockShared: lockShared(p, rng); break;
            case kLockOwned: lockOwned(p, rng); break;
            case kReadError: readError(); break;
            case kReleaseThread: releaseThread(w); break;
            case kTerminateOrInitialise:
                if (p.terminable)
                    terminateOrInitialise(p, rng);
                break;
            case kCreateImage: createImage(p, rng, w); break;
            case kDestroyImage: destroyImage(p, rng); break;
            case kUseImage: useImage(p, rng, w); break;
            case kBindTexImage: bindTexImage(p, rng); break;
            case kCreateSync: createSync(p, rng, w); break;
            case kDestroySync: destroySync(p, rng); break;
            case kUseSync: useSync(p, rng, w); break;
            }
        }
        // A thread that ends lets go of its objects, with eglReleaseThread
        // or by a release alone (its record stays), so nothing stays
        // current.
        if (rng() % 2)
            releaseThread(w);
        else
            release(w);
        if (w.kernel_context)
            (void)vrl_context_destroy(gpu_, w.kernel_context);
        // What a terminated display kept from being given back now waits
        // for the end of the test.
        if (!w.held.empty()) {
            std::lock_guard<std::mutex> hold(held_mutex_);
            held_.insert(held_.end(), w.held.begin(), w.held.end());
        }
    }
    void runWorkers(int rounds, const std::array<int, kOpCount> &weights, const std::vector<Pool *> &pools) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kWorkers; ++t)
            threads.emplace_back(&Stress::worker, this, t, rounds, weights, pools);
        for (std::thread &t : threads)
            t.join();
    }

    // ---- the end ---------------------------------------------------------------------------------

    static EGLint surfaceCount(EGLDisplay dpy) {
        EGLint n = -1;
        EXPECT_TRUE(eglGetSurfaces(dpy, nullptr, 0, &n)) << logDump();
        return n;
    }
    static EGLint contextCount(EGLDisplay dpy) {
        EGLint n = -1;
        EXPECT_TRUE(eglGetContexts(dpy, nullptr, 0, &n)) << logDump();
        return n;
    }
    // Every display's images.
    static EGLint imageCount(EGLDisplay dpy) {
        EGLint n = -1;
        EXPECT_TRUE(eglGetImagesKHR(dpy, nullptr, 0, &n)) << logDump();
        return n;
    }
    // Destroys what the slots still hold; then the display lists nothing:
    // no object the threads destroyed while it was current stayed behind.
    void emptyPool(Pool &p) {
        for (auto &slot : p.contexts)
            if (const uintptr_t c = slot.exchange(0))
                destroyContextHandle(p, reinterpret_cast<EGLContext>(c));
        for (auto &slot : p.pbuffers)
            if (const uintptr_t s = slot.exchange(0))
                destroySurfaceHandle(p, reinterpret_cast<EGLSurface>(s));
        for (auto &slot : p.window_surfaces)
            if (const uintptr_t s = slot.exchange(0))
                destroySurfaceHandle(p, reinterpret_cast<EGLSurface>(s));
        for (auto &slot : p.images)
            if (const uintptr_t image = slot.exchange(0))
                destroyImageHandle(p, reinterpret_cast<EGLImageKHR>(image));
        if (p.terminable) {
            // Whatever a terminate left to its threads went when they let
            // go; a display initialised again starts with nothing.
            EXPECT_TRUE(eglTerminate(p.dpy));
            EXPECT_TRUE(eglInitialize(p.dpy, nullptr, nullptr)) << logDump();
            // Initialised again: the acquisitions an eglTerminate kept are
            // given back, and their images go (a GL image with the context
            // it holds).
            for (EGLImageKHR image : held_)
                eglImageReleaseInternal(p.dpy, image);
            held_.clear();
        }
        // Syncs outlive an eglTerminate: a second display's are destroyed
        // now that it is initialised again, and the contexts they held go
        // with them.
        stresstest::SyncScene scene = syncScene(p, Worker{});
        scene.terminable = false;
        for (auto &slot : p.syncs)
            if (const uintptr_t sync = slot.exchange(0))
                (void)stresstest::destroySync(scene, reinterpret_cast<EGLSyncKHR>(sync));
        for (EGLSyncKHR sync : p.kept_syncs)
            (void)stresstest::destroySync(scene, sync);
        p.kept_syncs.clear();
        EXPECT_EQ(surfaceCount(p.dpy), 0) << "seed " << seed_;
        EXPECT_EQ(contextCount(p.dpy), 0) << "seed " << seed_;
    }
    void finish() {
        emptyPool(first_);
        emptyPool(second_);
        // The contexts' textures gave their images back as they went.
        EXPECT_EQ(imageCount(first_.dpy), 0) << "seed " << seed_;
        // No handle the test was given names a sync (handles count up from
        // 1, and a sync of either display is found through any).
        uintptr_t syncs_left = 0;
        for (uintptr_t sync = 1; sync <= last_sync_.load(); ++sync) {
            EGLint type = 0;
            if (eglGetSyncAttribKHR(first_.dpy, reinterpret_cast<EGLSyncKHR>(sync), EGL_SYNC_TYPE_KHR, &type))
                ++syncs_left;
        }
        EXPECT_EQ(syncs_left, 0u) << "seed " << seed_;
        for (Consumer &c : consumers_) {
            c.stop.store(true);
            c.thread.join();
        }
        EXPECT_TRUE(eglTerminate(second_.dpy));
        EXPECT_TRUE(eglTerminate(first_.dpy));
        EXPECT_TRUE(eglReleaseThread());
        for (ANativeWindow *w : first_.windows)
            EXPECT_EQ(stubwin_destroy(w), 0);
        first_.windows.clear();
        EXPECT_EQ(stubwin_live_count(), 0) << "a window kept a reference";
        EXPECT_EQ(stubbuf_live_count(), 0) << "an image kept its native buffer";
        // The GPU runs out what was issued, and no job touched freed memory.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (vrltest_gpu_pending() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(vrltest_gpu_pending(), 0u);
        EXPECT_EQ(vrltest_gpu_faults(), 0u);
        EXPECT_EQ(vrltest_mem_bad_frees(), 0u);
    }

    uint32_t seed_ = 1;
    uint32_t salt_ = 0;
    void *gl_ = nullptr;
    ClearColorFn clear_color_ = nullptr;
    ClearFn clear_ = nullptr;
    LockFns lock_;
    TextureFns textures_;
    vrl_device_t *gpu_ = nullptr;
    Pool first_, second_;
    std::array<Consumer, kWindows> consumers_;
    std::mutex failures_mutex_;
    int failures_ = 0;
    // Taken shared by a release of a second display's acquisition from its
    // look at the display to the release, and exclusively by eglTerminate.
    std::shared_mutex terminate_mutex_;
    std::mutex held_mutex_;
    std::vector<EGLImageKHR> held_; // acquisitions the workers could not give back
    std::atomic<uintptr_t> last_sync_{0}; // the highest sync handle the test was given
};

constexpr std::array<int, Stress::kOpCount> kEverything{{
//  cC  dC  cP  cW  dS  mC  rl  sw   q   a  lS  lO  er  rT  tI  cI  dI  uI  bT  cY  dY  uY
     4,  3,  4,  4,  4, 12,  4, 10,  4,  3,  3,  3,  2,  2,  0,  3,  3,  4,  2,  6,  3,  6}};

// One display: objects come and go under threads binding, drawing,
// swapping, querying and locking them.
TEST_F(Stress, ObjectsOfOneDisplay) {
    salt_ = 1;
    runWorkers(kRounds, kEverything, {&first_});
    finish();
}

// Both displays, and threads terminating and initialising the second one
// while others bind, draw on and destroy its objects.
TEST_F(Stress, ASecondDisplayTerminatedAndInitialised) {
    salt_ = 2;
    std::array<int, kOpCount> weights = kEverything;
    weights[kTerminateOrInitialise] = 3;
    runWorkers(kRounds, weights, {&first_, &second_});
    finish();
}

// Threads that live briefly: each makes a few objects current, and ends
// with or without eglReleaseThread, while others go on.
TEST_F(Stress, ShortLivedThreads) {
    salt_ = 3;
    std::array<int, kOpCount> weights = kEverything;
    weights[kTerminateOrInitialise] = 1;
    for (int wave = 0; wave < 10; ++wave)
        runWorkers(kRounds / 10, weights, {&first_, &second_});
    finish();
}

} // namespace
