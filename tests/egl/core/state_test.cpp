// The global state: its two-stage start-up with every failure, the panel
// flags, the chip table and the teardown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "egl_common.h"
#include "egl_test_log.h"
#include "fault_sweep.h"
#include "platform/panel_settings.h"
#include "platform/vrl_test.h"

namespace {

// Drives the process-wide EGL state g_state through its whole life and checks what is left after
// each stage. egliGetState makes the five locks, egliInitState adds the TLS keys, the library and
// the devices, and egliFreeState, eglDeInitState or egliCheckTeardown take them away again. The
// vrltest hooks make chosen platform calls fail and count calls, open devices and live heap
// blocks, so a test sees leaks and repeated work as well as return values. g_state and g_thread
// are shared globals, and the exact counts assume that a test starts with both untouched.
uint64_t calls(vrltest_op op) { return vrltest_call_count(op); }

// ---- stage 1 -------------------------------------------------------------------------

TEST(StateStart, FirstCallIsGetErrorCreatesTheLocksOnly) {
    // Asking for the state does not create it: the pointer stays null here, and it is the
    // eglGetError call on the next line that makes the locks.
    EXPECT_EQ(eglGetStateIfInitialized(), nullptr);
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EXPECT_EQ(eglGetStateIfInitialized(), &g_state);
    EXPECT_EQ(calls(VRLTEST_OP_OS_MUTEX_CREATE), 5u);
    EXPECT_NE(g_state.thread_list_lock.load(), nullptr);
    EXPECT_NE(g_state.display_list_lock.load(), nullptr);
    EXPECT_NE(g_state.image_list_lock.load(), nullptr);
    EXPECT_NE(g_state.sync_list_lock.load(), nullptr);
    EXPECT_NE(g_state.blob_lock.load(), nullptr);
    // No thread record, no start-up.
    EXPECT_EQ(egliCountThreadRecords(&g_state), 0);
    // Serial 0 means that no thread has claimed the static record g_thread, so eglGetError ran
    // without binding the caller to it.
    EXPECT_EQ(g_thread.thread_id.serial, 0u);
    EXPECT_EQ(g_state.initialised.load(), 0);
    EXPECT_EQ(g_state.panel_settings, nullptr);
    EXPECT_EQ(calls(VRLTEST_OP_LIBRARY_OPEN), 0u);
    EXPECT_EQ(calls(VRLTEST_OP_DEVICE_OPEN_1), 0u);
    EXPECT_EQ(calls(VRLTEST_OP_OS_TLS_ALLOC), 0u);
}

// The ten failure points of stage 1, in order: for each lock the record,
// then its mutex.
const char *const kLockFailures[] = {
    "Failed to allocate memory for thread list lock mutex",  "Failed to init thread list lock mutex",
    "Failed to allocate memory for display list lock mutex", "Failed to init display list lock mutex",
    "Failed to allocate memory for image list lock mutex",   "Failed to init image list lock mutex",
    "Failed to allocate memory for sync list lock mutex",    "Failed to init sync list lock mutex",
    "Failed to allocate memory for blob lock mutex",         "Failed to init blob lock mutex",
};

TEST(StateStart, EveryLockCreationFailureIsReportedAndRetriedOnce) {
    egltest::SweepResult sweep = egltest::sweepFaults(
        VRLTEST_OP_BIT(VRLTEST_OP_OS_CALLOC) | VRLTEST_OP_BIT(VRLTEST_OP_OS_MUTEX_CREATE), [](uint32_t n) {
            EGLGlobalState *state = egliGetState();
            // Once n passes the last failure point no fault fires, and that run must simply
            // succeed.
            if (!vrltest_fault_fired()) {
                EXPECT_NE(state, nullptr);
                return;
            }
            ASSERT_LE(n, 10u);
            EXPECT_EQ(state, nullptr);
            EXPECT_EQ(eglGetStateIfInitialized(), nullptr);
            // n counts failure points from 1, hence the n - 1 into the message table. The message
            // must appear exactly once, at level 1.
            EXPECT_EQ(egltest::eglLogCount(1, "egliGetState", kLockFailures[n - 1]), 1u) << egltest::logDump();
            // Record and mutex alternate, so an odd n fails an allocation and an even n a mutex
            // creation.
            bool mutex_failed = (n % 2) == 0;
            // The next call makes only what is missing, and the failure is
            // this thread's pending EGL_BAD_ALLOC.
            EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
            EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC) << "nothing resets it while there is no record";
            EXPECT_EQ(eglGetStateIfInitialized(), &g_state);
            // With n = 4 the first attempt tries two mutexes, the second of which fails, and the
            // retry makes the remaining four: 6 in all. With n = 3 the second record's allocation
            // fails, so only one mutex was tried before the retry's four: 5.
            EXPECT_EQ(calls(VRLTEST_OP_OS_MUTEX_CREATE), 5u + (mutex_failed ? 1u : 0u));
            // The failed call counts; a record whose mutex failed is made again.
            EXPECT_EQ(calls(VRLTEST_OP_OS_CALLOC), 6u);
            // The record of a failed mutex was freed: five lock records live.
            EXPECT_EQ(vrltest_os_heap_live(), 5);
        });
    EXPECT_FALSE(sweep.child_failed);
    EXPECT_FALSE(sweep.incomplete);
    // Five locks with two failure points each. A new lock, or another allocation in stage 1,
    // changes this number and the message table together.
    EXPECT_EQ(sweep.failure_points, 10u);
}

