// Configs: the 48 fixed configs, their descriptors and the config entry
// points.
//
// Not built yet. The driver functions are stubs: they make their opening
// and return EGL_FALSE, recording nothing.
#include "egl_config.h"

#include <cstring>

extern "C" {

// Not built yet.
EGLBoolean koeglDrvAPI_eglGetConfigs(EGLDisplay dpy, EGLConfig *configs, EGLint config_size, EGLint *num_config) {
    (void)egliGetState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglChooseConfig(EGLDisplay dpy, const EGLint *attrib_list, EGLConfig *configs,
                                       EGLint config_size, EGLint *num_config) {
    (void)egliGetState();
    return EGL_FALSE;
}

// Not built yet.
EGLBoolean koeglDrvAPI_eglGetConfigAttrib(EGLDisplay dpy, EGLConfig config, EGLint attribute, EGLint *value) {
    (void)egliGetState();
    return EGL_FALSE;
}

// Not built yet: the config table and descriptor fill.
void egliConfigsInit(EGLGlobalState *state, EGLSubDriverBlock *block) {}
void eglGetConfigIndices(uint32_t out[4], EGLint id) { memset(out, 0, 4 * sizeof(uint32_t)); }
void egliConfigFill(EGLDisplayRecord *display, EGLConfigDescriptor *out, EGLint id, EGLGlobalState *state) {
    memset(out, 0, sizeof(*out));
}
int egliConfigIsValid(const EGLConfigDescriptor *descriptor) { return 0; }
int egliConfigIsValidID(EGLDisplayRecord *display, EGLint id) { return 0; }
int egliConfigGet(EGLDisplayRecord *display, EGLGlobalState *state, EGLint id, EGLConfigDescriptor *out) { return 0; }
EGLint egliConfigGetTotalCount(void) { return 48; }
EGLint egliConfigGetAttributeOffset(EGLint attribute) { return -1; }
EGLBoolean eglMatchCapability(int32_t out[3], const EGLSurfaceDescriptor *descriptor) { return EGL_FALSE; }

} // extern "C"
