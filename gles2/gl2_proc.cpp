/*
 * oglGetProcAddress of the OpenGL ES 2/3 library: the two fixed name lists
 * and the functions they return.
 *
 * The extension list (77 names, from "glTexImage3DOES" on) is searched for
 * every caller; the OpenGL ES 3.0 list (117 names, from "glMapBufferRange"
 * to "glGetInternalformativ") only when the calling thread's current
 * context is a version 3 context. The names come from the Khronos headers;
 * the OpenGL ES 3.0 list also holds the extension forms of features that are
 * core in OpenGL ES 3.0 (instanced arrays, mapped buffer ranges, draw
 * buffers, queries).
 *
 * The library implements few of these functions: the EGL-image targets and
 * glTexImage3DOES. Every other name returns a function that records
 * GL_INVALID_OPERATION on the current context under its own name and returns
 * 0 whatever result type the caller expects.
 */
#include "gl2_internal.h"

// Resolves OpenGL ES function names to function pointers. Each list is written once as a macro and
// expanded twice: first into one stub function per unimplemented name, then into a constant table
// of name and pointer pairs. A lookup scans the extension table first and reads the thread's
// current context only if that misses. The pointer handed out is called later, and a stub looks up
// the current context again at that moment, so the error lands on the context current at the call,
// not at the lookup. The function declared here is defined outside this file and needs the
// declaration so that the table can take its address.
extern "C" void GL_APIENTRY gl2_TexImage3DOES(GLenum target, GLint level, GLenum internalformat, GLsizei width,
                                              GLsizei height, GLsizei depth, GLint border, GLenum format,
                                              GLenum type, const void *pixels);

