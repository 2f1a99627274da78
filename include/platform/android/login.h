/*
 * The login name of the process's user, in the Android platform layer
 * (liborvane_android.so). Drivers compare its beginning with the system
 * user's ("syst").
 *
 * By default the name is the real login (getlogin_r), else the passwd entry
 * of the effective user id, else none; tests replace it (android_test.h),
 * also with none.
 */
#ifndef ORVANE_PLATFORM_ANDROID_LOGIN_H
#define ORVANE_PLATFORM_ANDROID_LOGIN_H

#include "orvane_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The login name, in a buffer of the calling thread that stays valid until
 * this thread calls again; null when the process has no login. */
ORVANE_EXPORT const char *andr_login_name(void);

#ifdef __cplusplus
}
#endif

#endif
