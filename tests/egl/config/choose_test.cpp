// The work of eglChooseConfig on a sub-driver block: the request checks,
// the filter, the panel override, the sort, the pixmap slots, the outputs
// and the scratch allocation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config_test_blocks.h"
#include "egl_config.h"
#include "platform/vrl_test.h"

namespace {

using cfgtest::allInOrderWhere;
using cfgtest::IdParts;
using cfgtest::kAllInOrder;

// Marks an output that a failed call must not write; a real count is never negative.
constexpr EGLint kUntouched = -77;

// Calls egliChooseConfigs directly with a hand-made block and a state filled in by SetUp, so no
// display is initialised. Tests vary the model, the panel words or the block's slots and then
// compare the chosen ids.
class ChooseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests write to g_state, which only matters if it is the very state the library code
        // uses.
        ASSERT_EQ(egliGetState(), &g_state);
        // All panel words start at zero, so no panel override is active unless a test sets one.
        memset(panel_, 0, sizeof panel_);
        g_state.panel_settings = panel_;
        g_state.gpu_model.store(320);
        block_ = cfgtest::makeBlock(cfgtest::androidFixup);
        cfgtest::resetRecord();
    }
    // panel_ dies with the fixture while g_state lives on, so the pointer must not outlast the
    // test.
    void TearDown() override { g_state.panel_settings = nullptr; }

    // The ids chosen for a list (all of them: an array of 48).
    std::vector<EGLint> choose(const std::vector<EGLint> &list, EGLint *error = nullptr) {
        std::vector<EGLint> terminated = list;
        terminated.push_back(EGL_NONE);
        EGLConfig configs[48];
        EGLint count = kUntouched;
        // The status is returned through `error` when the caller asks for it. Without it, a
        // refused request and a request with no match both look like an empty list.
        EGLint e = egliChooseConfigs(&block_, &g_state, terminated.data(), configs, 48, &count);
        if (error)
            *error = e;
        std::vector<EGLint> ids;
        // A failure returns before the second call below, so a refused list reaches
        // egliChooseConfigs just once.
        if (e != EGL_SUCCESS) {
            EXPECT_EQ(count, kUntouched) << "a failed choice leaves the count";
            return ids;
        }
        for (EGLint i = 0; i < count; ++i)
            ids.push_back(egliGetConfigID(configs[i]));
        // The count alone agrees with the array form.
        EGLint alone = kUntouched;
        // A successful choose() therefore makes two egliChooseConfigs calls. Tests that count
        // allocations or recorded slot calls have to allow for that.
        EXPECT_EQ(egliChooseConfigs(&block_, &g_state, terminated.data(), nullptr, 0, &alone), EGL_SUCCESS);
        EXPECT_EQ(alone, count);
        return ids;
    }

    // Long enough for the highest word the tests set, word 42.
    uint32_t panel_[64];
    EGLSubDriverBlock block_;
};

// One request with the ids expected in sorted order. The last two fields have defaults, so a case
// names them only when the GPU model or panel word 1 matters.
struct ChooseCase {
    const char *name;
    std::vector<EGLint> list;
    std::vector<EGLint> ids;
    uint32_t model = 320;
    uint32_t panel_word1 = 0;
};

std::vector<EGLint> none() { return {}; }

