// The client-API libraries and tables: mapping on first use, the tables kept
// only when whole, the lookups by client version, the validity tests, the
// OpenCL word, and GL contexts of each version created and destroyed through
// the tables of the real OpenGL ES libraries.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "clientapi_test_support.h"
#include "egl_test_log.h"
#include "fault_sweep.h"
#include "opencl_standin.h"
#include "platform/vrl_test.h"

namespace eglapitest {
namespace {

using egltest::logDump;

OGLClientAPIFunctions *tableOf(EGLint client_version) {
    switch (client_version) {
    case 1:
        return g_state.es1_table;
    case 2:
        return g_state.es2_table;
    default:
        return g_state.es3_table;
    }
}

void *libraryOf(EGLint client_version) {
    switch (client_version) {
    case 1:
        return g_state.es1_library;
    case 2:
        return g_state.es2_library;
    default:
        return g_state.es3_library;
    }
}

// ---- mapping on first use --------------------------------------------------------

TEST_F(ClientApiTest, NothingIsMappedBeforeAVersionIsFirstUsed) {
    EXPECT_EQ(g_state.es1_library, nullptr);
    EXPECT_EQ(g_state.es2_library, nullptr);
    EXPECT_EQ(g_state.es3_library, nullptr);
    EXPECT_EQ(g_state.cl_library, nullptr);
    EXPECT_EQ(vrltest_call_count(VRLTEST_OP_OS_LIB_MAP), 0u);
    EXPECT_EQ(eglGetoglFunctionsByVersion(2), nullptr);
    EXPECT_EQ(vrltest_call_count(VRLTEST_OP_OS_LIB_MAP), 0u) << "a lookup never maps";
}

// Each version maps its library and fetches its table when its first
// context is made, and only then; later contexts reuse both.
TEST_F(ClientApiTest, EachVersionMapsAndFetchesOnItsFirstContext) {
    struct Step {
        EGLint version;
        bool es1, es2, es3; // tables present after the step
    };
    const Step steps[] = {
        {2, false, true, false},
        {2, false, true, false},
        {3, false, true, true},
        {1, true, true, true},
        {1, true, true, true},
    };
    size_t fetched = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(::testing::Message() << "version " << step.version);
        bool first = tableOf(step.version) == nullptr;
        auto context = create(step.version);
        ASSERT_NE(context, nullptr) << logDump();
        if (first)
            ++fetched;
        EXPECT_EQ(eglLines(5, "eglFetchClientAPIFunctions", "loading ogl functions"), fetched);
        EXPECT_EQ(g_state.es1_table != nullptr, step.es1);
        EXPECT_EQ(g_state.es2_table != nullptr, step.es2);
        EXPECT_EQ(g_state.es3_table != nullptr, step.es3);
        EXPECT_EQ(g_state.es1_library != nullptr, step.es1);
        EXPECT_EQ(g_state.es2_library != nullptr, step.es2);
        EXPECT_EQ(g_state.es3_library != nullptr, step.es3);
        uint64_t maps = vrltest_call_count(VRLTEST_OP_OS_LIB_MAP);
        auto again = create(step.version);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(vrltest_call_count(VRLTEST_OP_OS_LIB_MAP), maps) << "the second context maps nothing";
        destroy(std::move(again));
        destroy(std::move(context));
    }
    EXPECT_EQ(g_state.cl_library, nullptr);
    // The ES 2 and ES 3 tables are separate copies from one library.
    EXPECT_NE(g_state.es2_table, g_state.es3_table);
    EXPECT_EQ(g_state.es2_table->oglCreateContext, g_state.es3_table->oglCreateContext);
}

// ---- contexts end to end -------------------------------------------------------------

// oglCreateContext gets the display's next context id, the version, the
// out word and the back-end argument as EGL passes them: the ES 2/3 library
// logs them (tag "Orvane-ES20", under the debug bit). Destroying the record's
// context frees everything creating it allocated.
TEST_F(ClientApiTest, CreatesAndDestroysAContextOfEachVersion) {
    for (EGLint version : {1, 2, 3}) {
        SCOPED_TRACE(::testing::Message() << "version " << version);
        // The table stays: measure from the second context on.
        destroy(create(version));
        display_->context_counter = 6;
        vrltest_log_clear();
        int64_t heap = vrltest_os_heap_live();

        TestContext context;
        const uint32_t backend = OGL_BACKEND_ARG_BASE | (3u << OGL_BACKEND_PRIORITY_SHIFT);
        uint32_t *kernel = egliGetContextKernelContextId(&context.record);
        context.gl_context = eglCreateClientApiContext(nullptr, EGL_OPENGL_ES_API, state_, version, display_.get(),
                                                       kernel, backend, 0);
        ASSERT_NE(context.gl_context, nullptr) << logDump();
        EXPECT_EQ(eglLines(5, "eglCreateClientApiContext", "eglCreateClientApiContext, api: 12448"), 1u);
        std::string expected = "context 7 version " + std::to_string(version) + " kernel context " +
                               std::to_string(*kernel) + " priority 3";
        EXPECT_EQ(vrltest_log_match(5, "Orvane-ES20", "oglCreateContext", expected.c_str()), 1u) << logDump();
        EXPECT_GT(vrltest_os_heap_live(), heap);

        eglAttachClientApiContext(&context.record, context.gl_context, EGL_OPENGL_ES_API, version);
        eglDestroyClientApiContext(&context.record, state_, 0);
        EXPECT_EQ(vrltest_os_heap_live(), heap) << "the GL context and its share group are freed";
    }
}

// A context sharing another's objects is given the other's GL context: the
// ES 2/3 library then keeps the share group until both are gone.
TEST_F(ClientApiTest, ASharedContextGetsTheShareRecordsGLContext) {
    destroy(create(2));
    int64_t heap = vrltest_os_heap_live();
    auto first = create(2);
    ASSERT_NE(first, nullptr);
    int64_t one = vrltest_os_heap_live() - heap;
    auto second = create(2, &first->record);
    ASSERT_NE(second, nullptr);
    int64_t shared = vrltest_os_heap_live() - heap - one;
    EXPECT_LT(shared, one) << "the second context made no share group of its own";
    destroy(std::move(first));
    destroy(std::move(second));
    EXPECT_EQ(vrltest_os_heap_live(), heap);
}

// The ES 1.x table reaches the ES 2/3 library, which the ES 1.x library maps
// itself: the inner ES 2/3 context is created with EGL's arguments, and
// destroyed with the ES 1.x context.
TEST_F(ClientApiTest, TheES1TableReachesTheES2Library) {
    destroy(create(1)); // the tables stay: measure from the second context on
    EXPECT_NE(g_state.es1_table, nullptr);
    EXPECT_EQ(g_state.es2_table, nullptr) << "EGL fetched no ES 2 table";
    EXPECT_EQ(g_state.es2_library, nullptr);
    vrltest_log_clear();
    int64_t heap = vrltest_os_heap_live();
    display_->context_counter = 1;
    auto context = create(1);
    ASSERT_NE(context, nullptr) << logDump();
    EXPECT_EQ(es2LinesStartingWith("oglCreateContext", "context 2 version 1 kernel context"), 1u) << logDump();
    destroy(std::move(context));
    EXPECT_EQ(vrltest_os_heap_live(), heap) << "the inner ES 2/3 context went with the ES 1.x context";
}

TEST_F(ClientApiTest, DestroyWithoutAGLContextOrTableDoesNothing) {
    TestContext empty;
    eglDestroyClientApiContext(&empty.record, state_, 0); // no GL context
    eglDestroyClientApiContext(nullptr, state_, 0);
    TestContext orphan;
    int marker = 0;
    eglAttachClientApiContext(&orphan.record, &marker, EGL_OPENGL_ES_API, 2);
    eglDestroyClientApiContext(&orphan.record, state_, 0); // no ES 2 table: nothing to call
    EXPECT_EQ(marker, 0);
}

TEST_F(ClientApiTest, OpenVGContextsAreNeverCreated) {
    uint32_t word = 0;
    EXPECT_EQ(eglCreateClientApiContext(nullptr, EGL_OPENVG_API, state_, 1, display_.get(), &word, kBackendArg, 0),
              nullptr);
    EXPECT_EQ(eglLines(5, "eglCreateClientApiContext", "eglCreateClientApiContext, api: 12449"), 1u);
    EXPECT_EQ(eglLines(1, nullptr, "Unable to fetch GL functions"), 0u);
    EXPECT_EQ(vrltest_call_count(VRLTEST_OP_OS_LIB_MAP), 0u);
}

// ---- failures of the fetch --------------------------------------------------------------

// A library that cannot be mapped: the table stays missing, nothing stays
// allocated, and the next request maps again.
TEST_F(ClientApiTest, AnUnmappableLibraryLeavesTheTableMissingUntilTheNextRequest) {
    struct Case {
        EGLint version;
        const char *map_failure;
        const char *no_table;
    };
    const Case cases[] = {
        {1, "OpenGLES11 lib failed to load", "NO OGL functions"},
        {2, "OpenGLES20 lib failed to load", "NO OGL 2 functions"},
        {3, "OpenGLES30 lib failed to load", "NO OGL 3 functions"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.map_failure);
        vrltest_log_clear();
        int64_t heap = vrltest_os_heap_live();
        vrltest_fail_nth(VRLTEST_OP_OS_LIB_MAP, 1);
        EXPECT_EQ(create(c.version), nullptr);
        EXPECT_EQ(eglLines(1, "egliLoadLibrary", c.map_failure), 1u) << logDump();
        EXPECT_EQ(eglLines(1, "eglFetchClientAPIFunctions", c.no_table), 1u);
        EXPECT_EQ(eglLines(1, "eglCreateClientApiContext", "Unable to fetch GL functions"), 1u);
        EXPECT_EQ(tableOf(c.version), nullptr);
        EXPECT_EQ(libraryOf(c.version), nullptr);
        EXPECT_EQ(vrltest_os_heap_live(), heap);

        auto context = create(c.version);
        EXPECT_NE(context, nullptr) << "the next request tries again";
        destroy(std::move(context));
    }
}

// Every platform call on the way to the first context of a version is made
// to fail in turn: the creation fails or succeeds, and either way nothing is
// left behind but a table that was kept whole; the next creation works.
TEST_F(ClientApiTest, EveryFailurePointOfTheFirstContextLeavesNothingBehind) {
    const uint64_t ops = VRLTEST_OP_BIT(VRLTEST_OP_OS_CALLOC) | VRLTEST_OP_BIT(VRLTEST_OP_OS_MALLOC) |
                         VRLTEST_OP_BIT(VRLTEST_OP_OS_LIB_MAP) | VRLTEST_OP_BIT(VRLTEST_OP_OS_MUTEX_CREATE) |
                         VRLTEST_OP_BIT(VRLTEST_OP_CONTEXT_CREATE);
    for (EGLint version : {1, 2, 3}) {
        SCOPED_TRACE(::testing::Message() << "version " << version);
        egltest::SweepResult sweep = egltest::sweepFaults(ops, [&](uint32_t n) {
            SCOPED_TRACE(::testing::Message() << "failing call " << n);
            int64_t heap = vrltest_os_heap_live();
            auto context = create(version);
            destroy(std::move(context));
            int64_t kept = tableOf(version) ? 1 : 0;
            EXPECT_EQ(vrltest_os_heap_live(), heap + kept) << logDump();
            if (!vrltest_fault_fired())
                return; // call n comes later than the first context: the sweep ends here
            auto again = create(version);
            EXPECT_NE(again, nullptr) << logDump();
            destroy(std::move(again));
            EXPECT_EQ(vrltest_os_heap_live(), heap + 1);
        });
        EXPECT_FALSE(sweep.child_failed);
        EXPECT_FALSE(sweep.incomplete);
        EXPECT_GE(sweep.failure_points, 3u);
    }
}

TEST_F(ClientApiTest, OutOfMemoryForTheTableLoadsNothingAndLogsNothing) {
    vrltest_fail_nth(VRLTEST_OP_OS_CALLOC, 1);
    EXPECT_EQ(create(2), nullptr);
    EXPECT_EQ(g_state.es2_library, nullptr) << "the library is mapped only once the table is had";
    EXPECT_EQ(eglLines(1, "eglFetchClientAPIFunctions", nullptr), 0u);
    EXPECT_EQ(eglLines(1, "egliLoadLibrary", nullptr), 0u);
    EXPECT_EQ(eglLines(1, "eglCreateClientApiContext", "Unable to fetch GL functions"), 1u);
}

// A library whose getter leaves a slot empty is never used: every context
// of its versions fails, and each attempt fetches again.
TEST(ClientApiNullSlot, ATableWithANullSlotIsDiscardedAndFetchedAgainEachTime) {
    ASSERT_EQ(setenv("ORVANE_ROOT", EGLAPI_NULLSLOT_ROOT, 1), 0);
    g_alogDebugMask = EGLI_DEBUG_ARGS;
    EGLGlobalState *state = egliInitState();
    ASSERT_NE(state, nullptr);
    EGLDisplayRecord display{};
    for (EGLint version : {2, 3}) {
        for (size_t attempt = 1; attempt <= 2; ++attempt) {
            SCOPED_TRACE(::testing::Message() << "version " << version << ", attempt " << attempt);
            vrltest_log_clear();
            int64_t heap = vrltest_os_heap_live();
            uint32_t word = 0;
            EXPECT_EQ(eglCreateClientApiContext(nullptr, EGL_OPENGL_ES_API, state, version, &display, &word,
                                                kBackendArg, 0),
                      nullptr);
            EXPECT_EQ(eglLines(5, "eglFetchClientAPIFunctions", "loading ogl functions"), 1u) << logDump();
            EXPECT_EQ(eglLines(1, "eglCreateClientApiContext", "Unable to fetch GL functions"), 1u);
            EXPECT_EQ(eglLines(1, "eglFetchClientAPIFunctions", nullptr), 0u) << "discarded silently";
            EXPECT_EQ(vrltest_os_heap_live(), heap) << "the discarded table is freed";
            EXPECT_EQ(tableOf(version), nullptr);
            EXPECT_EQ(eglGetoglFunctionsByPtr(version), nullptr);
        }
    }
    g_alogDebugMask = 0;
}

// ---- lookups and validity ---------------------------------------------------------------

TEST(ClientApiLookups, WithoutGlobalStateEverythingIsNull) {
    EXPECT_EQ(eglGetoglFunctionsByVersion(2), nullptr);
    EXPECT_EQ(eglGetoglFunctionsByPtr(2), nullptr);
    EXPECT_EQ(eglGetoglFunctions(nullptr, nullptr), nullptr);
    EXPECT_EQ(eglGetOGLtls(), -1);
    EXPECT_EQ(egliGetOCLSyncExport(nullptr), nullptr);
    EXPECT_EQ(eglIsValidClientVersion(EGL_OPENGL_ES_API, 3), 0);
    EXPECT_EQ(vrltest_log_count(), 0u) << egltest::logDump();
}

// ByVersion is silent about a missing table, ByPtr logs it; a version with
// no table on this GPU logs in both.
TEST_F(ClientApiTest, LookupsByVersion) {
    struct Case {
        EGLint version;
        size_t by_version_lines;
        size_t by_ptr_lines;
    };
    const Case before[] = {{1, 0, 1}, {2, 0, 1}, {3, 0, 1}, {0, 1, 1}, {4, 1, 1}, {-1, 1, 1}};
    for (const Case &c : before) {
        SCOPED_TRACE(::testing::Message() << "version " << c.version);
        vrltest_log_clear();
        EXPECT_EQ(eglGetoglFunctionsByVersion(c.version), nullptr);
        EXPECT_EQ(eglLines(1, "eglGetoglFunctionsByVersion", "Invalid client version"), c.by_version_lines);
        EXPECT_EQ(eglGetoglFunctionsByPtr(c.version), nullptr);
        EXPECT_EQ(eglLines(1, "eglGetoglFunctionsByPtr", "Invalid client version"), c.by_ptr_lines);
    }
    eglInitClientAPIs(state_);
    for (EGLint version : {1, 2, 3}) {
        SCOPED_TRACE(::testing::Message() << "version " << version);
        vrltest_log_clear();
        ASSERT_NE(tableOf(version), nullptr);
        EXPECT_EQ(eglGetoglFunctionsByVersion(version), tableOf(version));
        EXPECT_EQ(eglGetoglFunctionsByPtr(version), tableOf(version));
        TestContext context;
        eglAttachClientApiContext(&context.record, nullptr, EGL_OPENGL_ES_API, version);
        EXPECT_EQ(eglGetoglFunctions(state_, &context.record), tableOf(version));
        EXPECT_EQ(eglGetoglFunctions(nullptr, &context.record), nullptr);
        EXPECT_EQ(vrltest_log_count(), 0u);
    }
    EXPECT_EQ(eglGetoglFunctions(state_, nullptr), nullptr);
}

TEST(ClientApiValidity, APIsAndClientVersionsByGPUModel) {
    struct Case {
        uint32_t gpu_model;
        EGLenum api;
        EGLint version;
        int valid;
    };
    const Case cases[] = {
        {300, EGL_OPENGL_ES_API, 1, 1}, {300, EGL_OPENGL_ES_API, 2, 1}, {300, EGL_OPENGL_ES_API, 3, 1},
        {299, EGL_OPENGL_ES_API, 3, 0}, {299, EGL_OPENGL_ES_API, 2, 1}, {300, EGL_OPENGL_ES_API, 0, 0},
        {300, EGL_OPENGL_ES_API, 4, 0}, {300, EGL_OPENGL_ES_API, -1, 0}, {300, EGL_OPENVG_API, 1, 1},
        {300, EGL_OPENVG_API, 2, 1},    {300, EGL_OPENVG_API, 3, 0},    {300, EGL_OPENGL_API, 1, 0},
        {300, 0, 2, 0},
        // Compared signed, as the configs compare it: below 300.
        {0xFFFFFFFFu, EGL_OPENGL_ES_API, 3, 0}, {0x80000000u, EGL_OPENGL_ES_API, 3, 0},
        {0xFFFFFFFFu, EGL_OPENGL_ES_API, 2, 1},
    };
    ASSERT_NE(egliGetState(), nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "model " << c.gpu_model << " api 0x" << std::hex << c.api << std::dec
                                          << " version " << c.version);
        g_state.gpu_model.store(c.gpu_model);
        EXPECT_EQ(eglIsValidClientVersion(c.api, c.version), c.valid);
    }
    EXPECT_EQ(eglIsValidAPI(EGL_OPENGL_ES_API), 1);
    EXPECT_EQ(eglIsValidAPI(EGL_OPENVG_API), 0);
    EXPECT_EQ(eglIsValidAPI(EGL_OPENGL_API), 0);
    EXPECT_EQ(eglIsSupportedClientApi(), 1);
}

