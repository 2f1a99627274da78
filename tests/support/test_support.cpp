/*
 * Gives tests a private scratch directory, a copy of the device root, child processes and bounded
 * waits. The scratch directory is made on first use and removed at exit by the process that made
 * it. The root is read from the environment on each call, so a test that sets ORVANE_ROOT
 * redirects hostPath and mirrorRoot from then on. File helpers record a test failure as well as
 * returning false.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace orvtest {

namespace {

std::string g_scratch;
// A forked child inherits both the path and the exit handler; comparing process ids keeps its exit
// from deleting the parent's directory.
pid_t g_scratchOwner = 0;

int removeEntry(const char *path, const struct stat *, int, struct FTW *) {
    return remove(path);
}

// FTW_DEPTH visits a directory after its contents, so it is empty when removed, and FTW_PHYS does
// not follow symbolic links out of the tree.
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
        // mkdtemp writes the chosen name over the X's in this string's own buffer.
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

// Tries a hard link first and copies when that fails, as it does across file systems. After a link
// both names share one file, so a placed file must be replaced, not edited, or the source changes
// too.
bool placeFile(const std::string &from, const std::string &to) {
    unlink(to.c_str());
    if (link(from.c_str(), to.c_str()) == 0)
        return true;
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0) {
        ADD_FAILURE() << "open " << from << ": " << strerror(errno);
        if (in >= 0)
            close(in);
        return false;
    }
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    bool ok = out >= 0;
    char buffer[65536];
    ssize_t n = 0;
    while (ok && (n = read(in, buffer, sizeof buffer)) > 0)
        ok = write(out, buffer, static_cast<size_t>(n)) == n;
    // Only reaching the end of the input leaves n at 0; a read error leaves -1 and a failed write
    // a positive count.
    ok = ok && n == 0;
    if (!ok)
        ADD_FAILURE() << "copy " << from << " to " << to << ": " << strerror(errno);
    if (out >= 0)
        close(out);
    close(in);
    return ok;
}

bool copyTree(const std::string &from, const std::string &to) {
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
        // stat follows links, so a linked directory is copied as a directory and a dangling link
        // is skipped without a failure.
        if (stat(source.c_str(), &st) != 0)
            continue;
        // The copy stands left of the && so that it runs even after an earlier entry failed.
        ok = (S_ISDIR(st.st_mode) ? copyTree(source, target) : placeFile(source, target)) && ok;
    }
    closedir(dir);
    return ok;
}

bool mirrorRoot(const std::string &to) { return copyTree(rootDir(), to); }

// Returns 0 if the child passed, 1 if it recorded a test failure, 128 plus the signal if it was
// killed (139 for signal 11), and -1 if fork or waitpid failed.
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

const char *emulator() {
    const char *name = getenv("ORVANE_EMULATOR");
    return name && *name ? name : nullptr;
}

void execSelf(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("self"));
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    // An emulated program whose kernel has no binfmt_misc entry for its kind
    // cannot exec a program of that kind (ENOEXEC): the emulator runs it,
    // with the loader prefix the environment carries (QEMU_LD_PREFIX).
    if (errno != ENOEXEC || !emulator())
        return;
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return;
    self[n] = '\0';
    // The resolved path is passed because /proc/self/exe would name the emulator once it runs. The
    // tail copied from argv brings the closing null with it.
    std::vector<char *> emulated = {const_cast<char *>(emulator()), const_cast<char *>("-0"), argv[0], self};
    emulated.insert(emulated.end(), argv.begin() + 1, argv.end());
    execv(emulator(), emulated.data());
}

namespace {

// The condition is evaluated again after the loop has seen it true, so it must stay true once it
// is.
bool waitSteps(const std::function<bool()> &condition, int steps) {
    for (int i = 0; i < steps && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return condition();
}

} // namespace

// 2000 steps of 5 ms allow at least 10 seconds; finishesSoon's 40 steps allow about 200 ms.
bool eventually(const std::function<bool()> &condition) { return waitSteps(condition, 2000); }

bool eventually(const std::atomic<bool> &done) {
    return waitSteps([&] { return done.load(); }, 2000);
}

bool finishesSoon(const std::atomic<bool> &done) {
    return waitSteps([&] { return done.load(); }, 40);
}

} // namespace orvtest