// ---- stage 2 -------------------------------------------------------------------------

void expectStartUpUndone() {
    // An undone start-up has both keys back at -1 and all device pointers null. Opens are checked
    // twice, in g_state's own counter and in the platform's, so neither a leaked open nor a stale
    // counter can pass.
    EXPECT_EQ(g_state.initialised.load(), 0);
    EXPECT_EQ(g_state.ogl_tls_key, -1);
    EXPECT_EQ(g_state.ovg_tls_key, -1);
    EXPECT_EQ(g_state.library_opens, 0u);
    EXPECT_EQ(vrltest_library_opens(), 0u);
    EXPECT_EQ(vrltest_devices_open(), 0u);
    EXPECT_EQ(g_state.device1, nullptr);
    EXPECT_EQ(g_state.device2, nullptr);
    EXPECT_EQ(g_state.device3, nullptr);
}

TEST(StateStart, SucceedsOnceAndOpensTheLibraryOnce) {
    ASSERT_EQ(egliInitState(), &g_state);
    // The second call must return the same state without repeating any work; the call counts below
    // cover both calls together.
    EXPECT_EQ(egliInitState(), &g_state);
    EXPECT_EQ(g_state.initialised.load(), 1);
    EXPECT_EQ(g_state.library_opens, 1u);
    EXPECT_EQ(vrltest_library_opens(), 1u);
    EXPECT_EQ(calls(VRLTEST_OP_LIBRARY_OPEN), 1u);
    EXPECT_EQ(calls(VRLTEST_OP_OS_TLS_ALLOC), 2u);
    EXPECT_EQ(vrltest_devices_open(), 3u);
    EXPECT_NE(g_state.ogl_tls_key, -1);
    // The two keys must differ, or the values stored under one would overwrite those under the
    // other.
    EXPECT_NE(g_state.ovg_tls_key, g_state.ogl_tls_key);
    EXPECT_EQ(g_state.gpu_model.load(), 320u);
    EXPECT_EQ(vrltest_hw_panel_chip(), convert_chipID_to_panel_chipID(0x03020000));
    EXPECT_EQ(g_state.panel_settings, get_panel_settings());
    // The eight callbacks, in their order.
    const EGLClientCallbacks &cb = g_state.callbacks;
    EXPECT_TRUE(cb.eglImageAcquire && cb.eglImageRelease && cb.eglImageLock && cb.eglImageUnlock &&
                cb.eglImageUnlockOnTimestamp && cb.eglCheckWinResize && cb.eglGetOGLtls && cb.egliClaimFreeBuffer);
}

