/*
 * The GL entry points for state, clearing and reading back, and the
 * client-API slots that are those calls on the current context
 * (oglGetIntegerv, oglScissor, oglViewport), with the slots that do nothing.
 *
 * Every entry point acts on the calling thread's current context; without
 * one, or on a lost context, it does nothing. GL errors are sticky per
 * context: the first since the last glGetError is kept, every one is logged.
 */
#include "gl2_internal.h"

namespace {

// The result is a default that a known layout then overrides, so both outputs are set on every
// path, even for a null surface. get_integer passes the draw surface's layout here and
// glReadPixels the read buffer's, so both follow one rule.
void implementation_read_format(const gl2_render_surface *rs, GLint *format, GLint *type) {
    *format = GL_RGBA;
    *type = GL_UNSIGNED_BYTE;
    if (!rs)
        return;
    // Other two-byte layouts, for example 4-4-4-4, keep the RGBA and unsigned byte default, which
    // glReadPixels serves by unpacking each pixel.
    if (rs->bytes_per_pixel == 2 && rs->sizes[0] == 5 && rs->sizes[1] == 6 && rs->sizes[2] == 5) {
        *format = GL_RGB;
        *type = GL_UNSIGNED_SHORT_5_6_5;
    } else if (rs->bytes_per_pixel == 3) {
        *format = GL_RGB;
        *type = GL_UNSIGNED_BYTE;
    }
}

/* The render surface whose layout the context reports, without asking a
 * window for its buffer. */
const gl2_render_surface *described_draw(const gl2_context *ctx) {
    const gl2_client_surface *cs = ctx->draw;
    // The range check comes before the index is used, and it keeps the lookup on colour buffers,
    // because the render array also holds the depth and stencil slots.
    if (!cs || cs->active_buffer < 0 || cs->active_buffer >= EGL_SURFACE_DESCRIPTOR_COLOR_BUFFERS)
        return nullptr;
    const gl2_render_surface *rs = &cs->render[cs->active_buffer];
    return rs->valid ? rs : nullptr;
}

// The caller must hold the API scope and pass a non-null array with room for the answer: four
// values for the viewport and scissor boxes, two for GL_MAX_VIEWPORT_DIMS, one for the rest. A
// name that is not accepted records GL_INVALID_ENUM and leaves the array untouched. A null rs is
// normal here and gives zero channel bits.
void get_integer(gl2_context *ctx, GLenum pname, GLint *data, const char *function) {
    const gl2_render_surface *rs = described_draw(ctx);
    switch (pname) {
    case GL_VIEWPORT:
        for (int i = 0; i < 4; i++)
            data[i] = ctx->viewport[i];
        return;
    case GL_SCISSOR_BOX:
        for (int i = 0; i < 4; i++)
            data[i] = ctx->scissor[i];
        return;
    case GL_TEXTURE_BINDING_2D: data[0] = static_cast<GLint>(ctx->binding_2d); return;
    case GL_TEXTURE_BINDING_CUBE_MAP: data[0] = static_cast<GLint>(ctx->binding_cube); return;
    case GL_TEXTURE_BINDING_3D_OES: data[0] = static_cast<GLint>(ctx->binding_3d); return;
    case GL_TEXTURE_BINDING_EXTERNAL_OES: data[0] = static_cast<GLint>(ctx->binding_external); return;
    case GL_RENDERBUFFER_BINDING: data[0] = static_cast<GLint>(ctx->binding_renderbuffer); return;
    case GL_MAX_TEXTURE_SIZE:
    case GL_MAX_CUBE_MAP_TEXTURE_SIZE:
    case GL_MAX_RENDERBUFFER_SIZE:
    case GL_MAX_3D_TEXTURE_SIZE_OES:
        data[0] = GL2_MAX_TEXTURE_SIZE;
        return;
    case GL_MAX_VIEWPORT_DIMS:
        data[0] = data[1] = GL2_MAX_TEXTURE_SIZE;
        return;
    case GL_RED_BITS: data[0] = rs ? rs->sizes[0] : 0; return;
    case GL_GREEN_BITS: data[0] = rs ? rs->sizes[1] : 0; return;
    case GL_BLUE_BITS: data[0] = rs ? rs->sizes[2] : 0; return;
    case GL_ALPHA_BITS: data[0] = rs ? rs->sizes[3] : 0; return;
    case GL_IMPLEMENTATION_COLOR_READ_FORMAT: {
        GLint type;
        // The helper yields format and type together; each of these two queries keeps one half and
        // drops the other into a local.
        implementation_read_format(rs, &data[0], &type);
        return;
    }
    case GL_IMPLEMENTATION_COLOR_READ_TYPE: {
        GLint format;
        implementation_read_format(rs, &format, &data[0]);
        return;
    }
    case GL_RESET_NOTIFICATION_STRATEGY_EXT:
        data[0] = (ctx->reset_flags & OGL_RESET_LOSE_CONTEXT_ON_RESET) ? GL_LOSE_CONTEXT_ON_RESET_EXT
                                                                       : GL_NO_RESET_NOTIFICATION_EXT;
        return;
    case GL_CONTEXT_ROBUST_ACCESS_EXT:
        data[0] = (ctx->reset_flags & OGL_RESET_ROBUST_ACCESS) ? 1 : 0;
        return;
    case GL_MAJOR_VERSION:
    case GL_MINOR_VERSION:
        // An ES 2 context falls through to GL_INVALID_ENUM, because these two names only exist
        // from ES 3.0 on.
        if (ctx->flags & GL2_CONTEXT_FLAG_ES3) {
            data[0] = pname == GL_MAJOR_VERSION ? 3 : 0;
            return;
        }
        break;
    default:
        break;
    }
    gl2_error(ctx, GL_INVALID_ENUM, function);
}

// Both sizes are checked before the first store, so a rejected call leaves the old box whole. Zero
// sizes and negative origins are accepted.
void set_box(gl2_context *ctx, GLint *box, GLint x, GLint y, GLsizei width, GLsizei height, const char *function) {
    if (width < 0 || height < 0) {
        gl2_error(ctx, GL_INVALID_VALUE, function);
        return;
    }
    box[0] = x;
    box[1] = y;
    box[2] = width;
    box[3] = height;
}

GLfloat clamp01(GLfloat v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

} // namespace

/* ---- GL entry points ------------------------------------------------------- */

extern "C" ORVANE_EXPORT GLenum GL_APIENTRY glGetError(void) {
    // This does not use GL2_BEGIN, which returns early on a lost context, so a pending error can
    // still be fetched after a loss.
    gl2_context *ctx = gl2_current();
    if (!ctx)
        return GL_NO_ERROR;
    gl2_api_scope scope;
    GLenum error = ctx->error;
    // Resetting the value lets gl2_error record the next error, as it keeps only the first one
    // since this call.
    ctx->error = GL_NO_ERROR;
    return error;
}

extern "C" ORVANE_EXPORT const GLubyte *GL_APIENTRY glGetString(GLenum name) {
    // As in glGetError, there is no check for a lost context. The strings returned are literals,
    // so they outlive the context and the caller must not free them.
    gl2_context *ctx = gl2_current();
    if (!ctx)
        return nullptr;
    gl2_api_scope scope;
    bool es3 = (ctx->flags & GL2_CONTEXT_FLAG_ES3) != 0;
    const char *s = nullptr;
    switch (name) {
    case GL_VENDOR: s = "Orvane"; break;
    case GL_RENDERER: s = "Orvane simulated GPU"; break;
    case GL_VERSION: s = es3 ? "OpenGL ES 3.0 Orvane" : "OpenGL ES 2.0 Orvane"; break;
    case GL_SHADING_LANGUAGE_VERSION: s = es3 ? "OpenGL ES GLSL ES 3.00" : "OpenGL ES GLSL ES 1.00"; break;
    case GL_EXTENSIONS:
        // The pieces join into one space-separated list, so each piece but the last must end in a
        // space or two names would run together.
        s = "GL_OES_EGL_image GL_OES_EGL_image_external GL_OES_texture_3D GL_OES_rgb8_rgba8 "
            "GL_OES_depth_texture GL_OES_texture_half_float GL_EXT_texture_format_BGRA8888 "
            "GL_EXT_texture_rg GL_EXT_sRGB GL_OES_EGL_sync";
        break;
    default:
        gl2_error(ctx, GL_INVALID_ENUM, "glGetString");
        return nullptr;
    }
    return reinterpret_cast<const GLubyte *>(s);
}

extern "C" ORVANE_EXPORT void GL_APIENTRY glClearColor(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha) {
    // The macro declares ctx and a scope object that holds the API mutex until the function
    // returns. It expands to several statements, so it must stand at function level and not as the
    // body of an if.
    GL2_BEGIN(ctx);
    ctx->clear_color[0] = clamp01(red);
    ctx->clear_color[1] = clamp01(green);
    ctx->clear_color[2] = clamp01(blue);
    ctx->clear_color[3] = clamp01(alpha);
}

extern "C" ORVANE_EXPORT void GL_APIENTRY glClear(GLbitfield mask) {
    GL2_BEGIN(ctx);
    // One unknown bit rejects the whole call, even when valid bits are set beside it.
    if (mask & ~static_cast<GLbitfield>(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT)) {
        gl2_error(ctx, GL_INVALID_VALUE, "glClear");
        return;
    }
    if (!(mask & GL_COLOR_BUFFER_BIT))
        return; /* no depth or stencil buffers are kept */
    // This may ask the window for its back buffer, so it comes after the mask tests: a depth-only
    // clear returns without touching the window.
    gl2_render_surface *rs = gl2_draw_buffer(ctx);
    if (!rs) {
        gl2_error(ctx, GL_INVALID_FRAMEBUFFER_OPERATION, "glClear");
        return;
    }
    // The command takes copies of the layout and colour, so a glClearColor made after this call
    // does not change a clear that is still queued.
    gl2_clear_command c = {};
    c.host = static_cast<uint8_t *>(rs->memory.hostptr);
    c.gpuaddr = rs->memory.gpuaddr;
    c.size = rs->memory.size;
    c.width = rs->width;
    c.height = rs->height;
    c.stride = rs->stride;
    c.bytes_per_pixel = rs->bytes_per_pixel;
    for (int i = 0; i < 4; i++) {
        c.sizes[i] = rs->sizes[i];
        c.offsets[i] = rs->offsets[i];
        c.color[i] = ctx->clear_color[i];
    }
    c.rect[0] = 0;
    c.rect[1] = 0;
    c.rect[2] = rs->width;
    c.rect[3] = rs->height;
    (void)gl2_append_clear(ctx, &c, "glClear");
}

extern "C" ORVANE_EXPORT void GL_APIENTRY glFlush(void) {
    // This hands over the pending commands without waiting for them; glFinish below also waits for
    // the last submission.
    GL2_BEGIN(ctx);
    (void)gl2_submit(ctx, "glFlush");
}

extern "C" ORVANE_EXPORT void GL_APIENTRY glFinish(void) {
    GL2_BEGIN(ctx);
    (void)gl2_finish(ctx, "glFinish");
}

extern "C" ORVANE_EXPORT void GL_APIENTRY glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format,
                                                       GLenum type, void *pixels) {
    const char *function = "glReadPixels";
    GL2_BEGIN(ctx);
    if (width < 0 || height < 0) {
        gl2_error(ctx, GL_INVALID_VALUE, function);
        return;
    }
    gl2_render_surface *rs = gl2_read_buffer(ctx);
    if (!rs) {
        gl2_error(ctx, GL_INVALID_FRAMEBUFFER_OPERATION, function);
        return;
    }
    GLint native_format, native_type;
    // Two pairs are accepted: RGBA with unsigned bytes, which is converted, and the buffer's own
    // pair, which is copied. For a 5-6-5 buffer the second is GL_RGB with GL_UNSIGNED_SHORT_5_6_5.
    implementation_read_format(rs, &native_format, &native_type);
    bool rgba = format == GL_RGBA && type == GL_UNSIGNED_BYTE;
    bool native = static_cast<GLint>(format) == native_format && static_cast<GLint>(type) == native_type;
    if (!rgba && !native) {
        gl2_error(ctx, GL_INVALID_OPERATION, function);
        return;
    }
    // Standing after the checks, an empty read still reports a bad format; standing before
    // gl2_finish, it costs no GPU wait.
    if (!pixels || width == 0 || height == 0)
        return;
    (void)gl2_finish(ctx, function);
    // The wait can drop the API mutex, so another thread may have changed the surface meanwhile.
    // The pointer is fetched again and the context tested for loss. The limit of 4 bytes keeps a
    // pixel within the 32-bit value built below.
    rs = gl2_read_buffer(ctx);
    if (!rs || ctx->lost || rs->bytes_per_pixel < 1 || rs->bytes_per_pixel > 4 || rs->stride <= 0)
        return;
    // This has to follow the wait and precede the first read through hostptr, or the CPU could see
    // cached bytes older than the GPU's writes.
    if (ctx->read->cache_invalidate)
        ctx->read->cache_invalidate();
    const EGLint bpp = rgba ? 4 : rs->bytes_per_pixel;
    // Output rows are padded to a multiple of 4 bytes, GL's default pack alignment. Three 5-6-5
    // pixels take 6 bytes, and (6 + 3) with the low two bits cleared gives 8.
    const uint64_t out_row = (static_cast<uint64_t>(width) * static_cast<uint64_t>(bpp) + 3u) & ~static_cast<uint64_t>(3u);
    const uint8_t *src = static_cast<const uint8_t *>(rs->memory.hostptr);
    uint8_t *dst = static_cast<uint8_t *>(pixels);
    for (GLsizei j = 0; j < height; j++) {
        // The sum is 64-bit so that a large y cannot overflow. Rows outside the buffer are skipped
        // and their output is left as the caller had it. In a buffer 100 rows high, gy 0 reads
        // buffer row 99.
        int64_t gy = static_cast<int64_t>(y) + j;
        if (gy < 0 || gy >= rs->height)
            continue;
        /* GL rows count from the bottom; the buffer's from the top. */
        uint64_t row = static_cast<uint64_t>(rs->height - 1 - gy) * static_cast<uint64_t>(rs->stride);
        for (GLsizei i = 0; i < width; i++) {
            int64_t gx = static_cast<int64_t>(x) + i;
            if (gx < 0 || gx >= rs->width)
                continue;
            uint64_t at = row + static_cast<uint64_t>(gx) * static_cast<uint64_t>(rs->bytes_per_pixel);
            // A pixel that would end past the allocation is skipped, whatever the recorded stride
            // and height say.
            if (at + static_cast<uint64_t>(rs->bytes_per_pixel) > rs->memory.size)
                continue;
            // The position depends on i and j alone, so skipped pixels leave gaps and do not shift
            // later ones.
            uint8_t *out = dst + static_cast<uint64_t>(j) * out_row + static_cast<uint64_t>(i) * static_cast<uint64_t>(bpp);
            // RGBA is tested first, so a four-byte buffer is unpacked as well and its channel
            // offsets are honoured.
            if (!rgba) {
                os_memcpy(out, src + at, static_cast<size_t>(rs->bytes_per_pixel));
                continue;
            }
            // The first byte in memory becomes the lowest bits: bytes 0x00, 0xF8 give 0xF800. The
            // channel offsets are applied to that value.
            uint32_t pixel = 0;
            for (EGLint b = 0; b < rs->bytes_per_pixel; b++)
                pixel |= static_cast<uint32_t>(src[at + static_cast<uint64_t>(b)]) << (8 * b);
            gl2_unpack_pixel(rs->sizes, rs->offsets, pixel, out);
        }
    }
}

