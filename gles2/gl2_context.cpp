/*
 * GL contexts: creation and destruction (with the per-display records and
 * share groups), the current context of each thread, GL errors, and the
 * API mutex with its deferred image releases.
 *
 * A context is created with its own kernel-interface context on the device
 * EGL passes. Creation either returns a complete context or undoes
 * everything it did. A context is destroyed only when no thread has it
 * current; destruction waits for the context's GPU work first.
 *
 * The current context lives in the ogl TLS key EGL passes. While only one
 * thread has ever set contexts, that thread also finds its context through
 * a process-wide pointer without the TLS read; the first time a second
 * thread sets a context, every thread goes through the TLS key.
 */
#include "gl2_internal.h"

#include <atomic>
#include <mutex>

#include <pthread.h>

#include "platform/os.h"

namespace {

/* The library's per-thread words sit in the static TLS block it gets when it
 * is mapped (a few bytes), so that no thread ever allocates a TLS block of
 * ours lazily. */
#define GL2_THREAD_LOCAL thread_local __attribute__((tls_model("initial-exec")))

/* ---- API mutex ---------------------------------------------------------- */
std::mutex g_init_lock;                       /* guards the creation of the API mutex */
std::atomic<os_mutex_t *> g_api_mutex{nullptr};
GL2_THREAD_LOCAL int t_scope_depth = 0;

struct pending_release {
    const EGLClientCallbacks *callbacks;
    EGLImageKHR image;
};
GL2_THREAD_LOCAL pending_release *t_releases = nullptr;
GL2_THREAD_LOCAL uint32_t t_release_count = 0;
GL2_THREAD_LOCAL uint32_t t_release_room = 0;

void run_pending_releases() {
    /* A release may end in oglFreeHWImage, which opens a scope of its own
     * and may queue more; take the list first. */
    while (t_release_count) {
        pending_release *list = t_releases;
        uint32_t count = t_release_count;
        t_releases = nullptr;
        t_release_count = 0;
        t_release_room = 0;
        for (uint32_t i = 0; i < count; i++) {
            if (list[i].callbacks && list[i].callbacks->eglImageRelease)
                list[i].callbacks->eglImageRelease(list[i].image);
        }
        os_free(list);
    }
}

/* ---- current context ---------------------------------------------------- */
std::atomic<EGLint> g_tls_key{-1};
std::atomic<uint64_t> g_next_thread_id{1};
std::atomic<uint64_t> g_setter_id{0};        /* the one thread that set contexts, 0: none */
std::atomic<bool> g_many_setters{false};
std::atomic<gl2_context *> g_fast_context{nullptr};
GL2_THREAD_LOCAL uint64_t t_thread_id = 0;
GL2_THREAD_LOCAL gl2_context *t_current = nullptr; /* used while EGL gave no TLS key */

uint64_t thread_id() {
    if (!t_thread_id)
        t_thread_id = g_next_thread_id.fetch_add(1, std::memory_order_relaxed);
    return t_thread_id;
}

/* ---- contexts and per-display records ----------------------------------- */
gl2_context *g_contexts = nullptr; /* guarded by the API mutex */
gl2_display *g_displays = nullptr;

gl2_display *display_acquire(EGLDisplay display) {
    for (gl2_display *d = g_displays; d; d = d->next) {
        if (d->display == display) {
            d->refs++;
            return d;
        }
    }
    gl2_display *d = static_cast<gl2_display *>(os_calloc(1, sizeof(gl2_display)));
    if (!d)
        return nullptr;
    d->display = display;
    d->refs = 1;
    d->next = g_displays;
    g_displays = d;
    return d;
}

void display_release(gl2_display *record) {
    if (!record || --record->refs)
        return;
    for (gl2_display **p = &g_displays; *p; p = &(*p)->next) {
        if (*p == record) {
            *p = record->next;
            break;
        }
    }
    os_free(record);
}

void context_unlink(gl2_context *ctx) {
    if (ctx->prev)
        ctx->prev->next = ctx->next;
    else if (g_contexts == ctx)
        g_contexts = ctx->next;
    if (ctx->next)
        ctx->next->prev = ctx->prev;
    ctx->next = ctx->prev = nullptr;
}

} // namespace

/* ---- API mutex ------------------------------------------------------------ */

int gl2_api_mutex_init(void) {
    if (g_api_mutex.load(std::memory_order_acquire))
        return 1;
    std::lock_guard<std::mutex> guard(g_init_lock);
    if (!g_api_mutex.load(std::memory_order_relaxed)) {
        os_mutex_t *m = os_mutex_create(0);
        if (!m)
            return 0;
        g_api_mutex.store(m, std::memory_order_release);
    }
    return 1;
}

