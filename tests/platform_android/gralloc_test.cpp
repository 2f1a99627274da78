// The buffer-allocator module: lookup, CPU mapping of a buffer's memory, the
// stride rule, and the failures tests inject.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mman.h>

#include "platform/android/android_test.h"
#include "platform/android/gralloc.h"
#include "platform_android/android_fixture.h"

namespace {

using anwtest::BufferRef;
using anwtest::gralloc;

} // namespace

TEST(AndroidGralloc, ModuleLookup) {
    const anw_hw_module *module = nullptr;
    ASSERT_EQ(hw_get_module("gralloc", &module), 0);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->tag, ANW_HW_MODULE_TAG);
    EXPECT_STREQ(module->id, "gralloc");
    const anw_gralloc_module *g = anw_gralloc_from_module(module);
    ASSERT_NE(g, nullptr);
    EXPECT_NE(g->lock, nullptr);
    EXPECT_NE(g->unlock, nullptr);
    EXPECT_NE(g->get_stride, nullptr);

    // Starts the out-value as a non-null pointer that is not a module, so the null check below
    // proves that the failed lookup wrote to it. The pointer is not dereferenced.
    module = reinterpret_cast<const anw_hw_module *>(&module);
    EXPECT_EQ(hw_get_module("camera", &module), -ENOENT);
    EXPECT_EQ(module, nullptr) << "a failed lookup clears the out-value";
    EXPECT_EQ(hw_get_module(nullptr, &module), -EINVAL);
    EXPECT_EQ(hw_get_module("gralloc", nullptr), -EINVAL);
    // Carries the right tag and id but is not the module that the lookup returns, so a matching
    // header alone is not enough to pass the conversion.
    anw_hw_module forged = {ANW_HW_MODULE_TAG, 1, "gralloc", "forged"};
    EXPECT_EQ(anw_gralloc_from_module(&forged), nullptr);
    EXPECT_EQ(anw_gralloc_from_module(nullptr), nullptr);
}

TEST(AndroidGralloc, ModuleLookupFailureIsInjected) {
    // Armed for two calls: the first two lookups return -ENODEV and the third succeeds without any
    // disarming.
    ASSERT_EQ(stubgralloc_fail(STUBGRALLOC_OP_GET_MODULE, 2, -ENODEV), 0);
    const anw_hw_module *module = nullptr;
    EXPECT_EQ(hw_get_module("gralloc", &module), -ENODEV);
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(hw_get_module("gralloc", &module), -ENODEV);
    EXPECT_EQ(hw_get_module("gralloc", &module), 0);
    EXPECT_NE(module, nullptr);
}

// The lock maps the buffer's own memory, at its handle's offset in the fd:
// what the CPU writes through the lock, a mapping of the handle sees.
TEST(AndroidGralloc, LockMapsTheBufferMemory) {
    const anw_gralloc_module *g = gralloc();
    ASSERT_NE(g, nullptr);
    // The non-zero offset catches a lock that maps the fd from its start. It is a multiple of the
    // 4096-byte page, as mmap requires of the offset used below.
    BufferRef ref(stubbuf_create_at(32, 8, ANW_FORMAT_RGBA_8888, 0, 8192));
    ASSERT_NE(ref.buffer, nullptr);
    const anw_buffer_handle &h = *ref.buffer->handle;

    void *cpu = nullptr;
    ASSERT_EQ(g->lock(g, ref.buffer, ANW_USAGE_SW_WRITE, 0, 0, 32, 8, &cpu), 0);
    ASSERT_NE(cpu, nullptr);
    memset(cpu, 0x5A, h.size);
    // A different last byte lets the second mapping check both ends of the h.size range, not just
    // its start.
    static_cast<unsigned char *>(cpu)[h.size - 1] = 0xA5;

    void *view = mmap(nullptr, h.size, PROT_READ, MAP_SHARED, h.fd, h.offset);
    ASSERT_NE(view, MAP_FAILED);
    EXPECT_EQ(static_cast<unsigned char *>(view)[0], 0x5A);
    EXPECT_EQ(static_cast<unsigned char *>(view)[h.size - 1], 0xA5);
    munmap(view, h.size);

    // Locks nest and share the mapping.
    void *again = nullptr;
    // The rectangle starts at 4,4, yet the result equals the first pointer: a lock returns the
    // start of the buffer, and the caller has to step to the rectangle itself.
    ASSERT_EQ(g->lock(g, ref.buffer, ANW_USAGE_SW_READ, 4, 4, 8, 4, &again), 0);
    EXPECT_EQ(again, cpu);
    EXPECT_EQ(stubgralloc_lock_count(), 2);
    // Each lock needs its own unlock: two bring the count from 2 to 0, and a third is refused
    // instead of taking it below zero.
    EXPECT_EQ(g->unlock(g, ref.buffer), 0);
    EXPECT_EQ(g->unlock(g, ref.buffer), 0);
    EXPECT_EQ(g->unlock(g, ref.buffer), -EINVAL) << "not locked";
    EXPECT_EQ(stubgralloc_lock_count(), 0);
}

