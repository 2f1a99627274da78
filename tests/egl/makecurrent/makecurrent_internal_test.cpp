// Make-current on the library's own objects: what the GL library and the
// sub-driver are told and in which order, what the objects hold after a
// binding and after its release, the frame-complete timestamps of the
// previous pair, the undo of a refused hand-over, the failures after the
// flush, the freeing of destroyed objects under their own display's locks
// and after the GPU has finished with them, the preserve flag, the first
// viewport and the blob functions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "egl_swap.h"
#include "egl_test_log.h"
#include "mc_support.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace eglmctest {
namespace {

using egltest::logDump;

class MakeCurrent : public MakeCurrentTest {};

bool isSelf(const EGLThreadID &id) { return egliThreadsAreEqual(id, egliGetCurrentThreadID()); }

void expectBinding(EGLContext context, EGLSurface draw, EGLSurface read) {
    Binding now = currentBinding();
    EXPECT_EQ(now.context, context);
    EXPECT_EQ(now.draw, draw);
    EXPECT_EQ(now.read, read);
}

// The events of one kind, in order.
std::vector<Event> only(Recorder &rec, Ev kind) {
    std::vector<Event> out;
    for (const Event &e : rec.events())
        if (e.kind == kind)
            out.push_back(e);
    return out;
}

// ---- the order of the calls -------------------------------------------------------------------

// Switching the context while keeping the window: the previous context is
// flushed and its frame-complete timestamp taken, the sub-driver makes the
// pair current for the new context, the GL library gets the new context,
// the descriptors and the make-current, and only then does the sub-driver
// hear MakeUncurrent for the previous binding, of the same window.
TEST_F(MakeCurrent, ASwitchOfContextOnTheSameWindowCallsEachSideInOrder) {
    ANativeWindow *native = window(32, 24);
    EGLSurface w = windowSurface(native);
    EGLContext first = context();
    EGLContext second = context();
    ASSERT_TRUE(eglMakeCurrent(dpy_, w, w, first)) << logDump();
    EGLSurfaceRecord *surface = surfaceRecord(w);
    void *gl_first = contextRecord(first)->gl_context;
    void *gl_second = contextRecord(second)->gl_context;

    Recorder rec;
    rec.watch(display_);
    ASSERT_TRUE(eglMakeCurrent(dpy_, w, w, second)) << logDump();
    const std::vector<Ev> expected = {Ev::Flush,          Ev::FrameInterrupt, Ev::SubMakeCurrent, Ev::SetContext,
                                      Ev::SetBuffers,     Ev::GLMakeCurrent,  Ev::SubMakeUncurrent, Ev::Viewport,
                                      Ev::Scissor};
    EXPECT_EQ(rec.kinds(), expected);
    std::vector<Event> events = rec.events();
    ASSERT_EQ(events.size(), expected.size());
    EXPECT_EQ(events[0].gl, gl_first);
    EXPECT_EQ(events[1].gl, gl_first);
    EXPECT_EQ(events[2].block, &display_->block);
    EXPECT_EQ(events[2].a, surface->subdriver_surface);
    EXPECT_EQ(events[2].b, surface->subdriver_surface);
    EXPECT_EQ(events[2].gl, contextRecord(second)->subdriver_context);
    EXPECT_EQ(events[3].gl, gl_second);
    EXPECT_EQ(events[4].gl, gl_second);
    EXPECT_EQ(events[5].gl, gl_second);
    EXPECT_EQ(events[5].a, surface->client_surface);
    EXPECT_EQ(events[6].block, &display_->block);
    EXPECT_EQ(events[6].a, surface->subdriver_surface);
    EXPECT_EQ(events[6].b, surface->subdriver_surface);
    EXPECT_EQ(events[6].gl, contextRecord(first)->subdriver_context);

    // The previous context's frame is pending on the draw surface.
    ASSERT_EQ(events[1].v[0], 0);
    ASSERT_NE(surface->frame_timestamps, nullptr);
    EXPECT_EQ(surface->frame_timestamps->context_id, static_cast<uint32_t>(events[1].v[1]));
    EXPECT_EQ(surface->frame_timestamps->timestamp, static_cast<uint32_t>(events[1].v[2]));
    EXPECT_EQ(surface->timestamps_pending, 1);

    // The objects of the new binding and the previous one.
    EXPECT_TRUE(isSelf(contextRecord(second)->current_thread));
    EXPECT_EQ(contextRecord(first)->current_thread.serial, 0u);
    EXPECT_EQ(contextRecord(first)->ref.count.load(), 0);
    EXPECT_EQ(contextRecord(second)->ref.count.load(), 1);
    EXPECT_EQ(surface->ref.count.load(), 2) << "one reference as draw and one as read surface";
    EXPECT_TRUE(isSelf(surface->current_thread));
    EXPECT_EQ(surface->bound_context, contextRecord(second));
    EXPECT_EQ(surface->last_context, contextRecord(second));
    EXPECT_EQ(contextRecord(second)->window_bound, 1u);
    expectBinding(second, w, w);
}

// The GL library receives a descriptor of each surface, whatever the kinds
// of the two; the sub-driver is told only when both are native surfaces.
TEST_F(MakeCurrent, DrawAndReadOfEveryPairOfKindsAreHandedOver) {
    ANativeWindow *native_a = window(32, 24);
    ANativeWindow *native_b = window(20, 10);
    EGLSurface win_a = windowSurface(native_a);
    EGLSurface win_b = windowSurface(native_b);
    EGLSurface pb_a = pbuffer(16, 8);
    EGLSurface pb_b = pbuffer(4, 2);
    EGLContext c = context();
    struct Case {
        const char *what;
        EGLSurface draw, read;
        EGLint draw_width, draw_height, read_width, read_height;
        bool subdriver;
    };
    const Case cases[] = {
        {"pbuffer, pbuffer", pb_a, pb_b, 16, 8, 4, 2, false},
        {"window, pbuffer", win_a, pb_b, 32, 24, 4, 2, false},
        {"pbuffer, window", pb_a, win_b, 16, 8, 20, 10, false},
        {"window, window", win_a, win_b, 32, 24, 20, 10, true},
        {"one pbuffer", pb_b, pb_b, 4, 2, 4, 2, false},
    };
    Recorder rec;
    rec.watch(display_);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        rec.clear();
        ASSERT_TRUE(eglMakeCurrent(dpy_, k.draw, k.read, c)) << logDump();
        expectBinding(c, k.draw, k.read);
        std::vector<Event> handed = only(rec, Ev::SetBuffers);
        ASSERT_FALSE(handed.empty());
        const Event &last = handed.back();
        EGLSurfaceRecord *draw = surfaceRecord(k.draw);
        EGLSurfaceRecord *read = surfaceRecord(k.read);
        EXPECT_EQ(last.draw.width, k.draw_width);
        EXPECT_EQ(last.draw.height, k.draw_height);
        EXPECT_EQ(last.read.width, k.read_width);
        EXPECT_EQ(last.read.height, k.read_height);
        EXPECT_EQ(last.draw.client_surface, draw->client_surface);
        EXPECT_EQ(last.read.client_surface, read->client_surface);
        EXPECT_NE(draw->client_surface, nullptr);
        EXPECT_EQ(last.draw.surface_kind_code & 0xFF, draw->kind == EGLI_SURFACE_KIND_PBUFFER ? 11 : 0);
        EXPECT_EQ(last.read.surface_kind_code & 0xFF, read->kind == EGLI_SURFACE_KIND_PBUFFER ? 11 : 0);
        EXPECT_EQ(rec.count(Ev::SubMakeCurrent), k.subdriver ? 1u : 0u);
        EXPECT_EQ(draw->ref.count.load(), draw == read ? 2 : 1);
        EXPECT_TRUE(isSelf(draw->current_thread));
        EXPECT_TRUE(isSelf(read->current_thread));
        ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
        EXPECT_EQ(draw->ref.count.load(), 0);
        EXPECT_EQ(read->ref.count.load(), 0);
        EXPECT_EQ(draw->current_thread.serial, 0u);
        EXPECT_EQ(read->current_thread.serial, 0u);
    }
}

