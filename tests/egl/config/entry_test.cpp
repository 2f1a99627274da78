// The three config entry points on a display whose sub-driver block the
// test fills: their error order, log lines and outputs, with a sub-driver
// that refuses configs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "config_test_blocks.h"
#include "egl_config.h"
#include "egl_display.h"
#include "egl_test_log.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace {

// Preset in outputs before a call that must leave them alone, so that a stray write shows. It
// differs from the counts and attribute values expected here; -1 would not do, since config 48
// answers -1 for the transparent colours.
constexpr EGLint kUntouched = -77;

// A config handle is the id itself cast to a pointer: handle(41) is config 41. handle(0xBAD), id
// 2989, lies beyond the 48 configs and marks array slots that no call has written.
EGLConfig handle(uintptr_t id) { return reinterpret_cast<EGLConfig>(id); }

// Marks the display initialised by hand instead of going through eglInitialize, so a test can swap
// slots of the display's block or drop the flag between two calls and see how the entry points
// answer.
class ConfigEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        vrltest_set_gpu_model(320);
        ASSERT_EQ(egliInitState(), &g_state);
        dpy_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        ASSERT_NE(dpy_, EGL_NO_DISPLAY);
        display_ = eglMapDisplay(dpy_, &g_state);
        ASSERT_NE(display_, nullptr);
        // The block is filled before the flag is raised, so an initialised display has its slots.
        // Each test starts again from androidFixup with null pixmap slots, whatever the test
        // before it put there.
        display_->block = cfgtest::makeBlock(cfgtest::androidFixup);
        display_->initialised.store(1);
        // The slot record and the log are shared by all tests of the process. They are emptied
        // last, so lines logged by the calls above are not counted by a test.
        cfgtest::resetRecord();
        vrltest_log_clear();
    }
    // The debug mask and the display record outlive the fixture. Left set, the mask would let a
    // later test log argument lines it does not expect.
    void TearDown() override {
        g_alogDebugMask = 0;
        display_->initialised.store(0);
    }

    // A display handle that names no display: the display's own above 32
    // bits with 64-bit pointers (a handle cut to 32 bits would find it),
    // with the top bit set with 32-bit ones.
    EGLDisplay unknownDisplay() const {
        return reinterpret_cast<EGLDisplay>(reinterpret_cast<uintptr_t>(dpy_) +
                                            (orvtest::kWidePointers ? orvtest::wideWord(0x100000000) : 0x80000000u));
    }

    // dpy_ is the handle given to the entry points; display_ is the record it maps to, through
    // which the tests change the block and the initialised flag.
    EGLDisplay dpy_ = EGL_NO_DISPLAY;
    EGLDisplayRecord *display_ = nullptr;
};

// ---- eglGetConfigs ---------------------------------------------------------------------

