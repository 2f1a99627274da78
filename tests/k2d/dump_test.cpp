// Debug dumps of surfaces and IB lists, under a root of the test's own:
// file names and contents, the TGA header, the counters and their limit,
// the trigger files, each open failure with its message, owner-only files
// and symbolic links left alone.
#include <gtest/gtest.h>

#include <dirent.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "k2d_test_support.h"
#include "k2d_util.h"
#include "platform/os.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// nftw calls this for each entry. remove() unlinks files and links and deletes a directory only
// once it is empty, so callers need FTW_DEPTH to get the contents before their directory. A
// non-zero result ends the walk there.
int removeEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

// The root device paths map under: a directory of this test process, set
// before the first mapping (the OS layer reads ORVANE_ROOT once).
const std::string &testRoot() {
    // The lambda runs on the first call only, so the variable is set once and later calls just
    // return the stored path. Since host() goes through here too, building any host path also sets
    // it.
    static const std::string root = [] {
        std::string dir = orvtest::scratchDir() + "/root";
        setenv("ORVANE_ROOT", dir.c_str(), 1);
        return dir;
    }();
    return root;
}

// Plain concatenation: the device path has to begin with a slash, as the root does not end with
// one.
std::string host(const std::string &device_path) { return testRoot() + device_path; }

// A file that cannot be opened reads as empty, just like a file of no bytes, so a test that needs
// the file to exist has to check its size or contents.
Bytes readFile(const std::string &path) {
    Bytes out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    // An int, so that a 0xFF byte stays distinct from EOF and does not cut a binary dump short.
    int c;
    while ((c = fgetc(f)) != EOF)
        out.push_back(static_cast<uint8_t>(c));
    fclose(f);
    return out;
}

