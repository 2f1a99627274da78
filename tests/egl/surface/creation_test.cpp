// Creating and destroying surfaces through the entry points, with the
// Android sub-driver and stand-in windows: the attributes each kind takes,
// the order of its errors, what the record holds, the sub-driver's errors,
// handles, the argument logs, and failures of every allocation.
#include <gtest/gtest.h>

#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "egl_dispatch_slots.h"
#include "egl_test_log.h"
#include "fault_sweep.h"
#include "platform/vrl_test.h"
#include "surface_fixture.h"
#include "support/test_support.h"

namespace eglsurftest {
namespace {

using egltest::logDump;

// Drives the surface entry points with good and bad arguments and checks the returned handle, the
// eglGetError value and the record behind the handle. Many tests walk a table of cases, and
// SCOPED_TRACE names the row in a failure. To reach errors that the real sub-driver does not give,
// tests overwrite function slots in the display's block; the replacements take their orders from
// globals or static members that must be set before the creation runs. The FixupConfig wrappers
// forward to g_real_fixup, so that has to hold the real slot before one is installed. Leaks show
// as a change in window references, live heap or live memory.
class Creation : public SurfaceTest {};

int windowRefs(ANativeWindow *w) {
    stubwin_info info{};
    EXPECT_EQ(stubwin_get_info(w, &info), 0);
    return info.refs;
}

// ---- windows --------------------------------------------------------------------------------------

TEST_F(Creation, WindowRecordTakesTheSubDriverSizeAndTheDefaults) {
    ANativeWindow *w = window(64, 48, ANW_FORMAT_RGBA_8888);
    EGLSurface s = windowSurface(configOf(kRGBA8888), w);
    // An ASSERT, because the rest of the test reads the record behind this handle. The first
    // surface of a display gets handle 1.
    ASSERT_EQ(s, surfaceHandle(1));
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EGLSurfaceRecord *r = record(s);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, EGLI_SURFACE_KIND_WINDOW);
    EXPECT_EQ(r->display, display_);
    EXPECT_EQ(r->config_id, configIdOf(configOf(kRGBA8888)));
    EXPECT_EQ(r->width, 64);
    EXPECT_EQ(r->height, 48);
    EXPECT_EQ(r->bits_per_pixel, 32);
    // The stride is in bytes: 64 is already a multiple of 32, so the row needs no padding and 64
    // pixels of 4 bytes make 256.
    EXPECT_EQ(r->stride, 64 * 4); // gralloc rows of 32 pixels
    EXPECT_EQ(r->extra_attribute, 0);
    EXPECT_EQ(r->single_buffer, 0);
    EXPECT_EQ(r->render_buffer, static_cast<EGLenum>(EGL_BACK_BUFFER));
    EXPECT_EQ(r->color_space, static_cast<EGLenum>(EGL_GL_COLORSPACE_LINEAR_KHR));
    EXPECT_EQ(r->alpha_format, static_cast<EGLenum>(EGL_VG_ALPHA_FORMAT_NONPRE));
    EXPECT_EQ(r->swap_behavior, static_cast<EGLenum>(EGL_BUFFER_DESTROYED));
    // A window starts with -1, which no real size can equal. A pbuffer's record starts with 0 in
    // the same field.
    EXPECT_EQ(r->last_swap_width, -1);
    EXPECT_EQ(r->last_swap_height, -1);
    EXPECT_EQ(r->native_window, w);
    // One field serves three kinds: the window pointer here, the pixmap pointer for a pixmap, and
    // the EGL_LARGEST_PBUFFER flag for a pbuffer.
    EXPECT_EQ(r->native_handle_or_largest, reinterpret_cast<uintptr_t>(w));
    EXPECT_NE(r->subdriver_surface, nullptr);
    EXPECT_NE(r->lock, nullptr);
    EXPECT_EQ(r->color_buffers[0].gpuaddr, 0u) << "a window's buffers come with its first update";
    EXPECT_EQ(r->client_surface, nullptr);

    // Counted while the surface is alive, so that the check after the destruction measures a drop
    // of exactly one, whatever else holds the window.
    const int refs = windowRefs(w);
    EXPECT_TRUE(eglDestroySurface(dpy_, s));
    EXPECT_EQ(windowRefs(w), refs - 1) << "the sub-driver's surface lets the window go";
    // The handle died with the first call, so a second destruction must fail as an unknown surface
    // and not touch the old record.
    EXPECT_FALSE(eglDestroySurface(dpy_, s));
    EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
}

TEST_F(Creation, WindowAttributes) {
    const EGLint kVgColorspace = 0x3087;
    // The last two fields are compared just for rows that expect EGL_SUCCESS, so failing rows
    // leave them at 0. In the row "render buffer value" the first EGL_NONE stands where a value
    // belongs and is read as one; the second ends the list. In the last row EGL_WIDTH comes before
    // the sRGB pair, which this linear window would answer with EGL_BAD_MATCH, so
    // EGL_BAD_ATTRIBUTE shows that the list is judged before the sub-driver is asked.
    struct Case {
        const char *name;
        int format;
        std::vector<EGLint> attributes;
        EGLint error;
        EGLenum render_buffer = 0;
        EGLenum color_space = 0;
    } cases[] = {
        {"none", ANW_FORMAT_RGBA_8888, {EGL_NONE}, EGL_SUCCESS, EGL_BACK_BUFFER, EGL_GL_COLORSPACE_LINEAR_KHR},
        {"single buffer", ANW_FORMAT_RGBA_8888, {EGL_RENDER_BUFFER, EGL_SINGLE_BUFFER, EGL_NONE}, EGL_SUCCESS,
         EGL_SINGLE_BUFFER, EGL_GL_COLORSPACE_LINEAR_KHR},
        {"a later pair wins", ANW_FORMAT_RGBA_8888,
         {EGL_RENDER_BUFFER, EGL_SINGLE_BUFFER, EGL_RENDER_BUFFER, EGL_BACK_BUFFER, EGL_NONE}, EGL_SUCCESS,
         EGL_BACK_BUFFER, EGL_GL_COLORSPACE_LINEAR_KHR},
        {"render buffer value", ANW_FORMAT_RGBA_8888, {EGL_RENDER_BUFFER, EGL_NONE, EGL_NONE}, EGL_BAD_ATTRIBUTE},
        {"sRGB on an sRGB window", ANW_FORMAT_SRGB_A_8888, {EGL_GL_COLORSPACE_KHR, EGL_GL_COLORSPACE_SRGB_KHR, EGL_NONE},
         EGL_SUCCESS, EGL_BACK_BUFFER, EGL_GL_COLORSPACE_SRGB_KHR},
        // The sub-driver refuses it; its error word is passed on.
        {"sRGB on a linear window", ANW_FORMAT_RGBA_8888,
         {EGL_GL_COLORSPACE_KHR, EGL_GL_COLORSPACE_SRGB_KHR, EGL_NONE}, EGL_BAD_MATCH},
        {"colour space value", ANW_FORMAT_RGBA_8888, {EGL_GL_COLORSPACE_KHR, EGL_BACK_BUFFER, EGL_NONE},
         EGL_BAD_ATTRIBUTE},
        {"post sub-buffer 1", ANW_FORMAT_RGBA_8888, {EGL_POST_SUB_BUFFER_SUPPORTED_NV, 1, EGL_NONE}, EGL_SUCCESS,
         EGL_BACK_BUFFER, EGL_GL_COLORSPACE_LINEAR_KHR},
        {"post sub-buffer 2", ANW_FORMAT_RGBA_8888, {EGL_POST_SUB_BUFFER_SUPPORTED_NV, 2, EGL_NONE},
         EGL_BAD_ATTRIBUTE},
        {"post sub-buffer -1", ANW_FORMAT_RGBA_8888, {EGL_POST_SUB_BUFFER_SUPPORTED_NV, -1, EGL_NONE},
         EGL_BAD_ATTRIBUTE},
        // No config has EGL_OPENVG_BIT.
        {"alpha format", ANW_FORMAT_RGBA_8888, {EGL_VG_ALPHA_FORMAT, EGL_VG_ALPHA_FORMAT_NONPRE, EGL_NONE},
         EGL_BAD_ATTRIBUTE},
        {"VG colour space", ANW_FORMAT_RGBA_8888, {kVgColorspace, EGL_GL_COLORSPACE_LINEAR_KHR, EGL_NONE},
         EGL_BAD_ATTRIBUTE},
        {"a pbuffer attribute", ANW_FORMAT_RGBA_8888, {EGL_WIDTH, 16, EGL_NONE}, EGL_BAD_ATTRIBUTE},
        {"the first bad pair decides", ANW_FORMAT_RGBA_8888,
         {EGL_RENDER_BUFFER, EGL_SINGLE_BUFFER, EGL_WIDTH, 16, EGL_GL_COLORSPACE_KHR, EGL_GL_COLORSPACE_SRGB_KHR,
          EGL_NONE},
         EGL_BAD_ATTRIBUTE},
    };
    // Counts successes, not rows. Five rows succeed and must get handles 1 to 5: the two refused
    // colour space rows lie between handles 4 and 5 and may not use up a number.
    uint32_t expected_handle = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs its own window, because the pixel format is part of the case and decides
        // whether sRGB is accepted.
        ANativeWindow *w = window(32, 32, c.format);
        EGLSurface s = eglCreateWindowSurface(dpy_, configOf(kRGBA8888), w, c.attributes.data());
        EXPECT_EQ(eglGetError(), c.error) << logDump();
        if (c.error != EGL_SUCCESS) {
            EXPECT_EQ(s, EGL_NO_SURFACE);
            continue;
        }
        // A failure consumed no handle.
        ASSERT_EQ(s, surfaceHandle(expected_handle++));
        EGLSurfaceRecord *r = record(s);
        EXPECT_EQ(r->render_buffer, c.render_buffer);
        EXPECT_EQ(r->color_space, c.color_space);
        EXPECT_TRUE(eglDestroySurface(dpy_, s));
    }
}

