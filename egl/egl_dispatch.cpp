// The dispatch tables and their selector, the name strings of the slots,
// the driver functions of the four unsupported vendor entry points and the
// exported utilities of the library.
//
// The tables are made from EGL_DISPATCH_SLOTS; the entry points that read
// them are in egl_entry.cpp and the trace wrappers in egl_trace.cpp.
// The active table holds the driver functions from the moment the library
// is mapped (it is initialised as data, before any code of the process
// runs); afterwards only the selector changes it, under its own mutex.
#include <stdlib.h>

#include <mutex>

#include "egl_common.h"
#include "egl_profiler.h"
#include "platform/vrl.h"

// ---- the tables -----------------------------------------------------------------

#define EGLI_DRV_SLOT(slot, name, result, params, args, route) koeglDrvAPI_##name,
// Slots 63 to 65 are never traced: they hold the driver functions.
#define EGLI_TRACE_SLOT(slot, name, result, params, args, route) \
    ((slot) >= 63 ? koeglDrvAPI_##name : koeglTraceAPI_##name),

const egl_jumptable_t egl_jumptable_drv = {EGL_DISPATCH_SLOTS(EGLI_DRV_SLOT)};
const egl_jumptable_t egl_jumptable_traceAPI = {EGL_DISPATCH_SLOTS(EGLI_TRACE_SLOT)};
egl_jumptable_t egl_jumptable_shim = {};
egl_jumptable_t egl_jumptable_active = {EGL_DISPATCH_SLOTS(EGLI_DRV_SLOT)};
std::atomic<int32_t> egl_jumptable_target{EGL_JT_TARGET_DRIVER};

#undef EGLI_DRV_SLOT
#undef EGLI_TRACE_SLOT

#define EGLI_SHIM_NAME(slot, name, result, params, args, route) "koeglShimAPI_" #name,
const char *const egl_jumptable_shim_names[EGL_DISPATCH_SLOT_COUNT] = {EGL_DISPATCH_SLOTS(EGLI_SHIM_NAME)};
#undef EGLI_SHIM_NAME

#define EGLI_NAME(slot, name, result, params, args, route) #name,
const char *const egl_jumptable_names[EGL_DISPATCH_SLOT_COUNT] = {EGL_DISPATCH_SLOTS(EGLI_NAME)};
#undef EGLI_NAME

EGLiAnyFn egliGetJumpTableSlot(const egl_jumptable_t *table, unsigned slot) {
    switch (slot) {
#define EGLI_GET(slot, name, result, params, args, route) \
    case slot:                                            \
        return reinterpret_cast<EGLiAnyFn>(table->name.load(std::memory_order_relaxed));
        EGL_DISPATCH_SLOTS(EGLI_GET)
#undef EGLI_GET
    default:
        return nullptr;
    }
}

void egliSetJumpTableSlot(egl_jumptable_t *table, unsigned slot, EGLiAnyFn fn) {
    switch (slot) {
#define EGLI_SET(slot, name, result, params, args, route)                                     \
    case slot:                                                                                \
        table->name.store(reinterpret_cast<EGLiFn_##name>(fn), std::memory_order_relaxed); \
        break;
        EGL_DISPATCH_SLOTS(EGLI_SET)
#undef EGLI_SET
    default:
        break;
    }
}

void egliClearJumpTable(egl_jumptable_t *table) {
#define EGLI_CLEAR(slot, name, result, params, args, route) table->name.store(nullptr, std::memory_order_relaxed);
    EGL_DISPATCH_SLOTS(EGLI_CLEAR)
#undef EGLI_CLEAR
}

// ---- the selector ---------------------------------------------------------------

namespace {

EGLiLeafMutex g_selector_mutex;

void copyTable(const egl_jumptable_t &from) {
#define EGLI_COPY(slot, name, result, params, args, route) \
    egl_jumptable_active.name.store(from.name.load(std::memory_order_relaxed), std::memory_order_relaxed);
    EGL_DISPATCH_SLOTS(EGLI_COPY)
#undef EGLI_COPY
}

// A slot the profiler library does not fill would leave its entry point
// jumping to null: it takes the slot's driver function instead.
void copyShimTable() {
#define EGLI_COPY_SHIM(slot, name, result, params, args, route)                   \
    {                                                                              \
        EGLiFn_##name fn = egl_jumptable_shim.name.load(std::memory_order_relaxed); \
        egl_jumptable_active.name.store(fn ? fn : koeglDrvAPI_##name, std::memory_order_relaxed); \
    }
    EGL_DISPATCH_SLOTS(EGLI_COPY_SHIM)
#undef EGLI_COPY_SHIM
}

// The kernel-interface library's power-control device. The selector runs
// without EGL's locks, while eglInitialize or a teardown on another thread
// may open or close that device: the word is read atomically, as the library
// writes it.
vrl_device_t *powerDevice() { return __atomic_load_n(&vrllib.device, __ATOMIC_RELAXED); }

// Whether the active table is the shim table, under g_selector_mutex.
bool g_shim_table_active = false;

void selectLocked(EGLint target) {
    if (target == egl_jumptable_target.load(std::memory_order_relaxed))
        return;
    if (target == EGL_JT_TARGET_SHIM) {
        if (g_koeglToolsLib.load(std::memory_order_acquire)) {
            copyShimTable();
            g_shim_table_active = true;
            vrl_set_pwrctrl(powerDevice(), 0);
        }
    } else if (target == EGL_JT_TARGET_TRACE) {
        copyTable(egl_jumptable_traceAPI);
        g_shim_table_active = false;
    } else {
        copyTable(egl_jumptable_drv);
        g_shim_table_active = false;
        vrl_set_pwrctrl(powerDevice(), 1);
    }
    // Stored in every case, also when a shim request copied nothing: a later
    // shim request then does nothing until another target was chosen.
    egl_jumptable_target.store(target, std::memory_order_relaxed);
}

} // namespace

void egliSelectTraceTable(void) {
    std::lock_guard<EGLiLeafMutex> guard(g_selector_mutex);
    // A host profiler is capturing through the shims: the trace layer would
    // end its capture, so the shim table stays.
    if (g_shim_table_active)
        return;
    selectLocked(EGL_JT_TARGET_TRACE);
}

extern "C" {

ORVANE_EXPORT void koeglToolsJumpTableSelectTarget(EGLint target) {
    std::lock_guard<EGLiLeafMutex> guard(g_selector_mutex);
    selectLocked(target);
}

// ---- the unsupported vendor entry points ----------------------------------------------
// They ignore their arguments, record no error and return 0.

ORVANE_EXPORT EGLClientBuffer koeglDrvAPI_eglGetColorBufferHALVORN(void) { return nullptr; }

ORVANE_EXPORT EGLSurface koeglDrvAPI_eglCreateCommandListSurface(EGLDisplay dpy, EGLConfig config,
                                                                const EGLint *attrib_list) {
    return EGL_NO_SURFACE;
}

ORVANE_EXPORT EGLBoolean koeglDrvAPI_eglDrawCLSurface(EGLDisplay dpy, EGLSurface surface) { return EGL_FALSE; }

ORVANE_EXPORT EGLBoolean koeglDrvAPI_eglReleaseSurfaceRef(EGLDisplay dpy, EGLSurface surface) {
    return EGL_FALSE;
}

// ---- utilities --------------------------------------------------------------------------

ORVANE_EXPORT void *eglAlloc(size_t size) { return malloc(size); }

ORVANE_EXPORT void eglFree(void *memory) {
    if (memory)
        free(memory);
}

ORVANE_EXPORT void *eglRealloc(void *memory, size_t size) { return realloc(memory, size); }

void egliIgnoreCall(...) {}

void egliForkResetDispatch(void) {
    g_selector_mutex.reinit();
    copyTable(egl_jumptable_drv);
    g_shim_table_active = false;
    egl_jumptable_target.store(EGL_JT_TARGET_DRIVER, std::memory_order_relaxed);
}

ORVANE_EXPORT void eglICacheFlush(...) __attribute__((alias("egliIgnoreCall")));
ORVANE_EXPORT void egliDeInitThreadState(...) __attribute__((alias("egliIgnoreCall")));
ORVANE_EXPORT void egliFreeLibrary(...) __attribute__((alias("egliIgnoreCall")));
ORVANE_EXPORT void egliInitBufferQueue(...) __attribute__((alias("egliIgnoreCall")));
ORVANE_EXPORT void egliQueueDrawBuffer(...) __attribute__((alias("egliIgnoreCall")));
ORVANE_EXPORT void egliTerminateBufferQueue(...) __attribute__((alias("egliIgnoreCall")));

} // extern "C"
