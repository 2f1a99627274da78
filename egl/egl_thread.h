/*
 * Threads, errors, reference counts and locks of the EGL library.
 *
 * - EGLRefCount: the lifetime header of every EGL object and lock record.
 * - EGLMutexRef: the lock record of every list and every object, with the
 *   lookup protocol (egliLookupLocked) and the release helpers.
 * - EGLThreadRecord: one per thread that has called EGL, in the thread list
 *   of the global state, with the error recording of every entry point.
 *
 * Lock order of the whole library, outermost first. A thread that holds one
 * of these locks takes only locks further down the list. Every lock is
 * recursive: its holder may take it again and must release it as often.
 *
 *   1. A display's own mutex (display initialisation and termination).
 *      Under it, or with no lock held: the profiler hook-up's mutex, then
 *      the dispatch selector's mutex. Under those two no other EGL lock is
 *      taken (only the profiler library's own locks).
 *   2. A display's context-list lock, then that display's surface-list lock.
 *      Only make-current holds the list locks of two displays at once (the
 *      call's display and the display of the objects it releases): it takes
 *      the pair of the display with the lower handle first.
 *   3. Object locks: context locks, then surface locks. Make-current, which
 *      takes several of each, takes each kind in the order of their lock
 *      records' addresses, with the list locks of step 2 held throughout.
 *   4. The global image-list and sync-list locks, then image and sync locks.
 *   5. The thread-list lock (held only for a walk of the thread list, and by
 *      the teardown check, egliCheckTeardown).
 *   6. The display-list lock.
 *   7. The global initialisation mutex (egliGetGlobalMutex).
 *   8. The blob cache's named cross-process mutex, then the blob lock.
 *   9. The lock of the process-wide list of pbuffers bound as textures
 *      (egliLockTextureBindings): a leaf, under which only the GL library's
 *      oglIsSurfaceTextureReleased and oglReleaseSurfaceTexture are called
 *      (eglReleaseTexImage, and the freeing of a bound pbuffer).
 *
 * Recording an error may take lock 5 (to create the thread's record), so no
 * error is recorded while locks 6 or 7 are held: under them the pending
 * error is written directly.
 *
 * Reference counts are atomic: a lookup raises the count of an object's lock
 * record under the list lock, before it blocks on the object's lock, while
 * releases drop it under the object's lock.
 *
 * Lock sections: every EGL lock (the locks above but the blob cache's named
 * mutex, which the OS layer makes free in a forked child, and the library's
 * leaf mutexes, each an EGLiLeafMutex: the texture bindings, the
 * surface-lock records, the frame limiter, the table selector, the profiler
 * hook-up) is waited for and held inside a lock section of its thread. A
 * thread enters its section before it waits for its first lock and leaves
 * it once it released its last one, and the process knows which threads
 * are inside one. A forked child reads that to tell whether a thread it did
 * not inherit held an EGL lock, or was about to, at the fork (egl_state.h
 * says what the child then gets).
 */
#ifndef ORVANE_EGL_THREAD_H
#define ORVANE_EGL_THREAD_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include <EGL/egl.h>

#include "egl_thread_state.h"
#include "orvane_device_abi.h"
#include "orvane_export.h"
#include "platform/os.h"

/* ---- reference counts ------------------------------------------------- */

/* Lifetime header, embedded in every object record and every lock record. */
struct EGLRefCount {
    std::atomic<int16_t> count;          /* outstanding references; never below 0 */
    std::atomic<uint8_t> destroy_pending; /* set once destruction was asked for */
};
ORVANE_DEVICE_SIZE(EGLRefCount, 4);

/* The lock record of a list or an object. Allocated zero-filled; an object
 * points to its own record, which may outlive it until the last holder lets
 * go. For a list lock the count is the number of members of the list. */
struct EGLMutexRef {
    EGLRefCount ref;
    os_mutex_t *mutex; /* os_mutex_create(0); null while not created */
};
ORVANE_DEVICE_SIZE(EGLMutexRef, 8);

/* ---- thread records --------------------------------------------------- */

/* The identity of a thread: its pthread_t and a number no other thread of
 * the process ever had, so a record of a thread that exited is never taken
 * for the record of a new thread that got the same pthread_t. serial 0 is
 * no thread. */
struct EGLThreadID {
    pthread_t handle;
    uint64_t serial;
};

struct EGLThreadRecord {
    EGLThreadID thread_id;  /* the owning thread; none in g_thread until claimed */
    EGLRefCount ref;        /* raised by nobody; eglReleaseThread marks it */
    EGLThreadRecord *prev;  /* previous record of the thread list (null at the head) */
    EGLThreadRecord *next;  /* next record; g_thread is always the last */
    EGLThreadState state;   /* what eglGetCurrentThreadState returns */
    bool counted;           /* counted in the state's thread_records (under the list lock) */
};

