/*
 * The client-API table of the OpenGL ES 1.x library and its 40 slots.
 *
 * oglGetClientAPIFunctions maps the ES 2/3 library on its first successful
 * call and looks up its client-API functions by name; without that library
 * (or without its oglCreateContext) it leaves the table empty, and EGL
 * discards it and asks again next time. Once it succeeded the library's
 * state never changes, so the table can be fetched any number of times.
 *
 * Each slot puts the inner ES 2/3 context in place of the ES 1.x context
 * and forwards to the ES 2/3 function of the same slot; the exceptions are
 * written out below. Slot 35 (oglFreeHWImage) is not exported by name by
 * the ES 2/3 library: this library takes it from the ES 2/3 library's own
 * table (ogl2GetClientAPIFunctions, which is), so the storage of an image
 * made from an ES 1.x texture is freed like any other. Without it the slot
 * frees nothing and returns 0. No slot ever calls through a null pointer.
 */
#include "gl1_internal.h"

#include <atomic>
#include <mutex>

namespace {

// Serialises load_es2 and with it the writes of g_lib, g_tls_key and g_tls_tried. Once g_ready is
// true a table fetch no longer takes it.
std::mutex g_init_lock;
std::atomic<bool> g_ready{false};
gl1_library g_lib;      /* written once under g_init_lock before g_ready */
int g_tls_key = -1;     /* this library's own key, allocated once */
// Stays true even when os_tls_alloc gave no key, so a retry after a failed load does not allocate
// again and the choice between key and t_current stays as it was.
bool g_tls_tried = false;
thread_local __attribute__((tls_model("initial-exec"))) gl1_context *t_current = nullptr; /* used when no key could be had */

// Must run under g_init_lock. The pointers are collected in a local and copied to g_lib only at
// the end, so a failed attempt leaves g_lib all null and the next one starts afresh.
bool load_es2() {
    if (!g_tls_tried) {
        g_tls_tried = true;
        // A negative key sends gl1_current and gl1_set_current to t_current instead.
        g_tls_key = os_tls_alloc();
    }
    char path[80];
    os_strlcpy(path, "/vendor/lib/", sizeof(path));
    os_strlcat(path, "egl/libGLESv2_orvane.so", sizeof(path));
    void *handle = os_lib_map(path);
    if (!handle) {
        os_alog(2, GL1_LOG_TAG, 0, __LINE__, "oglGetClientAPIFunctions", "cannot map %s: %s", path,
                os_lib_error() ? os_lib_error() : "");
        return false;
    }
    gl1_library lib = {};
// #name makes the string to look up and ##name the matching pointer type, so one entry of the slot
// list fills the member of the same name. Apart from oglCreateContext, a slot that is not found
// does not fail the load; the forwarding macros test for null on each call.
#define GL1_LOOKUP_SLOT(slot, name, result, params)                                                \
    lib.es2.name = reinterpret_cast<OGLClientFn_##name *>(os_lib_getaddr(handle, #name));
    OGL_CLIENT_API_SLOT_LIST(GL1_LOOKUP_SLOT)
#undef GL1_LOOKUP_SLOT
    if (!lib.es2.oglCreateContext) {
        /* Libraries are never unmapped: the next attempt maps it again. */
        return false;
    }
    OGLGetClientAPIFunctionsFn *getter =
        reinterpret_cast<OGLGetClientAPIFunctionsFn *>(os_lib_getaddr(handle, OGL_TABLE_GETTER_ES2));
    if (getter) {
        // Zeroed first because the getter may return without filling the table, as this library's
        // own getter does on failure; es2_free_hw_image then stays null and oglFreeHWImage returns
        // 0.
        OGLClientAPIFunctions table = {};
        getter(&table);
        lib.es2_free_hw_image = table.oglFreeHWImage;
    }
    // None of these four is required for the load to succeed, so code that uses them has to test
    // the pointer first.
    lib.es2_tex_image_2d = reinterpret_cast<gl1_TexImage2D_fn *>(os_lib_getaddr(handle, "glTexImage2D"));
    lib.es2_get_error = reinterpret_cast<gl1_GetError_fn *>(os_lib_getaddr(handle, "glGetError"));
    lib.es2_image_target_texture =
        reinterpret_cast<gl1_EGLImageTarget_fn *>(os_lib_getaddr(handle, "glEGLImageTargetTexture2DOES"));
    lib.es2_image_target_renderbuffer =
        reinterpret_cast<gl1_EGLImageTarget_fn *>(os_lib_getaddr(handle, "glEGLImageTargetRenderbufferStorageOES"));
    // Has to be complete before the caller stores g_ready, since readers take no lock.
    g_lib = lib;
    return true;
}

// Does not look at g_ready: before a successful load the members are null, and the forwarding
// macros treat that like a function the ES 2/3 library lacks.
const OGLClientAPIFunctions &es2() { return g_lib.es2; }

// The ES 2/3 library does not know gl1_context, so a handle from EGL is translated here before it
// is passed on. Null stays null, which lets "no share context" through as such.
void *inner_of(void *gl_context) {
    gl1_context *ctx = static_cast<gl1_context *>(gl_context);
    return ctx ? ctx->inner : nullptr;
}

} // namespace

