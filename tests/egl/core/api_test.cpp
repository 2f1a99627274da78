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

// One instruction of a disassembly: its address and its text, with every
// run of blanks made one space ("ldr r3, [pc, #4] @ (abf8 <eglGetError+0x8>)").
struct Insn {
    unsigned long address;
    std::string text;
};

std::string squeeze(const std::string &s) {
    std::string out;
    for (char c : s) {
        bool blank = c == ' ' || c == '\t';
        if (blank && (out.empty() || out.back() == ' '))
            continue;
        out += blank ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// The output lines of a command.
std::vector<std::string> run(const std::string &command) {
    std::vector<std::string> lines;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return lines;
    char buffer[1024];
    while (fgets(buffer, sizeof buffer, pipe)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
            line.pop_back();
        lines.push_back(line);
    }
    pclose(pipe);
    return lines;
}

// The instructions of each function of the library, from the target's
// objdump (data words between the instructions included).
std::map<std::string, std::vector<Insn>> disassemble() {
    std::map<std::string, std::vector<Insn>> functions;
    std::string current;
    for (const std::string &line : run(std::string(ORVANE_OBJDUMP) + " -d --no-show-raw-insn -j .text " +
                                       EGL_LIBRARY_PATH)) {
        size_t open = line.find(" <");
        if (line.size() > 2 && line.compare(line.size() - 2, 2, ">:") == 0 && open != std::string::npos &&
            line[0] != ' ') {
            current = line.substr(open + 2, line.size() - open - 4);
            continue;
        }
        size_t colon = line.find(":\t");
        if (current.empty() || line.empty() || line[0] != ' ' || colon == std::string::npos)
            continue;
        functions[current].push_back({std::stoul(line.substr(0, colon), nullptr, 16), squeeze(line.substr(colon + 2))});
    }
    return functions;
}

bool startsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }
bool has(const std::string &s, const char *part) { return s.find(part) != std::string::npos; }

bool isPadding(const std::string &insn) {
    return startsWith(insn, "nop") || has(insn, " nop") || startsWith(insn, "int3") ||
           startsWith(insn, "xchg %ax,%ax") || insn == "endbr64";
}

std::string listingOf(const std::vector<Insn> &code) {
    std::string listing;
    for (const Insn &insn : code)
        listing += "  " + insn.text + "\n";
    return listing;
}

#if defined(__x86_64__)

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

// One load of the slot and one indirect jump, or the two fused in one jmp
// through memory: the slot's offset in the table, -1 for another shape.
long stubSlotOffset(const std::vector<Insn> &all, std::string *why) {
    std::vector<std::string> code;
    for (const Insn &insn : all) {
        if (!isPadding(insn.text))
            code.push_back(insn.text);
    }
    if (code.size() == 1) {
        if (!startsWith(code[0], "jmp ") || !has(code[0], "*0x"))
            return *why = "not a jump through memory", -1;
        return activeTableOffset(code[0]);
    }
    if (code.size() != 2 || !startsWith(code[0], "mov "))
        return *why = "not a load and a jump", -1;
    size_t reg = code[0].find("(%rip),%");
    if (reg == std::string::npos)
        return *why = "the load is not rip-relative", -1;
    std::string name = code[0].substr(reg + 8);
    name = name.substr(0, name.find(' '));
    if (code[1] != "jmp *%" + name)
        return *why = "the jump is not through the loaded register", -1;
    return activeTableOffset(code[0]);
}

bool isDirectJumpTo(const std::vector<Insn> &all, const std::string &target) {
    std::vector<std::string> code;
    for (const Insn &insn : all) {
        if (!isPadding(insn.text))
            code.push_back(insn.text);
    }
    return code.size() == 1 && startsWith(code[0], "jmp ") && !has(code[0], "*") &&
           has(code[0], ("<" + target + ">").c_str());
}

#elif defined(__thumb2__)

// The operands of an instruction, split at commas and blanks, brackets and
// '#' dropped ("ldr r3, [r3, #124] @ 0x7c" gives ldr, r3, r3, 124).
std::vector<std::string> fieldsOf(const std::string &insn) {
    std::vector<std::string> fields;
    std::string field;
    for (char c : insn.substr(0, insn.find(" @"))) {
        if (c == ' ' || c == ',' || c == '[' || c == ']' || c == '#' || c == '!') {
            if (!field.empty())
                fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    if (!field.empty())
        fields.push_back(field);
    return fields;
}

unsigned long g_tableAddress; // egl_jumptable_active, from the symbol table

// The Thumb-2 stub: the table's address formed pc-relative (a literal
// loaded from the stub's own data word, or movw and movt, then add pc),
// one load of the slot and one indirect branch: the slot's offset in the
// table, -1 for another shape.
long stubSlotOffset(const std::vector<Insn> &all, std::string *why) {
    std::map<unsigned long, unsigned long> words; // data words by address
    std::vector<Insn> code;
    for (const Insn &insn : all) {
        if (startsWith(insn.text, ".word "))
            words[insn.address] = std::stoul(insn.text.substr(6), nullptr, 16);
        else if (!isPadding(insn.text))
            code.push_back(insn);
    }
    size_t at = 0;
    unsigned long offset = 0;
    std::vector<std::string> f = code.empty() ? std::vector<std::string>{} : fieldsOf(code[0].text);
    if (f.size() == 4 && (f[0] == "ldr" || f[0] == "ldr.w") && f[2] == "pc") {
        // The literal's address is the instruction's own, rounded down to a
        // word, plus 4 and the immediate.
        auto word = words.find(((code[0].address + 4) & ~3ul) + std::stoul(f[3]));
        if (word == words.end())
            return *why = "the literal is not a data word of the stub", -1;
        offset = word->second;
        at = 1;
    } else if (code.size() > 1 && f.size() == 3 && f[0] == "movw" && fieldsOf(code[1].text).size() == 3 &&
               fieldsOf(code[1].text)[0] == "movt") {
        offset = (std::stoul(fieldsOf(code[1].text)[2]) << 16) | std::stoul(f[2]);
        at = 2;
    } else {
        return *why = "the table's offset is not loaded", -1;
    }
    const std::string base = f[1];
    if (code.size() != at + 3)
        return *why = "not four instructions", -1;
    std::vector<std::string> add = fieldsOf(code[at].text), load = fieldsOf(code[at + 1].text),
                             branch = fieldsOf(code[at + 2].text);
    if (add != std::vector<std::string>{"add", base, "pc"})
        return *why = "the table's address is not formed pc-relative", -1;
    // In Thumb code pc reads as the add's address plus 4.
    if (((code[at].address + 4 + offset) & 0xFFFFFFFFul) != g_tableAddress)
        return *why = "the address formed is not egl_jumptable_active", -1;
    if (load.size() < 3 || load.size() > 4 || (load[0] != "ldr" && load[0] != "ldr.w") || load[2] != base)
        return *why = "not one load from the table", -1;
    if (branch != std::vector<std::string>{"bx", load[1]})
        return *why = "not one branch through the loaded register", -1;
    return load.size() == 4 ? std::stol(load[3]) : 0;
}

bool isDirectJumpTo(const std::vector<Insn> &all, const std::string &target) {
    std::vector<std::string> code;
    for (const Insn &insn : all) {
        if (!isPadding(insn.text) && !startsWith(insn.text, ".word "))
            code.push_back(insn.text);
    }
    return code.size() == 1 && (startsWith(code[0], "b.w ") || startsWith(code[0], "b ")) &&
           has(code[0], ("<" + target + ">").c_str());
}

#endif

// Every table-dispatched entry point is one load of its own slot of the
// active table and one indirect jump; eglInitialize and eglTerminate are one
// direct jump. Checked in the x86-64 and the Thumb-2 code.
TEST(EntryStubs, AreOneLoadAndOneJump) {
#if !defined(__x86_64__) && !defined(__thumb2__)
    GTEST_SKIP() << "the stubs' shape is checked in x86-64 and Thumb-2 code only";
#else
#if defined(__thumb2__)
    for (const std::string &line : run(std::string(ORVANE_OBJDUMP) + " -t " + EGL_LIBRARY_PATH)) {
        if (line.size() > 21 && line.compare(line.size() - 21, 21, " egl_jumptable_active") == 0)
            g_tableAddress = std::stoul(line, nullptr, 16);
    }
    ASSERT_NE(g_tableAddress, 0u) << "egl_jumptable_active is in the symbol table";
#endif
    std::map<std::string, std::vector<Insn>> functions = disassemble();
    ASSERT_FALSE(functions.empty()) << "objdump gave nothing";
    for (const Slot &slot : kSlots) {
        SCOPED_TRACE(slot.name);
        auto it = functions.find(slot.name);
        ASSERT_NE(it, functions.end());
        const std::string listing = listingOf(it->second);
        if (slot.direct) {
            EXPECT_TRUE(isDirectJumpTo(it->second, std::string("koeglDrvAPI_") + slot.name)) << listing;
            continue;
        }
        std::string why;
        long offset = stubSlotOffset(it->second, &why);
        EXPECT_EQ(offset, static_cast<long>(slot.slot * sizeof(void *))) << "reads its own slot: " << why << "\n"
                                                                          << listing;
    }
#endif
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
