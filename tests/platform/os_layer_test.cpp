// The OS layer's memory, string, TLS, time, path, library-mapping, panel
// and logging contracts that the drivers rely on.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "platform/panel_settings.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace {

// Resetting both before and after keeps armed faults, the fake clock and trace state from carrying
// over into the next test, even when an ASSERT leaves a test early.
class OsLayer : public ::testing::Test {
protected:
    void SetUp() override { vrltest_reset(); }
    void TearDown() override { vrltest_reset(); }
};

// ---- memory -------------------------------------------------------------

TEST_F(OsLayer, CallocZeroesAndRefusesOverflow) {
    // Live-block counts are compared with this baseline, since other code in the process may
    // already hold blocks.
    const int64_t before = vrltest_os_heap_live();
    // Dirty the heap so a calloc that did not zero would show it.
    std::vector<void *> junk;
    // The dirtied blocks are 4096 bytes, the same size as the 1024 * 4 request below, so the heap
    // is likely to hand one of them back.
    for (int i = 0; i < 16; ++i) {
        void *p = os_malloc(4096);
        ASSERT_NE(p, nullptr);
        memset(p, 0xA5, 4096);
        junk.push_back(p);
    }
    for (void *p : junk)
        os_free(p);

    unsigned char *z = static_cast<unsigned char *>(os_calloc(1024, 4));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(z[i], 0) << "byte " << i;
    EXPECT_EQ(vrltest_os_heap_live(), before + 1);
    os_free(z);

    // The product is about 1.5 times SIZE_MAX and cannot be represented. Both argument orders are
    // tried so that a check on one factor alone would not pass.
    EXPECT_EQ(os_calloc(SIZE_MAX / 2, 3), nullptr);
    EXPECT_EQ(os_calloc(3, SIZE_MAX / 2), nullptr);
    // The two refused requests must leave the live count alone, so it is back at the baseline once
    // z is freed.
    EXPECT_EQ(vrltest_os_heap_live(), before);
}

TEST_F(OsLayer, ReallocKeepsTheBlockOnFailureAndCountsLiveBlocks) {
    const int64_t before = vrltest_os_heap_live();
    // Realloc of null acts as a fresh allocation and adds one live block.
    char *p = static_cast<char *>(os_realloc(nullptr, 8));
    ASSERT_NE(p, nullptr);
    memcpy(p, "abcdefg", 8);
    EXPECT_EQ(vrltest_os_heap_live(), before + 1);

    // os_realloc is charged to the OS_MALLOC operation, so arming that one makes the next realloc
    // fail. Counting starts at the arming: the realloc above does not use up the 1.
    vrltest_fail_nth(VRLTEST_OP_OS_MALLOC, 1);
    EXPECT_EQ(os_realloc(p, 1 << 20), nullptr);
    EXPECT_TRUE(vrltest_fault_fired());
    EXPECT_STREQ(p, "abcdefg"); // still the caller's, unchanged

    // The fault fires once, so the same request now succeeds. From here p must not be used, as the
    // block may have moved; the live count stays at one because a resize replaces a block and does
    // not add one.
    char *q = static_cast<char *>(os_realloc(p, 1 << 20));
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q, "abcdefg");
    EXPECT_EQ(vrltest_os_heap_live(), before + 1);
    os_free(q);
    // Freeing null must not lower the live count, or the comparison below would come out one
    // short.
    os_free(nullptr);
    EXPECT_EQ(vrltest_os_heap_live(), before);
}

