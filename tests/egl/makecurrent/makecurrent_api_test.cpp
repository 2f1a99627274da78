// Make-current through the built library, as applications see it: the
// errors and the binding they leave, the current context, surfaces and
// display after each call, objects current on another thread, destroyed
// objects that live while current, and eglReleaseThread releasing the
// thread's binding.
#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <vector>

#include "egl_test_log.h"
#include "platform/android/android_test.h"
#include "platform/vrl_test.h"
#include "worker.h"
#include "support/test_support.h"

namespace eglmctest {
namespace {

using egltest::logDump;

template <typename Handle> Handle handle(uintptr_t value) { return reinterpret_cast<Handle>(value); }

constexpr uintptr_t kRGB565 = 1;
constexpr uintptr_t kRGBA8888 = 5;

struct Binding {
    EGLContext context;
    EGLSurface draw;
    EGLSurface read;
    EGLDisplay display;
};

Binding current() {
    return Binding{eglGetCurrentContext(), eglGetCurrentSurface(EGL_DRAW), eglGetCurrentSurface(EGL_READ),
                   eglGetCurrentDisplay()};
}

void expectCurrent(const Binding &expected) {
    Binding now = current();
    EXPECT_EQ(now.context, expected.context);
    EXPECT_EQ(now.draw, expected.draw);
    EXPECT_EQ(now.read, expected.read);
    EXPECT_EQ(now.display, expected.display);
}

class MakeCurrentApi : public ::testing::Test {
protected:
    void SetUp() override {
        dpy_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        ASSERT_TRUE(eglInitialize(dpy_, nullptr, nullptr)) << logDump();
    }
    void TearDown() override {
        (void)eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        (void)eglTerminate(dpy_);
        for (ANativeWindow *w : windows_)
            stubwin_destroy(w);
    }

    EGLSurface pbuffer(EGLint width = 16, EGLint height = 16, uintptr_t config = kRGBA8888) {
        const EGLint attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
        EGLSurface made = eglCreatePbufferSurface(dpy_, handle<EGLConfig>(config), attributes);
        EXPECT_NE(made, EGL_NO_SURFACE) << logDump();
        return made;
    }
    EGLSurface windowSurface(int width, int height) {
        ANativeWindow *w = stubwin_create(width, height, ANW_FORMAT_RGBA_8888, 3);
        EXPECT_NE(w, nullptr);
        windows_.push_back(w);
        EGLSurface made = eglCreateWindowSurface(dpy_, handle<EGLConfig>(kRGBA8888), w, nullptr);
        EXPECT_NE(made, EGL_NO_SURFACE) << logDump();
        return made;
    }
    EGLContext context(uintptr_t config = kRGBA8888, EGLint version = 2) {
        const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, version, EGL_NONE};
        EGLContext made = eglCreateContext(dpy_, handle<EGLConfig>(config), EGL_NO_CONTEXT, attributes);
        EXPECT_NE(made, EGL_NO_CONTEXT) << logDump();
        return made;
    }

