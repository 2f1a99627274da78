// The config tables, ids, descriptor fill, validity, attribute map, filter,
// sort order and eglMatchCapability, on the library's own objects.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "config_test_blocks.h"
#include "egl_config.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace {

using cfgtest::makeBlock;

// A global state with a GPU model and a panel-settings block of our own.
class ConfigStateTest : public ::testing::Test {
protected:
    // Points the state's panel settings at panel_, zeroed first because the array has no
    // initialiser. A test can then set bits in panel_[1] or change the model, and the next fill
    // given &g_state goes by them.
    void SetUp() override {
        ASSERT_EQ(egliGetState(), &g_state);
        memset(panel_, 0, sizeof panel_);
        g_state.panel_settings = panel_;
        setModel(320);
        cfgtest::resetRecord();
    }
    // The state outlives the fixture, so its pointer must go before panel_ is destroyed. Null is a
    // value the fill accepts and treats as clear bits.
    void TearDown() override { g_state.panel_settings = nullptr; }
    void setModel(uint32_t model) { g_state.gpu_model.store(model); }

    // Word 1 is the one the tests write; the others stay zero.
    uint32_t panel_[64];
};

// ---- ids -------------------------------------------------------------------------

TEST(ConfigIds, IndicesInvertTheNumbering) {
    // 3 sample settings x 4 colour formats x 4 depth and stencil pairs x 1 alpha mask size.
    EXPECT_EQ(egliConfigGetTotalCount(), 48);
    for (uint32_t ms = 0; ms < 3; ++ms) {
        for (uint32_t colour = 0; colour < 4; ++colour) {
            for (uint32_t ds = 0; ds < 4; ++ds) {
                // Multisampling is the slowest part and depth/stencil the fastest: ms 2, colour 3,
                // ds 1 gives 1 + 32 + 12 + 1 = 46. The + 1 keeps id 0 free to mean no config.
                const EGLint id = static_cast<EGLint>(1 + ms * 16 + colour * 4 + ds);
                // 9 is out of range for each of the four indices, so one that is not written fails
                // its check. The fourth, for the alpha mask, is 0 throughout because the table has
                // a single mask size.
                uint32_t index[4] = {9, 9, 9, 9};
                eglGetConfigIndices(index, id);
                EXPECT_EQ(index[0], colour) << id;
                EXPECT_EQ(index[1], ds) << id;
                EXPECT_EQ(index[2], ms) << id;
                EXPECT_EQ(index[3], 0u) << id;
            }
        }
    }
}

// The range check has to come before the handle is narrowed to an EGLint. Cut to 32 bits,
// 0x100000001 would become config 1 and 0x100000030 config 48. A refused handle answers 0, which
// is no config's id.
TEST(ConfigIds, HandlesAreCheckedAsWholeValues) {
    const struct {
        uint64_t handle;
        EGLint id;
    } cases[] = {
        {0, 0},
        {1, 1},
        {48, 48},
        {49, 0},
        {0x100000001, 0},
        {0x100000030, 0},
        {0xFFFFFFFF, 0},
        {UINTPTR_MAX, 0},
    };
    for (const auto &c : cases) {
        if (orvtest::fitsPointer(c.handle)) { // above 32 bits only with 64-bit pointers
            EXPECT_EQ(egliGetConfigID(reinterpret_cast<EGLConfig>(orvtest::wideWord(c.handle))), c.id)
                << std::hex << c.handle;
        }
    }
}

TEST(ConfigIds, InitRewritesTheSameTable) {
    // A copy from before the calls; the table must point at the same colour format list
    // afterwards. Either argument of egliConfigsInit may be null, and the two calls below leave
    // out one each.
    const EGLConfigTable before = g_ConfigTable;
    EGLSubDriverBlock block = makeBlock(nullptr);
    egliConfigsInit(nullptr, &block);
    egliConfigsInit(&g_state, nullptr);
    EXPECT_EQ(g_ConfigTable.color_format_count, 4u);
    EXPECT_EQ(g_ConfigTable.depth_stencil_count, 4u);
    EXPECT_EQ(g_ConfigTable.multisample_count, 3u);
    EXPECT_EQ(g_ConfigTable.alpha_mask_count, 1u);
    EXPECT_EQ(g_ConfigTable.total, 48u);
    EXPECT_EQ(g_ConfigTable.color_formats, before.color_formats);
    // The order of this list is part of the id numbering: swapping two formats would give ids 5
    // and 9 each other's colours. The same holds for the depth and stencil pairs below.
    EXPECT_EQ(g_ConfigTable.color_formats[0], &g_ColorFormat_RGB565);
    EXPECT_EQ(g_ConfigTable.color_formats[1], &g_ColorFormat_RGBA8888);
    EXPECT_EQ(g_ConfigTable.color_formats[2], &g_ColorFormat_RGBx8888);
    EXPECT_EQ(g_ConfigTable.color_formats[3], &g_ColorFormat_RGB888);
    const uint16_t pairs[4][2] = {{0, 0}, {16, 0}, {24, 8}, {0, 8}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(g_ConfigTable.depth_stencil[i].depth_size, pairs[i][0]);
        EXPECT_EQ(g_ConfigTable.depth_stencil[i].stencil_size, pairs[i][1]);
    }
    EXPECT_EQ(g_ConfigTable.alpha_mask_sizes[0], 0);
}

