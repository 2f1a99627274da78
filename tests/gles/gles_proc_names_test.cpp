// The proc-address lists of both OpenGL ES libraries, name by name. Every
// name a library must resolve is written out here, and each is a function
// the Khronos headers declare (the file does not compile otherwise): the
// OpenGL ES 3.0 functions of GLES3/gl3.h, the extension functions of
// GLES2/gl2ext.h and GLES/glext.h. The extension headers declare only names
// with a vendor suffix, so an unsuffixed OpenGL ES 3.0 name can only have
// come from GLES3/gl3.h.
//
// A library's list is the expected one when every expected name resolves
// and no two resolve to the same function: its list has just as many
// entries (the library asserts the count), so it can hold no other name.
#include <set>
#include <string>
#include <vector>

#include "gles/gles_test_support.h"

#include <GLES3/gl3.h>
#include <GLES/gl.h>
#include <GLES/glext.h>

namespace glestest {
namespace {

// ---- the expected lists ----------------------------------------------------

// The OpenGL ES 2/3 library, for every caller.
#define ES2_EXTENSION_NAMES(X) \
    X(glTexImage3DOES) X(glTexSubImage3DOES) X(glCopyTexSubImage3DOES) \
    X(glCompressedTexImage3DOES) X(glCompressedTexSubImage3DOES) X(glFramebufferTexture3DOES) \
    X(glEGLImageTargetTexture2DOES) X(glEGLImageTargetRenderbufferStorageOES) X(glGetProgramBinaryOES) \
    X(glProgramBinaryOES) X(glMapBufferOES) X(glUnmapBufferOES) \
    X(glGetBufferPointervOES) X(glBindVertexArrayOES) X(glDeleteVertexArraysOES) \
    X(glGenVertexArraysOES) X(glIsVertexArrayOES) X(glDiscardFramebufferEXT) \
    X(glRenderbufferStorageMultisampleEXT) X(glFramebufferTexture2DMultisampleEXT) X(glMultiDrawArraysEXT) \
    X(glMultiDrawElementsEXT) X(glLabelObjectEXT) X(glGetObjectLabelEXT) \
    X(glInsertEventMarkerEXT) X(glPushGroupMarkerEXT) X(glPopGroupMarkerEXT) \
    X(glGetGraphicsResetStatusEXT) X(glReadnPixelsEXT) X(glGetnUniformfvEXT) \
    X(glGetnUniformivEXT) X(glTexStorage2DEXT) X(glTexStorage3DEXT) \
    X(glTextureStorage2DEXT) X(glTextureStorage3DEXT) X(glActiveShaderProgramEXT) \
    X(glBindProgramPipelineEXT) X(glCreateShaderProgramvEXT) X(glDeleteProgramPipelinesEXT) \
    X(glGenProgramPipelinesEXT) X(glGetProgramPipelineInfoLogEXT) X(glGetProgramPipelineivEXT) \
    X(glIsProgramPipelineEXT) X(glProgramParameteriEXT) X(glProgramUniform1fEXT) \
    X(glProgramUniform1fvEXT) X(glProgramUniform1iEXT) X(glProgramUniform1ivEXT) \
    X(glProgramUniform2fEXT) X(glProgramUniform2fvEXT) X(glProgramUniform2iEXT) \
    X(glProgramUniform2ivEXT) X(glProgramUniform3fEXT) X(glProgramUniform3fvEXT) \
    X(glProgramUniform3iEXT) X(glProgramUniform3ivEXT) X(glProgramUniform4fEXT) \
    X(glProgramUniform4fvEXT) X(glProgramUniform4iEXT) X(glProgramUniform4ivEXT) \
    X(glProgramUniformMatrix2fvEXT) X(glProgramUniformMatrix3fvEXT) X(glProgramUniformMatrix4fvEXT) \
    X(glUseProgramStagesEXT) X(glValidateProgramPipelineEXT) X(glDebugMessageControlKHR) \
    X(glDebugMessageInsertKHR) X(glDebugMessageCallbackKHR) X(glGetDebugMessageLogKHR) \
    X(glPushDebugGroupKHR) X(glPopDebugGroupKHR) X(glObjectLabelKHR) \
    X(glGetObjectLabelKHR) X(glObjectPtrLabelKHR) X(glGetObjectPtrLabelKHR) \
    X(glGetPointervKHR) X(glBlendBarrierKHR)

// The OpenGL ES 2/3 library, only with a current version 3 context: the
// OpenGL ES 3.0 functions, then the extension forms of features that are
// core in OpenGL ES 3.0.
#define ES30_CORE_NAMES(X) \
    X(glMapBufferRange) X(glReadBuffer) X(glDrawRangeElements) \
    X(glTexImage3D) X(glTexSubImage3D) X(glCopyTexSubImage3D) \
    X(glCompressedTexImage3D) X(glCompressedTexSubImage3D) X(glGenQueries) \
    X(glDeleteQueries) X(glIsQuery) X(glBeginQuery) \
    X(glEndQuery) X(glGetQueryiv) X(glGetQueryObjectuiv) \
    X(glUnmapBuffer) X(glGetBufferPointerv) X(glDrawBuffers) \
    X(glUniformMatrix2x3fv) X(glUniformMatrix3x2fv) X(glUniformMatrix2x4fv) \
    X(glUniformMatrix4x2fv) X(glUniformMatrix3x4fv) X(glUniformMatrix4x3fv) \
    X(glBlitFramebuffer) X(glRenderbufferStorageMultisample) X(glFramebufferTextureLayer) \
    X(glFlushMappedBufferRange) X(glBindVertexArray) X(glDeleteVertexArrays) \
    X(glGenVertexArrays) X(glIsVertexArray) X(glGetIntegeri_v) \
    X(glBeginTransformFeedback) X(glEndTransformFeedback) X(glBindBufferRange) \
    X(glBindBufferBase) X(glTransformFeedbackVaryings) X(glGetTransformFeedbackVarying) \
    X(glVertexAttribIPointer) X(glGetVertexAttribIiv) X(glGetVertexAttribIuiv) \
    X(glVertexAttribI4i) X(glVertexAttribI4ui) X(glVertexAttribI4iv) \
    X(glVertexAttribI4uiv) X(glGetUniformuiv) X(glGetFragDataLocation) \
    X(glUniform1ui) X(glUniform2ui) X(glUniform3ui) \
    X(glUniform4ui) X(glUniform1uiv) X(glUniform2uiv) \
    X(glUniform3uiv) X(glUniform4uiv) X(glClearBufferiv) \
    X(glClearBufferuiv) X(glClearBufferfv) X(glClearBufferfi) \
    X(glGetStringi) X(glCopyBufferSubData) X(glGetUniformIndices) \
    X(glGetActiveUniformsiv) X(glGetUniformBlockIndex) X(glGetActiveUniformBlockiv) \
    X(glGetActiveUniformBlockName) X(glUniformBlockBinding) X(glDrawArraysInstanced) \
    X(glDrawElementsInstanced) X(glFenceSync) X(glIsSync) \
    X(glDeleteSync) X(glClientWaitSync) X(glWaitSync) \
    X(glGetInteger64v) X(glGetSynciv) X(glGetInteger64i_v) \
    X(glGetBufferParameteri64v) X(glGenSamplers) X(glDeleteSamplers) \
    X(glIsSampler) X(glBindSampler) X(glSamplerParameteri) \
    X(glSamplerParameteriv) X(glSamplerParameterf) X(glSamplerParameterfv) \
    X(glGetSamplerParameteriv) X(glGetSamplerParameterfv) X(glVertexAttribDivisor) \
    X(glBindTransformFeedback) X(glDeleteTransformFeedbacks) X(glGenTransformFeedbacks) \
    X(glIsTransformFeedback) X(glPauseTransformFeedback) X(glResumeTransformFeedback) \
    X(glGetProgramBinary) X(glProgramBinary) X(glProgramParameteri) \
    X(glInvalidateFramebuffer) X(glInvalidateSubFramebuffer) X(glTexStorage2D) \
    X(glTexStorage3D) X(glGetInternalformativ)

#define ES30_EXTENSION_FORM_NAMES(X) \
    X(glDrawArraysInstancedEXT) X(glDrawElementsInstancedEXT) X(glVertexAttribDivisorEXT) \
    X(glMapBufferRangeEXT) X(glFlushMappedBufferRangeEXT) X(glDrawBuffersEXT) \
    X(glGenQueriesEXT) X(glDeleteQueriesEXT) X(glIsQueryEXT) \
    X(glBeginQueryEXT) X(glEndQueryEXT) X(glGetQueryivEXT) \
    X(glGetQueryObjectuivEXT)

// The OpenGL ES 1.x library, for every caller.
#define ES1_EXTENSION_NAMES(X) \
    X(glBlendEquationSeparateOES) X(glBlendFuncSeparateOES) X(glBlendEquationOES) \
    X(glDrawTexsOES) X(glDrawTexiOES) X(glDrawTexsvOES) \
    X(glDrawTexivOES) X(glDrawTexfOES) X(glDrawTexfvOES) \
    X(glIsRenderbufferOES) X(glBindRenderbufferOES) X(glDeleteRenderbuffersOES) \
    X(glGenRenderbuffersOES) X(glRenderbufferStorageOES) X(glGetRenderbufferParameterivOES) \
    X(glIsFramebufferOES) X(glBindFramebufferOES) X(glDeleteFramebuffersOES) \
    X(glGenFramebuffersOES) X(glCheckFramebufferStatusOES) X(glFramebufferRenderbufferOES) \
    X(glFramebufferTexture2DOES) X(glGetFramebufferAttachmentParameterivOES) X(glGenerateMipmapOES) \
    X(glMapBufferOES) X(glUnmapBufferOES) X(glGetBufferPointervOES) \
    X(glCurrentPaletteMatrixOES) X(glLoadPaletteFromModelViewMatrixOES) X(glMatrixIndexPointerOES) \
    X(glWeightPointerOES) X(glPointSizePointerOES) X(glClearDepthfOES) \
    X(glClipPlanefOES) X(glDepthRangefOES) X(glFrustumfOES) \
    X(glGetClipPlanefOES) X(glOrthofOES) X(glTexGenfOES) \
    X(glTexGenfvOES) X(glTexGeniOES) X(glTexGenivOES) \
    X(glGetTexGenfvOES) X(glGetTexGenivOES) X(glBindVertexArrayOES) \
    X(glDeleteVertexArraysOES) X(glGenVertexArraysOES) X(glIsVertexArrayOES) \
    X(glEGLImageTargetTexture2DOES) X(glEGLImageTargetRenderbufferStorageOES) X(glInsertEventMarkerEXT) \
    X(glPushGroupMarkerEXT) X(glPopGroupMarkerEXT) X(glDiscardFramebufferEXT) \
    X(glMapBufferRangeEXT) X(glFlushMappedBufferRangeEXT) X(glMultiDrawArraysEXT) \
    X(glMultiDrawElementsEXT) X(glGetGraphicsResetStatusEXT) X(glReadnPixelsEXT) \
    X(glGetnUniformfvEXT) X(glGetnUniformivEXT)

// Unevaluated: only the declaration is needed, nothing is linked.
#define DECLARED(name) static_assert(sizeof(&::name) != 0, #name);
ES2_EXTENSION_NAMES(DECLARED)
ES30_CORE_NAMES(DECLARED)
ES30_EXTENSION_FORM_NAMES(DECLARED)
ES1_EXTENSION_NAMES(DECLARED)
#undef DECLARED

#define NAME(name) #name,
const char *const kEs2Extension[] = {ES2_EXTENSION_NAMES(NAME)};
const char *const kEs30[] = {ES30_CORE_NAMES(NAME) ES30_EXTENSION_FORM_NAMES(NAME)};
const char *const kEs30Core[] = {ES30_CORE_NAMES(NAME)};
const char *const kEs1Extension[] = {ES1_EXTENSION_NAMES(NAME)};
#undef NAME

template <typename T, size_t N> constexpr size_t countOf(const T (&)[N]) { return N; }
static_assert(countOf(kEs2Extension) == 77, "77 extension names");
static_assert(countOf(kEs30Core) == 104, "the 104 functions OpenGL ES 3.0 adds to OpenGL ES 2.0");
static_assert(countOf(kEs30) == 117, "117 OpenGL ES 3.0 names");
static_assert(countOf(kEs1Extension) == 62, "62 OpenGL ES 1.x extension names");

// The names whose functions the libraries implement; every other one
// records GL_INVALID_OPERATION under its own name.
const std::set<std::string> kImplemented = {"glTexImage3DOES", "glEGLImageTargetTexture2DOES",
                                            "glEGLImageTargetRenderbufferStorageOES"};

using Stub = uintptr_t (*)(void);

template <size_t N> void append(std::vector<std::string> *out, const char *const (&list)[N]) {
    out->insert(out->end(), list, list + N);
}

// The names of `names` that `list` does not hold.
std::vector<std::string> namesNotIn(const std::vector<std::string> &names, const std::vector<std::string> &list) {
    const std::set<std::string> held(list.begin(), list.end());
    std::vector<std::string> out;
    for (const std::string &name : names)
        if (!held.count(name))
            out.push_back(name);
    return out;
}

const std::vector<std::string> &es2Names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        append(&all, kEs2Extension);
        append(&all, kEs30);
        return all;
    }();
    return names;
}

