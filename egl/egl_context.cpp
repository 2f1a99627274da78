// Contexts: the context record, its creation, sharing, deferred destruction
// and queries, and the per-thread entry points of the bound API and the
// current objects.
//
// Divisions: reference counts and the record's accessors; the release of a
// context; creation (attributes, validation, the work under the list
// lock); destruction and queries; the per-thread entry points (bound API,
// current objects, release of the thread, the waits); the performance
// hint; the exported internals.
//
// What a failed call leaves: eglCreateContext leaves nothing behind (no
// record, client-API context, sub-driver context, lock record or lock
// reference, and no handle consumed); a failed eglDestroyContext,
// eglQueryContext or eglGpuPerfHintVRNX changes nothing.
#include "egl_context.h"

#include <new>

#include "egl_clientapi.h"
#include "egl_config.h"
#include "egl_display.h"
#include "egl_subdriver_ops.h"
#include "egl_surface.h"
#include "ogl_client_api.h"

namespace {

EGLContext contextHandle(const EGLContextRecord *context) {
    return context ? reinterpret_cast<EGLContext>(static_cast<uintptr_t>(context->id)) : EGL_NO_CONTEXT;
}

// The calling thread's current context of its bound API, as
// eglGetCurrentContext reports it: the OpenGL ES context while it holds a
// GL context; the OpenVG context (never set) while it holds an OpenVG one.
EGLContextRecord *currentOfBoundAPI(const EGLThreadState *thread) {
    switch (thread->bound_api) {
    case EGL_OPENGL_ES_API:
        return egliCurrentESContext(thread);
    case EGL_OPENVG_API:
        return (thread->vg_context && egliGetContextVGContext(thread->vg_context)) ? thread->vg_context : nullptr;
    default:
        return nullptr;
    }
}

} // namespace

extern "C" {

// ---- reference counts and the record's accessors ----------------------------------

bool egliAddRefChecked(EGLRefCount *ref, int16_t limit) {
    if (!ref)
        return false;
    int16_t count = ref->count.load(std::memory_order_relaxed);
    do {
        if (count < 0 || count >= limit)
            return false;
    } while (!ref->count.compare_exchange_weak(count, static_cast<int16_t>(count + 1), std::memory_order_acq_rel,
                                               std::memory_order_relaxed));
    return true;
}

bool egliContextAddRef(EGLContextRecord *context) {
    return context && egliAddRefChecked(&context->ref, EGLI_REFCOUNT_LIMIT);
}

// See egl_context.h. Under the locks the release asks for: the context's
// display's context-list and surface-list locks and the context's own lock
// with a reference on its lock record. The caller holds no surface lock
// (they come after these in the lock order). When this was the last
// reference of a destroyed context, the context is freed here, and the
// sub-driver's context with it.
void egliReleaseContextReference(EGLContextRecord *context) {
    EGLDisplayRecord *display = context->display;
    EGLMutexRef *context_list = egliGetDisplayContextListLock(display);
    EGLMutexRef *surface_list = egliGetDisplaySurfaceListLock(display);
    egliGetMutex(context_list);
    egliGetMutex(surface_list);
    EGLMutexRef *lock = context->lock;
    egliGetMutex(lock);
    if (lock)
        eglAddRef(&lock->ref);
    const bool last = context->ref.count.load(std::memory_order_acquire) == 1 &&
                      context->ref.destroy_pending.load(std::memory_order_acquire);
    if (last && display) {
        EGLSubDriverBlock *block = &display->block;
        (void)block->DestroyContext(block, context->subdriver_context);
    }
    (void)eglContextReleaseRef(context, 0);
    (void)eglReleaseMutexRef(lock);
    egliReleaseMutex(surface_list);
    egliReleaseMutex(context_list);
}

EGLMutexRef *egliGetContextLock(EGLContextRecord *context) { return context->lock; }
EGLRefCount *egliGetContextRefCount(EGLContextRecord *context) { return &context->ref; }
EGLint egliGetContextClientVersion(const EGLContextRecord *context) { return context->client_version; }
void *egliGetContextGLContext(const EGLContextRecord *context) { return context->gl_context; }
void *egliGetContextVGContext(const EGLContextRecord *context) { return context->vg_context; }

void egliSetContextClientAPI(EGLContextRecord *context, EGLint client_version, void *gl_context, void *vg_context) {
    context->client_version = client_version;
    context->gl_context = gl_context;
    context->vg_context = vg_context;
}

uint32_t *egliGetContextKernelContextId(EGLContextRecord *context) { return &context->kernel_context_id; }

} // extern "C"