TEST_F(MakeCurrent, TheCurrentBindingAgainAndAReleaseOfNothingCallNobody) {
    EGLSurface s = pbuffer();
    EGLContext c = context();
    Recorder rec;
    rec.watch(display_);
    EXPECT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    EXPECT_TRUE(eglMakeCurrent(EGL_NO_DISPLAY, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    EXPECT_TRUE(rec.events().empty());
    ASSERT_TRUE(eglMakeCurrent(dpy_, s, s, c));
    rec.clear();
    EXPECT_TRUE(eglMakeCurrent(dpy_, s, s, c));
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EXPECT_TRUE(rec.events().empty()) << "no flush, no hand-over";
    EXPECT_EQ(contextRecord(c)->ref.count.load(), 1);
    EXPECT_EQ(surfaceRecord(s)->ref.count.load(), 2);
}

// ---- what each failure leaves ------------------------------------------------------------------

// The failures found after the previous context was flushed: the previous
// context keeps its flush and its frame-complete timestamp, the binding
// stays as it was, and nothing of the new pair is held.
TEST_F(MakeCurrent, FailuresAfterTheFlushLeaveTheBindingWithItsTimestamp) {
    ANativeWindow *native = window(32, 24);
    EGLSurface win = windowSurface(native);
    EGLSurface other_win = windowSurface(window(16, 16));
    EGLSurface current = pbuffer();
    EGLSurface rgb565 = pbuffer(16, 16, kRGB565);
    EGLContext c = context();
    EGLContext next = context();
    ASSERT_TRUE(eglMakeCurrent(dpy_, current, current, c));
    struct Case {
        const char *what;
        EGLSurface draw, read;
        EGLint error;
        std::function<void(Recorder &)> arrange;
    };
    const Case cases[] = {
        {"config of the draw surface", rgb565, current, EGL_BAD_MATCH, [](Recorder &) {}},
        {"config of the read surface", current, rgb565, EGL_BAD_MATCH, [](Recorder &) {}},
        {"native window gone", win, win, EGL_BAD_NATIVE_WINDOW, [](Recorder &r) { r.valid_surface_result = 0; }},
        {"sub-driver refuses", win, other_win, EGL_BAD_ACCESS, [](Recorder &r) { r.sub_make_current_result = 0; }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Recorder rec;
        rec.watch(display_);
        k.arrange(rec);
        EGLSurfaceRecord *prev = surfaceRecord(current);
        EXPECT_FALSE(eglMakeCurrent(dpy_, k.draw, k.read, next));
        EXPECT_EQ(eglGetError(), k.error) << logDump();
        EXPECT_EQ(rec.count(Ev::Flush), 1u);
        std::vector<Event> interrupts = only(rec, Ev::FrameInterrupt);
        ASSERT_EQ(interrupts.size(), 1u);
        ASSERT_NE(prev->frame_timestamps, nullptr);
        EXPECT_EQ(prev->frame_timestamps->timestamp, static_cast<uint32_t>(interrupts[0].v[2]));
        EXPECT_EQ(prev->timestamps_pending, 1);
        EXPECT_EQ(rec.count(Ev::SetContext), 0u);
        EXPECT_EQ(rec.count(Ev::SubMakeUncurrent), 0u);
        expectBinding(c, current, current);
        EXPECT_EQ(contextRecord(next)->ref.count.load(), 0);
        EXPECT_EQ(contextRecord(next)->current_thread.serial, 0u);
        for (EGLSurface s : {k.draw, k.read}) {
            if (s != current) {
                EXPECT_EQ(surfaceRecord(s)->ref.count.load(), 0);
                EXPECT_EQ(surfaceRecord(s)->current_thread.serial, 0u);
            }
        }
        EXPECT_EQ(prev->ref.count.load(), 2);
        EXPECT_EQ(contextRecord(c)->ref.count.load(), 1);
    }
    // Every failure let its locks go: another thread can take the objects.
    Worker worker;
    worker.run([&] {
        EXPECT_TRUE(eglMakeCurrent(dpy_, win, other_win, next)) << logDump();
        EXPECT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    });
}

// A locked surface is refused before anything is flushed.
TEST_F(MakeCurrent, ALockedSurfaceIsRefusedBeforeTheFlush) {
    EGLSurface current = pbuffer();
    EGLSurface locked = pbuffer();
    EGLContext c = context();
    ASSERT_TRUE(eglMakeCurrent(dpy_, current, current, c));
    surfaceRecord(locked)->locked = 1;
    Recorder rec;
    for (auto pair : {std::make_pair(locked, current), std::make_pair(current, locked)}) {
        EXPECT_FALSE(eglMakeCurrent(dpy_, pair.first, pair.second, c));
        EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS);
    }
    EXPECT_TRUE(rec.events().empty());
    surfaceRecord(locked)->locked = 0;
}

// The frame-complete interrupt fails: make-current fails with the error of
// the failure, after the flush, with nothing else done. A failure the GL
// library gives no reason for is EGL_BAD_ALLOC, never EGL_FALSE with
// EGL_SUCCESS.
TEST_F(MakeCurrent, AFailedFrameCompleteTimestampFailsTheCallWithAnError) {
    EGLSurface current = pbuffer();
    EGLSurface next = pbuffer();
    EGLContext c = context();
    ASSERT_TRUE(eglMakeCurrent(dpy_, current, current, c));
    struct Case {
        EGLint interrupt;
        EGLint error;
    };
    for (const Case &k : {Case{2, EGL_BAD_ALLOC}, Case{3, EGL_BAD_ALLOC}, Case{1, EGL_CONTEXT_LOST}}) {
        SCOPED_TRACE(k.interrupt);
        Recorder rec;
        rec.watch(display_);
        rec.frame_interrupt_result = k.interrupt;
        EXPECT_FALSE(eglMakeCurrent(dpy_, next, next, c));
        EXPECT_EQ(eglGetError(), k.error);
        EXPECT_EQ(rec.kinds(), (std::vector<Ev>{Ev::Flush, Ev::FrameInterrupt}));
        EXPECT_EQ(surfaceRecord(current)->timestamps_pending, 0);
        expectBinding(c, current, current);
        EXPECT_EQ(surfaceRecord(next)->ref.count.load(), 0);
    }
    // The same on a release.
    Recorder rec;
    rec.frame_interrupt_result = 2;
    EXPECT_FALSE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
    expectBinding(c, current, current);
}

// The hand-over is refused after the sub-driver and the GL library took the
// new pair: both are given the previous binding back, the call fails with
// EGL_BAD_ALLOC and EGL's binding stays as it was.
TEST_F(MakeCurrent, ARefusedHandOverIsTakenBackFromTheSubDriverAndTheGLLibrary) {
    EGLSurface w1 = windowSurface(window(32, 24));
    EGLSurface w2 = windowSurface(window(16, 16));
    EGLContext c1 = context();
    EGLContext c2 = context();
    EGLContext es1 = context(1);
    void *gl1 = contextRecord(c1)->gl_context;
    void *gl2 = contextRecord(c2)->gl_context;
    void *sds1 = surfaceRecord(w1)->subdriver_surface;
    void *sds2 = surfaceRecord(w2)->subdriver_surface;
    struct Case {
        const char *what;
        EGLContext current; // with w1, w1; none when EGL_NO_CONTEXT
        EGLSurface draw, read;
        void *uncurrent_draw, *uncurrent_read; // of the undo: the new pair the sub-driver accepted
        std::vector<std::pair<int, void *>> contexts; // (version, GL context) of every oglSetContext
    };
    const Case cases[] = {
        {"a new window", c1, w2, w2, sds2, sds2, {{2, gl2}, {2, gl1}}},
        {"the previous window kept as draw surface", c1, w1, w2, sds1, sds2, {{2, gl2}, {2, gl1}}},
        {"the previous windows swapped", c1, w1, w1, sds1, sds1, {{2, gl2}, {2, gl1}}},
        {"nothing current before", EGL_NO_CONTEXT, w2, w2, sds2, sds2, {{2, gl2}, {2, nullptr}}},
        {"another library's context current", es1, w2, w2, sds2, sds2,
         {{2, gl2}, {2, nullptr}, {1, contextRecord(es1)->gl_context}}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        if (k.current != EGL_NO_CONTEXT) {
            ASSERT_TRUE(eglMakeCurrent(dpy_, w1, w1, k.current)) << logDump();
        }
        Recorder rec;
        rec.watch(display_);
        rec.set_buffers_result = -1;
        EXPECT_FALSE(eglMakeCurrent(dpy_, k.draw, k.read, c2));
        EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
        std::vector<Event> uncurrent = only(rec, Ev::SubMakeUncurrent);
        ASSERT_EQ(uncurrent.size(), 1u);
        EXPECT_EQ(uncurrent[0].a, k.uncurrent_draw);
        EXPECT_EQ(uncurrent[0].b, k.uncurrent_read);
        EXPECT_EQ(uncurrent[0].gl, contextRecord(c2)->subdriver_context);
        std::vector<std::pair<int, void *>> contexts;
        for (const Event &e : only(rec, Ev::SetContext))
            contexts.emplace_back(e.version, e.gl);
        EXPECT_EQ(contexts, k.contexts);
        EXPECT_EQ(rec.count(Ev::GLMakeCurrent), 0u);
        if (k.current != EGL_NO_CONTEXT)
            expectBinding(k.current, w1, w1);
        else
            expectBinding(EGL_NO_CONTEXT, EGL_NO_SURFACE, EGL_NO_SURFACE);
        EXPECT_EQ(contextRecord(c2)->ref.count.load(), 0);
        EXPECT_EQ(contextRecord(c2)->current_thread.serial, 0u);
        EXPECT_EQ(surfaceRecord(w2)->ref.count.load(), 0);
        EXPECT_EQ(surfaceRecord(w2)->current_thread.serial, 0u);
        EXPECT_EQ(surfaceRecord(w1)->ref.count.load(), k.current != EGL_NO_CONTEXT ? 2 : 0);

        // Once the GL library takes the surfaces, the same call works.
        rec.set_buffers_result = -2;
        EXPECT_TRUE(eglMakeCurrent(dpy_, k.draw, k.read, c2)) << logDump();
        expectBinding(c2, k.draw, k.read);
        ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    }
}

// A context whose count cannot take another reference cannot be bound: the
// call fails with EGL_BAD_ALLOC and is taken back like a refused hand-over.
TEST_F(MakeCurrent, AContextWithAFullCountIsNotBound) {
    EGLSurface s = pbuffer();
    EGLSurface t = pbuffer();
    EGLContext c1 = context();
    EGLContext c2 = context();
    ASSERT_TRUE(eglMakeCurrent(dpy_, s, s, c1));
    EGLContextRecord *full = contextRecord(c2);
    full->ref.count.store(EGLI_REFCOUNT_LIMIT);
    Recorder rec;
    EXPECT_FALSE(eglMakeCurrent(dpy_, t, t, c2));
    EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
    std::vector<Event> contexts = only(rec, Ev::SetContext);
    ASSERT_EQ(contexts.size(), 2u);
    EXPECT_EQ(contexts.back().gl, contextRecord(c1)->gl_context) << "the previous GL context is current again";
    EXPECT_EQ(full->ref.count.load(), EGLI_REFCOUNT_LIMIT);
    EXPECT_EQ(surfaceRecord(t)->ref.count.load(), 0);
    expectBinding(c1, s, s);
    full->ref.count.store(0);
}

// ---- timestamps of the previous pair --------------------------------------------------------------

// The work of the previous context read its read surface: that surface is
// kept until the same frame-complete timestamp has retired.
TEST_F(MakeCurrent, ThePreviousReadSurfaceGetsTheTimestampOfTheDrawSurface) {
    EGLSurface draw = pbuffer();
    EGLSurface read = pbuffer();
    EGLContext c = context();
    ASSERT_TRUE(eglMakeCurrent(dpy_, draw, read, c));
    Recorder rec;
    ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    std::vector<Event> interrupts = only(rec, Ev::FrameInterrupt);
    ASSERT_EQ(interrupts.size(), 1u);
    EGLSurfaceRecord *r = surfaceRecord(read);
    ASSERT_NE(r->last_use_timestamps, nullptr);
    EXPECT_EQ(r->last_use_timestamps->context_id, static_cast<uint32_t>(interrupts[0].v[1]));
    EXPECT_EQ(r->last_use_timestamps->timestamp, static_cast<uint32_t>(interrupts[0].v[2]));
    EXPECT_EQ(r->timestamps_pending, 0) << "only the draw surface has a frame pending";
    EXPECT_EQ(surfaceRecord(draw)->timestamps_pending, 1);
}

// ---- destroyed objects ---------------------------------------------------------------------------

// Destroyed while current, a context and its surfaces stay usable; the
// release frees them, and their GPU memory only once the GPU has run the
// work that drew to them.
TEST_F(MakeCurrent, DestroyedObjectsLiveUntilTheReleaseAndTheirMemoryUntilTheGPUIsDone) {
    EGLSurface draw = pbuffer(32, 32);
    EGLSurface read = pbuffer(8, 8);
    EGLContext c = context();
    const uint64_t draw_memory = surfaceRecord(draw)->color_buffers[0].gpuaddr;
    const uint64_t read_memory = surfaceRecord(read)->color_buffers[0].gpuaddr;
    ASSERT_TRUE(eglMakeCurrent(dpy_, draw, read, c));
    vrltest_gpu_set_manual(1);
    clear();
    EXPECT_TRUE(eglDestroySurface(dpy_, draw));
    EXPECT_TRUE(eglDestroySurface(dpy_, read));
    EXPECT_TRUE(eglDestroyContext(dpy_, c));
    EXPECT_NE(contextRecord(c), nullptr) << "still found by its handle";
    EXPECT_NE(surfaceRecord(draw), nullptr);
    expectBinding(c, draw, read);
    EXPECT_TRUE(vrltest_mem_is_live(draw_memory));

    // The release waits for the frame-complete timestamp of that work before
    // it frees; the GPU runs it from another thread once the release waits.
    std::thread gpu([&] {
        EXPECT_TRUE(orvtest::eventually([] { return vrltest_gpu_waiting() == 1; }))
            << "the release never waited for the GPU";
        EXPECT_TRUE(vrltest_mem_is_live(draw_memory)) << "freed before the GPU ran";
        EXPECT_TRUE(vrltest_mem_is_live(read_memory)) << "freed before the GPU ran";
        vrltest_gpu_set_manual(0);
    });
    EXPECT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT)) << logDump();
    gpu.join();
    EXPECT_FALSE(vrltest_mem_is_live(draw_memory));
    EXPECT_FALSE(vrltest_mem_is_live(read_memory));
    EXPECT_EQ(contextRecord(c), nullptr);
    EXPECT_EQ(surfaceRecord(draw), nullptr);
    EXPECT_EQ(surfaceRecord(read), nullptr);
    EXPECT_FALSE(eglDestroyContext(dpy_, c));
    EXPECT_EQ(eglGetError(), EGL_BAD_CONTEXT);
    EXPECT_EQ(vrltest_gpu_faults(), 0u) << "no job touched freed memory";
    EXPECT_EQ(vrltest_mem_bad_frees(), 0u);
}

// The release of a destroyed current context: the GL library's current
// context is cleared before the context is destroyed (its clean-up of the
// context that was current must not run on a freed one), the sub-driver
// hears DestroyContext for it, and it goes under its display's list locks.
TEST_F(MakeCurrent, TheReleaseClearsTheGLContextBeforeADestroyedContextGoes) {
    EGLSurface s = pbuffer();
    EGLContext c = context();
    Recorder rec;
    rec.watch(display_);
    ASSERT_TRUE(eglMakeCurrent(dpy_, s, s, c));
    void *gl = contextRecord(c)->gl_context;
    void *subdriver_context = contextRecord(c)->subdriver_context;
    EXPECT_TRUE(eglDestroySurface(dpy_, s));
    EXPECT_TRUE(eglDestroyContext(dpy_, c));
    EXPECT_EQ(rec.count(Ev::GLDestroyContext), 0u) << "kept while current";
    rec.clear();
    rec.probe_display = display_;
    ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    EXPECT_EQ(rec.kinds({Ev::SetContext, Ev::SubDestroyContext, Ev::GLDestroyContext}),
              (std::vector<Ev>{Ev::SetContext, Ev::SubDestroyContext, Ev::GLDestroyContext}));
    std::vector<Event> set = only(rec, Ev::SetContext);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].gl, nullptr);
    std::vector<Event> destroyed = only(rec, Ev::GLDestroyContext);
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].gl, gl);
    EXPECT_FALSE(destroyed[0].was_current);
    EXPECT_TRUE(destroyed[0].lists_held[0] && destroyed[0].lists_held[1]);
    std::vector<Event> subdriver = only(rec, Ev::SubDestroyContext);
    ASSERT_EQ(subdriver.size(), 1u);
    EXPECT_EQ(subdriver[0].gl, subdriver_context);
    EXPECT_EQ(subdriver[0].block, &display_->block);
    EXPECT_EQ(contextRecord(c), nullptr);
    EXPECT_EQ(surfaceRecord(s), nullptr);
    EXPECT_EQ(eglGetCurrentDisplay(), EGL_NO_DISPLAY);
}