const std::vector<std::string> &es1Names() {
    static const std::vector<std::string> names(kEs1Extension, kEs1Extension + countOf(kEs1Extension));
    return names;
}

// ---- the OpenGL ES 2/3 library ------------------------------------------------

using Es2ProcNames = GlesTest;

// Which names resolve with each kind of current context: the extension
// names always and to the same function, the OpenGL ES 3.0 names only with
// a version 3 context.
TEST_F(Es2ProcNames, ExtensionNamesAlwaysEs30NamesOnlyWithAVersion3Context) {
    void *c2 = createContext(2);
    void *c3 = createContext(3);
    ASSERT_NE(c2, nullptr);
    ASSERT_NE(c3, nullptr);
    const struct {
        const char *what;
        void *context;
        bool es30;
    } states[] = {
        {"no current context", nullptr, false},
        {"a version 2 context", c2, false},
        {"a version 3 context", c3, true},
    };
    std::vector<OGLProc> first(countOf(kEs2Extension), nullptr);
    for (const auto &s : states) {
        SCOPED_TRACE(s.what);
        es2_.oglSetContext(s.context);
        for (size_t i = 0; i < countOf(kEs2Extension); i++) {
            OGLProc f = es2_.oglGetProcAddress(kEs2Extension[i]);
            EXPECT_NE(f, nullptr) << kEs2Extension[i];
            if (!first[i])
                first[i] = f;
            EXPECT_EQ(f, first[i]) << kEs2Extension[i];
        }
        for (const char *name : kEs30) {
            if (s.es30)
                EXPECT_NE(es2_.oglGetProcAddress(name), nullptr) << name;
            else
                EXPECT_EQ(es2_.oglGetProcAddress(name), nullptr) << name;
        }
        // The OpenGL ES 1.x names the library does not have.
        for (const std::string &name : namesNotIn(es1Names(), es2Names()))
            EXPECT_EQ(es2_.oglGetProcAddress(name.c_str()), nullptr) << name;
    }
}

