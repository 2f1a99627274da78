/*
 * Submission: the context's command buffer, flush and finish, the
 * frame-complete interrupt, fences and fence waits, GPU hangs, and the
 * release of memory and objects after the GPU has used them.
 *
 * Commands (clears) collect in the context until a flush, a finish, a swap,
 * a full command buffer or a fence insert submits them as one job of the
 * context's kernel context. The job lists every GPU address it touches, so
 * the simulated GPU refuses to run it when one of them is no longer
 * allocated; such a fault, like an injected hang, hangs the kernel context,
 * and the first slot that sees it marks the GL context lost. A lost
 * context submits nothing more.
 *
 * A job's record, its address list and the sync object it waits for stay
 * alive until the job's timestamp has retired (the deferred list); memory
 * the context frees while its work is in flight waits there too. The list is
 * in issue order, and each submission frees from its front what has
 * retired, so that a backlog of work in flight costs a submission nothing.
 * A retired job's record is kept for the next submissions.
 */
#include "gl2_internal.h"

#include <math.h>

namespace {

/* a is at or before b on the 32-bit timeline. */
bool ts_at_or_before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) <= 0; }

void run_batch(void *arg) {
    const gl2_batch *batch = static_cast<const gl2_batch *>(arg);
    for (uint32_t i = 0; i < batch->count; i++)
        gl2_run_clear(&batch->commands[i]);
}

void free_batch(gl2_batch *batch) {
    if (!batch)
        return;
    os_free(batch->addresses);
    os_free(batch->commands);
    os_free(batch);
}

/* A retired batch goes back to the context for its next submission while
 * it keeps fewer than GL2_SPARE_BATCHES. */
void recycle_batch(gl2_context *ctx, gl2_batch *batch) {
    if (!batch)
        return;
    if (ctx->spare_batch_count == GL2_SPARE_BATCHES) {
        free_batch(batch);
        return;
    }
    batch->count = 0;
    batch->address_count = 0;
    ctx->spare_batches[ctx->spare_batch_count++] = batch;
}

/* A batch with room for `count` commands: a spare one when the context
 * keeps one, else a new one; null when there is no memory. */
gl2_batch *take_batch(gl2_context *ctx, uint32_t count) {
    gl2_batch *batch = ctx->spare_batch_count ? ctx->spare_batches[--ctx->spare_batch_count]
                                              : static_cast<gl2_batch *>(os_calloc(1, sizeof(gl2_batch)));
    if (!batch || batch->room >= count)
        return batch;
    os_free(batch->commands);
    os_free(batch->addresses);
    batch->commands = static_cast<gl2_clear_command *>(os_calloc(count, sizeof(gl2_clear_command)));
    batch->addresses = static_cast<uint64_t *>(os_calloc(count, sizeof(uint64_t)));
    batch->room = count;
    if (!batch->commands || !batch->addresses) {
        free_batch(batch);
        return nullptr;
    }
    return batch;
}

void free_deferred(gl2_context *ctx, gl2_deferred *entry) {
    switch (entry->kind) {
    case GL2_DEFERRED_MEMORY:
        vrl_memory_free_pure(&entry->memory);
        break;
    case GL2_DEFERRED_SYNC:
        vrl_syncobj_destroy(entry->sync);
        break;
    case GL2_DEFERRED_BATCH:
        recycle_batch(ctx, entry->batch);
        break;
    default:
        break;
    }
}

/* Appends at the back of the ring; a full ring doubles, its entries kept in
 * order (the part that wrapped round moves up behind the rest). */
[[nodiscard]] int push_deferred(gl2_context *ctx, const gl2_deferred &entry) {
    if (ctx->deferred_count == ctx->deferred_room) {
        uint32_t room = ctx->deferred_room ? ctx->deferred_room * 2 : 16;
        void *grown = os_realloc(ctx->deferred, room * sizeof(gl2_deferred));
        if (!grown)
            return 0;
        ctx->deferred = static_cast<gl2_deferred *>(grown);
        for (uint32_t i = 0; i < ctx->deferred_head; i++)
            ctx->deferred[ctx->deferred_room + i] = ctx->deferred[i];
        ctx->deferred_room = room;
    }
    ctx->deferred[(ctx->deferred_head + ctx->deferred_count) % ctx->deferred_room] = entry;
    ctx->deferred_count++;
    return 1;
}