TEST_F(ConfigEntryTest, GetConfigsErrorsInOrder) {
    EGLConfig configs[4];
    EGLint count = kUntouched;
    EXPECT_EQ(eglGetConfigs(EGL_NO_DISPLAY, configs, 4, &count), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_DISPLAY);
    EXPECT_EQ(eglGetConfigs(unknownDisplay(), configs, 4, &count), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_DISPLAY);
    EXPECT_EQ(eglGetConfigs(dpy_, configs, 4, nullptr), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    // Two faults at once, a cleared flag and a null count, so the error tells which check comes
    // first.
    display_->initialised.store(0);
    EXPECT_EQ(eglGetConfigs(dpy_, configs, 4, nullptr), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED) << "the display is checked before the count";
    EXPECT_EQ(count, kUntouched);
    // Each failed display check logs one line at level 2; the two for EGL_BAD_DISPLAY come from
    // the null handle and the unknown one.
    EXPECT_EQ(egltest::eglLogCount(2, "koeglDrvAPI_eglGetConfigs", "EGL_NOT_INITIALIZED"), 1u);
    EXPECT_EQ(egltest::eglLogCount(2, "koeglDrvAPI_eglGetConfigs", "EGL_BAD_DISPLAY"), 2u);
}

// Handle 77 names no display, yet the argument line must appear, so it is logged ahead of the
// lookup. The made-up configs pointer is not written through, because the call fails first.
TEST_F(ConfigEntryTest, GetConfigsLogsItsArgumentsBeforeTheDisplayTest) {
    g_alogDebugMask = EGLI_DEBUG_ARGS;
    EGLint count = 0;
    EGLConfig *configs = reinterpret_cast<EGLConfig *>(uintptr_t{0x12345678});
    EXPECT_EQ(eglGetConfigs(reinterpret_cast<EGLDisplay>(uintptr_t{77}), configs, 10, &count), EGL_FALSE);
    char expected[128];
    // The display handle is printed in decimal, the pointers as 32-bit hexadecimal numbers. The
    // cast cuts the address in the same way: a count at 0x7ffc00001234 is expected as 0x1234.
    snprintf(expected, sizeof expected, "(dpy: 77, configs: 0x12345678, maxConfigs: 10, numConfigs: 0x%x)",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(&count)));
    EXPECT_EQ(egltest::eglLogCount(5, "koeglDrvAPI_eglGetConfigs", expected), 1u) << egltest::logDump();
    // Mask off and log emptied, so the zero below speaks for the next call alone, which succeeds
    // and still writes no level 5 line.
    g_alogDebugMask = 0;
    vrltest_log_clear();
    EXPECT_EQ(eglGetConfigs(dpy_, nullptr, 0, &count), EGL_TRUE);
    EXPECT_EQ(egltest::eglLogCount(5, nullptr, nullptr), 0u);
}

// With an array, refused configs are skipped and use up no room: with ids 1 to 4 refused and room
// for 6, the list is 5 to 10. With a null array neither the size nor the refusals matter, and the
// count is the table's 48, more than the 36 an array receives.
TEST_F(ConfigEntryTest, GetConfigsListsTheSupportedIds) {
    display_->block.FixupConfig = cfgtest::refusingFixup;
    cfgtest::g_refusedTag = 0x30C1; // RGB565: ids 1-4, 17-20, 33-36
    const struct {
        bool array;
        EGLint size;
        std::vector<EGLint> ids;
        EGLint count;
    } cases[] = {
        {false, 0, {}, 48}, // the table's total, refused or not
        {false, 10, {}, 48},
        {true, 0, {}, 0},
        {true, -5, {}, 0},
        {true, 6, {5, 6, 7, 8, 9, 10}, 6},
        {true, 48, {5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 21, 22, 23, 24, 25, 26,
                    27, 28, 29, 30, 31, 32, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48}, 36},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.array ? "array " : "null ") << c.size);
        // One slot more than the table has configs, so a write past the 48th would hit a marked
        // slot.
        EGLConfig configs[49];
        for (EGLConfig &config : configs)
            config = handle(0xBAD);
        EGLint count = kUntouched;
        ASSERT_EQ(eglGetConfigs(dpy_, c.array ? configs : nullptr, c.size, &count), EGL_TRUE);
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
        EXPECT_EQ(count, c.count);
        // Slots from the expected count on must still hold 0xBAD, and so must the whole array when
        // null was passed in its place.
        for (size_t i = 0; i < 49; ++i)
            EXPECT_EQ(configs[i], i < c.ids.size() && c.array ? handle(c.ids[i]) : handle(0xBAD)) << i;
    }
    // With RGB565 accepted again the same display lists from id 1, so a refusal is not remembered
    // from the calls above.
    display_->block.FixupConfig = cfgtest::androidFixup;
    EGLConfig configs[10];
    EGLint count = 0;
    ASSERT_EQ(eglGetConfigs(dpy_, configs, 10, &count), EGL_TRUE);
    ASSERT_EQ(count, 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(configs[i], handle(i + 1));
}

