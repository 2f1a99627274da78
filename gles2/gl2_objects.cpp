/*
 * Textures and renderbuffers: the share group's object tables, the
 * hardware formats, the GL calls that create and specify objects, and the
 * EGL-image entry points that give an object an image as its storage.
 *
 * Divisions: hardware formats; name tables; share groups and object
 * lifetime; texture calls; renderbuffer calls; EGL-image targets; the
 * surface-texture slots.
 *
 * Storage rules. A texture image or renderbuffer owns its GPU memory unless
 * the memory is an EGL image's (external). When an EGL image is made from an
 * object (the fill slots of gl2_image.cpp), that storage passes to the image
 * and the object keeps one image reference (linked_image); giving the object
 * other storage or deleting it gives the reference back and forgets the
 * storage, which oglFreeHWImage frees when the image goes. An object that
 * uses an EGL image as storage (target_image) holds one reference too.
 * Every reference goes back through gl2_queue_image_release, after the API
 * mutex is dropped.
 */
#include "gl2_internal.h"

namespace {

/* ---- hardware formats ---------------------------------------------------- */
constexpr EGLint kLinear = EGL_GL_COLORSPACE_LINEAR_KHR;
constexpr EGLint kSrgb = EGL_GL_COLORSPACE_SRGB_KHR;

enum {
    FMT_RGBA8888,
    FMT_RGBX8888,
    FMT_RGB888,
    FMT_RGB565,
    FMT_RGBA4444,
    FMT_RGBA5551,
    FMT_BGRA8888,
    FMT_SRGB8_A8,
    FMT_A8,
    FMT_L8,
    FMT_LA88,
    FMT_R8,
    FMT_RG88,
    /* Formats an EGL image cannot describe. */
    FMT_RGBA16F,
    FMT_DEPTH16,
    FMT_DEPTH32,
    FMT_DEPTH24_STENCIL8,
    FMT_STENCIL8,
    FMT_COUNT
};

/* The first 13 rows are the formats the image-description slots report. */
const gl2_hw_format kFormats[FMT_COUNT] = {
    {"RGBA8888", 4, 8, 8, 8, 8, 0, 8, 16, 24, kLinear, 1},
    {"RGBX8888", 4, 8, 8, 8, 0, 0, 8, 16, 0, kLinear, 1},
    {"RGB888", 3, 8, 8, 8, 0, 0, 8, 16, 0, kLinear, 1},
    {"RGB565", 2, 5, 6, 5, 0, 11, 5, 0, 0, kLinear, 1},
    {"RGBA4444", 2, 4, 4, 4, 4, 12, 8, 4, 0, kLinear, 1},
    {"RGBA5551", 2, 5, 5, 5, 1, 11, 6, 1, 0, kLinear, 1},
    {"BGRA8888", 4, 8, 8, 8, 8, 16, 8, 0, 24, kLinear, 1},
    {"SRGB8_A8", 4, 8, 8, 8, 8, 0, 8, 16, 24, kSrgb, 1},
    {"A8", 1, 0, 0, 0, 8, 0, 0, 0, 0, kLinear, 1},
    {"L8", 1, 8, 0, 0, 0, 0, 0, 0, 0, kLinear, 1},
    {"LA88", 2, 8, 0, 0, 8, 0, 0, 0, 8, kLinear, 1},
    {"R8", 1, 8, 0, 0, 0, 0, 0, 0, 0, kLinear, 1},
    {"RG88", 2, 8, 8, 0, 0, 0, 8, 0, 0, kLinear, 1},
    {"RGBA16F", 8, 16, 16, 16, 16, 0, 16, 32, 48, kLinear, 0},
    {"DEPTH16", 2, 0, 0, 0, 0, 0, 0, 0, 0, kLinear, 0},
    {"DEPTH32", 4, 0, 0, 0, 0, 0, 0, 0, 0, kLinear, 0},
    {"DEPTH24_STENCIL8", 4, 0, 0, 0, 0, 0, 0, 0, 0, kLinear, 0},
    {"STENCIL8", 1, 0, 0, 0, 0, 0, 0, 0, 0, kLinear, 0},
};

constexpr uint32_t kObjectMemoryFlags = 0;

uint32_t name_bucket(GLuint name) { return (name * 2654435761u) >> 26; } /* 64 buckets */

/* ---- object lifetime -------------------------------------------------------- */

/* Gives up an image's storage without freeing it (it is the image's). */
void forget_image(gl2_tex_image *image) { os_memset(image, 0, sizeof(*image)); }

void drop_tex_image(gl2_context *ctx, gl2_tex_image *image) {
    if (!image->external)
        gl2_free_memory(ctx, &image->memory);
    forget_image(image);
}

const EGLClientCallbacks *callbacks_of(gl2_context *ctx) { return ctx ? ctx->callbacks : nullptr; }

void texture_drop_link(gl2_context *ctx, gl2_texture *t) {
    if (!t->linked_image)
        return;
    forget_image(&t->images[t->linked_face][t->linked_level]);
    gl2_queue_image_release(callbacks_of(ctx), t->linked_image);
    t->linked_image = nullptr;
}

void texture_drop_target(gl2_context *ctx, gl2_texture *t) {
    if (!t->target_image)
        return;
    for (int f = 0; f < GL2_CUBE_FACES; f++)
        for (int l = 0; l < GL2_MAX_LEVELS; l++)
            if (t->images[f][l].external)
                forget_image(&t->images[f][l]);
    gl2_queue_image_release(callbacks_of(ctx), t->target_image);
    t->target_image = nullptr;
    t->target_record = nullptr;
    t->image_cache_invalidate = nullptr;
    t->image_cache_flush = nullptr;
}

/* All of a texture's storage goes: its own, a linked image's, a target
 * image's. */
void texture_drop_storage(gl2_context *ctx, gl2_texture *t) {
    texture_drop_link(ctx, t);
    texture_drop_target(ctx, t);
    for (int f = 0; f < GL2_CUBE_FACES; f++)
        for (int l = 0; l < GL2_MAX_LEVELS; l++)
            drop_tex_image(ctx, &t->images[f][l]);
}

void texture_free(gl2_context *ctx, gl2_texture *t) {
    texture_drop_storage(ctx, t);
    os_free(t);
}

void renderbuffer_drop_storage(gl2_context *ctx, gl2_renderbuffer *rb) {
    if (rb->linked_image) {
        os_memset(&rb->memory, 0, sizeof(rb->memory));
        gl2_queue_image_release(callbacks_of(ctx), rb->linked_image);
        rb->linked_image = nullptr;
    }
    if (rb->target_image) {
        gl2_queue_image_release(callbacks_of(ctx), rb->target_image);
        rb->target_image = nullptr;
        rb->target_record = nullptr;
        rb->image_cache_invalidate = nullptr;
        rb->image_cache_flush = nullptr;
    }
    if (!rb->external)
        gl2_free_memory(ctx, &rb->memory);
    os_memset(&rb->memory, 0, sizeof(rb->memory));
    rb->external = 0;
    rb->width = rb->height = 0;
    rb->format = nullptr;
}

void renderbuffer_free(gl2_context *ctx, gl2_renderbuffer *rb) {
    renderbuffer_drop_storage(ctx, rb);
    os_free(rb);
}

struct free_arg {
    gl2_context *ctx;
};

void free_texture_entry(void *object, void *arg) { texture_free(static_cast<free_arg *>(arg)->ctx, static_cast<gl2_texture *>(object)); }
void free_renderbuffer_entry(void *object, void *arg) {
    renderbuffer_free(static_cast<free_arg *>(arg)->ctx, static_cast<gl2_renderbuffer *>(object));
}

/* Unbinds a deleted name in every context of the share group. */
void unbind_everywhere(gl2_share_group *share, GLuint name, bool texture) {
    for (gl2_context *c = gl2_context_list(); c; c = c->next) {
        if (c->share != share)
            continue;
        if (texture) {
            if (c->binding_2d == name) c->binding_2d = 0;
            if (c->binding_cube == name) c->binding_cube = 0;
            if (c->binding_3d == name) c->binding_3d = 0;
            if (c->binding_external == name) c->binding_external = 0;
        } else if (c->binding_renderbuffer == name) {
            c->binding_renderbuffer = 0;
        }
    }
}

/* A new texture or renderbuffer entered in its share group's table under
 * `name`; null when memory runs out, with nothing entered. */
template <typename T>
T *object_create(gl2_name_table *table, GLuint name) {
    T *object = static_cast<T *>(os_calloc(1, sizeof(T)));
    if (!object)
        return nullptr;
    object->name = name;
    if (!gl2_names_insert(table, name, object)) {
        os_free(object);
        return nullptr;
    }
    return object;
}

/* glGenTextures and glGenRenderbuffers: n names the table does not hold yet,
 * counted on from the share group's next name, each entered with a new
 * object. When memory runs out the names not made are 0. */
void gen_objects(gl2_context *ctx, GLsizei n, GLuint *names, bool texture, const char *function) {
    if (n < 0 || (n > 0 && !names)) {
        gl2_error(ctx, GL_INVALID_VALUE, function);
        return;
    }
    gl2_share_group *share = ctx->share;
    gl2_name_table *table = texture ? &share->textures : &share->renderbuffers;
    GLuint *next = texture ? &share->next_texture : &share->next_renderbuffer;
    for (GLsizei i = 0; i < n; i++) {
        GLuint name = *next;
        while (name == 0 || gl2_names_find(table, name))
            name++;
        const bool made = texture ? object_create<gl2_texture>(table, name) != nullptr
                                  : object_create<gl2_renderbuffer>(table, name) != nullptr;
        if (!made) {
            gl2_error(ctx, GL_OUT_OF_MEMORY, function);
            for (GLsizei j = i; j < n; j++)
                names[j] = 0;
            return;
        }
        *next = name + 1;
        names[i] = name;
    }
}

/* glDeleteTextures and glDeleteRenderbuffers: every name the table holds is
 * removed, unbound in each context of the share group and its object freed;
 * 0 and names it does not hold are passed over. */
void delete_objects(gl2_context *ctx, GLsizei n, const GLuint *names, bool texture, const char *function) {
    if (n < 0 || (n > 0 && !names)) {
        gl2_error(ctx, GL_INVALID_VALUE, function);
        return;
    }
    gl2_name_table *table = texture ? &ctx->share->textures : &ctx->share->renderbuffers;
    for (GLsizei i = 0; i < n; i++) {
        if (names[i] == 0)
            continue;
        void *object = gl2_names_remove(table, names[i]);
        if (!object)
            continue;
        unbind_everywhere(ctx->share, names[i], texture);
        if (texture)
            texture_free(ctx, static_cast<gl2_texture *>(object));
        else
            renderbuffer_free(ctx, static_cast<gl2_renderbuffer *>(object));
    }
}

/* Copies rows of `row` bytes from source rows aligned to 4 bytes. */
void copy_unpacked(uint8_t *dst, const uint8_t *src, uint64_t row, uint64_t rows) {
    uint64_t src_row = (row + 3u) & ~static_cast<uint64_t>(3u);
    for (uint64_t y = 0; y < rows; y++)
        os_memcpy(dst + y * row, src + y * src_row, row);
}

[[nodiscard]] int allocate_image(gl2_context *ctx, const gl2_hw_format *format, GLsizei width, GLsizei height,
                                 GLsizei depth, const void *pixels, vrl_memdesc_t *out, const char *function) {
    os_memset(out, 0, sizeof(*out));
    uint64_t row = static_cast<uint64_t>(width) * static_cast<uint64_t>(format->bytes_per_pixel);
    uint64_t rows = static_cast<uint64_t>(height) * static_cast<uint64_t>(depth);
    uint64_t size = row * rows;
    if (size == 0)
        return 1;
    if (size > 0xFFFFFFFFull || vrl_memory_alloc_pure(static_cast<uint32_t>(size), kObjectMemoryFlags, out) != VRL_SUCCESS) {
        os_memset(out, 0, sizeof(*out));
        gl2_error(ctx, GL_OUT_OF_MEMORY, function);
        return 0;
    }
    if (pixels && out->hostptr)
        copy_unpacked(static_cast<uint8_t *>(out->hostptr), static_cast<const uint8_t *>(pixels), row, rows);
    return 1;
}

/* The texture named `name` that a call specifies or gives an image:
 * GL_INVALID_OPERATION and null when there is none. */
gl2_texture *call_texture(gl2_context *ctx, GLuint name, const char *function) {
    gl2_texture *t = gl2_texture_find(ctx, name);
    if (!t) /* The default texture object (name 0) is not kept by this library. */
        gl2_error(ctx, GL_INVALID_OPERATION, function);
    return t;
}

/* The bound renderbuffer that a call gives storage: GL_INVALID_OPERATION
 * and null when none is bound. */
gl2_renderbuffer *call_renderbuffer(gl2_context *ctx, const char *function) {
    gl2_renderbuffer *rb = gl2_renderbuffer_find(ctx, ctx->binding_renderbuffer);
    if (!rb)
        gl2_error(ctx, GL_INVALID_OPERATION, function);
    return rb;
}

/* glTexImage2D and glTexImage3DOES once their target and sizes are checked:
 * the format, the texture of `name`, new storage; then an EGL image the
 * texture used as its storage goes, and so does the link to an image made
 * from this face and level (that storage stays the image's). The images of
 * a 3D texture are face 0's. 1 when the image was specified. */
int specify_tex_image(gl2_context *ctx, GLuint name, int face, GLint level, GLenum internalformat, GLsizei width,
                      GLsizei height, GLsizei depth, GLenum format, GLenum type, const void *pixels,
                      const char *function) {
    GLenum error = GL_NO_ERROR;
    const gl2_hw_format *hw = gl2_texture_format(internalformat, format, type, &error);
    if (!hw) {
        gl2_error(ctx, error, function);
        return 0;
    }
    gl2_texture *t = call_texture(ctx, name, function);
    if (!t)
        return 0;
    vrl_memdesc_t memory;
    if (!allocate_image(ctx, hw, width, height, depth, pixels, &memory, function))
        return 0;
    texture_drop_target(ctx, t);
    if (t->linked_image && t->linked_face == face && t->linked_level == level)
        texture_drop_link(ctx, t);
    gl2_tex_image *image = &t->images[face][level];
    drop_tex_image(ctx, image);
    image->width = width;
    image->height = height;
    image->depth = depth;
    image->format = hw;
    image->memory = memory;
    return 1;
}

} // namespace

