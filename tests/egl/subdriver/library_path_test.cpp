// The libraries EGL maps come only from the vendor tree of the root: a link,
// or a linked directory, that leads out of the tree is refused before the
// loader opens the file (no constructor of the outside library runs), with
// the loader-style text, and the caller's failure path runs; a link that
// stays inside the tree works. Each case runs in a child of its own on a
// root of its own, as the OS layer reads ORVANE_ROOT once.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "egl_test_log.h"
#include "platform/os.h"
#include "support/test_support.h"

namespace {

using egltest::logDump;

constexpr uintptr_t kRGBA8888 = 5;

// The case's root (a copy of the build's) and a directory beside it.
struct Places {
    std::string root;
    std::string outside;
};

enum class Road {
    kSubDriver, // eglInitialize maps the sub-driver
    kGLLibrary, // eglCreateContext maps the OpenGL ES 2 library
};

struct Case {
    const char *what;
    void (*arrange)(const Places &places);
    const char *subdriver; // EGL_SUBDRIVER, or null for the default
    Road road;
    const char *device_path; // what EGL maps
    const char *refusal;     // the end of the loader's text; null: the library is mapped
};

void linkTo(const std::string &target, const std::string &link) {
    unlink(link.c_str());
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

// The outside library, at outside/lib.so.
std::string outsideLibrary(const Places &places) {
    const std::string library = places.outside + "/lib.so";
    EXPECT_TRUE(orvtest::placeFile(EGLTEST_OUTSIDE_LIBRARY, library));
    return library;
}

const Case kCases[] = {
    {"a library linked out of the root, named through EGL_SUBDRIVER",
     [](const Places &p) { linkTo(outsideLibrary(p), p.root + "/vendor/lib/link.so"); }, "link.so", Road::kSubDriver,
     "/vendor/lib/link.so", "is outside the vendor tree"},
    {"a directory linked out of the root",
     [](const Places &p) {
         outsideLibrary(p);
         linkTo(p.outside, p.root + "/vendor/lib/linked");
     },
     "linked/lib.so", Road::kSubDriver, "/vendor/lib/linked/lib.so", "is outside the vendor tree"},
    {"the sub-driver replaced by a link out of the root",
     [](const Places &p) { linkTo(outsideLibrary(p), p.root + "/vendor/lib/egl/eglsubAndroid.so"); }, nullptr,
     Road::kSubDriver, "/vendor/lib/egl/eglsubAndroid.so", "is outside the vendor tree"},
    {"the vendor directory a link out of the root",
     [](const Places &p) {
         ASSERT_EQ(rename((p.root + "/vendor").c_str(), (p.outside + "/vendor").c_str()), 0);
         linkTo(p.outside + "/vendor", p.root + "/vendor");
     },
     nullptr, Road::kSubDriver, "/vendor/lib/egl/eglsubAndroid.so", "is outside the vendor tree"},
    {"the OpenGL ES library replaced by a link out of the root",
     [](const Places &p) { linkTo(outsideLibrary(p), p.root + "/vendor/lib/egl/libGLESv2_orvane.so"); }, nullptr,
     Road::kGLLibrary, "/vendor/lib/egl/libGLESv2_orvane.so", "is outside the vendor tree"},
    {"a directory named as the sub-driver", [](const Places &) {}, "egl", Road::kSubDriver, "/vendor/lib/egl",
     "is not a regular file"},
    {"a sub-driver linked inside the tree",
     [](const Places &p) { linkTo("eglsubAndroid.so", p.root + "/vendor/lib/egl/alias.so"); }, "egl/alias.so",
     Road::kSubDriver, "/vendor/lib/egl/alias.so", nullptr},
    {"the OpenGL ES library linked inside the tree",
     [](const Places &p) {
         const std::string library = p.root + "/vendor/lib/egl/libGLESv2_orvane.so";
         ASSERT_EQ(rename(library.c_str(), (p.root + "/vendor/lib/gl2.so").c_str()), 0);
         linkTo("../gl2.so", library);
     },
     nullptr, Road::kGLLibrary, "/vendor/lib/egl/libGLESv2_orvane.so", nullptr},
};

// In the child: maps the library by the case's road and checks the outcome.
void runCase(const Case &c, const Places &places) {
    const std::string marker = places.outside + "/marker";
    setenv("ORVANE_ROOT", places.root.c_str(), 1);
    setenv("ORVANE_TEST_MARKER", marker.c_str(), 1);
    if (c.subdriver)
        setenv("EGL_SUBDRIVER", c.subdriver, 1);
    const std::string host = places.root + c.device_path;
    char resolved[PATH_MAX] = "";
    ASSERT_NE(realpath(host.c_str(), resolved), nullptr) << host;

    EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    const EGLBoolean initialised = eglInitialize(dpy, nullptr, nullptr);
    if (c.road == Road::kSubDriver) {
        EXPECT_EQ(initialised, c.refusal ? EGL_FALSE : EGL_TRUE) << logDump();
        if (c.refusal) {
            EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
            const std::string line = "Unable to load [" + std::string(c.device_path) + "]";
            EXPECT_EQ(egltest::eglLogCount(1, "eglSubDriverMap", line.c_str()), 1u) << logDump();
        }
    } else {
        ASSERT_TRUE(initialised) << logDump();
        const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        EGLContext context = eglCreateContext(dpy, reinterpret_cast<EGLConfig>(kRGBA8888), EGL_NO_CONTEXT, version);
        EXPECT_EQ(context != EGL_NO_CONTEXT, !c.refusal) << logDump();
        if (c.refusal) {
            EXPECT_EQ(egltest::eglLogCount(1, "egliLoadLibrary", "OpenGLES20 lib failed to load"), 1u) << logDump();
        } else {
            EXPECT_TRUE(eglDestroyContext(dpy, context));
        }
    }
    if (c.refusal) {
        // The loader's text names the file asked for and where it leads.
        EXPECT_EQ(std::string(os_lib_error()), host + ": " + resolved + " " + c.refusal);
        EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the outside library was mapped";
    }
    eglTerminate(dpy);
    eglReleaseThread();
}

TEST(LibraryPaths, OnlyFilesOfTheRootsVendorTreeAreMapped) {
    int index = 0;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string base = orvtest::scratchDir() + "/case" + std::to_string(index++);
        ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
        const Places places{base + "/root", base + "/outside"};
        ASSERT_EQ(mkdir(places.outside.c_str(), 0700), 0);
        ASSERT_TRUE(orvtest::mirrorRoot(places.root));
        c.arrange(places);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        struct Run {
            const Case *c;
            const Places *places;
        } run{&c, &places};
        const int status = orvtest::runInChild(
            [](void *arg) {
                alarm(60);
                const Run *r = static_cast<const Run *>(arg);
                runCase(*r->c, *r->places);
            },
            &run);
        EXPECT_EQ(status, 0);
    }
}

// A relative root names the directory it named at the first use, whatever
// the working directory is later.
TEST(LibraryPaths, ARelativeRootIsResolvedOnce) {
    char build_root[PATH_MAX];
    ASSERT_NE(realpath(orvtest::rootDir(), build_root), nullptr);
    const std::string root = build_root;
    const size_t slash = root.rfind('/');
    ASSERT_NE(slash, std::string::npos);
    ASSERT_EQ(chdir(root.substr(0, slash).c_str()), 0);
    setenv("ORVANE_ROOT", root.substr(slash + 1).c_str(), 1);
    EXPECT_EQ(std::string(os_root_dir()), root);
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(std::string(os_root_dir()), root);
    void *library = os_lib_map("/vendor/lib/egl/eglsubAndroid.so");
    EXPECT_NE(library, nullptr) << os_lib_error();
    if (library) {
        EXPECT_EQ(os_lib_unmap(library), 0);
    }
}

} // namespace