// A failed ASSERT returns from this helper only; the calling test records the failure but carries
// on.
void writeFile(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// Sorted because readdir gives no fixed order. Names with a leading dot are skipped, "." and ".."
// among them, and a directory that does not exist gives an empty list, the same as an empty one.
std::vector<std::string> listDir(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The count includes the descriptor opendir holds during the listing. It is there in every call,
// so two results can be compared, but a single one is one too high.
int openFds() { return static_cast<int>(listDir("/proc/self/fd").size()); }

// lstat reports on a link itself and not on its target. A missing file gives 0, which fails the
// comparisons with 0600.
mode_t fileMode(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Device paths, as the library puts them in its log messages; wrap them in host() before opening
// anything.
const char kImages[] = "/data/k2ddump/images/";
const char kIbs[] = "/data/k2ddump/ib/";

class K2dDump : public k2dtest::Fixture {
protected:
    // The base fixture resets the log, settings and context id first; then the tree under /data is
    // rebuilt, so dumps and trigger files of an earlier test cannot affect this one. A mismatch of
    // the root is fatal before anything is deleted, and gtest then skips the test body.
    void SetUp() override {
        k2dtest::Fixture::SetUp();
        const std::string root = testRoot(); // sets ORVANE_ROOT before the OS layer first reads it
        ASSERT_EQ(std::string(os_root_dir()), root);
        // FTW_PHYS keeps the walk from following links, so a link left by a test is removed
        // without touching its target. The result is ignored because /data does not exist on the
        // first run.
        nftw((testRoot() + "/data").c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
        // Parents come before children, since mkdir makes one level at a time. Directories that
        // already exist just make the call fail, which is harmless here.
        for (const char *dir : {"", "/data", "/data/misc", "/data/misc/gpu", "/data/k2ddump", "/data/k2ddump/images",
                                "/data/k2ddump/ib"})
            mkdir((testRoot() + dir).c_str(), 0700);
    }

    static void configure(const k2d_panel_settings_rec &settings) { k2d_config_set_panel_settings(&settings); }
};

using K2dSurfaceDump = K2dDump;
using K2dIbDump = K2dDump;

// A surface whose planes hold bytes of their own.
struct DumpSurface {
    k2d_surface_rec rec = {};
    Bytes planes[3];

    // Takes at most three sizes. Byte b of plane i is 0x40 * i + b modulo 256, so the planes start
    // at 0x00, 0x40 and 0x80, and a swapped or repeated plane shows in the file. rec points into
    // this object's own vectors: a copy would still refer to the original's bytes, and resizing a
    // plane can leave its pointer stale.
    DumpSurface(uint32_t format, uint32_t width, uint32_t height, uint32_t stride,
                std::initializer_list<uint32_t> sizes) {
        rec.format = format;
        rec.width = width;
        rec.height = height;
        rec.stride = stride;
        int i = 0;
        for (uint32_t size : sizes) {
            planes[i].resize(size);
            for (uint32_t b = 0; b < size; ++b)
                planes[i][b] = static_cast<uint8_t>(0x40 * i + b);
            rec.planes[i] = k2d_plane_memory{planes[i].data(), size, stride};
            ++i;
        }
    }
};

// Builds the expected name in the order context, counter, format code, width, height, stride. Only
// the low byte of the format goes in, so 0x1000AC appears as 172.
std::string surfaceName(const char *kind, uint32_t context, uint32_t count, const k2d_surface_rec &s,
                        const char *ext) {
    char name[256];
    snprintf(name, sizeof name, "%sk2d_%s_surface_dump_%u_%u_%u_%u_%u_%u%s", kImages, kind, context, count,
             s.format & 0xFF, s.width, s.height, s.stride, ext);
    return name;
}

// ---- surfaces ----------------------------------------------------------------------

TEST_F(K2dSurfaceDump, TgaOfASixteenBitTarget) {
    k2d_panel_settings_rec settings = {};
    settings.targetframedump.enableDumpCapture = 1;
    configure(settings);
    k2d_vrl_setdrawcontextid(7);
    // 5 pixels of 16 bits in rows of 12 bytes (6 pixels), 3 rows.
    DumpSurface s(0x0B, 5, 3, 12, {36, 8});
    k2d_util_dump_surface(&s.rec, 1);

    const std::string name = surfaceName("target", 7, 0, s.rec, ".tga");
    EXPECT_EQ(name, "/data/k2ddump/images/k2d_target_surface_dump_7_0_11_5_3_12.tga");
    EXPECT_EQ(k2dtest::k2dLogCount("dumping surface " + name), 1u);
    const Bytes file = readFile(host(name));
    ASSERT_EQ(file.size(), 18u + 36u); // plane 0 only
    // Image type 2 is uncompressed true colour, bytes 12 to 15 hold the width 6 and height 3, byte
    // 16 the 16 bits a pixel, and 0x20 marks the first row as the top one.
    const uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 3, 0, 16, 0x20};
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 18), Bytes(header, header + 18));
    EXPECT_EQ(Bytes(file.begin() + 18, file.end()), s.planes[0]);
    EXPECT_EQ(fileMode(host(name)), 0600u);
    EXPECT_EQ(g_k2d_panel_settings.targetframedump_count, 1u);

    // 32 bits: the header's width is the stride over 4 bytes; the height's
    // two bytes are little-endian.
    DumpSurface wide(0x10, 300, 258, 1216, {64});
    k2d_util_dump_surface(&wide.rec, 1);
    const Bytes second = readFile(host(surfaceName("target", 7, 1, wide.rec, ".tga")));
    // The data length follows the plane's size and not the geometry: 258 rows of 1216 bytes would
    // be 313728 bytes, but the plane has 64.
    ASSERT_EQ(second.size(), 18u + 64u);
    // 304 is 0x0130 and 258 is 0x0102, so both bytes of each field are non-zero and differ, and a
    // swapped or dropped byte would fail.
    EXPECT_EQ(second[12] | second[13] << 8, 304);
    EXPECT_EQ(second[14] | second[15] << 8, 258);
    EXPECT_EQ(second[16], 32);
    // The source counter is a counter of its own; sources are not enabled.
    k2d_util_dump_surface(&wide.rec, 0);
    EXPECT_EQ(listDir(host(kImages)).size(), 2u);
    EXPECT_EQ(g_k2d_panel_settings.sourceframedump_count, 0u);
}

TEST_F(K2dSurfaceDump, BinaryOfThePlanes) {
    k2d_panel_settings_rec settings = {};
    // Neither format in this test is one that k2d_tga_can_dump accepts (codes 0x0B, 0x0D and
    // 0x10), so the dumps are headerless .bin files with the planes back to back in order.
    settings.sourceframedump.enableDumpCapture = 1;
    configure(settings);
    // A full-range 4:2:0 format: the name carries the code only.
    DumpSurface three(0x1000AC, 4, 5, 4, {20, 6, 6});
    k2d_util_dump_surface(&three.rec, 0);
    const std::string name = surfaceName("source", 0, 0, three.rec, ".bin");
    EXPECT_EQ(name, "/data/k2ddump/images/k2d_source_surface_dump_0_0_172_4_5_4.bin");
    Bytes want = three.planes[0];
    want.insert(want.end(), three.planes[1].begin(), three.planes[1].end());
    want.insert(want.end(), three.planes[2].begin(), three.planes[2].end());
    EXPECT_EQ(readFile(host(name)), want);
    EXPECT_EQ(k2dtest::k2dLogCount("dumping surface " + name), 1u);

    // Planes of size 0 are left out.
    DumpSurface two(0x98, 4, 5, 4, {20, 10, 0});
    k2d_util_dump_surface(&two.rec, 0);
    Bytes want_two = two.planes[0];
    want_two.insert(want_two.end(), two.planes[1].begin(), two.planes[1].end());
    EXPECT_EQ(readFile(host(surfaceName("source", 0, 1, two.rec, ".bin"))), want_two);
}

TEST_F(K2dSurfaceDump, ThirteenthDumpRefusedWhenTheLimitStops) {
    k2d_panel_settings_rec settings = {};
    // The three values are the enable switch, the number of dumps and the stop flag.
    settings.targetframedump = {1, 0, 1}; // 0 dumps: 12
    configure(settings);
    DumpSurface s(0x10, 2, 2, 8, {16});
    for (int i = 0; i < 13; ++i)
        k2d_util_dump_surface(&s.rec, 1);
    EXPECT_EQ(listDir(host(kImages)).size(), 12u);
    EXPECT_EQ(k2dtest::k2dLogCount("File Dump Not Possible [1] F[12] ND[12] ST[1]"), 1u);
    // Numbering starts at 0, so the twelfth and last file carries 11. The refused call leaves the
    // counter at 12.
    EXPECT_EQ(readFile(host(surfaceName("target", 0, 11, s.rec, ".tga"))).size(), 18u + 16u);
    EXPECT_EQ(g_k2d_panel_settings.targetframedump_count, 12u);
}

TEST_F(K2dSurfaceDump, CounterRestartsAndOverwritesWithoutTheStop) {
    k2d_panel_settings_rec settings = {};
    settings.sourceframedump = {1, 2, 0};
    configure(settings);
    DumpSurface s(0x98, 2, 2, 2, {4});
    // A longer file already in place of the first dump is truncated.
    writeFile(host(surfaceName("source", 0, 0, s.rec, ".bin")), "a file longer than the dump");
    for (uint8_t round = 1; round <= 3; ++round) {
        // Assigning the same number of bytes keeps the vector's buffer, so the pointer in
        // rec.planes[0] stays valid.
        s.planes[0].assign(4, round);
        k2d_util_dump_surface(&s.rec, 0);
    }
    EXPECT_EQ(listDir(host(kImages)).size(), 2u);
    // With a limit of 2, round 1 writes number 0, round 2 writes number 1, and round 3 starts
    // again at 0. File 0 therefore ends with 3s, file 1 keeps its 2s, and the counter stands at 1.
    EXPECT_EQ(readFile(host(surfaceName("source", 0, 0, s.rec, ".bin"))), Bytes(4, 3));
    EXPECT_EQ(readFile(host(surfaceName("source", 0, 1, s.rec, ".bin"))), Bytes(4, 2));
    EXPECT_EQ(g_k2d_panel_settings.sourceframedump_count, 1u);
    EXPECT_EQ(k2dtest::k2dLogCount("File Dump Not Possible [0] F[2] ND[2] ST[0]"), 0u);
}

TEST_F(K2dSurfaceDump, OpenFailureEndsTheDumpWithItsMessage) {
    k2d_panel_settings_rec settings = {};
    settings.targetframedump.enableDumpCapture = 1;
    configure(settings);
    DumpSurface s(0x10, 2, 2, 8, {16});
    // rmdir succeeds only because SetUp left the directory empty.
    rmdir(host(kImages).c_str());
    const int fds = openFds();
    k2d_util_dump_surface(&s.rec, 1);
    EXPECT_EQ(k2dtest::k2dLogCount("failed to open a file"), 1u);
    // The failure message is the only line, so a dump whose file did not open is not announced as
    // "dumping surface".
    EXPECT_EQ(k2dtest::k2dLogLines(), 1u);
    EXPECT_EQ(g_k2d_panel_settings.targetframedump_count, 1u); // the name took its number
    EXPECT_EQ(openFds(), fds);
}

TEST_F(K2dSurfaceDump, LinkInPlaceOfTheFileIsLeftAlone) {
    k2d_panel_settings_rec settings = {};
    settings.targetframedump.enableDumpCapture = 1;
    configure(settings);
    DumpSurface s(0x10, 2, 2, 8, {16});
    // Placed outside /data, so SetUp does not delete it; writeFile truncates what an earlier test
    // left there.
    const std::string victim = testRoot() + "/victim";
    writeFile(victim, "not a dump");
    const std::string link = host(surfaceName("target", 0, 0, s.rec, ".tga"));
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    k2d_util_dump_surface(&s.rec, 1);
    EXPECT_EQ(k2dtest::k2dLogCount("failed to open a file"), 1u);
    const Bytes kept = readFile(victim);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "not a dump");
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // The next dump has a number of its own and is written.
    k2d_util_dump_surface(&s.rec, 1);
    EXPECT_EQ(readFile(host(surfaceName("target", 0, 1, s.rec, ".tga"))).size(), 18u + 16u);
}

