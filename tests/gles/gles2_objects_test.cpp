// Textures and renderbuffers of the ES 2/3 library: the GL errors of the
// object calls, and the GPU memory of objects that go while work queued
// before them still runs.
#include <functional>

#include "gles/gles_test_support.h"
#include "platform/panel_settings.h"

namespace glestest {
namespace {

// Checks the object calls of an ES 2 context against what can be seen from outside: the recorded
// error, the bindings and the number of live GPU allocations. The fixture makes a context current
// on an 8x8 pbuffer, and both tests then walk a table of cases whose lambdas work on the test's
// locals by reference. The first test compares the state before and after each call. The second
// holds the simulated GPU still, drops an object behind a queued clear, and follows the allocation
// count until that clear has run. Cases share one context, so each must leave it fit for the next.
class Es2Objects : public GlesTest {
protected:
    // A fatal assertion in the base SetUp only returns from that function, so the failure has to
    // be asked for here before the context is made. A fatal failure in SetUp also keeps the test
    // body from running.
    void SetUp() override {
        GlesTest::SetUp();
        if (HasFatalFailure())
            return;
        ctx_ = createContext(2);
        ASSERT_NE(ctx_, nullptr);
        target_ = pbuffer(8, 8);
        bind(ctx_, target_);
    }

    // Starts from -1 so that a query that writes nothing can be told from 0, the value for nothing
    // bound.
    GLint integer(GLenum name) {
        GLint value = -1;
        gl_.GetIntegerv(name, &value);
        return value;
    }