// ---- the fill ----------------------------------------------------------------------

// EGL's side of every config, as written down for each colour format.
struct ColourValues {
    // format is the EGL_MATCH_FORMAT_KHR value and bits the bits per pixel in the descriptor's
    // last word. bits can exceed buffer: RGBx8888 has 24 colour bits in a 32-bit pixel.
    EGLint buffer, red, green, blue, alpha, bind_rgb, bind_rgba, format, bits;
};
// Indexed by IdParts::colour, so the rows must keep the order of the table's colour formats.
const ColourValues kColours[4] = {
    {16, 5, 6, 5, 0, 1, 0, 0x30C1, 16},
    {32, 8, 8, 8, 8, 0, 1, 0x30C3, 32},
    {24, 8, 8, 8, 0, 0, 0, 0x312F, 32},
    {24, 8, 8, 8, 0, 0, 0, 0x31C8, 24},
};
// Depth, then stencil, indexed by IdParts::ds.
const EGLint kDepthStencil[4][2] = {{0, 0}, {16, 0}, {24, 8}, {0, 8}};
// Sample buffers, then samples, indexed by IdParts::ms. There is one sample buffer as soon as
// there are samples, whatever their number.
const EGLint kSamples[3][2] = {{0, 0}, {1, 2}, {1, 4}};

// Works out each descriptor from the id's parts alone. Id 23 is 1 + 16 + 4 + 2, so two samples,
// RGBA8888 and the pair (24, 8): buffer size 32, depth 24, stencil 8, sample buffers 1, samples 2.
TEST(ConfigFill, EveryConfigWithoutStateHasEglsValues) {
    EGLSubDriverBlock block = makeBlock(nullptr); // the default FixupConfig
    for (EGLint id = 1; id <= 48; ++id) {
        SCOPED_TRACE(id);
        const cfgtest::IdParts p = cfgtest::partsOf(id);
        const ColourValues &c = kColours[p.colour];
        EGLConfigDescriptor d;
        // Filled with a pattern so that a word the fill forgets differs from the expected value.
        // The comparison below also shows that a null display and a block without its own
        // FixupConfig give the same descriptor.
        memset(&d, 0xA5, sizeof d);
        egliConfigFill(nullptr, &d, id, nullptr); // no display yet: no slots
        EGLConfigDescriptor b;
        egliConfigFillWithBlock(&block, &b, id, nullptr);
        EXPECT_EQ(memcmp(&d, &b, sizeof d), 0);
        const EGLint *w = b.words;
        // Listed in the descriptor's word order, which has alpha, blue, green, red and not the
        // order of ColourValues. A word added to or moved in the descriptor needs the same change
        // here.
        const EGLint expected[EGL_CFG_WORDS] = {
            c.buffer, c.alpha, c.blue, c.green, c.red,
            EGL_NONE,                               // caveat: the template's without a state
            id, kDepthStencil[p.ds][0],
            0,                                      // level
            0, 0, 0,                                // native renderable, visual type, visual id
            kSamples[p.ms][0], kSamples[p.ms][1], kDepthStencil[p.ds][1],
            0x581,                                  // EGL_PBUFFER_BIT | 0x580
            EGL_NONE, -1, -1, -1,                   // transparency
            c.bind_rgb, c.bind_rgba,
            0, 1,                                   // swap intervals
            0, EGL_RGB_BUFFER,
            0x45,                                   // renderable
            0,                                      // alpha mask
            0x45,                                   // conformant: the template's
            1,                                      // supported
            c.format, 0, 0, c.bits,
        };
        for (int i = 0; i < EGL_CFG_WORDS; ++i)
            EXPECT_EQ(w[i], expected[i]) << "word " << i;
        // Validity can be asked of a filled descriptor or of an id with a block; both must agree.
        EXPECT_EQ(egliConfigIsValid(&b), 1);
        EXPECT_EQ(egliConfigIsValidIDWithBlock(&block, id), 1);
    }
}

