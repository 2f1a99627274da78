/*
 * The profiler's EGL capture: the indirect table of EGL's driver functions,
 * the per-display tools instances and the shims, all of libko3dtools_orvane.so.
 *
 * The indirect table (g_pKoEGLAPIDrvFunctionsInstance) is counted: the
 * first koeglToolsInit that needs it maps EGL back by its path and looks up
 * the 66 koeglDrvAPI_<name> functions and koeglToolsJumpTableSelectTarget;
 * the release that drops the last count unmaps EGL again. The pointer is
 * null while the table is not counted. The function slots themselves live
 * in static storage and are never cleared: a shim that was entered before
 * the last release still reaches EGL's driver function, which stays mapped
 * as long as EGL's entry points can lead to a shim.
 *
 * Both the table and the instance list change only under the core's
 * critical section (ko3dtools_state.h).
 */
#ifndef ORVANE_KOEGL_TOOLS_H
#define ORVANE_KOEGL_TOOLS_H

#include <stdint.h>

#include <atomic>

#include "egl_dispatch_slots.h"
#include "ko3dtools_state.h"

/* One function-pointer type per slot: KoeglDrvFn_<name>. */
#define KOEGL_SLOT_TYPEDEF(slot, name, result, params, args, route) typedef result(*KoeglDrvFn_##name) params;
EGL_DISPATCH_SLOTS(KOEGL_SLOT_TYPEDEF)
#undef KOEGL_SLOT_TYPEDEF

typedef void (*KoeglSelectFn)(EGLint target);

struct KoEGLAPIDrvFunctions {
#define KOEGL_SLOT_MEMBER(slot, name, result, params, args, route) std::atomic<KoeglDrvFn_##name> name; /* slot */
    EGL_DISPATCH_SLOTS(KOEGL_SLOT_MEMBER)
#undef KOEGL_SLOT_MEMBER
    std::atomic<KoeglSelectFn> koeglToolsJumpTableSelectTarget;
    uint32_t count; /* under the critical section */
    void *egl;      /* EGL's library handle while counted */
};

/* The real functions, read by the shims (never cleared, see above). */
extern KoEGLAPIDrvFunctions g_koEGLAPIDrvFunctions;
/* &g_koEGLAPIDrvFunctions while the table is counted, else null. */
extern std::atomic<KoEGLAPIDrvFunctions *> g_pKoEGLAPIDrvFunctionsInstance;

/* With the critical section held. Acquire: false when EGL cannot be mapped
 * or lacks its selector (nothing is then counted). */
bool koeglIndirectAcquire(void);
void koeglIndirectRelease(void);

/* The shims' test hook (ko3dtools.h). */
extern std::atomic<KoeglToolsTestShimHook> g_koeglShimHook;

#endif
