/*
 * Client surfaces: what a GL context renders into and reads from.
 *
 * A client surface is created empty by EGL and described by the
 * EGLSurfaceDescriptor of each hand-over (oglSetBuffers): its render
 * surfaces (one per colour buffer) copy the buffers' addresses and pixel
 * layout; the surface keeps the active-buffer index and the buffer count.
 * The memory is EGL's; this library only writes it through GPU jobs, reads
 * it back for locks and read-backs, and never frees it.
 *
 * A window's buffer of a frame is asked for lazily: before the first write
 * or read in a frame the library calls the descriptor's back-buffer callback,
 * which dequeues a buffer and reports its address through
 * oglSetActiveBufferAddress; a swap moves the surface to its next buffer and
 * starts a new frame.
 *
 * Divisions: helpers; create and destroy; hand-over and make-current;
 * active buffer and swap; locking; window hint, damage region and read-back.
 */
#include "gl2_internal.h"

#include "platform/panel_settings.h"

namespace {

void reset_render(gl2_render_surface *rs) {
    os_free(rs->lock_copy);
    os_memset(rs, 0, sizeof(*rs));
}

void describe_render(gl2_render_surface *rs, const EGLSurfaceDescriptor *d, const vrl_memdesc_t *buffer) {
    reset_render(rs);
    rs->valid = 1;
    if (buffer)
        rs->memory = *buffer;
    rs->width = d->width;
    rs->height = d->height;
    rs->stride = d->stride;
    rs->bytes_per_pixel = d->bytes_per_pixel;
    rs->sizes[0] = d->red_size;
    rs->sizes[1] = d->green_size;
    rs->sizes[2] = d->blue_size;
    rs->sizes[3] = d->alpha_size;
    rs->offsets[0] = d->red_offset;
    rs->offsets[1] = d->green_offset;
    rs->offsets[2] = d->blue_offset;
    rs->offsets[3] = d->alpha_offset;
}

bool descriptor_usable(const EGLSurfaceDescriptor *d) {
    return d && d->width > 0 && d->height > 0 && d->client_surface && d->color_buffer_count >= 0 &&
           d->color_buffer_count <= EGL_SURFACE_DESCRIPTOR_COLOR_BUFFERS;
}

/* Rotation in degrees of a native-window transform hint (3 to 7). */
EGLint hint_rotation(EGLint hint) {
    switch (hint) {
    case 3: return 180;
    case 4: case 5: case 6: return 90;
    case 7: return 270;
    default: return 0;
    }
}

bool is_pbuffer(const gl2_client_surface *cs) { return (cs->kind_code & 0xFF) == EGL_SURFACE_KIND_CODE_PBUFFER; }

/* Builds the render surfaces of a client surface from its descriptor. With
 * rotated_preserve the active buffer being preserved is kept as it is. */
void build_surface(gl2_context *ctx, gl2_client_surface *cs, const EGLSurfaceDescriptor *d, EGLint rotated_preserve) {
    EGLint count = d->color_buffer_count;
    for (EGLint i = 0; i < EGL_SURFACE_DESCRIPTOR_COLOR_BUFFERS; i++) {
        gl2_render_surface *rs = &cs->render[i];
        if (rotated_preserve && i == cs->active_buffer && rs->valid && i < count)
            continue;
        if (i < count)
            describe_render(rs, d, d->color_buffer[i]);
        else
            reset_render(rs);
    }
    cs->buffer_count = count;
    if (cs->active_buffer >= count || cs->active_buffer < 0)
        cs->active_buffer = 0;
    cs->width = d->width;
    cs->height = d->height;
    cs->kind_code = d->surface_kind_code & 0xFF;
    cs->native_window = d->native_window;
    cs->flags = d->flags;
    cs->samples = d->samples;
    cs->sample_buffers = d->sample_buffers;
    cs->swap_behavior = d->swap_behavior;
    cs->sync_back_buffer = d->sync_back_buffer;
    cs->cache_invalidate = d->cache_invalidate;
    cs->cache_flush = d->cache_flush;
    cs->back_buffer_synced = 0;

    /* Multisampled configs whose buffer EGL takes from the GL library
     * (panel-settings word 1 bit 0x1000000) get it here, once. */
    const uint32_t *panel = get_panel_settings();
    bool gl_owned = panel && (panel[1] & 0x1000000u);
    bool egl_has = d->multisample_buffer && d->multisample_buffer->gpuaddr;
    if (gl_owned && !egl_has && d->sample_buffers > 0 && d->samples > 1 && cs->multisample.gpuaddr == 0 &&
        d->stride > 0) {
        uint64_t size = static_cast<uint64_t>(d->samples) * static_cast<uint64_t>(d->stride) *
                        static_cast<uint64_t>(d->height);
        if (size <= 0xFFFFFFFFull &&
            vrl_memory_alloc_pure(static_cast<uint32_t>(size), 0xc1400u, &cs->multisample) != VRL_SUCCESS) {
            os_memset(&cs->multisample, 0, sizeof(cs->multisample));
            gl2_error(ctx, GL_OUT_OF_MEMORY, "oglSetBuffers");
        }
    }
}

gl2_render_surface *active_render(gl2_client_surface *cs) {
    if (!cs || cs->active_buffer < 0 || cs->active_buffer >= EGL_SURFACE_DESCRIPTOR_COLOR_BUFFERS)
        return nullptr;
    return &cs->render[cs->active_buffer];
}

bool has_memory(const gl2_render_surface *rs) { return rs && rs->valid && rs->memory.hostptr && rs->memory.size; }

/* Asks EGL for the window's buffer of this frame (once per frame). */
void sync_back_buffer(gl2_context *ctx, gl2_client_surface *cs) {
    if (!cs || is_pbuffer(cs) || cs->back_buffer_synced || !cs->sync_back_buffer)
        return;
    vrl_syncobj_t *fence = nullptr;
    if (!cs->sync_back_buffer(&fence))
        return; /* no buffer now; the next use asks again */
    cs->back_buffer_synced = 1;
    if (fence) {
        /* The GPU work on the buffer waits until the display has let it go. */
        if (gl2_add_wait(ctx, fence) != GL2_STATUS_OK)
            gl2_error(ctx, GL_OUT_OF_MEMORY, "gl2_draw_buffer");
        vrl_syncobj_destroy(fence);
    }
}

uint32_t frame_bytes(const gl2_render_surface *rs) {
    uint64_t need = static_cast<uint64_t>(rs->stride) * static_cast<uint64_t>(rs->height);
    return need < rs->memory.size ? static_cast<uint32_t>(need) : rs->memory.size;
}

} // namespace

