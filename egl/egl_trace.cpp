// The API trace layer: one exported wrapper per dispatch slot,
// koeglTraceAPI_<name>, with the signature of its entry point.
//
// While the trace table is active an entry point reaches its wrapper, which
// writes "Enter: <name>" when bit 0x10 of the logger's flags is set, calls
// the slot's driver function with the arguments as received, writes
// "Exit: <name>" when bit 0x20 is set (the flags are read again, so a change
// during the call shows at once) and returns the driver function's result.
// Wrappers keep no state: each line is made in a buffer of its own call.
#include "egl_common.h"

namespace {

constexpr uint32_t kTraceEnter = 0x10;
constexpr uint32_t kTraceExit = 0x20;

void traceLine(const char *prefix, const char *name, uint32_t bit) {
    if (!(os_log_get_flags() & bit))
        return;
    char line[60];
    os_strlcpy(line, prefix, sizeof line);
    os_strlcat(line, name, sizeof line);
    (void)os_log(line);
}

// Writes the "Enter: " line when made and the "Exit: " line when the
// wrapper returns, after the driver function's result has been taken.
class TraceScope {
public:
    explicit TraceScope(const char *name) : name_(name) { traceLine("Enter: ", name_, kTraceEnter); }
    ~TraceScope() { traceLine("Exit: ", name_, kTraceExit); }
    TraceScope(const TraceScope &) = delete;
    TraceScope &operator=(const TraceScope &) = delete;

private:
    const char *name_;
};

} // namespace

#define EGLI_TRACE_WRAPPER(slot, name, result, params, args, route) \
    extern "C" ORVANE_EXPORT result koeglTraceAPI_##name params {    \
        TraceScope scope(#name);                                     \
        return koeglDrvAPI_##name args;                              \
    }
EGL_DISPATCH_SLOTS(EGLI_TRACE_WRAPPER)
#undef EGLI_TRACE_WRAPPER