// A destroyed context replaced by another one goes in the switch, after the
// GL library has the new context, with the sub-driver's DestroyContext.
TEST_F(MakeCurrent, ASwitchFreesTheDestroyedPreviousContext) {
    EGLSurface s = pbuffer();
    EGLContext old_context = context();
    EGLContext next = context();
    Recorder rec;
    rec.watch(display_);
    ASSERT_TRUE(eglMakeCurrent(dpy_, s, s, old_context));
    void *gl = contextRecord(old_context)->gl_context;
    EXPECT_TRUE(eglDestroyContext(dpy_, old_context));
    rec.clear();
    ASSERT_TRUE(eglMakeCurrent(dpy_, s, s, next));
    std::vector<Event> destroyed = only(rec, Ev::GLDestroyContext);
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].gl, gl);
    EXPECT_FALSE(destroyed[0].was_current);
    EXPECT_EQ(rec.count(Ev::SubDestroyContext), 1u);
    EXPECT_EQ(contextRecord(old_context), nullptr);
    EXPECT_EQ(surfaceRecord(s)->ref.count.load(), 2);
    EXPECT_EQ(surfaceRecord(s)->bound_context, nullptr) << "a freed context clears every surface's bound context";
    EXPECT_EQ(surfaceRecord(s)->last_context, contextRecord(next));
}

