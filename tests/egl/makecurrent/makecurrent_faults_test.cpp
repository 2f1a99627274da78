// The fault sweep of a switch of contexts and surfaces: every platform
// allocation on its way fails in turn. Apart from the threaded tests: the
// sweep forks, once per failure point.
#include <gtest/gtest.h>

#include "egl_test_log.h"
#include "fault_sweep.h"
#include "mc_support.h"
#include "platform/vrl_test.h"

namespace eglmctest {
namespace {

using egltest::logDump;

class MakeCurrentFaults : public MakeCurrentTest {};

void expectBinding(EGLContext context, EGLSurface draw, EGLSurface read) {
    Binding now = currentBinding();
    EXPECT_EQ(now.context, context);
    EXPECT_EQ(now.draw, draw);
    EXPECT_EQ(now.read, read);
}

// Every platform allocation of a switch fails in turn: the call fails with
// EGL_BAD_ALLOC and the binding as it was (its previous context flushed),
// or succeeds; the next call works, and once everything is destroyed no
// memory is left.
TEST_F(MakeCurrentFaults, EveryAllocationOfASwitchCanFail) {
    // The tables are loaded and kept before the heap is counted.
    EXPECT_TRUE(eglDestroyContext(dpy_, context()));
    const int64_t heap = vrltest_os_heap_live();
    EGLSurface draw = pbuffer();
    EGLSurface read = pbuffer();
    EGLSurface next = pbuffer(8, 8);
    EGLContext c1 = context();
    EGLContext c2 = context();
    ASSERT_TRUE(eglMakeCurrent(dpy_, draw, read, c1));
    const uint64_t ops = VRLTEST_OP_BIT(VRLTEST_OP_OS_CALLOC) | VRLTEST_OP_BIT(VRLTEST_OP_OS_MALLOC) |
                         VRLTEST_OP_BIT(VRLTEST_OP_MEMORY_ALLOC);
    egltest::SweepResult sweep = egltest::sweepFaults(ops, [&](uint32_t n) {
        SCOPED_TRACE(::testing::Message() << "failing call " << n);
        const EGLBoolean made = eglMakeCurrent(dpy_, next, next, c2);
        if (!vrltest_fault_fired()) {
            EXPECT_TRUE(made) << logDump();
            return; // every allocation of the switch got through: the sweep ends here
        }
        if (!made) {
            EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC) << logDump();
            expectBinding(c1, draw, read);
            EXPECT_EQ(contextRecord(c2)->ref.count.load(), 0);
            EXPECT_EQ(contextRecord(c2)->current_thread.serial, 0u);
            EXPECT_EQ(surfaceRecord(next)->ref.count.load(), 0);
            EXPECT_EQ(surfaceRecord(next)->current_thread.serial, 0u);
            EXPECT_EQ(surfaceRecord(draw)->ref.count.load(), 1);
            EXPECT_EQ(contextRecord(c1)->ref.count.load(), 1);
            ASSERT_TRUE(eglMakeCurrent(dpy_, next, next, c2)) << logDump();
        }
        expectBinding(c2, next, next);
        ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT)) << logDump();
        for (EGLSurface s : {draw, read, next})
            EXPECT_TRUE(eglDestroySurface(dpy_, s));
        for (EGLContext c : {c1, c2})
            EXPECT_TRUE(eglDestroyContext(dpy_, c));
        EXPECT_EQ(vrltest_mem_live_count(), 0u);
        EXPECT_EQ(vrltest_os_heap_live(), heap) << "nothing of the objects is left";
        EXPECT_EQ(vrltest_gpu_faults(), 0u);
    });
    EXPECT_FALSE(sweep.child_failed);
    EXPECT_FALSE(sweep.incomplete);
    EXPECT_GE(sweep.failure_points, 2u) << "the timestamps of the draw and of the read surface";
}

} // namespace
} // namespace eglmctest
