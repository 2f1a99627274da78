// Contexts as applications see them, through the built library with the
// Android sub-driver and the real OpenGL ES libraries: creation of each
// version with each attribute and its errors, the config rules, sharing
// rules, handles, destruction, queries, the bound API, the current objects
// of a thread with nothing current, the waits, eglReleaseThread, the
// performance hint with what the kernel interface receives, the argument
// logs and the fault sweep of creation.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <thread>
#include <vector>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "egl_dispatch_slots.h"
#include "egl_test_log.h"
#include "fault_sweep.h"
#include "platform/os.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace {

using egltest::logDump;

constexpr EGLint kPerfHint = 0x32D0;       // EGL_GPU_PERF_HINT_VRNX
constexpr EGLint kHintPersistent = 0x32D1; // EGL_HINT_PERSISTENT_VRNX
// Preset in output variables before a query, so that a refused call can be shown to have left the
// caller's variable alone. It is negative and equals none of the values the tests expect back.
constexpr EGLint kUntouched = -77;

// EGL handles here are plain numbers carried in pointer types. These two helpers convert between
// number and handle; a handle is compared or printed, never dereferenced.
template <typename Handle> Handle handle(uintptr_t value) { return reinterpret_cast<Handle>(value); }
uintptr_t value(const void *handle) { return reinterpret_cast<uintptr_t>(handle); }

// A null array of size 0 asks for the number alone. Starting n at -1 keeps a call that wrote
// nothing from passing as a count of 0. Read eglGetError before calling this, because it is an EGL
// call itself and replaces the thread's recorded error.
EGLint contextCount(EGLDisplay dpy) {
    EGLint n = -1;
    EXPECT_TRUE(eglGetContexts(dpy, nullptr, 0, &n));
    return n;
}

// A failed query is reported here without ending the test, and the returned kUntouched then fails
// the caller's comparison as well. Like contextCount, it disturbs the recorded error, so callers
// check that first.
EGLint query(EGLDisplay dpy, EGLContext context, EGLint attribute) {
    EGLint v = kUntouched;
    EXPECT_TRUE(eglQueryContext(dpy, context, attribute, &v)) << std::hex << attribute;
    return v;
}

// The default display initialised (with the GPU model set first: it is read
// at the first eglInitialize), and config 1.
class ContextApi : public ::testing::Test {
protected:
    // The model is chosen through SetUp so that a derived fixture can pick another one. Tests
    // below expect context ids from 1 and constraint calls counted from 0, and the fixture has no
    // teardown that resets them, so each test has to start from fresh library state.
    void SetUp() override { bringUp(320); }

    void bringUp(uint32_t model) {
        vrltest_set_gpu_model(model);
        dpy_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        // A fatal assertion leaves bringUp alone, not its caller. That is enough here: SetUp does
        // nothing afterwards, and GoogleTest skips the test body when SetUp has failed fatally.
        ASSERT_TRUE(eglInitialize(dpy_, nullptr, nullptr)) << logDump();
        ASSERT_EQ(eglGetError(), EGL_SUCCESS);
    }

    // Callers give bare pairs; the terminator is added to this by-value copy, which lives until
    // the call returns. An empty vector therefore becomes a list holding just EGL_NONE, which is
    // not the same input as a null list pointer. A null config can be passed to ask for a context
    // without one.
    EGLContext create(std::vector<EGLint> attributes, EGLContext share = EGL_NO_CONTEXT,
                      EGLConfig config = handle<EGLConfig>(1)) {
        attributes.push_back(EGL_NONE);
        return eglCreateContext(dpy_, config, share, attributes.data());
    }
    EGLContext createVersion(EGLint version, EGLContext share = EGL_NO_CONTEXT) {
        return create({EGL_CONTEXT_CLIENT_VERSION, version}, share);
    }

    EGLDisplay dpy_ = EGL_NO_DISPLAY;
};

// ---- creation of each version -------------------------------------------------------------

TEST_F(ContextApi, ANullListMakesAnOpenGLES1ContextOfMediumPriority) {
    // Called directly because create() hands over a real list in every case and so cannot produce
    // the null pointer under test.
    EGLContext context = eglCreateContext(dpy_, handle<EGLConfig>(1), EGL_NO_CONTEXT, nullptr);
    ASSERT_NE(context, EGL_NO_CONTEXT) << logDump();
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EXPECT_EQ(query(dpy_, context, EGL_CONTEXT_CLIENT_VERSION), 1);
    EXPECT_EQ(query(dpy_, context, EGL_CONTEXT_PRIORITY_LEVEL_IMG), EGL_CONTEXT_PRIORITY_MEDIUM_IMG);
    EXPECT_EQ(query(dpy_, context, EGL_CONFIG_ID), 1);
    EXPECT_EQ(query(dpy_, context, EGL_CONTEXT_CLIENT_TYPE), EGL_OPENGL_ES_API);
    EXPECT_TRUE(eglDestroyContext(dpy_, context));
}

