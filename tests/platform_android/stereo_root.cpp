#include "platform_android/stereo_root.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "support/test_support.h"

namespace anwtest {

namespace {

const char kStereoDevicePath[] = "/vendor/lib/egl/libGLESv2S3D_orvane.so";

} // namespace

const char *stereoLibraryPath() { return ORVANE_TEST_S3D_LIBRARY; }

std::string makeStereoRoot() {
    const std::string root = orvtest::scratchDir() + "/stereo-root";
    if (!orvtest::mirrorRoot(root))
        return "";
    const std::string library = root + kStereoDevicePath;
    unlink(library.c_str());
    if (symlink(stereoLibraryPath(), library.c_str()) != 0) {
        ADD_FAILURE() << "symlink " << library << ": " << strerror(errno);
        return "";
    }
    setenv("ORVANE_ROOT", root.c_str(), 1);
    return root;
}

} // namespace anwtest
