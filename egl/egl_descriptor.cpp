// Surface descriptors and buffers: the fill of EGLSurfaceDescriptor, the
// buffer update of windows and pixmaps and its rebuild, the hand-over of the
// current surfaces to GL contexts, the resize check and the descriptor
// callbacks (back buffer, CPU caches).
//
// Divisions:
//   1. helpers;
//   2. the descriptor fill;
//   3. the buffer update and rebuild;
//   4. the hand-over to GL contexts;
//   5. the resize check;
//   6. the descriptor callbacks and the small functions.
#include "egl_descriptor.h"

#include <unistd.h>

#include "egl_clientapi.h"
#include "egl_config.h"
#include "egl_context.h"
#include "egl_display.h"
#include "egl_surface.h"

namespace {

// ---- 1. helpers -------------------------------------------------------------------------------

// Panel-settings words and bits read here.
constexpr uint32_t kPanelWord1 = 1;
constexpr uint32_t kPanelNullDriver = 0x2u;            // word 1: no dequeue, no window hint
constexpr uint32_t kPanelEglMultisample = 0x800000u;   // word 1: EGL allocates multisample buffers
constexpr uint32_t kPanelWord2 = 2;
constexpr uint32_t kPanelDescriptorFlag2 = 0x40000000u; // word 2: descriptor flag bit 2
constexpr uint32_t kPanelSwapModeWord = 48;             // the value 2: descriptor flag bit 1 for windows

bool isPbuffer(const EGLSurfaceRecord *surface) {
    return surface->kind == EGLI_SURFACE_KIND_PBUFFER || surface->kind == EGLI_SURFACE_KIND_CLIENT_PBUFFER;
}

bool isNative(const EGLSurfaceRecord *surface) {
    return surface->kind == EGLI_SURFACE_KIND_WINDOW || surface->kind == EGLI_SURFACE_KIND_PIXMAP;
}

// The sub-driver block of the display the surface belongs to: a surface
// handle means something only to its own display's sub-driver.
EGLSubDriverBlock *blockOf(const EGLSurfaceRecord *surface) { return &surface->display->block; }

// The table of a context's client version as the back-buffer step chooses
// it: ES 3 only on a GPU model of 300 or more; null for any other version.
OGLClientAPIFunctions *versionTable(const EGLGlobalState *state, EGLint version) {
    switch (version) {
    case 1:
        return state->es1_table;
    case 2:
        return state->es2_table;
    case 3:
        return egliGpuModelAllowsEs3(state) ? state->es3_table : nullptr;
    default:
        return nullptr;
    }
}

// x rounded up to a multiple of a (a > 0). An alignment is a whole number
// of pixels in bytes, which is no power of two for 3-byte pixels.
int64_t roundUp(int64_t x, int64_t a) { return (x + a - 1) / a * a; }

void copyAttributes(EGLSurfaceRecord *surface, const EGLSubDriverSurfaceAttributes &attributes) {
    surface->width = attributes.width;
    surface->height = attributes.height;
    surface->bits_per_pixel = attributes.bits_per_pixel;
    surface->stride = attributes.stride;
    surface->extra_attribute = attributes.extra;
}

} // namespace

