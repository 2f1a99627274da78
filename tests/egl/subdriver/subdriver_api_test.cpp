// The sub-driver of a display as applications meet it through eglInitialize:
// the Android sub-driver mapped from the root, a test sub-driver named by
// EGL_SUBDRIVER, refused names, a failing Initialize slot, the debug lines
// of the loader and the entry point's hand-shake.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "egl_dispatch_slots.h"
#include "egl_subdriver.h"
#include "egl_test_log.h"
#include "platform/os.h"
#include "platform/vrl_test.h"
#include "subdriver_record.h"
#include "test_subdriver.h"

namespace {

constexpr const char *kSubTag = "Orvane-EGLSUB";

class SubDriverLoad : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("EGL_SUBDRIVER");
        unsetenv("EGL_SUBDRIVER_DEBUG");
        unsetenv("EGLTEST_INITIALIZE_FAILS");
    }
    void TearDown() override {
        unsetenv("EGL_SUBDRIVER");
        unsetenv("EGL_SUBDRIVER_DEBUG");
        unsetenv("EGLTEST_INITIALIZE_FAILS");
        g_alogDebugMask = 0;
    }
    static EGLBoolean initialize(EGLDisplay dpy) { return eglInitialize(dpy, nullptr, nullptr); }
    static EGLint initialisedFlag(EGLDisplay dpy) {
        EGLint value = -1;
        EXPECT_TRUE(eglQueryDisplay(dpy, 0xFFFF, &value));
        return value;
    }
    static size_t openLines() { return vrltest_log_match(3, "Orvane-EGL", "OpenSubDriver", nullptr); }
};

using egltest::LibraryRecord;

TEST_F(SubDriverLoad, DefaultIsTheAndroidSubDriverOfTheRoot) {
    setenv("EGL_SUBDRIVER_DEBUG", "1", 1);
    g_alogDebugMask = 0x4;
    EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    ASSERT_TRUE(initialize(dpy)) << egltest::logDump();
    EXPECT_EQ(egltest::eglLogCount(3, "OpenSubDriver", "Successfully loaded [/vendor/lib/egl/eglsubAndroid.so]"), 1u)
        << egltest::logDump();
    // The Android sub-driver's own Initialize ran (it says so under debug).
    EXPECT_EQ(vrltest_log_match(5, kSubTag, "Initialize", "Android SubDriver"), 1u);
    // Its extensions follow EGL's in the display's string.
    const char *extensions = eglQueryString(dpy, EGL_EXTENSIONS);
    ASSERT_NE(extensions, nullptr);
    EXPECT_NE(std::string(extensions).find("EGL_ANDROID_native_fence_sync "), std::string::npos);
    EXPECT_TRUE(eglTerminate(dpy));
}

TEST_F(SubDriverLoad, NamedSubDriverGetsTheNativeDisplayAndThePanelFlags) {
    LibraryRecord lib(EGLTEST_PARTIAL_SUBDRIVER);
    ASSERT_NE(lib.record, nullptr);
    setenv("EGL_SUBDRIVER", EGLTEST_PARTIAL_SUBDRIVER, 1);
    setenv("EGL_SUBDRIVER_DEBUG", "", 1);
    g_alogDebugMask = 0x4;
    // Word 30: non-zero, and bit 0x20.
    const struct {
        uint32_t word30;
        EGLint flag_a, flag_b;
    } kCases[] = {{0, 0, 0}, {0x1, 1, 0}, {0x20, 1, 1}};
    uintptr_t native = 7;
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.word30);
        vrltest_panel_set(30, c.word30);
        EGLDisplay dpy = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(native));
        uint32_t before = lib.record->initialize_calls;
        ASSERT_TRUE(initialize(dpy));
        EXPECT_EQ(lib.record->initialize_calls, before + 1);
        EXPECT_EQ(lib.record->initialize_display, reinterpret_cast<EGLNativeDisplayType>(native));
        EXPECT_EQ(lib.record->initialize_flag_a, c.flag_a);
        EXPECT_EQ(lib.record->initialize_flag_b, c.flag_b);
        ++native;
    }
    // One mapping per display, from "/vendor/lib/" and the name alone.
    EXPECT_EQ(lib.record->entry_calls, 3u);
    EXPECT_EQ(
        egltest::eglLogCount(3, "OpenSubDriver", "Successfully loaded [/vendor/lib/egltest/partial_subdriver.so]"), 3u);
    EXPECT_EQ(lib.record->seen_version, EGL_SUBDRIVER_VERSION_MAGIC);
    EXPECT_EQ(lib.record->seen_gpu_model, 320u);
    // Its extension follows EGL's names.
    const char *extensions = eglQueryString(reinterpret_cast<EGLDisplay>(8), EGL_EXTENSIONS);
    ASSERT_NE(extensions, nullptr);
    std::string text = extensions;
    ASSERT_GE(text.size(), strlen(EGLTEST_PARTIAL_EXTENSIONS));
    EXPECT_EQ(text.substr(text.size() - strlen(EGLTEST_PARTIAL_EXTENSIONS)), EGLTEST_PARTIAL_EXTENSIONS);
}

