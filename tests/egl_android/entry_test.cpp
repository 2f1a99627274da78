// The sub-driver's entry point and the slots that need no window surface:
// start-up, the config table, config-to-window matching, the extension text,
// native-fence syncs and the simple checks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "egl_android/subdriver_fixture.h"
#include "platform/os.h"
#include "platform/vrl_test.h"

namespace eglsubtest {
namespace {

// The slots the Android sub-driver provides; every other stays null.
const int kProvided[] = {5,  6,  7,  9,  12, 13, 14, 16, 17, 21, 23, 26, 27, 29, 30, 31, 32,
                         33, 36, 37, 42, 43, 45, 46, 48, 49, 50, 51, 55, 56, 57, 58, 59, 60};

// One slot of the driver block in a form that can be looped over: its word number, its name for
// messages, and whether its pointer is set. The word number is what gets compared with kProvided.
struct SlotView {
    int word;
    const char *name;
    bool filled;
};

// The views come from expanding the slot list itself, so a slot added to that list is checked here
// without editing this function.
std::vector<SlotView> slotsOf(const EGLSubDriverBlock &b) {
    std::vector<SlotView> v;
// The same name serves as the text for messages and as the member of the block to test; the result
// type and parameters of the list entry are ignored.
#define EGLSUBTEST_SLOT(word, name, result, params) v.push_back({word, #name, b.name != nullptr});
    EGL_SUBDRIVER_SLOT_LIST(EGLSUBTEST_SLOT)
#undef EGLSUBTEST_SLOT
    return v;
}

// The library is mapped by path and its entry point found by name, so these tests also cover the
// exported symbol. Each test builds its own block, and main_ may be called only while the library
// is mapped, that is until TearDown.
class EglsubEntryPoint : public ::testing::Test {
protected:
    void SetUp() override {
        vrltest_log_clear();
        library_ = os_lib_map("/vendor/lib/egl/eglsubAndroid.so");
        ASSERT_NE(library_, nullptr) << os_lib_error();
        main_ = reinterpret_cast<EGLSubDriverMainFunc>(os_lib_getaddr(library_, EGL_SUBDRIVER_ENTRY_NAME));
        ASSERT_NE(main_, nullptr);
    }
    void TearDown() override { os_lib_unmap(library_); }

