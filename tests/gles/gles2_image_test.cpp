// EGL images and the ES 2/3 library: the image-description slots, the
// storage they hand over and oglFreeHWImage, the EGL-image targets, and
// oglSetSurfaceTexture.
#include <string.h>

#include "gles/gles_test_support.h"

namespace glestest {
namespace {

// Fixture with an ES 2 context already current, so a test can create GL objects at once. ctx_ is
// the first context the fixture creates, which matters to tests that index contexts_.
class Es2Image : public GlesTest {
protected:
    void SetUp() override {
        GlesTest::SetUp();
        ctx_ = createContext(2);
        ASSERT_NE(ctx_, nullptr);
        es2_.oglSetContext(ctx_);
    }
    // A bound texture of `target` with level `level` (or faces) specified.
    GLuint texture(GLenum target, GLint level, GLenum format, GLenum type, int size = 8) {
        GLuint name = 0;
        gl_.GenTextures(1, &name);
        gl_.BindTexture(target, name);
        // A cube map gets six square faces, relying on the face enums being consecutive. Other
        // targets besides GL_TEXTURE_2D are bound but get no storage.
        if (target == GL_TEXTURE_CUBE_MAP) {
            for (int f = 0; f < 6; f++)
                gl_.TexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, level, static_cast<GLint>(format), size, size, 0,
                               format, type, nullptr);
        } else if (target == GL_TEXTURE_2D) {
            // The height is half the width so that swapped dimensions are noticed: size 16 gives a
            // 16x8 level.
            gl_.TexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(format), size, size / 2, 0, format, type, nullptr);
        }
        // Also clears the error state, so that a later GetError in the test reports the call under
        // test.
        EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_NO_ERROR));
        return name;
    }
    void *ctx_ = nullptr;
};

TEST_F(Es2Image, Fill2DDescribesTheLevelAndTakesOneReference) {
    // Level 1 is the one specified and the one described; a slot that ignored its level argument
    // would look at level 0, which has no storage.
    GLuint tex = texture(GL_TEXTURE_2D, 1, GL_RGBA, GL_UNSIGNED_BYTE, 16);
    TestImage *img = newImage(EGL_GL_TEXTURE_2D_KHR);
    ASSERT_EQ(es2_.oglFill2DImageDesc(ctx_, tex, &img->record, 1), 1);
    const EGLImageRecord &r = img->record;
    EXPECT_EQ(callbackLog().acquires, 1);
    EXPECT_EQ(imageRefs(img), 1);
    EXPECT_EQ(r.width, 16);
    EXPECT_EQ(r.height, 8);
    // 16 pixels of 4 bytes make 64 bytes per row, without padding.
    EXPECT_EQ(r.pitch, 64);
    EXPECT_EQ(r.plane_pitch[0], 64);
    // RGBA is a single plane, so the other two pitches stay 0.
    EXPECT_EQ(r.plane_pitch[1], 0);
    EXPECT_EQ(r.plane_pitch[2], 0);
    EXPECT_EQ(r.plane_count, 1);
    EXPECT_EQ(r.yuv_format_index, 0);
    EXPECT_EQ(r.descriptor_holders, 1);
    EXPECT_EQ(r.red_size, 8);
    EXPECT_EQ(r.alpha_offset, 24);
    EXPECT_EQ(r.color_space, EGL_GL_COLORSPACE_LINEAR_KHR);
    ASSERT_NE(r.memory, nullptr);
    ASSERT_NE(r.second_memory, nullptr);
    EXPECT_NE(r.memory->gpuaddr, 0u);
    // Both descriptors refer to the same storage. The size below is that of the level alone: 8
    // rows of 64 bytes, 512 in all.
    EXPECT_EQ(r.memory->gpuaddr, r.second_memory->gpuaddr);
    EXPECT_EQ(r.memory->size, 16u * 8 * 4);
}