// ---- the release of a context ----------------------------------------------------

extern "C" {

void eglFreeContext(EGLContextRecord *context, EGLGlobalState *state) {
    if (!context)
        return;
    eglDestroyClientApiContext(context, state, 0);
    os_free(context);
}

bool eglContextReleaseRef(EGLContextRecord *context, int unlock_list) {
    EGLGlobalState *state = eglGetStateIfInitialized();
    // The record's own display, not the calling thread's active display: the
    // record is in that display's list and its caller holds that display's
    // list locks. A thread whose record could not be made has no active
    // display, and the caller that expected the context-list lock to be
    // unlocked here would otherwise keep it locked for good.
    if (!state || !context || !context->display)
        return false;
    if (!eglReleaseRef(&context->ref))
        return false;
    EGLDisplayRecord *display = context->display;
    EGLMutexRef *lock = context->lock;
    (void)eglDisplayRemoveContext(display, context);
    if (unlock_list == 1)
        egliReleaseMutex(egliGetDisplayContextListLock(display));
    // The GL side of the texture bindings of this context and the bindings
    // themselves, then the surfaces' bound and last contexts: a pbuffer bound
    // as a texture of another context keeps its binding, so that context's
    // eglReleaseTexImage still finds it.
    if (egliGetDisplaySurfaceListLock(display))
        egliSurfacesForgetContext(display, context);
    eglFreeContext(context, state);
    if (lock) {
        // Only the caller's reference left: no other member of the share
        // group holds the record, and the caller's final release frees it.
        if (lock->ref.count.load(std::memory_order_acquire) == 1)
            (void)eglDestroyRef(&lock->ref);
        else
            (void)eglReleaseRef(&lock->ref);
    }
    return unlock_list == 1;
}

bool eglIsShareContextValid(EGLContext share, const EGLContextRecord *share_record, EGLenum api,
                            EGLint client_version) {
    if (share == EGL_NO_CONTEXT)
        return true;
    if (!share_record)
        return false;
    if (!eglIsValidClientVersion(api, client_version))
        return false;
    if (api == EGL_OPENGL_ES_API)
        return share_record->gl_context && !share_record->vg_context && share_record->client_version == client_version;
    // No OpenVG context is ever made, so none can be shared from.
    return false;
}

} // extern "C"

// ---- creation ----------------------------------------------------------------------