gl2_render_surface *gl2_draw_buffer(gl2_context *ctx) {
    gl2_client_surface *cs = ctx->draw;
    if (!cs)
        return nullptr;
    sync_back_buffer(ctx, cs);
    gl2_render_surface *rs = active_render(cs);
    return has_memory(rs) ? rs : nullptr;
}

gl2_render_surface *gl2_read_buffer(gl2_context *ctx) {
    gl2_client_surface *cs = ctx->read;
    if (!cs)
        return nullptr;
    if (cs == ctx->draw)
        sync_back_buffer(ctx, cs);
    gl2_render_surface *rs = active_render(cs);
    return has_memory(rs) ? rs : nullptr;
}

/* ---- create and destroy -------------------------------------------------------- */

extern "C" ORVANE_EXPORT void *oglCreateClientSurface(void) {
    return os_calloc(1, sizeof(gl2_client_surface));
}

extern "C" ORVANE_EXPORT void oglDestroyClientSurface(void *gl_context, void *client_surface) {
    gl2_client_surface *cs = static_cast<gl2_client_surface *>(client_surface);
    if (!cs)
        return;
    gl2_context *ctx = static_cast<gl2_context *>(gl_context);
    gl2_api_scope scope;
    if (ctx && (ctx->draw == cs || ctx->read == cs))
        (void)gl2_submit(ctx, "oglDestroyClientSurface");
    /* No context may keep a pointer to the record. */
    for (gl2_context *c = gl2_context_list(); c; c = c->next) {
        if (c->draw == cs)
            c->draw = nullptr;
        if (c->read == cs)
            c->read = nullptr;
    }
    gl2_free_memory(ctx, &cs->multisample);
    for (int i = 0; i < GL2_RENDER_SLOTS; i++)
        reset_render(&cs->render[i]);
    os_free(cs);
}

/* ---- hand-over and make-current ---------------------------------------------------- */

