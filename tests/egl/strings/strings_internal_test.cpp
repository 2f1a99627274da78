// eglQueryString on displays put in place by hand, the extension string with
// and without a sub-driver's part, and eglGetProcAddress handing GL names to
// the library of the current context's client version.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "egl_clientapi.h"
#include "egl_context.h"
#include "egl_display.h"
#include "egl_strings.h"
#include "egl_subdriver.h"
#include "egl_test_log.h"
#include "platform/vrl_test.h"
#include "strings_test_text.h"
#include "support/test_support.h"

namespace eglstrtest {
namespace {

using egltest::logDump;

// A sub-driver slot that appends its names and records where it was asked
// to write.
struct Recorder {
    const char *names = "";
    char *position = nullptr;
    // No real buffer size is negative, so -1 can't be mistaken for a room that was passed in.
    EGLint room = -1;
    int calls = 0;
};
// These are globals because the slot is a plain function pointer with no argument for test data.
// They outlive each test, so the fixture's SetUp resets them.
Recorder g_recorders[2];

// The template parameter gives each recorder a function of its own. Two displays can therefore
// carry slots of the same signature and still be told apart by which recorder counted the call.
template <int N>
int recordingSlot(EGLSubDriverBlock *block, char *position, EGLint room) {
    Recorder &r = g_recorders[N];
    r.position = position;
    r.room = room;
    r.calls++;
    return os_snprintf(position, static_cast<size_t>(room), "%s", r.names);
}

class StringsTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = egliGetState();
        ASSERT_NE(state_, nullptr);
        for (Recorder &r : g_recorders)
            r = Recorder{};
    }
    // The debug mask is global, so it is cleared here too, for a test that an ASSERT ends before
    // its own reset.
    void TearDown() override { g_alogDebugMask = 0; }

    // A display of the display list, not initialised.
    EGLDisplayRecord *makeDisplay(uintptr_t native) {
        EGLDisplay dpy = eglCreateDisplay(reinterpret_cast<EGLNativeDisplayType>(native), state_);
        // A handle of null skips the lookup and leaves the record null. The function returns a
        // value, so ASSERT can't be used in it: the failure is recorded, null is returned, and the
        // caller has to assert on the result before using it.
        EGLDisplayRecord *display = dpy ? eglMapDisplay(dpy, state_) : nullptr;
        EXPECT_NE(display, nullptr);
        return display;
    }

    // What the display's first successful initialisation does for the
    // extension string.
    static void initialise(EGLDisplayRecord *display) {
        // The string is built before the flag is stored with release order, so a thread that reads
        // the flag as set with an acquire load also sees the finished string. The display's slot
        // must be in place by now, because this is where it gets called.
        eglGetExtensionsString(display);
        display->initialised.store(1, std::memory_order_release);
    }

    EGLGlobalState *state_ = nullptr;
};

// ---- the extension string ------------------------------------------------------

TEST_F(StringsTest, ExtensionStringWithoutASubDriverPart) {
    std::unique_ptr<EGLDisplayRecord> display(new EGLDisplayRecord());
    display->block.GetExtensionString = recordingSlot<0>;
    const char *text = eglGetExtensionsString(display.get());
    // The pointers are compared, not the texts: the result must be the record's own buffer and not
    // a copy.
    ASSERT_EQ(text, display->extensions);
    EXPECT_EQ(std::string(text), eglExtensions());
    // Pins the length that the next checks use as an offset, and stops the test here if the
    // expected list changes.
    ASSERT_EQ(eglExtensions().size(), 548u);
    EXPECT_EQ(g_recorders[0].calls, 1);
    EXPECT_EQ(g_recorders[0].position, display->extensions + 548) << "the sub-driver writes after EGL's names";
    // 548 bytes are already taken, so the slot is offered the remaining 476.
    EXPECT_EQ(g_recorders[0].room, 1024 - 548);

    // A block without the slot gets EGL's names alone.
    std::unique_ptr<EGLDisplayRecord> bare(new EGLDisplayRecord());
    EXPECT_EQ(std::string(eglGetExtensionsString(bare.get())), eglExtensions());
}