// On a GPU below model 300 there is no ES 3 table to fetch or look up.
TEST(ClientApiModel299, Version3HasNoTable) {
    vrltest_set_gpu_model(299);
    EGLGlobalState *state = egliInitState();
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(state->gpu_model.load(), 299u);
    EXPECT_EQ(eglIsValidClientVersion(EGL_OPENGL_ES_API, 3), 0);
    EGLDisplayRecord display{};
    uint32_t word = 0;
    vrltest_log_clear();
    EXPECT_EQ(eglCreateClientApiContext(nullptr, EGL_OPENGL_ES_API, state, 3, &display, &word, kBackendArg, 0),
              nullptr);
    EXPECT_EQ(eglLines(1, "eglCreateClientApiContext", "Unable to fetch GL functions"), 1u);
    EXPECT_EQ(state->es3_library, nullptr);
    EXPECT_EQ(state->es3_table, nullptr);
    eglInitClientAPIs(state);
    ASSERT_NE(state->es3_table, nullptr) << "the table exists: only the lookups refuse version 3";
    vrltest_log_clear();
    EXPECT_EQ(eglGetoglFunctionsByVersion(3), nullptr);
    EXPECT_EQ(eglLines(1, "eglGetoglFunctionsByVersion", "Invalid client version"), 1u);
    TestContext context;
    eglAttachClientApiContext(&context.record, nullptr, EGL_OPENGL_ES_API, 3);
    EXPECT_EQ(eglGetoglFunctions(state, &context.record), nullptr);
    EXPECT_EQ(eglLines(1, "eglGetoglFunctions", "Invalid client version"), 1u);
}