// Covers the three ways to arm a fault: the nth call of one operation, the nth call counted across
// a set of operations, and all calls until switched off.
TEST_F(OsLayer, FaultInjectionFailsTheChosenCallOnly) {
    vrltest_fail_nth(VRLTEST_OP_OS_MALLOC, 2);
    void *a = os_malloc(16);
    void *b = os_malloc(16);
    void *c = os_malloc(16);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr);
    // The failed call is counted as well: a, b and c make three.
    EXPECT_EQ(vrltest_call_count(VRLTEST_OP_OS_MALLOC), 3u);
    os_free(a);
    os_free(c);

    // A sweep over several ops: the 2nd call among them fails.
    vrltest_fail_nth_of(VRLTEST_OP_BIT(VRLTEST_OP_OS_CALLOC) | VRLTEST_OP_BIT(VRLTEST_OP_OS_TLS_ALLOC), 2);
    // This calloc is call 1 of the shared count and the TLS allocation below is call 2, so the
    // fault lands on a different operation from the one that began the count.
    void *z = os_calloc(1, 8);
    EXPECT_NE(z, nullptr);
    // The os_malloc fault above had already fired, so a false result here also shows that its mark
    // does not survive into the new sweep.
    EXPECT_FALSE(vrltest_fault_fired());
    EXPECT_EQ(os_tls_alloc(), -1);
    EXPECT_TRUE(vrltest_fault_fired());
    os_free(z);

    vrltest_fail_always(VRLTEST_OP_OS_MUTEX_CREATE, 1);
    EXPECT_EQ(os_mutex_create(0), nullptr);
    EXPECT_EQ(os_mutex_create(0), nullptr);
    // A second argument of 0 switches the lasting failure off; without it the create below would
    // fail too.
    vrltest_fail_always(VRLTEST_OP_OS_MUTEX_CREATE, 0);
    os_mutex_t *m = os_mutex_create(0);
    EXPECT_NE(m, nullptr);
    os_mutex_free(m);
}

// ---- strings ------------------------------------------------------------

struct BoundedCase {
    const char *start; // destination before (for strlcat)
    const char *src;
    // Size of the destination the function is told about, terminator included; the real buffer in
    // the tests is larger.
    size_t room;
    // Expected text afterwards; null means the destination must still equal start.
    const char *want;
    // Length the function tried to build, which can exceed what was stored.
    size_t result;
};

// The result is the full source length whatever the room, so a caller detects truncation by result
// >= room: "hello" into 5 bytes stores "hell" and returns 5, while 6 bytes hold it whole and also
// return 5.
TEST_F(OsLayer, StrlcpyIsBoundedAndTerminated) {
    const BoundedCase cases[] = {
        {"", "hello", 16, "hello", 5},
        {"", "hello", 6, "hello", 5},
        {"", "hello", 5, "hell", 5},
        {"", "hello", 1, "", 5},
        {"", "", 4, "", 0},
    };
    for (const BoundedCase &c : cases) {
        char buf[32];
        // The X filler makes a missing terminator or a stray write visible; buf is larger than the
        // largest room, so buf[c.room] is a valid guard byte.
        memset(buf, 'X', sizeof buf);
        EXPECT_EQ(os_strlcpy(buf, c.src, c.room), c.result) << c.src << " room " << c.room;
        EXPECT_STREQ(buf, c.want);
        EXPECT_EQ(buf[c.room], 'X') << "wrote past the room";
    }
    char untouched = 'X';
    // With no room not even a terminator may be written, yet the source length is still returned.
    EXPECT_EQ(os_strlcpy(&untouched, "abc", 0), 3u);
    EXPECT_EQ(untouched, 'X');
}

// The result is the smaller of room and the starting length, plus the source length. "abc" + "def"
// gives 6 even when room 4 leaves no space to append, and "abcdef" with room 4 counts as 4 + 2 =
// 6.
TEST_F(OsLayer, StrlcatIsBoundedAndTerminated) {
    const BoundedCase cases[] = {
        {"Enter: ", "eglGetError", 60, "Enter: eglGetError", 18},
        {"abc", "def", 7, "abcdef", 6},
        {"abc", "def", 6, "abcde", 6},
        {"abc", "def", 4, "abc", 6},
        {"abcdef", "gh", 4, nullptr, 6}, // no terminator within room: left alone
    };
    for (const BoundedCase &c : cases) {
        char buf[64];
        memset(buf, 'X', sizeof buf);
        strcpy(buf, c.start);
        EXPECT_EQ(os_strlcat(buf, c.src, c.room), c.result) << c.start << "+" << c.src;
        if (c.want)
            EXPECT_STREQ(buf, c.want);
        else
            EXPECT_STREQ(buf, c.start);
        // The guard is the first byte that neither strcpy nor os_strlcat may touch. For "abcdef"
        // with room 4 that is index 7, past the start text's own terminator, not index 4.
        EXPECT_EQ(buf[std::max(c.room, strlen(c.start) + 1)], 'X') << "wrote past the room";
    }
}

