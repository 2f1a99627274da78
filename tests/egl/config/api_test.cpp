// The configs as applications see them: through the built library, on a
// display that eglInitialize brought up with the Android sub-driver.
#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <vector>

#include "config_test_blocks.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace {

using cfgtest::allInOrderWhere;
using cfgtest::IdParts;
using cfgtest::kAllInOrder;

// Drives the public EGL entry points through a fixture that sets the GPU model, gets the default
// display and initialises it, then compares config lists and attributes with expected tables.
// Panel words are set by the tests themselves. One helper turns the chosen configs into ids, so
// both the selection and its order are checked. Output variables start at kUntouched, a value no
// expected result uses, which shows whether a refused call wrote to them.
constexpr EGLint kUntouched = -77;

// A config handle is the config's id cast to a pointer, so id 1 becomes pointer value 1; choose()
// casts the other way.
EGLConfig handle(uintptr_t id) { return reinterpret_cast<EGLConfig>(id); }

class ConfigApiTest : public ::testing::Test {
protected:
    // The model and panel words are read at the first eglInitialize.
    void bringUp(uint32_t model = 320) {
        vrltest_set_gpu_model(model);
        dpy_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        // A fatal assertion in this helper returns from bringUp only; the calling test body
        // carries on.
        ASSERT_NE(dpy_, EGL_NO_DISPLAY);
        EGLint major = 0, minor = 0;
        ASSERT_EQ(eglInitialize(dpy_, &major, &minor), EGL_TRUE) << std::hex << eglGetError();
    }
    void TearDown() override {
        // A test that has terminated the display itself sets dpy_ to EGL_NO_DISPLAY to skip this
        // call.
        if (dpy_ != EGL_NO_DISPLAY)
            eglTerminate(dpy_);
        eglReleaseThread();
    }

    // Callers pass only attribute and value pairs; the EGL_NONE terminator is added to a copy, so
    // an empty list becomes a lone EGL_NONE. Ids come back in the library's order, which makes
    // comparisons sensitive to sorting.
    std::vector<EGLint> choose(const std::vector<EGLint> &list) {
        std::vector<EGLint> terminated = list;
        terminated.push_back(EGL_NONE);
        EGLConfig configs[48];
        // If the call fails without writing the count, it stays negative, the loop below reads no
        // handle and the result is empty.
        EGLint count = kUntouched;
        EXPECT_EQ(eglChooseConfig(dpy_, terminated.data(), configs, 48, &count), EGL_TRUE);
        std::vector<EGLint> ids;
        for (EGLint i = 0; i < count; ++i)
            ids.push_back(static_cast<EGLint>(reinterpret_cast<uintptr_t>(configs[i])));
        return ids;
    }

    EGLDisplay dpy_ = EGL_NO_DISPLAY;
};