// The format table: channel layout, colour space and bytes per pixel of
// the formats an image can describe.
TEST_F(Es2Image, FormatWordsComeFromTheHardwareFormat) {
    // The columns are bytes per pixel, the four channel sizes, the four bit offsets in the same
    // order, the colour space and the resolve flag. A channel that is absent has size 0 and offset
    // 0.
    struct Case {
        GLenum format, type;
        EGLint bpp, r, g, b, a, ro, go, bo, ao, space, resolve;
    } cases[] = {
        {GL_RGBA, GL_UNSIGNED_BYTE, 4, 8, 8, 8, 8, 0, 8, 16, 24, EGL_GL_COLORSPACE_LINEAR_KHR, 0},
        {GL_RGB, GL_UNSIGNED_BYTE, 3, 8, 8, 8, 0, 0, 8, 16, 0, EGL_GL_COLORSPACE_LINEAR_KHR, 1},
        {GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, 5, 6, 5, 0, 11, 5, 0, 0, EGL_GL_COLORSPACE_LINEAR_KHR, 0},
        {GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 2, 4, 4, 4, 4, 12, 8, 4, 0, EGL_GL_COLORSPACE_LINEAR_KHR, 0},
        {GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, 2, 5, 5, 5, 1, 11, 6, 1, 0, EGL_GL_COLORSPACE_LINEAR_KHR, 0},
        {GL_BGRA_EXT, GL_UNSIGNED_BYTE, 4, 8, 8, 8, 8, 16, 8, 0, 24, EGL_GL_COLORSPACE_LINEAR_KHR, 0},
        {GL_SRGB_ALPHA_EXT, GL_UNSIGNED_BYTE, 4, 8, 8, 8, 8, 0, 8, 16, 24, EGL_GL_COLORSPACE_SRGB_KHR, 0},
        {GL_ALPHA, GL_UNSIGNED_BYTE, 1, 0, 0, 0, 8, 0, 0, 0, 0, EGL_GL_COLORSPACE_LINEAR_KHR, 0},
        {GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 2, 8, 0, 0, 8, 0, 0, 0, 8, EGL_GL_COLORSPACE_LINEAR_KHR, 0},
    };
    for (const Case &c : cases) {
        // A new texture and a new image for each row, since a texture that is already linked is
        // refused.
        GLuint tex = texture(GL_TEXTURE_2D, 0, c.format, c.type, 8);
        TestImage *img = newImage(EGL_GL_TEXTURE_2D_KHR);
        ASSERT_EQ(es2_.oglFill2DImageDesc(ctx_, tex, &img->record, 0), 1) << std::hex << c.format << " " << c.type;
        const EGLImageRecord &r = img->record;
        // The level is 8 pixels wide, so RGB with unsigned bytes gives 24 and 565 gives 16.
        EXPECT_EQ(r.pitch, 8 * c.bpp) << std::hex << c.format;
        EXPECT_EQ(r.red_size, c.r);
        EXPECT_EQ(r.green_size, c.g);
        EXPECT_EQ(r.blue_size, c.b);
        EXPECT_EQ(r.alpha_size, c.a);
        EXPECT_EQ(r.red_offset, c.ro);
        EXPECT_EQ(r.green_offset, c.go);
        EXPECT_EQ(r.blue_offset, c.bo);
        EXPECT_EQ(r.alpha_offset, c.ao);
        EXPECT_EQ(r.color_space, c.space);
        EXPECT_EQ(r.resolve_flag, c.resolve);
    }
}

