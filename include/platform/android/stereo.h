/*
 * The stereo 3D library, as the window-system driver looks it up.
 *
 * The library is optional: a driver maps ANW_STEREO_LIBRARY_PATH (a device
 * path, mapped under the root by os_lib_map) and looks up
 * ANW_STEREO_IS_ENABLED_NAME; when either is missing there is no stereo.
 * On this host the build makes a stand-in of it (libGLESv2S3D_orvane.so)
 * outside the root, in the build's extras/ directory, so by default the
 * library is absent; its s3dIsEnabled answers the number in the environment
 * variable ORVANE_S3D (read with secure_getenv at each call; unset or not a
 * number: 0). Tests put it into a root of their own (see the helper in
 * tests/platform_android/stereo_root.h).
 */
#ifndef ORVANE_PLATFORM_ANDROID_STEREO_H
#define ORVANE_PLATFORM_ANDROID_STEREO_H

#include "orvane_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ANW_STEREO_LIBRARY_PATH "/vendor/lib/egl/libGLESv2S3D_orvane.so"
#define ANW_STEREO_IS_ENABLED_NAME "s3dIsEnabled"

/* Non-zero when stereo rendering is on. */
typedef int (*anw_s3d_is_enabled_fn)(void);

ORVANE_EXPORT int s3dIsEnabled(void);

#ifdef __cplusplus
}
#endif

#endif