// ---- the other api codes ----------------------------------------------------------------

TEST_F(ClientApiTest, InitClientAPIsFetchesOpenVGThenEachESTableOnce) {
    int64_t heap = vrltest_os_heap_live();
    eglInitClientAPIs(state_);
    EXPECT_EQ(eglLines(1, "egliLoadLibrary", "Error: Invalid client API."), 1u);
    EXPECT_EQ(eglLines(5, "eglFetchClientAPIFunctions", "loading ogl functions"), 3u);
    EXPECT_EQ(g_state.vg_table, nullptr);
    EXPECT_NE(g_state.es1_table, nullptr);
    EXPECT_NE(g_state.es2_table, nullptr);
    EXPECT_NE(g_state.es3_table, nullptr);
    EXPECT_EQ(g_state.cl_table, nullptr) << "OpenCL is fetched only for syncs";
    EXPECT_EQ(vrltest_os_heap_live() - heap, 3) << "the three kept tables, and nothing else";

    vrltest_log_clear();
    uint64_t maps = vrltest_call_count(VRLTEST_OP_OS_LIB_MAP);
    eglInitClientAPIs(state_);
    EXPECT_EQ(eglLines(5, "eglFetchClientAPIFunctions", "loading ogl functions"), 0u);
    EXPECT_EQ(eglLines(1, "egliLoadLibrary", "Error: Invalid client API."), 1u) << "OpenVG is tried again";
    EXPECT_EQ(vrltest_call_count(VRLTEST_OP_OS_LIB_MAP), maps);
}

