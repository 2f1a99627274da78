// eglBindTexImage and eglReleaseTexImage on the library's own objects: the
// order of their errors with what each leaves, the format code and pixel
// kind handed to the GL library for each channel layout, texture name 0, a
// texture image the GL library refuses, and a release from a thread where
// another context is current.
#include <thread>
#include <vector>

#include "egl_config.h"
#include "egl_surface.h"
#include "egl_test_log.h"
#include "image_fixture.h"
#include "platform/android/android_test.h"
#include "platform/vrl_test.h"

namespace eglimgtest {
namespace {

// What the GL library was asked, through recorders in the ES 2/3 table.
struct SetCall {
    void *gl_context;
    const void *pixels;
    EGLint width, height, format_code, kind, level, mipmap;
};
struct TextureCall {
    bool release; // oglReleaseSurfaceTexture; else oglIsSurfaceTextureReleased
    void *gl_context;
    uint32_t texture;
    EGLint level;
};
struct Recorder {
    OGLClientAPIFunctions real;
    std::vector<SetCall> sets;
    std::vector<TextureCall> textures;
    int finishes = 0;
    EGLint released = 0;   // what oglIsSurfaceTextureReleased answers
    bool refuse_set = false;
};
Recorder g_recorder;

EGLint recordSet(void *gl_context, const void *pixels, EGLint width, EGLint height, EGLint format_code,
                 EGLint kind, EGLint level, EGLint mipmap) {
    g_recorder.sets.push_back({gl_context, pixels, width, height, format_code, kind, level, mipmap});
    if (g_recorder.refuse_set)
        return 0;
    return g_recorder.real.oglSetSurfaceTexture(gl_context, pixels, width, height, format_code, kind, level, mipmap);
}
void recordFinish() {
    g_recorder.finishes += 1;
    g_recorder.real.oglFinish();
}
EGLint recordIsReleased(void *gl_context, uint32_t texture) {
    g_recorder.textures.push_back({false, gl_context, texture, 0});
    return g_recorder.released;
}
void recordRelease(void *gl_context, uint32_t texture, EGLint level) {
    g_recorder.textures.push_back({true, gl_context, texture, level});
}

// Colour formats for the layouts no stock config has: 4444 and 5551 with
// RGBA textures, and 6-6-6 with RGB textures, which the GL library takes no
// pixels of.
const EGLColorFormat kRGBA4444 = {2, 4, 4, 4, 4, 0, 1, 0, 0x45, 0};
const EGLColorFormat kRGBA5551 = {2, 5, 5, 5, 1, 0, 1, 0, 0x45, 0};
const EGLColorFormat kRGB666 = {4, 6, 6, 6, 0, 1, 0, 0, 0x45, 0};
const EGLColorFormat *const kTestFormats[] = {&kRGBA4444, &kRGBA5551, &kRGB666, &g_ColorFormat_RGBA8888};
// The Android sub-driver knows none of them: pbuffers of every layout.
int acceptEveryLayout(EGLSubDriverBlock *, EGLint, EGLConfigDescriptor *descriptor) {
    descriptor->words[EGL_CFG_SURFACE_TYPE] |= EGL_PBUFFER_BIT;
    return 1;
}

class TexImage : public ImageTest {
protected:
    void SetUp() override {
        ImageTest::SetUp();
        makeCurrent();
        OGLClientAPIFunctions *table = g_state.es2_table;
        ASSERT_NE(table, nullptr);
        g_recorder.real = *table;
        table->oglSetSurfaceTexture = recordSet;
        table->oglFinish = recordFinish;
        table->oglIsSurfaceTextureReleased = recordIsReleased;
        table->oglReleaseSurfaceTexture = recordRelease;
        context_ = contextRecord(current_);
    }
    void TearDown() override {
        if (g_state.es2_table)
            *g_state.es2_table = g_recorder.real;
        ImageTest::TearDown();
    }
    // An 8 x 4 pbuffer of the config bound to textures of `format`.
    EGLSurface bindable(uintptr_t config, EGLint format, std::vector<EGLint> extra = {}) {
        std::vector<EGLint> list = {EGL_WIDTH, 8, EGL_HEIGHT, 4, EGL_TEXTURE_FORMAT, format, EGL_TEXTURE_TARGET,
                                    EGL_TEXTURE_2D};
        list.insert(list.end(), extra.begin(), extra.end());
        list.push_back(EGL_NONE);
        EGLSurface s = eglCreatePbufferSurface(dpy_, handle<EGLConfig>(config), list.data());
        EXPECT_NE(s, EGL_NO_SURFACE) << egltest::logDump();
        return s;
    }
    EGLSurfaceRecord *surfaceRecord(EGLSurface surface) {
        EGLSurfaceRecord *found = eglMapSurface(display_, surface);
        if (found)
            (void)eglReleaseMutexRef(found->lock);
        return found;
    }
    EGLContextRecord *textureContext(EGLSurface surface) {
        EGLSurfaceRecord *s = surfaceRecord(surface);
        egliLockTextureBindings();
        EGLContextRecord *context = s->texture_context;
        egliUnlockTextureBindings();
        return context;
    }
    GLuint boundTexture() {
        const GLuint name = texture(GL_TEXTURE_2D, 0);
        gl_.BindTexture(GL_TEXTURE_2D, name);
        return name;
    }