TEST_F(ChooseTest, AttributeListsGiveTheirIdsInOrder) {
    // Builds a predicate for allInOrderWhere that keeps one colour format, by the numbering of
    // IdParts.
    const auto colour = [](int c) { return [c](IdParts p) { return p.colour == c; }; };
    // Expected ids are mostly kAllInOrder with the failing ids removed, because the request
    // filters but does not change the sort. In the depth 24 case 3, 19 and 35 (RGB565) come first,
    // then the 24-bit buffers, then 7, 23 and 39 (RGBA8888). In the RGB888 case 16 precedes 14,
    // since depth 0 with stencil 8 sorts before depth 16. A surface mask needs all its bits
    // present: 0x7E7 matches nothing because even the richest config, 0x5E5, lacks 0x202.
    const std::vector<ChooseCase> cases = {
        {"empty list: every window config", {}, kAllInOrder},
        {"fewer colour bits first: RGB565 first", {EGL_RED_SIZE, 5, EGL_GREEN_SIZE, 6, EGL_BLUE_SIZE, 5},
         kAllInOrder},
        {"red 8: 24-bit buffers before RGBA8888", {EGL_RED_SIZE, 8}, allInOrderWhere([](IdParts p) {
             // Sizes are minimums, so red 8 drops only RGB565. What remains starts with 9, 13, 12,
             // 16 and ends with the RGBA8888 ids.
             return p.colour != 0;
         })},
        {"later pair wins", {EGL_RED_SIZE, 9, EGL_RED_SIZE, 8}, allInOrderWhere([](IdParts p) {
             // Red 9 alone would match nothing; the second pair replaces it rather than adding to
             // it.
             return p.colour != 0;
         })},
        {"alpha 8", {EGL_ALPHA_SIZE, 8}, allInOrderWhere(colour(1))},
        {"red don't care", {EGL_RED_SIZE, EGL_DONT_CARE}, kAllInOrder},
        {"buffer 24", {EGL_BUFFER_SIZE, 24}, allInOrderWhere([](IdParts p) { return p.colour != 0; })},
        {"depth 24", {EGL_DEPTH_SIZE, 24}, {3, 19, 35, 11, 15, 27, 31, 43, 47, 7, 23, 39}},
        {"stencil 8", {EGL_STENCIL_SIZE, 8, EGL_DEPTH_SIZE, EGL_DONT_CARE},
         allInOrderWhere([](IdParts p) { return p.ds >= 2; })},
        {"four samples", {EGL_SAMPLES, 4}, allInOrderWhere([](IdParts p) { return p.ms == 2; })},
        {"sample buffers 1", {EGL_SAMPLE_BUFFERS, 1}, allInOrderWhere([](IdParts p) { return p.ms >= 1; })},
        {"surface type don't care", {EGL_SURFACE_TYPE, EGL_DONT_CARE}, kAllInOrder},
        {"surface type 0", {EGL_SURFACE_TYPE, 0}, kAllInOrder},
        {"surface bits the RGBA row adds", {EGL_SURFACE_TYPE, EGL_VG_ALPHA_FORMAT_PRE_BIT | EGL_WINDOW_BIT},
         allInOrderWhere(colour(1))},
        {"surface bits EGL adds", {EGL_SURFACE_TYPE, 0x580}, kAllInOrder},
        {"pixmap surfaces: none", {EGL_SURFACE_TYPE, EGL_PIXMAP_BIT}, none()},
        {"every allowed surface bit", {EGL_SURFACE_TYPE, 0x7E7}, none()},
        {"config id", {EGL_CONFIG_ID, 7}, {7}},
        {"config id is one test among the others", {EGL_CONFIG_ID, 7, EGL_RED_SIZE, 9}, none()},
        {"config id with the default window bit", {EGL_CONFIG_ID, 7, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT}, {7}},
        {"config id 0", {EGL_CONFIG_ID, 0}, none()},
        {"level 0", {EGL_LEVEL, 0}, kAllInOrder},
        {"level 1", {EGL_LEVEL, 1}, none()},
        {"format RGB565", {EGL_MATCH_FORMAT_KHR, EGL_FORMAT_RGB_565_KHR}, allInOrderWhere(colour(0))},
        {"format RGB888", {EGL_MATCH_FORMAT_KHR, 0x31C8}, {13, 16, 14, 15, 29, 32, 30, 31, 45, 48, 46, 47}},
        {"format RGBx8888", {EGL_MATCH_FORMAT_KHR, 0x312F}, allInOrderWhere(colour(2))},
        {"format don't care", {EGL_MATCH_FORMAT_KHR, EGL_DONT_CARE}, kAllInOrder},
        {"format unknown", {EGL_MATCH_FORMAT_KHR, 0x30C2}, none()},
        {"bind RGBA", {EGL_BIND_TO_TEXTURE_RGBA, EGL_TRUE}, allInOrderWhere(colour(1))},
        {"bind RGB", {EGL_BIND_TO_TEXTURE_RGB, EGL_TRUE}, allInOrderWhere(colour(0))},
        {"recordable", {EGL_RECORDABLE_ANDROID, EGL_TRUE}, allInOrderWhere(colour(1))},
        {"no framebuffer target", {EGL_FRAMEBUFFER_TARGET_ANDROID, EGL_FALSE},
         allInOrderWhere([](IdParts p) { return p.colour != 1; })},
        {"native visual 2", {EGL_NATIVE_VISUAL_ID, 2}, allInOrderWhere(colour(2))},
        {"native visual type 0", {EGL_NATIVE_VISUAL_TYPE, 0}, kAllInOrder},
        {"native renderable", {EGL_NATIVE_RENDERABLE, EGL_TRUE}, none()},
        {"caveat none", {EGL_CONFIG_CAVEAT, EGL_NONE},
         allInOrderWhere([](IdParts p) { return p.ms == 0 && p.colour != 3; })},
        {"caveat non-conformant", {EGL_CONFIG_CAVEAT, EGL_NON_CONFORMANT_CONFIG},
         allInOrderWhere([](IdParts p) { return p.ms != 0 || p.colour == 3; })},
        {"caveat slow", {EGL_CONFIG_CAVEAT, EGL_SLOW_CONFIG}, none()},
        {"conformant ES2", {EGL_CONFORMANT, EGL_OPENGL_ES2_BIT},
         allInOrderWhere([](IdParts p) { return p.ms == 0 && p.colour != 3; })},
        {"conformant ES2, panel MSAA bit", {EGL_CONFORMANT, EGL_OPENGL_ES2_BIT},
         allInOrderWhere([](IdParts p) { return p.colour != 3; }), 320, 0x1000000},
        {"conformant ES2 below 300", {EGL_CONFORMANT, EGL_OPENGL_ES2_BIT},
         allInOrderWhere([](IdParts p) { return p.ms == 0 && p.colour != 3; }), 299},
        {"conformant ES3 below 300", {EGL_CONFORMANT, EGL_OPENGL_ES3_BIT_KHR}, none(), 299},
        {"ES3 at 320", {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT_KHR}, kAllInOrder},
        {"ES3 at 300", {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT_KHR}, kAllInOrder, 300},
        {"ES3 at 299", {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT_KHR}, none(), 299},
        {"ES2 at 299", {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT}, kAllInOrder, 299},
        {"renderable don't care", {EGL_RENDERABLE_TYPE, EGL_DONT_CARE}, kAllInOrder},
        {"OpenVG", {EGL_RENDERABLE_TYPE, EGL_OPENVG_BIT}, none()},
        {"luminance buffer", {EGL_COLOR_BUFFER_TYPE, EGL_LUMINANCE_BUFFER}, none()},
        {"buffer type don't care", {EGL_COLOR_BUFFER_TYPE, EGL_DONT_CARE}, kAllInOrder},
        {"luminance 1", {EGL_LUMINANCE_SIZE, 1}, none()},
        {"alpha mask 1", {EGL_ALPHA_MASK_SIZE, 1}, none()},
        {"transparent RGB", {EGL_TRANSPARENT_TYPE, EGL_TRANSPARENT_RGB}, none()},
        {"transparent values are not tested", {EGL_TRANSPARENT_RED_VALUE, 7, EGL_TRANSPARENT_BLUE_VALUE, 9},
         kAllInOrder},
        {"swap intervals", {EGL_MIN_SWAP_INTERVAL, 0, EGL_MAX_SWAP_INTERVAL, 1}, kAllInOrder},
        {"max swap interval 2", {EGL_MAX_SWAP_INTERVAL, 2}, none()},
    };
    for (const ChooseCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Model and panel word are stored for every case, defaults included, so that one case
        // cannot leak into the next.
        g_state.gpu_model.store(c.model);
        panel_[1] = c.panel_word1;
        EGLint error = 0;
        std::vector<EGLint> ids = choose(c.list, &error);
        EXPECT_EQ(error, EGL_SUCCESS);
        EXPECT_EQ(ids, c.ids);
    }
}