// The real Android sub-driver's block appends its names, so one name stands
// in the text twice.
TEST_F(StringsTest, ExtensionStringWithTheAndroidSubDriver) {
    void *library = os_lib_map("/vendor/lib/egl/eglsubAndroid.so");
    ASSERT_NE(library, nullptr) << os_lib_error();
    auto main = reinterpret_cast<EGLSubDriverMainFunc>(os_lib_getaddr(library, EGL_SUBDRIVER_ENTRY_NAME));
    ASSERT_NE(main, nullptr);
    std::unique_ptr<EGLDisplayRecord> display(new EGLDisplayRecord());
    // The version is filled in before the block goes to the entry point, which then sets up the
    // rest; a return of 1 counts as success.
    display->block.version = EGL_SUBDRIVER_VERSION_MAGIC;
    ASSERT_EQ(main(&display->block), 1);

    std::string text = eglGetExtensionsString(display.get());
    EXPECT_EQ(text, eglExtensions() + androidExtensions());
    // The Android names with their blanks come to 158 characters, and 548 + 158 = 706.
    EXPECT_EQ(text.size(), 706u);
    // The last name with its blank is 28 characters long, so it has to start at 678, with nothing
    // after it.
    EXPECT_EQ(text.rfind("EGL_IMG_image_plane_attribs "), text.size() - strlen("EGL_IMG_image_plane_attribs "));
    size_t first = text.find("EGL_KHR_gl_colorspace ");
    ASSERT_NE(first, std::string::npos);
    // The search restarts one character past the first hit, so it can only find a second
    // occurrence. The blank in the pattern keeps a longer name with the same beginning from
    // matching.
    EXPECT_NE(text.find("EGL_KHR_gl_colorspace ", first + 1), std::string::npos);
    EXPECT_EQ(eglSubDriverGetError(&display->block), EGL_SUCCESS);
}

// ---- eglQueryString --------------------------------------------------------------

TEST_F(StringsTest, ConstantStringsNeedNoDisplay) {
    EGLDisplayRecord *uninitialised = makeDisplay(0);
    ASSERT_NE(uninitialised, nullptr);
    // Starts with no active display, so that a lookup made by the query would show up in the check
    // at the end of the loop.
    eglSetActiveDisplay(nullptr);
    struct Case {
        EGLDisplay dpy;
        EGLint name;
        const char *text;
    };
    // Covers no display at all, a number that this test never got as a handle, and a real display
    // that was never initialised. The three constant names must answer regardless.
    const Case cases[] = {
        {EGL_NO_DISPLAY, EGL_VENDOR, "Halvorn, Inc"},
        {EGL_NO_DISPLAY, EGL_VERSION, "1.4"},
        {EGL_NO_DISPLAY, EGL_CLIENT_APIS, "OpenGL_ES"},
        {reinterpret_cast<EGLDisplay>(77), EGL_VENDOR, "Halvorn, Inc"},
        {uninitialised->handle, EGL_VERSION, "1.4"},
        {uninitialised->handle, EGL_CLIENT_APIS, "OpenGL_ES"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Plants an error before the call, so that EGL_SUCCESS afterwards proves the query reset
        // it and didn't just leave an old success in place.
        EGLI_SET_ERROR(EGL_BAD_MATCH);
        const char *text = koeglDrvAPI_eglQueryString(c.dpy, c.name);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(koeglDrvAPI_eglGetError(), EGL_SUCCESS);
        EXPECT_EQ(eglGetActiveDisplay(), nullptr) << "the display is not looked up";
    }
}

TEST_F(StringsTest, ErrorsInTheirOrder) {
    EGLDisplayRecord *display = makeDisplay(5);
    ASSERT_NE(display, nullptr);
    struct Case {
        EGLDisplay dpy;
        EGLint name;
        EGLint error;
    };
    // The name is judged first, then the handle, then the initialised state. For example, the
    // uninitialised display with name 0x1234 gives EGL_BAD_PARAMETER, not EGL_NOT_INITIALIZED.
    std::vector<Case> cases = {
        {EGL_NO_DISPLAY, EGL_EXTENSIONS, EGL_BAD_DISPLAY},
        {reinterpret_cast<EGLDisplay>(77), EGL_EXTENSIONS, EGL_BAD_DISPLAY},
        {display->handle, EGL_EXTENSIONS, EGL_NOT_INITIALIZED},
        // A bad name is refused whatever the display.
        {display->handle, 0x1234, EGL_BAD_PARAMETER},
        {EGL_NO_DISPLAY, 0x1234, EGL_BAD_PARAMETER},
        {reinterpret_cast<EGLDisplay>(77), EGL_NONE, EGL_BAD_PARAMETER},
        {display->handle, EGL_CONFIG_ID, EGL_BAD_PARAMETER},
    };
    // Guards against cutting handles to 32 bits. With a handle of 1, say, the value passed is
    // 0x100000001; cut down, it would match the real display and give EGL_NOT_INITIALIZED instead
    // of EGL_BAD_DISPLAY.
    if (orvtest::kWidePointers) // the display's handle with a bit above 32 bits
        cases.push_back({reinterpret_cast<EGLDisplay>(orvtest::wideWord(0x100000000) | uintptr_t(display->handle)),
                         EGL_EXTENSIONS, EGL_BAD_DISPLAY});
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "dpy " << c.dpy << " name 0x" << std::hex << c.name);
        EXPECT_EQ(koeglDrvAPI_eglQueryString(c.dpy, c.name), nullptr);
        EXPECT_EQ(koeglDrvAPI_eglGetError(), c.error);
    }
}

