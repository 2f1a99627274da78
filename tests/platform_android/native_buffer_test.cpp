// Native buffers: the factory's layouts (RGB and YUV planes), reference
// counting, and refusal of records that are not live buffers.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

#include "platform/android/android_test.h"
#include "platform/android/native_buffer.h"
#include "platform_android/android_fixture.h"

namespace {

using anwtest::BufferRef;

// A failed fstat reads as size 0, so the checks that a file is at least as large as its buffer
// fail for a bad descriptor instead of passing by accident.
uint64_t fileSize(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// F_GETFD changes nothing about the descriptor; it fails with -1 when the number is not an open
// descriptor of this process.
bool fdOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// The formats that PlanesNeverOverlapOrLeaveTheMemory runs through. The other tests keep their own
// tables, so a format added here gets the overlap checks but no exact expectations.
const int kAllFormats[] = {
    ANW_FORMAT_RGBA_8888, ANW_FORMAT_RGBX_8888, ANW_FORMAT_RGB_888, ANW_FORMAT_RGB_565,
    ANW_FORMAT_SRGB_A_8888, ANW_FORMAT_SRGB_X_8888, ANW_FORMAT_YUYV, ANW_FORMAT_UYVY,
    ANW_FORMAT_NV12, ANW_FORMAT_NV12_ALIGNED, ANW_FORMAT_I420, ANW_FORMAT_NV21,
    ANW_FORMAT_YVYU, ANW_FORMAT_VYUY, ANW_FORMAT_YV12,
};

} // namespace

// Pins the description of each format. For the planar YUV formats, bytes per pixel counts the
// first plane alone: NV12 has 1 although its chroma adds more. The layout number is 0 for the RGB
// formats and differs for each YUV format, so code that switches on it can tell NV12 (3) from NV21
// (6).
TEST(AndroidNativeBuffer, FormatTable) {
    struct Case {
        int format, bpp, planes, layout, srgb, window;
    } cases[] = {
        {ANW_FORMAT_RGBA_8888, 4, 1, 0, 0, 1}, {ANW_FORMAT_RGBX_8888, 4, 1, 0, 0, 1},
        {ANW_FORMAT_RGB_888, 3, 1, 0, 0, 1},   {ANW_FORMAT_RGB_565, 2, 1, 0, 0, 1},
        {ANW_FORMAT_SRGB_A_8888, 4, 1, 0, 1, 1}, {ANW_FORMAT_SRGB_X_8888, 4, 1, 0, 1, 1},
        {ANW_FORMAT_YUYV, 2, 1, 1, 0, 0},      {ANW_FORMAT_UYVY, 2, 1, 2, 0, 0},
        {ANW_FORMAT_NV12, 1, 2, 3, 0, 0},      {ANW_FORMAT_NV12_ALIGNED, 1, 2, 4, 0, 0},
        {ANW_FORMAT_I420, 1, 3, 5, 0, 0},      {ANW_FORMAT_NV21, 1, 2, 6, 0, 0},
        {ANW_FORMAT_YVYU, 2, 1, 7, 0, 0},      {ANW_FORMAT_VYUY, 2, 1, 8, 0, 0},
        {ANW_FORMAT_YV12, 1, 3, 9, 0, 0},
    };
    for (const Case &c : cases) {
        anw_format_info info;
        ASSERT_EQ(anw_format_describe(c.format, &info), 0) << c.format;
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.bytes_per_pixel, c.bpp) << c.format;
        EXPECT_EQ(info.plane_count, c.planes) << c.format;
        EXPECT_EQ(info.yuv_layout, c.layout) << c.format;
        EXPECT_EQ(info.is_srgb, c.srgb) << c.format;
        EXPECT_EQ(info.window_format, c.window) << c.format;
    }
    for (int unknown : {0, 5, 11, 14, 0x100, 0x10A, -1}) {
        anw_format_info info;
        // A value no format here uses, so the check for 0 below proves that the failing call wrote
        // to the record and did not merely leave it alone.
        info.format = 77;
        EXPECT_EQ(anw_format_describe(unknown, &info), -EINVAL) << unknown;
        EXPECT_EQ(info.format, 0) << "cleared";
    }
    EXPECT_EQ(anw_format_describe(ANW_FORMAT_RGBA_8888, nullptr), -EINVAL);
}

