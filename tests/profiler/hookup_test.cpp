// The profiler hook-up: when eglInitialize loads the profiler library, how
// displays are counted, and when eglTerminate releases it, with the
// hook-up's log lines.
#include "profiler_fixture.h"

#include <errno.h>

#include <string>

#include "egl_dispatch_slots.h"
#include "platform/android/properties.h"
#include "platform/os.h"
#include "platform/vrl_test.h"

namespace proftest {
namespace {

size_t eglLines(int level, const char *text) {
    return vrltest_log_match(level, "Orvane-EGL", "koeglToolsDriverInit", text);
}

const char kEnabled[] = "PROFILER: Orvane profiling enabled\n";
const char kLoading[] = "PROFILER: Loading koeglTools\n";

// ---- the property and the panel's default ------------------------------------------------

struct SwitchCase {
    const char *name;
    const char *property; // null: not set
    bool panel_bit;       // word 125 bit 0: the default
    bool loads;
};

void PrintTo(const SwitchCase &c, std::ostream *os) { *os << c.name; }

class Switch : public ProfilerTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(Switch, PropertyOverPanelDefault) {
    const SwitchCase &c = GetParam();
    ASSERT_EQ(property_set(kProperty, c.property ? c.property : ""), 0);
    vrltest_panel_set(125, c.panel_bit ? 0x1 : 0x2);
    EGLDisplay dpy = display(0);
    initialise(dpy);
    EXPECT_EQ(profilerMapped(), c.loads);
    EXPECT_EQ(stats().inits, c.loads ? 1u : 0u);
    EXPECT_EQ(eglLines(5, kEnabled), c.loads ? 1u : 0u);
    EXPECT_EQ(eglLines(5, kLoading), c.loads ? 1u : 0u);
    terminate(dpy);
    EXPECT_EQ(stats().releases, c.loads ? 1u : 0u);
    // Nothing of the hook-up records an error.
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Cases, Switch,
                         ::testing::Values(SwitchCase{"AbsentBitClear", nullptr, false, false},
                                           SwitchCase{"AbsentBitSet", nullptr, true, true},
                                           SwitchCase{"LettersAreOff", "abc", true, false},
                                           SwitchCase{"ZeroIsOff", "0", true, false},
                                           SwitchCase{"TwoIsOn", "2", false, true}),
                         [](const ::testing::TestParamInfo<SwitchCase> &info) { return std::string(info.param.name); });

TEST_F(ProfilerTest, LinesNeedTheDebugBit) {
    g_alogDebugMask = 0;
    initialise(display(0));
    EXPECT_EQ(stats().inits, 1u);
    EXPECT_EQ(eglLines(-1, nullptr), 0u);
}

// ---- counting displays -----------------------------------------------------------------

class TwoDisplays : public ProfilerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoDisplays, OneLoadOneInitAndTheReleaseGetsTheFirstDisplay) {
    const bool first_ends_last = GetParam();
    EGLDisplay first = display(0), second = display(1);
    initialise(first);
    initialise(second);
    KoeglToolsTestStats s = stats();
    EXPECT_EQ(s.inits, 1u);
    EXPECT_EQ(s.first_init, first);
    EXPECT_EQ(s.instances, 1u);
    EXPECT_EQ(eglLines(5, kEnabled), 2u) << "on every initialisation that finds the property on";
    EXPECT_EQ(eglLines(5, kLoading), 1u);

    // The release gets the display koeglToolsInit was given, whichever
    // display ended the count.
    if (first_ends_last)
        terminateKeepingThenReleasing(second, first, first);
    else
        terminateKeepingThenReleasing(first, second, first);
}

INSTANTIATE_TEST_SUITE_P(Orders, TwoDisplays, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "FirstEndsLast" : "SecondEndsLast");
                         });

TEST_F(ProfilerTest, DisplayInitialisedWithThePropertyOffTakesNoCount) {
    EGLDisplay counted = display(0), uncounted = display(1);
    initialise(counted);
    ASSERT_EQ(property_set(kProperty, "0"), 0);
    initialise(uncounted);
    terminateKeepingThenReleasing(uncounted, counted, counted);
}

TEST_F(ProfilerTest, InitialisingAnInitialisedDisplayDoesNotCount) {
    EGLDisplay dpy = display(0);
    initialise(dpy);
    initialise(dpy);
    EXPECT_EQ(eglLines(5, kEnabled), 1u);
    terminate(dpy);
    EXPECT_EQ(stats().releases, 1u);
    // A second termination of the terminated display gives nothing back.
    terminate(dpy);
    EXPECT_EQ(stats().releases, 1u);
}

TEST_F(ProfilerTest, ReloadLooksEveryNameUpAgain) {
    EGLDisplay dpy = display(0);
    initialise(dpy);
    terminate(dpy);
    ASSERT_EQ(stats().releases, 1u);
    // The released library is still mapped: a thread may still be leaving
    // one of its shims.
    EXPECT_TRUE(profilerMapped());

    initialise(dpy);
    EXPECT_EQ(stats().inits, 2u);
    EXPECT_EQ(stats().instances, 1u);
    EXPECT_EQ(eglLines(5, kLoading), 2u);
    // The shim table, emptied by the release, is whole again.
    host(true);
    std::set<unsigned> expected = tableSlots();
    for (unsigned missing : {39u, 43u, 56u})
        expected.erase(missing);
    EXPECT_EQ(callEveryTableEntryPoint(), expected);
    host(false);
}

