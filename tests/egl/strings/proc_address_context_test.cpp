// eglGetProcAddress with a current context, through the built library as
// applications call it: a GL name goes to the library of the current
// context's client version (the OpenGL ES 1.x library for version 1, the
// OpenGL ES 2/3 library for versions 2 and 3, which hands out its
// OpenGL ES 3.0 functions to version 3 only), and nothing resolves once the
// thread has no context again.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <thread>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "egl_test_log.h"
#include "support/test_support.h"

namespace eglstrtest {
namespace {

using egltest::logDump;

#define ES2_LIBRARY "/vendor/lib/egl/libGLESv2_orvane.so"
#define ES1_LIBRARY "/vendor/lib/egl/libGLESv1_CM_orvane.so"

using GetProcFn = void *(*)(const char *);

// A GL library's own answer for a name, through its exported
// oglGetProcAddress (the library is the one EGL mapped; null when it is not
// mapped).
void *libraryAnswer(const char *device_path, const char *name) {
    void *library = dlopen(orvtest::hostPath(device_path).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!library)
        return nullptr;
    auto get = reinterpret_cast<GetProcFn>(dlsym(library, "oglGetProcAddress"));
    void *answer = get ? get(name) : nullptr;
    dlclose(library);
    return answer;
}

void *procAddress(const char *name) {
    void *f = reinterpret_cast<void *>(eglGetProcAddress(name));
    EXPECT_EQ(eglGetError(), EGL_SUCCESS) << name;
    return f;
}

// The names asked and what each version hands out.
struct NameCase {
    const char *name;
    bool v1, v2, v3; // resolves with a current context of that version
};
const NameCase kNames[] = {
    {"glTexImage3DOES", false, true, true},                // OpenGL ES 2/3 extension
    {"glMapBufferRange", false, false, true},              // OpenGL ES 3.0
    {"glGetIntegeri_v", false, false, true},               // OpenGL ES 3.0
    {"glGetInternalformativ", false, false, true},         // OpenGL ES 3.0, last of the list
    {"glBlendEquationSeparateOES", true, false, false},    // OpenGL ES 1.x extension
    {"glDrawTexiOES", true, false, false},                 // OpenGL ES 1.x extension
    {"glEGLImageTargetTexture2DOES", true, true, true},    // in both libraries' lists
    {"glDrawArrays", false, false, false},                 // core: in no list
    {"glNoSuchFunction", false, false, false},
};

bool resolves(const NameCase &c, EGLint version) { return version == 1 ? c.v1 : version == 2 ? c.v2 : c.v3; }

class ProcAddressWithContext : public ::testing::Test {
protected:
    void SetUp() override {
        dpy_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        ASSERT_NE(dpy_, EGL_NO_DISPLAY);
        ASSERT_EQ(eglInitialize(dpy_, nullptr, nullptr), EGL_TRUE) << logDump();
    }
    void TearDown() override {
        (void)eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        (void)eglTerminate(dpy_);
    }

    // A pbuffer config that renders the version, a context of the version
    // on it and a pbuffer: the pair of a binding.
    struct Pair {
        EGLContext context = EGL_NO_CONTEXT;
        EGLSurface surface = EGL_NO_SURFACE;
    };
    Pair make(EGLint version) {
        const EGLint renderable = version == 1 ? EGL_OPENGL_ES_BIT
                                  : version == 2 ? EGL_OPENGL_ES2_BIT
                                                 : EGL_OPENGL_ES3_BIT_KHR;
        const EGLint choose[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, renderable, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        Pair pair;
        EXPECT_EQ(eglChooseConfig(dpy_, choose, &config, 1, &count), EGL_TRUE) << logDump();
        EXPECT_EQ(count, 1) << "version " << version;
        if (count != 1)
            return pair;
        const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, version, EGL_NONE};
        pair.context = eglCreateContext(dpy_, config, EGL_NO_CONTEXT, context_attributes);
        EXPECT_NE(pair.context, EGL_NO_CONTEXT) << "version " << version << logDump();
        const EGLint surface_attributes[] = {EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_NONE};
        pair.surface = eglCreatePbufferSurface(dpy_, config, surface_attributes);
        EXPECT_NE(pair.surface, EGL_NO_SURFACE) << "version " << version << logDump();
        return pair;
    }
    bool bind(const Pair &pair) {
        return eglMakeCurrent(dpy_, pair.surface, pair.surface, pair.context) == EGL_TRUE;
    }

    EGLDisplay dpy_ = EGL_NO_DISPLAY;
};

// Each version in turn on one thread, and nothing after the release: each
// name that resolves is the function the current context's library hands
// out for it, and no call leaves an error.
TEST_F(ProcAddressWithContext, GLNamesGoToTheLibraryOfTheCurrentVersion) {
    void *image_target[4] = {}; // glEGLImageTargetTexture2DOES by version
    for (EGLint version : {1, 2, 3}) {
        SCOPED_TRACE(::testing::Message() << "version " << version);
        Pair pair = make(version);
        ASSERT_TRUE(bind(pair)) << logDump();
        const char *library = version == 1 ? ES1_LIBRARY : ES2_LIBRARY;
        for (const NameCase &c : kNames) {
            SCOPED_TRACE(c.name);
            void *f = procAddress(c.name);
            if (!resolves(c, version)) {
                EXPECT_EQ(f, nullptr);
                continue;
            }
            EXPECT_NE(f, nullptr);
            EXPECT_EQ(f, libraryAnswer(library, c.name));
        }
        image_target[version] = procAddress("glEGLImageTargetTexture2DOES");
        // EGL names stay EGL's whatever is current.
        EXPECT_NE(procAddress("eglCreateImageKHR"), nullptr);
    }
    // The name both libraries have: each library's own function.
    EXPECT_NE(image_target[1], image_target[2]);
    EXPECT_EQ(image_target[2], image_target[3]);

    ASSERT_EQ(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT), EGL_TRUE);
    for (const NameCase &c : kNames)
        EXPECT_EQ(procAddress(c.name), nullptr) << c.name;
}

// The answer follows the calling thread's own context: a version 3 context
// current on one thread gives another thread nothing, and that thread's
// version 1 context gives it the OpenGL ES 1.x names while the first thread
// still gets the OpenGL ES 3.0 ones.
TEST_F(ProcAddressWithContext, EachThreadGetsTheNamesOfItsOwnContext) {
    Pair es3 = make(3);
    Pair es1 = make(1);
    ASSERT_TRUE(bind(es3)) << logDump();
    std::atomic<bool> bound{false}, checked{false};
    bool worker_ok = true;
    std::thread worker([&] {
        worker_ok = eglGetProcAddress("glMapBufferRange") == nullptr &&
                    eglGetProcAddress("glBlendEquationSeparateOES") == nullptr;
        worker_ok = eglMakeCurrent(dpy_, es1.surface, es1.surface, es1.context) == EGL_TRUE && worker_ok;
        worker_ok = worker_ok && eglGetProcAddress("glMapBufferRange") == nullptr &&
                    eglGetProcAddress("glBlendEquationSeparateOES") != nullptr;
        bound = true;
        while (!checked)
            std::this_thread::yield();
        eglReleaseThread();
    });
    const bool worker_bound = orvtest::eventually(bound);
    EXPECT_TRUE(worker_bound);
    if (worker_bound) {
        EXPECT_NE(procAddress("glMapBufferRange"), nullptr);
        EXPECT_EQ(procAddress("glBlendEquationSeparateOES"), nullptr);
    }
    checked = true;
    worker.join();
    EXPECT_TRUE(worker_ok) << logDump();
}

} // namespace
} // namespace eglstrtest