TEST_F(ConfigStateTest, ModelAndPanelDecideRenderableConformantAndCaveat) {
    const EGLint kNon = EGL_NON_CONFORMANT_CONFIG;
    // Model 300 is where renderable gains 0x40. Conformant is either the whole renderable mask or
    // 0, and 0 goes with the non-conformant caveat. Multisampled configs need a panel bit to
    // conform: 0x1000000 does it for id 17 with two samples, 0x0800000 for id 33 with four. No
    // panel bit helps RGB888, as ids 16 and 45 show.
    const struct {
        uint32_t model;
        uint32_t panel_word1;
        EGLint id;
        EGLint renderable, conformant, caveat;
    } cases[] = {
        {299, 0, 1, 0x5, 0x5, EGL_NONE},
        {299, 0, 17, 0x5, 0, kNon},
        {299, 0, 33, 0x5, 0, kNon},
        {299, 0x0800000, 33, 0x5, 0x5, EGL_NONE},
        {299, 0x1000000, 17, 0x5, 0x5, EGL_NONE},
        {299, 0x1800000, 16, 0x5, 0, kNon}, // RGB888 whatever the panel says
        {300, 0, 1, 0x45, 0x45, EGL_NONE},
        {300, 0, 21, 0x45, 0, kNon},
        {300, 0x0400000, 21, 0x45, 0, kNon}, // a neighbouring bit is no MSAA bit
        {300, 0x1800000, 37, 0x45, 0x45, EGL_NONE},
        {320, 0, 13, 0x45, 0, kNon},
        {320, 0x1800000, 45, 0x45, 0, kNon},
        {320, 0, 12, 0x45, 0x45, EGL_NONE},
        {0, 0, 5, 0x5, 0x5, EGL_NONE},         // no model read: below 300
        {0xFFFFFFFF, 0, 5, 0x5, 0x5, EGL_NONE}, // signed compare
    };
    EGLSubDriverBlock block = makeBlock(cfgtest::androidFixup);
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "model " << c.model << " panel " << std::hex << c.panel_word1
                                          << std::dec << " id " << c.id);
        // Both inputs are set for each row, since the model and the panel word keep the last row's
        // values.
        setModel(c.model);
        panel_[1] = c.panel_word1;
        EGLConfigDescriptor d;
        egliConfigFillWithBlock(&block, &d, c.id, &g_state);
        EXPECT_EQ(d.words[EGL_CFG_RENDERABLE_TYPE], c.renderable);
        EXPECT_EQ(d.words[EGL_CFG_CONFORMANT], c.conformant);
        EXPECT_EQ(d.words[EGL_CFG_CONFIG_CAVEAT], c.caveat);
        // Without the state the template's conformance stands.
        egliConfigFillWithBlock(&block, &d, c.id, nullptr);
        // The descriptor is reused, so these checks also show that the second fill replaces what
        // the first one left, such as a conformant word of 0.
        EXPECT_EQ(d.words[EGL_CFG_RENDERABLE_TYPE], 0x45);
        EXPECT_EQ(d.words[EGL_CFG_CONFORMANT], 0x45);
        EXPECT_EQ(d.words[EGL_CFG_CONFIG_CAVEAT], EGL_NONE);
    }
}

// Id 17 has two samples and so depends on a panel bit. With no settings to read the fill must not
// follow the null pointer and must answer as for a cleared bit. The block is null here too, which
// the fill also accepts.
TEST_F(ConfigStateTest, TheStateWithoutPanelSettingsCountsAsClearBits) {
    g_state.panel_settings = nullptr;
    EGLConfigDescriptor d;
    egliConfigFillWithBlock(nullptr, &d, 17, &g_state);
    EXPECT_EQ(d.words[EGL_CFG_CONFORMANT], 0);
    EXPECT_EQ(d.words[EGL_CFG_CONFIG_CAVEAT], EGL_NON_CONFORMANT_CONFIG);
}

