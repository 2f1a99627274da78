// The common opening of a driver function.
#include <gtest/gtest.h>

#include "egl_common.h"
#include "egl_test_log.h"
#include "platform/vrl_test.h"

namespace {

// The debug mask is global, so it is cleared even after a failed ASSERT has left a test early.
class OpeningTest : public ::testing::Test {
protected:
    void TearDown() override { g_alogDebugMask = 0; }
};

TEST_F(OpeningTest, WithoutStateNothingIsRecordedOrLogged) {
    g_alogDebugMask = EGLI_DEBUG_ARGS;
    // Only the first allocation fails, which is enough to leave the state opening without a state.
    // The permanent failure further down also denies the thread record, and it is switched off
    // before the last check.
    vrltest_fail_nth(VRLTEST_OP_OS_CALLOC, 1); // the first lock record
    EXPECT_EQ(EGLI_ENTER_STATE("(dpy: %ld)", 1L), nullptr);
    EXPECT_EQ(egltest::eglLogCount(5, nullptr, nullptr), 0u);
    EXPECT_EQ(egltest::eglLogCount(2, nullptr, nullptr), 0u) << "no error line: the opening records nothing";

    vrltest_fail_always(VRLTEST_OP_OS_CALLOC, 1); // no thread record either
    EXPECT_EQ(EGLI_ENTER_THREAD("(api: %d)", 1), nullptr);
    vrltest_fail_always(VRLTEST_OP_OS_CALLOC, 0);
    EXPECT_EQ(egltest::eglLogCount(5, nullptr, nullptr), 0u);
}

TEST_F(OpeningTest, RecordsSuccessAndLogsArgumentsOnlyWhenAsked) {
    struct Case {
        uint32_t mask;
        bool thread;
        const char *format;
        size_t lines;
    };
    const Case cases[] = {
        {0, false, "(dpy: %ld, draw: %ld)", 0},
        {EGLI_DEBUG_ARGS, false, "(dpy: %ld, draw: %ld)", 1},
        {~EGLI_DEBUG_ARGS, false, "(dpy: %ld, draw: %ld)", 0},
        {EGLI_DEBUG_ARGS, true, "(dpy: %ld, draw: %ld)", 1},
        {EGLI_DEBUG_ARGS, true, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.mask << (c.thread ? " thread" : " state"));
        // Leaves an error behind so that the opening's EGL_SUCCESS can be told from an untouched
        // record. The log is cleared next, before the mask is set, so the count covers the opening
        // alone.
        EGLI_SET_ERROR(EGL_BAD_MATCH);
        vrltest_log_clear();
        g_alogDebugMask = c.mask;
        if (c.thread) {
            EGLThreadState *thread = EGLI_ENTER_THREAD(c.format, 3L, 4L);
            ASSERT_NE(thread, nullptr);
            EXPECT_EQ(thread->owner, &g_state);
        } else {
            EXPECT_EQ(EGLI_ENTER_STATE(c.format, 3L, 4L), &g_state);
        }
        // The line carries the name of the calling function, which for a GoogleTest case is
        // TestBody. A null format writes no line even with the mask bit set.
        EXPECT_EQ(egltest::eglLogCount(5, "TestBody", "(dpy: 3, draw: 4)"), c.lines) << egltest::logDump();
        g_alogDebugMask = 0;
        EXPECT_EQ(eglGetError(), EGL_SUCCESS) << "the opening records EGL_SUCCESS";
    }
}

} // namespace
