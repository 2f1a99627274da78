/*
 * EGLConfigDescriptor: the description of one frame-buffer config, built on
 * demand by EGL (configs are ids 1 to 48 without records) and completed by
 * the window-system sub-driver's FixupConfig slot.
 *
 * The descriptor is 34 signed 32-bit words; the word order is an interface
 * between EGL and the sub-driver, which reads and writes words by index.
 * EGL_CFG_* names the words. Words 29 and 33 have no EGL attribute.
 */
#ifndef ORVANE_EGL_CONFIG_DESCRIPTOR_H
#define ORVANE_EGL_CONFIG_DESCRIPTOR_H

#include <EGL/egl.h>

#include "orvane_device_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    EGL_CFG_BUFFER_SIZE = 0,
    EGL_CFG_ALPHA_SIZE = 1,
    EGL_CFG_BLUE_SIZE = 2,
    EGL_CFG_GREEN_SIZE = 3,
    EGL_CFG_RED_SIZE = 4,
    EGL_CFG_CONFIG_CAVEAT = 5,
    EGL_CFG_CONFIG_ID = 6,
    EGL_CFG_DEPTH_SIZE = 7,
    EGL_CFG_LEVEL = 8,
    EGL_CFG_NATIVE_RENDERABLE = 9,
    EGL_CFG_NATIVE_VISUAL_TYPE = 10,
    EGL_CFG_NATIVE_VISUAL_ID = 11,
    EGL_CFG_SAMPLE_BUFFERS = 12,
    EGL_CFG_SAMPLES = 13,
    EGL_CFG_STENCIL_SIZE = 14,
    EGL_CFG_SURFACE_TYPE = 15,
    EGL_CFG_TRANSPARENT_TYPE = 16,
    EGL_CFG_TRANSPARENT_RED_VALUE = 17,
    EGL_CFG_TRANSPARENT_GREEN_VALUE = 18,
    EGL_CFG_TRANSPARENT_BLUE_VALUE = 19,
    EGL_CFG_BIND_TO_TEXTURE_RGB = 20,
    EGL_CFG_BIND_TO_TEXTURE_RGBA = 21,
    EGL_CFG_MIN_SWAP_INTERVAL = 22,
    EGL_CFG_MAX_SWAP_INTERVAL = 23,
    EGL_CFG_LUMINANCE_SIZE = 24,
    EGL_CFG_COLOR_BUFFER_TYPE = 25,
    EGL_CFG_RENDERABLE_TYPE = 26,
    EGL_CFG_ALPHA_MASK_SIZE = 27,
    EGL_CFG_CONFORMANT = 28,
    EGL_CFG_SUPPORTED = 29,       /* the sub-driver's verdict; no attribute */
    EGL_CFG_MATCH_FORMAT_KHR = 30,
    EGL_CFG_RECORDABLE_ANDROID = 31,
    EGL_CFG_FRAMEBUFFER_TARGET_ANDROID = 32,
    EGL_CFG_BITS_PER_PIXEL = 33,  /* no attribute */
    EGL_CFG_WORDS = 34
};

typedef struct EGLConfigDescriptor {
    EGLint words[EGL_CFG_WORDS];
} EGLConfigDescriptor;
ORVANE_STATIC_ASSERT(sizeof(EGLConfigDescriptor) == EGL_CFG_WORDS * 4, "34 signed 32-bit words");

#ifdef __cplusplus
}
#endif

#endif