TEST_F(ChooseTest, ANullListTakesTheDefaults) {
    EGLConfig configs[48];
    EGLint count = kUntouched;
    // Called directly because choose() always passes a real list, even if it holds nothing but
    // EGL_NONE.
    ASSERT_EQ(egliChooseConfigs(&block_, &g_state, nullptr, configs, 48, &count), EGL_SUCCESS);
    ASSERT_EQ(count, 48);
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ(configs[i], reinterpret_cast<EGLConfig>(static_cast<uintptr_t>(kAllInOrder[i]))) << i;
}

TEST_F(ChooseTest, WithoutWindowBitsOnlyPbufferRequestsMatch) {
    // EGL's default FixupConfig adds no window bit: the default request
    // (EGL_WINDOW_BIT) matches nothing, an explicit pbuffer request all.
    block_ = cfgtest::makeBlock(nullptr);
    EXPECT_EQ(choose({}), none());
    // All 48 still match without a fixup, so the pbuffer bit comes from EGL and not from the
    // sub-driver's rows.
    EXPECT_EQ(choose({EGL_SURFACE_TYPE, EGL_PBUFFER_BIT}), kAllInOrder);
}

TEST_F(ChooseTest, RefusedConfigsAreNeverChosen) {
    block_ = cfgtest::makeBlock(cfgtest::refusingFixup);
    // 0x312F is the tag of colour 2 (RGBx8888). resetRecord does not touch this global, so a test
    // that installs refusingFixup has to set it.
    cfgtest::g_refusedTag = 0x312F;
    EXPECT_EQ(choose({}), allInOrderWhere([](IdParts p) { return p.colour != 2; }));
    // Native visual 2 belongs to the refused row alone, so asking for it finds nothing.
    EXPECT_EQ(choose({EGL_NATIVE_VISUAL_ID, 2}), none());
}

