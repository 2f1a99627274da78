// Sync objects: fence, OpenCL-event and native-fence syncs, client and
// server waits, the native-fence export and the hand-out of a sync's kernel
// object.
//
// Divisions: the list, its index and the lookup; the freeing of a record;
// creation (the kernel object by type, the work under the context's lock,
// the two driver functions); destruction; the client wait and the status
// query; the server wait; the exports; the hold syncs keep on the global
// state (it is not torn down while one lives) and the release of every sync.
//
// Behind a sync stands at most one kernel-interface sync object, and every
// wait is a wait on it: a fence sync's comes from the current GL context's
// command stream (oglCreateFence), an OpenCL-event sync's from the OpenCL
// library's export, a native-fence sync's from the GL command stream or
// from the fence fd the application gave. The sync owns its object, and
// with it an imported fd, from a successful creation until it is freed.
//
// What a call leaves:
// - A failed creation leaves nothing but the id it took (every failure
//   after the record's allocation has taken one): no record, no lock, no
//   list entry, no kernel object, the context's reference count as it was,
//   and an fd the application gave still the application's. The import of
//   that fd comes last, after everything that can fail.
// - A failed destroy, wait, query or export changes nothing; a failed
//   kernel wait leaves the status as it was, so a later wait tries again.
// - A destroy while threads wait only marks the sync; the last waiter to
//   leave frees it. A waiter already in the kernel wait is not woken.
//
// Locks, outermost first (the order of the library is at the top of
// egl_thread.h): creation holds the current context's lock (from its
// lookup) and takes the sync-list lock under it to take its id and to link
// the finished record. A lookup holds the sync-list lock while it takes the
// sync's lock, with the lock record's count raised first. No path takes the
// sync-list lock, or any context lock or list lock, while it holds a sync's
// lock:
// - The free marks the record dying under its lock (its lock record
//   destroy pending, so a lookup that finds it in the list meanwhile finds
//   nothing), lets the lock go, then unlinks the record and frees it. The
//   sync's context reference is dropped last, with no lock held, through
//   egliReleaseContextReference (which takes that context's list locks and
//   frees the context and its sub-driver context with its last reference).
// - Destroy and both waits take no context lock: the sync's reference keeps
//   its context record alive, and the server wait's context is the calling
//   thread's current one, kept alive by that binding.
// - The status query lets the sync's lock go (holding a reference as a
//   waiter does) while it polls through eglClientWaitSyncKHR, whose lookup
//   takes the sync-list lock.
// - No EGL lock is held across vrl_syncobj_wait.
#define EGL_EGLEXT_PROTOTYPES 1
#include "egl_sync.h"

#include <assert.h>

#include <atomic>
#include <new>

#include "egl_clientapi.h"
#include "egl_context.h"
#include "egl_display.h"
#include "egl_handle_index.h"
#include "ogl_client_api.h"

