// An argument fuzz of every EGL entry point, through the built library as
// applications see it. Each round calls one entry point, picked at random,
// with random and edge arguments: handles (none, small made-up ids, ids of
// destroyed objects and of another display's objects, 0xFFFFFFFF, values
// beyond 32 bits, pointers into the test's own memory, real handles),
// attribute lists (none, EGL_NONE first, garbage pairs of known and unknown
// keys with huge, negative and repeated values, each list in a buffer of its
// exact size that ends at EGL_NONE), null out-pointers, negative, zero and
// huge sizes, and null, empty, long and made-up names. The displays are an
// initialised one with real contexts, pbuffers, a window surface, syncs and
// images (one of a native buffer, which is among the handles too), another
// initialised one with its own objects, one never initialised and one
// terminated; the calls themselves initialise and terminate them too.
//
// What is random is seeded: ORVANE_FUZZ_SEED (a number, default 1) picks
// the sequence; the number of rounds is fixed (ORVANE_FUZZ_ROUNDS overrides
// it for the random tests, to cut a failing sequence short), and
// ORVANE_FUZZ_TRACE prints each round's call and error. Each call returns, leaves an
// EGL error code (0x3000 to 0x301E) to eglGetError, and a call that fails
// and records its errors leaves one that is not EGL_SUCCESS. At the end,
// once the syncs made are destroyed (syncs outlive eglTerminate),
// eglTerminate and eglReleaseThread leave no object on any display, and no
// window, GPU job or bad free behind.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "egl_dispatch_slots.h"
#include "egl_test_log.h"
#include "platform/android/android_test.h"
#include "platform/android/native_buffer.h"
#include "platform/android/sync.h"
#include "platform/vrl.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace {

using egltest::logDump;

constexpr int kRounds = 20000; // calls of a test
constexpr EGLint kLastError = 0x301E; // the last code of the EGL error range

uint32_t baseSeed() {
    const char *text = getenv("ORVANE_FUZZ_SEED");
    return text && *text ? static_cast<uint32_t>(strtoul(text, nullptr, 0)) : 1u;
}

// Keys the attribute lists draw from: the ones the calls know, some of
// another call's, and some no call knows.
constexpr EGLint kKeys[] = {
    EGL_BUFFER_SIZE, EGL_ALPHA_SIZE, EGL_BLUE_SIZE, EGL_GREEN_SIZE, EGL_RED_SIZE, EGL_DEPTH_SIZE,
    EGL_STENCIL_SIZE, EGL_CONFIG_CAVEAT, EGL_CONFIG_ID, EGL_LEVEL, EGL_MAX_PBUFFER_HEIGHT,
    EGL_MAX_PBUFFER_PIXELS, EGL_MAX_PBUFFER_WIDTH, EGL_NATIVE_RENDERABLE, EGL_NATIVE_VISUAL_ID,
    EGL_NATIVE_VISUAL_TYPE, EGL_SAMPLES, EGL_SAMPLE_BUFFERS, EGL_SURFACE_TYPE, EGL_TRANSPARENT_TYPE,
    EGL_TRANSPARENT_BLUE_VALUE, EGL_TRANSPARENT_GREEN_VALUE, EGL_TRANSPARENT_RED_VALUE,
    EGL_BIND_TO_TEXTURE_RGB, EGL_BIND_TO_TEXTURE_RGBA, EGL_MIN_SWAP_INTERVAL, EGL_MAX_SWAP_INTERVAL,
    EGL_LUMINANCE_SIZE, EGL_ALPHA_MASK_SIZE, EGL_COLOR_BUFFER_TYPE, EGL_RENDERABLE_TYPE,
    EGL_MATCH_NATIVE_PIXMAP, EGL_CONFORMANT, EGL_HEIGHT, EGL_WIDTH, EGL_LARGEST_PBUFFER,
    EGL_TEXTURE_FORMAT, EGL_TEXTURE_TARGET, EGL_MIPMAP_TEXTURE, EGL_MIPMAP_LEVEL, EGL_RENDER_BUFFER,
    EGL_VG_COLORSPACE, EGL_VG_ALPHA_FORMAT, EGL_HORIZONTAL_RESOLUTION, EGL_VERTICAL_RESOLUTION,
    EGL_PIXEL_ASPECT_RATIO, EGL_SWAP_BEHAVIOR, EGL_MULTISAMPLE_RESOLVE, EGL_CONTEXT_CLIENT_TYPE,
    EGL_CONTEXT_CLIENT_VERSION, EGL_LOCK_USAGE_HINT_KHR, EGL_MAP_PRESERVE_PIXELS_KHR,
    EGL_BITMAP_POINTER_KHR, EGL_BITMAP_PITCH_KHR, EGL_BUFFER_AGE_EXT, EGL_SYNC_TYPE_KHR,
    EGL_IMAGE_PRESERVED_KHR, EGL_GL_TEXTURE_LEVEL_KHR, EGL_GL_TEXTURE_ZOFFSET_KHR, 0x3121 /* image format */,
    0x3000, 0x30FF, 0x3200, 0x4000, 0x7FFF, 0x31A0, -1, 1,
};
constexpr EGLint kValues[] = {0, 1, 2, -1, -2, 16, 64, 4096, 0x7FFF, INT_MAX, INT_MIN, INT_MAX - 1, 0x3038};
// Sync types the creations draw from beside any number.
constexpr EGLenum kSyncTypes[] = {EGL_SYNC_FENCE_KHR, EGL_SYNC_NATIVE_FENCE_ANDROID, EGL_SYNC_CL_EVENT_KHR,
                                  EGL_SYNC_REUSABLE_KHR};

