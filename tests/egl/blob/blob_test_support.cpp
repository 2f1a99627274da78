/*
 * Drives the default blob functions, the cache file and forked child processes for the tests,
 * mostly through plain system calls. The tests build expected file contents with fileBytes and
 * compare them with what readFile returns after stopEgl. Two-process cases open a channel before
 * forkChild, so both sides inherit its pipes, then pair tell with heard and collect the child with
 * waitChild.
 */
#include "blob_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "egl_blob.h"
#include "platform/panel_settings.h"
#include "support/test_support.h"

namespace blobtest {

void startEgl() { ASSERT_TRUE(eglInitialize(eglGetDisplay(EGL_DEFAULT_DISPLAY), nullptr, nullptr)); }

void stopEgl(bool expect_detached) {
    EXPECT_TRUE(eglTerminate(eglGetDisplay(EGL_DEFAULT_DISPLAY)));
    EXPECT_TRUE(eglReleaseThread());
    if (expect_detached) {
        EXPECT_EQ(g_cached_object_table.load(), nullptr) << "the teardown detaches";
    }
}

void BlobCache::SetUp() { startEgl(); }

void BlobCache::TearDown() { stopEgl(); }

void set(const std::string &key, const std::string &value) {
    defaultSetBlob(key.data(), static_cast<EGLsizeiANDROID>(key.size()), value.data(),
                   static_cast<EGLsizeiANDROID>(value.size()));
}

std::optional<std::string> get(const std::string &key) {
    const EGLsizeiANDROID size = defaultGetBlob(key.data(), static_cast<EGLsizeiANDROID>(key.size()), nullptr, 0);
    // A stored value of size 0 would also come back as none.
    if (size <= 0)
        return std::nullopt;
    std::string value(static_cast<size_t>(size), '\0');
    EXPECT_EQ(defaultGetBlob(key.data(), static_cast<EGLsizeiANDROID>(key.size()), value.data(), size), size);
    return value;
}

uint32_t *table() { return static_cast<uint32_t *>(g_cached_object_table.load()); }

uint32_t tableWord(int word) {
    uint32_t *words = table();
    // Without a table the result is 0xFFFFFFFF, so a check for a small count fails instead of
    // reading through null.
    return words ? words[word] : ~0u;
}

// Nothing is put between the two parts, so the directory must end with a slash.
std::string filePath() { return std::string(get_panel_settings_cache_dir()) + "orvane_cached_blob.bin"; }

bool fileExists() { return fileInode() != 0; }

std::string readFile() {
    std::ifstream in(filePath(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const std::string &bytes) {
    // Truncating rewrites an existing file in place, so its inode stays the same.
    std::ofstream out(filePath(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void removeFile() { unlink(filePath().c_str()); }

ino_t fileInode() {
    struct stat st;
    return lstat(filePath().c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string word(uint32_t value) { return std::string(reinterpret_cast<const char *>(&value), sizeof value); }

std::string fileBytes(const std::vector<std::vector<Record>> &groups) {
    std::string bytes = "ORVANE GRAPHICS OBJECTS";
    for (const std::vector<Record> &group : groups) {
        // One group holding ABCD with value xy adds the words 1 and 4, ABCD, the word 2 and xy: 18
        // bytes between the identifier and the final 0.
        bytes += word(static_cast<uint32_t>(group.size()));
        for (const Record &record : group)
            bytes += word(static_cast<uint32_t>(record.first.size())) + record.first +
                     word(static_cast<uint32_t>(record.second.size())) + record.second;
    }
    return bytes + word(0);
}

std::string keyWithFirstWord(uint32_t first, const std::string &rest) { return word(first) + rest; }

std::vector<std::string> sharedRegions() {
    const char *ns = getenv("ORVANE_SHM_NAMESPACE");
    const std::string prefix = "orvane." + std::to_string(geteuid()) + "." + (ns ? ns : "") + ".shm.";
    std::vector<std::string> names;
    if (DIR *dir = opendir("/dev/shm")) {
        while (struct dirent *entry = readdir(dir))
            if (strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
                names.emplace_back(entry->d_name + prefix.size());
        closedir(dir);
    }
    return names;
}

size_t openDescriptors() {
    size_t count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        // The count includes the descriptor opendir itself holds, so compare two counts rather
        // than reading one alone.
        while (struct dirent *entry = readdir(dir))
            count += entry->d_name[0] != '.' ? 1 : 0;
        closedir(dir);
    }
    return count;
}

void openChannel(Channel *channel) {
    ASSERT_EQ(pipe(channel->to_child), 0);
    ASSERT_EQ(pipe(channel->to_parent), 0);
}

void closeChannel(Channel *channel) {
    for (int fd : {channel->to_child[0], channel->to_child[1], channel->to_parent[0], channel->to_parent[1]})
        close(fd);
}

void tell(int fd) { ASSERT_EQ(write(fd, "x", 1), 1); }

bool heard(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    char c = 0;
    // The reader may still hold the pipe's write end, so a dead peer can show up as this timeout
    // rather than as end of file.
    return poll(&p, 1, 20000) == 1 && read(fd, &c, 1) == 1;
}

pid_t forkChild(void (*body)(Channel *), Channel *channel) {
    // Output still buffered here would be copied into the child and printed twice.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // A stuck child dies of SIGALRM, which waitChild reports as 128 + 14 = 142.
        alarm(30);
        body(channel);
        // _exit does not flush stdio, so the child's failure messages would be lost without this.
        fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    return pid;
}

int waitChild(pid_t pid) {
    int status = 0;
    // A failed fork gives -1, which waitpid would take to mean any child.
    if (pid <= 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace blobtest
