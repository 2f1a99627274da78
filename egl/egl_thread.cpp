// Threads, errors, reference counts and locks of the EGL library.
//
// Divisions: reference counts; lock primitives; the lookup protocol; thread
// records (the per-thread cache in front of the thread list, the list, the
// release of a record); errors and eglGetError; the object-lock helpers of
// the operations that work on the calling thread's current objects.
//
// Thread records: each thread finds its record through a thread-local
// pointer that is trusted only while the process-wide generation number it
// was taken under is unchanged. Only a thread caches its own record. A free
// of other threads' records (the release of all objects, teardown) and the
// re-arm of g_thread move the generation on under the thread-list lock, so
// a pointer to a record that is gone or has been reset is never followed; a
// thread then walks the list once under the lock. eglFreeThread of the
// calling thread's own record (eglReleaseThread) clears only that thread's
// pointer: every other thread keeps its cached record and walks nothing. The identity a record is
// matched by includes a number no other thread of the process ever had, so
// the record of a thread that exited without eglReleaseThread stays in the
// list but is never handed to a new thread with the same pthread_t.
//
// Nothing runs for the record when a thread exits: it simply stays (and
// stays counted), so no thread-exit code ever calls into the GL libraries or
// takes an EGL lock while the thread is being torn down. (The one thing a
// thread's exit does is give back its lock-section cell, below.)
//
// The state's thread_records is the number of records counted in it (the
// `counted` flag of each record; both changed only under the thread-list
// lock): a record is counted when it is claimed, made or found again after a
// reset, and uncounted exactly once when it is released. It never goes below
// 0 and, being 32 bits, never wraps (each record is a heap allocation). The
// thread-list lock's own reference count is not used.
#include <stdlib.h>

#include <new>

#include "egl_clientapi.h"
#include "egl_common.h"
#include "egl_context.h"
#include "egl_display.h"
#include "egl_image_life.h"
#include "egl_surface.h"