    EGLDisplay dpy_ = EGL_NO_DISPLAY;
    std::vector<ANativeWindow *> windows_;
};

// ---- the errors ----------------------------------------------------------------------------------

// Every refusal records its error and leaves the binding as it was.
TEST_F(MakeCurrentApi, EveryRefusalLeavesTheBindingAsItWas) {
    EGLSurface s = pbuffer();
    EGLSurface t = pbuffer();
    EGLSurface rgb565 = pbuffer(16, 16, kRGB565);
    EGLContext c = context();
    EGLContext other = context();
    ASSERT_TRUE(eglMakeCurrent(dpy_, s, s, c)) << logDump();
    const Binding before{c, s, s, dpy_};
    EGLDisplay unknown = handle<EGLDisplay>(77);
    EGLSurface no_surface = handle<EGLSurface>(99);
    EGLContext no_context = handle<EGLContext>(99);
    struct Case {
        const char *what;
        EGLDisplay dpy;
        EGLSurface draw, read;
        EGLContext ctx;
        EGLint error;
    };
    std::vector<Case> cases = {
        {"EGL_NO_DISPLAY with objects", EGL_NO_DISPLAY, t, t, other, EGL_BAD_DISPLAY},
        {"an unknown display", unknown, t, t, other, EGL_BAD_DISPLAY},
        {"an unknown context", dpy_, t, t, no_context, EGL_BAD_CONTEXT},
        {"an unknown context before an unknown surface", dpy_, no_surface, no_surface, no_context, EGL_BAD_CONTEXT},
        {"an unknown read surface", dpy_, t, no_surface, other, EGL_BAD_SURFACE},
        {"an unknown draw surface", dpy_, no_surface, t, other, EGL_BAD_SURFACE},
        {"a context with EGL_NO_SURFACE", dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, other, EGL_BAD_MATCH},
        {"surfaces with EGL_NO_CONTEXT", dpy_, t, t, EGL_NO_CONTEXT, EGL_BAD_MATCH},
        {"a draw surface alone", dpy_, t, EGL_NO_SURFACE, other, EGL_BAD_MATCH},
        {"a read surface alone", dpy_, EGL_NO_SURFACE, t, other, EGL_BAD_MATCH},
        {"a context of another config", dpy_, rgb565, rgb565, other, EGL_BAD_MATCH},
        {"a read surface of another config", dpy_, t, rgb565, other, EGL_BAD_MATCH},
    };
    if (orvtest::kWidePointers)
        cases.push_back({"a handle beyond 32 bits", dpy_, handle<EGLSurface>(orvtest::wideWord(0x100000001)), t, other,
                         EGL_BAD_SURFACE});
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_FALSE(eglMakeCurrent(k.dpy, k.draw, k.read, k.ctx));
        EXPECT_EQ(eglGetError(), k.error) << logDump();
        // An unknown display leaves the thread's display as it was too.
        expectCurrent(before);
    }
    // The objects were let go every time: they can be bound.
    EXPECT_TRUE(eglMakeCurrent(dpy_, t, t, other)) << logDump();
    expectCurrent({other, t, t, dpy_});
}