namespace {

EGLSyncKHR syncHandle(uint32_t id) { return reinterpret_cast<EGLSyncKHR>(static_cast<uintptr_t>(id)); }

// The index beside the sync list, under the sync-list lock.
EGLiHandleIndex g_sync_index;
// The syncs in the list, changed under the sync-list lock (a 16-bit lock
// count could not hold them all).
std::atomic<uint32_t> g_live_syncs{0};

// ---- the list, its index and the lookup -----------------------------------------------------

EGLMutexRef *syncListLock(EGLGlobalState *state) { return state->sync_list_lock.load(std::memory_order_acquire); }

// The id of a sync that is being made: the counter after increment, under
// the sync-list lock; 0 (no sync) when there is no lock or the counter has
// given out its last value, so that no handle is ever 0 or given twice.
uint32_t takeSyncId(EGLGlobalState *state) {
    EGLMutexRef *list_lock = syncListLock(state);
    if (!list_lock)
        return 0;
    egliGetMutex(list_lock);
    uint32_t id = 0;
    if (state->sync_counter != UINT32_MAX)
        id = ++state->sync_counter;
    egliReleaseMutex(list_lock);
    return id;
}

// What a lookup asks of the list: the state whose list it is and the id.
struct SyncQuery {
    EGLGlobalState *state;
    uint32_t id;
};

void *syncFromIndex(void *owner) {
    return egliHandleIndexFind(&g_sync_index, static_cast<const SyncQuery *>(owner)->id);
}
void *syncHead(void *owner) { return static_cast<SyncQuery *>(owner)->state->sync_list; }
void *noSuccessor(void *) { return nullptr; }
void *syncNext(void *record) { return static_cast<EGLSyncRecord *>(record)->next; }
bool syncMatches(void *record, uintptr_t handle) { return static_cast<EGLSyncRecord *>(record)->id == handle; }
EGLMutexRef *syncLock(void *record) { return static_cast<EGLSyncRecord *>(record)->lock; }

// The index finds the one candidate; the list is walked only while the
// index is incomplete.
const EGLiListOps kSyncIndexOps = {syncFromIndex, noSuccessor, syncMatches, syncLock};
const EGLiListOps kSyncListOps = {syncHead, syncNext, syncMatches, syncLock};

// ---- the freeing of a record ----------------------------------------------------------------

// Frees a record whose last reference went with destroy pending. Entered
// with the record's lock held once, by this thread's lookup (whose
// reference on the lock record this ends). A lookup that found the record
// before the unlink holds a reference on the lock record, wakes to find it
// destroy pending and frees it with its own release, if it is the last.
void freeSync(EGLGlobalState *state, EGLSyncRecord *record) {
    EGLMutexRef *lock = record->lock;
    (void)eglDestroyRef(&lock->ref);
    egliReleaseMutex(lock);
    eglRemoveSync(state, record);
    (void)vrl_syncobj_destroy(record->syncObject);
    record->syncObject = nullptr;
    EGLContextRecord *context = record->context_record;
    record->~EGLSyncRecord();
    os_free(record);
    if (eglReleaseRef(&lock->ref))
        eglFreeMutex(lock);
    if (context)
        egliReleaseContextReference(context);
}

// Drops the reference a waiter (or the status query) holds, then lets the
// sync's lock go; the last reference of a destroyed sync frees it.
void releaseWaiter(EGLGlobalState *state, EGLSyncRecord *record) {
    if (eglReleaseRef(&record->refCount))
        freeSync(state, record);
    else
        (void)eglReleaseMutexRef(record->lock);
}

// Whether the sync's context is a context of this display: the other
// display's context of the same handle is another context.
bool ofDisplay(const EGLSyncRecord *record, const EGLDisplayRecord *display) {
    assert(record->context_record);
    return record->context_record && record->context_record->display == display;
}

// ---- creation ---------------------------------------------------------------------------------

// What the two creation functions ask for: a type and one of the two lists.
struct SyncRequest {
    EGLenum type;
    const EGLint *list;         // eglCreateSyncKHR's
    const EGLAttribKHR *list64; // eglCreateSync64KHR's
};

// The event of the last EGL_CL_EVENT_HANDLE_KHR pair (other names are
// passed over); 0 when there is none. A 32-bit list carries the event's
// 32-bit value.
uintptr_t clEventOf(const SyncRequest &request) {
    static const EGLiAttribRule kRules[] = {
        {EGL_CL_EVENT_HANDLE_KHR, 0, EGL_BAD_ATTRIBUTE, EGLI_ATTRIB_ANY_LOW, EGLI_ATTRIB_ANY_HIGH, nullptr},
    };
    static const EGLiAttribTable kTable = {kRules, 1, EGL_SUCCESS};
    EGLAttrib values[1] = {0};
    if (request.list64) {
        (void)egliParseAttribList(request.list64, &kTable, values);
        return static_cast<uintptr_t>(values[0]);
    }
    (void)egliParseAttribs(request.list, &kTable, values);
    return static_cast<uint32_t>(values[0]);
}

typedef int ClSyncExportFn(void *event, vrl_syncobj_t **out);

// The kernel object of a new sync of a context with a GL context, by type;
// EGL_SUCCESS, or the error with nothing made. An fd the sub-driver took
// from the list becomes the object's only when the import succeeds.
EGLint makeSyncObject(EGLDisplayRecord *display, EGLContextRecord *context, const SyncRequest &request,
                      EGLSyncRecord *record) {
    OGLClientAPIFunctions *table = eglGetoglFunctionsByPtr(context->client_version);
    if (!table)
        return EGL_BAD_ALLOC;
    if (request.type == EGL_SYNC_FENCE_KHR) {
        record->syncObject = table->oglCreateFence(context->gl_context);
        return record->syncObject ? EGL_SUCCESS : EGL_BAD_ALLOC;
    }
    if (request.type == EGL_SYNC_CL_EVENT_KHR) {
        EGLGlobalState *state = egliGetState();
        if (!state)
            return EGL_BAD_ALLOC;
        if (!egliGetOCLSyncExport(state))
            eglFetchClientAPIFunctions(state, EGLI_CLIENT_API_CL);
        auto *cl_export = reinterpret_cast<ClSyncExportFn *>(egliGetOCLSyncExport(state));
        if (!cl_export)
            return EGL_BAD_ALLOC;
        const uintptr_t event = clEventOf(request);
        if (!event)
            return EGL_BAD_ATTRIBUTE;
        record->type = EGL_SYNC_CL_EVENT_KHR;
        record->condition = EGL_SYNC_CL_EVENT_COMPLETE_KHR;
        if (cl_export(reinterpret_cast<void *>(event), &record->syncObject) != 0 || !record->syncObject) {
            record->syncObject = nullptr;
            return EGL_BAD_ATTRIBUTE;
        }
        return EGL_SUCCESS;
    }
    // Every other type is the sub-driver's to accept (the Android one takes
    // native fences): it answers with a fence fd from the list, or asks for
    // a GL fence.
    EGLint status = static_cast<EGLint>(record->status);
    EGLint condition = static_cast<EGLint>(record->condition);
    EGLint use_gl_fence = 0;
    EGLSubDriverBlock *block = &display->block;
    const int fd = block->CreateSync(block, request.type, request.list, &status, &condition, &use_gl_fence);
    const EGLint error = eglSubDriverGetError(block);
    if (error != EGL_SUCCESS)
        return error;
    record->status = static_cast<EGLenum>(status);
    record->condition = static_cast<EGLenum>(condition);
    if (use_gl_fence) {
        record->syncObject = table->oglCreateFence(context->gl_context);
        return record->syncObject ? EGL_SUCCESS : EGL_BAD_ALLOC;
    }
    if (vrl_syncobj_create_from_fd(&record->syncObject, fd) != VRL_SUCCESS) {
        record->syncObject = nullptr;
        return EGL_BAD_ALLOC;
    }
    return EGL_SUCCESS;
}

// Frees a record no lookup can reach (one never linked, or one of a list
// taken out whole) with its lock record; its kernel object is gone already.
void discardRecord(EGLSyncRecord *record) {
    eglFreeMutex(record->lock);
    record->~EGLSyncRecord();
    os_free(record);
}

// The record of a sync being made, with its lock record and a reference on
// its context; null (and the error) when one of them cannot be had. The id
// is taken once the record exists and stays taken if what follows fails.
EGLSyncRecord *newRecord(EGLGlobalState *state, EGLContextRecord *context, EGLenum type, EGLint *error) {
    void *memory = os_calloc(1, sizeof(EGLSyncRecord));
    if (!memory) {
        *error = EGL_BAD_ALLOC;
        return nullptr;
    }
    auto *record = new (memory) EGLSyncRecord();
    eglInitRefCount(&record->refCount);
    record->id = takeSyncId(state);
    // The handle as the creating thread sees its current context (the
    // exported call, so that a trace shows it).
    record->context = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(eglGetCurrentContext()));
    record->type = type;
    record->status = EGL_UNSIGNALED_KHR;
    record->condition = EGL_SYNC_PRIOR_COMMANDS_COMPLETE_KHR;
    record->syncObject = nullptr;
    record->lock = record->id ? egliNewMutexRef() : nullptr;
    if (!record->lock || !egliContextAddRef(context)) {
        discardRecord(record);
        *error = EGL_BAD_ALLOC;
        return nullptr;
    }
    record->context_record = context;
    return record;
}