// Stride counts pixels and pitch counts bytes, with pitch = stride * bytes per pixel. The expected
// strides are widths rounded up to 32 pixels: an RGB_888 buffer 33 wide gets stride 64 and pitch
// 64 * 3 = 192, and an RGB_565 buffer 1 wide gets 32 and 64.
TEST(AndroidNativeBuffer, RgbBuffersDescribeTheirMemory) {
    struct Case {
        int format, width, height, stride, pitch;
    } cases[] = {
        {ANW_FORMAT_RGBA_8888, 100, 50, 128, 512}, {ANW_FORMAT_RGBX_8888, 64, 1, 64, 256},
        {ANW_FORMAT_RGB_888, 33, 7, 64, 192},      {ANW_FORMAT_RGB_565, 1, 1, 32, 64},
        {ANW_FORMAT_SRGB_A_8888, 640, 480, 640, 2560},
    };
    for (const Case &c : cases) {
        // The reference is dropped at the end of each pass, also when an assertion leaves the test
        // early. BufferRef skips a null buffer, so a failed creation reaches the assertion below
        // without trouble.
        BufferRef ref(stubbuf_create(c.width, c.height, c.format, ANW_USAGE_SW_WRITE));
        const ANativeWindowBuffer *b = ref.buffer;
        ASSERT_NE(b, nullptr) << c.format;
        EXPECT_EQ(b->magic, ANW_BUFFER_MAGIC);
        EXPECT_EQ(b->width, c.width);
        EXPECT_EQ(b->height, c.height);
        EXPECT_EQ(b->stride, c.stride) << c.format;
        EXPECT_EQ(b->format, c.format);
        EXPECT_EQ(b->usage, ANW_USAGE_SW_WRITE);
        ASSERT_NE(b->handle, nullptr);
        const anw_buffer_handle &h = *b->handle;
        EXPECT_TRUE(fdOpen(h.fd));
        EXPECT_EQ(h.offset, 0u);
        EXPECT_EQ(h.plane_count, 1u);
        EXPECT_EQ(h.planes[0].offset, 0u);
        EXPECT_EQ(h.planes[0].pitch, static_cast<uint32_t>(c.pitch)) << c.format;
        // A lower bound, because the allocation may be rounded up beyond pitch * height.
        EXPECT_GE(h.size, static_cast<uint32_t>(c.pitch * c.height));
        EXPECT_GE(fileSize(h.fd), h.size);
        // Entries past plane_count must read as zero, so a reader that looks at all three planes
        // finds no stale layout.
        EXPECT_EQ(h.planes[1].pitch, 0u);
        EXPECT_EQ(h.planes[2].offset, 0u);
    }
}

// The planes of every YUV layout at 100 x 60 (rows counted: 64; luma stride
// 128 pixels, 128 for the aligned layout too).
TEST(AndroidNativeBuffer, YuvPlanesFollowTheirLayout) {
    // Worked through for I420: luma takes 128 * 64 = 8192 bytes, so the first chroma plane starts
    // at 8192. It needs 64 * 32 = 2048 bytes and ends at 10240, which rounds up to the next
    // multiple of 4096, so the second starts at 12288. That one ends at 14336, and the size rounds
    // up to 16384. NV12 has one interleaved chroma plane of 128 * 32 = 4096 bytes and ends at
    // 12288 exactly.
    struct Case {
        int format;
        uint32_t planes;
        anw_buffer_plane p[3];
        uint32_t size;
    } cases[] = {
        {ANW_FORMAT_YUYV, 1, {{0, 256}, {0, 0}, {0, 0}}, 16384},
        {ANW_FORMAT_UYVY, 1, {{0, 256}, {0, 0}, {0, 0}}, 16384},
        {ANW_FORMAT_YVYU, 1, {{0, 256}, {0, 0}, {0, 0}}, 16384},
        {ANW_FORMAT_VYUY, 1, {{0, 256}, {0, 0}, {0, 0}}, 16384},
        {ANW_FORMAT_NV12, 2, {{0, 128}, {8192, 128}, {0, 0}}, 12288},
        {ANW_FORMAT_NV21, 2, {{0, 128}, {8192, 128}, {0, 0}}, 12288},
        {ANW_FORMAT_NV12_ALIGNED, 2, {{0, 128}, {8192, 128}, {0, 0}}, 16384},
        {ANW_FORMAT_I420, 3, {{0, 128}, {8192, 64}, {12288, 64}}, 16384},
        {ANW_FORMAT_YV12, 3, {{0, 128}, {8192, 64}, {12288, 64}}, 16384},
    };
    for (const Case &c : cases) {
        BufferRef ref(stubbuf_create(100, 60, c.format, ANW_USAGE_GPU_TEXTURE));
        ASSERT_NE(ref.buffer, nullptr) << c.format;
        const anw_buffer_handle &h = *ref.buffer->handle;
        EXPECT_EQ(ref.buffer->stride, 128) << c.format;
        EXPECT_EQ(h.plane_count, c.planes) << c.format;
        // Goes through all three entries, not just plane_count of them, so the unused ones are
        // held to {0, 0} as well.
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(h.planes[i].offset, c.p[i].offset) << c.format << " plane " << i;
            EXPECT_EQ(h.planes[i].pitch, c.p[i].pitch) << c.format << " plane " << i;
        }
        EXPECT_EQ(h.size, c.size) << c.format;
    }
}