    EGLContextRecord *context_ = nullptr;
};

// The refusals in their order: each leaves the pbuffer unbound and
// unlocked, and none reaches the GL library.
TEST_F(TexImage, BindRefusalsInOrder) {
    (void)boundTexture();
    const EGLSurface rgba = bindable(5, EGL_TEXTURE_RGBA);
    const EGLSurface bound = bindable(5, EGL_TEXTURE_RGBA);
    ASSERT_TRUE(eglBindTexImage(dpy_, bound, EGL_BACK_BUFFER));
    const int finishes = g_recorder.finishes;
    const EGLint rgbx[] = {EGL_WIDTH, 8, EGL_HEIGHT, 4, EGL_NONE};
    const EGLSurface not_bindable = eglCreatePbufferSurface(dpy_, handle<EGLConfig>(9), rgbx); // RGBx8888
    ANativeWindow *window = stubwin_create(8, 8, ANW_FORMAT_RGBA_8888, 2);
    const EGLSurface window_surface = eglCreateWindowSurface(dpy_, handle<EGLConfig>(kRGBA8888), window, nullptr);
    ASSERT_TRUE(not_bindable && window_surface) << egltest::logDump();
    const EGLDisplay never = eglGetDisplay(handle<EGLNativeDisplayType>(4));
    struct Case {
        const char *name;
        EGLDisplay dpy;
        EGLSurface surface;
        EGLint buffer;
        EGLint error;
    } cases[] = {
        {"no display", handle<EGLDisplay>(99), rgba, 0, EGL_BAD_DISPLAY},
        {"display not initialised", never, rgba, 0, EGL_NOT_INITIALIZED},
        {"no such surface", dpy_, handle<EGLSurface>(777), 0, EGL_BAD_SURFACE},
        // Windows are never bindable: the bindable check comes first.
        {"a window", dpy_, window_surface, 0, EGL_BAD_MATCH},
        {"a config that binds to no texture", dpy_, not_bindable, EGL_BACK_BUFFER, EGL_BAD_MATCH},
        {"not the back buffer", dpy_, rgba, EGL_SINGLE_BUFFER, EGL_BAD_ATTRIBUTE},
        {"no texture format", dpy_, pbuffer_, EGL_BACK_BUFFER, EGL_BAD_MATCH},
        {"bound already", dpy_, bound, EGL_BACK_BUFFER, EGL_BAD_ACCESS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(eglBindTexImage(c.dpy, c.surface, c.buffer));
        EXPECT_EQ(eglGetError(), c.error);
        EXPECT_EQ(g_recorder.finishes, finishes);
        EXPECT_EQ(textureContext(rgba), nullptr);
        EXPECT_EQ(surfaceRecord(rgba)->lock->ref.count.load(), 0);
    }
    EXPECT_EQ(textureContext(bound), context_) << "the binding there stays";
    // A thread without a current context.
    EGLBoolean bound_elsewhere = EGL_TRUE;
    EGLint error = EGL_SUCCESS;
    std::thread([&] {
        bound_elsewhere = eglBindTexImage(dpy_, rgba, EGL_BACK_BUFFER);
        error = eglGetError();
        eglReleaseThread();
    }).join();
    EXPECT_FALSE(bound_elsewhere);
    EXPECT_EQ(error, EGL_BAD_ACCESS);
    EXPECT_TRUE(eglDestroySurface(dpy_, window_surface));
    stubwin_destroy(window);
}

// The GL library gets the current context, colour buffer 0 and the
// pbuffer's size and mipmap settings, the format code of the texture format
// and the pixel kind of the config's channels, after oglFinish; the binding
// then names the current context and the texture bound to GL_TEXTURE_2D.
// A layout the GL library has no pixel kind for fails with EGL_SUCCESS.
TEST_F(TexImage, FormatCodesAndPixelKinds) {
    struct Case {
        const char *name;
        bool test_formats; // the config table holds kTestFormats
        uintptr_t config;
        EGLint texture_format;
        EGLint format_code;
        EGLint kind; // 0: none
    } cases[] = {
        {"RGB565 as RGB", false, 1, EGL_TEXTURE_RGB, 1, 3},
        {"RGBA8888 as RGBA", false, kRGBA8888, EGL_TEXTURE_RGBA, 2, 4},
        {"RGBA4444", true, 1, EGL_TEXTURE_RGBA, 2, 1},
        {"RGBA5551", true, 5, EGL_TEXTURE_RGBA, 2, 2},
        {"RGB666", true, 9, EGL_TEXTURE_RGB, 1, 0},
    };
    const GLuint name = boundTexture();
    const EGLColorFormat *const *stock = g_ConfigTable.color_formats;
    const EGLSubDriverFn_FixupConfig fixup = display_->block.FixupConfig;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_ConfigTable.color_formats = c.test_formats ? kTestFormats : stock;
        display_->block.FixupConfig = c.test_formats ? acceptEveryLayout : fixup;
        const EGLSurface surface = bindable(c.config, c.texture_format, {EGL_MIPMAP_TEXTURE, EGL_TRUE});
        ASSERT_NE(surface, EGL_NO_SURFACE);
        ASSERT_TRUE(eglSurfaceAttrib(dpy_, surface, EGL_MIPMAP_LEVEL, 0));
        EGLSurfaceRecord *s = surfaceRecord(surface);
        g_recorder.sets.clear();
        const int finishes = g_recorder.finishes;
        const EGLBoolean result = eglBindTexImage(dpy_, surface, EGL_BACK_BUFFER);
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
        EXPECT_EQ(g_recorder.finishes, finishes + 1);
        if (!c.kind) {
            EXPECT_FALSE(result);
            EXPECT_TRUE(g_recorder.sets.empty());
            EXPECT_EQ(textureContext(surface), nullptr);
        } else {
            EXPECT_TRUE(result);
            ASSERT_EQ(g_recorder.sets.size(), 1u);
            const SetCall &set = g_recorder.sets[0];
            EXPECT_EQ(set.gl_context, context_->gl_context);
            EXPECT_EQ(set.pixels, s->color_buffers[0].hostptr);
            EXPECT_NE(set.pixels, nullptr);
            EXPECT_EQ(set.width, 8);
            EXPECT_EQ(set.height, 4);
            EXPECT_EQ(set.format_code, c.format_code);
            EXPECT_EQ(set.kind, c.kind);
            EXPECT_EQ(set.level, s->mipmap_level);
            EXPECT_EQ(set.mipmap, 1);
            EXPECT_EQ(textureContext(surface), context_);
            egliLockTextureBindings();
            EXPECT_EQ(s->texture_name, name);
            egliUnlockTextureBindings();
            EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the texture image was specified";
            EXPECT_TRUE(eglReleaseTexImage(dpy_, surface, EGL_BACK_BUFFER));
            EXPECT_EQ(textureContext(surface), nullptr);
        }
        EXPECT_EQ(s->lock->ref.count.load(), 0);
        EXPECT_TRUE(eglDestroySurface(dpy_, surface));
    }
    g_ConfigTable.color_formats = stock;
    display_->block.FixupConfig = fixup;
}

// No texture bound to GL_TEXTURE_2D: nothing is bound, with EGL_TRUE. A
// texture image the GL library refuses binds nothing either: EGL_BAD_ALLOC.
TEST_F(TexImage, NothingIsBoundWithoutATextureImage) {
    const EGLSurface surface = bindable(kRGBA8888, EGL_TEXTURE_RGBA);
    gl_.BindTexture(GL_TEXTURE_2D, 0);
    EXPECT_TRUE(eglBindTexImage(dpy_, surface, EGL_BACK_BUFFER));
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EXPECT_TRUE(g_recorder.sets.empty());
    EXPECT_EQ(textureContext(surface), nullptr);
    EXPECT_FALSE(eglReleaseTexImage(dpy_, surface, EGL_BACK_BUFFER));
    EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);

