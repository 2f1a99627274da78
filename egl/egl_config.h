/*
 * Configs: the 48 fixed configs (ids 1 to 48, no records), built on demand
 * into EGLConfigDescriptor records, and the config entry points.
 *
 * An EGLConfig handle is the config id itself, checked as a whole
 * pointer-sized value (egliGetConfigID). A descriptor is built from three
 * small tables and a template, completed by the sub-driver's FixupConfig
 * slot and by rules of the GPU model number and the panel settings.
 *
 * The operations take no lock of their own; the tables are written only by
 * egliConfigsInit during eglInitialize, always with the same values, and are
 * otherwise read-only. Descriptors live in their callers' storage.
 */
#ifndef ORVANE_EGL_CONFIG_H
#define ORVANE_EGL_CONFIG_H

#include <stdint.h>

#include "egl_common.h"
#include "egl_config_descriptor.h"
#include "egl_subdriver.h"
#include "egl_surface_descriptor.h"

/* ---- the tables ---- */

/* One colour format. */
struct EGLColorFormat {
    uint32_t bytes_per_pixel;
    uint8_t red_size;
    uint8_t green_size;
    uint8_t blue_size;
    uint8_t alpha_size;
    uint8_t bind_to_texture_rgb;  /* 0 or 1 */
    uint8_t bind_to_texture_rgba; /* 0 or 1 */
    uint8_t luminance_size;
    uint8_t renderable_type;      /* EGL_RENDERABLE_TYPE bits */
    uint32_t format_tag;          /* the EGL_MATCH_FORMAT_KHR value */
};

struct EGLDepthStencilFormat {
    uint16_t depth_size;
    uint16_t stencil_size;
};

/* One multisample mode: (EGL_SAMPLE_BUFFERS, EGL_SAMPLES). */
struct EGLMultisampleMode {
    EGLint sample_buffers;
    EGLint samples;
};

#define EGLI_CONFIG_COLOR_FORMATS 4
#define EGLI_CONFIG_DEPTH_STENCIL_FORMATS 4
#define EGLI_CONFIG_MULTISAMPLE_MODES 3
#define EGLI_CONFIG_ALPHA_MASKS 1
#define EGLI_CONFIG_COUNT 48

/* The multisample modes in multisample-index order. */
struct EGLMultisampleModes {
    EGLMultisampleMode modes[EGLI_CONFIG_MULTISAMPLE_MODES];
};

/* The process-wide config table that egliConfigsInit fills. */
struct EGLConfigTable {
    const EGLColorFormat *const *color_formats; /* the four records, by reference */
    uint32_t color_format_count;
    EGLDepthStencilFormat depth_stencil[EGLI_CONFIG_DEPTH_STENCIL_FORMATS]; /* by value */
    uint32_t depth_stencil_count;
    uint32_t multisample_count;
    const uint8_t *alpha_mask_sizes; /* bytes */
    uint32_t alpha_mask_count;
    uint32_t total;
};

extern "C" {

EGLI_HIDDEN extern const EGLColorFormat g_ColorFormat_RGB565;
EGLI_HIDDEN extern const EGLColorFormat g_ColorFormat_RGBA8888;
EGLI_HIDDEN extern const EGLColorFormat g_ColorFormat_RGBx8888;
EGLI_HIDDEN extern const EGLColorFormat g_ColorFormat_RGB888;
EGLI_HIDDEN extern const EGLDepthStencilFormat g_Depth0Stencil0;
EGLI_HIDDEN extern const EGLDepthStencilFormat g_Depth16Stencil0;
EGLI_HIDDEN extern const EGLDepthStencilFormat g_Depth24Stencil8;
EGLI_HIDDEN extern const EGLDepthStencilFormat g_Depth0Stencil8;
EGLI_HIDDEN extern const EGLMultisampleModes g_MultisampleModes;
EGLI_HIDDEN extern const uint8_t g_AlphaMaskSizes[EGLI_CONFIG_ALPHA_MASKS];
EGLI_HIDDEN extern EGLConfigTable g_ConfigTable;

/* ---- internal operations ---- */

/* Fills the process-wide config table; called by eglInitialize on a
 * display's first initialisation, once its sub-driver is initialised.
 * Neither argument changes what is written. */
void egliConfigsInit(EGLGlobalState *state, EGLSubDriverBlock *block);
/* Colour, depth/stencil, multisample and alpha-mask indices of an id, in
 * that order. No range check: callers check the id first. */
void eglGetConfigIndices(uint32_t out[4], EGLint id);
/* Builds the descriptor of config `id` of a display. With a global state the
 * GPU-model and panel-settings rules apply; with null they are skipped. An
 * id outside 1..48 leaves an invalid descriptor (the template, with the
 * sub-driver not asked). */
void egliConfigFill(EGLDisplayRecord *display, EGLConfigDescriptor *out, EGLint id, EGLGlobalState *state);
/* The same on a sub-driver block directly (egliConfigFill passes its
 * display's block). A slot the block does not fill acts as EGL's default. */
void egliConfigFillWithBlock(EGLSubDriverBlock *block, EGLConfigDescriptor *out, EGLint id,
                             EGLGlobalState *state);
/* 1 when the supported flag, EGL_SURFACE_TYPE and EGL_RENDERABLE_TYPE are
 * all non-zero. */
int egliConfigIsValid(const EGLConfigDescriptor *descriptor);
/* 1 when 1 <= id <= 48 and the descriptor filled without a state is valid. */
int egliConfigIsValidID(EGLDisplayRecord *display, EGLint id);
int egliConfigIsValidIDWithBlock(EGLSubDriverBlock *block, EGLint id);
/* Fills the descriptor with the state when the id is valid: 1, else 0. */
int egliConfigGet(EGLDisplayRecord *display, EGLGlobalState *state, EGLint id, EGLConfigDescriptor *out);
EGLint egliConfigGetTotalCount(void);
/* The descriptor word of an attribute, or -1. */
EGLint egliConfigGetAttributeOffset(EGLint attribute);
/* 1 when the candidate passes every test of the request, else 0. */
int egliConfigFilter(const EGLConfigDescriptor *candidate, const EGLConfigDescriptor *request);
/* The sort order of eglChooseConfig: -1 when a comes before b, 1 after, 0
 * only for equal config ids. channel_mask: bit 0 red, 1 green, 2 blue, 3
 * alpha, 4 luminance, the channels counted in the colour bits. */
int egliCompareConfigs(const EGLConfigDescriptor *a, const EGLConfigDescriptor *b, uint32_t channel_mask);
/* The work of eglChooseConfig after the display checks, on a display's
 * sub-driver block: EGL_SUCCESS with the count (and the ids) stored, or the
 * error to record with the outputs untouched. */
EGLint egliChooseConfigs(EGLSubDriverBlock *block, EGLGlobalState *state, const EGLint *attrib_list,
                         EGLConfig *configs, EGLint config_size, EGLint *num_config);
/* The config id of a handle: 1..48, or 0 when the whole value is no id. */
EGLint egliGetConfigID(EGLConfig config);
/* Alignment capability of multisample buffers for a surface: out[0] and
 * out[1] the row and height alignments times the bytes per pixel, out[2]
 * 1. EGL_FALSE when the global state cannot be had. */
EGLBoolean eglMatchCapability(int32_t out[3], const EGLSurfaceDescriptor *descriptor);

} // extern "C"

#endif