// The acquire load pairs with the release store in oglGetClientAPIFunctions: a thread that gets
// the pointer also sees g_lib completely written.
const gl1_library *gl1_lib(void) { return g_ready.load(std::memory_order_acquire) ? &g_lib : nullptr; }

// Reader and writer must pick the same storage, so this and gl1_set_current test the same key. It
// is negative until a table fetch has allocated one.
gl1_context *gl1_current(void) {
    if (g_tls_key < 0)
        return t_current;
    return static_cast<gl1_context *>(os_tls_read(g_tls_key));
}

void gl1_set_current(gl1_context *ctx) {
    if (g_tls_key >= 0)
        os_tls_write(g_tls_key, ctx);
    else
        t_current = ctx;
}

// Each error is logged, but only the first is kept: 0x0502 followed by 0x0500 leaves 0x0502 until
// glGetError clears it. With a null ctx the error is only logged. The logged line number is that
// of this call, so the function argument is what tells the entry points apart.
void gl1_error(gl1_context *ctx, GLenum error, const char *function) {
    os_alog(2, GL1_LOG_TAG, 0, __LINE__, function, "GL error 0x%04X", error);
    if (ctx && ctx->error == GL_NO_ERROR)
        ctx->error = error;
}

extern "C" ORVANE_EXPORT void oglGetClientAPIFunctions(OGLClientAPIFunctions *table) {
    if (!table)
        return;
    // The fast path after the first success. The acquire makes g_lib visible to the slots this
    // thread calls later.
    if (!g_ready.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(g_init_lock);
        // Another thread may have finished the load while this one waited for the lock. Relaxed
        // order is enough here because the mutex already orders the two.
        if (!g_ready.load(std::memory_order_relaxed)) {
            // On failure *table is not touched and g_ready stays false, so the next call runs
            // load_es2 again.
            if (!load_es2())
                return;
            g_ready.store(true, std::memory_order_release);
        }
    }
// The bare names are this library's own functions, not the ES 2/3 ones. A slot is filled even when
// the ES 2/3 library lacks its counterpart; the slot then does nothing or returns its fallback.
#define GL1_FILL_SLOT(slot, name, result, params) table->name = name;
    OGL_CLIENT_API_SLOT_LIST(GL1_FILL_SLOT)
#undef GL1_FILL_SLOT
}

/* Calls the ES 2/3 function of a slot when the library has it. */
#define GL1_FORWARD(name, ...)                                                                     \
    do {                                                                                           \
        if (es2().name)                                                                            \
            es2().name(__VA_ARGS__);                                                               \
    } while (0)
// The fallback is returned only when the function is missing; otherwise the ES 2/3 result passes
// through unchanged. The arguments are not evaluated in the fallback case, and output parameters
// stay unwritten.
#define GL1_FORWARD_RESULT(fallback, name, ...) (es2().name ? es2().name(__VA_ARGS__) : (fallback))

/* ---- slots 0 and 1: contexts ------------------------------------------------ */

