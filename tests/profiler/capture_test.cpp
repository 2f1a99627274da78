// The profiler's EGL capture as a host sees it: the tables a joining and a
// leaving host switch, which entry points have shims, the messages and text
// lines of each kind of shim, and the trace layer beside the shims.
#include "profiler_fixture.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "egl_dispatch_slots.h"
#include "egl_test_log.h"
#include "platform/android/properties.h"
#include "platform/vrl_test.h"

namespace proftest {
namespace {

// Starts each test with display 0 initialised and the profiler mapped but no host joined. The
// assertion in SetUp is fatal, so a test body does not run without the profiler.
class Capture : public ProfilerTest {
protected:
    void SetUp() override {
        ProfilerTest::SetUp();
        dpy_ = display(0);
        initialise(dpy_);
        ASSERT_TRUE(profilerMapped());
    }
    EGLDisplay dpy_ = EGL_NO_DISPLAY;
};

// Looks a shim up by its exported symbol, so "eglInitialize" is sought as
// "koeglShimAPI_eglInitialize". This tells whether a shim exists, not whether the active table
// uses it.
bool shimExported(const char *name) { return profilerSymbol((std::string("koeglShimAPI_") + name).c_str()); }

TEST_F(Capture, HostJoiningAndLeavingSwitchesTablesAndPowerControl) {
    // Power control is compared with this starting count, because setting up the display may
    // already have called it. Joining adds one call with value 0 and leaving adds one with value
    // 1.
    const uint32_t calls = vrltest_pwrctrl_calls();
    host(true);
    EXPECT_EQ(vrltest_pwrctrl_calls(), calls + 1);
    EXPECT_EQ(vrltest_pwrctrl_last(), 0);
    // Every entry point that goes through the table reaches its shim, but
    // the three the profiler lacks, which reach their driver functions.
    std::set<unsigned> expected = tableSlots();
    for (unsigned missing : {39u, 43u, 56u})
        expected.erase(missing);
    // Guards the expectation itself: a change in the set of table slots shows up here and not just
    // as a mismatch between two sets.
    EXPECT_EQ(expected.size(), 61u);
    EXPECT_EQ(callEveryTableEntryPoint(), expected);
    EXPECT_EQ(eglSetSwapRectangleANDROID(dpy_, EGL_NO_SURFACE, 0, 0, 1, 1), EGL_FALSE);
    // eglInitialize and eglTerminate have shims too, for callers of a table.
    EXPECT_TRUE(shimExported("eglInitialize"));
    EXPECT_TRUE(shimExported("eglTerminate"));
    for (const char *missing : {"eglGetColorBufferHALVORN", "eglSetSwapRectangleANDROID", "eglDrawCLSurface"})
        EXPECT_FALSE(shimExported(missing)) << missing;

    host(false);
    EXPECT_EQ(vrltest_pwrctrl_calls(), calls + 2);
    EXPECT_EQ(vrltest_pwrctrl_last(), 1);
    // The same calls now reach no shim, which shows that the driver table is back.
    EXPECT_TRUE(callEveryTableEntryPoint().empty());
}

// Separates the table from the capture: selecting the shim table by hand makes all 61 shims run,
// yet without a host they write no messages. The driver table is put back by hand too, as no host
// leaves to do it.
TEST_F(Capture, ShimsWithoutAHostRecordNothing) {
    koeglToolsJumpTableSelectTarget(EGL_JT_TARGET_SHIM);
    EXPECT_EQ(callEveryTableEntryPoint().size(), 61u);
    EXPECT_TRUE(takeMessages().empty());
    koeglToolsJumpTableSelectTarget(EGL_JT_TARGET_DRIVER);
}

// ---- messages of each kind ---------------------------------------------------------

using Pairs = std::vector<std::pair<int64_t, int64_t>>;

// One call and what its shim must leave in the stream. When message is false, the fields after it
// are not checked.
struct KindStep {
    const char *name;
    unsigned slot;
    // Makes the call; returns what its message's result word must hold.
    std::function<uint64_t()> call;
    bool recorded_before_call; // else after it (or not at all)
    bool message;
    std::vector<uint64_t> args;
    bool has_result;
    // One entry for each attribute list the call takes. A call given a null list expects one empty
    // Pairs, while a call that has no list parameter expects no entry at all.
    std::vector<Pairs> lists;
    uint32_t flags_extra = 0;
};

// Starts at a value that is no slot, so the hook takes nothing until a step names its own slot.
unsigned g_hooked_slot = ~0u;
std::vector<uint8_t> g_at_call;

// Runs inside the shim, just before the driver function is called, and drains the stream at that
// moment. Whatever it finds was recorded before the call, and as it is taken out, it cannot turn
// up again in the messages read afterwards.
void takeAtCall(unsigned slot, int phase) {
    if (slot == g_hooked_slot && phase == KOEGL_TEST_BEFORE_CALL)
        g_at_call = takeMessages();
}

// Goes through uintptr_t so that a 32-bit pointer is widened with zeros and not with its top bit.
uint64_t word(const void *handle) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)); }