// Every attribute with accepted and refused values. A refused list makes
// nothing: no context is listed afterwards.
TEST_F(ContextApi, AttributesAreAcceptedOrRefusedWithTheirErrors) {
    // version and priority are compared just for rows that expect EGL_SUCCESS; the zeros in
    // refused rows are fillers.
    struct Case {
        const char *what;
        std::vector<EGLint> attributes;
        EGLint error;   // EGL_SUCCESS: created
        EGLint version; // the version it reports
        EGLint priority;
    };
    const EGLint medium = EGL_CONTEXT_PRIORITY_MEDIUM_IMG;
    // Minor 1 goes with version 1 alone, in either order: minor 1 followed by version 3 is refused
    // although it would suit the default version 1, so the pair is judged on the final values.
    // Other bad values are refused in list order: flags 1 then version 9 gives EGL_BAD_ATTRIBUTE,
    // the reverse EGL_BAD_MATCH. The two refused priorities lie directly outside the accepted
    // range 0x3101 to 0x3103.
    const Case cases[] = {
        {"empty", {}, EGL_SUCCESS, 1, medium},
        {"version 1", {EGL_CONTEXT_CLIENT_VERSION, 1}, EGL_SUCCESS, 1, medium},
        {"major version 2", {EGL_CONTEXT_MAJOR_VERSION_KHR, 2}, EGL_SUCCESS, 2, medium},
        {"version 3", {EGL_CONTEXT_CLIENT_VERSION, 3}, EGL_SUCCESS, 3, medium},
        {"version 0", {EGL_CONTEXT_CLIENT_VERSION, 0}, EGL_BAD_MATCH, 0, 0},
        {"version 4", {EGL_CONTEXT_CLIENT_VERSION, 4}, EGL_BAD_MATCH, 0, 0},
        {"version -1", {EGL_CONTEXT_CLIENT_VERSION, -1}, EGL_BAD_MATCH, 0, 0},
        {"minor 1 of version 1",
         {EGL_CONTEXT_CLIENT_VERSION, 1, EGL_CONTEXT_MINOR_VERSION_KHR, 1},
         EGL_SUCCESS,
         1,
         medium},
        {"minor 1 before version 1",
         {EGL_CONTEXT_MINOR_VERSION_KHR, 1, EGL_CONTEXT_CLIENT_VERSION, 1},
         EGL_SUCCESS,
         1,
         medium},
        {"minor 1 of version 2",
         {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_CONTEXT_MINOR_VERSION_KHR, 1},
         EGL_BAD_MATCH,
         0,
         0},
        {"minor 1 before version 3",
         {EGL_CONTEXT_MINOR_VERSION_KHR, 1, EGL_CONTEXT_CLIENT_VERSION, 3},
         EGL_BAD_MATCH,
         0,
         0},
        {"minor 0 of version 2",
         {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_CONTEXT_MINOR_VERSION_KHR, 0},
         EGL_SUCCESS,
         2,
         medium},
        {"minor 2", {EGL_CONTEXT_MINOR_VERSION_KHR, 2}, EGL_BAD_MATCH, 0, 0},
        {"flags 0", {EGL_CONTEXT_FLAGS_KHR, 0}, EGL_SUCCESS, 1, medium},
        {"flags 1", {EGL_CONTEXT_FLAGS_KHR, 1}, EGL_BAD_ATTRIBUTE, 0, 0},
        {"profile mask 0", {EGL_CONTEXT_OPENGL_PROFILE_MASK_KHR, 0}, EGL_BAD_ATTRIBUTE, 0, 0},
        {"profile mask 1", {EGL_CONTEXT_OPENGL_PROFILE_MASK_KHR, 1}, EGL_BAD_ATTRIBUTE, 0, 0},
        {"desktop reset strategy",
         {EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_KHR, EGL_NO_RESET_NOTIFICATION_EXT},
         EGL_BAD_ATTRIBUTE,
         0,
         0},
        {"robust 1", {EGL_CONTEXT_OPENGL_ROBUST_ACCESS_EXT, 1}, EGL_SUCCESS, 1, medium},
        {"robust 0", {EGL_CONTEXT_OPENGL_ROBUST_ACCESS_EXT, 0}, EGL_SUCCESS, 1, medium},
        {"robust 2", {EGL_CONTEXT_OPENGL_ROBUST_ACCESS_EXT, 2}, EGL_BAD_ATTRIBUTE, 0, 0},
        {"robust -1", {EGL_CONTEXT_OPENGL_ROBUST_ACCESS_EXT, -1}, EGL_BAD_ATTRIBUTE, 0, 0},
        {"lose on reset",
         {EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT, EGL_LOSE_CONTEXT_ON_RESET_EXT},
         EGL_SUCCESS,
         1,
         medium},
        {"no reset notification",
         {EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT, EGL_NO_RESET_NOTIFICATION_EXT},
         EGL_SUCCESS,
         1,
         medium},
        {"reset strategy 0", {EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT, 0}, EGL_BAD_ATTRIBUTE, 0, 0},
        {"high priority",
         {EGL_CONTEXT_PRIORITY_LEVEL_IMG, EGL_CONTEXT_PRIORITY_HIGH_IMG},
         EGL_SUCCESS,
         1,
         EGL_CONTEXT_PRIORITY_HIGH_IMG},
        {"low priority",
         {EGL_CONTEXT_PRIORITY_LEVEL_IMG, EGL_CONTEXT_PRIORITY_LOW_IMG},
         EGL_SUCCESS,
         1,
         EGL_CONTEXT_PRIORITY_LOW_IMG},
        {"priority below high", {EGL_CONTEXT_PRIORITY_LEVEL_IMG, 0x3100}, EGL_BAD_ATTRIBUTE, 0, 0},
        {"priority above low", {EGL_CONTEXT_PRIORITY_LEVEL_IMG, 0x3104}, EGL_BAD_ATTRIBUTE, 0, 0},
        {"a config attribute", {EGL_RED_SIZE, 8}, EGL_BAD_ATTRIBUTE, 0, 0},
        {"the last value counts",
         {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_CONTEXT_CLIENT_VERSION, 1},
         EGL_SUCCESS,
         1,
         medium},
        {"the first bad pair decides (flags)",
         {EGL_CONTEXT_FLAGS_KHR, 1, EGL_CONTEXT_CLIENT_VERSION, 9},
         EGL_BAD_ATTRIBUTE,
         0,
         0},
        {"the first bad pair decides (version)",
         {EGL_CONTEXT_CLIENT_VERSION, 9, EGL_CONTEXT_FLAGS_KHR, 1},
         EGL_BAD_MATCH,
         0,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EGLContext context = create(c.attributes);
        // The error is read before the count and the queries below, since those are EGL calls that
        // record their own result.
        EXPECT_EQ(eglGetError(), c.error) << logDump();
        if (c.error != EGL_SUCCESS) {
            EXPECT_EQ(context, EGL_NO_CONTEXT);
            // Zero is the right count because accepted rows destroy their context before the next
            // row runs. A context left over from an earlier row would show up here too.
            EXPECT_EQ(contextCount(dpy_), 0);
            continue;
        }
        // Fatal, and so ends the whole table and not just this row: the queries and the
        // destruction below need a real context.
        ASSERT_NE(context, EGL_NO_CONTEXT);
        EXPECT_EQ(query(dpy_, context, EGL_CONTEXT_CLIENT_VERSION), c.version);
        EXPECT_EQ(query(dpy_, context, EGL_CONTEXT_PRIORITY_LEVEL_IMG), c.priority);
        EXPECT_TRUE(eglDestroyContext(dpy_, context));
    }
}

// ---- the config rules --------------------------------------------------------------------

TEST_F(ContextApi, WithoutAConfigOnlyOpenGLES2And3) {
    struct Case {
        EGLint version;
        EGLint error;
    };
    for (const Case &c : {Case{1, EGL_BAD_MATCH}, Case{2, EGL_SUCCESS}, Case{3, EGL_SUCCESS}}) {
        SCOPED_TRACE(c.version);
        // The null config is the request for a context without a config. Version 1 is refused as a
        // mismatch, not as EGL_BAD_CONFIG, which is kept for a handle that names no config.
        EGLContext context = create({EGL_CONTEXT_CLIENT_VERSION, c.version}, EGL_NO_CONTEXT, nullptr);
        EXPECT_EQ(eglGetError(), c.error);
        if (c.error != EGL_SUCCESS) {
            EXPECT_EQ(context, EGL_NO_CONTEXT);
            continue;
        }
        ASSERT_NE(context, EGL_NO_CONTEXT);
        // With no config there is no id to report, and the query answers 0 instead of failing.
        EXPECT_EQ(query(dpy_, context, EGL_CONFIG_ID), 0);
        EXPECT_TRUE(eglDestroyContext(dpy_, context));
    }
}

TEST_F(ContextApi, AConfigHandleThatNamesNoConfigIsBadConfig) {
    // A handle is its whole value: (1 << 32) | 1 is not config 1.
    for (uint64_t config : {uint64_t{49}, uint64_t{0xFFFFFFFF}, uint64_t{0x100000001}}) {
        // Cut to 32 bits, 0x100000001 would become 1, a valid config, and creation would succeed.
        // The other two values fit in 32 bits and are tried with either pointer size.
        if (!orvtest::fitsPointer(config))
            continue; // a handle above 32 bits needs 64-bit pointers
        SCOPED_TRACE(config);
        EXPECT_EQ(create({EGL_CONTEXT_CLIENT_VERSION, 2}, EGL_NO_CONTEXT, handle<EGLConfig>(orvtest::wideWord(config))),
                  EGL_NO_CONTEXT);
        EXPECT_EQ(eglGetError(), EGL_BAD_CONFIG);
    }
    EXPECT_EQ(contextCount(dpy_), 0);
}

// Below GPU model 300 there is no OpenGL ES 3: the version itself is refused,
// before the config is looked at.
class ContextApiModel299 : public ContextApi {
protected:
    // Replaces the base SetUp without calling it. Running the base first would initialise the
    // display with model 320, and setting 299 after that would come too late.
    void SetUp() override { bringUp(299); }
};

TEST_F(ContextApiModel299, Version3IsABadAttribute) {
    // A valid config, no config and an unknown config give the same error, which shows that the
    // version is judged first. Were the config looked at earlier, 49 would give EGL_BAD_CONFIG, as
    // it does with version 2 on model 320.
    for (EGLConfig config : {handle<EGLConfig>(1), static_cast<EGLConfig>(nullptr), handle<EGLConfig>(49)}) {
        SCOPED_TRACE(value(config));
        EXPECT_EQ(create({EGL_CONTEXT_CLIENT_VERSION, 3}, EGL_NO_CONTEXT, config), EGL_NO_CONTEXT);
        EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
    }
    // Version 2 still works on this model, so the refusals above come from the version and not
    // from a display that cannot create contexts.
    EGLContext context = createVersion(2);
    EXPECT_NE(context, EGL_NO_CONTEXT);
    EXPECT_TRUE(eglDestroyContext(dpy_, context));
}

// ---- displays ------------------------------------------------------------------------------

TEST_F(ContextApi, DisplayErrorsComeBeforeEveryOther) {
    // eglGetDisplay gives a valid handle without initialising the display, which is what separates
    // EGL_NOT_INITIALIZED from EGL_BAD_DISPLAY in the rows below.
    EGLDisplay uninitialised = eglGetDisplay(handle<EGLNativeDisplayType>(4));
    ASSERT_NE(uninitialised, EGL_NO_DISPLAY);
    struct Case {
        const char *what;
        EGLDisplay dpy;
        EGLint error;
    };
    std::vector<Case> cases = {
        {"no display", EGL_NO_DISPLAY, EGL_BAD_DISPLAY},
        {"unknown display", handle<EGLDisplay>(77), EGL_BAD_DISPLAY},
        {"not initialised", uninitialised, EGL_NOT_INITIALIZED},
    };
    // The low 32 bits of this handle are 1, the number of the initialised display. A lookup that
    // cut the handle to 32 bits would accept it.
    if (orvtest::kWidePointers)
        cases.push_back(
            {"display 1 beyond 32 bits", handle<EGLDisplay>(orvtest::wideWord(0x100000001)), EGL_BAD_DISPLAY});
    // Used below together with config 49 and share context 99, so that the creation call is wrong
    // in each argument. On a good display these would give EGL_BAD_ATTRIBUTE, EGL_BAD_CONFIG and
    // EGL_BAD_CONTEXT; seeing the display's error instead proves the order of the checks.
    const EGLint bad_attributes[] = {EGL_CONTEXT_FLAGS_KHR, 1, EGL_NONE};
    // A live context of dpy_, so that destroying or querying it through the wrong display can fail
    // because of the display alone. It also has to survive those attempts, since each row uses it
    // again.
    EGLContext context = createVersion(2);
    ASSERT_NE(context, EGL_NO_CONTEXT);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(eglCreateContext(c.dpy, handle<EGLConfig>(49), handle<EGLContext>(99), bad_attributes),
                  EGL_NO_CONTEXT);
        EXPECT_EQ(eglGetError(), c.error);
        EXPECT_FALSE(eglDestroyContext(c.dpy, context));
        EXPECT_EQ(eglGetError(), c.error);
        EGLint v = kUntouched;
        EXPECT_FALSE(eglQueryContext(c.dpy, context, EGL_CONFIG_ID, &v));
        EXPECT_EQ(eglGetError(), c.error);
        EXPECT_EQ(v, kUntouched);
    }
    // A terminated display refuses its contexts until it is initialised again.
    ASSERT_TRUE(eglTerminate(dpy_));
    // Everything but the display's state is valid in this call, so the termination is the sole
    // reason for a refusal.
    EXPECT_EQ(createVersion(2), EGL_NO_CONTEXT);
    EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
}

