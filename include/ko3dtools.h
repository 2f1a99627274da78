/*
 * The profiler tools library (libko3dtools_orvane.so): its entry points for
 * the EGL library, the message stream it records and the controls its tests
 * use in place of a host profiler.
 *
 * EGL maps the library when "debug.egl.profiler" is on and calls
 * koeglToolsInit with the first display it initialises; the library maps
 * EGL back ("/vendor/lib/egl/libEGL_orvane.so") and finds EGL's driver
 * functions and its table selector by name (its indirect table). EGL's shim
 * table holds the library's koeglShimAPI_<name> functions, which have the
 * signatures of include/egl_dispatch_slots.h; EGL switches to them only when
 * the library asks (koeglToolsIndirectJumpTableSelectTarget, 1 when a host
 * joins, 0 when it leaves).
 *
 * The library links no EGL at build time and opens no network socket on
 * this host: the test controls below play the host.
 */
#ifndef ORVANE_KO3DTOOLS_H
#define ORVANE_KO3DTOOLS_H

#include <stddef.h>
#include <stdint.h>

#include <EGL/egl.h>

#include "orvane_device_abi.h"
#include "orvane_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- messages ---------------------------------------------------------- */
/* Every message starts with this header, in host byte order. */
typedef struct _KOSTREAMHeader {
    uint32_t id;            /* class << 24 | kind << 16 | number */
    uint32_t payload_bytes; /* bytes that follow the header */
    uint32_t instance_id;   /* the tools instance that wrote it */
} _KOSTREAMHeader;
ORVANE_STATIC_ASSERT(sizeof(_KOSTREAMHeader) == 12, "a message header is 12 bytes");

/* API classes (top byte of the id). */
#define KOSTREAM_CLASS_CORE 1u
#define KOSTREAM_CLASS_EGL 2u
#define KOSTREAM_CLASS_GLES1 3u
#define KOSTREAM_CLASS_GLES2 4u
#define KOSTREAM_CLASS_CL 8u

/* Message kinds (second byte of the id). */
#define KOSTREAM_KIND_REGISTRATION 1u
#define KOSTREAM_KIND_COMMAND 2u
#define KOSTREAM_KIND_STATE 3u
#define KOSTREAM_KIND_DATA 4u
#define KOSTREAM_KIND_API_CALL 5u
#define KOSTREAM_KIND_CL_TIMING 6u

#define KOSTREAM_MESSAGE_ID(cls, kind, number) \
    ((uint32_t)(cls) << 24 | ((uint32_t)(kind) & 0xFFu) << 16 | ((uint32_t)(number) & 0xFFFFu))
#define KOSTREAM_ID_CLASS(id) ((uint32_t)(id) >> 24)
#define KOSTREAM_ID_KIND(id) (((uint32_t)(id) >> 16) & 0xFFu)
#define KOSTREAM_ID_NUMBER(id) ((uint32_t)(id) & 0xFFFFu)

/*
 * The payload of an EGL API-call message (class 2, kind API call, number =
 * the entry point's dispatch slot), all words in host byte order:
 *
 *   KOSTREAMApiCall      thread id, flags, argument count, list count
 *   uint64_t[args]       the arguments in order: integers sign-extended,
 *                        EGL handles (and the other untyped values) as
 *                        their value, typed pointers (out-values, arrays,
 *                        strings, functions) as 1 when set and 0 when null:
 *                        no address of the application's memory is sent
 *   uint64_t             the result, when flags has KOSTREAM_CALL_RESULT
 *                        (the same encoding)
 *   per attribute list   uint32_t pair count, then that many pairs of
 *                        int64_t name and value, up to EGL_NONE (not
 *                        counted); a null list has 0 pairs
 *
 * A message written before the call has no result. A list longer than
 * KOSTREAM_MAX_LIST_PAIRS pairs is cut there and flagged.
 */
typedef struct KOSTREAMApiCall {
    uint32_t thread_id;
    uint32_t flags;
    uint32_t arg_count;
    uint32_t list_count;
} KOSTREAMApiCall;

#define KOSTREAM_CALL_RESULT 0x1u    /* the result follows the arguments */
#define KOSTREAM_CALL_LIST_CUT 0x2u  /* an attribute list was cut */
#define KOSTREAM_MAX_LIST_PAIRS 64u

/* ---- entry points EGL looks up -------------------------------------------- */
ORVANE_EXPORT void koeglToolsInit(EGLDisplay dpy);
ORVANE_EXPORT void koeglToolsRelease(EGLDisplay dpy);
/* Switches EGL's dispatch table through EGL's exported selector; nothing
 * when EGL was not mapped back. */
ORVANE_EXPORT void koeglToolsIndirectJumpTableSelectTarget(EGLint target);

/* ---- test controls (in place of a host profiler) ---------------------------- */
/* A host joins (capture on, then EGL's shim table) or leaves (EGL's driver
 * table, then capture off). */
ORVANE_EXPORT void koeglToolsTestHost(int joined);
/* Copies up to `room` bytes of the recorded messages into `out` (may be
 * null with room 0), empties the record and returns the bytes it held. */
ORVANE_EXPORT size_t koeglToolsTestTakeMessages(void *out, size_t room);

/* Called by every shim right before (phase 0) and right after (phase 1) it
 * calls EGL's driver function, with the entry point's slot. A hook may
 * block, to hold a call inside its shim. Null removes it. */
#define KOEGL_TEST_BEFORE_CALL 0
#define KOEGL_TEST_AFTER_CALL 1
typedef void (*KoeglToolsTestShimHook)(unsigned slot, int phase);
ORVANE_EXPORT void koeglToolsTestSetShimHook(KoeglToolsTestShimHook hook);

typedef struct KoeglToolsTestStats {
    uint32_t inits;             /* koeglToolsInit calls */
    uint32_t releases;          /* koeglToolsRelease calls */
    EGLDisplay first_init;      /* display of the first koeglToolsInit */
    EGLDisplay last_release;    /* display of the last koeglToolsRelease */
    uint32_t instances;         /* EGL tools instances alive */
    uint32_t indirect_count;    /* counts of the indirect table */
    uint32_t egl_mapped;        /* 1 while the library holds EGL mapped */
    uint32_t core_alive;        /* 1 while the core state exists */
    uint32_t messages_dropped;  /* messages the full record refused */
} KoeglToolsTestStats;
ORVANE_EXPORT void koeglToolsTestGetStats(KoeglToolsTestStats *out);

#ifdef __cplusplus
}
#endif

#endif