// The common part of both creation functions, after their display and list
// checks: the calling thread's current context, looked up on this display
// and held locked to the end, the record, the kernel object and the link.
EGLSyncKHR createSync(EGLThreadState *thread, EGLDisplayRecord *display, const SyncRequest &request,
                      const char *function, int line) {
    EGLContext current = eglGetCurrentContext();
    EGLContextRecord *context = eglMapContext(display, current);
    // The thread's own current context record: another display's context
    // with the same handle is not it.
    if (context && context != thread->current_context) {
        (void)eglReleaseMutexRef(context->lock);
        context = nullptr;
    }
    if (!context) {
        eglSetErrorInternal(EGL_BAD_MATCH, 0, function, line);
        return EGL_NO_SYNC_KHR;
    }
    EGLMutexRef *context_lock = context->lock;
    EGLint error = EGL_SUCCESS;
    EGLSyncRecord *record = newRecord(thread->owner, context, request.type, &error);
    if (!record) {
        (void)eglReleaseMutexRef(context_lock);
        eglSetErrorInternal(error, 0, function, line);
        return EGL_NO_SYNC_KHR;
    }
    // A context without a GL context makes a sync without a kernel object.
    if (context->gl_context)
        error = makeSyncObject(display, context, request, record);
    if (error == EGL_SUCCESS) {
        const uint32_t id = record->id;
        eglAddSync(thread->owner, record);
        (void)eglReleaseMutexRef(context_lock);
        return syncHandle(id);
    }
    discardRecord(record);
    (void)eglReleaseMutexRef(context_lock);
    // After the context's lock: the release takes its list locks. The
    // context is current to this thread, so this is never its last.
    egliReleaseContextReference(context);
    eglSetErrorInternal(error, 0, function, line);
    return EGL_NO_SYNC_KHR;
}