// One row of the device table: which of the three opens fail, whether start-up still succeeds, and
// the model it then reports. The name has one letter per device in order, A for one that opens and
// N for one that fails.
struct DeviceCase {
    const char *name;
    bool fail1, fail2, fail3;
    bool succeeds;
    uint32_t gpu_model;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const DeviceCase &c, std::ostream *os) { *os << c.name; }

class DeviceOpenTest : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceOpenTest, StartUpNeedsOneDevice) {
    const DeviceCase &c = GetParam();
    // The flag goes straight in as the on/off argument, so false leaves that device working.
    vrltest_fail_always(VRLTEST_OP_DEVICE_OPEN_1, c.fail1);
    vrltest_fail_always(VRLTEST_OP_DEVICE_OPEN_2, c.fail2);
    vrltest_fail_always(VRLTEST_OP_DEVICE_OPEN_3, c.fail3);
    EGLGlobalState *state = egliInitState();
    if (!c.succeeds) {
        EXPECT_EQ(state, nullptr);
        EXPECT_EQ(egltest::eglLogCount(1, "egliInitState", "vrl device open failure"), 1u);
        expectStartUpUndone();
        // What eglInitialize records then.
        EXPECT_EQ(eglInitialize(reinterpret_cast<EGLDisplay>(uintptr_t{1}), nullptr, nullptr), EGL_FALSE);
        EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
        return;
    }
    ASSERT_EQ(state, &g_state);
    EXPECT_EQ(g_state.device1 != nullptr, !c.fail1);
    EXPECT_EQ(g_state.device2 != nullptr, !c.fail2);
    EXPECT_EQ(g_state.device3 != nullptr, !c.fail3);
    // Without device 1 its information cannot be read: model and chip are 0.
    EXPECT_EQ(g_state.gpu_model.load(), c.gpu_model);
    // 33 is the table's value for chip id 0x03020000, which start-up can only learn through device
    // 1.
    EXPECT_EQ(vrltest_hw_panel_chip(), c.fail1 ? 0u : 33u);
}

// The lambda turns the case name into the test's suffix, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, DeviceOpenTest,
                         ::testing::Values(DeviceCase{"AAA", false, false, false, true, 320},
                                           DeviceCase{"ANN", false, true, true, true, 320},
                                           DeviceCase{"NAN", true, false, true, true, 0},
                                           DeviceCase{"NNA", true, true, false, true, 0},
                                           DeviceCase{"NNN", true, true, true, false, 0}),
                         [](const ::testing::TestParamInfo<DeviceCase> &info) { return std::string(info.param.name); });

TEST(StateStart, LibraryOpenFailureFreesTheKeysAndIsRetried) {
    vrltest_fail_nth(VRLTEST_OP_LIBRARY_OPEN, 1);
    EXPECT_EQ(egliInitState(), nullptr);
    EXPECT_EQ(egltest::eglLogCount(1, "egliInitState", "vrl library open failure"), 1u);
    expectStartUpUndone();
    // The whole sequence runs again.
    ASSERT_EQ(egliInitState(), &g_state);
    // Two keys from the failed attempt and two from the retry. The platform's count of opens below
    // is still 1, because the failed open does not count as one.
    EXPECT_EQ(calls(VRLTEST_OP_OS_TLS_ALLOC), 4u);
    EXPECT_EQ(vrltest_library_opens(), 1u);
}

TEST(StateStart, TlsKeyFailures) {
    struct Case {
        // Which TLS allocation fails. With 2 the first key already exists, so the undo has to give
        // it back before ogl_tls_key reads -1 again.
        uint32_t nth;
        const char *message;
    };
    for (const Case &c : {Case{1, "ogltls failure"}, Case{2, "ovgtls failure"}}) {
        SCOPED_TRACE(c.message);
        vrltest_reset();
        vrltest_fail_nth(VRLTEST_OP_OS_TLS_ALLOC, c.nth);
        EXPECT_EQ(egliInitState(), nullptr);
        EXPECT_EQ(egltest::eglLogCount(1, "egliInitState", c.message), 1u);
        EXPECT_EQ(calls(VRLTEST_OP_LIBRARY_OPEN), 0u);
        expectStartUpUndone();
    }
}