// ---- eglGetConfigAttrib ------------------------------------------------------------------

TEST_F(ConfigEntryTest, GetConfigAttribErrorsInOrder) {
    // Refusing this tag takes out ids 13 to 16, 29 to 32 and 45 to 48. Config 13 is the first of
    // them: (13 - 1) / 4 gives colour 3.
    display_->block.FixupConfig = cfgtest::refusingFixup;
    cfgtest::g_refusedTag = 0x31C8; // RGB888
    // Rows with several faults fix the order of the checks: display, initialisation, config, value
    // pointer, attribute. "not initialised" also has config 0 and a null value, and "no value, bad
    // attribute" must still answer EGL_BAD_PARAMETER. The handle 0x100000001 would pass as config
    // 1 if it were cut to 32 bits.
    const struct {
        const char *name;
        bool known_display, initialised;
        uint64_t config;
        EGLint attribute;
        bool value;
        EGLint error;
    } cases[] = {
        {"no display", false, true, 1, EGL_RED_SIZE, true, EGL_BAD_DISPLAY},
        {"not initialised", true, false, 0, EGL_RED_SIZE, false, EGL_NOT_INITIALIZED},
        {"config 0", true, true, 0, EGL_RED_SIZE, false, EGL_BAD_CONFIG},
        {"config 49", true, true, 49, EGL_RED_SIZE, true, EGL_BAD_CONFIG},
        {"config 1 in the high word", true, true, 0x100000001, EGL_RED_SIZE, true, EGL_BAD_CONFIG},
        {"a refused config", true, true, 13, EGL_RED_SIZE, true, EGL_BAD_CONFIG},
        {"no value", true, true, 1, EGL_RED_SIZE, false, EGL_BAD_PARAMETER},
        {"no value, bad attribute", true, true, 1, EGL_NONE, false, EGL_BAD_PARAMETER},
        {"EGL_NONE", true, true, 1, EGL_NONE, true, EGL_BAD_ATTRIBUTE},
        {"EGL_MATCH_NATIVE_PIXMAP", true, true, 1, EGL_MATCH_NATIVE_PIXMAP, true, EGL_BAD_ATTRIBUTE},
        {"0x3030", true, true, 1, 0x3030, true, EGL_BAD_ATTRIBUTE},
        {"0x3044", true, true, 1, 0x3044, true, EGL_BAD_ATTRIBUTE},
        {"0", true, true, 1, 0, true, EGL_BAD_ATTRIBUTE},
    };
    for (const auto &c : cases) {
        if (!orvtest::fitsPointer(c.config))
            continue; // a handle above 32 bits needs 64-bit pointers
        SCOPED_TRACE(c.name);
        // Stored for each row in both directions, since the row before may have cleared it.
        display_->initialised.store(c.initialised ? 1 : 0);
        EGLint value = kUntouched;
        EXPECT_EQ(eglGetConfigAttrib(c.known_display ? dpy_ : unknownDisplay(), handle(orvtest::wideWord(c.config)),
                                     c.attribute, c.value ? &value : nullptr),
                  EGL_FALSE);
        EXPECT_EQ(eglGetError(), c.error);
        EXPECT_EQ(value, kUntouched);
    }
}

