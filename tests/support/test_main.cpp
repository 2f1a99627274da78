// Entry point of every test binary.
//
// Each test process gets its own shared-memory namespace and blob-cache
// directory, so tests that run at once never meet, and leaves nothing behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace {

class Cleanup : public ::testing::Environment {
public:
    void TearDown() override { vrltest_nameshare_unlink_all(); }
};

} // namespace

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
    return RUN_ALL_TESTS();
}