/* ---- hardware formats ------------------------------------------------------ */

const gl2_hw_format *gl2_texture_format(GLenum internalformat, GLenum format, GLenum type, GLenum *error) {
    switch (format) {
    case GL_RGBA: case GL_RGB: case GL_ALPHA: case GL_LUMINANCE: case GL_LUMINANCE_ALPHA:
    case GL_BGRA_EXT: case GL_SRGB_ALPHA_EXT: case GL_RED_EXT: case GL_RG_EXT: case GL_DEPTH_COMPONENT:
        break;
    default:
        *error = GL_INVALID_ENUM;
        return nullptr;
    }
    switch (type) {
    case GL_UNSIGNED_BYTE: case GL_UNSIGNED_SHORT_5_6_5: case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_5_5_5_1: case GL_HALF_FLOAT_OES: case GL_UNSIGNED_SHORT: case GL_UNSIGNED_INT:
        break;
    default:
        *error = GL_INVALID_ENUM;
        return nullptr;
    }
    /* OpenGL ES 2.0: the internal format names the format itself. */
    if (static_cast<GLenum>(internalformat) != format) {
        *error = GL_INVALID_OPERATION;
        return nullptr;
    }
    int row = -1;
    switch (format) {
    case GL_RGBA:
        row = type == GL_UNSIGNED_BYTE ? FMT_RGBA8888
            : type == GL_UNSIGNED_SHORT_4_4_4_4 ? FMT_RGBA4444
            : type == GL_UNSIGNED_SHORT_5_5_5_1 ? FMT_RGBA5551
            : type == GL_HALF_FLOAT_OES ? FMT_RGBA16F : -1;
        break;
    case GL_RGB:
        row = type == GL_UNSIGNED_BYTE ? FMT_RGB888 : type == GL_UNSIGNED_SHORT_5_6_5 ? FMT_RGB565 : -1;
        break;
    case GL_ALPHA: row = type == GL_UNSIGNED_BYTE ? FMT_A8 : -1; break;
    case GL_LUMINANCE: row = type == GL_UNSIGNED_BYTE ? FMT_L8 : -1; break;
    case GL_LUMINANCE_ALPHA: row = type == GL_UNSIGNED_BYTE ? FMT_LA88 : -1; break;
    case GL_BGRA_EXT: row = type == GL_UNSIGNED_BYTE ? FMT_BGRA8888 : -1; break;
    case GL_SRGB_ALPHA_EXT: row = type == GL_UNSIGNED_BYTE ? FMT_SRGB8_A8 : -1; break;
    case GL_RED_EXT: row = type == GL_UNSIGNED_BYTE ? FMT_R8 : -1; break;
    case GL_RG_EXT: row = type == GL_UNSIGNED_BYTE ? FMT_RG88 : -1; break;
    case GL_DEPTH_COMPONENT:
        row = type == GL_UNSIGNED_SHORT ? FMT_DEPTH16 : type == GL_UNSIGNED_INT ? FMT_DEPTH32 : -1;
        break;
    default: break;
    }
    if (row < 0) {
        *error = GL_INVALID_OPERATION;
        return nullptr;
    }
    return &kFormats[row];
}