TEST_F(ConfigStateTest, FixupConfigSeesTheFilledDescriptorAndDecidesSupport) {
    EGLSubDriverBlock block = makeBlock(cfgtest::recordingFixup);
    // The slot's answer is stored as it is: 7 stays 7 in the supported word, and a value other
    // than 0 counts as supported.
    const int results[] = {1, 0, 7};
    for (int result : results) {
        SCOPED_TRACE(result);
        cfgtest::resetRecord();
        cfgtest::g_fixupResult = result;
        EGLConfigDescriptor d;
        // Id 29 is 1 + 16 + 12 + 0: RGB888 with two samples and no depth or stencil,
        // non-conformant before the slot is asked.
        egliConfigFillWithBlock(&block, &d, 29, &g_state);
        ASSERT_EQ(cfgtest::record().fixups.size(), 1u);
        const cfgtest::FixupCall &call = cfgtest::record().fixups[0];
        EXPECT_EQ(call.block, &block);
        EXPECT_EQ(call.id, 29);
        // The sub-driver sees the whole fill but only EGL_PBUFFER_BIT.
        EXPECT_EQ(call.seen.words[EGL_CFG_SURFACE_TYPE], EGL_PBUFFER_BIT);
        EXPECT_EQ(call.seen.words[EGL_CFG_CONFIG_ID], 29);
        EXPECT_EQ(call.seen.words[EGL_CFG_MATCH_FORMAT_KHR], 0x31C8);
        EXPECT_EQ(call.seen.words[EGL_CFG_SAMPLES], 2);
        EXPECT_EQ(call.seen.words[EGL_CFG_CONFORMANT], 0);
        EXPECT_EQ(call.seen.words[EGL_CFG_CONFIG_CAVEAT], EGL_NON_CONFORMANT_CONFIG);
        // Still 0 while the slot runs, because its answer becomes this word afterwards. The 0x580
        // surface bits also join only after the call, and they do so even when the slot refuses.
        EXPECT_EQ(call.seen.words[EGL_CFG_SUPPORTED], 0);
        EXPECT_EQ(d.words[EGL_CFG_SUPPORTED], result);
        EXPECT_EQ(d.words[EGL_CFG_SURFACE_TYPE], 0x581);
        EXPECT_EQ(egliConfigIsValid(&d), result ? 1 : 0);
        // This puts the question to the slot again, which may grow the record and move its
        // elements, so call must not be read after this line.
        EXPECT_EQ(egliConfigIsValidIDWithBlock(&block, 29), result ? 1 : 0);
    }
}

// What the rows add depends on the colour format alone: the same four results repeat over all
// depth, stencil and sample settings. Id 7 and id 39 are both RGBA8888, so both answer 0x5E5.
TEST(ConfigFill, TheAndroidRowsCompleteEveryConfig) {
    const struct {
        EGLint surface_type, native_visual, recordable;
    } expected[4] = {{0x5A5, 4, 0}, {0x5E5, 1, 1}, {0x585, 2, 0}, {0x585, 3, 0}};
    EGLSubDriverBlock block = makeBlock(cfgtest::androidFixup);
    for (EGLint id = 1; id <= 48; ++id) {
        SCOPED_TRACE(id);
        EGLConfigDescriptor d;
        egliConfigFillWithBlock(&block, &d, id, nullptr);
        const auto &e = expected[cfgtest::partsOf(id).colour];
        EXPECT_EQ(d.words[EGL_CFG_SURFACE_TYPE], e.surface_type);
        EXPECT_EQ(d.words[EGL_CFG_NATIVE_VISUAL_ID], e.native_visual);
        EXPECT_EQ(d.words[EGL_CFG_RECORDABLE_ANDROID], e.recordable);
        // Only RGBA8888 is recordable, and the framebuffer target word follows the same pattern,
        // so one column serves both.
        EXPECT_EQ(d.words[EGL_CFG_FRAMEBUFFER_TARGET_ANDROID], e.recordable);
        EXPECT_EQ(d.words[EGL_CFG_SUPPORTED], 1);
    }
}

TEST_F(ConfigStateTest, IdsOutsideTheTableLeaveAnInvalidDescriptorWithoutAskingTheSubDriver) {
    EGLSubDriverBlock block = makeBlock(cfgtest::recordingFixup);
    cfgtest::g_fixupResult = 1;
    // Both neighbours of the valid range 1 to 48, and the extremes, where arithmetic on the id
    // such as INT_MIN - 1 would overflow if it came before the range check.
    const EGLint ids[] = {0, 49, 64, -1, INT_MIN, INT_MAX};
    for (EGLint id : ids) {
        SCOPED_TRACE(id);
        EGLConfigDescriptor d;
        // With a pattern in place first, the zeros below prove that the fill writes the descriptor
        // even for a bad id, and does not leave the caller's old words to be read as a config.
        memset(&d, 0x5A, sizeof d);
        egliConfigFillWithBlock(&block, &d, id, &g_state);
        EXPECT_EQ(d.words[EGL_CFG_SUPPORTED], 0);
        EXPECT_EQ(d.words[EGL_CFG_CONFIG_ID], 0);
        EXPECT_EQ(d.words[EGL_CFG_RED_SIZE], 0);
        EXPECT_EQ(egliConfigIsValid(&d), 0);
        EXPECT_EQ(egliConfigIsValidIDWithBlock(&block, id), 0);
        EXPECT_EQ(egliConfigIsValidID(nullptr, id), 0);
    }
    // Checked after all the ids: the range test has to stop them before the slot is called, even
    // though this slot would accept them.
    EXPECT_TRUE(cfgtest::record().fixups.empty());
}

