// The global state of the EGL library: g_state, its start-up in two stages
// (the list locks on first use, the rest on the first eglInitialize) and its
// teardown.
//
// Divisions: the record and its mutex; stage 1, egliGetState; stage 2,
// egliInitState with the panel flags and the chip table; teardown,
// egliFreeState, eglDeInitState and the teardown check; the forked child's
// fresh start; small queries.
//
// A failed start-up leaves the state as it was before the call, except for
// the list locks, which stay; nothing here records an EGL error while the
// global initialisation mutex is held.
#include <stdlib.h>

#include <new>

#include "egl_clientapi.h"
#include "egl_common.h"
#include "egl_descriptor.h"
#include "egl_display.h"
#include "egl_image_life.h"
#include "egl_subdriver_ops.h"
#include "egl_sync.h"
#include "platform/panel_settings.h"

// ---- the record and its mutex --------------------------------------------

EGLGlobalState g_state;

namespace {

pthread_mutex_t g_state_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

// The five list locks in the order they are made. Each slot keeps its lock
// record for the life of the process once it exists: teardown takes the
// record out of the state, the next start-up puts the same record back.
enum LockKind { kThreadList, kDisplayList, kImageList, kSyncList, kBlob, kLockKinds };

struct LockSpec {
    std::atomic<EGLMutexRef *> EGLGlobalState::*field;
    const char *alloc_failure;
    const char *init_failure;
};

const LockSpec kLocks[kLockKinds] = {
    {&EGLGlobalState::thread_list_lock, "Failed to allocate memory for thread list lock mutex",
     "Failed to init thread list lock mutex"},
    {&EGLGlobalState::display_list_lock, "Failed to allocate memory for display list lock mutex",
     "Failed to init display list lock mutex"},
    {&EGLGlobalState::image_list_lock, "Failed to allocate memory for image list lock mutex",
     "Failed to init image list lock mutex"},
    {&EGLGlobalState::sync_list_lock, "Failed to allocate memory for sync list lock mutex",
     "Failed to init sync list lock mutex"},
    {&EGLGlobalState::blob_lock, "Failed to allocate memory for blob lock mutex", "Failed to init blob lock mutex"},
};

EGLMutexRef *g_kept_locks[kLockKinds];

// Client-API tables forgotten by a teardown. They are never freed: a thread
// still inside a GL call may be reading one.
struct RetiredTable {
    void *table;
    RetiredTable *next;
};
RetiredTable *g_retired_tables;

// Makes the lock of `kind` present in the state. Called with the global
// initialisation mutex held; on failure the message is returned for the
// caller to log once the mutex is released.
const char *putLock(EGLGlobalState *state, LockKind kind) {
    std::atomic<EGLMutexRef *> &field = state->*kLocks[kind].field;
    if (field.load(std::memory_order_relaxed))
        return nullptr;
    EGLMutexRef *ref = g_kept_locks[kind];
    if (!ref) {
        void *memory = os_calloc(1, sizeof(EGLMutexRef));
        if (!memory)
            return kLocks[kind].alloc_failure;
        ref = new (memory) EGLMutexRef();
        eglInitRefCount(&ref->ref);
        if (!egliInitMutex(ref)) {
            ref->~EGLMutexRef();
            os_free(ref);
            return kLocks[kind].init_failure;
        }
        g_kept_locks[kind] = ref;
    }
    if (kind == kThreadList)
        egliRearmGlobalThread(state);
    field.store(ref, std::memory_order_release);
    return nullptr;
}

// Takes every lock out of the state; their records stay in g_kept_locks.
void takeLocks(EGLGlobalState *state) {
    static const LockKind kFreeOrder[] = {kDisplayList, kThreadList, kImageList, kSyncList, kBlob};
    for (LockKind kind : kFreeOrder)
        (state->*kLocks[kind].field).store(nullptr, std::memory_order_release);
    state->locks_created.store(0, std::memory_order_release);
}

void retireTable(void *table) {
    if (!table)
        return;
    // Plain calloc: this bookkeeping is ours, not the driver's, and must
    // not fail a teardown that platform fault injection is sweeping.
    auto *node = static_cast<RetiredTable *>(calloc(1, sizeof(RetiredTable)));
    if (!node)
        return; // unreachable from here on, but never freed under a reader
    node->table = table;
    node->next = g_retired_tables;
    g_retired_tables = node;
}

} // namespace

