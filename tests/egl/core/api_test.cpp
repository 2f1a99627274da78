// The library as applications and the other libraries see it: the exported
// names, the shape of the entry-point stubs, the bit utilities and the
// dispatch through the public switch.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdio.h>

#include <fstream>
#include <map>
#include <regex>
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

struct Slot {
    int slot;
    const char *name;
    bool direct;
};

#define API_TEST_SLOT(slot, name, result, params, args, route) {slot, #name, std::string(#route) == "DIRECT"},
const std::vector<Slot> kSlots = {EGL_DISPATCH_SLOTS(API_TEST_SLOT)};
#undef API_TEST_SLOT

std::vector<std::string> exportList() {
    std::ifstream in(EGL_EXPORTS_LIST);
    std::vector<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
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
    ASSERT_GE(listed.size(), 3 * kSlots.size());
    ASSERT_EQ(kSlots.size(), 66u);
    // The first three groups, in slot order.
    for (size_t i = 0; i < kSlots.size(); ++i) {
        EXPECT_EQ(listed[i], kSlots[i].name);
        EXPECT_EQ(listed[kSlots.size() + i], std::string("koeglDrvAPI_") + kSlots[i].name);
        EXPECT_EQ(listed[2 * kSlots.size() + i], std::string("koeglTraceAPI_") + kSlots[i].name);
        EXPECT_EQ(kSlots[i].slot, static_cast<int>(i));
    }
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
    if (!pipe)
        return functions;
    static const std::regex header("^[0-9a-f]+ <([^>]+)>:$");
    static const std::regex insn("^ *[0-9a-f]+:\\s+(.*)$");
    std::string current;
    char buffer[1024];
    while (fgets(buffer, sizeof buffer, pipe)) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        std::smatch m;
        if (std::regex_match(line, m, header))
            current = m[1];
        else if (!current.empty() && std::regex_match(line, m, insn))
            functions[current].push_back(m[1]);
    }
    pclose(pipe);
    return functions;
}

bool isPadding(const std::string &insn) {
    return insn.rfind("nop", 0) == 0 || insn.find(" nop") != std::string::npos || insn.rfind("int3", 0) == 0 ||
           insn.rfind("xchg   %ax,%ax", 0) == 0 || insn == "data16 cs nopw 0x0(%rax,%rax,1)";
}

// Every table-dispatched entry point is one load of its own slot of the
// active table and one indirect jump (or the two fused in one jmp through
// memory); eglInitialize and eglTerminate are one direct jump.
TEST(EntryStubs, AreOneLoadAndOneJump) {
    std::map<std::string, std::vector<std::string>> functions = disassemble();
    ASSERT_FALSE(functions.empty()) << "objdump gave nothing";
    static const std::regex fused("^jmp\\s+\\*0x[0-9a-f]+\\(%rip\\)\\s+# [0-9a-f]+ <egl_jumptable_active(\\+0x([0-9a-f]+))?>$");
    static const std::regex load("^mov\\s+0x[0-9a-f]+\\(%rip\\),%(\\w+)\\s+# [0-9a-f]+ <egl_jumptable_active(\\+0x([0-9a-f]+))?>$");
    static const std::regex direct("^jmp\\s+[0-9a-f]+ <koeglDrvAPI_(\\w+)(@plt)?>$");
    for (const Slot &slot : kSlots) {
        SCOPED_TRACE(slot.name);
        auto it = functions.find(slot.name);
        ASSERT_NE(it, functions.end());
        std::vector<std::string> code;
        for (const std::string &insn : it->second)
            if (insn != "endbr64" && !isPadding(insn))
                code.push_back(insn);
        std::string listing;
        for (const std::string &insn : it->second)
            listing += "  " + insn + "\n";
        std::smatch m;
        if (slot.direct) {
            ASSERT_EQ(code.size(), 1u) << listing;
            ASSERT_TRUE(std::regex_match(code[0], m, direct)) << listing;
            EXPECT_EQ(m[1].str(), slot.name);
            continue;
        }
        unsigned long offset = 0;
        if (code.size() == 1) {
            ASSERT_TRUE(std::regex_match(code[0], m, fused)) << listing;
            offset = m[2].matched ? std::stoul(m[2].str(), nullptr, 16) : 0;
        } else {
            ASSERT_EQ(code.size(), 2u) << listing;
            ASSERT_TRUE(std::regex_match(code[0], m, load)) << listing;
            std::string reg = m[1];
            offset = m[3].matched ? std::stoul(m[3].str(), nullptr, 16) : 0;
            EXPECT_EQ(code[1], "jmp    *%" + reg) << listing;
        }
        EXPECT_EQ(offset, slot.slot * sizeof(void *)) << "reads its own slot\n" << listing;
    }
}

// ---- the bit utilities --------------------------------------------------------------------

TEST(Bits, Edges) {
    struct U {
        uint32_t x, clz, ctz, pop;
        bool pow2;
    };
    const U cases[] = {
        {0, 32, 32, 0, true},          {1, 31, 0, 1, true},           {2, 30, 1, 1, true},
        {6, 29, 1, 2, false},          {8, 28, 3, 1, true},           {0x80000000u, 0, 31, 1, true},
        {0xFFFFFFFFu, 0, 0, 32, false}, {0x7FFFFFFFu, 1, 0, 31, false},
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
    const C ranges[] = {
        {5, 0, 5, 5, true},      {-3, 0, 5, 0, false},     {3, 5, 2, 2, false}, {3, 5, 9, 5, false},
        {5, 5, 9, 5, true},      {9, 5, 9, 9, true},       {10, 5, 9, 9, false}, {INT32_MIN, -1, 1, -1, false},
        {INT32_MAX, 0, INT32_MAX, INT32_MAX, true},       {-1, -1, -1, -1, true},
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
    uint32_t pwr = vrltest_pwrctrl_calls();
    koeglToolsJumpTableSelectTarget(EGL_JT_TARGET_TRACE);
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    eglInitialize(EGL_NO_DISPLAY, nullptr, nullptr);
    EXPECT_EQ(egltest::traceLines(), (std::vector<std::string>{"Enter: eglGetError", "Exit: eglGetError"}));
    koeglToolsJumpTableSelectTarget(EGL_JT_TARGET_DRIVER);
    koeglToolsJumpTableSelectTarget(EGL_JT_TARGET_DRIVER);
    EXPECT_EQ(vrltest_pwrctrl_calls(), pwr + 1);
    EXPECT_EQ(vrltest_pwrctrl_last(), 1);
    vrltest_trace_clear();
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EXPECT_TRUE(egltest::traceLines().empty());
    vrltest_trace_enable(0);
}

TEST(PublicDispatch, ThreadStateIsThereForTheSubDriver) {
    EGLThreadState *state = eglGetCurrentThreadState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state, eglGetCurrentThreadState());
    EXPECT_EQ(state->last_error, EGL_SUCCESS);
    EXPECT_EQ(state->bound_api, static_cast<EGLenum>(EGL_OPENGL_ES_API));
    EXPECT_NE(state->owner, nullptr);
}

} // namespace