// Sub-driver slots the tests replace, with the real ones kept.
EGLSubDriverFn_FixupConfig g_real_fixup = nullptr;
// A slot is a plain function pointer and can carry no state, so the two masks reach
// changeSurfaceBits through these globals.
EGLint g_clear_surface_bits = 0;
EGLint g_add_surface_bits = 0;
// Lets the real slot fill the descriptor first, since that would overwrite an earlier edit, and
// then changes the surface type word. Bits are cleared before others are added, so a bit in both
// masks ends up set. Example: a word of 5 (EGL_PBUFFER_BIT 1 and EGL_WINDOW_BIT 4) with
// EGL_WINDOW_BIT to clear and nothing to add becomes 1. The real slot's result is passed on
// unchanged.
int changeSurfaceBits(EGLSubDriverBlock *block, EGLint id, EGLConfigDescriptor *descriptor) {
    int result = g_real_fixup(block, id, descriptor);
    descriptor->words[EGL_CFG_SURFACE_TYPE] &= ~g_clear_surface_bits;
    descriptor->words[EGL_CFG_SURFACE_TYPE] |= g_add_surface_bits;
    return result;
}

// Sets both masks on every call, so a second call replaces the first one's change and does not add
// to it. If the wrapper were saved as the real slot, changeSurfaceBits would call itself without
// end. The wrapper stays installed when this returns.
void changeSurfaceBitsOf(EGLDisplayRecord *display, EGLint clear, EGLint add) {
    // The display's block outlives a test when several run in one process:
    // never take our own wrapper for the slot it wraps.
    if (display->block.FixupConfig != changeSurfaceBits)
        g_real_fixup = display->block.FixupConfig;
    g_clear_surface_bits = clear;
    g_add_surface_bits = add;
    display->block.FixupConfig = changeSurfaceBits;
}

// The rows follow the checks from the outside in: display known, display initialised, config
// valid, window valid, formats equal. The row with both a null config and a null window shows that
// the config is judged first.
TEST_F(Creation, WindowErrorsComeInTheirOrder) {
    ANativeWindow *w = window(32, 32, ANW_FORMAT_RGBA_8888);
    // Destroyed at once, so the pointer is not null but no longer names a window; the entry point
    // has to notice that, not just test for null.
    ANativeWindow *gone = stubwin_create(32, 32, ANW_FORMAT_RGBA_8888, 2);
    ASSERT_EQ(stubwin_destroy(gone), 0);
    // eglGetDisplay gives a handle without initialising the display, so the expected error is
    // EGL_NOT_INITIALIZED and not EGL_BAD_DISPLAY.
    EGLDisplay uninitialised = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(5));
    int not_a_window = 0;
    struct Case {
        const char *name;
        EGLDisplay dpy;
        EGLConfig config;
        EGLNativeWindowType window;
        EGLint error;
    };
    // A vector and not an array, so that the row for wide pointers can be inserted below.
    std::vector<Case> cases = {
        {"unknown display", reinterpret_cast<EGLDisplay>(99), configOf(kRGBA8888), w, EGL_BAD_DISPLAY},
        {"display not initialised", uninitialised, configOf(kRGBA8888), w, EGL_NOT_INITIALIZED},
        {"config 0 before a bad window", dpy_, nullptr, nullptr, EGL_BAD_CONFIG},
        {"config 49", dpy_, reinterpret_cast<EGLConfig>(49), w, EGL_BAD_CONFIG},
        {"null window", dpy_, configOf(kRGBA8888), nullptr, EGL_BAD_NATIVE_WINDOW},
        {"no window", dpy_, configOf(kRGBA8888), &not_a_window, EGL_BAD_NATIVE_WINDOW},
        {"a destroyed window", dpy_, configOf(kRGBA8888), gone, EGL_BAD_NATIVE_WINDOW},
        {"config and window formats differ", dpy_, configOf(kRGB565), w, EGL_BAD_MATCH},
    };
    // The low 32 bits of 0x100000005 are 5, the id of the RGBA8888 config. A lookup that cut the
    // handle to 32 bits would find that config and go on, so this row checks that the whole handle
    // is compared. Index 4 puts it right after "config 49".
    if (orvtest::kWidePointers)
        cases.insert(cases.begin() + 4, {"config beyond 32 bits", dpy_,
                                         reinterpret_cast<EGLConfig>(orvtest::wideWord(0x100000005)), w,
                                         EGL_BAD_CONFIG});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(eglCreateWindowSurface(c.dpy, c.config, c.window, nullptr), EGL_NO_SURFACE);
        EXPECT_EQ(eglGetError(), c.error) << logDump();
    }
    // A config without EGL_WINDOW_BIT, tested before the window's format.
    changeSurfaceBitsOf(display_, EGL_WINDOW_BIT, 0);
    // The RGB565 config also differs from the window's format, and both faults give EGL_BAD_MATCH,
    // so the error cannot tell which check spoke. The log can: after this clearing, no line from
    // ConfigWindowMatch may appear.
    vrltest_log_clear();
    EXPECT_EQ(eglCreateWindowSurface(dpy_, configOf(kRGB565), w, nullptr), EGL_NO_SURFACE);
    EXPECT_EQ(eglGetError(), EGL_BAD_MATCH);
    EXPECT_EQ(vrltest_log_match(-1, "Orvane-EGLSUB", "ConfigWindowMatch", nullptr), 0u)
        << "the window's format was not asked for";
    EXPECT_EQ(windowRefs(w), 1) << "nothing holds the window";
}