// Every platform call of the start-up, failed in turn.
TEST(StateStart, FaultSweepOfTheWholeStartUp) {
    const uint64_t ops = VRLTEST_OP_BIT(VRLTEST_OP_OS_CALLOC) | VRLTEST_OP_BIT(VRLTEST_OP_OS_MUTEX_CREATE) |
                         VRLTEST_OP_BIT(VRLTEST_OP_OS_TLS_ALLOC) | VRLTEST_OP_BIT(VRLTEST_OP_LIBRARY_OPEN) |
                         VRLTEST_OP_BIT(VRLTEST_OP_DEVICE_OPEN_1) | VRLTEST_OP_BIT(VRLTEST_OP_DEVICE_OPEN_2) |
                         VRLTEST_OP_BIT(VRLTEST_OP_DEVICE_OPEN_3) | VRLTEST_OP_BIT(VRLTEST_OP_DEVICE_GETINFO);
    // What failing call n does: the message (null: start-up succeeds).
    // clang-format off
    static const char *const kOutcome[] = {
        kLockFailures[0], kLockFailures[1], kLockFailures[2], kLockFailures[3], kLockFailures[4],
        kLockFailures[5], kLockFailures[6], kLockFailures[7], kLockFailures[8], kLockFailures[9],
        "ogltls failure", "ovgtls failure", "vrl library open failure",
        nullptr, nullptr, nullptr, // one device missing
        nullptr,                   // no device information
    };
    // clang-format on
    egltest::SweepResult sweep = egltest::sweepFaults(ops, [](uint32_t n) {
        // The return value is the same whether or not start-up worked, so the outcome is read from
        // g_state.initialised instead.
        EGLBoolean result = eglInitialize(reinterpret_cast<EGLDisplay>(uintptr_t{1}), nullptr, nullptr);
        EXPECT_EQ(result, EGL_FALSE); // the display part is not built yet
        if (!vrltest_fault_fired()) {
            EXPECT_EQ(g_state.initialised.load(), 1);
            return;
        }
        // Stops this run before the table is read past its end, should start-up gain a failure
        // point that has no row.
        ASSERT_LE(n, sizeof kOutcome / sizeof kOutcome[0]);
        const char *message = kOutcome[n - 1];
        if (!message) {
            EXPECT_EQ(g_state.initialised.load(), 1);
            // For n = 14 to 16 one open fails and two devices remain. For n = 17 only the
            // information query fails, so all three stay open: 2 + 1.
            EXPECT_EQ(vrltest_devices_open(), 2u + (n == 17 ? 1u : 0u));
            return;
        }
        EXPECT_EQ(egltest::eglLogCount(1, nullptr, message), 1u) << egltest::logDump();
        expectStartUpUndone();
        // A failed lock leaves EGL_BAD_ALLOC pending when egliGetState is called directly; through
        // eglInitialize the caller reads EGL_NOT_INITIALIZED, whichever step failed.
        EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
        // The next attempt gets through.
        EXPECT_EQ(egliInitState(), &g_state);
        EXPECT_EQ(vrltest_library_opens(), 1u);
    });
    EXPECT_FALSE(sweep.child_failed);
    EXPECT_FALSE(sweep.incomplete);
    // 10 lock steps, 2 keys, 1 library open, 3 device opens and 1 information query make 17.
    EXPECT_EQ(sweep.failure_points, sizeof kOutcome / sizeof kOutcome[0]);
}

// ---- panel settings -----------------------------------------------------------------

struct FlagCase {
    // Inputs for panel words 1 to 3; word 0 is 0 in every row.
    uint32_t w1, w2, w3;
    uint32_t library, device1;
};

