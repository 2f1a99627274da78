// Processes that die inside the blob cache: one killed while it holds the
// named mutex, one killed in the middle of the last detach (while it saves
// the table, or while it frees the entries). The next process's call goes
// through and the file is loaded again. The OS layer's free of a region and
// the C library's rename are wrapped at link time, so that a child can be
// made to die at a chosen one.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdint.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "blob_test_support.h"
#include "egl_blob.h"
#include "platform/os.h"
#include "support/test_support.h"

namespace {

// The call (counted from 1) at which this process kills itself; 0: never.
std::atomic<int> g_die_at_free{0};
std::atomic<int> g_die_at_rename{0};

void countDown(std::atomic<int> &counter) {
    if (counter.load() > 0 && counter.fetch_sub(1) == 1)
        kill(getpid(), SIGKILL);
}

} // namespace

extern "C" int __real_os_nameshare_free(uint32_t handle);
extern "C" int __wrap_os_nameshare_free(uint32_t handle) {
    countDown(g_die_at_free);
    return __real_os_nameshare_free(handle);
}

extern "C" int __real_rename(const char *from, const char *to);
extern "C" int __wrap_rename(const char *from, const char *to) {
    countDown(g_die_at_rename);
    return __real_rename(from, to);
}

namespace {

using blobtest::BlobCache;
using blobtest::fileBytes;
using blobtest::get;
using blobtest::set;

void lockAndWait(blobtest::Channel *channel) {
    os_mutex_t *mutex = os_mutex_open("cached_object_table_lock");
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(os_mutex_lock(mutex), 0);
    blobtest::tell(channel->to_parent[1]);
    pause();
}

TEST_F(BlobCache, AChildKilledHoldingTheNamedMutexHoldsNobodyUp) {
    set("ABCD", "xy");
    blobtest::Channel channel;
    blobtest::openChannel(&channel);
    const pid_t child = blobtest::forkChild(lockAndWait, &channel);
    ASSERT_TRUE(blobtest::heard(channel.to_parent[0]));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    EXPECT_EQ(blobtest::waitChild(child), 128 + SIGKILL);
    alarm(20); // a mutex that stayed held would hang here
    EXPECT_EQ(get("ABCD"), "xy");
    set("QRST", "uv");
    alarm(0);
    blobtest::stopEgl();
    EXPECT_EQ(blobtest::readFile(), fileBytes({{{"ABCD", "xy"}}, {{"QRST", "uv"}}}));
    blobtest::startEgl();
    EXPECT_EQ(get("QRST"), "uv");
    blobtest::closeChannel(&channel);
}

struct Death {
    std::atomic<int> *counter;
    int at;
};

// The only process of the table: stores a chain of three and detaches, and
// dies on the way.
void dieInTheLastDetach(void *arg) {
    const Death *death = static_cast<const Death *>(arg);
    set("AAA1", "one");
    set("AAA2", "two");
    set("AAA3", "three");
    death->counter->store(death->at);
    blobtest::stopEgl();
    ADD_FAILURE() << "the detach got through";
}

// The next process finds the table its last process left half freed (its
// initialised word cleared first), resets it whole and loads the file: the
// old one when the death came before the new one replaced it, else the
// new one. Its own last detach then frees every region.
TEST_F(BlobCache, AChildKilledInTheLastDetachLeavesATableTheNextCallResets) {
    struct Case {
        const char *name;
        std::atomic<int> *counter;
        int at;
        bool saved;
    };
    const Case cases[] = {
        {"before the new file replaces the old", &g_die_at_rename, 1, false},
        {"after the first free", &g_die_at_free, 2, true},
        {"after five frees", &g_die_at_free, 6, true},
    };
    blobtest::stopEgl();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        blobtest::writeFile(fileBytes({{{"OLD1", "old"}}}));
        blobtest::startEgl();
        Death death = {c.counter, c.at};
        EXPECT_EQ(orvtest::runInChild(dieInTheLastDetach, &death), 128 + SIGKILL);
        EXPECT_FALSE(blobtest::sharedRegions().empty()) << "the child left its table";
        EXPECT_EQ(get("AAA1"), c.saved ? std::optional<std::string>("one") : std::nullopt);
        EXPECT_EQ(get("AAA3"), c.saved ? std::optional<std::string>("three") : std::nullopt);
        EXPECT_EQ(get("OLD1"), "old");
        EXPECT_EQ(blobtest::tableWord(EGLI_BLOB_WORD_ATTACHED), 1u);
        EXPECT_EQ(blobtest::tableWord(EGLI_BLOB_WORD_DIRTY), 0u);
        EXPECT_EQ(blobtest::tableWord(EGLI_BLOB_WORD_LAST_ID), c.saved ? 4u : 1u) << "ids start again";
        blobtest::stopEgl();
        EXPECT_EQ(blobtest::sharedRegions(), std::vector<std::string>{});
    }
    blobtest::startEgl();
}

} // namespace