// The return value is the length of the untruncated text without its terminator. Ten digits into 8
// bytes store seven and return 10, and a null buffer of size 0 serves to measure: "12-345" is 6.
TEST_F(OsLayer, SnprintfReturnsTheLengthNeeded) {
    char buf[8];
    EXPECT_EQ(os_snprintf(buf, sizeof buf, "%s", "0123456789"), 10);
    EXPECT_STREQ(buf, "0123456");
    EXPECT_EQ(os_snprintf(nullptr, 0, "%d-%d", 12, 345), 6);
    EXPECT_EQ(os_snprintf(buf, sizeof buf, "%d", 42), 2);
    EXPECT_STREQ(buf, "42");
}

// A null string sorts before a non-null one, a compare of zero bytes is equal even for null
// pointers, and a copy to a null destination returns null without writing.
TEST_F(OsLayer, CompareFunctionsTolerateNull) {
    EXPECT_EQ(os_strcmp("abc", "abc"), 0);
    EXPECT_LT(os_strcmp("abc", "abd"), 0);
    EXPECT_LT(os_strcmp(nullptr, "a"), 0);
    EXPECT_GT(os_strcmp("a", nullptr), 0);
    EXPECT_EQ(os_memcmp(nullptr, nullptr, 0), 0);
    EXPECT_EQ(os_memcpy(nullptr, "abc", 3), nullptr);
}

// ---- TLS ----------------------------------------------------------------

TEST_F(OsLayer, TlsKeysArePerThreadAndAllocFailureIsMinusOne) {
    const int key = os_tls_alloc();
    // Zero is a valid key; failure is reported as -1, so callers must test for a negative value
    // and not for zero.
    ASSERT_GE(key, 0);
    int here = 1, there = 2;
    ASSERT_EQ(os_tls_write(key, &here), 0);
    // Starts out non-null so that the nullptr expected below must have come from the thread's own
    // read.
    void *seenThere = &here;
    std::thread t([&] {
        seenThere = os_tls_read(key);
        os_tls_write(key, &there);
    });
    // The join orders the thread's write to seenThere before the check below, and shows that its
    // value for the key did not replace this thread's.
    t.join();
    EXPECT_EQ(seenThere, nullptr);
    EXPECT_EQ(os_tls_read(key), &here);
    EXPECT_EQ(os_tls_free(key), 0);

    vrltest_fail_nth(VRLTEST_OP_OS_TLS_ALLOC, 1);
    EXPECT_EQ(os_tls_alloc(), -1);
    // The failure value can be passed on as a key: the write reports -1 and the read gives null.
    EXPECT_EQ(os_tls_write(-1, &here), -1);
    EXPECT_EQ(os_tls_read(-1), nullptr);
}

// ---- time ---------------------------------------------------------------

TEST_F(OsLayer, SleepYieldsOnZeroAndDrivesTheFakeClock) {
    // The fake clock starts at 1000, and a sleep advances it by its argument: 1000 + 16 = 1016,
    // then 4 more by hand makes 1020.
    vrltest_clock_set_fake(1, 1000);
    EXPECT_EQ(os_timestamp(), 1000u);
    gfx_os_sleep(0); // a yield: no time passes
    EXPECT_EQ(os_timestamp(), 1000u);
    gfx_os_sleep(16);
    EXPECT_EQ(os_timestamp(), 1016u);
    vrltest_clock_advance(4);
    EXPECT_EQ(os_timestamp(), 1020u);
    // The zero-length sleep is counted too, although it moved no time.
    EXPECT_EQ(vrltest_sleep_calls(), 2u);

    // Back on the real clock, where only a lower bound can be checked because a sleep may overrun.
    vrltest_clock_set_fake(0, 0);
    const uint64_t start = os_timestamp();
    gfx_os_sleep(0);
    gfx_os_sleep(15);
    EXPECT_GE(os_timestamp() - start, 15u);
}

// ---- paths and libraries ------------------------------------------------

