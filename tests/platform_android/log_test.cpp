// The Android log lands in the OS layer's capture; the login name and its
// test control.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/android/android_test.h"
#include "platform/android/log.h"
#include "platform/android/login.h"
#include "platform/vrl_test.h"

// Debug and verbose share level 5, and a priority outside the known set falls back to info's level
// 4. Priority 99, for example, is captured as level 4 with the text "frame 99 of x".
TEST(AndroidLog, PrintGoesToTheCaptureWithTheLevelOfItsPriority) {
    struct Case {
        int priority;
        int level;
    } cases[] = {
        {ANW_LOG_FATAL, 1}, {ANW_LOG_ERROR, 2}, {ANW_LOG_WARN, 3}, {ANW_LOG_INFO, 4},
        {ANW_LOG_DEBUG, 5}, {ANW_LOG_VERBOSE, 5}, {0, 4},          {99, 4},
    };
    vrltest_log_clear();
    for (const Case &c : cases)
        EXPECT_EQ(__android_log_print(c.priority, "KoPlayback", "frame %d of %s", c.priority, "x"), 1);
    // This has to stop the test on a mismatch, because the loop below uses the capture index to
    // index cases as well. A surplus line would read past the array.
    ASSERT_EQ(vrltest_log_count(), sizeof(cases) / sizeof(cases[0]));
    for (size_t i = 0; i < vrltest_log_count(); i++) {
        vrltest_log_line line;
        ASSERT_EQ(vrltest_log_at(i, &line), 0);
        EXPECT_EQ(line.level, cases[i].level) << "priority " << cases[i].priority;
        EXPECT_STREQ(line.tag, "KoPlayback");
        EXPECT_EQ(std::string(line.text), "frame " + std::to_string(cases[i].priority) + " of x");
    }
}

TEST(AndroidLog, NullTagLogsEmptyAndNullFormatIsRefused) {
    vrltest_log_clear();
    EXPECT_EQ(__android_log_print(ANW_LOG_INFO, nullptr, "untagged"), 1);
    EXPECT_EQ(vrltest_log_match(4, "", nullptr, "untagged"), 1u);
    const char *noFormat = nullptr;
    EXPECT_EQ(__android_log_print(ANW_LOG_INFO, "t", noFormat), -EINVAL);
    // Only the "untagged" line is there, so the call refused for its null format added nothing to
    // the capture.
    EXPECT_EQ(vrltest_log_count(), 1u);
}

TEST(AndroidLog, TraceMarkersDoNothing) {
    vrltest_log_clear();
    atrace_begin(ANW_TRACE_TAG_GRAPHICS, "swap");
    atrace_int(ANW_TRACE_TAG_GRAPHICS, "depth", 3);
    atrace_async_begin(ANW_TRACE_TAG_GRAPHICS, "frame", 7);
    atrace_async_end(ANW_TRACE_TAG_GRAPHICS, "frame", 7);
    atrace_end(ANW_TRACE_TAG_GRAPHICS);
    EXPECT_EQ(atrace_is_tag_enabled(ANW_TRACE_TAG_GRAPHICS), 0);
    EXPECT_EQ(vrltest_log_count(), 0u);
}

TEST(AndroidLogin, TestControlSetsClearsAndRestoresTheName) {
    const char *real = andr_login_name();
    // The name is copied because later calls may rewrite the buffer behind the pointer. A
    // std::string can't be built from null, so null becomes empty here and hadReal keeps the two
    // cases apart.
    const std::string realName = real ? real : "";
    const bool hadReal = real != nullptr;

    ASSERT_EQ(stublogin_set("system"), 0);
    ASSERT_NE(andr_login_name(), nullptr);
    EXPECT_STREQ(andr_login_name(), "system");

    ASSERT_EQ(stublogin_set(nullptr), 0);
    EXPECT_EQ(andr_login_name(), nullptr) << "no login at all";

    // The temporary string lives until the end of the full expression, so its c_str() stays valid
    // for the whole call.
    EXPECT_EQ(stublogin_set(std::string(300, 'n').c_str()), -EINVAL);
    EXPECT_EQ(andr_login_name(), nullptr) << "a refused name changes nothing";

    stublogin_reset();
    const char *again = andr_login_name();
    EXPECT_EQ(again != nullptr, hadReal);
    if (again) {
        EXPECT_EQ(again, realName);
    }
}

TEST(AndroidLogin, EachThreadHasItsOwnAnswerBuffer) {
    ASSERT_EQ(stublogin_set("shell"), 0);
    const char *mine = andr_login_name();
    ASSERT_NE(mine, nullptr);
    const char *theirs = nullptr;
    std::thread other([&] {
        ASSERT_EQ(stublogin_set("system"), 0);
        theirs = andr_login_name();
        EXPECT_STREQ(theirs, "system");
    });
    // Joining first makes the write to theirs visible here and rules out a race on it.
    other.join();
    // Only the addresses are compared. The other thread has ended and its buffer may have gone
    // with it, so theirs must not be dereferenced here.
    EXPECT_NE(mine, theirs);
    EXPECT_STREQ(mine, "shell") << "another thread's call does not rewrite this thread's answer";
}