TEST_F(ClientApiTest, OpenVGIsRefusedAndUnknownCodesAreIgnored) {
    int64_t heap = vrltest_os_heap_live();
    eglInitOVGFunctions(state_);
    EXPECT_EQ(eglLines(1, "egliLoadLibrary", "Error: Invalid client API."), 1u);
    EXPECT_EQ(g_state.vg_table, nullptr);
    EXPECT_EQ(vrltest_os_heap_live(), heap) << "the attempt's table is freed";

    vrltest_log_clear();
    for (EGLint code : {5, 99, -1})
        eglFetchClientAPIFunctions(state_, code);
    EXPECT_EQ(vrltest_log_count(), 0u) << logDump();
    EXPECT_EQ(vrltest_call_count(VRLTEST_OP_OS_LIB_MAP), 0u);
    EXPECT_EQ(vrltest_os_heap_live(), heap);

    EXPECT_EQ(egliLoadLibrary(EGLI_CLIENT_API_VG, state_), nullptr);
    EXPECT_EQ(egliLoadLibrary(7, state_), nullptr);
    EXPECT_EQ(eglLines(1, "egliLoadLibrary", "Error: Invalid client API."), 2u);
}

// ---- OpenCL ---------------------------------------------------------------------------------

TEST_F(ClientApiTest, TheOpenCLWordHoldsTheSyncExport) {
    EXPECT_EQ(egliGetOCLSyncExport(state_), nullptr);
    eglFetchClientAPIFunctions(state_, EGLI_CLIENT_API_CL);
    ASSERT_NE(g_state.cl_library, nullptr) << logDump();
    void *expected = os_lib_getaddr(g_state.cl_library, CLSTANDIN_SYNC_EXPORT_NAME);
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(egliGetOCLSyncExport(state_), expected);
    EXPECT_EQ(eglLines(5, "eglFetchClientAPIFunctions", "Loaded OpenCL functions."), 1u);
    EXPECT_EQ(eglLines(1, nullptr, nullptr), 0u) << logDump();

    // Loaded once: a second request maps nothing.
    uint64_t maps = vrltest_call_count(VRLTEST_OP_OS_LIB_MAP);
    eglFetchClientAPIFunctions(state_, EGLI_CLIENT_API_CL);
    EXPECT_EQ(vrltest_call_count(VRLTEST_OP_OS_LIB_MAP), maps);
}