// A destroyed context that shares its lock with the new one (a share group)
// and a destroyed surface that was both draw and read surface hold more than
// one reference of the binding's locks and counts: they go under the list
// locks all the same.
TEST_F(MakeCurrent, ObjectsThatDieInASwitchGoUnderTheirListLocks) {
    EGLContext first = context();
    EGLContext shared = context(2, kRGBA8888, first);
    ASSERT_EQ(contextRecord(first)->lock, contextRecord(shared)->lock);
    EGLSurface both = pbuffer();
    EGLSurface next = pbuffer();
    ASSERT_TRUE(eglMakeCurrent(dpy_, both, both, first));
    void *gl = contextRecord(first)->gl_context;
    void *client_surface = surfaceRecord(both)->client_surface;
    EXPECT_TRUE(eglDestroySurface(dpy_, both));
    EXPECT_TRUE(eglDestroyContext(dpy_, first));

    Recorder rec;
    rec.watch(display_);
    rec.probe_display = display_;
    ASSERT_TRUE(eglMakeCurrent(dpy_, next, next, shared)) << logDump();
    for (const Event &e : rec.events()) {
        if (e.kind == Ev::DestroyClientSurface) {
            EXPECT_EQ(e.a, client_surface);
            EXPECT_TRUE(e.lists_held[1]) << "the surface left its list without the surface-list lock";
        }
        if (e.kind == Ev::GLDestroyContext) {
            EXPECT_EQ(e.gl, gl);
            EXPECT_TRUE(e.lists_held[0] && e.lists_held[1]) << "the context left its list without the list locks";
        }
    }
    EXPECT_EQ(rec.count(Ev::DestroyClientSurface), 1u);
    EXPECT_EQ(rec.count(Ev::GLDestroyContext), 1u);
    EXPECT_EQ(surfaceRecord(both), nullptr);
    EXPECT_EQ(contextRecord(first), nullptr);
    expectBinding(shared, next, next);
    // The share group's lock record lives on with its other member.
    EXPECT_NE(contextRecord(shared)->lock, nullptr);
    EXPECT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    EXPECT_TRUE(eglDestroyContext(dpy_, shared));
}