// Whatever the size, the planes of a buffer lie inside its memory, in
// order, without overlapping, each with room for its rows.
TEST(AndroidNativeBuffer, PlanesNeverOverlapOrLeaveTheMemory) {
    // Odd sizes exercise the rounding up of chroma, and widths such as 63, 64 and 127 lie at or
    // just below a multiple of the stride alignments tried.
    const int sizes[][2] = {{1, 1}, {2, 2}, {3, 5}, {63, 31}, {64, 64}, {127, 129}, {1920, 1080}};
    for (int alignment : {1, 32, 64}) {
        ASSERT_EQ(stubgralloc_set_stride_alignment(alignment), 0);
        for (int format : kAllFormats) {
            anw_format_info info;
            ASSERT_EQ(anw_format_describe(format, &info), 0);
            for (const auto &size : sizes) {
                const int w = size[0], h = size[1];
                BufferRef ref(stubbuf_create(w, h, format, 0));
                ASSERT_NE(ref.buffer, nullptr) << format << " " << w << "x" << h;
                const anw_buffer_handle &hd = *ref.buffer->handle;
                // Fatal, because the loop below uses plane_count as its bound on the planes array.
                ASSERT_EQ(hd.plane_count, static_cast<uint32_t>(info.plane_count));
                EXPECT_GE(ref.buffer->stride, w);
                EXPECT_GE(hd.planes[0].pitch,
                          static_cast<uint32_t>(ref.buffer->stride * info.bytes_per_pixel));
                // End of the plane before, in bytes from the start of the buffer's memory. Each
                // plane must start at or after it, which proves order and absence of overlap in
                // one comparison.
                uint64_t end = 0;
                for (uint32_t i = 0; i < hd.plane_count; i++) {
                    const anw_buffer_plane &p = hd.planes[i];
                    // Chroma planes hold half the rows (rounded up) and at
                    // least half the samples a row.
                    const uint64_t rows = i == 0 ? h : (h + 1) / 2;
                    // Two planes mean interleaved chroma, with two bytes for each pair of pixels;
                    // three planes mean one byte each. At width 3 that is 2 * 2 = 4 bytes for NV12
                    // and 2 for I420. Packed formats have plane 0 alone and take the first branch.
                    const uint64_t rowBytes =
                        i == 0 ? static_cast<uint64_t>(w) * info.bytes_per_pixel
                               : (info.plane_count == 2 ? 2 * ((w + 1) / 2) : (w + 1) / 2);
                    EXPECT_GE(p.offset, end) << format << " plane " << i << " overlaps";
                    EXPECT_EQ(p.offset % 4096, 0u);
                    EXPECT_GE(p.pitch, rowBytes) << format << " plane " << i << " " << w;
                    // The last row counts with its full pitch, padding included, so a user may
                    // copy rows * pitch bytes without leaving the plane.
                    end = p.offset + rows * p.pitch;
                }
                EXPECT_LE(end, hd.size) << format << " " << w << "x" << h;
                // The sum is made in 64 bits so that it cannot wrap before the comparison.
                EXPECT_GE(fileSize(hd.fd), static_cast<uint64_t>(hd.offset) + hd.size);
            }
        }
    }
}

