/*
 * EGL images made from GL objects: the image-description slots
 * (oglFill2DImageDesc, oglFillCubeMapImageDesc, oglFill3DImageDesc,
 * oglFillRenderBufferImageDesc) and oglFreeHWImage.
 *
 * A fill slot checks everything that can fail first - the object, its
 * storage, that its hardware format is one an image can describe - and
 * only then allocates the record's two memory descriptors, takes the
 * image reference for the source object (eglImageAcquire) and writes the
 * record. A failure therefore leaves no link in the object, no reference on
 * the image and the record as it was.
 */
#include "gl2_internal.h"

namespace {

struct link_source {
    const gl2_hw_format *format;
    EGLint width, height;
    vrl_memdesc_t memory; /* the storage that passes to the image */
};

/* Checks the source and describes what would be linked; 1 when it can. */
int check_source(gl2_context *ctx, const gl2_tex_image *image, EGLint depth_offset, link_source *out,
                 const char *function) {
    if (!image || image->memory.gpuaddr == 0 || image->external) {
        gl2_error(ctx, GL_INVALID_OPERATION, function);
        return 0;
    }
    if (!image->format || !image->format->image_format) {
        gl2_error(ctx, GL_INVALID_VALUE, function);
        return 0;
    }
    out->format = image->format;
    out->width = image->width;
    out->height = image->height;
    out->memory = image->memory;
    if (depth_offset >= 0) {
        if (depth_offset >= image->depth) {
            gl2_error(ctx, GL_INVALID_OPERATION, function);
            return 0;
        }
        uint64_t slice = static_cast<uint64_t>(image->width) * static_cast<uint64_t>(image->height) *
                         static_cast<uint64_t>(image->format->bytes_per_pixel);
        uint64_t offset = slice * static_cast<uint64_t>(depth_offset);
        out->memory.gpuaddr += offset;
        if (out->memory.hostptr)
            out->memory.hostptr = static_cast<uint8_t *>(out->memory.hostptr) + offset;
        out->memory.size = static_cast<uint32_t>(slice);
    }
    return 1;
}

/* Allocates the descriptors, takes the reference and fills the record; 1
 * on success, 0 (with an error, nothing changed) on failure. */
int describe(gl2_context *ctx, EGLImageRecord *image, const link_source *source, const char *function) {
    if (image->memory || image->second_memory) {
        gl2_error(ctx, GL_INVALID_VALUE, function); /* the record is already described */
        return 0;
    }
    const EGLClientCallbacks *cb = ctx->callbacks;
    if (!cb || !cb->eglImageAcquire) {
        gl2_error(ctx, GL_INVALID_OPERATION, function);
        return 0;
    }
    vrl_memdesc_t *first = static_cast<vrl_memdesc_t *>(os_calloc(1, sizeof(vrl_memdesc_t)));
    vrl_memdesc_t *second = static_cast<vrl_memdesc_t *>(os_calloc(1, sizeof(vrl_memdesc_t)));
    if (!first || !second) {
        os_free(first);
        os_free(second);
        gl2_error(ctx, GL_OUT_OF_MEMORY, function);
        return 0;
    }
    /* One reference for the source object. */
    if (!cb->eglImageAcquire(image->handle)) {
        os_free(first);
        os_free(second);
        gl2_error(ctx, GL_INVALID_OPERATION, function);
        return 0;
    }
    const gl2_hw_format *f = source->format;
    *first = source->memory;
    *second = source->memory;
    image->memory = first;
    image->second_memory = second;
    image->descriptor_holders = 1;
    image->width = source->width;
    image->height = source->height;
    image->pitch = f->bytes_per_pixel * source->width;
    image->plane_count = 1;
    image->yuv_format_index = 0;
    image->plane_pitch[0] = image->pitch;
    image->plane_pitch[1] = 0;
    image->plane_pitch[2] = 0;
    image->resolve_flag = f->bytes_per_pixel == 3 ? 1 : 0;
    image->red_size = f->red_size;
    image->green_size = f->green_size;
    image->blue_size = f->blue_size;
    image->alpha_size = f->alpha_size;
    image->red_offset = f->red_offset;
    image->green_offset = f->green_offset;
    image->blue_offset = f->blue_offset;
    image->alpha_offset = f->alpha_offset;
    image->color_space = f->color_space;
    GL2_DEBUG_LOG(function, "image %lu: %dx%d %s", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(image->handle)),
                  source->width, source->height, f->name);
    return 1;
}

/* A slot's context and record: 1 when it has both; otherwise 0, with
 * GL_INVALID_VALUE recorded when there is a context to record it in. */
int slot_arguments(gl2_context *ctx, const EGLImageRecord *image, const char *function) {
    if (ctx && image)
        return 1;
    if (ctx)
        gl2_error(ctx, GL_INVALID_VALUE, function);
    return 0;
}

/* An object a fill slot may make an image from: it exists, is no image's
 * source yet and uses no image as its storage. */
template <typename Object>
bool can_link(const Object *object) {
    return object && !object->linked_image && !object->target_image;
}