// ---- sharing -------------------------------------------------------------------------------

TEST_F(ContextApi, ShareContextRules) {
    // The two owners differ in reset strategy alone. A new context must match its share in
    // version, or it gets EGL_BAD_CONTEXT, and in reset strategy, or it gets EGL_BAD_MATCH. A list
    // that names no strategy does not match an owner that loses its context on reset.
    EGLContext es2 = createVersion(2);
    EGLContext lose = create({EGL_CONTEXT_CLIENT_VERSION, 2, EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT,
                              EGL_LOSE_CONTEXT_ON_RESET_EXT});
    ASSERT_NE(es2, EGL_NO_CONTEXT);
    ASSERT_NE(lose, EGL_NO_CONTEXT);
    struct Case {
        const char *what;
        std::vector<EGLint> attributes;
        EGLContext share;
        EGLint error;
    };
    std::vector<Case> cases = {
        {"no such context", {EGL_CONTEXT_CLIENT_VERSION, 2}, handle<EGLContext>(99), EGL_BAD_CONTEXT},
        {"another version (3)", {EGL_CONTEXT_CLIENT_VERSION, 3}, es2, EGL_BAD_CONTEXT},
        {"another version (1)", {EGL_CONTEXT_CLIENT_VERSION, 1}, es2, EGL_BAD_CONTEXT},
        {"another reset strategy", {EGL_CONTEXT_CLIENT_VERSION, 2}, lose, EGL_BAD_MATCH},
        {"the other reset strategy",
         {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT,
          EGL_LOSE_CONTEXT_ON_RESET_EXT},
         es2,
         EGL_BAD_MATCH},
    };
    if (orvtest::kWidePointers)
        cases.push_back({"context 1 beyond 32 bits",
                         {EGL_CONTEXT_CLIENT_VERSION, 2},
                         handle<EGLContext>(orvtest::wideWord(0x100000001)),
                         EGL_BAD_CONTEXT});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each row, because the counts below expect exactly one line. The line of the
        // previous row would otherwise make it two.
        vrltest_log_clear();
        EXPECT_EQ(create(c.attributes, c.share), EGL_NO_CONTEXT);
        EXPECT_EQ(eglGetError(), c.error);
        // One error line, under the entry point that recorded it.
        const char *name = c.error == EGL_BAD_CONTEXT ? "EGL_BAD_CONTEXT" : "EGL_BAD_MATCH";
        EXPECT_EQ(egltest::eglLogCount(2, "koeglDrvAPI_eglCreateContext", name), 1u) << logDump();
        EXPECT_EQ(egltest::eglLogCount(2, nullptr, nullptr), 1u) << logDump();
        // The two are es2 and lose. A refused creation adds nothing to the list, and it leaves the
        // context it tried to share with alive.
        EXPECT_EQ(contextCount(dpy_), 2);
    }
    // A proper share, of each kind; the share outlives its owner.
    EGLContext shared = createVersion(2, es2);
    EGLContext shared_lose = create({EGL_CONTEXT_CLIENT_VERSION, 2, EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT,
                                     EGL_LOSE_CONTEXT_ON_RESET_EXT},
                                    lose);
    ASSERT_NE(shared, EGL_NO_CONTEXT) << logDump();
    ASSERT_NE(shared_lose, EGL_NO_CONTEXT);
    EXPECT_TRUE(eglDestroyContext(dpy_, es2));
    EGLContext third = createVersion(2, shared);
    EXPECT_NE(third, EGL_NO_CONTEXT) << "a member shares on after the group's first context is gone";
    for (EGLContext context : {shared, shared_lose, lose, third})
        EXPECT_TRUE(eglDestroyContext(dpy_, context));
    EXPECT_EQ(contextCount(dpy_), 0);
}

