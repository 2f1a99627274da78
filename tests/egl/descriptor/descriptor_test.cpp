// Surface descriptors as the GL library receives them: every word of a
// pbuffer's and a window's descriptor, the channel offsets and the resolve
// rule, the flags, the hand-over of draw and read surfaces, and the buffer
// update of windows with its rebuild (colour-buffer count, multisample
// buffer, a rebuild that fails).
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "egl_config.h"
#include "egl_test_log.h"
#include "platform/android/properties.h"
#include "platform/vrl_test.h"
#include "surface_fixture.h"

namespace eglsurftest {
namespace {

using egltest::logDump;

class Descriptors : public SurfaceTest {
protected:
    EGLSurfaceDescriptor describe(EGLSurfaceRecord *r) {
        EGLConfigDescriptor config;
        egliConfigFill(r->display, &config, r->config_id, state_);
        EGLSurfaceDescriptor d = {};
        eglSetSurfaceDescriptor(r->display, &d, r, &config, state_);
        return d;
    }
    // The channel offsets (red, green, blue, alpha), the bytes a pixel and
    // the resolve flag of a descriptor.
    static void expectLayout(const EGLSurfaceDescriptor &d, const EGLint (&offsets)[4], EGLint bytes_per_pixel,
                             EGLint resolve) {
        EXPECT_EQ(d.red_offset, offsets[0]);
        EXPECT_EQ(d.green_offset, offsets[1]);
        EXPECT_EQ(d.blue_offset, offsets[2]);
        EXPECT_EQ(d.alpha_offset, offsets[3]);
        EXPECT_EQ(d.bytes_per_pixel, bytes_per_pixel);
        EXPECT_EQ(d.resolve_flag, resolve);
    }
};

TEST_F(Descriptors, EveryWordOfAPbuffersDescriptor) {
    EGLSurfaceRecord *r = record(pbuffer(configOf(kRGBA8888, 2), 64, 32));
    const EGLSurfaceDescriptor d = describe(r);
    EXPECT_EQ(d.width, 64);
    EXPECT_EQ(d.height, 32);
    EXPECT_EQ(d.yuv_format_index, 0);
    EXPECT_EQ(d.resolve_flag, 0);
    EXPECT_EQ(d.red_size, 8);
    EXPECT_EQ(d.green_size, 8);
    EXPECT_EQ(d.blue_size, 8);
    EXPECT_EQ(d.alpha_size, 8);
    EXPECT_EQ(d.luminance_size, 0);
    EXPECT_EQ(d.red_offset, 24);
    EXPECT_EQ(d.green_offset, 16);
    EXPECT_EQ(d.blue_offset, 8);
    EXPECT_EQ(d.alpha_offset, 0);
    EXPECT_EQ(d.stride, 256);
    EXPECT_EQ(d.bytes_per_pixel, 4);
    EXPECT_EQ(d.color_buffer_count, 1);
    EXPECT_EQ(d.sample_buffers, 0);
    EXPECT_EQ(d.samples, 0);
    EXPECT_EQ(d.reserved18, 0);
    EXPECT_EQ(d.extra_attribute, 0);
    EXPECT_EQ(d.single_buffer, 0) << "not written for surfaces";
    EXPECT_EQ(d.alpha_mask_size, 0);
    EXPECT_EQ(d.alpha_format, EGL_VG_ALPHA_FORMAT_NONPRE);
    EXPECT_EQ(d.color_space, EGL_GL_COLORSPACE_LINEAR_KHR);
    EXPECT_EQ(d.surface_kind_code, EGL_SURFACE_KIND_CODE_PBUFFER);
    EXPECT_EQ(d.depth_size, 24);
    EXPECT_EQ(d.stencil_size, 8);
    EXPECT_EQ(d.native_window, nullptr);
    EXPECT_EQ(d.color_buffer[0], &r->color_buffers[0]);
    EXPECT_EQ(d.color_buffer[1], nullptr);
    EXPECT_EQ(d.color_buffer[2], nullptr);
    EXPECT_EQ(d.multisample_buffer, &r->multisample_buffer);
    EXPECT_EQ(d.client_surface, nullptr);
    EXPECT_EQ(d.second_client_surface, nullptr);
    EXPECT_EQ(d.flags, 0u);
    EXPECT_EQ(d.plane_count, 0);
    EXPECT_EQ(d.plane_pitch[0], 0);
    EXPECT_EQ(d.sync_back_buffer, egliSyncBackBuffer);
    EXPECT_EQ(d.cache_invalidate, egliCacheInvalidate);
    EXPECT_EQ(d.cache_flush, egliCacheFlush);
    EXPECT_EQ(d.swap_behavior, EGL_BUFFER_DESTROYED);
    EXPECT_EQ(d.transform_hint, 0);
}

// Channels are packed from the top bit; an absent channel sits at 0; packed
// 3-byte pixels are resolved.
TEST_F(Descriptors, ChannelOffsetsOfPbuffers) {
    struct Case {
        const char *name;
        int color;
        EGLint offsets[4];
        EGLint bytes_per_pixel;
        EGLint resolve;
    } cases[] = {
        {"RGBA8888", kRGBA8888, {24, 16, 8, 0}, 4, 0},
        {"RGBX8888", kRGBX8888, {24, 16, 8, 0}, 4, 0},
        {"RGB565", kRGB565, {11, 5, 0, 0}, 2, 0},
        {"RGB888", kRGB888, {16, 8, 0, 0}, 3, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const EGLSurfaceDescriptor d = describe(record(pbuffer(configOf(c.color), 8, 8)));
        expectLayout(d, c.offsets, c.bytes_per_pixel, c.resolve);
    }
}

// A window's offsets and resolve flag are its native buffer's, whatever its
// config says: an RGBX window of a config without alpha renders into packed
// RGB_888 buffers (the sub-driver switches it, unless the property says
// no), which are resolved at 3 bytes a pixel; a 3-byte config on an
// unpacked window gets 4.
TEST_F(Descriptors, WindowsTakeTheLayoutOfTheirNativeBuffers) {
    struct Case {
        const char *name;
        int format;
        int color;
        const char *change_pixel_format;
        EGLint offsets[4];
        EGLint bytes_per_pixel;
        EGLint resolve;
    } cases[] = {
        {"RGBA window", ANW_FORMAT_RGBA_8888, kRGBA8888, "1", {0, 8, 16, 24}, 4, 0},
        {"RGBX window switched to RGB_888", ANW_FORMAT_RGBX_8888, kRGBX8888, "1", {0, 8, 16, 0}, 3, 1},
        {"RGB_888 window, 3-byte config", ANW_FORMAT_RGB_888, kRGB888, "1", {0, 8, 16, 0}, 3, 1},
        {"RGBX window kept, 3-byte config", ANW_FORMAT_RGBX_8888, kRGB888, "0", {0, 8, 16, 0}, 4, 0},
        {"RGB565 window", ANW_FORMAT_RGB_565, kRGB565, "1", {11, 5, 0, 0}, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(property_set("debug.egl.changepixelformat", c.change_pixel_format), 0);
        ASSERT_EQ(display_->block.Initialize(&display_->block, nullptr, 0, 0), 1);
        ANativeWindow *w = window(40, 20, c.format);
        EGLSurfaceRecord *r = record(windowSurface(configOf(c.color), w));
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(eglUpdateSurfaceBuffers(r, state_), 1);
        const EGLSurfaceDescriptor d = describe(r);
        expectLayout(d, c.offsets, c.bytes_per_pixel, c.resolve);
        EXPECT_EQ(d.surface_kind_code, EGL_SURFACE_KIND_CODE_WINDOW_OR_PIXMAP);
        EXPECT_EQ(d.native_window, w);
        EXPECT_EQ(d.color_buffer_count, 2);
        EXPECT_EQ(d.color_buffer[1], &r->color_buffers[1]);
        EXPECT_EQ(d.color_buffer[2], nullptr);
        EXPECT_EQ(d.stride, r->stride);
    }
}

TEST_F(Descriptors, Flags) {
    ANativeWindow *w = window(16, 16, ANW_FORMAT_RGBA_8888);
    EGLSurfaceRecord *win = record(windowSurface(configOf(kRGBA8888), w));
    EGLSurfaceRecord *buffer = record(pbuffer(configOf(kRGBA8888), 4, 4));
    struct Case {
        EGLSurfaceRecord *surface;
        uint32_t word2, word48;
        EGLint resizing;
        uint32_t flags;
    } cases[] = {
        {win, 0, 0, 0, 0},
        {win, 0, 2, 0, EGL_SURFACE_FLAG_SWAP_MODE_2},
        {win, 0, 3, 0, 0},
        {win, 0x40000000, 0, 0, EGL_SURFACE_FLAG_PANEL_W2_BIT30},
        {win, 0x40000000, 2, 1, EGL_SURFACE_FLAG_RESIZING | EGL_SURFACE_FLAG_SWAP_MODE_2 |
                                     EGL_SURFACE_FLAG_PANEL_W2_BIT30},
        {win, 0xBFFFFFFF, 0, 0, 0},
        {buffer, 0, 2, 0, 0},
        {buffer, 0x40000000, 2, 1, EGL_SURFACE_FLAG_RESIZING | EGL_SURFACE_FLAG_PANEL_W2_BIT30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.surface == win ? "window" : "pbuffer") << " word 2 " << std::hex
                                          << c.word2 << " word 48 " << c.word48 << " resizing " << c.resizing);
        vrltest_panel_set(2, c.word2);
        vrltest_panel_set(48, c.word48);
        c.surface->resizing = c.resizing;
        EXPECT_EQ(describe(c.surface).flags, c.flags);
    }
}

// ---- the hand-over ----------------------------------------------------------------------------------

TEST_F(Descriptors, TheHandOverOfOneSurfaceAsDrawAndRead) {
    RecordingTable gl;
    ANativeWindow *w = window(64, 48, ANW_FORMAT_RGBA_8888);
    ASSERT_EQ(stubwin_set_transform_hint(w, ANW_TRANSFORM_ROT_90), 0);
    EGLSurfaceRecord *r = record(windowSurface(configOf(kRGBA8888), w));
    g_alogDebugMask = EGLI_DEBUG_ARGS;
    vrltest_log_clear();
    bind(context(), r, r);
    g_alogDebugMask = 0;
    // The first update builds the buffer records although the size is the
    // one the surface was made with.
    EXPECT_EQ(eglLines(5, "eglUpdateSurfaceBuffers", "eglUpdateSurfaceBuffers - SURFACE SIZE CHANGED!"), 1u)
        << logDump();
    ASSERT_EQ(gl.set_buffers.size(), 1u);
    const RecordingTable::SetBuffers &call = gl.set_buffers[0];
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.gl_context, egliGetContextGLContext(thread_->current_context));
    EXPECT_NE(r->client_surface, nullptr);
    for (const EGLSurfaceDescriptor *d : {&call.draw, &call.read}) {
        EXPECT_EQ(d->width, 64);
        EXPECT_EQ(d->height, 48);
        EXPECT_EQ(d->client_surface, r->client_surface);
        EXPECT_EQ(d->native_window, w);
        EXPECT_EQ(d->color_buffer_count, 2);
    }
    EXPECT_EQ(call.draw.transform_hint, ANW_TRANSFORM_ROT_90);
    EXPECT_EQ(call.read.transform_hint, 0) << "the hint goes into the draw descriptor only";
    ASSERT_EQ(gl.window_hints.size(), 1u);
    EXPECT_EQ(gl.window_hints[0].client_surface, r->client_surface);
    EXPECT_EQ(gl.window_hints[0].hint, ANW_TRANSFORM_ROT_90);
    EXPECT_EQ(gl.window_hints[0].width, 64);
    EXPECT_EQ(gl.window_hints[0].height, 48);
    EXPECT_EQ(gl.window_hints[0].rotated_preserve, 0);
}

TEST_F(Descriptors, TheHandOverOfTwoSurfaces) {
    RecordingTable gl;
    ANativeWindow *w = window(32, 32, ANW_FORMAT_RGBA_8888);
    EGLSurfaceRecord *draw = record(windowSurface(configOf(kRGBA8888), w));
    EGLSurfaceRecord *read = record(pbuffer(configOf(kRGB565), 8, 4));
    // Pixels written while no context was bound are taken over by locking
    // and unlocking the GL library's client surface; the flag stays.
    read->written_unbound = 1;
    bind(context(), draw, read);
    ASSERT_EQ(gl.set_buffers.size(), 1u);
    const RecordingTable::SetBuffers &call = gl.set_buffers[0];
    EXPECT_EQ(call.draw.surface_kind_code, EGL_SURFACE_KIND_CODE_WINDOW_OR_PIXMAP);
    EXPECT_EQ(call.draw.red_size, 8);
    EXPECT_EQ(call.read.surface_kind_code, EGL_SURFACE_KIND_CODE_PBUFFER);
    EXPECT_EQ(call.read.red_size, 5) << "the read surface is described with its own config";
    EXPECT_EQ(call.read.width, 8);
    EXPECT_EQ(call.read.client_surface, read->client_surface);
    EXPECT_NE(read->client_surface, draw->client_surface);
    ASSERT_EQ(gl.locked.size(), 1u);
    EXPECT_EQ(gl.locked[0], read->client_surface);
    ASSERT_EQ(gl.unlocked.size(), 1u);
    EXPECT_EQ(gl.unlocked[0], read->client_surface);
    EXPECT_EQ(read->written_unbound, 1);
}

// Slots replaced to make one window's update fail and to count what the
// other window is asked.
void *g_failing_surface = nullptr;
int g_attributes_calls_other = 0;
EGLSubDriverFn_ValidSurface g_real_valid = nullptr;
EGLSubDriverFn_GetSurfaceAttributes g_real_attributes = nullptr;
int validUnlessFailing(EGLSubDriverBlock *block, void *surface) {
    return surface == g_failing_surface ? 0 : g_real_valid(block, surface);
}
int countedAttributes(EGLSubDriverBlock *block, void *surface, EGLSubDriverSurfaceAttributes *out) {
    if (surface != g_failing_surface)
        ++g_attributes_calls_other;
    return g_real_attributes(block, surface, out);
}

// A draw surface whose buffers cannot be brought up to date: the read
// surface is not tried, the GL library is offered the cleared descriptors,
// refuses them, and the hand-over fails.
TEST_F(Descriptors, AFailedDrawUpdateOffersEmptyDescriptors) {
    RecordingTable gl;
    EGLSurfaceRecord *draw = record(windowSurface(configOf(kRGBA8888), window(16, 16, ANW_FORMAT_RGBA_8888)));
    EGLSurfaceRecord *read = record(windowSurface(configOf(kRGBA8888), window(16, 16, ANW_FORMAT_RGBA_8888)));
    EGLContextRecord *c = context();
    g_failing_surface = draw->subdriver_surface;
    g_real_valid = display_->block.ValidSurface;
    g_real_attributes = display_->block.GetSurfaceAttributes;
    display_->block.ValidSurface = validUnlessFailing;
    display_->block.GetSurfaceAttributes = countedAttributes;
    void *gl_context = egliGetContextGLContext(c);
    gl.table.oglSetContext(gl_context);
    EXPECT_EQ(eglGLUpdateSurfaces(gl_context, draw, read, thread_, &gl.table), 0);
    EXPECT_EQ(g_attributes_calls_other, 0) << "the read surface was updated after the draw surface failed";
    ASSERT_EQ(gl.set_buffers.size(), 1u);
    EXPECT_EQ(gl.set_buffers[0].draw.width, 0);
    EXPECT_EQ(gl.set_buffers[0].read.width, 0);
    EXPECT_NE(gl.set_buffers[0].result, 0);
    EXPECT_EQ(eglGetError(), EGL_SUCCESS) << "the hand-over records no error";
    gl.table.oglSetContext(nullptr);
}

TEST_F(Descriptors, ReHandingOnlyTheCurrentSurfaces) {
    RecordingTable gl;
    EGLSurfaceRecord *draw = record(pbuffer(configOf(kRGBA8888), 8, 8));
    EGLSurfaceRecord *read = record(pbuffer(configOf(kRGBA8888), 8, 8));
    EGLSurfaceRecord *other = record(pbuffer(configOf(kRGBA8888), 8, 8));
    EXPECT_EQ(eglUpdateSurfaces(draw, thread_), 1) << "no context is current";
    bind(context(), draw, read);
    gl.set_buffers.clear();
    EXPECT_EQ(eglUpdateSurfaces(other, thread_), 1);
    EXPECT_TRUE(gl.set_buffers.empty());
    EXPECT_EQ(eglUpdateSurfaces(read, thread_), 1);
    ASSERT_EQ(gl.set_buffers.size(), 1u);
    EXPECT_EQ(gl.set_buffers[0].draw.client_surface, draw->client_surface);
    EXPECT_EQ(gl.set_buffers[0].read.client_surface, read->client_surface);
    EXPECT_EQ(eglUpdateSurfaces(nullptr, thread_), 0);
    EXPECT_EQ(eglUpdateSurfaces(draw, nullptr), 0);
}

// ---- the buffer update --------------------------------------------------------------------------------

// A sub-driver whose sizes, buffer count and buffers the test decides.
struct FakeBuffers {
    static EGLint width, height, count;
    static int valid_calls, count_calls, prepare_calls, get_calls;
    static uint8_t host[3][16];
    static int valid(EGLSubDriverBlock *, void *) {
        ++valid_calls;
        return 1;
    }
    static int attributes(EGLSubDriverBlock *, void *, EGLSubDriverSurfaceAttributes *out) {
        *out = {width, height, 32, width * 4, 0, 0};
        return 1;
    }
    static int number(EGLSubDriverBlock *, void *) {
        ++count_calls;
        return count;
    }
    static int prepare(EGLSubDriverBlock *, void *) {
        ++prepare_calls;
        return 1;
    }
    static int get(EGLSubDriverBlock *, void *, EGLint index, void **out_host, uint64_t *out_gpu, uint32_t *out_size) {
        ++get_calls;
        *out_host = host[index];
        *out_gpu = 0x10000u * static_cast<uint32_t>(index + 1);
        *out_size = static_cast<uint32_t>(width * height * 4);
        return 1;
    }
    static void install(EGLSubDriverBlock *block) {
        block->ValidSurface = valid;
        block->GetSurfaceAttributes = attributes;
        block->GetNumColorBuffers = number;
        block->PrepareColorBuffers = prepare;
        block->GetColorBuffers = get;
    }
    static void reset() { valid_calls = count_calls = prepare_calls = get_calls = 0; }
};
EGLint FakeBuffers::width = 16, FakeBuffers::height = 16, FakeBuffers::count = 2;
int FakeBuffers::valid_calls, FakeBuffers::count_calls, FakeBuffers::prepare_calls, FakeBuffers::get_calls;
uint8_t FakeBuffers::host[3][16];

TEST_F(Descriptors, AWindowsBuffersAreRebuiltOnceThenRefreshed) {
    EGLSurfaceRecord *r = record(windowSurface(configOf(kRGBA8888), window(16, 16, ANW_FORMAT_RGBA_8888)));
    EGLContextRecord *c = context();
    thread_->current_context = c;
    FakeBuffers::install(&display_->block);
    FakeBuffers::reset();
    g_alogDebugMask = EGLI_DEBUG_ARGS;
    vrltest_log_clear();
    ASSERT_EQ(eglUpdateSurfaceBuffers(r, state_), 1);
    EXPECT_EQ(FakeBuffers::count_calls, 1);
    EXPECT_EQ(FakeBuffers::prepare_calls, 1);
    EXPECT_EQ(r->color_buffer_count, 2);
    EXPECT_EQ(r->color_buffers[0].gpuaddr, 0x10000u);
    EXPECT_EQ(r->color_buffers[1].gpuaddr, 0x20000u);
    EXPECT_EQ(r->color_buffers[1].hostptr, FakeBuffers::host[1]);
    EXPECT_EQ(c->window_changed, 1u);
    EXPECT_EQ(eglLines(5, nullptr, "eglUpdateSurfaceBuffers - SURFACE SIZE CHANGED!"), 1u);

    // Same size, buffers fetched: only refreshed.
    c->window_changed = 0;
    FakeBuffers::reset();
    ASSERT_EQ(eglUpdateSurfaceBuffers(r, state_), 1);
    EXPECT_EQ(FakeBuffers::count_calls, 0);
    EXPECT_EQ(FakeBuffers::get_calls, 2);
    EXPECT_EQ(c->window_changed, 0u);
    EXPECT_EQ(eglLines(5, nullptr, "eglUpdateSurfaceBuffers - SURFACE SIZE CHANGED!"), 1u);

    // A new size: rebuilt and stored.
    FakeBuffers::width = 24;
    ASSERT_EQ(eglUpdateSurfaceBuffers(r, state_), 1);
    EXPECT_EQ(r->width, 24);
    EXPECT_EQ(r->stride, 96);
    EXPECT_EQ(FakeBuffers::count_calls, 1);
    EXPECT_EQ(c->window_changed, 1u);
    g_alogDebugMask = 0;

    // Pbuffers are EGL's own: no sub-driver call.
    FakeBuffers::reset();
    EXPECT_EQ(eglUpdateSurfaceBuffers(record(pbuffer(configOf(kRGBA8888), 4, 4)), state_), 1);
    EXPECT_EQ(FakeBuffers::valid_calls, 0);
    thread_->current_context = nullptr;
}

// A sub-driver reporting four colour buffers makes the rebuild fail with a
// count of 0. The new size is stored only once a rebuild succeeded, so the
// next update tries again instead of reporting the old buffers as the new
// size's.
TEST_F(Descriptors, AFailedRebuildIsTriedAgain) {
    EGLSurfaceRecord *r = record(windowSurface(configOf(kRGBA8888), window(16, 16, ANW_FORMAT_RGBA_8888)));
    FakeBuffers::install(&display_->block);
    FakeBuffers::width = 16;
    ASSERT_EQ(eglUpdateSurfaceBuffers(r, state_), 1);
    ASSERT_NE(r->color_buffers[0].gpuaddr, 0u);

    FakeBuffers::width = 32;
    FakeBuffers::count = 4;
    EXPECT_EQ(eglUpdateSurfaceBuffers(r, state_), 0);
    EXPECT_EQ(r->color_buffer_count, 0);
    EXPECT_EQ(r->width, 16) << "the size of a failed rebuild is not the surface's";
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EXPECT_EQ(eglUpdateSurfaceBuffers(r, state_), 0) << "a failed rebuild was reported as success";

    FakeBuffers::count = 2;
    EXPECT_EQ(eglUpdateSurfaceBuffers(r, state_), 1);
    EXPECT_EQ(r->width, 32);
    EXPECT_EQ(r->color_buffer_count, 2);
}

// With panel-settings word 1 bit 0x800000 a multisampled window gets an EGL
// multisample buffer sized from its aligned rows; it is made once and kept
// through size changes.
TEST_F(Descriptors, AWindowsMultisampleBufferIsMadeOnce) {
    vrltest_panel_set(1, 0x800000);
    EGLSurfaceRecord *r =
        record(windowSurface(configOf(kRGBA8888, 0, 2), window(64, 48, ANW_FORMAT_RGBA_8888)));
    ASSERT_EQ(eglUpdateSurfaceBuffers(r, state_), 1);
    // 4 bytes a pixel, rows and heights aligned to 128 bytes: 64 x 64
    // pixels, four samples.
    EXPECT_EQ(r->multisample_buffer.size, 4u * 4 * 64 * 64);
    EXPECT_EQ(r->multisample_buffer.flags, EGLI_MULTISAMPLE_MEMORY_FLAGS);
    const uint64_t memory = r->multisample_buffer.gpuaddr;
    FakeBuffers::install(&display_->block);
    FakeBuffers::width = 256;
    FakeBuffers::height = 200;
    ASSERT_EQ(eglUpdateSurfaceBuffers(r, state_), 1);
    EXPECT_EQ(r->width, 256);
    EXPECT_EQ(r->multisample_buffer.gpuaddr, memory);
    EXPECT_EQ(vrltest_mem_live_count(), 1u);
    EXPECT_TRUE(eglDestroySurface(dpy_, surfaceHandle(r->handle)));
    EXPECT_EQ(vrltest_mem_live_count(), 0u) << "EGL frees its multisample buffer";
}

// Packed 3-byte pixels: the alignment is 96 bytes, which is no power of two.
// A 1080-pixel row of 3240 bytes rounds up to 3264 bytes (1088 pixels);
// masking with -96 would give 3328 bytes and 1109 pixels, and 10 rows for
// the height of 32.
TEST_F(Descriptors, MultisampleRowsOfThreeBytePixelsRoundUpToTheAlignment) {
    vrltest_panel_set(1, 0x800000);
    EGLSurfaceRecord *r =
        record(windowSurface(configOf(kRGB888, 0, 2), window(1080, 10, ANW_FORMAT_RGB_888)));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->bits_per_pixel, 24);
    ASSERT_EQ(eglUpdateSurfaceBuffers(r, state_), 1) << logDump();
    EXPECT_EQ(r->multisample_buffer.size, 4u * 3 * 1088 * 32);
}

} // namespace
} // namespace eglsurftest
