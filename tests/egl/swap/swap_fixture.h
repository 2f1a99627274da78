// What the swap tests share: the surface tests' display, windows and
// contexts, with a spy in front of the GL library's table and the display's
// sub-driver block that records what the swap hands on and can script what
// the slots answer. Every recording slot forwards to the real one unless a
// test scripts its answer.
#ifndef ORVANE_TESTS_EGL_SWAP_SWAP_FIXTURE_H
#define ORVANE_TESTS_EGL_SWAP_SWAP_FIXTURE_H

#include <gtest/gtest.h>

#include <stdint.h>

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "egl_swap.h"
#include "platform/android/android_test.h"
#include "surface_fixture.h"

namespace eglswaptest {

using eglsurftest::configOf;
using eglsurftest::kRGB565;
using eglsurftest::kRGBA8888;

// (context id, timestamp) of a timestamp node.
using Node = std::pair<uint32_t, uint32_t>;
std::vector<Node> nodesOf(const EGLTimestampNode *head);

struct Spy {
    // ---- the GL library ----
    std::vector<uint32_t> swap_flags;          // oglSwapBuffer
    std::optional<EGLint> swap_result;         // answered without the GL library when set
    std::optional<EGLint> error_word_at_swap;  // the sub-driver's error word it leaves
    uint32_t frame_interrupts = 0;             // oglGenerateFrameCompleteInterrupt
    std::optional<EGLint> interrupt_result;    // answered without the GL library when set
    std::vector<EGLint> preserve_flags;        // oglSetPreserveSwaps
    struct WindowHint {
        void *client_surface;
        EGLint hint, width, height, rotated_preserve;
    };
    std::vector<WindowHint> window_hints;      // oglSetWindowHint
    struct Damage {
        void *client_surface;
        std::vector<EGLint> rectangles;
        EGLint count;
    };
    std::vector<Damage> damage;                // oglSetDamageRegion
    std::optional<EGLint> damage_result;
    uint32_t finishes = 0;                     // oglFinish

    // ---- the sub-driver ----
    struct SubSwap {
        void *surface;
        EGLint index;
        EGLSubDriverWaitFunc wait;
        void *wait_state;
        const EGLTimestampNode *list; // as handed over (the sub-driver's from then on)
        std::vector<Node> nodes;
        int result;
    };
    std::vector<SubSwap> swaps;                // SwapBuffers
    std::optional<int> subdriver_swap_result;  // answered without the sub-driver when set (the list is freed)
    std::vector<EGLint> intervals;             // SetSwapInterval
    std::optional<int> interval_result;
    struct Rectangle {
        EGLint left, top, width, height, one;
    };
    std::vector<Rectangle> rectangles;         // SetSwapRectangle
    std::optional<int> rectangle_result;       // answered without the default when set
    std::vector<std::pair<EGLint, EGLint>> surface_attribs; // SurfaceAttrib
    std::optional<int> surface_attrib_result;
    std::optional<EGLint> hint, previous_hint, rotated; // scripted hints and rotated-preserve flag
    // eglCopyBuffers' slots: scripted when set, else EGL's defaults.
    std::optional<int> match_pixmap, pixmap_config_match, copy_result;
    struct Copy {
        bool from_pbuffer;
        void *source; // the sub-driver surface, or the pbuffer's host address
        EGLint width, height, stride;
        EGLNativePixmapType pixmap;
    };
    std::vector<Copy> copies;
    // A failing slot's error word, when one of the scripted answers is 0.
    EGLint scripted_error = EGL_BAD_NATIVE_PIXMAP;

    std::mutex mutex; // the recording slots may be called on several threads
};

// Puts the spy in front of the global state's ES 2 table and of a display's
// sub-driver block; the destructor puts the real ones back. One at a time.
class SpyScope {
public:
    SpyScope(Spy *spy, EGLDisplayRecord *display);
    ~SpyScope();
    SpyScope(const SpyScope &) = delete;
    SpyScope &operator=(const SpyScope &) = delete;

private:
    EGLDisplayRecord *display_;
    OGLClientAPIFunctions table_{};
};

class SwapTest : public eglsurftest::SurfaceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A window surface on a new stand-in window, and its record.
    EGLSurface makeWindow(int width = 64, int height = 32, int buffers = 3, const EGLint *attributes = nullptr);
    ANativeWindow *native(EGLSurface surface);
    // An OpenGL ES 2 context of the display, made with eglCreateContext.
    EGLContextRecord *makeContext();
    // A new context bound with the surface as draw and read surface.
    EGLContextRecord *makeCurrent(EGLSurface surface);
    // bind() with the surface as draw and read surface, and for a window
    // the sub-driver's MakeCurrent, as make-current calls it.
    void bindWithSubDriver(EGLContextRecord *context, EGLSurfaceRecord *surface);
    // Renders one frame (a clear in that colour) and swaps it.
    EGLBoolean frame(EGLSurface surface, float red = 1, float green = 0, float blue = 0);
    // The next frame the consumer gets (failing the test when none comes).
    stubwin_frame acquire(ANativeWindow *window, int timeout_ms = 2000);
    // The first pixel of a native buffer as its memory holds it (RGBA bytes).
    static uint32_t firstPixel(const ANativeWindowBuffer *buffer);

    Spy spy_;
    std::optional<SpyScope> scope_;
    std::vector<std::pair<EGLSurface, ANativeWindow *>> natives_;
};

// A 64x32 window surface of a new stand-in window, made current with a new
// context as each test starts.
class CurrentWindowTest : public SwapTest {
protected:
    void SetUp() override {
        SwapTest::SetUp();
        if (HasFatalFailure())
            return;
        surface_ = makeWindow(64, 32);
        window_ = native(surface_);
        context_ = makeCurrent(surface_);
        record_ = record(surface_);
        ASSERT_TRUE(window_ && context_ && record_);
    }
    EGLSurface surface_ = EGL_NO_SURFACE;
    ANativeWindow *window_ = nullptr;
    EGLContextRecord *context_ = nullptr;
    EGLSurfaceRecord *record_ = nullptr;
};

} // namespace eglswaptest

#endif
