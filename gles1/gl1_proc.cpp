/*
 * The OpenGL ES 1.x library's GL entry points: its own glTexImage2D and
 * glGetError, and the 62 extension functions of oglGetProcAddress (from
 * "glBlendEquationSeparateOES" on, names from the Khronos ES 1.x headers).
 *
 * The EGL-image targets forward to the ES 2/3 library with the inner
 * context current there. Every other extension function records
 * GL_INVALID_OPERATION on the current ES 1.x context under its own name and
 * returns 0 whatever result type the caller expects.
 */
#include "gl1_internal.h"

namespace {

// Without a current context the call is only logged, since gl1_error accepts null.
void unsupported(const char *name) { gl1_error(gl1_current(), GL_INVALID_OPERATION, name); }

/* Moves an error the ES 2/3 call left on the inner context to ours, keeping
 * the first one; returns whether there was one. */
bool take_inner_error(gl1_context *ctx) {
    // ctx must not be null and its inner context must be current, because the ES 2/3 glGetError
    // reads the current context there. Reading also clears the error, so one that finds ctx->error
    // already taken is dropped, yet still reported as true.
    const gl1_library *lib = gl1_lib();
    if (!lib || !lib->es2_get_error)
        return false;
    GLenum error = lib->es2_get_error();
    if (error == GL_NO_ERROR)
        return false;
    if (ctx->error == GL_NO_ERROR)
        ctx->error = error;
    return true;
}

// An error of the forwarded call stays on the inner context until glGetError or the next
// glTexImage2D collects it through take_inner_error. Without a current ES 1.x context the call is
// ignored.
void GL_APIENTRY image_target_texture(GLenum target, GLeglImageOES image) {
    gl1_context *ctx = gl1_current();
    const gl1_library *lib = gl1_lib();
    if (!ctx || !lib || !lib->es2_image_target_texture)
        return;
    lib->es2_image_target_texture(target, image);
}

void GL_APIENTRY image_target_renderbuffer(GLenum target, GLeglImageOES image) {
    gl1_context *ctx = gl1_current();
    const gl1_library *lib = gl1_lib();
    if (!ctx || !lib || !lib->es2_image_target_renderbuffer)
        return;
    lib->es2_image_target_renderbuffer(target, image);
}

struct proc_entry {
    const char *name;
    OGLProc function;
};

// Expanded twice, once to define the stubs and once to build the table, so a function added here
// gets both. STUB takes the name alone; IMPL also names the function that does the work.
#define GL1_EXTENSION_PROCS(IMPL, STUB) \
    STUB(glBlendEquationSeparateOES) \
    STUB(glBlendFuncSeparateOES) \
    STUB(glBlendEquationOES) \
    STUB(glDrawTexsOES) \
    STUB(glDrawTexiOES) \
    STUB(glDrawTexsvOES) \
    STUB(glDrawTexivOES) \
    STUB(glDrawTexfOES) \
    STUB(glDrawTexfvOES) \
    STUB(glIsRenderbufferOES) \
    STUB(glBindRenderbufferOES) \
    STUB(glDeleteRenderbuffersOES) \
    STUB(glGenRenderbuffersOES) \
    STUB(glRenderbufferStorageOES) \
    STUB(glGetRenderbufferParameterivOES) \
    STUB(glIsFramebufferOES) \
    STUB(glBindFramebufferOES) \
    STUB(glDeleteFramebuffersOES) \
    STUB(glGenFramebuffersOES) \
    STUB(glCheckFramebufferStatusOES) \
    STUB(glFramebufferRenderbufferOES) \
    STUB(glFramebufferTexture2DOES) \
    STUB(glGetFramebufferAttachmentParameterivOES) \
    STUB(glGenerateMipmapOES) \
    STUB(glMapBufferOES) \
    STUB(glUnmapBufferOES) \
    STUB(glGetBufferPointervOES) \
    STUB(glCurrentPaletteMatrixOES) \
    STUB(glLoadPaletteFromModelViewMatrixOES) \
    STUB(glMatrixIndexPointerOES) \
    STUB(glWeightPointerOES) \
    STUB(glPointSizePointerOES) \
    STUB(glClearDepthfOES) \
    STUB(glClipPlanefOES) \
    STUB(glDepthRangefOES) \
    STUB(glFrustumfOES) \
    STUB(glGetClipPlanefOES) \
    STUB(glOrthofOES) \
    STUB(glTexGenfOES) \
    STUB(glTexGenfvOES) \
    STUB(glTexGeniOES) \
    STUB(glTexGenivOES) \
    STUB(glGetTexGenfvOES) \
    STUB(glGetTexGenivOES) \
    STUB(glBindVertexArrayOES) \
    STUB(glDeleteVertexArraysOES) \
    STUB(glGenVertexArraysOES) \
    STUB(glIsVertexArrayOES) \
    IMPL(glEGLImageTargetTexture2DOES, image_target_texture) \
    IMPL(glEGLImageTargetRenderbufferStorageOES, image_target_renderbuffer) \
    STUB(glInsertEventMarkerEXT) \
    STUB(glPushGroupMarkerEXT) \
    STUB(glPopGroupMarkerEXT) \
    STUB(glDiscardFramebufferEXT) \
    STUB(glMapBufferRangeEXT) \
    STUB(glFlushMappedBufferRangeEXT) \
    STUB(glMultiDrawArraysEXT) \
    STUB(glMultiDrawElementsEXT) \
    STUB(glGetGraphicsResetStatusEXT) \
    STUB(glReadnPixelsEXT) \
    STUB(glGetnUniformfvEXT) \
    STUB(glGetnUniformivEXT)

// STUB(glMapBufferOES) defines stub_glMapBufferOES, which keeps clear of the prototype in the GL
// headers, while #name still logs the public name.
#define DEFINE_STUB(name) \
    uintptr_t GL_APIENTRY stub_##name(void) { \
        unsupported(#name); \
        return 0; \
    }
// Expands to nothing, because the IMPL functions are already defined above.
#define NO_STUB(name, function)
GL1_EXTENSION_PROCS(NO_STUB, DEFINE_STUB)

#define IMPL_ENTRY(name, function) {#name, reinterpret_cast<OGLProc>(function)},
#define STUB_ENTRY(name) {#name, reinterpret_cast<OGLProc>(stub_##name)},
const proc_entry kExtensionProcs[] = {GL1_EXTENSION_PROCS(IMPL_ENTRY, STUB_ENTRY)};
// 60 stubs and 2 image targets; adding or dropping an entry stops the build until the number is
// changed too.
static_assert(sizeof(kExtensionProcs) / sizeof(kExtensionProcs[0]) == 62, "62 extension functions");

} // namespace