gl2_api_scope::gl2_api_scope() {
    os_mutex_t *m = g_api_mutex.load(std::memory_order_acquire);
    if (m)
        os_mutex_lock(m);
    t_scope_depth++;
}

gl2_api_scope::~gl2_api_scope() {
    os_mutex_t *m = g_api_mutex.load(std::memory_order_acquire);
    t_scope_depth--;
    if (m)
        os_mutex_unlock(m);
    if (t_scope_depth == 0)
        run_pending_releases();
}

void gl2_queue_image_release(const EGLClientCallbacks *callbacks, EGLImageKHR image) {
    if (!image || !callbacks)
        return;
    if (t_release_count == t_release_room) {
        uint32_t room = t_release_room ? t_release_room * 2 : 8;
        void *grown = os_realloc(t_releases, room * sizeof(pending_release));
        if (!grown) {
            /* Better a release under the lock than a reference that is
             * never given back. */
            if (callbacks->eglImageRelease)
                callbacks->eglImageRelease(image);
            return;
        }
        t_releases = static_cast<pending_release *>(grown);
        t_release_room = room;
    }
    t_releases[t_release_count++] = pending_release{callbacks, image};
}

/* Drops the API mutex around a blocking wait (the holder's whole
 * recursion), so that another thread can submit the work being waited for. */
int gl2_unlocked_wait_timestamp(vrl_device_t *device, uint32_t kernel_context, uint32_t timestamp) {
    os_mutex_t *m = g_api_mutex.load(std::memory_order_acquire);
    int depth = t_scope_depth;
    if (m) {
        for (int i = 0; i < depth; i++)
            os_mutex_unlock(m);
    }
    int r = vrl_command_waittimestamp(device, kernel_context, timestamp, VRL_TIMEOUT_NONE);
    if (m) {
        for (int i = 0; i < depth; i++)
            os_mutex_lock(m);
    }
    return r;
}

/* ---- current context ------------------------------------------------------ */

gl2_context *gl2_current(void) {
    if (!g_many_setters.load(std::memory_order_acquire) &&
        g_setter_id.load(std::memory_order_acquire) == thread_id())
        return g_fast_context.load(std::memory_order_relaxed);
    EGLint key = g_tls_key.load(std::memory_order_relaxed);
    if (key < 0)
        return t_current;
    return static_cast<gl2_context *>(os_tls_read(key));
}

void gl2_set_current(gl2_context *ctx) {
    uint64_t me = thread_id();
    EGLint key = g_tls_key.load(std::memory_order_relaxed);
    /* The TLS slot always holds the truth, so that the switch to many
     * setters loses nothing. */
    if (key >= 0)
        os_tls_write(key, ctx);
    t_current = ctx;
    uint64_t expected = 0;
    if (g_setter_id.compare_exchange_strong(expected, me, std::memory_order_acq_rel) || expected == me)
        g_fast_context.store(ctx, std::memory_order_relaxed);
    else
        g_many_setters.store(true, std::memory_order_release);
}

gl2_context *gl2_context_list(void) { return g_contexts; }

/* ---- errors --------------------------------------------------------------- */

const char *gl2_error_name(GLenum error) {
    switch (error) {
    case GL_NO_ERROR: return "GL_NO_ERROR";
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_CONTEXT_LOST_KHR: return "GL_CONTEXT_LOST";
    default: return "GL error";
    }
}

void gl2_error(gl2_context *ctx, GLenum error, const char *function) {
    os_alog(2, GL2_LOG_TAG, 0, __LINE__, function, "%s (0x%04X)", gl2_error_name(error), error);
    if (ctx && ctx->error == GL_NO_ERROR)
        ctx->error = error;
}

/* ---- client-API slots: contexts -------------------------------------------- */