    void *ctx_ = nullptr;
    // Kept as a member because the memory test binds other surfaces and has to come back to this
    // one.
    TestSurface *target_ = nullptr;
};

// Each refused call records its error once, changes no binding and
// allocates nothing.
TEST_F(Es2Objects, TheErrorsOfTheObjectCalls) {
    GLuint textures[2] = {};
    gl_.GenTextures(2, textures);
    const GLuint flat = textures[0], cube = textures[1];
    // The first bind fixes the target of each name, which the mismatch cases below rely on. The
    // two targets have separate bindings, so both textures stay bound together.
    gl_.BindTexture(GL_TEXTURE_CUBE_MAP, cube);
    gl_.BindTexture(GL_TEXTURE_2D, flat);
    GLuint renderbuffer = 0;
    gl_.GenRenderbuffers(1, &renderbuffer);
    gl_.BindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    // A GL error stays recorded until it is read, so one left over from the setup would be taken
    // for the result of the first case.
    ASSERT_EQ(gl_.GetError(), static_cast<GLenum>(GL_NO_ERROR));
    // A made-up handle that no call here returned as an image. The cases for a bad target or a
    // missing binding use it too, so their expected errors also show that those checks come before
    // the image lookup.
    const GLeglImageOES unknown_image = reinterpret_cast<GLeglImageOES>(uintptr_t{0x7777});
    GLuint names[1];
    const GLuint none = 0;
    const GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_Y;

    // Most cases give three values and keep the empty arrange and undo. A case that needs another
    // binding changes it in arrange and must put it back in undo.
    struct Case {
        const char *name;
        std::function<void()> call;
        GLenum error;
        std::function<void()> arrange = [] {}, undo = [] {};
    } cases[] = {
        // Names.
        {"glGenTextures, a negative count", [&] { gl_.GenTextures(-1, names); }, GL_INVALID_VALUE},
        {"glDeleteTextures, a negative count", [&] { gl_.DeleteTextures(-1, &none); }, GL_INVALID_VALUE},
        {"glGenRenderbuffers, a negative count", [&] { gl_.GenRenderbuffers(-1, names); }, GL_INVALID_VALUE},
        {"glDeleteRenderbuffers, a negative count", [&] { gl_.DeleteRenderbuffers(-1, &none); },
         GL_INVALID_VALUE},
        // Texture bindings: a texture keeps the target it was first bound to.
        {"glBindTexture, an unknown target", [&] { gl_.BindTexture(GL_TEXTURE_CUBE_MAP_POSITIVE_X, flat); },
         GL_INVALID_ENUM},
        {"glBindTexture, a 2D texture to the cube-map target", [&] { gl_.BindTexture(GL_TEXTURE_CUBE_MAP, flat); },
         GL_INVALID_OPERATION},
        {"glBindTexture, a cube map to the 2D target", [&] { gl_.BindTexture(GL_TEXTURE_2D, cube); },
         GL_INVALID_OPERATION},
        {"glBindTexture, a cube map to the external target", [&] { gl_.BindTexture(GL_TEXTURE_EXTERNAL_OES, cube); },
         GL_INVALID_OPERATION},
        {"glBindTexture, the cube map to its own target", [&] { gl_.BindTexture(GL_TEXTURE_CUBE_MAP, cube); },
         GL_NO_ERROR},
        // Texture images.
        {"glTexImage2D, the cube-map target itself",
         [&] { gl_.TexImage2D(GL_TEXTURE_CUBE_MAP, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); },
         GL_INVALID_ENUM},
        {"glTexImage2D, a negative level",
         [&] { gl_.TexImage2D(GL_TEXTURE_2D, -1, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); },
         GL_INVALID_VALUE},
        {"glTexImage2D, a level past the last",
         [&] { gl_.TexImage2D(GL_TEXTURE_2D, 13, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); },
         GL_INVALID_VALUE},
        {"glTexImage2D, a negative width",
         [&] { gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, -4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); },
         GL_INVALID_VALUE},
        {"glTexImage2D, a height past the size of its level",
         [&] { gl_.TexImage2D(GL_TEXTURE_2D, 1, GL_RGBA, 4, 2049, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); },
         GL_INVALID_VALUE},
        {"glTexImage2D, a border",
         [&] { gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 1, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); },
         GL_INVALID_VALUE},
        {"glTexImage2D, a cube-map face that is not square",
         [&] { gl_.TexImage2D(face, 0, GL_RGBA, 8, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); }, GL_INVALID_VALUE},
        {"glTexImage2D, an internal format other than the format",
         [&] { gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); },
         GL_INVALID_OPERATION},
        {"glTexImage2D, an unknown format",
         [&] { gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, 0x1234, GL_UNSIGNED_BYTE, nullptr); },
         GL_INVALID_ENUM},
        {"glTexImage2D, an unknown type",
         [&] { gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_FLOAT, nullptr); }, GL_INVALID_ENUM},
        {"glTexImage2D, a type the format does not take",
         [&] {
             // Format and type are each valid alone, and only the pair is refused. That is why
             // this expects GL_INVALID_OPERATION where an unknown format or type gives
             // GL_INVALID_ENUM.
             gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, 4, 4, 0, GL_LUMINANCE, GL_UNSIGNED_SHORT_5_6_5, nullptr);
         },
         GL_INVALID_OPERATION},
        {"glTexImage2D, no texture bound",
         [&] { gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); },
         GL_INVALID_OPERATION, [&] { gl_.BindTexture(GL_TEXTURE_2D, 0); },
         [&] { gl_.BindTexture(GL_TEXTURE_2D, flat); }},
        // Renderbuffers.
        {"glBindRenderbuffer, an unknown target", [&] { gl_.BindRenderbuffer(GL_FRAMEBUFFER, renderbuffer); },
         GL_INVALID_ENUM},
        {"glRenderbufferStorage, an unknown target", [&] { gl_.RenderbufferStorage(GL_FRAMEBUFFER, GL_RGB565, 4, 4); },
         GL_INVALID_ENUM},
        {"glRenderbufferStorage, an unknown internal format",
         [&] { gl_.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA, 4, 4); }, GL_INVALID_ENUM},
        {"glRenderbufferStorage, a negative height",
         [&] { gl_.RenderbufferStorage(GL_RENDERBUFFER, GL_RGB565, 4, -1); }, GL_INVALID_VALUE},
        {"glRenderbufferStorage, a width past the maximum",
         [&] { gl_.RenderbufferStorage(GL_RENDERBUFFER, GL_RGB565, 4097, 4); }, GL_INVALID_VALUE},
        {"glRenderbufferStorage, no renderbuffer bound",
         [&] { gl_.RenderbufferStorage(GL_RENDERBUFFER, GL_RGB565, 4, 4); }, GL_INVALID_OPERATION,
         [&] { gl_.BindRenderbuffer(GL_RENDERBUFFER, 0); },
         [&] { gl_.BindRenderbuffer(GL_RENDERBUFFER, renderbuffer); }},
        // EGL images as storage.
        {"glEGLImageTargetTexture2DOES, the cube-map target",
         [&] { gl_.EGLImageTargetTexture2DOES(GL_TEXTURE_CUBE_MAP, unknown_image); }, GL_INVALID_ENUM},
        {"glEGLImageTargetTexture2DOES, no texture bound",
         [&] { gl_.EGLImageTargetTexture2DOES(GL_TEXTURE_2D, unknown_image); }, GL_INVALID_OPERATION,
         [&] { gl_.BindTexture(GL_TEXTURE_2D, 0); }, [&] { gl_.BindTexture(GL_TEXTURE_2D, flat); }},
        {"glEGLImageTargetTexture2DOES, an unknown image",
         [&] { gl_.EGLImageTargetTexture2DOES(GL_TEXTURE_2D, unknown_image); }, GL_INVALID_VALUE},
        {"glEGLImageTargetRenderbufferStorageOES, an unknown target",
         [&] { gl_.EGLImageTargetRenderbufferStorageOES(GL_FRAMEBUFFER, unknown_image); }, GL_INVALID_ENUM},
        {"glEGLImageTargetRenderbufferStorageOES, no renderbuffer bound",
         [&] { gl_.EGLImageTargetRenderbufferStorageOES(GL_RENDERBUFFER, unknown_image); }, GL_INVALID_OPERATION,
         [&] { gl_.BindRenderbuffer(GL_RENDERBUFFER, 0); },
         [&] { gl_.BindRenderbuffer(GL_RENDERBUFFER, renderbuffer); }},
        {"glEGLImageTargetRenderbufferStorageOES, an unknown image",
         [&] { gl_.EGLImageTargetRenderbufferStorageOES(GL_RENDERBUFFER, unknown_image); }, GL_INVALID_VALUE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Runs before the state is read, so its changes belong to the baseline: with no texture
        // bound, flat_bound is 0 and must still be 0 after the call.
        c.arrange();
        const GLint flat_bound = integer(GL_TEXTURE_BINDING_2D), cube_bound = integer(GL_TEXTURE_BINDING_CUBE_MAP);
        const GLint external_bound = integer(GL_TEXTURE_BINDING_EXTERNAL_OES);
        const GLint renderbuffer_bound = integer(GL_RENDERBUFFER_BINDING);
        const uint32_t memory = vrltest_mem_live_count();
        c.call();
        // Reading the error also clears it, so the second read finds GL_NO_ERROR unless the call
        // left another one behind.
        EXPECT_EQ(gl_.GetError(), c.error);
        EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_NO_ERROR)) << "one error a call";
        EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), flat_bound);
        EXPECT_EQ(integer(GL_TEXTURE_BINDING_CUBE_MAP), cube_bound);
        EXPECT_EQ(integer(GL_TEXTURE_BINDING_EXTERNAL_OES), external_bound);
        EXPECT_EQ(integer(GL_RENDERBUFFER_BINDING), renderbuffer_bound);
        EXPECT_EQ(vrltest_mem_live_count(), memory);
        // Without this the cases after an unbound one would fail for the missing object and not
        // for the argument they test.
        c.undo();
    }
    // What the refused calls were refused for is allowed otherwise.
    gl_.TexImage2D(face, 0, GL_RGBA, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // The accepted sizes sit right at the refused ones and fit a maximum of 4096: 4096 >> 12 is 1,
    // so level 12 takes 1x1 and level 13 is refused, while level 1 allows 2048 and refuses 2049.
    gl_.TexImage2D(GL_TEXTURE_2D, 12, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl_.RenderbufferStorage(GL_RENDERBUFFER, GL_RGB565, 4096, 4);
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// An object that goes while the GPU still has work of the context queued
// keeps its memory until that work has run: the memory is freed with what
// the context frees after its work (here at glFinish), never at once.
TEST_F(Es2Objects, MemoryOfAnObjectThatGoesOutlivesTheQueuedWork) {
    // Made ahead of the loop, so whatever it allocates is already in the count each case starts
    // from.
    TestSurface *multisampled = pbuffer(8, 8);
    multisampled->desc.sample_buffers = 1;
    multisampled->desc.samples = 4;
    GLuint texture = 0, renderbuffer = 0;
    // The loop needs make to add exactly one live allocation and drop to give up that same one
    // without adding another.
    struct Case {
        const char *name;
        std::function<void()> make, drop;
    } cases[] = {
        {"a texture image",
         [&] {
             gl_.GenTextures(1, &texture);
             gl_.BindTexture(GL_TEXTURE_2D, texture);
             gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
         },
         [&] { gl_.DeleteTextures(1, &texture); }},
        {"a texture image specified again",
         [&] {
             gl_.GenTextures(1, &texture);
             gl_.BindTexture(GL_TEXTURE_2D, texture);
             gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
         },
         [&] {
             // An empty image replaces the 16x16 one without needing storage of its own. A new
             // image with storage would raise the count to before + 2 and hide what happened to
             // the old memory.
             gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
             gl_.DeleteTextures(1, &texture);
         }},
        {"a renderbuffer",
         [&] {
             gl_.GenRenderbuffers(1, &renderbuffer);
             gl_.BindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
             gl_.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, 16, 16);
         },
         [&] { gl_.DeleteRenderbuffers(1, &renderbuffer); }},
        // Panel-settings word 1 bit 0x1000000: the library keeps the
        // multisample buffer of a multisampled surface, which goes with the
        // client surface.
        {"a multisample buffer",
         [&] {
             // The bit is set only around the bind that makes the buffer, so later binds run
             // without it.
             vrltest_panel_set(1, 0x1000000);
             bind(ctx_, multisampled);
             vrltest_panel_set(1, 0);
         },
         [&] {
             es2_.oglDestroyClientSurface(ctx_, multisampled->client_surface);
             // The handle is dead once destroyed, so the record must not keep it for later use.
             multisampled->client_surface = nullptr;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t before = vrltest_mem_live_count();
        c.make();
        ASSERT_EQ(gl_.GetError(), static_cast<GLenum>(GL_NO_ERROR));
        ASSERT_EQ(vrltest_mem_live_count(), before + 1);
        // From here jobs wait until they are stepped, which keeps the clear queued while the
        // object is dropped.
        vrltest_gpu_set_manual(1);
        gl_.ClearColor(1, 0, 0, 1);
        gl_.Clear(GL_COLOR_BUFFER_BIT);
        gl_.Flush();
        // Exactly one job may be pending, since the single step below has to run all the work
        // issued before the drop.
        ASSERT_EQ(vrltest_gpu_pending(), 1u);
        c.drop();
        EXPECT_EQ(vrltest_mem_live_count(), before + 1) << "freed under the queued work";
        // Runs the clear with the dropped object's memory still allocated. The release itself is
        // only checked after the finish that follows.
        EXPECT_EQ(vrltest_gpu_step(1), 1u);
        gl_.Finish();
        EXPECT_EQ(vrltest_gpu_faults(), 0u);
        // The count goes from before to before + 1 in make, holds there through the drop, and must
        // now be back at before.
        EXPECT_EQ(vrltest_mem_live_count(), before) << "kept after the work ran";
        EXPECT_EQ(vrltest_mem_bad_frees(), 0u);
        vrltest_gpu_set_manual(0);
        // The multisample case destroys the client surface that is current, so the context needs a
        // live one again before any further case draws.
        bind(ctx_, target_);
    }
}

} // namespace
} // namespace glestest
