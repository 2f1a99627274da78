/*
 * Configs: the 48 fixed configs (ids 1 to 48, no records), built on demand
 * into EGLConfigDescriptor records, and the config entry points.
 *
 * The operations take no lock of their own; the tables are written only by
 * egliConfigsInit during eglInitialize, always with the same values.
 */
#ifndef ORVANE_EGL_CONFIG_H
#define ORVANE_EGL_CONFIG_H

#include <stdint.h>

#include "egl_common.h"
#include "egl_config_descriptor.h"
#include "egl_subdriver.h"
#include "egl_surface_descriptor.h"

extern "C" {

/* Fills the process-wide config table; called by eglInitialize on a
 * display's first initialisation, once its sub-driver is initialised. */
void egliConfigsInit(EGLGlobalState *state, EGLSubDriverBlock *block);
/* Colour, depth/stencil, multisample and alpha-mask indices of an id. */
void eglGetConfigIndices(uint32_t out[4], EGLint id);
/* Builds the descriptor of config `id` of a display. With a global state the
 * GPU-model and panel-settings rules apply; with null they are skipped. An
 * id outside 1..48 leaves an invalid descriptor. */
void egliConfigFill(EGLDisplayRecord *display, EGLConfigDescriptor *out, EGLint id, EGLGlobalState *state);
int egliConfigIsValid(const EGLConfigDescriptor *descriptor);
int egliConfigIsValidID(EGLDisplayRecord *display, EGLint id);
int egliConfigGet(EGLDisplayRecord *display, EGLGlobalState *state, EGLint id, EGLConfigDescriptor *out);
EGLint egliConfigGetTotalCount(void);
EGLint egliConfigGetAttributeOffset(EGLint attribute);
/* Alignment capability of multisample buffers for a surface. */
EGLBoolean eglMatchCapability(int32_t out[3], const EGLSurfaceDescriptor *descriptor);

} // extern "C"

#endif