TEST(AndroidGralloc, LockRefusesBadArgumentsAndClearsItsOutput) {
    const anw_gralloc_module *g = gralloc();
    ASSERT_NE(g, nullptr);
    BufferRef ref(stubbuf_create(16, 16, ANW_FORMAT_RGB_565, 0));
    ASSERT_NE(ref.buffer, nullptr);
    // Each rectangle breaks one bound of the 16x16 buffer; {1, 0, 16, 16}, for example, would end
    // at column 17. In the last case left + width exceeds the int range, so a bounds check that
    // simply adds the two could overflow and let it through.
    struct Case {
        int left, top, width, height;
    } rects[] = {
        {-1, 0, 16, 16}, {0, -1, 16, 16}, {1, 0, 16, 16}, {0, 1, 16, 16},
        {0, 0, 17, 1},   {0, 0, 1, 17},   {0, 0, -1, 1},  {2147483647, 0, 1, 1},
    };
    for (const Case &c : rects) {
        // Non-null beforehand, so that null afterwards shows the refused lock cleared it.
        void *cpu = &ref;
        EXPECT_EQ(g->lock(g, ref.buffer, 0, c.left, c.top, c.width, c.height, &cpu), -EINVAL)
            << c.left << "," << c.top << " " << c.width << "x" << c.height;
        EXPECT_EQ(cpu, nullptr);
    }
    void *cpu = &ref;
    // Same contents and function pointers at another address: the module is recognised by
    // identity, not by what it holds.
    anw_gralloc_module copy = *g;
    EXPECT_EQ(g->lock(&copy, ref.buffer, 0, 0, 0, 1, 1, &cpu), -EINVAL) << "not the module";
    EXPECT_EQ(cpu, nullptr);
    EXPECT_EQ(g->lock(g, nullptr, 0, 0, 0, 1, 1, &cpu), -EINVAL);
    EXPECT_EQ(g->lock(g, ref.buffer, 0, 0, 0, 1, 1, nullptr), -EINVAL);
    EXPECT_EQ(g->unlock(g, nullptr), -EINVAL);
    EXPECT_EQ(stubgralloc_lock_count(), 0);

    // A released buffer is refused without being read.
    ANativeWindowBuffer *gone = stubbuf_create(4, 4, ANW_FORMAT_RGBA_8888, 0);
    ASSERT_NE(gone, nullptr);
    // Drops the only reference. The buffer is held by a plain pointer because the destructor of a
    // BufferRef would release it a second time.
    ASSERT_EQ(anw_buffer_dec_ref(gone), 0);
    cpu = &ref;
    EXPECT_EQ(g->lock(g, gone, 0, 0, 0, 1, 1, &cpu), -EINVAL);
    EXPECT_EQ(cpu, nullptr);
    EXPECT_EQ(g->unlock(g, gone), -EINVAL);
}

TEST(AndroidGralloc, LockFailureIsInjected) {
    const anw_gralloc_module *g = gralloc();
    ASSERT_NE(g, nullptr);
    BufferRef ref(stubbuf_create(16, 16, ANW_FORMAT_RGBA_8888, 0));
    ASSERT_NE(ref.buffer, nullptr);
    // Only the next lock fails. It must leave no lock counted, which is why the unlock after it is
    // refused, and the same lock then succeeds.
    ASSERT_EQ(stubgralloc_fail(STUBGRALLOC_OP_LOCK, 1, -ENOMEM), 0);
    void *cpu = &ref;
    EXPECT_EQ(g->lock(g, ref.buffer, 0, 0, 0, 16, 16, &cpu), -ENOMEM);
    EXPECT_EQ(cpu, nullptr);
    EXPECT_EQ(stubgralloc_lock_count(), 0);
    EXPECT_EQ(g->unlock(g, ref.buffer), -EINVAL) << "a failed lock needs no unlock";
    ASSERT_EQ(g->lock(g, ref.buffer, 0, 0, 0, 16, 16, &cpu), 0);
    EXPECT_NE(cpu, nullptr);
    EXPECT_EQ(g->unlock(g, ref.buffer), 0);
}