// The handle's offset says where the memory starts in the descriptor, and plane offsets are added
// on top of it. Here plane 0 starts at byte 8192 + 0 of the file, so the file must hold 8192 bytes
// more than the buffer's size.
TEST(AndroidNativeBuffer, MemoryAtAnOffsetOfItsFd) {
    BufferRef ref(stubbuf_create_at(16, 16, ANW_FORMAT_RGBA_8888, 0, 8192));
    ASSERT_NE(ref.buffer, nullptr);
    EXPECT_EQ(ref.buffer->handle->offset, 8192u);
    EXPECT_EQ(ref.buffer->handle->planes[0].offset, 0u) << "plane offsets count from the memory";
    EXPECT_GE(fileSize(ref.buffer->handle->fd), 8192u + ref.buffer->handle->size);
    // An mmap offset must be a multiple of the page size, which 100 is not. The 1 << 30 in the
    // next check is such a multiple, so its refusal rests on a different rule.
    EXPECT_EQ(stubbuf_create_at(16, 16, ANW_FORMAT_RGBA_8888, 0, 100), nullptr) << "not mappable";
    EXPECT_EQ(stubbuf_create_at(16, 16, ANW_FORMAT_RGBA_8888, 0, 1u << 30), nullptr);
}

// Covers zero and negative sizes, one past the limit in each direction, and format numbers that
// FormatTable also expects to be unknown.
TEST(AndroidNativeBuffer, BadArgumentsMakeNoBuffer) {
    struct Case {
        int width, height, format;
    } cases[] = {
        {0, 10, ANW_FORMAT_RGBA_8888},   {10, 0, ANW_FORMAT_RGBA_8888},
        {-1, 10, ANW_FORMAT_RGBA_8888},  {STUBWIN_MAX_DIMENSION + 1, 1, ANW_FORMAT_RGBA_8888},
        {1, STUBWIN_MAX_DIMENSION + 1, ANW_FORMAT_NV12}, {10, 10, 5},
        {10, 10, 0},                     {10, 10, 0x10A},
    };
    for (const Case &c : cases)
        EXPECT_EQ(stubbuf_create(c.width, c.height, c.format, 0), nullptr)
            << c.width << "x" << c.height << " format " << c.format;
    // No refused call may leave a live record behind.
    EXPECT_EQ(stubbuf_live_count(), 0);
}

TEST(AndroidNativeBuffer, AllocationFailureIsInjected) {
    // Arms one failure, which the first creation uses up; the second, with the same arguments,
    // must then succeed.
    ASSERT_EQ(stubgralloc_fail(STUBGRALLOC_OP_ALLOC, 1, -ENOMEM), 0);
    EXPECT_EQ(stubbuf_create(8, 8, ANW_FORMAT_RGB_565, 0), nullptr);
    BufferRef ref(stubbuf_create(8, 8, ANW_FORMAT_RGB_565, 0));
    EXPECT_NE(ref.buffer, nullptr) << "only the next allocation fails";
    EXPECT_EQ(stubgralloc_fail(STUBGRALLOC_OP_ALLOC, 1, 0), -EINVAL) << "the error must be negative";
    EXPECT_EQ(stubgralloc_fail(99, 1, -ENOMEM), -EINVAL);
}

TEST(AndroidNativeBuffer, ReferencesKeepTheBufferUntilTheLast) {
    ANativeWindowBuffer *b = stubbuf_create(4, 4, ANW_FORMAT_RGBA_8888, 0);
    ASSERT_NE(b, nullptr);
    // Copied while the buffer lives, since the handle may not be read after the last release.
    const int fd = b->handle->fd;
    EXPECT_EQ(stubbuf_ref_count(b), 1);
    EXPECT_EQ(anw_buffer_inc_ref(b), 0);
    EXPECT_EQ(stubbuf_ref_count(b), 2);
    EXPECT_EQ(anw_buffer_dec_ref(b), 0);
    EXPECT_EQ(anw_buffer_is_valid(b), 1);
    EXPECT_TRUE(fdOpen(fd));
    EXPECT_EQ(stubbuf_live_count(), 1);

    EXPECT_EQ(anw_buffer_dec_ref(b), 0);
    EXPECT_EQ(stubbuf_live_count(), 0);
    // Nothing may open a descriptor between the release and this check: the system could give out
    // the same number again, and it would look open.
    EXPECT_FALSE(fdOpen(fd)) << "the last reference closes the memfd";

    // A released buffer is refused without being read.
    EXPECT_EQ(anw_buffer_is_valid(b), 0);
    // The pointer is now just an address. Creating another buffer before these calls could reuse
    // that address and make the stale pointer name a live buffer.
    EXPECT_EQ(anw_buffer_inc_ref(b), -EINVAL);
    EXPECT_EQ(anw_buffer_dec_ref(b), -EINVAL);
    EXPECT_EQ(stubbuf_ref_count(b), 0);
}

