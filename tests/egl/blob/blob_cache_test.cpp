// EGL's own blob cache, the defaults of the sub-driver's SetBlob and GetBlob
// slots, on the library's objects: the shared table and its entries, the
// file (byte for byte, and what a bad file leaves), the default functions'
// sizes, this process's openings (one per region, attach to detach), and two
// processes, including a forked child, sharing one table.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "blob_test_support.h"
#include "egl_blob.h"
#include "fault_sweep.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace {

using blobtest::BlobCache;
using blobtest::fileBytes;
using blobtest::get;
using blobtest::keyWithFirstWord;
using blobtest::Record;
using blobtest::set;
using blobtest::tableWord;
using blobtest::word;

constexpr int kDirty = EGLI_BLOB_WORD_DIRTY;
constexpr int kAttached = EGLI_BLOB_WORD_ATTACHED;
constexpr int kLastId = EGLI_BLOB_WORD_LAST_ID;

std::vector<std::string> onlyTheTable() { return {"cached_object_table"}; }

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// ---- the file ----------------------------------------------------------------------------------

// The only process stores one entry and detaches: the file is the 45 bytes
// of the identifier, one group of one record and the final 0. The next life
// of the table finds the entry again, and a table that holds only what the
// file held is not written back.
TEST_F(BlobCache, OneEntryIsTheFortyFiveByteFileAndComesBack) {
    set("ABCD", "xy");
    EXPECT_EQ(tableWord(EGLI_BLOB_WORD_BUCKET0 + 0x41), 1u) << "bucket 0x41: 'A' of the first word 0x44434241";
    EXPECT_EQ(tableWord(kDirty), 1u);
    blobtest::stopEgl();
    const std::string expected("ORVANE GRAPHICS OBJECTS"
                               "\x01\x00\x00\x00"
                               "\x04\x00\x00\x00"
                               "ABCD"
                               "\x02\x00\x00\x00"
                               "xy"
                               "\x00\x00\x00\x00",
                               45);
    EXPECT_EQ(blobtest::readFile(), expected);
    EXPECT_EQ(blobtest::sharedRegions(), std::vector<std::string>{});

    blobtest::startEgl();
    EXPECT_EQ(get("ABCD"), "xy");
    EXPECT_EQ(tableWord(kDirty), 0u) << "a successful load leaves the table clean";
    EXPECT_EQ(tableWord(kAttached), 1u);
    const ino_t written = blobtest::fileInode();
    blobtest::stopEgl();
    EXPECT_EQ(blobtest::fileInode(), written) << "a clean table is not saved";
    blobtest::startEgl();
}

// A call made between a teardown and the next start-up attaches to a new
// table, and the file is loaded into it as into any other: what the last
// life kept is found, and the next teardown, which detaches this attachment,
// saves it with what was stored since instead of writing over it.
TEST_F(BlobCache, ACallWhileTheStateIsDownLoadsTheFile) {
    set("KEYa", "kept");
    blobtest::stopEgl();
    ASSERT_EQ(blobtest::readFile(), fileBytes({{{"KEYa", "kept"}}}));
    EXPECT_EQ(get("KEYa"), "kept") << "no state is started";
    EXPECT_EQ(tableWord(kDirty), 0u);
    set("KEYb", "added");
    blobtest::startEgl();
    EXPECT_EQ(tableWord(kAttached), 1u) << "the start-up keeps the attachment";
    EXPECT_EQ(get("KEYa"), "kept");
    blobtest::stopEgl();
    EXPECT_EQ(blobtest::readFile(), fileBytes({{{"KEYa", "kept"}, {"KEYb", "added"}}}));
    EXPECT_EQ(blobtest::sharedRegions(), std::vector<std::string>{});
    blobtest::startEgl();
}