namespace {

// Slots of the creation attributes in the walker's value array.
enum : uint8_t { kVersion, kMinorVersion, kRobustAccess, kResetStrategy, kPriority, kCreationSlots };

const EGLiAttribRule kCreationRules[] = {
    {EGL_CONTEXT_CLIENT_VERSION, kVersion, EGL_BAD_MATCH, 1, 3, nullptr},
    {EGL_CONTEXT_MINOR_VERSION_KHR, kMinorVersion, EGL_BAD_MATCH, 0, 1, nullptr},
    {EGL_CONTEXT_FLAGS_KHR, EGLI_ATTRIB_NO_SLOT, EGL_BAD_ATTRIBUTE, 0, 0, nullptr},
    // Desktop OpenGL attributes: no value is accepted.
    {EGL_CONTEXT_OPENGL_PROFILE_MASK_KHR, EGLI_ATTRIB_NO_SLOT, EGL_BAD_ATTRIBUTE, 1, 0, nullptr},
    {EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_KHR, EGLI_ATTRIB_NO_SLOT, EGL_BAD_ATTRIBUTE, 1, 0, nullptr},
    {EGL_CONTEXT_OPENGL_ROBUST_ACCESS_EXT, kRobustAccess, EGL_BAD_ATTRIBUTE, 0, 1, nullptr},
    {EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT, kResetStrategy, EGL_BAD_ATTRIBUTE,
     EGL_NO_RESET_NOTIFICATION_EXT, EGL_LOSE_CONTEXT_ON_RESET_EXT, nullptr},
    {EGL_CONTEXT_PRIORITY_LEVEL_IMG, kPriority, EGL_BAD_ATTRIBUTE, EGL_CONTEXT_PRIORITY_HIGH_IMG,
     EGL_CONTEXT_PRIORITY_LOW_IMG, nullptr},
};
const EGLiAttribTable kCreationTable = {kCreationRules, sizeof kCreationRules / sizeof kCreationRules[0],
                                        EGL_BAD_ATTRIBUTE};

// The priority codes of the back-end argument, by priority minus HIGH.
const uint32_t kPriorityCodes[3] = {0x4, 0x8, 0xC};

struct CreationAttributes {
    EGLint version;
    EGLint minor_version;
    EGLenum priority;
    EGLenum reset_strategy;
    uint32_t robust_access;
    uint32_t creation_flags; // the back-end argument of oglCreateContext
    uint32_t reset_flags;
};

// Scans the list: EGL_SUCCESS with the attributes and their two derived
// words, or the error of the first offending pair (or of a minor version
// above 0 with a major version above 1).
EGLint parseCreationAttributes(const EGLint *attrib_list, CreationAttributes *out) {
    EGLAttrib values[kCreationSlots] = {};
    values[kVersion] = 1;
    values[kMinorVersion] = 0;
    values[kRobustAccess] = 0;
    values[kResetStrategy] = EGL_NO_RESET_NOTIFICATION_EXT;
    values[kPriority] = EGL_CONTEXT_PRIORITY_MEDIUM_IMG;
    EGLiAttribResult result = egliParseAttribs(attrib_list, &kCreationTable, values);
    if (result.error != EGL_SUCCESS)
        return result.error;
    out->version = static_cast<EGLint>(values[kVersion]);
    out->minor_version = static_cast<EGLint>(values[kMinorVersion]);
    // Minor version 1 exists only for OpenGL ES 1.
    if (out->minor_version > 0 && out->version > 1)
        return EGL_BAD_MATCH;
    out->priority = static_cast<EGLenum>(values[kPriority]);
    out->reset_strategy = static_cast<EGLenum>(values[kResetStrategy]);
    out->robust_access = static_cast<uint32_t>(values[kRobustAccess]);
    out->creation_flags =
        (kPriorityCodes[out->priority - EGL_CONTEXT_PRIORITY_HIGH_IMG] << OGL_BACKEND_PRIORITY_SHIFT) |
        OGL_BACKEND_ARG_BASE;
    out->reset_flags = (out->reset_strategy == EGL_LOSE_CONTEXT_ON_RESET_EXT ? OGL_RESET_LOSE_CONTEXT_ON_RESET : 0u) |
                       (out->robust_access ? OGL_RESET_ROBUST_ACCESS : 0u);
    return EGL_SUCCESS;
}

// The config checks: EGL_SUCCESS with the config id (0 for none) and, for a
// config, its descriptor filled; or the error. Without a config only
// OpenGL ES 2, or 3 on a GPU model of 300 or more, may be created.
EGLint checkConfig(EGLDisplayRecord *display, EGLGlobalState *state, EGLConfig config, EGLenum api, EGLint version,
                   EGLConfigDescriptor *descriptor, EGLint *config_id) {
    const bool es3 = egliGpuModelAllowsEs3(state);
    *config_id = 0;
    if (config == nullptr) {
        bool configless = api == EGL_OPENGL_ES_API && (version == 2 || (version == 3 && es3));
        return configless ? EGL_SUCCESS : EGL_BAD_MATCH;
    }
    const EGLint id = egliGetConfigID(config);
    if (!id || !egliConfigGet(display, state, id, descriptor))
        return EGL_BAD_CONFIG;
    const EGLint renderable = descriptor->words[EGL_CFG_RENDERABLE_TYPE];
    bool fits = false;
    if (api == EGL_OPENGL_ES_API) {
        fits = (version == 1 && (renderable & EGL_OPENGL_ES_BIT)) ||
               (version == 2 && (renderable & EGL_OPENGL_ES2_BIT)) ||
               (version == 3 && es3 && (renderable & (EGL_OPENGL_ES2_BIT | EGL_OPENGL_ES3_BIT_KHR)));
    }
    if (!fits)
        return EGL_BAD_CONFIG;
    *config_id = id;
    return EGL_SUCCESS;
}

} // namespace

