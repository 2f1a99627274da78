// The stereo 3D library stand-in: answers whether stereo rendering is on,
// as the environment says.
#include <cerrno>
#include <cstdlib>

#include "platform/android/stereo.h"

extern "C" ORVANE_EXPORT int s3dIsEnabled(void) {
    const char *value = secure_getenv("ORVANE_S3D");
    if (!value || !*value)
        return 0;
    char *end = nullptr;
    errno = 0;
    const long answer = strtol(value, &end, 0);
    if (errno != 0 || *end != '\0' || answer < -2147483647L - 1 || answer > 2147483647L)
        return 0;
    return static_cast<int>(answer);
}
