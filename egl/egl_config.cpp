// Configs: the 48 fixed configs, their descriptors and the config entry
// points.
//
// Not built yet. The driver functions are stubs: they make their opening
// and return EGL_FALSE, recording nothing.
#include "egl_common.h"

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

} // extern "C"