pthread_mutex_t *g_GlobalInitMutex = &g_state_mutex;

extern "C" {

void egliGetGlobalMutex(void) {
    egliEnterLockSection();
    pthread_mutex_lock(g_GlobalInitMutex);
}

void egliReleaseGlobalMutex(void) {
    pthread_mutex_unlock(g_GlobalInitMutex);
    egliLeaveLockSection();
}

// ---- stage 1: the list locks ----------------------------------------------

EGLGlobalState *egliMakeStateLocks(void) {
    EGLGlobalState *state = &g_state;
    egliGetGlobalMutex();
    const char *failure = nullptr;
    if (!state->locks_created.load(std::memory_order_relaxed)) {
        for (int kind = 0; kind < kLockKinds && !failure; ++kind)
            failure = putLock(state, static_cast<LockKind>(kind));
        if (!failure)
            state->locks_created.store(1, std::memory_order_release);
    }
    if (failure) {
        // No thread record can be made without the thread-list lock, and
        // recording through one would take that lock under this mutex: the
        // pending error takes the failure directly.
        egliSetPendingError(state, EGL_BAD_ALLOC, egliGetCurrentThreadID());
        egliReleaseGlobalMutex();
        os_alog(1, EGLI_LOG_TAG, 0, __LINE__, "egliGetState", "%s", failure);
        return nullptr;
    }
    egliReleaseGlobalMutex();
    return state;
}

EGLGlobalState *eglGetStateIfInitialized(void) {
    return g_state.locks_created.load(std::memory_order_acquire) ? &g_state : nullptr;
}

// ---- stage 2: start-up ------------------------------------------------------

void egliBuildOpenFlags(const uint32_t *panel, uint32_t *library_flags, uint32_t *device1_flags) {
    uint32_t w1 = panel ? panel[1] : 0;
    uint32_t w2 = panel ? panel[2] : 0;
    uint32_t w3 = panel ? panel[3] : 0;
    uint32_t lib = 0;
    if (w1 & 0x8u)
        lib |= (w1 & 0x10u) ? 0x180u : 0x80u;
    if (w1 & 0x1u)
        lib |= 0x1000u;
    if (w2 & 0x4u)
        lib |= 0x2000u;
    if (w1 & 0x20000u)
        lib |= 0x4000u;
    if (w2 & 0x800000u)
        lib |= 0x80000u;
    if (w2 & 0x1000000u)
        lib |= 0x100000u;
    // Bits 0x200000 to 0x4000000 of word 3 pass through as they are.
    lib |= w3 & 0x7E00000u;
    uint32_t dev1 = 0;
    if (w1 & 0x80000000u)
        dev1 |= 0x1u;
    if (w2 & 0x40000u)
        dev1 |= 0x100u;
    *library_flags = lib;
    *device1_flags = dev1;
}

EGLGlobalState *egliInitState(void) {
    EGLGlobalState *state = &g_state;
    egliGetGlobalMutex();
    if (state->initialised.load(std::memory_order_relaxed)) {
        egliReleaseGlobalMutex();
        return state;
    }
    if (!state->locks_created.load(std::memory_order_relaxed) && !egliGetState()) {
        egliReleaseGlobalMutex();
        return nullptr;
    }

    state->panel_settings = get_panel_settings();
    uint32_t library_flags = 0;
    uint32_t device1_flags = 0;
    egliBuildOpenFlags(state->panel_settings, &library_flags, &device1_flags);

    state->callbacks.eglImageAcquire = eglImageAcquire;
    state->callbacks.eglImageRelease = eglImageRelease;
    state->callbacks.eglImageLock = eglImageLock;
    state->callbacks.eglImageUnlock = eglImageUnlock;
    state->callbacks.eglImageUnlockOnTimestamp = eglImageUnlockOnTimestamp;
    state->callbacks.eglCheckWinResize = eglCheckWinResize;
    state->callbacks.eglGetOGLtls = eglGetOGLtls;
    state->callbacks.egliClaimFreeBuffer = egliClaimFreeBuffer;

    const char *failure = nullptr;
    state->ogl_tls_key = os_tls_alloc();
    if (state->ogl_tls_key == -1)
        failure = "ogltls failure";
    if (!failure) {
        state->ovg_tls_key = os_tls_alloc();
        if (state->ovg_tls_key == -1)
            failure = "ovgtls failure";
    }
    if (!failure) {
        if (vrl_library_open(library_flags) != 0)
            failure = "vrl library open failure";
        else
            state->library_opens += 1;
    }
    if (!failure) {
        state->device1 = vrl_device_open(1, device1_flags);
        state->device2 = vrl_device_open(2, 0);
        state->device3 = vrl_device_open(3, 0);
        if (!state->device1 && !state->device2 && !state->device3)
            failure = "vrl device open failure";
    }
    if (failure) {
        egliFreeState(0);
        egliReleaseGlobalMutex();
        os_alog(1, EGLI_LOG_TAG, 0, __LINE__, "egliInitState", "%s", failure);
        return nullptr;
    }

    // Start-up goes on without the information: chip id and model are then 0.
    uint32_t info[VRL_DEVICE_INFO_WORDS] = {};
    uint32_t chip_id = 0;
    uint32_t gpu_model = 0;
    if (vrl_device_getinfo(state->device1, info) == 0) {
        chip_id = info[VRL_DEVICE_INFO_CHIP_ID];
        gpu_model = info[VRL_DEVICE_INFO_GPU_MODEL];
    }
    state->gpu_model.store(gpu_model, std::memory_order_relaxed);
    set_hw_specific_panel_settings(convert_chipID_to_panel_chipID(chip_id));
    (void)eglSubDriverCacheInit();

    state->initialised.store(1, std::memory_order_release);
    egliReleaseGlobalMutex();
    return state;
}

uint32_t convert_chipID_to_panel_chipID(uint32_t chip_id) {
    struct Row {
        uint32_t chip_id;
        uint32_t panel_chip;
    };
    // Chip ids are (family << 24) | (generation << 16) | (variant << 8) |
    // revision; a revision shares its base chip's number.
    static const Row kRows[] = {
        {0x01000000, 3},  {0x01000100, 4},  {0x01000200, 5},  {0x01000300, 6},
        {0x01010000, 7},  {0x01010100, 8},  {0x01010200, 9},  {0x01010300, 10},
        {0x02000000, 11}, {0x02000100, 12}, {0x02000200, 13}, {0x02000300, 14},
        {0x02010000, 15}, {0x02010100, 16}, {0x02010200, 17}, {0x02010300, 18},
        {0x02020000, 19}, {0x02020100, 20}, {0x02020200, 21}, {0x02020300, 22},
        {0x02030000, 23}, {0x02030100, 24}, {0x03000000, 25}, {0x03000100, 26},
        {0x03000200, 27}, {0x03000300, 28}, {0x03010000, 29}, {0x03010100, 30},
        {0x03010200, 31}, {0x03010300, 32}, {0x03020000, 33}, {0x03020001, 33},
        {0x03020100, 34}, {0x03020200, 35}, {0x03020300, 36}, {0x03030000, 37},
        {0x03030100, 38}, {0x03030200, 39}, {0x03030300, 40}, {0x03040000, 41},
        {0x03040100, 42}, {0x03040200, 43}, {0x03040300, 44}, {0x04000000, 45},
        {0x04000100, 46}, {0x04000200, 47}, {0x04000300, 48}, {0x04000101, 46},
        {0x04010000, 49}, {0x04010100, 50}, {0x04010200, 51}, {0x04010300, 52},
        {0x04020000, 53}, {0x04020100, 54}, {0x04020200, 55}, {0x05000000, 56},
        {0x05000100, 57}, {0x05000200, 58}, {0x05000300, 59}, {0x05010000, 60},
        {0x05010100, 61}, {0x05010200, 62}, {0x05010300, 63}, {0x05020000, 64},
        {0x05020100, 65},
    };
    static_assert(sizeof(kRows) / sizeof(kRows[0]) == 65, "the chip table has 65 rows");
    for (const Row &row : kRows)
        if (row.chip_id == chip_id)
            return row.panel_chip;
    return 0;
}

// ---- teardown -------------------------------------------------------------

bool egliFreeState(int keep_devices) {
    EGLGlobalState *state = &g_state;
    egliGetGlobalMutex();
    if (state->initialised.load(std::memory_order_relaxed))
        (void)eglSubDriverCacheDeinit();
    takeLocks(state);
    g_thread.state.bound_api = EGL_OPENGL_ES_API;
    g_thread.state.active_display = nullptr;
    if (!keep_devices) {
        vrl_device_t **devices[] = {&state->device1, &state->device2, &state->device3};
        for (vrl_device_t **device : devices) {
            if (*device) {
                vrl_device_close(*device);
                *device = nullptr;
            }
        }
        if (state->library_opens != 0) {
            vrl_library_close();
            state->library_opens -= 1;
        }
    }
    int *keys[] = {&state->ogl_tls_key, &state->ovg_tls_key};
    for (int *key : keys) {
        if (*key != -1) {
            os_tls_free(*key);
            *key = -1;
        }
    }
    state->initialised.store(0, std::memory_order_release);
    egliReleaseGlobalMutex();
    return true;
}

void eglDeInitState(EGLGlobalState *state, int unmap_libraries, int keep_devices) {
    if (!state)
        return;
    egliGetGlobalMutex();
    struct TableSlot {
        void **table;
        void **library;
    };
    // OpenVG, OpenCL, ES 1.x, ES 2, ES 3.
    const TableSlot slots[] = {
        {reinterpret_cast<void **>(&state->vg_table), &state->vg_library},
        {reinterpret_cast<void **>(&state->cl_table), &state->cl_library},
        {reinterpret_cast<void **>(&state->es1_table), &state->es1_library},
        {reinterpret_cast<void **>(&state->es2_table), &state->es2_library},
        {reinterpret_cast<void **>(&state->es3_table), &state->es3_library},
    };
    for (const TableSlot &slot : slots) {
        retireTable(*slot.table);
        if (unmap_libraries && *slot.library) {
            egliFreeLibrary(*slot.library);
            *slot.library = nullptr;
        }
        *slot.table = nullptr;
    }
    egliFreeState(keep_devices);
    egliReleaseGlobalMutex();
}

bool egliCheckTeardown(EGLGlobalState *state) {
    if (!state)
        return false;
    EGLMutexRef *lock = state->thread_list_lock.load(std::memory_order_acquire);
    if (!lock)
        return false;
    egliGetMutex(lock);
    // Another teardown may have run while this thread waited for the lock.
    bool torn = false;
    if (state->thread_list_lock.load(std::memory_order_acquire) == lock &&
        state->thread_records == 0 && !egliDisplayinitialized() && !egliSyncsLive()) {
        egliGetGlobalMutex();
        state->thread_list_lock.store(nullptr, std::memory_order_release);
        state->locks_created.store(0, std::memory_order_release);
        egliReleaseMutex(lock);
        // The lock record itself is kept (see putLock).
        eglDeInitState(state, 0, 0);
        egliReleaseGlobalMutex();
        torn = true;
    } else {
        egliReleaseMutex(lock);
    }
    return torn;
}

// ---- the forked child's fresh start ------------------------------------------------

namespace {

// Runs in the child, on its only thread (see egl_state.h). Nothing here
// reads an inherited record or takes a lock.
void startFreshInChild() {
    egliInitRecursiveMutex(&g_state_mutex);
    for (EGLMutexRef *&kept : g_kept_locks)
        kept = nullptr;
    g_retired_tables = nullptr;
    new (&g_state) EGLGlobalState();
    egliForkResetThreads();
    egliForkResetDisplays();
    egliForkResetImages();
    egliForkResetSyncs();
    egliForkResetSurfaces();
    egliForkResetSurfaceLocks();
    egliForkResetSwap();
    egliForkResetDispatch();
    egliForkResetProfiler();
}

void forkChild() {
    const uint32_t own = egliInLockSection() ? 1 : 0;
    if (egliThreadsInLockSection() != own)
        startFreshInChild();
}

__attribute__((constructor)) void registerForkHandler() { pthread_atfork(nullptr, nullptr, forkChild); }

} // namespace

// ---- small queries ------------------------------------------------------------

bool egliIsGlobalThread(const EGLThreadRecord *record) { return record == &g_thread; }

bool egliDisplayinitialized(void) {
    EGLMutexRef *lock = g_state.display_list_lock.load(std::memory_order_acquire);
    egliGetMutex(lock);
    bool any = egliHasInitializedDisplay(g_state.display_list);
    egliReleaseMutex(lock);
    return any;
}

const char *egliGetVersion(void) { return "1.4.1"; }

const char *egliGetFullVersion(void) { return "1.4"; }

} // extern "C"