// The sub-driver fills a config for a creation after the creation found the
// display initialised: an eglTerminate from there runs where another
// thread's may, between the creation's check and its linking of the record.
EGLDisplay g_terminate_in_fixup = EGL_NO_DISPLAY;
// Takes the display out of the global before it terminates it, so one arming gives one
// eglTerminate even if the slot is called again, and the test can see from the global that it ran.
// It then forwards to the real slot: the creation gets a filled descriptor and has to find out
// about the terminate by itself.
int terminateInFixup(EGLSubDriverBlock *block, EGLint id, EGLConfigDescriptor *descriptor) {
    const EGLDisplay dpy = g_terminate_in_fixup;
    g_terminate_in_fixup = EGL_NO_DISPLAY;
    if (dpy != EGL_NO_DISPLAY) {
        EXPECT_TRUE(eglTerminate(dpy));
    }
    return g_real_fixup(block, id, descriptor);
}

// A creation that an eglTerminate overtakes makes nothing that outlives
// the eglTerminate: it fails with EGL_NOT_INITIALIZED (not with an error of
// its config), and the display, initialised again, lists no object.
TEST_F(Creation, ATerminateDuringACreationLeavesNothingBehind) {
    ANativeWindow *w = window(32, 32, ANW_FORMAT_RGBA_8888);
    // Both wrappers end in a call through g_real_fixup. Saving either of them there would lead to
    // a call chain that never reaches the real slot.
    if (display_->block.FixupConfig != changeSurfaceBits && display_->block.FixupConfig != terminateInFixup)
        g_real_fixup = display_->block.FixupConfig;
    display_->block.FixupConfig = terminateInFixup;
    const EGLint size[] = {EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_NONE};
    const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    // The callables return true when an object was made, which lets one loop judge surfaces and
    // contexts alike.
    struct Case {
        const char *name;
        std::function<bool()> create;
    } cases[] = {
        {"window", [&] { return eglCreateWindowSurface(dpy_, configOf(kRGBA8888), w, nullptr) != EGL_NO_SURFACE; }},
        {"pbuffer", [&] { return eglCreatePbufferSurface(dpy_, configOf(kRGBA8888), size) != EGL_NO_SURFACE; }},
        {"context",
         [&] { return eglCreateContext(dpy_, configOf(kRGBA8888), EGL_NO_CONTEXT, version) != EGL_NO_CONTEXT; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // From the second round on the display is already initialised by the end of the round
        // before; EGL allows the repeated call.
        ASSERT_TRUE(eglInitialize(dpy_, nullptr, nullptr));
        // Arms the wrapper: the next FixupConfig call on this block terminates the display.
        g_terminate_in_fixup = dpy_;
        EXPECT_FALSE(c.create());
        // Read before the eglInitialize below, because each EGL call replaces the thread's error.
        EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED) << logDump();
        EXPECT_EQ(g_terminate_in_fixup, EGL_NO_DISPLAY) << "the terminate ran inside the creation";
        // The object lists can be asked for on an initialised display, so it is brought up again
        // before looking for anything the overtaken creation left linked.
        ASSERT_TRUE(eglInitialize(dpy_, nullptr, nullptr));
        // The counts start at -1 so that a query that writes nothing cannot pass for an empty
        // list. A null array asks for the number alone.
        EGLint surfaces = -1, contexts = -1;
        ASSERT_TRUE(eglGetSurfaces(dpy_, nullptr, 0, &surfaces));
        ASSERT_TRUE(eglGetContexts(dpy_, nullptr, 0, &contexts));
        EXPECT_EQ(surfaces, 0);
        EXPECT_EQ(contexts, 0);
        EXPECT_EQ(windowRefs(w), 1) << "the sub-driver's surface was destroyed";
    }
    display_->block.FixupConfig = g_real_fixup;
}

int g_attributes_error = EGL_SUCCESS;
// Replaces GetSurfaceAttributes: leaves the chosen error word in the block, writes no attributes
// and returns 0 for failure.
int failAttributes(EGLSubDriverBlock *block, void *, EGLSubDriverSurfaceAttributes *) {
    eglSubDriverSetError(block, g_attributes_error);
    return 0;
}

// The slot leaves EGL_BAD_MATCH, yet the creation must report EGL_BAD_ALLOC: for a window, the
// error word of this slot is not passed on, while a pixmap creation does pass it on (see
// PixmapSlotsInTheirOrder). The sub-driver's surface exists by the time the slot fails, so the
// creation has to destroy it, which brings the window's count back to 1.
TEST_F(Creation, WindowAttributesTheSubDriverCannotGiveAreBadAlloc) {
    ANativeWindow *w = window(32, 32, ANW_FORMAT_RGBA_8888);
    display_->block.GetSurfaceAttributes = failAttributes;
    g_attributes_error = EGL_BAD_MATCH;
    EXPECT_EQ(eglCreateWindowSurface(dpy_, configOf(kRGBA8888), w, nullptr), EGL_NO_SURFACE);
    EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
    EXPECT_EQ(windowRefs(w), 1) << "the sub-driver's surface was destroyed";
}

// ---- pbuffers -------------------------------------------------------------------------------------

TEST_F(Creation, PbufferAttributes) {
    const EGLint kVgColorspace = 0x3087;
    const EGLint kMipmapLevel = 0x3083;
    // The colour picks the config, because the texture formats depend on it: RGB565 takes
    // EGL_TEXTURE_RGB and refuses EGL_TEXTURE_RGBA, RGBA8888 does the reverse, and RGBX8888 binds
    // to none. A format and a target are valid only together, so either alone is EGL_BAD_MATCH. A
    // width of -1 is a bad attribute value, while 5000 is a valid value that is too large to make
    // and so gives EGL_BAD_ALLOC.
    struct Case {
        const char *name;
        int color;
        std::vector<EGLint> attributes;
        EGLint error;
    } cases[] = {
        {"none", kRGBA8888, {EGL_NONE}, EGL_SUCCESS},
        {"width -1", kRGBA8888, {EGL_WIDTH, -1, EGL_NONE}, EGL_BAD_ATTRIBUTE},
        {"height -5", kRGBA8888, {EGL_HEIGHT, -5, EGL_NONE}, EGL_BAD_ATTRIBUTE},
        {"mipmap level", kRGBA8888, {kMipmapLevel, 0, EGL_NONE}, EGL_BAD_ATTRIBUTE},
        {"VG colour space", kRGBA8888, {kVgColorspace, EGL_GL_COLORSPACE_LINEAR_KHR, EGL_NONE}, EGL_BAD_ATTRIBUTE},
        {"VG alpha format", kRGBA8888, {EGL_VG_ALPHA_FORMAT, EGL_VG_ALPHA_FORMAT_PRE, EGL_NONE}, EGL_BAD_ATTRIBUTE},
        {"render buffer", kRGBA8888, {EGL_RENDER_BUFFER, EGL_BACK_BUFFER, EGL_NONE}, EGL_BAD_ATTRIBUTE},
        {"RGBA texture of an RGB-only config", kRGB565,
         {EGL_TEXTURE_FORMAT, EGL_TEXTURE_RGBA, EGL_TEXTURE_TARGET, EGL_TEXTURE_2D, EGL_NONE}, EGL_BAD_ATTRIBUTE},
        {"RGB texture of an RGBA-only config", kRGBA8888,
         {EGL_TEXTURE_FORMAT, EGL_TEXTURE_RGB, EGL_TEXTURE_TARGET, EGL_TEXTURE_2D, EGL_NONE}, EGL_BAD_ATTRIBUTE},
        {"a config that binds no texture", kRGBX8888,
         {EGL_TEXTURE_FORMAT, EGL_TEXTURE_RGB, EGL_TEXTURE_TARGET, EGL_TEXTURE_2D, EGL_NONE}, EGL_BAD_ATTRIBUTE},
        {"RGB texture", kRGB565,
         {EGL_TEXTURE_FORMAT, EGL_TEXTURE_RGB, EGL_TEXTURE_TARGET, EGL_TEXTURE_2D, EGL_NONE}, EGL_SUCCESS},
        {"format without target", kRGBA8888, {EGL_TEXTURE_FORMAT, EGL_TEXTURE_RGBA, EGL_NONE}, EGL_BAD_MATCH},
        {"target without format", kRGBA8888, {EGL_TEXTURE_TARGET, EGL_TEXTURE_2D, EGL_NONE}, EGL_BAD_MATCH},
        {"target value", kRGBA8888, {EGL_TEXTURE_TARGET, EGL_TEXTURE_RGBA, EGL_NONE}, EGL_BAD_ATTRIBUTE},
        {"5000 wide", kRGBA8888, {EGL_WIDTH, 5000, EGL_HEIGHT, 10, EGL_NONE}, EGL_BAD_ALLOC},
        {"sRGB", kRGBA8888, {EGL_GL_COLORSPACE_KHR, EGL_GL_COLORSPACE_SRGB_KHR, EGL_NONE}, EGL_SUCCESS},
        {"colour space value", kRGBA8888, {EGL_GL_COLORSPACE_KHR, 0, EGL_NONE}, EGL_BAD_ATTRIBUTE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EGLSurface s = eglCreatePbufferSurface(dpy_, configOf(c.color), c.attributes.data());
        EXPECT_EQ(eglGetError(), c.error) << logDump();
        // Compares two truths, so it catches both a handle returned with an error and a missing
        // handle without one.
        EXPECT_EQ(s == EGL_NO_SURFACE, c.error != EGL_SUCCESS);
        if (s != EGL_NO_SURFACE) {
            EXPECT_TRUE(eglDestroySurface(dpy_, s));
        }
    }
    // Covers the whole table: refused rows must have kept no memory and destroyed surfaces must
    // have given theirs back.
    EXPECT_EQ(vrltest_mem_live_count(), 0u);
}

TEST_F(Creation, PbufferRecordKeepsItsAttributes) {
    // The flags get 5 and 7 on purpose: the record must hold 1 for both, so a value copied
    // straight from the list would show.
    const EGLint attributes[] = {EGL_WIDTH, 30, EGL_HEIGHT, 20, EGL_LARGEST_PBUFFER, 5,
                                 EGL_TEXTURE_FORMAT, EGL_TEXTURE_RGBA, EGL_TEXTURE_TARGET, EGL_TEXTURE_2D,
                                 EGL_MIPMAP_TEXTURE, 7, EGL_GL_COLORSPACE_KHR, EGL_GL_COLORSPACE_SRGB_KHR, EGL_NONE};
    EGLSurface s = eglCreatePbufferSurface(dpy_, configOf(kRGBA8888), attributes);
    ASSERT_NE(s, EGL_NO_SURFACE) << logDump();
    EGLSurfaceRecord *r = record(s);
    EXPECT_EQ(r->kind, EGLI_SURFACE_KIND_PBUFFER);
    EXPECT_EQ(r->native_handle_or_largest, 1u) << "any non-zero value sets the largest flag";
    EXPECT_EQ(r->mipmap_texture, 1);
    EXPECT_EQ(r->texture_format, static_cast<EGLenum>(EGL_TEXTURE_RGBA));
    EXPECT_EQ(r->texture_target, static_cast<EGLenum>(EGL_TEXTURE_2D));
    EXPECT_EQ(r->color_space, static_cast<EGLenum>(EGL_GL_COLORSPACE_SRGB_KHR));
    EXPECT_EQ(r->alpha_format, static_cast<EGLenum>(EGL_VG_ALPHA_FORMAT_NONPRE));
    EXPECT_EQ(r->mipmap_level, 0);
    EXPECT_EQ(r->bindable, 1);
    EXPECT_EQ(r->swap_behavior, static_cast<EGLenum>(EGL_BUFFER_DESTROYED));
    // A pbuffer has one buffer and gets it at creation, as the address check further down shows; a
    // window's buffers have no address until its first update.
    EXPECT_EQ(r->single_buffer, 1);
    EXPECT_EQ(r->color_buffer_count, 1);
    EXPECT_EQ(r->bits_per_pixel, 0);
    EXPECT_EQ(r->last_swap_width, 0);
    EXPECT_EQ(r->render_buffer, 0u);
    // No native object and no sub-driver surface stand behind a pbuffer, so both pointers must be
    // null.
    EXPECT_EQ(r->native_window, nullptr);
    EXPECT_EQ(r->subdriver_surface, nullptr);
    // 30 x 20 with a 2D texture target and EGL_LARGEST_PBUFFER: powers of two.
    EXPECT_EQ(r->width, 16);
    // Rounded down, not up: the largest power of two that fits in 30 is 16, and the same holds for
    // 20. Rounding up would give 32 x 32.
    EXPECT_EQ(r->height, 16);
    EXPECT_NE(r->color_buffers[0].gpuaddr, 0u);

    // Made without EGL_LARGEST_PBUFFER, so the shared field must read 0 here.
    EGLSurface plain = pbuffer(configOf(kRGBX8888), 8, 8);
    EXPECT_EQ(record(plain)->bindable, 0) << "RGBX binds to no texture";
    EXPECT_EQ(record(plain)->native_handle_or_largest, 0u);
}

// The size check comes before the texture check, and both before the
// config's EGL_PBUFFER_BIT.
TEST_F(Creation, PbufferErrorsComeInTheirOrder) {
    // Without the bit, a list with no other fault ends in EGL_BAD_MATCH. A row that gives another
    // error therefore shows a check that runs earlier.
    changeSurfaceBitsOf(display_, EGL_PBUFFER_BIT, 0);
    // "Too wide" names no height, which EGL takes as 0, so it is the width by itself that is
    // refused and not the area. In the last row a negative width stands beside a format without a
    // target: EGL_BAD_ATTRIBUTE shows that the values are checked before the attributes are
    // weighed against each other.
    struct Case {
        const char *name;
        std::vector<EGLint> attributes;
        EGLint error;
    } cases[] = {
        {"too wide", {EGL_WIDTH, 5000, EGL_NONE}, EGL_BAD_ALLOC},
        {"format without target", {EGL_TEXTURE_FORMAT, EGL_TEXTURE_RGBA, EGL_NONE}, EGL_BAD_MATCH},
        {"no pbuffer bit", {EGL_WIDTH, 8, EGL_NONE}, EGL_BAD_MATCH},
        {"bad attribute first", {EGL_WIDTH, -1, EGL_TEXTURE_FORMAT, EGL_TEXTURE_RGBA, EGL_NONE}, EGL_BAD_ATTRIBUTE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(eglCreatePbufferSurface(dpy_, configOf(kRGBA8888), c.attributes.data()), EGL_NO_SURFACE);
        EXPECT_EQ(eglGetError(), c.error);
    }
    // The config is checked as well when there is no attribute list.
    EXPECT_EQ(eglCreatePbufferSurface(dpy_, nullptr, nullptr), EGL_NO_SURFACE);
    EXPECT_EQ(eglGetError(), EGL_BAD_CONFIG);
    EXPECT_EQ(vrltest_mem_live_count(), 0u);
}

// Every allocation of a creation can fail: the call then fails with
// EGL_BAD_ALLOC, leaves nothing allocated (nor a window reference) and
// consumes no handle.
TEST_F(Creation, EveryAllocationFailureOfACreationIsBadAlloc) {
    // The sweep counts the calls of all the operations in the mask as one sequence, so n steps
    // through them in the order in which the creation makes them.
    const uint64_t heap_ops = VRLTEST_OP_BIT(VRLTEST_OP_OS_CALLOC) | VRLTEST_OP_BIT(VRLTEST_OP_OS_MALLOC) |
                              VRLTEST_OP_BIT(VRLTEST_OP_OS_MUTEX_CREATE);
    const EGLint attributes[] = {EGL_WIDTH, 64, EGL_HEIGHT, 64, EGL_NONE};
    // Made before the sweep, so every child starts with this window and with no surface. That is
    // why each child can expect handle 1 and a window count of 1.
    ANativeWindow *w = window(32, 32, ANW_FORMAT_RGBA_8888);
    // The window kind leaves out the memory operation, because a window's buffers are not
    // allocated at creation. Its minimum is therefore 3 where the pbuffer's is 4.
    struct Kind {
        const char *name;
        uint64_t ops;
        std::function<EGLSurface()> create;
        uint32_t failure_points; // at least: the record, the lock record, its mutex (and a pbuffer's memory)
    } kinds[] = {
        {"pbuffer", heap_ops | VRLTEST_OP_BIT(VRLTEST_OP_MEMORY_ALLOC),
         [&] { return eglCreatePbufferSurface(dpy_, configOf(kRGBA8888), attributes); }, 4},
        {"window", heap_ops, [&] { return eglCreateWindowSurface(dpy_, configOf(kRGBA8888), w, nullptr); }, 3},
    };
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        egltest::SweepResult sweep = egltest::sweepFaults(kind.ops, [&](uint32_t n) {
            SCOPED_TRACE(::testing::Message() << "failing call " << n);
            // The heap already holds the display and the fixture's objects, so the check compares
            // with this value and not with 0.
            const int64_t heap = vrltest_os_heap_live();
            EGLSurface s = kind.create();
            // The creation made fewer than n calls and ran undisturbed, so it must succeed. This
            // is the round that ends the sweep.
            if (!vrltest_fault_fired()) {
                EXPECT_EQ(s, surfaceHandle(1));
                return;
            }
            EXPECT_EQ(s, EGL_NO_SURFACE);
            EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
            EXPECT_EQ(vrltest_os_heap_live(), heap);
            EXPECT_EQ(vrltest_mem_live_count(), 0u);
            EXPECT_EQ(windowRefs(w), 1);
            // The armed fault is spent, so a second try in the same child succeeds. Handle 1
            // proves that the failed try consumed no number and left the display usable.
            EXPECT_EQ(kind.create(), surfaceHandle(1));
        });
        // The checks in the body fail inside a child process, and this flag is how such a failure
        // reaches the test.
        EXPECT_FALSE(sweep.child_failed);
        // Set when the sweep stops at its limit, 256 here by default, with failure points still
        // untried.
        EXPECT_FALSE(sweep.incomplete);
        // A lower bound, so that the sweep cannot pass by never reaching an allocation. More
        // points than listed are fine.
        EXPECT_GE(sweep.failure_points, kind.failure_points);
    }
}

// ---- pixmaps ----------------------------------------------------------------------------------------

TEST_F(Creation, PixmapsOnTheAndroidSubDriverAreBadMatch) {
    // The address of a local serves as the pixmap. The same pointer is refused twice for different
    // reasons: first because the config lacks the bit, then, once the bit is added, by the
    // sub-driver's slot.
    int pixmap = 0;
    EXPECT_EQ(eglCreatePixmapSurface(dpy_, configOf(kRGBA8888), &pixmap, nullptr), EGL_NO_SURFACE);
    EXPECT_EQ(eglGetError(), EGL_BAD_MATCH) << "no config carries EGL_PIXMAP_BIT";
    EXPECT_EQ(eglCreatePixmapSurface(dpy_, nullptr, &pixmap, nullptr), EGL_NO_SURFACE);
    EXPECT_EQ(eglGetError(), EGL_BAD_CONFIG);
    // With the bit, the default MatchNativePixmap refuses every pixmap.
    changeSurfaceBitsOf(display_, 0, EGL_PIXMAP_BIT);
    EXPECT_EQ(eglCreatePixmapSurface(dpy_, configOf(kRGBA8888), &pixmap, nullptr), EGL_NO_SURFACE);
    EXPECT_EQ(eglGetError(), EGL_BAD_NATIVE_PIXMAP);
}

// A sub-driver with pixmaps: what the slots are asked and what they answer.
struct FakePixmaps {
    // Static, since the slots are plain function pointers without an object. The test sets the
    // results before each creation and reads the count of destructions after it.
    static int match_result, config_match_result, create_result, attributes_result, destroyed;
    static EGLint create_error;
    // Its address, not its value, stands for the sub-driver's surface. destroy checks that the
    // same pointer comes back.
    static int pixmapSurfaceHandle;
    static int match(EGLSubDriverBlock *, EGLNativePixmapType) { return match_result; }
    static int configMatch(EGLSubDriverBlock *, const EGLConfigDescriptor *, EGLNativePixmapType) {
        return config_match_result;
    }
    // Clears the error word first, so nothing from an earlier call remains. A failure with
    // create_error set to EGL_SUCCESS then leaves no error at all, which the creation must still
    // report as a failure. The output is null whenever the result is 0.
    static int create(EGLSubDriverBlock *block, const EGLConfigDescriptor *, EGLNativePixmapType, const EGLint *,
                      void **out) {
        eglSubDriverSetError(block, EGL_SUCCESS);
        *out = create_result ? &pixmapSurfaceHandle : nullptr;
        if (!create_result)
            eglSubDriverSetError(block, create_error);
        return create_result;
    }
    // On success it gives 20 x 10 pixels, 16 bits each, and a stride of 64. 20 pixels need just 40
    // bytes, so a stride worked out from the width would not match the one the test expects in the
    // record.
    static int attributes(EGLSubDriverBlock *block, void *, EGLSubDriverSurfaceAttributes *out) {
        if (!attributes_result) {
            eglSubDriverSetError(block, EGL_BAD_NATIVE_PIXMAP);
            return 0;
        }
        *out = {20, 10, 16, 64, 0, 0};
        return 1;
    }
    static int destroy(EGLSubDriverBlock *, void *surface) {
        EXPECT_EQ(surface, &pixmapSurfaceHandle);
        ++destroyed;
        return 1;
    }
    // The slots are replaced together because they share the made-up surface: create's pointer
    // refers to a plain int and must not reach the real GetSurfaceAttributes or DestroySurface.
    static void install(EGLSubDriverBlock *block) {
        block->MatchNativePixmap = match;
        block->PixmapConfigMatch = configMatch;
        block->CreatePixmapSurface = create;
        block->GetSurfaceAttributes = attributes;
        block->DestroySurface = destroy;
    }
};
int FakePixmaps::match_result, FakePixmaps::config_match_result, FakePixmaps::create_result,
    FakePixmaps::attributes_result, FakePixmaps::destroyed, FakePixmaps::pixmapSurfaceHandle;
EGLint FakePixmaps::create_error;

TEST_F(Creation, PixmapSlotsInTheirOrder) {
    // Without the bit every row would end in EGL_BAD_MATCH before a slot is asked.
    changeSurfaceBitsOf(display_, 0, EGL_PIXMAP_BIT);
    FakePixmaps::install(&display_->block);
    int pixmap = 0;
    // The four numbers are the results of the slots. Each failing row breaks one step and lets the
    // others pass, so its error belongs to that step. The two rows with a failing create differ in
    // the error word alone: EGL_BAD_ALLOC is passed on as it is, and EGL_SUCCESS must be turned
    // into EGL_BAD_ALLOC.
    struct Case {
        const char *name;
        int match, config_match, create, attributes;
        EGLint create_error;
        std::vector<EGLint> attrib_list;
        EGLint error;
    } cases[] = {
        {"pixmap refused", 0, 1, 1, 1, EGL_SUCCESS, {EGL_NONE}, EGL_BAD_NATIVE_PIXMAP},
        {"config and pixmap differ", 1, 0, 1, 1, EGL_SUCCESS, {EGL_NONE}, EGL_BAD_MATCH},
        {"VG alpha format", 1, 1, 1, 1, EGL_SUCCESS, {EGL_VG_ALPHA_FORMAT, EGL_VG_ALPHA_FORMAT_PRE, EGL_NONE},
         EGL_BAD_ATTRIBUTE},
        {"render buffer", 1, 1, 1, 1, EGL_SUCCESS, {EGL_RENDER_BUFFER, EGL_BACK_BUFFER, EGL_NONE},
         EGL_BAD_ATTRIBUTE},
        {"creation's error word", 1, 1, 0, 1, EGL_BAD_ALLOC, {EGL_NONE}, EGL_BAD_ALLOC},
        // A failing slot that leaves no error is no success.
        {"creation without an error", 1, 1, 0, 1, EGL_SUCCESS, {EGL_NONE}, EGL_BAD_ALLOC},
        {"attributes' error word", 1, 1, 1, 0, EGL_SUCCESS, {EGL_NONE}, EGL_BAD_NATIVE_PIXMAP},
        {"made", 1, 1, 1, 1, EGL_SUCCESS, {EGL_GL_COLORSPACE_KHR, EGL_GL_COLORSPACE_SRGB_KHR, EGL_NONE},
         EGL_SUCCESS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakePixmaps::match_result = c.match;
        FakePixmaps::config_match_result = c.config_match;
        FakePixmaps::create_result = c.create;
        FakePixmaps::attributes_result = c.attributes;
        FakePixmaps::create_error = c.create_error;
        // Reset for each row, so the checks below count the destructions of this creation alone.
        FakePixmaps::destroyed = 0;
        EGLSurface s = eglCreatePixmapSurface(dpy_, configOf(kRGB565), &pixmap, c.attrib_list.data());
        EXPECT_EQ(eglGetError(), c.error);
        // Here the sub-driver made its surface and then failed to describe it. No handle reaches
        // the caller, so the creation itself has to destroy that surface, exactly once.
        if (c.create && !c.attributes) {
            EXPECT_EQ(FakePixmaps::destroyed, 1);
        }
        if (c.error != EGL_SUCCESS) {
            EXPECT_EQ(s, EGL_NO_SURFACE);
            continue;
        }
        // The one row that succeeds is the last. Handle 1 shows that the seven refused creations
        // before it used up no number.
        ASSERT_EQ(s, surfaceHandle(1));
        EGLSurfaceRecord *r = record(s);
        EXPECT_EQ(r->kind, EGLI_SURFACE_KIND_PIXMAP);
        EXPECT_EQ(r->single_buffer, 1);
        EXPECT_EQ(r->swap_behavior, 0u);
        // The caller's pixmap pointer is kept in the shared field, while native_window stays null
        // because it is for windows alone.
        EXPECT_EQ(r->native_handle_or_largest, reinterpret_cast<uintptr_t>(&pixmap));
        EXPECT_EQ(r->native_window, nullptr);
        EXPECT_EQ(r->color_space, static_cast<EGLenum>(EGL_GL_COLORSPACE_SRGB_KHR));
        EXPECT_EQ(r->width, 20);
        EXPECT_EQ(r->height, 10);
        EXPECT_EQ(r->bits_per_pixel, 16);
        EXPECT_EQ(r->stride, 64);
        EXPECT_TRUE(eglDestroySurface(dpy_, s));
        // The count was 0 up to here, so destroying the EGL surface must pass on exactly one
        // destruction.
        EXPECT_EQ(FakePixmaps::destroyed, 1);
    }
}

// ---- pbuffers from client buffers ---------------------------------------------------------------

TEST_F(Creation, PbuffersFromClientBuffersAreNeverMade) {
    // The rows go one check deeper each time: display, buffer type, buffer, config, attributes. A
    // call with nothing wrong still ends in EGL_BAD_MATCH.
    int buffer = 0;
    // EGL_WIDTH is valid for an ordinary pbuffer but not here. A list holding just EGL_NONE counts
    // as no attributes, the same as null.
    const EGLint some[] = {EGL_WIDTH, 1, EGL_NONE};
    const EGLint none[] = {EGL_NONE};
    struct Case {
        const char *name;
        EGLDisplay dpy;
        EGLenum type;
        EGLClientBuffer buffer;
        EGLConfig config;
        const EGLint *attributes;
        EGLint error;
    } cases[] = {
        {"unknown display", reinterpret_cast<EGLDisplay>(77), EGL_OPENVG_IMAGE, &buffer, configOf(kRGBA8888),
         nullptr, EGL_BAD_DISPLAY},
        {"another buffer type", dpy_, EGL_OPENVG_IMAGE + 1, &buffer, configOf(kRGBA8888), nullptr,
         EGL_BAD_PARAMETER},
        {"no buffer", dpy_, EGL_OPENVG_IMAGE, nullptr, configOf(kRGBA8888), nullptr, EGL_BAD_PARAMETER},
        {"bad config", dpy_, EGL_OPENVG_IMAGE, &buffer, nullptr, nullptr, EGL_BAD_CONFIG},
        {"any attribute", dpy_, EGL_OPENVG_IMAGE, &buffer, configOf(kRGBA8888), some, EGL_BAD_ATTRIBUTE},
        {"no OpenVG", dpy_, EGL_OPENVG_IMAGE, &buffer, configOf(kRGBA8888), nullptr, EGL_BAD_MATCH},
        {"an empty list", dpy_, EGL_OPENVG_IMAGE, &buffer, configOf(kRGBA8888), none, EGL_BAD_MATCH},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(eglCreatePbufferFromClientBuffer(c.dpy, c.type, c.buffer, c.config, c.attributes),
                  EGL_NO_SURFACE);
        EXPECT_EQ(eglGetError(), c.error);
    }
    // None of the refused calls above may have advanced the handle counter.
    EXPECT_EQ(pbuffer(configOf(kRGBA8888), 1, 1), surfaceHandle(1));
}

// ---- handles, destruction, logs -----------------------------------------------------------------

TEST_F(Creation, HandlesCountUpOverEveryKindAndAreNeverReused) {
    ANativeWindow *w = window(16, 16, ANW_FORMAT_RGBA_8888);
    EXPECT_EQ(pbuffer(configOf(kRGBA8888), 4, 4), surfaceHandle(1));
    EXPECT_EQ(windowSurface(configOf(kRGBA8888), w), surfaceHandle(2));
    EXPECT_TRUE(eglDestroySurface(dpy_, surfaceHandle(1)));
    // Number 1 is free again by now, but the counter goes on: a stale handle must never name a
    // newer surface.
    EXPECT_EQ(pbuffer(configOf(kRGB565), 4, 4), surfaceHandle(3));
    // Another display counts its own.
    EGLDisplayRecord *other = secondDisplay();
    // The first handle here is 1 although the other display has reached 3, so a handle means
    // something only together with its display.
    EXPECT_EQ(eglCreatePbufferSurface(other->handle, configOf(kRGBA8888), nullptr), surfaceHandle(1));

    struct Case {
        const char *name;
        EGLDisplay dpy;
        EGLSurface surface;
        EGLint error;
    } cases[] = {
        {"destroyed", dpy_, surfaceHandle(1), EGL_BAD_SURFACE},
        {"never made", dpy_, surfaceHandle(4), EGL_BAD_SURFACE},
        {"none", dpy_, EGL_NO_SURFACE, EGL_BAD_SURFACE},
        {"unknown display", reinterpret_cast<EGLDisplay>(99), surfaceHandle(2), EGL_BAD_DISPLAY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(eglDestroySurface(c.dpy, c.surface));
        EXPECT_EQ(eglGetError(), c.error);
    }
    if (orvtest::kWidePointers) { // surface 2 with a bit above 32 bits
        // Cut to 32 bits this handle would be 2, a live surface. It must be refused and must leave
        // surface 2 alone, which the successful destruction below confirms.
        EXPECT_FALSE(eglDestroySurface(dpy_, surfaceHandle(orvtest::wideWord(0x100000002))));
        EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
    }
    EXPECT_TRUE(eglDestroySurface(dpy_, surfaceHandle(2)));
    EXPECT_TRUE(eglTerminate(dpy_));
    // Surface 3 was never destroyed by the test, but the display is checked before the surface, so
    // the error is about the display.
    EXPECT_FALSE(eglDestroySurface(dpy_, surfaceHandle(3)));
    EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
}

// A display that has given out its last handle, or whose surface list is
// as long as the list lock can count, makes no more surfaces of any kind:
// the creation fails with EGL_BAD_ALLOC, keeps nothing and lists nothing.
TEST_F(Creation, NoHandleLeftIsBadAlloc) {
    ANativeWindow *w = window(16, 16, ANW_FORMAT_RGBA_8888);
    // The reference count in this lock goes with the length of the surface list: it reads 1 below
    // while one surface is listed.
    EGLMutexRef *list_lock = display_->surface_list_lock.load();
    ASSERT_NE(list_lock, nullptr);
    const std::function<EGLSurface()> kinds[] = {
        [&] { return eglCreatePbufferSurface(dpy_, configOf(kRGBA8888), nullptr); },
        [&] { return eglCreateWindowSurface(dpy_, configOf(kRGBA8888), w, nullptr); },
    };

    // The last handle is given out; the one after it would be 0.
    display_->surface_counter = UINT32_MAX - 1;
    // The counter is raised first and then used: UINT32_MAX - 1 gives 0xFFFFFFFF. One more step
    // would wrap to 0, which is EGL_NO_SURFACE, so the creation has to stop there.
    const EGLSurface last = kinds[0]();
    EXPECT_EQ(last, surfaceHandle(0xFFFFFFFFu));
    ASSERT_NE(record(last), nullptr);
    for (size_t kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "pbuffer" : "window");
        // The last surface is still alive and owns heap and memory, so each round compares with
        // its own starting values and not with 0.
        const int64_t heap = vrltest_os_heap_live();
        const size_t memory = vrltest_mem_live_count();
        EXPECT_EQ(kinds[kind](), EGL_NO_SURFACE);
        EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
        EXPECT_EQ(vrltest_os_heap_live(), heap);
        EXPECT_EQ(vrltest_mem_live_count(), memory);
        EXPECT_EQ(windowRefs(w), 1);
        // A refused creation must leave the counter where it is. If it moved on, it would wrap and
        // the next creation would hand out numbers from the start again.
        EXPECT_EQ(display_->surface_counter, UINT32_MAX);
        EGLint n = -1;
        ASSERT_TRUE(eglGetSurfaces(dpy_, nullptr, 0, &n));
        EXPECT_EQ(n, 1);
        EXPECT_EQ(list_lock->ref.count.load(), 1);
    }
    // Empties the list, so the count stored below replaces that of a list without members.
    EXPECT_TRUE(eglDestroySurface(dpy_, last));

    // A list the lock counts to its limit takes no further member.
    display_->surface_counter = 10;
    // Sets the count by hand instead of making that many surfaces. The counter is back at 10, so
    // handles are left and a refusal can come from the count alone.
    list_lock->ref.count.store(EGLI_REFCOUNT_LIMIT);
    for (size_t kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "pbuffer at the count limit" : "window at the count limit");
        const int64_t heap = vrltest_os_heap_live();
        EXPECT_EQ(kinds[kind](), EGL_NO_SURFACE);
        EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
        EXPECT_EQ(vrltest_os_heap_live(), heap);
        EXPECT_EQ(windowRefs(w), 1);
        EXPECT_EQ(display_->surface_counter, 10u);
        EXPECT_EQ(list_lock->ref.count.load(), EGLI_REFCOUNT_LIMIT);
    }
    // Restores the true count of the empty list before anything is linked again. The refused
    // creations left the counter at 10, so the next handle is 11.
    list_lock->ref.count.store(0);
    EXPECT_EQ(kinds[0](), surfaceHandle(11)) << "one below the limit, surfaces are made again";
}

// Formats a pointer as the argument logs do: cut to an unsigned int, in lower-case hex. With
// 64-bit pointers 0x7f0012345678 becomes "0x12345678", so the expected text has to be cut the same
// way. Null gives "0x0".
std::string hex(const void *pointer) {
    char text[32];
    snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer)));
    return text;
}