// Draw and read exchanged: both surfaces stay current to this thread, so
// another thread cannot take either of them.
TEST_F(MakeCurrent, SurfacesThatExchangeRolesStayCurrent) {
    EGLSurface a = pbuffer();
    EGLSurface b = pbuffer();
    EGLContext c = context();
    EGLContext other = context();
    ASSERT_TRUE(eglMakeCurrent(dpy_, a, b, c));
    ASSERT_TRUE(eglMakeCurrent(dpy_, b, a, c));
    EXPECT_TRUE(isSelf(surfaceRecord(a)->current_thread));
    EXPECT_TRUE(isSelf(surfaceRecord(b)->current_thread));
    EXPECT_EQ(surfaceRecord(a)->ref.count.load(), 1);
    EXPECT_EQ(surfaceRecord(b)->ref.count.load(), 1);
    Worker worker;
    worker.run([&] {
        for (EGLSurface s : {a, b}) {
            EXPECT_FALSE(eglMakeCurrent(dpy_, s, s, other));
            EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS);
        }
    });
    // The same for a surface that goes from read to draw surface alone.
    EGLSurface d = pbuffer();
    ASSERT_TRUE(eglMakeCurrent(dpy_, a, d, c));
    EXPECT_EQ(surfaceRecord(b)->current_thread.serial, 0u);
    EXPECT_TRUE(isSelf(surfaceRecord(a)->current_thread));
    EXPECT_TRUE(isSelf(surfaceRecord(d)->current_thread));
}

