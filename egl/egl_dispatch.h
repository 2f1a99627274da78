/*
 * The dispatch tables of the EGL library, made from EGL_DISPATCH_SLOTS.
 *
 * egl_jumptable_t has one typed slot per entry point, in slot order. Slots
 * are atomics: entry points read their slot with a relaxed load while the
 * selector (koeglToolsJumpTableSelectTarget, serialised by its own mutex)
 * rewrites the active table; a caller sees either the old or the new
 * function of its slot.
 *
 * - egl_jumptable_drv: the driver functions, constant.
 * - egl_jumptable_traceAPI: the trace wrappers of slots 0 to 62 and the
 *   driver functions of slots 63 to 65, constant.
 * - egl_jumptable_shim: the profiler's shims, filled by name by the profiler
 *   hook-up; a slot whose shim the profiler lacks stays null. When it is
 *   copied into the active table such a slot takes its driver function.
 * - egl_jumptable_active: what the entry points read; holds the driver
 *   functions from load on.
 */
#ifndef ORVANE_EGL_DISPATCH_H
#define ORVANE_EGL_DISPATCH_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "egl_dispatch_slots.h"

/* For the library's own globals: known to be in this library, so they are
 * reached without a GOT load (an entry point is then one jump through its
 * slot). */
#ifndef EGLI_HIDDEN
#define EGLI_HIDDEN __attribute__((visibility("hidden")))
#endif

/* One function-pointer type per slot: EGLiFn_<name>. */
#define EGLI_SLOT_TYPEDEF(slot, name, result, params, args, route) typedef result(*EGLiFn_##name) params;
EGL_DISPATCH_SLOTS(EGLI_SLOT_TYPEDEF)
#undef EGLI_SLOT_TYPEDEF

/* The driver functions and the trace wrappers, exported by name. */
extern "C" {
#define EGLI_DECLARE_IMPL(slot, name, result, params, args, route) \
    ORVANE_EXPORT result koeglDrvAPI_##name params;                 \
    ORVANE_EXPORT result koeglTraceAPI_##name params;
EGL_DISPATCH_SLOTS(EGLI_DECLARE_IMPL)
#undef EGLI_DECLARE_IMPL
}

struct egl_jumptable_t {
#define EGLI_SLOT_MEMBER(slot, name, result, params, args, route) std::atomic<EGLiFn_##name> name; /* slot */
    EGL_DISPATCH_SLOTS(EGLI_SLOT_MEMBER)
#undef EGLI_SLOT_MEMBER
};

/* Checks that the list is complete and in slot order. */
namespace egli_dispatch_check {
enum : unsigned {
#define EGLI_SLOT_ENUM(slot, name, result, params, args, route) name,
    EGL_DISPATCH_SLOTS(EGLI_SLOT_ENUM)
#undef EGLI_SLOT_ENUM
    slot_count
};
#define EGLI_SLOT_ORDER(slot, name, result, params, args, route) \
    static_assert(name == (slot), "slot " #slot " is out of order");
EGL_DISPATCH_SLOTS(EGLI_SLOT_ORDER)
#undef EGLI_SLOT_ORDER
static_assert(slot_count == EGL_DISPATCH_SLOT_COUNT, "the dispatch table has 66 slots");
} // namespace egli_dispatch_check

static_assert(sizeof(egl_jumptable_t) == EGL_DISPATCH_SLOT_COUNT * sizeof(void (*)(void)),
              "one pointer-sized word per slot");

EGLI_HIDDEN extern const egl_jumptable_t egl_jumptable_drv;
EGLI_HIDDEN extern const egl_jumptable_t egl_jumptable_traceAPI;
EGLI_HIDDEN extern egl_jumptable_t egl_jumptable_shim;
EGLI_HIDDEN extern egl_jumptable_t egl_jumptable_active;
/* The last target passed to the selector (stored as given). */
EGLI_HIDDEN extern std::atomic<int32_t> egl_jumptable_target;

/* "koeglShimAPI_<name>" of every slot, in slot order: the names the profiler
 * hook-up looks up. */
EGLI_HIDDEN extern const char *const egl_jumptable_shim_names[EGL_DISPATCH_SLOT_COUNT];
/* "<name>" of every slot, in slot order. */
EGLI_HIDDEN extern const char *const egl_jumptable_names[EGL_DISPATCH_SLOT_COUNT];

/* A slot by number, as an untyped function pointer (null when empty or when
 * slot is out of range); stores cast back to the slot's type. */
typedef void (*EGLiAnyFn)(void);
EGLiAnyFn egliGetJumpTableSlot(const egl_jumptable_t *table, unsigned slot);
void egliSetJumpTableSlot(egl_jumptable_t *table, unsigned slot, EGLiAnyFn fn);
/* Empties every slot (the profiler hook-up clears the shim table when it
 * releases the library, so no slot keeps an address in a closed library). */
void egliClearJumpTable(egl_jumptable_t *table);
/* eglInitialize's switch to the trace table: the selector's
 * EGL_JT_TARGET_TRACE, except while the shim table is active (a host
 * profiler is capturing), which then stays. Decided under the selector's
 * mutex. */
void egliSelectTraceTable(void);

extern "C" {
/* Host memory from the C library (no part of the system calls these). */
ORVANE_EXPORT void *eglAlloc(size_t size);
ORVANE_EXPORT void eglFree(void *memory); /* null is ignored */
ORVANE_EXPORT void *eglRealloc(void *memory, size_t size);

/* One empty function under six names, called as a hook where a client-API
 * library would be unmapped (egliFreeLibrary), after a thread record is
 * freed (egliDeInitThreadState) and after a client-API context is created
 * or destroyed (eglICacheFlush). It takes any arguments and does nothing. */
ORVANE_EXPORT void eglICacheFlush(...);
ORVANE_EXPORT void egliDeInitThreadState(...);
ORVANE_EXPORT void egliFreeLibrary(...);
ORVANE_EXPORT void egliInitBufferQueue(...);
ORVANE_EXPORT void egliQueueDrawBuffer(...);
ORVANE_EXPORT void egliTerminateBufferQueue(...);
}

#endif