TEST_F(Creation, EntryPointsLogTheirArgumentsAndResults) {
    ANativeWindow *w = window(16, 16, ANW_FORMAT_RGBA_8888);
    const EGLint attributes[] = {EGL_WIDTH, 4, EGL_HEIGHT, 4, EGL_NONE};
    // Argument logging is switched on after the window exists, and the log is cleared next, so the
    // lines counted below come from the calls in between.
    g_alogDebugMask = EGLI_DEBUG_ARGS;
    vrltest_log_clear();
    ASSERT_EQ(eglCreatePbufferSurface(dpy_, configOf(kRGBA8888), attributes), surfaceHandle(1));
    ASSERT_EQ(eglCreateWindowSurface(dpy_, configOf(kRGBA8888), w, nullptr), surfaceHandle(2));
    int pixmap = 0;
    int buffer = 0;
    EXPECT_EQ(eglCreatePixmapSurface(dpy_, configOf(kRGB565), &pixmap, nullptr), EGL_NO_SURFACE);
    EXPECT_EQ(eglCreatePbufferFromClientBuffer(dpy_, EGL_OPENVG_IMAGE, &buffer, configOf(kRGBA8888), nullptr),
              EGL_NO_SURFACE);
    EXPECT_TRUE(eglDestroySurface(dpy_, surfaceHandle(2)));
    // Switched off again before the checks; the captured lines stay and are compared with exact
    // texts.
    g_alogDebugMask = 0;

    const std::string pbuffer_args = "(dpy: 1, configID: 5, attribList: " + hex(attributes) + ")";
    EXPECT_EQ(eglLines(5, "koeglDrvAPI_eglCreatePbufferSurface", pbuffer_args.c_str()), 1u) << logDump();
    // The result line is worded differently in the two functions ("surface ID = 1" here, "surface
    // id : 2" for a window). The match is exact, so the texts may not be made alike here alone.
    EXPECT_EQ(eglLines(5, "koeglDrvAPI_eglCreatePbufferSurface", "returning surface ID = 1"), 1u);
    const std::string window_args = "(dpy: 1, configID: 5, window: " + hex(w) + ", attribList: 0x0)";
    EXPECT_EQ(eglLines(5, "koeglDrvAPI_eglCreateWindowSurface", window_args.c_str()), 1u);
    EXPECT_EQ(eglLines(5, "koeglDrvAPI_eglCreateWindowSurface", "returning surface id : 2"), 1u);
    const std::string pixmap_args = "(dpy: 1, configID: 1, pixmap: " + hex(&pixmap) + ", attribList: 0x0)";
    EXPECT_EQ(eglLines(5, "koeglDrvAPI_eglCreatePixmapSurface", pixmap_args.c_str()), 1u);
    char client[128];
    // This entry point logs the buffer in decimal and not in hex. The pointer is cut to an int, so
    // the number may be negative, and the expected text makes the same conversion.
    snprintf(client, sizeof client, "(dpy: 1, buftype: %d, buffer: %d, configID: 5, attribList: 0x0)",
             EGL_OPENVG_IMAGE, static_cast<int>(reinterpret_cast<intptr_t>(&buffer)));
    EXPECT_EQ(eglLines(5, "koeglDrvAPI_eglCreatePbufferFromClientBuffer", client), 1u);
    EXPECT_EQ(eglLines(5, "koeglDrvAPI_eglDestroySurface", "(dpy: 1, surf: 2)"), 1u);
    // The failures are logged as errors under the function that records them.
    EXPECT_EQ(eglLines(2, "koeglDrvAPI_eglCreatePixmapSurface", nullptr), 1u);
}