TEST_F(Capture, EachKindOfShimRecordsItsCallInItsOrder) {
    EGLConfig config = nullptr;
    EGLint found = 0;
    const EGLint pbuffer_configs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
    ASSERT_EQ(eglChooseConfig(dpy_, pbuffer_configs, &config, 1, &found), EGL_TRUE);
    ASSERT_EQ(found, 1);
    host(true);
    (void)takeMessages();
    setShimHook(takeAtCall);

    const EGLint size[] = {EGL_WIDTH, 4, EGL_HEIGHT, 2, EGL_NONE};
    std::vector<EGLint> long_list;
    // Six pairs more than a message can hold. The driver still gets the whole list, but the
    // message must carry KOSTREAM_MAX_LIST_PAIRS pairs and the flag that says the list was cut.
    for (unsigned i = 0; i < KOSTREAM_MAX_LIST_PAIRS + 6; ++i)
        long_list.insert(long_list.end(), {EGL_WIDTH, 8});
    long_list.push_back(EGL_NONE);
    EGLSurface surface = EGL_NO_SURFACE, wide = EGL_NO_SURFACE;
    EGLint value = 0;
    const uint64_t d = word(dpy_), c = word(config);

    // The steps run in this order and share state: the long-list step makes the surface that
    // eglDestroySurface later destroys. Pointer arguments are recorded as present (1) or null (0),
    // not as addresses, and the interval -3 is expected sign-extended to 64 bits. Calls recorded
    // beforehand carry no result, since none exists yet.
    std::vector<KindStep> steps = {
        {"eglQueryAPI", 14, [] { return uint64_t{eglQueryAPI()}; }, false, true, {}, true, {}},
        {"eglBindAPI", 13, [] { return uint64_t{eglBindAPI(EGL_OPENGL_ES_API)}; }, true, true, {EGL_OPENGL_ES_API}, false,
         {}},
        {"eglCreatePbufferSurface", 9,
         [&] {
             surface = eglCreatePbufferSurface(dpy_, config, size);
             return word(surface);
         },
         false, true, {d, c, 1}, true, {{{EGL_WIDTH, 4}, {EGL_HEIGHT, 2}}}},
        {"eglCreatePbufferSurface (long list)", 9,
         [&] {
             wide = eglCreatePbufferSurface(dpy_, config, long_list.data());
             return word(wide);
         },
         false, true, {d, c, 1}, true, {Pairs(KOSTREAM_MAX_LIST_PAIRS, {EGL_WIDTH, 8})}, KOSTREAM_CALL_LIST_CUT},
        {"eglCreatePbufferSurface (no list)", 9, [&] { return word(eglCreatePbufferSurface(dpy_, config, nullptr)); },
         false, true, {d, c, 0}, true, {Pairs{}}},
        {"eglGetConfigAttrib", 7, [&] { return uint64_t{eglGetConfigAttrib(dpy_, config, EGL_CONFIG_ID, &value)}; },
         false, true, {d, c, EGL_CONFIG_ID, 1}, true, {}},
        {"eglSwapInterval (negative)", 21, [&] { return uint64_t{eglSwapInterval(EGL_NO_DISPLAY, -3)}; }, false, true,
         {0, static_cast<uint64_t>(-3)}, true, {}},
        {"eglDestroySurface", 11, [&] { return uint64_t{eglDestroySurface(dpy_, wide)}; }, true, true, {d, 0}, false, {}},
        {"eglQueryDisplay", 45, [&] { return uint64_t{eglQueryDisplay(dpy_, 0xFFFF, &value)}; }, false, false, {}, false,
         {}},
        {"eglImageReleaseInternal", 64,
         [&] {
             eglImageReleaseInternal(dpy_, EGL_NO_IMAGE_KHR);
             return uint64_t{0};
         },
         false, false, {}, false, {}},
    };
    // Messages carry the kernel's thread id, which differs from a pthread_t, so it is asked for
    // directly.
    const uint32_t thread = static_cast<uint32_t>(syscall(SYS_gettid));
    for (KindStep &step : steps) {
        SCOPED_TRACE(step.name);
        // Both are set before the call, because the hook reads the slot during it, and bytes left
        // from the step before would look like an early message.
        g_hooked_slot = step.slot;
        g_at_call.clear();
        const uint64_t result = step.call();
        if (step.slot == 11)
            step.args[1] = word(wide); // known only once the surface was made
        std::vector<uint8_t> after = takeMessages();
        // Bytes are found at the hook exactly when the step has a message that is recorded before
        // its call; a step without a message must leave none there either.
        EXPECT_EQ(g_at_call.empty(), !(step.message && step.recorded_before_call)) << "recorded before the call";
        const std::vector<Message> messages = parse(step.recorded_before_call ? g_at_call : after);
        if (!step.message) {
            EXPECT_TRUE(messages.empty());
            EXPECT_TRUE(after.empty());
            continue;
        }
        if (step.recorded_before_call) {
            EXPECT_TRUE(after.empty());
        }
        ASSERT_EQ(messages.size(), 1u);
        const Message &m = messages[0];
        EXPECT_EQ(m.header.id, KOSTREAM_MESSAGE_ID(KOSTREAM_CLASS_EGL, KOSTREAM_KIND_API_CALL, step.slot));
        EXPECT_EQ(m.header.instance_id, 1u);
        EXPECT_EQ(m.call.thread_id, thread);
        // The long list, for example, expects KOSTREAM_CALL_RESULT and KOSTREAM_CALL_LIST_CUT
        // together, and eglBindAPI expects no flag.
        EXPECT_EQ(m.call.flags, (step.has_result ? KOSTREAM_CALL_RESULT : 0u) | step.flags_extra);
        EXPECT_EQ(m.args, step.args);
        EXPECT_EQ(m.has_result, step.has_result);
        if (step.has_result) {
            EXPECT_EQ(m.result, result);
        }
        EXPECT_EQ(m.lists, step.lists);
    }
    EXPECT_NE(surface, EGL_NO_SURFACE);
    EXPECT_EQ(value, 1) << "eglQueryDisplay's result passed back";

    // The text line of eglQueryDisplay, with the arguments by name.
    const std::vector<std::string> lines = profilerLines();
    // One line for all the steps together: calls recorded as messages write no text, and
    // eglImageReleaseInternal leaves neither a message nor a line.
    ASSERT_EQ(lines.size(), 1u) << egltest::logDump();
    EXPECT_EQ(lines[0], "eglQueryDisplay(dpy: 1, attribute: 65535, value: 1)");
}