const gl2_hw_format *gl2_renderbuffer_format(GLenum internalformat) {
    switch (internalformat) {
    case GL_RGBA4: return &kFormats[FMT_RGBA4444];
    case GL_RGB5_A1: return &kFormats[FMT_RGBA5551];
    case GL_RGB565: return &kFormats[FMT_RGB565];
    case GL_RGB8_OES: return &kFormats[FMT_RGBX8888];
    case GL_RGBA8_OES: return &kFormats[FMT_RGBA8888];
    case GL_DEPTH_COMPONENT16: return &kFormats[FMT_DEPTH16];
    case GL_STENCIL_INDEX8: return &kFormats[FMT_STENCIL8];
    case GL_DEPTH24_STENCIL8_OES: return &kFormats[FMT_DEPTH24_STENCIL8];
    default: return nullptr;
    }
}

const gl2_hw_format *gl2_format_of_image(const EGLImageRecord *image) {
    if (!image || image->width <= 0)
        return nullptr;
    EGLint bpp = image->pitch / image->width;
    for (int i = 0; i < FMT_COUNT; i++) {
        const gl2_hw_format *f = &kFormats[i];
        if (f->image_format && f->bytes_per_pixel == bpp && f->red_size == image->red_size &&
            f->green_size == image->green_size && f->blue_size == image->blue_size &&
            f->alpha_size == image->alpha_size && f->red_offset == image->red_offset &&
            f->green_offset == image->green_offset && f->blue_offset == image->blue_offset &&
            f->alpha_offset == image->alpha_offset && f->color_space == image->color_space)
            return f;
    }
    return nullptr;
}

