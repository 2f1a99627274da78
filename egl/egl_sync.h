/*
 * Sync objects: the EGLSyncRecord, the process-wide sync list with its
 * index, and the release of every sync by eglReleaseAll.
 *
 * A sync belongs to no display: one list in g_state holds the syncs of the
 * process, and a sync handle is accepted with any display handle that
 * passes an entry point's display checks. Handles are the sync counter of
 * g_state after increment (the first sync is 1), never reused; an index
 * beside the list finds a record by handle without walking it.
 *
 * A sync keeps one reference on the context that was current on the
 * creating thread, taken with egliContextAddRef and dropped with
 * egliReleaseContextReference when the record is freed, so a context
 * destroyed meanwhile is freed after its last sync. The record remembers
 * that context by its record, not only by its handle: context handles are
 * per display, and the sync's context is the one of its own display.
 *
 * Locks: the sync-list lock guards the list, the index and the counter; a
 * sync's own lock guards every field of its record. See egl_sync.cpp for
 * the order they are taken in.
 */
#ifndef ORVANE_EGL_SYNC_H
#define ORVANE_EGL_SYNC_H

#include <stdint.h>

#include "egl_common.h"

struct EGLSyncRecord {
    EGLSyncRecord *next; /* the sync list, towards older records */
    EGLSyncRecord *prev; /* null for the head */
    /* EGL_UNSIGNALED_KHR until a wait has seen the sync signalled, then
     * EGL_SIGNALED_KHR for good. */
    EGLenum status;
    EGLenum type;      /* the sync type given at creation */
    EGLenum condition; /* EGL_SYNC_PRIOR_COMMANDS_COMPLETE_KHR, _CL_EVENT_COMPLETE_KHR or _NATIVE_FENCE_SIGNALED_ANDROID */
    uint32_t id;       /* the EGLSyncKHR handle */
    uint32_t context;  /* handle of the context current on the creating thread */
    /* The threads inside a client wait (and a status query's poll) on the
     * sync; destroy pending once eglDestroySyncKHR destroyed it. */
    EGLRefCount refCount;
    EGLMutexRef *lock;          /* the sync's own lock, for this sync alone */
    vrl_syncobj_t *syncObject;  /* the kernel object; null when there is none */
    /* The record of `context`, on which the sync holds its reference. */
    EGLContextRecord *context_record;
};

extern "C" {

/* Under the sync-list lock: links a complete record at the head of the list
 * and indexes it under its id (taken earlier, when the creation began). */
void eglAddSync(EGLGlobalState *state, EGLSyncRecord *record);
/* Under the sync-list lock: unlinks the record from the list and the index;
 * the record's own next and prev are left as they were. */
void eglRemoveSync(EGLGlobalState *state, EGLSyncRecord *record);
/* The record of a handle with its lock held and one reference added to its
 * lock record (release with eglReleaseMutexRef on record->lock), or null:
 * for a handle 0 or beyond 32 bits, without state, for a handle no live
 * record has, and for a record that is being freed (destroyed, with no
 * thread waiting on it any more). */
EGLSyncRecord *eglMapSync(EGLSyncKHR sync, EGLGlobalState *state);

/* Whether any sync is listed. The teardown check asks: a sync outlives its
 * display's termination and its thread, and keeps its context, whose GL
 * context still needs the client-API tables and the devices of the state.
 * Read without a lock: a sync is made or freed only by a thread that has a
 * thread record, which holds the state up meanwhile. */
bool egliSyncsLive(void);

/* For eglReleaseAll, with no other thread inside EGL: frees every sync and
 * its kernel object. Their contexts' references go with the contexts,
 * which eglReleaseAll frees next. The counter is kept: handles are never
 * given out twice. */
void egliReleaseAllSyncs(EGLGlobalState *state);

} // extern "C"

#endif