// A name that does not stay in "/vendor/lib/", or that does not fit the
// path, is never mapped.
// A name of the test sub-driver that fills the path to its last byte:
// "egltest//partial_subdriver.so" behind 19 "./", 79 characters in all.
std::string exactFit() {
    std::string name;
    for (int i = 0; i < 19; ++i)
        name += "./";
    name += "egltest//partial_subdriver.so";
    EXPECT_EQ(strlen("/vendor/lib/") + name.size(), 79u);
    return name;
}

// The path keeps 79 characters: cut there, this name would read as the
// exact fit.
std::string cutToAnotherLibrary() { return exactFit() + ".not-this-one"; }

TEST_F(SubDriverLoad, RefusedNamesFailTheInitialisation) {
    LibraryRecord lib(EGLTEST_PARTIAL_SUBDRIVER);
    ASSERT_NE(lib.record, nullptr);
    const std::vector<std::string> kRefused = {
        "../lib/egltest/partial_subdriver.so",
        "egltest/../egltest/partial_subdriver.so",
        "..",
        "egltest/..",
        "/vendor/lib/egltest/partial_subdriver.so",
        "/etc/passwd",
        cutToAnotherLibrary(),
        std::string(200, 'x') + ".so",
    };
    setenv("EGL_SUBDRIVER_DEBUG", "1", 1);
    g_alogDebugMask = 0x4;
    for (const std::string &name : kRefused) {
        SCOPED_TRACE(name);
        vrltest_log_clear();
        setenv("EGL_SUBDRIVER", name.c_str(), 1);
        EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        EXPECT_FALSE(initialize(dpy));
        EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
        EXPECT_EQ(initialisedFlag(dpy), 0);
        std::string shown = ("/vendor/lib/" + name).substr(0, 79);
        EXPECT_EQ(egltest::eglLogCount(1, "eglSubDriverMap", ("Unable to load [" + shown + "]").c_str()), 1u)
            << egltest::logDump();
        // Nothing was mapped: no loader line, no entry point run.
        EXPECT_EQ(openLines(), 0u) << egltest::logDump();
        EXPECT_EQ(lib.record->entry_calls, 0u);
    }
    // A name that stays inside is taken.
    setenv("EGL_SUBDRIVER", "./egltest/partial_subdriver.so", 1);
    EXPECT_TRUE(initialize(eglGetDisplay(EGL_DEFAULT_DISPLAY)));
    EXPECT_EQ(lib.record->entry_calls, 1u);
    // So is one that fills the path with its terminator exactly (another
    // display maps its own).
    setenv("EGL_SUBDRIVER", exactFit().c_str(), 1);
    vrltest_log_clear();
    EXPECT_TRUE(initialize(eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(1)))) << egltest::logDump();
    EXPECT_EQ(lib.record->entry_calls, 2u);
    EXPECT_EQ(egltest::eglLogCount(1, "eglSubDriverMap", nullptr), 0u) << egltest::logDump();
}

TEST_F(SubDriverLoad, FailedInitializeSlotLeavesTheDisplayToTryAgain) {
    LibraryRecord lib(EGLTEST_PARTIAL_SUBDRIVER);
    ASSERT_NE(lib.record, nullptr);
    setenv("EGL_SUBDRIVER", EGLTEST_PARTIAL_SUBDRIVER, 1);
    setenv("EGLTEST_INITIALIZE_FAILS", "1", 1);
    EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EGLint major = 0, minor = 0;
    EXPECT_FALSE(eglInitialize(dpy, &major, &minor));
    EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
    // The version is written before the display is touched.
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 4);
    EXPECT_EQ(initialisedFlag(dpy), 0);
    EXPECT_EQ(lib.record->initialize_calls, 1u);
    // The next call maps it afresh and initialises it once.
    unsetenv("EGLTEST_INITIALIZE_FAILS");
    EXPECT_TRUE(initialize(dpy));
    EXPECT_EQ(lib.record->entry_calls, 2u);
    EXPECT_EQ(lib.record->initialize_calls, 2u);
    EXPECT_TRUE(initialize(dpy));
    EXPECT_TRUE(eglTerminate(dpy));
    EXPECT_TRUE(initialize(dpy));
    EXPECT_EQ(lib.record->entry_calls, 2u);
    EXPECT_EQ(lib.record->initialize_calls, 2u);
}