TEST_F(K2dSurfaceDump, DynamicDumpWhileTheTriggerFileIsThere) {
    k2d_panel_settings_rec settings = {};
    configure(settings);
    DumpSurface s(0x10, 2, 2, 8, {16});
    const std::string trigger = host("/data/misc/gpu/dumpsurf");
    // The file is present but the setting is off; the next step has the setting on and the file
    // gone. Neither condition alone may cause a dump.
    writeFile(trigger, "");
    k2d_util_dump_surface(&s.rec, 1); // dynamic dumps off
    EXPECT_TRUE(listDir(host(kImages)).empty());

    settings.enableDynamicDump = 1;
    configure(settings);
    unlink(trigger.c_str());
    k2d_util_dump_surface(&s.rec, 1);
    EXPECT_TRUE(listDir(host(kImages)).empty());
    writeFile(trigger, "");
    k2d_util_dump_surface(&s.rec, 1);
    // This second dump also relies on the trigger file still being there after the first one.
    // Source and target each count from 0, hence the 0 in both names.
    k2d_util_dump_surface(&s.rec, 0);
    EXPECT_EQ(listDir(host(kImages)),
              (std::vector<std::string>{"k2d_source_surface_dump_0_0_16_2_2_8.tga",
                                        "k2d_target_surface_dump_0_0_16_2_2_8.tga"}));
    // The IB trigger is another file.
    k2d_ib_entry ib = {0x1000, s.planes[0].data(), 4, 0};
    k2d_util_dump_ib(&ib, 1);
    EXPECT_TRUE(listDir(host(kIbs)).empty());
}

