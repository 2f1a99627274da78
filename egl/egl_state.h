/*
 * The global state of the EGL library: one EGLGlobalState per process,
 * g_state, built in two stages.
 *
 * 1. egliGetState, on the first use of any EGL function, creates the five
 *    global list locks (thread list, display list, image list, sync list,
 *    blob cache).
 * 2. egliInitState, on the first eglInitialize, reads the panel settings,
 *    stores the client callbacks, allocates the two thread-local-storage
 *    keys, opens the kernel-interface library and its devices and reads the
 *    GPU model.
 *
 * egliFreeState and eglDeInitState tear it down again (egliCheckTeardown
 * decides when). The five list locks, once created, keep their memory for
 * the life of the process: teardown takes them out of the state and the next
 * start-up puts the same records back, so a thread that is still waiting on
 * one of them never wakes on freed memory.
 *
 * A forked child has only the thread that called fork(); a lock that another
 * thread held at that moment stays taken in the child for ever. The child
 * handler of pthread_atfork (egl_state.cpp) decides what the child gets:
 *
 * - When no other thread was inside an EGL lock section at the fork (every
 *   EGL lock is waited for and held inside one, see egl_thread.h), every
 *   lock is free in the child and every record consistent: the child keeps
 *   the state as it is, with its thread's current objects.
 * - Otherwise the child gets a fresh state, as a process that has just
 *   loaded the library: g_state and the records of each area kept outside
 *   it (thread records, the display, image and sync indexes and the count
 *   of syncs, the pbuffer texture bindings, the surface-lock records, the
 *   frame limiter, the table selector, the profiler hook-up) return to
 *   their values at load time,
 *   the kept list locks are forgotten and the global initialisation mutex
 *   is initialised anew. The next call makes new list locks, eglGetDisplay
 *   new display records, and eglInitialize starts up again. The inherited
 *   records are left alone: never freed, never read (another thread was
 *   changing them). An area that keeps records or locks of its own outside
 *   g_state resets them in an egliForkReset* function below. The blob cache
 *   has its own rule for the child (egl_blob.cpp); the start-up hands it the
 *   new blob lock.
 *
 * No prepare handler takes EGL's locks before the fork: a fork would then
 * wait for any thread that holds one across a long wait. The forking thread
 * itself is expected to be outside EGL (a fork from a callback that runs
 * inside an EGL call is not supported).
 *
 * Fields written only under the global initialisation mutex: initialised,
 * the tables, the library handles, the devices, the library-open count, the
 * panel pointer, the TLS keys and the callbacks. The locks-created flag and
 * the lock pointers are atomics read without a lock.
 */
#ifndef ORVANE_EGL_STATE_H
#define ORVANE_EGL_STATE_H

#include <stdint.h>

#include <atomic>

#include "egl_client_callbacks.h"
#include "egl_thread.h"
#include "platform/vrl.h"

#ifndef EGLI_HIDDEN
#define EGLI_HIDDEN __attribute__((visibility("hidden")))
#endif

typedef struct EGLImageRecord EGLImageRecord;
typedef struct EGLSyncRecord EGLSyncRecord;
typedef struct OGLClientAPIFunctions OGLClientAPIFunctions;

extern "C" EGLI_HIDDEN EGLThreadRecord g_thread;

struct EGLGlobalState {
    std::atomic<int> initialised{0};                      /* 1: start-up completed */
    std::atomic<int> locks_created{0};                    /* 2: the five list locks exist */
    EGLDisplayRecord *display_list = nullptr;             /* 3 */
    std::atomic<EGLMutexRef *> display_list_lock{nullptr}; /* 4 */
    EGLThreadRecord *thread_list = &g_thread;             /* 5: g_thread is always the last */
    std::atomic<EGLMutexRef *> thread_list_lock{nullptr};  /* 6 */
    /* Beside 6: the thread records counted (the `counted` flag of each),
     * changed and read under the thread-list lock. 32 bits, not an object's
     * 16-bit count: the records of threads that exited stay counted for
     * good, and a count that wrapped would let the teardown run while
     * records are alive. */
    uint32_t thread_records = 0;
    OGLClientAPIFunctions *vg_table = nullptr;            /* 7: never filled */
    void **cl_table = nullptr;                            /* 8: one word, the OpenCL sync export */
    OGLClientAPIFunctions *es1_table = nullptr;           /* 9 */
    OGLClientAPIFunctions *es2_table = nullptr;           /* 10 */
    OGLClientAPIFunctions *es3_table = nullptr;           /* 11 */
    /* 12, 13: the pending error and the thread it belongs to (its serial,
     * 0 for none); used only while that thread has no record. */
    std::atomic<uint64_t> pending_error_thread{0};
    std::atomic<EGLint> pending_error{EGL_SUCCESS};
    void *vg_library = nullptr;                           /* 14 */
    void *cl_library = nullptr;                           /* 15 */
    void *es1_library = nullptr;                          /* 16 */
    void *es2_library = nullptr;                          /* 17 */
    void *es3_library = nullptr;                          /* 18 */
    vrl_device_t *device1 = nullptr;                      /* 19: the OpenGL ES device */
    vrl_device_t *device2 = nullptr;                      /* 20: the OpenVG device */
    vrl_device_t *device3 = nullptr;                      /* 21 */
    uint32_t library_opens = 0;                           /* 22 */
    EGLImageRecord *image_list = nullptr;                 /* 23 */
    uint32_t image_counter = 0;                           /* 24 */
    std::atomic<EGLMutexRef *> image_list_lock{nullptr};  /* 25 */
    uint32_t *panel_settings = nullptr;                   /* 26 */
    int ogl_tls_key = -1;                                 /* 27: "ogltls" */
    int ovg_tls_key = -1;                                 /* 28: "ovgtls" */
    EGLClientCallbacks callbacks = {};                    /* 29 to 36 */
    EGLSyncRecord *sync_list = nullptr;                   /* 37 */
    uint32_t sync_counter = 0;                            /* 38 */
    std::atomic<EGLMutexRef *> sync_list_lock{nullptr};   /* 39 */
    std::atomic<EGLMutexRef *> blob_lock{nullptr};        /* 40 */
    std::atomic<uint32_t> gpu_model{0};                   /* 41: OpenGL ES 3 when >= 300 */
};

