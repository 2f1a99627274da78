/*
 * The panel-settings block of the kernel-interface library: one writable,
 * process-wide array of 32-bit words, counted from 0, seeded once from
 * ORVANE_PANEL ("word=value,...", values decimal or 0x-hex) and settable by
 * tests. The drivers read their switches from it; EGL writes the frame
 * limiter's deadline into words 52 and 53.
 *
 * On the device word 29 holds the address of the blob-cache directory; a
 * 32-bit word cannot hold a host pointer here, so the directory has its own
 * accessor and word 29 stays 0.
 */
#ifndef ORVANE_PLATFORM_PANEL_SETTINGS_H
#define ORVANE_PLATFORM_PANEL_SETTINGS_H

#include <stdint.h>

#include "orvane_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PANEL_SETTINGS_WORDS 256

ORVANE_EXPORT uint32_t *get_panel_settings(void);
/* Applies the chip-specific defaults of a panel chip number (recorded). */
ORVANE_EXPORT void set_hw_specific_panel_settings(uint32_t panel_chip);
/* The blob-cache directory, ending with '/': ORVANE_CACHE_DIR, else the
 * root's "/data/misc/gpu/". */
ORVANE_EXPORT const char *get_panel_settings_cache_dir(void);

#ifdef __cplusplus
}
#endif

#endif