// With a version 3 context all 194 names resolve to 194 functions, and each
// one the library does not implement records GL_INVALID_OPERATION under the
// name it was asked for and returns 0.
TEST_F(Es2ProcNames, EveryNameHasAFunctionOfItsOwn) {
    void *c3 = createContext(3);
    ASSERT_NE(c3, nullptr);
    es2_.oglSetContext(c3);
    std::set<OGLProc> functions;
    for (const std::string &name : es2Names()) {
        SCOPED_TRACE(name);
        OGLProc f = es2_.oglGetProcAddress(name.c_str());
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(functions.insert(f).second) << "shares its function with another name";
        if (kImplemented.count(name))
            continue;
        vrltest_log_clear();
        EXPECT_EQ(reinterpret_cast<Stub>(f)(), 0u);
        EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_INVALID_OPERATION));
        EXPECT_EQ(vrltest_log_match(2, "Orvane-ES20", name.c_str(), "GL_INVALID_OPERATION (0x0502)"), 1u);
    }
    EXPECT_EQ(functions.size(), 194u);
}

// ---- the OpenGL ES 1.x library ------------------------------------------------

class Es1ProcNames : public GlesTest {
protected:
    void SetUp() override {
        GlesTest::SetUp();
        void *handle = os_lib_map(GLESTEST_ES1_PATH);
        ASSERT_NE(handle, nullptr) << os_lib_error();
        auto getter = reinterpret_cast<OGLGetClientAPIFunctionsFn *>(os_lib_getaddr(handle, OGL_TABLE_GETTER_ES1));
        ASSERT_NE(getter, nullptr);
        getter(&es1_);
        get_error_ = reinterpret_cast<GLenum (*)(void)>(os_lib_getaddr(handle, "glGetError"));
        ASSERT_NE(get_error_, nullptr);
    }

