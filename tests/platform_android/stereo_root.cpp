/*
 * Builds a scratch mirror of the current root, adds the stereo library, and points ORVANE_ROOT at
 * it once both steps have succeeded; on failure the variable keeps its value.
 */
#include "platform_android/stereo_root.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/test_support.h"

namespace anwtest {

namespace {

const char kStereoDevicePath[] = "/vendor/lib/egl/libGLESv2S3D_orvane.so";

} // namespace

const char *stereoLibraryPath() { return ORVANE_TEST_S3D_LIBRARY; }

std::string makeStereoRoot() {
    const std::string root = orvtest::scratchDir() + "/stereo-root";
    if (!orvtest::mirrorRoot(root) || !orvtest::placeFile(stereoLibraryPath(), root + kStereoDevicePath))
        return "";
    setenv("ORVANE_ROOT", root.c_str(), 1);
    return root;
}

} // namespace anwtest