/* The texture of a fill slot, checked: 0 after recording the error. */
gl2_texture *fill_texture(gl2_context *ctx, uint32_t name, EGLImageRecord *image, GLenum target,
                          const char *function) {
    if (!slot_arguments(ctx, image, function)) {
        if (!ctx)
            os_alog(2, GL2_LOG_TAG, 0, __LINE__, function, "no GL context or image record");
        return nullptr;
    }
    gl2_texture *t = gl2_texture_find(ctx, name);
    if (!can_link(t) || t->target != target) {
        gl2_error(ctx, GL_INVALID_VALUE, function);
        return nullptr;
    }
    for (int f = 0; f < GL2_CUBE_FACES; f++)
        for (int l = 0; l < GL2_MAX_LEVELS; l++)
            if (t->images[f][l].memory.gpuaddr)
                return t;
    gl2_error(ctx, GL_INVALID_VALUE, function); /* no hardware texture */
    return nullptr;
}

EGLint fill_texture_image(void *gl_context, uint32_t texture, EGLImageRecord *image, GLenum target, EGLint face,
                          EGLint level, EGLint depth_offset, const char *function) {
    gl2_context *ctx = static_cast<gl2_context *>(gl_context);
    gl2_api_scope scope;
    gl2_texture *t = fill_texture(ctx, texture, image, target, function);
    if (!t)
        return 0;
    if (face < 0 || face >= GL2_CUBE_FACES) {
        gl2_error(ctx, GL_INVALID_VALUE, function);
        return 0;
    }
    const gl2_tex_image *source = (level >= 0 && level < GL2_MAX_LEVELS) ? &t->images[face][level] : nullptr;
    link_source link;
    if (!check_source(ctx, source, depth_offset, &link, function))
        return 0;
    if (!describe(ctx, image, &link, function))
        return 0;
    t->linked_image = image->handle;
    t->linked_face = face;
    t->linked_level = level;
    return 1;
}

} // namespace

extern "C" ORVANE_EXPORT EGLint oglFill2DImageDesc(void *gl_context, uint32_t texture, EGLImageRecord *image,
                                                   EGLint level) {
    return fill_texture_image(gl_context, texture, image, GL_TEXTURE_2D, 0, level, -1, "oglFill2DImageDesc");
}

extern "C" ORVANE_EXPORT EGLint oglFillCubeMapImageDesc(void *gl_context, uint32_t texture, EGLImageRecord *image,
                                                        EGLint level, EGLint face) {
    return fill_texture_image(gl_context, texture, image, GL_TEXTURE_CUBE_MAP, face, level, -1,
                              "oglFillCubeMapImageDesc");
}

extern "C" ORVANE_EXPORT EGLint oglFill3DImageDesc(void *gl_context, uint32_t texture, EGLImageRecord *image,
                                                   EGLint level, EGLint depth_offset) {
    if (depth_offset < 0) {
        gl2_context *ctx = static_cast<gl2_context *>(gl_context);
        gl2_api_scope scope;
        if (ctx)
            gl2_error(ctx, GL_INVALID_VALUE, "oglFill3DImageDesc");
        return 0;
    }
    return fill_texture_image(gl_context, texture, image, GL_TEXTURE_3D_OES, 0, level, depth_offset,
                              "oglFill3DImageDesc");
}

extern "C" ORVANE_EXPORT EGLint oglFillRenderBufferImageDesc(void *gl_context, uint32_t renderbuffer,
                                                             EGLImageRecord *image) {
    const char *function = "oglFillRenderBufferImageDesc";
    gl2_context *ctx = static_cast<gl2_context *>(gl_context);
    gl2_api_scope scope;
    if (!slot_arguments(ctx, image, function))
        return 0;
    gl2_renderbuffer *rb = gl2_renderbuffer_find(ctx, renderbuffer);
    if (!can_link(rb)) {
        gl2_error(ctx, GL_INVALID_VALUE, function);
        return 0;
    }
    gl2_tex_image storage = {};
    storage.width = rb->width;
    storage.height = rb->height;
    storage.depth = 1;
    storage.format = rb->format;
    storage.memory = rb->memory;
    storage.external = rb->external;
    link_source link;
    if (!check_source(ctx, &storage, -1, &link, function))
        return 0;
    if (!describe(ctx, image, &link, function))
        return 0;
    rb->linked_image = image->handle;
    return 1;
}

/* Slot 35; reached through the table only. */
extern "C" EGLint oglFreeHWImage(void *gl_context, EGLImageRecord *image) {
    const char *function = "oglFreeHWImage";
    gl2_context *ctx = static_cast<gl2_context *>(gl_context);
    gl2_api_scope scope;
    if (!slot_arguments(ctx, image, function))
        return 0;
    if (image->target < EGL_GL_TEXTURE_2D_KHR || image->target > EGL_GL_RENDERBUFFER_KHR)
        return 0;
    if (image->second_memory && image->second_memory->gpuaddr) {
        vrl_memdesc_t storage = *image->second_memory;
        gl2_free_memory(ctx, &storage);
    }
    return 1;
}