TEST(PanelFlags, EachBitAndItsFlag) {
    // Bit 0x10 of word 1 counts only together with 0x8: 0x18 gives 0x180, but 0x10 alone gives 0.
    // Word 3 passes through the mask 0x7E00000, so 0x100000 is dropped and 0xFFFFFFFF becomes
    // 0x7E00000. The last row combines bits from all three words to show that they do not disturb
    // each other.
    const FlagCase cases[] = {
        {0, 0, 0, 0, 0},
        {0x8, 0, 0, 0x80, 0},
        {0x18, 0, 0, 0x180, 0},
        {0x10, 0, 0, 0, 0},
        {0x1, 0, 0, 0x1000, 0},
        {0, 0x4, 0, 0x2000, 0},
        {0x20000, 0, 0, 0x4000, 0},
        {0, 0x800000, 0, 0x80000, 0},
        {0, 0x1000000, 0, 0x100000, 0},
        {0, 0, 0x7E00000, 0x7E00000, 0},
        {0, 0, 0x100000, 0, 0},
        {0, 0, 0xFFFFFFFF, 0x7E00000, 0},
        {0x80000000, 0, 0, 0, 0x1},
        {0, 0x40000, 0, 0, 0x100},
        {0x80000019, 0x01840004, 0x200000, 0x180 | 0x1000 | 0x2000 | 0x80000 | 0x100000 | 0x200000, 0x101},
    };
    for (const FlagCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.w1 << " " << c.w2 << " " << c.w3);
        uint32_t panel[4] = {0, c.w1, c.w2, c.w3};
        // Both outputs start at 1 to prove that they are overwritten and not merely OR-ed into: no
        // expected library value has bit 0 set, so a leftover 1 would fail.
        uint32_t library = 1, device1 = 1;
        egliBuildOpenFlags(panel, &library, &device1);
        EXPECT_EQ(library, c.library);
        EXPECT_EQ(device1, c.device1);
    }
    uint32_t library = 1, device1 = 1;
    // Without panel words both outputs must still be written, as 0.
    egliBuildOpenFlags(nullptr, &library, &device1);
    EXPECT_EQ(library | device1, 0u);
}

TEST(PanelFlags, StartUpOpensTheLibraryWithThem) {
    // The words have to be set before start-up, which passes the flags on when it opens the
    // library. 0x18 in word 1 becomes 0x180, and 0x400000 in word 3 lies inside the mask and
    // passes unchanged.
    vrltest_panel_set(1, 0x18);
    vrltest_panel_set(3, 0x400000);
    ASSERT_EQ(egliInitState(), &g_state);
    EXPECT_EQ(vrllib.open_flags, 0x180u | 0x400000u);
}

// ---- chip table and versions ---------------------------------------------------------------

TEST(ChipTable, KnownRevisionsAndUnknownIds) {
    EXPECT_EQ(convert_chipID_to_panel_chipID(0x01000000), 3u);
    EXPECT_EQ(convert_chipID_to_panel_chipID(0x05020100), 65u);
    EXPECT_EQ(convert_chipID_to_panel_chipID(0x03020000), 33u);
    EXPECT_EQ(convert_chipID_to_panel_chipID(0x03020001), 33u);
    EXPECT_EQ(convert_chipID_to_panel_chipID(0), 0u);
    EXPECT_EQ(convert_chipID_to_panel_chipID(0xDEAD0000), 0u);
    EXPECT_EQ(convert_chipID_to_panel_chipID(0x03020002), 0u) << "exact match only";

    // An unknown chip does not stop start-up; the panel is just given chip 0.
    vrltest_set_chip_id(0xDEAD0000);
    ASSERT_EQ(egliInitState(), &g_state);
    EXPECT_EQ(vrltest_hw_panel_chip(), 0u);
}

TEST(Versions, Strings) {
    // The three-part string comes from egliGetVersion and the two-part one from
    // egliGetFullVersion, so pick the function by these values and not by its name.
    EXPECT_STREQ(egliGetVersion(), "1.4.1");
    EXPECT_STREQ(egliGetFullVersion(), "1.4");
}

