/*
 * Turns the captured driver log and trace into a match count, one printable string or a list of
 * strings, reading entries by index up to a count taken before the loop.
 */
#include "egl_test_log.h"

#include "platform/vrl_test.h"

namespace egltest {

size_t eglLogCount(int level, const char *function, const char *text) {
    return vrltest_log_match(level, "Orvane-EGL", function, text);
}

std::string logDump() {
    std::string out;
    size_t count = vrltest_log_count();
    for (size_t i = 0; i < count; ++i) {
        vrltest_log_line line;
        if (vrltest_log_at(i, &line) != 0)
            continue;
        out += std::to_string(line.level) + " " + line.tag + " " + line.function + ":" + std::to_string(line.line) +
               " " + line.text + "\n";
    }
    return out;
}

std::vector<std::string> traceLines() {
    std::vector<std::string> lines;
    size_t count = vrltest_trace_count();
    for (size_t i = 0; i < count; ++i) {
        char text[256];
        // An entry whose read returns non-zero is left out, so the list can be shorter than the
        // count.
        if (vrltest_trace_at(i, text, sizeof text) == 0)
            lines.emplace_back(text);
    }
    return lines;
}

} // namespace egltest