namespace {

// ---- per-thread cache ---------------------------------------------------------

struct LockSectionCell;

struct ThreadCache {
    EGLThreadRecord *record; // the calling thread's record, while generation holds
    uint64_t generation;
    uint64_t serial;        // this thread's number; 0 until first asked for
    uint32_t lock_sections; // nesting depth of the thread's lock section
    LockSectionCell *cell;  // the thread's lock-section cell; null until its first section
    bool cell_given_back;   // the thread is exiting: no cell any more
    bool unlocked_work;     // work waits for the thread to leave its lock section (egliRunWhenUnlocked)
};

// Initial-exec: the cache is read on every entry point, and the library is
// loaded with the program or with the first library that needs it.
thread_local ThreadCache t_cache __attribute__((tls_model("initial-exec")));

std::atomic<uint64_t> g_next_thread_serial{1};
std::atomic<uint64_t> g_thread_generation{1};
std::atomic<int> g_rearm_requested{0};

// ---- lock sections ----------------------------------------------------------------
//
// Each thread that enters a lock section owns a cell that says whether it is
// inside one. Only the owner writes its cell, so entering and leaving cost a
// store each, not a read-modify-write of a word every thread shares. Cells
// are never freed: the cell of a thread that exited is given back and
// claimed by a later thread, and a forked child reads every cell (see
// egl_state.h). A thread for which no cell could be made is counted in
// g_cellless_inside instead.

struct LockSectionCell {
    std::atomic<uint32_t> inside; // 1 while its thread is inside a lock section
    std::atomic<bool> claimed;    // owned by a thread
    LockSectionCell *next;        // every cell ever made
};

std::atomic<LockSectionCell *> g_cells{nullptr};
std::atomic<uint32_t> g_cellless_inside{0};

// Gives the thread's cell back when the thread exits; touched only when the
// cell is claimed, so that the hot path reads no thread-local object with a
// destructor.
struct CellRelease {
    LockSectionCell *cell = nullptr;
    ~CellRelease() {
        if (!cell)
            return;
        t_cache.cell = nullptr;
        t_cache.cell_given_back = true;
        cell->claimed.store(false, std::memory_order_release);
    }
};
thread_local CellRelease t_cell_release;

// Slow path of a thread's first lock section: a free cell, or a new one.
__attribute__((noinline)) LockSectionCell *claimCell() {
    if (t_cache.cell_given_back)
        return nullptr;
    LockSectionCell *cell = nullptr;
    for (LockSectionCell *c = g_cells.load(std::memory_order_acquire); c && !cell; c = c->next) {
        bool free = false;
        if (c->claimed.compare_exchange_strong(free, true, std::memory_order_acq_rel))
            cell = c;
    }
    if (!cell) {
        // Plain calloc: bookkeeping of ours, never a failure point of a call.
        void *memory = calloc(1, sizeof(LockSectionCell));
        if (!memory)
            return nullptr;
        cell = new (memory) LockSectionCell{};
        cell->claimed.store(true, std::memory_order_relaxed);
        cell->next = g_cells.load(std::memory_order_relaxed);
        while (!g_cells.compare_exchange_weak(cell->next, cell, std::memory_order_release, std::memory_order_relaxed)) {
        }
    }
    t_cell_release.cell = cell;
    return cell;
}

uint64_t currentSerial() {
    uint64_t serial = t_cache.serial;
    if (!serial) {
        serial = g_next_thread_serial.fetch_add(1, std::memory_order_relaxed);
        t_cache.serial = serial;
    }
    return serial;
}

EGLThreadRecord *cachedRecord() {
    EGLThreadRecord *record = t_cache.record;
    if (record && t_cache.generation == g_thread_generation.load(std::memory_order_acquire))
        return record;
    return nullptr;
}

// Both called with the thread-list lock held.
void cacheRecord(EGLThreadRecord *record) {
    t_cache.record = record;
    t_cache.generation = g_thread_generation.load(std::memory_order_relaxed);
}

void forgetCachedRecords() { g_thread_generation.fetch_add(1, std::memory_order_acq_rel); }

// Called with the thread-list lock held, before a record is freed or reset:
// the calling thread's own record is only in its own cache; any other
// thread's may be in that thread's.
void forgetCachedRecord(EGLThreadRecord *record) {
    if (record->thread_id.serial != 0 && record->thread_id.serial == t_cache.serial) {
        if (t_cache.record == record)
            t_cache.record = nullptr;
        return;
    }
    forgetCachedRecords();
}

// Called with the thread-list lock held.
void applyRearm(EGLGlobalState *state) {
    if (!g_rearm_requested.load(std::memory_order_acquire))
        return;
    g_rearm_requested.store(0, std::memory_order_relaxed);
    if (g_thread.counted)
        return; // a live thread holds it: re-arming would take its record away
    g_thread.thread_id = EGLThreadID{};
    g_thread.state.owner = state;
    forgetCachedRecords();
}

// Called with the thread-list lock held.
void countRecord(EGLGlobalState *state, EGLThreadRecord *record) {
    if (!record->counted) {
        state->thread_records += 1;
        record->counted = true;
    }
}

void uncountRecord(EGLGlobalState *state, EGLThreadRecord *record) {
    if (record->counted) {
        if (state->thread_records > 0)
            state->thread_records -= 1;
        record->counted = false;
    }
}

void insertLocked(EGLGlobalState *state, EGLThreadRecord *record) {
    countRecord(state, record);
    record->state.owner = state;
    record->prev = nullptr;
    record->next = state->thread_list;
    if (record->next)
        record->next->prev = record;
    state->thread_list = record;
}

void unlinkLocked(EGLGlobalState *state, EGLThreadRecord *record) {
    if (record->prev)
        record->prev->next = record->next;
    else if (state->thread_list == record)
        state->thread_list = record->next;
    if (record->next)
        record->next->prev = record->prev;
    record->prev = nullptr;
    record->next = nullptr;
}

EGLThreadRecord *findLocked(EGLGlobalState *state, EGLThreadID id) {
    for (EGLThreadRecord *record = state->thread_list; record; record = record->next)
        if (egliThreadsAreEqual(record->thread_id, id))
            return record;
    return nullptr;
}

void freeHeapRecord(EGLThreadRecord *record) {
    record->~EGLThreadRecord();
    os_free(record);
}

// Names of EGL_NOT_INITIALIZED (0x3001) to EGL_CONTEXT_LOST (0x300E).
const char *const kErrorNames[] = {
    "EGL_NOT_INITIALIZED", "EGL_BAD_ACCESS",        "EGL_BAD_ALLOC",         "EGL_BAD_ATTRIBUTE",
    "EGL_BAD_CONFIG",      "EGL_BAD_CONTEXT",       "EGL_BAD_CURRENT_SURFACE", "EGL_BAD_DISPLAY",
    "EGL_BAD_MATCH",       "EGL_BAD_NATIVE_PIXMAP", "EGL_BAD_NATIVE_WINDOW", "EGL_BAD_PARAMETER",
    "EGL_BAD_SURFACE",     "EGL_CONTEXT_LOST",
};
static_assert(sizeof(kErrorNames) / sizeof(kErrorNames[0]) == EGL_CONTEXT_LOST - EGL_NOT_INITIALIZED + 1,
              "one name per error");

void clearPendingError(EGLGlobalState *state) {
    // Most calls find nothing pending; they only read the shared words.
    if (state->pending_error_thread.load(std::memory_order_acquire) != 0 ||
        state->pending_error.load(std::memory_order_relaxed) != EGL_SUCCESS) {
        state->pending_error_thread.store(0, std::memory_order_relaxed);
        state->pending_error.store(EGL_SUCCESS, std::memory_order_release);
    }
}

} // namespace