/* ---- name tables -------------------------------------------------------------- */

void *gl2_names_find(const gl2_name_table *table, GLuint name) {
    for (const gl2_name_entry *e = table->buckets[name_bucket(name)]; e; e = e->next)
        if (e->name == name)
            return e->object;
    return nullptr;
}

int gl2_names_insert(gl2_name_table *table, GLuint name, void *object) {
    gl2_name_entry *e = static_cast<gl2_name_entry *>(os_calloc(1, sizeof(gl2_name_entry)));
    if (!e)
        return 0;
    uint32_t b = name_bucket(name);
    e->name = name;
    e->object = object;
    e->next = table->buckets[b];
    table->buckets[b] = e;
    table->count++;
    return 1;
}

void *gl2_names_remove(gl2_name_table *table, GLuint name) {
    for (gl2_name_entry **p = &table->buckets[name_bucket(name)]; *p; p = &(*p)->next) {
        if ((*p)->name == name) {
            gl2_name_entry *e = *p;
            void *object = e->object;
            *p = e->next;
            os_free(e);
            table->count--;
            return object;
        }
    }
    return nullptr;
}

void gl2_names_clear(gl2_name_table *table, void (*fn)(void *object, void *arg), void *arg) {
    for (uint32_t b = 0; b < GL2_NAME_BUCKETS && table->count; b++) {
        while (gl2_name_entry *e = table->buckets[b]) {
            table->buckets[b] = e->next;
            table->count--;
            void *object = e->object;
            os_free(e);
            fn(object, arg);
        }
    }
}