struct Consumer {
    ANativeWindow *window = nullptr;
    std::atomic<bool> stop{false};
    std::thread thread;

    void run() {
        while (true) {
            stubwin_frame f{};
            const int got = stubwin_acquire(window, 5, &f);
            if (got != 0) {
                if (stop.load() || got != -ETIMEDOUT)
                    return;
                continue;
            }
            if (f.fence_fd >= 0) {
                EXPECT_EQ(sync_wait(f.fence_fd, 5000), 0) << "a frame's fence did not signal";
                close(f.fence_fd);
            }
            stubwin_release(window, f.buffer, -1);
        }
    }
};

void testSetBlob(const void *, EGLsizeiANDROID, const void *, EGLsizeiANDROID) {}
EGLsizeiANDROID testGetBlob(const void *, EGLsizeiANDROID, void *, EGLsizeiANDROID) { return 0; }

class Fuzz : public ::testing::Test {
protected:
    static constexpr int kWindows = 2;

    void SetUp() override {
        seed_ = baseSeed();
        trace_ = getenv("ORVANE_FUZZ_TRACE") != nullptr;
        a_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        ASSERT_TRUE(eglInitialize(a_, nullptr, nullptr)) << logDump();
        b_ = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(2));
        ASSERT_TRUE(eglInitialize(b_, nullptr, nullptr)) << logDump();
        never_ = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(5));
        ASSERT_NE(never_, EGL_NO_DISPLAY);
        ended_ = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(6));
        ASSERT_TRUE(eglInitialize(ended_, nullptr, nullptr)) << logDump();

        const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT | EGL_PBUFFER_BIT | EGL_LOCK_SURFACE_BIT_KHR,
                                 EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                 EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_NONE};
        EGLint found = 0;
        ASSERT_TRUE(eglChooseConfig(a_, wanted, &config_, 1, &found)) << logDump();
        ASSERT_EQ(found, 1);
        ASSERT_TRUE(eglGetConfigs(a_, nullptr, 0, &config_count_));
        ASSERT_GT(config_count_, 0);
        EGLint visual = 0;
        ASSERT_TRUE(eglGetConfigAttrib(a_, config_, EGL_NATIVE_VISUAL_ID, &visual));

        for (int i = 0; i < kWindows; ++i) {
            ANativeWindow *w = stubwin_create(24 + 8 * i, 16, visual, 3);
            ASSERT_NE(w, nullptr);
            stubwin_set_dequeue_timeout(w, 500);
            windows_.push_back(w);
            consumers_[i].window = w;
            consumers_[i].thread = std::thread(&Consumer::run, &consumers_[i]);
        }

        // Real objects of both displays, and the ids of destroyed ones and
        // of the terminated display's.
        const EGLint gles2[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        const EGLint size[] = {EGL_WIDTH, 16, EGL_HEIGHT, 8, EGL_NONE};
        for (EGLDisplay d : {a_, b_, ended_}) {
            for (int i = 0; i < 2; ++i) {
                EGLContext c = eglCreateContext(d, config_, EGL_NO_CONTEXT, gles2);
                ASSERT_NE(c, EGL_NO_CONTEXT) << logDump();
                EGLSurface s = eglCreatePbufferSurface(d, config_, size);
                ASSERT_NE(s, EGL_NO_SURFACE) << logDump();
                handles_.push_back(c);
                handles_.push_back(s);
                if (d == a_) {
                    contexts_.push_back(c);
                    surfaces_.push_back(s);
                }
            }
        }
        EGLContext gone_context = eglCreateContext(a_, config_, EGL_NO_CONTEXT, gles2);
        EGLSurface gone_surface = eglCreatePbufferSurface(a_, config_, size);
        ASSERT_TRUE(eglDestroyContext(a_, gone_context));
        ASSERT_TRUE(eglDestroySurface(a_, gone_surface));
        handles_.push_back(gone_context);
        handles_.push_back(gone_surface);
        EGLSurface window_surface = eglCreateWindowSurface(a_, config_, windows_[0], nullptr);
        ASSERT_NE(window_surface, EGL_NO_SURFACE) << logDump();
        handles_.push_back(window_surface);
        surfaces_.push_back(window_surface);
        window_surface_ = window_surface;
        // Syncs of the first display's first context, and a destroyed one.
        ASSERT_TRUE(eglMakeCurrent(a_, surfaces_[0], surfaces_[0], contexts_[0])) << logDump();
        for (EGLenum type : {EGL_SYNC_FENCE_KHR, EGL_SYNC_NATIVE_FENCE_ANDROID, EGL_SYNC_FENCE_KHR}) {
            EGLSyncKHR sync = eglCreateSyncKHR(a_, type, nullptr);
            ASSERT_NE(sync, EGL_NO_SYNC_KHR) << logDump();
            handles_.push_back(sync);
            syncs_.push_back(sync);
        }
        ASSERT_TRUE(eglDestroySyncKHR(a_, syncs_.back()));
        ASSERT_TRUE(eglMakeCurrent(a_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
        // Images of the first display: a new one, a destroyed one and one of
        // a native buffer, whose buffer is among the handles for the
        // creations of native-buffer images to find.
        buffer_ = stubbuf_create(16, 8, ANW_FORMAT_RGBA_8888, ANW_USAGE_GPU_TEXTURE | ANW_USAGE_SW_WRITE);
        ASSERT_NE(buffer_, nullptr);
        handles_.push_back(buffer_);
        const EGLint new_image[] = {EGL_WIDTH, 16, EGL_HEIGHT, 8, 0x3121 /* image format */, 0x3122, EGL_NONE};
        for (int i = 0; i < 2; ++i) {
            EGLImageKHR image = eglCreateImageKHR(a_, EGL_NO_CONTEXT, 0x3120 /* new image */, nullptr, new_image);
            ASSERT_NE(image, EGL_NO_IMAGE_KHR) << logDump();
            handles_.push_back(image);
        }
        ASSERT_TRUE(eglDestroyImageKHR(a_, handles_.back()));
        EGLImageKHR native = eglCreateImageKHR(a_, EGL_NO_CONTEXT, EGL_NATIVE_BUFFER_ANDROID, buffer_, nullptr);
        ASSERT_NE(native, EGL_NO_IMAGE_KHR) << logDump();
        handles_.push_back(native);
        ASSERT_TRUE(eglTerminate(ended_));
        for (EGLDisplay d : {a_, b_, never_, ended_})
            handles_.push_back(d);
    }

    void TearDown() override {
        for (Consumer &c : consumers_) {
            c.stop.store(true);
            if (c.thread.joinable())
                c.thread.join();
        }
        EGLDisplay displays[64];
        EGLint n = 0;
        if (eglGetDisplays(displays, 64, &n))
            for (EGLint i = 0; i < n; ++i)
                eglTerminate(displays[i]);
        eglReleaseThread();
        for (ANativeWindow *w : windows_)
            stubwin_destroy(w);
        if (buffer_)
            anw_buffer_dec_ref(buffer_);
    }

    uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    bool chance(uint32_t n) { return below(n) == 0; }
    void *value(uintptr_t v) { return reinterpret_cast<void *>(v); }
    // Above every handle: past 32 bits with 64-bit pointers, else the top bit.
    static constexpr uintptr_t kAboveHandles = orvtest::kWidePointers ? orvtest::wideWord(0x100000000) : 0x80000000u;

    // A handle of any kind: what handles of displays, configs, contexts,
    // surfaces, images and syncs are drawn from.
    void *handle() {
        switch (below(14)) {
        case 0: return nullptr;
        case 1: return value(1 + below(64));
        case 2: return value(0xFFFFFFFFu);
        case 3: return value(kAboveHandles + below(4));
        case 4: return &scratch_[below(8)];
        case 5: return value(0x7FFFFFFFu + below(3));
        default: return handles_[below(static_cast<uint32_t>(handles_.size()))];
        }
    }
    // A surface or context: in a round of mostly valid arguments, one of
    // the first display's.
    EGLSurface surface() {
        return valid_ && !chance(8) ? surfaces_[below(static_cast<uint32_t>(surfaces_.size()))] : handle();
    }
    EGLContext context() {
        return valid_ && !chance(8) ? contexts_[below(static_cast<uint32_t>(contexts_.size()))] : handle();
    }
    EGLDisplay display() {
        if (valid_ && !chance(8))
            return a_;
        switch (below(8)) {
        case 0: return a_;
        case 1: return b_;
        case 2: return never_;
        case 3: return ended_;
        case 4: return a_;
        default: return handle();
        }
    }
    EGLConfig config() {
        if (valid_ && !chance(8))
            return config_;
        switch (below(4)) {
        case 0: return config_;
        case 1: return value(below(static_cast<uint32_t>(config_count_) + 3));
        default: return handle();
        }
    }
    EGLint integer() {
        if (valid_ && chance(2))
            return kKeys[below(sizeof kKeys / sizeof kKeys[0])];
        switch (below(4)) {
        case 0: return kValues[below(sizeof kValues / sizeof kValues[0])];
        case 1: return kKeys[below(sizeof kKeys / sizeof kKeys[0])];
        case 2: return static_cast<EGLint>(rng_());
        default: return static_cast<EGLint>(below(8)) - 2;
        }
    }
    // A size: negative, zero, small or huge.
    EGLint count() {
        static constexpr EGLint kCounts[] = {-1, 0, 1, 2, 3, 8, INT_MAX, INT_MIN, -100};
        return kCounts[below(sizeof kCounts / sizeof kCounts[0])];
    }

    // An attribute list in a buffer of its exact size; null at times.
    const EGLint *attribs() {
        list_.clear();
        switch (below(6)) {
        case 0: return nullptr;
        case 1: list_.push_back(EGL_NONE); list_.push_back(EGL_WIDTH); list_.push_back(8); break;
        default: {
            const uint32_t pairs = chance(20) ? 100 + below(300) : below(12);
            const EGLint repeated = kKeys[below(sizeof kKeys / sizeof kKeys[0])];
            for (uint32_t i = 0; i < pairs; ++i) {
                list_.push_back(chance(4) ? repeated : chance(3) ? integer() : kKeys[below(sizeof kKeys / sizeof kKeys[0])]);
                list_.push_back(chance(2) ? kValues[below(sizeof kValues / sizeof kValues[0])] : integer());
            }
            break;
        }
        }
        list_.push_back(EGL_NONE);
        heap_list_.assign(list_.begin(), list_.end());
        return heap_list_.data();
    }
    const EGLAttribKHR *attribs64() {
        const EGLint *l = attribs();
        if (!l)
            return nullptr;
        heap_list64_.assign(heap_list_.begin(), heap_list_.end());
        if (chance(3) && heap_list64_.size() > 1)
            heap_list64_[1] = static_cast<EGLAttribKHR>(0x123456789ll);
        return heap_list64_.data();
    }
    // An array for `size` handles, null at times: of exactly that size
    // while it is small (for 0, the end of a block), so that a write beyond
    // it is seen; else the caller's big one.
    template <typename T> T *array(EGLint size, std::vector<void *> &big) {
        if (chance(3))
            return nullptr;
        if (size < 0 || size > 64)
            return reinterpret_cast<T *>(big.data());
        exact_.reset(new void *[size ? size : 1]);
        return reinterpret_cast<T *>(exact_.get() + (size ? 0 : 1));
    }
    // An out-pointer: null or a real one.
    template <typename T> T *out(T *real) { return chance(4) ? nullptr : real; }
    EGLNativeWindowType window() {
        switch (below(4)) {
        case 0: return nullptr;
        default: return windows_[below(kWindows)];
        }
    }
    const char *name() {
        switch (below(6)) {
        case 0: return nullptr;
        case 1: return "";
        case 2: long_name_.assign(4096 + below(4096), 'e'); return long_name_.c_str();
        case 3: return "egl";
        case 4: return chance(2) ? "eglGetError" : "eglLockSurfaceKHR";
        default: {
            long_name_ = "egl";
            for (uint32_t i = 0, n = below(40); i < n; ++i)
                long_name_ += static_cast<char>(1 + below(255));
            return long_name_.c_str();
        }
        }
    }

    // A handle a call made joins those the rounds draw from.
    void *keep(void *made, EGLDisplay dpy = EGL_NO_DISPLAY, std::vector<void *> *kind = nullptr) {
        if (made && handles_.size() < 512) {
            handles_.push_back(made);
            if (dpy == a_ && kind)
                kind->push_back(made);
        }
        return made;
    }

    // A sync a call made joins the handles, and every one joins the syncs
    // destroyed at the end (a sync left would hold its context).
    EGLSyncKHR keepSync(EGLSyncKHR made) {
        if (made)
            syncs_.push_back(made);
        return static_cast<EGLSyncKHR>(keep(made));
    }

    // Calls entry point `which`; true when its result says it failed.
    // *records: the call records an error when it fails.
    bool call(int which, bool *records, const char **what);

    void fuzz(uint32_t salt, int rounds, const std::vector<int> &subset = {}) {
        if (const char *text = getenv("ORVANE_FUZZ_ROUNDS"))
            rounds = atoi(text);
        rng_.seed(seed_ * 7919u + salt);
        for (int round = 0; round < rounds; ++round) {
            const int which = subset.empty() ? static_cast<int>(below(kEntryCount))
                                             : subset[below(static_cast<uint32_t>(subset.size()))];
            valid_ = subset.empty() ? chance(2) : !chance(8);
            bool records = true;
            const char *what = "";
            const bool failed = call(which, &records, &what);
            const EGLint error = eglGetError();
            if (trace_)
                fprintf(stderr, "fuzz %d: %s %s 0x%x%s\n", round, what, failed ? "failed" : "ok", error, valid_ ? " valid" : "");
            if (error < EGL_SUCCESS || error > kLastError) {
                ADD_FAILURE() << what << " left 0x" << std::hex << error << " (seed " << std::dec << seed_
                              << ", round " << round << ")";
                return;
            }
            if (failed && records && error == EGL_SUCCESS) {
                ADD_FAILURE() << what << " failed with EGL_SUCCESS (seed " << seed_ << ", round " << round << ")";
                return;
            }
            // A make-current may have made the window surface current to
            // this thread; it stays so until the end, as a client's would.
            if (chance(200))
                eglMakeCurrent(a_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
    }

    // eglTerminate and eglReleaseThread leave nothing behind: a display
    // initialised again lists no object, and every window goes. The rounds
    // may have made and initialised displays of their own: all of them.
    void finish() {
        // What eglImageAcquireInternal took is given back, on a display
        // initialised for it (a release takes any).
        ASSERT_TRUE(eglInitialize(a_, nullptr, nullptr)) << logDump();
        for (EGLImageKHR image : acquired_)
            eglImageReleaseInternal(a_, image);
        acquired_.clear();
        EGLint n = 0;
        ASSERT_TRUE(eglGetDisplays(nullptr, 0, &n));
        std::vector<EGLDisplay> displays(static_cast<size_t>(n));
        ASSERT_TRUE(eglGetDisplays(displays.data(), n, &n));
        // Syncs outlive their displays' termination and hold their
        // contexts: each goes through the display of its context.
        for (EGLDisplay d : displays) {
            ASSERT_TRUE(eglInitialize(d, nullptr, nullptr)) << logDump();
            for (void *sync : syncs_)
                (void)eglDestroySyncKHR(d, sync);
        }
        for (EGLDisplay d : displays)
            EXPECT_TRUE(eglTerminate(d)) << logDump();
        EXPECT_TRUE(eglReleaseThread());
        for (EGLDisplay d : displays) {
            ASSERT_TRUE(eglInitialize(d, nullptr, nullptr)) << logDump();
            EGLint count = -1;
            EXPECT_TRUE(eglGetSurfaces(d, nullptr, 0, &count));
            EXPECT_EQ(count, 0) << "seed " << seed_;
            count = -1;
            EXPECT_TRUE(eglGetContexts(d, nullptr, 0, &count));
            EXPECT_EQ(count, 0) << "seed " << seed_;
            count = -1;
            EXPECT_TRUE(eglGetImagesKHR(d, nullptr, 0, &count));
            EXPECT_EQ(count, 0) << "seed " << seed_;
            EXPECT_TRUE(eglTerminate(d));
        }
        EXPECT_TRUE(eglReleaseThread());
        for (Consumer &c : consumers_) {
            c.stop.store(true);
            c.thread.join();
        }
        for (ANativeWindow *w : windows_)
            EXPECT_EQ(stubwin_destroy(w), 0);
        windows_.clear();
        EXPECT_EQ(stubwin_live_count(), 0) << "a window kept a reference (seed " << seed_ << ")";
        anw_buffer_dec_ref(buffer_);
        buffer_ = nullptr;
        EXPECT_EQ(stubbuf_live_count(), 0) << "an image kept its native buffer (seed " << seed_ << ")";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (vrltest_gpu_pending() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(vrltest_gpu_pending(), 0u);
        EXPECT_EQ(vrltest_gpu_faults(), 0u);
        EXPECT_EQ(vrltest_mem_bad_frees(), 0u);
    }

    static constexpr int kEntryCount = 66;

    uint32_t seed_ = 1;
    EGLSurface window_surface_ = EGL_NO_SURFACE;
    bool valid_ = false; // this round's arguments are mostly valid
    std::vector<void *> surfaces_, contexts_; // the first display's, live or destroyed
    std::vector<void *> syncs_;               // every sync made, live or destroyed
    bool trace_ = false; // ORVANE_FUZZ_TRACE set: each round's call and error on stderr
    std::mt19937 rng_;
    EGLDisplay a_ = EGL_NO_DISPLAY, b_ = EGL_NO_DISPLAY, never_ = EGL_NO_DISPLAY, ended_ = EGL_NO_DISPLAY;
    EGLConfig config_ = nullptr;
    EGLint config_count_ = 0;
    std::vector<void *> handles_;
    std::vector<EGLImageKHR> acquired_; // eglImageAcquireInternal's successes, given back at the end
    std::vector<ANativeWindow *> windows_;
    ANativeWindowBuffer *buffer_ = nullptr; // a native buffer among the handles
    Consumer consumers_[kWindows];
    uint64_t scratch_[8] = {};
    std::unique_ptr<void *[]> exact_;
    std::vector<EGLint> list_;
    std::vector<EGLint> heap_list_;
    std::vector<EGLAttribKHR> heap_list64_;
    std::string long_name_;
};

bool Fuzz::call(int which, bool *records, const char **what) {
    EGLint i1 = 0, i2 = 0;
    EGLAttribKHR a64 = 0;
    // Big enough for every config and object the calls can list.
    std::vector<void *> list(static_cast<size_t>(config_count_) + 4096);
    EGLint n = 0;
#define FUZZ_NAME(name) *what = #name
    switch (which) {
    case 0: FUZZ_NAME(eglGetError); *records = false; (void)eglGetError(); return false;
    case 1: FUZZ_NAME(eglGetDisplay); *records = false;
        return eglGetDisplay(static_cast<EGLNativeDisplayType>(chance(2) ? value(below(4)) : handle())) ==
               EGL_NO_DISPLAY;
    case 2: FUZZ_NAME(eglInitialize); return !eglInitialize(display(), out(&i1), out(&i2));
    case 3: FUZZ_NAME(eglTerminate);
        // The first display only now and then, and never in a round of
        // mostly valid arguments: that would end the objects the rounds
        // work on.
    {
        EGLDisplay d = chance(30) ? display() : handle();
        if (d == a_ && (valid_ || !chance(10)))
            d = b_;
        return !eglTerminate(d);
    }
    case 4: FUZZ_NAME(eglQueryString); {
        static constexpr EGLint kNames[] = {EGL_VENDOR, EGL_VERSION, EGL_EXTENSIONS, EGL_CLIENT_APIS, 0, -1, 0x3056,
                                            INT_MAX};
        return eglQueryString(display(), chance(2) ? kNames[below(8)] : integer()) == nullptr;
    }
    case 5: FUZZ_NAME(eglGetConfigs);
        n = count();
        return !eglGetConfigs(display(), array<EGLConfig>(n, list), n, out(&i1));
    case 6: FUZZ_NAME(eglChooseConfig); {
        n = count();
        const EGLint *attrib_list = attribs();
        return !eglChooseConfig(display(), attrib_list, array<EGLConfig>(n, list), n, out(&i1));
    }
    case 7: FUZZ_NAME(eglGetConfigAttrib); return !eglGetConfigAttrib(display(), config(), integer(), out(&i1));
    case 8: FUZZ_NAME(eglCreateWindowSurface); {
        EGLDisplay d = display();
        EGLConfig c = config();
        EGLNativeWindowType w = window();
        EGLSurface s = eglCreateWindowSurface(d, c, w, attribs());
        if (trace_)
            fprintf(stderr, "window surface on %lx config %lx window %lx -> %lx\n", (unsigned long)(uintptr_t)d,
                    (unsigned long)(uintptr_t)c, (unsigned long)(uintptr_t)w, (unsigned long)(uintptr_t)s);
        keep(s, d, &surfaces_);
        return s == EGL_NO_SURFACE;
    }
    case 9: FUZZ_NAME(eglCreatePbufferSurface); {
        const EGLint *attrib_list = attribs();
        EGLConfig c = config();
        EGLDisplay d = display();
        return !keep(eglCreatePbufferSurface(d, c, attrib_list), d, &surfaces_);
    }
    case 10: FUZZ_NAME(eglCreatePixmapSurface);
        return eglCreatePixmapSurface(display(), config(), static_cast<EGLNativePixmapType>(handle()), attribs()) ==
               EGL_NO_SURFACE;
    case 11: FUZZ_NAME(eglDestroySurface); return !eglDestroySurface(display(), surface());
    case 12: FUZZ_NAME(eglQuerySurface); return !eglQuerySurface(display(), surface(), integer(), out(&i1));
    case 13: FUZZ_NAME(eglBindAPI); {
        static constexpr EGLenum kApis[] = {EGL_OPENGL_ES_API, EGL_OPENVG_API, EGL_OPENGL_API, 0, 0xFFFFFFFFu};
        return !eglBindAPI(chance(2) ? kApis[below(5)] : static_cast<EGLenum>(integer()));
    }
    case 14: FUZZ_NAME(eglQueryAPI); *records = false; (void)eglQueryAPI(); return false;
    case 15: FUZZ_NAME(eglWaitClient); return !eglWaitClient();
    case 16: FUZZ_NAME(eglReleaseThread); return !eglReleaseThread();
    case 17: FUZZ_NAME(eglCreatePbufferFromClientBuffer);
        return eglCreatePbufferFromClientBuffer(display(), chance(2) ? EGL_OPENVG_IMAGE : integer(), handle(), config(),
                                                attribs()) == EGL_NO_SURFACE;
    case 18: FUZZ_NAME(eglSurfaceAttrib); return !eglSurfaceAttrib(display(), surface(), integer(), integer());
    case 19: FUZZ_NAME(eglBindTexImage);
        return !eglBindTexImage(display(), surface(), integer());
    case 20: FUZZ_NAME(eglReleaseTexImage);
        return !eglReleaseTexImage(display(), surface(), integer());
    case 21: FUZZ_NAME(eglSwapInterval); *records = false; return !eglSwapInterval(display(), integer());
    case 22: FUZZ_NAME(eglCreateContext); {
        const EGLint *attrib_list = attribs();
        EGLContext share = chance(2) ? EGL_NO_CONTEXT : context();
        EGLConfig c = config();
        EGLDisplay d = display();
        return !keep(eglCreateContext(d, c, share, attrib_list), d, &contexts_);
    }
    case 23: FUZZ_NAME(eglDestroyContext); return !eglDestroyContext(display(), context());
    case 24: FUZZ_NAME(eglMakeCurrent); return !eglMakeCurrent(display(), surface(), surface(), context());
    case 25: FUZZ_NAME(eglGetCurrentContext); *records = false; (void)eglGetCurrentContext(); return false;
    case 26: FUZZ_NAME(eglGetCurrentSurface); *records = false;
        (void)eglGetCurrentSurface(chance(2) ? EGL_DRAW : integer());
        return false;
    case 27: FUZZ_NAME(eglGetCurrentDisplay); *records = false; (void)eglGetCurrentDisplay(); return false;
    case 28: FUZZ_NAME(eglQueryContext); return !eglQueryContext(display(), context(), integer(), out(&i1));
    case 29: FUZZ_NAME(eglWaitGL); return !eglWaitGL();
    case 30: FUZZ_NAME(eglWaitNative); return !eglWaitNative(chance(2) ? EGL_CORE_NATIVE_ENGINE : integer());
    case 31: FUZZ_NAME(eglSwapBuffers); return !eglSwapBuffers(display(), surface());
    case 32: FUZZ_NAME(eglCopyBuffers);
        return !eglCopyBuffers(display(), surface(), static_cast<EGLNativePixmapType>(handle()));
    case 33: FUZZ_NAME(eglGetProcAddress); *records = false; (void)eglGetProcAddress(name()); return false;
    case 34: FUZZ_NAME(eglLockSurfaceKHR); return !eglLockSurfaceKHR(display(), surface(), attribs());
    case 35: FUZZ_NAME(eglUnlockSurfaceKHR); return !eglUnlockSurfaceKHR(display(), surface());
    case 36: FUZZ_NAME(eglQuerySurface64KHR);
        return !eglQuerySurface64KHR(display(), surface(), integer(), out(&a64));
    // eglSwapInterval, eglSetSwapRectangleANDROID, eglPostSubBufferNV and
    // eglSetDamageRegionKHR fail without an error when the sub-driver or
    // the client API refuses (an interval, a rectangle, a missing client-API
    // table): only their errors' range is asserted.
    case 37: FUZZ_NAME(eglCreateImageKHR); {
        // The targets of every kind, new images with formats of the table
        // and sizes from huge to negative, GL names beyond 32 bits, the
        // native buffer.
        static constexpr EGLenum kTargets[] = {EGL_GL_TEXTURE_2D_KHR, EGL_GL_TEXTURE_3D_KHR,
                                               EGL_GL_TEXTURE_CUBE_MAP_NEGATIVE_Z_KHR, EGL_GL_RENDERBUFFER_KHR,
                                               0x3120 /* new image */, EGL_NATIVE_BUFFER_ANDROID};
        const EGLenum target =
            chance(4) ? static_cast<EGLenum>(integer()) : kTargets[below(sizeof kTargets / sizeof kTargets[0])];
        const EGLint *attrib_list = attribs();
        if (target == 0x3120 && chance(2)) {
            static constexpr EGLint kFormats[] = {0x3122, 0x3126, 0x3128, 0x31C8, 0x312A, 0x3038};
            list_.assign({EGL_WIDTH, chance(3) ? integer() : static_cast<EGLint>(below(300)), EGL_HEIGHT,
                          chance(3) ? integer() : static_cast<EGLint>(below(300)), 0x3121,
                          kFormats[below(sizeof kFormats / sizeof kFormats[0])], EGL_NONE});
            heap_list_.assign(list_.begin(), list_.end());
            attrib_list = heap_list_.data();
        }
        EGLClientBuffer buffer = chance(3) ? nullptr : handle();
        if (target == EGL_NATIVE_BUFFER_ANDROID && chance(2))
            buffer = buffer_;
        EGLContext ctx = chance(2) ? EGL_NO_CONTEXT : context();
        return !keep(eglCreateImageKHR(display(), ctx, target, buffer, attrib_list));
    }
    case 38: FUZZ_NAME(eglDestroyImageKHR); return !eglDestroyImageKHR(display(), handle());
    case 39: FUZZ_NAME(eglGetColorBufferHALVORN); *records = false; (void)eglGetColorBufferHALVORN(); return false;
    case 40: FUZZ_NAME(eglCreateSharedImageHALVORN); {
        // Share lists of sharers in and out of range, and of garbage.
        const EGLint *share = attribs();
        std::vector<EGLint> share_copy(heap_list_);
        if (share && chance(2))
            share_copy.assign({static_cast<EGLint>(1 + below(7)), EGL_NONE});
        return !keep(eglCreateSharedImageHALVORN(display(), chance(2) ? context() : handle(),
                                                 share ? share_copy.data() : nullptr, attribs()));
    }
    case 41: FUZZ_NAME(eglGetRenderBufferANDROID); *records = false;
        return eglGetRenderBufferANDROID(display(), surface()) == nullptr;
    case 42: FUZZ_NAME(eglSetBlobCacheFuncsANDROID); {
        // No result: a call with a null function always fails; with both
        // it may succeed, or fail on the display or on a pair already set.
        EGLSetBlobFuncANDROID set = chance(2) ? nullptr : testSetBlob;
        EGLGetBlobFuncANDROID get = chance(2) ? nullptr : testGetBlob;
        eglSetBlobCacheFuncsANDROID(display(), set, get);
        return !set || !get;
    }
    case 43: FUZZ_NAME(eglSetSwapRectangleANDROID); *records = false;
        return !eglSetSwapRectangleANDROID(display(), surface(), integer(), integer(), integer(), integer());
    case 44: FUZZ_NAME(eglDupNativeFenceFDANDROID); {
        const EGLint fd = eglDupNativeFenceFDANDROID(display(), handle());
        if (fd >= 0)
            close(fd);
        return fd < 0;
    }
    case 45: FUZZ_NAME(eglQueryDisplay);
        return !eglQueryDisplay(display(), chance(2) ? 0xFFFE + static_cast<EGLint>(below(3)) : integer(), out(&i1));
    case 46: FUZZ_NAME(eglClientWaitSyncKHR);
        return eglClientWaitSyncKHR(display(), handle(), chance(2) ? EGL_SYNC_FLUSH_COMMANDS_BIT_KHR : integer(),
                                    chance(2) ? 0 : EGL_FOREVER_KHR) == EGL_FALSE;
    case 47: FUZZ_NAME(eglCreateSyncKHR); {
        const EGLint *attrib_list = attribs();
        EGLenum type = chance(2) ? kSyncTypes[below(4)] : static_cast<EGLenum>(integer());
        EGLDisplay d = display();
        return keepSync(eglCreateSyncKHR(d, type, attrib_list)) == EGL_NO_SYNC_KHR;
    }
    case 48: FUZZ_NAME(eglCreateSync64KHR); {
        const EGLAttribKHR *attrib_list = attribs64();
        EGLenum type = chance(2) ? EGL_SYNC_CL_EVENT_KHR : static_cast<EGLenum>(integer());
        EGLDisplay d = display();
        return keepSync(eglCreateSync64KHR(d, type, attrib_list)) == EGL_NO_SYNC_KHR;
    }
    case 49: FUZZ_NAME(eglDestroySyncKHR); return !eglDestroySyncKHR(display(), handle());
    case 50: FUZZ_NAME(eglGetSyncAttribKHR);
        return !eglGetSyncAttribKHR(display(), handle(), integer(), out(&i1));
    case 51: FUZZ_NAME(eglWaitSyncKHR); return !eglWaitSyncKHR(display(), handle(), chance(2) ? 0 : integer());
    case 52: FUZZ_NAME(eglGetSyncObjFromEglSyncVRNX); {
        struct vrl_syncobj *object = nullptr;
        const EGLint result = eglGetSyncObjFromEglSyncVRNX(display(), handle(), out(&object));
        if (result == EGL_SUCCESS)
            vrl_syncobj_destroy(object);
        return result != EGL_SUCCESS;
    }
    case 53: FUZZ_NAME(eglQueryImageVRNX);
        return !eglQueryImageVRNX(display(), handle(), integer(), out(&a64));
    case 54: FUZZ_NAME(eglGpuPerfHintVRNX); *records = false;
        return !eglGpuPerfHintVRNX(display(), context(), attribs());
    case 55: FUZZ_NAME(eglCreateCommandListSurface); *records = false;
        return eglCreateCommandListSurface(display(), config(), attribs()) == EGL_NO_SURFACE;
    case 56: FUZZ_NAME(eglDrawCLSurface); *records = false; return !eglDrawCLSurface(display(), surface());
    case 57: FUZZ_NAME(eglReleaseSurfaceRef); *records = false; return !eglReleaseSurfaceRef(display(), surface());
    case 58: FUZZ_NAME(eglGetDisplays);
        {
        const EGLint capacity = chance(2) ? count() : 64;
        return !eglGetDisplays(array<EGLDisplay>(capacity, list), capacity, out(&n));
    }
    case 59: FUZZ_NAME(eglGetSurfaces);
        {
        const EGLint capacity = chance(2) ? count() : 64;
        return !eglGetSurfaces(display(), array<EGLSurface>(capacity, list), capacity, out(&n));
    }
    case 60: FUZZ_NAME(eglGetContexts);
        {
        const EGLint capacity = chance(2) ? count() : 64;
        return !eglGetContexts(display(), array<EGLContext>(capacity, list), capacity, out(&n));
    }
    case 61: FUZZ_NAME(eglGetImagesKHR);
        {
        const EGLint capacity = chance(2) ? count() : 64;
        return !eglGetImagesKHR(display(), array<EGLImageKHR>(capacity, list), capacity, out(&n));
    }
    case 62: FUZZ_NAME(eglPostSubBufferNV); *records = false;
        return !eglPostSubBufferNV(display(), surface(), integer(), integer(), integer(), integer());
    case 63: FUZZ_NAME(eglImageAcquireInternal); *records = false; {
        // Its result is the error, and it records none.
        alignas(16) unsigned char info[512] = {};
        const EGLImageKHR image = handle();
        const EGLint result = eglImageAcquireInternal(
            display(), image, chance(2) ? nullptr : reinterpret_cast<EGLImageAcquireInfo *>(info));
        if (result < EGL_SUCCESS || result > kLastError)
            ADD_FAILURE() << "eglImageAcquireInternal gave 0x" << std::hex << result << std::dec << " (seed " << seed_
                          << ")";
        if (result == EGL_SUCCESS)
            acquired_.push_back(image);
        return false;
    }
    case 64: FUZZ_NAME(eglImageReleaseInternal); *records = false; eglImageReleaseInternal(display(), handle());
        return false;
    case 65: FUZZ_NAME(eglSetDamageRegionKHR); *records = false; {
        const uint32_t rects = below(4);
        std::vector<EGLint> r(4 * rects);
        for (EGLint &v : r)
            v = integer();
        EGLint n_rects = static_cast<EGLint>(rects);
        if (chance(3))
            n_rects = chance(2) ? -1 : 0;
        return !eglSetDamageRegionKHR(display(), surface(), rects && !chance(4) ? r.data() : nullptr,
                                      rects || n_rects <= 0 ? n_rects : 0);
    }
    }
#undef FUZZ_NAME
    *records = false;
    return false;
}

// Every entry point in turn, each with the arguments of a few rounds, so
// that none is left out whatever the seed.
TEST_F(Fuzz, EveryEntryPointInTurn) {
    rng_.seed(seed_);
    for (int which = 0; which < kEntryCount; ++which) {
        for (int k = 0; k < 20; ++k) {
            bool records = true;
            const char *what = "";
            const bool failed = call(which, &records, &what);
            const EGLint error = eglGetError();
            ASSERT_TRUE(error >= EGL_SUCCESS && error <= kLastError)
                << what << " left 0x" << std::hex << error << std::dec << " (seed " << seed_ << ")";
            ASSERT_FALSE(failed && records && error == EGL_SUCCESS)
                << what << " failed with EGL_SUCCESS (seed " << seed_ << ", call " << k << ")";
        }
    }
    finish();
}

// Entry points at random on the displays as the calls leave them.
TEST_F(Fuzz, EntryPointsAtRandom) {
    fuzz(1, kRounds);
    finish();
}

// The same with the first display terminated from the start: every call
// meets its objects' ids on a terminated display.
TEST_F(Fuzz, OnATerminatedDisplay) {
    ASSERT_TRUE(eglTerminate(a_));
    fuzz(2, kRounds);
    finish();
}

// Every display terminated and the thread released first, so the library's
// global state is torn down: the calls meet it gone, and start it again
// when one initialises a display.
TEST_F(Fuzz, AfterEverythingWasTerminated) {
    for (EGLDisplay d : {a_, b_, never_, ended_})
        ASSERT_TRUE(eglTerminate(d));
    ASSERT_TRUE(eglReleaseThread());
    fuzz(4, kRounds / 2);
    finish();
}

// The calls on a surface, with a context current to the window surface:
// swaps, damage regions, sub-buffer posts, swap rectangles, locks,
// attributes, intervals and queries reach past their checks of the handles.
TEST_F(Fuzz, OnTheCurrentWindowSurface) {
    ASSERT_TRUE(eglMakeCurrent(a_, window_surface_, window_surface_, contexts_[0])) << logDump();
    surfaces_ = {window_surface_, window_surface_, window_surface_, surfaces_[0]};
    contexts_ = {contexts_[0]};
    // Swap buffers, surface attribute, interval, query surface, make current,
    // lock, unlock, 64-bit query, render buffer, swap rectangle, query
    // context, sub-buffer post and damage region; now and then a window
    // surface, pbuffer or context made or destroyed under them.
    const std::vector<int> calls = {31, 31, 18, 18, 21, 12, 12, 24, 34, 34, 35, 35, 36, 41, 43, 28, 62, 65, 65,
                                    31, 31, 24, 34, 35, 18, 12, 8, 9, 11, 22, 23};
    fuzz(3, kRounds / 4, calls);
    finish();
}

// The calls on syncs, with a context of the first display current: the
// creations of every type get past the check of the current context to
// their attribute lists (the sub-driver's too), and the waits, queries,
// exports and destroys meet the syncs they make.
TEST_F(Fuzz, SyncsOnTheCurrentContext) {
    ASSERT_TRUE(eglMakeCurrent(a_, surfaces_[0], surfaces_[0], contexts_[0])) << logDump();
    // Native-fence export, client wait, creation (32- and 64-bit lists),
    // destroy, query, server wait and the kernel object's hand-out; and
    // make current, which binds a context again after a release.
    const std::vector<int> calls = {44, 46, 46, 47, 47, 47, 48, 49, 50, 50, 51, 52, 24, 24};
    fuzz(5, kRounds / 4, calls);
    finish();
}

} // namespace
