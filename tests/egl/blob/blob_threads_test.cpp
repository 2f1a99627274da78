// The default functions on several threads while another thread tears the
// global state down and starts it again, detaching this process from the
// table each time: every value found is whole, the calls that come after a
// detach attach again, and at the end nothing is left: no region, no
// handle, no reference of the named mutex (each call frees its own, also
// while another thread holds the mutex).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "blob_test_support.h"
#include "egl_blob.h"
#include "platform/vrl_test.h"

namespace {

using blobtest::set;

std::string valueOf(const std::string &key) { return "the value of " + key + std::string(64, '.'); }

// A read while other threads set the key and the table is detached and
// attached again: between the size query and the read the entry may be
// replaced or gone (a call between a teardown and the next start-up attaches
// to a new, empty table), and the read then asks again. Whatever it returns
// was read whole in one call.
std::optional<std::string> get(const std::string &key) {
    const EGLsizeiANDROID key_size = static_cast<EGLsizeiANDROID>(key.size());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const EGLsizeiANDROID size = defaultGetBlob(key.data(), key_size, nullptr, 0);
        if (size <= 0)
            return std::nullopt;
        std::string value(static_cast<size_t>(size), '\0');
        if (defaultGetBlob(key.data(), key_size, value.data(), size) == size)
            return value;
    }
    ADD_FAILURE() << "the size of " << key << " never held from the query to the read";
    return std::nullopt;
}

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
                const std::optional<std::string> found = get(own);
                EXPECT_TRUE(!found || *found == valueOf(own)) << *found;
                const std::optional<std::string> shared = get("SHRD");
                EXPECT_TRUE(!shared || shared->rfind("from worker ", 0) == 0) << *shared;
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