// Without the OpenCL library the export is not looked up at all (a lookup in
// the null handle would search every library of the process), the debug line
// still says the functions could not be loaded, and the word is freed.
TEST(ClientApiNoOpenCL, AMissingLibraryIsNotSearchedAndLeavesNothingAllocated) {
    ASSERT_EQ(setenv("ORVANE_ROOT", EGLAPI_NOOPENCL_ROOT, 1), 0);
    g_alogDebugMask = EGLI_DEBUG_ARGS;
    EGLGlobalState *state = egliInitState();
    ASSERT_NE(state, nullptr);
    vrltest_log_clear();
    int64_t heap = vrltest_os_heap_live();
    eglFetchClientAPIFunctions(state, EGLI_CLIENT_API_CL);
    EXPECT_EQ(egltest::eglLogCount(1, "egliLoadLibrary", "OpenCL lib failed to load"), 1u) << egltest::logDump();
    EXPECT_EQ(egltest::eglLogCount(5, "eglFetchClientAPIFunctions", "Could not load OpenCL functions."), 1u);
    EXPECT_EQ(egltest::eglLogCount(5, "eglFetchClientAPIFunctions", "Loaded OpenCL functions."), 0u);
    EXPECT_EQ(state->cl_library, nullptr);
    EXPECT_EQ(state->cl_table, nullptr);
    EXPECT_EQ(egliGetOCLSyncExport(state), nullptr);
    EXPECT_EQ(vrltest_os_heap_live(), heap);
    // The loader's last failure is still the mapping's, not a lookup's.
    std::string error = os_lib_error() ? os_lib_error() : "";
    EXPECT_NE(error.find("libOpenCL.so"), std::string::npos) << error;
    EXPECT_EQ(error.find(CLSTANDIN_SYNC_EXPORT_NAME), std::string::npos) << error;
    g_alogDebugMask = 0;
}

