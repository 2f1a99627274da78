// The GPU timestamp lists: push, copy, free and the wait that consumes a
// list whatever happens.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "egl_swap.h"
#include "platform/vrl_test.h"
#include "surface_fixture.h"

namespace eglsurftest {
namespace {

class TimestampLists : public SurfaceTest {
protected:
    void SetUp() override {
        SurfaceTest::SetUp();
        ASSERT_EQ(vrl_context_create(state_->device1, 0, &context_), 0);
        // The baseline is taken after the display and context are set up, so their own allocations
        // do not count as leaked nodes.
        heap_ = vrltest_os_heap_live();
    }
    void TearDown() override {
        // Must run before the base TearDown, which frees memory that the baseline includes and
        // would upset the comparison.
        EXPECT_EQ(vrltest_os_heap_live(), heap_) << "every node was freed";
        SurfaceTest::TearDown();
    }
    // Submits a command on context_ and returns the timestamp that retires when it completes.
    uint32_t issue() {
        uint32_t timestamp = 0;
        EXPECT_EQ(vrl_command_issue(state_->device1, context_, nullptr, &timestamp), 0);
        return timestamp;
    }
    // A list pushed in this order: the last pair is the head.
    static EGLTimestampNode *push(const std::vector<std::pair<uint32_t, uint32_t>> &pairs) {
        EGLTimestampNode *head = nullptr;
        for (const auto &p : pairs) {
            auto *node = static_cast<EGLTimestampNode *>(os_calloc(1, sizeof(EGLTimestampNode)));
            node->context_id = p.first;
            node->timestamp = p.second;
            // Each node goes in front of the old head: pushing {1, 10} and then {1, 11} leaves {1,
            // 11} first.
            head = eglTimestampListAdd(head, node);
        }
        return head;
    }
    // Collects the pairs from the head on and checks that every prev link names the node just
    // visited, so a broken back link fails even when the order is right.
    static std::vector<std::pair<uint32_t, uint32_t>> walk(const EGLTimestampNode *head) {
        std::vector<std::pair<uint32_t, uint32_t>> seen;
        const EGLTimestampNode *previous = nullptr;
        for (const EGLTimestampNode *n = head; n; previous = n, n = n->next) {
            EXPECT_EQ(n->prev, previous);
            seen.emplace_back(n->context_id, n->timestamp);
        }
        return seen;
    }
    uint32_t context_ = 0;
    int64_t heap_ = 0;
};

TEST_F(TimestampLists, NewestFirstAndCopiedInOrder) {
    EGLTimestampNode *list = push({{1, 10}, {1, 11}, {2, 5}});
    using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(walk(list), (Pairs{{2, 5}, {1, 11}, {1, 10}}));
    EGLTimestampNode *copy = eglTimestampListCopy(list);
    EXPECT_EQ(walk(copy), walk(list));
    // The original goes first, so a copy that shared nodes with it would show up in the next walk.
    eglTimestampListFree(list);
    EXPECT_EQ(walk(copy), (Pairs{{2, 5}, {1, 11}, {1, 10}})) << "the copy stands on its own";
    eglTimestampListFree(copy);
    EXPECT_EQ(eglTimestampListCopy(nullptr), nullptr);
    eglTimestampListFree(nullptr);
}

TEST_F(TimestampLists, ACopyThatRunsOutOfMemoryLeavesNothing) {
    EGLTimestampNode *list = push({{1, 1}, {1, 2}, {1, 3}});
    // Armed after the push, so the count starts inside the copy. With one allocation per node, two
    // copied nodes exist when the third fails, and the heap check in TearDown shows whether they
    // were freed.
    vrltest_fail_nth(VRLTEST_OP_OS_MALLOC, 3);
    EXPECT_EQ(eglTimestampListCopy(list), nullptr);
    eglTimestampListFree(list);
}

TEST_F(TimestampLists, TheWaitConsumesTheListWhateverHappens) {
    EGLThreadState es = {};
    es.bound_api = EGL_OPENGL_ES_API;
    es.owner = state_;
    // The variants start as copies of es and change one field, so each refusal has a single cause.
    EGLThreadState vg = es;
    vg.bound_api = EGL_OPENVG_API;
    EGLThreadState stateless = es;
    stateless.owner = nullptr;
    const uint32_t a = issue(), b = issue();
    // Timestamps of one context retire in order, so waiting for b, issued after a, covers both.
    EXPECT_EQ(vrl_command_waittimestamp(state_->device1, context_, b, VRL_TIMEOUT_NONE), 0);
    struct Case {
        const char *name;
        EGLThreadState *thread;
        int result;
    } cases[] = {
        {"every timestamp retired", &es, 1},
        {"another API bound", &vg, 0},
        {"no global state", &stateless, 0},
        {"no thread state", nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The wait frees its list on refusal as well as on success, so every case needs a fresh
        // one. The results show the refusals, and the heap check in TearDown shows the frees.
        EXPECT_EQ(eglTimestampListWait(c.thread, push({{context_, a}, {context_, b}}), 0), c.result);
    }
    EXPECT_EQ(eglTimestampListWait(&es, nullptr, 0), 0) << "an empty list";

    // A wait that fails (a hung context) frees that node and the rest.
    uint32_t hung = 0;
    // A context of its own takes the hang, so the timestamps of context_ stay retired.
    ASSERT_EQ(vrl_context_create(state_->device1, 0, &hung), 0);
    // Manual mode keeps the command from completing before the hang is injected.
    vrltest_gpu_set_manual(1);
    uint32_t stuck = 0;
    ASSERT_EQ(vrl_command_issue(state_->device1, hung, nullptr, &stuck), 0);
    vrltest_gpu_inject_hang(hung);
    // The last pair is the head, so the wait passes the retired b, fails on stuck and still has to
    // free the node of a behind it.
    EXPECT_EQ(eglTimestampListWait(&es, push({{context_, a}, {hung, stuck}, {context_, b}}), 0), 0);
    vrltest_gpu_set_manual(0);
}

} // namespace
} // namespace eglsurftest