TEST_F(StringsTest, TheArgumentsAreLoggedUnderTheDebugBit) {
    g_alogDebugMask = EGLI_DEBUG_ARGS;
    vrltest_log_clear();
    (void)koeglDrvAPI_eglQueryString(reinterpret_cast<EGLDisplay>(3), EGL_VENDOR);
    (void)koeglDrvAPI_eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    // The name is logged in decimal: 12371 is EGL_VENDOR (0x3053) and 12373 below is
    // EGL_EXTENSIONS (0x3055). The second query fails for want of a display, yet its arguments
    // must be logged as well.
    EXPECT_EQ(egltest::eglLogCount(5, "koeglDrvAPI_eglQueryString", "(dpy: 3, name: 12371)"), 1u) << logDump();
    EXPECT_EQ(egltest::eglLogCount(5, "koeglDrvAPI_eglQueryString", "(dpy: 0, name: 12373)"), 1u);
    g_alogDebugMask = 0;
    // Drops the lines logged so far, so that the count of zero below speaks only for the call made
    // with the mask off.
    vrltest_log_clear();
    (void)koeglDrvAPI_eglQueryString(reinterpret_cast<EGLDisplay>(3), EGL_VENDOR);
    EXPECT_EQ(egltest::eglLogCount(5, nullptr, nullptr), 0u);
}