// ---- IB lists ----------------------------------------------------------------------

std::string ibName(uint32_t context, uint32_t count, const k2d_ib_entry &ib, const char *ext) {
    char name[256];
    snprintf(name, sizeof name, "%sk2d_ib_dump_%u_%u_0x%x_0x%x_%u%s", kIbs, context, count,
             static_cast<unsigned int>(reinterpret_cast<uintptr_t>(ib.hostptr)), ib.gpuaddr, ib.sizedwords * 4,
             ext);
    return name;
}

TEST_F(K2dIbDump, EachIbAsBinaryAndTextWithTwoCounterValues) {
    k2d_panel_settings_rec settings = {};
    settings.ibdump.enableDumpCapture = 1;
    configure(settings);
    k2d_vrl_setdrawcontextid(3);
    uint32_t first[2] = {0x12345678u, 0xDEADBEEFu};
    uint32_t second[1] = {0x1u};
    const k2d_ib_entry list[2] = {{0x10000, first, 2, 0}, {0x20000, second, 1, 0}};
    k2d_util_dump_ib(list, 2);

    // Each entry takes two numbers, the even one for its binary file and the odd one for its text,
    // so two entries use 0 to 3 and leave the counter at 4.
    const std::string bin0 = ibName(3, 0, list[0], ".bin"), txt0 = ibName(3, 1, list[0], ".txt");
    const std::string bin1 = ibName(3, 2, list[1], ".bin"), txt1 = ibName(3, 3, list[1], ".txt");
    EXPECT_EQ(readFile(host(bin0)), Bytes(reinterpret_cast<uint8_t *>(first), reinterpret_cast<uint8_t *>(first) + 8));
    const Bytes text0 = readFile(host(txt0));
    // One word a line as eight hex digits with leading zeros, whereas the binary file keeps the
    // words' bytes as they lie in memory.
    EXPECT_EQ(std::string(text0.begin(), text0.end()), "12345678\ndeadbeef\n");
    EXPECT_EQ(readFile(host(bin1)).size(), 4u);
    const Bytes text1 = readFile(host(txt1));
    EXPECT_EQ(std::string(text1.begin(), text1.end()), "00000001\n");
    EXPECT_EQ(listDir(host(kIbs)).size(), 4u);
    EXPECT_EQ(k2dtest::k2dLogCount("dumping IB " + bin0), 1u);
    EXPECT_EQ(k2dtest::k2dLogCount("dumping IB " + bin1), 1u);
    // Four files but two lines: only the name of the binary file is logged.
    EXPECT_EQ(k2dtest::k2dLogLines(), 2u);
    for (const std::string &name : {bin0, txt0, bin1, txt1})
        EXPECT_EQ(fileMode(host(name)), 0600u) << name;
    EXPECT_EQ(g_k2d_panel_settings.ibdump_count, 4u);
}