extern "C" {

// g_thread as the library is loaded; a forked child that starts afresh
// puts it back.
#define EGLI_GLOBAL_THREAD_INIT                                                                                        \
    {                                                                                                                  \
        EGLThreadID{}, {{0}, {0}}, nullptr, nullptr,                                                                   \
            {EGL_SUCCESS, nullptr, nullptr, nullptr, nullptr, nullptr, EGL_OPENGL_ES_API, nullptr, &g_state}, false,   \
    }

EGLThreadRecord g_thread = EGLI_GLOBAL_THREAD_INIT;

// ---- reference counts ---------------------------------------------------------

void eglInitRefCount(EGLRefCount *ref) {
    ref->count.store(0, std::memory_order_relaxed);
    ref->destroy_pending.store(0, std::memory_order_release);
}

void eglAddRef(EGLRefCount *ref) { ref->count.fetch_add(1, std::memory_order_acq_rel); }

bool eglDestroyRef(EGLRefCount *ref) {
    ref->destroy_pending.store(1, std::memory_order_release);
    return ref->count.load(std::memory_order_acquire) == 0;
}

bool eglReleaseRef(EGLRefCount *ref) {
    int16_t count = ref->count.load(std::memory_order_relaxed);
    do {
        // A release without a reference is a caller's mistake; the count
        // stays 0 rather than wrapping round to a value that never frees.
        if (count <= 0)
            return false;
    } while (!ref->count.compare_exchange_weak(count, static_cast<int16_t>(count - 1), std::memory_order_acq_rel,
                                               std::memory_order_relaxed));
    return count == 1 && ref->destroy_pending.load(std::memory_order_acquire) != 0;
}

// ---- lock primitives ----------------------------------------------------------

bool egliInitMutex(EGLMutexRef *ref) {
    if (!ref)
        return false;
    ref->mutex = os_mutex_create(0);
    return ref->mutex != nullptr;
}

void egliDeInitMutex(EGLMutexRef *ref) {
    if (!ref)
        return;
    os_mutex_free(ref->mutex);
    ref->mutex = nullptr;
}

// ---- lock sections ----------------------------------------------------------------

// The cell says "inside" before the first lock is waited for and "outside"
// only after the last one is released: each a store-release of the thread's
// own, made before the call that locks (after the call that unlocks). The
// "outside" store is ordered after the unlock by its release. The "inside"
// store must be seen before the lock's acquisition, which follows it: on
// x86-64 stores are seen in program order, and on 64-bit ARM a store-release
// is seen before the acquiring exchange that takes the lock; 32-bit ARM
// keeps two stores in order only with a barrier between them, so there a
// release fence follows the store. So a child's copy of memory that shows
// an EGL lock taken by another thread shows that thread inside.
namespace {

// Inlined into the lock primitives, which every EGL call runs.
inline __attribute__((always_inline)) void enterSection() {
    ThreadCache &cache = t_cache;
    if (cache.lock_sections++ != 0)
        return;
    LockSectionCell *cell = cache.cell;
    if (__builtin_expect(!cell, 0))
        cell = cache.cell = claimCell();
    if (__builtin_expect(cell != nullptr, 1))
        cell->inside.store(1, std::memory_order_release);
    else
        g_cellless_inside.fetch_add(1, std::memory_order_seq_cst);
#if defined(__arm__)
    std::atomic_thread_fence(std::memory_order_release);
#endif
}

// The work a thread put off until it holds no EGL lock. It is cleared
// before it runs: what it queues in turn, inside the sections it enters, it
// finishes itself.
__attribute__((noinline)) void runUnlockedWork() {
    t_cache.unlocked_work = false;
    egliFinishDeferredImages();
}

inline __attribute__((always_inline)) void leaveSection() {
    ThreadCache &cache = t_cache;
    if (cache.lock_sections == 0 || --cache.lock_sections != 0)
        return;
    if (LockSectionCell *cell = cache.cell)
        cell->inside.store(0, std::memory_order_release);
    else
        g_cellless_inside.fetch_sub(1, std::memory_order_release);
    if (__builtin_expect(cache.unlocked_work, 0))
        runUnlockedWork();
}

} // namespace

void egliEnterLockSection(void) { enterSection(); }

void egliLeaveLockSection(void) { leaveSection(); }

uint32_t egliThreadsInLockSection(void) {
    uint32_t inside = g_cellless_inside.load(std::memory_order_acquire);
    for (LockSectionCell *cell = g_cells.load(std::memory_order_acquire); cell; cell = cell->next)
        inside += cell->inside.load(std::memory_order_acquire);
    return inside;
}

bool egliInLockSection(void) { return t_cache.lock_sections != 0; }

void egliGetMutex(EGLMutexRef *ref) {
    if (!ref || !ref->mutex)
        return;
    enterSection();
    if (os_mutex_lock(ref->mutex) != 0)
        leaveSection();
}

void egliReleaseMutex(EGLMutexRef *ref) {
    if (ref && ref->mutex && os_mutex_unlock(ref->mutex) == 0)
        leaveSection();
}

uint32_t egliLockSectionDepth(void) { return t_cache.lock_sections; }

void egliRunWhenUnlocked(void) { t_cache.unlocked_work = true; }

void egliInitRecursiveMutex(pthread_mutex_t *mutex) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void eglFreeMutex(EGLMutexRef *ref) {
    if (!ref)
        return;
    egliDeInitMutex(ref);
    os_free(ref);
}

EGLMutexRef *egliNewMutexRef(void) {
    void *memory = os_calloc(1, sizeof(EGLMutexRef));
    if (!memory)
        return nullptr;
    auto *ref = new (memory) EGLMutexRef();
    eglInitRefCount(&ref->ref);
    if (!egliInitMutex(ref)) {
        ref->~EGLMutexRef();
        os_free(ref);
        return nullptr;
    }
    return ref;
}

bool eglReleaseMutexRef(EGLMutexRef *ref) {
    if (!ref)
        return false;
    bool last = eglReleaseRef(&ref->ref);
    egliReleaseMutex(ref);
    if (last)
        eglFreeMutex(ref);
    return last;
}

void eglDestroyMutexRef(EGLMutexRef *ref) {
    if (!ref)
        return;
    bool unused = eglDestroyRef(&ref->ref);
    egliReleaseMutex(ref);
    if (unused)
        eglFreeMutex(ref);
}

// ---- the lookup protocol --------------------------------------------------------

void *egliLookupLocked(EGLMutexRef *list_lock, const EGLiListOps *ops, void *owner, uintptr_t handle) {
    if (!list_lock || !ops)
        return nullptr;
    egliGetMutex(list_lock);
    return egliLookupHeld(list_lock, ops, owner, handle);
}

void *egliLookupHeld(EGLMutexRef *list_lock, const EGLiListOps *ops, void *owner, uintptr_t handle) {
    if (!ops) {
        egliReleaseMutex(list_lock);
        return nullptr;
    }
    for (void *record = ops->first(owner); record; record = ops->next(record)) {
        if (!ops->matches(record, handle))
            continue;
        EGLMutexRef *lock = ops->lock_of(record);
        if (!lock)
            break; // a record without its lock cannot be handed out locked
        // The reference comes first: while this thread waits for the
        // object's lock, the holder's last release must not free it.
        eglAddRef(&lock->ref);
        egliGetMutex(lock);
        if (lock->ref.destroy_pending.load(std::memory_order_acquire)) {
            (void)eglReleaseMutexRef(lock);
            break;
        }
        egliReleaseMutex(list_lock);
        return record;
    }
    egliReleaseMutex(list_lock);
    return nullptr;
}

// ---- thread records -------------------------------------------------------------

EGLThreadID egliGetCurrentThreadID(void) { return EGLThreadID{pthread_self(), currentSerial()}; }

bool egliThreadsAreEqual(EGLThreadID a, EGLThreadID b) {
    return a.serial != 0 && a.serial == b.serial && pthread_equal(a.handle, b.handle);
}

void egliRearmGlobalThread(EGLGlobalState *state) {
    (void)state;
    g_rearm_requested.store(1, std::memory_order_release);
}

namespace {

// Locks the thread-list lock of the state and returns it; null when the
// state has none and none can be made. The teardown check takes the lock out
// of the state while holding it, so a thread that loaded the lock before and
// waited for it may wake holding a lock record the state no longer names: a
// record found, made or counted under it would live in a state that is
// being torn down. That thread lets the lock go and starts the state up
// again, as any EGL call after the teardown does (this waits under the
// global initialisation mutex until the teardown is done); a thread that
// finds no lock at all, because a teardown ran since its egliGetState, does
// the same. Each further round means that yet another teardown ran.
EGLMutexRef *lockThreadList(EGLGlobalState *state) {
    for (;;) {
        EGLMutexRef *lock = state->thread_list_lock.load(std::memory_order_acquire);
        if (!lock) {
            if (state != &g_state || !egliMakeStateLocks())
                return nullptr;
            continue;
        }
        egliGetMutex(lock);
        if (state->thread_list_lock.load(std::memory_order_acquire) == lock)
            return lock;
        egliReleaseMutex(lock);
    }
}

// The walks behind the per-thread cache, kept out of line so that the cached
// path stays a few loads.
// The walk of eglSeekCurrentThread (hold false) and of eglReleaseThread
// (hold true). Without hold, only a counted record goes into the cache, so
// that a record that was reset is counted again by the next eglGetThread.
// With hold, a record found uncounted (g_thread, which this thread released
// before) is counted again under the same hold of the thread-list lock. Once
// the lock is let go, an uncounted g_thread may be re-armed by a start-up
// after another thread's teardown and claimed by a third thread, and the
// release would then reset and uncount that thread's record; a counted
// record keeps the state up and stays this thread's until the release lets
// it go.
EGLThreadRecord *findCurrentSlow(EGLGlobalState *state, bool hold) {
    EGLThreadID id = egliGetCurrentThreadID();
    EGLMutexRef *lock = lockThreadList(state);
    if (!lock)
        return nullptr;
    applyRearm(state);
    EGLThreadRecord *record = findLocked(state, id);
    if (record && hold)
        countRecord(state, record);
    if (record && record->counted)
        cacheRecord(record);
    egliReleaseMutex(lock);
    return record;
}

__attribute__((noinline)) EGLThreadRecord *seekSlow(EGLGlobalState *state) { return findCurrentSlow(state, false); }

__attribute__((noinline)) EGLThreadRecord *holdSlow(EGLGlobalState *state) { return findCurrentSlow(state, true); }

__attribute__((noinline)) EGLThreadRecord *getSlow(EGLGlobalState *state) {
    EGLThreadID id = egliGetCurrentThreadID();
    EGLMutexRef *lock = lockThreadList(state);
    if (!lock)
        return nullptr;
    applyRearm(state);
    EGLThreadRecord *head = state->thread_list;
    EGLThreadRecord *record = nullptr;
    if (head && head->thread_id.serial == 0) {
        // Only g_thread is ever unclaimed, and it is the head only while it
        // is the one record of the list.
        record = head;
        record->thread_id = id;
    } else {
        record = findLocked(state, id);
    }
    if (record) {
        countRecord(state, record);
        cacheRecord(record);
    }
    egliReleaseMutex(lock);
    return record ? record : eglNewThread(state, id);
}

// The calling thread's record: null without the state, else the cached
// record while the thread-list lock exists, else what the slow walk
// (seekSlow or getSlow) gives.
inline EGLThreadRecord *currentRecord(EGLGlobalState *state, EGLThreadRecord *(*slow)(EGLGlobalState *state)) {
    if (!state)
        return nullptr;
    if (state->thread_list_lock.load(std::memory_order_acquire))
        if (EGLThreadRecord *record = cachedRecord())
            return record;
    return slow(state);
}

} // namespace

EGLThreadRecord *eglSeekCurrentThread(void) { return currentRecord(egliGetState(), seekSlow); }

EGLThreadRecord *eglGetThread(EGLGlobalState *state) { return currentRecord(state, getSlow); }

EGLThreadRecord *egliHoldCurrentThread(void) { return currentRecord(egliGetState(), holdSlow); }

EGLThreadRecord *eglGetCurrentThread(void) { return eglGetThread(egliGetState()); }

EGLThreadState *eglGetCurrentThreadState(void) {
    EGLThreadRecord *record = eglGetCurrentThread();
    return record ? &record->state : nullptr;
}

EGLThreadRecord *eglNewThread(EGLGlobalState *state, EGLThreadID id) {
    if (!state)
        return nullptr;
    void *memory = os_calloc(1, sizeof(EGLThreadRecord));
    EGLMutexRef *lock = memory ? lockThreadList(state) : nullptr;
    if (!lock) {
        os_free(memory);
        // There is no record to hold the error, and recording it through
        // eglSetErrorInternal would look for (and try to make) a record
        // again: the pending error takes it directly, and it is logged as
        // every error is.
        egliSetPendingError(state, EGL_BAD_ALLOC, id);
        egliLogError(EGL_BAD_ALLOC, 0, __func__, __LINE__);
        return nullptr;
    }
    auto *record = new (memory) EGLThreadRecord();
    eglInitRefCount(&record->ref);
    record->thread_id = id;
    record->state.last_error = EGL_SUCCESS;
    record->state.bound_api = EGL_OPENGL_ES_API;
    insertLocked(state, record);
    if (egliThreadsAreEqual(id, egliGetCurrentThreadID()))
        cacheRecord(record);
    egliReleaseMutex(lock);
    return record;
}

void eglStateAddThread(EGLGlobalState *state, EGLThreadRecord *record) {
    if (!state || !record)
        return;
    EGLMutexRef *lock = lockThreadList(state);
    if (!lock)
        return;
    insertLocked(state, record);
    egliReleaseMutex(lock);
}

void eglStateRemoveThread(EGLGlobalState *state, EGLThreadRecord *record) {
    if (!state || !record)
        return;
    EGLMutexRef *lock = state->thread_list_lock.load(std::memory_order_acquire);
    egliGetMutex(lock);
    if (lock)
        uncountRecord(state, record);
    unlinkLocked(state, record);
    egliReleaseMutex(lock);
}

void eglFreeThread(EGLGlobalState *state, EGLThreadRecord *record) {
    if (!state || !record)
        return;
    EGLMutexRef *lock = state->thread_list_lock.load(std::memory_order_acquire);
    if (egliIsGlobalThread(record)) {
        // The static record is reset in place. It stays in the list, bound
        // to its thread, but no longer counted: the thread's next lookup
        // counts it again, so the count always equals the records in use.
        egliGetMutex(lock);
        eglInitRefCount(&record->ref);
        record->state.last_error = EGL_SUCCESS;
        record->state.bound_api = EGL_OPENGL_ES_API;
        record->state.active_display = nullptr;
        if (lock)
            uncountRecord(state, record);
        forgetCachedRecord(record);
        egliReleaseMutex(lock);
        return;
    }
    egliGetMutex(lock);
    forgetCachedRecord(record);
    if (lock)
        uncountRecord(state, record);
    unlinkLocked(state, record);
    egliReleaseMutex(lock);
    freeHeapRecord(record);
    egliDeInitThreadState(record);
}

void egliFreeAllThreads(EGLGlobalState *state) {
    if (!state)
        return;
    EGLMutexRef *lock = state->thread_list_lock.load(std::memory_order_acquire);
    egliGetMutex(lock);
    forgetCachedRecords();
    EGLThreadRecord *record = state->thread_list;
    while (record && record != &g_thread) {
        EGLThreadRecord *next = record->next;
        freeHeapRecord(record);
        record = next;
    }
    state->thread_list = &g_thread;
    g_thread.prev = nullptr;
    g_thread.next = nullptr;
    g_thread.thread_id = EGLThreadID{};
    g_thread.counted = false;
    // Whichever thread claims it next starts as a new thread does: the
    // objects it pointed to are freed with everything else, and the error
    // was its last owner's.
    EGLGlobalState *owner = g_thread.state.owner;
    g_thread.state = EGLThreadState{};
    g_thread.state.last_error = EGL_SUCCESS;
    g_thread.state.bound_api = EGL_OPENGL_ES_API;
    g_thread.state.owner = owner;
    state->thread_records = 0;
    egliReleaseMutex(lock);
}

void egliForkResetThreads(void) {
    new (&g_thread) EGLThreadRecord EGLI_GLOBAL_THREAD_INIT;
    g_rearm_requested.store(0, std::memory_order_relaxed);
    forgetCachedRecords();
    // The cells of the threads the child does not have are free again.
    for (LockSectionCell *cell = g_cells.load(std::memory_order_relaxed); cell; cell = cell->next) {
        if (cell == t_cache.cell)
            continue;
        cell->inside.store(0, std::memory_order_relaxed);
        cell->claimed.store(false, std::memory_order_relaxed);
    }
    g_cellless_inside.store(!t_cache.cell && t_cache.lock_sections ? 1 : 0, std::memory_order_relaxed);
}

// ---- errors -----------------------------------------------------------------------

void egliSetPendingError(EGLGlobalState *state, EGLint error, EGLThreadID thread) {
    state->pending_error.store(error, std::memory_order_relaxed);
    state->pending_error_thread.store(thread.serial, std::memory_order_release);
}

void eglStateSetError(EGLint error, EGLThreadState *thread_state) {
    if (thread_state) {
        thread_state->last_error = error;
        if (thread_state->owner)
            clearPendingError(thread_state->owner);
        return;
    }
    if (EGLGlobalState *state = egliGetState())
        egliSetPendingError(state, EGL_BAD_ALLOC, egliGetCurrentThreadID());
}

void egliLogError(EGLint error, uint32_t flags, const char *function, int line) {
    if (error == EGL_SUCCESS)
        return;
    if (error >= EGL_NOT_INITIALIZED && error <= EGL_CONTEXT_LOST) {
        // The error's name is the format itself: a constant of this table.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
        os_alog(2, EGLI_LOG_TAG, flags, line, function, kErrorNames[error - EGL_NOT_INITIALIZED]);
#pragma GCC diagnostic pop
    } else {
        os_alog(2, EGLI_LOG_TAG, flags, line, function, "Error: Unknown: 0x%X", static_cast<unsigned>(error));
    }
}

void eglSetErrorInternal(EGLint error, uint32_t flags, const char *function, int line) {
    eglStateSetError(error, eglGetCurrentThreadState());
    egliLogError(error, flags, function, line);
}

namespace {

// The error eglGetError reports to the calling thread, whose record (null
// for none) is `record`; the pending error is moved into the record first
// when it is this thread's.
EGLint takeError(EGLGlobalState *state, EGLThreadRecord *record) {
    uint64_t pending_thread = state->pending_error_thread.load(std::memory_order_acquire);
    if (!record) {
        if (pending_thread != 0 && pending_thread == currentSerial())
            return state->pending_error.load(std::memory_order_relaxed);
        return EGL_SUCCESS;
    }
    if (pending_thread != 0 && pending_thread == record->thread_id.serial) {
        record->state.last_error = state->pending_error.load(std::memory_order_relaxed);
        clearPendingError(state);
    }
    EGLint error = record->state.last_error;
    record->state.last_error = EGL_SUCCESS;
    return error;
}

} // namespace

EGLint koeglDrvAPI_eglGetError(void) {
    EGLGlobalState *state = egliGetState();
    if (!state)
        return EGL_BAD_ALLOC;
    // A cached record is counted, and a counted record stays this thread's
    // until the thread lets it go.
    if (state->thread_list_lock.load(std::memory_order_acquire))
        if (EGLThreadRecord *record = cachedRecord())
            return takeError(state, record);
    // Otherwise the record is found, and its error taken, under the
    // thread-list lock, as eglSeekCurrentThread finds it: a record found
    // uncounted (g_thread once this thread released it) is re-armed by the
    // next start-up and claimed by another thread as soon as the lock is
    // let go.
    EGLThreadID id = egliGetCurrentThreadID();
    EGLMutexRef *lock = lockThreadList(state);
    if (!lock)
        return takeError(state, nullptr);
    applyRearm(state);
    EGLThreadRecord *record = findLocked(state, id);
    if (record && record->counted)
        cacheRecord(record);
    EGLint error = takeError(state, record);
    egliReleaseMutex(lock);
    return error;
}

// ---- object locks of the current objects -----------------------------------------------

void eglReleaseMutexes(EGLContextRecord *context, EGLSurfaceRecord *surface_a, EGLSurfaceRecord *surface_b,
                       EGLDisplayRecord *display, EGLMutexRef *lock_a, EGLMutexRef *lock_b, EGLMutexRef *lock_c) {
    if (surface_a)
        (void)eglReleaseMutexRef(egliGetSurfaceLock(surface_a));
    if (surface_b && surface_b != surface_a)
        (void)eglReleaseMutexRef(egliGetSurfaceLock(surface_b));
    if (lock_b)
        (void)eglReleaseMutexRef(lock_b);
    if (lock_a)
        (void)eglReleaseMutexRef(lock_a);
    if (context)
        (void)eglReleaseMutexRef(egliGetContextLock(context));
    if (lock_c)
        (void)eglReleaseMutexRef(lock_c);
    if (display) {
        egliReleaseMutex(egliGetDisplaySurfaceListLock(display));
        egliReleaseMutex(egliGetDisplayContextListLock(display));
    }
}

void eglReleaseLocksAndContext(EGLContextRecord *context, EGLMutexRef *list_lock, void *memory) {
    if (memory)
        os_free(memory);
    if (context)
        (void)eglReleaseMutexRef(egliGetContextLock(context));
    if (list_lock)
        egliReleaseMutex(list_lock);
}

void eglMapCtxMutex(EGLContextRecord *new_context, EGLMutexRef **out_lock, int *out_flag_a, int *out_flag_b) {
    EGLThreadRecord *record = eglGetCurrentThread();
    if (!record)
        return;
    EGLContextRecord *current = record->state.current_context;
    if (!current)
        return;
    EGLMutexRef *lock = egliGetContextLock(current);
    if (new_context && (new_context == current || egliGetContextLock(new_context) == lock))
        return;
    if (!lock)
        return;
    if (out_lock)
        *out_lock = lock;
    egliGetMutex(lock);
    eglAddRef(&lock->ref);
    EGLRefCount *ref = egliGetContextRefCount(current);
    if (ref && ref->count.load(std::memory_order_acquire) == 1 &&
        ref->destroy_pending.load(std::memory_order_acquire)) {
        if (out_flag_a)
            *out_flag_a = 1;
        if (out_flag_b)
            *out_flag_b = 1;
    }
}

namespace {

// bindings: the references the calling thread's binding holds on the
// surface (two when it is both draw and read surface, as make-current counts
// them); the flag says that they are the last ones of a destroyed surface.
void mapSurface(EGLSurfaceRecord *surface, int16_t bindings, EGLMutexRef **out_lock, int *out_flag) {
    EGLMutexRef *lock = egliGetSurfaceLock(surface);
    if (!lock)
        return;
    if (out_lock)
        *out_lock = lock;
    egliGetMutex(lock);
    eglAddRef(&lock->ref);
    EGLRefCount *ref = egliGetSurfaceRefCount(surface);
    if (out_flag && ref && ref->count.load(std::memory_order_acquire) == bindings &&
        ref->destroy_pending.load(std::memory_order_acquire))
        *out_flag = 1;
}

} // namespace

void eglMapSurfMutexs(EGLSurfaceRecord *surface_a, EGLSurfaceRecord *surface_b, EGLMutexRef **out_lock_a,
                      EGLMutexRef **out_lock_b, int *out_flag) {
    EGLThreadRecord *record = eglGetCurrentThread();
    if (!record)
        return;
    EGLSurfaceRecord *draw = record->state.draw_surface;
    EGLSurfaceRecord *read = record->state.read_surface;
    if (draw && draw != surface_a && draw != surface_b)
        mapSurface(draw, draw == read ? 2 : 1, out_lock_a, out_flag);
    if (read && read != surface_a && read != surface_b && read != draw)
        mapSurface(read, 1, out_lock_b, out_flag);
}

namespace {

// The lock of the calling thread's current context of one client API.
EGLMutexRef *apiContextLock(EGLint api) {
    EGLThreadState *thread = eglGetCurrentThreadState();
    if (!thread)
        return nullptr;
    EGLContextRecord *context = nullptr;
    switch (api) {
    case 0:
        if (thread->current_context && egliGetContextClientVersion(thread->current_context) == 1)
            context = thread->current_context;
        break;
    case 1:
        context = thread->vg_context;
        break;
    case 2:
        if (EGLContextRecord *current = thread->current_context) {
            EGLint version = egliGetContextClientVersion(current);
            if (version == 2 || (version == 3 && egliGpuModelAllowsEs3(thread->owner)))
                context = current;
        }
        break;
    default:
        break;
    }
    return context ? egliGetContextLock(context) : nullptr;
}

} // namespace

ORVANE_EXPORT void eglAcquireMutex(EGLint api) { egliGetMutex(apiContextLock(api)); }

ORVANE_EXPORT void eglReleaseMutex(EGLint api) { egliReleaseMutex(apiContextLock(api)); }

} // extern "C"

int egliCountThreadRecords(EGLGlobalState *state) {
    EGLMutexRef *lock = state ? state->thread_list_lock.load(std::memory_order_acquire) : nullptr;
    if (!lock)
        return 0;
    egliGetMutex(lock);
    uint32_t count = state->thread_records;
    egliReleaseMutex(lock);
    return static_cast<int>(count);
}
