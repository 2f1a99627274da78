// Helpers every area of the EGL library uses: the common opening of a
// driver function and the attribute-list walker.
#include <stdarg.h>

#include "egl_common.h"

namespace {

// Consumes args but does not end it; each caller pairs its own va_start and va_end around this
// call.
void logArgs(const char *function, int line, const char *format, va_list args) {
    if (format && (g_alogDebugMask & EGLI_DEBUG_ARGS))
        os_valog(5, EGLI_LOG_TAG, 0, line, function, format, args);
}

// Walks name/value pairs up to EGL_NONE and stops at the first refused one. Slots and seen bits of
// the pairs before it stay written, so the caller must check error before using values. Unsigned
// must be as wide as Word for the range test.
template <typename Word, typename Unsigned>
EGLiAttribResult parse(const Word *list, const EGLiAttribTable *table, EGLAttrib *values) {
    EGLiAttribResult result = {EGL_SUCCESS, EGL_NONE, 0};
    if (!list || !table)
        return result;
    // Names are compared whole: an EGLAttrib name is not cut to 32 bits.
    for (; list[0] != static_cast<Word>(EGL_NONE); list += 2) {
        EGLAttrib value = static_cast<EGLAttrib>(list[1]);
        const EGLiAttribRule *rule = nullptr;
        // The first rule with the name wins; a later duplicate in the table is never reached.
        for (size_t i = 0; i < table->count; ++i) {
            if (static_cast<Word>(table->rules[i].name) == list[0]) {
                rule = &table->rules[i];
                break;
            }
        }
        // Cut to 32 bits only for the report in the result; matching has already used the full
        // width.
        EGLint name = static_cast<EGLint>(list[0]);
        if (!rule) {
            // A table that refuses no name passes the pair over; the walk
            // goes on to the pairs after it.
            if (table->unknown_error == EGL_SUCCESS)
                continue;
            result.error = table->unknown_error;
            result.name = name;
            return result;
        }
        bool accepted;
        if (rule->accept) {
            accepted = rule->accept(value);
        } else {
            Unsigned v = static_cast<Unsigned>(list[1]);
            // Bounds and value are compared unsigned, so with bounds 0..10 a value of -1 becomes
            // the largest number and is refused.
            accepted = static_cast<Unsigned>(rule->low) <= v && v <= static_cast<Unsigned>(rule->high);
        }
        if (!accepted) {
            result.error = rule->error;
            result.name = name;
            return result;
        }
        // A repeated name overwrites its slot, so the last value wins. Slots of absent names are
        // not touched: the caller presets defaults or tests seen, where slot 3 is bit 3 (8).
        if (rule->slot != EGLI_ATTRIB_NO_SLOT) {
            if (values)
                values[rule->slot] = value;
            result.seen |= uint64_t{1} << (rule->slot & 63);
        }
    }
    return result;
}

} // namespace

extern "C" {

EGLGlobalState *egliEnterState(const char *function, int line, const char *format, ...) {
    EGLGlobalState *state = egliGetState();
    // Without global state nothing is recorded or logged, and the caller gets null.
    if (!state)
        return nullptr;
    eglSetErrorInternal(EGL_SUCCESS, 0, function, line);
    va_list args;
    va_start(args, format);
    logArgs(function, line, format, args);
    va_end(args);
    return state;
}

EGLThreadState *egliEnterThread(const char *function, int line, const char *format, ...) {
    EGLThreadState *thread = eglGetCurrentThreadState();
    // A thread state without an owner is turned away like a missing one, before its error is
    // reset.
    if (!thread || !thread->owner)
        return nullptr;
    eglStateSetError(EGL_SUCCESS, thread);
    va_list args;
    va_start(args, format);
    logArgs(function, line, format, args);
    va_end(args);
    return thread;
}

// Logs alone: unlike the two entry helpers it leaves the recorded error as it is, so it can be
// called midway through a function.
void egliLogArgs(const char *function, int line, const char *format, ...) {
    va_list args;
    va_start(args, format);
    logArgs(function, line, format, args);
    va_end(args);
}

ORVANE_EXPORT EGLBoolean eglIsEmptyList(const EGLint *attributes) {
    return (!attributes || attributes[0] == EGL_NONE) ? EGL_TRUE : EGL_FALSE;
}

} // extern "C"

EGLiAttribResult egliParseAttribs(const EGLint *list, const EGLiAttribTable *table, EGLAttrib *values) {
    return parse<EGLint, uint32_t>(list, table, values);
}

EGLiAttribResult egliParseAttribList(const EGLAttrib *list, const EGLiAttribTable *table, EGLAttrib *values) {
    return parse<EGLAttrib, uintptr_t>(list, table, values);
}
