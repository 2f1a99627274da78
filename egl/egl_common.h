/*
 * What every source file of the EGL library uses: the records of the global
 * state and the threads, the error macro, the common opening of a driver
 * function and the one attribute-list walker.
 *
 * The object records of the areas (displays, contexts, surfaces, images,
 * syncs, client-API tables) are defined in their areas' headers; here they
 * are only named.
 */
#ifndef ORVANE_EGL_COMMON_H
#define ORVANE_EGL_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "egl_dispatch.h"
#include "egl_state.h"
#include "egl_thread.h"
#include "orvane_export.h"
#include "platform/os.h"

typedef struct EGLDisplayRecord EGLDisplayRecord;
typedef struct EGLContextRecord EGLContextRecord;
typedef struct EGLSurfaceRecord EGLSurfaceRecord;
typedef struct EGLImageRecord EGLImageRecord;
typedef struct EGLSyncRecord EGLSyncRecord;
typedef struct OGLClientAPIFunctions OGLClientAPIFunctions;

/* The log tag of the library. */
#define EGLI_LOG_TAG "Orvane-EGL"
/* Bit of g_alogDebugMask that asks entry points to log their arguments. */
#define EGLI_DEBUG_ARGS 0x4u

/* Records an EGL error for the calling thread, logged with the recording
 * function's name and line. Every error the library records goes through
 * this macro. */
#define EGLI_SET_ERROR(error) eglSetErrorInternal((error), 0, __func__, __LINE__)

extern "C" {

/* ---- the opening of a driver function --------------------------------------
 * A driver function reaches the library's state in one of two ways, as its
 * area says, and opens with one of these:
 *
 *   EGLGlobalState *state = EGLI_ENTER_STATE("(dpy: %ld)", (long)(uintptr_t)dpy);
 *   if (!state) return EGL_FALSE;
 *
 *   EGLThreadState *thread = EGLI_ENTER_THREAD("(api: %d)", api);
 *   if (!thread) return EGL_FALSE;      // the global state is thread->owner
 *
 * Without the state (or a thread state with an owner) the result is null and
 * nothing is recorded: the caller returns its failure value. Otherwise
 * EGL_SUCCESS has been recorded for the calling thread and, when bit 0x4 of
 * g_alogDebugMask is set, the arguments logged at level 5 under the driver
 * function's name. A null format logs nothing.
 */
EGLGlobalState *egliEnterState(const char *function, int line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
EGLThreadState *egliEnterThread(const char *function, int line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
/* The argument log alone (level 5, when bit 0x4 of g_alogDebugMask is set). */
void egliLogArgs(const char *function, int line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

} // extern "C"

#define EGLI_ENTER_STATE(...) egliEnterState(__func__, __LINE__, __VA_ARGS__)
#define EGLI_ENTER_THREAD(...) egliEnterThread(__func__, __LINE__, __VA_ARGS__)
#define EGLI_LOG_ARGS(...) egliLogArgs(__func__, __LINE__, __VA_ARGS__)

/* Argument logs keep their formats: a handle is printed with "%ld", a
 * pointer with "0x%x" (its low 32 bits); the casts make each argument the
 * type its conversion reads. */
inline long egliLogHandle(const void *value) { return static_cast<long>(reinterpret_cast<uintptr_t>(value)); }
inline unsigned egliLogWord(const void *value) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(value)); }

/* A word of the panel-settings block; 0 without a state or a block. */
inline uint32_t egliPanelWord(const EGLGlobalState *state, uint32_t word) {
    return state && state->panel_settings ? state->panel_settings[word] : 0;
}

/* ---- the attribute-list walker ---------------------------------------------
 * Every attribute list of the library is parsed by egliParseAttribs (lists
 * of 32-bit EGLint pairs) or egliParseAttribList (EGLAttrib pairs): pairs of
 * name and value up to EGL_NONE; a null list is empty. Each name is looked
 * up in the caller's table of rules; the first pair that breaks a rule
 * decides the error and ends the walk. A repeated name takes its last value.
 * Nothing is allocated.
 *
 *   static const EGLiAttribRule kRules[] = {
 *       {EGL_CONTEXT_CLIENT_VERSION, kVersion, EGL_BAD_MATCH, 1, 3, nullptr},
 *       {EGL_CONTEXT_FLAGS_KHR, kFlags, EGL_BAD_ATTRIBUTE, 0, 0, nullptr},
 *   };
 *   static const EGLiAttribTable kTable = {kRules, 2, EGL_BAD_ATTRIBUTE};
 *   EGLAttrib values[2] = {1, 0};                  // the defaults
 *   EGLiAttribResult r = egliParseAttribs(attrib_list, &kTable, values);
 *   if (r.error != EGL_SUCCESS) ...
 */
struct EGLiAttribRule {
    EGLint name;   /* the attribute */
    uint8_t slot;  /* index of its value in the caller's array; EGLI_ATTRIB_NO_SLOT: checked only */
    EGLint error;  /* recorded for a value the rule refuses */
    /* Accepted values: low <= value <= high, compared unsigned (so a
     * negative value is above every small range); low > high accepts none. */
    EGLAttrib low;
    EGLAttrib high;
    /* When set, decides alone whether a value is accepted. */
    bool (*accept)(EGLAttrib value);
};

#define EGLI_ATTRIB_NO_SLOT 0xFF
/* The range of a rule that accepts every value. */
#define EGLI_ATTRIB_ANY_LOW ((EGLAttrib)0)
#define EGLI_ATTRIB_ANY_HIGH ((EGLAttrib)-1)

struct EGLiAttribTable {
    const EGLiAttribRule *rules;
    size_t count;
    EGLint unknown_error; /* for a name that has no rule; EGL_SUCCESS passes such pairs over */
};

struct EGLiAttribResult {
    EGLint error;  /* EGL_SUCCESS, or the error of the first offending pair */
    EGLint name;   /* that pair's name (EGL_NONE on success) */
    uint64_t seen; /* bit `slot` set for every slot that received a value */
};

/* 32-bit values are compared as 32-bit unsigned words and stored
 * sign-extended. */
[[nodiscard]] EGLiAttribResult egliParseAttribs(const EGLint *list, const EGLiAttribTable *table,
                                                EGLAttrib *values);
[[nodiscard]] EGLiAttribResult egliParseAttribList(const EGLAttrib *list, const EGLiAttribTable *table,
                                                   EGLAttrib *values);

extern "C" {
/* True when the list is null or starts with EGL_NONE. */
ORVANE_EXPORT EGLBoolean eglIsEmptyList(const EGLint *attributes);
}

#endif