/* ---- share groups ------------------------------------------------------------ */

gl2_share_group *gl2_share_group_create(void) {
    gl2_share_group *share = static_cast<gl2_share_group *>(os_calloc(1, sizeof(gl2_share_group)));
    if (!share)
        return nullptr;
    share->refs = 1;
    share->next_texture = 1;
    share->next_renderbuffer = 1;
    return share;
}

void gl2_share_group_release(gl2_context *ctx, gl2_share_group *share) {
    if (!share || --share->refs)
        return;
    free_arg arg{ctx};
    gl2_names_clear(&share->textures, free_texture_entry, &arg);
    gl2_names_clear(&share->renderbuffers, free_renderbuffer_entry, &arg);
    os_free(share);
}

gl2_texture *gl2_texture_find(gl2_context *ctx, GLuint name) {
    if (!ctx || !ctx->share || name == 0)
        return nullptr;
    return static_cast<gl2_texture *>(gl2_names_find(&ctx->share->textures, name));
}

gl2_renderbuffer *gl2_renderbuffer_find(gl2_context *ctx, GLuint name) {
    if (!ctx || !ctx->share || name == 0)
        return nullptr;
    return static_cast<gl2_renderbuffer *>(gl2_names_find(&ctx->share->renderbuffers, name));
}

