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

#define EGLI_ENTRY_DIRECT(slot, name, result, params, args) \
    extern "C" ORVANE_EXPORT result name params { return koeglDrvAPI_##name args; }

#if defined(__thumb2__)
// Thumb-2: all four argument registers may hold arguments, and the compiler
// would save a register on the stack to load the slot through. The stubs
// are written out instead, in ip, the scratch register every call may
// clobber: the table's address formed pc-relative from a data word of the
// stub, one load of the slot, one branch. No frame, no argument touched.
#define EGLI_ENTRY_TABLE(slot, name, result, params, args) \
    asm(".pushsection .text." #name ",\"ax\",%progbits\n" \
        ".syntax unified\n" \
        ".thumb\n" \
        ".balign 4\n" \
        ".globl " #name "\n" \
        ".type " #name ", %function\n" \
        ".thumb_func\n" #name ":\n" \
        "    ldr ip, 1f\n" \
        "0:  add ip, pc\n" \
        "    ldr ip, [ip, #" #slot " * 4]\n" \
        "    bx ip\n" \
        "    .balign 4\n" \
        "1:  .word egl_jumptable_active - (0b + 4)\n" \
        ".size " #name ", . - " #name "\n" \
        ".popsection\n");
#else
#define EGLI_ENTRY_TABLE(slot, name, result, params, args) \
    extern "C" ORVANE_EXPORT result name params {                           \
        return egl_jumptable_active.name.load(std::memory_order_relaxed) args; \
    }
#endif

#define EGLI_ENTRY(slot, name, result, params, args, route) EGLI_ENTRY_##route(slot, name, result, params, args)
EGL_DISPATCH_SLOTS(EGLI_ENTRY)
#undef EGLI_ENTRY