// ---- handles and destruction ------------------------------------------------------------------

TEST_F(ContextApi, IdsCountUpAndAreNeverReused) {
    // The declarators of one declaration are evaluated from left to right, so a, b and c are
    // created in that order and ids 1, 2 and 3 are certain.
    EGLContext a = createVersion(2), b = createVersion(1), c = createVersion(3);
    EXPECT_EQ(value(a), 1u);
    EXPECT_EQ(value(b), 2u);
    EXPECT_EQ(value(c), 3u);
    EXPECT_TRUE(eglDestroyContext(dpy_, b));
    EXPECT_EQ(create({EGL_CONTEXT_FLAGS_KHR, 1}), EGL_NO_CONTEXT) << "a failure consumes no id";
    // Two ways of going wrong are covered by expecting 4: reuse of the destroyed b would give 2,
    // and an id spent on the refused creation would give 5.
    EGLContext d = createVersion(2);
    EXPECT_EQ(value(d), 4u);
    // Newest first.
    EGLContext listed[4] = {};
    EGLint n = 0;
    // Room for four with three contexts alive, so n reports what was written and not the capacity.
    // The ids come out as 4, 3, 1, with the destroyed 2 absent.
    ASSERT_TRUE(eglGetContexts(dpy_, listed, 4, &n));
    ASSERT_EQ(n, 3);
    EXPECT_EQ(listed[0], d);
    EXPECT_EQ(listed[1], c);
    EXPECT_EQ(listed[2], a);
    // Ids are per display.
    EGLDisplay second = eglGetDisplay(handle<EGLNativeDisplayType>(1));
    ASSERT_TRUE(eglInitialize(second, nullptr, nullptr));
    // This context has the same handle value as a on the first display. A context handle therefore
    // means something only together with its display.
    EGLContext first_of_second = eglCreateContext(second, handle<EGLConfig>(1), EGL_NO_CONTEXT, nullptr);
    EXPECT_EQ(value(first_of_second), 1u);
    EXPECT_TRUE(eglDestroyContext(second, first_of_second));
    for (EGLContext context : {a, c, d})
        EXPECT_TRUE(eglDestroyContext(dpy_, context));
}