extern "C" ORVANE_EXPORT EGLint oglSetBuffers(void *gl_context, const EGLSurfaceDescriptor *draw,
                                              const EGLSurfaceDescriptor *read, EGLint rotated_preserve) {
    gl2_context *ctx = static_cast<gl2_context *>(gl_context);
    if (!ctx)
        return -1;
    gl2_api_scope scope;
    if (gl2_check_lost(ctx) || !descriptor_usable(draw) || !descriptor_usable(read))
        return -1;
    gl2_client_surface *dcs = static_cast<gl2_client_surface *>(draw->client_surface);
    gl2_client_surface *rcs = static_cast<gl2_client_surface *>(read->client_surface);

    EGLint rotation = hint_rotation(draw->transform_hint);
    if (rotation != dcs->rotation)
        ctx->rotation_changed = 1;
    dcs->rotation = rotation;

    build_surface(ctx, dcs, draw, rotated_preserve);
    if (rcs != dcs)
        build_surface(ctx, rcs, read, rotated_preserve);
    ctx->draw = dcs;
    ctx->read = rcs;
    GL2_DEBUG_LOG("oglSetBuffers", "draw %dx%d (%d buffers), read %dx%d", draw->width, draw->height,
                  draw->color_buffer_count, read->width, read->height);
    return 0;
}

extern "C" ORVANE_EXPORT void oglMakeCurrent(void *gl_context, void *draw_client_surface) {
    gl2_context *ctx = static_cast<gl2_context *>(gl_context);
    gl2_context *current = gl2_current();
    gl2_api_scope scope;
    if (current)
        gl2_process_deferred(current, 0); /* the deferred operations of the current context */
    if (!ctx || gl2_check_lost(ctx))
        return;
    (void)gl2_submit(ctx, "oglMakeCurrent");
    gl2_client_surface *cs = static_cast<gl2_client_surface *>(draw_client_surface);
    if (cs) {
        for (int i = 0; i < EGL_SURFACE_DESCRIPTOR_COLOR_BUFFERS; i++)
            cs->render[i].external = 1;
    }
}

extern "C" ORVANE_EXPORT void oglQueryClientCapability(EGLint *values, const EGLConfigDescriptor *config) {
    if (!values || !config)
        return;
    EGLint bytes = config->words[EGL_CFG_BUFFER_SIZE] / 8;
    values[0] = 32 * bytes;
    values[1] = 32 * bytes;
    values[2] = 0;
}

extern "C" ORVANE_EXPORT vrl_memdesc_t *oglGetMultisampleBuffer(void *client_surface) {
    gl2_client_surface *cs = static_cast<gl2_client_surface *>(client_surface);
    return cs ? &cs->multisample : nullptr;
}

/* ---- active buffer and swap ------------------------------------------------------------ */

extern "C" ORVANE_EXPORT void oglSetActiveBufferAddress(void *gl_context, uint32_t gpu_address_low,
                                                        void *host_address, uint32_t size) {
    gl2_context *ctx = static_cast<gl2_context *>(gl_context);
    if (!ctx)
        return;
    gl2_api_scope scope;
    if (gl2_check_lost(ctx))
        return;
    gl2_render_surface *rs = active_render(ctx->draw);
    if (!rs)
        return;
    rs->memory.gpuaddr = gpu_address_low; /* the high word is 0: GPU addresses lie below 4 GiB */
    rs->memory.hostptr = host_address;
    rs->memory.size = size;
}

extern "C" ORVANE_EXPORT void oglGetActiveBuffer(void *gl_context, EGLint *index) {
    gl2_context *ctx = static_cast<gl2_context *>(gl_context);
    if (!index)
        return;
    if (!ctx) {
        *index = 0;
        return;
    }
    gl2_api_scope scope;
    *index = ctx->draw ? ctx->draw->active_buffer : 0;
}

namespace {

/* The surface-swap mode of the swap flags' low three bits. */
EGLint swap_mode(uint32_t flags) {
    EGLint mode;
    switch (flags & OGL_SWAP_FLAGS_MODE_MASK) {
    case 0: mode = 2; break;
    case 1: mode = 1; break;
    case 2: mode = 4; break;
    default: mode = 1; break;
    }
    if (flags & OGL_SWAP_FLAG_PRESERVE)
        mode += 8;
    return mode;
}

} // namespace