TEST(ConfigValidity, EachOfTheThreeWordsIsNeeded) {
    // Word -1 changes nothing and shows that config 1 is valid to begin with. Conformant 0 does
    // not make a config invalid, and a supported word of -1 counts, since it is only compared with
    // 0.
    const struct {
        int word;
        EGLint value;
        int valid;
    } cases[] = {
        {-1, 0, 1},
        {EGL_CFG_SUPPORTED, 0, 0},
        {EGL_CFG_SURFACE_TYPE, 0, 0},
        {EGL_CFG_RENDERABLE_TYPE, 0, 0},
        {EGL_CFG_CONFORMANT, 0, 1},
        {EGL_CFG_SUPPORTED, -1, 1},
    };
    for (const auto &c : cases) {
        // Filled afresh for each row, so only the one changed word can decide the result.
        EGLConfigDescriptor d;
        egliConfigFillWithBlock(nullptr, &d, 1, nullptr);
        if (c.word >= 0)
            d.words[c.word] = c.value;
        EXPECT_EQ(egliConfigIsValid(&d), c.valid) << c.word;
    }
}

// ---- the attribute map ---------------------------------------------------------------

TEST(ConfigAttributeMap, MapsExactlyTheDescriptorAttributes) {
    // The words are written as numbers, so that a renumbering of the descriptor shows up here.
    // Words 29 and 33, the supported flag and the bits per pixel, are absent: no attribute reads
    // them.
    const struct {
        EGLint attribute;
        EGLint word;
    } mapped[] = {
        {EGL_BUFFER_SIZE, 0},
        {EGL_ALPHA_SIZE, 1},
        {EGL_BLUE_SIZE, 2},
        {EGL_GREEN_SIZE, 3},
        {EGL_RED_SIZE, 4},
        {EGL_DEPTH_SIZE, 7},
        {EGL_STENCIL_SIZE, 14},
        {EGL_CONFIG_CAVEAT, 5},
        {EGL_CONFIG_ID, 6},
        {EGL_LEVEL, 8},
        {EGL_NATIVE_RENDERABLE, 9},
        {EGL_NATIVE_VISUAL_ID, 11},
        {EGL_NATIVE_VISUAL_TYPE, 10},
        {EGL_SAMPLES, 13},
        {EGL_SAMPLE_BUFFERS, 12},
        {EGL_SURFACE_TYPE, 15},
        {EGL_TRANSPARENT_TYPE, 16},
        {EGL_TRANSPARENT_BLUE_VALUE, 19},
        {EGL_TRANSPARENT_GREEN_VALUE, 18},
        {EGL_TRANSPARENT_RED_VALUE, 17},
        {EGL_BIND_TO_TEXTURE_RGB, 20},
        {EGL_BIND_TO_TEXTURE_RGBA, 21},
        {EGL_MIN_SWAP_INTERVAL, 22},
        {EGL_MAX_SWAP_INTERVAL, 23},
        {EGL_LUMINANCE_SIZE, 24},
        {EGL_ALPHA_MASK_SIZE, 27},
        {EGL_COLOR_BUFFER_TYPE, 25},
        {EGL_RENDERABLE_TYPE, 26},
        {EGL_CONFORMANT, 28},
        {EGL_MATCH_FORMAT_KHR, 30},
        {EGL_RECORDABLE_ANDROID, 31},
        {EGL_FRAMEBUFFER_TARGET_ANDROID, 32},
    };
    // Every other value maps to nothing: EGL_MAX_PBUFFER_*, 0x3030, EGL_NONE,
    // EGL_MATCH_NATIVE_PIXMAP, the rest from 0x3044 on, and all outside.
    for (EGLint attribute = 0x2F00; attribute <= 0x3300; ++attribute) {
        EGLint expected = -1;
        for (const auto &m : mapped)
            if (m.attribute == attribute)
                expected = m.word;
        EXPECT_EQ(egliConfigGetAttributeOffset(attribute), expected) << std::hex << attribute;
    }
    // The last two share their low 16 bits with EGL_BUFFER_SIZE, 0x3020, so a lookup that cut the
    // attribute to 16 bits would answer word 0 for them.
    const EGLint outside[] = {0, -1, INT_MIN, INT_MAX, 0x3020 - 0x10000, 0x13020};
    for (EGLint attribute : outside)
        EXPECT_EQ(egliConfigGetAttributeOffset(attribute), -1) << attribute;
}