TEST_F(OsLayer, DevicePathsMapUnderTheRootAndOthersAreRefused) {
    const std::string root = orvtest::rootDir();
    // A bare file name resolves to the root's /vendor/lib, while a relative path with a slash is
    // refused. The prefix must match a whole component, so /vendorx fails, and a ".." component is
    // refused wherever it stands, even at the end.
    struct {
        const char *device;
        std::string want; // empty: refused
    } cases[] = {
        {"/vendor/lib/egl/eglsubAndroid.so", root + "/vendor/lib/egl/eglsubAndroid.so"},
        {"/system/vendor/lib/egl/libko3dtools_orvane.so", root + "/system/vendor/lib/egl/libko3dtools_orvane.so"},
        {"/data/misc/gpu/orvane_cached_blob.bin", root + "/data/misc/gpu/orvane_cached_blob.bin"},
        {"libOpenCL.so", root + "/vendor/lib/libOpenCL.so"},
        {"/usr/lib/libc.so.6", ""},
        {"/vendorx/lib/a.so", ""},
        {"vendor/lib/a.so", ""},
        {"/vendor/lib/../../../etc/passwd", ""},
        {"/vendor/lib/egl/..", ""},
        {"..", ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        char out[4096];
        const int rc = os_path_map(c.device, out, sizeof out);
        if (c.want.empty()) {
            EXPECT_EQ(rc, -1) << c.device;
        } else {
            ASSERT_EQ(rc, 0) << c.device;
            EXPECT_EQ(out, c.want);
        }
    }
    // A result that does not fit is an error, not a shortened path that could name another file.
    char tiny[8];
    EXPECT_EQ(os_path_map("/vendor/lib/egl/libEGL_orvane.so", tiny, sizeof tiny), -1);
}

TEST_F(OsLayer, LibrariesMapOnlyFromTheRoot) {
    // libvrl.so lies in the root's /vendor/lib: by path and by bare name.
    void *byPath = os_lib_map("/vendor/lib/libvrl.so");
    ASSERT_NE(byPath, nullptr) << os_lib_error();
    void *byName = os_lib_map("libvrl.so");
    ASSERT_NE(byName, nullptr) << os_lib_error();
    // The address equals the one this test is linked against, so mapping gave the copy already
    // loaded and not a second one with its own state.
    EXPECT_EQ(os_lib_getaddr(byName, "os_malloc"), reinterpret_cast<void *>(&os_malloc));
    EXPECT_EQ(os_lib_getaddr(byName, "no_such_symbol_here"), nullptr);
    // A failed lookup also sets the error text, and the text names the symbol.
    EXPECT_NE(strstr(os_lib_error(), "no_such_symbol_here"), nullptr) << os_lib_error();
    // Each successful map is paired with its own unmap, though both handles refer to the same
    // library.
    EXPECT_EQ(os_lib_unmap(byName), 0);
    EXPECT_EQ(os_lib_unmap(byPath), 0);

    // The C library is on the host's search path but not in the root.
    EXPECT_EQ(os_lib_map("libc.so.6"), nullptr);
    EXPECT_NE(strstr(os_lib_error(), "libc.so.6"), nullptr) << os_lib_error();
    EXPECT_EQ(os_lib_map("/lib/x86_64-linux-gnu/libc.so.6"), nullptr);
    EXPECT_EQ(os_lib_map(nullptr), nullptr);
    EXPECT_EQ(os_lib_unmap(nullptr), -1);

    // This name mapped successfully above, so the failure can only come from the injected fault;
    // it must still leave a non-empty error text.
    vrltest_fail_nth(VRLTEST_OP_OS_LIB_MAP, 1);
    EXPECT_EQ(os_lib_map("libvrl.so"), nullptr);
    EXPECT_NE(os_lib_error()[0], '\0');
}

// The code tells the causes apart: ENOENT for an acceptable name with no file behind it, EINVAL
// for a null or unacceptable path, and EIO for an injected fault.
TEST_F(OsLayer, EveryMappingFailureSetsErrno) {
    struct Case {
        const char *path;
        bool inject;
        int error;
    } cases[] = {
        {"/vendor/lib/egl/no_such_library.so", false, ENOENT},
        {"no_such_library.so", false, ENOENT},
        {"/lib/x86_64-linux-gnu/libc.so.6", false, EINVAL}, // not a device path
        {"/vendor/lib/../lib/libvrl.so", false, EINVAL},
        {nullptr, false, EINVAL},
        {"libvrl.so", true, EIO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        if (c.inject)
            vrltest_fail_nth(VRLTEST_OP_OS_LIB_MAP, 1);
        // Cleared for each case so that a value left by the previous one cannot pass as this
        // call's result.
        errno = 0;
        EXPECT_EQ(os_lib_map(c.path), nullptr);
        EXPECT_EQ(errno, c.error) << os_lib_error();
    }
}

// Both threads fail to map a different file, this one first. If the text were shared, the later
// failure would overwrite missing_one.so and the last check would find the other name.
TEST_F(OsLayer, LoaderErrorTextIsPerThread) {
    EXPECT_EQ(os_lib_map("/vendor/lib/egl/missing_one.so"), nullptr);
    std::string other;
    std::thread t([&] {
        EXPECT_EQ(os_lib_map("/vendor/lib/egl/missing_two.so"), nullptr);
        // Copied into a string inside the thread, because the text belongs to that thread and may
        // not outlive it.
        other = os_lib_error();
    });
    t.join();
    EXPECT_NE(other.find("missing_two.so"), std::string::npos) << other;
    EXPECT_NE(strstr(os_lib_error(), "missing_one.so"), nullptr) << os_lib_error();
}

TEST(OsRoot, RootComesFromTheEnvironment) {
    const std::string root = orvtest::scratchDir() + "/altroot";
    // The root is given with a trailing slash and must come back without it, so that joining it to
    // "/vendor/..." yields a single slash.
    setenv("ORVANE_ROOT", (root + "/").c_str(), 1);
    EXPECT_EQ(std::string(os_root_dir()), root);
    char out[4096];
    ASSERT_EQ(os_path_map("/vendor/lib/egl/x.so", out, sizeof out), 0);
    EXPECT_EQ(std::string(out), root + "/vendor/lib/egl/x.so");
}

// ---- panel settings -----------------------------------------------------

TEST(Panel, SeededFromTheEnvironmentAndResettable) {
    // Values may be hexadecimal or decimal. "bogus" has no index and 300 is out of range; each is
    // logged once and skipped, and parsing goes on to 5=7. "9=" reads as 0.
    setenv("ORVANE_PANEL", "1=0x800000,48=2,bogus,300=1,5=7,9=", 1);
    uint32_t *words = get_panel_settings();
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words[1], 0x800000u);
    EXPECT_EQ(words[48], 2u);
    EXPECT_EQ(words[5], 7u);
    EXPECT_EQ(words[9], 0u);
    EXPECT_EQ(words[29], 0u);
    EXPECT_EQ(vrltest_log_contains(3, nullptr, nullptr, "bogus"), 1u);
    EXPECT_EQ(vrltest_log_contains(3, nullptr, nullptr, "300=1"), 1u);

    words[52] = 1234; // the block is the drivers' to write
    // Sets one word and leaves the rest, so the 1234 written directly into word 52 is still there.
    vrltest_panel_set(1, 0x2);
    EXPECT_EQ(get_panel_settings()[1], 0x2u);
    EXPECT_EQ(get_panel_settings()[52], 1234u);
    vrltest_panel_reset();
    // The reset restores the seeded values and zeroes the others in place; the pointer fetched at
    // the start still sees the result, so callers may keep it.
    EXPECT_EQ(words[1], 0x800000u);
    EXPECT_EQ(words[52], 0u);
    // The word count itself is the first invalid index, one past the last word.
    vrltest_panel_set(PANEL_SETTINGS_WORDS, 1); // out of range: ignored

    set_hw_specific_panel_settings(7);
    EXPECT_EQ(vrltest_hw_panel_chip(), 7u);
    vrltest_reset();
    // All bits set stands for no chip recorded, which keeps 0 usable as a chip number.
    EXPECT_EQ(vrltest_hw_panel_chip(), ~0u);
}

TEST(Panel, CacheDirEndsWithSlashAndIsCreatedOwnerOnly) {
    const char *env = getenv("ORVANE_CACHE_DIR");
    ASSERT_NE(env, nullptr); // set by the test main
    std::string want = env;
    // The slash is added only when missing, since the getter's result must end in exactly the one
    // that callers append a file name to.
    if (want.back() != '/')
        want += '/';
    EXPECT_EQ(std::string(get_panel_settings_cache_dir()), want);

    // Two new levels, so the missing parent has to be created as well as the last directory.
    const std::string fresh = orvtest::scratchDir() + "/made/here";
    vrltest_panel_set_cache_dir(fresh.c_str());
    EXPECT_EQ(std::string(get_panel_settings_cache_dir()), fresh + "/");
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file-type bits; what remains must give the owner full access and nobody
    // else any.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Panel, CacheDirDefaultsToTheMappedDataDirectory) {
    unsetenv("ORVANE_CACHE_DIR");
    EXPECT_EQ(std::string(get_panel_settings_cache_dir()), std::string(orvtest::rootDir()) + "/data/misc/gpu/");
}

// ---- logging ------------------------------------------------------------

TEST_F(OsLayer, AlogLinesReachTheCapture) {
    // Counts and indexes below are absolute, so lines logged earlier must go first.
    vrltest_log_clear();
    os_alog(2, "Orvane-EGL", 0x4, 321, "koeglDrvAPI_eglInitialize", "vrl library open failure %d", 5);
    os_alog(5, "Orvane-EGLSUB", 0, 7, "Initialize", "Android SubDriver");
    ASSERT_EQ(vrltest_log_count(), 2u);
    vrltest_log_line line;
    ASSERT_EQ(vrltest_log_at(0, &line), 0);
    EXPECT_EQ(line.level, 2);
    EXPECT_EQ(line.line, 321);
    EXPECT_EQ(line.flags, 0x4u);
    EXPECT_STREQ(line.tag, "Orvane-EGL");
    EXPECT_STREQ(line.function, "koeglDrvAPI_eglInitialize");
    EXPECT_STREQ(line.text, "vrl library open failure 5");
    // Index 2 is one past the last of two lines and must be reported as an error.
    EXPECT_NE(vrltest_log_at(2, &line), 0);

    // Match compares whole fields and contains looks for a piece of the text; level -1 and null
    // fields accept anything. Hence the text without its " 5" gives 0, and "Initialize" does not
    // also match koeglDrvAPI_eglInitialize.
    EXPECT_EQ(vrltest_log_match(2, "Orvane-EGL", nullptr, "vrl library open failure 5"), 1u);
    EXPECT_EQ(vrltest_log_match(2, "Orvane-EGL", nullptr, "vrl library open failure"), 0u);
    EXPECT_EQ(vrltest_log_contains(-1, nullptr, nullptr, "open failure"), 1u);
    EXPECT_EQ(vrltest_log_match(-1, nullptr, "Initialize", nullptr), 1u);
    // All conditions must hold for the same line: the level 5 line has the tag Orvane-EGLSUB,
    // which is not matched by its beginning.
    EXPECT_EQ(vrltest_log_match(5, "Orvane-EGL", nullptr, nullptr), 0u);

    // Long lines are kept whole for matching and bounded when copied out.
    const std::string longText(3000, 'x');
    os_alog(3, "t", 0, 1, "f", "%s", longText.c_str());
    EXPECT_EQ(vrltest_log_match(3, "t", "f", longText.c_str()), 1u);
    ASSERT_EQ(vrltest_log_at(2, &line), 0);
    // The copy is cut to fill the text field, with one byte left for the terminator.
    EXPECT_EQ(strlen(line.text), sizeof line.text - 1);

    vrltest_log_clear();
    EXPECT_EQ(vrltest_log_count(), 0u);
}

TEST_F(OsLayer, CaptureKeepsTheNewestLines) {
    vrltest_log_clear();
    const int total = 65536 + 10;
    for (int i = 0; i < total; ++i)
        os_alog(4, "t", 0, i, "f", "line %d", i);
    EXPECT_EQ(vrltest_log_count(), 65536u);
    vrltest_log_line line;
    ASSERT_EQ(vrltest_log_at(0, &line), 0);
    EXPECT_STREQ(line.text, "line 10");
    ASSERT_EQ(vrltest_log_at(65535, &line), 0);
    EXPECT_EQ(line.line, total - 1);
}

TEST_F(OsLayer, CaptureTakesLinesOfManyThreads) {
    vrltest_log_clear();
    std::vector<std::thread> threads;
    // The lambda takes t by value because the loop changes it while the threads run.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i)
                os_alog(4, "t", 0, i, "worker", "thread %d line %d", t, i);
        });
    for (std::thread &t : threads)
        t.join();
    // 8 threads of 500 lines make 4000, well under the capture's limit, so a lower count would
    // mean lines lost between threads.
    EXPECT_EQ(vrltest_log_count(), 4000u);
    EXPECT_EQ(vrltest_log_match(4, "t", "worker", "thread 3 line 499"), 1u);
}