/* ---- textures ------------------------------------------------------------------ */

int gl2_tex_image_2d(gl2_context *ctx, GLenum target, GLint level, GLint internalformat, GLsizei width,
                     GLsizei height, GLint border, GLenum format, GLenum type, const void *pixels,
                     const char *function) {
    int face;
    GLuint name;
    GLenum object_target;
    if (target == GL_TEXTURE_2D) {
        face = 0;
        name = ctx->binding_2d;
        object_target = GL_TEXTURE_2D;
    } else if (target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z) {
        face = static_cast<int>(target - GL_TEXTURE_CUBE_MAP_POSITIVE_X);
        name = ctx->binding_cube;
        object_target = GL_TEXTURE_CUBE_MAP;
    } else {
        gl2_error(ctx, GL_INVALID_ENUM, function);
        return 0;
    }
    if (level < 0 || level >= GL2_MAX_LEVELS || width < 0 || height < 0 ||
        width > (GL2_MAX_TEXTURE_SIZE >> level) || height > (GL2_MAX_TEXTURE_SIZE >> level) || border != 0 ||
        (object_target == GL_TEXTURE_CUBE_MAP && width != height)) {
        gl2_error(ctx, GL_INVALID_VALUE, function);
        return 0;
    }
    return specify_tex_image(ctx, name, face, level, static_cast<GLenum>(internalformat), width, height, 1, format,
                             type, pixels, function);
}

extern "C" ORVANE_EXPORT void GL_APIENTRY glGenTextures(GLsizei n, GLuint *textures) {
    GL2_BEGIN(ctx);
    gen_objects(ctx, n, textures, true, "glGenTextures");
}

extern "C" ORVANE_EXPORT void GL_APIENTRY glBindTexture(GLenum target, GLuint texture) {
    GL2_BEGIN(ctx);
    GLuint *binding;
    switch (target) {
    case GL_TEXTURE_2D: binding = &ctx->binding_2d; break;
    case GL_TEXTURE_CUBE_MAP: binding = &ctx->binding_cube; break;
    case GL_TEXTURE_3D_OES: binding = &ctx->binding_3d; break;
    case GL_TEXTURE_EXTERNAL_OES: binding = &ctx->binding_external; break;
    default:
        gl2_error(ctx, GL_INVALID_ENUM, "glBindTexture");
        return;
    }
    if (texture != 0) {
        gl2_texture *t = gl2_texture_find(ctx, texture);
        if (!t && !(t = object_create<gl2_texture>(&ctx->share->textures, texture))) {
            gl2_error(ctx, GL_OUT_OF_MEMORY, "glBindTexture");
            return;
        }
        if (t->target != 0 && t->target != target) {
            gl2_error(ctx, GL_INVALID_OPERATION, "glBindTexture");
            return;
        }
        t->target = target;
    }
    *binding = texture;
}

extern "C" ORVANE_EXPORT void GL_APIENTRY glTexImage2D(GLenum target, GLint level, GLint internalformat, GLsizei width,
                                                       GLsizei height, GLint border, GLenum format, GLenum type,
                                                       const void *pixels) {
    GL2_BEGIN(ctx);
    (void)gl2_tex_image_2d(ctx, target, level, internalformat, width, height, border, format, type, pixels,
                           "glTexImage2D");
}