void mark_lost(gl2_context *ctx, const char *function) {
    if (ctx->lost)
        return;
    ctx->lost = 1;
    ctx->command_count = 0;
    os_alog(2, GL2_LOG_TAG, 0, __LINE__, function, "GPU hang on kernel context %u: context lost",
            ctx->kernel_context);
    gl2_error(ctx, GL_CONTEXT_LOST_KHR, function);
}

/* Builds and issues one job from the pending commands and wait object;
 * with marker set the job is issued even when it is empty. */
int issue(gl2_context *ctx, int marker, const char *function) {
    if (ctx->lost) {
        ctx->command_count = 0;
        return GL2_STATUS_OK;
    }
    if (!marker && ctx->command_count == 0 && !ctx->pending_wait)
        return GL2_STATUS_OK;

    uint32_t count = ctx->command_count;
    gl2_batch *batch = take_batch(ctx, count);
    if (!batch) {
        ctx->command_count = 0;
        gl2_error(ctx, GL_OUT_OF_MEMORY, function);
        return GL2_STATUS_NO_MEMORY;
    }
    for (uint32_t i = 0; i < count; i++) {
        batch->commands[i] = ctx->commands[i];
        uint64_t address = ctx->commands[i].gpuaddr;
        bool seen = address == 0;
        for (uint32_t j = 0; j < batch->address_count && !seen; j++)
            seen = batch->addresses[j] == address;
        if (!seen)
            batch->addresses[batch->address_count++] = address;
    }
    batch->count = count;
    ctx->command_count = 0;

    vrl_job_t job = {};
    job.gpuaddrs = batch->addresses;
    job.gpuaddr_count = batch->address_count;
    job.wait = ctx->pending_wait;
    job.run = count ? run_batch : nullptr;
    job.arg = batch;
    uint32_t timestamp = 0;
    int r = vrl_command_issue(ctx->device, ctx->kernel_context, &job, &timestamp);
    if (r != VRL_SUCCESS) {
        recycle_batch(ctx, batch);
        if (r == VRL_ERR_HANG) {
            mark_lost(ctx, function);
            return GL2_STATUS_OK;
        }
        gl2_error(ctx, GL_OUT_OF_MEMORY, function);
        return GL2_STATUS_NO_MEMORY;
    }
    ctx->last_issued = timestamp;
    ctx->has_issued = 1;
    vrl_syncobj_t *wait = ctx->pending_wait;
    ctx->pending_wait = nullptr;
    gl2_deferred entry = {};
    entry.timestamp = timestamp;
    entry.kind = GL2_DEFERRED_BATCH;
    entry.batch = batch;
    bool kept_batch = push_deferred(ctx, entry);
    bool kept_wait = true;
    if (wait) {
        gl2_deferred w = {};
        w.timestamp = timestamp;
        w.kind = GL2_DEFERRED_SYNC;
        w.sync = wait;
        kept_wait = push_deferred(ctx, w);
    }
    if (!kept_batch || !kept_wait) {
        /* No room to remember what the job still uses: wait for it here. */
        if (gl2_unlocked_wait_timestamp(ctx->device, ctx->kernel_context, timestamp) == VRL_ERR_HANG)
            mark_lost(ctx, function);
        if (!kept_batch)
            recycle_batch(ctx, batch);
        if (!kept_wait)
            vrl_syncobj_destroy(wait);
    }
    gl2_process_deferred(ctx, 0);
    return GL2_STATUS_OK;
}

} // namespace

/* A hang shows in a wait for work that has not retired, and in the next
 * submission; a context whose work had all retired learns of it there. */