TEST_F(ChooseTest, BadRequestsAreBadAttributes) {
    // Every entry must fail with an error instead of matching nothing. The same negative value can
    // be legal elsewhere: -1 is EGL_DONT_CARE for the sample buffers but is refused as a level.
    // 0x301F and 0x3148 lie just outside the span from EGL_BUFFER_SIZE to
    // EGL_FRAMEBUFFER_TARGET_ANDROID. The last entry shows that one bad pair fails the request
    // even after a good one.
    const struct {
        const char *name;
        std::vector<EGLint> list;
    } cases[] = {
        {"level -1", {EGL_LEVEL, -1}},
        {"samples -2", {EGL_SAMPLES, -2}},
        {"red -2", {EGL_RED_SIZE, -2}},
        {"buffer size -5", {EGL_BUFFER_SIZE, -5}},
        {"luminance -2", {EGL_LUMINANCE_SIZE, -2}},
        {"sample buffers 2", {EGL_SAMPLE_BUFFERS, 2}},
        {"surface type OpenGL bit", {EGL_SURFACE_TYPE, 0x8}},
        {"surface type beyond the known bits", {EGL_SURFACE_TYPE, 0x800}},
        {"renderable OpenGL", {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT}},
        {"conformant OpenGL", {EGL_CONFORMANT, EGL_OPENGL_BIT | EGL_OPENGL_ES2_BIT}},
        {"transparent 0", {EGL_TRANSPARENT_TYPE, 0}},
        {"buffer type 0", {EGL_COLOR_BUFFER_TYPE, 0}},
        {"caveat 0", {EGL_CONFIG_CAVEAT, 0}},
        {"native renderable 2", {EGL_NATIVE_RENDERABLE, 2}},
        {"bind RGB 2", {EGL_BIND_TO_TEXTURE_RGB, 2}},
        {"bind RGBA -2", {EGL_BIND_TO_TEXTURE_RGBA, -2}},
        {"recordable 2", {EGL_RECORDABLE_ANDROID, 2}},
        {"framebuffer target 2", {EGL_FRAMEBUFFER_TARGET_ANDROID, 2}},
        {"max pbuffer width", {EGL_MAX_PBUFFER_WIDTH, 100}},
        {"max pbuffer height", {EGL_MAX_PBUFFER_HEIGHT, 100}},
        {"max pbuffer pixels", {EGL_MAX_PBUFFER_PIXELS, 100}},
        {"0x3030", {0x3030, 0}},
        {"0x3044", {0x3044, 0}},
        {"beyond the range", {0x3148, 0}},
        {"below the range", {0x301F, 0}},
        {"unknown", {0x1234, 0}},
        {"pixmap -1", {EGL_MATCH_NATIVE_PIXMAP, -1}},
        {"pixmap, default slot", {EGL_MATCH_NATIVE_PIXMAP, 0x1234}},
        {"good pair, then a bad one", {EGL_RED_SIZE, 8, EGL_LEVEL, -1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EGLint error = 0;
        EXPECT_EQ(choose(c.list, &error), none());
        // The empty list alone would not prove a refusal, since a valid request without a match
        // returns the same.
        EXPECT_EQ(error, EGL_BAD_ATTRIBUTE);
    }
    EXPECT_TRUE(cfgtest::record().fixups.empty());
}

TEST_F(ChooseTest, RequestsAtTheEdgesOfTheChecksAreAccepted) {
    // These are the accepted neighbours of the refused values above. 0x7E7 and 0x47 are the full
    // masks of allowed bits, and -5 passes as a depth although -2 is refused as a red size.
    const std::vector<std::vector<EGLint>> lists = {
        {EGL_SURFACE_TYPE, 0x7E7},       {EGL_RENDERABLE_TYPE, 0x47}, {EGL_CONFORMANT, 0},
        {EGL_CONFIG_CAVEAT, -1},         {EGL_SAMPLE_BUFFERS, -1},    {EGL_NATIVE_RENDERABLE, -1},
        {EGL_TRANSPARENT_TYPE, -1},      {EGL_LEVEL, 0x7FFFFFFF},     {EGL_DEPTH_SIZE, -5},
        {EGL_CONFIG_ID, -5},             {EGL_ALPHA_MASK_SIZE, -3},   {EGL_STENCIL_SIZE, -9},
    };
    for (const auto &list : lists) {
        SCOPED_TRACE(::testing::Message() << std::hex << list[0] << " " << list[1]);
        EGLint error = 0;
        // The ids are ignored on purpose: several of these requests match nothing, and only their
        // acceptance is tested.
        choose(list, &error);
        EXPECT_EQ(error, EGL_SUCCESS);
    }
}

TEST_F(ChooseTest, ThePanelForcesTheMultisampleRequest) {
    // Bit 0x200 of word 2 enables the override, and word 42 picks the mode. Mode 2 demands four
    // samples and mode 1 at least two. Mode 0 cancels the request's own four samples, so all 48
    // match. Modes 3 and 0xFFFFFFFF give the same result as the request alone. 0x1FF and
    // 0xFFFFFDFF set other bits but not 0x200, so mode 2 has no effect there.
    const struct {
        uint32_t word2;
        uint32_t mode;
        std::vector<EGLint> list;
        std::vector<EGLint> ids;
    } cases[] = {
        {0x200, 2, {EGL_SAMPLES, 0, EGL_SAMPLE_BUFFERS, 0}, allInOrderWhere([](IdParts p) { return p.ms == 2; })},
        {0x200, 2, {}, allInOrderWhere([](IdParts p) { return p.ms == 2; })},
        {0x200, 1, {}, allInOrderWhere([](IdParts p) { return p.ms >= 1; })},
        {0x200, 0, {EGL_SAMPLES, 4}, kAllInOrder},
        {0x200, 3, {EGL_SAMPLES, 4}, allInOrderWhere([](IdParts p) { return p.ms == 2; })},
        {0x200, 0xFFFFFFFF, {}, kAllInOrder},
        {0x1FF, 2, {}, kAllInOrder}, // the bit is clear
        {0xFFFFFDFF, 2, {}, kAllInOrder},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "word 2 " << c.word2 << " mode " << c.mode);
        panel_[2] = c.word2;
        panel_[42] = c.mode;
        EXPECT_EQ(choose(c.list), c.ids);
    }
}

TEST_F(ChooseTest, APixmapIsMatchedByTheSubDriver) {
    block_.MatchNativePixmap = cfgtest::recordingMatchNativePixmap;
    block_.PixmapConfigMatch = cfgtest::recordingPixmapConfigMatch;
    // 0x30C3 is the RGBA8888 tag, so the recording PixmapConfigMatch accepts the twelve configs of
    // colour 1.
    cfgtest::g_pixmapTag = 0x30C3;
    const EGLNativePixmapType good = cfgtest::g_goodPixmap;

    EGLint error = 0;
    EXPECT_EQ(choose({EGL_MATCH_NATIVE_PIXMAP, 0x999}, &error), none());
    EXPECT_EQ(error, EGL_BAD_ATTRIBUTE);
    // One entry and not two, because choose() skips its count-only call after a failure.
    ASSERT_EQ(cfgtest::record().match_pixmap.size(), 1u);
    EXPECT_EQ(cfgtest::record().match_pixmap[0], reinterpret_cast<EGLNativePixmapType>(0x999));
    EXPECT_TRUE(cfgtest::record().pixmap_config_ids.empty());

    // Each pixmap is asked about as its pair is read: the first refusal, of
    // a pixmap or of any other pair, ends the walk, and a later pair is
    // never asked about.
    const EGLNativePixmapType bad = reinterpret_cast<EGLNativePixmapType>(0x999);
    // A pixmap travels through the attribute list as an EGLint, so its handle has to fit in 32
    // bits here.
    const EGLint good_value = static_cast<EGLint>(reinterpret_cast<uintptr_t>(good));
    // `asked` lists the pixmaps that MatchNativePixmap must have seen, in order. A value of -1 is
    // refused before the slot is called, so that walk asks about nothing. The repeated good pixmap
    // is asked about twice, as each pair is handled when it is read.
    const struct {
        const char *what;
        std::vector<EGLint> list;
        EGLint error;
        std::vector<EGLNativePixmapType> asked;
    } walks[] = {
        {"a refused pixmap before the good one", {EGL_MATCH_NATIVE_PIXMAP, 0x999, EGL_MATCH_NATIVE_PIXMAP, good_value},
         EGL_BAD_ATTRIBUTE, {bad}},
        {"the good pixmap before a refused one", {EGL_MATCH_NATIVE_PIXMAP, good_value, EGL_MATCH_NATIVE_PIXMAP, 0x999},
         EGL_BAD_ATTRIBUTE, {good, bad}},
        {"the good pixmap before a bad pair", {EGL_MATCH_NATIVE_PIXMAP, good_value, 0x3030, 0},
         EGL_BAD_ATTRIBUTE, {good}},
        {"a bad pair before the good pixmap", {0x3030, 0, EGL_MATCH_NATIVE_PIXMAP, good_value}, EGL_BAD_ATTRIBUTE, {}},
        {"a refused value before the good pixmap", {EGL_MATCH_NATIVE_PIXMAP, -1, EGL_MATCH_NATIVE_PIXMAP, good_value},
         EGL_BAD_ATTRIBUTE, {}},
        {"the good pixmap twice", {EGL_MATCH_NATIVE_PIXMAP, good_value, EGL_MATCH_NATIVE_PIXMAP, good_value},
         EGL_SUCCESS, {good, good}},
    };
    for (const auto &w : walks) {
        SCOPED_TRACE(w.what);
        cfgtest::resetRecord();
        // egliChooseConfigs is called directly, since choose() would repeat a successful request
        // and record {good, good} twice.
        std::vector<EGLint> list = w.list;
        list.push_back(EGL_NONE);
        EGLConfig configs[48];
        EGLint count = kUntouched;
        EXPECT_EQ(egliChooseConfigs(&block_, &g_state, list.data(), configs, 48, &count), w.error);
        EXPECT_EQ(cfgtest::record().match_pixmap, w.asked);
        if (w.error != EGL_SUCCESS) {
            EXPECT_EQ(count, kUntouched);
            EXPECT_TRUE(cfgtest::record().pixmap_config_ids.empty());
        } else {
            EXPECT_GT(count, 0);
        }
        // Holds trivially for the failed walks, whose list is empty. For the successful one it
        // shows that the accepted pixmap is passed on.
        for (EGLNativePixmapType p : cfgtest::record().pixmap_config_pixmaps)
            EXPECT_EQ(p, good);
    }

    // Only candidates that passed the other tests reach PixmapConfigMatch,
    // in id order, with the pixmap.
    cfgtest::resetRecord();
    EGLConfig configs[48];
    EGLint count = kUntouched;
    const EGLint list[] = {EGL_MATCH_NATIVE_PIXMAP, 0x1234, EGL_SAMPLES, 4, EGL_NONE};
    ASSERT_EQ(egliChooseConfigs(&block_, &g_state, list, configs, 48, &count), EGL_SUCCESS);
    // Four samples leave ids 33 to 48, and of these only 37 to 40 carry the accepted tag.
    EXPECT_EQ(count, 4);
    EXPECT_EQ(egliGetConfigID(configs[0]), 37);
    // Ascending ids, not the sorted order of the result: the slot is asked during the filter,
    // before the sort.
    const std::vector<EGLint> asked = {33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48};
    EXPECT_EQ(cfgtest::record().pixmap_config_ids, asked);
    for (EGLNativePixmapType p : cfgtest::record().pixmap_config_pixmaps)
        EXPECT_EQ(p, good);

    // Without a pixmap, PixmapConfigMatch is not asked.
    cfgtest::resetRecord();
    EXPECT_EQ(choose({}), kAllInOrder);
    EXPECT_TRUE(cfgtest::record().pixmap_config_ids.empty());
    EXPECT_TRUE(cfgtest::record().match_pixmap.empty());

    // The default PixmapConfigMatch refuses every config.
    block_.PixmapConfigMatch = nullptr;
    // MatchNativePixmap still accepts 0x1234, so it is the per-config step that turns every config
    // away.
    EXPECT_EQ(choose({EGL_MATCH_NATIVE_PIXMAP, 0x1234}), none());
}

TEST_F(ChooseTest, OutputsForNullShortAndEmptyArrays) {
    const EGLint list[] = {EGL_SAMPLES, 4, EGL_NONE}; // 16 matches
    // A null array reports all 16 matches whatever the size, even a negative one. With an array
    // the count is the smaller of size and 16, and a negative size acts as 0.
    const struct {
        bool array;
        EGLint size;
        EGLint count;
    } cases[] = {
        {false, 0, 16}, {false, -3, 16}, {true, 5, 5}, {true, 16, 16},
        {true, 40, 16}, {true, 0, 0},    {true, -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.array ? "array " : "null ") << c.size);
        EGLConfig configs[48];
        // Fills the array with a handle that no config has, so that a write past the reported
        // count shows up.
        for (EGLConfig &config : configs)
            config = reinterpret_cast<EGLConfig>(uintptr_t{0xBAD});
        EGLint count = kUntouched;
        ASSERT_EQ(egliChooseConfigs(&block_, &g_state, list, c.array ? configs : nullptr, c.size, &count),
                  EGL_SUCCESS);
        EXPECT_EQ(count, c.count);
        const std::vector<EGLint> order = allInOrderWhere([](IdParts p) { return p.ms == 2; });
        for (int i = 0; i < 48; ++i) {
            // Entries below the count hold the first ids in sorted order, so a short array gets
            // the best matches and not merely the first ones found. For a null array the local one
            // is never passed and must stay unchanged.
            const EGLConfig expected = c.array && i < c.count
                                           ? reinterpret_cast<EGLConfig>(static_cast<uintptr_t>(order[i]))
                                           : reinterpret_cast<EGLConfig>(uintptr_t{0xBAD});
            EXPECT_EQ(configs[i], expected) << i;
        }
    }
    // No match with an array: the count is 0.
    const EGLint nothing[] = {EGL_LEVEL, 1, EGL_NONE};
    EGLConfig configs[4];
    EGLint count = kUntouched;
    ASSERT_EQ(egliChooseConfigs(&block_, &g_state, nothing, configs, 4, &count), EGL_SUCCESS);
    EXPECT_EQ(count, 0);
}