// ---- the loader's debug lines ------------------------------------------------------------------

struct DebugCase {
    const char *subdriver;
    std::vector<const char *> lines; // the OpenSubDriver lines with debugging on, in order
};

TEST_F(SubDriverLoad, LoaderLinesOnlyWithTheVariableAndTheMaskBit) {
    const std::vector<DebugCase> kCases = {
        {EGLTEST_PARTIAL_SUBDRIVER, {"Successfully loaded [/vendor/lib/egltest/partial_subdriver.so]"}},
        {EGLTEST_REFUSING_SUBDRIVER, {"[/vendor/lib/egltest/refusing_subdriver.so] eglSubDriverMain failed"}},
        {EGLTEST_NOENTRY_SUBDRIVER,
         {"Unable to find eglSubDriverMain in [/vendor/lib/egltest/noentry_subdriver.so]",
          "[/vendor/lib/egltest/noentry_subdriver.so] eglSubDriverMain failed"}},
        {"egltest/absent_subdriver.so", {nullptr}}, // the loader's own text
    };
    const struct {
        bool variable;
        uint32_t mask;
    } kGates[] = {{true, 0x4}, {true, 0x0}, {false, 0x4}, {false, 0x0}};
    uintptr_t native = 10;
    for (const DebugCase &c : kCases) {
        for (const auto &gate : kGates) {
            SCOPED_TRACE(std::string(c.subdriver) + (gate.variable ? " with" : " without") + " the variable, mask " +
                         std::to_string(gate.mask));
            vrltest_log_clear();
            setenv("EGL_SUBDRIVER", c.subdriver, 1);
            if (gate.variable)
                setenv("EGL_SUBDRIVER_DEBUG", "0", 1);
            else
                unsetenv("EGL_SUBDRIVER_DEBUG");
            g_alogDebugMask = gate.mask;
            EGLDisplay dpy = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(native++));
            bool loads = c.subdriver == std::string(EGLTEST_PARTIAL_SUBDRIVER);
            EXPECT_EQ(initialize(dpy), loads ? EGL_TRUE : EGL_FALSE);
            bool on = gate.variable && gate.mask == 0x4;
            ASSERT_EQ(openLines(), on ? c.lines.size() : 0u) << egltest::logDump();
            for (size_t i = 0; on && i < c.lines.size(); ++i) {
                vrltest_log_line line;
                bool found = false;
                for (size_t at = 0, n = 0; at < vrltest_log_count(); ++at) {
                    ASSERT_EQ(vrltest_log_at(at, &line), 0);
                    if (line.level == 3 && std::string(line.function) == "OpenSubDriver" && n++ == i) {
                        found = true;
                        break;
                    }
                }
                ASSERT_TRUE(found);
                if (c.lines[i])
                    EXPECT_STREQ(line.text, c.lines[i]);
                else
                    EXPECT_STREQ(line.text, os_lib_error()) << "the loader's text";
            }
            // The failure line is there in every case.
            size_t unable = egltest::eglLogCount(
                1, "eglSubDriverMap", ("Unable to load [/vendor/lib/" + std::string(c.subdriver) + "]").c_str());
            EXPECT_EQ(unable, loads ? 0u : 1u);
        }
    }
}

// ---- the hand-shake of the Android sub-driver's entry point ------------------------------------

TEST(SubDriverHandShake, AndroidEntryPointRefusesANullBlockAndAWrongMagic) {
    void *library = os_lib_map("/vendor/lib/egl/eglsubAndroid.so");
    ASSERT_NE(library, nullptr) << os_lib_error();
    auto entry = reinterpret_cast<EGLSubDriverMainFunc>(os_lib_getaddr(library, EGL_SUBDRIVER_ENTRY_NAME));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(nullptr), 0);
    EXPECT_EQ(vrltest_log_match(2, kSubTag, nullptr, "eglSubDriverMain() driver is NULL"), 1u);
    EGLSubDriverBlock block = {};
    block.version = EGL_SUBDRIVER_VERSION_MAGIC + 1;
    EXPECT_EQ(entry(&block), 0);
    EXPECT_EQ(vrltest_log_match(2, kSubTag, nullptr, "eglSubDriverMain() version doesn't match"), 1u);
    EXPECT_EQ(block.Initialize, nullptr);
    block.version = EGL_SUBDRIVER_VERSION_MAGIC;
    EXPECT_NE(entry(&block), 0);
    EXPECT_NE(block.Initialize, nullptr);
    EXPECT_EQ(eglSubDriverGetError(&block), EGL_SUCCESS);
    os_lib_unmap(library);
}

} // namespace