extern "C" ORVANE_EXPORT void *oglCreateContext(void *share_gl_context, EGLDisplay display, EGLint context_id,
                                                EGLint client_version, vrl_device_t *device, EGLint ogl_tls_key,
                                                const EGLClientCallbacks *callbacks,
                                                uint32_t *out_kernel_context_id, uint32_t backend_arg,
                                                uint32_t reset_flags) {
    if (!es2().oglCreateContext)
        return nullptr;
    // The share context is unwrapped, while the other arguments go through as given;
    // out_kernel_context_id is therefore the inner context's to fill in.
    void *inner = es2().oglCreateContext(inner_of(share_gl_context), display, context_id, client_version, device,
                                         ogl_tls_key, callbacks, out_kernel_context_id, backend_arg, reset_flags);
    if (!inner)
        return nullptr;
    // Zeroed memory gives an all-zero viewport and error == GL_NO_ERROR, so neither needs setting
    // below.
    gl1_context *ctx = static_cast<gl1_context *>(os_calloc(1, sizeof(gl1_context)));
    if (!ctx) {
        // Nothing else holds the inner context yet, so it would leak if it were not destroyed
        // here.
        GL1_FORWARD(oglDestroyContext, inner, 0);
        return nullptr;
    }
    ctx->inner = inner;
    // Only the two function pointers are taken over; ctx keeps no pointer to the callbacks
    // structure itself.
    ctx->image_acquire = callbacks ? callbacks->eglImageAcquire : nullptr;
    ctx->image_release = callbacks ? callbacks->eglImageRelease : nullptr;
    return ctx;
}

extern "C" ORVANE_EXPORT void oglDestroyContext(void *gl_context, EGLint flag) {
    gl1_context *ctx = static_cast<gl1_context *>(gl_context);
    if (!ctx)
        return;
    // Read before os_free, because the inner context is destroyed after its wrapper is gone.
    void *inner = ctx->inner;
    // Without this gl1_current would go on returning freed memory on the calling thread.
    if (gl1_current() == ctx)
        gl1_set_current(nullptr);
    os_free(ctx);
    GL1_FORWARD(oglDestroyContext, inner, flag);
}

/* ---- forwarding slots ------------------------------------------------------------ */

extern "C" ORVANE_EXPORT EGLint oglSetBuffers(void *gl_context, const EGLSurfaceDescriptor *draw,
                                              const EGLSurfaceDescriptor *read, EGLint rotated_preserve) {
    return GL1_FORWARD_RESULT(-1, oglSetBuffers, inner_of(gl_context), draw, read, rotated_preserve);
}

extern "C" ORVANE_EXPORT void oglSetActiveBufferAddress(void *gl_context, uint32_t gpu_address_low,
                                                        void *host_address, uint32_t size) {
    GL1_FORWARD(oglSetActiveBufferAddress, inner_of(gl_context), gpu_address_low, host_address, size);
}

extern "C" ORVANE_EXPORT void oglCheckValidity(void) { GL1_FORWARD(oglCheckValidity); }

extern "C" ORVANE_EXPORT void oglSelectContext(void) { GL1_FORWARD(oglSelectContext); }

extern "C" ORVANE_EXPORT void oglFlush(void *gl_context) { GL1_FORWARD(oglFlush, gl_context); }

extern "C" ORVANE_EXPORT void oglFinish(void) { GL1_FORWARD(oglFinish); }

extern "C" ORVANE_EXPORT void oglGetIntegerv(uint32_t name, EGLint *value) { GL1_FORWARD(oglGetIntegerv, name, value); }

extern "C" ORVANE_EXPORT void oglScissor(EGLint x, EGLint y, EGLint width, EGLint height) {
    GL1_FORWARD(oglScissor, x, y, width, height);
}

// There is no context argument, so this acts on the thread's current context in both libraries.
// Without a current ES 1.x context nothing is recorded or forwarded.
extern "C" ORVANE_EXPORT void oglViewport(EGLint x, EGLint y, EGLint width, EGLint height) {
    gl1_context *ctx = gl1_current();
    if (!ctx)
        return;
    ctx->viewport[0] = x;
    ctx->viewport[1] = y;
    ctx->viewport[2] = width;
    ctx->viewport[3] = height;
    GL1_FORWARD(oglViewport, x, y, width, height);
}