    (void)boundTexture();
    vrltest_fail_nth(VRLTEST_OP_MEMORY_ALLOC, 1); // the texture image's memory
    EXPECT_FALSE(eglBindTexImage(dpy_, surface, EGL_BACK_BUFFER));
    EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
    EXPECT_EQ(g_recorder.sets.size(), 1u);
    EXPECT_EQ(textureContext(surface), nullptr);
    g_recorder.refuse_set = true;
    EXPECT_FALSE(eglBindTexImage(dpy_, surface, EGL_BACK_BUFFER));
    EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
    EXPECT_EQ(textureContext(surface), nullptr);
    g_recorder.refuse_set = false;
    EXPECT_TRUE(eglBindTexImage(dpy_, surface, EGL_BACK_BUFFER)) << "the next one binds";
    EXPECT_EQ(textureContext(surface), context_);
    EXPECT_EQ(surfaceRecord(surface)->lock->ref.count.load(), 0);
}

// The release's refusals, and a release on a thread where another context
// is current: the binding's own context is given to the GL library, which
// is asked first whether anything is left to undo.
TEST_F(TexImage, ReleaseRefusalsAndAReleaseFromAnotherThread) {
    const GLuint name = boundTexture();
    const EGLSurface surface = bindable(kRGBA8888, EGL_TEXTURE_RGBA, {EGL_MIPMAP_TEXTURE, EGL_TRUE});
    ASSERT_TRUE(eglSurfaceAttrib(dpy_, surface, EGL_MIPMAP_LEVEL, 2));
    ASSERT_TRUE(eglBindTexImage(dpy_, surface, EGL_BACK_BUFFER));
    ANativeWindow *window = stubwin_create(8, 8, ANW_FORMAT_RGBA_8888, 2);
    const EGLSurface window_surface = eglCreateWindowSurface(dpy_, handle<EGLConfig>(kRGBA8888), window, nullptr);
    const EGLDisplay never = eglGetDisplay(handle<EGLNativeDisplayType>(4));
    struct Case {
        const char *name;
        EGLDisplay dpy;
        EGLSurface surface;
        EGLint buffer;
        EGLint error;
    } cases[] = {
        {"no display", handle<EGLDisplay>(99), surface, EGL_BACK_BUFFER, EGL_BAD_DISPLAY},
        {"display not initialised", never, surface, EGL_BACK_BUFFER, EGL_NOT_INITIALIZED},
        {"no such surface", dpy_, handle<EGLSurface>(777), EGL_BACK_BUFFER, EGL_BAD_SURFACE},
        {"a window", dpy_, window_surface, EGL_BACK_BUFFER, EGL_BAD_SURFACE},
        {"not the back buffer", dpy_, surface, EGL_SINGLE_BUFFER, EGL_BAD_ATTRIBUTE},
        {"a pbuffer not bound", dpy_, pbuffer_, EGL_BACK_BUFFER, EGL_BAD_SURFACE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(eglReleaseTexImage(c.dpy, c.surface, c.buffer));
        EXPECT_EQ(eglGetError(), c.error);
        EXPECT_EQ(textureContext(surface), context_);
        EXPECT_TRUE(g_recorder.textures.empty());
    }

    for (EGLint released : {0, 1}) {
        SCOPED_TRACE(released);
        g_recorder.released = released;
        g_recorder.textures.clear();
        if (released) {
            ASSERT_TRUE(eglBindTexImage(dpy_, surface, EGL_BACK_BUFFER));
        }
        EGLBoolean result = EGL_FALSE;
        std::thread([&] {
            const EGLContext other = createContext(2);
            const EGLint size[] = {EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_NONE};
            const EGLSurface own = eglCreatePbufferSurface(dpy_, handle<EGLConfig>(kRGBA8888), size);
            ASSERT_TRUE(eglMakeCurrent(dpy_, own, own, other));
            result = eglReleaseTexImage(dpy_, surface, EGL_BACK_BUFFER);
            eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroySurface(dpy_, own);
            eglDestroyContext(dpy_, other);
            eglReleaseThread();
        }).join();
        EXPECT_TRUE(result);
        ASSERT_EQ(g_recorder.textures.size(), released ? 1u : 2u);
        for (const TextureCall &call : g_recorder.textures) {
            EXPECT_EQ(call.gl_context, context_->gl_context) << "the binding's context";
            EXPECT_EQ(call.texture, name);
        }
        EXPECT_FALSE(g_recorder.textures[0].release);
        if (!released) {
            EXPECT_TRUE(g_recorder.textures[1].release);
            EXPECT_EQ(g_recorder.textures[1].level, 2);
        }
        EXPECT_EQ(textureContext(surface), nullptr);
        EXPECT_EQ(surfaceRecord(surface)->lock->ref.count.load(), 0);
    }
    EXPECT_TRUE(eglDestroySurface(dpy_, window_surface));
    stubwin_destroy(window);
}

} // namespace
} // namespace eglimgtest
