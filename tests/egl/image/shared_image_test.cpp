// eglCreateSharedImageHALVORN on the library's own objects: the layout of
// each format number with what every image carries, the flags the sharers
// select, the order of the refusals with what each leaves, and sizes beyond
// 32 bits, below zero and of zero.
#include <vector>

#include "egl_test_log.h"
#include "image_fixture.h"
#include "platform/vrl_test.h"

namespace eglimgtest {
namespace {

constexpr uint32_t kFlags = 0x000C1200u;
constexpr uint32_t kWideFlags = 0x200C1200u;

class SharedImages : public ImageTest {
protected:
    void SetUp() override {
        ImageTest::SetUp();
        makeCurrent();
    }
    EGLImageKHR shared(std::vector<EGLint> attributes, const EGLint *share_list = nullptr) {
        attributes.push_back(EGL_NONE);
        return eglCreateSharedImageHALVORN(dpy_, current_, share_list, attributes.data());
    }
};

// A 100 x 10 image of each format number: rows of the width aligned to 32
// pixels, 32 rows, and what every image has for the GL library and
// eglImageAcquireInternal (one plane of the image's pitch, the cache
// callbacks).
TEST_F(SharedImages, LayoutsOfTheFormatNumbers) {
    struct Case {
        EGLint number;
        EGLint pitch;
        EGLint size[4];   // red, green, blue, alpha
        EGLint offset[4];
        EGLint color_space;
    } cases[] = {
        {1, 256, {5, 6, 5, 0}, {11, 5, 0, 0}, EGL_GL_COLORSPACE_LINEAR_KHR},
        {2, 512, {8, 8, 8, 0}, {0, 8, 16, 0}, EGL_GL_COLORSPACE_LINEAR_KHR},
        {3, 512, {8, 8, 8, 8}, {0, 8, 16, 24}, EGL_GL_COLORSPACE_LINEAR_KHR},
        {8, 512, {8, 8, 8, 0}, {0, 8, 16, 0}, EGL_GL_COLORSPACE_SRGB_KHR},
        {9, 512, {8, 8, 8, 8}, {0, 8, 16, 24}, EGL_GL_COLORSPACE_SRGB_KHR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        EGLImageKHR image = shared({EGL_WIDTH, 100, EGL_HEIGHT, 10, 2, c.number, 1, 4, EGL_VG_COLORSPACE,
                                    EGL_VG_COLORSPACE_sRGB, EGL_VG_ALPHA_FORMAT, 0x1234});
        ASSERT_NE(image, EGL_NO_IMAGE_KHR) << egltest::logDump();
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
        const EGLImageRecord *r = record(image);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->width, 100);
        EXPECT_EQ(r->height, 10);
        EXPECT_EQ(r->pitch, c.pitch);
        ASSERT_NE(r->memory, nullptr);
        EXPECT_EQ(r->memory->size, static_cast<uint32_t>(c.pitch) * 32u);
        EXPECT_EQ(r->memory->flags, kFlags);
        EXPECT_NE(r->memory->gpuaddr, 0u);
        EXPECT_EQ(r->red_size, c.size[0]);
        EXPECT_EQ(r->green_size, c.size[1]);
        EXPECT_EQ(r->blue_size, c.size[2]);
        EXPECT_EQ(r->alpha_size, c.size[3]);
        EXPECT_EQ(r->red_offset, c.offset[0]);
        EXPECT_EQ(r->green_offset, c.offset[1]);
        EXPECT_EQ(r->blue_offset, c.offset[2]);
        EXPECT_EQ(r->alpha_offset, c.offset[3]);
        EXPECT_EQ(r->color_space, c.color_space);
        EXPECT_EQ(r->plane_count, 1);
        EXPECT_EQ(r->plane_pitch[0], c.pitch);
        EXPECT_EQ(r->cache_invalidate, egliCacheInvalidateImage);
        EXPECT_EQ(r->cache_flush, egliCacheFlushImage);
        EXPECT_EQ(r->cache_invalidate(image), 1) << "no sub-driver image to maintain";
        EXPECT_EQ(r->format_code, 0);
        EXPECT_EQ(r->yuv_format_index, 0);
        EXPECT_EQ(r->target, 0u);
        EXPECT_EQ(r->source_context, nullptr);
        EXPECT_EQ(r->owns_memory, 1);
        EXPECT_EQ(r->display, dpy_);
        EGLAttribKHR value = -1;
        EXPECT_TRUE(eglQueryImageVRNX(dpy_, image, 0xFFFD, &value));
        EXPECT_EQ(value, 0);
        const uint32_t live = vrltest_mem_live_count();
        EXPECT_TRUE(eglDestroyImageKHR(dpy_, image));
        EXPECT_EQ(vrltest_mem_live_count(), live - 1) << "the image's memory is EGL's";
    }
    // The defaults: format number 1, and an empty image.
    EGLImageKHR image = shared({});
    ASSERT_NE(image, EGL_NO_IMAGE_KHR);
    EXPECT_EQ(record(image)->red_size, 5);
    EXPECT_EQ(record(image)->width, 0);
    EXPECT_TRUE(eglDestroyImageKHR(dpy_, image));
}

// Sharers 1 to 6; a list with 4 or 5 selects the wide flags.
TEST_F(SharedImages, SharersSelectTheFlags) {
    struct Case {
        const char *name;
        std::vector<EGLint> list; // without its EGL_NONE; empty: null
        bool null_list;
        EGLint error;
        uint32_t flags;
    } cases[] = {
        {"no list", {}, true, EGL_SUCCESS, kFlags},
        {"an empty list", {}, false, EGL_SUCCESS, kFlags},
        {"sharer 3", {3}, false, EGL_SUCCESS, kFlags},
        {"sharer 4", {4}, false, EGL_SUCCESS, kWideFlags},
        {"sharers 1, 5 and 6", {1, 5, 6}, false, EGL_SUCCESS, kWideFlags},
        {"sharer 7", {7}, false, EGL_BAD_PARAMETER, 0},
        {"sharer 0 after a good one", {2, 0}, false, EGL_BAD_PARAMETER, 0},
        {"a negative sharer", {-4}, false, EGL_BAD_PARAMETER, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<EGLint> list = c.list;
        list.push_back(EGL_NONE);
        EGLImageKHR image = shared({EGL_WIDTH, 8, EGL_HEIGHT, 8}, c.null_list ? nullptr : list.data());
        EXPECT_EQ(eglGetError(), c.error);
        if (c.error != EGL_SUCCESS) {
            EXPECT_EQ(image, EGL_NO_IMAGE_KHR);
            continue;
        }
        ASSERT_NE(image, EGL_NO_IMAGE_KHR);
        EXPECT_EQ(record(image)->memory->flags, c.flags);
        EXPECT_TRUE(eglDestroyImageKHR(dpy_, image));
    }
}

// The refusals in the order they are checked: each leaves no image, no
// memory, the context's lock free, and consumes no handle.
TEST_F(SharedImages, RefusalsInOrder) {
    const EGLDisplay never = eglGetDisplay(handle<EGLNativeDisplayType>(4));
    const EGLint bad_sharer[] = {7, EGL_NONE};
    const EGLint good_sharer[] = {1, EGL_NONE};
    struct Case {
        const char *name;
        EGLDisplay dpy;
        EGLContext ctx;
        const EGLint *share_list;
        std::vector<EGLint> attributes;
        EGLint error;
    } cases[] = {
        {"no display", handle<EGLDisplay>(99), EGL_NO_CONTEXT, bad_sharer, {0x3033, 1}, EGL_BAD_DISPLAY},
        {"display not initialised", never, EGL_NO_CONTEXT, bad_sharer, {0x3033, 1}, EGL_NOT_INITIALIZED},
        {"no context", dpy_, EGL_NO_CONTEXT, bad_sharer, {0x3033, 1}, EGL_BAD_CONTEXT},
        {"no such context", dpy_, handle<EGLContext>(777), bad_sharer, {0x3033, 1}, EGL_BAD_CONTEXT},
        {"a sharer out of range", dpy_, current_, bad_sharer, {0x3033, 1}, EGL_BAD_PARAMETER},
        {"an unknown attribute", dpy_, current_, good_sharer, {0x3033, 1}, EGL_BAD_ATTRIBUTE},
        {"a negative width", dpy_, current_, good_sharer, {EGL_WIDTH, -1}, EGL_BAD_ATTRIBUTE},
        {"format number 4", dpy_, current_, good_sharer, {2, 4}, EGL_BAD_ATTRIBUTE},
        {"format number 0", dpy_, current_, good_sharer, {2, 0}, EGL_BAD_ATTRIBUTE},
        {"attribute 1 of 3", dpy_, current_, good_sharer, {1, 3}, EGL_BAD_ATTRIBUTE},
        {"a colour space of neither kind", dpy_, current_, good_sharer, {EGL_VG_COLORSPACE, 0x308B},
         EGL_BAD_ATTRIBUTE},
        {"the first bad pair decides", dpy_, current_, good_sharer, {EGL_WIDTH, 8, 2, 7, EGL_WIDTH, -1},
         EGL_BAD_ATTRIBUTE},
    };
    EGLContextRecord *context = contextRecord(current_);
    const int64_t heap = vrltest_os_heap_live();
    const uint32_t memory = vrltest_mem_live_count();
    const uint32_t counter = g_state.image_counter;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<EGLint> attributes = c.attributes;
        attributes.push_back(EGL_NONE);
        EXPECT_EQ(eglCreateSharedImageHALVORN(c.dpy, c.ctx, c.share_list, attributes.data()), EGL_NO_IMAGE_KHR);
        EXPECT_EQ(eglGetError(), c.error);
        EXPECT_EQ(vrltest_os_heap_live(), heap);
        EXPECT_EQ(vrltest_mem_live_count(), memory);
        EXPECT_EQ(g_state.image_counter, counter);
        EXPECT_EQ(context->lock->ref.count.load(), 0) << "the context let go";
    }
}

// The size in 64 bits: beyond 32 bits, a row beyond them or a negative
// height is EGL_BAD_ALLOC before anything is allocated (in 32 bits 65536 x
// 65536 RGBA would wrap to nothing); a size of 0 keeps its empty
// descriptor; and an allocation the GPU refuses is EGL_BAD_ALLOC too.
TEST_F(SharedImages, SizesBeyond32BitsBelowZeroAndOfZero) {
    struct Case {
        const char *name;
        EGLint width, height;
    } refused[] = {
        {"65536 x 65536", 65536, 65536},
        {"exactly 4 GiB", 32768, 32768},
        {"a row beyond 32 bits", 0x40000000, 0},
        {"the widest width", 0x7FFFFFFF, 1},
        {"height -1", 8, -1},
        {"height -64", 8, -64},
        {"the lowest height", 8, INT32_MIN},
    };
    const int64_t heap = vrltest_os_heap_live();
    const uint64_t allocations = vrltest_call_count(VRLTEST_OP_MEMORY_ALLOC);
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shared({EGL_WIDTH, c.width, EGL_HEIGHT, c.height, 2, 3}), EGL_NO_IMAGE_KHR);
        EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
        EXPECT_EQ(vrltest_os_heap_live(), heap);
    }
    EXPECT_EQ(vrltest_call_count(VRLTEST_OP_MEMORY_ALLOC), allocations) << "refused before allocating";

    for (EGLint width : {0, 8}) {
        SCOPED_TRACE(width);
        EGLImageKHR image = shared({EGL_WIDTH, width, EGL_HEIGHT, width ? 0 : 8});
        ASSERT_NE(image, EGL_NO_IMAGE_KHR);
        const EGLImageRecord *r = record(image);
        ASSERT_NE(r->memory, nullptr) << "an empty descriptor";
        EXPECT_EQ(r->memory->gpuaddr, 0u);
        EXPECT_EQ(r->pitch, width ? 64 : 0);
        EXPECT_TRUE(eglDestroyImageKHR(dpy_, image));
    }
    EXPECT_EQ(vrltest_call_count(VRLTEST_OP_MEMORY_ALLOC), allocations) << "nothing to allocate";
    EXPECT_EQ(vrltest_mem_bad_frees(), 0u);

    vrltest_mem_set_limit(1024);
    EXPECT_EQ(shared({EGL_WIDTH, 64, EGL_HEIGHT, 64}), EGL_NO_IMAGE_KHR);
    EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
    vrltest_mem_set_limit(0);
    EXPECT_EQ(vrltest_os_heap_live(), heap);
    EXPECT_EQ(imageCount(), 0);
}

} // namespace
} // namespace eglimgtest