extern "C" {

/* ---- lock primitives (all ignore a null record) ------------------------ */
/* Creates the record's OS mutex; false when ref is null or creation failed.
 * The count is set up separately with eglInitRefCount. */
[[nodiscard]] bool egliInitMutex(EGLMutexRef *ref);
void egliDeInitMutex(EGLMutexRef *ref);
void egliGetMutex(EGLMutexRef *ref);
void egliReleaseMutex(EGLMutexRef *ref);
/* egliDeInitMutex, then frees the record. */
void eglFreeMutex(EGLMutexRef *ref);
/* A new zero-filled lock record: count 0, its OS mutex made; null when
 * either the memory or the mutex could not be had (nothing is kept then). */
EGLMutexRef *egliNewMutexRef(void);
/* Drops one reference and unlocks; frees the record when the drop said it
 * must go (count 0 and destroy pending). Returns that verdict. */
bool eglReleaseMutexRef(EGLMutexRef *ref);
/* Marks destroy pending and unlocks; frees the record if its count was 0. */
void eglDestroyMutexRef(EGLMutexRef *ref);

/* ---- lock sections ------------------------------------------------------ */
/* Enter and leave the calling thread's lock section; they nest, and only
 * the outermost pair changes the process-wide count. egliGetMutex and
 * egliReleaseMutex do this themselves, and so does EGLiLeafMutex (below). */
void egliEnterLockSection(void);
void egliLeaveLockSection(void);
/* The threads inside a lock section now, the calling thread included. */
uint32_t egliThreadsInLockSection(void);
/* Whether the calling thread is inside its lock section. */
bool egliInLockSection(void);
/* The nesting depth of the calling thread's lock section: the EGL locks it
 * holds, and the leaf mutexes it has taken inside sections of their own. */
uint32_t egliLockSectionDepth(void);

/* ---- work put off until the thread holds no EGL lock ----------------------
 * The GL library gives image references back inside calls that EGL makes
 * while it holds its own locks (oglDestroyContext under a display's list
 * locks, oglSetSurfaceTexture under a pbuffer's lock); the end of an image
 * destruction reached there (the wait for the GPU, the release of the
 * source context under its display's list locks, the frees) must not run
 * under them. It is queued, and egliRunWhenUnlocked asks for the queue to
 * be finished (egliFinishDeferredImages) when the thread leaves its lock
 * section: at the release of its last EGL lock, still inside the EGL call
 * that took them. So whenever a thread is outside its lock section, nothing
 * of its is queued. */
void egliRunWhenUnlocked(void);

/* Initialises a recursive mutex anew (in a forked child, over its copy). */
void egliInitRecursiveMutex(pthread_mutex_t *mutex);

/* ---- reference counts -------------------------------------------------- */
void eglInitRefCount(EGLRefCount *ref);
void eglAddRef(EGLRefCount *ref);
/* Sets destroy pending; true when the count is 0 (free the object now). */
[[nodiscard]] bool eglDestroyRef(EGLRefCount *ref);
/* Drops one reference (a count of 0 stays 0); true when the new count is 0
 * and destroy pending is set (free the object now). */
[[nodiscard]] bool eglReleaseRef(EGLRefCount *ref);

/* ---- the lookup protocol -------------------------------------------------
 * How an intrusive list is walked by egliLookupLocked. Each list kind
 * (displays, images, syncs, ...) keeps one constant table. */
struct EGLiListOps {
    void *(*first)(void *owner);                   /* head, read under the list lock */
    void *(*next)(void *record);                   /* successor */
    bool (*matches)(void *record, uintptr_t handle);
    EGLMutexRef *(*lock_of)(void *record);         /* the record's own lock record */
};

/* The record of the list whose handle matches, returned with its own lock
 * held and one reference added to its lock record; null when nothing
 * matches, the list lock is null or the record's lock record is destroy
 * pending (that lookup is undone and nothing stays locked). The list lock is
 * held for the walk and while the object's lock is taken; the reference is
 * added before the object's lock is waited for, so the lock record cannot
 * be freed under a waiting thread. The caller finishes with
 * eglReleaseMutexRef on the object's lock record. */
[[nodiscard]] void *egliLookupLocked(EGLMutexRef *list_lock, const EGLiListOps *ops, void *owner,
                                     uintptr_t handle);
/* The same lookup for a caller that has taken the list lock (non-null) once
 * more for it, to choose the ops under the same hold: that hold is released
 * here, with the same result as egliLookupLocked. */
[[nodiscard]] void *egliLookupHeld(EGLMutexRef *list_lock, const EGLiListOps *ops, void *owner, uintptr_t handle);

/* ---- threads ----------------------------------------------------------- */
EGLThreadID egliGetCurrentThreadID(void);
bool egliThreadsAreEqual(EGLThreadID a, EGLThreadID b);

/* The calling thread's record, or null; never creates one. Null without a
 * global state or without its thread-list lock. */
EGLThreadRecord *eglSeekCurrentThread(void);
/* eglSeekCurrentThread for eglReleaseThread: the record found is also
 * counted (g_thread is found uncounted once its thread released it), so it
 * stays the calling thread's, and holds the state up, until eglFreeThread
 * lets it go. */
EGLThreadRecord *egliHoldCurrentThread(void);
/* Finds or creates the calling thread's record in state; null when state is
 * null or allocation failed (EGL_BAD_ALLOC is then the pending error). */
EGLThreadRecord *eglGetThread(EGLGlobalState *state);
EGLThreadRecord *eglGetCurrentThread(void);
EGLThreadRecord *eglNewThread(EGLGlobalState *state, EGLThreadID id);
/* Under the thread-list lock: count the record, set its owner, insert it at
 * the head. */
void eglStateAddThread(EGLGlobalState *state, EGLThreadRecord *record);
/* Under the thread-list lock: drop its count and unlink it. */
void eglStateRemoveThread(EGLGlobalState *state, EGLThreadRecord *record);
/* Releases a record: a heap record is unlinked and freed, g_thread is reset
 * in place (it stays in the list, bound to its thread, and is counted again
 * when its thread next finds it with eglGetThread). The calling thread's own
 * record leaves only that thread's cache; the other threads' cached records
 * stay valid. */
void eglFreeThread(EGLGlobalState *state, EGLThreadRecord *record);
/* Frees every heap record and leaves g_thread the only, unclaimed record,
 * with its initial values (nothing current, no error); the thread-list count
 * becomes 0. For the release of all objects. */
void egliFreeAllThreads(EGLGlobalState *state);
/* Called when the thread-list lock is put (back) into the state: g_thread is
 * re-armed (unclaimed, owner state) at the next walk of the thread list,
 * unless a thread holds it as a counted record by then. */
void egliRearmGlobalThread(EGLGlobalState *state);

/* ---- errors ------------------------------------------------------------ */
/* Stores error for the thread (and clears the pending error of the thread's
 * state); without a thread state the pending error becomes EGL_BAD_ALLOC for
 * the calling thread. Logs nothing. */
void eglStateSetError(EGLint error, EGLThreadState *thread_state);
/* Records error for the calling thread and logs it (all but EGL_SUCCESS) at
 * level 2 under "Orvane-EGL" with function and line. Use EGLI_SET_ERROR. */
void eglSetErrorInternal(EGLint error, uint32_t flags, const char *function, int line);
/* The pending error of a thread that has no record, written directly (for
 * the places that must not look for a record, and cannot make one). */
void egliSetPendingError(EGLGlobalState *state, EGLint error, EGLThreadID thread);
/* The log line of one error; EGL_SUCCESS is not logged. */
void egliLogError(EGLint error, uint32_t flags, const char *function, int line);

/* ---- object locks of the operations that work on current objects ------- */
void eglReleaseMutexes(EGLContextRecord *context, EGLSurfaceRecord *surface_a,
                       EGLSurfaceRecord *surface_b, EGLDisplayRecord *display, EGLMutexRef *lock_a,
                       EGLMutexRef *lock_b, EGLMutexRef *lock_c);
void eglReleaseLocksAndContext(EGLContextRecord *context, EGLMutexRef *list_lock, void *memory);
/* Lock the calling thread's current context (eglMapCtxMutex) or its draw and
 * read surfaces (eglMapSurfMutexs), adding one reference each, unless they
 * are (or share the lock record of) the new objects given. A flag is set when
 * the thread's binding holds the last references of a destroyed object: one
 * for a context, one for a surface per role (two when it is both draw and
 * read surface). Make-current takes its locks in its own order and does not
 * call these. */
void eglMapCtxMutex(EGLContextRecord *new_context, EGLMutexRef **out_lock, int *out_flag_a,
                    int *out_flag_b);
void eglMapSurfMutexs(EGLSurfaceRecord *surface_a, EGLSurfaceRecord *surface_b,
                      EGLMutexRef **out_lock_a, EGLMutexRef **out_lock_b, int *out_flag);

/* Lock or unlock the lock of the calling thread's current context of one
 * client API: 0 OpenGL ES 1.x, 1 OpenVG, 2 OpenGL ES 2/3. */
ORVANE_EXPORT void eglAcquireMutex(EGLint api);
ORVANE_EXPORT void eglReleaseMutex(EGLint api);

} // extern "C"

/* A process-wide leaf mutex of the library: recursive, and initialised as
 * data, so it may be taken from the first constructor of the process on.
 * lock() enters the calling thread's lock section before it waits and
 * unlock() leaves it once the mutex is released, so whoever holds or waits
 * for one is inside a section. It is BasicLockable (std::lock_guard). A
 * forked child that starts afresh makes it anew with reinit(). */
class EGLiLeafMutex {
public:
    constexpr EGLiLeafMutex() = default;
    EGLiLeafMutex(const EGLiLeafMutex &) = delete;
    EGLiLeafMutex &operator=(const EGLiLeafMutex &) = delete;

    void lock() {
        egliEnterLockSection();
        pthread_mutex_lock(&mutex_);
    }
    void unlock() {
        pthread_mutex_unlock(&mutex_);
        egliLeaveLockSection();
    }
    void reinit() { egliInitRecursiveMutex(&mutex_); }

private:
    pthread_mutex_t mutex_ = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

/* For tests: how many thread records the state counts, read under the
 * thread-list lock (0 without the lock). */
int egliCountThreadRecords(EGLGlobalState *state);

#endif
