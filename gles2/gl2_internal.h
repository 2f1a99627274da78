/*
 * Internals of the OpenGL ES 2/3 library: the records behind GL contexts,
 * share groups, client surfaces, textures and renderbuffers, and the
 * helpers the library's files share.
 *
 * This library is the part of a GL implementation that EGL needs: contexts
 * with their kernel-interface contexts, the current context per thread,
 * client surfaces and their render surfaces, submissions with timestamps,
 * fences, surface locking, the texture and renderbuffer objects that EGL
 * images are made from, and a clear that the simulated GPU runs. There is no
 * shader pipeline and no draw call.
 *
 * Locking: one recursive API mutex (gl2_api_scope) guards every context,
 * share group, client surface and object table. Image references are given
 * back (eglImageRelease) only after the outermost scope has dropped the
 * mutex, because a release may destroy an image and EGL then takes its
 * context locks, which it also holds while calling into this library.
 * Blocking GPU waits drop the mutex for the wait.
 */
#ifndef ORVANE_GLES2_GL2_INTERNAL_H
#define ORVANE_GLES2_GL2_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>

#include "ogl_client_api.h"
#include "orvane_export.h"
#include "platform/os.h"
#include "platform/vrl.h"

/* The client-API functions, declared from the one slot list. */
extern "C" {
#define GL2_DECLARE_SLOT(slot, name, result, params) OGLClientFn_##name name;
OGL_CLIENT_API_SLOT_LIST(GL2_DECLARE_SLOT)
#undef GL2_DECLARE_SLOT
ORVANE_EXPORT OGLGetClientAPIFunctionsFn ogl2GetClientAPIFunctions;
ORVANE_EXPORT OGLGetClientAPIFunctionsFn ogl3GetClientAPIFunctions;
}

#define GL2_LOG_TAG "Orvane-ES20"

/* Bit of a context's flags word: an OpenGL ES 3 context. */
#define GL2_CONTEXT_FLAG_ES3 0x400u

#define GL2_MAX_TEXTURE_SIZE 4096
#define GL2_MAX_LEVELS 13 /* 4096 down to 1 */
#define GL2_CUBE_FACES 6
#define GL2_RENDER_SLOTS 5 /* colour buffers 0 to 2, depth, stencil */
#define GL2_MAX_COMMANDS 256 /* a full command buffer is submitted */
#define GL2_FIRST_COMMANDS 8 /* a new context's command buffer; it grows to GL2_MAX_COMMANDS */

/* Back-end status codes. */
enum { GL2_STATUS_OK = 0, GL2_STATUS_BAD_VALUE = 1, GL2_STATUS_BAD_OPERATION = 2, GL2_STATUS_NO_MEMORY = 3 };

/* ---- hardware formats -------------------------------------------------- */
typedef struct gl2_hw_format {
    const char *name;
    EGLint bytes_per_pixel;
    EGLint red_size, green_size, blue_size, alpha_size;
    EGLint red_offset, green_offset, blue_offset, alpha_offset;
    EGLint color_space;  /* EGL_GL_COLORSPACE_LINEAR_KHR or _SRGB_KHR */
    EGLint image_format; /* 1: one of the formats an EGL image can describe */
} gl2_hw_format;

/* The hardware format of a texture image specified with (format, type);
 * null when the pair is not accepted (error in *error). */
const gl2_hw_format *gl2_texture_format(GLenum internalformat, GLenum format, GLenum type, GLenum *error);
/* The hardware format of a renderbuffer internal format; null if unknown. */
const gl2_hw_format *gl2_renderbuffer_format(GLenum internalformat);
/* The format an EGL image record describes, or null. */
const gl2_hw_format *gl2_format_of_image(const EGLImageRecord *image);