extern "C" {

EGLContext koeglDrvAPI_eglCreateContext(EGLDisplay dpy, EGLConfig config, EGLContext share_context,
                                        const EGLint *attrib_list) {
    EGLThreadState *thread =
        EGLI_ENTER_THREAD("(dpy: %ld, configID: %ld, shareCtx: %ld, attribList: 0x%x)", egliLogHandle(dpy),
                          egliLogHandle(config), egliLogHandle(share_context), egliLogWord(attrib_list));
    if (!thread)
        return EGL_NO_CONTEXT;
    EGLGlobalState *state = thread->owner;
    const EGLenum api = thread->bound_api;

    // ---- validation, in the order of the checks
    if (api == EGL_NONE) {
        EGLI_SET_ERROR(EGL_BAD_MATCH);
        return EGL_NO_CONTEXT;
    }
    EGLDisplayRecord *display = eglMapDisplay(dpy, state);
    if (api != EGL_OPENGL_ES_API && api != EGL_OPENVG_API) {
        EGLI_SET_ERROR(EGL_BAD_MATCH);
        return EGL_NO_CONTEXT;
    }
    if (!display) {
        EGLI_SET_ERROR(EGL_BAD_DISPLAY);
        return EGL_NO_CONTEXT;
    }
    if (!display->initialised.load(std::memory_order_acquire)) {
        EGLI_SET_ERROR(EGL_NOT_INITIALIZED);
        return EGL_NO_CONTEXT;
    }
    // The sub-driver's view of the config: all zero without one.
    EGLConfigDescriptor descriptor = {};
    CreationAttributes attributes = {};
    EGLint error = parseCreationAttributes(attrib_list, &attributes);
    if (error != EGL_SUCCESS) {
        EGLI_SET_ERROR(error);
        return EGL_NO_CONTEXT;
    }
    const EGLint version = attributes.version;
    if (!eglIsValidClientVersion(api, version)) {
        EGLI_SET_ERROR(EGL_BAD_ATTRIBUTE);
        return EGL_NO_CONTEXT;
    }
    EGLint config_id = 0;
    error = checkConfig(display, state, config, api, version, &descriptor, &config_id);
    if (error != EGL_SUCCESS) {
        EGLI_SET_ERROR(error);
        return EGL_NO_CONTEXT;
    }

    // ---- the work
    void *memory = os_calloc(1, sizeof(EGLContextRecord));
    if (!memory) {
        EGLI_SET_ERROR(EGL_BAD_ALLOC);
        return EGL_NO_CONTEXT;
    }
    auto *context = new (memory) EGLContextRecord();
    context->priority = attributes.priority;
    context->reset_notification_strategy = attributes.reset_strategy;
    context->robust_access = attributes.robust_access;

    // The context-list lock from the share lookup until the record is in
    // the list; the share context's lock (taken by the lookup, with one
    // reference on its lock record) likewise.
    EGLMutexRef *list_lock = egliGetDisplayContextListLock(display);
    egliGetMutex(list_lock);
    EGLContextRecord *share = eglMapContext(display, share_context);
    // From here every failure gives back what is held: the new record, the
    // share context's lock and the list lock. The error is logged under this
    // function's name and the line of the failure.
    const char *function = __func__;
    auto fail = [&](EGLint failure, int line) {
        eglReleaseLocksAndContext(share, list_lock, context);
        eglSetErrorInternal(failure, 0, function, line);
        return EGL_NO_CONTEXT;
    };
    // Another thread's eglTerminate may have taken the display out of use
    // since the check above and walked its list already: a context made now
    // would outlive that eglTerminate.
    if (!display->initialised.load(std::memory_order_acquire))
        return fail(EGL_NOT_INITIALIZED, __LINE__);
    if (!eglIsShareContextValid(share_context, share, api, version))
        return fail(EGL_BAD_CONTEXT, __LINE__);
    if (share && share->reset_notification_strategy != attributes.reset_strategy)
        return fail(EGL_BAD_MATCH, __LINE__);
    // Handles are never reused: a display that has given out every id makes
    // no more contexts (the next id would wrap round to 0, "no context").
    // The list lock counts the list's members in 16 bits, which must not
    // wrap either.
    if (!list_lock || display->context_counter == UINT32_MAX ||
        list_lock->ref.count.load(std::memory_order_acquire) >= EGLI_REFCOUNT_LIMIT)
        return fail(EGL_BAD_ALLOC, __LINE__);

    void *gl_context = eglCreateClientApiContext(share, api, state, version, display, &context->kernel_context_id,
                                                 attributes.creation_flags, attributes.reset_flags);
    if (!gl_context)
        return fail(EGL_BAD_ALLOC, __LINE__);
    eglAttachClientApiContext(context, gl_context, api, version);

    // The lock: a member of a share group takes the group's lock record with
    // one more reference; the first context of a group makes its own.
    if (share) {
        if (!egliAddRefChecked(&share->lock->ref, EGLI_LOCK_MEMBER_LIMIT)) {
            eglDestroyClientApiContext(context, state, 0);
            return fail(EGL_BAD_ALLOC, __LINE__);
        }
        context->lock = share->lock;
    } else {
        context->lock = egliNewMutexRef();
        if (!context->lock) {
            eglDestroyClientApiContext(context, state, 0);
            return fail(EGL_BAD_ALLOC, __LINE__);
        }
    }
    context->config_id = config_id;

    // The sub-driver's context. Its failure fails the creation: nothing made
    // so far stays, and no handle is given out for a context that has no
    // sub-driver context.
    EGLSubDriverBlock *block = &display->block;
    if (!block->CreateContext(block, &descriptor, share ? share->subdriver_context : nullptr, attrib_list,
                              &context->subdriver_context)) {
        EGLint subdriver_error = egliSubDriverFailure(block);
        if (share)
            (void)eglReleaseRef(&share->lock->ref); // the lookup's reference keeps it above 0
        else
            eglFreeMutex(context->lock);
        context->lock = nullptr;
        eglDestroyClientApiContext(context, state, 0);
        return fail(subdriver_error, __LINE__);
    }
    if (share) {
        context->shared = 1;
        share->shared = 1;
    }

    eglInitRefCount(&context->ref);
    eglDisplayAddContext(display, context);
    const uint32_t id = context->id;
    if (share)
        (void)eglReleaseMutexRef(share->lock);
    egliReleaseMutex(list_lock);
    EGLI_LOG_ARGS("return : context->id: %d", static_cast<int>(id));
    return reinterpret_cast<EGLContext>(static_cast<uintptr_t>(id));
}

// ---- destruction and queries ----------------------------------------------------------

EGLBoolean koeglDrvAPI_eglDestroyContext(EGLDisplay dpy, EGLContext ctx) {
    EGLGlobalState *state = EGLI_ENTER_STATE("(dpy: %ld, ctx: %ld)", egliLogHandle(dpy), egliLogHandle(ctx));
    if (!state)
        return EGL_FALSE;
    EGLDisplayRecord *display = egliOpenDisplay(dpy, state, __func__, __LINE__);
    if (!display)
        return EGL_FALSE;
    EGLMutexRef *context_list = egliGetDisplayContextListLock(display);
    EGLMutexRef *surface_list = egliGetDisplaySurfaceListLock(display);
    egliGetMutex(context_list);
    egliGetMutex(surface_list);
    EGLContextRecord *context = eglMapContext(display, ctx);
    if (!context) {
        eglReleaseMutexes(nullptr, nullptr, nullptr, display, nullptr, nullptr, nullptr);
        EGLI_SET_ERROR(EGL_BAD_CONTEXT);
        return EGL_FALSE;
    }
    // Read before the record may go.
    EGLMutexRef *lock = context->lock;
    if (!eglDestroyRef(&context->ref)) {
        // Bound to a thread (or held by an image or a sync): freed when its
        // last reference goes.
        (void)eglReleaseMutexRef(lock);
        egliReleaseMutex(surface_list);
        egliReleaseMutex(context_list);
        return EGL_TRUE;
    }
    EGLSubDriverBlock *block = &display->block;
    (void)block->DestroyContext(block, context->subdriver_context);
    // The reference eglContextReleaseRef drops again before it frees.
    eglAddRef(&context->ref);
    const bool unlocked = eglContextReleaseRef(context, 1);
    (void)eglReleaseMutexRef(lock);
    egliReleaseMutex(surface_list);
    if (!unlocked)
        egliReleaseMutex(context_list);
    return EGL_TRUE;
}

} // extern "C"