TEST(ClientApiOpenCLLookup, ANullLibraryIsNeverSearched) {
    void *word = reinterpret_cast<void *>(1);
    ASSERT_EQ(os_lib_map("/vendor/lib/nothing-here.so"), nullptr);
    std::string before = os_lib_error();
    EXPECT_EQ(egliLoadOCLFunctions(nullptr, &word), 0);
    EXPECT_EQ(word, nullptr);
    EXPECT_EQ(before, os_lib_error()) << "no lookup was made";
}

TEST_F(ClientApiTest, AnOpenCLLibraryWithoutTheExportLeavesTheWordMissing) {
    // The ES 1.x library is mapped, but it has no OpenCL export.
    void *library = os_lib_map("/vendor/lib/egl/libGLESv1_CM_orvane.so");
    ASSERT_NE(library, nullptr);
    void *word = reinterpret_cast<void *>(1);
    EXPECT_EQ(egliLoadOCLFunctions(library, &word), 0);
    EXPECT_EQ(word, nullptr);
}

// ---- the callbacks and the current context ------------------------------------------------

TEST(ClientApiCallbacks, TheTLSKeyCallbackAndTheFreeBufferClaim) {
    EXPECT_EQ(eglGetOGLtls(), -1) << "no global state yet";
    EGLGlobalState *state = egliInitState();
    ASSERT_NE(state, nullptr);
    ASSERT_NE(state->ogl_tls_key, -1);
    EXPECT_EQ(eglGetOGLtls(), state->ogl_tls_key);
    EXPECT_NE(eglGetOGLtls(), state->ovg_tls_key);
    EXPECT_EQ(state->callbacks.eglGetOGLtls, &eglGetOGLtls);
    EXPECT_EQ(state->callbacks.egliClaimFreeBuffer, &egliClaimFreeBuffer);
    int64_t heap = vrltest_os_heap_live();
    vrltest_log_clear();
    state->callbacks.egliClaimFreeBuffer();
    EXPECT_EQ(vrltest_os_heap_live(), heap);
    EXPECT_EQ(vrltest_log_count(), 0u);
}

