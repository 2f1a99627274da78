// Named shared memory of the OS layer: regions are created zeroed, one name
// is one region across processes and one handle within a process (until
// another process removes the name), the last free removes the name while
// a close keeps it, and the objects are owner-only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/os.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace {

std::string shmFile(const std::string &name) {
    const char *ns = getenv("ORVANE_SHM_NAMESPACE");
    return "/dev/shm/orvane." + std::to_string(geteuid()) + "." + (ns ? ns : "") + ".shm." + name;
}

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool allZero(const void *p, size_t n) {
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i])
            return false;
    return true;
}

TEST(NameShare, CreatedZeroedAndOneHandlePerNameInAProcess) {
    const uint32_t h = os_nameshare_malloc(528, "cached_object_table", 1);
    ASSERT_NE(h, 0u);
    char *p = static_cast<char *>(os_nameshare_map(528, h));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(allZero(p, 528));
    strcpy(p, "table");

    EXPECT_EQ(os_nameshare_malloc(528, "cached_object_table", 1), h);
    EXPECT_EQ(os_nameshare_map(528, h), p);
    EXPECT_EQ(os_nameshare_map(529, h), nullptr); // larger than the region
    EXPECT_EQ(os_nameshare_malloc(4096, "cached_object_table", 1), 0u);
    EXPECT_EQ(vrltest_nameshare_live(), 1u);

    struct stat st;
    ASSERT_EQ(lstat(shmFile("cached_object_table").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());

    EXPECT_EQ(os_nameshare_free(h), 0);
    EXPECT_TRUE(exists(shmFile("cached_object_table"))); // one reference left
    EXPECT_EQ(os_nameshare_free(h), 0);
    EXPECT_FALSE(exists(shmFile("cached_object_table")));
    EXPECT_EQ(vrltest_nameshare_live(), 0u);
    EXPECT_EQ(os_nameshare_free(h), -1); // freed twice
    EXPECT_EQ(os_nameshare_map(528, h), nullptr);

    // The next open creates it anew.
    const uint32_t again = os_nameshare_malloc(528, "cached_object_table", 1);
    ASSERT_NE(again, 0u);
    EXPECT_NE(again, h); // handles are not reused
    void *q = os_nameshare_map(528, again);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(allZero(q, 528));
    EXPECT_EQ(os_nameshare_free(again), 0);
}

TEST(NameShare, TwoProcessesShareARegionByName) {
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(20);
        char c;
        if (read(toChild[0], &c, 1) != 1)
            _exit(2);
        // Opened by name: this process had no handle for it.
        const uint32_t h = os_nameshare_malloc(36, "orvane_gfx_cached_obj_1", 1);
        char *p = h ? static_cast<char *>(os_nameshare_map(36, h)) : nullptr;
        if (!p || strcmp(p, "parent") != 0)
            _exit(3);
        strcpy(p + 16, "child");
        (void)!write(toParent[1], "D", 1);
        _exit(0); // leaves without freeing, as a process that is not last does
    }
    const uint32_t h = os_nameshare_malloc(36, "orvane_gfx_cached_obj_1", 1);
    ASSERT_NE(h, 0u);
    char *p = static_cast<char *>(os_nameshare_map(36, h));
    ASSERT_NE(p, nullptr);
    strcpy(p, "parent");
    ASSERT_EQ(write(toChild[1], "G", 1), 1);
    char c = 0;
    struct pollfd pf = {toParent[0], POLLIN, 0};
    ASSERT_EQ(poll(&pf, 1, 10000), 1);
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_STREQ(p + 16, "child");

    // The last free removes it: the next life of the region starts zeroed.
    EXPECT_EQ(os_nameshare_free(h), 0);
    EXPECT_FALSE(exists(shmFile("orvane_gfx_cached_obj_1")));
    const uint32_t fresh = os_nameshare_malloc(36, "orvane_gfx_cached_obj_1", 1);
    ASSERT_NE(fresh, 0u);
    EXPECT_TRUE(allZero(os_nameshare_map(36, fresh), 36));
    EXPECT_EQ(os_nameshare_free(fresh), 0);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
        close(fd);
}