// ---- libraries that cannot be used ------------------------------------------------------

TEST_F(ProfilerTest, MissingLibraryIsLoggedWithTheOpensErrorAndTriedAgain) {
    const std::string root = makeRoot(nullptr);
    ASSERT_FALSE(root.empty());
    EGLDisplay refused = display(0), loaded = display(1);
    initialise(refused);
    EXPECT_FALSE(profilerMapped());
    EXPECT_EQ(eglLines(2, ("PROFILER: Unable to load koeglTools " + std::string(kDevicePath) + " (" +
                           std::to_string(ENOENT) + ")\n")
                              .c_str()),
              1u);
    EXPECT_EQ(eglLines(5, kLoading), 0u);

    replaceProfiler(root, profilerLibrary());
    initialise(loaded);
    EXPECT_EQ(stats().inits, 1u);
    EXPECT_EQ(stats().first_init, loaded);
    // The refused display was never counted.
    terminateKeepingThenReleasing(refused, loaded, loaded);
}

TEST_F(ProfilerTest, InjectedMappingFaultIsLoggedWithItsErrno) {
    EGLDisplay dpy = display(0);
    ASSERT_EQ(property_set(kProperty, "0"), 0);
    initialise(dpy); // maps the sub-driver, which the next initialisation reuses
    terminate(dpy);
    ASSERT_EQ(property_set(kProperty, "1"), 0);
    vrltest_fail_nth(VRLTEST_OP_OS_LIB_MAP, 1);
    initialise(dpy);
    EXPECT_TRUE(vrltest_fault_fired());
    EXPECT_FALSE(profilerMapped());
    EXPECT_EQ(eglLines(2, ("PROFILER: Unable to load koeglTools " + std::string(kDevicePath) + " (" +
                           std::to_string(EIO) + ")\n")
                              .c_str()),
              1u);
}

TEST_F(ProfilerTest, LibraryWithoutInitIsClosedAndTheNextInitialisationRetries) {
    const std::string root = makeRoot(noInitLibrary());
    ASSERT_FALSE(root.empty());
    EGLDisplay refused = display(0), loaded = display(1);
    initialise(refused);
    EXPECT_EQ(eglLines(2, "PROFILER: Error loading koeglTools\n"), 1u);
    EXPECT_FALSE(isMapped(noInitLibrary())) << "closed again";
    // Its shim was not taken: a shim request is refused, eglQueryAPI stays
    // the driver's.
    koeglToolsJumpTableSelectTarget(EGL_JT_TARGET_SHIM);
    EXPECT_EQ(eglQueryAPI(), static_cast<EGLenum>(EGL_OPENGL_ES_API));
    koeglToolsJumpTableSelectTarget(EGL_JT_TARGET_DRIVER);

    replaceProfiler(root, profilerLibrary());
    initialise(loaded);
    EXPECT_EQ(stats().inits, 1u);
    EXPECT_EQ(stats().first_init, loaded);
    EXPECT_EQ(eglLines(5, kLoading), 1u);
}

// ---- the profiler's entry points -----------------------------------------------------

using ToolsEntry = void (*)(EGLDisplay);

TEST_F(ProfilerTest, AnInitThatMakesNoInstanceGivesItsIndirectCountBack) {
    EGLDisplay dpy = display(0), other = display(1);
    initialise(dpy);
    auto init = reinterpret_cast<ToolsEntry>(profilerSymbol("koeglToolsInit"));
    auto release = reinterpret_cast<ToolsEntry>(profilerSymbol("koeglToolsRelease"));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(release, nullptr);
    // The display has its instance already.
    init(dpy);
    EXPECT_EQ(stats().instances, 1u);
    EXPECT_EQ(stats().indirect_count, 1u);
    // No memory for another display's instance.
    vrltest_fail_nth(VRLTEST_OP_OS_CALLOC, 1);
    init(other);
    EXPECT_TRUE(vrltest_fault_fired());
    EXPECT_EQ(stats().instances, 1u);
    EXPECT_EQ(stats().indirect_count, 1u);
    // A display without an instance releases nothing.
    release(other);
    EXPECT_EQ(stats().indirect_count, 1u);

    terminate(dpy);
    ASSERT_EQ(stats().indirect_count, 0u);
    // The instance, then the core state cannot be made: EGL is mapped back
    // and given up again.
    for (uint32_t nth : {1u, 2u}) {
        SCOPED_TRACE(nth);
        vrltest_fail_nth(VRLTEST_OP_OS_CALLOC, nth);
        init(dpy);
        EXPECT_TRUE(vrltest_fault_fired());
        const KoeglToolsTestStats s = stats();
        EXPECT_EQ(s.instances, 0u);
        EXPECT_EQ(s.core_alive, 0u);
        EXPECT_EQ(s.indirect_count, 0u);
        EXPECT_EQ(s.egl_mapped, 0u);
    }
    // Without the indirect table a host's switch reaches nothing.
    const uint32_t power_calls = vrltest_pwrctrl_calls();
    host(true);
    EXPECT_EQ(vrltest_pwrctrl_calls(), power_calls);
}

} // namespace
} // namespace proftest
