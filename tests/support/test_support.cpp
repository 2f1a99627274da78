#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace orvtest {

namespace {

std::string g_scratch;
pid_t g_scratchOwner = 0;

int removeEntry(const char *path, const struct stat *, int, struct FTW *) {
    return remove(path);
}

void removeScratch() {
    if (!g_scratch.empty() && g_scratchOwner == getpid())
        nftw(g_scratch.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

} // namespace

const char *rootDir() {
    const char *env = getenv("ORVANE_ROOT");
    return env ? env : ORVANE_TEST_ROOT;
}

const std::string &scratchDir() {
    if (g_scratch.empty()) {
        const char *tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp ? tmp : "/tmp") + "/orvane-test-XXXXXX";
        if (!mkdtemp(templ.data()))
            abort();
        g_scratch = templ;
        g_scratchOwner = getpid();
        mkdir((g_scratch + "/cache").c_str(), 0700);
        atexit(removeScratch);
    }
    return g_scratch;
}

std::string hostPath(const std::string &devicePath) { return std::string(rootDir()) + devicePath; }

int runInChild(void (*fn)(void *), void *arg) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        fn(arg);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {

bool waitSteps(const std::function<bool()> &condition, int steps) {
    for (int i = 0; i < steps && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return condition();
}

} // namespace

bool eventually(const std::function<bool()> &condition) { return waitSteps(condition, 2000); }

bool eventually(const std::atomic<bool> &done) {
    return waitSteps([&] { return done.load(); }, 2000);
}

bool finishesSoon(const std::atomic<bool> &done) {
    return waitSteps([&] { return done.load(); }, 40);
}

} // namespace orvtest
