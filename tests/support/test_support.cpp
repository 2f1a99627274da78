#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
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

namespace {

// Mirrors directory `from` into `to`: directories made, files linked.
bool mirror(const std::string &from, const std::string &to) {
    if (mkdir(to.c_str(), 0700) != 0 && errno != EEXIST) {
        ADD_FAILURE() << "mkdir " << to << ": " << strerror(errno);
        return false;
    }
    DIR *dir = opendir(from.c_str());
    if (!dir) {
        ADD_FAILURE() << "opendir " << from << ": " << strerror(errno);
        return false;
    }
    bool ok = true;
    while (struct dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string source = from + "/" + name, target = to + "/" + name;
        struct stat st;
        if (stat(source.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            ok = mirror(source, target) && ok;
        } else if (symlink(source.c_str(), target.c_str()) != 0) {
            ADD_FAILURE() << "symlink " << target << ": " << strerror(errno);
            ok = false;
        }
    }
    closedir(dir);
    return ok;
}

} // namespace

bool mirrorRoot(const std::string &to) { return mirror(rootDir(), to); }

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
