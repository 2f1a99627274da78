// New images (EGL_NEW_IMAGE_VRNX) on the library's own objects: the format
// table and the layouts of its memory, the refusals of formats and of sizes
// no allocation can hold, and what destruction frees.
#include <limits.h>

#include "egl_subdriver_ops.h"
#include "egl_surface_descriptor.h"
#include "egl_test_log.h"
#include "image_fixture.h"
#include "platform/vrl_test.h"

namespace eglimgtest {
namespace {

// The colour space each row of the layout table expects: kSrgb for 0x31C3 and 0x31C4, kLinear for
// the others.
constexpr EGLint kLinear = EGL_GL_COLORSPACE_LINEAR_KHR;
constexpr EGLint kSrgb = EGL_GL_COLORSPACE_SRGB_KHR;

// Adds nothing to the fixture. The tests rely on its display, on newImage and record, and on
// nextHandle, which must be read before the creation it predicts.
class NewImages : public ImageTest {};

// Creates each format once and compares the whole record with hand-worked numbers. Widths round up
// to 32 pixels and heights to 32 rows before the size rounds up to a 4096-byte page: the 70 x 1
// BGRA image has a row of 96 * 4 = 384 bytes, and 384 * 32 rows gives 12288, not the single page
// one row would need.
TEST_F(NewImages, LayoutOfEachKindOfFormat) {
    // One format with the panel settings in force and the record they must give. Members left as
    // {} are expected to be zero.
    struct Case {
        const char *name;
        EGLint width, height, format;
        uint32_t panel9, panel91; // panel-settings words 9 and 91
        // Bytes, not pixels. The packed case rounds 10 pixels to 32 and takes 3 bytes for each, so
        // 96.
        EGLint pitch;
        EGLint plane_count;
        // Entries past plane_count must read 0. With three planes the chroma rows are half the
        // luma row, 64 against 128; with two planes the second keeps the full 128.
        EGLint plane_pitch[3];
        // Size of the whole allocation. For three planes at 100 x 50: 128 * 64 = 8192 for the
        // first, then 64 * 32 = 2048 rounded up to 4096 for each of the other two, 16384 in all.
        uint32_t size, flags;
        // Entry 0 of plane_size is the whole allocation, because the first plane's descriptor is
        // the one that covers it; the later entries are the planes' own sizes. Two planes at 100 x
        // 50 therefore give 12288 and 4096, not 8192 and 4096.
        uint32_t plane_offset[3], plane_size[3]; // YUV layouts: of the planes in the allocation
        // 0 marks an RGB layout and decides below which descriptors the record must hold.
        EGLint yuv_index;
        // Bit counts and bit positions in a pixel. BGRA differs from RGBA only in the positions:
        // red at 16 and blue at 0. YUV rows leave both at zero.
        EGLint sizes[4], offsets[4]; // red, green, blue, alpha
        EGLint color_space, resolve;
    } cases[] = {
        {"RGBA 64 x 64", 64, 64, 0x3122, 0, 0, 256, 1, {256, 0, 0}, 16384, 0x200C1200u, {}, {}, 0,
         {8, 8, 8, 8}, {0, 8, 16, 24}, kLinear, 0},
        {"three planes 100 x 50", 100, 50, 0x3126, 0, 0, 128, 3, {128, 64, 64}, 16384, 0x200C1200u,
         {0, 8192, 12288}, {16384, 4096, 4096}, 5, {}, {}, kLinear, 0},
        {"two planes 100 x 50", 100, 50, 0x3127, 0, 0, 128, 2, {128, 128, 0}, 12288, 0x200C1200u, {0, 8192, 0},
         {12288, 4096, 0}, 3, {}, {}, kLinear, 0},
        {"one plane 100 x 50", 100, 50, 0x3124, 0, 0, 256, 1, {256, 0, 0}, 16384, 0x200C1200u, {}, {16384, 0, 0},
         1, {}, {}, kLinear, 0},
        {"128-byte rows 100 x 50", 100, 50, 0x3128, 0, 0, 128, 2, {128, 128, 0}, 16384, 0x200D1200u,
         {0, 8192, 0}, {16384, 8192, 0}, 4, {}, {}, kLinear, 0},
        {"sRGB", 8, 8, 0x31C3, 0, 0, 128, 1, {128, 0, 0}, 4096, 0x200C1200u, {}, {}, 0, {8, 8, 8, 0},
         {0, 8, 16, 0}, kSrgb, 0},
        {"sRGB with alpha", 8, 8, 0x31C4, 0, 0, 128, 1, {128, 0, 0}, 4096, 0x200C1200u, {}, {}, 0, {8, 8, 8, 8},
         {0, 8, 16, 24}, kSrgb, 0},
        {"packed 3-byte pixels", 10, 10, 0x31C8, 0, 0, 96, 1, {96, 0, 0}, 4096, 0x200C1200u, {}, {}, 0,
         {8, 8, 8, 0}, {0, 8, 16, 0}, kLinear, 1},
        {"BGRA", 70, 1, 0x3129, 0, 0, 384, 1, {384, 0, 0}, 12288, 0x200C1200u, {}, {}, 0, {8, 8, 8, 8},
         {16, 8, 0, 24}, kLinear, 0},
        // Panel-settings word 9 bit 0x100000: the row from the alignment of
        // word 91 (70 pixels to 128, not 96).
        {"aligned rows", 70, 1, 0x3122, 0x100000u, 64, 512, 1, {512, 0, 0}, 16384, 0x200C1200u, {}, {}, 0,
         {8, 8, 8, 8}, {0, 8, 16, 24}, kLinear, 0},
        // ... for RGB layouts only.
        {"aligned rows, YUV", 100, 50, 0x3124, 0x100000u, 64, 256, 1, {256, 0, 0}, 16384, 0x200C1200u, {},
         {16384, 0, 0}, 1, {}, {}, kLinear, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vrltest_panel_set(9, c.panel9);
        vrltest_panel_set(91, c.panel91);
        const uint32_t allocations = static_cast<uint32_t>(vrltest_call_count(VRLTEST_OP_MEMORY_ALLOC));
        const uint32_t live = vrltest_mem_live_count();
        // Handles are predictable, so the test can tell that a successful creation uses exactly
        // the next one.
        const EGLImageKHR expected = nextHandle();
        EGLImageKHR image = newImage(c.width, c.height, c.format);
        ASSERT_EQ(image, expected) << egltest::logDump();
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
        EXPECT_EQ(vrltest_call_count(VRLTEST_OP_MEMORY_ALLOC), allocations + 1u) << "one allocation";
        EXPECT_EQ(vrltest_mem_live_count(), live + 1);

        const EGLImageRecord *r = record(image);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->handle, image);
        EXPECT_EQ(r->width, c.width);
        EXPECT_EQ(r->height, c.height);
        EXPECT_EQ(r->pitch, c.pitch);
        EXPECT_EQ(r->format_code, c.format);
        EXPECT_EQ(r->target, kNewImage);
        EXPECT_EQ(r->display, dpy_);
        EXPECT_EQ(r->client_buffer, nullptr);
        EXPECT_EQ(r->plane_count, c.plane_count);
        EXPECT_EQ(r->yuv_format_index, c.yuv_index);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(r->plane_pitch[i], c.plane_pitch[i]) << "plane " << i;
        EXPECT_EQ(r->red_size, c.sizes[0]);
        EXPECT_EQ(r->green_size, c.sizes[1]);
        EXPECT_EQ(r->blue_size, c.sizes[2]);
        EXPECT_EQ(r->alpha_size, c.sizes[3]);
        EXPECT_EQ(r->red_offset, c.offsets[0]);
        EXPECT_EQ(r->green_offset, c.offsets[1]);
        EXPECT_EQ(r->blue_offset, c.offsets[2]);
        EXPECT_EQ(r->alpha_offset, c.offsets[3]);
        EXPECT_EQ(r->color_space, c.color_space);
        EXPECT_EQ(r->resolve_flag, c.resolve);
        EXPECT_EQ(r->owns_memory, 1);
        // A fresh image has no holders and no references, and no destruction is waiting, so the
        // destroy call at the end of the loop can release it at once.
        EXPECT_EQ(r->descriptor_holders, 0);
        EXPECT_EQ(r->source_context, nullptr);
        EXPECT_EQ(r->subdriver_image, nullptr);
        EXPECT_EQ(r->cache_invalidate, egliCacheInvalidateImage);
        EXPECT_EQ(r->cache_flush, egliCacheFlushImage);
        EXPECT_EQ(r->ref_count->count.load(), 0);
        EXPECT_EQ(r->ref_count->destroy_pending.load(), 0);
        // RGB images keep their allocation in memory and leave the plane pointers null; YUV images
        // do the reverse. Code that reads a record has to choose by the index, since the other
        // side is null.
        if (c.yuv_index == 0) {
            ASSERT_NE(r->memory, nullptr);
            EXPECT_EQ(r->memory->size, c.size);
            EXPECT_EQ(r->memory->flags, c.flags);
            EXPECT_TRUE(vrltest_mem_is_live(r->memory->gpuaddr));
            for (const vrl_memdesc_t *plane : r->plane)
                EXPECT_EQ(plane, nullptr);
        } else {
            EXPECT_EQ(r->memory, nullptr) << "the planes describe the memory";
            // The first plane starts at offset 0, so its descriptor doubles as the one for the
            // entire allocation.
            const vrl_memdesc_t *whole = r->plane[0];
            ASSERT_NE(whole, nullptr);
            EXPECT_EQ(whole->size, c.size);
            EXPECT_EQ(whole->flags, c.flags);
            EXPECT_TRUE(vrltest_mem_is_live(whole->gpuaddr));
            for (int i = 1; i < 3; ++i) {
                SCOPED_TRACE(i);
                const vrl_memdesc_t *plane = r->plane[i];
                ASSERT_NE(plane, nullptr) << "three plane descriptors whatever the count";
                if (i < c.plane_count) {
                    // Later planes are views into the same allocation. Their GPU and CPU addresses
                    // must advance by the same offset, or the two sides would see different bytes
                    // as the plane.
                    EXPECT_EQ(plane->gpuaddr, whole->gpuaddr + c.plane_offset[i]);
                    EXPECT_EQ(static_cast<const char *>(plane->hostptr) - static_cast<const char *>(whole->hostptr),
                              static_cast<ptrdiff_t>(c.plane_offset[i]));
                    EXPECT_EQ(plane->size, c.plane_size[i]);
                } else {
                    // A descriptor past the plane count exists but points at nothing: the pointer
                    // is valid while its address is 0.
                    EXPECT_EQ(plane->gpuaddr, 0u);
                }
            }
        }
        ASSERT_TRUE(eglDestroyImageKHR(dpy_, image));
        EXPECT_EQ(vrltest_mem_live_count(), live) << "the one allocation freed";
        // Plane descriptors share one allocation, so freeing each plane's address as if it were
        // its own would show up here.
        EXPECT_EQ(vrltest_mem_bad_frees(), 0u);
        EXPECT_EQ(record(image), nullptr);
    }
}

// What a new image's format and size may not be. Each refusal records its
// error, allocates nothing that stays, and consumes the handle of its
// linked record: the next image gets the handle two above.
TEST_F(NewImages, RefusedFormatsAndSizes) {
    struct Case {
        const char *name;
        EGLint width, height, format;
        uint32_t model, panel9;
        EGLint error;
        // Whether the "Invalid format" line is expected. The model 200 refusal gives the same
        // error without that line, so the error code alone does not tell the two apart.
        bool invalid_format_line;
        bool allocation_call;
    } cases[] = {
        {"no format", 64, 64, EGL_NONE, 320, 0, EGL_BAD_ATTRIBUTE, true, false},
        {"0x312A", 64, 64, 0x312A, 320, 0, EGL_BAD_ATTRIBUTE, true, false},
        {"0x312B", 64, 64, 0x312B, 320, 0, EGL_BAD_ATTRIBUTE, true, false},
        {"0x312C", 64, 64, 0x312C, 320, 0, EGL_BAD_ATTRIBUTE, true, false},
        {"0x312D", 64, 64, 0x312D, 320, 0, EGL_BAD_ATTRIBUTE, true, false},
        {"0x312E", 64, 64, 0x312E, 320, 0, EGL_BAD_ATTRIBUTE, true, false},
        {"128-byte rows on model 200", 64, 64, 0x3128, 200, 0, EGL_BAD_ATTRIBUTE, false, false},
        // 65568 x 65536 RGBA is 16 GiB: in 32 bits it wrapped round to 8 MiB.
        {"beyond 32 bits", 65568, 65536, 0x3122, 320, 0, EGL_BAD_ALLOC, false, false},
        {"row beyond 32 bits", INT_MAX, 1, 0x3122, 320, 0, EGL_BAD_ALLOC, false, false},
        {"planes beyond 32 bits", 65536, 65536, 0x3126, 320, 0, EGL_BAD_ALLOC, false, false},
        {"negative width", -64, 64, 0x3122, 320, 0, EGL_BAD_ALLOC, false, false},
        {"negative height", 64, -64, 0x3122, 320, 0, EGL_BAD_ALLOC, false, false},
        {"both negative", -32, -32, 0x3122, 320, 0, EGL_BAD_ALLOC, false, false},
        {"most negative", INT_MIN, INT_MIN, 0x3126, 320, 0, EGL_BAD_ALLOC, false, false},
        {"zero width", 0, 64, 0x3122, 320, 0, EGL_BAD_ALLOC, false, false},
        {"zero height", 64, 0, 0x31C8, 320, 0, EGL_BAD_ALLOC, false, false},
        {"no size", 0, 0, 0x3126, 320, 0, EGL_BAD_ALLOC, false, false},
        // The alignment refuses what it cannot align: no row to lay out.
        {"alignment refused", 70000, 4, 0x3122, 320, 0x100000u, EGL_BAD_ALLOC, false, false},
        {"alignment of a negative width", -8, 4, 0x3122, 320, 0x100000u, EGL_BAD_ALLOC, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Model and panel word are set for the refused call only and put back before the follow-up
        // image, so that one is made under the same conditions in every case.
        g_state.gpu_model.store(c.model);
        vrltest_panel_set(9, c.panel9);
        // Clearing per case keeps a line logged by an earlier refusal out of the count.
        vrltest_log_clear();
        const int64_t heap = vrltest_os_heap_live();
        const uint64_t allocations = vrltest_call_count(VRLTEST_OP_MEMORY_ALLOC);
        const uintptr_t consumed = reinterpret_cast<uintptr_t>(nextHandle());
        // Each dimension has to be checked by itself: -32 x -32 multiplies to a positive 1024 and
        // would pass a test on the product. For 65536 x 65536 in three planes, the first plane
        // alone is already 2^32 bytes.
        EXPECT_EQ(newImage(c.width, c.height, c.format), EGL_NO_IMAGE_KHR);
        EXPECT_EQ(eglGetError(), c.error);
        const std::string line = "Invalid format: " + std::to_string(c.format) +
                                 " for eglCreateImageKHR, target: EGL_NEW_IMAGE_VRNX";
        EXPECT_EQ(egltest::eglLogCount(2, "egliFillNewImageDesc", line.c_str()), c.invalid_format_line ? 1u : 0u);
        EXPECT_EQ(vrltest_call_count(VRLTEST_OP_MEMORY_ALLOC), allocations) << "nothing allocated";
        EXPECT_EQ(vrltest_os_heap_live(), heap);
        EXPECT_EQ(imageCount(), 0);
        g_state.gpu_model.store(320);
        vrltest_panel_set(9, 0);
        EGLImageKHR next = newImage(8, 8, 0x3122);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(next), consumed + 1) << "the refused creation took its handle";
        // Destroyed here so that the next case can again expect an image count of 0.
        ASSERT_TRUE(eglDestroyImageKHR(dpy_, next));
    }
    // The default format EGL_NONE is 12344 in the line.
    vrltest_log_clear();
    // A null attribute list names no format, so it ends in the same refusal as the first row of
    // the table.
    EXPECT_EQ(eglCreateImageKHR(dpy_, EGL_NO_CONTEXT, kNewImage, nullptr, nullptr), EGL_NO_IMAGE_KHR);
    EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
    EXPECT_EQ(egltest::eglLogCount(
                  2, "egliFillNewImageDesc",
                  "Invalid format: 12344 for eglCreateImageKHR, target: EGL_NEW_IMAGE_VRNX"),
              1u);
}

// Memory the kernel interface refuses: the record, its descriptors and
// lock go with it (the memory descriptor of an RGB image too, which holds
// no memory then).
TEST_F(NewImages, RefusedMemoryLeavesNothing) {
    // One RGB and one YUV format, because they keep their memory descriptors in different members
    // and so clean up differently.
    for (EGLint format : {0x3122, 0x3126}) {
        SCOPED_TRACE(format);
        const int64_t heap = vrltest_os_heap_live();
        const uint32_t live = vrltest_mem_live_count();
        // Armed inside the loop, since each format needs its own failure of the next allocation.
        vrltest_fail_nth(VRLTEST_OP_MEMORY_ALLOC, 1);
        EXPECT_EQ(newImage(64, 64, format), EGL_NO_IMAGE_KHR);
        EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
        EXPECT_EQ(vrltest_os_heap_live(), heap);
        EXPECT_EQ(vrltest_mem_live_count(), live);
        EXPECT_EQ(imageCount(), 0);
    }
}

// The first format in the list, 0x312A, is one that creation refuses. Success therefore shows that
// only the last value of a repeated attribute is judged, not each one as it is read.
TEST_F(NewImages, AttributesOtherThanTheFiveAreIgnoredAndTheLastRepeatCounts) {
    const EGLint list[] = {EGL_WIDTH, 1, EGL_HEIGHT, 2, kImageFormat, 0x312A, EGL_GL_TEXTURE_LEVEL_KHR, 3,
                           0x3000, -1, EGL_WIDTH, 16, EGL_HEIGHT, 4, EGL_GL_TEXTURE_ZOFFSET_KHR, 7,
                           kImageFormat, 0x3123, EGL_NATIVE_VISUAL_ID, 5, EGL_NONE};
    EGLImageKHR image = eglCreateImageKHR(dpy_, EGL_NO_CONTEXT, kNewImage, nullptr, list);
    ASSERT_NE(image, EGL_NO_IMAGE_KHR) << egltest::logDump();
    const EGLImageRecord *r = record(image);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->width, 16);
    EXPECT_EQ(r->height, 4);
    EXPECT_EQ(r->format_code, 0x3123);
    // 16 pixels round up to 32, at 2 bytes each.
    EXPECT_EQ(r->pitch, 64);
    EXPECT_EQ(r->level, 3) << "stored for new images too";
    EXPECT_EQ(r->depth_offset, 7);
    EXPECT_TRUE(eglDestroyImageKHR(dpy_, image));
}

// The YUV rows of the format table are the layouts the sub-driver support
// functions name the other way round.
TEST_F(NewImages, YuvCodesMatchTheSubDriversIndexes) {
    // Calls the descriptor filler directly, without creating images. Each code must yield a
    // nonzero index that egliYUVFormatCode turns back into the same code, so an entry changed in
    // one table and not in the other fails here.
    for (EGLint format : {0x3124, 0x3125, 0x3126, 0x3127, 0x3128, 0x31C2, 0x31C5, 0x31C6, 0x31C7}) {
        SCOPED_TRACE(format);
        EGLSurfaceDescriptor d;
        ASSERT_EQ(egliFillNewImageDesc(64, 2, format, &d), 1);
        EXPECT_NE(d.yuv_format_index, 0);
        EXPECT_EQ(egliYUVFormatCode(d.yuv_format_index), format);
        EXPECT_EQ(d.single_buffer, 1);
    }
}

TEST_F(NewImages, AtTheLastHandleNoImageIsMade) {
    // The counter holds the last handle given out, so this leaves exactly one, UINT32_MAX.
    g_state.image_counter = UINT32_MAX - 1;
    const int64_t heap = vrltest_os_heap_live();
    EGLImageKHR last = newImage(8, 8, 0x3122);
    EXPECT_EQ(last, handle<EGLImageKHR>(UINT32_MAX));
    EXPECT_EQ(newImage(8, 8, 0x3122), EGL_NO_IMAGE_KHR);
    EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
    // A wrap would give out 0, which is EGL_NO_IMAGE_KHR, and then handles that live images may
    // still hold.
    EXPECT_EQ(g_state.image_counter, UINT32_MAX) << "never wraps round to 0";
    EXPECT_EQ(imageCount(), 1);
    // The refused creation must leave the last image usable, and destroying it brings the heap
    // back to where it began.
    EXPECT_TRUE(eglDestroyImageKHR(dpy_, last));
    EXPECT_EQ(vrltest_os_heap_live(), heap);
}

} // namespace
} // namespace eglimgtest
