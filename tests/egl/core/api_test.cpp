// The library as applications and the other libraries see it: the exported
// names, the shape of the entry-point stubs, the bit utilities and the
// dispatch through the public switch.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdio.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "egl_bits.h"
#include "egl_dispatch_slots.h"
#include "egl_test_log.h"
#include "egl_thread_state.h"
#include "platform/vrl_test.h"

namespace {

// One row of the slot list as the tests use it. direct marks an entry point that jumps straight to
// its driver function; for the others, slot tells which pointer of the active table the stub has
// to load.
struct Slot {
    int slot;
    const char *name;
    bool direct;
};

// Of the six columns of a row, slot, name and route are kept. The route is compared as text, so a
// row whose route is not spelled DIRECT counts as table-dispatched.
#define API_TEST_SLOT(slot, name, result, params, args, route) {slot, #name, std::string(#route) == "DIRECT"},
const std::vector<Slot> kSlots = {EGL_DISPATCH_SLOTS(API_TEST_SLOT)};
#undef API_TEST_SLOT

// A list that cannot be opened gives an empty vector, which the size check in the caller turns
// into a failure.
std::vector<std::string> exportList() {
    std::ifstream in(EGL_EXPORTS_LIST);
    std::vector<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        // Without a '#', find gives npos and substr keeps the whole line. "  eglFoo  # note"
        // becomes "  eglFoo  " and then loses its blanks on both sides. A line of blanks is wiped
        // by the first erase; the second then starts at npos + 1, which is 0.
        line = line.substr(0, line.find('#'));
        line.erase(0, line.find_first_not_of(" \t"));
        line.erase(line.find_last_not_of(" \t") + 1);
        if (!line.empty())
            names.push_back(line);
    }
    return names;
}

// ---- exported names ----------------------------------------------------------------

TEST(Exports, ListFollowsTheSlotsAndEveryNameResolves) {
    std::vector<std::string> listed = exportList();
    // The loop below indexes up to 3 * 66 - 1 = 197 unchecked, so a shorter list has to end the
    // test here.
    ASSERT_GE(listed.size(), 3 * kSlots.size());
    ASSERT_EQ(kSlots.size(), 66u);
    // The first three groups, in slot order.
    for (size_t i = 0; i < kSlots.size(); ++i) {
        // Slot i is expected at i, 66 + i and 132 + i: eglQueryAPI, slot 14, at 14, 80 and 146.
        EXPECT_EQ(listed[i], kSlots[i].name);
        EXPECT_EQ(listed[kSlots.size() + i], std::string("koeglDrvAPI_") + kSlots[i].name);
        EXPECT_EQ(listed[2 * kSlots.size() + i], std::string("koeglTraceAPI_") + kSlots[i].name);
        EXPECT_EQ(kSlots[i].slot, static_cast<int>(i));
    }
    // RTLD_NOLOAD gives a handle only for a library that is already in the process, so the lookups
    // see the copy under test. The handle still adds a reference, which dlclose gives back.
    void *library = dlopen(EGL_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << dlerror();
    std::set<std::string> unique(listed.begin(), listed.end());
    EXPECT_EQ(unique.size(), listed.size()) << "no name is listed twice";
    for (const std::string &name : listed)
        EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    // Shims are the profiler's; internals stay hidden.
    for (const char *hidden : {"koeglShimAPI_eglGetError", "egliGetState", "g_state", "egl_jumptable_active",
                               "eglSetErrorInternal", "egliInitState"})
        EXPECT_EQ(dlsym(library, hidden), nullptr) << hidden;
    dlclose(library);
}

// ---- the entry-point stubs --------------------------------------------------------------

// The instructions of each function of the library, from objdump.
std::map<std::string, std::vector<std::string>> disassemble() {
    std::string command = std::string(ORVANE_OBJDUMP) + " -d --no-show-raw-insn -j .text " + EGL_LIBRARY_PATH;
    FILE *pipe = popen(command.c_str(), "r");
    std::map<std::string, std::vector<std::string>> functions;
    // A failed popen gives an empty map, as does an objdump that prints nothing; the caller
    // asserts on that.
    if (!pipe)
        return functions;
    std::string current;
    char buffer[1024];
    while (fgets(buffer, sizeof buffer, pipe)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
            line.pop_back();
        // A function starts with a line such as "0000000000001130 <eglGetError>:". Here open is 16
        // and the size 31, so the name is the 31 - 16 - 4 = 11 characters from 18 on. Instruction
        // lines can end in ">" but not in ">:", and they begin with a blank.
        size_t open = line.find(" <");
        if (line.size() > 2 && line.compare(line.size() - 2, 2, ">:") == 0 && open != std::string::npos &&
            line[0] != ' ') {
            current = line.substr(open + 2, line.size() - open - 4);
            continue;
        }
        size_t colon = line.find(":\t");
        if (current.empty() || line.empty() || line[0] != ' ' || colon == std::string::npos)
            continue;
        std::string insn = line.substr(colon + 2);
        insn.erase(0, insn.find_first_not_of(" \t"));
        functions[current].push_back(insn);
    }
    pclose(pipe);
    return functions;
}

bool startsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }
bool has(const std::string &s, const char *part) { return s.find(part) != std::string::npos; }