// ---- teardown ---------------------------------------------------------------------------

TEST(StateTeardown, KeepDevicesLeavesDevicesAndLibraryOpen) {
    ASSERT_EQ(egliInitState(), &g_state);
    // With 1 the state counts as gone and its keys are freed, yet the devices and the library stay
    // open and library_opens keeps its 1.
    EXPECT_TRUE(egliFreeState(1));
    EXPECT_EQ(g_state.initialised.load(), 0);
    EXPECT_EQ(eglGetStateIfInitialized(), nullptr);
    EXPECT_EQ(vrltest_devices_open(), 3u);
    EXPECT_EQ(vrltest_library_opens(), 1u);
    EXPECT_EQ(g_state.library_opens, 1u);
    EXPECT_EQ(g_state.ogl_tls_key, -1);
    EXPECT_EQ(g_state.gpu_model.load(), 320u) << "the model survives";
}

TEST(StateTeardown, WithoutKeepEverythingIsClosed) {
    ASSERT_EQ(egliInitState(), &g_state);
    // Set to something other than the default, so that the reset to OpenGL ES below is visible.
    g_thread.state.bound_api = EGL_OPENVG_API;
    EXPECT_TRUE(egliFreeState(0));
    expectStartUpUndone();
    EXPECT_EQ(g_thread.state.bound_api, static_cast<EGLenum>(EGL_OPENGL_ES_API));
    EXPECT_EQ(g_state.locks_created.load(), 0);
    EXPECT_EQ(g_state.thread_list_lock.load(), nullptr);
    // The next start-up runs in full again, on the lock records kept.
    uint64_t mutexes = calls(VRLTEST_OP_OS_MUTEX_CREATE);
    ASSERT_EQ(egliInitState(), &g_state);
    // The lock pointers were null after the teardown, yet no mutex is created here: the kept
    // records are put back.
    EXPECT_EQ(calls(VRLTEST_OP_OS_MUTEX_CREATE), mutexes);
    EXPECT_EQ(vrltest_library_opens(), 1u);
    // Two open calls over both lives, but only one open at a time.
    EXPECT_EQ(calls(VRLTEST_OP_LIBRARY_OPEN), 2u);
}

TEST(StateTeardown, DeInitForgetsTheTablesAndUnmapsOnlyWhenAsked) {
    int library_a = 0, library_b = 0;
    for (int unmap = 0; unmap <= 1; ++unmap) {
        SCOPED_TRACE(unmap);
        ASSERT_EQ(egliInitState(), &g_state);
        g_state.es2_table = static_cast<OGLClientAPIFunctions *>(os_calloc(1, 40 * sizeof(void *)));
        g_state.cl_table = static_cast<void **>(os_calloc(1, sizeof(void *)));
        // Addresses of locals serve as library handles, since only their identity is compared.
        g_state.es2_library = &library_a;
        g_state.cl_library = &library_b;
        // The last argument, 0, closes devices and library in both rounds; unmap decides only
        // whether the two library handles are cleared.
        eglDeInitState(&g_state, unmap, 0);
        EXPECT_EQ(g_state.es2_table, nullptr);
        EXPECT_EQ(g_state.cl_table, nullptr);
        EXPECT_EQ(g_state.es2_library, unmap ? nullptr : &library_a);
        EXPECT_EQ(g_state.cl_library, unmap ? nullptr : &library_b);
        expectStartUpUndone();
    }
}