    void *library_ = nullptr;
    EGLSubDriverMainFunc main_ = nullptr;
};

TEST_F(EglsubEntryPoint, RefusesANullBlock) {
    EXPECT_EQ(main_(nullptr), 0);
    EXPECT_EQ(vrltest_log_match(2, kTag, nullptr, "eglSubDriverMain() driver is NULL"), 1u);
}

TEST_F(EglsubEntryPoint, RefusesAWrongMagicAndFillsNothing) {
    // The tries are a zero version, the value just above the right one and an unrelated one, so
    // the comparison has to be exact.
    for (uint32_t magic : {0u, EGL_SUBDRIVER_VERSION_MAGIC + 1, 0x41523301u}) {
        vrltest_log_clear();
        EGLSubDriverBlock b{};
        b.version = magic;
        // A successful start clears this word, so finding 7 afterwards shows that the refusal came
        // before any write to it.
        b.reserved = 7;
        EXPECT_EQ(main_(&b), 0);
        EXPECT_EQ(vrltest_log_match(2, kTag, nullptr, "eglSubDriverMain() version doesn't match"), 1u);
        for (const SlotView &s : slotsOf(b))
            EXPECT_FALSE(s.filled) << s.name;
        EXPECT_EQ(b.reserved, 7u);
        EXPECT_EQ(b.error, 0);
    }
}

TEST_F(EglsubEntryPoint, FillsExactlyItsThirtyFourSlots) {
    // Debug logging may change only the log: the slots and the other words are held to the same
    // values in both passes.
    for (bool debug : {false, true}) {
        enableDebug(debug);
        vrltest_log_clear();
        EGLSubDriverBlock b{};
        // The caller has to fill in the version before the call. Of the two other words set here,
        // reserved is cleared by the entry point and gpu_model must come through unchanged.
        b.version = EGL_SUBDRIVER_VERSION_MAGIC;
        b.reserved = 0x55;
        b.gpu_model = 320;
        ASSERT_EQ(main_(&b), 1);
        EXPECT_EQ(b.reserved, 0u);
        EXPECT_EQ(eglSubDriverGetError(&b), EGL_SUCCESS);
        EXPECT_EQ(b.gpu_model, 320u);
        EXPECT_EQ(b.library, nullptr);
        const std::vector<SlotView> slots = slotsOf(b);
        // This ties the expanded list to the declared slot count, so the loop below cannot
        // silently skip a slot.
        ASSERT_EQ(slots.size(), static_cast<size_t>(EGL_SUBDRIVER_SLOT_COUNT));
        int filled = 0;
        for (const SlotView &s : slots) {
            // Equality works in both directions: a provided slot left null fails, and so does a
            // filled slot that is not in kProvided.
            const bool provided = std::find(std::begin(kProvided), std::end(kProvided), s.word) != std::end(kProvided);
            EXPECT_EQ(s.filled, provided) << "slot " << s.word << " " << s.name;
            filled += s.filled;
        }
        // The total also catches a number in kProvided that belongs to no slot, which the loop
        // would never meet.
        EXPECT_EQ(filled, 34);
        EXPECT_EQ(vrltest_log_match(5, kTag, "eglSubDriverMain", "Return success"), debug ? 1u : 0u);
    }
    // The debug setting outlives the test, so it is switched off again for the tests that count
    // log lines.
    enableDebug(false);
}

TEST_F(EglsubEntryPoint, DebugLoggingNeedsBothTheVariableAndTheMask) {
    struct Case {
        bool variable, mask;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const Case &c : cases) {
        if (c.variable)
            setenv("EGL_SUBDRIVER_DEBUG", "", 1);
        else
            unsetenv("EGL_SUBDRIVER_DEBUG");
        // Bit 0x4 is the part of the mask that the debug lines need; with 0 they stay silent even
        // when the variable is set.
        g_alogDebugMask = c.mask ? 0x4 : 0;
        vrltest_log_clear();
        EGLSubDriverBlock b{};
        b.version = EGL_SUBDRIVER_VERSION_MAGIC;
        ASSERT_EQ(main_(&b), 1);
        EXPECT_EQ(b.Initialize(&b, nullptr, 0, 0), 1);
        // Only the last of the four rows expects a line, and the same condition has to hold for
        // the entry point and for Initialize.
        const size_t expected = c.variable && c.mask ? 1u : 0u;
        EXPECT_EQ(logLinesAt(5, "eglSubDriverMain", "Return success"), expected);
        EXPECT_EQ(logLinesAt(5, "Initialize", "Android SubDriver"), expected);
    }
    enableDebug(false);
}

class EglsubSlots : public SubDriverTest {};

TEST_F(EglsubSlots, InitializeSetsTheErrorWordAndSucceeds) {
    // An old error is planted first, so reading EGL_SUCCESS afterwards proves that the slot wrote
    // the word.
    eglSubDriverSetError(block(), EGL_BAD_ALLOC);
    EXPECT_EQ(block()->Initialize(block(), reinterpret_cast<EGLNativeDisplayType>(5), 1, 1), 1);
    EXPECT_EQ(error(), EGL_SUCCESS);
}

// (sizes R, G, B, A, format tag) -> (verdict, native format, surface bits
// added, recordable, framebuffer target).
TEST_F(EglsubSlots, FixupConfigTable) {
    // Sizes and tag must both fit one known format. Sizes 8, 8, 8, 0 give native format 3 or 2
    // depending on the tag, and no format with any other tag. Only the 8, 8, 8, 8 format is marked
    // recordable and a framebuffer target.
    struct Case {
        int r, g, b, a, tag;
        int result, visual, bits, recordable, target;
    } cases[] = {
        {5, 6, 5, 0, 0x30C1, 1, 4, 0x25, 0, 0},
        {8, 8, 8, 0, 0x31C8, 1, 3, 0x4, 0, 0},
        {8, 8, 8, 0, 0x312F, 1, 2, 0x4, 0, 0},
        {8, 8, 8, 8, 0x30C3, 1, 1, 0x65, 1, 1},
        // The tag decides as much as the sizes.
        {8, 8, 8, 8, 0x31C8, 0, 0, 0, 0, 0},
        {8, 8, 8, 0, 0x30C3, 0, 0, 0, 0, 0},
        {5, 6, 5, 1, 0x30C1, 0, 0, 0, 0, 0},
        {4, 4, 4, 4, 0x30C3, 0, 0, 0, 0, 0},
        {8, 8, 8, 0, EGL_NONE, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.r << c.g << c.b << c.a << " tag 0x" << std::hex << c.tag);
        vrltest_log_clear();
        EGLConfigDescriptor d = makeConfig(c.r, c.g, c.b, c.a);
        d.words[EGL_CFG_MATCH_FORMAT_KHR] = c.tag;
        d.words[EGL_CFG_SURFACE_TYPE] = 0x400; // bits already there stay
        // The 77 and the two 9s are values that no row expects on success, so a word the slot
        // forgot to write is noticed, even where the right value is 0.
        d.words[EGL_CFG_NATIVE_VISUAL_ID] = 77;
        d.words[EGL_CFG_RECORDABLE_ANDROID] = 9;
        d.words[EGL_CFG_FRAMEBUFFER_TARGET_ANDROID] = 9;
        // This slot leaves the error word alone in success and failure, unlike ConfigWindowMatch,
        // which resets it.
        eglSubDriverSetError(block(), 0x1234);
        EXPECT_EQ(block()->FixupConfig(block(), 1, &d), c.result);
        EXPECT_EQ(error(), 0x1234); // not touched
        if (c.result) {
            EXPECT_EQ(d.words[EGL_CFG_NATIVE_VISUAL_ID], c.visual);
            // The added bits are ORed in: for 5, 6, 5, 0 the word goes from 0x400 to 0x425.
            EXPECT_EQ(d.words[EGL_CFG_SURFACE_TYPE], 0x400 | c.bits);
            EXPECT_EQ(d.words[EGL_CFG_RECORDABLE_ANDROID], c.recordable);
            EXPECT_EQ(d.words[EGL_CFG_FRAMEBUFFER_TARGET_ANDROID], c.target);
            EXPECT_EQ(logLines(("No match fmt: " + std::to_string(c.tag)).c_str()), 0u);
        } else {
            // A refused config keeps its visual id and surface type. The log names the tag in
            // decimal, so 0x30C1 appears as 12481.
            EXPECT_EQ(d.words[EGL_CFG_NATIVE_VISUAL_ID], 77);
            EXPECT_EQ(d.words[EGL_CFG_SURFACE_TYPE], 0x400);
            EXPECT_EQ(logLinesAt(2, "FixupConfig", ("No match fmt: " + std::to_string(c.tag)).c_str()), 1u);
        }
    }
    EXPECT_EQ(block()->FixupConfig(block(), 1, nullptr), 0);
}

TEST_F(EglsubSlots, ConfigWindowMatchTable) {
    // The alpha size has to fit exactly: RGBA needs 8 bits, and RGBX, RGB and 565 need 0, so 5, 6,
    // 5, 1 is refused although its buffer size is still 16. Each sRGB format accepts the same
    // config as its linear partner. A luminance buffer is refused even when all sizes fit.
    struct Case {
        int format;
        int r, g, b, a, buffer_size;
        EGLint buffer_type;
        int result;
    } cases[] = {
        {ANW_FORMAT_RGBA_8888, 8, 8, 8, 8, 32, EGL_RGB_BUFFER, 1},
        {ANW_FORMAT_SRGB_A_8888, 8, 8, 8, 8, 32, EGL_RGB_BUFFER, 1},
        {ANW_FORMAT_RGBA_8888, 8, 8, 8, 0, 24, EGL_RGB_BUFFER, 0},
        {ANW_FORMAT_RGBA_8888, 8, 8, 8, 8, 32, EGL_LUMINANCE_BUFFER, 0},
        {ANW_FORMAT_RGBX_8888, 8, 8, 8, 0, 24, EGL_RGB_BUFFER, 1},
        {ANW_FORMAT_SRGB_X_8888, 8, 8, 8, 0, 24, EGL_RGB_BUFFER, 1},
        {ANW_FORMAT_RGBX_8888, 8, 8, 8, 8, 32, EGL_RGB_BUFFER, 0},
        {ANW_FORMAT_RGB_888, 8, 8, 8, 0, 24, EGL_RGB_BUFFER, 1},
        {ANW_FORMAT_RGB_888, 5, 6, 5, 0, 16, EGL_RGB_BUFFER, 0},
        {ANW_FORMAT_RGB_565, 5, 6, 5, 0, 16, EGL_RGB_BUFFER, 1},
        {ANW_FORMAT_RGB_565, 5, 6, 5, 1, 16, EGL_RGB_BUFFER, 0},
        {ANW_FORMAT_RGB_565, 8, 8, 8, 0, 24, EGL_RGB_BUFFER, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " config " << c.r << c.g << c.b << c.a << "/"
                                        << c.buffer_size);
        vrltest_log_clear();
        ANativeWindow *w = makeWindow(16, 16, c.format);
        EGLConfigDescriptor d = makeConfig(c.r, c.g, c.b, c.a, c.buffer_size);
        d.words[EGL_CFG_COLOR_BUFFER_TYPE] = c.buffer_type;
        // The planted error must be gone in every row, since a mismatch is an ordinary answer
        // reported by the result and the log, not an EGL error.
        eglSubDriverSetError(block(), EGL_BAD_ALLOC);
        EXPECT_EQ(block()->ConfigWindowMatch(block(), &d, w), c.result);
        EXPECT_EQ(error(), EGL_SUCCESS);
        const std::string line = "Format: (" + std::to_string(c.format) + ") does not match.";
        EXPECT_EQ(logLinesAt(2, "ConfigWindowMatch", line.c_str()), c.result ? 0u : 1u);
    }
}

TEST_F(EglsubSlots, ConfigWindowMatchWithoutAWindowFormat) {
    ANativeWindow *w = makeWindow(16, 16, ANW_FORMAT_RGBA_8888);
    const EGLConfigDescriptor d = makeConfig(8, 8, 8, 8);
    // The window itself is valid here; only its format query is made to fail, with -EIO.
    ASSERT_EQ(stubwin_fail(w, STUBWIN_OP_QUERY(ANW_QUERY_FORMAT), 1, -EIO), 0);
    EXPECT_EQ(block()->ConfigWindowMatch(block(), &d, w), 0);
    int dummy = 0;
    EXPECT_EQ(block()->ConfigWindowMatch(block(), &d, &dummy), 0);
    EXPECT_EQ(block()->ConfigWindowMatch(block(), &d, nullptr), 0);
    // The failed query, the object that is no window and the null pointer all end in the same
    // message, which gives three lines.
    EXPECT_EQ(logLines("Could not get native window format."), 3u);
}

constexpr char kExtensions[] = "EGL_ANDROID_image_crop EGL_ANDROID_recordable EGL_ANDROID_native_fence_sync "
                               "EGL_ANDROID_image_native_buffer EGL_KHR_gl_colorspace EGL_IMG_image_plane_attribs ";
// The sizeof counts the terminator, which is taken off here. The text ends in a space, so another
// list of names can follow it directly.
constexpr int kExtensionLength = sizeof(kExtensions) - 1; // 158

TEST_F(EglsubSlots, ExtensionStringWithEnoughRoom) {
    // The result is the room left after the text, without counting the terminator: 1024 leaves
    // 866, and the smallest room that works, 159, leaves 1, which is the terminator's byte.
    for (int room : {1024, 476, kExtensionLength + 1}) {
        SCOPED_TRACE(room);
        char buffer[1024];
        // The buffer holds no zero byte beforehand, so the string comparison succeeds only if the
        // slot writes its own terminator.
        memset(buffer, 'x', sizeof(buffer));
        EXPECT_EQ(block()->GetExtensionString(block(), buffer, room), room - kExtensionLength);
        EXPECT_STREQ(buffer, kExtensions);
        EXPECT_EQ(error(), EGL_SUCCESS);
    }
}

// Too little room fails and leaves no piece of a name behind; a room of the
// text's own length has no place for the terminator.
TEST_F(EglsubSlots, ExtensionStringWithTooLittleRoom) {
    // The first value is one byte short, as the slot needs 159 and gets 158. The negative room
    // must fail too, so the comparison has to be a signed one.
    for (int room : {kExtensionLength, 100, 1, 0, -5}) {
        SCOPED_TRACE(room);
        vrltest_log_clear();
        char buffer[512] = "EGL_KHR_image ";
        // The slot is handed the place of the existing terminator, as a caller appending names
        // would do. That byte has to survive a failure, or the earlier text would run on into a
        // partial name.
        char *position = buffer + strlen(buffer);
        EXPECT_EQ(block()->GetExtensionString(block(), position, room), 0);
        EXPECT_EQ(error(), EGL_BAD_ALLOC);
        EXPECT_STREQ(buffer, "EGL_KHR_image ");
        const std::string line = "Not enough memory for subdriver extensions string. " +
                                 std::to_string(kExtensionLength + 1) + " > " + std::to_string(room);
        EXPECT_EQ(logLinesAt(2, "GetExtensionString", line.c_str()), 1u);
    }
    // A null buffer is refused with the same error even though the stated room would be enough.
    EXPECT_EQ(block()->GetExtensionString(block(), nullptr, 1024), 0);
    EXPECT_EQ(error(), EGL_BAD_ALLOC);
}

TEST_F(EglsubSlots, CreateSyncTable) {
    const EGLint kFd = EGL_SYNC_NATIVE_FENCE_FD_ANDROID;
    // The result is the fence descriptor, or -1 both for no descriptor and for a failure, so the
    // error word is needed to tell them apart. A descriptor gives the signaled condition and a
    // use_gl_fence of 0; none gives the prior-commands condition and 1. A value of -1 counts as
    // not given, so -1 then 7 yields 7, but once 7 is stored a further descriptor attribute is an
    // error. An expected -2 means that the output is not checked.
    struct Case {
        const char *what;
        EGLenum type;
        std::vector<EGLint> attribs; // ended by EGL_NONE; empty: a null list
        int result;
        EGLint error, condition, use_gl_fence;
        const char *line;
    } cases[] = {
        {"null list", EGL_SYNC_NATIVE_FENCE_ANDROID, {}, -1, EGL_SUCCESS, EGL_SYNC_PRIOR_COMMANDS_COMPLETE_KHR, 1,
         nullptr},
        {"empty list", EGL_SYNC_NATIVE_FENCE_ANDROID, {EGL_NONE}, -1, EGL_SUCCESS,
         EGL_SYNC_PRIOR_COMMANDS_COMPLETE_KHR, 1, nullptr},
        {"fd 7", EGL_SYNC_NATIVE_FENCE_ANDROID, {kFd, 7, EGL_NONE}, 7, EGL_SUCCESS,
         EGL_SYNC_NATIVE_FENCE_SIGNALED_ANDROID, 0, nullptr},
        {"fd -1", EGL_SYNC_NATIVE_FENCE_ANDROID, {kFd, -1, EGL_NONE}, -1, EGL_SUCCESS,
         EGL_SYNC_PRIOR_COMMANDS_COMPLETE_KHR, 1, nullptr},
        {"-1 then 7", EGL_SYNC_NATIVE_FENCE_ANDROID, {kFd, -1, kFd, 7, EGL_NONE}, 7, EGL_SUCCESS,
         EGL_SYNC_NATIVE_FENCE_SIGNALED_ANDROID, 0, nullptr},
        {"7 twice", EGL_SYNC_NATIVE_FENCE_ANDROID, {kFd, 7, kFd, 7, EGL_NONE}, -1, EGL_BAD_ATTRIBUTE, -2, -2,
         "Bad attribute 0x3145."},
        {"7 then -1", EGL_SYNC_NATIVE_FENCE_ANDROID, {kFd, 7, kFd, -1, EGL_NONE}, -1, EGL_BAD_ATTRIBUTE, -2, -2,
         "Bad attribute 0x3145."},
        {"unknown attribute", EGL_SYNC_NATIVE_FENCE_ANDROID, {EGL_WIDTH, 1, EGL_NONE}, -1, EGL_BAD_ATTRIBUTE, -2,
         -2, "Bad attribute 0x3057."},
        {"fence sync type", EGL_SYNC_FENCE_KHR, {EGL_NONE}, -1, EGL_BAD_ATTRIBUTE, -2, -2, "Invalid type 0x30F9."},
        {"reusable type", EGL_SYNC_REUSABLE_KHR, {kFd, 7, EGL_NONE}, -1, EGL_BAD_ATTRIBUTE,
         EGL_SYNC_PRIOR_COMMANDS_COMPLETE_KHR, 1, "Invalid type 0x30FA."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vrltest_log_clear();
        // These starting values match no expected output, so an output the slot fails to write is
        // noticed. The status must be set to unsignaled in failing rows as well.
        EGLint status = 0, condition = 0, flag = -5;
        const EGLint *list = c.attribs.empty() ? nullptr : c.attribs.data();
        // No row expects EGL_BAD_ALLOC, so the slot has to write the error word in each of them.
        eglSubDriverSetError(block(), EGL_BAD_ALLOC);
        EXPECT_EQ(block()->CreateSync(block(), c.type, list, &status, &condition, &flag), c.result);
        EXPECT_EQ(error(), c.error);
        EXPECT_EQ(status, EGL_UNSIGNALED_KHR);
        if (c.condition != -2) {
            EXPECT_EQ(condition, c.condition);
        }
        if (c.use_gl_fence != -2) {
            EXPECT_EQ(flag, c.use_gl_fence);
        }
        if (c.line) {
            EXPECT_EQ(logLinesAt(2, "CreateSync", c.line), 1u);
        } else {
            // Rows without an expected line demand that CreateSync logs nothing at all.
            EXPECT_EQ(vrltest_log_match(-1, kTag, "CreateSync", nullptr), 0u);
        }
    }
}

TEST_F(EglsubSlots, ValidImageTargetTakesNativeBuffersOnly) {
    // The verdict lines are debug output, so logging must be on before the calls. They print the
    // target in decimal: 12608 is 0x3140, the native buffer target.
    enableDebug(true);
    EXPECT_EQ(block()->ValidImageTarget(block(), EGL_NATIVE_BUFFER_ANDROID), 1);
    EXPECT_EQ(block()->ValidImageTarget(block(), EGL_GL_TEXTURE_2D_KHR), 0);
    EXPECT_EQ(block()->ValidImageTarget(block(), 0), 0);
    EXPECT_EQ(logLinesAt(5, "ValidImageTarget", "Target: 12608, Valid: TRUE"), 1u);
    EXPECT_EQ(logLinesAt(5, "ValidImageTarget", "Target: 12465, Valid: FALSE"), 1u);
    enableDebug(false);
}

// Only a live window passes; a record that merely starts with the magic (a
// copy, or a window already gone) is refused without being read.
TEST_F(EglsubSlots, ValidNativeWindowNeedsALiveWindow) {
    ANativeWindow *w = makeWindow(8, 8, ANW_FORMAT_RGBA_8888);
    EXPECT_EQ(block()->ValidNativeWindow(block(), w), 1);
    // The copy has the same bytes at another address, so a check of the contents alone would
    // wrongly accept it.
    ANativeWindow copy = *w;
    EXPECT_EQ(block()->ValidNativeWindow(block(), &copy), 0);
    EXPECT_EQ(block()->ValidNativeWindow(block(), nullptr), 0);
    ANativeWindow *gone = stubwin_create(8, 8, ANW_FORMAT_RGBA_8888, 2);
    ASSERT_EQ(stubwin_destroy(gone), 0);
    EXPECT_EQ(block()->ValidNativeWindow(block(), gone), 0);
}

TEST_F(EglsubSlots, QueryImageHasNothingToReport) {
    // The 99 shows that the output is written: the slot returns 0 but still stores 0 in the value
    // and sets EGL_SUCCESS, so its result alone does not mean an error.
    EGLint value = 99;
    eglSubDriverSetError(block(), EGL_BAD_ALLOC);
    EXPECT_EQ(block()->QueryImage(block(), nullptr, EGL_WIDTH, &value), 0);
    EXPECT_EQ(error(), EGL_SUCCESS);
    EXPECT_EQ(value, 0);
}

} // namespace
} // namespace eglsubtest
