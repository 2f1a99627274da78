// How a sub-driver's description of an image becomes EGL's own: the
// attribute record into a surface descriptor, and the YUV format code and
// plane descriptors of an image record.
#include <gtest/gtest.h>

#include <string.h>

#include "egl_image_life.h"
#include "egl_subdriver_ops.h"
#include "platform/vrl_test.h"

namespace {

// Attributes with a distinct value in every word.
EGLSubDriverImageAttributes distinctAttributes() {
    // Most values count up from 1 in field order, so a copy that swaps two neighbouring fields
    // shows up as a wrong number.
    EGLSubDriverImageAttributes a;
    a.alpha_size = 1;
    a.alpha_offset = 2;
    a.blue_size = 3;
    a.blue_offset = 4;
    a.green_size = 5;
    a.green_offset = 6;
    a.red_size = 7;
    a.red_offset = 8;
    a.width = 9;
    a.height = 10;
    a.stride = 11;
    a.host_address = reinterpret_cast<void *>(uintptr_t{0x1200});
    // The two 32-bit halves differ, 0x13 above and 0x1400 below, so a copy that drops or swaps a
    // half is caught.
    a.gpu_address = 0x0000001300001400ull;
    a.yuv_format_index = 4;
    a.plane_host_address[0] = reinterpret_cast<void *>(uintptr_t{0x1500});
    a.plane_host_address[1] = reinterpret_cast<void *>(uintptr_t{0x1600});
    a.plane_host_address[2] = reinterpret_cast<void *>(uintptr_t{0x1700});
    a.plane_gpu_address[0] = 0x0000001800001900ull;
    a.plane_gpu_address[1] = 0x0000002000002100ull;
    a.plane_gpu_address[2] = 0x0000002200002300ull;
    a.color_space = EGL_GL_COLORSPACE_SRGB_KHR;
    a.extra_attribute = 25;
    a.plane_count = 3;
    a.plane_pitch[0] = 27;
    a.plane_pitch[1] = 28;
    a.plane_pitch[2] = 29;
    a.resolve_flag = 1;
    a.native_format_qualifier = 31;
    return a;
}

TEST(ImageAttributesToDesc, NullRecordOrDescriptorChangesNothing) {
    EGLSurfaceDescriptor descriptor;
    memset(&descriptor, 0x5A, sizeof descriptor);
    EGLSurfaceDescriptor before = descriptor;
    eglImageAttributesToDesc(nullptr, &descriptor);
    EXPECT_EQ(memcmp(&before, &descriptor, sizeof descriptor), 0);
    EGLSubDriverImageAttributes attributes = distinctAttributes();
    // There is nothing to compare here; the check is that the call returns without writing through
    // the null pointer.
    eglImageAttributesToDesc(&attributes, nullptr);
}

TEST(ImageAttributesToDesc, EveryWordLandsInItsFieldAndNothingElseChanges) {
    vrl_memdesc_t memory;
    memset(&memory, 0x5A, sizeof memory);
    EGLSurfaceDescriptor descriptor;
    memset(&descriptor, 0x5A, sizeof descriptor);
    // The descriptor must point at real memory before the call, because the two addresses are
    // written through this pointer. It is set before the snapshot below so that both copies hold
    // the same pointer.
    descriptor.color_buffer[0] = &memory;
    EGLSurfaceDescriptor expected = descriptor;
    vrl_memdesc_t expected_memory = memory;

    EGLSubDriverImageAttributes a = distinctAttributes();
    eglImageAttributesToDesc(&a, &descriptor);

    // Only the fields listed here may differ from the 0x5A fill. The plane addresses and
    // native_format_qualifier are not among them, so a copy of those into the descriptor would
    // fail the comparison.
    expected.width = 9;
    expected.height = 10;
    expected.yuv_format_index = 4;
    expected.resolve_flag = 1;
    expected.red_size = 7;
    expected.green_size = 5;
    expected.blue_size = 3;
    expected.alpha_size = 1;
    expected.red_offset = 8;
    expected.green_offset = 6;
    expected.blue_offset = 4;
    expected.alpha_offset = 2;
    expected.stride = 11;
    expected.extra_attribute = 25;
    expected.color_space = EGL_GL_COLORSPACE_SRGB_KHR;
    expected.plane_count = 3;
    expected.plane_pitch[0] = 27;
    expected.plane_pitch[1] = 28;
    expected.plane_pitch[2] = 29;
    EXPECT_EQ(memcmp(&expected, &descriptor, sizeof descriptor), 0);

    // The addresses go to the memory descriptor behind color_buffer[0]; its other bytes must keep
    // their fill.
    expected_memory.hostptr = a.host_address;
    expected_memory.gpuaddr = 0x0000001300001400ull;
    EXPECT_EQ(memcmp(&expected_memory, &memory, sizeof memory), 0);
}

// An image record with every word poisoned, its planes empty.
EGLImageRecord poisonedImage() {
    EGLImageRecord image;
    memset(&image, 0x5A, sizeof image);
    // A poisoned plane pointer would look allocated to the tests and would be handed to os_free by
    // freePlanes.
    for (vrl_memdesc_t *&plane : image.plane)
        plane = nullptr;
    return image;
}

// The caller owns the planes eglSetYUVAttributes allocated, also after a failed call, when one of
// the three entries is null.
void freePlanes(EGLImageRecord *image) {
    for (vrl_memdesc_t *&plane : image->plane) {
        os_free(plane);
        plane = nullptr;
    }
}

TEST(SetYUVAttributes, IndexZeroIsRGBAndChangesNothing) {
    EGLImageRecord image = poisonedImage();
    EGLImageRecord before = image;
    EGLSubDriverImageAttributes a = distinctAttributes();
    a.yuv_format_index = 0;
    // The attributes still carry three planes with addresses, so an unchanged heap count shows
    // that index 0 returns before allocating.
    int64_t heap = vrltest_os_heap_live();
    EXPECT_EQ(eglSetYUVAttributes(&image, &a), 1);
    EXPECT_EQ(memcmp(&before, &image, sizeof image), 0);
    EXPECT_EQ(vrltest_os_heap_live(), heap);
}

TEST(SetYUVAttributes, FormatCodeOfEachIndexAndThreePlanes) {
    // Index 10 is no layout: the format code stays, the planes still come.
    const struct {
        EGLint index;
        EGLint code;
    } kCases[] = {{1, 0x3124}, {2, 0x3125}, {3, 0x3127}, {4, 0x3128}, {5, 0x3126},
                  {6, 0x31C2}, {7, 0x31C5}, {8, 0x31C6}, {9, 0x31C7}, {10, 0x5A5A5A5A}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.index);
        EGLImageRecord image = poisonedImage();
        EGLSubDriverImageAttributes a = distinctAttributes();
        a.yuv_format_index = c.index;
        ASSERT_EQ(eglSetYUVAttributes(&image, &a), 1);
        EXPECT_EQ(image.format_code, c.code);
        EXPECT_EQ(image.native_format_qualifier, 31);
        EXPECT_EQ(image.bind_texture_external, egliBindTextureExternal);
        for (int i = 0; i < 3; ++i) {
            // This has to stop the test on failure, since the next lines dereference the plane.
            ASSERT_NE(image.plane[i], nullptr);
            EXPECT_EQ(image.plane[i]->hostptr, a.plane_host_address[i]);
            EXPECT_EQ(image.plane[i]->gpuaddr, a.plane_gpu_address[i]);
            // The call fills in only the addresses; the size stays zero.
            EXPECT_EQ(image.plane[i]->size, 0u);
        }
        // Nothing else of the record changed.
        EXPECT_EQ(image.width, 0x5A5A5A5A);
        // The index selects the format code but is not stored in the record, so four 0x5A bytes
        // remain.
        EXPECT_EQ(image.yuv_format_index, 0x5A5A5A5A);
        freePlanes(&image);
    }
}

TEST(SetYUVAttributes, PlaneAllocationFailureKeepsWhatWasAllocated) {
    for (uint32_t failing = 1; failing <= 3; ++failing) {
        SCOPED_TRACE(failing);
        EGLImageRecord image = poisonedImage();
        EGLSubDriverImageAttributes a = distinctAttributes();
        // Armed just before the call, so the count starts at its first plane. With failing at 2,
        // plane 0 is allocated, plane 1 stays null and plane 2 is still allocated, yet the call
        // returns 0.
        vrltest_fail_nth(VRLTEST_OP_OS_CALLOC, failing);
        EXPECT_EQ(eglSetYUVAttributes(&image, &a), 0);
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(image.plane[i] == nullptr, i + 1 == failing) << "plane " << i;
        // The callback is given only once the planes are filled.
        EXPECT_NE(image.bind_texture_external, egliBindTextureExternal);
        freePlanes(&image);
    }
    // This is an absolute count, not a difference, so it holds only if every plane of the three
    // rounds was freed and nothing else is live on the heap.
    EXPECT_EQ(vrltest_os_heap_live(), 0);
}

} // namespace