TEST_F(ConfigEntryTest, GetConfigAttribAnswersTheDescriptor) {
    // The ids cover the four colour formats and the three sample settings: 1 is RGB565 without
    // depth, 7 RGBA8888 with depth 24 and stencil 8, 12 RGBx8888 with stencil only, 14 RGB888 with
    // depth 16, 18 RGB565 with two samples, 48 RGB888 with four. Config 14 is non-conformant by
    // its format, 18 by its samples.
    const struct {
        uintptr_t config;
        EGLint attribute;
        EGLint value;
    } cases[] = {
        {1, EGL_BUFFER_SIZE, 16},
        {1, EGL_RED_SIZE, 5},
        {1, EGL_GREEN_SIZE, 6},
        {1, EGL_BLUE_SIZE, 5},
        {1, EGL_ALPHA_SIZE, 0},
        {1, EGL_BIND_TO_TEXTURE_RGB, EGL_TRUE},
        {1, EGL_SURFACE_TYPE, 0x5A5},
        {1, EGL_NATIVE_VISUAL_ID, 4},
        {1, EGL_MATCH_FORMAT_KHR, EGL_FORMAT_RGB_565_KHR},
        {1, EGL_CONFIG_CAVEAT, EGL_NONE},
        {1, EGL_CONFORMANT, 0x45},
        {1, EGL_RENDERABLE_TYPE, 0x45},
        {7, EGL_CONFIG_ID, 7},
        {7, EGL_BUFFER_SIZE, 32},
        {7, EGL_DEPTH_SIZE, 24},
        {7, EGL_STENCIL_SIZE, 8},
        {7, EGL_BIND_TO_TEXTURE_RGBA, EGL_TRUE},
        {7, EGL_SURFACE_TYPE, 0x5E5},
        {7, EGL_RECORDABLE_ANDROID, EGL_TRUE},
        {7, EGL_FRAMEBUFFER_TARGET_ANDROID, EGL_TRUE},
        {12, EGL_BUFFER_SIZE, 24},
        {12, EGL_NATIVE_VISUAL_ID, 2},
        {12, EGL_SURFACE_TYPE, 0x585},
        {12, EGL_MATCH_FORMAT_KHR, 0x312F},
        {12, EGL_STENCIL_SIZE, 8},
        {12, EGL_DEPTH_SIZE, 0},
        {14, EGL_MATCH_FORMAT_KHR, 0x31C8},
        {14, EGL_NATIVE_VISUAL_ID, 3},
        {14, EGL_CONFORMANT, 0},
        {14, EGL_CONFIG_CAVEAT, EGL_NON_CONFORMANT_CONFIG},
        {14, EGL_DEPTH_SIZE, 16},
        {18, EGL_SAMPLE_BUFFERS, 1},
        {18, EGL_SAMPLES, 2},
        {18, EGL_CONFORMANT, 0},
        {18, EGL_CONFIG_CAVEAT, EGL_NON_CONFORMANT_CONFIG},
        {48, EGL_SAMPLES, 4},
        {48, EGL_LEVEL, 0},
        {48, EGL_NATIVE_RENDERABLE, EGL_FALSE},
        {48, EGL_NATIVE_VISUAL_TYPE, 0},
        {48, EGL_TRANSPARENT_TYPE, EGL_NONE},
        {48, EGL_TRANSPARENT_RED_VALUE, -1},
        {48, EGL_TRANSPARENT_GREEN_VALUE, -1},
        {48, EGL_TRANSPARENT_BLUE_VALUE, -1},
        {48, EGL_MIN_SWAP_INTERVAL, 0},
        {48, EGL_MAX_SWAP_INTERVAL, 1},
        {48, EGL_LUMINANCE_SIZE, 0},
        {48, EGL_COLOR_BUFFER_TYPE, EGL_RGB_BUFFER},
        {48, EGL_ALPHA_MASK_SIZE, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "config " << c.config << " attribute 0x" << std::hex << c.attribute);
        EGLint value = kUntouched;
        EXPECT_EQ(eglGetConfigAttrib(dpy_, handle(c.config), c.attribute, &value), EGL_TRUE);
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
        EXPECT_EQ(value, c.value);
    }
}

// The same mask makes eglGetConfigs and eglChooseConfig write a level 5 line; this entry point
// stays silent even then.
TEST_F(ConfigEntryTest, GetConfigAttribLogsNoArguments) {
    g_alogDebugMask = EGLI_DEBUG_ARGS;
    EGLint value = 0;
    EXPECT_EQ(eglGetConfigAttrib(dpy_, handle(1), EGL_RED_SIZE, &value), EGL_TRUE);
    EXPECT_EQ(vrltest_log_match(5, nullptr, "koeglDrvAPI_eglGetConfigAttrib", nullptr), 0u);
}

