/*
 * Internals of the OpenGL ES 1.x library.
 *
 * Each ES 1.x context wraps an ES 2/3 context of the ES 2/3 library (the
 * inner context), which does all the work; the library reaches the ES 2/3
 * library only through the functions it looks up by name when its table is
 * first fetched. The ES 1.x library's current context lives in a TLS key of
 * its own; making an ES 1.x context current also makes its inner context
 * current in the ES 2/3 library, since the forwarded slots that act on "the
 * current context" act on the ES 2/3 library's.
 */
#ifndef ORVANE_GLES1_GL1_INTERNAL_H
#define ORVANE_GLES1_GL1_INTERNAL_H

#include <stdint.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GLES/gl.h>
#include <GLES/glext.h>

#include "ogl_client_api.h"
#include "orvane_export.h"
#include "platform/os.h"

extern "C" {
#define GL1_DECLARE_SLOT(slot, name, result, params) OGLClientFn_##name name;
OGL_CLIENT_API_SLOT_LIST(GL1_DECLARE_SLOT)
#undef GL1_DECLARE_SLOT
ORVANE_EXPORT OGLGetClientAPIFunctionsFn oglGetClientAPIFunctions;
}

#define GL1_LOG_TAG "Orvane-ES11"

typedef struct gl1_context {
    void *inner; /* the ES 2/3 context */
    EGLClientFn_eglImageAcquire *image_acquire;
    EGLClientFn_eglImageRelease *image_release;
    EGLint viewport[4];
    GLenum error;
} gl1_context;

typedef void GL_APIENTRY gl1_TexImage2D_fn(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum,
                                           const void *);
typedef GLenum GL_APIENTRY gl1_GetError_fn(void);
typedef void GL_APIENTRY gl1_EGLImageTarget_fn(GLenum, GLeglImageOES);

/* What the library found in the ES 2/3 library. */
typedef struct gl1_library {
    OGLClientAPIFunctions es2;                    /* by name; oglFreeHWImage stays null */
    OGLClientFn_oglFreeHWImage *es2_free_hw_image; /* from the ES 2/3 library's own table */
    gl1_TexImage2D_fn *es2_tex_image_2d;
    gl1_GetError_fn *es2_get_error;
    gl1_EGLImageTarget_fn *es2_image_target_texture;
    gl1_EGLImageTarget_fn *es2_image_target_renderbuffer;
} gl1_library;

/* The ES 2/3 functions; null before a successful table fetch. */
const gl1_library *gl1_lib(void);
/* The calling thread's current ES 1.x context. */
gl1_context *gl1_current(void);
void gl1_set_current(gl1_context *ctx);
/* The library's glTexImage2D on ctx (current); 1 when the image was
 * specified. An error of the ES 2/3 call becomes the ES 1.x context's. */
int gl1_tex_image_2d(gl1_context *ctx, GLenum target, GLint level, GLint internalformat, GLsizei width,
                     GLsizei height, GLint border, GLenum format, GLenum type, const void *pixels);
/* Records a GL error on the context (the first since glGetError) and logs it. */
void gl1_error(gl1_context *ctx, GLenum error, const char *function);

#endif