// Every failure is reported with its GL error and leaves no link in the
// texture, no reference on the image and the record as it was; in
// particular a format the table does not hold fails before anything is
// linked, stored or acquired.
TEST_F(Es2Image, FailedDescriptionsLeaveNoReference) {
    // The sources differ in one respect each: half and depth are valid textures whose format no
    // image can describe, cube has the wrong target, and empty has a name but no storage.
    GLuint rgba = texture(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE);
    GLuint half = texture(GL_TEXTURE_2D, 0, GL_RGBA, GL_HALF_FLOAT_OES);
    GLuint depth = texture(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT);
    GLuint cube = texture(GL_TEXTURE_CUBE_MAP, 0, GL_RGBA, GL_UNSIGNED_BYTE);
    GLuint empty = 0;
    gl_.GenTextures(1, &empty);
    gl_.BindTexture(GL_TEXTURE_2D, empty);
    TestImage *linked = newImage(EGL_GL_TEXTURE_2D_KHR);
    // Linking rgba here is what makes the "already linked" case below fail.
    ASSERT_EQ(es2_.oglFill2DImageDesc(ctx_, rgba, &linked->record, 0), 1);
    // Taken after the one successful description, so the comparison at the end counts the failing
    // cases alone.
    const int acquires = callbackLog().acquires;

    // The last two rows use the half-float texture at levels it does not have and expect
    // GL_INVALID_OPERATION rather than the GL_INVALID_VALUE of its format: the level is judged
    // before the format. Level 3 is missing, and level 40 lies beyond any possible one.
    struct Case {
        const char *what;
        void *ctx;
        GLuint tex;
        EGLint level;
        GLenum error;
    } cases[] = {
        {"no such texture", ctx_, 999, 0, GL_INVALID_VALUE},
        {"already linked", ctx_, rgba, 0, GL_INVALID_VALUE},
        {"no hardware texture", ctx_, empty, 0, GL_INVALID_VALUE},
        {"not a 2D texture", ctx_, cube, 0, GL_INVALID_VALUE},
        {"half-float format", ctx_, half, 0, GL_INVALID_VALUE},
        {"depth format", ctx_, depth, 0, GL_INVALID_VALUE},
        {"level without storage", ctx_, half, 3, GL_INVALID_OPERATION},
        {"level out of range", ctx_, half, 40, GL_INVALID_OPERATION},
    };
    for (const Case &c : cases) {
        TestImage *img = newImage(EGL_GL_TEXTURE_2D_KHR);
        // The whole record is compared afterwards, so a field written before the failure was
        // noticed is caught too.
        EGLImageRecord before = img->record;
        EXPECT_EQ(es2_.oglFill2DImageDesc(c.ctx, c.tex, &img->record, c.level), 0) << c.what;
        EXPECT_EQ(gl_.GetError(), c.error) << c.what;
        EXPECT_EQ(memcmp(&before, &img->record, sizeof before), 0) << c.what;
        EXPECT_EQ(imageRefs(img), 0) << c.what;
    }
    // An image that was acquired and given back would still show 0 references; the unchanged
    // acquire count rules that out as well.
    EXPECT_EQ(callbackLog().acquires, acquires);
    // A null context and a null record are refused with 0 and must not be dereferenced.
    EXPECT_EQ(es2_.oglFill2DImageDesc(nullptr, rgba, &linked->record, 0), 0);
    EXPECT_EQ(es2_.oglFill2DImageDesc(ctx_, rgba, nullptr, 0), 0);

    // The half-float texture was not linked: once it has an image format it
    // can be described.
    gl_.BindTexture(GL_TEXTURE_2D, half);
    // New storage under the same name. The description succeeds only if the failed attempts above
    // left no link behind.
    gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    TestImage *later = newImage(EGL_GL_TEXTURE_2D_KHR);
    EXPECT_EQ(es2_.oglFill2DImageDesc(ctx_, half, &later->record, 0), 1);
    EXPECT_EQ(imageRefs(later), 1);
}

TEST_F(Es2Image, AnImageTheCallbackDoesNotKnowIsRefused) {
    GLuint tex = texture(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE);
    TestImage *img = newImage(EGL_GL_TEXTURE_2D_KHR);
    EGLImageRecord before = img->record;
    // The refusal comes from the acquire callback, after the texture itself has passed the checks,
    // so anything set up by then has to be undone.
    callbackLog().fail_acquire = true;
    EXPECT_EQ(es2_.oglFill2DImageDesc(ctx_, tex, &img->record, 0), 0);
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_INVALID_OPERATION));
    EXPECT_EQ(memcmp(&before, &img->record, sizeof before), 0);
    callbackLog().fail_acquire = false;
    EXPECT_EQ(es2_.oglFill2DImageDesc(ctx_, tex, &img->record, 0), 1); // and the texture is still free
}