/* ---- object tables ----------------------------------------------------- */
#define GL2_NAME_BUCKETS 64
typedef struct gl2_name_entry {
    GLuint name;
    void *object;
    struct gl2_name_entry *next;
} gl2_name_entry;
typedef struct gl2_name_table {
    uint32_t count; /* entries, so that an empty table is cleared without a walk of its buckets */
    gl2_name_entry *buckets[GL2_NAME_BUCKETS];
} gl2_name_table;

void *gl2_names_find(const gl2_name_table *table, GLuint name);
[[nodiscard]] int gl2_names_insert(gl2_name_table *table, GLuint name, void *object);
void *gl2_names_remove(gl2_name_table *table, GLuint name);
/* Removes every entry, handing each object to fn. */
void gl2_names_clear(gl2_name_table *table, void (*fn)(void *object, void *arg), void *arg);

typedef struct gl2_tex_image {
    EGLint width, height, depth;
    const gl2_hw_format *format;
    vrl_memdesc_t memory; /* gpuaddr 0: no storage */
    EGLint external;      /* the memory is an EGL image's, not ours */
} gl2_tex_image;

typedef struct gl2_texture {
    GLuint name;
    GLenum target; /* 0 until first bound */
    gl2_tex_image images[GL2_CUBE_FACES][GL2_MAX_LEVELS];
    /* The EGL image made from one of this texture's images: that storage
     * belongs to the image from then on (oglFreeHWImage frees it). */
    EGLImageKHR linked_image;
    EGLint linked_face, linked_level;
    /* The EGL image this texture uses as its storage. */
    EGLImageKHR target_image;
    EGLImageRecord *target_record;
    EGLImageCacheFunc image_cache_invalidate, image_cache_flush;
} gl2_texture;

typedef struct gl2_renderbuffer {
    GLuint name;
    EGLint width, height;
    const gl2_hw_format *format;
    vrl_memdesc_t memory;
    EGLint external;
    EGLImageKHR linked_image;
    EGLImageKHR target_image;
    EGLImageRecord *target_record;
    EGLImageCacheFunc image_cache_invalidate, image_cache_flush;
} gl2_renderbuffer;

typedef struct gl2_share_group {
    uint32_t refs;
    GLuint next_texture, next_renderbuffer;
    gl2_name_table textures, renderbuffers;
} gl2_share_group;

/* ---- client surfaces --------------------------------------------------- */
typedef struct gl2_render_surface {
    EGLint valid; /* described by a descriptor */
    vrl_memdesc_t memory;
    EGLint width, height, stride, bytes_per_pixel;
    EGLint sizes[4];   /* red, green, blue, alpha */
    EGLint offsets[4];
    EGLint external;   /* allocated outside this library (EGL's buffers) */
    EGLint locked;
    void *lock_copy;
    uint32_t lock_size;
} gl2_render_surface;

typedef struct gl2_client_surface {
    gl2_render_surface render[GL2_RENDER_SLOTS];
    EGLint active_buffer;
    EGLint buffer_count;
    vrl_memdesc_t multisample; /* allocated here only when EGL leaves it to us */
    /* From the last descriptor. */
    EGLint width, height;
    EGLint kind_code;
    void *native_window;
    uint32_t flags;
    EGLint samples, sample_buffers, swap_behavior;
    EGLSurfaceSyncBackBufferFunc sync_back_buffer;
    EGLSurfaceCacheFunc cache_invalidate, cache_flush;
    /* Per frame. */
    EGLint back_buffer_synced;
    EGLint swap_mode;
    EGLint rotation; /* degrees */
    EGLint preserve_pending;
} gl2_client_surface;

/* ---- commands and submissions ------------------------------------------ */
typedef struct gl2_clear_command {
    uint8_t *host;
    uint64_t gpuaddr;
    uint32_t size;
    EGLint width, height, stride, bytes_per_pixel;
    EGLint sizes[4], offsets[4];
    GLfloat color[4];
    EGLint rect[4]; /* x, y, width, height in buffer rows from the top */
} gl2_clear_command;

