// Images on native buffers: creation and its refusals, the attributes of RGB
// and YUV buffers, shadow planes for YUV rows the GPU cannot sample in
// place, destruction and CPU-cache maintenance.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "egl_android/subdriver_fixture.h"
#include "platform/android/gralloc.h"
#include "platform/os.h"
#include "platform/vrl_test.h"

namespace eglsubtest {
namespace {

// The fixture holds one reference on each buffer from makeBuffer until tear-down. A buffer without
// an image therefore counts 1 and a buffer with one image counts 2, and the reference checks below
// rely on those numbers.
class EglsubImages : public SubDriverTest {
protected:
    void TearDown() override {
        // The buffers go first: the base tear-down expects no live native buffers, so a reference
        // dropped after it would be reported as a leak.
        for (ANativeWindowBuffer *b : buffers_)
            anw_buffer_dec_ref(b);
        SubDriverTest::TearDown();
    }

    // A failed creation is recorded without ending the test, and the null is returned but not
    // kept, so tear-down never releases it.
    ANativeWindowBuffer *makeBuffer(int width, int height, int format) {
        ANativeWindowBuffer *b = stubbuf_create(width, height, format, ANW_USAGE_GPU_TEXTURE | ANW_USAGE_SW_WRITE);
        EXPECT_NE(b, nullptr);
        if (b)
            buffers_.push_back(b);
        return b;
    }

    // The image belongs to the caller. Tear-down destroys surfaces but no images, so each test has
    // to call DestroyImage itself, or the image's buffer reference and mapping show up in the leak
    // checks.
    void *makeImage(ANativeWindowBuffer *b) {
        void *image = nullptr;
        EXPECT_EQ(block()->CreateImage(block(), nullptr, EGL_NATIVE_BUFFER_ANDROID, b, nullptr, &image), 1)
            << std::hex << error();
        EXPECT_EQ(error(), EGL_SUCCESS);
        return image;
    }

    EGLSubDriverImageAttributes attributes(void *image) {
        EGLSubDriverImageAttributes a;
        // The fill makes a field that the call leaves unwritten visible: it would read 0x5a5a5a5a
        // instead of a stack value that might happen to be 0 or null.
        memset(&a, 0x5a, sizeof(a));
        EXPECT_EQ(block()->GetImageAttributes(block(), image, &a), 1);
        return a;
    }

    // Runs fn on the buffer's memory as the CPU sees it through the
    // allocator.
    void withPixels(ANativeWindowBuffer *b, const std::function<void(uint8_t *)> &fn) {
        const anw_hw_module *module = nullptr;
        // A failing ASSERT here leaves only this helper, so the test goes on after the call, and
        // fn has not run if the module lookup or the lock failed.
        ASSERT_EQ(hw_get_module(ANW_GRALLOC_MODULE_ID, &module), 0);
        const anw_gralloc_module *g = anw_gralloc_from_module(module);
        void *cpu = nullptr;
        ASSERT_EQ(g->lock(g, b, ANW_USAGE_SW_WRITE, 0, 0, b->width, b->height, &cpu), 0);
        fn(static_cast<uint8_t *>(cpu));
        ASSERT_EQ(g->unlock(g, b), 0);
    }

