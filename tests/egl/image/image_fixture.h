// What the image tests on the library's own objects share: an initialised
// default display on the Android sub-driver with the GL libraries of the
// root, a version 2 context current on a pbuffer with the ES 2/3 library's
// GL calls, creation of new images, the record behind a handle, and a test
// sub-driver for images that stands in the display's image slots.
#ifndef ORVANE_TESTS_EGL_IMAGE_IMAGE_FIXTURE_H
#define ORVANE_TESTS_EGL_IMAGE_IMAGE_FIXTURE_H

#include <gtest/gtest.h>

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#define GL_GLEXT_PROTOTYPES 1
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include "egl_context.h"
#include "egl_display.h"
#include "egl_image.h"
#include "egl_image_life.h"

namespace eglimgtest {

template <typename Handle> Handle handle(uintptr_t value) { return reinterpret_cast<Handle>(value); }

constexpr EGLenum kNewImage = 0x3120;
constexpr EGLint kImageFormat = 0x3121;
// The RGBA8888 config without depth or multisampling.
constexpr uintptr_t kRGBA8888 = 5;

// The GL calls of the ES 2/3 library, found by name in the library EGL
// mapped.
struct GlCalls {
    GLenum (*GetError)(void);
    void (*GenTextures)(GLsizei, GLuint *);
    void (*BindTexture)(GLenum, GLuint);
    void (*TexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void *);
    void (*DeleteTextures)(GLsizei, const GLuint *);
    void (*GenRenderbuffers)(GLsizei, GLuint *);
    void (*BindRenderbuffer)(GLenum, GLuint);
    void (*RenderbufferStorage)(GLenum, GLenum, GLsizei, GLsizei);
    void (*DeleteRenderbuffers)(GLsizei, const GLuint *);
    PFNGLTEXIMAGE3DOESPROC TexImage3DOES;
};

class ImageTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // attrib_list: EGL_WIDTH, EGL_HEIGHT and the format, then `extra`.
    EGLImageKHR newImage(EGLint width, EGLint height, EGLint format, std::vector<EGLint> extra = {});
    // The record of a live handle, looked up and let go again; null: none.
    EGLImageRecord *record(EGLImageKHR image);
    EGLContext createContext(EGLint version = 2);
    EGLContextRecord *contextRecord(EGLContext context);
    // A version 2 context current on a 16 x 16 pbuffer, with the GL calls.
    void makeCurrent();
    // A texture of target with storage only at (face, level); for 3D
    // textures `depth` slices.
    GLuint texture(GLenum target, GLint level, GLint face = 0, GLsizei depth = 1);
    GLuint renderbuffer();
    EGLint imageCount(); // eglGetImagesKHR of the display
    // The next handle creation will give.
    EGLImageKHR nextHandle() const;

    EGLDisplay dpy_ = EGL_NO_DISPLAY;
    EGLDisplayRecord *display_ = nullptr;
    EGLContext current_ = EGL_NO_CONTEXT;
    EGLSurface pbuffer_ = EGL_NO_SURFACE;
    GlCalls gl_ = {};
};

// A sub-driver for images of target kTestTarget, put into a display's block
// in place of its image slots (the originals go back with remove()):
// CreateImage can be held until the test lets it go, and every slot can be
// made to fail. The sub-driver image is the client buffer given to
// creation. The slots BindTextureExternal (31), QueryImage (37), LockImage
// (38), UnlockImage (39), UnlockImageOnTimestamp (40), CacheInvalidateImage
// (51) and CacheFlushImage (59) record their calls and answer with
// `slot_result` (QueryImage: `query_result`, writing `query_value`).
constexpr EGLenum kTestTarget = 0x31F0;
struct SlotCall {
    int word;
    EGLSubDriverBlock *block;
    void *image;
    EGLint attribute;           // QueryImage
    uint32_t context_id, timestamp; // UnlockImageOnTimestamp
};
struct TestImageSlots {
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;          // CreateImage waits in `entered` until released
    bool entered = false;
    int create_result = 1;
    EGLint create_error = EGL_BAD_NATIVE_PIXMAP; // written to the block when create_result is 0
    int attributes_result = 1;
    EGLint yuv_format_index = 0; // of the attributes; planes at +4096, +8192
    int creates = 0;
    int destroys = 0;
    void *last_context = nullptr;
    const EGLint *last_attrib_list = nullptr;
    // Looked up on the creating thread inside CreateImage: whether the
    // record under construction is found there.
    EGLImageKHR probe = EGL_NO_IMAGE_KHR;
    bool probe_found = false;
    int slot_result = 1;
    int query_result = 1;
    EGLint query_value = 0;
    std::vector<SlotCall> calls;

    // The recorded calls of one slot word, taken out of the record.
    std::vector<SlotCall> take(int word);

    void install(EGLSubDriverBlock *block);
    void remove();
    // Waits until CreateImage is held, then lets it go on.
    bool waitEntered();
    void release();

private:
    EGLSubDriverBlock *block_ = nullptr;
    EGLSubDriverBlock saved_ = {};
};
TestImageSlots &testSlots();

} // namespace eglimgtest

#endif