// The opening of the entry points that take a sync handle: the record
// with its lock held, or null after recording EGL_BAD_PARAMETER under the
// entry point's name and line.
EGLSyncRecord *openSync(EGLSyncKHR sync, EGLGlobalState *state, const char *function, int line) {
    EGLSyncRecord *record = eglMapSync(sync, state);
    if (!record)
        eglSetErrorInternal(EGL_BAD_PARAMETER, 0, function, line);
    return record;
}

// Lets a sync that was looked up go and records the entry point's error.
void refuseSync(EGLSyncRecord *record, EGLint error, const char *function, int line) {
    (void)eglReleaseMutexRef(record->lock);
    eglSetErrorInternal(error, 0, function, line);
}

#define EGLI_OPEN_SYNC(sync, state) openSync((sync), (state), __func__, __LINE__)
#define EGLI_REFUSE_SYNC(record, error) refuseSync((record), (error), __func__, __LINE__)

} // namespace

extern "C" {

void eglAddSync(EGLGlobalState *state, EGLSyncRecord *record) {
    EGLMutexRef *list_lock = syncListLock(state);
    if (!list_lock || !record)
        return;
    egliGetMutex(list_lock);
    record->prev = nullptr;
    record->next = state->sync_list;
    if (state->sync_list)
        state->sync_list->prev = record;
    state->sync_list = record;
    egliHandleIndexInsert(&g_sync_index, record->id, record);
    g_live_syncs.fetch_add(1, std::memory_order_release);
    egliReleaseMutex(list_lock);
}

void eglRemoveSync(EGLGlobalState *state, EGLSyncRecord *record) {
    EGLMutexRef *list_lock = syncListLock(state);
    if (!list_lock || !record)
        return;
    egliGetMutex(list_lock);
    if (record->prev)
        record->prev->next = record->next;
    else if (state->sync_list == record)
        state->sync_list = record->next;
    if (record->next)
        record->next->prev = record->prev;
    egliHandleIndexRemove(&g_sync_index, record->id, record, state->sync_list == nullptr);
    g_live_syncs.fetch_sub(1, std::memory_order_release);
    egliReleaseMutex(list_lock);
}

EGLSyncRecord *eglMapSync(EGLSyncKHR sync, EGLGlobalState *state) {
    const uintptr_t handle = reinterpret_cast<uintptr_t>(sync);
    if (!handle || handle > UINT32_MAX || !state)
        return nullptr;
    EGLMutexRef *list_lock = syncListLock(state);
    if (!list_lock)
        return nullptr;
    // One hold of the list lock for the choice of the ops and the lookup.
    egliGetMutex(list_lock);
    SyncQuery query = {state, static_cast<uint32_t>(handle)};
    auto *record = static_cast<EGLSyncRecord *>(
        egliLookupHeld(list_lock, g_sync_index.incomplete ? &kSyncListOps : &kSyncIndexOps, &query, handle));
    // A destroyed record whose last waiter has gone is being freed: its lock
    // record was marked under its lock before that lock was let go, and the
    // lookup found nothing.
    assert(!record || record->refCount.count.load(std::memory_order_acquire) != 0 ||
           !record->refCount.destroy_pending.load(std::memory_order_acquire));
    return record;
}

// ---- the creation functions ---------------------------------------------------------------------

EGLSyncKHR koeglDrvAPI_eglCreateSyncKHR(EGLDisplay dpy, EGLenum type, const EGLint *attrib_list) {
    EGLThreadState *thread = EGLI_ENTER_THREAD("(dpy: %ld, type: %d, attrib_list: 0x%x)", egliLogHandle(dpy),
                                               static_cast<int>(type), egliLogWord(attrib_list));
    if (!thread)
        return EGL_NO_SYNC_KHR;
    EGLDisplayRecord *display = egliOpenDisplay(dpy, thread->owner, __func__, __LINE__);
    if (!display)
        return EGL_NO_SYNC_KHR;
    // Only the fence and OpenCL types are checked here; the sub-driver
    // checks the lists of the others.
    const bool empty = eglIsEmptyList(attrib_list);
    if ((type == EGL_SYNC_FENCE_KHR && !empty) || (type == EGL_SYNC_CL_EVENT_KHR && empty)) {
        EGLI_SET_ERROR(EGL_BAD_ATTRIBUTE);
        return EGL_NO_SYNC_KHR;
    }
    return createSync(thread, display, SyncRequest{type, attrib_list, nullptr}, __func__, __LINE__);
}

EGLSyncKHR koeglDrvAPI_eglCreateSync64KHR(EGLDisplay dpy, EGLenum type, const EGLAttribKHR *attrib_list) {
    EGLThreadState *thread = EGLI_ENTER_THREAD("(dpy: %d, type: %d, attrib_list: 0x%X)", static_cast<int>(egliLogHandle(dpy)),
                                               static_cast<int>(type), egliLogWord(attrib_list));
    if (!thread)
        return EGL_NO_SYNC_KHR;
    EGLDisplayRecord *display = egliOpenDisplay(dpy, thread->owner, __func__, __LINE__);
    if (!display)
        return EGL_NO_SYNC_KHR;
    // Only OpenCL events come in 64-bit lists.
    if (type != EGL_SYNC_CL_EVENT_KHR || !attrib_list || attrib_list[0] == EGL_NONE) {
        EGLI_SET_ERROR(EGL_BAD_ATTRIBUTE);
        return EGL_NO_SYNC_KHR;
    }
    return createSync(thread, display, SyncRequest{type, nullptr, attrib_list}, __func__, __LINE__);
}

// ---- destruction ----------------------------------------------------------------------------------

EGLBoolean koeglDrvAPI_eglDestroySyncKHR(EGLDisplay dpy, EGLSyncKHR sync) {
    EGLGlobalState *state = EGLI_ENTER_STATE(nullptr);
    if (!state)
        return EGL_FALSE;
    EGLDisplayRecord *display = egliOpenDisplay(dpy, state, __func__, __LINE__);
    if (!display)
        return EGL_FALSE;
    EGLSyncRecord *record = EGLI_OPEN_SYNC(sync, state);
    if (!record)
        return EGL_FALSE;
    if (!ofDisplay(record, display)) {
        EGLI_REFUSE_SYNC(record, EGL_BAD_MATCH);
        return EGL_FALSE;
    }
    // Threads waiting on it: the last of them frees it.
    if (!eglDestroyRef(&record->refCount)) {
        (void)eglReleaseMutexRef(record->lock);
        return EGL_TRUE;
    }
    freeSync(state, record);
    return EGL_TRUE;
}

} // extern "C"