// objdump lists the alignment filler behind a function under that function's name. Some fillers
// carry prefixes, as in "cs nopw", hence the search for " nop" inside the text.
bool isPadding(const std::string &insn) {
    return startsWith(insn, "nop") || has(insn, " nop") || startsWith(insn, "int3") ||
           startsWith(insn, "xchg   %ax,%ax");
}

// The slot offset an instruction reads from egl_jumptable_active, or -1.
long activeTableOffset(const std::string &insn) {
    static const char kTable[] = "<egl_jumptable_active";
    size_t at = insn.find(kTable);
    if (at == std::string::npos || !has(insn, "(%rip)"))
        return -1;
    // sizeof counts the terminating null, so at now points just behind the name. A ">" there is
    // slot 0; "+0x70>" gives 0x70 = 112, the offset of slot 14, as stol stops at the ">". Anything
    // else belongs to a longer symbol name.
    at += sizeof kTable - 1;
    if (insn.compare(at, 1, ">") == 0)
        return 0;
    if (insn.compare(at, 3, "+0x") != 0)
        return -1;
    return std::stol(insn.substr(at + 3), nullptr, 16);
}

// Every table-dispatched entry point is one load of its own slot of the
// active table and one indirect jump (or the two fused in one jmp through
// memory); eglInitialize and eglTerminate are one direct jump.
TEST(EntryStubs, AreOneLoadAndOneJump) {
    std::map<std::string, std::vector<std::string>> functions = disassemble();
    ASSERT_FALSE(functions.empty()) << "objdump gave nothing";
    for (const Slot &slot : kSlots) {
        SCOPED_TRACE(slot.name);
        auto it = functions.find(slot.name);
        ASSERT_NE(it, functions.end());
        std::vector<std::string> code;
        std::string listing;
        for (const std::string &insn : it->second) {
            listing += "  " + insn + "\n";
            if (insn != "endbr64" && !isPadding(insn))
                code.push_back(insn);
        }
        if (slot.direct) {
            // A failed ASSERT leaves the whole test, not just this slot, so code[0] is read only
            // when it exists.
            ASSERT_EQ(code.size(), 1u) << listing;
            EXPECT_TRUE(startsWith(code[0], "jmp ") && !has(code[0], "*")) << listing;
            // The pattern has no closing bracket, so a suffix behind the name, such as "@plt", is
            // accepted too.
            EXPECT_TRUE(has(code[0], (std::string("<koeglDrvAPI_") + slot.name).c_str())) << listing;
            continue;
        }
        long offset = -1;
        if (code.size() == 1) {
            ASSERT_TRUE(startsWith(code[0], "jmp ") && has(code[0], "*0x")) << listing;
            offset = activeTableOffset(code[0]);
        } else {
            ASSERT_EQ(code.size(), 2u) << listing;
            ASSERT_TRUE(startsWith(code[0], "mov ")) << listing;
            offset = activeTableOffset(code[0]);
            size_t reg = code[0].find("(%rip),%");
            ASSERT_NE(reg, std::string::npos) << listing;
            // "(%rip),%" is 8 characters long, and the register name runs from there to the blank
            // before objdump's "#" remark. From "mov 0x2ee9(%rip),%rax  # ..." it takes "rax", and
            // the second instruction has to jump through that same register.
            std::string name = code[0].substr(reg + 8, code[0].find_first_of(" \t", reg + 8) - reg - 8);
            EXPECT_EQ(code[1], "jmp    *%" + name) << listing;
        }
        // With 8-byte pointers slot 14 is at 112. An operand outside the active table gave -1,
        // which equals no slot's offset.
        EXPECT_EQ(offset, static_cast<long>(slot.slot * sizeof(void *))) << "reads its own slot\n" << listing;
    }
}