// Specifies level 0 of the texture bound to GL_TEXTURE_2D, whatever level is passed, and works on
// the thread's current context rather than on gl_context. For example, pixel_kind 3 with
// texture_format_code 1 uploads GL_RGB with GL_UNSIGNED_SHORT_5_6_5. Whether format and type fit
// together is not tested here; an error from the ES 2/3 call makes the result 0.
extern "C" ORVANE_EXPORT EGLint oglSetSurfaceTexture(void *gl_context, const void *pixels, EGLint width,
                                                     EGLint height, EGLint texture_format_code, EGLint pixel_kind,
                                                     EGLint level, EGLint mipmap) {
    (void)gl_context;
    (void)level;
    (void)mipmap;
    GLenum type;
    switch (pixel_kind) {
    case 1: type = GL_UNSIGNED_SHORT_4_4_4_4; break;
    case 2: type = GL_UNSIGNED_SHORT_5_5_5_1; break;
    case 3: type = GL_UNSIGNED_SHORT_5_6_5; break;
    case 4: type = GL_UNSIGNED_BYTE; break;
    // An unknown kind ends here before any GL call, and no GL error is recorded.
    default: return 0;
    }
    gl1_context *ctx = gl1_current();
    if (!ctx)
        return 0;
    // Any code other than 1 counts as GL_RGBA. The same value is passed as internalformat, since
    // ES 2.0 requires the two to match.
    GLenum format = texture_format_code == 1 ? GL_RGB : GL_RGBA;
    /* Through this library's own entry; 1 only when the image was specified. */
    return gl1_tex_image_2d(ctx, GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, format, type,
                            pixels);
}

extern "C" ORVANE_EXPORT void oglReleaseSurfaceTexture(void *gl_context, uint32_t texture, EGLint level) {
    (void)gl_context;
    (void)texture;
    (void)level;
}

extern "C" ORVANE_EXPORT EGLint oglIsSurfaceTextureReleased(void *gl_context, uint32_t texture) {
    (void)gl_context;
    (void)texture;
    // Constant for any texture, as this library keeps no record of releases.
    return 0;
}

extern "C" ORVANE_EXPORT EGLint oglGetMaxDisplayDimension(void) {
    return GL1_FORWARD_RESULT(0, oglGetMaxDisplayDimension);
}

extern "C" ORVANE_EXPORT void oglGetActiveBuffer(void *gl_context, EGLint *index) {
    GL1_FORWARD(oglGetActiveBuffer, inner_of(gl_context), index);
}

extern "C" ORVANE_EXPORT void oglSetClaimFreeBuffer(void) { GL1_FORWARD(oglSetClaimFreeBuffer); }

// A result of 2 may come from this fallback; next_index and previous_hint are then unwritten.
extern "C" ORVANE_EXPORT EGLint oglSwapBuffer(void *gl_context, uint32_t swap_flags, EGLint *next_index,
                                              EGLint *previous_hint) {
    return GL1_FORWARD_RESULT(2, oglSwapBuffer, inner_of(gl_context), swap_flags, next_index, previous_hint);
}

// Client surfaces are not wrapped: the pointer is the ES 2/3 library's own, and the slots that
// take one hand it back unchanged. Only contexts need inner_of.
extern "C" ORVANE_EXPORT void *oglCreateClientSurface(void) {
    return GL1_FORWARD_RESULT(nullptr, oglCreateClientSurface);
}

extern "C" ORVANE_EXPORT void oglDestroyClientSurface(void *gl_context, void *client_surface) {
    GL1_FORWARD(oglDestroyClientSurface, inner_of(gl_context), client_surface);
}

// Leaves this library's current context alone; that changes in oglSetContext.
extern "C" ORVANE_EXPORT void oglMakeCurrent(void *gl_context, void *draw_client_surface) {
    GL1_FORWARD(oglMakeCurrent, inner_of(gl_context), draw_client_surface);
}

extern "C" ORVANE_EXPORT void oglQueryClientCapability(EGLint *values, const EGLConfigDescriptor *config) {
    GL1_FORWARD(oglQueryClientCapability, values, config);
}

extern "C" ORVANE_EXPORT vrl_memdesc_t *oglGetMultisampleBuffer(void *client_surface) {
    return GL1_FORWARD_RESULT(nullptr, oglGetMultisampleBuffer, client_surface);
}

extern "C" ORVANE_EXPORT EGLint oglGenerateFrameCompleteInterrupt(void *gl_context, uint32_t *context_id,
                                                                  uint32_t *timestamp) {
    return GL1_FORWARD_RESULT(2, oglGenerateFrameCompleteInterrupt, inner_of(gl_context), context_id, timestamp);
}

extern "C" ORVANE_EXPORT void *oglLockSurface(void *gl_context, void *client_surface, EGLint usage) {
    return GL1_FORWARD_RESULT(nullptr, oglLockSurface, inner_of(gl_context), client_surface, usage);
}

extern "C" ORVANE_EXPORT void oglUnlockSurface(void *gl_context, void *client_surface) {
    GL1_FORWARD(oglUnlockSurface, inner_of(gl_context), client_surface);
}