/* The 3D variant, so that slices of 3D textures can become EGL images. */
extern "C" void GL_APIENTRY gl2_TexImage3DOES(GLenum target, GLint level, GLenum internalformat, GLsizei width,
                                              GLsizei height, GLsizei depth, GLint border, GLenum format,
                                              GLenum type, const void *pixels) {
    const char *function = "glTexImage3DOES";
    GL2_BEGIN(ctx);
    if (target != GL_TEXTURE_3D_OES) {
        gl2_error(ctx, GL_INVALID_ENUM, function);
        return;
    }
    if (level < 0 || level >= GL2_MAX_LEVELS || width < 0 || height < 0 || depth < 0 ||
        width > (GL2_MAX_TEXTURE_SIZE >> level) || height > (GL2_MAX_TEXTURE_SIZE >> level) ||
        depth > (GL2_MAX_TEXTURE_SIZE >> level) || border != 0) {
        gl2_error(ctx, GL_INVALID_VALUE, function);
        return;
    }
    (void)specify_tex_image(ctx, ctx->binding_3d, 0, level, internalformat, width, height, depth, format, type,
                            pixels, function);
}

extern "C" ORVANE_EXPORT void GL_APIENTRY glDeleteTextures(GLsizei n, const GLuint *textures) {
    GL2_BEGIN(ctx);
    delete_objects(ctx, n, textures, true, "glDeleteTextures");
}

/* ---- renderbuffers ---------------------------------------------------------------- */

extern "C" ORVANE_EXPORT void GL_APIENTRY glGenRenderbuffers(GLsizei n, GLuint *renderbuffers) {
    GL2_BEGIN(ctx);
    gen_objects(ctx, n, renderbuffers, false, "glGenRenderbuffers");
}

extern "C" ORVANE_EXPORT void GL_APIENTRY glBindRenderbuffer(GLenum target, GLuint renderbuffer) {
    GL2_BEGIN(ctx);
    if (target != GL_RENDERBUFFER) {
        gl2_error(ctx, GL_INVALID_ENUM, "glBindRenderbuffer");
        return;
    }
    if (renderbuffer != 0 && !gl2_renderbuffer_find(ctx, renderbuffer) &&
        !object_create<gl2_renderbuffer>(&ctx->share->renderbuffers, renderbuffer)) {
        gl2_error(ctx, GL_OUT_OF_MEMORY, "glBindRenderbuffer");
        return;
    }
    ctx->binding_renderbuffer = renderbuffer;
}

extern "C" ORVANE_EXPORT void GL_APIENTRY glRenderbufferStorage(GLenum target, GLenum internalformat, GLsizei width,
                                                                GLsizei height) {
    const char *function = "glRenderbufferStorage";
    GL2_BEGIN(ctx);
    if (target != GL_RENDERBUFFER) {
        gl2_error(ctx, GL_INVALID_ENUM, function);
        return;
    }
    const gl2_hw_format *hw = gl2_renderbuffer_format(internalformat);
    if (!hw) {
        gl2_error(ctx, GL_INVALID_ENUM, function);
        return;
    }
    if (width < 0 || height < 0 || width > GL2_MAX_TEXTURE_SIZE || height > GL2_MAX_TEXTURE_SIZE) {
        gl2_error(ctx, GL_INVALID_VALUE, function);
        return;
    }
    gl2_renderbuffer *rb = call_renderbuffer(ctx, function);
    if (!rb)
        return;
    vrl_memdesc_t memory;
    if (!allocate_image(ctx, hw, width, height, 1, nullptr, &memory, function))
        return;
    renderbuffer_drop_storage(ctx, rb);
    rb->width = width;
    rb->height = height;
    rb->format = hw;
    rb->memory = memory;
}

extern "C" ORVANE_EXPORT void GL_APIENTRY glDeleteRenderbuffers(GLsizei n, const GLuint *renderbuffers) {
    GL2_BEGIN(ctx);
    delete_objects(ctx, n, renderbuffers, false, "glDeleteRenderbuffers");
}

/* ---- EGL images as storage ---------------------------------------------------------- */

namespace {

vrl_memdesc_t image_memory(const EGLImageRecord *record) {
    vrl_memdesc_t m = {};
    if (record->memory)
        m = *record->memory;
    else if (record->plane[0])
        m = *record->plane[0];
    return m;
}

/* The record of the EGL image a target call is given, with the reference the
 * object keeps while the image is its storage: GL_INVALID_VALUE and null
 * when `image` names none. */
EGLImageRecord *acquire_target(gl2_context *ctx, GLeglImageOES image, const char *function) {
    const EGLClientCallbacks *cb = ctx->callbacks;
    EGLImageRecord *record = (image && cb && cb->eglImageAcquire) ? cb->eglImageAcquire(static_cast<EGLImageKHR>(image))
                                                                  : nullptr;
    if (!record)
        gl2_error(ctx, GL_INVALID_VALUE, function);
    return record;
}

/* An EGL image becomes an object's storage: `storage` (a texture's level 0
 * or the renderbuffer itself) describes the image's memory, and `object`
 * keeps the reference acquire_target took and the image's cache callbacks. */
template <typename Storage, typename Object>
void use_target(Storage *storage, Object *object, GLeglImageOES image, EGLImageRecord *record) {
    storage->width = record->width;
    storage->height = record->height;
    storage->format = gl2_format_of_image(record);
    storage->memory = image_memory(record);
    storage->external = 1;
    object->target_image = static_cast<EGLImageKHR>(image);
    object->target_record = record;
    object->image_cache_invalidate = record->cache_invalidate;
    object->image_cache_flush = record->cache_flush;
}

} // namespace

