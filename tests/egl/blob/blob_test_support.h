// What the blob-cache tests share: EGL started and torn down as an
// application does (the cache attaches at the first default call and
// detaches at the teardown), the default functions with strings, the cache
// file and its bytes, the shared-memory regions of the test's namespace and
// the parent-child hand-shakes of the two-process cases.
#ifndef ORVANE_TESTS_EGL_BLOB_TEST_SUPPORT_H
#define ORVANE_TESTS_EGL_BLOB_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <stdint.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <EGL/egl.h>

namespace blobtest {

// eglInitialize of the default display.
void startEgl();
// eglTerminate and eglReleaseThread: the global state is torn down, and
// with it this process's attachment to the table (checked unless another
// thread may attach again at once).
void stopEgl(bool expect_detached = true);

class BlobCache : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

void set(const std::string &key, const std::string &value);
// The value stored for a key (fetched with the size the first call
// reports), or none.
std::optional<std::string> get(const std::string &key);

// This process's table (null while it has none) and one of its words.
uint32_t *table();
uint32_t tableWord(int word);

// The cache file.
std::string filePath();
bool fileExists();
std::string readFile();
void writeFile(const std::string &bytes);
void removeFile();
// The file's inode (0 when there is none): a save writes a new file.
ino_t fileInode();

// The bytes of a cache file: the identifier, each group of (key, value)
// records with its count, the final 0.
using Record = std::pair<std::string, std::string>;
std::string word(uint32_t value);
std::string fileBytes(const std::vector<std::vector<Record>> &groups);
// A key whose first 32-bit word is `first` (little-endian), then `rest`.
std::string keyWithFirstWord(uint32_t first, const std::string &rest = "");

// The shared-memory regions of this test's namespace that exist now (the
// named mutex's lock file is not one of them).
std::vector<std::string> sharedRegions();
// Descriptors open in this process.
size_t openDescriptors();

// A forked child's side of a hand-shake: one pipe each way.
struct Channel {
    int to_child[2];
    int to_parent[2];
};
void openChannel(Channel *channel);
void closeChannel(Channel *channel);
// Sends one byte; waits (up to 20 s) for one.
void tell(int fd);
bool heard(int fd);
// Forks a child that runs body and exits 0 unless a check failed (or with
// the signal's number + 128 when it was killed); returns its pid.
pid_t forkChild(void (*body)(Channel *), Channel *channel);
// The child's exit status as runInChild gives it.
int waitChild(pid_t pid);

} // namespace blobtest

#endif