// A query returns the string built at initialisation: it neither calls the
// sub-driver again nor writes the buffer, and each display keeps its own.
TEST_F(StringsTest, EachDisplayReturnsTheStringBuiltAtInitialisation) {
    EGLDisplayRecord *first = makeDisplay(1);
    EGLDisplayRecord *second = makeDisplay(2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    g_recorders[0].names = "EGL_FIRST_ext ";
    // Both slots go in before initialise, which calls them; a slot set later would add nothing to
    // the string.
    first->block.GetExtensionString = recordingSlot<0>;
    second->block.GetExtensionString = recordingSlot<1>;
    initialise(first);
    initialise(second);

    // In the second round the other display is the active one when the first is queried, so each
    // query has to switch the active display and still return the same buffer.
    for (int round = 0; round < 2; ++round) {
        const char *a = koeglDrvAPI_eglQueryString(first->handle, EGL_EXTENSIONS);
        EXPECT_EQ(eglGetActiveDisplay(), first) << "EGL_EXTENSIONS looks the display up";
        const char *b = koeglDrvAPI_eglQueryString(second->handle, EGL_EXTENSIONS);
        EXPECT_EQ(eglGetActiveDisplay(), second);
        EXPECT_EQ(koeglDrvAPI_eglGetError(), EGL_SUCCESS);
        ASSERT_EQ(a, first->extensions);
        ASSERT_EQ(b, second->extensions);
        EXPECT_EQ(std::string(a), eglExtensions() + "EGL_FIRST_ext ");
        EXPECT_EQ(std::string(b), eglExtensions());
    }
    // One call each, made by initialise; the four queries in the loop added none.
    EXPECT_EQ(g_recorders[0].calls, 1);
    EXPECT_EQ(g_recorders[1].calls, 1);

    // After termination the built string is kept but not handed out.
    first->initialised.store(0);
    EXPECT_EQ(koeglDrvAPI_eglQueryString(first->handle, EGL_EXTENSIONS), nullptr);
    EXPECT_EQ(koeglDrvAPI_eglGetError(), EGL_NOT_INITIALIZED);
}

// ---- eglGetProcAddress: the EGL table --------------------------------------------------

TEST_F(StringsTest, FetchFunctionPtrKnowsOnlyTheTable) {
    for (const ProcName &p : kProcNames) {
        SCOPED_TRACE(p.name);
        EXPECT_NE(eglFetchFunctionPtr(p.name), nullptr);
    }
    // The three spellings of the image query share one entry point, so their pointers must be
    // equal.
    EXPECT_EQ(eglFetchFunctionPtr("eglQueryImageKHR"), eglFetchFunctionPtr("eglQueryImageVRNX"));
    EXPECT_EQ(eglFetchFunctionPtr("eglQueryImageHALVORN"), eglFetchFunctionPtr("eglQueryImageVRNX"));
    EXPECT_EQ(eglFetchFunctionPtr("eglCreateImageKHR"),
              reinterpret_cast<__eglMustCastToProperFunctionPointerType>(eglCreateImageKHR));
    for (const char *name : kUnresolvedEGLNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(eglFetchFunctionPtr(name), nullptr);
    }
    EXPECT_EQ(eglFetchFunctionPtr(nullptr), nullptr);
    // A GL name is unknown to this lookup even though eglGetProcAddress may resolve it: the GL
    // libraries are consulted outside the table.
    EXPECT_EQ(eglFetchFunctionPtr("glTexImage3DOES"), nullptr);
}

// ---- eglGetProcAddress: GL names ---------------------------------------------------------

// A context record current on this thread with a GL context of its version,
// made current on the GL side too, as make-current leaves them.
class ProcAddressTest : public StringsTest {
protected:
    void SetUp() override {
        StringsTest::SetUp();
        ASSERT_EQ(egliInitState(), state_);
        display_.reset(new EGLDisplayRecord());
        display_->handle = reinterpret_cast<EGLDisplay>(1);
        thread_ = eglGetCurrentThreadState();
        ASSERT_NE(thread_, nullptr);
    }
    void TearDown() override {
        // The thread state outlives the fixture, while the record it points to is a member, so the
        // pointer must be cleared before the fixture goes away.
        if (thread_)
            thread_->current_context = nullptr;
        // Set only by makeCurrent, so a test that attached a context by hand has nothing to
        // destroy here. The GL side lets go of the context before it is destroyed.
        if (table_) {
            table_->oglSetContext(nullptr);
            eglDestroyClientApiContext(&record_, state_, 0);
        }
        StringsTest::TearDown();
    }

    // The order matters: the GL context is created first, attaching it gives the record its
    // version, and only then can the function table be looked up through the record. The thread's
    // pointer comes last, when the record is complete.
    void makeCurrent(EGLint version) {
        uint32_t *kernel = egliGetContextKernelContextId(&record_);
        void *gl = eglCreateClientApiContext(nullptr, EGL_OPENGL_ES_API, state_, version, display_.get(), kernel,
                                             OGL_BACKEND_ARG_BASE, 0);
        ASSERT_NE(gl, nullptr) << logDump();
        eglAttachClientApiContext(&record_, gl, EGL_OPENGL_ES_API, version);
        table_ = eglGetoglFunctions(state_, &record_);
        ASSERT_NE(table_, nullptr);
        table_->oglSetContext(gl);
        thread_->current_context = &record_;
    }

    std::unique_ptr<EGLDisplayRecord> display_;
    EGLThreadState *thread_ = nullptr;
    EGLContextRecord record_{};
    OGLClientAPIFunctions *table_ = nullptr;
};

// The names asked for: an ES 2/3 extension, an OpenGL ES 3.0 name, an ES 1.x
// extension and a core GL function, which no library resolves by name.
const char *const kGLNames[] = {"glTexImage3DOES", "glMapBufferRange", "glBlendEquationSeparateOES", "glDrawArrays"};

struct VersionCase {
    EGLint version; // 0: no current context
    // Parallel to kGLNames: entry i tells whether name i resolves.
    bool resolves[4];
};
// Version 3 answers the ES 2/3 extension as well as the 3.0 name, while version 2 refuses
// glMapBufferRange and version 1 knows only its own extension.
const VersionCase kVersionCases[] = {
    {0, {false, false, false, false}},
    {1, {false, false, true, false}},
    {2, {true, false, false, false}},
    {3, {true, true, false, false}},
};

class ProcAddressByVersion : public ProcAddressTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(ProcAddressByVersion, GLNamesGoToTheLibraryOfTheCurrentVersion) {
    const VersionCase &c = GetParam();
    if (c.version)
        makeCurrent(c.version);
    // Read after makeCurrent, so that libraries mapped while setting up the context don't count
    // against the lookups.
    uint64_t maps = vrltest_call_count(VRLTEST_OP_OS_LIB_MAP);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(kGLNames[i]);
        EGLI_SET_ERROR(EGL_BAD_MATCH);
        __eglMustCastToProperFunctionPointerType f = koeglDrvAPI_eglGetProcAddress(kGLNames[i]);
        EXPECT_EQ(f != nullptr, c.resolves[i]);
        if (table_) {
            EXPECT_EQ(f, table_->oglGetProcAddress(kGLNames[i])) << "the answer of the version's own library";
        }
        // A name that isn't found is no error: the planted EGL_BAD_MATCH must be gone whether or
        // not a pointer came back.
        EXPECT_EQ(koeglDrvAPI_eglGetError(), EGL_SUCCESS);
    }
    EXPECT_EQ(vrltest_call_count(VRLTEST_OP_OS_LIB_MAP), maps) << "the table was there: nothing is mapped";
    if (!c.version) {
        EXPECT_EQ(state_->es1_library, nullptr) << "no library is mapped without a current context";
        EXPECT_EQ(state_->es2_library, nullptr);
        EXPECT_EQ(state_->es3_library, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, ProcAddressByVersion, ::testing::ValuesIn(kVersionCases),
                         [](const ::testing::TestParamInfo<VersionCase> &info) {
                             // Turns version 2 into "Version2" and the zero case into
                             // "NoCurrentContext", since parameterised test names may hold only
                             // letters, digits and underscores.
                             return info.param.version ? "Version" + std::to_string(info.param.version)
                                                       : std::string("NoCurrentContext");
                         });

// A current context whose table is not loaded yet: the table of its version
// is fetched for the name.
TEST_F(ProcAddressTest, TheCurrentVersionsTableIsFetchedWhenMissing) {
    // The address of an int serves as the GL context, because the name lookup needs only the
    // version in the record. Version 1 is attached without makeCurrent, which would have loaded
    // the table already.
    int gl = 0;
    eglAttachClientApiContext(&record_, &gl, EGL_OPENGL_ES_API, 1);
    thread_->current_context = &record_;
    ASSERT_EQ(state_->es1_table, nullptr);
    EXPECT_NE(koeglDrvAPI_eglGetProcAddress("glBlendEquationSeparateOES"), nullptr);
    EXPECT_NE(state_->es1_table, nullptr);
    EXPECT_EQ(state_->es2_table, nullptr) << "only the current version's table";
    EXPECT_EQ(state_->es3_table, nullptr);
}

// EGL names never reach a GL library, even with a current context.
TEST_F(ProcAddressTest, EGLNamesNeverReachTheGLLibrary) {
    // With a version 2 context current there is a GL library that could be asked, so the null
    // results below aren't merely due to a missing context.
    makeCurrent(2);
    for (const char *name : kUnresolvedEGLNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(koeglDrvAPI_eglGetProcAddress(name), nullptr);
    }
    EXPECT_EQ(koeglDrvAPI_eglGetProcAddress(nullptr), nullptr);
    EXPECT_NE(koeglDrvAPI_eglGetProcAddress("eglCreateSyncKHR"), nullptr);
}

// A plain TEST, because the model has to be chosen before the EGL state is first touched, and the
// fixtures touch it in SetUp.
TEST(ProcAddressModel299, AVersion3ContextGetsNoGLName) {
    vrltest_set_gpu_model(299);
    EGLGlobalState *state = egliInitState();
    ASSERT_NE(state, nullptr);
    EGLThreadState *thread = eglGetCurrentThreadState();
    ASSERT_NE(thread, nullptr);
    EGLContextRecord record{};
    int gl = 0;
    eglAttachClientApiContext(&record, &gl, EGL_OPENGL_ES_API, 3);
    thread->current_context = &record;
    // The list includes glTexImage3DOES and glMapBufferRange, which a version 3 context resolves
    // in the table of cases above; on this model they give null, and no library is mapped in the
    // attempt.
    for (const char *name : kGLNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(koeglDrvAPI_eglGetProcAddress(name), nullptr);
    }
    EXPECT_EQ(state->es3_library, nullptr);
    EXPECT_EQ(state->es3_table, nullptr);
    EXPECT_EQ(vrltest_call_count(VRLTEST_OP_OS_LIB_MAP), 0u);
    // The record is a local variable, so the thread must not keep pointing to it after the test
    // returns.
    thread->current_context = nullptr;
}

} // namespace
} // namespace eglstrtest