TEST_F(K2dIbDump, LimitStopsSilentlyOrRestartsTheCounter) {
    uint32_t words[1] = {7};
    const k2d_ib_entry ib = {0x4000, words, 1, 0};
    k2d_panel_settings_rec settings = {};
    settings.ibdump = {1, 2, 1};
    configure(settings);
    k2d_util_dump_ib(&ib, 1); // counter 0 and 1
    EXPECT_EQ(g_k2d_panel_settings.ibdump_count, 2u);
    // Without this, the line logged by the first dump would be counted against the refused one,
    // which must log nothing, unlike a refused surface dump.
    vrltest_log_clear();
    k2d_util_dump_ib(&ib, 1);
    EXPECT_EQ(k2dtest::k2dLogLines(), 0u);
    EXPECT_EQ(listDir(host(kIbs)).size(), 2u);
    EXPECT_EQ(g_k2d_panel_settings.ibdump_count, 2u);

    settings.ibdump = {1, 2, 0};
    configure(settings);
    // Puts the counter at the limit whatever configure() left in it, so the next dump has to
    // restart at 0. Without a restart it would write numbers 2 and 3, and the directory would hold
    // four files.
    g_k2d_panel_settings.ibdump_count = 2;
    // The buffer stays in place, so the file names repeat; the new value is what tells an
    // overwritten file from the old one.
    words[0] = 9;
    k2d_util_dump_ib(&ib, 1);
    EXPECT_EQ(g_k2d_panel_settings.ibdump_count, 2u);
    const Bytes text = readFile(host(ibName(0, 1, ib, ".txt")));
    EXPECT_EQ(std::string(text.begin(), text.end()), "00000009\n");
    EXPECT_EQ(listDir(host(kIbs)).size(), 2u);
}

