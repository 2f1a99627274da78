/*
 * System properties of the Android platform layer (liborvane_android.so).
 *
 * An in-process table of (key, value) strings, seeded once, on first use,
 * from the environment variable ORVANE_PROPERTIES ("key=value;key=value",
 * read with secure_getenv, so it is ignored in set-id processes; an entry
 * splits at its first '=', and entries with an empty, over-long or missing
 * key or an over-long value are skipped). Tests change it with
 * property_set.
 *
 * Bounds: a key has at most ORV_PROPERTY_KEY_MAX - 1 characters, a value at
 * most ORV_PROPERTY_VALUE_MAX - 1 (91). Values are data: this layer never
 * uses one as a path or a command, and callers must not either.
 *
 * Thread-safe.
 */
#ifndef ORVANE_PLATFORM_ANDROID_PROPERTIES_H
#define ORVANE_PLATFORM_ANDROID_PROPERTIES_H

#include "orvane_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ORV_PROPERTY_KEY_MAX 32   /* key characters + terminator */
#define ORV_PROPERTY_VALUE_MAX 92 /* value characters + terminator */

/* Copies the value of `key` into `value`, which has room for
 * ORV_PROPERTY_VALUE_MAX bytes, and returns its length. A key that is not
 * set, is set to the empty string, or is null or over-long gives
 * `default_value` instead, cut to 91 characters, or "" when that is null.
 * -EINVAL (nothing written) when `value` is null. */
ORVANE_EXPORT int property_get(const char *key, char *value, const char *default_value);

/* Sets `key` to `value` ("" makes property_get answer its default): 0, or
 * -EINVAL for a null, empty or over-long key or a null or over-long value
 * (the table is then unchanged). */
ORVANE_EXPORT int property_set(const char *key, const char *value);

#ifdef __cplusplus
}
#endif

#endif