namespace {

// EGL_RENDER_BUFFER of a context for the calling thread: what its draw
// surface renders to while the context is current to this thread with one;
// EGL_NONE otherwise.
EGLint renderBufferOf(const EGLContextRecord *context, const EGLThreadState *thread) {
    const EGLSurfaceRecord *draw = thread->draw_surface;
    if (thread->current_context != context || !draw)
        return EGL_NONE;
    switch (draw->kind) {
    case EGLI_SURFACE_KIND_WINDOW:
    case EGLI_SURFACE_KIND_PBUFFER:
    case EGLI_SURFACE_KIND_CLIENT_PBUFFER:
        return EGL_BACK_BUFFER;
    case EGLI_SURFACE_KIND_PIXMAP:
        return EGL_SINGLE_BUFFER;
    default:
        return EGL_NONE;
    }
}

} // namespace

extern "C" {

EGLBoolean koeglDrvAPI_eglQueryContext(EGLDisplay dpy, EGLContext ctx, EGLint attribute, EGLint *value) {
    EGLGlobalState *state = EGLI_ENTER_STATE(nullptr);
    if (!state)
        return EGL_FALSE;
    EGLDisplayRecord *display = egliOpenDisplay(dpy, state, __func__, __LINE__);
    if (!display)
        return EGL_FALSE;
    if (!value) {
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    EGLContextRecord *context = eglMapContext(display, ctx);
    if (!context) {
        EGLI_SET_ERROR(EGL_BAD_CONTEXT);
        return EGL_FALSE;
    }
    EGLMutexRef *lock = context->lock;
    switch (attribute) {
    case EGL_CONFIG_ID:
        *value = context->config_id;
        break;
    case EGL_CONTEXT_CLIENT_TYPE:
        *value = EGL_OPENGL_ES_API;
        break;
    case EGL_CONTEXT_CLIENT_VERSION:
        *value = context->client_version;
        break;
    case EGL_CONTEXT_PRIORITY_LEVEL_IMG:
        *value = static_cast<EGLint>(context->priority);
        break;
    case EGL_RENDER_BUFFER: {
        EGLThreadRecord *record = eglGetCurrentThread();
        if (!record) {
            (void)eglReleaseMutexRef(lock);
            EGLI_SET_ERROR(EGL_BAD_ALLOC);
            return EGL_FALSE;
        }
        *value = renderBufferOf(context, &record->state);
        break;
    }
    default:
        (void)eglReleaseMutexRef(lock);
        EGLI_SET_ERROR(EGL_BAD_ATTRIBUTE);
        return EGL_FALSE;
    }
    (void)eglReleaseMutexRef(lock);
    return EGL_TRUE;
}

// ---- the per-thread entry points ------------------------------------------------------

EGLBoolean koeglDrvAPI_eglBindAPI(EGLenum api) {
    EGLThreadState *thread = EGLI_ENTER_THREAD("(api: %d)", static_cast<int>(api));
    if (!thread)
        return EGL_FALSE;
    if (!eglIsValidAPI(api)) {
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    thread->bound_api = api;
    return EGL_TRUE;
}

EGLenum koeglDrvAPI_eglQueryAPI(void) {
    EGLThreadState *thread = EGLI_ENTER_THREAD("()");
    return thread ? thread->bound_api : EGL_NONE;
}

EGLContext koeglDrvAPI_eglGetCurrentContext(void) {
    EGLThreadState *thread = EGLI_ENTER_THREAD(nullptr);
    return thread ? contextHandle(currentOfBoundAPI(thread)) : EGL_NO_CONTEXT;
}

EGLSurface koeglDrvAPI_eglGetCurrentSurface(EGLint readdraw) {
    EGLThreadState *thread = EGLI_ENTER_THREAD(nullptr);
    if (!thread)
        return EGL_NO_SURFACE;
    EGLContext current = contextHandle(currentOfBoundAPI(thread));
    if (readdraw != EGL_DRAW && readdraw != EGL_READ) {
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
        return EGL_NO_SURFACE;
    }
    // The handle is looked up in the display this thread looked up last.
    EGLContextRecord *context = eglMapContext(thread->active_display, current);
    if (!context)
        return EGL_NO_SURFACE;
    (void)eglReleaseMutexRef(context->lock);
    const EGLSurfaceRecord *surface = readdraw == EGL_READ ? thread->read_surface : thread->draw_surface;
    return surface ? reinterpret_cast<EGLSurface>(static_cast<uintptr_t>(surface->handle)) : EGL_NO_SURFACE;
}

EGLDisplay koeglDrvAPI_eglGetCurrentDisplay(void) {
    EGLThreadState *thread = EGLI_ENTER_THREAD(nullptr);
    if (!thread)
        return EGL_NO_DISPLAY;
    return thread->active_display ? thread->active_display->handle : EGL_NO_DISPLAY;
}

EGLBoolean koeglDrvAPI_eglReleaseThread(void) {
    EGLGlobalState *state = eglGetStateIfInitialized();
    if (!state) {
        EGLI_SET_ERROR(EGL_NOT_INITIALIZED);
        return EGL_FALSE;
    }
    // Found without being made, as eglSeekCurrentThread finds it, and
    // counted in the same hold of the thread-list lock: a static record
    // found uncounted could otherwise be re-armed by another thread's
    // teardown and start-up, and claimed by a third thread, before the
    // steps below reset it.
    EGLThreadRecord *record = egliHoldCurrentThread();
    if (!record) {
        EGLI_SET_ERROR(EGL_BAD_ALLOC);
        return EGL_FALSE;
    }
    // The OpenGL ES context (flushed and released), then the OpenVG one,
    // whose release gives the result.
    record->state.bound_api = EGL_OPENGL_ES_API;
    (void)koeglDrvAPI_eglMakeCurrent(EGL_NO_DISPLAY, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    record->state.bound_api = EGL_OPENVG_API;
    const EGLBoolean result =
        koeglDrvAPI_eglMakeCurrent(EGL_NO_DISPLAY, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    record->state.bound_api = EGL_OPENGL_ES_API;
    if (eglDestroyRef(&record->ref))
        eglFreeThread(state, record);
    // The last thread record gone with no display initialised: the global
    // state goes too.
    (void)egliCheckTeardown(state);
    return result;
}

EGLBoolean koeglDrvAPI_eglWaitClient(void) {
    EGLThreadState *thread = EGLI_ENTER_THREAD(nullptr);
    if (!thread)
        return EGL_FALSE;
    if (thread->bound_api != EGL_OPENGL_ES_API)
        return EGL_TRUE;
    EGLContextRecord *context = egliCurrentESContext(thread);
    if (!context)
        return EGL_TRUE;
    if (!thread->draw_surface || !thread->read_surface) {
        EGLI_SET_ERROR(EGL_BAD_CURRENT_SURFACE);
        return EGL_FALSE;
    }
    // The table of the context's version may be missing (the lookup logs
    // "Invalid client version"): there is then no client API to finish.
    if (OGLClientAPIFunctions *table = eglGetoglFunctionsByPtr(context->client_version))
        table->oglFinish();
    return EGL_TRUE;
}

EGLBoolean koeglDrvAPI_eglWaitGL(void) {
    const EGLenum api = koeglDrvAPI_eglQueryAPI();
    if (api == EGL_NONE) {
        EGLI_SET_ERROR(EGL_BAD_CURRENT_SURFACE);
        return EGL_FALSE;
    }
    (void)koeglDrvAPI_eglBindAPI(EGL_OPENGL_ES_API);
    const EGLBoolean waited = koeglDrvAPI_eglWaitClient();
    EGLThreadState *thread = eglGetCurrentThreadState();
    const EGLint wait_error = thread ? thread->last_error : EGL_SUCCESS;
    (void)koeglDrvAPI_eglBindAPI(api);
    // The bind records EGL_SUCCESS; a failed wait keeps its own error and
    // result (EGL 1.4 section 3.8: a current surface that is no longer valid
    // is EGL_FALSE with EGL_BAD_CURRENT_SURFACE).
    if (!waited) {
        eglStateSetError(wait_error, thread);
        return EGL_FALSE;
    }
    return EGL_TRUE;
}

EGLBoolean koeglDrvAPI_eglWaitNative(EGLint engine) {
    EGLGlobalState *state = EGLI_ENTER_STATE(nullptr);
    if (!state)
        return EGL_FALSE;
    // Native rendering needs no wait: neither the sub-driver nor a client
    // API is asked.
    if (engine != EGL_CORE_NATIVE_ENGINE) {
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    return EGL_TRUE;
}

} // extern "C"

// ---- the performance hint -------------------------------------------------------------

namespace {

enum : uint8_t { kHintLevel, kHintPersistent, kHintSlots };

// Both attributes take any value here; the ranges are checked after the
// scan (EGL_BAD_PARAMETER, not EGL_BAD_ATTRIBUTE).
const EGLiAttribRule kHintRules[] = {
    {EGL_GPU_PERF_HINT_VRNX, kHintLevel, EGL_BAD_PARAMETER, EGLI_ATTRIB_ANY_LOW, EGLI_ATTRIB_ANY_HIGH, nullptr},
    {EGL_HINT_PERSISTENT_VRNX, kHintPersistent, EGL_BAD_PARAMETER, EGLI_ATTRIB_ANY_LOW, EGLI_ATTRIB_ANY_HIGH, nullptr},
};
const EGLiAttribTable kHintTable = {kHintRules, sizeof kHintRules / sizeof kHintRules[0], EGL_BAD_ATTRIBUTE};

// What each hint level asks of the kernel interface.
struct HintLevel {
    int32_t constraint; // -1: the level is refused
    bool clear;         // clear the context's constraint instead of setting one
};
const HintLevel kHintLevels[4] = {{0, true}, {0, false}, {-1, false}, {1, false}};

constexpr uint32_t kConstraintClear = 0;
constexpr uint32_t kConstraintSet = 1;

} // namespace

extern "C" {

EGLBoolean koeglDrvAPI_eglGpuPerfHintVRNX(EGLDisplay dpy, EGLContext ctx, const EGLint *attrib_list) {
    EGLThreadState *thread = EGLI_ENTER_THREAD("(display: %ld, context: %ld, attrib_list: %p)", egliLogHandle(dpy),
                                               egliLogHandle(ctx), static_cast<const void *>(attrib_list));
    if (!thread)
        return EGL_FALSE;
    EGLGlobalState *state = thread->owner;
    EGLDisplayRecord *display = eglMapDisplay(dpy, state);
    if (!display || !display->initialised.load(std::memory_order_acquire)) {
        EGLI_SET_ERROR(EGL_BAD_DISPLAY);
        return EGL_FALSE;
    }
    EGLAttrib values[kHintSlots] = {0, 1};
    EGLiAttribResult scan = egliParseAttribs(attrib_list, &kHintTable, values);
    if (scan.error != EGL_SUCCESS) {
        EGLI_SET_ERROR(scan.error);
        return EGL_FALSE;
    }
    const uint32_t level = static_cast<uint32_t>(values[kHintLevel]);
    const uint32_t persistent = static_cast<uint32_t>(values[kHintPersistent]);
    if (level > 3 || persistent > 1) {
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    EGLContextRecord *context = eglMapContext(display, ctx);
    if (!context) {
        EGLI_SET_ERROR(EGL_BAD_CONTEXT);
        return EGL_FALSE;
    }
    EGLMutexRef *lock = context->lock;
    // Only persistent hints exist.
    if (persistent == 0 || kHintLevels[level].constraint == -1) {
        (void)eglReleaseMutexRef(lock);
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    int result;
    if (kHintLevels[level].clear) {
        const uint32_t block[1] = {context->kernel_context_id};
        result = vrl_set_constraint(state->device1, kConstraintClear, block);
    } else {
        const uint32_t block[2] = {static_cast<uint32_t>(kHintLevels[level].constraint), context->kernel_context_id};
        result = vrl_set_constraint(state->device1, kConstraintSet, block);
    }
    (void)eglReleaseMutexRef(lock);
    if (result != 0) {
        EGLI_SET_ERROR(EGL_BAD_MATCH);
        return EGL_FALSE;
    }
    return EGL_TRUE;
}

} // extern "C"

// ---- the exported internals -------------------------------------------------------------

namespace {

// The calling thread's current context of an API index, or null: 0 an
// OpenGL ES 1 context, 2 an OpenGL ES 2 context or an ES 3 context on a GPU
// model of 300 or more, 1 the OpenVG context.
EGLContextRecord *contextOfIndex(EGLint api_index) {
    EGLThreadState *thread = eglGetCurrentThreadState();
    if (!thread)
        return nullptr;
    EGLContextRecord *current = thread->current_context;
    switch (api_index) {
    case 0:
        return (current && current->client_version == 1) ? current : nullptr;
    case 1:
        return thread->vg_context;
    case 2:
        if (current && (current->client_version == 2 ||
                        (current->client_version == 3 && egliGpuModelAllowsEs3(thread->owner))))
            return current;
        return nullptr;
    default:
        return nullptr;
    }
}

} // namespace

extern "C" {

ORVANE_EXPORT void *eglGetContext(EGLint api_index) {
    EGLContextRecord *context = contextOfIndex(api_index);
    if (!context)
        return nullptr;
    return api_index == 1 ? context->vg_context : context->gl_context;
}

ORVANE_EXPORT void eglSetContext(EGLint api_index, void *gl_context) {
    if (api_index != 0 && api_index != 2)
        return;
    if (EGLContextRecord *context = contextOfIndex(api_index))
        context->gl_context = gl_context;
}

} // extern "C"