extern "C" {

// ---- 2. the descriptor fill ---------------------------------------------------------------------

ORVANE_EXPORT void eglSetSurfaceDescriptor(EGLDisplayRecord *display, EGLSurfaceDescriptor *descriptor,
                                           EGLSurfaceRecord *surface, EGLConfigDescriptor *config,
                                           EGLGlobalState *state) {
    if (!descriptor || !surface || !config)
        return;
    // The sub-driver asked is that of the display the surface belongs to (a
    // pbuffer being created has none yet, and asks no sub-driver).
    if (surface->display)
        display = surface->display;
    const EGLint *w = config->words;
    EGLSurfaceDescriptor *d = descriptor;
    d->width = surface->width;
    d->height = surface->height;
    d->bytes_per_pixel = w[EGL_CFG_BITS_PER_PIXEL] >> 3;
    d->stride = surface->stride;
    d->extra_attribute = surface->extra_attribute;
    d->alpha_format = static_cast<EGLint>(surface->alpha_format);
    d->color_space = static_cast<EGLint>(surface->color_space);
    d->color_buffer_count = surface->color_buffer_count;
    d->red_size = w[EGL_CFG_RED_SIZE];
    d->green_size = w[EGL_CFG_GREEN_SIZE];
    d->blue_size = w[EGL_CFG_BLUE_SIZE];
    d->alpha_size = w[EGL_CFG_ALPHA_SIZE];
    d->luminance_size = w[EGL_CFG_LUMINANCE_SIZE];
    d->depth_size = w[EGL_CFG_DEPTH_SIZE];
    d->stencil_size = w[EGL_CFG_STENCIL_SIZE];
    d->alpha_mask_size = w[EGL_CFG_ALPHA_MASK_SIZE];
    d->sample_buffers = w[EGL_CFG_SAMPLE_BUFFERS];
    d->samples = w[EGL_CFG_SAMPLES];
    d->resolve_flag = 0;

    // Channels packed downwards from the top bit; an absent channel sits at 0.
    const EGLint bits = w[EGL_CFG_BITS_PER_PIXEL];
    const EGLint r = d->red_size, g = d->green_size, b = d->blue_size, a = d->alpha_size;
    d->red_offset = r ? bits - r : 0;
    d->green_offset = g ? bits - r - g : 0;
    d->blue_offset = b ? bits - r - g - b : 0;
    d->alpha_offset = a ? bits - r - g - b - a : 0;
    d->surface_kind_code = isPbuffer(surface) ? EGL_SURFACE_KIND_CODE_PBUFFER : EGL_SURFACE_KIND_CODE_WINDOW_OR_PIXMAP;

    if (isNative(surface) && surface->subdriver_surface && display) {
        // The native buffer's own layout: the sub-driver writes the offsets
        // over the packed ones (a sub-driver that writes none keeps them).
        EGLSubDriverBlock *block = &display->block;
        (void)block->GetPixelOffsets(block, surface->subdriver_surface, &d->red_offset, &d->green_offset,
                                     &d->blue_offset, &d->alpha_offset);
        d->resolve_flag = block->GetResolveFlag(block, surface->subdriver_surface);
        if (d->resolve_flag == 1 && d->bytes_per_pixel == 4)
            d->bytes_per_pixel = 3;
        else if (d->resolve_flag != 1 && d->bytes_per_pixel == 3)
            d->bytes_per_pixel = 4;
    } else if (d->bytes_per_pixel == 3) {
        d->resolve_flag = 1;
    }

    const EGLint count = surface->color_buffer_count < EGL_SURFACE_DESCRIPTOR_COLOR_BUFFERS
                             ? surface->color_buffer_count
                             : EGL_SURFACE_DESCRIPTOR_COLOR_BUFFERS;
    for (EGLint i = 0; i < count; ++i)
        d->color_buffer[i] = &surface->color_buffers[i];
    d->multisample_buffer = &surface->multisample_buffer;
    d->native_window = surface->native_window;
    d->client_surface = surface->client_surface;
    d->second_client_surface = nullptr;
    d->swap_behavior = static_cast<EGLint>(surface->swap_behavior);

    uint32_t flags = 0;
    if (surface->resizing)
        flags |= EGL_SURFACE_FLAG_RESIZING;
    if (egliPanelWord(state, kPanelWord2) & kPanelDescriptorFlag2)
        flags |= EGL_SURFACE_FLAG_PANEL_W2_BIT30;
    if (surface->kind == EGLI_SURFACE_KIND_WINDOW && egliPanelWord(state, kPanelSwapModeWord) == 2)
        flags |= EGL_SURFACE_FLAG_SWAP_MODE_2;
    d->flags = flags;

    d->sync_back_buffer = egliSyncBackBuffer;
    d->cache_invalidate = egliCacheInvalidate;
    d->cache_flush = egliCacheFlush;
}

// ---- 3. the buffer update and rebuild -------------------------------------------------------------

ORVANE_EXPORT int eglUpdateSurfaceBuffers(EGLSurfaceRecord *surface, EGLGlobalState *state) {
    EGLThreadState *thread = eglGetCurrentThreadState();
    if (!thread) {
        EGLI_SET_ERROR(EGL_BAD_ALLOC);
        return 0;
    }
    eglStateSetError(EGL_SUCCESS, thread);
    if (!surface)
        return 0;
    if (isPbuffer(surface))
        return 1;
    EGLSubDriverBlock *block = blockOf(surface);
    EGLSubDriverSurfaceAttributes attributes = {};
    if (!block->ValidSurface(block, surface->subdriver_surface) ||
        !block->GetSurfaceAttributes(block, surface->subdriver_surface, &attributes))
        return 0;

    if (attributes.width != surface->width || attributes.height != surface->height ||
        !surface->color_buffers[0].gpuaddr) {
        if (g_alogDebugMask & EGLI_DEBUG_ARGS)
            os_alog(5, EGLI_LOG_TAG, 0, __LINE__, __func__, "eglUpdateSurfaceBuffers - SURFACE SIZE CHANGED!");
        // The new size is the surface's only once its buffers were rebuilt
        // for it: after a failed rebuild the old size stays, so the next
        // update sees the change again instead of taking stale buffers.
        EGLSubDriverSurfaceAttributes old = {};
        old.width = surface->width;
        old.height = surface->height;
        old.bits_per_pixel = surface->bits_per_pixel;
        old.stride = surface->stride;
        old.extra = surface->extra_attribute;
        copyAttributes(surface, attributes);
        if (surface->kind == EGLI_SURFACE_KIND_WINDOW && thread->current_context)
            thread->current_context->window_changed = 1;
        const int rebuilt = egliAllocSurfaceBuffers(surface, state);
        if (!rebuilt)
            copyAttributes(surface, old);
        return rebuilt;
    }

    const EGLint count = surface->color_buffer_count < 3 ? surface->color_buffer_count : 3;
    for (EGLint i = 0; i < count; ++i) {
        vrl_memdesc_t *buffer = &surface->color_buffers[i];
        (void)block->GetColorBuffers(block, surface->subdriver_surface, i, &buffer->hostptr, &buffer->gpuaddr,
                                     &buffer->size);
    }
    return 1;
}

int egliAllocSurfaceBuffers(EGLSurfaceRecord *surface, EGLGlobalState *state) {
    EGLSubDriverBlock *block = blockOf(surface);
    EGLConfigDescriptor config;
    egliConfigFill(surface->display, &config, surface->config_id, state);
    EGLSurfaceDescriptor descriptor = {};
    eglSetSurfaceDescriptor(surface->display, &descriptor, surface, &config, state);
    int32_t alignment[3] = {0, 0, 0};
    if (!eglMatchCapability(alignment, &descriptor))
        return 0;

    const EGLint count =
        surface->single_buffer ? 1 : block->GetNumColorBuffers(block, surface->subdriver_surface);
    if (count > 3) {
        surface->color_buffer_count = 0;
        return 0;
    }
    surface->color_buffer_count = count;
    for (EGLint i = 0; i < count; ++i)
        surface->color_buffers[i] = vrl_memdesc_t{};
    if (!block->PrepareColorBuffers(block, surface->subdriver_surface))
        return 0;
    for (EGLint i = 0; i < count; ++i) {
        vrl_memdesc_t *buffer = &surface->color_buffers[i];
        (void)block->GetColorBuffers(block, surface->subdriver_surface, i, &buffer->hostptr, &buffer->gpuaddr,
                                     &buffer->size);
    }

    // The multisample buffer, once per surface: a later size change keeps it.
    const EGLint samples = config.words[EGL_CFG_SAMPLES];
    if (config.words[EGL_CFG_SAMPLE_BUFFERS] != 0 && samples > 1 &&
        (egliPanelWord(state, kPanelWord1) & kPanelEglMultisample) && !surface->multisample_buffer.gpuaddr) {
        const int64_t bytes = surface->bits_per_pixel >> 3;
        const int64_t row_align = alignment[0], height_align = alignment[1];
        if (bytes <= 0 || row_align <= 0 || height_align <= 0)
            return 1; // no whole bytes per pixel: no plane to size
        const int64_t width = roundUp(bytes * surface->width, row_align) / bytes;
        const int64_t height = roundUp(bytes * surface->height, height_align) / bytes;
        const int64_t plane = bytes * width * height;
        if (plane > 0) {
            const int64_t size = plane * samples;
            if (size > UINT32_MAX)
                return 0;
            return vrl_memory_alloc_pure(static_cast<uint32_t>(size), EGLI_MULTISAMPLE_MEMORY_FLAGS,
                                         &surface->multisample_buffer) == VRL_SUCCESS
                       ? 1
                       : 0;
        }
    }
    return 1;
}

// ---- 4. the hand-over to GL contexts ---------------------------------------------------------------

} // extern "C"