TEST_F(ContextApi, DestroyedContextsAreGone) {
    EGLContext context = createVersion(2);
    ASSERT_TRUE(eglDestroyContext(dpy_, context));
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    // A handle that was valid a moment ago, the null handle and one that was never issued have to
    // be told apart by nobody: destruction, query and hint all answer EGL_BAD_CONTEXT.
    for (EGLContext bad : {context, EGL_NO_CONTEXT, handle<EGLContext>(99)}) {
        SCOPED_TRACE(value(bad));
        EXPECT_FALSE(eglDestroyContext(dpy_, bad));
        EXPECT_EQ(eglGetError(), EGL_BAD_CONTEXT);
        EGLint v = kUntouched;
        EXPECT_FALSE(eglQueryContext(dpy_, bad, EGL_CONFIG_ID, &v));
        EXPECT_EQ(eglGetError(), EGL_BAD_CONTEXT);
        EXPECT_EQ(v, kUntouched);
        // The null list is valid input for the hint and the display is initialised, so the context
        // is the one thing that can be refused.
        EXPECT_FALSE(eglGpuPerfHintVRNX(dpy_, bad, nullptr));
        EXPECT_EQ(eglGetError(), EGL_BAD_CONTEXT);
    }
}

// ---- queries -------------------------------------------------------------------------------

TEST_F(ContextApi, QueryContextAnswersEveryAttribute) {
    // Config 5, version 3 and low priority all differ from what the fixture or an empty list would
    // give (1, 1 and medium), so a query that answered with defaults would not pass.
    EGLContext context =
        create({EGL_CONTEXT_CLIENT_VERSION, 3, EGL_CONTEXT_PRIORITY_LEVEL_IMG, EGL_CONTEXT_PRIORITY_LOW_IMG},
               EGL_NO_CONTEXT, handle<EGLConfig>(5));
    ASSERT_NE(context, EGL_NO_CONTEXT);
    struct Case {
        EGLint attribute;
        EGLint expected;
    };
    const Case cases[] = {
        {EGL_CONFIG_ID, 5},
        {EGL_CONTEXT_CLIENT_TYPE, EGL_OPENGL_ES_API},
        {EGL_CONTEXT_CLIENT_VERSION, 3},
        {EGL_CONTEXT_PRIORITY_LEVEL_IMG, EGL_CONTEXT_PRIORITY_LOW_IMG},
        // Not current to this thread.
        {EGL_RENDER_BUFFER, EGL_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attribute);
        EXPECT_EQ(query(dpy_, context, c.attribute), c.expected);
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    }
    // A null value is refused before the context is looked up.
    EXPECT_FALSE(eglQueryContext(dpy_, handle<EGLContext>(99), EGL_CONFIG_ID, nullptr));
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    // Being accepted at creation does not make an attribute queryable: minor version and robust
    // access are valid in a creation list but are refused here.
    for (EGLint attribute : {EGL_RED_SIZE, EGL_CONTEXT_MINOR_VERSION_KHR, EGL_CONTEXT_OPENGL_ROBUST_ACCESS_EXT, 0}) {
        SCOPED_TRACE(attribute);
        EGLint v = kUntouched;
        EXPECT_FALSE(eglQueryContext(dpy_, context, attribute, &v));
        EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
        EXPECT_EQ(v, kUntouched);
    }
    // The refusal let the context's lock go: another thread destroys it.
    EGLBoolean destroyed = EGL_FALSE;
    // join ends the thread before the result is read, so the plain variable needs no
    // synchronisation. A lock still held by the test's thread would appear as a hang in join or as
    // a failed destruction.
    std::thread([&] { destroyed = eglDestroyContext(dpy_, context); }).join();
    EXPECT_TRUE(destroyed);
}

// ---- the bound API ---------------------------------------------------------------------------

TEST_F(ContextApi, OnlyOpenGLESCanBeBound) {
    // Must come before the first eglBindAPI of the test, or it would show a binding and not the
    // default.
    EXPECT_EQ(eglQueryAPI(), static_cast<EGLenum>(EGL_OPENGL_ES_API)) << "a new thread's API";
    struct Case {
        EGLenum api;
        EGLint error;
    };
    const Case cases[] = {
        {EGL_OPENGL_ES_API, EGL_SUCCESS},
        {EGL_OPENVG_API, EGL_BAD_PARAMETER},
        {EGL_OPENGL_API, EGL_BAD_PARAMETER},
        {EGL_NONE, EGL_BAD_PARAMETER},
        {0, EGL_BAD_PARAMETER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.api);
        EXPECT_EQ(eglBindAPI(c.api), c.error == EGL_SUCCESS ? EGL_TRUE : EGL_FALSE);
        // Has to be read before eglQueryAPI, which succeeds and so replaces the error of a refused
        // bind, as the last check of this loop confirms.
        EXPECT_EQ(eglGetError(), c.error);
        EXPECT_EQ(eglQueryAPI(), static_cast<EGLenum>(EGL_OPENGL_ES_API));
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    }
}

// ---- the current objects of a thread with nothing current ------------------------------------