    OGLClientAPIFunctions es1_{};
    GLenum (*get_error_)(void) = nullptr;
};

// The 62 names resolve to 62 functions whatever is current, and no name of
// the OpenGL ES 2/3 library's lists that is not also one of them resolves,
// not even with a version 3 context current in the OpenGL ES 2/3 library.
TEST_F(Es1ProcNames, ItsOwnNamesWithAnyContextAndNoOther) {
    void *es1 = createContext(1, nullptr, 0, nullptr, &es1_);
    void *c3 = createContext(3);
    ASSERT_NE(es1, nullptr);
    ASSERT_NE(c3, nullptr);
    const struct {
        const char *what;
        void *es1_context;
        void *es2_context;
    } states[] = {
        {"no current context", nullptr, nullptr},
        {"an ES 1.x context", es1, nullptr},
        {"a version 3 context in the ES 2/3 library", nullptr, c3},
    };
    std::vector<OGLProc> first(countOf(kEs1Extension), nullptr);
    for (const auto &s : states) {
        SCOPED_TRACE(s.what);
        es1_.oglSetContext(s.es1_context);
        es2_.oglSetContext(s.es2_context);
        std::set<OGLProc> functions;
        for (size_t i = 0; i < countOf(kEs1Extension); i++) {
            OGLProc f = es1_.oglGetProcAddress(kEs1Extension[i]);
            EXPECT_NE(f, nullptr) << kEs1Extension[i];
            if (!first[i])
                first[i] = f;
            EXPECT_EQ(f, first[i]) << kEs1Extension[i];
            functions.insert(f);
        }
        EXPECT_EQ(functions.size(), 62u);
        for (const std::string &name : namesNotIn(es2Names(), es1Names()))
            EXPECT_EQ(es1_.oglGetProcAddress(name.c_str()), nullptr) << name;
    }
    es1_.oglSetContext(nullptr);
    es2_.oglSetContext(nullptr);
}

// Each function the library does not implement records GL_INVALID_OPERATION
// on the current ES 1.x context under the name it was asked for.
TEST_F(Es1ProcNames, EveryStubReportsItsOwnName) {
    void *es1 = createContext(1, nullptr, 0, nullptr, &es1_);
    ASSERT_NE(es1, nullptr);
    es1_.oglSetContext(es1);
    for (const char *name : kEs1Extension) {
        if (kImplemented.count(name))
            continue;
        SCOPED_TRACE(name);
        vrltest_log_clear();
        Stub f = reinterpret_cast<Stub>(es1_.oglGetProcAddress(name));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f(), 0u);
        EXPECT_EQ(get_error_(), static_cast<GLenum>(GL_INVALID_OPERATION));
        EXPECT_EQ(vrltest_log_contains(2, "Orvane-ES11", name, "0x0502"), 1u);
    }
    es1_.oglSetContext(nullptr);
}

} // namespace
} // namespace glestest