TEST_F(Es2Image, CubeFacesAnd3DSlices) {
    GLuint cube = texture(GL_TEXTURE_CUBE_MAP, 0, GL_RGBA, GL_UNSIGNED_BYTE, 4);
    TestImage *face = newImage(EGL_GL_TEXTURE_CUBE_MAP_NEGATIVE_Z_KHR);
    // Face indices follow the order of the GL enums, from 0 for positive X to 5 for negative Z,
    // matching the target of the image.
    ASSERT_EQ(es2_.oglFillCubeMapImageDesc(ctx_, cube, &face->record, 0, 5), 1);
    EXPECT_EQ(face->record.width, 4);
    TestImage *bad = newImage(EGL_GL_TEXTURE_CUBE_MAP_POSITIVE_X_KHR);
    GLuint cube2 = texture(GL_TEXTURE_CUBE_MAP, 0, GL_RGBA, GL_UNSIGNED_BYTE, 4);
    // Index 6 is one past the last face. cube2 is unlinked, so the bad index is the reason for the
    // refusal and not an earlier link.
    EXPECT_EQ(es2_.oglFillCubeMapImageDesc(ctx_, cube2, &bad->record, 0, 6), 0);
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_INVALID_VALUE));

    // The type has to match glTexImage3DOES exactly, including its GLenum internal format where
    // glTexImage2D takes a GLint.
    auto tex3d = reinterpret_cast<void (*)(GLenum, GLint, GLenum, GLsizei, GLsizei, GLsizei, GLint, GLenum, GLenum,
                                           const void *)>(es2_.oglGetProcAddress("glTexImage3DOES"));
    ASSERT_NE(tex3d, nullptr);
    GLuint vol = 0;
    gl_.GenTextures(1, &vol);
    gl_.BindTexture(GL_TEXTURE_3D_OES, vol);
    tex3d(GL_TEXTURE_3D_OES, 0, GL_RGBA, 4, 2, 3, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    ASSERT_EQ(gl_.GetError(), static_cast<GLenum>(GL_NO_ERROR));
    TestImage *slice = newImage(EGL_GL_TEXTURE_3D_KHR);
    TestImage *beyond = newImage(EGL_GL_TEXTURE_3D_KHR);
    // The texture is 3 slices deep, so 2 is the last valid index. The refused slice goes first
    // because a successful description would link the texture, and the refusal would no longer
    // prove anything about the index.
    EXPECT_EQ(es2_.oglFill3DImageDesc(ctx_, vol, &beyond->record, 0, 3), 0);
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_INVALID_OPERATION));
    ASSERT_EQ(es2_.oglFill3DImageDesc(ctx_, vol, &slice->record, 0, 2), 1);
    // The descriptor covers one slice: 4 x 2 pixels of 4 bytes, 32 bytes and not the 96 of the
    // whole volume.
    EXPECT_EQ(slice->record.memory->size, 4u * 2 * 4);
    EXPECT_EQ(es2_.oglFill2DImageDesc(ctx_, vol, &newImage(EGL_GL_TEXTURE_2D_KHR)->record, 0), 0);
}

TEST_F(Es2Image, RenderbuffersOfImageFormatsOnly) {
    // rb[0] has a format an image can describe; rb[1] holds depth, which is valid for a
    // renderbuffer but not for an image.
    GLuint rb[2] = {};
    gl_.GenRenderbuffers(2, rb);
    gl_.BindRenderbuffer(GL_RENDERBUFFER, rb[0]);
    gl_.RenderbufferStorage(GL_RENDERBUFFER, GL_RGB565, 8, 4);
    gl_.BindRenderbuffer(GL_RENDERBUFFER, rb[1]);
    gl_.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, 8, 4);
    ASSERT_EQ(gl_.GetError(), static_cast<GLenum>(GL_NO_ERROR));
    TestImage *color = newImage(EGL_GL_RENDERBUFFER_KHR);
    TestImage *depth = newImage(EGL_GL_RENDERBUFFER_KHR);
    ASSERT_EQ(es2_.oglFillRenderBufferImageDesc(ctx_, rb[0], &color->record), 1);
    // 8 pixels of 2 bytes.
    EXPECT_EQ(color->record.pitch, 16);
    EXPECT_EQ(color->record.red_offset, 11);
    EXPECT_EQ(color->record.memory->gpuaddr, color->record.second_memory->gpuaddr);
    EXPECT_EQ(imageRefs(color), 1);
    EXPECT_EQ(es2_.oglFillRenderBufferImageDesc(ctx_, rb[1], &depth->record), 0);
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_INVALID_VALUE));
    EXPECT_EQ(imageRefs(depth), 0);
    // 77 was never generated as a renderbuffer name.
    EXPECT_EQ(es2_.oglFillRenderBufferImageDesc(ctx_, 77, &depth->record), 0);
}