extern "C" ORVANE_EXPORT EGLint oglSwapBuffer(void *gl_context, uint32_t swap_flags, EGLint *next_index,
                                              EGLint *previous_hint) {
    (void)previous_hint; /* passed on to the surface swap, which does not read it */
    gl2_context *ctx = static_cast<gl2_context *>(gl_context);
    if (!ctx)
        return GL2_STATUS_BAD_OPERATION;
    gl2_api_scope scope;
    if (gl2_check_lost(ctx))
        return OGL_SWAP_RESULT_CONTEXT_LOST;
    /* The end of the frame is always a submission, so a context that hung
     * since its last one is told now. A submission that failed otherwise
     * (no memory for the job, the kernel interface refusing it) lost the
     * frame: its result goes back to EGL unchanged, as the failure of the
     * surface swap, and the surface stays on its buffer. */
    const int submitted = gl2_submit_marker(ctx, "oglSwapBuffer");
    if (ctx->lost)
        return OGL_SWAP_RESULT_CONTEXT_LOST;
    if (submitted != GL2_STATUS_OK)
        return submitted;
    EGLint mode = swap_mode(swap_flags);
    gl2_client_surface *cs = ctx->draw;
    if (cs) {
        cs->swap_mode = mode;
        cs->preserve_pending = (mode & 8) ? 1 : 0;
    }
    const uint32_t *panel = get_panel_settings();
    if (panel && (panel[1] & 0x2u))
        return 1; /* null driver */
    EGLint next = 0;
    if (cs) {
        /* No buffers (a surface never given any): index 0, no division. */
        next = cs->buffer_count > 0 ? (cs->active_buffer + 1) % cs->buffer_count : 0;
        cs->active_buffer = next;
        cs->back_buffer_synced = 0;
    }
    if (next_index)
        *next_index = next;
    GL2_DEBUG_LOG("oglSwapBuffer", "swap mode %d, next buffer %d", mode, next);
    return 0;
}

/* ---- locking ------------------------------------------------------------------------ */

extern "C" ORVANE_EXPORT void *oglLockSurface(void *gl_context, void *client_surface, EGLint usage) {
    (void)usage; /* every lock reads and writes */
    gl2_client_surface *cs = static_cast<gl2_client_surface *>(client_surface);
    gl2_context *ctx = static_cast<gl2_context *>(gl_context);
    if (!cs)
        return nullptr;
    gl2_api_scope scope;
    gl2_render_surface *rs = active_render(cs);
    if (!rs || rs->locked || !has_memory(rs))
        return nullptr;
    if (ctx && !gl2_check_lost(ctx) && (ctx->draw == cs || ctx->read == cs)) {
        /* The pending rendering lands in the buffer before the CPU reads it. */
        (void)gl2_finish(ctx, "oglLockSurface");
        rs = active_render(cs);
        if (!rs || rs->locked || !has_memory(rs))
            return nullptr;
    }
    void *copy = os_malloc(rs->memory.size);
    if (!copy)
        return nullptr;
    if (cs->cache_invalidate)
        cs->cache_invalidate();
    os_memcpy(copy, rs->memory.hostptr, rs->memory.size);
    rs->locked = 1;
    rs->lock_copy = copy;
    rs->lock_size = rs->memory.size;
    return copy;
}

extern "C" ORVANE_EXPORT void oglUnlockSurface(void *gl_context, void *client_surface) {
    gl2_client_surface *cs = static_cast<gl2_client_surface *>(client_surface);
    gl2_context *ctx = static_cast<gl2_context *>(gl_context);
    if (!cs)
        return;
    gl2_api_scope scope;
    gl2_render_surface *rs = active_render(cs);
    if (!rs || !rs->locked)
        return;
    rs->locked = 0;
    /* Every lock is taken for writing: the copy goes back. */
    if (rs->lock_copy && rs->memory.hostptr) {
        uint32_t n = rs->lock_size < rs->memory.size ? rs->lock_size : rs->memory.size;
        os_memcpy(rs->memory.hostptr, rs->lock_copy, n);
        if (cs->cache_flush)
            cs->cache_flush();
    }
    os_free(rs->lock_copy);
    rs->lock_copy = nullptr;
    rs->lock_size = 0;
    if (ctx && !gl2_check_lost(ctx))
        (void)gl2_submit(ctx, "oglUnlockSurface");
}

/* ---- window hint, damage region, read-back -------------------------------------------------- */

