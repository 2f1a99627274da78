// Threads creating the first contexts at once: each table is fetched, and
// its library mapped, once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "clientapi_test_support.h"
#include "egl_test_log.h"
#include "platform/vrl_test.h"

namespace eglapitest {
namespace {

constexpr int kThreads = 8;

// All threads leave the gate together.
class Gate {
public:
    // The count must equal the number of threads that arrive; with fewer, those waiting would spin
    // forever.
    explicit Gate(int count) : waiting_(count) {}
    // Each arrival takes one off, and the last brings the count to 0 and releases the rest. The
    // count is not reset, so a gate serves one round.
    void arriveAndWait() {
        waiting_.fetch_sub(1);
        while (waiting_.load() > 0)
            std::this_thread::yield();
    }

private:
    std::atomic<int> waiting_;
};

class ClientApiThreadsTest : public ClientApiTest {
protected:
    // Every thread creates one context of versions[i % count] at once.
    std::vector<std::unique_ptr<TestContext>> createAtOnce(const std::vector<EGLint> &versions) {
        // Sized before any thread starts, so each thread writes its own slot without a lock and no
        // slot moves.
        std::vector<std::unique_ptr<TestContext>> contexts(kThreads);
        Gate gate(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            // The index is captured by value because the loop goes on changing it; the rest are
            // references to locals, which the joins below keep valid.
            threads.emplace_back([&, i] {
                gate.arriveAndWait();
                // With versions {1, 2, 3} and 8 threads, the order is 1, 2, 3, 1, 2, 3, 1, 2, so
                // each version has at least two threads competing for its table.
                contexts[i] = create(versions[i % versions.size()]);
            });
        }
        for (std::thread &t : threads)
            t.join();
        return contexts;
    }
};

TEST_F(ClientApiThreadsTest, ThreadsCreatingTheFirstContextFetchTheTableOnce) {
    auto contexts = createAtOnce({2});
    for (int i = 0; i < kThreads; ++i)
        EXPECT_NE(contexts[i], nullptr) << "thread " << i << "\n" << egltest::logDump();
    // A second line here would mean two threads had both found the table absent and fetched it.
    EXPECT_EQ(eglLines(5, "eglFetchClientAPIFunctions", "loading ogl functions"), 1u) << egltest::logDump();
    EXPECT_EQ(vrltest_call_count(VRLTEST_OP_OS_LIB_MAP), 1u);
    EXPECT_NE(g_state.es2_table, nullptr);
    for (auto &context : contexts)
        destroy(std::move(context));
}

TEST_F(ClientApiThreadsTest, ThreadsOfEachVersionFetchEachTableOnce) {
    auto contexts = createAtOnce({1, 2, 3});
    for (int i = 0; i < kThreads; ++i)
        EXPECT_NE(contexts[i], nullptr) << "thread " << i << "\n" << egltest::logDump();
    EXPECT_EQ(eglLines(5, "eglFetchClientAPIFunctions", "loading ogl functions"), 3u) << egltest::logDump();
    EXPECT_NE(g_state.es1_table, nullptr);
    EXPECT_NE(g_state.es2_table, nullptr);
    EXPECT_NE(g_state.es3_table, nullptr);
    for (auto &context : contexts)
        destroy(std::move(context));
}

// Lookups run without a lock beside a fetch: a reader sees no table or the
// whole table, never a table being filled.
TEST_F(ClientApiThreadsTest, LookupsBesideAFetchSeeNoTableOrAWholeOne) {
    std::atomic<bool> done{false};
    // Readers only count what they see; the check is made on the main thread after they have
    // joined.
    std::atomic<int> incomplete{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!done.load()) {
                if (OGLClientAPIFunctions *table = eglGetoglFunctionsByVersion(2))
                    if (!table->oglSetDamageRegion || !table->oglCreateContext)
                        incomplete.fetch_add(1);
            }
        });
    }
    // The readers are started before this call, so they can poll while the table is being fetched.
    auto context = create(2);
    done.store(true);
    for (std::thread &t : readers)
        t.join();
    // Checked after the joins, so a failed create still stops the readers first.
    EXPECT_NE(context, nullptr);
    EXPECT_EQ(incomplete.load(), 0);
    destroy(std::move(context));
}

} // namespace
} // namespace eglapitest