// The linked storage passes to the image: deleting or re-specifying the
// source gives the reference back but keeps the memory, which
// oglFreeHWImage frees.
TEST_F(Es2Image, SourceStorageLivesUntilFreeHWImage) {
    GLuint tex = texture(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE);
    TestImage *img = newImage(EGL_GL_TEXTURE_2D_KHR);
    ASSERT_EQ(es2_.oglFill2DImageDesc(ctx_, tex, &img->record, 0), 1);
    // Remembered now because the texture is about to get other storage.
    const uint64_t storage = img->record.second_memory->gpuaddr;
    // The texture leaves its 8x4 storage for a new 2x2 one, which ends the link at once, without
    // waiting for deletion.
    gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); // other storage
    EXPECT_EQ(callbackLog().releases, 1);
    EXPECT_EQ(imageRefs(img), 0);
    EXPECT_TRUE(vrltest_mem_is_live(storage));
    gl_.DeleteTextures(1, &tex);
    // Still 1: the reference went back at the re-specification, and deleting the texture must not
    // give it back a second time.
    EXPECT_EQ(callbackLog().releases, 1);

    EXPECT_EQ(es2_.oglFreeHWImage(ctx_, &img->record), 1);
    EXPECT_FALSE(vrltest_mem_is_live(storage));
    // No memory was freed twice, which would happen if both the texture and the image thought they
    // owned the storage.
    EXPECT_EQ(vrltest_mem_bad_frees(), 0u);

    GLuint tex2 = texture(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE);
    TestImage *img2 = newImage(EGL_GL_TEXTURE_2D_KHR);
    ASSERT_EQ(es2_.oglFill2DImageDesc(ctx_, tex2, &img2->record, 0), 1);
    // The other way to end the link: deleted directly, without new storage first. The reference
    // goes back here too, and the memory stays allocated for the image.
    gl_.DeleteTextures(1, &tex2);
    EXPECT_EQ(callbackLog().releases, 2);
    EXPECT_TRUE(vrltest_mem_is_live(img2->record.second_memory->gpuaddr));
}

TEST_F(Es2Image, FreeHWImageRefusals) {
    // A native buffer image does not carry storage handed over by a GL object, so there is nothing
    // this slot may free.
    TestImage *img = newImage(EGL_NATIVE_BUFFER_ANDROID);
    EXPECT_EQ(es2_.oglFreeHWImage(ctx_, &img->record), 0);
    EXPECT_EQ(es2_.oglFreeHWImage(nullptr, &img->record), 0);
    EXPECT_EQ(es2_.oglFreeHWImage(ctx_, nullptr), 0);
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_INVALID_VALUE));
    TestImage *gl_image = newImage(EGL_GL_RENDERBUFFER_KHR); // nothing to free yet
    // An image of a GL kind that was never filled counts as success, not as an error.
    EXPECT_EQ(es2_.oglFreeHWImage(ctx_, &gl_image->record), 1);
}

TEST_F(Es2Image, DestroyingTheShareGroupGivesEveryReferenceBack) {
    // A second context with its own share group, because the fixture's ctx_ must survive the test.
    void *other = createContext(2);
    es2_.oglSetContext(other);
    // The texture is not deleted by the test; destroying the last context of the share group has
    // to do that and release the image.
    GLuint tex = texture(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE);
    TestImage *img = newImage(EGL_GL_TEXTURE_2D_KHR);
    ASSERT_EQ(es2_.oglFill2DImageDesc(other, tex, &img->record, 0), 1);
    es2_.oglSetContext(nullptr);
    es2_.oglDestroyContext(other, 0);
    // ctx_ sits at index 0, so this is the entry of `other`. It is cleared because the context is
    // already destroyed and the pointer must not be used again.
    contexts_[1] = nullptr;
    EXPECT_EQ(imageRefs(img), 0);
}

// ---- EGL images as storage ----------------------------------------------------------