// A context made without a config binds surfaces of every config.
TEST_F(MakeCurrentApi, AContextWithoutAConfigTakesSurfacesOfAnyConfig) {
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext c = eglCreateContext(dpy_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    ASSERT_NE(c, EGL_NO_CONTEXT) << logDump();
    EGLSurface rgba = pbuffer();
    EGLSurface rgb565 = pbuffer(8, 8, kRGB565);
    EXPECT_TRUE(eglMakeCurrent(dpy_, rgba, rgb565, c)) << logDump();
    expectCurrent({c, rgba, rgb565, dpy_});
    EXPECT_TRUE(eglMakeCurrent(dpy_, rgb565, rgb565, c));
    expectCurrent({c, rgb565, rgb565, dpy_});
}

// Objects of a display that was terminated while they were current to
// another thread are found, but a display that is not initialised binds
// nothing; the release frees what the termination left.
TEST_F(MakeCurrentApi, ATerminatedDisplayBindsNothingButReleases) {
    EGLSurface mine = pbuffer();
    EGLContext my_context = context();
    EGLSurface theirs = pbuffer();
    EGLContext their_context = context();
    ASSERT_TRUE(eglMakeCurrent(dpy_, mine, mine, my_context));
    Worker worker;
    worker.run([&] { ASSERT_TRUE(eglMakeCurrent(dpy_, theirs, theirs, their_context)) << logDump(); });
    ASSERT_TRUE(eglTerminate(dpy_));
    EXPECT_FALSE(eglMakeCurrent(dpy_, mine, mine, their_context));
    EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
    expectCurrent({my_context, mine, mine, dpy_});
    EXPECT_TRUE(eglMakeCurrent(dpy_, mine, mine, my_context)) << "the binding it has is no change";
    EXPECT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    expectCurrent({EGL_NO_CONTEXT, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_DISPLAY});
    worker.run([&] { EXPECT_TRUE(eglMakeCurrent(EGL_NO_DISPLAY, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT)); });
    EXPECT_EQ(vrltest_mem_live_count(), 0u) << "the termination's objects went with their last binding";
}

// ---- the current objects ---------------------------------------------------------------------------

TEST_F(MakeCurrentApi, TheCurrentObjectsFollowEachCall) {
    EGLSurface window = windowSurface(32, 24);
    EGLSurface p = pbuffer();
    EGLContext first = context();
    EGLContext second = context();
    expectCurrent({EGL_NO_CONTEXT, EGL_NO_SURFACE, EGL_NO_SURFACE, dpy_});
    struct Step {
        const char *what;
        EGLDisplay dpy;
        EGLSurface draw, read;
        EGLContext ctx;
        Binding after;
    };
    const Step steps[] = {
        {"a window and a pbuffer", dpy_, window, p, first, {first, window, p, dpy_}},
        {"the same again", dpy_, window, p, first, {first, window, p, dpy_}},
        {"the surfaces exchanged", dpy_, p, window, first, {first, p, window, dpy_}},
        {"another context", dpy_, p, window, second, {second, p, window, dpy_}},
        {"one surface", dpy_, window, window, second, {second, window, window, dpy_}},
        {"the release", dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT,
         {EGL_NO_CONTEXT, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_DISPLAY}},
        {"the first context again", dpy_, p, p, first, {first, p, p, dpy_}},
        {"a release with EGL_NO_DISPLAY", EGL_NO_DISPLAY, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT,
         {EGL_NO_CONTEXT, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_DISPLAY}},
        {"a release of nothing", EGL_NO_DISPLAY, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT,
         {EGL_NO_CONTEXT, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_DISPLAY}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_TRUE(eglMakeCurrent(step.dpy, step.draw, step.read, step.ctx)) << logDump();
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
        expectCurrent(step.after);
        EGLint render_buffer = 0;
        if (step.after.context != EGL_NO_CONTEXT) {
            ASSERT_TRUE(eglQueryContext(dpy_, step.after.context, EGL_RENDER_BUFFER, &render_buffer));
            EXPECT_EQ(render_buffer, EGL_BACK_BUFFER);
        }
    }
}

// ---- other threads ------------------------------------------------------------------------------

// What is current to one thread is refused to another (EGL_BAD_ACCESS)
// until the first lets it go, and the refusal leaves the asking thread's
// binding alone.
TEST_F(MakeCurrentApi, ObjectsCurrentToAnotherThreadAreRefused) {
    EGLSurface theirs = pbuffer();
    EGLSurface their_read = pbuffer();
    EGLContext their_context = context();
    EGLSurface mine = pbuffer();
    EGLContext my_context = context();
    Worker worker;
    worker.run([&] { ASSERT_TRUE(eglMakeCurrent(dpy_, theirs, their_read, their_context)) << logDump(); });
    ASSERT_TRUE(eglMakeCurrent(dpy_, mine, mine, my_context));
    struct Case {
        const char *what;
        EGLSurface draw, read;
        EGLContext ctx;
    };
    const Case cases[] = {
        {"their context", mine, mine, their_context},
        {"their draw surface", theirs, theirs, my_context},
        {"their read surface", their_read, their_read, my_context},
        {"their read surface as read surface", mine, their_read, my_context},
        {"their draw surface as read surface", mine, theirs, my_context},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_FALSE(eglMakeCurrent(dpy_, k.draw, k.read, k.ctx));
        EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS);
        expectCurrent({my_context, mine, mine, dpy_});
    }
    worker.run([&] {
        expectCurrent({their_context, theirs, their_read, dpy_});
        EXPECT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    });
    EXPECT_TRUE(eglMakeCurrent(dpy_, theirs, their_read, their_context)) << logDump();
    expectCurrent({their_context, theirs, their_read, dpy_});
    // And back: the worker is refused what this thread has now.
    worker.run([&] {
        EXPECT_FALSE(eglMakeCurrent(dpy_, theirs, theirs, my_context));
        EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS);
        EXPECT_TRUE(eglMakeCurrent(dpy_, mine, mine, my_context)) << logDump();
    });
}

// ---- destroyed objects ---------------------------------------------------------------------------