extern "C" ORVANE_EXPORT void oglSetWindowHint(void *gl_context, void *client_surface, EGLint transform_hint,
                                               EGLint width, EGLint height, EGLint rotated_preserve) {
    (void)rotated_preserve;
    gl2_context *ctx = static_cast<gl2_context *>(gl_context);
    gl2_client_surface *cs = static_cast<gl2_client_surface *>(client_surface);
    if (!cs)
        return;
    gl2_api_scope scope;
    EGLint rotation = hint_rotation(transform_hint);
    bool changed = rotation != cs->rotation;
    cs->rotation = rotation;
    if (width > 0 && height > 0) {
        cs->width = width;
        cs->height = height;
    }
    if (changed && ctx && (ctx->draw == cs || ctx->read == cs))
        ctx->rotation_changed = 1; /* the framebuffer is selected again */
    GL2_DEBUG_LOG("oglSetWindowHint", "hint %d rotation %d size %dx%d", transform_hint, rotation, cs->width,
                  cs->height);
}

extern "C" ORVANE_EXPORT EGLint oglSetDamageRegion(void *gl_context, void *client_surface, const EGLint *rectangles,
                                                   EGLint count) {
    gl2_context *ctx = static_cast<gl2_context *>(gl_context);
    gl2_client_surface *cs = static_cast<gl2_client_surface *>(client_surface);
    if (!cs || count < 0 || (count > 0 && !rectangles))
        return 0;
    gl2_api_scope scope;
    gl2_render_surface *rs = active_render(cs);
    EGLint bw = (rs && rs->valid) ? rs->width : cs->width;
    EGLint bh = (rs && rs->valid) ? rs->height : cs->height;
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    EGLint kept = 0;
    /* The count is the application's: walk the array by pointer so that no
     * index product can overflow, whatever the count. */
    const EGLint *rect = rectangles;
    for (EGLint i = 0; i < count; i++, rect += 4) {
        int64_t x = rect[0], y = rect[1];
        int64_t w = rect[2], h = rect[3];
        if (x < 0) {
            w += x;
            x = 0;
        }
        if (y < 0) {
            h += y;
            y = 0;
        }
        if (x >= bw || y >= bh)
            continue;
        if (x + w > bw)
            w = bw - x;
        if (y + h > bh)
            h = bh - y;
        if (w <= 0 || h <= 0)
            continue;
        if (kept == 0) {
            x0 = x, y0 = y, x1 = x + w, y1 = y + h;
        } else {
            x0 = x < x0 ? x : x0;
            y0 = y < y0 ? y : y0;
            x1 = x + w > x1 ? x + w : x1;
            y1 = y + h > y1 ? y + h : y1;
        }
        kept++;
    }
    if (kept && ctx) {
        ctx->tile_rect[0] = static_cast<EGLint>(x0);
        ctx->tile_rect[1] = static_cast<EGLint>(y0);
        ctx->tile_rect[2] = static_cast<EGLint>(x1 - x0);
        ctx->tile_rect[3] = static_cast<EGLint>(y1 - y0);
        ctx->tile_keep = kept > 1 ? 1 : 0;
        GL2_DEBUG_LOG("oglSetDamageRegion", "tiling restarted on %d,%d %dx%d keep %d", ctx->tile_rect[0],
                      ctx->tile_rect[1], ctx->tile_rect[2], ctx->tile_rect[3], ctx->tile_keep);
    }
    return 1;
}

extern "C" ORVANE_EXPORT void oglReadPixels(void *gl_context, void *destination) {
    gl2_context *ctx = static_cast<gl2_context *>(gl_context);
    if (!ctx || !destination)
        return;
    gl2_api_scope scope;
    if (gl2_check_lost(ctx))
        return;
    gl2_render_surface *rs = gl2_read_buffer(ctx);
    if (!rs)
        return;
    (void)gl2_finish(ctx, "oglReadPixels");
    rs = gl2_read_buffer(ctx);
    if (!rs || rs->bytes_per_pixel <= 0 || rs->stride <= 0)
        return;
    if (ctx->read->cache_invalidate)
        ctx->read->cache_invalidate();
    uint64_t row = static_cast<uint64_t>(rs->width) * static_cast<uint64_t>(rs->bytes_per_pixel);
    const uint8_t *src = static_cast<const uint8_t *>(rs->memory.hostptr);
    uint8_t *dst = static_cast<uint8_t *>(destination);
    uint32_t limit = frame_bytes(rs);
    for (EGLint y = 0; y < rs->height; y++) {
        uint64_t at = static_cast<uint64_t>(y) * static_cast<uint64_t>(rs->stride);
        if (at + row > limit)
            break;
        os_memcpy(dst + static_cast<uint64_t>(y) * row, src + at, row);
    }
}