    // Holds one owned reference per entry. A buffer whose reference the test drops itself must not
    // be put here.
    std::vector<ANativeWindowBuffer *> buffers_;
};

// Sizes and offsets are in bits. In the 565 case red takes 5 bits from bit 11, green 6 from bit 5
// and blue 5 from bit 0; a channel that the format lacks has size 0 and offset 0. RGB_888 is the
// one format here that expects the resolve flag.
TEST_F(EglsubImages, RgbBuffers) {
    struct Case {
        int format;
        EGLint r, g, b, a;         // sizes
        EGLint ro, go, bo, ao;     // offsets
        EGLint colorspace, resolve;
    } cases[] = {
        {ANW_FORMAT_RGBA_8888, 8, 8, 8, 8, 0, 8, 16, 24, EGL_GL_COLORSPACE_LINEAR_KHR, 0},
        {ANW_FORMAT_RGBX_8888, 8, 8, 8, 0, 0, 8, 16, 0, EGL_GL_COLORSPACE_LINEAR_KHR, 0},
        {ANW_FORMAT_RGB_888, 8, 8, 8, 0, 0, 8, 16, 0, EGL_GL_COLORSPACE_LINEAR_KHR, 1},
        {ANW_FORMAT_RGB_565, 5, 6, 5, 0, 11, 5, 0, 0, EGL_GL_COLORSPACE_LINEAR_KHR, 0},
        {ANW_FORMAT_SRGB_A_8888, 8, 8, 8, 8, 0, 8, 16, 24, EGL_GL_COLORSPACE_SRGB_KHR, 0},
        {ANW_FORMAT_SRGB_X_8888, 8, 8, 8, 0, 0, 8, 16, 0, EGL_GL_COLORSPACE_SRGB_KHR, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        // Width and height differ so that swapping them would fail the checks below.
        ANativeWindowBuffer *b = makeBuffer(40, 12, c.format);
        void *image = makeImage(b);
        // One reference is the fixture's, the other was taken by the image.
        EXPECT_EQ(stubbuf_ref_count(b), 2);
        const EGLSubDriverImageAttributes a = attributes(image);
        EXPECT_EQ(a.red_size, c.r);
        EXPECT_EQ(a.green_size, c.g);
        EXPECT_EQ(a.blue_size, c.b);
        EXPECT_EQ(a.alpha_size, c.a);
        EXPECT_EQ(a.red_offset, c.ro);
        EXPECT_EQ(a.green_offset, c.go);
        EXPECT_EQ(a.blue_offset, c.bo);
        EXPECT_EQ(a.alpha_offset, c.ao);
        EXPECT_EQ(a.width, 40);
        EXPECT_EQ(a.height, 12);
        EXPECT_EQ(a.stride, static_cast<EGLint>(b->handle->planes[0].pitch));
        EXPECT_EQ(a.yuv_format_index, 0);
        EXPECT_EQ(a.plane_count, 1);
        // An RGB image fills only the first pitch of the plane arrays. Its memory is given by
        // host_address and gpu_address, and the plane addresses stay null.
        EXPECT_EQ(a.plane_pitch[0], a.stride);
        EXPECT_EQ(a.plane_pitch[1], 0);
        EXPECT_EQ(a.plane_host_address[0], nullptr);
        EXPECT_EQ(a.plane_gpu_address[0], 0u);
        EXPECT_EQ(a.color_space, c.colorspace);
        EXPECT_EQ(a.extra_attribute, 0);
        EXPECT_EQ(a.resolve_flag, c.resolve);
        EXPECT_EQ(a.native_format_qualifier, c.format);
        ASSERT_NE(a.host_address, nullptr);
        EXPECT_TRUE(vrltest_mem_is_live(a.gpu_address));
        // The image memory is the buffer's.
        withPixels(b, [](uint8_t *p) { memcpy(p, "\x11\x22\x33\x44", 4); });
        // The bytes were written through the allocator's lock and are read through the image's own
        // host address, so a match shows that both reach the same memory.
        EXPECT_EQ(memcmp(a.host_address, "\x11\x22\x33\x44", 4), 0);
        EXPECT_EQ(block()->BindTextureExternal(block(), image), 1);
        EXPECT_EQ(block()->DestroyImage(block(), image), 1);
        EXPECT_EQ(stubbuf_ref_count(b), 1);
        // The address comes from the copied attributes, since the image can no longer be asked.
        // Destruction must have ended the mapping that was live above.
        EXPECT_FALSE(vrltest_mem_is_live(a.gpu_address));
    }
}

TEST_F(EglsubImages, YuvBuffersAreSampledInPlace) {
    struct Case {
        int format;
        int planes;
    } cases[] = {
        {ANW_FORMAT_YUYV, 1}, {ANW_FORMAT_UYVY, 1}, {ANW_FORMAT_NV12, 2}, {ANW_FORMAT_NV12_ALIGNED, 2},
        {ANW_FORMAT_I420, 3}, {ANW_FORMAT_NV21, 2}, {ANW_FORMAT_YVYU, 1}, {ANW_FORMAT_VYUY, 1},
        {ANW_FORMAT_YV12, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        ANativeWindowBuffer *b = makeBuffer(64, 30, c.format);
        void *image = makeImage(b);
        const EGLSubDriverImageAttributes a = attributes(image);
        const anw_buffer_handle *h = b->handle;
        // The index is the format's distance from 0x100. RGB images report 0 in this field.
        EXPECT_EQ(a.yuv_format_index, c.format - 0x100);
        EXPECT_EQ(a.plane_count, c.planes);
        EXPECT_EQ(a.red_size + a.green_size + a.blue_size + a.alpha_size, 0);
        EXPECT_EQ(a.color_space, EGL_GL_COLORSPACE_LINEAR_KHR);
        EXPECT_EQ(a.native_format_qualifier, c.format);
        EXPECT_EQ(a.stride, static_cast<EGLint>(h->planes[0].pitch));
        EXPECT_EQ(a.host_address, a.plane_host_address[0]);
        EXPECT_EQ(a.gpu_address, a.plane_gpu_address[0]);
        // All three plane slots are checked, not just those in use: a one-plane format such as
        // YUYV must have slots 1 and 2 zeroed, which the 0x5a fill would otherwise reveal.
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            if (i < c.planes) {
                EXPECT_EQ(a.plane_pitch[i], static_cast<EGLint>(h->planes[i].pitch));
                // Host and GPU planes must both lie at the buffer's own offsets from the image
                // base. This is what shows that the planes are the buffer's and not a copy with a
                // layout of its own.
                EXPECT_EQ(static_cast<char *>(a.plane_host_address[i]) - static_cast<char *>(a.host_address),
                          static_cast<ptrdiff_t>(h->planes[i].offset));
                EXPECT_EQ(a.plane_gpu_address[i] - a.gpu_address, h->planes[i].offset);
            } else {
                EXPECT_EQ(a.plane_pitch[i], 0);
                EXPECT_EQ(a.plane_host_address[i], nullptr);
                EXPECT_EQ(a.plane_gpu_address[i], 0u);
            }
        }
        // Nothing to copy for a buffer sampled in place.
        stubion_reset();
        EXPECT_EQ(block()->BindTextureExternal(block(), image), 1);
        // Reading the buffer with the CPU would need an invalidate first, as the shadow test below
        // expects, so a count of 0 means that no copy was made.
        EXPECT_EQ(stubion_invalidate_count(), 0u);
        EXPECT_EQ(block()->DestroyImage(block(), image), 1);
    }
}

// Luma rows of 33 bytes are not sampled in place: the image gets shadow
// planes of 64-byte rows, which BindTextureExternal fills from the buffer.
TEST_F(EglsubImages, YuvRowsTheGpuCannotSampleGetShadowPlanes) {
    // Has to come before makeBuffer: with an alignment of 1 a row of 33 pixels is exactly 33
    // bytes, which the pitch check below confirms before anything depends on it.
    ASSERT_EQ(stubgralloc_set_stride_alignment(1), 0);
    for (int format : {ANW_FORMAT_NV12, ANW_FORMAT_YV12}) {
        SCOPED_TRACE(format);
        ANativeWindowBuffer *b = makeBuffer(33, 10, format);
        const anw_buffer_handle *h = b->handle;
        ASSERT_EQ(h->planes[0].pitch, 33u);
        const uint32_t live = vrltest_mem_live_count();
        void *image = makeImage(b);
        EXPECT_EQ(vrltest_mem_live_count(), live + 2); // the mapping and the shadow
        const EGLSubDriverImageAttributes a = attributes(image);
        // The 33-byte luma row is rounded up to 64. For the chroma planes only a multiple of 32 is
        // required.
        EXPECT_EQ(a.plane_pitch[0], 64);
        EXPECT_EQ(a.stride, 64);
        for (uint32_t i = 1; i < h->plane_count; ++i)
            EXPECT_EQ(a.plane_pitch[i] % 32, 0);

        // Each plane's rows get a pattern of their own.
        withPixels(b, [&](uint8_t *p) {
            for (uint32_t plane = 0; plane < h->plane_count; ++plane) {
                // Both formats halve the chroma vertically, so 10 luma rows go with 5 rows in each
                // other plane.
                const uint32_t rows = plane ? 5 : 10;
                for (uint32_t row = 0; row < rows; ++row)
                    memset(p + h->planes[plane].offset + row * h->planes[plane].pitch,
                           static_cast<int>(0x10 * (plane + 1) + row), h->planes[plane].pitch);
            }
        });
        const uint8_t *shadow0 = static_cast<const uint8_t *>(a.plane_host_address[0]);
        // The first luma byte of the buffer is 0x10 by now, so a 0 here shows that the copy waits
        // for BindTextureExternal.
        EXPECT_EQ(shadow0[0], 0); // not copied yet
        stubion_reset();
        EXPECT_EQ(block()->BindTextureExternal(block(), image), 1);
        // One invalidate covers the whole buffer, whether it has two planes (NV12) or three
        // (YV12).
        EXPECT_EQ(stubion_invalidate_count(), 1u);
        for (uint32_t plane = 0; plane < h->plane_count; ++plane) {
            const uint32_t rows = plane ? 5 : 10;
            const uint8_t *shadow = static_cast<const uint8_t *>(a.plane_host_address[plane]);
            for (uint32_t row = 0; row < rows; ++row) {
                // Shadow rows step by the image's pitch, buffer rows by the buffer's: luma row 2
                // starts at byte 128 here but at byte 66 there. Checking the first and last byte
                // of each row catches a copy that steps wrongly or stops short.
                const uint8_t *r = shadow + row * a.plane_pitch[plane];
                // Plane 1, row 3 expects 0x20 + 3 = 0x23. Luma ends at 0x19 and the next planes
                // start at 0x20 and 0x30, so no value occurs in two planes.
                const uint8_t want = static_cast<uint8_t>(0x10 * (plane + 1) + row);
                EXPECT_EQ(r[0], want) << "plane " << plane << " row " << row;
                EXPECT_EQ(r[h->planes[plane].pitch - 1], want) << "plane " << plane << " row " << row;
            }
        }
        EXPECT_EQ(block()->DestroyImage(block(), image), 1);
        EXPECT_EQ(vrltest_mem_live_count(), live);
    }
}

TEST_F(EglsubImages, CreationRefusals) {
    ANativeWindowBuffer *b = makeBuffer(8, 8, ANW_FORMAT_RGBA_8888);
    // Its only reference is dropped at once, which leaves a pointer to a buffer that has already
    // been released.
    ANativeWindowBuffer *gone = stubbuf_create(8, 8, ANW_FORMAT_RGBA_8888, 0);
    ASSERT_EQ(anw_buffer_dec_ref(gone), 0);
    int not_a_buffer = 0;
    struct Case {
        const char *what;
        EGLenum target;
        EGLClientBuffer buffer;
        bool with_out;
        // Runs just before the call to set up an allocation or mapping failure. It is empty where
        // the arguments alone must cause the refusal.
        std::function<void()> arm;
        EGLint error;
    } cases[] = {
        {"GL target", EGL_GL_TEXTURE_2D_KHR, b, true, [] {}, EGL_BAD_PARAMETER},
        {"null buffer", EGL_NATIVE_BUFFER_ANDROID, nullptr, true, [] {}, EGL_BAD_PARAMETER},
        {"not a buffer", EGL_NATIVE_BUFFER_ANDROID, &not_a_buffer, true, [] {}, EGL_BAD_PARAMETER},
        {"released buffer", EGL_NATIVE_BUFFER_ANDROID, gone, true, [] {}, EGL_BAD_PARAMETER},
        {"no out", EGL_NATIVE_BUFFER_ANDROID, b, false, [] {}, EGL_BAD_PARAMETER},
        {"record", EGL_NATIVE_BUFFER_ANDROID, b, true, [] { vrltest_fail_nth(VRLTEST_OP_OS_CALLOC, 1); },
         EGL_BAD_ALLOC},
        {"mapping", EGL_NATIVE_BUFFER_ANDROID, b, true, [] { vrltest_fail_nth(VRLTEST_OP_MEMORY_MAP_FD, 1); },
         EGL_BAD_ALLOC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both counts are taken anew for each case, so that a leak is reported under the case that
        // caused it.
        const int64_t heap = vrltest_os_heap_live();
        const uint32_t live = vrltest_mem_live_count();
        c.arm();
        // Starts as a non-null value, so the null expected afterwards proves that a refused call
        // clears the output.
        void *image = reinterpret_cast<void *>(0x1);
        EXPECT_EQ(block()->CreateImage(block(), nullptr, c.target, c.buffer, nullptr, c.with_out ? &image : nullptr),
                  0);
        EXPECT_EQ(error(), c.error);
        if (c.with_out) {
            EXPECT_EQ(image, nullptr);
        }
        // Matters most for the last two cases, which fail after the buffer was accepted: a
        // reference taken by then must have been given back.
        EXPECT_EQ(stubbuf_ref_count(b), 1);
        EXPECT_EQ(vrltest_os_heap_live(), heap);
        EXPECT_EQ(vrltest_mem_live_count(), live);
        // Removes the armed failure so that it cannot reach the next case.
        vrltest_reset();
    }
}

TEST_F(EglsubImages, AttributesAndDestructionOfWhatIsNoImage) {
    EGLSubDriverImageAttributes a;
    memset(&a, 0x5a, sizeof(a));
    EXPECT_EQ(block()->GetImageAttributes(block(), nullptr, &a), 0);
    EXPECT_EQ(a.width, 0); // cleared all the same
    int other = 0;
    memset(&a, 0x5a, sizeof(a));
    EXPECT_EQ(block()->GetImageAttributes(block(), &other, &a), 0);
    EXPECT_EQ(a.width, 0);
    ANativeWindowBuffer *b = makeBuffer(8, 8, ANW_FORMAT_RGBA_8888);
    void *image = makeImage(b);
    // The image is valid here, so the refusal comes from the null output alone.
    EXPECT_EQ(block()->GetImageAttributes(block(), image, nullptr), 0);
    EXPECT_EQ(block()->BindTextureExternal(block(), &other), 0);
    EXPECT_EQ(block()->DestroyImage(block(), &other), 0);
    EXPECT_EQ(block()->DestroyImage(block(), image), 1);
    // A destroyed image's handle is refused like one that never existed, by a second destruction
    // and by the calls after it.
    EXPECT_EQ(block()->DestroyImage(block(), image), 0);
    EXPECT_EQ(block()->GetImageAttributes(block(), image, &a), 0);
    EXPECT_EQ(block()->BindTextureExternal(block(), image), 0);
}

// The image outlives the caller's reference on its buffer.
TEST_F(EglsubImages, AnImageKeepsItsBuffer) {
    // Made without makeBuffer because the test drops the creator's reference itself; tear-down
    // would otherwise release the buffer a second time.
    ANativeWindowBuffer *b = stubbuf_create(8, 8, ANW_FORMAT_RGBA_8888, 0);
    ASSERT_NE(b, nullptr);
    void *image = makeImage(b);
    ASSERT_EQ(anw_buffer_dec_ref(b), 0);
    EXPECT_EQ(stubbuf_ref_count(b), 1);
    const EGLSubDriverImageAttributes a = attributes(image);
    EXPECT_EQ(a.width, 8);
    // The write goes through the image's mapping while the image holds the only reference.
    static_cast<uint8_t *>(a.host_address)[0] = 1;
    EXPECT_EQ(block()->DestroyImage(block(), image), 1);
    EXPECT_EQ(stubbuf_ref_count(b), 0);
}

TEST_F(EglsubImages, CacheMaintenanceOfTheImagesBuffer) {
    ANativeWindowBuffer *b = makeBuffer(8, 8, ANW_FORMAT_RGBA_8888);
    void *image = makeImage(b);
    stubion_reset();
    // An error set beforehand must still be there after the successful calls, which shows that
    // they leave the error state alone.
    eglSubDriverSetError(block(), EGL_BAD_MATCH);
    EXPECT_EQ(block()->CacheInvalidateImage(block(), image), 1);
    EXPECT_EQ(block()->CacheFlushImage(block(), image), 1);
    // The second flush makes the expected counts differ, 1 invalidate and 2 flushes, so mixing up
    // the two operations would be noticed.
    EXPECT_EQ(block()->CacheFlushImage(block(), image), 1);
    EXPECT_EQ(stubion_invalidate_count(), 1u);
    EXPECT_EQ(stubion_flush_count(), 2u);
    EXPECT_EQ(error(), EGL_BAD_MATCH);
    int other = 0;
    EXPECT_EQ(block()->CacheInvalidateImage(block(), &other), 0);
    EXPECT_EQ(block()->CacheFlushImage(block(), nullptr), 0);
    EXPECT_EQ(block()->DestroyImage(block(), image), 1);
}

} // namespace
} // namespace eglsubtest
