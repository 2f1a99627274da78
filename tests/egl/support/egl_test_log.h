// Assertions on the driver log capture of the stand-in OS layer.
#ifndef ORVANE_TESTS_EGL_TEST_LOG_H
#define ORVANE_TESTS_EGL_TEST_LOG_H

#include <stddef.h>

#include <string>
#include <vector>

namespace egltest {

// Lines of the EGL tag ("Orvane-EGL") at `level` (-1: any), from `function`
// (null: any), whose text is exactly `text` (null: any).
size_t eglLogCount(int level, const char *function, const char *text);
// Every captured line, for failure messages.
std::string logDump();
// Lines the trace log accepted, in order.
std::vector<std::string> traceLines();

} // namespace egltest

#endif