TEST_F(Es2Image, TextureTargetKeepsOneReferenceUntilDeleted) {
    TestImage *img = newImage(EGL_NATIVE_BUFFER_ANDROID);
    img->record.width = 4;
    img->record.height = 4;
    GLuint tex = 0;
    gl_.GenTextures(1, &tex);
    gl_.BindTexture(GL_TEXTURE_2D, tex);
    gl_.EGLImageTargetTexture2DOES(GL_TEXTURE_2D, img->record.handle);
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(imageRefs(img), 1);
    TestImage *next = newImage(EGL_NATIVE_BUFFER_ANDROID);
    // The second image replaces the first as storage, and the swap of references has to happen in
    // this one call.
    gl_.EGLImageTargetTexture2DOES(GL_TEXTURE_2D, next->record.handle); // other storage
    EXPECT_EQ(imageRefs(img), 0);
    EXPECT_EQ(imageRefs(next), 1);
    // An image's texture cannot itself become an image.
    EXPECT_EQ(es2_.oglFill2DImageDesc(ctx_, tex, &newImage(EGL_GL_TEXTURE_2D_KHR)->record, 0), 0);
    // The texture does not own an image's storage, so it has none to hand over.
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_INVALID_VALUE));
    // Deleting a bound texture makes the binding fall back to texture 0, which the next call
    // depends on.
    gl_.DeleteTextures(1, &tex);
    EXPECT_EQ(imageRefs(next), 0);

    // The handle is invalid as well, but with texture 0 bound the missing texture is reported
    // first, as GL_INVALID_OPERATION.
    gl_.EGLImageTargetTexture2DOES(GL_TEXTURE_2D, reinterpret_cast<GLeglImageOES>(12345));
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_INVALID_OPERATION)); // texture 0 is bound now
    gl_.GenTextures(1, &tex);
    gl_.BindTexture(GL_TEXTURE_2D, tex);
    // The same handle with a real texture bound: now the handle itself is the error,
    // GL_INVALID_VALUE.
    gl_.EGLImageTargetTexture2DOES(GL_TEXTURE_2D, reinterpret_cast<GLeglImageOES>(12345));
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_INVALID_VALUE));
    // The handle is valid this time, which leaves the target as the cause.
    gl_.EGLImageTargetTexture2DOES(GL_TEXTURE_CUBE_MAP, img->record.handle);
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_INVALID_ENUM));
}

// Bind callback for an external image: it counts the call and reports success.
static EGLint bindExternal(EGLImageRecord *) {
    callbackLog().binds++;
    return 1;
}

TEST_F(Es2Image, ExternalImagesAreMarkedForBindingInATemporaryReference) {
    TestImage *img = newImage(EGL_NATIVE_BUFFER_ANDROID);
    // Must be set before the image is used as a target, since it is what makes the image one that
    // needs external binding.
    img->record.bind_texture_external = bindExternal;
    GLuint tex = 0;
    gl_.GenTextures(1, &tex);
    gl_.BindTexture(GL_TEXTURE_EXTERNAL_OES, tex);
    gl_.EGLImageTargetTexture2DOES(GL_TEXTURE_EXTERNAL_OES, img->record.handle);
    EXPECT_EQ(img->record.external_bind_pending, 1);
    // One acquire is for the texture and stays; the other covers the marking of the record and is
    // released straight away. Two acquires less one release leave the single reference checked
    // below.
    EXPECT_EQ(callbackLog().acquires, 2);
    EXPECT_EQ(callbackLog().releases, 1);
    EXPECT_EQ(imageRefs(img), 1);
    gl_.DeleteTextures(1, &tex);
    EXPECT_EQ(imageRefs(img), 0);
}

TEST_F(Es2Image, RenderbufferTargetKeepsOneReferenceUntilDeleted) {
    TestImage *img = newImage(EGL_NATIVE_BUFFER_ANDROID);
    GLuint rb = 0;
    gl_.GenRenderbuffers(1, &rb);
    gl_.BindRenderbuffer(GL_RENDERBUFFER, rb);
    gl_.EGLImageTargetRenderbufferStorageOES(GL_RENDERBUFFER, img->record.handle);
    EXPECT_EQ(imageRefs(img), 1);
    // Ordinary storage replaces the image, so the reference goes back while the renderbuffer lives
    // on.
    gl_.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA4, 2, 2); // other storage
    EXPECT_EQ(imageRefs(img), 0);
    // Linked again, so that deletion is tested with a reference outstanding.
    gl_.EGLImageTargetRenderbufferStorageOES(GL_RENDERBUFFER, img->record.handle);
    gl_.DeleteRenderbuffers(1, &rb);
    EXPECT_EQ(imageRefs(img), 0);
    gl_.EGLImageTargetRenderbufferStorageOES(GL_TEXTURE_2D, img->record.handle);
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_INVALID_ENUM));
}