// ---- the filter ----------------------------------------------------------------------

// A request that lets every candidate through, and a candidate of zeros.
EGLConfigDescriptor permissiveRequest() {
    // The level is the exception to don't-care: -1 there would be compared as a plain value and
    // turn away a candidate of level 0, so the request asks for 0.
    EGLConfigDescriptor r;
    for (EGLint &w : r.words)
        w = EGL_DONT_CARE;
    r.words[EGL_CFG_LEVEL] = 0;
    return r;
}

TEST(ConfigFilter, EachWordIsTestedAsItsRuleSays) {
    // Three kinds of rule appear. Sizes and samples are minimums: 24 passes for 24, 15 fails for
    // 16. Surface, renderable and conformant are masks whose requested bits must all be present:
    // 0x5 passes against 0x7 and fails against 0x4. Most other tested words must be equal. The
    // transparent colours pass here although they differ, as the request names no transparency
    // type.
    const struct {
        int word;
        EGLint request, candidate;
        int pass;
    } cases[] = {
        {EGL_CFG_BUFFER_SIZE, 16, 16, 1},
        {EGL_CFG_BUFFER_SIZE, 16, 15, 0},
        {EGL_CFG_RED_SIZE, 5, -2, 0}, // signed
        {EGL_CFG_RED_SIZE, -2, 0, 1},
        {EGL_CFG_DEPTH_SIZE, 24, 24, 1},
        {EGL_CFG_STENCIL_SIZE, 1, 0, 0},
        {EGL_CFG_SAMPLES, 2, 4, 1},
        {EGL_CFG_ALPHA_MASK_SIZE, 1, 0, 0},
        {EGL_CFG_LUMINANCE_SIZE, 1, 0, 0},
        {EGL_CFG_CONFIG_ID, 3, 3, 1},
        {EGL_CFG_CONFIG_ID, 3, 4, 0},
        {EGL_CFG_CONFIG_CAVEAT, EGL_NONE, EGL_NON_CONFORMANT_CONFIG, 0},
        {EGL_CFG_LEVEL, 0, 0, 1},
        {EGL_CFG_LEVEL, EGL_DONT_CARE, 0, 0}, // no don't-care for the level
        {EGL_CFG_NATIVE_VISUAL_ID, 2, 3, 0},
        {EGL_CFG_SURFACE_TYPE, 0x5, 0x7, 1},
        {EGL_CFG_SURFACE_TYPE, 0x5, 0x4, 0},
        {EGL_CFG_SURFACE_TYPE, 0, 0, 1},
        {EGL_CFG_RENDERABLE_TYPE, 0x40, 0x45, 1},
        {EGL_CFG_RENDERABLE_TYPE, 0x40, 0x5, 0},
        {EGL_CFG_CONFORMANT, 0x4, 0, 0},
        {EGL_CFG_TRANSPARENT_TYPE, EGL_NONE, EGL_TRANSPARENT_RGB, 0},
        {EGL_CFG_TRANSPARENT_RED_VALUE, 5, -1, 1},
        {EGL_CFG_TRANSPARENT_GREEN_VALUE, 5, -1, 1},
        {EGL_CFG_TRANSPARENT_BLUE_VALUE, 5, -1, 1},
        {EGL_CFG_COLOR_BUFFER_TYPE, EGL_RGB_BUFFER, EGL_RGB_BUFFER, 1},
        {EGL_CFG_COLOR_BUFFER_TYPE, EGL_RGB_BUFFER, EGL_LUMINANCE_BUFFER, 0},
        {EGL_CFG_COLOR_BUFFER_TYPE, EGL_LUMINANCE_BUFFER, EGL_RGB_BUFFER, 0},
        {EGL_CFG_COLOR_BUFFER_TYPE, 0x1234, EGL_LUMINANCE_BUFFER, 1},
        {EGL_CFG_MIN_SWAP_INTERVAL, 1, 0, 0},
        {EGL_CFG_MAX_SWAP_INTERVAL, 1, 1, 1},
        {EGL_CFG_MATCH_FORMAT_KHR, 0x30C1, 0x30C3, 0},
        {EGL_CFG_RECORDABLE_ANDROID, 1, 0, 0},
        {EGL_CFG_FRAMEBUFFER_TARGET_ANDROID, 0, 1, 0},
        {EGL_CFG_BIND_TO_TEXTURE_RGB, 1, 1, 1},
        {EGL_CFG_SUPPORTED, 1, 0, 1},      // not tested
        {EGL_CFG_BITS_PER_PIXEL, 99, 0, 1}, // not tested
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "word " << c.word << " R " << c.request << " C " << c.candidate);
        EGLConfigDescriptor request = permissiveRequest();
        EGLConfigDescriptor candidate;
        memset(&candidate, 0, sizeof candidate);
        // The unchanged pair must pass first, so that a refusal below is due to the one word under
        // test.
        ASSERT_EQ(egliConfigFilter(&candidate, &request), 1);
        request.words[c.word] = c.request;
        candidate.words[c.word] = c.candidate;
        EXPECT_EQ(egliConfigFilter(&candidate, &request), c.pass);
    }
}