EGLI_HIDDEN extern EGLGlobalState g_state;
/* The global initialisation mutex: statically initialised and recursive. */
EGLI_HIDDEN extern pthread_mutex_t *g_GlobalInitMutex;

extern "C" {

/* The slow path of egliGetState: creates what is missing of the five list
 * locks under the global initialisation mutex. */
EGLGlobalState *egliMakeStateLocks(void);
/* g_state while its locks exist, else null; creates nothing. */
EGLGlobalState *eglGetStateIfInitialized(void);
/* The once-only start-up; g_state or null. */
EGLGlobalState *egliInitState(void);
/* The teardown; returns true. */
bool egliFreeState(int keep_devices);
/* Forgets the client-API tables, then egliFreeState. */
void eglDeInitState(EGLGlobalState *state, int unmap_libraries, int keep_devices);
void egliGetGlobalMutex(void);
void egliReleaseGlobalMutex(void);
bool egliIsGlobalThread(const EGLThreadRecord *record);
/* Under the display-list lock: whether any display is initialised. */
bool egliDisplayinitialized(void);
/* The panel chip number of a kernel-interface chip id; 0 when unknown. */
uint32_t convert_chipID_to_panel_chipID(uint32_t chip_id);
const char *egliGetVersion(void);
const char *egliGetFullVersion(void);

/* The teardown check of eglTerminate and eglReleaseThread: when no thread
 * record is left, no display is initialised and no sync lives (a sync keeps
 * its context, whose GL context needs the state's client-API tables and
 * devices), tears the global state down (libraries stay mapped, devices are
 * closed). True when it did. */
bool egliCheckTeardown(EGLGlobalState *state);

/* A forked child's fresh start of the records each area keeps outside
 * g_state (see above); each is defined in its area's file and called only
 * by the child handler, on the child's one thread. None of them frees or
 * reads an inherited record.
 * - threads: g_thread as at load time, no cached record pointer trusted,
 *   only the calling thread's lock section counted;
 * - displays: an empty display index;
 * - images: an empty image index;
 * - syncs: an empty sync index, no sync counted;
 * - surfaces: no pbuffer texture binding, a new texture-binding lock;
 * - surface locks: no surface-lock record, a new lock of their list;
 * - swap: a new frame-limiter lock;
 * - dispatch: a new table-selector mutex, the driver table active;
 * - profiler: a new hook-up mutex, no display counted, no library loaded
 *   (its kept mapping stays). */
void egliForkResetThreads(void);
void egliForkResetDisplays(void);
void egliForkResetImages(void);
void egliForkResetSyncs(void);
void egliForkResetSurfaces(void);
void egliForkResetSurfaceLocks(void);
void egliForkResetSwap(void);
void egliForkResetDispatch(void);
void egliForkResetProfiler(void);

/* The kernel-interface library-open flags and the device-1 open flag that
 * a panel-settings block asks for (a null block asks for none). */
void egliBuildOpenFlags(const uint32_t *panel, uint32_t *library_flags, uint32_t *device1_flags);

/* g_state, creating its five list locks on first use; null when that fails
 * (EGL_BAD_ALLOC is then the caller's pending error). Every entry point
 * comes here: once the locks exist it is one load of the flag. */
inline EGLGlobalState *egliGetState(void) {
    return g_state.locks_created.load(std::memory_order_acquire) ? &g_state : egliMakeStateLocks();
}

} // extern "C"

#endif