extern "C" ORVANE_EXPORT vrl_syncobj_t *oglCreateFence(void *gl_context) {
    return GL1_FORWARD_RESULT(nullptr, oglCreateFence, inner_of(gl_context));
}

// The fallback is 1 here, not the 0 of the image slots below.
extern "C" ORVANE_EXPORT EGLint oglInsertFence(void *gl_context, vrl_syncobj_t *sync) {
    return GL1_FORWARD_RESULT(1, oglInsertFence, inner_of(gl_context), sync);
}

// Keeps the two current contexts in step: the wrapper here, its inner context in the ES 2/3
// library. Slots without a context argument, such as oglScissor, and the GL entry points rely on
// both being set. Null clears both.
extern "C" ORVANE_EXPORT void oglSetContext(void *gl_context) {
    gl1_context *ctx = static_cast<gl1_context *>(gl_context);
    gl1_set_current(ctx);
    /* The forwarded slots act on the ES 2/3 library's current context. */
    GL1_FORWARD(oglSetContext, ctx ? ctx->inner : nullptr);
}

extern "C" ORVANE_EXPORT void oglSetBlobFunc(void *gl_context, EGLSetBlobFuncANDROID set_blob,
                                             EGLGetBlobFuncANDROID get_blob) {
    GL1_FORWARD(oglSetBlobFunc, inner_of(gl_context), set_blob, get_blob);
}

// The texture name is passed on as it is, because textures live in the inner context. The same
// holds for the other image slots.
extern "C" ORVANE_EXPORT EGLint oglFill2DImageDesc(void *gl_context, uint32_t texture, EGLImageRecord *image,
                                                   EGLint level) {
    return GL1_FORWARD_RESULT(0, oglFill2DImageDesc, inner_of(gl_context), texture, image, level);
}

extern "C" ORVANE_EXPORT EGLint oglFillCubeMapImageDesc(void *gl_context, uint32_t texture, EGLImageRecord *image,
                                                        EGLint level, EGLint face) {
    return GL1_FORWARD_RESULT(0, oglFillCubeMapImageDesc, inner_of(gl_context), texture, image, level, face);
}

extern "C" ORVANE_EXPORT EGLint oglFill3DImageDesc(void *gl_context, uint32_t texture, EGLImageRecord *image,
                                                   EGLint level, EGLint depth_offset) {
    return GL1_FORWARD_RESULT(0, oglFill3DImageDesc, inner_of(gl_context), texture, image, level, depth_offset);
}

extern "C" ORVANE_EXPORT EGLint oglFillRenderBufferImageDesc(void *gl_context, uint32_t renderbuffer,
                                                             EGLImageRecord *image) {
    return GL1_FORWARD_RESULT(0, oglFillRenderBufferImageDesc, inner_of(gl_context), renderbuffer, image);
}

/* Slot 35; not exported by name. */
extern "C" EGLint oglFreeHWImage(void *gl_context, EGLImageRecord *image) {
    // Tested by hand, since GL1_FORWARD_RESULT would look at es2().oglFreeHWImage, which stays
    // null.
    if (!g_lib.es2_free_hw_image)
        return 0;
    return g_lib.es2_free_hw_image(inner_of(gl_context), image);
}

extern "C" ORVANE_EXPORT void oglSetWindowHint(void *gl_context, void *client_surface, EGLint transform_hint,
                                               EGLint width, EGLint height, EGLint rotated_preserve) {
    GL1_FORWARD(oglSetWindowHint, inner_of(gl_context), client_surface, transform_hint, width, height,
                rotated_preserve);
}

extern "C" ORVANE_EXPORT void oglReadPixels(void *gl_context, void *destination) {
    GL1_FORWARD(oglReadPixels, inner_of(gl_context), destination);
}

extern "C" ORVANE_EXPORT void oglSetPreserveSwaps(void *gl_context, EGLint preserve) {
    GL1_FORWARD(oglSetPreserveSwaps, inner_of(gl_context), preserve);
}

// The rectangles are passed on without looking at count; the fallback 0 leaves them unread.
extern "C" ORVANE_EXPORT EGLint oglSetDamageRegion(void *gl_context, void *client_surface, const EGLint *rectangles,
                                                   EGLint count) {
    return GL1_FORWARD_RESULT(0, oglSetDamageRegion, inner_of(gl_context), client_surface, rectangles, count);
}
