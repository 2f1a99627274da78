// What the make-current tests on the library's own objects share: an
// initialised display on the Android sub-driver with contexts and surfaces
// made through the driver, the records behind their handles, and a recorder
// that stands in the client-API tables and a display's sub-driver slots,
// passing every call on and noting it in one ordered list.
#ifndef ORVANE_TESTS_EGL_MAKECURRENT_MC_SUPPORT_H
#define ORVANE_TESTS_EGL_MAKECURRENT_MC_SUPPORT_H

#include <gtest/gtest.h>

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "egl_clientapi.h"
#include "egl_context.h"
#include "egl_display.h"
#include "egl_surface.h"
#include "ogl_client_api.h"
#include "platform/android/android_test.h"
#include "worker.h"

namespace eglmctest {

template <typename Handle> Handle handle(uintptr_t value) { return reinterpret_cast<Handle>(value); }

// Configs of the table: RGB565 is 1, RGBA8888 5, RGBX8888 9 (no depth, no
// multisampling).
constexpr uintptr_t kRGB565 = 1;
constexpr uintptr_t kRGBA8888 = 5;

// One call that went through the recorder.
enum class Ev {
    Flush,
    FrameInterrupt,
    SetContext,
    SetBuffers,
    GLMakeCurrent,
    SetPreserveSwaps,
    SetBlobFunc,
    Viewport,
    Scissor,
    GLDestroyContext,
    DestroyClientSurface,
    SubMakeCurrent,
    SubMakeUncurrent,
    SubDestroyContext,
};

struct Event {
    Ev kind;
    int version = 0;                   // the table's client version (GL calls)
    EGLSubDriverBlock *block = nullptr; // the block called (sub-driver calls)
    void *gl = nullptr;                // GL context; sub-driver context for sub-driver calls
    void *a = nullptr;                 // client surface, draw surface, blob set function
    void *b = nullptr;                 // read surface, blob get function
    EGLint v[4] = {};                  // flag, viewport and scissor rectangle, result
    EGLSurfaceDescriptor draw = {};    // SetBuffers
    EGLSurfaceDescriptor read = {};
    // GLDestroyContext: the context was the calling thread's current one in
    // its library when it was destroyed.
    bool was_current = false;
    // SubDestroyContext, GLDestroyContext, DestroyClientSurface: whether the
    // context-list and the surface-list lock of the probed display, and of
    // the other probed display, were held at the call.
    bool lists_held[2] = {};
    bool other_held[2] = {};
};

const char *name(Ev kind);

// Puts itself into the loaded client-API tables and into the sub-driver
// slots of the displays it watches; the destructor puts the originals back.
// One recorder at a time.
class Recorder {
public:
    Recorder();
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    void watch(EGLDisplayRecord *display);
    std::vector<Event> events();
    void clear();
    // The kinds of the calls so far, in order, those of `only` alone (all
    // when empty).
    std::vector<Ev> kinds(std::vector<Ev> only = {});
    size_t count(Ev kind);

    // Controls. A value below 0 passes the call on.
    std::atomic<int> set_buffers_result{-2};     // what oglSetBuffers answers instead (-1: refuses)
    std::atomic<int> frame_interrupt_result{-1}; // what oglGenerateFrameCompleteInterrupt answers
    std::atomic<int> sub_make_current_result{-1}; // what the sub-driver's MakeCurrent answers
    std::atomic<int> valid_surface_result{-1};    // what the sub-driver's ValidSurface answers
    // GetTransformHint and GetPrevTransformHint answer these while set.
    std::atomic<bool> script_hints{false};
    std::atomic<int> hint{0};
    std::atomic<int> swapped{0};
    std::atomic<int> prev_hint{0};
    // The displays whose list locks the destructions probe (null: none).
    std::atomic<EGLDisplayRecord *> probe_display{nullptr};
    std::atomic<EGLDisplayRecord *> probe_other{nullptr};

    // Internal: the wrappers' side.
    void note(const Event &event);
    void joinProbes();
    std::mutex mutex_;
    std::vector<Event> events_;
    std::vector<std::thread> probes_;
};
extern Recorder *g_recorder;

// Whether the calling thread holds the display's list locks: a helper thread
// tries each lock; a lock it cannot take within a moment is held (the helper
// then gets it once it is let go, and is joined by the recorder).
void probeLists(EGLDisplayRecord *display, bool held[2]);

// The thread's own view of what is current, as an application sees it.
struct Binding {
    EGLContext context;
    EGLSurface draw;
    EGLSurface read;
};
Binding currentBinding();

// The default display, initialised.
class MakeCurrentTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    EGLContext context(EGLint version = 2, uintptr_t config = kRGBA8888, EGLContext share = EGL_NO_CONTEXT,
                       EGLDisplay on = EGL_NO_DISPLAY);
    EGLSurface pbuffer(EGLint width = 16, EGLint height = 16, uintptr_t config = kRGBA8888,
                       EGLDisplay on = EGL_NO_DISPLAY);
    // A stand-in window, destroyed at the end of the test.
    ANativeWindow *window(int width, int height);
    EGLSurface windowSurface(ANativeWindow *native, uintptr_t config = kRGBA8888, const EGLint *attributes = nullptr,
                             EGLDisplay on = EGL_NO_DISPLAY);
    // The records behind live handles (looked up and let go at once).
    EGLContextRecord *contextRecord(EGLContext context, EGLDisplay on = EGL_NO_DISPLAY);
    EGLSurfaceRecord *surfaceRecord(EGLSurface surface, EGLDisplay on = EGL_NO_DISPLAY);
    // A second display (native display 1), initialised.
    EGLDisplay secondDisplay();
    // The GL library's glClear of the current draw surface.
    void clear();

    EGLDisplay dpy_ = EGL_NO_DISPLAY;
    EGLDisplayRecord *display_ = nullptr;
    EGLThreadState *thread_ = nullptr;

private:
    std::vector<ANativeWindow *> windows_;
    std::vector<EGLDisplay> displays_;
};

} // namespace eglmctest

#endif
