// The frame-complete timestamp of a surface (eglTimestampCreate) with the
// errors of every failure and the drop of retired nodes, the wait for one
// timestamp, the quarter-turn test and the preserve flag of the next frame.
#include <gtest/gtest.h>

#include "egl_test_log.h"
#include "platform/vrl_test.h"
#include "swap_fixture.h"

namespace eglswaptest {
namespace {

using egltest::logDump;

// Each test pushes frame timestamps onto a pbuffer's list or asks for a preserve decision, then
// checks the list, the EGL error and the recorded flags. The fixture supplies one context and one
// 16 x 16 pbuffer, and eglTimestampCreate links its nodes into the surface's frame_timestamps,
// which nodesOf reads back as pairs of context id and timestamp. What the list holds depends on
// what the GPU has retired, so tests switch the GPU to manual where nodes must stay pending. The
// spy_ member replaces the GL library's answers and collects the preserve flags that
// update_preserve_swap_flag sends.
class Timestamps : public SwapTest {
protected:
    void SetUp() override {
        SwapTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the lines below would run on a half-built fixture.
        if (HasFatalFailure())
            return;
        context_ = context();
        surface_ = record(pbuffer(configOf(kRGBA8888), 16, 16));
        ASSERT_TRUE(context_ && surface_);
    }
    EGLContextRecord *context_ = nullptr;
    EGLSurfaceRecord *surface_ = nullptr;
};

TEST_F(Timestamps, ANewTimestampGoesFirstAndRetiredOnesGo) {
    // In manual mode nothing retires until the drain below, which is what keeps both nodes in the
    // list.
    vrltest_gpu_set_manual(1);
    ASSERT_EQ(eglTimestampCreate(context_, display_, surface_), 1) << logDump();
    ASSERT_EQ(eglTimestampCreate(context_, display_, surface_), 1);
    const auto pending = nodesOf(surface_->frame_timestamps);
    ASSERT_EQ(pending.size(), 2u) << "nothing has retired: both stay";
    EXPECT_EQ(pending[0].first, context_->kernel_context_id);
    uint32_t issued = 0;
    // Reading the queued timestamp issues none itself: the next create still gets issued + 1.
    ASSERT_EQ(vrl_command_readtimestamp(state_->device1, context_->kernel_context_id, VRL_TIMESTAMP_QUEUED, &issued),
              0);
    EXPECT_EQ(pending[0].second, issued) << "the newest is the context's last issued timestamp";
    EXPECT_EQ(pending[1].second, issued - 1);
    // The list is doubly linked and the surface points at its head, so the newest node has no
    // predecessor.
    EXPECT_EQ(surface_->frame_timestamps->prev, nullptr);

    // Once the GPU has finished them, the next push leaves only itself: a
    // list that is never handed over does not grow with every frame.
    vrltest_gpu_drain();
    // The GPU is still manual, so this third node is pending while the two drained ones can be
    // dropped by the push.
    ASSERT_EQ(eglTimestampCreate(context_, display_, surface_), 1);
    const auto after = nodesOf(surface_->frame_timestamps);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].second, issued + 1);
    EXPECT_EQ(surface_->frame_timestamps->next, nullptr);
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
}

TEST_F(Timestamps, AListOfAnEndlessRunStaysShort) {
    // A pbuffer left by make-current once per frame: one node a frame, none
    // ever handed over.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(eglTimestampCreate(context_, display_, surface_), 1);
        // The wait retires this round's node, so the create of the next round finds it finished
        // and drops it. After the last round one node remains, because no later push came to
        // remove it.
        ASSERT_EQ(vrl_command_waittimestamp(state_->device1, surface_->frame_timestamps->context_id,
                                            surface_->frame_timestamps->timestamp, VRL_TIMEOUT_NONE),
                  0);
    }
    EXPECT_EQ(nodesOf(surface_->frame_timestamps).size(), 1u);
}