namespace {

// Common body of the stubs. The name is a string literal made by the macro, so it stays valid for
// as long as the error or log code needs it.
void unsupported(const char *name) {
    gl2_context *ctx = gl2_current();
    // The GL error is recorded on a context, so without one there is nowhere to put it and the
    // call leaves only a log line.
    if (!ctx) {
        // The logged line number is the same for every stub; only the name tells which function
        // was called.
        os_alog(2, GL2_LOG_TAG, 0, __LINE__, name, "not supported (no current context)");
        return;
    }
    // Entered only once a context is known, and held until the function returns, so that the error
    // is recorded inside the scope.
    gl2_api_scope scope;
    gl2_error(ctx, GL_INVALID_OPERATION, name);
}

struct proc_entry {
    const char *name;
    // Stored under one generic pointer type; a caller has to cast it back to the real signature of
    // the named function before calling it.
    OGLProc function;
};

// IMPL takes the public name and the function that serves it, which may differ, as for
// glTexImage3DOES; STUB takes the name alone. To implement a function, change its STUB line to
// IMPL: its stub then disappears and the table points to the new function. A name may be a STUB
// only once across both lists, since a second one would define the same stub function twice.
#define GL2_EXTENSION_PROCS(IMPL, STUB) \
    IMPL(glTexImage3DOES, gl2_TexImage3DOES) \
    STUB(glTexSubImage3DOES) \
    STUB(glCopyTexSubImage3DOES) \
    STUB(glCompressedTexImage3DOES) \
    STUB(glCompressedTexSubImage3DOES) \
    STUB(glFramebufferTexture3DOES) \
    IMPL(glEGLImageTargetTexture2DOES, glEGLImageTargetTexture2DOES) \
    IMPL(glEGLImageTargetRenderbufferStorageOES, glEGLImageTargetRenderbufferStorageOES) \
    STUB(glGetProgramBinaryOES) \
    STUB(glProgramBinaryOES) \
    STUB(glMapBufferOES) \
    STUB(glUnmapBufferOES) \
    STUB(glGetBufferPointervOES) \
    STUB(glBindVertexArrayOES) \
    STUB(glDeleteVertexArraysOES) \
    STUB(glGenVertexArraysOES) \
    STUB(glIsVertexArrayOES) \
    STUB(glDiscardFramebufferEXT) \
    STUB(glRenderbufferStorageMultisampleEXT) \
    STUB(glFramebufferTexture2DMultisampleEXT) \
    STUB(glMultiDrawArraysEXT) \
    STUB(glMultiDrawElementsEXT) \
    STUB(glLabelObjectEXT) \
    STUB(glGetObjectLabelEXT) \
    STUB(glInsertEventMarkerEXT) \
    STUB(glPushGroupMarkerEXT) \
    STUB(glPopGroupMarkerEXT) \
    STUB(glGetGraphicsResetStatusEXT) \
    STUB(glReadnPixelsEXT) \
    STUB(glGetnUniformfvEXT) \
    STUB(glGetnUniformivEXT) \
    STUB(glTexStorage2DEXT) \
    STUB(glTexStorage3DEXT) \
    STUB(glTextureStorage2DEXT) \
    STUB(glTextureStorage3DEXT) \
    STUB(glActiveShaderProgramEXT) \
    STUB(glBindProgramPipelineEXT) \
    STUB(glCreateShaderProgramvEXT) \
    STUB(glDeleteProgramPipelinesEXT) \
    STUB(glGenProgramPipelinesEXT) \
    STUB(glGetProgramPipelineInfoLogEXT) \
    STUB(glGetProgramPipelineivEXT) \
    STUB(glIsProgramPipelineEXT) \
    STUB(glProgramParameteriEXT) \
    STUB(glProgramUniform1fEXT) \
    STUB(glProgramUniform1fvEXT) \
    STUB(glProgramUniform1iEXT) \
    STUB(glProgramUniform1ivEXT) \
    STUB(glProgramUniform2fEXT) \
    STUB(glProgramUniform2fvEXT) \
    STUB(glProgramUniform2iEXT) \
    STUB(glProgramUniform2ivEXT) \
    STUB(glProgramUniform3fEXT) \
    STUB(glProgramUniform3fvEXT) \
    STUB(glProgramUniform3iEXT) \
    STUB(glProgramUniform3ivEXT) \
    STUB(glProgramUniform4fEXT) \
    STUB(glProgramUniform4fvEXT) \
    STUB(glProgramUniform4iEXT) \
    STUB(glProgramUniform4ivEXT) \
    STUB(glProgramUniformMatrix2fvEXT) \
    STUB(glProgramUniformMatrix3fvEXT) \
    STUB(glProgramUniformMatrix4fvEXT) \
    STUB(glUseProgramStagesEXT) \
    STUB(glValidateProgramPipelineEXT) \
    STUB(glDebugMessageControlKHR) \
    STUB(glDebugMessageInsertKHR) \
    STUB(glDebugMessageCallbackKHR) \
    STUB(glGetDebugMessageLogKHR) \
    STUB(glPushDebugGroupKHR) \
    STUB(glPopDebugGroupKHR) \
    STUB(glObjectLabelKHR) \
    STUB(glGetObjectLabelKHR) \
    STUB(glObjectPtrLabelKHR) \
    STUB(glGetObjectPtrLabelKHR) \
    STUB(glGetPointervKHR) \
    STUB(glBlendBarrierKHR)

// Has the same two parameters as the extension list so that the same macros expand both, although
// every entry here is a STUB. A name placed here is hidden from version 2 contexts: with one
// current, glMapBufferRangeEXT gives null while glMapBufferOES, from the other list, gives a stub.
#define GL2_ES30_PROCS(IMPL, STUB) \
    STUB(glMapBufferRange) \
    STUB(glReadBuffer) \
    STUB(glDrawRangeElements) \
    STUB(glTexImage3D) \
    STUB(glTexSubImage3D) \
    STUB(glCopyTexSubImage3D) \
    STUB(glCompressedTexImage3D) \
    STUB(glCompressedTexSubImage3D) \
    STUB(glGenQueries) \
    STUB(glDeleteQueries) \
    STUB(glIsQuery) \
    STUB(glBeginQuery) \
    STUB(glEndQuery) \
    STUB(glGetQueryiv) \
    STUB(glGetQueryObjectuiv) \
    STUB(glUnmapBuffer) \
    STUB(glGetBufferPointerv) \
    STUB(glDrawBuffers) \
    STUB(glUniformMatrix2x3fv) \
    STUB(glUniformMatrix3x2fv) \
    STUB(glUniformMatrix2x4fv) \
    STUB(glUniformMatrix4x2fv) \
    STUB(glUniformMatrix3x4fv) \
    STUB(glUniformMatrix4x3fv) \
    STUB(glBlitFramebuffer) \
    STUB(glRenderbufferStorageMultisample) \
    STUB(glFramebufferTextureLayer) \
    STUB(glFlushMappedBufferRange) \
    STUB(glBindVertexArray) \
    STUB(glDeleteVertexArrays) \
    STUB(glGenVertexArrays) \
    STUB(glIsVertexArray) \
    STUB(glGetIntegeri_v) \
    STUB(glBeginTransformFeedback) \
    STUB(glEndTransformFeedback) \
    STUB(glBindBufferRange) \
    STUB(glBindBufferBase) \
    STUB(glTransformFeedbackVaryings) \
    STUB(glGetTransformFeedbackVarying) \
    STUB(glVertexAttribIPointer) \
    STUB(glGetVertexAttribIiv) \
    STUB(glGetVertexAttribIuiv) \
    STUB(glVertexAttribI4i) \
    STUB(glVertexAttribI4ui) \
    STUB(glVertexAttribI4iv) \
    STUB(glVertexAttribI4uiv) \
    STUB(glGetUniformuiv) \
    STUB(glGetFragDataLocation) \
    STUB(glUniform1ui) \
    STUB(glUniform2ui) \
    STUB(glUniform3ui) \
    STUB(glUniform4ui) \
    STUB(glUniform1uiv) \
    STUB(glUniform2uiv) \
    STUB(glUniform3uiv) \
    STUB(glUniform4uiv) \
    STUB(glClearBufferiv) \
    STUB(glClearBufferuiv) \
    STUB(glClearBufferfv) \
    STUB(glClearBufferfi) \
    STUB(glGetStringi) \
    STUB(glCopyBufferSubData) \
    STUB(glGetUniformIndices) \
    STUB(glGetActiveUniformsiv) \
    STUB(glGetUniformBlockIndex) \
    STUB(glGetActiveUniformBlockiv) \
    STUB(glGetActiveUniformBlockName) \
    STUB(glUniformBlockBinding) \
    STUB(glDrawArraysInstanced) \
    STUB(glDrawElementsInstanced) \
    STUB(glFenceSync) \
    STUB(glIsSync) \
    STUB(glDeleteSync) \
    STUB(glClientWaitSync) \
    STUB(glWaitSync) \
    STUB(glGetInteger64v) \
    STUB(glGetSynciv) \
    STUB(glGetInteger64i_v) \
    STUB(glGetBufferParameteri64v) \
    STUB(glGenSamplers) \
    STUB(glDeleteSamplers) \
    STUB(glIsSampler) \
    STUB(glBindSampler) \
    STUB(glSamplerParameteri) \
    STUB(glSamplerParameteriv) \
    STUB(glSamplerParameterf) \
    STUB(glSamplerParameterfv) \
    STUB(glGetSamplerParameteriv) \
    STUB(glGetSamplerParameterfv) \
    STUB(glVertexAttribDivisor) \
    STUB(glBindTransformFeedback) \
    STUB(glDeleteTransformFeedbacks) \
    STUB(glGenTransformFeedbacks) \
    STUB(glIsTransformFeedback) \
    STUB(glPauseTransformFeedback) \
    STUB(glResumeTransformFeedback) \
    STUB(glGetProgramBinary) \
    STUB(glProgramBinary) \
    STUB(glProgramParameteri) \
    STUB(glInvalidateFramebuffer) \
    STUB(glInvalidateSubFramebuffer) \
    STUB(glTexStorage2D) \
    STUB(glTexStorage3D) \
    STUB(glDrawArraysInstancedEXT) \
    STUB(glDrawElementsInstancedEXT) \
    STUB(glVertexAttribDivisorEXT) \
    STUB(glMapBufferRangeEXT) \
    STUB(glFlushMappedBufferRangeEXT) \
    STUB(glDrawBuffersEXT) \
    STUB(glGenQueriesEXT) \
    STUB(glDeleteQueriesEXT) \
    STUB(glIsQueryEXT) \
    STUB(glBeginQueryEXT) \
    STUB(glEndQueryEXT) \
    STUB(glGetQueryivEXT) \
    STUB(glGetQueryObjectuivEXT) \
    STUB(glGetInternalformativ)

// DEFINE_STUB(glReadBuffer) defines stub_glReadBuffer, which passes "glReadBuffer" to
// unsupported(). The result type is pointer-sized because some of these names, such as
// glMapBufferOES, return pointers.
#define DEFINE_STUB(name) \
    uintptr_t GL_APIENTRY stub_##name(void) { \
        unsupported(#name); \
        return 0; \
    }
// Expands to nothing, so implemented names get no stub.
#define NO_STUB(name, function)
// The stubs have to be defined before the tables below, which take their addresses.
GL2_EXTENSION_PROCS(NO_STUB, DEFINE_STUB)
GL2_ES30_PROCS(NO_STUB, DEFINE_STUB)

#define IMPL_ENTRY(name, function) {#name, reinterpret_cast<OGLProc>(function)},
#define STUB_ENTRY(name) {#name, reinterpret_cast<OGLProc>(stub_##name)},

const proc_entry kExtensionProcs[] = {GL2_EXTENSION_PROCS(IMPL_ENTRY, STUB_ENTRY)};
const proc_entry kEs30Procs[] = {GL2_ES30_PROCS(IMPL_ENTRY, STUB_ENTRY)};

// Adding or removing a list line stops the build until the count here is changed too.
static_assert(sizeof(kExtensionProcs) / sizeof(kExtensionProcs[0]) == 77, "77 extension functions");
// 104 core names plus the 13 EXT forms near the end of the list.
static_assert(sizeof(kEs30Procs) / sizeof(kEs30Procs[0]) == 117, "117 OpenGL ES 3.0 functions");

// Linear search for an exact, case-sensitive match, so the lists need no sorting. The name must
// not be null; the caller checks that.
OGLProc find(const proc_entry *list, size_t count, const char *name) {
    for (size_t i = 0; i < count; i++)
        if (os_strcmp(list[i].name, name) == 0)
            return list[i].function;
    return nullptr;
}

} // namespace

// A non-null result does not show that the function is implemented, since stubs are returned as
// well. Names in neither list, such as glClear, give null. For a name in the OpenGL ES 3.0 list
// the answer depends on the context current at this call, so a null may turn into a pointer once a
// version 3 context is current.
extern "C" ORVANE_EXPORT OGLProc oglGetProcAddress(const char *name) {
    if (!name)
        return nullptr;
    // Searched before the context is looked at, so extension names resolve even on a thread with
    // no current context.
    OGLProc f = find(kExtensionProcs, sizeof(kExtensionProcs) / sizeof(kExtensionProcs[0]), name);
    if (f)
        return f;
    gl2_context *ctx = gl2_current();
    // Having no context counts as not having version 3.
    if (!ctx || !(ctx->flags & GL2_CONTEXT_FLAG_ES3))
        return nullptr;
    return find(kEs30Procs, sizeof(kEs30Procs) / sizeof(kEs30Procs[0]), name);
}