// A context and surfaces destroyed while current stay current and usable;
// the next make-current that leaves them frees them, and their handles are
// gone after it. A destroyed context bound again with other surfaces stays.
TEST_F(MakeCurrentApi, DestroyedObjectsGoWithTheirLastBinding) {
    EGLSurface draw = pbuffer(32, 32);
    EGLSurface read = pbuffer(8, 8);
    EGLSurface next = pbuffer();
    EGLContext c = context();
    EGLContext other = context();
    const uint32_t memory = vrltest_mem_live_count();
    ASSERT_TRUE(eglMakeCurrent(dpy_, draw, read, c));
    EXPECT_TRUE(eglDestroySurface(dpy_, draw));
    EXPECT_TRUE(eglDestroySurface(dpy_, read));
    EXPECT_TRUE(eglDestroyContext(dpy_, c));
    expectCurrent({c, draw, read, dpy_});
    EGLint value = 0;
    EXPECT_TRUE(eglQueryContext(dpy_, c, EGL_CONFIG_ID, &value)) << "still found by its handle";

    // The destroyed context with new surfaces: it stays, the surfaces go.
    ASSERT_TRUE(eglMakeCurrent(dpy_, next, next, c)) << logDump();
    expectCurrent({c, next, next, dpy_});
    EXPECT_EQ(vrltest_mem_live_count(), memory - 2);
    EXPECT_FALSE(eglDestroySurface(dpy_, draw));
    EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
    EXPECT_TRUE(eglQueryContext(dpy_, c, EGL_CONFIG_ID, &value));

    // Another context: the destroyed one goes.
    ASSERT_TRUE(eglMakeCurrent(dpy_, next, next, other)) << logDump();
    EXPECT_FALSE(eglQueryContext(dpy_, c, EGL_CONFIG_ID, &value));
    EXPECT_EQ(eglGetError(), EGL_BAD_CONTEXT);
    EXPECT_FALSE(eglMakeCurrent(dpy_, next, next, c));
    EXPECT_EQ(eglGetError(), EGL_BAD_CONTEXT);
    expectCurrent({other, next, next, dpy_});
    EXPECT_EQ(vrltest_gpu_faults(), 0u);
}

// ---- eglReleaseThread ----------------------------------------------------------------------------

// eglReleaseThread releases the thread's binding through make-current: the
// objects it held are free for other threads, destroyed ones are freed.
TEST_F(MakeCurrentApi, ReleaseThreadReleasesTheBinding) {
    EGLSurface s = pbuffer();
    EGLSurface kept = pbuffer();
    EGLContext c = context();
    EGLContext kept_context = context();
    ASSERT_TRUE(eglMakeCurrent(dpy_, s, s, c));
    EXPECT_TRUE(eglDestroySurface(dpy_, s));
    EXPECT_TRUE(eglDestroyContext(dpy_, c));
    EXPECT_TRUE(eglReleaseThread());
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    expectCurrent({EGL_NO_CONTEXT, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_DISPLAY});
    EXPECT_FALSE(eglDestroyContext(dpy_, c));
    EXPECT_EQ(eglGetError(), EGL_BAD_CONTEXT);
    EXPECT_FALSE(eglDestroySurface(dpy_, s));
    EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);

    // On another thread: what it had current is free once it released.
    Worker worker;
    worker.run([&] {
        ASSERT_TRUE(eglMakeCurrent(dpy_, kept, kept, kept_context)) << logDump();
        EXPECT_TRUE(eglReleaseThread());
        expectCurrent({EGL_NO_CONTEXT, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_DISPLAY});
    });
    EXPECT_TRUE(eglMakeCurrent(dpy_, kept, kept, kept_context)) << logDump();
    expectCurrent({kept_context, kept, kept, dpy_});
    // Nothing current: it has nothing to release and says so.
    worker.run([&] { EXPECT_TRUE(eglReleaseThread()); });
}

// With the display terminated, the release of the last thread frees the
// objects it still had current, and then the global state.
TEST_F(MakeCurrentApi, ReleaseThreadAfterTerminateFreesTheObjectsAndTheState) {
    EGLSurface s = pbuffer();
    EGLContext c = context();
    ASSERT_TRUE(eglMakeCurrent(dpy_, s, s, c));
    ASSERT_TRUE(eglTerminate(dpy_));
    expectCurrent({c, s, s, dpy_});
    EXPECT_EQ(vrltest_mem_live_count(), 1u) << "the current pbuffer lives on";
    EXPECT_TRUE(eglReleaseThread());
    EXPECT_EQ(vrltest_mem_live_count(), 0u);
    EXPECT_EQ(vrltest_devices_open(), 0u) << "the last thread went with no display initialised";
    EXPECT_EQ(vrltest_gpu_faults(), 0u);
}

} // namespace
} // namespace eglmctest
