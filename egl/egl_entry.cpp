// The exported EGL entry points.
//
// Each one loads its slot of the active dispatch table and jumps to it with
// the caller's arguments untouched: one load and one indirect jump, no frame
// of its own, so the trace and profiler layers can be switched in without
// the callers noticing. eglInitialize and eglTerminate jump straight to
// their driver functions, whichever table is active.
//
// This file is always compiled optimised, without sanitizer instrumentation
// and without a frame pointer (see CMakeLists.txt), so that every build
// keeps that shape; a test reads the stubs' disassembly.
#define EGL_EGLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "egl_dispatch.h"

#define EGLI_ENTRY_TABLE(name, params, args) return egl_jumptable_active.name.load(std::memory_order_relaxed) args;
#define EGLI_ENTRY_DIRECT(name, params, args) return koeglDrvAPI_##name args;

#define EGLI_ENTRY(slot, name, result, params, args, route) \
    extern "C" ORVANE_EXPORT result name params { EGLI_ENTRY_##route(name, params, args) }
EGL_DISPATCH_SLOTS(EGLI_ENTRY)
#undef EGLI_ENTRY
