// Client-API libraries and the client-API table: mapping the OpenGL ES and
// OpenCL libraries, fetching and keeping their tables, the lookups by client
// version, the validity tests, and the client-API context wrappers.
//
// Divisions: the table fields; the loader (egliLoadLibrary,
// egliLoadOCLFunctions, eglFetchClientAPIFunctions and the functions built
// on it); the lookups; validity; client-API contexts; the callbacks and the
// exported internals.
//
// The tables in the global state are read without a lock, so every read and
// write of a table field is atomic (acquire and release), and a table, once
// stored, is never freed or replaced while the process lives: a thread may
// be inside a GL call through a table while another thread's eglInitialize
// fails or the state is torn down. A teardown only forgets them
// (eglDeInitState).
#include <assert.h>

#include "egl_clientapi.h"
#include "egl_context.h"
#include "egl_display.h"
#include "egl_surface.h"

namespace {

// ---- the table fields ---------------------------------------------------

OGLClientAPIFunctions *loadTable(OGLClientAPIFunctions *const *field) {
    return __atomic_load_n(field, __ATOMIC_ACQUIRE);
}

// The table field of an api code in the state; null for OpenCL (one word,
// not a table) and for codes that have none.
OGLClientAPIFunctions **tableField(EGLGlobalState *state, EGLint api) {
    switch (api) {
    case EGLI_CLIENT_API_ES1:
        return &state->es1_table;
    case EGLI_CLIENT_API_VG:
        return &state->vg_table;
    case EGLI_CLIENT_API_ES2:
        return &state->es2_table;
    case EGLI_CLIENT_API_ES3:
        return &state->es3_table;
    default:
        return nullptr;
    }
}

// The fields of the global state are written under the global
// initialisation mutex, so a teardown, which forgets the tables under it,
// never meets a fetch halfway through a store.
template <typename T>
void publish(T **field, T *value) {
    egliGetGlobalMutex();
    __atomic_store_n(field, value, __ATOMIC_RELEASE);
    egliReleaseGlobalMutex();
}

// The table field of a client version, or null for a version that has none
// on this GPU.
OGLClientAPIFunctions *const *versionField(EGLGlobalState *state, EGLint client_version, EGLint *api) {
    switch (client_version) {
    case 1:
        *api = EGLI_CLIENT_API_ES1;
        return &state->es1_table;
    case 2:
        *api = EGLI_CLIENT_API_ES2;
        return &state->es2_table;
    case 3:
        if (!egliGpuModelAllowsEs3(state))
            return nullptr;
        *api = EGLI_CLIENT_API_ES3;
        return &state->es3_table;
    default:
        return nullptr;
    }
}

// ---- the loader ------------------------------------------------------------

struct LibrarySpec {
    const char *name;                 // appended to "/vendor/lib/", or the bare name
    bool in_vendor_dir;
    void *EGLGlobalState::*handle;    // where the mapping is kept
    const char *getter;               // the table getter; null for OpenCL
    const char *map_failure;          // logged when mapping fails
    const char *no_table;             // logged by the fetch when no getter results
};

// By api code; OpenVG (1) has no library.
const LibrarySpec kLibraries[] = {
    {"egl/libGLESv1_CM_orvane.so", true, &EGLGlobalState::es1_library, OGL_TABLE_GETTER_ES1,
     "OpenGLES11 lib failed to load", "NO OGL functions"},
    {nullptr, false, nullptr, nullptr, nullptr, nullptr},
    {"egl/libGLESv2_orvane.so", true, &EGLGlobalState::es2_library, OGL_TABLE_GETTER_ES2,
     "OpenGLES20 lib failed to load", "NO OGL 2 functions"},
    {"egl/libGLESv2_orvane.so", true, &EGLGlobalState::es3_library, OGL_TABLE_GETTER_ES3,
     "OpenGLES30 lib failed to load", "NO OGL 3 functions"},
    // Found by the loader's search path, which here is the root's
    // "/vendor/lib/" alone.
    {"libOpenCL.so", false, &EGLGlobalState::cl_library, nullptr, "OpenCL lib failed to load", nullptr},
};
static_assert(sizeof(kLibraries) / sizeof(kLibraries[0]) == EGLI_CLIENT_API_CL + 1, "one row per api code");

const char kOCLSyncExport[] = "clGetSyncObjFromCLEventVRNX";

bool tableComplete(const OGLClientAPIFunctions *table) {
    // The first null slot decides.
#define EGLI_SLOT_SET(slot, name, result, params) \
    if (!table->name)                             \
        return false;
    OGL_CLIENT_API_SLOT_LIST(EGLI_SLOT_SET)
#undef EGLI_SLOT_SET
    return true;
}

// The fetch of one OpenGL ES code, under the display-list lock.
void fetchES(EGLGlobalState *state, EGLint api) {
    OGLClientAPIFunctions **field = tableField(state, api);
    if (loadTable(field))
        return;
    auto *table = static_cast<OGLClientAPIFunctions *>(os_calloc(1, sizeof(OGLClientAPIFunctions)));
    if (!table)
        return;
    OGLGetClientAPIFunctionsFn *getter = egliLoadLibrary(api, state);
    if (!getter) {
        os_alog(1, EGLI_LOG_TAG, 0, __LINE__, "eglFetchClientAPIFunctions", "%s", kLibraries[api].no_table);
        os_free(table);
        return;
    }
    egliLogArgs("eglFetchClientAPIFunctions", __LINE__, "loading ogl functions");
    getter(table);
    // A library that leaves a slot empty cannot work with EGL: it is
    // discarded silently, and the next request asks again.
    if (!tableComplete(table)) {
        os_free(table);
        return;
    }
    publish(field, table);
}

// The fetch of the OpenCL word, under the display-list lock.
void fetchCL(EGLGlobalState *state) {
    if (__atomic_load_n(&state->cl_table, __ATOMIC_ACQUIRE))
        return;
    auto *word = static_cast<void **>(os_calloc(1, sizeof(void *)));
    if (!word)
        return;
    (void)egliLoadLibrary(EGLI_CLIENT_API_CL, state);
    if (egliLoadOCLFunctions(state->cl_library, word)) {
        publish(&state->cl_table, word);
        egliLogArgs("eglFetchClientAPIFunctions", __LINE__, "Loaded OpenCL functions.");
    } else {
        egliLogArgs("eglFetchClientAPIFunctions", __LINE__, "Could not load OpenCL functions.");
        os_free(word);
    }
}

// The OpenVG attempt, under the display-list lock: the loader refuses the
// code, so the table stays missing.
void fetchVG(EGLGlobalState *state) {
    if (loadTable(&state->vg_table))
        return;
    auto *table = static_cast<OGLClientAPIFunctions *>(os_calloc(1, sizeof(OGLClientAPIFunctions)));
    if (!table)
        return;
    OGLGetClientAPIFunctionsFn *getter = egliLoadLibrary(EGLI_CLIENT_API_VG, state);
    assert(!getter);
    (void)getter;
    os_free(table);
}

// The display-list lock as the fetch holds it: locked with one reference
// added, released by dropping it.
EGLMutexRef *takeFetchLock(EGLGlobalState *state) {
    EGLMutexRef *lock = state->display_list_lock.load(std::memory_order_acquire);
    if (lock) {
        eglAddRef(&lock->ref);
        egliGetMutex(lock);
    }
    return lock;
}

// ---- the lookups ---------------------------------------------------------------

OGLClientAPIFunctions *lookup(EGLGlobalState *state, EGLint client_version, bool missing_is_invalid,
                              const char *function) {
    EGLint api = 0;
    OGLClientAPIFunctions *const *field = versionField(state, client_version, &api);
    OGLClientAPIFunctions *table = field ? loadTable(field) : nullptr;
    if (!field || (!table && missing_is_invalid))
        os_alog(1, EGLI_LOG_TAG, 0, __LINE__, function, "Invalid client version");
    return table;
}

// The thread's current ES context and its table, when surface is the
// thread's current draw surface.
OGLClientAPIFunctions *drawSurfaceTable(EGLSurfaceRecord *surface, EGLThreadState *thread, EGLGlobalState *state,
                                        void **gl_context) {
    if (!surface || !thread || thread->draw_surface != surface)
        return nullptr;
    EGLContextRecord *context = egliCurrentESContext(thread);
    if (!context)
        return nullptr;
    *gl_context = egliGetContextGLContext(context);
    return eglGetoglFunctions(state, context);
}

} // namespace