// ---- surface textures ------------------------------------------------------------------

TEST_F(Es2Image, SetSurfaceTextureMapsKindAndFormatCode) {
    // The kind selects the pixel type and the format code selects RGB (1) or RGBA (2). An unknown
    // kind returns 0 without a GL error, while a known kind that does not fit the format fails
    // with GL_INVALID_OPERATION.
    struct Case {
        EGLint format_code, kind, result;
        GLenum error;
    } cases[] = {
        {2, 1, 1, GL_NO_ERROR},           // RGBA 4444
        {2, 2, 1, GL_NO_ERROR},           // RGBA 5551
        {1, 3, 1, GL_NO_ERROR},           // RGB 565
        {1, 4, 1, GL_NO_ERROR},           // RGB unsigned byte
        {2, 4, 1, GL_NO_ERROR},           // RGBA unsigned byte
        {2, 3, 0, GL_INVALID_OPERATION},  // RGBA with 565 is no texture image
        {1, 1, 0, GL_INVALID_OPERATION},  // RGB with 4444 neither
        {2, 5, 0, GL_NO_ERROR},           // not a pixel kind
        {2, 0, 0, GL_NO_ERROR},
    };
    // 64 bytes suit the largest case, 4x4 pixels of 4 bytes; the 16-bit cases use the first half.
    uint8_t pixels[4 * 4 * 4] = {};
    for (const Case &c : cases) {
        GLuint tex = 0;
        gl_.GenTextures(1, &tex);
        gl_.BindTexture(GL_TEXTURE_2D, tex);
        EXPECT_EQ(es2_.oglSetSurfaceTexture(nullptr, pixels, 4, 4, c.format_code, c.kind, 3, 1), c.result)
            << c.format_code << "/" << c.kind;
        EXPECT_EQ(gl_.GetError(), c.error) << c.format_code << "/" << c.kind;
        TestImage *img = newImage(EGL_GL_TEXTURE_2D_KHR);
        // Describing the texture shows whether it really received an image: this works exactly in
        // the cases where the call above succeeded.
        EXPECT_EQ(es2_.oglFill2DImageDesc(ctx_, tex, &img->record, 0), c.result);
        // Drops the error a refused description leaves, which would otherwise be read as the next
        // case's result.
        gl_.GetError();
    }
    es2_.oglSetContext(nullptr);
    // Passing a context is not enough: the call works on the texture bound in the current one.
    EXPECT_EQ(es2_.oglSetSurfaceTexture(ctx_, pixels, 4, 4, 2, 4, 0, 0), 0); // no current context
}

TEST_F(Es2Image, SetSurfaceTextureCopiesThePixels) {
    // All 16 bytes differ in a recognisable way, so swapped channels, rows or pixels would break
    // the comparison.
    uint32_t pixels[4] = {0x11223344u, 0x55667788u, 0x99AABBCCu, 0xDDEEFF00u};
    GLuint tex = 0;
    gl_.GenTextures(1, &tex);
    gl_.BindTexture(GL_TEXTURE_2D, tex);
    GLint bound = 0;
    // The slot takes no texture name and fills whatever is bound, so the binding is confirmed
    // first.
    es2_.oglGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, static_cast<GLint>(tex));
    ASSERT_EQ(es2_.oglSetSurfaceTexture(nullptr, pixels, 2, 2, 2, 4, 0, 0), 1);
    TestImage *img = newImage(EGL_GL_TEXTURE_2D_KHR);
    ASSERT_EQ(es2_.oglFill2DImageDesc(ctx_, tex, &img->record, 0), 1);
    // A 2x2 RGBA level has rows of 8 bytes with no padding, so the two copies can be compared in
    // one piece.
    EXPECT_EQ(memcmp(img->record.memory->hostptr, pixels, sizeof pixels), 0);
}

} // namespace
} // namespace glestest