extern "C" ORVANE_EXPORT void *oglCreateContext(void *share_gl_context, EGLDisplay display,
                                                EGLint context_id, EGLint client_version,
                                                vrl_device_t *device, EGLint ogl_tls_key,
                                                const EGLClientCallbacks *callbacks,
                                                uint32_t *out_kernel_context_id, uint32_t backend_arg,
                                                uint32_t reset_flags) {
    if (client_version < 1 || client_version > 3 || !device)
        return nullptr;
    if (!gl2_api_mutex_init())
        return nullptr;
    gl2_api_scope scope;
    gl2_context *share = static_cast<gl2_context *>(share_gl_context);

    gl2_display *display_record = display_acquire(display);
    if (!display_record)
        return nullptr;
    gl2_context *ctx = static_cast<gl2_context *>(os_calloc(1, sizeof(gl2_context)));
    if (!ctx) {
        display_release(display_record);
        return nullptr;
    }
    // Small at first: most contexts draw little, and one that draws more
    // grows it.
    ctx->commands = static_cast<gl2_clear_command *>(os_calloc(GL2_FIRST_COMMANDS, sizeof(gl2_clear_command)));
    ctx->command_room = GL2_FIRST_COMMANDS;
    gl2_share_group *group = share ? share->share : gl2_share_group_create();
    uint32_t kernel_context = 0;
    if (!ctx->commands || !group || vrl_context_create(device, backend_arg, &kernel_context) != VRL_SUCCESS) {
        if (!share)
            gl2_share_group_release(nullptr, group);
        os_free(ctx->commands);
        os_free(ctx);
        display_release(display_record);
        return nullptr;
    }
    if (share)
        group->refs++;

    ctx->display_record = display_record;
    ctx->context_id = context_id;
    ctx->client_version = client_version;
    ctx->flags = client_version == 3 ? GL2_CONTEXT_FLAG_ES3 : 0;
    ctx->device = device;
    ctx->kernel_context = kernel_context;
    ctx->callbacks = callbacks;
    ctx->backend_arg = backend_arg;
    ctx->priority = (backend_arg & OGL_BACKEND_PRIORITY_MASK) >> OGL_BACKEND_PRIORITY_SHIFT;
    ctx->reset_flags = reset_flags;
    ctx->share = group;
    ctx->clear_color[0] = ctx->clear_color[1] = ctx->clear_color[2] = ctx->clear_color[3] = 0.0f;
    if (ogl_tls_key >= 0) {
        EGLint none = -1;
        g_tls_key.compare_exchange_strong(none, ogl_tls_key, std::memory_order_relaxed);
    }
    ctx->next = g_contexts;
    if (g_contexts)
        g_contexts->prev = ctx;
    g_contexts = ctx;

    if (out_kernel_context_id)
        *out_kernel_context_id = kernel_context;
    GL2_DEBUG_LOG("oglCreateContext", "context %d version %d kernel context %u priority %u", context_id,
                  client_version, kernel_context, ctx->priority);
    return ctx;
}

extern "C" ORVANE_EXPORT void oglDestroyContext(void *gl_context, EGLint flag) {
    gl2_context *ctx = static_cast<gl2_context *>(gl_context);
    if (!ctx)
        return;
    gl2_api_scope scope;
    /* The context's work runs to its end before its memory goes. */
    gl2_submit(ctx, "oglDestroyContext");
    gl2_process_deferred(ctx, 1);
    vrl_syncobj_destroy(ctx->pending_wait);
    ctx->pending_wait = nullptr;

    if (g_fast_context.load(std::memory_order_relaxed) == ctx)
        g_fast_context.store(nullptr, std::memory_order_relaxed);
    if (gl2_current() == ctx)
        gl2_set_current(nullptr);

    gl2_share_group_release(ctx, ctx->share);
    ctx->share = nullptr;
    gl2_process_deferred(ctx, 1);
    vrl_context_destroy(ctx->device, ctx->kernel_context);
    display_release(ctx->display_record);
    context_unlink(ctx);
    gl2_free_spare_batches(ctx);
    os_free(ctx->deferred);
    os_free(ctx->commands);
    os_free(ctx);
}

extern "C" ORVANE_EXPORT void oglSetContext(void *gl_context) {
    gl2_context *ctx = static_cast<gl2_context *>(gl_context);
    gl2_context *previous = gl2_current();
    if (previous && previous != ctx) {
        /* The memory clean-up of the context that was current. */
        gl2_api_scope scope;
        gl2_process_deferred(previous, 0);
    }
    gl2_set_current(ctx);
}

extern "C" ORVANE_EXPORT void oglSetBlobFunc(void *gl_context, EGLSetBlobFuncANDROID set_blob,
                                             EGLGetBlobFuncANDROID get_blob) {
    gl2_context *ctx = static_cast<gl2_context *>(gl_context);
    if (!ctx)
        return;
    gl2_api_scope scope;
    ctx->set_blob = set_blob;
    ctx->get_blob = get_blob;
}

extern "C" ORVANE_EXPORT void oglSetPreserveSwaps(void *gl_context, EGLint preserve) {
    gl2_context *ctx = static_cast<gl2_context *>(gl_context);
    if (!ctx)
        return;
    gl2_api_scope scope;
    ctx->preserve_swaps = preserve;
}
