// Recursive and named mutexes of the OS layer: the holder re-enters, other
// threads and other processes are excluded, a holder that dies releases a
// named mutex, and the lock files are owner-only and opened without
// following links.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "platform/vrl.h"
#include "platform/vrl_test.h"

namespace {

std::string lockFile(const std::string &name) {
    const char *ns = getenv("ORVANE_SHM_NAMESPACE");
    return "/dev/shm/orvane." + std::to_string(geteuid()) + "." + (ns ? ns : "") + ".mtx." + name;
}

// Whether a byte arrives on fd within ms.
bool arrives(int fd, int ms) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
        return false;
    char c;
    return read(fd, &c, 1) == 1;
}

void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// The body of a forked child: opens the named mutex, takes it and says so
// with a byte on `out`; then lets it go and exits 0, or, with
// `holdUntilKilled`, waits to be killed holding it. Exits 2 when it cannot
// take the mutex.
[[noreturn]] void lockInChild(const char *name, int out, bool holdUntilKilled) {
    alarm(20);
    os_mutex_t *m = os_mutex_open(name);
    if (!m || os_mutex_lock(m) != 0)
        _exit(2);
    (void)!write(out, "L", 1);
    if (holdUntilKilled) {
        pause();
        _exit(3);
    }
    os_mutex_unlock(m);
    _exit(0);
}

// A thread that takes the mutex, notes it and lets it go.
void expectExcludedUntilReleased(os_mutex_t *m, int unlocksNeeded) {
    std::atomic<bool> got{false};
    std::thread other([&] {
        EXPECT_EQ(os_mutex_lock(m), 0);
        got = true;
        EXPECT_EQ(os_mutex_unlock(m), 0);
    });
    for (int i = 0; i < unlocksNeeded; ++i) {
        settle();
        EXPECT_FALSE(got.load()) << "another thread got in with " << unlocksNeeded - i << " locks held";
        EXPECT_EQ(os_mutex_unlock(m), 0);
    }
    other.join();
    EXPECT_TRUE(got.load());
}

void countUnderLock(os_mutex_t *m) {
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                ASSERT_EQ(os_mutex_lock(m), 0);
                ASSERT_EQ(os_mutex_lock(m), 0); // the holder re-enters
                ++counter;
                ASSERT_EQ(os_mutex_unlock(m), 0);
                ASSERT_EQ(os_mutex_unlock(m), 0);
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(counter, 8000);
}

TEST(OsMutex, HolderReentersAndOtherThreadsWait) {
    os_mutex_t *m = os_mutex_create(0);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(os_mutex_lock(m), 0);
    ASSERT_EQ(os_mutex_lock(m), 0);
    expectExcludedUntilReleased(m, 2);
    countUnderLock(m);
    EXPECT_EQ(os_mutex_free(m), 0);
}

TEST(OsMutex, OnlyTheHolderUnlocksOrFrees) {
    os_mutex_t *m = os_mutex_create(0);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(os_mutex_unlock(m), 0); // not held
    ASSERT_EQ(os_mutex_lock(m), 0);
    int otherUnlock = 0, otherFree = 0;
    std::thread other([&] {
        otherUnlock = os_mutex_unlock(m);
        otherFree = os_mutex_free(m);
    });
    other.join();
    EXPECT_NE(otherUnlock, 0);
    EXPECT_NE(otherFree, 0);
    EXPECT_EQ(os_mutex_unlock(m), 0);
    EXPECT_EQ(os_mutex_free(m), 0);

    EXPECT_EQ(os_mutex_create(1), nullptr);
    EXPECT_EQ(os_mutex_lock(nullptr), VRL_ERR_INVAL);
    EXPECT_EQ(os_mutex_unlock(nullptr), VRL_ERR_INVAL);
    EXPECT_EQ(os_mutex_free(nullptr), 0);
}

// A second free, of either kind, is refused without reading the freed
// block (the sanitized build reports any such read), and so is a pointer
// that never was a mutex.
TEST(OsMutex, FreeRefusesAMutexFreedAlreadyOrForeign) {
    vrltest_log_clear();
    os_mutex_t *plain = os_mutex_create(0);
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(os_mutex_lock(plain), 0);
    EXPECT_EQ(os_mutex_free(plain), 0); // its holder frees it
    EXPECT_EQ(os_mutex_free(plain), VRL_ERR_INVAL);

    os_mutex_t *named = os_mutex_open("freed_twice_lock");
    ASSERT_NE(named, nullptr);
    ASSERT_EQ(os_mutex_open("freed_twice_lock"), named);
    EXPECT_EQ(os_mutex_free(named), 0);
    EXPECT_EQ(os_mutex_free(named), 0); // the second reference
    EXPECT_EQ(os_mutex_free(named), VRL_ERR_INVAL);
    EXPECT_EQ(vrltest_named_mutex_live(), 0u);

    int foreign = 0;
    EXPECT_EQ(os_mutex_free(reinterpret_cast<os_mutex_t *>(&foreign)), VRL_ERR_INVAL);
    EXPECT_EQ(vrltest_log_match(2, nullptr, "os_mutex_free", "refused: not a live mutex"), 3u);

    // A new mutex, even at a reused address, is live again.
    os_mutex_t *next = os_mutex_create(0);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(os_mutex_lock(next), 0);
    EXPECT_EQ(os_mutex_unlock(next), 0);
    EXPECT_EQ(os_mutex_free(next), 0);
}