int gl2_check_lost(gl2_context *ctx) {
    if (ctx->lost)
        return 1;
    int r = vrl_command_waittimestamp(ctx->device, ctx->kernel_context, ctx->has_issued ? ctx->last_issued : 0, 0);
    if (r == VRL_ERR_HANG)
        mark_lost(ctx, "gl2_check_lost");
    return ctx->lost;
}

int gl2_submit(gl2_context *ctx, const char *function) { return issue(ctx, 0, function); }

int gl2_submit_marker(gl2_context *ctx, const char *function) { return issue(ctx, 1, function); }

int gl2_finish(gl2_context *ctx, const char *function) {
    int r = gl2_submit(ctx, function);
    if (r != GL2_STATUS_OK || ctx->lost || !ctx->has_issued)
        return r;
    int w = gl2_unlocked_wait_timestamp(ctx->device, ctx->kernel_context, ctx->last_issued);
    if (w == VRL_ERR_HANG)
        mark_lost(ctx, function);
    gl2_process_deferred(ctx, 0);
    return GL2_STATUS_OK;
}

void gl2_process_deferred(gl2_context *ctx, int force) {
    if (!ctx->deferred_count)
        return;
    bool all = false;
    uint32_t retired = 0;
    if (force) {
        if (!ctx->lost && ctx->has_issued) {
            int w = gl2_unlocked_wait_timestamp(ctx->device, ctx->kernel_context, ctx->last_issued);
            if (w == VRL_ERR_HANG)
                mark_lost(ctx, "gl2_process_deferred");
        }
        all = true;
    } else if (ctx->lost) {
        /* A hung context runs none of its queued jobs. */
        all = true;
    } else if (vrl_command_readtimestamp(ctx->device, ctx->kernel_context, VRL_TIMESTAMP_RETIRED, &retired) !=
               VRL_SUCCESS) {
        return;
    }
    /* In issue order: the first entry still in use ends the walk. */
    while (ctx->deferred_count) {
        gl2_deferred *entry = &ctx->deferred[ctx->deferred_head];
        if (!all && !ts_at_or_before(entry->timestamp, retired))
            break;
        free_deferred(ctx, entry);
        ctx->deferred_head = (ctx->deferred_head + 1) % ctx->deferred_room;
        ctx->deferred_count--;
    }
    if (!ctx->deferred_count)
        ctx->deferred_head = 0;
}

void gl2_free_spare_batches(gl2_context *ctx) {
    while (ctx->spare_batch_count)
        free_batch(ctx->spare_batches[--ctx->spare_batch_count]);
}

void gl2_free_memory(gl2_context *ctx, vrl_memdesc_t *memory) {
    if (!memory || memory->gpuaddr == 0)
        return;
    bool now = !ctx || ctx->lost || !ctx->has_issued;
    if (!now) {
        uint32_t retired = 0;
        now = vrl_command_readtimestamp(ctx->device, ctx->kernel_context, VRL_TIMESTAMP_RETIRED, &retired) ==
                  VRL_SUCCESS &&
              ts_at_or_before(ctx->last_issued, retired);
    }
    if (!now) {
        gl2_deferred entry = {};
        entry.kind = GL2_DEFERRED_MEMORY;
        entry.timestamp = ctx->last_issued;
        entry.memory = *memory;
        if (push_deferred(ctx, entry)) {
            os_memset(memory, 0, sizeof(*memory));
            return;
        }
        if (gl2_unlocked_wait_timestamp(ctx->device, ctx->kernel_context, ctx->last_issued) == VRL_ERR_HANG)
            mark_lost(ctx, "gl2_free_memory");
    }
    vrl_memory_free_pure(memory);
    os_memset(memory, 0, sizeof(*memory));
}