// Model and panel word change between queries with no new initialisation, so a descriptor kept
// from an earlier query would fail here. Below model 300 the renderable mask 0x45 loses 0x40 and
// leaves 0x5, the two bits expected.
TEST_F(ConfigEntryTest, GetConfigAttribAsksTheModelRules) {
    // The state's model decides what the descriptor answers.
    g_state.gpu_model.store(299);
    EGLint value = 0;
    ASSERT_EQ(eglGetConfigAttrib(dpy_, handle(1), EGL_RENDERABLE_TYPE, &value), EGL_TRUE);
    EXPECT_EQ(value, EGL_OPENGL_ES_BIT | EGL_OPENGL_ES2_BIT);
    ASSERT_EQ(eglGetConfigAttrib(dpy_, handle(1), EGL_CONFORMANT, &value), EGL_TRUE);
    EXPECT_EQ(value, EGL_OPENGL_ES_BIT | EGL_OPENGL_ES2_BIT);
    uint32_t *panel = g_state.panel_settings;
    ASSERT_NE(panel, nullptr);
    // With this bit set config 33, RGB565 with four samples, has no caveat; once the word is
    // cleared it is non-conformant again.
    panel[1] = 0x800000;
    ASSERT_EQ(eglGetConfigAttrib(dpy_, handle(33), EGL_CONFIG_CAVEAT, &value), EGL_TRUE);
    EXPECT_EQ(value, EGL_NONE);
    panel[1] = 0;
    ASSERT_EQ(eglGetConfigAttrib(dpy_, handle(33), EGL_CONFIG_CAVEAT, &value), EGL_TRUE);
    EXPECT_EQ(value, EGL_NON_CONFORMANT_CONFIG);
}

// ---- eglChooseConfig -------------------------------------------------------------------