// The GL library asks for the key through the block EGL handed it: a GL
// context made current on the GL side is then found in EGL's key.
TEST_F(ClientApiTest, TheGLLibraryKeepsItsCurrentContextInEGLsKey) {
    auto context = create(2);
    ASSERT_NE(context, nullptr);
    OGLClientAPIFunctions *table = g_state.es2_table;
    table->oglSetContext(context->gl_context);
    EXPECT_EQ(os_tls_read(eglGetOGLtls()), context->gl_context);
    table->oglSetContext(nullptr);
    destroy(std::move(context));
}

TEST_F(ClientApiTest, AttachKeepsOneClientAPIContextAndTheVersion) {
    TestContext context;
    int gl = 0, vg = 0;
    eglAttachClientApiContext(&context.record, &gl, EGL_OPENGL_ES_API, 2);
    EXPECT_EQ(egliGetContextGLContext(&context.record), &gl);
    EXPECT_EQ(egliGetContextVGContext(&context.record), nullptr);
    EXPECT_EQ(egliGetContextClientVersion(&context.record), 2);
    eglAttachClientApiContext(&context.record, &vg, EGL_OPENVG_API, 1);
    EXPECT_EQ(egliGetContextGLContext(&context.record), nullptr) << "both fields are cleared first";
    EXPECT_EQ(egliGetContextVGContext(&context.record), &vg);
    EXPECT_EQ(egliGetContextClientVersion(&context.record), 1);
    eglAttachClientApiContext(&context.record, &gl, EGL_OPENGL_API, 3);
    EXPECT_EQ(egliGetContextGLContext(&context.record), nullptr);
    EXPECT_EQ(egliGetContextVGContext(&context.record), nullptr);
    EXPECT_EQ(egliGetContextClientVersion(&context.record), 3);
}

TEST_F(ClientApiTest, TheCurrentClientAPIContextNeedsItsClientAPIContext) {
    EGLThreadState *thread = eglGetCurrentThreadState();
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(eglGetCurrentClientApiContext(EGL_OPENGL_ES_API), nullptr);
    TestContext context;
    thread->current_context = &context.record;
    EXPECT_EQ(eglGetCurrentClientApiContext(EGL_OPENGL_ES_API), nullptr) << "no GL context yet";
    int gl = 0;
    eglAttachClientApiContext(&context.record, &gl, EGL_OPENGL_ES_API, 2);
    EXPECT_EQ(eglGetCurrentClientApiContext(EGL_OPENGL_ES_API), &context.record);
    EXPECT_EQ(eglGetCurrentClientApiContext(EGL_OPENVG_API), nullptr);
    EXPECT_EQ(eglGetCurrentClientApiContext(EGL_OPENGL_API), nullptr);
    thread->current_context = nullptr;
    EXPECT_EQ(eglIsVGImageInUse(reinterpret_cast<EGLClientBuffer>(&gl)), 0);
}

// ---- flush and finish through the table -------------------------------------------------

int g_flushes;
void *g_flushed;
int g_finishes;
void recordFlush(void *gl_context) {
    ++g_flushes;
    g_flushed = gl_context;
}
void recordFinish(void) { ++g_finishes; }