// The writer puts one group per used bucket, buckets in order and each
// chain oldest first; a second value of a key is appended, and lookups keep
// finding the first.
TEST_F(BlobCache, GroupsFollowTheBucketsAndTheChains) {
    struct Case {
        const char *name;
        std::vector<Record> sets;
        std::vector<std::vector<Record>> file;
        std::vector<Record> found;
    };
    const std::string k80 = keyWithFirstWord(0x80, "k80"), k100 = keyWithFirstWord(0x100, "k100");
    const std::string k5 = keyWithFirstWord(5), k2 = keyWithFirstWord(2);
    const std::vector<Case> cases = {
        {"0x80 and 0x100 share bucket 0", {{k80, "a"}, {k100, "b"}}, {{{k80, "a"}, {k100, "b"}}},
         {{k80, "a"}, {k100, "b"}}},
        {"bucket 2 before bucket 5", {{k5, "five"}, {k2, "two"}}, {{{k2, "two"}}, {{k5, "five"}}},
         {{k5, "five"}, {k2, "two"}}},
        {"a key set twice", {{"KEY1", "first"}, {"KEY1", "second"}}, {{{"KEY1", "first"}, {"KEY1", "second"}}},
         {{"KEY1", "first"}}},
        {"keys under four bytes, zero-padded", {{"A", "one"}, {"AB", "two"}, {std::string("A\0", 2), "nul"}},
         {{{"A", "one"}, {"AB", "two"}, {std::string("A\0", 2), "nul"}}},
         {{"A", "one"}, {"AB", "two"}, {std::string("A\0", 2), "nul"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        blobtest::removeFile();
        for (const Record &r : c.sets)
            set(r.first, r.second);
        for (const Record &r : c.found)
            EXPECT_EQ(get(r.first), r.second);
        blobtest::stopEgl();
        EXPECT_EQ(blobtest::readFile(), fileBytes(c.file));
        blobtest::startEgl();
        for (const Record &r : c.found)
            EXPECT_EQ(get(r.first), r.second) << "after the reload";
        blobtest::stopEgl();
        blobtest::startEgl();
    }
}

// What a file holds decides what the next life of the table holds: all of
// it, or, when the file is not a whole cache file of ours, nothing.
TEST_F(BlobCache, AFileThatIsNotWholeGivesAnEmptyTable) {
    blobtest::stopEgl();
    const std::string ab = fileBytes({{{"ABCD", "xy"}}});
    const std::string two = fileBytes({{{"ABCD", "xy"}}, {{"QRST", "uv"}}});
    const std::string record = word(4) + "ABCD" + word(2) + "xy";
    struct Case {
        const char *name;
        std::string bytes;
        std::vector<Record> found; // empty: an empty table
    };
    const std::vector<Case> cases = {
        {"another identifier", "ORVANE GRAPHICS OBJECTZ" + ab.substr(23), {}},
        {"cut inside the identifier", ab.substr(0, 10), {}},
        {"cut inside a key", ab.substr(0, 23 + 4 + 4 + 2), {}},
        {"cut inside a value size", ab.substr(0, 23 + 4 + 4 + 4 + 1), {}},
        {"cut before the final 0", two.substr(0, two.size() - 4), {}},
        {"a key size beyond the file", "ORVANE GRAPHICS OBJECTS" + word(1) + word(0x7FFFFFFF) + "ABCD" + word(0), {}},
        {"a value size beyond the file",
         "ORVANE GRAPHICS OBJECTS" + word(1) + word(4) + "ABCD" + word(0xFFFFFFF0u) + "xy" + word(0), {}},
        {"an empty file", "", {}},
        {"a count of -1, then whole groups",
         "ORVANE GRAPHICS OBJECTS" + word(0xFFFFFFFFu) + word(1) + record + word(0),
         {{"ABCD", "xy"}}},
        {"bytes after the 0", two + "garbage after the end", {{"ABCD", "xy"}, {"QRST", "uv"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        blobtest::writeFile(c.bytes);
        blobtest::startEgl();
        EXPECT_EQ(get("ABCD"), c.found.empty() ? std::nullopt : std::optional<std::string>("xy"));
        for (const Record &r : c.found)
            EXPECT_EQ(get(r.first), r.second);
        for (int bucket = 0; c.found.empty() && bucket < EGLI_BLOB_BUCKETS; ++bucket)
            EXPECT_EQ(tableWord(EGLI_BLOB_WORD_BUCKET0 + bucket), 0u) << "bucket " << bucket;
        if (c.found.empty()) {
            EXPECT_EQ(blobtest::sharedRegions(), onlyTheTable()) << "what the load made is freed";
        }
        blobtest::stopEgl();
    }
    blobtest::startEgl();
}

// The file is read only when it is a regular file reached without a link.
TEST_F(BlobCache, AFileReachedThroughALinkIsNotLoaded) {
    blobtest::stopEgl();
    const std::string real = blobtest::filePath() + ".real";
    blobtest::writeFile(fileBytes({{{"ABCD", "xy"}}}));
    ASSERT_EQ(rename(blobtest::filePath().c_str(), real.c_str()), 0);
    ASSERT_EQ(symlink(real.c_str(), blobtest::filePath().c_str()), 0);
    blobtest::startEgl();
    EXPECT_EQ(get("ABCD"), std::nullopt);
    set("NEW1", "n");
    blobtest::stopEgl();
    // The save replaced the link with a file of its own; the link's target
    // is untouched.
    struct stat st;
    ASSERT_EQ(lstat(blobtest::filePath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(blobtest::readFile(), fileBytes({{{"NEW1", "n"}}}));
    std::ifstream target(real, std::ios::binary);
    std::string kept((std::istreambuf_iterator<char>(target)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, fileBytes({{{"ABCD", "xy"}}}));
    blobtest::startEgl();
}

// A path that does not fit 256 bytes is neither read nor written.
TEST_F(BlobCache, APathOverTheBoundIsNeitherLoadedNorSaved) {
    blobtest::stopEgl();
    const std::string dir = orvtest::scratchDir() + "/" + std::string(150, 'd') + "/" + std::string(100, 'e') + "/";
    vrltest_panel_set_cache_dir(dir.c_str());
    ASSERT_GT(blobtest::filePath().size(), 255u);
    const std::string bytes = fileBytes({{{"ABCD", "xy"}}});
    blobtest::writeFile(bytes);
    ASSERT_EQ(blobtest::readFile(), bytes);
    blobtest::startEgl();
    EXPECT_EQ(get("ABCD"), std::nullopt);
    set("NEW1", "n");
    blobtest::stopEgl();
    EXPECT_EQ(blobtest::readFile(), bytes);
    EXPECT_EQ(blobtest::sharedRegions(), std::vector<std::string>{});
    vrltest_panel_set_cache_dir(nullptr);
    blobtest::startEgl();
}

// A save that cannot write its new file keeps the old one.
TEST_F(BlobCache, AFailedSaveKeepsTheOldFile) {
    set("OLD1", "o");
    blobtest::stopEgl();
    const std::string old = blobtest::readFile();
    ASSERT_EQ(old, fileBytes({{{"OLD1", "o"}}}));
    // A directory in the place of the new file.
    const std::string temp = blobtest::filePath() + ".tmp";
    blobtest::startEgl();
    set("NEW1", "n");
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    blobtest::stopEgl();
    EXPECT_EQ(blobtest::readFile(), old);
    EXPECT_EQ(blobtest::sharedRegions(), std::vector<std::string>{}) << "the table is freed all the same";
    rmdir(temp.c_str());
    blobtest::startEgl();
}

// ---- the default functions -------------------------------------------------------------------

TEST_F(BlobCache, GetCopiesOnlyIntoARoomyBufferAndReturnsTheStoredSize) {
    set("WXYZ", "0123456789");
    struct Case {
        const char *name;
        EGLsizeiANDROID room;
        bool buffer;
        bool copied;
    };
    const Case cases[] = {
        {"short", 9, true, false},        {"exact", 10, true, true},       {"larger", 64, true, true},
        {"(NULL, 0)", 0, false, false},   {"NULL with room", 64, false, false},
        {"negative room", -1, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char value[64];
        memset(value, '#', sizeof value);
        EXPECT_EQ(defaultGetBlob("WXYZ", 4, c.buffer ? value : nullptr, c.room), 10);
        EXPECT_EQ(std::string(value, 10), c.copied ? "0123456789" : std::string(10, '#'));
        EXPECT_EQ(value[10], '#');
    }
    char value[16] = {};
    EXPECT_EQ(defaultGetBlob("WXYY", 4, value, sizeof value), 0) << "a miss";
    EXPECT_EQ(defaultGetBlob("WXY", 3, value, sizeof value), 0) << "another size is another key";
}

// Sizes an application gets wrong are refused before anything is made: no
// id is used and no region is opened.
TEST_F(BlobCache, SetRefusesBadSizesAndBuffers) {
    set("FIRST", "1"); // attaches
    const uint32_t live = vrltest_nameshare_live();
    const EGLsizeiANDROID beyond = static_cast<EGLsizeiANDROID>(uint64_t{1} << 32);
    struct Case {
        const char *name;
        const void *key;
        EGLsizeiANDROID key_size;
        const void *value;
        EGLsizeiANDROID value_size;
    };
    std::vector<Case> cases = {
        {"negative key size", "KKKK", -4, "v", 1},
        {"negative value size", "KKKK", 4, "v", -1},
        {"empty key", "KKKK", 0, "v", 1},
        {"empty value", "KKKK", 4, "v", 0},
        {"no key", nullptr, 4, "v", 1},
        {"no value", "KKKK", 4, nullptr, 1},
    };
    if (orvtest::kWidePointers) { // an EGLsizeiANDROID is pointer-sized
        cases.push_back({"key size over 32 bits", "KKKK", beyond + 4, "v", 1});
        cases.push_back({"value size over 32 bits", "KKKK", 4, "v", beyond + 1});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        defaultSetBlob(c.key, c.key_size, c.value, c.value_size);
        EXPECT_EQ(tableWord(kLastId), 1u);
        EXPECT_EQ(vrltest_nameshare_live(), live);
        EXPECT_EQ(defaultGetBlob(c.key, c.key_size, nullptr, 0), 0);
    }
    EXPECT_EQ(get("KKKK"), std::nullopt);
    EXPECT_EQ(get("FIRST"), "1");
}

// ---- this process's openings ------------------------------------------------------------------

// Each region is opened once per process: a thousand lookups open nothing
// new, and the last detach leaves no region of the namespace (the named
// mutex's lock file stays, by design).
TEST_F(BlobCache, LookupsOpenNothingAndTheLastDetachLeavesNoRegion) {
    std::vector<std::string> keys;
    for (uint32_t i = 0; i < 40; ++i)
        keys.push_back(keyWithFirstWord(i % 3, "key" + std::to_string(i))); // three long chains
    for (const std::string &key : keys)
        set(key, "value of " + key);
    const uint32_t handles = vrltest_nameshare_live();
    EXPECT_EQ(handles, 1u + 3u * 40u) << "the table and three regions per entry";
    const size_t descriptors = blobtest::openDescriptors();
    for (int i = 0; i < 1000; ++i) {
        const std::string &key = keys[static_cast<size_t>(i) % keys.size()];
        ASSERT_EQ(get(key), "value of " + key);
    }
    EXPECT_EQ(get("absent key"), std::nullopt);
    EXPECT_EQ(vrltest_nameshare_live(), handles);
    EXPECT_EQ(blobtest::openDescriptors(), descriptors);
    EXPECT_EQ(vrltest_named_mutex_live(), 1u) << "the attachment's reference only";
    blobtest::stopEgl();
    EXPECT_EQ(vrltest_nameshare_live(), 0u);
    EXPECT_EQ(vrltest_named_mutex_live(), 0u);
    EXPECT_EQ(blobtest::sharedRegions(), std::vector<std::string>{});
    blobtest::startEgl();
}

// Every platform call of a set and a get may fail: each entry, of the file
// or new, is then there whole or not at all, and the detach leaves no
// region and no handle behind.
TEST(BlobCacheFaults, EveryFailureLeavesWholeEntriesAndNothingBehind) {
    const uint64_t ops = VRLTEST_OP_BIT(VRLTEST_OP_OS_MALLOC) | VRLTEST_OP_BIT(VRLTEST_OP_OS_CALLOC) |
                         VRLTEST_OP_BIT(VRLTEST_OP_OS_MUTEX_OPEN) | VRLTEST_OP_BIT(VRLTEST_OP_OS_NAMESHARE_MALLOC) |
                         VRLTEST_OP_BIT(VRLTEST_OP_OS_NAMESHARE_MAP);
    const egltest::SweepResult result = egltest::sweepFaults(ops, [ops](uint32_t n) {
        vrltest_fail_nth_of(ops, 0);
        blobtest::writeFile(fileBytes({{{"ABCD", "xy"}, {"AB", "z"}}, {{"QRST", "uv"}}}));
        blobtest::startEgl();
        vrltest_fail_nth_of(ops, n);
        // One call per get, so that each one sees the cache as a whole.
        auto getOnce = [](const char *key) -> std::optional<std::string> {
            char value[64];
            const EGLsizeiANDROID size = defaultGetBlob(key, static_cast<EGLsizeiANDROID>(strlen(key)), value, sizeof value);
            return size ? std::optional<std::string>(std::string(value, static_cast<size_t>(size))) : std::nullopt;
        };
        set("NEW1", "new value");
        const std::optional<std::string> added = getOnce("NEW1");
        const std::optional<std::string> loaded = getOnce("ABCD");
        if (!vrltest_fault_fired())
            vrltest_fail_nth_of(ops, 0);
        EXPECT_TRUE(!added || *added == "new value");
        EXPECT_TRUE(!loaded || *loaded == "xy");
        const std::optional<std::string> short_key = getOnce("AB"), other = getOnce("QRST");
        EXPECT_TRUE(!short_key || *short_key == "z");
        EXPECT_TRUE(!other || *other == "uv");
        blobtest::stopEgl();
        EXPECT_EQ(vrltest_nameshare_live(), 0u);
        EXPECT_EQ(vrltest_named_mutex_live(), 0u);
        EXPECT_EQ(blobtest::sharedRegions(), std::vector<std::string>{});
    });
    EXPECT_FALSE(result.child_failed);
    EXPECT_FALSE(result.incomplete) << result.failure_points;
    EXPECT_GT(result.failure_points, 10u);
}

// ---- two processes -------------------------------------------------------------------------------

// The child: finds what the parent stored, stores its own, and detaches
// first, when the parent says so.
void childThatDetachesFirst(blobtest::Channel *channel) {
    EXPECT_EQ(get("PRNT"), "from the parent");
    set("CHLD", "from the child");
    blobtest::tell(channel->to_parent[1]);
    ASSERT_TRUE(blobtest::heard(channel->to_child[0]));
    blobtest::stopEgl();
    EXPECT_FALSE(blobtest::fileExists()) << "the first detach writes no file";
    blobtest::tell(channel->to_parent[1]);
}

// The next process: finds every entry, and leaves the table clean.
void nextProcess(void *) {
    blobtest::startEgl();
    EXPECT_EQ(get("PRNT"), "from the parent");
    EXPECT_EQ(get("CHLD"), "from the child");
    EXPECT_EQ(tableWord(kDirty), 0u);
    EXPECT_EQ(tableWord(kAttached), 1u);
    blobtest::stopEgl();
}

TEST_F(BlobCache, TwoProcessesShareTheTableAndTheLastDetachSavesIt) {
    set("PRNT", "from the parent");
    blobtest::Channel channel;
    blobtest::openChannel(&channel);
    const pid_t child = blobtest::forkChild(childThatDetachesFirst, &channel);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(blobtest::heard(channel.to_parent[0]));
    EXPECT_EQ(get("CHLD"), "from the child") << "opened here with this process's own mappings";
    EXPECT_EQ(tableWord(kAttached), 2u);
    blobtest::tell(channel.to_child[1]);
    ASSERT_TRUE(blobtest::heard(channel.to_parent[0]));
    EXPECT_EQ(blobtest::waitChild(child), 0);
    EXPECT_EQ(tableWord(kAttached), 1u);
    EXPECT_EQ(blobtest::sharedRegions().size(), 7u) << "the child's detach kept the names";
    EXPECT_EQ(get("CHLD"), "from the child");
    EXPECT_FALSE(blobtest::fileExists());
    blobtest::stopEgl();
    EXPECT_EQ(blobtest::readFile(),
              fileBytes({{{"CHLD", "from the child"}}, {{"PRNT", "from the parent"}}}));
    EXPECT_EQ(blobtest::sharedRegions(), std::vector<std::string>{});

    const ino_t saved = blobtest::fileInode();
    EXPECT_EQ(orvtest::runInChild(nextProcess, nullptr), 0);
    EXPECT_EQ(blobtest::fileInode(), saved) << "the next process found the table clean";
    EXPECT_EQ(blobtest::sharedRegions(), std::vector<std::string>{});
    blobtest::closeChannel(&channel);
    blobtest::startEgl();
}

// A forked child inherits the parent's openings, not its attachment: it
// lets them go without freeing anything and attaches on its own, so when it
// detaches last its frees remove every name.
void childThatDetachesLast(blobtest::Channel *channel) {
    set("CHLD", "from the child");
    EXPECT_EQ(tableWord(kAttached), 2u);
    blobtest::tell(channel->to_parent[1]);
    ASSERT_TRUE(blobtest::heard(channel->to_child[0]));
    EXPECT_EQ(get("PRNT"), "from the parent") << "the parent's detach kept the names";
    EXPECT_EQ(tableWord(kAttached), 1u);
    blobtest::stopEgl();
    EXPECT_EQ(blobtest::sharedRegions(), std::vector<std::string>{});
}

TEST_F(BlobCache, AForkedChildThatDetachesLastLeavesNoRegion) {
    set("PRNT", "from the parent");
    blobtest::Channel channel;
    blobtest::openChannel(&channel);
    const pid_t child = blobtest::forkChild(childThatDetachesLast, &channel);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(blobtest::heard(channel.to_parent[0]));
    EXPECT_EQ(get("PRNT"), "from the parent") << "the child's start freed nothing of the parent's";
    EXPECT_EQ(get("CHLD"), "from the child");
    blobtest::stopEgl();
    EXPECT_FALSE(blobtest::fileExists());
    blobtest::tell(channel.to_child[1]);
    EXPECT_EQ(blobtest::waitChild(child), 0);
    EXPECT_EQ(blobtest::sharedRegions(), std::vector<std::string>{});
    EXPECT_EQ(blobtest::readFile(),
              fileBytes({{{"CHLD", "from the child"}}, {{"PRNT", "from the parent"}}}));
    blobtest::closeChannel(&channel);
    blobtest::startEgl();
}

// A child that never uses the cache and tears its state down does not
// detach its parent, and frees nothing.
void childThatOnlyTearsDown(void *regions) {
    blobtest::stopEgl();
    EXPECT_EQ(sorted(blobtest::sharedRegions()), *static_cast<std::vector<std::string> *>(regions));
}

TEST_F(BlobCache, AForkedChildsTeardownLeavesTheParentAttached) {
    set("PRNT", "from the parent");
    std::vector<std::string> regions = sorted(blobtest::sharedRegions());
    EXPECT_EQ(regions.size(), 4u);
    EXPECT_EQ(orvtest::runInChild(childThatOnlyTearsDown, &regions), 0);
    EXPECT_EQ(tableWord(kAttached), 1u);
    EXPECT_EQ(get("PRNT"), "from the parent");
    blobtest::stopEgl();
    EXPECT_EQ(blobtest::readFile(), fileBytes({{{"PRNT", "from the parent"}}}));
    EXPECT_EQ(blobtest::sharedRegions(), std::vector<std::string>{});
    blobtest::startEgl();
}

} // namespace