TEST_F(ConfigEntryTest, ChooseConfigErrorsInOrder) {
    const EGLint good[] = {EGL_NONE};
    const EGLint bad[] = {EGL_MAX_PBUFFER_WIDTH, 64, EGL_NONE};
    // The bad list stands in three rows but is the reported fault only in the last, where the
    // display, its flag and the count pointer are good. EGL_MAX_PBUFFER_WIDTH has no word in the
    // descriptor, so a list that names it is refused.
    const struct {
        const char *name;
        bool known_display, initialised;
        const EGLint *list;
        bool count;
        EGLint error;
    } cases[] = {
        {"no display", false, true, good, true, EGL_BAD_DISPLAY},
        {"not initialised", true, false, bad, false, EGL_NOT_INITIALIZED},
        {"no count", true, true, bad, false, EGL_BAD_PARAMETER},
        {"bad attribute", true, true, bad, true, EGL_BAD_ATTRIBUTE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        display_->initialised.store(c.initialised ? 1 : 0);
        EGLConfig configs[2] = {handle(0xBAD), handle(0xBAD)};
        EGLint count = kUntouched;
        EXPECT_EQ(eglChooseConfig(c.known_display ? dpy_ : unknownDisplay(), c.list, configs, 2,
                                  c.count ? &count : nullptr),
                  EGL_FALSE);
        EXPECT_EQ(eglGetError(), c.error);
        EXPECT_EQ(count, kUntouched);
        EXPECT_EQ(configs[0], handle(0xBAD));
    }
    EXPECT_EQ(egltest::eglLogCount(2, "koeglDrvAPI_eglChooseConfig", "EGL_BAD_ATTRIBUTE"), 1u);
}

TEST_F(ConfigEntryTest, ChooseConfigLogsAndChooses) {
    g_alogDebugMask = EGLI_DEBUG_ARGS;
    // Red 8 drops RGB565 and samples 4 leaves ids 37 to 48. Red is equal among these, so the
    // 24-bit buffers of RGBx8888 and RGB888 come before the 32 of RGBA8888. Depth 0 with stencil 0
    // then gives 41 and 45, and stencil 8 starts with 44.
    const EGLint list[] = {EGL_RED_SIZE, 8, EGL_SAMPLES, 4, EGL_CONFIG_CAVEAT, EGL_DONT_CARE, EGL_NONE};
    EGLConfig configs[3];
    EGLint count = 0;
    ASSERT_EQ(eglChooseConfig(dpy_, list, configs, 3, &count), EGL_TRUE);
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    // Twelve configs match; the count is what was written, cut to the room for 3.
    ASSERT_EQ(count, 3);
    EXPECT_EQ(configs[0], handle(41));
    EXPECT_EQ(configs[1], handle(45));
    EXPECT_EQ(configs[2], handle(44));
    EXPECT_EQ(egltest::eglLogCount(5, "koeglDrvAPI_eglChooseConfig", "()"), 1u) << egltest::logDump();
}

TEST_F(ConfigEntryTest, ChooseConfigScratchFailureIsBadAlloc) {
    EGLint count = kUntouched;
    ASSERT_EQ(eglChooseConfig(dpy_, nullptr, nullptr, 0, &count), EGL_TRUE); // the thread's record exists
    ASSERT_EQ(count, 48);
    count = kUntouched;
    // Taken after the first call, so memory which that call keeps for the thread is not mistaken
    // for a leak. The fault armed next then hits the first OS allocation of the failing call.
    const int64_t heap = vrltest_os_heap_live();
    vrltest_fail_nth(VRLTEST_OP_OS_MALLOC, 1);
    EGLConfig configs[2] = {handle(0xBAD), handle(0xBAD)};
    EXPECT_EQ(eglChooseConfig(dpy_, nullptr, configs, 2, &count), EGL_FALSE);
    // Ties the error to the injected fault; without this an EGL_BAD_ALLOC from elsewhere would
    // pass unnoticed.
    EXPECT_TRUE(vrltest_fault_fired());
    EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
    EXPECT_EQ(count, kUntouched);
    EXPECT_EQ(configs[0], handle(0xBAD));
    EXPECT_EQ(vrltest_os_heap_live(), heap);
    EXPECT_EQ(egltest::eglLogCount(2, "koeglDrvAPI_eglChooseConfig", "EGL_BAD_ALLOC"), 1u);
    // The next call allocates again.
    EXPECT_EQ(eglChooseConfig(dpy_, nullptr, configs, 2, &count), EGL_TRUE);
    EXPECT_EQ(count, 2);
}

TEST_F(ConfigEntryTest, ChooseConfigUsesTheDisplaysSlots) {
    // makeBlock leaves both pixmap slots null, so they are set here; the next SetUp replaces the
    // block and drops them.
    display_->block.MatchNativePixmap = cfgtest::recordingMatchNativePixmap;
    display_->block.PixmapConfigMatch = cfgtest::recordingPixmapConfigMatch;
    cfgtest::g_pixmapTag = 0x30C1;
    const EGLint list[] = {EGL_MATCH_NATIVE_PIXMAP, 0x1234, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
    EGLConfig configs[48];
    EGLint count = 0;
    ASSERT_EQ(eglChooseConfig(dpy_, list, configs, 48, &count), EGL_TRUE);
    // RGB565 comes in four depth and stencil pairs times three sample settings, which makes 12.
    // The pixmap alone is put to the sub-driver once, while the match with a config is asked for
    // all 48.
    EXPECT_EQ(count, 12);
    EXPECT_EQ(configs[0], handle(1));
    EXPECT_EQ(cfgtest::record().match_pixmap.size(), 1u);
    EXPECT_EQ(cfgtest::record().pixmap_config_ids.size(), 48u);
}

} // namespace