typedef struct gl2_batch {
    uint32_t count;
    uint32_t address_count;
    uint64_t *addresses;
    gl2_clear_command *commands;
    uint32_t room; /* commands and addresses the arrays hold */
} gl2_batch;

/* Retired batches a context keeps for its next submissions. */
#define GL2_SPARE_BATCHES 4

enum { GL2_DEFERRED_MEMORY = 1, GL2_DEFERRED_SYNC = 2, GL2_DEFERRED_BATCH = 3 };
typedef struct gl2_deferred {
    uint32_t kind;
    uint32_t timestamp;
    vrl_memdesc_t memory;
    vrl_syncobj_t *sync;
    gl2_batch *batch;
} gl2_deferred;

/* ---- contexts ---------------------------------------------------------- */
typedef struct gl2_display {
    EGLDisplay display;
    uint32_t refs;
    struct gl2_display *next;
} gl2_display;

typedef struct gl2_context {
    struct gl2_context *next, *prev; /* all live contexts */
    gl2_display *display_record;
    EGLint context_id;
    EGLint client_version;
    uint32_t flags;
    vrl_device_t *device;
    uint32_t kernel_context;
    const EGLClientCallbacks *callbacks;
    uint32_t backend_arg;
    uint32_t priority;
    uint32_t reset_flags;
    gl2_share_group *share;

    GLenum error;
    EGLint lost;

    gl2_client_surface *draw, *read;
    GLint viewport[4];
    GLint scissor[4];
    GLfloat clear_color[4];
    GLuint binding_2d, binding_cube, binding_3d, binding_external, binding_renderbuffer;

    gl2_clear_command *commands;
    uint32_t command_count, command_room;
    vrl_syncobj_t *pending_wait; /* the next submission waits for it */
    EGLint sync_wait;            /* set by oglInsertFence, cleared by oglCreateFence */
    uint32_t last_issued;
    EGLint has_issued;
    /* What the GPU may still use, in issue order (timestamps never go
     * back): a ring of deferred_room entries from deferred_head. */
    gl2_deferred *deferred;
    uint32_t deferred_head, deferred_count, deferred_room;
    gl2_batch *spare_batches[GL2_SPARE_BATCHES];
    uint32_t spare_batch_count;

    EGLSetBlobFuncANDROID set_blob;
    EGLGetBlobFuncANDROID get_blob;
    EGLint preserve_swaps;
    EGLint rotation_changed;
    EGLint tile_rect[4];
    EGLint tile_keep;
} gl2_context;

/* ---- API lock ---------------------------------------------------------- */
/* The library's recursive API mutex; created with the first context.
 * Returns 0 when it cannot be created. */
[[nodiscard]] int gl2_api_mutex_init(void);

/* Holds the API mutex for its lifetime; image releases queued inside run
 * after the outermost scope has unlocked. */
class gl2_api_scope {
public:
    gl2_api_scope();
    ~gl2_api_scope();
    gl2_api_scope(const gl2_api_scope &) = delete;
    gl2_api_scope &operator=(const gl2_api_scope &) = delete;
};

/* Waits for a timestamp without the API mutex (the whole recursion of the
 * calling thread is dropped for the wait and taken again). */
int gl2_unlocked_wait_timestamp(vrl_device_t *device, uint32_t kernel_context, uint32_t timestamp);

/* Gives an image reference back once the API mutex is released. */
void gl2_queue_image_release(const EGLClientCallbacks *callbacks, EGLImageKHR image);

/* ---- current context and errors ----------------------------------------- */
gl2_context *gl2_current(void);
void gl2_set_current(gl2_context *ctx);
/* Records a GL error (the first since the last glGetError) and logs it. */
void gl2_error(gl2_context *ctx, GLenum error, const char *function);
const char *gl2_error_name(GLenum error);
/* The live context list, walked under the API mutex. */
gl2_context *gl2_context_list(void);