TEST_F(ClientApiTest, FlushAndFinishReachTheCurrentContextOnlyForItsDrawSurface) {
    // A table whose two slots record their calls, in place of the ES 2 one.
    static OGLClientAPIFunctions recording = {};
    recording.oglFlush = recordFlush;
    recording.oglFinish = recordFinish;
    g_state.es2_table = &recording;

    EGLThreadState *thread = eglGetCurrentThreadState();
    ASSERT_NE(thread, nullptr);
    int draw = 0, other = 0, gl = 0;
    auto *draw_surface = reinterpret_cast<EGLSurfaceRecord *>(&draw);
    auto *other_surface = reinterpret_cast<EGLSurfaceRecord *>(&other);
    TestContext context;
    eglAttachClientApiContext(&context.record, &gl, EGL_OPENGL_ES_API, 2);
    thread->draw_surface = draw_surface;

    struct Case {
        EGLSurfaceRecord *surface;
        bool current;
        int calls;
    };
    const Case cases[] = {
        {draw_surface, true, 1}, {other_surface, true, 0}, {draw_surface, false, 0}, {nullptr, true, 0}};
    for (const Case &c : cases) {
        g_flushes = g_finishes = 0;
        g_flushed = nullptr;
        thread->current_context = c.current ? &context.record : nullptr;
        EXPECT_EQ(eglFlushClientApi(c.surface, thread, state_), 1);
        EXPECT_EQ(eglFinishClientApi(c.surface, thread, state_), 1);
        EXPECT_EQ(g_flushes, c.calls);
        EXPECT_EQ(g_finishes, c.calls);
        EXPECT_EQ(g_flushed, c.calls ? &gl : nullptr);
    }
    thread->current_context = nullptr;
    thread->draw_surface = nullptr;
    g_state.es2_table = nullptr;
}

// ---- lifetime -------------------------------------------------------------------------------

// A teardown forgets the tables without freeing them: a thread still inside
// a GL call may be reading one. The next start-up fetches a new table.
TEST_F(ClientApiTest, TeardownForgetsTablesWithoutFreeingThem) {
    destroy(create(2));
    OGLClientAPIFunctions *kept = g_state.es2_table;
    ASSERT_NE(kept, nullptr);
    OGLClientFn_oglCreateContext *create_slot = kept->oglCreateContext;
    int64_t heap = vrltest_os_heap_live();

    eglDeInitState(state_, 0, 0);
    EXPECT_EQ(g_state.es2_table, nullptr);
    EXPECT_EQ(vrltest_os_heap_live(), heap) << "the table is not freed";
    EXPECT_EQ(kept->oglCreateContext, create_slot) << "and still readable";

    ASSERT_EQ(egliInitState(), &g_state);
    vrltest_log_clear();
    auto context = create(2);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(eglLines(5, "eglFetchClientAPIFunctions", "loading ogl functions"), 1u);
    EXPECT_NE(g_state.es2_table, nullptr);
    destroy(std::move(context));
}

// A failed eglInitialize neither frees nor forgets the tables: contexts of
// other displays go on using them.
TEST_F(ClientApiTest, AFailedInitialiseKeepsTheTables) {
    eglInitClientAPIs(state_);
    OGLClientAPIFunctions *kept[] = {g_state.es1_table, g_state.es2_table, g_state.es3_table};
    for (OGLClientAPIFunctions *table : kept)
        ASSERT_NE(table, nullptr);
    EGLDisplay dpy = koeglDrvAPI_eglGetDisplay(EGL_DEFAULT_DISPLAY);
    ASSERT_NE(dpy, EGL_NO_DISPLAY);
    vrltest_fail_always(VRLTEST_OP_OS_LIB_MAP, 1); // the sub-driver cannot be mapped
    EXPECT_EQ(koeglDrvAPI_eglInitialize(dpy, nullptr, nullptr), EGL_FALSE);
    vrltest_fail_always(VRLTEST_OP_OS_LIB_MAP, 0);
    EXPECT_EQ(g_state.es1_table, kept[0]);
    EXPECT_EQ(g_state.es2_table, kept[1]);
    EXPECT_EQ(g_state.es3_table, kept[2]);
    auto context = create(2);
    EXPECT_NE(context, nullptr);
    EXPECT_EQ(eglLines(5, "eglFetchClientAPIFunctions", "loading ogl functions"), 3u) << "nothing fetched again";
    destroy(std::move(context));
}

} // namespace
} // namespace eglapitest