namespace {

// The GL library takes over pixels written through eglLockSurfaceKHR while
// no context was bound by locking and unlocking its client surface. The
// lock copies the surface's pixels and the unlock writes them back, so the
// GPU work that last drew the surface (another context's, not yet run) is
// waited for first: it would otherwise be copied half done, or overwritten
// by the write-back. Only surfaces once written unbound pay for the wait.
void takeUnboundPixels(OGLClientAPIFunctions *table, void *gl_context, const EGLSurfaceRecord *surface,
                       EGLGlobalState *state) {
    if (!surface->written_unbound)
        return;
    (void)egliWaitSurfaceWork(surface, state);
    (void)table->oglLockSurface(gl_context, surface->client_surface, 3);
    table->oglUnlockSurface(gl_context, surface->client_surface);
}

void ensureClientSurface(OGLClientAPIFunctions *table, EGLSurfaceRecord *surface) {
    if (!surface->client_surface)
        surface->client_surface = table->oglCreateClientSurface();
}

} // namespace

extern "C" {

ORVANE_EXPORT int eglGLUpdateSurfaces(void *gl_context, EGLSurfaceRecord *draw, EGLSurfaceRecord *read,
                                      EGLThreadState *thread, OGLClientAPIFunctions *table) {
    EGLGlobalState *state = thread ? thread->owner : nullptr;
    if (!state || !table || !draw || !read)
        return 0;
    eglGetMultisampleSurface(draw, state, 0);
    eglGetMultisampleSurface(read, state, 0);

    EGLSurfaceDescriptor draw_descriptor = {};
    EGLSurfaceDescriptor read_descriptor = {};
    EGLConfigDescriptor config;
    egliConfigFill(draw->display, &config, draw->config_id, state);

    EGLint hint = 0;
    EGLint rotated_preserve = 0;
    bool hint_known = false;
    EGLSubDriverBlock *draw_block = blockOf(draw);
    if (draw_block->GetTransformHint(draw_block, draw->subdriver_surface, &hint, nullptr)) {
        // Read without clearing: the sub-driver keeps the flag for the
        // back-buffer step.
        (void)draw_block->GetRotatedPreserve(draw_block, draw->subdriver_surface, &rotated_preserve, 0);
        hint_known = true;
        draw_descriptor.transform_hint = hint;
    }

    if (draw == read) {
        ensureClientSurface(table, draw);
        if (!eglUpdateSurfaceBuffers(draw, state) &&
            table->oglSetBuffers(gl_context, &draw_descriptor, &read_descriptor, rotated_preserve) != 0)
            return 0;
        eglSetSurfaceDescriptor(draw->display, &draw_descriptor, draw, &config, state);
        eglSetSurfaceDescriptor(draw->display, &read_descriptor, draw, &config, state);
        if (table->oglSetBuffers(gl_context, &draw_descriptor, &read_descriptor, rotated_preserve) != 0)
            return 0;
    } else {
        ensureClientSurface(table, draw);
        ensureClientSurface(table, read);
        const bool updated = eglUpdateSurfaceBuffers(draw, state) && eglUpdateSurfaceBuffers(read, state);
        if (!updated && table->oglSetBuffers(gl_context, &draw_descriptor, &read_descriptor, rotated_preserve) != 0)
            return 0;
        eglSetSurfaceDescriptor(draw->display, &draw_descriptor, draw, &config, state);
        EGLConfigDescriptor read_config;
        egliConfigFill(read->display, &read_config, read->config_id, state);
        eglSetSurfaceDescriptor(read->display, &read_descriptor, read, &read_config, state);
        if (table->oglSetBuffers(gl_context, &draw_descriptor, &read_descriptor, rotated_preserve) != 0)
            return 0;
        takeUnboundPixels(table, gl_context, read, state);
    }
    takeUnboundPixels(table, gl_context, draw, state);
    if (hint_known && !(egliPanelWord(state, kPanelWord1) & kPanelNullDriver))
        table->oglSetWindowHint(gl_context, draw->client_surface, hint, draw->width, draw->height, 0);
    return 1;
}

ORVANE_EXPORT int eglUpdateSurfaces(EGLSurfaceRecord *surface, EGLThreadState *thread) {
    if (!thread || !surface || !thread->owner)
        return 0;
    EGLContextRecord *context = thread->current_context;
    if (!context)
        return 1;
    OGLClientAPIFunctions *table = eglGetoglFunctions(thread->owner, context);
    void *gl_context = egliGetContextGLContext(context);
    if (surface == thread->draw_surface)
        return eglGLUpdateSurfaces(gl_context, surface, thread->read_surface, thread, table);
    if (surface == thread->read_surface)
        return eglGLUpdateSurfaces(gl_context, thread->draw_surface, surface, thread, table);
    return 1;
}

// ---- 5. the resize check -----------------------------------------------------------------------------

ORVANE_EXPORT int eglSurfaceResize(EGLThreadState *thread, EGLSurfaceRecord *surface) {
    if (!thread || !surface)
        return 0;
    eglStateSetError(EGL_SUCCESS, thread);
    if (surface->kind != EGLI_SURFACE_KIND_WINDOW)
        return 1;
    EGLSubDriverBlock *block = blockOf(surface);
    EGLSubDriverSurfaceAttributes attributes = {};
    EGLint rotated = 0;
    if (block->ValidSurface(block, surface->subdriver_surface) != 1 ||
        !block->GetSurfaceAttributes(block, surface->subdriver_surface, &attributes)) {
        EGLI_SET_ERROR(EGL_BAD_ALLOC);
        surface->resizing = 0;
        return 0;
    }
    (void)block->GetRotatedPreserve(block, surface->subdriver_surface, &rotated, 0);
    if (attributes.width != surface->width || attributes.height != surface->height || rotated) {
        // The hand-over this causes carries the resizing flag (descriptor
        // flag bit 0); the new size itself is read again by the update.
        surface->resizing = 1;
        const int updated = eglUpdateSurfaces(surface, thread);
        surface->resizing = 0;
        if (!updated) {
            EGLI_SET_ERROR(EGL_BAD_ALLOC);
            return 0;
        }
    }
    return 1;
}

ORVANE_EXPORT int eglCheckWinResize(void) {
    EGLThreadState *thread = eglGetCurrentThreadState();
    if (!thread || !thread->owner)
        return 0;
    eglStateSetError(EGL_SUCCESS, thread);
    if (!thread->draw_surface)
        return 1;
    return eglSurfaceResize(thread, thread->draw_surface);
}

// ---- 6. the descriptor callbacks and the small functions ---------------------------------------------

ORVANE_EXPORT int egliSyncBackBuffer(vrl_syncobj_t **sync_object) {
    EGLThreadState *thread = eglGetCurrentThreadState();
    EGLGlobalState *state = thread ? thread->owner : nullptr;
    if (!state || !thread->active_display)
        return 0;
    EGLContextRecord *context = thread->current_context;
    EGLSurfaceRecord *surface = thread->draw_surface;
    if (!context || !surface)
        return 0;

    // The buffer of this frame is there already.
    if (surface->back_buffer_held) {
        if (sync_object && surface->back_buffer_sync)
            (void)vrl_syncobj_clone(sync_object, surface->back_buffer_sync);
        return 1;
    }
    (void)vrl_syncobj_destroy(surface->back_buffer_sync);
    surface->back_buffer_sync = nullptr;
    if (!isNative(surface) || (egliPanelWord(state, kPanelWord1) & kPanelNullDriver))
        return 1;

    const EGLint version = egliGetContextClientVersion(context);
    void *gl_context = egliGetContextGLContext(context);
    OGLClientAPIFunctions *table = versionTable(state, version);
    if (!table) {
        os_alog(1, EGLI_LOG_TAG, 0, __LINE__, __func__, "invalid current API");
        return 0;
    }
    EGLint index = 0;
    table->oglGetActiveBuffer(gl_context, &index);
    // The index comes from the GL library and picks one of three records.
    if (index < 0 || index >= EGL_SURFACE_DESCRIPTOR_COLOR_BUFFERS)
        return 0;

    EGLSubDriverBlock *block = blockOf(surface);
    int fence = -1;
    void *host = nullptr;
    uint64_t gpu = 0;
    uint32_t size = 0;
    if (!block->SyncBackBuffer(block, surface->subdriver_surface, index, &host, &gpu, &size,
                               sync_object ? &fence : nullptr))
        return 0;
    if (fence != -1) {
        if (vrl_syncobj_create_from_fd(&surface->back_buffer_sync, fence) == VRL_SUCCESS) {
            (void)vrl_syncobj_clone(sync_object, surface->back_buffer_sync);
        } else {
            // The buffer is used all the same, without a fence to wait for.
            surface->back_buffer_sync = nullptr;
            os_alog(2, EGLI_LOG_TAG, 0, __LINE__, __func__, "failed to create vrl sync object for fence fd %d",
                    fence);
            close(fence);
        }
    }
    vrl_memdesc_t *buffer = &surface->color_buffers[index];
    if (gpu)
        buffer->gpuaddr = gpu;
    if (host)
        buffer->hostptr = host;
    buffer->size = size;

    table = versionTable(state, version);
    if (!table) {
        os_alog(1, EGLI_LOG_TAG, 0, __LINE__, __func__, "invalid clientVersion");
        return 0;
    }
    table->oglSetActiveBufferAddress(gl_context, static_cast<uint32_t>(buffer->gpuaddr), buffer->hostptr,
                                     buffer->size);
    EGLint hint = 0;
    if (block->GetTransformHint(block, surface->subdriver_surface, &hint, nullptr)) {
        EGLint rotated = 0;
        (void)block->GetRotatedPreserve(block, surface->subdriver_surface, &rotated, 1);
        if (OGLClientAPIFunctions *hint_table = eglGetoglFunctionsByVersion(version))
            hint_table->oglSetWindowHint(gl_context, surface->client_surface, hint, surface->width,
                                         surface->height, rotated);
    }
    surface->back_buffer_held++;
    return 1;
}

} // extern "C"

namespace {

// The current draw surface's cache operation: 0 without a thread state or
// active display, 1 with nothing to do.
int cacheOperation(bool flush) {
    EGLThreadState *thread = eglGetCurrentThreadState();
    if (!thread || !thread->active_display)
        return 0;
    EGLSurfaceRecord *surface = thread->draw_surface;
    if (!surface || !surface->subdriver_surface)
        return 1;
    EGLSubDriverBlock *block = blockOf(surface);
    return flush ? block->CacheFlush(block, surface->subdriver_surface)
                 : block->CacheInvalidate(block, surface->subdriver_surface);
}

} // namespace

extern "C" {

ORVANE_EXPORT int egliCacheInvalidate(void) { return cacheOperation(false); }

ORVANE_EXPORT int egliCacheFlush(void) { return cacheOperation(true); }

ORVANE_EXPORT int eglIsValidBool(EGLint value) { return static_cast<uint32_t>(value) < 2 ? 1 : 0; }

ORVANE_EXPORT int eglIsCurrentDrawSurface(EGLSurfaceRecord *surface, EGLThreadState *thread) {
    return surface && thread && thread->draw_surface == surface ? 1 : 0;
}

} // extern "C"