TEST(StateTeardown, TheCheckWaitsForTheLastRecordAndKeepsTheLockRecords) {
    ASSERT_EQ(egliInitState(), &g_state);
    EGLThreadRecord *record = eglGetCurrentThread();
    ASSERT_EQ(record, &g_thread);
    // Saved now, because teardown clears the pointer in g_state and the address is needed
    // afterwards.
    EGLMutexRef *thread_lock = g_state.thread_list_lock.load();
    EXPECT_FALSE(egliCheckTeardown(&g_state)) << "a record is left";
    EXPECT_EQ(g_state.initialised.load(), 1);

    eglFreeThread(&g_state, record);
    EXPECT_EQ(egliCountThreadRecords(&g_state), 0);
    EXPECT_TRUE(egliCheckTeardown(&g_state));
    EXPECT_EQ(eglGetStateIfInitialized(), nullptr);
    expectStartUpUndone();
    EXPECT_FALSE(egliCheckTeardown(&g_state)) << "nothing left to tear down";

    // A thread that still had the lock's address may use it: its memory is
    // kept, and the next start-up puts the same record back.
    egliGetMutex(thread_lock);
    egliReleaseMutex(thread_lock);
    EXPECT_EQ(egliGetState(), &g_state);
    EXPECT_EQ(g_state.thread_list_lock.load(), thread_lock);
    // g_thread is re-armed: the next first call claims it again.
    EXPECT_EQ(eglGetCurrentThread(), &g_thread);
    EXPECT_EQ(egliCountThreadRecords(&g_state), 1);
    // Still the five from the first start-up, although the locks have been through a teardown
    // since.
    EXPECT_EQ(calls(VRLTEST_OP_OS_MUTEX_CREATE), 5u);
}

// Records of threads that exited stay counted for good, so the count can
// pass any 16-bit limit: it must still match the records, and the state goes
// only with the last of them. The records here belong to made-up threads
// (serials no real thread of the process gets).
TEST(StateTeardown, ACountPastSixteenBitsKeepsTheStateUntilTheLastRecordGoes) {
    ASSERT_EQ(egliInitState(), &g_state);
    ASSERT_EQ(eglGetCurrentThread(), &g_thread);
    // Taken after g_thread is claimed, so returning to this value means that every record made
    // below was freed.
    const int64_t heap = vrltest_os_heap_live();
    // More than 65536, so a 16-bit count would wrap round completely and go on counting.
    constexpr int kRecords = 70000;
    constexpr uint64_t kFirstSerial = uint64_t{1} << 40;
    std::vector<EGLThreadRecord *> records;
    records.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        // All these records share the caller's pthread_t; only the serial tells them apart.
        EGLThreadRecord *record = eglNewThread(&g_state, EGLThreadID{pthread_self(), kFirstSerial + i});
        ASSERT_NE(record, nullptr);
        records.push_back(record);
        // With g_thread: where a 16-bit count turns negative, and where it
        // reads 0 again.
        if (i + 2 == 32768 || i + 2 == 65536) {
            // After round i there are i + 1 made-up records plus g_thread: i = 32766 gives 32768
            // and i = 65534 gives 65536.
            SCOPED_TRACE(i + 2);
            EXPECT_EQ(egliCountThreadRecords(&g_state), i + 2);
            EXPECT_FALSE(egliCheckTeardown(&g_state));
        }
    }
    EXPECT_EQ(egliCountThreadRecords(&g_state), kRecords + 1);
    EXPECT_FALSE(egliCheckTeardown(&g_state));
    EXPECT_EQ(g_state.initialised.load(), 1);

    for (EGLThreadRecord *record : records)
        eglFreeThread(&g_state, record);
    EXPECT_EQ(vrltest_os_heap_live(), heap);
    EXPECT_EQ(egliCountThreadRecords(&g_state), 1);
    EXPECT_FALSE(egliCheckTeardown(&g_state)) << "the calling thread's record is left";
    // Freeing the made-up records, which carry the same pthread_t, must not take away the caller's
    // own.
    EXPECT_EQ(eglSeekCurrentThread(), &g_thread);

    eglFreeThread(&g_state, &g_thread);
    EXPECT_EQ(egliCountThreadRecords(&g_state), 0);
    EXPECT_TRUE(egliCheckTeardown(&g_state));
    expectStartUpUndone();
    EXPECT_FALSE(egliCheckTeardown(&g_state)) << "torn down once";
}

} // namespace