TEST_F(ContextApi, NothingIsCurrentOnAFreshThread) {
    // The context exists but is never made current, so the empty answers below describe the
    // thread's binding and not a lack of contexts.
    EGLContext context = createVersion(2);
    ASSERT_NE(context, EGL_NO_CONTEXT);
    eglBindAPI(EGL_OPENVG_API); // refused: an error to be overwritten
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    for (EGLint readdraw : {EGL_DRAW, EGL_READ}) {
        // Repeated in each pass because the checks of the previous pass have already cleared the
        // error. Without a fresh one, EGL_SUCCESS would not prove that the getter overwrote
        // anything.
        eglBindAPI(EGL_OPENVG_API);
        EXPECT_EQ(eglGetCurrentSurface(readdraw), EGL_NO_SURFACE);
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    }
    // The returned value is the same as for a valid selector with nothing current; the recorded
    // error is what tells the two apart.
    EXPECT_EQ(eglGetCurrentSurface(EGL_BACK_BUFFER), EGL_NO_SURFACE);
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    // The current display is the display this thread looked up last.
    EXPECT_EQ(eglGetCurrentDisplay(), dpy_);
    EGLDisplay second = eglGetDisplay(handle<EGLNativeDisplayType>(1));
    EXPECT_TRUE(eglInitialize(second, nullptr, nullptr));
    EXPECT_EQ(eglGetCurrentDisplay(), second);
    EXPECT_FALSE(eglQueryContext(handle<EGLDisplay>(77), context, EGL_CONFIG_ID, nullptr));
    EXPECT_EQ(eglGetCurrentDisplay(), second) << "an unknown display is no lookup";
    EGLint v = 0;
    // A plain query has a side effect on the thread: naming dpy_ in it moves the current display
    // back from the second one.
    EXPECT_TRUE(eglQueryContext(dpy_, context, EGL_CONFIG_ID, &v));
    EXPECT_EQ(eglGetCurrentDisplay(), dpy_);
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    // Another thread has looked up nothing yet.
    EGLDisplay on_other = handle<EGLDisplay>(55);
    // The variable is preset to a made-up handle, so EGL_NO_DISPLAY can come only from the call.
    // Two displays are initialised at this point, which shows that the record belongs to the
    // thread and not to the process.
    std::thread([&] { on_other = eglGetCurrentDisplay(); }).join();
    EXPECT_EQ(on_other, EGL_NO_DISPLAY);
    EXPECT_TRUE(eglDestroyContext(dpy_, context));
}

// ---- the waits ------------------------------------------------------------------------------------

TEST_F(ContextApi, WaitsWithNothingCurrent) {
    EXPECT_TRUE(eglWaitNative(EGL_CORE_NATIVE_ENGINE));
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    // The engine is checked even when there is nothing to wait for, so a bad value is refused with
    // no context or surface current.
    for (EGLint engine : {0, EGL_CORE_NATIVE_ENGINE + 1, -1}) {
        SCOPED_TRACE(engine);
        EXPECT_FALSE(eglWaitNative(engine));
        EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    }
    EXPECT_TRUE(eglWaitClient());
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EXPECT_TRUE(eglWaitGL());
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    // eglWaitGL waits for OpenGL ES whichever API is bound, and must leave the binding as it was.
    EXPECT_EQ(eglQueryAPI(), static_cast<EGLenum>(EGL_OPENGL_ES_API));
}

// ---- the performance hint ----------------------------------------------------------------------

struct Constraint {
    // calls is a running total, while the rest describes the latest block. As the rows below
    // expect, a type 0 block has the kernel context in word0, and a type 1 block has the level's
    // value in word0 and the kernel context in word1.
    uint32_t calls, type, word0, word1;
};
// The type and both words start at 0. Compare calls with a total read before the hint, not with 1,
// once a test has sent more than one.
Constraint lastConstraint() {
    Constraint c = {vrltest_constraint_calls(), 0, 0, 0};
    vrltest_constraint_last(&c.type, &c.word0, &c.word1);
    return c;
}

TEST_F(ContextApi, PerfHintHandsTheLevelsConstraintToTheKernelInterface) {
    EGLContext context = createVersion(2);
    ASSERT_NE(context, EGL_NO_CONTEXT);
    // The default (level 0) clears: a one-word block with the kernel context.
    ASSERT_TRUE(eglGpuPerfHintVRNX(dpy_, context, nullptr)) << logDump();
    Constraint cleared = lastConstraint();
    EXPECT_EQ(cleared.calls, 1u);
    EXPECT_EQ(cleared.type, 0u);
    // The test cannot know this value beforehand, so it is learned from the first hint and
    // expected in all later rows. It must not be 0, or its place in a block could not be told from
    // an empty word.
    const uint32_t kernel_context = cleared.word0;
    EXPECT_NE(kernel_context, 0u);
    struct Case {
        const char *what;
        std::vector<EGLint> attributes;
        uint32_t type, word0, word1;
    };
    // Level 1 sends the value 0 and level 3 the value 1, both as type 1. When a level is given
    // twice the last counts: 1 then 3 produces the same block as 3 alone. Persistence adds nothing
    // to the block of level 0.
    const Case cases[] = {
        {"empty", {}, 0, kernel_context, 0},
        {"level 0", {kPerfHint, 0}, 0, kernel_context, 0},
        {"level 0, persistent", {kPerfHint, 0, kHintPersistent, 1}, 0, kernel_context, 0},
        {"level 1", {kPerfHint, 1}, 1, 0, kernel_context},
        {"level 3", {kPerfHint, 3}, 1, 1, kernel_context},
        {"level 3 after 1", {kPerfHint, 1, kPerfHint, 3}, 1, 1, kernel_context},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<EGLint> list = c.attributes;
        list.push_back(EGL_NONE);
        // Taken just before the hint, so that the check for calls + 1 proves one kernel call per
        // hint, also for the list that names two levels.
        uint32_t calls = vrltest_constraint_calls();
        EXPECT_TRUE(eglGpuPerfHintVRNX(dpy_, context, list.data()));
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
        Constraint got = lastConstraint();
        EXPECT_EQ(got.calls, calls + 1);
        EXPECT_EQ(got.type, c.type);
        EXPECT_EQ(got.word0, c.word0);
        EXPECT_EQ(got.word1, c.word1);
    }
    EXPECT_TRUE(eglDestroyContext(dpy_, context));
}