// ---- the bit utilities --------------------------------------------------------------------

TEST(Bits, Edges) {
    struct U {
        uint32_t x, clz, ctz, pop;
        bool pow2;
    };
    // Zero is the special input: both bit scans give the full width of 32, and it passes as a
    // power of two. For an ordinary value take 6, binary 110: 29 leading zeros, 1 trailing zero, 2
    // bits set.
    const U cases[] = {
        {0, 32, 32, 0, true},
        {1, 31, 0, 1, true},
        {2, 30, 1, 1, true},
        {6, 29, 1, 2, false},
        {8, 28, 3, 1, true},
        {0x80000000u, 0, 31, 1, true},
        {0xFFFFFFFFu, 0, 0, 32, false},
        {0x7FFFFFFFu, 1, 0, 31, false},
    };
    for (const U &c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(clz32(c.x), c.clz);
        EXPECT_EQ(ctz32(c.x), c.ctz);
        EXPECT_EQ(pop32(c.x), c.pop);
        EXPECT_EQ(isPowerOfTwo32(c.x), c.pow2);
    }
    struct C {
        int32_t x, low, high, clamped;
        bool in_range;
    };
    // Both ends belong to the range. When low is above high, high wins: 3 in [5, 2] is raised to 5
    // and then cut to 2, and no value is in range. The INT32_MIN and INT32_MAX rows would expose a
    // comparison done by an overflowing subtraction.
    const C ranges[] = {
        {5, 0, 5, 5, true},
        {-3, 0, 5, 0, false},
        {3, 5, 2, 2, false},
        {3, 5, 9, 5, false},
        {5, 5, 9, 5, true},
        {9, 5, 9, 9, true},
        {10, 5, 9, 9, false},
        {INT32_MIN, -1, 1, -1, false},
        {INT32_MAX, 0, INT32_MAX, INT32_MAX, true},
        {-1, -1, -1, -1, true},
    };
    for (const C &c : ranges) {
        SCOPED_TRACE(::testing::Message() << c.x << " in [" << c.low << ", " << c.high << "]");
        EXPECT_EQ(clamp32(c.x, c.low, c.high), c.clamped);
        EXPECT_EQ(inRange32(c.x, c.low, c.high), c.in_range);
    }
}

// ---- through the public switch ----------------------------------------------------------

TEST(PublicDispatch, TraceTableThroughTheExportedSelector) {
    vrltest_trace_enable(1);
    vrltest_trace_set_flags(0x30);
    // The counter is read first because only the difference made by this test matters.
    uint32_t pwr = vrltest_pwrctrl_calls();
    koeglToolsJumpTableSelectTarget(EGL_JT_TARGET_TRACE);
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    // The trace table is active here, yet this call adds no line to the two expected below: its
    // stub jumps directly to the driver function.
    eglInitialize(EGL_NO_DISPLAY, nullptr, nullptr);
    EXPECT_EQ(egltest::traceLines(), (std::vector<std::string>{"Enter: eglGetError", "Exit: eglGetError"}));
    koeglToolsJumpTableSelectTarget(EGL_JT_TARGET_DRIVER);
    // The second request names the target already selected and does nothing, so both together make
    // one power-control call.
    koeglToolsJumpTableSelectTarget(EGL_JT_TARGET_DRIVER);
    EXPECT_EQ(vrltest_pwrctrl_calls(), pwr + 1);
    EXPECT_EQ(vrltest_pwrctrl_last(), 1);
    // The log stays enabled with both flag bits set, so the silence checked below comes from the
    // table switch alone.
    vrltest_trace_clear();
    // The driver's eglInitialize of EGL_NO_DISPLAY recorded its error.
    EXPECT_EQ(eglGetError(), EGL_BAD_DISPLAY);
    EXPECT_TRUE(egltest::traceLines().empty());
    vrltest_trace_enable(0);
}

TEST(PublicDispatch, ThreadStateIsThereForTheSubDriver) {
    // Two calls on one thread have to give the same record. The values checked are those of a
    // thread with no pending error and no other API bound.
    EGLThreadState *state = eglGetCurrentThreadState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state, eglGetCurrentThreadState());
    EXPECT_EQ(state->last_error, EGL_SUCCESS);
    EXPECT_EQ(state->bound_api, static_cast<EGLenum>(EGL_OPENGL_ES_API));
    EXPECT_NE(state->owner, nullptr);
}

} // namespace
