// eglQueryString and eglGetProcAddress through the built library, as
// applications call them.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <thread>
#include <vector>

#include "egl_dispatch_slots.h"
#include "egl_test_log.h"
#include "platform/os.h"
#include "platform/vrl_test.h"
#include "strings_test_text.h"
#include "support/test_support.h"

namespace eglstrtest {
namespace {

// RTLD_NOLOAD finds the library only if it is already mapped, so a test looks at the copy its own
// EGL calls go to. The handle holds a reference that the caller must dlclose. A null result is
// recorded here but does not stop the test, so the caller asserts on it as well.
void *eglLibrary() {
    void *library = dlopen(EGL_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(library, nullptr) << dlerror();
    return library;
}

// Whether a library of the root is loaded in this process.
bool loaded(const char *device_path) {
    // The lookup must not load the library it asks about, hence RTLD_NOLOAD. A successful dlopen
    // still adds a reference, which is dropped below so that asking does not keep the library
    // mapped.
    void *library = dlopen(orvtest::hostPath(device_path).c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (library)
        dlclose(library);
    return library != nullptr;
}

// Every name of the table resolves to the library's exported entry point
// of its function, the one dlsym finds.
TEST(ProcAddress, EveryTableNameIsTheExportedEntryPoint) {
    void *library = eglLibrary();
    ASSERT_NE(library, nullptr);
    for (const ProcName &p : kProcNames) {
        SCOPED_TRACE(p.name);
        // The lookup uses entry_point and not name, because several names can share one function,
        // as the three eglQueryImage names below do.
        void *exported = dlsym(library, p.entry_point);
        ASSERT_NE(exported, nullptr);
        EXPECT_EQ(reinterpret_cast<void *>(eglGetProcAddress(p.name)), exported);
    }
    EXPECT_EQ(eglGetProcAddress("eglQueryImageKHR"), eglGetProcAddress("eglQueryImageVRNX"));
    EXPECT_EQ(eglGetProcAddress("eglQueryImageHALVORN"), eglGetProcAddress("eglQueryImageVRNX"));
    dlclose(library);
}

// Nothing else resolves without a current context, no GL library is mapped
// for the asking, and no call leaves an error.
TEST(ProcAddress, OtherNamesGiveNullAndLeaveNoError) {
    const char *const gl_names[] = {"glTexImage3DOES", "glMapBufferRange", "glBlendEquationSeparateOES",
                                    "glDrawArrays", "", "gl"};
    for (const char *name : kUnresolvedEGLNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), nullptr);
        // eglGetError also resets the thread's error to EGL_SUCCESS, so the second eglGetError
        // below reports on eglGetProcAddress alone.
        ASSERT_EQ(eglGetError(), EGL_BAD_DISPLAY);
        EXPECT_EQ(eglGetProcAddress(name), nullptr);
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    }
    for (const char *name : gl_names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(eglGetProcAddress(name), nullptr);
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    }
    EXPECT_EQ(eglGetProcAddress(nullptr), nullptr);
    EXPECT_FALSE(loaded("/vendor/lib/egl/libGLESv2_orvane.so"));
    EXPECT_FALSE(loaded("/vendor/lib/egl/libGLESv1_CM_orvane.so"));
    // The checks of loaded libraries and this count look at state of the whole process, so they
    // hold only if nothing has mapped a GL library before this test.
    EXPECT_EQ(vrltest_call_count(VRLTEST_OP_OS_LIB_MAP), 0u);
}

TEST(ProcAddress, WritesNoArgumentLog) {
    g_alogDebugMask = 0x4;
    vrltest_log_clear();
    EXPECT_NE(eglGetProcAddress("eglCreateImageKHR"), nullptr);
    EXPECT_EQ(eglGetProcAddress("glTexImage3DOES"), nullptr);
    // The mask is global and is put back before the log is checked. The expectations above do not
    // end the test when they fail, so this line is reached either way.
    g_alogDebugMask = 0;
    EXPECT_EQ(vrltest_log_count(), 0u) << egltest::logDump();
}

// ---- eglQueryString ---------------------------------------------------------------

TEST(QueryString, ConstantStringsWithoutADisplay) {
    EXPECT_STREQ(eglQueryString(EGL_NO_DISPLAY, EGL_VENDOR), "Halvorn, Inc");
    EXPECT_STREQ(eglQueryString(EGL_NO_DISPLAY, EGL_VERSION), "1.4");
    EXPECT_STREQ(eglQueryString(EGL_NO_DISPLAY, EGL_CLIENT_APIS), "OpenGL_ES");
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
}

TEST(QueryString, ExtensionsNeedAnInitialisedDisplay) {
    EXPECT_EQ(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), nullptr);
    EXPECT_EQ(eglGetError(), EGL_BAD_DISPLAY);
    EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    ASSERT_NE(dpy, EGL_NO_DISPLAY);
    EXPECT_EQ(eglQueryString(dpy, EGL_EXTENSIONS), nullptr);
    EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
    // The display is still uninitialised, yet the unknown name gives EGL_BAD_PARAMETER and not
    // EGL_NOT_INITIALIZED: the name is judged before the display's state.
    EXPECT_EQ(eglQueryString(dpy, 0x1234), nullptr);
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    EXPECT_STREQ(eglQueryString(dpy, EGL_VENDOR), "Halvorn, Inc");
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
}

// With the Android sub-driver the text ends with its names. The string is
// the one built at the display's first initialisation: every query, on any
// thread, returns that same buffer whole.
TEST(QueryString, ExtensionsOfAnInitialisedDisplayWithTheAndroidSubDriver) {
    EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    ASSERT_NE(dpy, EGL_NO_DISPLAY);
    ASSERT_EQ(eglInitialize(dpy, nullptr, nullptr), EGL_TRUE) << egltest::logDump();
    const std::string expected = eglExtensions() + androidExtensions();
    const char *text = eglQueryString(dpy, EGL_EXTENSIONS);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EXPECT_EQ(std::string(text), expected);
    // The literal pins the length separately, since expected comes from the test's own helpers:
    // 548 characters of EGL's names and 158 of the sub-driver's.
    EXPECT_EQ(expected.size(), 706u);
    EXPECT_STREQ(eglQueryString(dpy, EGL_VENDOR), "Halvorn, Inc");
    EXPECT_STREQ(eglQueryString(dpy, EGL_VERSION), "1.4");
    EXPECT_STREQ(eglQueryString(dpy, EGL_CLIENT_APIS), "OpenGL_ES");

    std::vector<std::thread> threads;
    // The vector has its full size before a thread starts and each thread writes its own element,
    // so no lock is needed. The elements are read after the joins.
    std::vector<int> mismatches(4, 0);
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 200; ++round) {
                const char *mine = eglQueryString(dpy, EGL_EXTENSIONS);
                // The pointer is compared first. A null result differs from text and counts as a
                // mismatch before a std::string could be built from it.
                if (mine != text || std::string(mine) != expected)
                    mismatches[i]++;
            }
            eglReleaseThread();
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(mismatches[i], 0) << "thread " << i;

    ASSERT_EQ(eglTerminate(dpy), EGL_TRUE);
    EXPECT_EQ(eglQueryString(dpy, EGL_EXTENSIONS), nullptr);
    EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
    ASSERT_EQ(eglInitialize(dpy, nullptr, nullptr), EGL_TRUE);
    // The same pointer as before termination shows that the display kept its buffer and that the
    // second initialisation did not move it.
    EXPECT_EQ(eglQueryString(dpy, EGL_EXTENSIONS), text);
    EXPECT_EQ(std::string(text), expected) << "initialising again leaves the text as it was";
    EXPECT_EQ(eglTerminate(dpy), EGL_TRUE);
}

} // namespace
} // namespace eglstrtest
