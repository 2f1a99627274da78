// Logging of the OS layer: the driver log (os_alog), the trace log (os_log)
// and the debug mask.
//
// Every os_alog line goes into an in-memory capture that tests read (a ring
// of the newest kLogKeep lines) and, when ORVANE_LOG=stderr, to standard
// error as "<level> <tag> <function>:<line> <text>" in one write. The trace
// log accepts lines only while it is enabled (ORVANE_TRACE=1 or the test
// control); a driver switches its trace layer in only when its start line is
// accepted, so by default every os_log call returns 0.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <string>

#include "platform/os.h"
#include "platform/vrl_test.h"
#include "vrl_internal.h"

extern "C" {
// Keeps the driver log and the trace log in memory, with the switches that steer them. os_alog and
// logf both end in os_valog, which formats the line first and then stores it under the lock of the
// one LogState; os_log stores trace lines under the same lock. The trace switch and trace flags
// are atomics, so they can be read without it. A constructor loads the settings from the
// environment, logReset goes back to them, and the vrltest_ functions let a test read, clear and
// steer both logs.
ORVANE_EXPORT uint32_t g_alogDebugMask = 0;
}

namespace vrl {

namespace {

constexpr size_t kLogKeep = 65536;

// Holds its own copies of the strings, so the caller's buffers may go as soon as os_valog returns.
struct LogEntry {
    int level;
    int line;
    uint32_t flags;
    std::string tag;
    std::string function;
    std::string text;
};

struct LogState {
    Mutex mu;
    std::deque<LogEntry> lines;
    std::deque<std::string> trace;
    // Atomic so that os_log can turn a line away without taking the mutex while tracing is off.
    std::atomic<int> traceOn{0};
    // A test's flag change, made when os_log accepts this line (once).
    bool flagsAfterArmed = false;
    std::string flagsAfterLine;
    uint32_t flagsAfter = 0;
    bool toStderr = false;
};

// The trace flags are read on every call of a trace wrapper (twice: at its
// entry and at its exit), so they live at namespace scope, constant
// initialised, where a read is one load with no guard of a local static.
std::atomic<uint32_t> g_traceFlags{0};

// Built at the first call, so a line logged from another static constructor works even before
// loadAtStart has run.
LogState &state() {
    static LogState *s = new LogState; // lives for the process
    return *s;
}

uint32_t envTraceOn() {
    const char *v = envStr("ORVANE_TRACE");
    return v && strcmp(v, "1") == 0;
}

void loadSettings() {
    LogState &s = state();
    const char *sink = envStr("ORVANE_LOG");
    s.toStderr = sink && strcmp(sink, "stderr") == 0;
    s.traceOn.store(envTraceOn() ? 1 : 0);
    g_traceFlags.store(envU32("ORVANE_TRACE_FLAGS", 0));
    g_alogDebugMask = envU32("ORVANE_ALOG_MASK", 0);
}

__attribute__((constructor)) void loadAtStart() { loadSettings(); }

// Tries a stack buffer first and allocates only for longer text. A null format or a formatting
// error gives an empty string.
std::string vformat(const char *fmt, va_list args) {
    if (!fmt)
        return std::string();
    char small[512];
    va_list copy;
    // The first vsnprintf uses up the list it is given, so it gets a copy and `args` stays fresh
    // for the second pass.
    va_copy(copy, args);
    const int n = vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0)
        return std::string();
    // n leaves out the terminator: 511 characters still fit the 512 bytes, while 512 need the
    // second pass.
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    // One extra character for the terminator vsnprintf writes; the resize below takes it off
    // again.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(&out[0], out.size(), fmt, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Loops because write may take only part of the text. An error drops the rest, since a failing log
// sink has nowhere to report to.
void writeAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// Room must be at least 1, or room - 1 would wrap around. With room 8, a longer text keeps its
// first 7 characters and the terminator.
void copyBounded(char *dst, size_t room, const std::string &src) {
    const size_t n = src.size() < room - 1 ? src.size() : room - 1;
    memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// A level of -1 and a null string each match anything, so (-1, nullptr, nullptr, nullptr) matches
// every entry.
bool entryMatches(const LogEntry &e, int level, const char *tag, const char *function, const char *text,
                  bool substring) {
    if (level != -1 && e.level != level)
        return false;
    if (tag && e.tag != tag)
        return false;
    if (function && e.function != function)
        return false;
    if (text) {
        if (substring ? e.text.find(text) == std::string::npos : e.text != text)
            return false;
    }
    return true;
}

} // namespace

void logf(int level, const char *function, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    os_valog(level, "vrl", 0, 0, function, fmt, args);
    va_end(args);
}

// Empties both logs, disarms a pending flag change and undoes what the test controls set by
// reading the environment again. toStderr keeps the value it got at load.
void logReset() {
    LogState &s = state();
    {
        Lock lock(s.mu);
        s.lines.clear();
        s.trace.clear();
        s.flagsAfterArmed = false;
        s.flagsAfterLine.clear();
    }
    s.traceOn.store(envTraceOn() ? 1 : 0);
    g_traceFlags.store(envU32("ORVANE_TRACE_FLAGS", 0));
    g_alogDebugMask = envU32("ORVANE_ALOG_MASK", 0);
}

// Holding the lock across a fork means no other thread is halfway through changing the logs when
// the process is copied. Parent and child then each unlock their own copy.
void logForkPrepare() { state().mu.lock(); }
void logForkParent() { state().mu.unlock(); }
void logForkChild() { state().mu.unlock(); }

} // namespace vrl

using vrl::Lock;

extern "C" {

ORVANE_EXPORT void os_valog(int level, const char *tag, uint32_t flags, int line, const char *function,
                            const char *fmt, va_list args) {
    vrl::LogEntry entry;
    entry.level = level;
    entry.line = line;
    entry.flags = flags;
    entry.tag = tag ? tag : "";
    entry.function = function ? function : "";
    // Formatted before the lock is taken, so a slow format does not hold up other threads.
    entry.text = vrl::vformat(fmt, args);

    vrl::LogState &s = vrl::state();
    std::string out;
    if (s.toStderr) {
        out = std::to_string(level) + " " + entry.tag + " " + entry.function + ":" + std::to_string(line) +
              " " + entry.text;
        if (out.empty() || out.back() != '\n')
            out += '\n';
    }
    {
        Lock lock(s.mu);
        // At the limit the oldest line goes, which moves every remaining line down one index for
        // vrltest_log_at.
        if (s.lines.size() == vrl::kLogKeep)
            s.lines.pop_front();
        s.lines.push_back(std::move(entry));
        // Written under the lock so lines of two threads never interleave.
        if (s.toStderr)
            vrl::writeAll(STDERR_FILENO, out);
    }
}

ORVANE_EXPORT void os_alog(int level, const char *tag, uint32_t flags, int line, const char *function,
                           const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    os_valog(level, tag, flags, line, function, fmt, args);
    va_end(args);
}

ORVANE_EXPORT int os_log(const char *text) {
    vrl::LogState &s = vrl::state();
    if (!text || !s.traceOn.load(std::memory_order_relaxed))
        return 0;
    Lock lock(s.mu);
    if (s.trace.size() == vrl::kLogKeep)
        s.trace.pop_front();
    s.trace.emplace_back(text);
    if (s.toStderr)
        vrl::writeAll(STDERR_FILENO, std::string("T ") + text + "\n");
    // Compares the whole text, after the line is stored and before 1 is returned, so a caller that
    // reads the flags once its line is accepted already sees the new ones. Disarming first makes a
    // repeat of the line change nothing.
    if (s.flagsAfterArmed && s.flagsAfterLine == text) {
        s.flagsAfterArmed = false;
        vrl::g_traceFlags.store(s.flagsAfter, std::memory_order_relaxed);
    }
    return 1;
}

ORVANE_EXPORT uint32_t os_log_get_flags(void) {
    return vrl::g_traceFlags.load(std::memory_order_relaxed);
}

ORVANE_EXPORT size_t vrltest_log_count(void) {
    vrl::LogState &s = vrl::state();
    Lock lock(s.mu);
    return s.lines.size();
}

// Index 0 is the oldest line still kept. Strings too long for the fields of `out` are cut; -1
// means a null `out` or an index past the end.
ORVANE_EXPORT int vrltest_log_at(size_t index, vrltest_log_line *out) {
    if (!out)
        return -1;
    vrl::LogState &s = vrl::state();
    Lock lock(s.mu);
    if (index >= s.lines.size())
        return -1;
    const vrl::LogEntry &e = s.lines[index];
    out->level = e.level;
    out->line = e.line;
    out->flags = e.flags;
    vrl::copyBounded(out->tag, sizeof out->tag, e.tag);
    vrl::copyBounded(out->function, sizeof out->function, e.function);
    vrl::copyBounded(out->text, sizeof out->text, e.text);
    return 0;
}

// Counts the lines whose text equals `text` in full; vrltest_log_contains also accepts it as a
// part.
ORVANE_EXPORT size_t vrltest_log_match(int level, const char *tag, const char *function, const char *text) {
    vrl::LogState &s = vrl::state();
    Lock lock(s.mu);
    size_t count = 0;
    for (const vrl::LogEntry &e : s.lines)
        count += vrl::entryMatches(e, level, tag, function, text, false);
    return count;
}

ORVANE_EXPORT size_t vrltest_log_contains(int level, const char *tag, const char *function,
                                          const char *text) {
    vrl::LogState &s = vrl::state();
    Lock lock(s.mu);
    size_t count = 0;
    for (const vrl::LogEntry &e : s.lines)
        count += vrl::entryMatches(e, level, tag, function, text, true);
    return count;
}

ORVANE_EXPORT void vrltest_log_clear(void) {
    vrl::LogState &s = vrl::state();
    Lock lock(s.mu);
    s.lines.clear();
}

ORVANE_EXPORT void vrltest_log_dump(void) {
    vrl::LogState &s = vrl::state();
    Lock lock(s.mu);
    for (const vrl::LogEntry &e : s.lines) {
        std::string out = std::to_string(e.level) + " " + e.tag + " " + e.function + ":" +
                          std::to_string(e.line) + " " + e.text;
        // The separators are always present, so `out` is never empty and back() is valid.
        if (out.back() != '\n')
            out += '\n';
        vrl::writeAll(STDERR_FILENO, out);
    }
}

ORVANE_EXPORT void vrltest_trace_enable(int on) { vrl::state().traceOn.store(on ? 1 : 0); }

ORVANE_EXPORT void vrltest_trace_set_flags(uint32_t flags) { vrl::g_traceFlags.store(flags); }

// Only one change can be armed: a second call replaces the first, and a null line disarms it. The
// current flags stay until the line arrives.
ORVANE_EXPORT void vrltest_trace_set_flags_after(const char *line, uint32_t flags) {
    vrl::LogState &s = vrl::state();
    Lock lock(s.mu);
    s.flagsAfterArmed = line != nullptr;
    s.flagsAfterLine = line ? line : "";
    s.flagsAfter = flags;
}

ORVANE_EXPORT size_t vrltest_trace_count(void) {
    vrl::LogState &s = vrl::state();
    Lock lock(s.mu);
    return s.trace.size();
}

// Refusing zero room here keeps the precondition of copyBounded. Text that does not fit is cut,
// and the result is still 0.
ORVANE_EXPORT int vrltest_trace_at(size_t index, char *out, size_t room) {
    if (!out || !room)
        return -1;
    vrl::LogState &s = vrl::state();
    Lock lock(s.mu);
    if (index >= s.trace.size())
        return -1;
    vrl::copyBounded(out, room, s.trace[index]);
    return 0;
}

// Leaves the driver log, the trace switch and an armed flag change as they are.
ORVANE_EXPORT void vrltest_trace_clear(void) {
    vrl::LogState &s = vrl::state();
    Lock lock(s.mu);
    s.trace.clear();
}

} // extern "C"