// The display errors of every entry point are logged under that entry
// point's name, as its other errors are, and under no helper's.
TEST_F(Creation, DisplayErrorsAreLoggedUnderTheEntryPoint) {
    ANativeWindow *w = window(16, 16, ANW_FORMAT_RGBA_8888);
    const EGLDisplay unknown = reinterpret_cast<EGLDisplay>(99);
    const EGLDisplay uninitialised = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(5));
    const EGLConfig config = configOf(kRGBA8888);
    int pixmap = 0;
    int buffer = 0;
    // Each callable runs one entry point on the given display, with its other arguments well
    // formed where that is possible. The destruction names surface 1, which does not exist here;
    // the display is checked first, so that does not matter.
    struct Case {
        const char *function;
        std::function<bool(EGLDisplay)> fails; // true when the call failed
    };
    const Case cases[] = {
        {"koeglDrvAPI_eglCreateWindowSurface",
         [&](EGLDisplay d) { return eglCreateWindowSurface(d, config, w, nullptr) == EGL_NO_SURFACE; }},
        {"koeglDrvAPI_eglCreatePbufferSurface",
         [&](EGLDisplay d) { return eglCreatePbufferSurface(d, config, nullptr) == EGL_NO_SURFACE; }},
        {"koeglDrvAPI_eglCreatePixmapSurface",
         [&](EGLDisplay d) { return eglCreatePixmapSurface(d, config, &pixmap, nullptr) == EGL_NO_SURFACE; }},
        {"koeglDrvAPI_eglCreatePbufferFromClientBuffer",
         [&](EGLDisplay d) {
             return eglCreatePbufferFromClientBuffer(d, EGL_OPENVG_IMAGE, &buffer, config, nullptr) ==
                    EGL_NO_SURFACE;
         }},
        {"koeglDrvAPI_eglDestroySurface", [&](EGLDisplay d) { return !eglDestroySurface(d, surfaceHandle(1)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        // Cleared for each entry point, so that the counts below cover its two failing calls and
        // nothing else.
        vrltest_log_clear();
        EXPECT_TRUE(c.fails(unknown));
        EXPECT_EQ(eglGetError(), EGL_BAD_DISPLAY);
        EXPECT_TRUE(c.fails(uninitialised));
        EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
        EXPECT_EQ(eglLines(2, c.function, "EGL_BAD_DISPLAY"), 1u) << logDump();
        EXPECT_EQ(eglLines(2, c.function, "EGL_NOT_INITIALIZED"), 1u) << logDump();
        // Counts error lines under any name. With one line of each kind already found under the
        // entry point, a total of 2 rules out a further line from a helper.
        EXPECT_EQ(eglLines(2, nullptr, nullptr), 2u) << "no other error line";
    }
}

} // namespace
} // namespace eglsurftest