TEST_F(ContextApi, PerfHintErrorsReachNoKernelCall) {
    EGLContext context = createVersion(2);
    ASSERT_NE(context, EGL_NO_CONTEXT);
    // The hint treats this display differently from creation: here an uninitialised display is
    // EGL_BAD_DISPLAY, whereas eglCreateContext reports EGL_NOT_INITIALIZED for it.
    EGLDisplay uninitialised = eglGetDisplay(handle<EGLNativeDisplayType>(4));
    struct Case {
        const char *what;
        EGLDisplay dpy;
        EGLContext context;
        std::vector<EGLint> attributes;
        EGLint error;
    };
    const Case cases[] = {
        {"no display", EGL_NO_DISPLAY, context, {}, EGL_BAD_DISPLAY},
        {"display not initialised", uninitialised, context, {}, EGL_BAD_DISPLAY},
        {"an unknown attribute", dpy_, context, {EGL_RED_SIZE, 1}, EGL_BAD_ATTRIBUTE},
        {"level 2", dpy_, context, {kPerfHint, 2}, EGL_BAD_PARAMETER},
        {"level 4", dpy_, context, {kPerfHint, 4}, EGL_BAD_PARAMETER},
        {"level -1", dpy_, context, {kPerfHint, -1}, EGL_BAD_PARAMETER},
        {"not persistent", dpy_, context, {kHintPersistent, 0}, EGL_BAD_PARAMETER},
        {"persistence 2", dpy_, context, {kHintPersistent, 2}, EGL_BAD_PARAMETER},
        {"no such context", dpy_, handle<EGLContext>(99), {}, EGL_BAD_CONTEXT},
        // The context is looked up before persistence 0 is refused.
        {"no such context, not persistent", dpy_, handle<EGLContext>(99), {kHintPersistent, 0}, EGL_BAD_CONTEXT},
        // Levels and persistence above range are refused before the lookup.
        {"no such context, level 4", dpy_, handle<EGLContext>(99), {kPerfHint, 4}, EGL_BAD_PARAMETER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<EGLint> list = c.attributes;
        list.push_back(EGL_NONE);
        EXPECT_FALSE(eglGpuPerfHintVRNX(c.dpy, c.context, list.data()));
        EXPECT_EQ(eglGetError(), c.error);
        // An absolute 0 works because no hint has succeeded earlier in this test. A successful
        // hint added before the loop would break it.
        EXPECT_EQ(vrltest_constraint_calls(), 0u);
    }
    // The kernel interface refuses the constraint.
    vrltest_fail_nth(VRLTEST_OP_SET_CONSTRAINT, 1);
    // The same arguments succeed in the test above, so the injected failure is what is seen here.
    // The refused call still counts as one, which shows that the error came back from the kernel
    // interface and not from an argument check.
    EXPECT_FALSE(eglGpuPerfHintVRNX(dpy_, context, nullptr));
    EXPECT_EQ(eglGetError(), EGL_BAD_MATCH);
    EXPECT_EQ(vrltest_constraint_calls(), 1u);
    // Every refusal let the context's lock go.
    EGLBoolean destroyed = EGL_FALSE;
    std::thread([&] { destroyed = eglDestroyContext(dpy_, context); }).join();
    EXPECT_TRUE(destroyed);
}

// ---- eglReleaseThread -----------------------------------------------------------------------------

// The very first EGL call of a process: there is no state to release.
TEST(ContextReleaseThread, AsTheFirstCallIsNotInitialised) {
    // A plain TEST, because the ContextApi fixture would call EGL before this line and give the
    // thread a record. For the same reason it needs a process in which no other test has called
    // EGL.
    EXPECT_FALSE(eglReleaseThread());
    EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
}

TEST_F(ContextApi, ReleaseThreadReturnsTheThreadToItsInitialState) {
    // What a thread collects: an error and an active display.
    eglBindAPI(EGL_OPENVG_API);
    ASSERT_EQ(eglGetCurrentDisplay(), dpy_);
    // Bound wrongly once more because the display check in between is an EGL call too and may have
    // replaced the first error. The release must meet a thread that has an error recorded.
    eglBindAPI(EGL_OPENVG_API);
    (void)eglReleaseThread(); // its result is make-current's release of the thread
    EXPECT_EQ(eglGetError(), EGL_SUCCESS) << "the error went with the thread's record";
    // Creating a context further down looks dpy_ up again, so this has to be checked before it.
    EXPECT_EQ(eglGetCurrentDisplay(), EGL_NO_DISPLAY);
    EXPECT_EQ(eglQueryAPI(), static_cast<EGLenum>(EGL_OPENGL_ES_API));
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    // The display stays initialised for the others: its contexts still work.
    EGLContext context = createVersion(2);
    EXPECT_NE(context, EGL_NO_CONTEXT);
    // Three open devices mean that the global state is up. The initialised display holds it
    // through the release; in the next test, with no display initialised, the same release brings
    // the count to 0.
    EXPECT_EQ(vrltest_devices_open(), 3u);
    EXPECT_TRUE(eglDestroyContext(dpy_, context));
}

// With no display initialised, the last thread's release tears the global
// state down; a later start-up brings it up again.
TEST_F(ContextApi, ReleaseOfTheLastThreadWithNoDisplayTearsDown) {
    // The order matters: terminating first takes away the display's hold on the global state, so
    // that the thread's own record is the last one and the release can tear everything down.
    ASSERT_TRUE(eglTerminate(dpy_));
    EXPECT_EQ(vrltest_devices_open(), 3u) << "this thread's record keeps the state";
    (void)eglReleaseThread();
    EXPECT_EQ(vrltest_devices_open(), 0u);
    EXPECT_EQ(vrltest_library_opens(), 0u);
    // The handle from SetUp is used again without another eglGetDisplay, so a display handle stays
    // valid across the teardown of the global state.
    ASSERT_TRUE(eglInitialize(dpy_, nullptr, nullptr));
    EGLContext context = createVersion(2);
    EXPECT_NE(context, EGL_NO_CONTEXT) << logDump();
    EXPECT_TRUE(eglDestroyContext(dpy_, context));
}

// ---- the argument logs ------------------------------------------------------------------------------

TEST_F(ContextApi, ArgumentLogsUnderTheDebugBit) {
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    g_alogDebugMask = 0;
    EGLContext quiet = eglCreateContext(dpy_, handle<EGLConfig>(1), EGL_NO_CONTEXT, attributes);
    ASSERT_NE(quiet, EGL_NO_CONTEXT);
    EXPECT_EQ(egltest::eglLogCount(5, "koeglDrvAPI_eglCreateContext", nullptr), 0u);

    // Setting the bit after the first creation lets one test cover both states. The log is cleared
    // so that the counts below concern the second creation alone.
    g_alogDebugMask = 0x4;
    vrltest_log_clear();
    // Sharing with quiet, which has id 1, explains shareCtx: 1 in the expected line, and the new
    // context is then id 2. Config 3 differs from both, so swapped fields would be noticed.
    EGLContext context = eglCreateContext(dpy_, handle<EGLConfig>(3), quiet, attributes);
    ASSERT_NE(context, EGL_NO_CONTEXT);
    char line[128];
    // The list address is logged as 32 bits here, hence the narrowing cast; on 64-bit builds the
    // upper half is dropped. The hint's line further down prints the whole pointer with %p, so the
    // two expected texts cannot share a format.
    snprintf(line, sizeof line, "(dpy: 1, configID: 3, shareCtx: 1, attribList: 0x%x)",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(attributes)));
    EXPECT_EQ(egltest::eglLogCount(5, "koeglDrvAPI_eglCreateContext", line), 1u) << logDump();
    EXPECT_EQ(egltest::eglLogCount(5, "koeglDrvAPI_eglCreateContext", "return : context->id: 2"), 1u);

    EGLint v = 0;
    EXPECT_TRUE(eglQueryContext(dpy_, context, EGL_CONFIG_ID, &v));
    EXPECT_EQ(egltest::eglLogCount(5, "koeglDrvAPI_eglQueryContext", nullptr), 0u) << "the query logs nothing";
    // Index 2 of the array is EGL_NONE, so this is an empty list at a non-null address: the hint
    // takes its default level while the log still has a pointer to show.
    EXPECT_TRUE(eglGpuPerfHintVRNX(dpy_, context, attributes + 2));
    snprintf(line, sizeof line, "(display: 1, context: 2, attrib_list: %p)", static_cast<const void *>(attributes + 2));
    EXPECT_EQ(egltest::eglLogCount(5, "koeglDrvAPI_eglGpuPerfHintVRNX", line), 1u) << logDump();
    EXPECT_TRUE(eglBindAPI(EGL_OPENGL_ES_API));
    // The API is logged in decimal: 12448 is 0x30A0, the value of EGL_OPENGL_ES_API.
    EXPECT_EQ(egltest::eglLogCount(5, "koeglDrvAPI_eglBindAPI", "(api: 12448)"), 1u);
    EXPECT_EQ(eglQueryAPI(), static_cast<EGLenum>(EGL_OPENGL_ES_API));
    EXPECT_EQ(egltest::eglLogCount(5, "koeglDrvAPI_eglQueryAPI", "()"), 1u);
    EXPECT_TRUE(eglDestroyContext(dpy_, context));
    EXPECT_EQ(egltest::eglLogCount(5, "koeglDrvAPI_eglDestroyContext", "(dpy: 1, ctx: 2)"), 1u);
    EXPECT_TRUE(eglDestroyContext(dpy_, quiet));
}