extern "C" ORVANE_EXPORT void GL_APIENTRY glEGLImageTargetTexture2DOES(GLenum target, GLeglImageOES image) {
    const char *function = "glEGLImageTargetTexture2DOES";
    GL2_BEGIN(ctx);
    GLuint name;
    if (target == GL_TEXTURE_2D)
        name = ctx->binding_2d;
    else if (target == GL_TEXTURE_EXTERNAL_OES)
        name = ctx->binding_external;
    else {
        gl2_error(ctx, GL_INVALID_ENUM, function);
        return;
    }
    gl2_texture *t = call_texture(ctx, name, function);
    if (!t)
        return;
    EGLImageRecord *record = acquire_target(ctx, image, function);
    if (!record)
        return;
    texture_drop_storage(ctx, t); /* an earlier target image's too */
    gl2_tex_image *level0 = &t->images[0][0];
    level0->depth = 1;
    use_target(level0, t, image, record);
    if (record->bind_texture_external) {
        /* The record is bound to the texture at its next use. */
        const EGLClientCallbacks *cb = ctx->callbacks;
        if (cb->eglImageAcquire(static_cast<EGLImageKHR>(image))) {
            record->external_bind_pending = 1;
            gl2_queue_image_release(cb, static_cast<EGLImageKHR>(image));
        }
    }
}

extern "C" ORVANE_EXPORT void GL_APIENTRY glEGLImageTargetRenderbufferStorageOES(GLenum target, GLeglImageOES image) {
    const char *function = "glEGLImageTargetRenderbufferStorageOES";
    GL2_BEGIN(ctx);
    if (target != GL_RENDERBUFFER) {
        gl2_error(ctx, GL_INVALID_ENUM, function);
        return;
    }
    gl2_renderbuffer *rb = call_renderbuffer(ctx, function);
    if (!rb)
        return;
    EGLImageRecord *record = acquire_target(ctx, image, function);
    if (!record)
        return;
    renderbuffer_drop_storage(ctx, rb);
    use_target(rb, rb, image, record);
}

/* ---- surface-texture slots ------------------------------------------------------------ */

extern "C" ORVANE_EXPORT EGLint oglSetSurfaceTexture(void *gl_context, const void *pixels, EGLint width,
                                                     EGLint height, EGLint texture_format_code,
                                                     EGLint pixel_kind, EGLint level, EGLint mipmap) {
    (void)gl_context; /* the calling thread's current context is used */
    (void)level;
    (void)mipmap;
    GL2_BEGIN_OR(ctx, 0);
    GLenum type;
    switch (pixel_kind) {
    case 1: type = GL_UNSIGNED_SHORT_4_4_4_4; break;
    case 2: type = GL_UNSIGNED_SHORT_5_5_5_1; break;
    case 3: type = GL_UNSIGNED_SHORT_5_6_5; break;
    case 4: type = GL_UNSIGNED_BYTE; break;
    default: return 0;
    }
    GLenum format = texture_format_code == 1 ? GL_RGB : GL_RGBA;
    /* 1 only when the texture image was really specified. */
    return gl2_tex_image_2d(ctx, GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, format, type,
                            pixels, "oglSetSurfaceTexture");
}

extern "C" ORVANE_EXPORT void oglReleaseSurfaceTexture(void *gl_context, uint32_t texture, EGLint level) {
    (void)gl_context;
    (void)texture;
    (void)level;
}

extern "C" ORVANE_EXPORT EGLint oglIsSurfaceTextureReleased(void *gl_context, uint32_t texture) {
    (void)gl_context;
    (void)texture;
    return 0;
}