TEST_F(OsLayer, TraceLogAcceptsOnlyWhileEnabled) {
    // While tracing is off a line is refused with 0 and not stored, which is how a caller learns
    // that nobody is listening.
    EXPECT_EQ(os_log("EGL API Trace Start (eglInitialize)"), 0);
    EXPECT_EQ(vrltest_trace_count(), 0u);
    EXPECT_EQ(os_log_get_flags(), 0u);

    vrltest_trace_enable(1);
    vrltest_trace_set_flags(0x30);
    EXPECT_NE(os_log("EGL API Trace Start (eglInitialize)"), 0);
    EXPECT_NE(os_log("Enter: eglGetError"), 0);
    // Null is refused even while tracing is on and is not stored, so the count below is 2.
    EXPECT_EQ(os_log(nullptr), 0);
    EXPECT_EQ(os_log_get_flags(), 0x30u);
    ASSERT_EQ(vrltest_trace_count(), 2u);
    char text[64];
    ASSERT_EQ(vrltest_trace_at(1, text, sizeof text), 0);
    EXPECT_STREQ(text, "Enter: eglGetError");

    // The test hook changes the flags once, right after its line.
    vrltest_trace_set_flags_after("Enter: eglQueryAPI", 0x20);
    EXPECT_NE(os_log("Enter: eglQueryAPI and more"), 0);
    EXPECT_EQ(os_log_get_flags(), 0x30u) << "only the whole line";
    EXPECT_NE(os_log("Enter: eglQueryAPI"), 0);
    EXPECT_EQ(os_log_get_flags(), 0x20u);
    // The flags are put back to 0x30 so that a second firing of the hook would show as 0x20.
    vrltest_trace_set_flags(0x30);
    EXPECT_NE(os_log("Enter: eglQueryAPI"), 0);
    EXPECT_EQ(os_log_get_flags(), 0x30u) << "once";
    vrltest_trace_set_flags_after("Enter: eglQueryAPI", 0x10);
    vrltest_reset();
    // The reset also turned tracing off, so it has to be enabled again before the line can be
    // accepted and the disarmed hook checked.
    vrltest_trace_enable(1);
    vrltest_trace_set_flags(0x30);
    EXPECT_NE(os_log("Enter: eglQueryAPI"), 0);
    EXPECT_EQ(os_log_get_flags(), 0x30u) << "the reset disarmed it";

    vrltest_reset();
    EXPECT_EQ(os_log("Enter: eglGetError"), 0);
    EXPECT_EQ(os_log_get_flags(), 0u);
}