// ---- the fault sweep of creation --------------------------------------------------------------------

// Every platform call creation makes fails once, in a process of its own:
// the call fails with EGL_BAD_ALLOC, leaves no memory and no context behind,
// and the next creation gets the next id. Each version's library and table
// are loaded first (they stay loaded, and their own sweep is the client-API
// tests').
TEST_F(ContextApi, EveryFailurePointOfCreationLeavesNothing) {
    // Just these kinds of call are candidates for failure. A new kind of platform call made during
    // creation has to be added here, or the sweep will not exercise its failure path.
    const uint64_t ops = VRLTEST_OP_BIT(VRLTEST_OP_OS_CALLOC) | VRLTEST_OP_BIT(VRLTEST_OP_OS_MALLOC) |
                         VRLTEST_OP_BIT(VRLTEST_OP_OS_MUTEX_CREATE) | VRLTEST_OP_BIT(VRLTEST_OP_CONTEXT_CREATE) |
                         VRLTEST_OP_BIT(VRLTEST_OP_OS_LIB_MAP);
    for (EGLint version : {1, 2, 3}) {
        SCOPED_TRACE(::testing::Message() << "version " << version);
        EGLContext warm = createVersion(version);
        ASSERT_NE(warm, EGL_NO_CONTEXT);
        ASSERT_TRUE(eglDestroyContext(dpy_, warm));
        // Fixed once for the whole sweep, which works because each failing run has its own process
        // and does not advance the ids here. Version 1 warms up with id 1 and its runs expect 2;
        // version 2 then warms up with id 2 and its runs expect 3.
        const uintptr_t next_id = value(warm) + 1;
        egltest::SweepResult sweep = egltest::sweepFaults(ops, [&](uint32_t n) {
            SCOPED_TRACE(::testing::Message() << "failing call " << n);
            // Measured after the warm-up, so that the library and table that stay loaded are part
            // of the baseline and do not look like a leak.
            int64_t heap = vrltest_os_heap_live();
            EGLContext context = createVersion(version);
            // When the fault does not make creation fail, this block is skipped and the first
            // context is checked directly. After a failure the creation is repeated, and that
            // second context must have the same id, which proves that the failed attempt used none
            // up.
            if (context == EGL_NO_CONTEXT) {
                // Ties the failure to the injected fault; a creation that failed for another
                // reason would otherwise pass as an expected one.
                EXPECT_TRUE(vrltest_fault_fired());
                EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC) << logDump();
                EXPECT_EQ(vrltest_os_heap_live(), heap);
                EXPECT_EQ(contextCount(dpy_), 0);
                context = createVersion(version);
                ASSERT_NE(context, EGL_NO_CONTEXT);
            }
            EXPECT_EQ(value(context), next_id);
            EXPECT_TRUE(eglDestroyContext(dpy_, context));
            EXPECT_EQ(vrltest_os_heap_live(), heap);
        });
        // An expectation that fails in a child process does not mark the test in this one, so the
        // result of the children has to be checked here.
        EXPECT_FALSE(sweep.child_failed);
        EXPECT_FALSE(sweep.incomplete);
        // A lower bound, so that a sweep which met hardly any calls to fail cannot pass without
        // having tested anything.
        EXPECT_GE(sweep.failure_points, 4u);
    }
}

} // namespace