// Runs this test binary's test `test` in a new process (fork and exec, so
// the child starts with none of this process's handles) with
// ORVANE_NAMESHARE_ROLE set to `role`; true when it passed.
bool runRole(const char *test, const char *role) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        alarm(20);
        setenv("ORVANE_NAMESHARE_ROLE", role, 1);
        const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(devnull, STDOUT_FILENO);
        const std::string filter = std::string("--gtest_filter=NameShare.") + test;
        orvtest::execSelf({filter});
        _exit(127);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The blob cache's table across lives: A keeps its handle while B, the last
// process of that life, frees the table (removing the name), and C creates
// it anew. A's next open must give C's region, not its own old one, or A
// and C would use two tables under one name.
TEST(NameShare, ReopenAfterTheNameWasRemovedElsewhereGivesTheNewRegion) {
    constexpr uint32_t kSize = 64;
    if (const char *role = getenv("ORVANE_NAMESHARE_ROLE")) {
        const uint32_t h = os_nameshare_malloc(kSize, "tbl", 1);
        ASSERT_NE(h, 0u);
        char *p = static_cast<char *>(os_nameshare_map(kSize, h));
        ASSERT_NE(p, nullptr);
        if (strcmp(role, "B") == 0) {
            EXPECT_STREQ(p, "old"); // A's region
            EXPECT_EQ(os_nameshare_free(h), 0);
        } else {
            EXPECT_TRUE(allZero(p, kSize)); // a new life
            strcpy(p, "new");               // and leaves it, as a process that is not last
        }
        // Leave at once: the test binary's clean-up at exit would remove
        // every object of the namespace, C's region too.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    const uint32_t first = os_nameshare_malloc(kSize, "tbl", 1);
    ASSERT_NE(first, 0u);
    char *old = static_cast<char *>(os_nameshare_map(kSize, first));
    ASSERT_NE(old, nullptr);
    strcpy(old, "old");

    const char *test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(runRole(test, "B"));
    EXPECT_FALSE(exists(shmFile("tbl")));
    ASSERT_TRUE(runRole(test, "C"));
    ASSERT_TRUE(exists(shmFile("tbl")));

    const uint32_t again = os_nameshare_malloc(kSize, "tbl", 1);
    ASSERT_NE(again, 0u);
    EXPECT_NE(again, first);
    char *now = static_cast<char *>(os_nameshare_map(kSize, again));
    ASSERT_NE(now, nullptr);
    EXPECT_STREQ(now, "new");
    EXPECT_EQ(os_nameshare_malloc(kSize, "tbl", 1), again); // the name's handle now
    EXPECT_EQ(os_nameshare_free(again), 0);

    // The old handle keeps its own region until it is freed, and freeing it
    // leaves the name (C's region) alone.
    EXPECT_EQ(os_nameshare_map(kSize, first), old);
    EXPECT_STREQ(old, "old");
    EXPECT_EQ(os_nameshare_free(first), 0);
    EXPECT_EQ(os_nameshare_map(kSize, first), nullptr);
    EXPECT_TRUE(exists(shmFile("tbl")));
    EXPECT_EQ(os_nameshare_malloc(kSize, "tbl", 1), again);
    EXPECT_EQ(os_nameshare_free(again), 0);
    EXPECT_STREQ(now, "new");

    // Its last free here removes the name.
    EXPECT_EQ(os_nameshare_free(again), 0);
    EXPECT_FALSE(exists(shmFile("tbl")));
    EXPECT_EQ(vrltest_nameshare_live(), 0u);
}

// os_nameshare_close lets this process's handle go and keeps the name: the
// region and its contents stay for the next open, here or in another
// process, and only a free removes it. A forked child that closes what it
// inherited leaves the parent's region alone.
TEST(NameShare, CloseDropsTheHandleAndKeepsTheName) {
    const uint32_t h = os_nameshare_malloc(64, "kept", 1);
    ASSERT_NE(h, 0u);
    char *p = static_cast<char *>(os_nameshare_map(64, h));
    ASSERT_NE(p, nullptr);
    strcpy(p, "kept");
    ASSERT_EQ(os_nameshare_malloc(64, "kept", 1), h);
    EXPECT_EQ(os_nameshare_close(h), 0);
    EXPECT_NE(os_nameshare_map(64, h), nullptr); // one reference left
    EXPECT_EQ(os_nameshare_close(h), 0);
    EXPECT_EQ(os_nameshare_map(64, h), nullptr);
    EXPECT_EQ(os_nameshare_close(h), -1);
    EXPECT_EQ(vrltest_nameshare_live(), 0u);
    EXPECT_TRUE(exists(shmFile("kept")));

    const uint32_t again = os_nameshare_malloc(64, "kept", 1);
    ASSERT_NE(again, 0u);
    EXPECT_NE(again, h);
    char *q = static_cast<char *>(os_nameshare_map(64, again));
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q, "kept");

    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(20);
        _exit(os_nameshare_close(again) == 0 && vrltest_nameshare_live() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(exists(shmFile("kept")));
    EXPECT_STREQ(q, "kept");

    EXPECT_EQ(os_nameshare_free(again), 0);
    EXPECT_FALSE(exists(shmFile("kept")));
}

TEST(NameShare, RefusesForeignObjectsLinksAndBadArguments) {
    const std::string loose = shmFile("loose");
    const int fd = open(loose.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, 0644), 0);
    close(fd);
    EXPECT_EQ(os_nameshare_malloc(64, "loose", 1), 0u);

    ASSERT_EQ(symlink("/tmp/elsewhere", shmFile("linked").c_str()), 0);
    EXPECT_EQ(os_nameshare_malloc(64, "linked", 1), 0u);

    EXPECT_EQ(os_nameshare_malloc(64, "a/b", 1), 0u);
    EXPECT_EQ(os_nameshare_malloc(64, "", 1), 0u);
    EXPECT_EQ(os_nameshare_malloc(64, nullptr, 1), 0u);
    EXPECT_EQ(os_nameshare_malloc(0, "zero", 1), 0u);
    EXPECT_EQ(os_nameshare_malloc(64, "absent", 0), 0u); // open only
    EXPECT_FALSE(exists(shmFile("absent")));

    vrltest_fail_nth(VRLTEST_OP_OS_NAMESHARE_MALLOC, 1);
    EXPECT_EQ(os_nameshare_malloc(64, "ok", 1), 0u);
    const uint32_t h = os_nameshare_malloc(64, "ok", 1);
    ASSERT_NE(h, 0u);
    vrltest_fail_nth(VRLTEST_OP_OS_NAMESHARE_MAP, 1);
    EXPECT_EQ(os_nameshare_map(64, h), nullptr);
    EXPECT_NE(os_nameshare_map(64, h), nullptr);
    EXPECT_EQ(os_nameshare_free(h), 0);
    EXPECT_EQ(os_nameshare_free(0), -1);
    EXPECT_EQ(vrltest_nameshare_live(), 0u);
}

TEST(NameShare, CleanupRemovesEveryObjectOfTheNamespace) {
    const uint32_t h = os_nameshare_malloc(64, "left_behind", 1);
    ASSERT_NE(h, 0u);
    os_mutex_t *m = os_mutex_open("left_behind_lock");
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(exists(shmFile("left_behind")));
    vrltest_nameshare_unlink_all();
    EXPECT_FALSE(exists(shmFile("left_behind")));
    const std::string prefix = shmFile("");
    const std::string lock = prefix.substr(0, prefix.size() - 4) + "mtx.left_behind_lock";
    EXPECT_FALSE(exists(lock));
    os_mutex_free(m);
    os_nameshare_free(h);
}

} // namespace