// Runs in a child started with ORVANE_LOG=stderr by the test below.
TEST(StderrSink, DISABLED_Writer) {
    os_alog(2, "Orvane-EGL", 0, 12, "koeglDrvAPI_eglTerminate", "bad display %d", 7);
}

TEST(StderrSink, LinesGoToStandardErrorWhenAsked) {
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    // Empties the stdio buffers before the fork, so the child's copy carries no pending output of
    // the parent.
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child's standard error becomes the pipe, while its standard output is discarded to
        // keep the inner test report out of this run's output.
        dup2(pipefd[1], STDERR_FILENO);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        // Set in the child alone, so this process's own logging is unaffected, and before the exec
        // so that the new program starts with it.
        setenv("ORVANE_LOG", "stderr", 1);
        // The writer carries the DISABLED_ prefix so that normal runs skip it; the extra flag is
        // what lets it run here.
        orvtest::execSelf({"--gtest_also_run_disabled_tests", "--gtest_filter=StderrSink.DISABLED_Writer"});
        // Reached only if the exec fails. _exit skips the exit handlers inherited from the parent,
        // and 127 makes the status check below fail.
        _exit(127);
    }
    // The parent must drop its own write end, or the read loop would never see end of file after
    // the child exits.
    close(pipefd[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    // Reading to the end comes before waitpid, so the child cannot block on a full pipe while the
    // parent waits for it.
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_NE(text.find("2 Orvane-EGL koeglDrvAPI_eglTerminate:12 bad display 7\n"), std::string::npos)
        << text;
}

TEST(DebugMask, ComesFromTheEnvironmentAtLoad) {
    // The mask is read when the library loads: check it in a child started
    // with the variable set.
    if (getenv("ORVANE_ALOG_MASK_CHILD")) {
        // This same test runs again in the child, where the marker variable selects this branch;
        // returning here keeps the child from forking another.
        EXPECT_EQ(g_alogDebugMask, 0x24u);
        return;
    }
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A fork alone would keep the mask this process has already loaded. The variable is set
        // first and the exec then loads the library afresh, which reads 0x24.
        setenv("ORVANE_ALOG_MASK", "0x24", 1);
        setenv("ORVANE_ALOG_MASK_CHILD", "1", 1);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        orvtest::execSelf({"--gtest_filter=DebugMask.ComesFromTheEnvironmentAtLoad"});
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The variables were set in the child only, so the mask here keeps the value it was loaded
    // with, expected to be 0 when the run sets none.
    EXPECT_EQ(g_alogDebugMask, 0u);
}

// ---- exports ------------------------------------------------------------

TEST(Exports, EveryNameTheDriversImportIsThere) {
    // Names are looked up as plain strings at run time, so a dropped or renamed export shows up
    // here even though this file would still link. The list holds data as well as functions:
    // g_alogDebugMask is a variable.
    const char *names[] = {
        "get_panel_settings", "set_hw_specific_panel_settings", "vrl_library_open", "vrl_library_close",
        "vrl_device_open", "vrl_device_close", "vrl_device_getinfo", "vrllib", "vrl_set_pwrctrl",
        "vrl_set_constraint", "vrl_memory_alloc_pure", "vrl_memory_free_pure", "vrl_command_waittimestamp",
        "vrl_syncobj_create", "vrl_syncobj_create_from_fd", "vrl_syncobj_clone", "vrl_syncobj_dup_fd",
        "vrl_syncobj_wait", "vrl_syncobj_destroy", "vrl_cffdump_surface_params_write",
        "vrl_cffdump_writeverifyfile", "os_malloc", "os_calloc", "os_free", "os_memset", "os_memcpy",
        "os_memcmp", "os_strlcpy", "os_strlcat", "os_snprintf", "os_strcmp", "os_mutex_create", "os_mutex_open",
        "os_mutex_lock", "os_mutex_unlock", "os_mutex_free", "os_tls_alloc", "os_tls_free", "os_tls_write",
        "os_lib_map", "os_lib_getaddr", "os_lib_unmap", "os_nameshare_malloc", "os_nameshare_map",
        "os_nameshare_free", "os_process_getid", "os_timestamp", "gfx_os_sleep", "os_alog", "os_log",
        "os_log_get_flags", "g_alogDebugMask",
        // Called by the drivers without a listed interface.
        "vrl_context_create", "vrl_context_destroy", "vrl_command_issue", "vrl_command_readtimestamp",
        "vrl_device_3d_add_fence_event", "vrl_syncobj_merge", "vrl_fence_merge", "vrl_memory_map_fd",
        "os_tls_read", "os_realloc", "os_lib_error", "get_panel_settings_cache_dir"};
    void *lib = os_lib_map("libvrl.so");
    ASSERT_NE(lib, nullptr) << os_lib_error();
    // EXPECT and not ASSERT, so that one run reports all the missing names.
    for (const char *name : names)
        EXPECT_NE(os_lib_getaddr(lib, name), nullptr) << name;
    EXPECT_EQ(os_lib_getaddr(lib, "_ZN3vrl6faultHitE10vrltest_op"), nullptr); // internals stay hidden
    os_lib_unmap(lib);
}

} // namespace