TEST(OsNamedMutex, OneObjectPerNameThatThreadsShare) {
    os_mutex_t *a = os_mutex_open("cached_object_table_lock");
    ASSERT_NE(a, nullptr);
    os_mutex_t *b = os_mutex_open("cached_object_table_lock");
    EXPECT_EQ(a, b);
    EXPECT_EQ(vrltest_named_mutex_live(), 1u);

    ASSERT_EQ(os_mutex_lock(a), 0);
    ASSERT_EQ(os_mutex_lock(b), 0); // the holder takes it again
    expectExcludedUntilReleased(a, 2);
    countUnderLock(a);

    struct stat st;
    ASSERT_EQ(lstat(lockFile("cached_object_table_lock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());

    EXPECT_EQ(os_mutex_free(a), 0);
    EXPECT_EQ(vrltest_named_mutex_live(), 1u);
    EXPECT_EQ(os_mutex_free(b), 0);
    EXPECT_EQ(vrltest_named_mutex_live(), 0u);
}

// Each user of a name holds a reference of its own: one thread's reference
// is dropped while another thread holds the lock through its reference, and
// the holder keeps a working lock. Only the last reference is not freed
// under another thread's hold.
TEST(OsNamedMutex, AReferenceThatIsNotTheLastIsDroppedWhoeverHoldsIt) {
    os_mutex_t *held = os_mutex_open("refs_lock");
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(os_mutex_open("refs_lock"), held);
    ASSERT_EQ(os_mutex_lock(held), 0);
    int dropped = -1, lastFree = 0;
    std::thread other([&] { dropped = os_mutex_free(held); });
    other.join();
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(vrltest_named_mutex_live(), 1u);
    expectExcludedUntilReleased(held, 1);

    ASSERT_EQ(os_mutex_lock(held), 0);
    std::thread last([&] { lastFree = os_mutex_free(held); });
    last.join();
    EXPECT_EQ(lastFree, VRL_ERR_FAILED);
    EXPECT_EQ(vrltest_named_mutex_live(), 1u);
    EXPECT_EQ(os_mutex_unlock(held), 0);
    EXPECT_EQ(os_mutex_free(held), 0);
    EXPECT_EQ(vrltest_named_mutex_live(), 0u);
}

TEST(OsNamedMutex, RefusesLinksLooseFilesAndBadNames) {
    const std::string link = lockFile("linked");
    ASSERT_EQ(symlink("/tmp/somewhere-else", link.c_str()), 0);
    EXPECT_EQ(os_mutex_open("linked"), nullptr);

    const std::string loose = lockFile("loose");
    const int fd = open(loose.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, 0666), 0);
    close(fd);
    EXPECT_EQ(os_mutex_open("loose"), nullptr);

    EXPECT_EQ(os_mutex_open("../escape"), nullptr);
    EXPECT_EQ(os_mutex_open(""), nullptr);
    EXPECT_EQ(os_mutex_open(nullptr), nullptr);
    vrltest_fail_nth(VRLTEST_OP_OS_MUTEX_OPEN, 1);
    EXPECT_EQ(os_mutex_open("fine"), nullptr);
    EXPECT_EQ(vrltest_named_mutex_live(), 0u);
}

TEST(OsNamedMutex, ExcludesAnotherProcess) {
    os_mutex_t *m = os_mutex_open("xproc");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(os_mutex_lock(m), 0);
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child inherited the parent's object; it must not think it
        // holds the parent's lock.
        lockInChild("xproc", pipefd[1], false);
    }
    close(pipefd[1]);
    EXPECT_FALSE(arrives(pipefd[0], 200)) << "the child took a mutex this process holds";
    ASSERT_EQ(os_mutex_unlock(m), 0);
    EXPECT_TRUE(arrives(pipefd[0], 10000));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(pipefd[0]);
    os_mutex_free(m);
}

TEST(OsNamedMutex, HolderThatDiesReleasesIt) {
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        lockInChild("dies", pipefd[1], true); // killed while holding it
    close(pipefd[1]);
    ASSERT_TRUE(arrives(pipefd[0], 10000));
    os_mutex_t *m = os_mutex_open("dies");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    alarm(20); // a lock that was never released would hang here
    EXPECT_EQ(os_mutex_lock(m), 0);
    alarm(0);
    EXPECT_EQ(os_mutex_unlock(m), 0);
    close(pipefd[0]);
    os_mutex_free(m);
}

} // namespace
