// Entry point of every test binary.
//
// Each test process gets its own shared-memory namespace and blob-cache
// directory, so tests that run at once never meet, and leaves nothing behind.
// The process-wide settings that tests change in their bodies (the debug
// mask, the panel-settings words) are put back after every test, so that a
// test that failed before its own restore leaks none of them into the next.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/os.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace {

class Cleanup : public ::testing::Environment {
public:
    void TearDown() override { vrltest_nameshare_unlink_all(); }
};

// Runs after each test's fixture has torn down.
class RestoreSettings : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo &) override { debug_mask_ = g_alogDebugMask; }
    void OnTestEnd(const ::testing::TestInfo &) override {
        g_alogDebugMask = debug_mask_;
        vrltest_panel_reset();
    }

private:
    uint32_t debug_mask_ = 0;
};

} // namespace

#if defined(__SANITIZE_THREAD__)
// The thread sanitizer's settings for every test binary. Its deadlock
// detector reports a lock-order inversion the first time both orders of two
// locks occur, in any threads, with the stacks of both acquisitions. Tests
// that fork start threads in the child (the simulated GPU's worker), which
// the sanitizer allows only when told to.
extern "C" __attribute__((visibility("default"))) const char *__tsan_default_options() {
    return "detect_deadlocks=1:second_deadlock_stack=1:die_after_fork=0";
}
#endif

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!getenv("ORVANE_SHM_NAMESPACE")) {
        std::string ns = "t" + std::to_string(getpid());
        setenv("ORVANE_SHM_NAMESPACE", ns.c_str(), 1);
    }
    if (!getenv("ORVANE_CACHE_DIR")) {
        std::string dir = orvtest::scratchDir() + "/cache/";
        setenv("ORVANE_CACHE_DIR", dir.c_str(), 1);
    }
    ::testing::AddGlobalTestEnvironment(new Cleanup);
    ::testing::UnitTest::GetInstance()->listeners().Append(new RestoreSettings);
    return RUN_ALL_TESTS();
}