// ---- several displays ------------------------------------------------------------------------

// The objects current on the first display are released through that
// display, whichever display the thread looked up last and whichever the
// call names: its sub-driver hears MakeUncurrent and DestroyContext, and
// they leave its lists under its list locks, not the other display's.
TEST_F(MakeCurrent, ThePreviousObjectsAreReleasedThroughTheirOwnDisplay) {
    EGLDisplay second = secondDisplay();
    EGLDisplayRecord *second_record = eglMapDisplay(second, &g_state);
    for (bool release : {true, false}) {
        SCOPED_TRACE(release ? "a release" : "a switch to the other display");
        EGLSurface w = windowSurface(window(32, 24));
        EGLContext c = context();
        EGLSurface w2 = windowSurface(window(16, 16), kRGBA8888, nullptr, second);
        EGLContext c2 = context(2, kRGBA8888, EGL_NO_CONTEXT, second);
        ASSERT_TRUE(eglMakeCurrent(dpy_, w, w, c)) << logDump();
        void *sds = surfaceRecord(w)->subdriver_surface;
        EXPECT_TRUE(eglDestroySurface(dpy_, w));
        EXPECT_TRUE(eglDestroyContext(dpy_, c));
        // The thread looks the second display up.
        EGLint count = 0;
        ASSERT_TRUE(eglGetConfigs(second, nullptr, 0, &count));
        ASSERT_EQ(eglGetActiveDisplay(), second_record);

        Recorder rec;
        rec.watch(display_);
        rec.watch(second_record);
        rec.probe_display = display_;
        rec.probe_other = second_record;
        if (release)
            ASSERT_TRUE(eglMakeCurrent(EGL_NO_DISPLAY, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
        else
            ASSERT_TRUE(eglMakeCurrent(second, w2, w2, c2)) << logDump();
        std::vector<Event> uncurrent = only(rec, Ev::SubMakeUncurrent);
        ASSERT_EQ(uncurrent.size(), 1u);
        EXPECT_EQ(uncurrent[0].block, &display_->block);
        EXPECT_EQ(uncurrent[0].a, sds);
        std::vector<Event> destroyed = only(rec, Ev::SubDestroyContext);
        ASSERT_EQ(destroyed.size(), 1u);
        EXPECT_EQ(destroyed[0].block, &display_->block);
        EXPECT_TRUE(destroyed[0].lists_held[0] && destroyed[0].lists_held[1]);
        EXPECT_FALSE(destroyed[0].other_held[0] || destroyed[0].other_held[1])
            << "the other display's list locks are not needed for the free";
        if (!release) {
            std::vector<Event> current = only(rec, Ev::SubMakeCurrent);
            ASSERT_EQ(current.size(), 1u);
            EXPECT_EQ(current[0].block, &second_record->block);
            expectBinding(c2, w2, w2);
            EXPECT_EQ(eglGetCurrentDisplay(), second);
        }
        EXPECT_EQ(surfaceRecord(w), nullptr);
        EXPECT_EQ(contextRecord(c), nullptr);
        EXPECT_NE(surfaceRecord(w2, second), nullptr) << "the other display's objects are untouched";
        ASSERT_TRUE(eglMakeCurrent(EGL_NO_DISPLAY, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
        EXPECT_TRUE(eglDestroySurface(second, w2));
        EXPECT_TRUE(eglDestroyContext(second, c2));
    }
}

// ---- the GPU wait of a freed surface ------------------------------------------------------------

// The release of a destroyed surface waits for the GPU with no EGL lock
// held: meanwhile another thread makes, binds and destroys objects of the
// same display.
TEST_F(MakeCurrent, TheWaitForAFreedSurfaceHoldsNoLock) {
    EGLSurface s = pbuffer(32, 32);
    EGLContext c = context();
    EGLContext other_context = context();
    EGLSurface other = pbuffer();
    const uint64_t memory = surfaceRecord(s)->color_buffers[0].gpuaddr;
    std::atomic<bool> released{false};
    std::thread releaser([&] {
        ASSERT_TRUE(eglMakeCurrent(dpy_, s, s, c)) << logDump();
        vrltest_gpu_set_manual(1);
        clear();
        EXPECT_TRUE(eglDestroySurface(dpy_, s));
        EXPECT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
        released = true;
        (void)eglReleaseThread();
    });
    // The release reaches its wait (or, had it not waited, ends).
    EXPECT_TRUE(orvtest::eventually([&] { return vrltest_gpu_waiting() == 1 || released.load(); }));
    EXPECT_FALSE(released.load()) << "the release did not wait for the GPU";
    EXPECT_TRUE(vrltest_mem_is_live(memory));
    // Both list locks and every object lock of another pair are free:
    // another thread makes a surface, binds and releases another pair and
    // destroys the surface while the release waits.
    std::atomic<bool> others_done{false};
    std::thread other_thread([&] {
        EGLSurface made = pbuffer(8, 8);
        EXPECT_TRUE(eglMakeCurrent(dpy_, other, other, other_context)) << logDump();
        EXPECT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
        EXPECT_TRUE(eglDestroySurface(dpy_, made));
        others_done = true;
        (void)eglReleaseThread();
    });
    for (int i = 0; i < 2000 && !others_done.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(others_done.load()) << "the other thread waited behind the release";
    EXPECT_FALSE(released.load());
    vrltest_gpu_set_manual(0);
    releaser.join();
    other_thread.join();
    EXPECT_FALSE(vrltest_mem_is_live(memory));
    EXPECT_EQ(vrltest_gpu_faults(), 0u);
}

// ---- the preserve flag, the first viewport, the blob functions ---------------------------------

// A window with EGL_BUFFER_PRESERVED becomes the draw surface: the GL
// library is told whether its contents survive, from the size of its last
// swap, its transform hints and panel-settings word 30.
TEST_F(MakeCurrent, APreservedWindowGetsItsPreserveFlag) {
    EGLSurface w = windowSurface(window(32, 24));
    EGLContext c = context();
    struct Case {
        const char *what;
        EGLenum behavior;
        EGLint last_width, last_height, prev_hint, hint;
        uint32_t word30;
        EGLint flag; // -1: not called
    };
    const Case cases[] = {
        {"the size of the last swap", EGL_BUFFER_PRESERVED, 32, 24, 0, 0, 1, 1},
        {"never swapped", EGL_BUFFER_PRESERVED, -1, -1, 0, 0, 0, 0},
        {"a quarter turn", EGL_BUFFER_PRESERVED, 24, 32, 0, 4, 1, 1},
        {"resized, word 30 clear", EGL_BUFFER_PRESERVED, 16, 16, 0, 0, 0, 1},
        {"resized, word 30 set", EGL_BUFFER_PRESERVED, 16, 16, 0, 0, 1, 0},
        {"a half turn is no quarter turn", EGL_BUFFER_PRESERVED, 24, 32, 0, 3, 1, 0},
        {"destroyed contents", EGL_BUFFER_DESTROYED, 32, 24, 0, 0, 0, -1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EGLSurfaceRecord *r = surfaceRecord(w);
        r->swap_behavior = k.behavior;
        r->last_swap_width = k.last_width;
        r->last_swap_height = k.last_height;
        vrltest_panel_set(30, k.word30);
        Recorder rec;
        rec.watch(display_);
        rec.script_hints = true;
        rec.hint = k.hint;
        rec.prev_hint = k.prev_hint;
        ASSERT_TRUE(eglMakeCurrent(dpy_, w, w, c)) << logDump();
        std::vector<Event> preserve = only(rec, Ev::SetPreserveSwaps);
        if (k.flag < 0) {
            EXPECT_TRUE(preserve.empty());
        } else {
            ASSERT_EQ(preserve.size(), 1u);
            EXPECT_EQ(preserve[0].v[0], k.flag);
            EXPECT_EQ(preserve[0].gl, contextRecord(c)->gl_context);
        }
        ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    }
    vrltest_panel_set(30, 0);
}

// The first binding of a context sets viewport and scissor to the draw
// surface, exchanged for a window turned a quarter round; later bindings,
// to any surface, leave them to the application.
TEST_F(MakeCurrent, TheFirstBindingSetsViewportAndScissor) {
    ANativeWindow *turned = window(40, 30);
    ASSERT_EQ(stubwin_set_transform_hint(turned, ANW_TRANSFORM_ROT_90), 0);
    ANativeWindow *upright = window(40, 30);
    ANativeWindow *half = window(40, 30);
    ASSERT_EQ(stubwin_set_transform_hint(half, ANW_TRANSFORM_ROT_180), 0);
    struct Case {
        const char *what;
        EGLSurface draw;
        EGLint width, height;
    };
    const Case cases[] = {
        {"pbuffer", pbuffer(16, 8), 16, 8},
        {"window", windowSurface(upright), 40, 30},
        {"window turned 90 degrees", windowSurface(turned), 30, 40},
        {"window turned 180 degrees", windowSurface(half), 40, 30},
    };
    EGLSurface later = pbuffer(4, 4);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EGLContext c = context();
        Recorder rec;
        ASSERT_TRUE(eglMakeCurrent(dpy_, k.draw, k.draw, c)) << logDump();
        std::vector<Event> viewport = only(rec, Ev::Viewport);
        std::vector<Event> scissor = only(rec, Ev::Scissor);
        ASSERT_EQ(viewport.size(), 1u);
        ASSERT_EQ(scissor.size(), 1u);
        for (const Event &e : {viewport[0], scissor[0]}) {
            EXPECT_EQ(e.v[0], 0);
            EXPECT_EQ(e.v[1], 0);
            EXPECT_EQ(e.v[2], k.width);
            EXPECT_EQ(e.v[3], k.height);
        }
        EXPECT_EQ(contextRecord(c)->viewport_initialised, 1u);
        rec.clear();
        ASSERT_TRUE(eglMakeCurrent(dpy_, later, later, c));
        ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
        ASSERT_TRUE(eglMakeCurrent(dpy_, k.draw, k.draw, c));
        EXPECT_EQ(rec.count(Ev::Viewport) + rec.count(Ev::Scissor), 0u);
        ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    }
}

void appSetBlob(const void *, EGLsizeiANDROID, const void *, EGLsizeiANDROID) {}
EGLsizeiANDROID appGetBlob(const void *, EGLsizeiANDROID, void *, EGLsizeiANDROID) { return 0; }

// The GL context gets the application's blob-cache functions, else, when
// panel-settings word 5 has bit 0x20, the sub-driver block's, else none.
TEST_F(MakeCurrent, TheBlobFunctionsComeFromTheApplicationOrTheSubDriver) {
    EGLSurface s = pbuffer();
    EGLContext c = context();
    struct Case {
        const char *what;
        bool application;
        uint32_t word5;
        void *set, *get; // null: no call
    };
    const Case cases[] = {
        {"the application's", true, 0, reinterpret_cast<void *>(appSetBlob), reinterpret_cast<void *>(appGetBlob)},
        {"the application's before the sub-driver's", true, 0x20,
         reinterpret_cast<void *>(appSetBlob), reinterpret_cast<void *>(appGetBlob)},
        {"the sub-driver's", false, 0x20, reinterpret_cast<void *>(display_->block.SetBlob),
         reinterpret_cast<void *>(display_->block.GetBlob)},
        {"none", false, 0, nullptr, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        display_->app_blob_set = k.application ? appSetBlob : nullptr;
        display_->app_blob_get = k.application ? appGetBlob : nullptr;
        vrltest_panel_set(5, k.word5);
        Recorder rec;
        ASSERT_TRUE(eglMakeCurrent(dpy_, s, s, c));
        std::vector<Event> blob = only(rec, Ev::SetBlobFunc);
        if (!k.set) {
            EXPECT_TRUE(blob.empty());
        } else {
            ASSERT_EQ(blob.size(), 1u);
            EXPECT_EQ(blob[0].gl, contextRecord(c)->gl_context);
            EXPECT_EQ(blob[0].a, k.set);
            EXPECT_EQ(blob[0].b, k.get);
        }
        ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    }
    display_->app_blob_set = nullptr;
    display_->app_blob_get = nullptr;
    vrltest_panel_set(5, 0);
}

// ---- the logs ------------------------------------------------------------------------------------

TEST_F(MakeCurrent, LogsItsArgumentsAndItsSuccessUnderTheDebugBit) {
    EGLSurface s = pbuffer();
    EGLContext c = context();
    g_alogDebugMask = 0;
    vrltest_log_clear();
    ASSERT_TRUE(eglMakeCurrent(dpy_, s, s, c));
    EXPECT_EQ(egltest::eglLogCount(5, "koeglDrvAPI_eglMakeCurrent", nullptr), 0u);
    ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    g_alogDebugMask = EGLI_DEBUG_ARGS;
    vrltest_log_clear();
    ASSERT_TRUE(eglMakeCurrent(dpy_, s, s, c));
    EXPECT_EQ(egltest::eglLogCount(5, "koeglDrvAPI_eglMakeCurrent", "(dpy: 1, draw: 1, read: 1, ctx: 1)"), 1u)
        << logDump();
    EXPECT_EQ(egltest::eglLogCount(5, "koeglDrvAPI_eglMakeCurrent", "MakeCurrent  ok!"), 1u) << logDump();
    // A call that fails logs its arguments, and no success.
    vrltest_log_clear();
    EXPECT_FALSE(eglMakeCurrent(dpy_, s, s, handle<EGLContext>(9)));
    EXPECT_EQ(egltest::eglLogCount(5, "koeglDrvAPI_eglMakeCurrent", "(dpy: 1, draw: 1, read: 1, ctx: 9)"), 1u);
    EXPECT_EQ(egltest::eglLogCount(5, nullptr, "MakeCurrent  ok!"), 0u);
    g_alogDebugMask = 0;
}

} // namespace
} // namespace eglmctest