TEST_F(ConfigApiTest, BeforeInitialisationEveryCallIsRefused) {
    dpy_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    ASSERT_NE(dpy_, EGL_NO_DISPLAY);
    EGLint count = kUntouched, value = kUntouched;
    EGLConfig config = nullptr;
    EXPECT_EQ(eglGetConfigs(dpy_, nullptr, 0, &count), EGL_FALSE);
    // Reading the error also resets it, so each refused call is followed by its own check.
    EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
    EXPECT_EQ(eglChooseConfig(dpy_, nullptr, &config, 1, &count), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
    EXPECT_EQ(eglGetConfigAttrib(dpy_, handle(1), EGL_RED_SIZE, &value), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
    EXPECT_EQ(count, kUntouched);
    EXPECT_EQ(value, kUntouched);
    EXPECT_EQ(config, nullptr);
}

TEST_F(ConfigApiTest, TheAndroidSubDriverSupportsAll48) {
    bringUp();
    EGLint count = kUntouched;
    ASSERT_EQ(eglGetConfigs(dpy_, nullptr, 0, &count), EGL_TRUE);
    EXPECT_EQ(count, 48);
    EGLConfig configs[48];
    // An array smaller than the total is filled up to its size, and the count reports what was
    // written: 10 handles, ids 1 to 10.
    ASSERT_EQ(eglGetConfigs(dpy_, configs, 10, &count), EGL_TRUE);
    ASSERT_EQ(count, 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(configs[i], handle(i + 1));
    // Size 0 with a real array yields 0, whereas the null array above asks for the total, 48.
    ASSERT_EQ(eglGetConfigs(dpy_, configs, 0, &count), EGL_TRUE);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(eglGetConfigs(dpy_, configs, 48, &count), EGL_TRUE);
    EXPECT_EQ(count, 48);
    EXPECT_EQ(eglGetConfigs(dpy_, configs, 48, nullptr), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);

    // The default request: every config is window-capable, in this order.
    EXPECT_EQ(choose({}), kAllInOrder);
    ASSERT_EQ(eglChooseConfig(dpy_, nullptr, nullptr, 0, &count), EGL_TRUE);
    EXPECT_EQ(count, 48);
}

TEST_F(ConfigApiTest, AttributesOfTheAndroidConfigs) {
    bringUp();
    // Config 48's pixel limit, 16777216, is 4096 times 4096, the product of the width and height
    // limits checked on configs 1 and 2.
    const struct {
        uintptr_t config;
        EGLint attribute;
        EGLint value;
    } cases[] = {
        {1, EGL_SURFACE_TYPE, 0x5A5},
        {1, EGL_NATIVE_VISUAL_ID, 4},
        {1, EGL_BUFFER_SIZE, 16},
        {1, EGL_RECORDABLE_ANDROID, 0},
        {6, EGL_SURFACE_TYPE, 0x5E5},
        {6, EGL_NATIVE_VISUAL_ID, 1},
        {6, EGL_RECORDABLE_ANDROID, 1},
        {6, EGL_FRAMEBUFFER_TARGET_ANDROID, 1},
        {6, EGL_DEPTH_SIZE, 16},
        {6, EGL_ALPHA_SIZE, 8},
        {11, EGL_SURFACE_TYPE, 0x585},
        {11, EGL_NATIVE_VISUAL_ID, 2},
        {11, EGL_MATCH_FORMAT_KHR, 0x312F},
        {16, EGL_SURFACE_TYPE, 0x585},
        {16, EGL_NATIVE_VISUAL_ID, 3},
        {16, EGL_CONFIG_CAVEAT, EGL_NON_CONFORMANT_CONFIG},
        {16, EGL_CONFORMANT, 0},
        {16, EGL_STENCIL_SIZE, 8},
        {21, EGL_SAMPLES, 2},
        {21, EGL_CONFIG_CAVEAT, EGL_NON_CONFORMANT_CONFIG},
        {5, EGL_CONFIG_CAVEAT, EGL_NONE},
        {5, EGL_CONFORMANT, 0x45},
        {5, EGL_RENDERABLE_TYPE, 0x45},
        {40, EGL_SAMPLES, 4},
        {40, EGL_SAMPLE_BUFFERS, 1},
        {1, EGL_MAX_PBUFFER_WIDTH, 4096},
        {2, EGL_MAX_PBUFFER_HEIGHT, 4096},
        {48, EGL_MAX_PBUFFER_PIXELS, 16777216},
        {48, EGL_MIN_SWAP_INTERVAL, 0},
        {48, EGL_MAX_SWAP_INTERVAL, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "config " << c.config << " attribute 0x" << std::hex << c.attribute);
        EGLint value = kUntouched;
        EXPECT_EQ(eglGetConfigAttrib(dpy_, handle(c.config), c.attribute, &value), EGL_TRUE);
        EXPECT_EQ(value, c.value);
    }
    // Ids run from 1 to 48, so 0 and 49 are the nearest misses. The low 32 bits of 0x100000001 are
    // 1, so a lookup that cut the handle to 32 bits would wrongly find config 1. The field is 64
    // bits wide to hold that value on every build.
    const struct {
        uint64_t config;
        EGLint attribute;
        EGLint error;
    } errors[] = {
        {1, EGL_MATCH_NATIVE_PIXMAP, EGL_BAD_ATTRIBUTE},
        {1, EGL_NONE, EGL_BAD_ATTRIBUTE},
        {0, EGL_RED_SIZE, EGL_BAD_CONFIG},
        {49, EGL_RED_SIZE, EGL_BAD_CONFIG},
        {0x100000001, EGL_RED_SIZE, EGL_BAD_CONFIG},
    };
    for (const auto &e : errors) {
        if (!orvtest::fitsPointer(e.config))
            continue; // a handle above 32 bits needs 64-bit pointers
        SCOPED_TRACE(::testing::Message() << "config " << e.config << " attribute 0x" << std::hex << e.attribute);
        EGLint value = kUntouched;
        EXPECT_EQ(eglGetConfigAttrib(dpy_, handle(orvtest::wideWord(e.config)), e.attribute, &value), EGL_FALSE);
        EXPECT_EQ(eglGetError(), e.error);
        EXPECT_EQ(value, kUntouched);
    }
}

TEST_F(ConfigApiTest, TheDefaultPixmapSlotRefusesEveryPixmap) {
    bringUp();
    const EGLint list[] = {EGL_MATCH_NATIVE_PIXMAP, 0x1000, EGL_NONE};
    EGLint count = kUntouched;
    // Called directly because choose() expects success. The whole request is refused, which
    // differs from a successful call that matches nothing.
    EXPECT_EQ(eglChooseConfig(dpy_, list, nullptr, 0, &count), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
    EXPECT_EQ(count, kUntouched);
}

TEST_F(ConfigApiTest, ModelsBelow300RenderNoES3) {
    bringUp(299);
    // No match is still a success with count 0, since choose() also expects EGL_TRUE.
    EXPECT_EQ(choose({EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT_KHR}), std::vector<EGLint>{});
    EXPECT_EQ(choose({EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT}), kAllInOrder);
    EGLint value = 0;
    ASSERT_EQ(eglGetConfigAttrib(dpy_, handle(1), EGL_RENDERABLE_TYPE, &value), EGL_TRUE);
    // 0x1 | 0x4 gives 0x5; the default model 320 reports 0x45 for config 5, which adds the ES3 bit
    // 0x40.
    EXPECT_EQ(value, EGL_OPENGL_ES_BIT | EGL_OPENGL_ES2_BIT);
}

TEST_F(ConfigApiTest, ModelsFrom300RenderES3) {
    // 300 is the first model with ES3; together with 299 above it pins both sides of the limit.
    bringUp(300);
    EXPECT_EQ(choose({EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT_KHR}), kAllInOrder);
}

TEST_F(ConfigApiTest, ThePanelMsaaBitsMakeMultisampleConfigsConformant) {
    vrltest_panel_set(1, 0x1000000);
    bringUp();
    EXPECT_EQ(choose({EGL_CONFORMANT, EGL_OPENGL_ES2_BIT}), allInOrderWhere([](IdParts p) {
                  return p.colour != 3;
              }));
    // The word changes while the display stays initialised, and the next choice is expected to
    // follow it without another bringUp. Multisample configs then drop out, while colour 3 is
    // excluded in both cases.
    vrltest_panel_set(1, 0);
    EXPECT_EQ(choose({EGL_CONFORMANT, EGL_OPENGL_ES2_BIT}), allInOrderWhere([](IdParts p) {
                  return p.colour != 3 && p.ms == 0;
              }));
}

TEST_F(ConfigApiTest, ThePanelForcesFourSamples) {
    vrltest_panel_set(2, 0x200);
    vrltest_panel_set(42, 2);
    bringUp();
    // EGL treats sample counts as minimums, so a request for 0 would normally admit single-sampled
    // configs too. With the panel words set, all three requests must give the same four-sample
    // list.
    const std::vector<EGLint> four = allInOrderWhere([](IdParts p) { return p.ms == 2; });
    EXPECT_EQ(choose({}), four);
    EXPECT_EQ(choose({EGL_SAMPLES, 0, EGL_SAMPLE_BUFFERS, 0}), four);
    EXPECT_EQ(choose({EGL_SAMPLES, 2}), four);
}

TEST_F(ConfigApiTest, AfterTerminateTheDisplayIsNotInitialised) {
    bringUp();
    ASSERT_EQ(eglTerminate(dpy_), EGL_TRUE);
    EGLint count = kUntouched;
    EXPECT_EQ(eglGetConfigs(dpy_, nullptr, 0, &count), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
    EXPECT_EQ(count, kUntouched);
    // Keeps TearDown from terminating the display a second time.
    dpy_ = EGL_NO_DISPLAY;
}

} // namespace
