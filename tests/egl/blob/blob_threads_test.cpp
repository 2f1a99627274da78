// The default functions on several threads while another thread tears the
// global state down and starts it again, detaching this process from the
// table each time: the calls that come after a detach attach again, also
// between a teardown and the next start-up, and find the file loaded, so a
// value stored is found again, whole, whatever detaches came between (and
// its size holds from the size query to the read); at the end nothing is
// left: no region, no handle, no reference of the named mutex (each call
// frees its own, also while another thread holds the mutex).
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "blob_test_support.h"
#include "egl_blob.h"
#include "platform/vrl_test.h"

namespace {

using blobtest::get;
using blobtest::set;

std::string valueOf(const std::string &key) { return "the value of " + key + std::string(64, '.'); }

TEST(BlobCacheThreads, CallsGoOnWhileTheStateIsTornDownAndStartedAgain) {
    constexpr int kWorkers = 4;
    constexpr int kRounds = 300;
    constexpr int kRestarts = 15;
    blobtest::startEgl();
    std::atomic<int> running{kWorkers};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([w, &running] {
            for (int round = 0; round < kRounds; ++round) {
                const std::string own = "W" + std::to_string(w) + "K" + std::to_string(round % 16);
                set(own, valueOf(own));
                set("SHRD", "from worker " + std::to_string(w));
                EXPECT_EQ(get(own), valueOf(own));
                const std::optional<std::string> shared = get("SHRD");
                EXPECT_TRUE(shared && shared->rfind("from worker ", 0) == 0) << shared.value_or("(none)");
            }
            running.fetch_sub(1);
        });
    }
    for (int restart = 0; restart < kRestarts && running.load() > 0; ++restart) {
        blobtest::stopEgl(false);
        blobtest::startEgl();
    }
    for (std::thread &t : workers)
        t.join();
    // Calls made between a teardown and the next start-up attached again;
    // the last teardown detaches them.
    blobtest::stopEgl();
    EXPECT_EQ(g_cached_object_table.load(), nullptr);
    EXPECT_EQ(vrltest_nameshare_live(), 0u);
    EXPECT_EQ(vrltest_named_mutex_live(), 0u);
    EXPECT_EQ(blobtest::sharedRegions(), std::vector<std::string>{});
}

} // namespace