// ---- the trace layer beside the shims ------------------------------------------------------

size_t traceLinesOf(const std::string &line) {
    size_t n = 0;
    for (const std::string &l : egltest::traceLines())
        n += l == line;
    return n;
}

// Initialising a display with tracing on offers the trace table. While a host captures, the start
// line is written but the shims stay active: eglQueryAPI yields a message and no "Enter" line.
// After the host has left, the next new display brings the trace table in.
TEST_F(Capture, WhileAHostCapturesANewDisplayKeepsTheShimTable) {
    EGLDisplay second = display(1), third = display(2);
    host(true);
    (void)takeMessages();
    vrltest_trace_enable(1);
    vrltest_trace_set_flags(0x30);
    initialise(second);
    EXPECT_EQ(traceLinesOf("EGL API Trace Start (eglInitialize)"), 1u);
    EXPECT_EQ(eglQueryAPI(), static_cast<EGLenum>(EGL_OPENGL_ES_API));
    // The one message is that of eglQueryAPI; initialising the second display added none.
    EXPECT_EQ(parse(takeMessages()).size(), 1u) << "still captured";
    EXPECT_EQ(traceLinesOf("Enter: eglQueryAPI"), 0u);

    // Without a host the offer is taken.
    host(false);
    initialise(third);
    EXPECT_EQ(eglQueryAPI(), static_cast<EGLenum>(EGL_OPENGL_ES_API));
    EXPECT_EQ(traceLinesOf("Enter: eglQueryAPI"), 1u);
}

// Uses no fixture, so it resets the simulated driver and sets the property itself, before
// eglInitialize, by whose return the profiler must be mapped.
TEST(CaptureRelease, LastReleaseLeavesTheDriverTableOverTheTrace) {
    vrltest_reset();
    ASSERT_EQ(property_set(kProperty, "1"), 0);
    vrltest_trace_enable(1);
    vrltest_trace_set_flags(0x10);
    EGLDisplay dpy = display(0);
    ASSERT_EQ(eglInitialize(dpy, nullptr, nullptr), EGL_TRUE);
    ASSERT_TRUE(profilerMapped());
    (void)eglQueryAPI();
    EXPECT_EQ(traceLinesOf("Enter: eglQueryAPI"), 1u) << "the trace table is active";

    ASSERT_EQ(eglTerminate(dpy), EGL_TRUE);
    EXPECT_EQ(vrltest_pwrctrl_last(), 1);
    (void)eglQueryAPI();
    // Still 1, the line from before eglTerminate: the second eglQueryAPI wrote none, although
    // tracing was never switched off.
    EXPECT_EQ(traceLinesOf("Enter: eglQueryAPI"), 1u) << "the driver table is active";
}

} // namespace
} // namespace proftest