// ---- the sort order ------------------------------------------------------------------

TEST(ConfigSort, KeysInOrder) {
    // a and b differ in one word (and their ids, a = 1, b = 2, the last key).
    const struct {
        // order is the sign expected for a against b: -1 puts a first. In mask, 0x1 counts red,
        // 0x2 green, 0x8 alpha and 0x10 luminance. Fewer counted bits come first, and a channel
        // left out of the mask still acts through the buffer size: with 0x1E, red 8 against 5 is
        // decided by the buffers 8 and 5.
        const char *what;
        int word;
        EGLint a, b;
        uint32_t mask;
        int order;
    } cases[] = {
        {"same but id", -1, 0, 0, 0x1F, -1},
        {"buffer type", EGL_CFG_COLOR_BUFFER_TYPE, EGL_LUMINANCE_BUFFER, EGL_RGB_BUFFER, 0x1F, 1},
        {"fewer red bits first", EGL_CFG_RED_SIZE, 5, 8, 0x1F, -1},
        {"red not counted: buffer size", EGL_CFG_RED_SIZE, 8, 5, 0x1E, 1},
        {"alpha counted", EGL_CFG_ALPHA_SIZE, 8, 0, 0x08, 1},
        {"buffer size", EGL_CFG_BUFFER_SIZE, 24, 16, 0x1F, 1},
        {"sample buffers", EGL_CFG_SAMPLE_BUFFERS, 1, 0, 0x1F, 1},
        {"samples", EGL_CFG_SAMPLES, 2, 4, 0x1F, -1},
        {"depth", EGL_CFG_DEPTH_SIZE, 24, 16, 0x1F, 1},
        {"stencil", EGL_CFG_STENCIL_SIZE, 0, 8, 0x1F, -1},
        {"alpha mask", EGL_CFG_ALPHA_MASK_SIZE, 8, 0, 0x1F, 1},
        {"signed", EGL_CFG_DEPTH_SIZE, -1, 0, 0x1F, -1},
        {"caveat is no key", EGL_CFG_CONFIG_CAVEAT, EGL_NON_CONFORMANT_CONFIG, EGL_NONE, 0x1F, -1},
        {"visual type is no key", EGL_CFG_NATIVE_VISUAL_TYPE, 9, 0, 0x1F, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EGLConfigDescriptor a, b;
        memset(&a, 0, sizeof a);
        a.words[EGL_CFG_COLOR_BUFFER_TYPE] = EGL_RGB_BUFFER;
        // Copied before the ids are set, so the two start out equal in all words.
        b = a;
        a.words[EGL_CFG_CONFIG_ID] = 1;
        b.words[EGL_CFG_CONFIG_ID] = 2;
        if (c.word >= 0) {
            a.words[c.word] = c.a;
            b.words[c.word] = c.b;
        }
        // Buffer size as the colour sum, unless the case is about it.
        if (c.word != EGL_CFG_BUFFER_SIZE) {
            // Red and alpha are the only channels a row changes, so their sum stands for the whole
            // buffer.
            a.words[EGL_CFG_BUFFER_SIZE] = a.words[EGL_CFG_RED_SIZE] + a.words[EGL_CFG_ALPHA_SIZE];
            b.words[EGL_CFG_BUFFER_SIZE] = b.words[EGL_CFG_RED_SIZE] + b.words[EGL_CFG_ALPHA_SIZE];
        }
        EXPECT_EQ(egliCompareConfigs(&a, &b, c.mask), c.order);
        // Swapping the arguments must flip the sign, and a config must equal itself, as a sort
        // needs from its comparison. As the id is the last key, two different configs do not
        // compare equal.
        EXPECT_EQ(egliCompareConfigs(&b, &a, c.mask), -c.order);
        EXPECT_EQ(egliCompareConfigs(&a, &a, c.mask), 0);
    }
}

TEST(ConfigSort, CountedBitsComeBeforeTheBufferSize) {
    // More red than b but a smaller buffer: counted red decides when asked,
    // the buffer size when no channel is counted.
    EGLConfigDescriptor a, b;
    memset(&a, 0, sizeof a);
    a.words[EGL_CFG_COLOR_BUFFER_TYPE] = EGL_RGB_BUFFER;
    b = a;
    // a has 10 red bits in a buffer of 10, b has 4 red and 16 green in one of 20. Counting red
    // alone gives 10 against 4, so a comes later; counting green too gives 10 against 20, so a
    // comes first.
    a.words[EGL_CFG_RED_SIZE] = 10;
    a.words[EGL_CFG_BUFFER_SIZE] = 10;
    b.words[EGL_CFG_RED_SIZE] = 4;
    b.words[EGL_CFG_GREEN_SIZE] = 16;
    b.words[EGL_CFG_BUFFER_SIZE] = 20;
    EXPECT_EQ(egliCompareConfigs(&a, &b, 0x1), 1);
    EXPECT_EQ(egliCompareConfigs(&a, &b, 0x3), -1);
    EXPECT_EQ(egliCompareConfigs(&a, &b, 0x0), -1);
    // A luminance buffer counts alpha and luminance only.
    a.words[EGL_CFG_COLOR_BUFFER_TYPE] = EGL_LUMINANCE_BUFFER;
    b.words[EGL_CFG_COLOR_BUFFER_TYPE] = EGL_LUMINANCE_BUFFER;
    b.words[EGL_CFG_LUMINANCE_SIZE] = 1;
    EXPECT_EQ(egliCompareConfigs(&a, &b, 0x1F), -1) << "a counts 0 (red ignored), b counts 1";
    EXPECT_EQ(egliCompareConfigs(&a, &b, 0x0F), -1) << "luminance not counted: buffer size";
    // Now a has the larger buffer, 30 against 20. With luminance not counted the channels tie at 0
    // and the buffer puts a last; with it counted, 0 against 1 still puts a first, so the channel
    // count outranks the buffer size.
    a.words[EGL_CFG_BUFFER_SIZE] = 30;
    EXPECT_EQ(egliCompareConfigs(&a, &b, 0x0F), 1);
    EXPECT_EQ(egliCompareConfigs(&a, &b, 0x1F), -1);
}

// ---- eglMatchCapability ----------------------------------------------------------------

TEST_F(ConfigStateTest, MatchCapabilityByModel) {
    // Models 401 to 404 and 411 to 414 answer 128 and 16 times the bytes per pixel: 404 with 3
    // bytes gives 384 and 48. The others answer 32 times for both, so 299 with 2 bytes gives 64
    // and 64. Rows 400, 410 and 415 lie just outside the two ranges.
    const struct {
        uint32_t model;
        EGLint bytes;
        int32_t first, second;
    } cases[] = {
        {320, 4, 128, 128},  {299, 2, 64, 64},   {0, 3, 96, 96},     {401, 4, 512, 64},
        {402, 2, 256, 32},   {403, 4, 512, 64},  {404, 3, 384, 48},  {411, 4, 512, 64},
        {412, 4, 512, 64},   {413, 1, 128, 16},  {414, 4, 512, 64},  {400, 4, 128, 128},
        {410, 4, 128, 128},  {415, 4, 128, 128},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "model " << c.model);
        setModel(c.model);
        EGLSurfaceDescriptor surface;
        // All but the bytes per pixel is zero, so the answers rest on that field and the model.
        memset(&surface, 0, sizeof surface);
        surface.bytes_per_pixel = c.bytes;
        int32_t out[3] = {-7, -7, -7};
        EXPECT_EQ(eglMatchCapability(out, &surface), EGL_TRUE);
        EXPECT_EQ(out[0], c.first);
        EXPECT_EQ(out[1], c.second);
        EXPECT_EQ(out[2], 1);
    }
}

// A plain TEST, since the fixture's SetUp would ask for the state before the allocations are made
// to fail.
TEST(ConfigMatchCapability, WithoutStateFailsAndWritesNothing) {
    vrltest_fail_always(VRLTEST_OP_OS_CALLOC, 1); // no lock record: no state
    vrltest_fail_always(VRLTEST_OP_OS_MALLOC, 1);
    EGLSurfaceDescriptor surface;
    memset(&surface, 0, sizeof surface);
    surface.bytes_per_pixel = 4;
    int32_t out[3] = {-7, -7, -7};
    EXPECT_EQ(eglMatchCapability(out, &surface), EGL_FALSE);
    // Allocation is allowed again before the checks, so that a failing expectation can report
    // itself and later tests are not affected.
    vrltest_fail_always(VRLTEST_OP_OS_CALLOC, 0);
    vrltest_fail_always(VRLTEST_OP_OS_MALLOC, 0);
    EXPECT_EQ(out[0], -7);
    EXPECT_EQ(out[1], -7);
    EXPECT_EQ(out[2], -7);
}

} // namespace