TEST_F(Timestamps, EveryFailureRecordsItsErrorAndLeavesTheList) {
    ASSERT_EQ(eglTimestampCreate(context_, display_, surface_), 1);
    // Manual mode keeps the second node from retiring, so a failing create has a pending node that
    // it must not lose.
    vrltest_gpu_set_manual(1);
    ASSERT_EQ(eglTimestampCreate(context_, display_, surface_), 1);
    const auto before = nodesOf(surface_->frame_timestamps);
    // A nonzero gl_result is returned in place of the library's answer. The two context-lost
    // results map straight to EGL_CONTEXT_LOST. Any other failure, here 3, takes its error from
    // the display: EGL_BAD_SURFACE in the error word is passed on, while EGL_SUCCESS there, or no
    // display at all, gives EGL_BAD_ALLOC.
    struct Case {
        const char *name;
        EGLint gl_result;      // 0: the GL library is asked
        EGLint subdriver_error; // the display's error word
        bool with_display;
        EGLint error;
    } cases[] = {
        {"a hang, as the GL library reports it", OGL_FRAME_INTERRUPT_CONTEXT_LOST, EGL_SUCCESS, true, EGL_CONTEXT_LOST},
        {"a hang, as the swap reports it", OGL_SWAP_RESULT_CONTEXT_LOST, EGL_SUCCESS, true, EGL_CONTEXT_LOST},
        {"a failed submission", 3, EGL_SUCCESS, true, EGL_BAD_ALLOC},
        {"a failed submission with the surface lost", 3, EGL_BAD_SURFACE, true, EGL_BAD_SURFACE},
        {"a failed submission without a display", 3, EGL_BAD_SURFACE, false, EGL_BAD_ALLOC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        spy_.interrupt_result = c.gl_result;
        eglSubDriverSetError(&display_->block, c.subdriver_error);
        // The count is taken directly before the call, so a node allocated and not released on the
        // failing path shows up as a difference.
        const int64_t heap = vrltest_os_heap_live();
        EXPECT_EQ(eglTimestampCreate(context_, c.with_display ? display_ : nullptr, surface_), 0);
        EXPECT_EQ(eglGetError(), c.error);
        EXPECT_EQ(nodesOf(surface_->frame_timestamps), before);
        EXPECT_EQ(vrltest_os_heap_live(), heap) << "the node was freed";
    }
    // Both overrides are undone so that the failures below come from the allocation and the
    // missing table alone.
    spy_.interrupt_result.reset();
    eglSubDriverSetError(&display_->block, EGL_SUCCESS);

    // No memory for the node, and no table for the context's version.
    vrltest_fail_nth(VRLTEST_OP_OS_CALLOC, 1);
    EXPECT_EQ(eglTimestampCreate(context_, display_, surface_), 0);
    EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
    // Version 7 has no function table. The real version is put back because the context is still
    // used after this test body.
    const EGLint version = context_->client_version;
    context_->client_version = 7;
    EXPECT_EQ(eglTimestampCreate(context_, display_, surface_), 0);
    EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
    context_->client_version = version;
    EXPECT_EQ(nodesOf(surface_->frame_timestamps), before);
}

TEST_F(Timestamps, AHungContextThroughTheGLLibrary) {
    // The spy is left alone here, so the hang is noticed by the real query. No create succeeded
    // before it, hence the list is still null rather than unchanged.
    vrltest_gpu_inject_hang(context_->kernel_context_id);
    EXPECT_EQ(eglTimestampCreate(context_, display_, surface_), 0);
    EXPECT_EQ(eglGetError(), EGL_CONTEXT_LOST) << logDump();
    EXPECT_EQ(surface_->frame_timestamps, nullptr);
}

TEST_F(Timestamps, TheWaitForOneTimestamp) {
    ASSERT_EQ(eglTimestampCreate(context_, display_, surface_), 1);
    // The node is copied by value, so the rows below do not depend on how long the list keeps it.
    const EGLTimestampNode node = *surface_->frame_timestamps;
    ASSERT_EQ(vrl_command_waittimestamp(state_->device1, node.context_id, node.timestamp, VRL_TIMEOUT_NONE), 0);
    EGLThreadState es = {};
    es.bound_api = EGL_OPENGL_ES_API;
    es.owner = state_;
    // Each variant differs from es in one field, so a failing row points at that field.
    EGLThreadState other = es;
    other.bound_api = EGL_OPENVG_API;
    EGLThreadState stateless = es;
    stateless.owner = nullptr;
    uint32_t hung = 0;
    // The hang goes to a context of its own, which leaves the node's context healthy for the other
    // rows.
    ASSERT_EQ(vrl_context_create(state_->device1, 0, &hung), 0);
    uint32_t stuck = 0;
    // The order matters: with the GPU already manual, the issued timestamp cannot retire before
    // the hang is injected.
    vrltest_gpu_set_manual(1);
    ASSERT_EQ(vrl_command_issue(state_->device1, hung, nullptr, &stuck), 0);
    vrltest_gpu_inject_hang(hung);
    // The last three rows reuse the timestamp that the first row proves retired, so their 0 can
    // only come from the thread state. A context id of 0 counts as done whatever the timestamp is.
    struct Case {
        const char *name;
        EGLThreadState *thread;
        uint32_t context_id, timestamp;
        int result;
    } cases[] = {
        {"retired", &es, node.context_id, node.timestamp, 1},
        {"nothing to wait for", &es, 0, 0xFFFFFFFFu, 1},
        {"a hung context", &es, hung, stuck, 0},
        {"never issued", &es, node.context_id, node.timestamp + 100, 0},
        {"another API bound", &other, node.context_id, node.timestamp, 0},
        {"no global state", &stateless, node.context_id, node.timestamp, 0},
        {"no thread state", nullptr, node.context_id, node.timestamp, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(eglTimestampWait(c.thread, c.context_id, c.timestamp), c.result);
    }
}

// A result of 1 needs width and height exchanged and one hint from 0 or 3 with the other from 4 or
// 7. For example 1080x1920 with hint 0 to 1920x1080 with hint 4 passes, while 4 to 7 fails
// although the sizes are exchanged.
TEST(RotatedPreserve, OnlyAQuarterTurnOfTheSameBuffer) {
    struct Case {
        EGLint w0, h0, t0, w1, h1, t1;
        int result;
    } cases[] = {
        {1080, 1920, 0, 1920, 1080, 4, 1}, {1080, 1920, 0, 1920, 1080, 7, 1}, {1080, 1920, 3, 1920, 1080, 4, 1},
        {1080, 1920, 3, 1920, 1080, 7, 1}, {1080, 1920, 4, 1920, 1080, 0, 1}, {1080, 1920, 7, 1920, 1080, 3, 1},
        {1080, 1920, 4, 1920, 1080, 7, 0}, // a half turn between quarter turns
        {1080, 1920, 0, 1920, 1080, 3, 0}, // a half turn
        {1080, 1920, 0, 1920, 1080, 0, 0}, {1080, 1920, 0, 1080, 1920, 4, 0}, // the size kept
        {1080, 1920, 0, 1920, 1000, 4, 0}, {1080, 1920, 1, 1920, 1080, 4, 0}, // a flip is no rotation
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w0 << "x" << c.h0 << " hint " << c.t0 << " -> " << c.w1 << "x" << c.h1
                                        << " hint " << c.t1);
        EXPECT_EQ(isRotatedPreserve(c.w0, c.h0, c.t0, c.w1, c.h1, c.t1), c.result);
    }
}

// The flag of the next frame, from the forced panel bits, the swap behaviour,
// the hints and the size of the last swap.
TEST_F(Timestamps, ThePreserveFlagOfTheNextFrame) {
    EGLSurface window = makeWindow(64, 32);
    EGLSurfaceRecord *w = record(window);
    ASSERT_NE(w, nullptr);
    // The panel bits are decided first: 0x200 gives 1, otherwise 0x400 gives 0. With neither set,
    // a preserved surface keeps its flag if the last size equals the window's 64 x 32, is -1 x -1,
    // or is a quarter turn of it. So 32 x 64 with hints 0 to 4 gives 1, but with hints 0 to 3
    // gives 0.
    struct Case {
        const char *name;
        uint32_t word4;
        EGLenum behaviour;
        EGLint last_width, last_height, previous_hint, hint;
        EGLint flag;
    } cases[] = {
        {"forced on", 0x200, EGL_BUFFER_DESTROYED, 64, 32, 0, 0, 1},
        {"forced on wins over forced off", 0x600, EGL_BUFFER_DESTROYED, 64, 32, 0, 0, 1},
        {"forced off", 0x400, EGL_BUFFER_PRESERVED, 64, 32, 0, 0, 0},
        {"destroyed", 0, EGL_BUFFER_DESTROYED, 64, 32, 0, 0, 0},
        {"preserved, same size", 0, EGL_BUFFER_PRESERVED, 64, 32, 0, 0, 1},
        {"preserved, never swapped", 0, EGL_BUFFER_PRESERVED, -1, -1, 0, 0, 1},
        {"preserved, resized", 0, EGL_BUFFER_PRESERVED, 64, 64, 0, 0, 0},
        {"preserved, a quarter turn", 0, EGL_BUFFER_PRESERVED, 32, 64, 0, 4, 1},
        {"preserved, a quarter turn back", 0, EGL_BUFFER_PRESERVED, 32, 64, 7, 3, 1},
        {"preserved, a half turn and a resize", 0, EGL_BUFFER_PRESERVED, 32, 64, 0, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vrltest_panel_set(4, c.word4);
        w->swap_behavior = c.behaviour;
        w->last_swap_width = c.last_width;
        w->last_swap_height = c.last_height;
        spy_.previous_hint = c.previous_hint;
        spy_.hint = c.hint;
        // Clearing first makes the count below prove that this one call sent exactly one flag.
        spy_.preserve_flags.clear();
        update_preserve_swap_flag(context_, w, display_, state_);
        ASSERT_EQ(spy_.preserve_flags.size(), 1u);
        EXPECT_EQ(spy_.preserve_flags[0], c.flag);
    }
}

TEST_F(Timestamps, APreservedPbufferIsNotPreservedAndNoTableSetsNothing) {
    // Its last swap size stays 0 x 0 from its creation.
    surface_->swap_behavior = EGL_BUFFER_PRESERVED;
    // Unlike the -1 x -1 of a window never swapped, 0 x 0 is compared as a real size. It differs
    // from 16 x 16, so the flag is 0.
    update_preserve_swap_flag(context_, surface_, display_, state_);
    EXPECT_EQ(spy_.preserve_flags, std::vector<EGLint>{0});

    const EGLint version = context_->client_version;
    context_->client_version = 7;
    update_preserve_swap_flag(context_, surface_, display_, state_);
    context_->client_version = version;
    // The spy was not cleared in between, so a size of 1 means that the second call added nothing.
    EXPECT_EQ(spy_.preserve_flags.size(), 1u);
}

} // namespace
} // namespace eglswaptest