/* ---- textures and renderbuffers ------------------------------------------ */
gl2_share_group *gl2_share_group_create(void);
void gl2_share_group_release(gl2_context *ctx, gl2_share_group *share);
gl2_texture *gl2_texture_find(gl2_context *ctx, GLuint name);
gl2_renderbuffer *gl2_renderbuffer_find(gl2_context *ctx, GLuint name);
/* glTexImage2D on ctx (caller holds the API scope); 1 when the image was
 * specified, 0 after recording an error. */
int gl2_tex_image_2d(gl2_context *ctx, GLenum target, GLint level, GLint internalformat, GLsizei width,
                     GLsizei height, GLint border, GLenum format, GLenum type, const void *pixels,
                     const char *function);

/* ---- submission --------------------------------------------------------- */
/* Whether the context caused a GPU hang (polls the kernel context). */
int gl2_check_lost(gl2_context *ctx);
/* Submits the pending commands (and the pending wait); a status code. */
int gl2_submit(gl2_context *ctx, const char *function);
/* Submits and waits for the context's last submission. */
int gl2_finish(gl2_context *ctx, const char *function);
/* Issues an empty job (a frame-complete interrupt); a status code. */
int gl2_submit_marker(gl2_context *ctx, const char *function);
/* Frees what the GPU no longer uses; force: wait for everything first. The
 * list is freed from its front and the walk stops at the first entry still
 * in use, so its cost does not grow with the work in flight. */
void gl2_process_deferred(gl2_context *ctx, int force);
/* Frees the retired batches the context keeps for reuse. */
void gl2_free_spare_batches(gl2_context *ctx);
/* Frees GPU memory once the context's work issued so far has run (at once
 * when ctx is null or idle). Clears the descriptor. */
void gl2_free_memory(gl2_context *ctx, vrl_memdesc_t *memory);
/* Makes the next submission wait for a sync object as well (the caller
 * keeps its object); a status code. */
int gl2_add_wait(gl2_context *ctx, vrl_syncobj_t *sync);
/* Appends a command, submitting a full command buffer first. */
int gl2_append_clear(gl2_context *ctx, const gl2_clear_command *command, const char *function);
/* Runs one clear into host memory (the GPU side of a clear). */
void gl2_run_clear(const gl2_clear_command *command);

/* ---- surfaces ------------------------------------------------------------ */
/* The draw buffer of the context, with the window's back buffer asked for
 * first; null when there is none. */
gl2_render_surface *gl2_draw_buffer(gl2_context *ctx);
gl2_render_surface *gl2_read_buffer(gl2_context *ctx);
/* Packs an RGBA colour into a pixel of the render surface's layout. */
uint32_t gl2_pack_pixel(const EGLint sizes[4], const EGLint offsets[4], const GLfloat rgba[4]);
/* Unpacks a pixel of that layout into 8-bit RGBA. */
void gl2_unpack_pixel(const EGLint sizes[4], const EGLint offsets[4], uint32_t pixel, uint8_t rgba[4]);

/* Opens a GL entry point: the calling thread's current context under the
 * API scope; without a context, or on a lost context, the call does
 * nothing (returns `value`). */
#define GL2_BEGIN_OR(ctx, value)                                                                   \
    gl2_context *ctx = gl2_current();                                                              \
    if (!ctx)                                                                                      \
        return value;                                                                              \
    gl2_api_scope gl2_scope_;                                                                      \
    if (gl2_check_lost(ctx))                                                                       \
    return value
#define GL2_BEGIN(ctx) GL2_BEGIN_OR(ctx, )

/* ---- debug logging ------------------------------------------------------- */
/* Logs at level 5 when g_alogDebugMask has bit 0x4. */
#define GL2_DEBUG_LOG(function, ...)                                                               \
    do {                                                                                           \
        if (g_alogDebugMask & 0x4u)                                                                \
            os_alog(5, GL2_LOG_TAG, 0, __LINE__, function, __VA_ARGS__);                           \
    } while (0)

#endif