TEST_F(K2dIbDump, OpenFailuresEndTheDumpAndCloseWhatWasOpened) {
    uint32_t words[1] = {7};
    const k2d_ib_entry list[2] = {{0x4000, words, 1, 0}, {0x5000, words, 1, 0}};
    k2d_panel_settings_rec settings = {};
    settings.ibdump.enableDumpCapture = 1;
    configure(settings);
    const int fds = openFds();

    // The text file cannot be made (a directory stands in its place): the
    // binary file, opened first, is closed again.
    ASSERT_EQ(mkdir(host(ibName(0, 1, list[0], ".txt")).c_str(), 0700), 0);
    k2d_util_dump_ib(list, 2);
    EXPECT_EQ(k2dtest::k2dLogCount("failed to open txt file"), 1u);
    EXPECT_EQ(k2dtest::k2dLogLines(), 1u);
    EXPECT_EQ(openFds(), fds);
    // Only the first entry's two numbers are used: the failure ends the whole list, and the second
    // entry is not tried.
    EXPECT_EQ(g_k2d_panel_settings.ibdump_count, 2u);

    // No directory: the binary file fails first.
    vrltest_log_clear();
    // This removes the ib directory itself along with its contents, including the directory that
    // stood in for the text file.
    nftw(host(kIbs).c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    k2d_util_dump_ib(list, 2);
    EXPECT_EQ(k2dtest::k2dLogCount("failed to open a file"), 1u);
    EXPECT_EQ(k2dtest::k2dLogLines(), 1u);
    EXPECT_EQ(openFds(), fds);
    // The counter goes from 2 to 4 although the binary file already failed, so an entry uses up
    // both numbers even when no text file is attempted.
    EXPECT_EQ(g_k2d_panel_settings.ibdump_count, 4u);
}

TEST_F(K2dIbDump, LinkInPlaceOfTheFileIsLeftAlone) {
    uint32_t words[1] = {7};
    const k2d_ib_entry ib = {0x4000, words, 1, 0};
    k2d_panel_settings_rec settings = {};
    settings.ibdump.enableDumpCapture = 1;
    configure(settings);
    const std::string victim = testRoot() + "/victim";
    writeFile(victim, "not a dump");
    // The link takes the text file's name, number 1; the binary file, number 0, has nothing in its
    // way, so the one failure comes from the text file.
    ASSERT_EQ(symlink(victim.c_str(), host(ibName(0, 1, ib, ".txt")).c_str()), 0);
    k2d_util_dump_ib(&ib, 1);
    EXPECT_EQ(k2dtest::k2dLogCount("failed to open txt file"), 1u);
    const Bytes kept = readFile(victim);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "not a dump");
}

TEST_F(K2dIbDump, DynamicDumpWhileTheTriggerFileIsThere) {
    uint32_t words[1] = {7};
    const k2d_ib_entry ib = {0x4000, words, 1, 0};
    k2d_panel_settings_rec settings = {};
    settings.enableDynamicDump = 1;
    configure(settings);
    // The setting is on, but SetUp cleared any trigger file, so nothing is written until the file
    // appears below.
    k2d_util_dump_ib(&ib, 1);
    EXPECT_TRUE(listDir(host(kIbs)).empty());
    writeFile(host("/data/misc/gpu/dumpib"), "");
    k2d_util_dump_ib(&ib, 1);
    EXPECT_EQ(listDir(host(kIbs)).size(), 2u);
}

} // namespace
