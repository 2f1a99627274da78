// Test roots that hold the stereo 3D library.
//
// The build makes the stereo library stand-in outside the root (in the
// build's extras/), so by default a driver finds no stereo library. A test
// that wants one calls makeStereoRoot() first, before anything maps a
// library or a device path: the OS layer reads ORVANE_ROOT once, at its
// first use. makeStereoRoot() builds a root in the test's scratch directory
// that holds the current root (orvtest::copyTree: directories made anew, so
// the test may write into them; files as hard links or copies), adds the
// stereo library at "/vendor/lib/egl/libGLESv2S3D_orvane.so", and points
// ORVANE_ROOT at it. The library answers what ORVANE_S3D says, at each call.
//
// Link the target orvane_android_test_root and include
// "platform_android/stereo_root.h".
#ifndef ORVANE_TESTS_PLATFORM_ANDROID_STEREO_ROOT_H
#define ORVANE_TESTS_PLATFORM_ANDROID_STEREO_ROOT_H

#include <string>

namespace anwtest {

// The new root; "" on failure, with a gtest failure recorded.
std::string makeStereoRoot();

// The stereo library as the build made it (outside any root).
const char *stereoLibraryPath();

} // namespace anwtest

#endif