TEST(AndroidGralloc, StrideRuleMatchesTheBuffersMade) {
    const anw_gralloc_module *g = gralloc();
    ASSERT_NE(g, nullptr);
    // The stride is the width rounded up to the alignment, in pixels, so bytes per pixel play no
    // part: 100 at 32 gives 128, 1 at 32 gives 32, and 128 stays as it is. ANW_FORMAT_NV12_ALIGNED
    // is rounded further than the alignment set: width 100 at 16 gives 128, where plain NV12 gives
    // 112.
    struct Case {
        int alignment, width, format, stride;
    } cases[] = {
        {32, 100, ANW_FORMAT_RGBA_8888, 128}, {32, 128, ANW_FORMAT_RGB_565, 128},
        {32, 1, ANW_FORMAT_RGB_888, 32},      {64, 70, ANW_FORMAT_RGBX_8888, 128},
        {1, 70, ANW_FORMAT_RGBA_8888, 70},    {16, 100, ANW_FORMAT_NV12, 112},
        {16, 100, ANW_FORMAT_NV12_ALIGNED, 128},
    };
    for (const Case &c : cases) {
        // Set before both the query and the allocation, so the two strides compared below come
        // from the same alignment.
        ASSERT_EQ(stubgralloc_set_stride_alignment(c.alignment), 0);
        int stride = -1;
        ASSERT_EQ(g->get_stride(g, c.width, c.format, &stride), 0);
        EXPECT_EQ(stride, c.stride) << c.width << " aligned to " << c.alignment;
        BufferRef ref(stubbuf_create(c.width, 4, c.format, 0));
        ASSERT_NE(ref.buffer, nullptr);
        EXPECT_EQ(ref.buffer->stride, stride);
    }
    // 3 is not a power of two; 8192 is one, but is refused as well, so being a power of two is not
    // sufficient.
    for (int bad : {0, 3, 8192, -32})
        EXPECT_EQ(stubgralloc_set_stride_alignment(bad), -EINVAL) << bad;
    // Unlike lock, which nulls its output, a failed get_stride leaves it alone: the 7 has to
    // survive the refused calls up to the last check.
    int stride = 7;
    EXPECT_EQ(g->get_stride(g, 0, ANW_FORMAT_RGBA_8888, &stride), -EINVAL);
    EXPECT_EQ(g->get_stride(g, 10, 5, &stride), -EINVAL);
    EXPECT_EQ(g->get_stride(g, 10, ANW_FORMAT_RGBA_8888, nullptr), -EINVAL);
    EXPECT_EQ(stride, 7);
}

TEST(AndroidGralloc, StrideFailureIsInjectedAndLeavesTheOutput) {
    const anw_gralloc_module *g = gralloc();
    ASSERT_NE(g, nullptr);
    // A count of -1 does not run out as a positive one does: every query in the loop fails, until
    // the count of 0 below disarms it.
    ASSERT_EQ(stubgralloc_fail(STUBGRALLOC_OP_STRIDE, -1, -ENOSYS), 0);
    for (int i = 0; i < 3; i++) {
        int stride = 7;
        EXPECT_EQ(g->get_stride(g, 100, ANW_FORMAT_RGBA_8888, &stride), -ENOSYS);
        EXPECT_EQ(stride, 7);
    }
    ASSERT_EQ(stubgralloc_fail(STUBGRALLOC_OP_STRIDE, 0, 0), 0) << "count 0 disarms";
    int stride = 7;
    EXPECT_EQ(g->get_stride(g, 100, ANW_FORMAT_RGBA_8888, &stride), 0);
    EXPECT_EQ(stride, 128);
}

TEST(AndroidGralloc, BufferReleasedWhileLockedUnmapsItsMemory) {
    const anw_gralloc_module *g = gralloc();
    ASSERT_NE(g, nullptr);
    // A plain pointer, since the test itself gives up the reference while the lock is still held.
    ANativeWindowBuffer *b = stubbuf_create(64, 64, ANW_FORMAT_RGBA_8888, 0);
    ASSERT_NE(b, nullptr);
    void *cpu = nullptr;
    ASSERT_EQ(g->lock(g, b, 0, 0, 0, 64, 64, &cpu), 0);
    // Read before the release, after which the buffer and its handle may no longer be touched.
    const size_t size = b->handle->size;
    ASSERT_EQ(anw_buffer_dec_ref(b), 0);
    // The range is no longer mapped: mincore fails with ENOMEM on it.
    unsigned char vec[32];
    // mincore writes one byte per page to vec, so the length is capped at 32 pages of 4096 bytes
    // to stay within its 32 entries.
    EXPECT_EQ(mincore(cpu, size < 4096 * 32 ? size : 4096 * 32, vec), -1);
    EXPECT_EQ(errno, ENOMEM);
}