// Shared by glTexImage2D and oglSetSurfaceTexture. ctx must be the current context, as both the
// upload and the error query act on whatever is current in the ES 2/3 library.
int gl1_tex_image_2d(gl1_context *ctx, GLenum target, GLint level, GLint internalformat, GLsizei width,
                     GLsizei height, GLint border, GLenum format, GLenum type, const void *pixels) {
    const gl1_library *lib = gl1_lib();
    if (!lib || !lib->es2_tex_image_2d) {
        gl1_error(ctx, GL_INVALID_OPERATION, "glTexImage2D");
        return 0;
    }
    // Also empties the inner error before the upload. Otherwise a GL_INVALID_ENUM left by an
    // earlier call would be read after a successful upload and turn its result into 0.
    take_inner_error(ctx); /* an older error stays the first */
    lib->es2_tex_image_2d(target, level, internalformat, width, height, border, format, type, pixels);
    return take_inner_error(ctx) ? 0 : 1;
}

extern "C" ORVANE_EXPORT void GL_APIENTRY glTexImage2D(GLenum target, GLint level, GLint internalformat, GLsizei width,
                                                       GLsizei height, GLint border, GLenum format, GLenum type,
                                                       const void *pixels) {
    gl1_context *ctx = gl1_current();
    if (!ctx)
        return;
    (void)gl1_tex_image_2d(ctx, target, level, internalformat, width, height, border, format, type, pixels);
}

extern "C" ORVANE_EXPORT GLenum GL_APIENTRY glGetError(void) {
    gl1_context *ctx = gl1_current();
    if (!ctx)
        return GL_NO_ERROR;
    // Collects what forwarded calls left on the inner context. If ctx->error is already 0x0502 and
    // the inner error is 0x0500, this call returns 0x0502 and the next one GL_NO_ERROR.
    take_inner_error(ctx);
    GLenum error = ctx->error;
    ctx->error = GL_NO_ERROR;
    return error;
}

// Searches the extension table only, so a core name such as glTexImage2D gives null even though
// this library exports it. A stubbed name gives a non-null pointer, so the result does not show
// that the function is supported.
extern "C" ORVANE_EXPORT OGLProc oglGetProcAddress(const char *name) {
    if (!name)
        return nullptr;
    for (const proc_entry &e : kExtensionProcs)
        if (os_strcmp(e.name, name) == 0)
            return e.function;
    return nullptr;
}