int gl2_add_wait(gl2_context *ctx, vrl_syncobj_t *sync) {
    if (!sync)
        return GL2_STATUS_OK;
    if (!ctx->pending_wait) {
        vrl_syncobj_t *clone = nullptr;
        if (vrl_syncobj_clone(&clone, sync) != VRL_SUCCESS || !clone)
            return GL2_STATUS_NO_MEMORY;
        ctx->pending_wait = clone;
        return GL2_STATUS_OK;
    }
    vrl_syncobj_t *merged = nullptr;
    if (vrl_syncobj_merge(&merged, ctx->pending_wait, sync) != VRL_SUCCESS || !merged)
        return GL2_STATUS_NO_MEMORY;
    vrl_syncobj_destroy(ctx->pending_wait);
    ctx->pending_wait = merged;
    return GL2_STATUS_OK;
}

int gl2_append_clear(gl2_context *ctx, const gl2_clear_command *command, const char *function) {
    if (ctx->lost)
        return GL2_STATUS_OK;
    if (ctx->command_count == ctx->command_room && ctx->command_room < GL2_MAX_COMMANDS) {
        /* The buffer grows up to its full size; without memory it is full
         * as it is. */
        uint32_t room = ctx->command_room * 2 < GL2_MAX_COMMANDS ? ctx->command_room * 2 : GL2_MAX_COMMANDS;
        void *grown = os_realloc(ctx->commands, room * sizeof(gl2_clear_command));
        if (grown) {
            ctx->commands = static_cast<gl2_clear_command *>(grown);
            ctx->command_room = room;
        }
    }
    if (ctx->command_count == ctx->command_room) {
        int r = gl2_submit(ctx, function);
        if (r != GL2_STATUS_OK)
            return r;
    }
    ctx->commands[ctx->command_count++] = *command;
    return GL2_STATUS_OK;
}

/* ---- pixels ---------------------------------------------------------------- */

uint32_t gl2_pack_pixel(const EGLint sizes[4], const EGLint offsets[4], const GLfloat rgba[4]) {
    uint32_t pixel = 0;
    for (int c = 0; c < 4; c++) {
        if (sizes[c] <= 0 || sizes[c] > 16 || offsets[c] < 0 || offsets[c] + sizes[c] > 32)
            continue;
        GLfloat v = rgba[c] < 0.0f ? 0.0f : (rgba[c] > 1.0f ? 1.0f : rgba[c]);
        uint32_t max = (1u << sizes[c]) - 1u;
        uint32_t q = static_cast<uint32_t>(lroundf(v * static_cast<GLfloat>(max)));
        pixel |= q << offsets[c];
    }
    return pixel;
}

void gl2_unpack_pixel(const EGLint sizes[4], const EGLint offsets[4], uint32_t pixel, uint8_t rgba[4]) {
    for (int c = 0; c < 4; c++) {
        if (sizes[c] <= 0 || sizes[c] > 16 || offsets[c] < 0 || offsets[c] + sizes[c] > 32) {
            rgba[c] = c == 3 ? 255 : 0;
            continue;
        }
        uint32_t max = (1u << sizes[c]) - 1u;
        uint32_t v = (pixel >> offsets[c]) & max;
        rgba[c] = static_cast<uint8_t>((v * 255u + max / 2u) / max);
    }
}

void gl2_run_clear(const gl2_clear_command *command) {
    const gl2_clear_command *c = command;
    if (!c->host || c->bytes_per_pixel < 1 || c->bytes_per_pixel > 4 || c->stride <= 0)
        return;
    int64_t x0 = c->rect[0] < 0 ? 0 : c->rect[0];
    int64_t y0 = c->rect[1] < 0 ? 0 : c->rect[1];
    int64_t x1 = static_cast<int64_t>(c->rect[0]) + c->rect[2];
    int64_t y1 = static_cast<int64_t>(c->rect[1]) + c->rect[3];
    if (x1 > c->width)
        x1 = c->width;
    if (y1 > c->height)
        y1 = c->height;
    uint32_t pixel = gl2_pack_pixel(c->sizes, c->offsets, c->color);
    uint8_t bytes[4];
    for (int i = 0; i < 4; i++)
        bytes[i] = static_cast<uint8_t>(pixel >> (8 * i));
    for (int64_t y = y0; y < y1; y++) {
        uint64_t row = static_cast<uint64_t>(y) * static_cast<uint64_t>(c->stride);
        uint64_t end = row + static_cast<uint64_t>(x1) * static_cast<uint64_t>(c->bytes_per_pixel);
        if (end > c->size)
            break; /* never past the buffer, whatever the descriptor said */
        uint8_t *p = c->host + row + static_cast<uint64_t>(x0) * static_cast<uint64_t>(c->bytes_per_pixel);
        for (int64_t x = x0; x < x1; x++) {
            for (int b = 0; b < c->bytes_per_pixel; b++)
                *p++ = bytes[b];
        }
    }
}

