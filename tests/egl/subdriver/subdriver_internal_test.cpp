// The sub-driver of a display as EGL maps it, on the library's own objects:
// the defaults of every slot, a sub-driver that fills only some slots, one
// that refuses the block, unmapping, the timestamp wait and the blob-cache
// hooks.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "egl_display.h"
#include "egl_subdriver_ops.h"
#include "egl_test_log.h"
#include "platform/vrl_test.h"
#include "subdriver_record.h"
#include "test_subdriver.h"

namespace {

// Looks a slot's default up by its word number in the block. A word without a pair gives nullptr,
// so a comparison against an empty slot would then pass; the table test below is what rules out
// such gaps.
EGLiAnyFn defaultOf(int word) {
    // The table ends at the first pair whose function is null, so the scan needs no count. A null
    // function in the middle would hide the pairs behind it.
    for (const EGLiSubDriverDefault *pair = defaultFuncs; pair->function; ++pair)
        if (pair->word == word)
            return pair->function;
    return nullptr;
}

// A display of the started state, with EGL_SUBDRIVER naming a test
// sub-driver for eglSubDriverMap.
class SubDriverMap : public ::testing::Test {
protected:
    // Both variables belong to the whole process, so they are cleared before the state starts. The
    // display is made for the null native display and turned from a handle into its record,
    // because the tests read the record's fields directly.
    void SetUp() override {
        unsetenv("EGL_SUBDRIVER");
        unsetenv("EGL_SUBDRIVER_DEBUG");
        state = egliInitState();
        ASSERT_NE(state, nullptr);
        // The handle from eglCreateDisplay is not the record itself; eglMapDisplay finds the
        // record in the same state.
        display = eglMapDisplay(eglCreateDisplay(nullptr, state), state);
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        unsetenv("EGL_SUBDRIVER");
        unsetenv("EGL_SUBDRIVER_DEBUG");
        // The debug mask is a global as well. Left set, it would add log lines to a later test
        // that counts them.
        g_alogDebugMask = 0;
    }
    // Maps the sub-driver of that name onto the fixture's display and gives back the result of
    // eglSubDriverMap, 1 or 0. The name is relative to "/vendor/lib/", and an earlier value of the
    // variable is overwritten, so one test can map several names in turn.
    int map(const char *name) {
        setenv("EGL_SUBDRIVER", name, 1);
        return eglSubDriverMap(display);
    }
    // Points into the display's own record, so it shows every later map and unmap without being
    // fetched again.
    EGLSubDriverBlock *block() { return &display->block; }
    // Every slot holds EGL's default.
    void expectAllDefaults() {
        // The upper bound is exclusive. With the cases listed below the words run from 5 to 61,
        // which makes 57 slots.
        for (int word = EGL_SUBDRIVER_FIRST_SLOT_WORD; word < EGL_SUBDRIVER_BLOCK_WORDS; ++word)
            EXPECT_EQ(egliGetSubDriverSlot(block(), word), defaultOf(word)) << "slot " << word;
    }