// An injected failure of anw_buffer_inc_ref takes no reference.
TEST(AndroidNativeBuffer, ReferenceFailuresAreInjected) {
    ANativeWindowBuffer *b = stubbuf_create(4, 4, ANW_FORMAT_RGBA_8888, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(stubbuf_fail_inc_ref(1, 0), -EINVAL) << "a failure needs an error";
    // A positive count arms that many failures, after which calls succeed again; -1 below keeps
    // failing until a count of 0 disarms it. Disarming accepts error 0, while arming with it is
    // refused.
    ASSERT_EQ(stubbuf_fail_inc_ref(2, -ENOMEM), 0);
    EXPECT_EQ(anw_buffer_inc_ref(b), -ENOMEM);
    EXPECT_EQ(anw_buffer_inc_ref(b), -ENOMEM);
    EXPECT_EQ(stubbuf_ref_count(b), 1);
    EXPECT_EQ(anw_buffer_inc_ref(b), 0);
    EXPECT_EQ(stubbuf_ref_count(b), 2);
    ASSERT_EQ(stubbuf_fail_inc_ref(-1, -EIO), 0);
    EXPECT_EQ(anw_buffer_inc_ref(b), -EIO);
    EXPECT_EQ(anw_buffer_inc_ref(b), -EIO);
    ASSERT_EQ(stubbuf_fail_inc_ref(0, 0), 0);
    EXPECT_EQ(anw_buffer_inc_ref(b), 0);
    // Three references to drop: the one from creation and the two successful increments. A failed
    // increment that had still counted would leave the buffer alive here.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(anw_buffer_dec_ref(b), 0);
    EXPECT_EQ(stubbuf_live_count(), 0);
}

TEST(AndroidNativeBuffer, RecordsThatAreNotLiveBuffersAreRefused) {
    // A record that looks right but was not made by the factory.
    anw_buffer_handle handle{};
    // Every field is plausible, so refusal cannot rest on the contents of the record; the address
    // itself must be unknown to the factory.
    ANativeWindowBuffer forged{};
    forged.magic = ANW_BUFFER_MAGIC;
    forged.version = sizeof(forged);
    forged.width = forged.height = forged.stride = 4;
    forged.format = ANW_FORMAT_RGBA_8888;
    forged.handle = &handle;
    EXPECT_EQ(anw_buffer_is_valid(&forged), 0);
    EXPECT_EQ(anw_buffer_inc_ref(&forged), -EINVAL);
    EXPECT_EQ(anw_buffer_dec_ref(&forged), -EINVAL);
    EXPECT_EQ(anw_buffer_is_valid(nullptr), 0);
    EXPECT_EQ(anw_buffer_inc_ref(nullptr), -EINVAL);

    // A live buffer whose magic was overwritten.
    ANativeWindowBuffer *b = stubbuf_create(4, 4, ANW_FORMAT_RGBA_8888, 0);
    ASSERT_NE(b, nullptr);
    // Being made by the factory is not enough either: the magic is checked on live buffers too.
    b->magic = 0;
    EXPECT_EQ(anw_buffer_is_valid(b), 0);
    EXPECT_EQ(anw_buffer_inc_ref(b), -EINVAL);
    // Put back so that the buffer is accepted again and its one reference can be dropped. The
    // refused increment added none.
    b->magic = ANW_BUFFER_MAGIC;
    EXPECT_EQ(anw_buffer_dec_ref(b), 0);
}
