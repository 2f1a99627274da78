/*
 * Looks up the profiler's test controls by name in the library EGL has mapped, and turns its raw
 * records and log into values that tests compare. The lookup is made anew on each call and maps
 * nothing, so the controls answer only after an eglInitialize has loaded the library: until then
 * stats and takeMessages give empty results, while host and setShimHook fail the test. A test that
 * wants another library calls makeRoot before its first initialisation. The fixture starts each
 * test with the property on and an empty log, and takes the shim hook away at the end.
 */
#include "profiler_fixture.h"

#include <dlfcn.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <type_traits>

#include "egl_dispatch_slots.h"
#include "platform/android/properties.h"
#include "platform/os.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace proftest {

const char *profilerLibrary() { return PROFTEST_PROFILER_LIBRARY; }
const char *noInitLibrary() { return PROFTEST_NOINIT_LIBRARY; }

// RTLD_NOLOAD yields a handle only for a library that is already resident, but that handle still
// holds a reference. The dlclose gives it back; otherwise the question itself would keep the
// library mapped and a later check that EGL closed it would fail.
bool isMapped(const char *file) {
    void *handle = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

bool profilerMapped() { return isMapped(profilerLibrary()); }

// The library stays mapped once EGL loaded it, so the address stays good.
void *profilerSymbol(const char *name) {
    void *handle = dlopen(profilerLibrary(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    void *symbol = dlsym(handle, name);
    dlclose(handle);
    return symbol;
}

namespace {

// Callers name the type with decltype of the declared function, which is never evaluated, so the
// signature follows the header without the test binary referring to the symbol.
template <typename Fn> Fn control(const char *name) { return reinterpret_cast<Fn>(profilerSymbol(name)); }

} // namespace

KoeglToolsTestStats stats() {
    KoeglToolsTestStats out = {};
    if (auto get = control<decltype(&koeglToolsTestGetStats)>("koeglToolsTestGetStats"))
        get(&out);
    return out;
}

void host(bool joined) {
    auto fn = control<decltype(&koeglToolsTestHost)>("koeglToolsTestHost");
    // A failed ASSERT returns from this helper only; the calling test records the failure and goes
    // on.
    ASSERT_NE(fn, nullptr) << "the profiler is not mapped";
    fn(joined ? 1 : 0);
}

std::vector<uint8_t> takeMessages(size_t room) {
    auto take = control<decltype(&koeglToolsTestTakeMessages)>("koeglToolsTestTakeMessages");
    if (!take)
        return {};
    std::vector<uint8_t> bytes(room);
    const size_t size = take(bytes.data(), bytes.size());
    if (room) {
        EXPECT_LE(size, room) << "more messages than room for them";
    }
    // The reported size can be larger than the room, so it is clamped. With room 0 the result is
    // empty whatever was reported, and the check above is skipped.
    bytes.resize(size < room ? size : room);
    return bytes;
}

void setShimHook(KoeglToolsTestShimHook hook) {
    auto fn = control<decltype(&koeglToolsTestSetShimHook)>("koeglToolsTestSetShimHook");
    ASSERT_NE(fn, nullptr) << "the profiler is not mapped";
    fn(hook);
}

// Each message is a header, the call, arg_count 64-bit arguments, a result if the flag says so,
// then list_count lists, each a 32-bit pair count followed by its pairs. The payload length covers
// everything after the header: two arguments, a result and one list of three pairs make
// sizeof(call) + 16 + 8 + 4 + 48 bytes. Parsing stops at the first malformed message and returns
// those before it.
std::vector<Message> parse(const std::vector<uint8_t> &bytes) {
    std::vector<Message> out;
    size_t at = 0;
    // The position moves only after the length check, so it never passes the end and the
    // subtraction cannot wrap.
    auto read = [&](void *to, size_t n) {
        if (bytes.size() - at < n)
            return false;
        if (n)
            memcpy(to, bytes.data() + at, n);
        at += n;
        return true;
    };
    while (at < bytes.size()) {
        Message m;
        if (!read(&m.header, sizeof m.header)) {
            ADD_FAILURE() << "a cut header at byte " << at;
            break;
        }
        const size_t end = at + m.header.payload_bytes;
        if (end > bytes.size() || !read(&m.call, sizeof m.call)) {
            ADD_FAILURE() << "a payload longer than the record";
            break;
        }
        m.args.resize(m.call.arg_count);
        bool ok = read(m.args.data(), m.args.size() * sizeof(uint64_t));
        m.has_result = (m.call.flags & KOSTREAM_CALL_RESULT) != 0;
        if (ok && m.has_result)
            ok = read(&m.result, sizeof m.result);
        for (uint32_t i = 0; ok && i < m.call.list_count; ++i) {
            uint32_t pairs = 0;
            ok = read(&pairs, sizeof pairs);
            std::vector<std::pair<int64_t, int64_t>> list(ok ? pairs : 0);
            for (auto &pair : list) {
                int64_t words[2];
                ok = ok && read(words, sizeof words);
                pair = {words[0], words[1]};
            }
            m.lists.push_back(list);
        }
        // The reads are bounded by the whole record, not by this message, so one that runs on into
        // its neighbour or stops short of its stated length is caught here.
        if (!ok || at != end) {
            ADD_FAILURE() << "payload of message " << out.size() << " does not match its length";
            break;
        }
        out.push_back(m);
    }
    return out;
}

std::vector<std::string> profilerLines() {
    std::vector<std::string> lines;
    for (size_t i = 0, n = vrltest_log_count(); i < n; ++i) {
        vrltest_log_line line;
        if (vrltest_log_at(i, &line) == 0 && std::string(line.tag) == "Orvane-Prof")
            lines.emplace_back(line.text);
    }
    return lines;
}

void replaceProfiler(const std::string &root, const char *library) {
    const std::string path = root + kDevicePath;
    // The entry may be a hard link to the build's own file, so the name is removed and the file is
    // not written through. With a null library this removal is the whole job.
    unlink(path.c_str());
    if (library)
        (void)orvtest::placeFile(library, path);
}

std::string makeRoot(const char *library) {
    const std::string root = orvtest::scratchDir() + "/profiler-root";
    if (!orvtest::mirrorRoot(root))
        return "";
    replaceProfiler(root, library);
    // Set only after the mirroring, because mirrorRoot copies from the root this variable names;
    // set earlier, source and target would be the same directory.
    setenv("ORVANE_ROOT", root.c_str(), 1);
    return root;
}

namespace {

template <typename R, typename... A> void callWithZeros(R (*fn)(A...)) { (void)fn(A{}...); }

struct EntryPoint {
    unsigned slot;
    bool table;
    void (*call)();
};

// The route is compared as text, so only rows spelled TABLE count as table slots. The lambda
// captures nothing and therefore converts to the plain function pointer EntryPoint holds.
#define PROFTEST_ENTRY(slot, name, result, params, args, route) \
    {slot, std::string(#route) == "TABLE", [] { callWithZeros(&name); }},
const std::vector<EntryPoint> kEntryPoints = {EGL_DISPATCH_SLOTS(PROFTEST_ENTRY)};
#undef PROFTEST_ENTRY

} // namespace

std::set<unsigned> tableSlots() {
    std::set<unsigned> slots;
    for (const EntryPoint &e : kEntryPoints) {
        if (e.table)
            slots.insert(e.slot);
    }
    return slots;
}

std::set<unsigned> callEveryTableEntryPoint() {
    // The hook is a plain function pointer and can capture nothing, so it reaches the set through
    // a static. The set has no lock: no other thread should call EGL meanwhile.
    static std::set<unsigned> *reached = nullptr;
    reached = new std::set<unsigned>;
    setShimHook([](unsigned slot, int phase) {
        if (phase == KOEGL_TEST_BEFORE_CALL)
            reached->insert(slot);
    });
    for (const EntryPoint &e : kEntryPoints) {
        if (e.table)
            e.call();
    }
    // The hook goes before the set does, since a later shim call would otherwise insert into freed
    // memory.
    setShimHook(nullptr);
    std::set<unsigned> out = *reached;
    delete reached;
    reached = nullptr;
    return out;
}

EGLDisplay display(int n) { return eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(static_cast<uintptr_t>(n))); }

void ProfilerTest::SetUp() {
    vrltest_reset();
    ASSERT_EQ(property_set(kProperty, "1"), 0);
    g_alogDebugMask = 0x4;
    vrltest_log_clear();
}

void ProfilerTest::TearDown() {
    // setShimHook fails the test when the profiler is not mapped, which is how tests with a
    // missing library or the property off can end. A mapped library outlives the test, and a hook
    // left in it would run in the next one.
    if (profilerMapped())
        setShimHook(nullptr);
    g_alogDebugMask = 0;
}

void ProfilerTest::initialise(EGLDisplay dpy) { ASSERT_EQ(eglInitialize(dpy, nullptr, nullptr), EGL_TRUE); }

void ProfilerTest::terminate(EGLDisplay dpy) { ASSERT_EQ(eglTerminate(dpy), EGL_TRUE); }

void ProfilerTest::terminateKeepingThenReleasing(EGLDisplay kept, EGLDisplay last, EGLDisplay released) {
    // Releases are compared with the count at entry, so earlier load and release rounds in the
    // same test do not matter.
    const uint32_t releases = stats().releases;
    terminate(kept);
    EXPECT_EQ(stats().releases, releases) << "another display still holds the profiler";
    EXPECT_EQ(stats().instances, 1u);
    terminate(last);
    const KoeglToolsTestStats s = stats();
    EXPECT_EQ(s.releases, releases + 1);
    EXPECT_EQ(s.last_release, released);
    EXPECT_EQ(s.instances, 0u);
    EXPECT_EQ(s.core_alive, 0u);
    EXPECT_EQ(s.indirect_count, 0u);
    EXPECT_EQ(s.egl_mapped, 0u);
}

} // namespace proftest