    // Plain pointers that SetUp fills anew for each test; the fixture does not release what they
    // point to.
    EGLGlobalState *state = nullptr;
    EGLDisplayRecord *display = nullptr;
};

// ---- the table of defaults ------------------------------------------------------------------

TEST(SubDriverDefaults, OnePairPerSlotAndATerminator) {
    // The insertion into the set fails for a word seen before. Words in range, no repeats and the
    // right number of pairs together mean that each slot has exactly one default.
    std::set<int> words;
    size_t pairs = 0;
    for (const EGLiSubDriverDefault *pair = defaultFuncs; pair->function; ++pair, ++pairs) {
        EXPECT_GE(pair->word, EGL_SUBDRIVER_FIRST_SLOT_WORD);
        EXPECT_LT(pair->word, EGL_SUBDRIVER_BLOCK_WORDS);
        EXPECT_TRUE(words.insert(pair->word).second) << "slot " << pair->word << " twice";
    }
    EXPECT_EQ(pairs, static_cast<size_t>(EGL_SUBDRIVER_SLOT_COUNT));
    // The pair after the last slot's must be the terminator, since the scans stop on nothing else.
    EXPECT_EQ(defaultFuncs[EGL_SUBDRIVER_SLOT_COUNT].function, nullptr);
    // The checks above would still pass with two functions swapped between words, so the blob pair
    // is pinned by name.
    EXPECT_EQ(defaultOf(52), reinterpret_cast<EGLiAnyFn>(defaultSetBlob));
    EXPECT_EQ(defaultOf(53), reinterpret_cast<EGLiAnyFn>(defaultGetBlob));
}

// Every byte 0x5A, in a pointer of either width.
void *const kPoison = reinterpret_cast<void *>(static_cast<uintptr_t>(0x5A5A5A5A5A5A5A5Aull));
// The same bytes as a structure filled by memset with 0x5A, so a 32-bit field that still equals
// this was not written.
constexpr EGLint kPoisonWord = 0x5A5A5A5A;
// EGL's error codes start at 0x3000, so this value cannot be mistaken for one that a default has
// set.
constexpr EGLint kUntouchedError = 0x1234;

// One slot's default: call it on the block and check its result, its
// out-values and the error word (which starts as kUntouchedError).
struct DefaultCase {
    // Word of the slot in the block. It must equal the case's place in the list plus the first
    // slot word.
    int word;
    // Used in the trace of a failure only; no lookup depends on it.
    const char *name;
    // The defaults that set no error leave kUntouchedError here. They do not reset the word to
    // EGL_SUCCESS.
    EGLint error; // the error word after the call
    // Runs on a mapped block and calls through the slot, not the default function by name, so the
    // slot's position and signature are exercised too.
    std::function<void(EGLSubDriverBlock *)> check;
};

// The list is built on the first call and kept for the process. Its order matters twice: the
// caller checks each word against its index, and the GetBlob case reads what the SetBlob case just
// before it stored.
const std::vector<DefaultCase> &defaultCases() {
    static const std::vector<DefaultCase> cases = {
        {5, "Initialize", kUntouchedError, [](EGLSubDriverBlock *b) { EXPECT_EQ(b->Initialize(b, nullptr, 1, 1), 1); }},
        {6, "FixupConfig", kUntouchedError,
         [](EGLSubDriverBlock *b) {
             // The default accepts the config and leaves the native visual as it was, so EGL's own
             // value survives when a sub-driver has nothing to fix.
             EGLConfigDescriptor d;
             memset(&d, 0x5A, sizeof d);
             EXPECT_EQ(b->FixupConfig(b, 1, &d), 1);
             EXPECT_EQ(d.words[EGL_CFG_NATIVE_VISUAL_ID], kPoisonWord);
         }},
        {7, "CreateWindowSurface", EGL_BAD_NATIVE_WINDOW,
         [](EGLSubDriverBlock *b) {
             // The handle starts non-null, so a null afterwards proves that the default cleared it
             // on failure. A caller never sees a stale surface.
             void *out = kPoison;
             EXPECT_EQ(b->CreateWindowSurface(b, nullptr, nullptr, nullptr, &out), 0);
             EXPECT_EQ(out, nullptr);
         }},
        {8, "CreatePixmapSurface", EGL_BAD_NATIVE_PIXMAP,
         [](EGLSubDriverBlock *b) {
             void *out = kPoison;
             EXPECT_EQ(b->CreatePixmapSurface(b, nullptr, nullptr, nullptr, &out), 0);
             EXPECT_EQ(out, nullptr);
         }},
        {9, "DestroySurface", kUntouchedError,
         [](EGLSubDriverBlock *b) { EXPECT_EQ(b->DestroySurface(b, kPoison), 1); }},
        {10, "CreateContext", kUntouchedError,
         [](EGLSubDriverBlock *b) {
             // Unlike the surface slots, this one succeeds with a null handle. The return value
             // tells success from failure, not the pointer.
             void *out = kPoison;
             EXPECT_EQ(b->CreateContext(b, nullptr, nullptr, nullptr, &out), 1);
             EXPECT_EQ(out, nullptr);
         }},
        {11, "DestroyContext", kUntouchedError,
         [](EGLSubDriverBlock *b) { EXPECT_EQ(b->DestroyContext(b, kPoison), 1); }},
        {12, "MakeCurrent", kUntouchedError,
         [](EGLSubDriverBlock *b) { EXPECT_EQ(b->MakeCurrent(b, kPoison, kPoison, kPoison), 1); }},
        {13, "MakeUncurrent", kUntouchedError,
         [](EGLSubDriverBlock *b) { b->MakeUncurrent(b, kPoison, kPoison, nullptr); }},
        {14, "SwapBuffers", kUntouchedError,
         [](EGLSubDriverBlock *b) { EXPECT_EQ(b->SwapBuffers(b, kPoison, 1, nullptr, nullptr, nullptr), 1); }},
        {15, "CopyBuffers", EGL_BAD_NATIVE_PIXMAP,
         [](EGLSubDriverBlock *b) { EXPECT_EQ(b->CopyBuffers(b, kPoison, nullptr), 0); }},
        {16, "ValidSurface", kUntouchedError, [](EGLSubDriverBlock *b) { EXPECT_EQ(b->ValidSurface(b, kPoison), 0); }},
        {17, "ValidNativeWindow", kUntouchedError,
         [](EGLSubDriverBlock *b) { EXPECT_EQ(b->ValidNativeWindow(b, kPoison), 0); }},
        {18, "MatchNativePixmap", kUntouchedError,
         [](EGLSubDriverBlock *b) { EXPECT_EQ(b->MatchNativePixmap(b, kPoison), 0); }},
        {19, "SubDriverSlot19", kUntouchedError, [](EGLSubDriverBlock *b) { EXPECT_EQ(b->SubDriverSlot19(b), 0); }},
        {20, "SubDriverSlot20", kUntouchedError, [](EGLSubDriverBlock *b) { EXPECT_EQ(b->SubDriverSlot20(b), 1); }},
        {21, "GetSurfaceAttributes", kUntouchedError,
         [](EGLSubDriverBlock *b) {
             // Each field starts as poison, so a zero below was written by the default and is not
             // left over from the stack.
             EGLSubDriverSurfaceAttributes out;
             memset(&out, 0x5A, sizeof out);
             EXPECT_EQ(b->GetSurfaceAttributes(b, kPoison, &out), 1);
             // All six words, the buffer age included.
             EXPECT_EQ(out.width, 0);
             EXPECT_EQ(out.height, 0);
             EXPECT_EQ(out.bits_per_pixel, 0);
             EXPECT_EQ(out.stride, 0);
             EXPECT_EQ(out.extra, 0);
             EXPECT_EQ(out.buffer_age, 0);
             // The out pointer is optional: a null one is skipped and the call still succeeds.
             EXPECT_EQ(b->GetSurfaceAttributes(b, kPoison, nullptr), 1);
         }},
        {22, "SubDriverSlot22", kUntouchedError,
         [](EGLSubDriverBlock *b) {
             // Both values are cleared when given, and null pointers for both are accepted with
             // the same result.
             EGLint a = kPoisonWord, c = kPoisonWord;
             EXPECT_EQ(b->SubDriverSlot22(b, &a, &c), 1);
             EXPECT_EQ(a, 0);
             EXPECT_EQ(c, 0);
             EXPECT_EQ(b->SubDriverSlot22(b, nullptr, nullptr), 1);
         }},
        {23, "GetColorBuffers", kUntouchedError,
         [](EGLSubDriverBlock *b) {
             // The three results start non-zero and must come back as zero, which tells the caller
             // that there is no buffer even though the call returns 1.
             void *host = kPoison;
             uint64_t gpu = 0x5A5A;
             uint32_t size = 0x5A5A;
             EXPECT_EQ(b->GetColorBuffers(b, kPoison, 0, &host, &gpu, &size), 1);
             EXPECT_EQ(host, nullptr);
             EXPECT_EQ(gpu, 0u);
             EXPECT_EQ(size, 0u);
             EXPECT_EQ(b->GetColorBuffers(b, kPoison, 0, nullptr, nullptr, nullptr), 1);
         }},
        {24, "PrepareColorBuffers", kUntouchedError,
         [](EGLSubDriverBlock *b) { EXPECT_EQ(b->PrepareColorBuffers(b, kPoison), 1); }},
        {25, "PixmapConfigMatch", kUntouchedError,
         [](EGLSubDriverBlock *b) { EXPECT_EQ(b->PixmapConfigMatch(b, nullptr, kPoison), 0); }},
        {26, "GetPixelOffsets", kUntouchedError,
         [](EGLSubDriverBlock *b) {
             // Success here does not mean that the offsets were written. A caller has to set them
             // before the call, since the default leaves all four alone.
             EGLint r = kPoisonWord, g = kPoisonWord, bl = kPoisonWord, a = kPoisonWord;
             EXPECT_EQ(b->GetPixelOffsets(b, kPoison, &r, &g, &bl, &a), 1);
             EXPECT_EQ(r, kPoisonWord);
             EXPECT_EQ(g, kPoisonWord);
             EXPECT_EQ(bl, kPoisonWord);
             EXPECT_EQ(a, kPoisonWord);
         }},
        {27, "GetResolveFlag", kUntouchedError,
         [](EGLSubDriverBlock *b) { EXPECT_EQ(b->GetResolveFlag(b, kPoison), 0); }},
        {28, "SubDriverSlot28", kUntouchedError, [](EGLSubDriverBlock *b) { EXPECT_EQ(b->SubDriverSlot28(b), 1); }},
        {29, "CreateImage", EGL_BAD_PARAMETER,
         [](EGLSubDriverBlock *b) {
             // A well-formed target does not help: with no sub-driver behind the slot the image is
             // refused with EGL_BAD_PARAMETER and the handle is cleared.
             void *out = kPoison;
             EXPECT_EQ(b->CreateImage(b, nullptr, EGL_NATIVE_BUFFER_ANDROID, kPoison, nullptr, &out), 0);
             EXPECT_EQ(out, nullptr);
         }},
        {30, "GetImageAttributes", kUntouchedError,
         [](EGLSubDriverBlock *b) {
             // On this failure the structure stays as it was, so its content means nothing unless
             // the call returns 1.
             EGLSubDriverImageAttributes out;
             memset(&out, 0x5A, sizeof out);
             EXPECT_EQ(b->GetImageAttributes(b, kPoison, &out), 0);
             EXPECT_EQ(out.width, kPoisonWord);
         }},
        {31, "BindTextureExternal", kUntouchedError,
         [](EGLSubDriverBlock *b) { EXPECT_EQ(b->BindTextureExternal(b, kPoison), 1); }},
        {32, "DestroyImage", kUntouchedError, [](EGLSubDriverBlock *b) { EXPECT_EQ(b->DestroyImage(b, kPoison), 1); }},
        {33, "ValidImageTarget", kUntouchedError,
         [](EGLSubDriverBlock *b) { EXPECT_EQ(b->ValidImageTarget(b, EGL_NATIVE_BUFFER_ANDROID), 0); }},
        {34, "SubDriverSlot34", kUntouchedError, [](EGLSubDriverBlock *b) { EXPECT_EQ(b->SubDriverSlot34(b), 1); }},
        {35, "TerminateDisplay", kUntouchedError, [](EGLSubDriverBlock *b) { EXPECT_EQ(b->TerminateDisplay(b), 1); }},
        {36, "SetSwapInterval", kUntouchedError,
         [](EGLSubDriverBlock *b) { EXPECT_EQ(b->SetSwapInterval(b, kPoison, 1), 0); }},
        {37, "QueryImage", kUntouchedError,
         [](EGLSubDriverBlock *b) {
             // Here the value is cleared although the call fails, unlike GetImageAttributes above,
             // which leaves its output untouched. A null pointer is accepted.
             EGLint value = kPoisonWord;
             EXPECT_EQ(b->QueryImage(b, kPoison, EGL_WIDTH, &value), 0);
             EXPECT_EQ(value, 0);
             EXPECT_EQ(b->QueryImage(b, kPoison, EGL_WIDTH, nullptr), 0);
         }},
        {38, "LockImage", kUntouchedError, [](EGLSubDriverBlock *b) { EXPECT_EQ(b->LockImage(b, kPoison), 1); }},
        {39, "UnlockImage", kUntouchedError, [](EGLSubDriverBlock *b) { EXPECT_EQ(b->UnlockImage(b, kPoison), 1); }},
        {40, "UnlockImageOnTimestamp", kUntouchedError,
         [](EGLSubDriverBlock *b) { EXPECT_EQ(b->UnlockImageOnTimestamp(b, kPoison, 3, 7), 1); }},
        {41, "CopyPbufferToPixmap", EGL_BAD_NATIVE_PIXMAP,
         [](EGLSubDriverBlock *b) { EXPECT_EQ(b->CopyPbufferToPixmap(b, kPoison, 4, 4, 16, nullptr), 0); }},
        {42, "GetExtensionString", kUntouchedError,
         [](EGLSubDriverBlock *b) {
             // The write position is the terminator at index 3 of "abc". The default adds nothing
             // and returns the length it was given, 476 in and 476 out, so the string still reads
             // "abc". The length is far larger than the 8 bytes here, so a default that wrote to
             // its end would overrun.
             char text[8] = "abc";
             EXPECT_EQ(b->GetExtensionString(b, text + 3, 476), 476);
             EXPECT_STREQ(text, "abc");
         }},
        {43, "GetNumColorBuffers", kUntouchedError,
         [](EGLSubDriverBlock *b) { EXPECT_EQ(b->GetNumColorBuffers(b, kPoison), 2); }},
        {44, "SubDriverSlot44", kUntouchedError,
         [](EGLSubDriverBlock *b) {
             void *host = kPoison;
             uint64_t gpu = 0x5A5A;
             uint32_t size = 0x5A5A;
             EXPECT_EQ(b->SubDriverSlot44(b, kPoison, 1, &host, &gpu, &size), 1);
             EXPECT_EQ(host, nullptr);
             EXPECT_EQ(gpu, 0u);
             EXPECT_EQ(size, 0u);
         }},
        {45, "SyncBackBuffer", kUntouchedError,
         [](EGLSubDriverBlock *b) {
             // The first three results are cleared by way of slot 44, while the fence is this
             // slot's own. It becomes -1, the usual value for no descriptor, because 0 would be a
             // valid one.
             void *host = kPoison;
             uint64_t gpu = 0x5A5A;
             uint32_t size = 0x5A5A;
             int fence = 0x5A5A;
             EXPECT_EQ(b->SyncBackBuffer(b, kPoison, 1, &host, &gpu, &size, &fence), 1);
             EXPECT_EQ(host, nullptr);
             EXPECT_EQ(gpu, 0u);
             EXPECT_EQ(size, 0u);
             EXPECT_EQ(fence, -1);
             EXPECT_EQ(b->SyncBackBuffer(b, kPoison, 1, nullptr, nullptr, nullptr, nullptr), 1);
         }},
        {46, "GetRenderBufferANDROID", kUntouchedError,
         [](EGLSubDriverBlock *b) { EXPECT_EQ(b->GetRenderBufferANDROID(b, kPoison), nullptr); }},
        {47, "SetSwapRectangle", EGL_BAD_MATCH,
         [](EGLSubDriverBlock *b) { EXPECT_EQ(b->SetSwapRectangle(b, kPoison, 0, 0, 4, 4, 1), 0); }},
        {48, "ConfigWindowMatch", kUntouchedError,
         [](EGLSubDriverBlock *b) { EXPECT_EQ(b->ConfigWindowMatch(b, nullptr, kPoison), 0); }},
        {49, "SurfaceAttrib", kUntouchedError,
         [](EGLSubDriverBlock *b) {
             EXPECT_EQ(b->SurfaceAttrib(b, kPoison, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED), 1);
         }},
        {50, "CacheInvalidate", kUntouchedError,
         [](EGLSubDriverBlock *b) { EXPECT_EQ(b->CacheInvalidate(b, kPoison), 1); }},
        {51, "CacheInvalidateImage", kUntouchedError,
         [](EGLSubDriverBlock *b) { EXPECT_EQ(b->CacheInvalidateImage(b, kPoison), 1); }},
        {52, "SetBlob", kUntouchedError, [](EGLSubDriverBlock *b) { b->SetBlob("k", 1, "v", 1); }},
        {53, "GetBlob", kUntouchedError,
         [](EGLSubDriverBlock *b) {
             // The result is the size of the stored value, 1 byte, not the 4 bytes of room. This
             // case fails if it is run without the SetBlob case before it.
             char value[4] = {};
             EXPECT_EQ(b->GetBlob("k", 1, value, sizeof value), 1); // what slot 52 stored
             EXPECT_EQ(value[0], 'v');
         }},
        {54, "GetDisplayMetrics", kUntouchedError,
         [](EGLSubDriverBlock *b) {
             // A return of 0 goes with untouched values, so the caller keeps whatever it had set
             // before.
             EGLint first = kPoisonWord, second = kPoisonWord;
             EXPECT_EQ(b->GetDisplayMetrics(b, kPoison, &first, &second), 0);
             EXPECT_EQ(first, kPoisonWord);
             EXPECT_EQ(second, kPoisonWord);
         }},
        {55, "GetTransformHint", kUntouchedError,
         [](EGLSubDriverBlock *b) {
             // With a surface both outputs are cleared. The second half repeats the call without
             // one, after both have been poisoned again.
             EGLint hint = kPoisonWord, swapped = kPoisonWord;
             EXPECT_EQ(b->GetTransformHint(b, kPoison, &hint, &swapped), 1);
             EXPECT_EQ(hint, 0);
             EXPECT_EQ(swapped, 0);
             // Without a surface the swapped flag is left alone.
             hint = swapped = kPoisonWord;
             EXPECT_EQ(b->GetTransformHint(b, nullptr, &hint, &swapped), 1);
             EXPECT_EQ(hint, 0);
             EXPECT_EQ(swapped, kPoisonWord);
         }},
        {56, "GetPrevTransformHint", kUntouchedError,
         [](EGLSubDriverBlock *b) {
             EGLint hint = kPoisonWord;
             EXPECT_EQ(b->GetPrevTransformHint(b, kPoison, &hint), 1);
             EXPECT_EQ(hint, 0);
         }},
        {57, "GetRotatedPreserve", kUntouchedError,
         [](EGLSubDriverBlock *b) {
             EGLint flag = kPoisonWord;
             EXPECT_EQ(b->GetRotatedPreserve(b, kPoison, &flag, 1), 1);
             EXPECT_EQ(flag, 0);
         }},
        {58, "CacheFlush", kUntouchedError, [](EGLSubDriverBlock *b) { EXPECT_EQ(b->CacheFlush(b, kPoison), 1); }},
        {59, "CacheFlushImage", kUntouchedError,
         [](EGLSubDriverBlock *b) { EXPECT_EQ(b->CacheFlushImage(b, kPoison), 1); }},
        {60, "CreateSync", EGL_BAD_ATTRIBUTE,
         [](EGLSubDriverBlock *b) {
             // Failure is -1 and not 0, since the result of this slot can be a descriptor and 0 is
             // a valid one. The status and the flag keep their old values.
             EGLint status = kPoisonWord, condition = kPoisonWord, flag = kPoisonWord;
             EXPECT_EQ(b->CreateSync(b, EGL_SYNC_NATIVE_FENCE_ANDROID, nullptr, &status, &condition, &flag), -1);
             EXPECT_EQ(status, kPoisonWord);
             EXPECT_EQ(flag, kPoisonWord);
         }},
        {61, "SubDriverSlot61", kUntouchedError, [](EGLSubDriverBlock *b) { EXPECT_EQ(b->SubDriverSlot61(b), 0); }},
    };
    return cases;
}

// Uses a library whose entry point accepts the block but stores no function, so every slot called
// below is EGL's own.
TEST_F(SubDriverMap, SubDriverThatFillsNothingRunsEveryDefault) {
    ASSERT_EQ(map(EGLTEST_EMPTY_SUBDRIVER), 1);
    EXPECT_NE(block()->library, nullptr);
    expectAllDefaults();
    const std::vector<DefaultCase> &cases = defaultCases();
    // A slot added to the block without a case in the list is caught here.
    ASSERT_EQ(cases.size(), static_cast<size_t>(EGL_SUBDRIVER_SLOT_COUNT));
    for (size_t i = 0; i < cases.size(); ++i) {
        const DefaultCase &c = cases[i];
        SCOPED_TRACE(std::string("slot ") + std::to_string(c.word) + " " + c.name);
        // Index 0 must be slot 5 and index 56 slot 61; a case out of order or missing shows up at
        // its own place.
        EXPECT_EQ(c.word, static_cast<int>(i) + EGL_SUBDRIVER_FIRST_SLOT_WORD);
        // Set anew before each case. Otherwise the EGL_BAD_NATIVE_WINDOW left by slot 7 would
        // still be there when a later slot that sets no error is checked.
        eglSubDriverSetError(block(), kUntouchedError);
        c.check(block());
        EXPECT_EQ(eglSubDriverGetError(block()), c.error);
    }
}

// The log is not cleared between the two calls, so the counts add up: 0 after the first and 1
// after the second. A line from the first call would make the last count 2.
TEST_F(SubDriverMap, DefaultInitializeLogsOnlyWithTheArgumentBit) {
    ASSERT_EQ(map(EGLTEST_EMPTY_SUBDRIVER), 1);
    EXPECT_EQ(block()->Initialize(block(), nullptr, 0, 0), 1);
    EXPECT_EQ(egltest::eglLogCount(5, "defaultInitialize", "Initialize default SubDriver"), 0u);
    g_alogDebugMask = EGLI_DEBUG_ARGS;
    EXPECT_EQ(block()->Initialize(block(), nullptr, 0, 0), 1);
    EXPECT_EQ(egltest::eglLogCount(5, "defaultInitialize", "Initialize default SubDriver"), 1u);
}

// A slot is a bare function pointer with no room for a context, so the spy keeps what it received
// in static members.
struct Slot44Spy {
    static EGLSubDriverBlock *block;
    static void *surface;
    static EGLint index;
    static void **host;
    static uint64_t *gpu;
    static uint32_t *size;
    static int fn(EGLSubDriverBlock *b, void *s, EGLint i, void **h, uint64_t *g, uint32_t *z) {
        block = b;
        surface = s;
        index = i;
        host = h;
        gpu = g;
        size = z;
        // Reports failure on purpose. The test expects SyncBackBuffer to return 1 all the same, so
        // the result of slot 44 is not passed on.
        return 0;
    }
};
// Static members need a definition outside the class. They start as zero, so the comparisons
// cannot pass before the spy has run.
EGLSubDriverBlock *Slot44Spy::block;
void *Slot44Spy::surface;
EGLint Slot44Spy::index;
void **Slot44Spy::host;
uint64_t *Slot44Spy::gpu;
uint32_t *Slot44Spy::size;

TEST_F(SubDriverMap, DefaultSyncBackBufferHandsItsArgumentsToSlot44) {
    ASSERT_EQ(map(EGLTEST_EMPTY_SUBDRIVER), 1);
    // Replacing the slot after mapping is enough, because the default reads it from the block at
    // the time of the call.
    block()->SubDriverSlot44 = Slot44Spy::fn;
    void *host = nullptr;
    uint64_t gpu = 0;
    uint32_t size = 0;
    // The out pointers are compared by address below, which shows that the caller's own variables
    // are handed on and not temporary copies. The null fence pointer is allowed.
    EXPECT_EQ(block()->SyncBackBuffer(block(), kPoison, 2, &host, &gpu, &size, nullptr), 1);
    EXPECT_EQ(Slot44Spy::block, block());
    EXPECT_EQ(Slot44Spy::surface, kPoison);
    EXPECT_EQ(Slot44Spy::index, 2);
    EXPECT_EQ(Slot44Spy::host, &host);
    EXPECT_EQ(Slot44Spy::gpu, &gpu);
    EXPECT_EQ(Slot44Spy::size, &size);
    // Without a block there is nothing to call.
    EXPECT_EQ(block()->SyncBackBuffer(nullptr, kPoison, 2, &host, &gpu, &size, nullptr), 1);
}

// ---- mapping --------------------------------------------------------------------------------

using egltest::LibraryRecord;

// The sub-driver runs first and EGL then fills what it left empty, so a slot is never null and
// never overwritten once the sub-driver has set it.
TEST_F(SubDriverMap, FilledSlotsStayTheSubDriversAndTheRestGetDefaults) {
    ASSERT_EQ(map(EGLTEST_PARTIAL_SUBDRIVER), 1);
    LibraryRecord lib(EGLTEST_PARTIAL_SUBDRIVER);
    ASSERT_NE(lib.record, nullptr);
    // Both sides mapped the same path, and the loader gives one handle for a library that is
    // already mapped. The record read here is therefore the one that the display's mapping wrote.
    EXPECT_EQ(block()->library, lib.library);
    const std::set<int> filled = EGLTEST_PARTIAL_SLOTS;
    for (int word = EGL_SUBDRIVER_FIRST_SLOT_WORD; word < EGL_SUBDRIVER_BLOCK_WORDS; ++word) {
        EGLiAnyFn slot = egliGetSubDriverSlot(block(), word);
        ASSERT_NE(slot, nullptr) << "slot " << word;
        if (filled.count(word))
            EXPECT_NE(slot, defaultOf(word)) << "slot " << word << " was filled by the sub-driver";
        else
            EXPECT_EQ(slot, defaultOf(word)) << "slot " << word;
    }
    // Goes through the slot as EGL would. The default would answer 2, as the slot 43 case shows.
    EXPECT_EQ(block()->GetNumColorBuffers(block(), nullptr), EGLTEST_PARTIAL_COLOR_BUFFERS);
    // The header the entry point found: cleared, with the magic and the model.
    EXPECT_EQ(lib.record->entry_calls, 1u);
    EXPECT_EQ(lib.record->seen_version, EGL_SUBDRIVER_VERSION_MAGIC);
    // The handle was still null while the entry point ran, though the block holds it now, so it is
    // stored after the entry point and a sub-driver cannot rely on it there.
    EXPECT_EQ(lib.record->seen_library, nullptr);
    EXPECT_EQ(lib.record->seen_reserved, 0u);
    EXPECT_EQ(lib.record->seen_error, 0);
    EXPECT_EQ(lib.record->seen_gpu_model, state->gpu_model.load());
    EXPECT_EQ(eglSubDriverGetError(block()), EGL_SUCCESS);
}

// The library stores a slot and then returns failure. Its code is unmapped after that, so a
// pointer left in the block would lead into memory that is gone.
TEST_F(SubDriverMap, RefusedBlockKeepsNoSlotOfTheUnmappedLibrary) {
    EXPECT_EQ(map(EGLTEST_REFUSING_SUBDRIVER), 0);
    EXPECT_EQ(block()->library, nullptr);
    // The slot stored before the refusal is gone with the library.
    expectAllDefaults();
    // The call proves more than the comparison: 2 is the default's answer, reached without
    // touching the refused library.
    EXPECT_EQ(block()->GetNumColorBuffers(block(), nullptr), 2);
    EXPECT_EQ(egltest::eglLogCount(1, "eglSubDriverMap", "Unable to load [/vendor/lib/egltest/refusing_subdriver.so]"),
              1u);
}

// Two different failures on one display, one after the other. The first leaves the block in a
// state from which mapping can be tried again.
TEST_F(SubDriverMap, MissingEntryPointOrLibraryFails) {
    EXPECT_EQ(map(EGLTEST_NOENTRY_SUBDRIVER), 0);
    EXPECT_EQ(block()->library, nullptr);
    expectAllDefaults();
    EXPECT_EQ(map("egltest/absent_subdriver.so"), 0);
    EXPECT_EQ(egltest::eglLogCount(1, "eglSubDriverMap", "Unable to load [/vendor/lib/egltest/absent_subdriver.so]"),
              1u);
}

TEST_F(SubDriverMap, UnmapReleasesTheLibraryAndPutsBackTheDefaults) {
    // Nothing mapped: nothing changes.
    EGLSubDriverBlock before;
    // The copy is taken byte by byte, padding included, so that memcmp can compare the whole block
    // and not only its named fields.
    memcpy(&before, block(), sizeof before);
    EXPECT_EQ(eglSubDriverUnmap(display), 0);
    EXPECT_EQ(memcmp(&before, block(), sizeof before), 0);

    ASSERT_EQ(map(EGLTEST_PARTIAL_SUBDRIVER), 1);
    // Set by hand because the test only maps and never initialises. Unmapping must clear it, or
    // the display would count as ready with no library behind it.
    display->subdriver_ready = 1;
    EXPECT_EQ(eglSubDriverUnmap(display), 1);
    EXPECT_EQ(block()->library, nullptr);
    EXPECT_EQ(display->subdriver_ready, 0);
    expectAllDefaults();
    // The second unmap finds no library and reports 0, so the handle is not released twice.
    EXPECT_EQ(eglSubDriverUnmap(display), 0);
}

// ---- the timestamp wait ----------------------------------------------------------------------

TEST(SubDriverWait, NoStateNoWait) {
    // Needs a process in which no state has been started yet, which is why this test does not use
    // the fixture.
    EXPECT_EQ(eglSubDriverWait(1), 0);
    // Nothing was made for the asking thread.
    EXPECT_EQ(eglGetStateIfInitialized(), nullptr);
}

// The wait picks its device by the API bound to the calling thread, so the thread's field is
// changed between calls and the timestamp stays the same.
TEST(SubDriverWait, DeviceOfTheBoundAPI) {
    // Device 2 does not open: an OpenVG wait has no device, an OpenGL ES one
    // waits on device 1.
    vrltest_fail_always(VRLTEST_OP_DEVICE_OPEN_2, 1);
    EGLGlobalState *state = egliInitState();
    // The failure has to be in place while the state starts, as that is when the devices are
    // opened, and it is lifted straight after.
    vrltest_fail_always(VRLTEST_OP_DEVICE_OPEN_2, 0);
    ASSERT_NE(state, nullptr);
    ASSERT_NE(state->device1, nullptr);
    ASSERT_EQ(state->device2, nullptr);
    EGLThreadState *thread = eglGetCurrentThreadState();
    ASSERT_NE(thread, nullptr);
    uint32_t retired = 0;
    // A timestamp that has already retired makes the wait return at once, so the test cannot hang
    // and a 0 below can only come from the choice of device.
    ASSERT_EQ(vrl_command_readtimestamp(state->device1, 0, VRL_TIMESTAMP_RETIRED, &retired), 0);
    EXPECT_EQ(eglSubDriverWait(retired), 1);
    thread->bound_api = EGL_OPENVG_API;
    EXPECT_EQ(eglSubDriverWait(retired), 0);
    // With no API bound there is no device to choose, so the wait is refused even though device 1
    // is open.
    thread->bound_api = EGL_NONE;
    EXPECT_EQ(eglSubDriverWait(retired), 0);
    // Back to the API that worked above, so that the last 0 comes from the timestamp and not from
    // the device.
    thread->bound_api = EGL_OPENGL_ES_API;
    // The kernel interface refuses a timestamp never issued: no wait.
    EXPECT_EQ(eglSubDriverWait(retired + 1000), 0);
}

// ---- the blob-cache hooks ------------------------------------------------------------------

TEST(SubDriverCache, StartUpHandsTheBlobLockOver) {
    // Before start-up the hook has no lock. This also needs a process without a state.
    EXPECT_EQ(g_thread_mutex.load(), nullptr);
    EGLGlobalState *state = egliInitState();
    ASSERT_NE(state, nullptr);
    // Both names hold the same mutex, not one each, so the blob code and EGL exclude each other.
    EXPECT_EQ(g_thread_mutex.load(), state->blob_lock.load());
    // A further init after start-up succeeds, as does the deinit that follows it.
    EXPECT_EQ(eglSubDriverCacheInit(), 1);
    EXPECT_EQ(eglSubDriverCacheDeinit(), 1);
}

// With no state yet, init has to create one. The first allocation is made to fail, so init returns
// 0 and the lock pointer stays null instead of naming a lock that was never made.
TEST(SubDriverCache, InitFailsWithoutState) {
    vrltest_fail_nth(VRLTEST_OP_OS_CALLOC, 1);
    EXPECT_EQ(eglSubDriverCacheInit(), 0);
    EXPECT_EQ(g_thread_mutex.load(), nullptr);
}

} // namespace