/* ---- client-API slots -------------------------------------------------------- */

extern "C" ORVANE_EXPORT void oglFlush(void *gl_context) {
    (void)gl_context; /* the calling thread's current context is flushed */
    GL2_BEGIN(ctx);
    (void)gl2_submit(ctx, "oglFlush");
}

extern "C" ORVANE_EXPORT void oglFinish(void) {
    GL2_BEGIN(ctx);
    (void)gl2_finish(ctx, "oglFinish");
}

extern "C" ORVANE_EXPORT EGLint oglGenerateFrameCompleteInterrupt(void *gl_context, uint32_t *context_id,
                                                                  uint32_t *timestamp) {
    gl2_context *ctx = static_cast<gl2_context *>(gl_context);
    if (!ctx)
        return GL2_STATUS_BAD_OPERATION;
    gl2_api_scope scope;
    if (gl2_check_lost(ctx))
        return OGL_FRAME_INTERRUPT_CONTEXT_LOST;
    int r = gl2_submit_marker(ctx, "oglGenerateFrameCompleteInterrupt");
    if (ctx->lost)
        return OGL_FRAME_INTERRUPT_CONTEXT_LOST;
    if (r != GL2_STATUS_OK)
        return r;
    if (context_id)
        *context_id = ctx->kernel_context;
    if (timestamp)
        *timestamp = ctx->last_issued;
    return GL2_STATUS_OK;
}

extern "C" ORVANE_EXPORT vrl_syncobj_t *oglCreateFence(void *gl_context) {
    gl2_context *ctx = static_cast<gl2_context *>(gl_context);
    if (!ctx)
        return nullptr;
    gl2_api_scope scope;
    if (gl2_check_lost(ctx))
        return nullptr;
    /* Work the context holds but has not submitted yet is covered too: it
     * is submitted now, so that its timestamp exists for the fence. */
    if ((ctx->command_count || ctx->pending_wait) && gl2_submit(ctx, "oglCreateFence") != GL2_STATUS_OK)
        return nullptr;
    if (ctx->lost)
        return nullptr;
    uint32_t fence = 0;
    if (vrl_command_readtimestamp(ctx->device, ctx->kernel_context, VRL_TIMESTAMP_QUEUED, &fence) != VRL_SUCCESS)
        fence = ctx->last_issued;
    vrl_syncobj_t *sync = nullptr;
    if (vrl_syncobj_create(&sync, ctx->device, ctx->kernel_context, fence) != VRL_SUCCESS)
        return nullptr;
    ctx->sync_wait = 0;
    GL2_DEBUG_LOG("oglCreateFence", "fence on kernel context %u timestamp %u", ctx->kernel_context, fence);
    return sync;
}

extern "C" ORVANE_EXPORT EGLint oglInsertFence(void *gl_context, vrl_syncobj_t *sync) {
    gl2_context *ctx = static_cast<gl2_context *>(gl_context);
    if (!ctx)
        return GL2_STATUS_BAD_VALUE;
    if (!sync)
        return GL2_STATUS_OK; /* no kernel object: nothing to wait for */
    gl2_api_scope scope;
    if (gl2_check_lost(ctx))
        return GL2_STATUS_OK;
    if (!ctx->sync_wait)
        (void)gl2_submit(ctx, "oglInsertFence");
    if (gl2_add_wait(ctx, sync) != GL2_STATUS_OK)
        return GL2_STATUS_NO_MEMORY;
    ctx->sync_wait = 1;
    return GL2_STATUS_OK;
}
