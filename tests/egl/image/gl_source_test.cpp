// Images of GL textures and renderbuffers through the real OpenGL ES 2/3
// library: the record the GL library fills, the reference it takes for its
// object and the one the image keeps on its source context, and how they go
// when the object is deleted and the image destroyed, in either order.
#include "egl_test_log.h"
#include "image_fixture.h"
#include "platform/vrl_test.h"

namespace eglimgtest {
namespace {

// Makes images from the objects of a current GL context and follows who keeps whom alive. The GL
// object holds one counted reference on the image, the application's handle ends with
// eglDestroyImageKHR, and the image holds one reference on its source context until it is freed.
// SetUp makes the context current before any GL call and notes its reference count, so the tests
// can expect that count plus one for each living image. Memory and heap counts taken before an
// object is made show whether everything went.
class GLSource : public ImageTest {
protected:
    // The base set-up comes first, and the count is read with the context already current, so the
    // references of that binding are part of the baseline.
    void SetUp() override {
        ImageTest::SetUp();
        makeCurrent();
        context_ = contextRecord(current_);
        ASSERT_NE(context_, nullptr);
        bindings_ = context_->ref.count.load();
    }
    // Takes the list by value to append the terminator, so callers pass only the pairs and an
    // empty list becomes a valid one. The GL name travels as the client buffer.
    EGLImageKHR create(EGLenum target, GLuint name, std::vector<EGLint> attributes = {}) {
        attributes.push_back(EGL_NONE);
        return eglCreateImageKHR(dpy_, current_, target, handle<EGLClientBuffer>(name), attributes.data());
    }
    // Borrowed, not counted: it must not be read once the context record has been freed.
    EGLContextRecord *context_ = nullptr;
    int16_t bindings_ = 0; // the context's references before any image
};

TEST_F(GLSource, EachTargetDescribesItsObject) {
    struct Case {
        const char *name;
        EGLenum target;
        GLenum texture_target; // 0: a renderbuffer
        GLint level, face;
        GLsizei depth;
        std::vector<EGLint> attributes;
        // The pitch is in bytes: 16 pixels across give 64 at four bytes each, while the
        // renderbuffer's 12 give 24 at two.
        EGLint width, height, pitch;
        // Pitch times height for the one image selected: 64 * 8 = 512 for the 2D level, and 32 * 8
        // = 256 for a single slice of the 3D texture, not for all four.
        uint32_t size;
    } cases[] = {
        {"2D level 1", EGL_GL_TEXTURE_2D_KHR, GL_TEXTURE_2D, 1, 0, 1, {EGL_GL_TEXTURE_LEVEL_KHR, 1}, 16, 8, 64, 512},
        {"cube face -Z", EGL_GL_TEXTURE_CUBE_MAP_NEGATIVE_Z_KHR, GL_TEXTURE_CUBE_MAP, 0, 5, 1, {}, 8, 8, 32, 256},
        {"cube face +X", EGL_GL_TEXTURE_CUBE_MAP_POSITIVE_X_KHR, GL_TEXTURE_CUBE_MAP, 0, 0, 1, {}, 8, 8, 32, 256},
        {"3D slice 3", EGL_GL_TEXTURE_3D_KHR, GL_TEXTURE_3D_OES, 0, 0, 4, {EGL_GL_TEXTURE_ZOFFSET_KHR, 3}, 8, 8, 32,
         256},
        {"renderbuffer", EGL_GL_RENDERBUFFER_KHR, 0, 0, 0, 1, {}, 12, 4, 24, 96},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A zero texture target picks the renderbuffer, and the same test below picks the matching
        // delete call.
        const GLuint name = c.texture_target ? texture(c.texture_target, c.level, c.face, c.depth) : renderbuffer();
        EGLImageKHR image = create(c.target, name, c.attributes);
        ASSERT_NE(image, EGL_NO_IMAGE_KHR) << egltest::logDump();
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
        const EGLImageRecord *r = record(image);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->target, c.target);
        EXPECT_EQ(r->client_buffer, handle<EGLClientBuffer>(name));
        EXPECT_EQ(r->display, dpy_);
        EXPECT_EQ(r->level, c.level);
        EXPECT_EQ(r->source_context, context_);
        EXPECT_EQ(r->width, c.width);
        EXPECT_EQ(r->height, c.height);
        EXPECT_EQ(r->pitch, c.pitch);
        EXPECT_EQ(r->plane_count, 1);
        EXPECT_EQ(r->format_code, 0);
        // The image holds descriptors but does not own the memory, so EGL must not free the
        // storage as its own allocation.
        EXPECT_EQ(r->descriptor_holders, 1);
        EXPECT_EQ(r->owns_memory, 0);
        ASSERT_NE(r->memory, nullptr);
        ASSERT_NE(r->second_memory, nullptr);
        EXPECT_EQ(r->memory->size, c.size);
        EXPECT_EQ(r->cache_invalidate, egliCacheInvalidateImage);
        EXPECT_EQ(r->cache_flush, egliCacheFlushImage);
        // Nothing here has acquired the image, so this reference was taken while it was created.
        EXPECT_EQ(r->ref_count->count.load(), 1) << "the GL object's reference";
        EXPECT_EQ(context_->ref.count.load(), bindings_ + 1) << "the image's reference on its context";
        // With the GL object still holding the image, this only marks it. Deleting the object then
        // drops the last reference, which removes the record and returns the context's count to
        // the baseline.
        ASSERT_TRUE(eglDestroyImageKHR(dpy_, image));
        if (c.texture_target)
            gl_.DeleteTextures(1, &name);
        else
            gl_.DeleteRenderbuffers(1, &name);
        EXPECT_EQ(record(image), nullptr);
        EXPECT_EQ(context_->ref.count.load(), bindings_);
    }
}

// The face, level and slice go to the GL library as given: an object that
// has storage only there makes an image from there and nowhere else.
TEST_F(GLSource, FaceLevelAndSliceSelectTheStorage) {
    // Each round gives storage to one face, so five targets are refused and one works. The face
    // targets are consecutive values, which lets the face number be added to the +X target.
    for (GLint face = 0; face < 6; ++face) {
        SCOPED_TRACE(face);
        const GLuint name = texture(GL_TEXTURE_CUBE_MAP, 0, face);
        for (GLint other = 0; other < 6; ++other) {
            if (other == face)
                continue;
            EXPECT_EQ(create(EGL_GL_TEXTURE_CUBE_MAP_POSITIVE_X_KHR + other, name), EGL_NO_IMAGE_KHR);
            EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
        }
        // Succeeds after five refusals on the same texture, so a refused attempt does not leave
        // the texture marked as an image.
        EGLImageKHR image = create(EGL_GL_TEXTURE_CUBE_MAP_POSITIVE_X_KHR + face, name);
        EXPECT_NE(image, EGL_NO_IMAGE_KHR);
        EXPECT_TRUE(eglDestroyImageKHR(dpy_, image));
        gl_.DeleteTextures(1, &name);
    }
    // Only level 2 has storage, and without a level attribute the image is asked for at level 0,
    // so the same texture fails first and then works.
    const GLuint level2 = texture(GL_TEXTURE_2D, 2);
    EXPECT_EQ(create(EGL_GL_TEXTURE_2D_KHR, level2), EGL_NO_IMAGE_KHR) << "level 0 has no storage";
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    EGLImageKHR image = create(EGL_GL_TEXTURE_2D_KHR, level2, {EGL_GL_TEXTURE_LEVEL_KHR, 2});
    EXPECT_NE(image, EGL_NO_IMAGE_KHR);
    EXPECT_TRUE(eglDestroyImageKHR(dpy_, image));

    // Four slices make 0 to 3 the valid offsets: 4 is refused, and 3 is accepted and kept in the
    // record.
    const GLuint volume = texture(GL_TEXTURE_3D_OES, 0, 0, 4);
    EXPECT_EQ(create(EGL_GL_TEXTURE_3D_KHR, volume, {EGL_GL_TEXTURE_ZOFFSET_KHR, 4}), EGL_NO_IMAGE_KHR)
        << "beyond the last slice";
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    image = create(EGL_GL_TEXTURE_3D_KHR, volume, {EGL_GL_TEXTURE_ZOFFSET_KHR, 3});
    ASSERT_NE(image, EGL_NO_IMAGE_KHR);
    EXPECT_EQ(record(image)->depth_offset, 3);
    EXPECT_TRUE(eglDestroyImageKHR(dpy_, image));
}

// A texture already an image, and a refused fill: EGL_BAD_PARAMETER, the
// context's references as they were, the handle consumed.
TEST_F(GLSource, RefusedFillsGiveTheContextReferenceBack) {
    const GLuint name = texture(GL_TEXTURE_2D, 0);
    EGLImageKHR first = create(EGL_GL_TEXTURE_2D_KHR, name);
    ASSERT_NE(first, EGL_NO_IMAGE_KHR);
    // Read after the first image exists, so it covers that image and its texture but not the
    // texture made for the second refusal.
    const int64_t heap = vrltest_os_heap_live();
    EXPECT_EQ(create(EGL_GL_TEXTURE_2D_KHR, name), EGL_NO_IMAGE_KHR) << "already an image";
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    EXPECT_EQ(create(EGL_GL_TEXTURE_2D_KHR, texture(GL_TEXTURE_2D, 0), {EGL_GL_TEXTURE_LEVEL_KHR, 40}),
              EGL_NO_IMAGE_KHR)
        << "a level beyond the texture's";
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    // Both refused calls named the same context, so a reference kept by either would make this
    // baseline plus 2 or more.
    EXPECT_EQ(context_->ref.count.load(), bindings_ + 1) << "only the first image's";
    EXPECT_GT(vrltest_os_heap_live(), heap) << "the second texture";
    // The refused records must be off the display's list too, not just unreported to the caller.
    EXPECT_EQ(imageCount(), 1);
    const GLuint other = texture(GL_TEXTURE_2D, 0);
    EGLImageKHR next = create(EGL_GL_TEXTURE_2D_KHR, other);
    // The two refused calls used up a handle each: if first is 1, they took 2 and 3, and this
    // image gets 4.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(next), reinterpret_cast<uintptr_t>(first) + 3);
    EXPECT_TRUE(eglDestroyImageKHR(dpy_, first));
    EXPECT_TRUE(eglDestroyImageKHR(dpy_, next));
}

// The texture's reference and the application's handle end in either
// order; the record, the GL storage and the context reference go with the
// last of them.
TEST_F(GLSource, ObjectAndHandleEndInEitherOrder) {
    for (bool texture_first : {true, false}) {
        SCOPED_TRACE(texture_first ? "texture deleted first" : "image destroyed first");
        // Both baselines come before the texture, so its storage and records have to be gone at
        // the end as well as the image's.
        const uint32_t memory = vrltest_mem_live_count();
        const int64_t heap = vrltest_os_heap_live();
        const GLuint name = texture(GL_TEXTURE_2D, 0);
        EGLImageKHR image = create(EGL_GL_TEXTURE_2D_KHR, name);
        ASSERT_NE(image, EGL_NO_IMAGE_KHR);
        // Saved because the record cannot be read after the last holder goes.
        const uint64_t storage = record(image)->second_memory->gpuaddr;
        // One allocation for texture and image together: the image shares the texture's storage
        // and does not copy it.
        EXPECT_EQ(vrltest_mem_live_count(), memory + 1);
        if (texture_first) {
            // Takes the count from 1 to 0, but no destroy has been requested, so the record, the
            // storage and the context reference all stay for the handle.
            gl_.DeleteTextures(1, &name);
            const EGLImageRecord *r = record(image);
            ASSERT_NE(r, nullptr) << "the application still has it";
            EXPECT_EQ(r->ref_count->count.load(), 0);
            EXPECT_TRUE(vrltest_mem_is_live(storage)) << "the storage is the image's now";
            EXPECT_EQ(context_->ref.count.load(), bindings_ + 1);
            EXPECT_TRUE(eglDestroyImageKHR(dpy_, image));
        } else {
            // The other order: the count is still 1, so the call succeeds and only sets the
            // pending mark; the delete below then finishes the destruction.
            EXPECT_TRUE(eglDestroyImageKHR(dpy_, image));
            const EGLImageRecord *r = record(image);
            ASSERT_NE(r, nullptr) << "the texture still holds it";
            EXPECT_EQ(r->ref_count->destroy_pending.load(), 1);
            EXPECT_EQ(context_->ref.count.load(), bindings_ + 1);
            EXPECT_TRUE(vrltest_mem_is_live(storage));
            gl_.DeleteTextures(1, &name);
        }
        EXPECT_EQ(record(image), nullptr);
        EXPECT_FALSE(vrltest_mem_is_live(storage)) << "freed through oglFreeHWImage";
        EXPECT_EQ(vrltest_mem_live_count(), memory);
        // The storage was known to both the texture and the image, so this also rules out its
        // being freed twice.
        EXPECT_EQ(vrltest_mem_bad_frees(), 0u);
        EXPECT_EQ(context_->ref.count.load(), bindings_);
        EXPECT_EQ(vrltest_os_heap_live(), heap);
    }
}

// A destroyed context lives on while an image made from it does; the
// image's destruction frees it, its GL context and the sub-driver's context
// with it, and the GL library frees the image's storage through that
// context first.
TEST_F(GLSource, TheLastImageOfADestroyedContextFreesIt) {
    const uint32_t memory = vrltest_mem_live_count();
    const GLuint name = texture(GL_TEXTURE_2D, 0);
    EGLImageKHR image = create(EGL_GL_TEXTURE_2D_KHR, name);
    ASSERT_NE(image, EGL_NO_IMAGE_KHR);
    const uint64_t storage = record(image)->second_memory->gpuaddr;
    // Done while the context is still current, as GL calls need one. From here the image alone
    // keeps the storage.
    gl_.DeleteTextures(1, &name);
    // Unbinding first drops the thread's hold on the context, which leaves the image as the only
    // thing that can keep it after the destroy.
    ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    ASSERT_TRUE(eglDestroyContext(dpy_, current_));
    // Starts at -1 so that a call that writes nothing is noticed. With a null list and size 0 the
    // call just reports how many contexts there are.
    EGLint contexts = -1;
    ASSERT_TRUE(eglGetContexts(dpy_, nullptr, 0, &contexts));
    EXPECT_EQ(contexts, 1) << "the image holds it";
    EXPECT_TRUE(vrltest_mem_is_live(storage));
    // Frees the image and, with its reference, the context record, so context_ must not be read
    // after this.
    EXPECT_TRUE(eglDestroyImageKHR(dpy_, image));
    EXPECT_EQ(record(image), nullptr);
    EXPECT_FALSE(vrltest_mem_is_live(storage));
    ASSERT_TRUE(eglGetContexts(dpy_, nullptr, 0, &contexts));
    EXPECT_EQ(contexts, 0);
    // The baseline predates the texture, so equality means that neither the image nor the context
    // left GPU memory behind.
    EXPECT_EQ(vrltest_mem_live_count(), memory);
    EXPECT_EQ(vrltest_mem_bad_frees(), 0u);
}

} // namespace
} // namespace eglimgtest
