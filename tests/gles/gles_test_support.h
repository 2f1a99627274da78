// Shared helpers of the GL library tests: the libraries mapped the way EGL
// maps them, a callback block that counts what the GL library asks of EGL
// and hands out test image records, and pbuffer and window surfaces with
// their own GPU memory.
#ifndef ORVANE_TESTS_GLES_SUPPORT_H
#define ORVANE_TESTS_GLES_SUPPORT_H

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#define GL_GLEXT_PROTOTYPES 1
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include "ogl_client_api.h"
#include "platform/os.h"
#include "platform/vrl.h"
#include "platform/vrl_test.h"

namespace glestest {

#define GLESTEST_ES2_PATH "/vendor/lib/egl/libGLESv2_orvane.so"
#define GLESTEST_ES1_PATH "/vendor/lib/egl/libGLESv1_CM_orvane.so"

// The exported GL calls of the ES 2/3 library, found by name.
struct GlCalls {
    GLenum (*GetError)(void);
    const GLubyte *(*GetString)(GLenum);
    void (*ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat);
    void (*Clear)(GLbitfield);
    void (*Flush)(void);
    void (*Finish)(void);
    void (*ReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void *);
    void (*Viewport)(GLint, GLint, GLsizei, GLsizei);
    void (*Scissor)(GLint, GLint, GLsizei, GLsizei);
    void (*GetIntegerv)(GLenum, GLint *);
    void (*GenTextures)(GLsizei, GLuint *);
    void (*BindTexture)(GLenum, GLuint);
    void (*TexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void *);
    void (*DeleteTextures)(GLsizei, const GLuint *);
    void (*GenRenderbuffers)(GLsizei, GLuint *);
    void (*BindRenderbuffer)(GLenum, GLuint);
    void (*RenderbufferStorage)(GLenum, GLenum, GLsizei, GLsizei);
    void (*DeleteRenderbuffers)(GLsizei, const GLuint *);
    void (*EGLImageTargetTexture2DOES)(GLenum, GLeglImageOES);
    void (*EGLImageTargetRenderbufferStorageOES)(GLenum, GLeglImageOES);
};

// What the test callbacks were asked, and the images they know.
struct CallbackLog {
    int acquires = 0;
    int acquire_misses = 0;
    int releases = 0;
    int binds = 0;
    bool fail_acquire = false;
};
CallbackLog &callbackLog();
// The test block passed to oglCreateContext.
const EGLClientCallbacks *testCallbacks();
// A zeroed image record with a handle the test acquire callback knows.
struct TestImage {
    EGLImageRecord record{};
    int refs = 0;
};
TestImage *newImage(EGLenum target);
int imageRefs(const TestImage *image);

// A surface with its own colour buffers in GPU memory.
struct TestSurface {
    void *client_surface = nullptr;
    vrl_memdesc_t buffers[3]{};
    int count = 0;
    EGLSurfaceDescriptor desc{};
    bool window = false;
};

class GlesTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A context of the ES 2/3 library (version 2 or 3), or of `table`.
    void *createContext(EGLint version, void *share = nullptr, uint32_t reset_flags = 0,
                        uint32_t *kernel_context = nullptr, const OGLClientAPIFunctions *table = nullptr);
    // RGBA8888 pbuffer (or window when `window`) of `count` buffers.
    TestSurface *pbuffer(int width, int height, int count = 1);
    TestSurface *window(int width, int height, int count = 2);
    // Hands the surface to the context and makes it current on this thread.
    void bind(void *ctx, TestSurface *surface, const OGLClientAPIFunctions *table = nullptr);
    uint32_t pixelAt(const TestSurface *surface, int buffer, int x, int y) const;

    void *es2_handle_ = nullptr;
    OGLClientAPIFunctions es2_{};
    GlCalls gl_{};
    vrl_device_t *device_ = nullptr;
    EGLint tls_key_ = -1;
    std::vector<void *> contexts_;
    std::vector<const OGLClientAPIFunctions *> context_tables_;
    std::vector<TestSurface *> surfaces_;
};

// The window callbacks of the descriptor, for one window at a time.
struct WindowLog {
    int syncs = 0;
    bool fail = false;
    vrl_syncobj_t *fence = nullptr; // cloned to the GL library on each sync
    int invalidates = 0;
    int flushes = 0;
    void *ctx = nullptr;
    const OGLClientAPIFunctions *table = nullptr;
    TestSurface *surface = nullptr;
};
WindowLog &windowLog();

// Number of captured log lines whose text contains `text` under `tag`.
size_t logCount(const char *tag, const char *function, const char *text);

} // namespace glestest

#endif