bool egliGpuModelAllowsEs3(const EGLGlobalState *state) {
    return state && static_cast<EGLint>(state->gpu_model.load(std::memory_order_relaxed)) >=
                        static_cast<EGLint>(EGLI_ES3_MIN_GPU_MODEL);
}

extern "C" {

// ---- the loader ----------------------------------------------------------------

OGLGetClientAPIFunctionsFn *egliLoadLibrary(EGLint api, EGLGlobalState *state) {
    if (!state)
        return nullptr;
    if (api < 0 || api > EGLI_CLIENT_API_CL || !kLibraries[api].name) {
        os_alog(1, EGLI_LOG_TAG, 0, __LINE__, __func__, "Error: Invalid client API.");
        return nullptr;
    }
    const LibrarySpec &spec = kLibraries[api];
    char path[80] = "";
    if (spec.in_vendor_dir)
        os_strlcpy(path, "/vendor/lib/", sizeof(path));
    os_strlcat(path, spec.name, sizeof(path));
    void *handle = os_lib_map(path);
    publish(&(state->*spec.handle), handle);
    if (!handle) {
        os_alog(1, EGLI_LOG_TAG, 0, __LINE__, __func__, "%s", spec.map_failure);
        return nullptr;
    }
    if (!spec.getter)
        return nullptr;
    return reinterpret_cast<OGLGetClientAPIFunctionsFn *>(os_lib_getaddr(handle, spec.getter));
}

int egliLoadOCLFunctions(void *library, void **word) {
    // Not mapped, nothing to find: a lookup in a null handle would search
    // every library of the process and could return another's symbol.
    void *address = library ? os_lib_getaddr(library, kOCLSyncExport) : nullptr;
    if (word)
        *word = address;
    return address ? 1 : 0;
}

void eglFetchClientAPIFunctions(EGLGlobalState *state, EGLint api) {
    if (!state || api < 0 || api > EGLI_CLIENT_API_CL)
        return;
    EGLMutexRef *lock = takeFetchLock(state);
    switch (api) {
    case EGLI_CLIENT_API_ES1:
    case EGLI_CLIENT_API_ES2:
    case EGLI_CLIENT_API_ES3:
        fetchES(state, api);
        break;
    case EGLI_CLIENT_API_CL:
        fetchCL(state);
        break;
    default:
        fetchVG(state);
        break;
    }
    (void)eglReleaseMutexRef(lock);
}

void eglInitOVGFunctions(EGLGlobalState *state) {
    if (state && !loadTable(&state->vg_table))
        eglFetchClientAPIFunctions(state, EGLI_CLIENT_API_VG);
}

ORVANE_EXPORT void eglInitClientAPIs(EGLGlobalState *state) {
    if (!state)
        return;
    static const EGLint kOrder[] = {EGLI_CLIENT_API_VG, EGLI_CLIENT_API_ES1, EGLI_CLIENT_API_ES2,
                                    EGLI_CLIENT_API_ES3};
    for (EGLint api : kOrder)
        if (!loadTable(tableField(state, api)))
            eglFetchClientAPIFunctions(state, api);
}

// ---- the lookups ---------------------------------------------------------------

OGLClientAPIFunctions *eglGetoglFunctionsByVersion(EGLint client_version) {
    EGLGlobalState *state = eglGetStateIfInitialized();
    return state ? lookup(state, client_version, false, __func__) : nullptr;
}

OGLClientAPIFunctions *eglGetoglFunctionsByPtr(EGLint client_version) {
    EGLGlobalState *state = eglGetStateIfInitialized();
    return state ? lookup(state, client_version, true, __func__) : nullptr;
}

OGLClientAPIFunctions *eglGetoglFunctions(EGLGlobalState *state, const EGLContextRecord *context) {
    if (!state || !context)
        return nullptr;
    return lookup(state, egliGetContextClientVersion(context), false, __func__);
}

OGLClientAPIFunctions *egliFetchVersionTable(EGLGlobalState *state, EGLint client_version) {
    if (!state)
        return nullptr;
    EGLint api = 0;
    OGLClientAPIFunctions *const *field = versionField(state, client_version, &api);
    if (!field)
        return nullptr;
    if (!loadTable(field))
        eglFetchClientAPIFunctions(state, api);
    return loadTable(field);
}

void *egliGetOCLSyncExport(EGLGlobalState *state) {
    void **word = state ? __atomic_load_n(&state->cl_table, __ATOMIC_ACQUIRE) : nullptr;
    return word ? *word : nullptr;
}

// ---- validity ----------------------------------------------------------------------

int eglIsValidAPI(EGLenum api) { return api == EGL_OPENGL_ES_API ? 1 : 0; }

int eglIsValidClientVersion(EGLenum api, EGLint client_version) {
    if (api == EGL_OPENVG_API)
        return (client_version == 1 || client_version == 2) ? 1 : 0;
    if (api != EGL_OPENGL_ES_API)
        return 0;
    if (client_version == 1 || client_version == 2)
        return 1;
    EGLGlobalState *state = eglGetStateIfInitialized();
    return (client_version == 3 && egliGpuModelAllowsEs3(state)) ? 1 : 0;
}

// ---- client-API contexts --------------------------------------------------------

void *eglCreateClientApiContext(EGLContextRecord *share, EGLenum api, EGLGlobalState *state,
                                EGLint client_version, EGLDisplayRecord *display, uint32_t *kernel_context_id,
                                uint32_t backend_arg, uint32_t reset_flags) {
    EGLI_LOG_ARGS("eglCreateClientApiContext, api: %d", static_cast<int>(api));
    // The OpenVG table never exists.
    if (api != EGL_OPENGL_ES_API)
        return nullptr;
    OGLClientAPIFunctions *table = egliFetchVersionTable(state, client_version);
    if (!table) {
        os_alog(1, EGLI_LOG_TAG, 0, __LINE__, __func__, "Unable to fetch GL functions");
        return nullptr;
    }
    assert(display && "a client-API context is created for a display");
    void *gl_context = nullptr;
    if (display) {
        void *share_gl_context = share ? egliGetContextGLContext(share) : nullptr;
        gl_context = table->oglCreateContext(share_gl_context, display->handle,
                                             static_cast<EGLint>(display->context_counter + 1), client_version,
                                             state->device1, state->ogl_tls_key, &state->callbacks,
                                             kernel_context_id, backend_arg, reset_flags);
    }
    if (!gl_context) {
        os_alog(1, EGLI_LOG_TAG, 0, __LINE__, __func__, "Unable to create GL context");
        return nullptr;
    }
    eglICacheFlush(kernel_context_id ? *kernel_context_id : 0u);
    return gl_context;
}

void eglDestroyClientApiContext(EGLContextRecord *context, EGLGlobalState *state, EGLint flag) {
    if (!context)
        return;
    void *gl_context = egliGetContextGLContext(context);
    if (!gl_context)
        return;
    OGLClientAPIFunctions *table = eglGetoglFunctions(state, context);
    if (!table)
        return;
    table->oglDestroyContext(gl_context, flag);
    eglICacheFlush(*egliGetContextKernelContextId(context));
}

void eglAttachClientApiContext(EGLContextRecord *context, void *client_api_context, EGLenum api,
                               EGLint client_version) {
    if (!context)
        return;
    egliSetContextClientAPI(context, client_version, api == EGL_OPENGL_ES_API ? client_api_context : nullptr,
                            api == EGL_OPENVG_API ? client_api_context : nullptr);
}

EGLContextRecord *egliCurrentESContext(const EGLThreadState *thread) {
    EGLContextRecord *context = thread ? thread->current_context : nullptr;
    return (context && egliGetContextGLContext(context)) ? context : nullptr;
}

EGLContextRecord *eglGetCurrentClientApiContext(EGLenum api) {
    EGLThreadState *thread = eglGetCurrentThreadState();
    if (!thread)
        return nullptr;
    if (api == EGL_OPENGL_ES_API)
        return egliCurrentESContext(thread);
    if (api == EGL_OPENVG_API && thread->vg_context && egliGetContextVGContext(thread->vg_context))
        return thread->vg_context;
    return nullptr;
}

int eglIsVGImageInUse(EGLClientBuffer buffer) {
    EGLGlobalState *state = eglGetStateIfInitialized();
    EGLMutexRef *lock = state ? state->thread_list_lock.load(std::memory_order_acquire) : nullptr;
    if (!lock)
        return 0;
    int in_use = 0;
    egliGetMutex(lock);
    for (EGLThreadRecord *record = state->thread_list; record && !in_use; record = record->next) {
        EGLSurfaceRecord *surface = record->state.vg_surface;
        if (surface && egliIsSurfaceFromClientBuffer(surface, buffer))
            in_use = 1;
    }
    egliReleaseMutex(lock);
    return in_use;
}

// ---- the callbacks and the exported internals -----------------------------------

int eglGetOGLtls(void) {
    EGLGlobalState *state = eglGetStateIfInitialized();
    return state ? state->ogl_tls_key : -1;
}

void egliClaimFreeBuffer(void) {}

ORVANE_EXPORT int eglIsSupportedClientApi(void) { return 1; }

ORVANE_EXPORT int eglFlushClientApi(EGLSurfaceRecord *surface, EGLThreadState *thread, EGLGlobalState *state) {
    void *gl_context = nullptr;
    if (OGLClientAPIFunctions *table = drawSurfaceTable(surface, thread, state, &gl_context))
        table->oglFlush(gl_context);
    return 1;
}

ORVANE_EXPORT int eglFinishClientApi(EGLSurfaceRecord *surface, EGLThreadState *thread, EGLGlobalState *state) {
    void *gl_context = nullptr;
    if (OGLClientAPIFunctions *table = drawSurfaceTable(surface, thread, state, &gl_context))
        table->oglFinish();
    return 1;
}

} // extern "C"