TEST_F(ChooseTest, TheScratchListIsAllocatedPerCallAndFreed) {
    // The live heap and the call count are compared as differences, so allocations made before
    // this point do not matter.
    const int64_t heap = vrltest_os_heap_live();
    const uint64_t mallocs = vrltest_call_count(VRLTEST_OP_OS_MALLOC);
    EXPECT_EQ(choose({}), kAllInOrder);
    // Two, because choose() calls egliChooseConfigs once with an array and once for the count
    // alone.
    EXPECT_EQ(vrltest_call_count(VRLTEST_OP_OS_MALLOC) - mallocs, 2u) << "one per call";
    EXPECT_EQ(vrltest_os_heap_live(), heap);

    // Makes the next malloc fail, which is the scratch list of the call below. vrltest_fault_fired
    // then confirms that the failure was really reached.
    vrltest_fail_nth(VRLTEST_OP_OS_MALLOC, 1);
    EGLConfig configs[4] = {};
    EGLint count = kUntouched;
    EXPECT_EQ(egliChooseConfigs(&block_, &g_state, nullptr, configs, 4, &count), EGL_BAD_ALLOC);
    EXPECT_TRUE(vrltest_fault_fired());
    EXPECT_EQ(count, kUntouched);
    // After a failed allocation neither the count nor the array may have been written.
    EXPECT_EQ(configs[0], nullptr);
    EXPECT_EQ(vrltest_os_heap_live(), heap);

    // A refused request allocates nothing.
    const EGLint bad[] = {EGL_LEVEL, -1, EGL_NONE};
    // The request is checked in full before the scratch list is allocated, so the refusal path has
    // nothing to free.
    const uint64_t before = vrltest_call_count(VRLTEST_OP_OS_MALLOC);
    EXPECT_EQ(egliChooseConfigs(&block_, &g_state, bad, configs, 4, &count), EGL_BAD_ATTRIBUTE);
    EXPECT_EQ(vrltest_call_count(VRLTEST_OP_OS_MALLOC), before);
}

} // namespace