// ---- the client wait and the status query ----------------------------------------------------------

namespace {

// The kernel time-out of an EGL time-out: whole milliseconds, truncated (so
// less than 1 ms polls), and EGL_FOREVER_KHR no limit. A finite time-out
// stops just short of the no-limit value, however long it is.
uint32_t timeoutMs(EGLTimeKHR timeout) {
    if (timeout == EGL_FOREVER_KHR)
        return VRL_TIMEOUT_NONE;
    const uint64_t ms = timeout / 1000000u;
    return ms >= VRL_TIMEOUT_NONE ? VRL_TIMEOUT_NONE - 1 : static_cast<uint32_t>(ms);
}

// Whether the sync's context is the calling thread's current context: the
// same record, not only the same handle (another display's context may have
// it too).
bool isCurrentOf(const EGLThreadState *thread, const EGLSyncRecord *record) {
    const EGLContext current = eglGetCurrentContext();
    return current == reinterpret_cast<EGLContext>(static_cast<uintptr_t>(record->context)) &&
           egliCurrentESContext(thread) == record->context_record;
}

} // namespace

extern "C" {

EGLint koeglDrvAPI_eglClientWaitSyncKHR(EGLDisplay dpy, EGLSyncKHR sync, EGLint flags, EGLTimeKHR timeout) {
    EGLThreadState *thread = EGLI_ENTER_THREAD("(dpy: %ld, syncid: %ld, flags: 0x%x, timeout: %lld nsec)",
                                               egliLogHandle(dpy), egliLogHandle(sync), static_cast<unsigned>(flags),
                                               static_cast<long long>(timeout));
    if (!thread)
        return EGL_FALSE;
    EGLGlobalState *state = thread->owner;
    EGLDisplayRecord *display = egliOpenDisplay(dpy, state, __func__, __LINE__);
    if (!display)
        return EGL_FALSE;
    if (flags & ~EGL_SYNC_FLUSH_COMMANDS_BIT_KHR) {
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    EGLSyncRecord *record = EGLI_OPEN_SYNC(sync, state);
    if (!record)
        return EGL_FALSE;
    EGLMutexRef *lock = record->lock;
    if (record->refCount.destroy_pending.load(std::memory_order_acquire)) {
        EGLI_REFUSE_SYNC(record, EGL_BAD_ACCESS);
        return EGL_FALSE;
    }
    if (!ofDisplay(record, display)) {
        EGLI_REFUSE_SYNC(record, EGL_BAD_MATCH);
        return EGL_FALSE;
    }
    EGLContextRecord *context = record->context_record;
    EGLint result = EGL_CONDITION_SATISFIED_KHR;
    // Nothing to wait for: a sync without a kernel object (its status stays
    // as it is), or a poll of a sync already seen signalled. These leave
    // before the reference a wait takes, which could not change their
    // result.
    if (!context->gl_context || (timeout == 0 && record->status == EGL_SIGNALED_KHR)) {
        (void)eglReleaseMutexRef(lock);
        EGLI_LOG_ARGS("<result: %x>", static_cast<unsigned>(result));
        return result;
    }
    eglAddRef(&record->refCount);
    OGLClientAPIFunctions *table = eglGetoglFunctionsByPtr(context->client_version);
    if ((flags & EGL_SYNC_FLUSH_COMMANDS_BIT_KHR) && table && isCurrentOf(thread, record))
        table->oglFlush(context->gl_context); // the calling thread's current context: the sync's own
    if (record->refCount.destroy_pending.load(std::memory_order_acquire)) {
        record->status = EGL_SIGNALED_KHR;
    } else {
        vrl_syncobj_t *object = record->syncObject;
        const uint32_t ms = timeoutMs(timeout);
        // The reference keeps the record and its object while the lock is
        // let go.
        egliReleaseMutex(lock);
        const int waited = vrl_syncobj_wait(object, ms);
        egliGetMutex(lock);
        if (waited == VRL_SUCCESS) {
            record->status = EGL_SIGNALED_KHR;
        } else if (waited == VRL_ERR_TIMEOUT) {
            result = EGL_TIMEOUT_EXPIRED_KHR;
        } else {
            os_alog(2, EGLI_LOG_TAG, 0, __LINE__, __func__, "sync %d returned bad VRL error %d",
                    static_cast<int>(record->id), waited);
            EGLI_SET_ERROR(EGL_BAD_PARAMETER);
            result = EGL_FALSE;
        }
    }
    releaseWaiter(state, record);
    EGLI_LOG_ARGS("<result: %x>", static_cast<unsigned>(result));
    return result;
}

EGLBoolean koeglDrvAPI_eglGetSyncAttribKHR(EGLDisplay dpy, EGLSyncKHR sync, EGLint attribute, EGLint *value) {
    EGLGlobalState *state = EGLI_ENTER_STATE(nullptr);
    if (!state)
        return EGL_FALSE;
    EGLDisplayRecord *display = egliOpenDisplay(dpy, state, __func__, __LINE__);
    if (!display)
        return EGL_FALSE;
    EGLSyncRecord *record = EGLI_OPEN_SYNC(sync, state);
    if (!record)
        return EGL_FALSE;
    if (!value) {
        EGLI_REFUSE_SYNC(record, EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    switch (attribute) {
    case EGL_SYNC_TYPE_KHR:
        *value = static_cast<EGLint>(record->type);
        break;
    case EGL_SYNC_CONDITION_KHR:
        *value = static_cast<EGLint>(record->condition);
        break;
    case EGL_SYNC_STATUS_KHR:
        if (record->status != EGL_SIGNALED_KHR) {
            // The status is refreshed by a poll through the exported entry
            // point, which looks the sync up again: not under its lock,
            // since a lookup takes the list lock first. The poll's error
            // stays the thread's; the query succeeds all the same.
            eglAddRef(&record->refCount);
            egliReleaseMutex(record->lock);
            (void)eglClientWaitSyncKHR(dpy, sync, 0, 0);
            egliGetMutex(record->lock);
            *value = static_cast<EGLint>(record->status);
            releaseWaiter(state, record);
            return EGL_TRUE;
        }
        *value = static_cast<EGLint>(record->status);
        break;
    default:
        EGLI_REFUSE_SYNC(record, EGL_BAD_ATTRIBUTE);
        return EGL_FALSE;
    }
    (void)eglReleaseMutexRef(record->lock);
    return EGL_TRUE;
}

// ---- the server wait ----------------------------------------------------------------------------------

EGLint koeglDrvAPI_eglWaitSyncKHR(EGLDisplay dpy, EGLSyncKHR sync, EGLint flags) {
    EGLGlobalState *state =
        EGLI_ENTER_STATE("(dpy: %ld, syncid: %ld, flags: 0x%x)", egliLogHandle(dpy), egliLogHandle(sync), static_cast<unsigned>(flags));
    if (!state)
        return EGL_FALSE;
    EGLDisplayRecord *display = egliOpenDisplay(dpy, state, __func__, __LINE__);
    if (!display)
        return EGL_FALSE;
    if (flags != 0) {
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    // Destroyed syncs are waited on too; no reference is taken, the lock is
    // held to the end.
    EGLSyncRecord *record = EGLI_OPEN_SYNC(sync, state);
    if (!record)
        return EGL_FALSE;
    // The calling thread's current context, on this display: its binding
    // keeps it alive, and only this thread works on its GL context.
    EGLContext current = eglGetCurrentContext();
    EGLThreadState *thread = eglGetCurrentThreadState();
    EGLContextRecord *context = thread ? egliCurrentESContext(thread) : nullptr;
    if (!context || current != reinterpret_cast<EGLContext>(static_cast<uintptr_t>(context->id)) ||
        context->display != display) {
        EGLI_REFUSE_SYNC(record, EGL_BAD_MATCH);
        return EGL_FALSE;
    }
    EGLint result = EGL_TRUE;
    OGLClientAPIFunctions *table = eglGetoglFunctionsByVersion(context->client_version);
    if (!table) {
        result = EGL_FALSE;
    } else if (record->syncObject) {
        // A sync without a kernel object has nothing to wait for.
        result = table->oglInsertFence(context->gl_context, record->syncObject) == 0 ? EGL_TRUE : EGL_FALSE;
    }
    (void)eglReleaseMutexRef(record->lock);
    if (!result)
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
    EGLI_LOG_ARGS("<result: %d>", result);
    return result;
}

// ---- the exports ----------------------------------------------------------------------------------

EGLint koeglDrvAPI_eglDupNativeFenceFDANDROID(EGLDisplay dpy, EGLSyncKHR sync) {
    EGLThreadState *thread = EGLI_ENTER_THREAD("(dpy: %ld, sync: %ld)", egliLogHandle(dpy), egliLogHandle(sync));
    if (!thread)
        return EGL_NO_NATIVE_FENCE_FD_ANDROID;
    // A known display is enough: it need not be initialised.
    if (!eglMapDisplay(dpy, thread->owner)) {
        EGLI_SET_ERROR(EGL_BAD_DISPLAY);
        return EGL_NO_NATIVE_FENCE_FD_ANDROID;
    }
    EGLSyncRecord *record = EGLI_OPEN_SYNC(sync, thread->owner);
    if (!record)
        return EGL_NO_NATIVE_FENCE_FD_ANDROID;
    if (record->type != EGL_SYNC_NATIVE_FENCE_ANDROID) {
        EGLI_REFUSE_SYNC(record, EGL_BAD_ATTRIBUTE);
        return EGL_NO_NATIVE_FENCE_FD_ANDROID;
    }
    // The new fd is the caller's.
    int fd = EGL_NO_NATIVE_FENCE_FD_ANDROID;
    const int duplicated = vrl_syncobj_dup_fd(record->syncObject, &fd);
    (void)eglReleaseMutexRef(record->lock);
    if (duplicated != VRL_SUCCESS) {
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
        return EGL_NO_NATIVE_FENCE_FD_ANDROID;
    }
    return fd;
}

EGLint koeglDrvAPI_eglGetSyncObjFromEglSyncVRNX(EGLDisplay dpy, EGLSyncKHR sync, struct vrl_syncobj **sync_object) {
    EGLThreadState *thread = EGLI_ENTER_THREAD("eglGetSyncObjFromEglSync, syncID: %ld", egliLogHandle(sync));
    if (!thread)
        return 0;
    // A known display is enough: it need not be initialised.
    if (!eglMapDisplay(dpy, thread->owner)) {
        os_alog(1, EGLI_LOG_TAG, 0, __LINE__, __func__, "Bad Display.");
        EGLI_SET_ERROR(EGL_BAD_DISPLAY);
        return EGL_BAD_DISPLAY;
    }
    EGLSyncRecord *record = eglMapSync(sync, thread->owner);
    if (!record || !sync_object) {
        if (record)
            (void)eglReleaseMutexRef(record->lock);
        os_alog(1, EGLI_LOG_TAG, 0, __LINE__, __func__, "Bad EGL sync object.");
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
        return EGL_BAD_PARAMETER;
    }
    // The clone is the caller's, independent of the sync's own object.
    const int cloned = vrl_syncobj_clone(sync_object, record->syncObject);
    (void)eglReleaseMutexRef(record->lock);
    if (cloned != VRL_SUCCESS) {
        os_alog(2, EGLI_LOG_TAG, 0, __LINE__, __func__, "vrl_syncobj_clone returned %d", cloned);
        EGLI_SET_ERROR(EGL_BAD_ALLOC);
        return EGL_BAD_ALLOC;
    }
    return EGL_SUCCESS;
}

// ---- the state's hold and the release of every sync ----------------------------------------------

bool egliSyncsLive(void) { return g_live_syncs.load(std::memory_order_acquire) != 0; }

void egliForkResetSyncs(void) {
    g_sync_index = EGLiHandleIndex{};
    g_live_syncs.store(0, std::memory_order_relaxed);
}

void egliReleaseAllSyncs(EGLGlobalState *state) {
    EGLMutexRef *list_lock = state ? syncListLock(state) : nullptr;
    if (!list_lock)
        return;
    egliGetMutex(list_lock);
    EGLSyncRecord *records = state->sync_list;
    state->sync_list = nullptr;
    egliHandleIndexFree(&g_sync_index);
    g_live_syncs.store(0, std::memory_order_release);
    egliReleaseMutex(list_lock);
    for (EGLSyncRecord *record = records, *next = nullptr; record; record = next) {
        next = record->next;
        (void)vrl_syncobj_destroy(record->syncObject);
        discardRecord(record);
    }
}

} // extern "C"
