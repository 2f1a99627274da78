// Pbuffer sizes and memory: the aligned colour buffer, the maximum size,
// power-of-two texture sizes and the halving of EGL_LARGEST_PBUFFER under
// a memory limit, the multisample buffer, and the memory given back.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "egl_test_log.h"
#include "platform/vrl_test.h"
#include "surface_fixture.h"

namespace eglsurftest {
namespace {

using egltest::logDump;

struct Size {
    EGLint width, height, stride;
    uint32_t bytes; // colour buffer; 0: none
};

bool operator==(const Size &a, const Size &b) {
    return a.width == b.width && a.height == b.height && a.stride == b.stride && a.bytes == b.bytes;
}

// How a failed comparison shows a size.
void PrintTo(const Size &s, std::ostream *os) {
    *os << s.width << "x" << s.height << " stride " << s.stride << " bytes " << s.bytes;
}

class Pbuffers : public SurfaceTest {
protected:
    // The pbuffer of these attributes, its size and memory; the error when
    // it could not be made.
    EGLint make(EGLConfig config, std::vector<EGLint> attributes, Size *out) {
        attributes.push_back(EGL_NONE);
        EGLSurface s = eglCreatePbufferSurface(dpy_, config, attributes.data());
        const EGLint error = eglGetError();
        if (s == EGL_NO_SURFACE)
            return error;
        EGLSurfaceRecord *r = record(s);
        *out = {r->width, r->height, r->stride, r->color_buffers[0].size};
        EXPECT_EQ(r->color_buffer_count, 1);
        EXPECT_EQ(r->color_buffers[0].gpuaddr != 0, r->color_buffers[0].size != 0);
        if (r->color_buffers[0].gpuaddr) {
            EXPECT_EQ(r->color_buffers[0].flags, EGLI_PBUFFER_MEMORY_FLAGS);
            EXPECT_TRUE(vrltest_mem_is_live(r->color_buffers[0].gpuaddr));
        }
        last_ = s;
        return error;
    }
    EGLSurface last_ = EGL_NO_SURFACE;
};

// Rows aligned to 32 pixels and heights to 32 rows on this GPU model (320):
// aligned width = round-up(width x bytes, 32 x bytes) / bytes.
TEST_F(Pbuffers, SizesAndAlignedRows) {
    struct Case {
        const char *name;
        int color;
        std::vector<EGLint> attributes;
        Size size;
    } cases[] = {
        {"no attributes", kRGBA8888, {}, {0, 0, 0, 0}},
        {"0 x 10", kRGBA8888, {EGL_HEIGHT, 10}, {0, 10, 0, 0}},
        {"RGBA 600 x 300", kRGBA8888, {EGL_WIDTH, 600, EGL_HEIGHT, 300}, {600, 300, 608 * 4, 608 * 4 * 320}},
        {"RGB565 100 x 50", kRGB565, {EGL_WIDTH, 100, EGL_HEIGHT, 50}, {100, 50, 128 * 2, 128 * 2 * 64}},
        // Three bytes a pixel: the alignment is 96 bytes, no power of two.
        {"RGB888 100 x 10", kRGB888, {EGL_WIDTH, 100, EGL_HEIGHT, 10}, {100, 10, 384, 384 * 32}},
        {"RGB888 33 x 1", kRGB888, {EGL_WIDTH, 33, EGL_HEIGHT, 1}, {33, 1, 192, 192 * 32}},
        {"RGBA 1 x 1", kRGBA8888, {EGL_WIDTH, 1, EGL_HEIGHT, 1}, {1, 1, 128, 128 * 32}},
        {"largest clamps to 4096", kRGBA8888, {EGL_WIDTH, 5000, EGL_HEIGHT, 10, EGL_LARGEST_PBUFFER, 1},
         {4096, 10, 4096 * 4, 4096 * 4 * 32}},
        {"largest clamps each side", kRGB565, {EGL_WIDTH, 10, EGL_HEIGHT, 9000, EGL_LARGEST_PBUFFER, 1},
         {10, 4096, 64, 64 * 4096}},
        {"2D texture, largest: powers of two", kRGBA8888,
         {EGL_WIDTH, 600, EGL_HEIGHT, 300, EGL_LARGEST_PBUFFER, 1, EGL_TEXTURE_FORMAT, EGL_TEXTURE_RGBA,
          EGL_TEXTURE_TARGET, EGL_TEXTURE_2D},
         {512, 256, 512 * 4, 512 * 4 * 256}},
        {"2D texture without largest", kRGBA8888,
         {EGL_WIDTH, 600, EGL_HEIGHT, 300, EGL_TEXTURE_FORMAT, EGL_TEXTURE_RGBA, EGL_TEXTURE_TARGET, EGL_TEXTURE_2D},
         {600, 300, 608 * 4, 608 * 4 * 320}},
        {"2D texture, largest, 0 wide", kRGBA8888,
         {EGL_WIDTH, 0, EGL_HEIGHT, 5, EGL_LARGEST_PBUFFER, 1, EGL_TEXTURE_FORMAT, EGL_TEXTURE_RGBA,
          EGL_TEXTURE_TARGET, EGL_TEXTURE_2D},
         {0, 4, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Size got{};
        ASSERT_EQ(make(configOf(c.color), c.attributes, &got), EGL_SUCCESS) << logDump();
        EXPECT_EQ(got, c.size);
        EXPECT_TRUE(eglDestroySurface(dpy_, last_));
    }
    EXPECT_EQ(vrltest_mem_live_count(), 0u);
    EXPECT_EQ(vrltest_mem_bad_frees(), 0u);
}

TEST_F(Pbuffers, TooLargeWithoutLargestIsBadAlloc) {
    Size got{};
    EXPECT_EQ(make(configOf(kRGBA8888), {EGL_WIDTH, 5000, EGL_HEIGHT, 10}, &got), EGL_BAD_ALLOC);
    EXPECT_EQ(make(configOf(kRGBA8888), {EGL_WIDTH, 4097, EGL_HEIGHT, 1}, &got), EGL_BAD_ALLOC);
    EXPECT_EQ(make(configOf(kRGBA8888), {EGL_WIDTH, 4096, EGL_HEIGHT, 4096}, &got), EGL_SUCCESS);
}

// Under a memory limit EGL_LARGEST_PBUFFER halves the aligned size until it
// fits; without it the allocation failure is EGL_BAD_ALLOC. 4096 x 10 RGBA
// needs 4096 x 4 x 32 = 512 KiB.
TEST_F(Pbuffers, LargestHalvesUntilTheMemoryFits) {
    struct Case {
        const char *name;
        uint64_t limit;
        bool largest;
        EGLint error;
        Size size;
    } cases[] = {
        {"no limit", 0, true, EGL_SUCCESS, {4096, 10, 16384, 16384 * 32}},
        {"half fits", 200000, true, EGL_SUCCESS, {2048, 5, 8192, 8192 * 16}},
        {"an eighth fits", 20000, true, EGL_SUCCESS, {512, 1, 2048, 2048 * 4}},
        {"without largest", 200000, false, EGL_BAD_ALLOC, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vrltest_mem_set_limit(c.limit);
        std::vector<EGLint> attributes = {EGL_WIDTH, 4096, EGL_HEIGHT, 10};
        if (c.largest)
            attributes.insert(attributes.end(), {EGL_LARGEST_PBUFFER, EGL_TRUE});
        Size got{};
        ASSERT_EQ(make(configOf(kRGBA8888), attributes, &got), c.error) << logDump();
        if (c.error == EGL_SUCCESS) {
            EXPECT_EQ(got, c.size);
            EXPECT_TRUE(eglDestroySurface(dpy_, last_));
        }
        EXPECT_EQ(vrltest_mem_live_count(), 0u);
    }
}

TEST_F(Pbuffers, AnInjectedAllocationFailure) {
    // Without EGL_LARGEST_PBUFFER the one failure ends the call.
    vrltest_fail_nth(VRLTEST_OP_MEMORY_ALLOC, 1);
    Size got{};
    EXPECT_EQ(make(configOf(kRGBA8888), {EGL_WIDTH, 64, EGL_HEIGHT, 64}, &got), EGL_BAD_ALLOC);
    // With it, the next attempt is made at half the size.
    vrltest_fail_nth(VRLTEST_OP_MEMORY_ALLOC, 1);
    ASSERT_EQ(make(configOf(kRGBA8888), {EGL_WIDTH, 64, EGL_HEIGHT, 64, EGL_LARGEST_PBUFFER, 1}, &got),
              EGL_SUCCESS);
    EXPECT_EQ(got, (Size{32, 32, 128, 128u * 32}));
    // The halved aligned sizes are used as they are: a 16-pixel row of 64
    // bytes is not aligned to 128 bytes again.
    vrltest_fail_nth(VRLTEST_OP_MEMORY_ALLOC, 1);
    ASSERT_EQ(make(configOf(kRGBA8888), {EGL_WIDTH, 32, EGL_HEIGHT, 32, EGL_LARGEST_PBUFFER, 1}, &got),
              EGL_SUCCESS);
    EXPECT_EQ(got.width, 16);
    EXPECT_EQ(got.stride, 64);
    EXPECT_EQ(got.bytes, 64u * 16);
}

// Eight GPU models align rows to 128 pixels and heights to 16 rows.
class WideTilePbuffers : public Pbuffers {
protected:
    void beforeInitialize() override { vrltest_set_gpu_model(401); }
};

TEST_F(WideTilePbuffers, SizesAndAlignedRows) {
    Size got{};
    ASSERT_EQ(make(configOf(kRGBA8888), {EGL_WIDTH, 600, EGL_HEIGHT, 300}, &got), EGL_SUCCESS);
    EXPECT_EQ(got.stride, 640 * 4);
    EXPECT_EQ(got.bytes, 640u * 4 * 304);
    ASSERT_EQ(make(configOf(kRGB888), {EGL_WIDTH, 100, EGL_HEIGHT, 10}, &got), EGL_SUCCESS);
    EXPECT_EQ(got.stride, 128 * 3);
    EXPECT_EQ(got.bytes, 128u * 3 * 16);
}

// The halving keeps going while the aligned width is above 1: 4096 x 10
// becomes 2048 x 5, 1024 x 2, 512 x 1 (two aligned rows: 4 KiB), then
// 256 x 0. A pbuffer with a side of 0 can never be drawn to, so a request
// that had pixels and is halved to a side of 0 is EGL_BAD_ALLOC, whatever
// memory the next attempt would get: under 1000 bytes no attempt succeeds,
// and under 1 KiB the 256 x 0 attempt (one aligned row) would.
TEST_F(WideTilePbuffers, LargestHalvedToNothingIsBadAlloc) {
    const std::vector<EGLint> attributes = {EGL_WIDTH, 4096, EGL_HEIGHT, 10, EGL_LARGEST_PBUFFER, 1};
    for (uint64_t limit : {1000u, 1024u}) {
        SCOPED_TRACE(limit);
        vrltest_mem_set_limit(limit);
        Size got{};
        EXPECT_EQ(make(configOf(kRGBA8888), attributes, &got), EGL_BAD_ALLOC) << "was " << got.width << "x"
                                                                              << got.height;
        EXPECT_EQ(vrltest_mem_live_count(), 0u);
        EXPECT_EQ(vrltest_mem_live_bytes(), 0u);
    }
    // With 4 KiB, 512 x 1 is made.
    vrltest_mem_set_limit(4096);
    Size got{};
    ASSERT_EQ(make(configOf(kRGBA8888), attributes, &got), EGL_SUCCESS);
    EXPECT_EQ(got.width, 512);
    EXPECT_EQ(got.height, 1);
    EXPECT_EQ(got.bytes, 4096u);
    // The failures consumed no handle.
    EXPECT_EQ(last_, surfaceHandle(1));
    // A pbuffer asked for with no pixels is no failure.
    vrltest_mem_set_limit(1);
    EXPECT_EQ(make(configOf(kRGBA8888), {EGL_LARGEST_PBUFFER, 1}, &got), EGL_SUCCESS);
}

// One row high: the first halving takes the height to 0, so one failed
// attempt ends the call, with nothing left allocated; a wider pbuffer that
// is halved keeps a height of 1 and is made.
TEST_F(Pbuffers, LargestOneRowHighHalvedIsBadAlloc) {
    const struct Case {
        EGLint width, height;
        EGLint error;
    } cases[] = {{64, 1, EGL_BAD_ALLOC}, {1, 64, EGL_BAD_ALLOC}, {64, 2, EGL_SUCCESS}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        vrltest_fail_nth(VRLTEST_OP_MEMORY_ALLOC, 1);
        Size got{};
        ASSERT_EQ(make(configOf(kRGBA8888), {EGL_WIDTH, c.width, EGL_HEIGHT, c.height, EGL_LARGEST_PBUFFER, 1}, &got),
                  c.error);
        if (c.error == EGL_SUCCESS) {
            EXPECT_EQ(got.width, c.width / 2);
            EXPECT_EQ(got.height, c.height / 2);
            EXPECT_TRUE(eglDestroySurface(dpy_, last_));
        }
        EXPECT_EQ(vrltest_mem_live_count(), 0u);
    }
}

// With panel-settings word 1 bit 0x800000 a multisampled config gets a
// multisample buffer of samples x the colour buffer's size, allocated and
// given up together with it.
TEST_F(Pbuffers, MultisampleBuffers) {
    vrltest_panel_set(1, 0x800000);
    struct Case {
        const char *name;
        int multisample;
        uint32_t samples;
    } cases[] = {{"no samples", 0, 0}, {"2 samples", 1, 2}, {"4 samples", 2, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Size got{};
        ASSERT_EQ(make(configOf(kRGBA8888, 0, c.multisample), {EGL_WIDTH, 64, EGL_HEIGHT, 32}, &got),
                  EGL_SUCCESS);
        EGLSurfaceRecord *r = record(last_);
        EXPECT_EQ(r->multisample_buffer.size, c.samples * got.bytes);
        if (c.samples) {
            EXPECT_EQ(r->multisample_buffer.flags, EGLI_MULTISAMPLE_MEMORY_FLAGS);
            EXPECT_TRUE(vrltest_mem_is_live(r->multisample_buffer.gpuaddr));
        }
        EXPECT_TRUE(eglDestroySurface(dpy_, last_));
        EXPECT_EQ(vrltest_mem_live_count(), 0u);
    }
    // Both allocations of an attempt are judged together: a failing
    // multisample allocation halves both buffers.
    vrltest_fail_nth(VRLTEST_OP_MEMORY_ALLOC, 1);
    Size got{};
    ASSERT_EQ(make(configOf(kRGBA8888, 0, 2), {EGL_WIDTH, 64, EGL_HEIGHT, 64, EGL_LARGEST_PBUFFER, 1}, &got),
              EGL_SUCCESS);
    EXPECT_EQ(got.width, 32);
    EXPECT_EQ(record(last_)->multisample_buffer.size, 4 * got.bytes);
    EXPECT_EQ(vrltest_mem_live_count(), 2u);
    // Without the panel bit there is none.
    vrltest_panel_set(1, 0);
    ASSERT_EQ(make(configOf(kRGBA8888, 0, 2), {EGL_WIDTH, 8, EGL_HEIGHT, 8}, &got), EGL_SUCCESS);
    EXPECT_EQ(record(last_)->multisample_buffer.gpuaddr, 0u);
}

} // namespace
} // namespace eglsurftest