extern "C" ORVANE_EXPORT void GL_APIENTRY glViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
    GL2_BEGIN(ctx);
    set_box(ctx, ctx->viewport, x, y, width, height, "glViewport");
}

extern "C" ORVANE_EXPORT void GL_APIENTRY glScissor(GLint x, GLint y, GLsizei width, GLsizei height) {
    GL2_BEGIN(ctx);
    set_box(ctx, ctx->scissor, x, y, width, height, "glScissor");
}

extern "C" ORVANE_EXPORT void GL_APIENTRY glGetIntegerv(GLenum pname, GLint *data) {
    GL2_BEGIN(ctx);
    if (!data)
        return;
    get_integer(ctx, pname, data, "glGetIntegerv");
}

/* ---- client-API slots ------------------------------------------------------------ */

extern "C" ORVANE_EXPORT void oglGetIntegerv(uint32_t name, EGLint *value) {
    GL2_BEGIN(ctx);
    if (!value)
        return;
    // The slot shares the GL call's code, so its answers and errors are the same and only the
    // logged function name differs.
    get_integer(ctx, name, value, "oglGetIntegerv");
}

extern "C" ORVANE_EXPORT void oglScissor(EGLint x, EGLint y, EGLint width, EGLint height) {
    GL2_BEGIN(ctx);
    set_box(ctx, ctx->scissor, x, y, width, height, "oglScissor");
}

extern "C" ORVANE_EXPORT void oglViewport(EGLint x, EGLint y, EGLint width, EGLint height) {
    GL2_BEGIN(ctx);
    set_box(ctx, ctx->viewport, x, y, width, height, "oglViewport");
}

// The empty slots take no lock and look at no context, so they can be called on a thread that has
// none.
extern "C" ORVANE_EXPORT void oglCheckValidity(void) {}

extern "C" ORVANE_EXPORT void oglSelectContext(void) {}

extern "C" ORVANE_EXPORT void oglSetClaimFreeBuffer(void) {}

extern "C" ORVANE_EXPORT EGLint oglGetMaxDisplayDimension(void) { return 0; }
